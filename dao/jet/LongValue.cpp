/*
 * Decodes the 12-byte field of a long value and gathers its bytes or the rows that hold them. Both
 * readers branch on the kind byte and fetch rows through LongValueRow, which refuses deleted ones.
 * The chain walks in ReadLongValue and LongValueRows apply the same stop rules, so a change to one
 * belongs in the other.
 */
#include "LongValue.h"

#include "DataPage.h"
#include "platform/Cp1251.h"

#include <unordered_set>

namespace store::jet {

namespace {
constexpr std::uint8_t kInline = 0x80;
constexpr std::uint8_t kSingleRow = 0x40;
constexpr std::size_t kFieldSize = 12;

RowSlot LongValueRow(PageFile& file, RowPointer at) {
    // LVAL rows are plain rows of data pages; they are never moved.
    PagePtr page = file.GetTyped(at.page, kPageData, "страницей длинных значений");
    RowSlot slot = LocateRow(page, at.row, file.format());
    if (slot.deleted)
        ThrowDamaged(cp1251::Rus("длинное значение ссылается на удаленную строку (страница ") +
                     std::to_string(at.page) + ")");
    return slot;
}
} // namespace

// False means only that the kind is not inline; `data` is then left as it was. Unknown kinds are
// for the caller to reject.
bool InlineLongValue(Bytes field, Bytes& data) {
    if (field.size() < kFieldSize)
        ThrowDamagedRus("неполное описание длинного значения");
    if (field.U8(3) != kInline)
        return false;
    data = field.Sub(kFieldSize, field.U24(0));
    return true;
}

std::vector<std::uint8_t> ReadLongValue(PageFile& file, Bytes field) {
    std::vector<std::uint8_t> out;
    if (Bytes data; InlineLongValue(field, data)) {
        out.assign(data.data(), data.data() + data.size());
        return out;
    }
    // The field's size was already checked inside InlineLongValue. Three bytes hold the length, so
    // it is at most 16777215.
    const std::size_t length = field.U24(0);
    const std::uint8_t kind = field.U8(3);
    RowPointer at = RowPointer::FromLE(field.U32(4));
    if (kind == kSingleRow) {
        RowSlot slot = LongValueRow(file, at);
        Bytes row = slot.bytes;
        if (row.size() < length)
            ThrowDamagedRus("длинное значение короче своей длины");
        // A single row has no next pointer: data starts at byte 0, and bytes past the length are
        // ignored.
        out.assign(row.data(), row.data() + length);
        return out;
    }
    if (kind != 0)
        ThrowDamagedRus("неизвестный вид длинного значения");
    // A chain: each row starts with the pointer to the next one.
    std::unordered_set<std::int64_t> seen;
    // A zero length ends here without following the pointer.
    while (out.size() < length) {
        // A loop would otherwise end too, once enough bytes were copied, but with repeated data.
        if (at.page == 0 || !seen.insert(at.Id()).second)
            ThrowDamagedRus("оборванная или зацикленная цепочка длинного значения");
        RowSlot slot = LongValueRow(file, at);
        Bytes row = slot.bytes;
        if (row.size() < 4)
            ThrowDamagedRus("неполная строка длинного значения");
        // With length 5000 and rows of 2004 bytes, the takes are 2000, 2000 and 1000. Zero comes
        // only from a row of exactly 4 bytes.
        const std::size_t take = std::min(row.size() - 4, length - out.size());
        if (take == 0)
            ThrowDamagedRus("пустой участок длинного значения");
        out.insert(out.end(), row.data() + 4, row.data() + 4 + take);
        at = RowPointer::FromLE(row.U32(0));
    }
    return out;
}

std::vector<RowPointer> LongValueRows(PageFile& file, Bytes field) {
    if (field.size() < kFieldSize)
        ThrowDamagedRus("неполное описание длинного значения");
    const std::size_t length = field.U24(0);
    const std::uint8_t kind = field.U8(3);
    std::vector<RowPointer> rows;
    if (kind == kInline)
        return rows;
    RowPointer at = RowPointer::FromLE(field.U32(4));
    if (kind == kSingleRow) {
        // Called for its checks alone; the slot is dropped.
        LongValueRow(file, at);
        rows.push_back(at);
        return rows;
    }
    if (kind != 0)
        ThrowDamagedRus("неизвестный вид длинного значения");
    std::unordered_set<std::int64_t> seen;
    for (std::size_t got = 0; got < length;) {
        if (at.page == 0 || !seen.insert(at.Id()).second)
            ThrowDamagedRus("оборванная или зацикленная цепочка длинного значения");
        RowSlot slot = LongValueRow(file, at);
        if (slot.bytes.size() <= 4)
            ThrowDamagedRus("неполная строка длинного значения");
        rows.push_back(at);
        // Counts whole rows, so `got` may pass the length; the last row's next pointer is read but
        // not followed.
        got += slot.bytes.size() - 4;
        at = RowPointer::FromLE(slot.bytes.U32(0));
    }
    return rows;
}

} // namespace store::jet
