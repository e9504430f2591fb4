/*
 * Turns a property blob into named values for a table and its columns, and answers lookups on
 * them. ParseProperties walks the blob chunk by chunk: a name-list chunk fills one shared list,
 * and the entries of value chunks pick their names from it by index, so the list must come before
 * them. PropValue converts each entry's bytes, and FoldCase makes the column keys, so a lookup in
 * the columns needs a folded name too.
 */
#include "Properties.h"

#include "Text.h"

#include <cstring>

namespace store::jet {

const COleVariant* PropertySet::Find(const char* name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

bool PropertySet::Flag(const char* name) const {
    const COleVariant* v = Find(name);
    if (!v)
        return false;
    switch (v->vt) {
    case VT_BOOL:
        return v->boolVal != 0;
    case VT_UI1:
        return v->bVal != 0;
    case VT_I2:
        return v->iVal != 0;
    case VT_I4:
        return v->lVal != 0;
    default:
        return false;
    }
}

CString PropertySet::Text(const char* name) const {
    const COleVariant* v = Find(name);
    return v && v->vt == VT_BSTR ? v->bstrVal : CString();
}

std::u16string FoldCase(const std::u16string& s) {
    std::u16string out = s;
    for (auto& c : out) {
        // Latin-1 and basic Cyrillic capitals lie 0x20 below their small letters, 0xD7 being the
        // multiplication sign and no letter; U+0400 to U+040F lie 0x50 below, so U+0401 becomes
        // U+0451. Other characters stay as they are.
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F))
            c = static_cast<char16_t>(c + 0x20);
        else if (c >= 0x400 && c <= 0x40F)
            c = static_cast<char16_t>(c + 0x50);
    }
    return out;
}

namespace {

std::u16string ReadPropName(Bytes b, std::size_t& pos, const Header& h) {
    const std::size_t length = b.U16(pos);
    pos += 2;
    Bytes raw = b.Sub(pos, length);
    pos += length;
    return DecodeText(raw, h.format.unicode(), h.codePage);
}

COleVariant PropValue(std::uint8_t type, Bytes data, const Header& h) {
    // Data too short for its number gives Null further down, while an empty Boolean gives False.
    switch (type) {
    case 0x01:
        return COleVariant::Bool(data.size() > 0 && data.U8(0) != 0);
    case 0x02:
        return data.size() >= 1 ? COleVariant::UI1(data.U8(0)) : COleVariant::Null();
    case 0x03:
        return data.size() >= 2 ? COleVariant::I2(static_cast<std::int16_t>(data.U16(0)))
                                : COleVariant::Null();
    case 0x04:
        return data.size() >= 4 ? COleVariant::I4(static_cast<std::int32_t>(data.U32(0)))
                                : COleVariant::Null();
    case 0x0A:
    case 0x0C:
        return COleVariant::Text(ToCp1251(DecodeText(data, h.format.unicode(), h.codePage)));
    default:
        return COleVariant::Bytes(std::vector<std::uint8_t>(data.data(), data.data() + data.size()));
    }
}

} // namespace

ObjectProperties ParseProperties(const std::vector<std::uint8_t>& blob, const Header& h,
                                 const std::u16string& tableName) {
    ObjectProperties out;
    if (blob.size() < 4 ||
        (std::memcmp(blob.data(), "MR2", 4) != 0 && std::memcmp(blob.data(), "KKD", 4) != 0))
        return out;
    Bytes b(blob.data(), blob.size());
    const std::u16string folded = FoldCase(tableName);
    std::vector<CString> names;
    try {
        std::size_t pos = 4;
        while (pos + 6 <= b.size()) {
            const std::size_t length = b.U32(pos);
            const std::uint16_t type = b.U16(pos + 4);
            // The length counts the chunk's own 6-byte header. A length of 0 would never move pos
            // on, and length - 6 would wrap.
            if (length < 6)
                break;
            Bytes chunk = b.Sub(pos + 6, length - 6);
            pos += length;
            if (type == 0x80) {
                std::size_t at = 0;
                while (at + 2 <= chunk.size())
                    names.push_back(ToCp1251(ReadPropName(chunk, at, h)));
                continue;
            }
            if (type != 0x00 && type != 0x01)
                continue;
            std::size_t at = 0;
            std::u16string objectName;
            if (chunk.size() >= 4) {
                // The head's length counts its own 4 bytes and the name's 2-byte length, so only
                // more than 6 leaves room for a name. The entries start right after the head.
                const std::size_t headLength = chunk.U32(0);
                if (headLength > 6) {
                    std::size_t nameAt = 4;
                    objectName = ReadPropName(chunk, nameAt, h);
                }
                at = headLength;
            }
            const std::u16string key = FoldCase(objectName);
            // A type 0x01 block stays a column's even when the column is named like the table.
            PropertySet& set =
                (objectName.empty() || key == folded) && type == 0x00 ? out.table : out.columns[key];
            while (at + 8 <= chunk.size()) {
                const std::size_t entryLength = chunk.U16(at);
                if (entryLength < 8)
                    break;
                const std::uint8_t valueType = chunk.U8(at + 3);
                const std::size_t nameIndex = chunk.U16(at + 4);
                const std::size_t dataLength = chunk.U16(at + 6);
                Bytes data = chunk.Sub(at + 8, dataLength);
                // An entry whose index has no name is skipped, and a repeated name keeps its last
                // value.
                if (nameIndex < names.size())
                    set.values[names[nameIndex]] = PropValue(valueType, data, h);
                at += entryLength;
            }
        }
    } catch (const CDaoException&) {
        // keep what was read
    }
    return out;
}

} // namespace store::jet
