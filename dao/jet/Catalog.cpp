/*
 * Reads the catalog table once, in the constructor, and answers later lookups from memory. The
 * scan fills two lists: table definitions wherever they are filed, and the tables and links that
 * belong to the "Tables" folder. Find searches the second list. PropertyBlob goes back to the
 * file, using the row pointer the scan saved in each entry, so the PageFile must outlive the
 * Catalog.
 */
#include "Catalog.h"

#include "DataPage.h"
#include "LongValue.h"
#include "Properties.h"
#include "Text.h"
#include "platform/Cp1251.h"

namespace store::jet {

namespace {
constexpr std::int32_t kRootParent = 0x0F000000;
constexpr std::uint32_t kSystemFlags = 0x80000002u;
constexpr std::uint32_t kHiddenFlag = 0x8u;

// A column the scan can't do without: its absence counts as damage and throws. The reference
// points into def.columns, so def must stay unchanged while it is used.
const ColumnDef& Need(const TableDef& def, const char* name) {
    for (const auto& c : def.columns)
        if (c.name == name)
            return c;
    ThrowDamaged(cp1251::Rus("в каталоге нет поля ") + name);
}

// Null or any other variant type gives 0, so an unset parent, type or flags field doesn't stop the
// scan.
std::int64_t AsInt(const COleVariant& v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UI1:
        return v.bVal;
    default:
        return 0;
    }
}
} // namespace

// Either bit of kSystemFlags is enough: flags 0x80000000 gives dbSystemObject alone, 0x0000000A
// adds dbHiddenObject.
long CatalogEntry::DaoAttributes() const {
    long a = 0;
    if (flags & kSystemFlags)
        a |= dbSystemObject;
    if (flags & kHiddenFlag)
        a |= dbHiddenObject;
    if (type == kObjectLink)
        a |= dbAttachedTable;
    if (type == kObjectOdbcLink)
        a |= dbAttachedODBC;
    return a;
}

Catalog::Catalog(PageFile& file) : m_file(file), m_def(ReadTableDef(file, kCatalogPage)) {
    const ColumnDef& idCol = Need(m_def, "Id");
    const ColumnDef& parentCol = Need(m_def, "ParentId");
    const ColumnDef& nameCol = Need(m_def, "Name");
    const ColumnDef& typeCol = Need(m_def, "Type");
    const ColumnDef& flagsCol = Need(m_def, "Flags");
    RowDecoder decoder(file, m_def);

    struct Raw {
        CatalogEntry entry;
        std::int32_t parent;
    };
    std::vector<Raw> all;
    std::int32_t tablesFolder = 0;
    UsageMapIterator pages(file, m_def.ownedPages);
    PageNo pageNo = 0;
    while (pages.Next(pageNo)) {
        PagePtr page = file.Get(pageNo);
        // A page in the map counts only if it is a data page that names the catalog as its owner.
        if (page->bytes[0] != kPageData || page->View().U32(file.format().dataTdefOffset) != kCatalogPage)
            continue;
        const int rows = RowCount(*page, file.format());
        for (int r = 0; r < rows; ++r) {
            auto slot = ReadRow(file, {pageNo, static_cast<std::uint8_t>(r)}, kCatalogPage);
            if (!slot)
                continue;
            Raw raw;
            raw.entry.row = {pageNo, static_cast<std::uint8_t>(r)};
            raw.entry.id = static_cast<std::int32_t>(AsInt(decoder.DecodeColumn(slot->bytes, idCol)));
            raw.parent = static_cast<std::int32_t>(AsInt(decoder.DecodeColumn(slot->bytes, parentCol)));
            raw.entry.type = static_cast<int>(AsInt(decoder.DecodeColumn(slot->bytes, typeCol)));
            // The cast keeps the bit pattern: -2147483648 becomes 0x80000000, so the top flag
            // survives the signed read.
            raw.entry.flags = static_cast<std::uint32_t>(AsInt(decoder.DecodeColumn(slot->bytes, flagsCol)));
            // The name is read as Unicode so that lookups need not pass
            // through Windows-1251.
            const COleVariant name = decoder.DecodeColumn(slot->bytes, nameCol);
            raw.entry.name = name.vt == VT_BSTR ? name.bstrVal : CString();
            raw.entry.unicodeName = cp1251::ToUtf16(raw.entry.name);
            if (raw.parent == kRootParent && raw.entry.name == "Tables")
                tablesFolder = raw.entry.id;
            // Copied here, before the move below empties raw.
            if (raw.entry.type == kObjectTable)
                m_definitions.push_back(raw.entry);
            if (raw.entry.type == kObjectTable || raw.entry.type == kObjectLink ||
                raw.entry.type == kObjectOdbcLink)
                all.push_back(std::move(raw));
        }
    }
    // Filtered after the scan, since the folder's own row may come after its tables. With no
    // folder found, everything is kept.
    for (auto& raw : all)
        if (raw.parent == tablesFolder || tablesFolder == 0)
            m_tables.push_back(std::move(raw.entry));
}

// The pointer leads into m_tables and lives as long as the Catalog.
const CatalogEntry* Catalog::Find(const CString& name) const {
    const std::u16string wanted = FoldCase(cp1251::ToUtf16(name));
    for (const auto& t : m_tables)
        if (FoldCase(t.unicodeName) == wanted)
            return &t;
    return nullptr;
}

std::vector<std::uint8_t> Catalog::PropertyBlob(const CatalogEntry& entry) {
    const ColumnDef* lv = nullptr;
    for (const auto& c : m_def.columns)
        if (c.name == "LvProp")
            lv = &c;
    // Unlike the columns the scan needs, this one may be missing.
    if (!lv)
        return {};
    auto slot = ReadRow(m_file, entry.row, kCatalogPage);
    if (!slot)
        return {};
    RowDecoder decoder(m_file, m_def);
    COleVariant v = decoder.DecodeColumn(slot->bytes, *lv);
    return v.vt == VT_BYTEARRAY ? v.parray : std::vector<std::uint8_t>();
}

} // namespace store::jet
