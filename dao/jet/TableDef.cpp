/*
 * Turns the chain of pages holding a table definition into a TableDef. The pages are first joined
 * into one buffer, so the parser needs no care for page borders. A single position then runs
 * through the column blocks, the column names, the physical index blocks, the logical index
 * blocks, their names and the long-value maps; each part starts where the one before it ended, so
 * the order of the reads cannot change. Sorting the columns and checking the index columns come
 * last.
 */
#include "TableDef.h"

#include "Text.h"
#include "platform/Cp1251.h"

#include <algorithm>

namespace store::jet {

// Compares numbers rather than subscripting, so gaps in the numbering do no harm. The pointer
// leads into `columns` and dies when that vector is resized or reordered.
const ColumnDef* TableDef::ColumnByNumber(std::uint16_t number) const {
    for (const auto& c : columns)
        if (c.number == number)
            return &c;
    return nullptr;
}

// The stored length counts bytes, not characters. `pos` is left just past the text, which lets
// callers read names back to back.
std::u16string ReadName(const Bytes& buf, std::size_t& pos, const Header& header) {
    const Format& f = header.format;
    const std::size_t length = f.nameLengthSize == 2 ? buf.U16(pos) : buf.U8(pos);
    pos += f.nameLengthSize;
    Bytes raw = buf.Sub(pos, length);
    pos += length;
    return DecodeText(raw, f.unicode(), header.codePage);
}

TableDef ReadTableDef(PageFile& file, PageNo first) {
    const Format& f = file.format();
    // A definition longer than a page continues on pages chained at offset
    // 4; each continuation's first 8 bytes are its own header.
    std::vector<std::uint8_t> buffer;
    constexpr int kMaxPages = 64;
    PageNo next = first;
    std::vector<PageNo> seen;
    while (next != 0) {
        // `seen` stops a chain that returns to an earlier page and also one that is merely too
        // long: 64 pages are read, and a link to a 65th throws.
        if (std::find(seen.begin(), seen.end(), next) != seen.end() || seen.size() >= kMaxPages)
            ThrowDamaged(cp1251::Rus("цикл в цепочке страниц описания таблицы (страница ") +
                         std::to_string(first) + ")");
        seen.push_back(next);
        PagePtr page = file.GetTyped(next, kPageTableDef, "описанием таблицы");
        const auto& b = page->bytes;
        // The first page goes in whole because the format's offsets count from its start.
        buffer.insert(buffer.end(), b.begin() + (seen.size() == 1 ? 0 : 8), b.end());
        next = page->View().U32(4);
    }
    Bytes buf(buffer.data(), buffer.size());

    TableDef def;
    def.page = first;
    def.rowCount = buf.U32(f.tdefRowCount);
    def.nextAutoNumber = buf.U32(f.tdefAutoNumber);
    def.tableType = buf.U8(f.tdefTableType);
    def.maxColumns = buf.U16(f.tdefMaxCols);
    def.varColumns = buf.U16(f.tdefVarCols);
    const std::uint16_t columnCount = buf.U16(f.tdefCols);
    const std::uint32_t logicalCount = buf.U32(f.tdefLogicalIndexes);
    const std::uint32_t realCount = buf.U32(f.tdefRealIndexes);
    def.ownedPages = buf.U32(f.tdefOwnedPages);
    def.freePages = buf.U32(f.tdefFreePages);
    // Jet allows 255 columns and 32 indexes; anything far past that is not
    // a definition but noise, and must not size an allocation.
    if (columnCount > 256 || realCount > 64 || logicalCount > 64)
        ThrowDamaged(cp1251::Rus("недопустимое число полей или индексов в описании таблицы (страница ") +
                     std::to_string(first) + ")");

    // Steps over one count entry per physical index; TableWriter reads and updates the number 4
    // bytes into each.
    std::size_t pos = static_cast<std::size_t>(f.tdefIndexCounts) + realCount * f.realIndexCountSize;
    const std::size_t columnBlocks = pos;
    pos += static_cast<std::size_t>(columnCount) * f.columnBlockSize;
    def.columns.resize(columnCount);
    for (std::uint16_t i = 0; i < columnCount; ++i) {
        ColumnDef& c = def.columns[i];
        const std::size_t at = columnBlocks + static_cast<std::size_t>(i) * f.columnBlockSize;
        Bytes block = buf.Sub(at, f.columnBlockSize);
        c.type = block.U8(f.colType);
        c.number = block.U16(f.colNumber);
        c.varIndex = block.U16(f.colVarIndex);
        c.flags = block.U8(f.colFlags);
        // A negative offset means the format has no such field.
        c.extFlags = f.colExtFlags >= 0 ? block.U8(f.colExtFlags) : 0;
        c.fixedOffset = block.U16(f.colFixedOffset);
        c.length = block.U16(f.colLength);
        if (c.type == kColText || c.type == kColMemo) {
            c.sortOrder = block.U16(f.colSortOrder);
            c.sortVersion = f.colSortVersion >= 0 ? block.U8(f.colSortVersion) : -1;
        } else if (c.type == kColNumeric) {
            c.precision = block.U8(f.colPrecision);
            c.scale = block.U8(f.colScale);
        }
    }
    // Names follow in the order of the blocks, so they must be paired up before the columns are
    // sorted.
    for (auto& c : def.columns) {
        c.unicodeName = ReadName(buf, pos, file.header());
        c.name = ToCp1251(c.unicodeName);
    }

    def.realIndexes.resize(realCount);
    for (auto& ri : def.realIndexes) {
        Bytes block = buf.Sub(pos, f.realIndexBlockSize);
        std::size_t at = static_cast<std::size_t>(f.realIndexLeadSkip);
        // All ten slots are walked even when empty (0xFFFF), since `at` must end 30 bytes on,
        // where the usage map and root are read.
        for (int slot = 0; slot < 10; ++slot, at += 3) {
            const std::uint16_t number = block.U16(at);
            if (number == 0xFFFF)
                continue;
            ri.columns.push_back({number, block.U8(at + 2) == 0x01});
        }
        ri.usageMap = block.U32(at);
        ri.root = block.U32(at + 4);
        ri.flags = block.U8(at + 8 + f.realIndexFlagsSkip);
        pos += f.realIndexBlockSize;
    }

    def.indexes.resize(logicalCount);
    for (auto& li : def.indexes) {
        Bytes block = buf.Sub(pos, f.logicalIndexBlockSize);
        const std::size_t at = static_cast<std::size_t>(f.logicalIndexLeadSkip);
        li.number = block.U32(at);
        li.realIndex = block.U32(at + 4);
        // The cast makes a stored 0xFFFFFFFF into -1, the field's default.
        li.relatedIndex = static_cast<std::int32_t>(block.U32(at + 9));
        li.kind = block.U8(at + 19);
        // IndexRulesOf subscripts by this number without a check of its own.
        if (li.realIndex >= realCount)
            ThrowDamaged(cp1251::Rus("индекс ссылается на несуществующее описание (страница ") +
                         std::to_string(first) + ")");
        pos += f.logicalIndexBlockSize;
    }
    for (auto& li : def.indexes)
        li.name = ToCp1251(ReadName(buf, pos, file.header()));
    // Both versions end the definition with the usage maps of the long-value
    // columns, up to a column number 0xFFFF; older files may have none.
    while (pos + 10 <= buf.size() && buf.U16(pos) != 0xFFFF && def.longValueMaps.size() < 256) {
        def.longValueMaps.push_back({buf.U16(pos), buf.U32(pos + 2), buf.U32(pos + 6)});
        pos += 10;
    }

    // Stable, so of two columns with one number ColumnByNumber finds the one stored first.
    std::stable_sort(def.columns.begin(), def.columns.end(),
                     [](const ColumnDef& a, const ColumnDef& b) { return a.number < b.number; });
    // IndexRulesOf passes over a column it cannot find, which would leave a rule with fewer
    // columns than its index.
    for (const auto& ri : def.realIndexes)
        for (const auto& ic : ri.columns)
            if (!def.ColumnByNumber(ic.columnNumber))
                ThrowDamaged(cp1251::Rus("индекс ссылается на несуществующее поле (страница ") +
                             std::to_string(first) + ")");
    return def;
}

std::size_t FixedColumnSize(const ColumnDef& c) {
    switch (c.type) {
    case kColBoolean:
        return 0;
    case kColByte:
        return 1;
    case kColInteger:
        return 2;
    case kColLong:
    case kColSingle:
        return 4;
    case kColCurrency:
    case kColDouble:
    case kColDate:
        return 8;
    case kColGuid:
        return 16;
    case kColNumeric:
        return 17;
    default:
        // Types not listed take the length stored in the definition; for those above it is
        // ignored.
        return c.length;
    }
}

} // namespace store::jet
