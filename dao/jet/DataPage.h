#pragma once
// Rows on data pages: the row offset table with its deleted (0x8000) and
// overflow (0x4000) flags, rows that moved to another page, and the usage
// maps that say which pages a table owns.
#include "TableDef.h"

#include <optional>

namespace store::jet {

struct RowSlot {
    PagePtr page; // keeps the bytes alive
    Bytes bytes;  // the row itself
    bool deleted = false;
    bool overflow = false;
};

// Number of rows in the page's offset table. Throws kDamaged.
int RowCount(const Page& page, const Format& f);
// The bytes of one row as stored, flags included, without following it.
RowSlot LocateRow(PagePtr page, int row, const Format& f);
// The same two on the bytes of page `number` held outside the cache (the
// slot then keeps no page alive).
int RowCountIn(Bytes page, PageNo number, const Format& f);
RowSlot LocateRowIn(Bytes page, PageNo number, int row, const Format& f);
// The row's data, following an overflow pointer; nullopt for a deleted
// row. `expectTdef` (when not 0) is the table the page must belong to.
std::optional<RowSlot> ReadRow(PageFile& file, RowPointer at, PageNo expectTdef);

// Walks the page numbers a usage map marks, in ascending order, loading
// map pages only as it reaches them.
class UsageMapIterator {
public:
    // `mapRow` is the 4-byte row pointer a definition keeps.
    UsageMapIterator(PageFile& file, std::uint32_t mapRow);
    bool Next(PageNo& page);
    // The map marks a page past the end of the file (where Next stopped).
    bool MarksPastTheEnd() const { return m_pastEnd; }

private:
    bool NextInBitmap(const std::uint8_t* bits, std::size_t bytes, PageNo base, PageNo& page);

    PageFile& m_file;
    int m_type = 0;
    // Type 0: the map row's own bitmap.
    std::vector<std::uint8_t> m_bitmap;
    PageNo m_start = 0;
    // Type 1: pages holding bitmaps, each covering a fixed span.
    std::vector<PageNo> m_mapPages;
    std::size_t m_mapIndex = 0;
    PagePtr m_mapPage;
    std::size_t m_bit = 0; // next bit to look at in the current bitmap
    bool m_pastEnd = false;
};

// A table's rows in natural order: its owned pages in ascending order, the
// rows in the order of each page's offset table, a row that moved read
// where its data is (reached from its first place only). Access keeps a
// table's map of pages exact: a page in it that is not one of the table's
// data pages (a zeroed one, say), or one past the end of the file, means
// rows are lost, and is reported as damage instead of reading on.
class NaturalRows {
public:
    NaturalRows(PageFile& file, const TableDef& def)
        : m_file(file), m_def(def), m_pages(file, def.ownedPages) {}
    // `at`: the row's first place; `data`: its bytes. Throws kDamaged.
    bool Next(RowPointer& at, std::optional<RowSlot>& data);

private:
    PageFile& m_file;
    const TableDef& m_def;
    UsageMapIterator m_pages;
    PagePtr m_page;
    int m_rows = 0, m_row = 0;
};

} // namespace store::jet
