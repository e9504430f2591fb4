/*
 * Reads and changes a usage map, a set of page numbers stored in one row of a page. The row is
 * either inline (first byte 0: a start page, then one bit a page) or a reference (a list of map
 * pages that hold the bits). Each operation finds the row afresh through Locate, which checks its
 * bounds with RowBounds. Add keeps the inline form while the pages fit, moving its start if need
 * be, and otherwise turns the row into a reference through Promote.
 */
#include "UsageMap.h"

#include "PageRows.h"
#include "platform/Cp1251.h"

#include <algorithm>

namespace store::jet {

// Rows fill a page from its end downwards, so a row ends where the one before it starts, and row 0
// ends at the page's end. The mask drops the flag bits kept above the offset. An empty row passes,
// but one that overlaps the row table or runs off the page is refused as damage.
void RowBounds(const Page& page, int row, const Format& f, std::size_t& start, std::size_t& end) {
    Bytes b = page.View();
    const int count = RowCount(page, f);
    if (row < 0 || row >= count)
        ThrowDamaged(cp1251::Rus("ссылка на несуществующую строку на странице ") +
                     std::to_string(page.number));
    start = b.U16(f.dataRowTableOffset + 2 * row) & 0x1FFF;
    end = row == 0 ? static_cast<std::size_t>(f.pageSize)
                   : (b.U16(f.dataRowTableOffset + 2 * (row - 1)) & 0x1FFF);
    if (end < start || end > static_cast<std::size_t>(f.pageSize) ||
        start < static_cast<std::size_t>(f.dataRowTableOffset + 2 * count))
        ThrowDamaged(cp1251::Rus("границы строки вне страницы ") + std::to_string(page.number));
}

UsageMapWriter::UsageMapWriter(PageFile& file, PageAllocator& allocator, std::uint32_t mapRow)
    : m_file(file), m_allocator(allocator), m_row(RowPointer::FromLE(mapRow)) {}

UsageMapWriter::Where UsageMapWriter::Locate(bool forWrite) {
    Where w;
    PagePtr page;
    if (forWrite) {
        w.page = m_file.Modify(m_row.page);
        page = w.page;
    } else {
        page = m_file.Get(m_row.page);
    }
    RowBounds(*page, m_row.row, m_file.format(), w.start, w.end);
    // Five bytes are the least a map needs: the type byte and a four-byte start page.
    if (w.end - w.start < 5)
        ThrowDamaged(cp1251::Rus("недопустимая карта страниц на странице ") + std::to_string(m_row.page));
    // Holds the page after this returns, since Contains reads the row's bytes through it.
    if (!forWrite)
        m_readView = page;
    return w;
}

bool UsageMapWriter::Contains(PageNo page) {
    Where w = Locate(false);
    const std::uint8_t* row = m_readView->bytes.data() + w.start;
    const std::size_t length = w.end - w.start;
    if (row[0] == 0) {
        // Pages before the start or past the last bit are simply not in the map. A row of 69 bytes
        // has 64 bytes of bits and covers 512 pages from its start.
        const PageNo start = Get32(row + 1);
        if (page < start)
            return false;
        const std::size_t bit = page - start;
        return bit < (length - 5) * 8 && (row[5 + bit / 8] & (1u << (bit % 8)));
    }
    const std::size_t span = MapPageSpan(m_file.format());
    const std::size_t slot = page / span;
    // A slot beyond the row's end, or a zero pointer, means that no page of that range is in the
    // map.
    if (1 + 4 * (slot + 1) > length)
        return false;
    const PageNo mapPage = Get32(row + 1 + 4 * slot);
    if (mapPage == 0)
        return false;
    PagePtr m = m_file.GetTyped(mapPage, kPageUsageMap, "картой страниц");
    const std::size_t bit = page % span;
    return (m->bytes[4 + bit / 8] & (1u << (bit % 8))) != 0;
}

std::vector<PageNo> UsageMapWriter::Pages() {
    std::vector<PageNo> out;
    UsageMapIterator it(m_file, static_cast<std::uint32_t>(m_row.Id()));
    PageNo p = 0;
    while (it.Next(p))
        out.push_back(p);
    return out;
}

void UsageMapWriter::Add(PageNo page) {
    Where w = Locate(true);
    std::uint8_t* row = w.page->bytes.data() + w.start;
    const std::size_t length = w.end - w.start;
    if (row[0] != 0) {
        AddToReference(w, page);
        return;
    }
    const PageNo start = Get32(row + 1);
    const std::size_t capacity = (length - 5) * 8;
    if (page >= start && page - start < capacity) {
        row[5 + (page - start) / 8] |= static_cast<std::uint8_t>(1u << ((page - start) % 8));
        return;
    }
    // The page lies outside the window, so the set is gathered and the window moved to begin at
    // its lowest page. With 512 bits, pages 21 and 500 fit from start 16; 21 and 530 do not, as
    // 530 - 16 is 514.
    std::vector<PageNo> pages;
    for (std::size_t bit = 0; bit < capacity; ++bit)
        if (row[5 + bit / 8] & (1u << (bit % 8)))
            pages.push_back(static_cast<PageNo>(start + bit));
    pages.push_back(page);
    std::sort(pages.begin(), pages.end());
    // Start pages are multiples of 8, as Jet keeps them.
    const PageNo newStart = pages.front() / 8 * 8;
    if (pages.back() - newStart < capacity) {
        std::fill(row + 5, row + length, 0);
        Put32(row + 1, newStart);
        for (PageNo p : pages)
            row[5 + (p - newStart) / 8] |= static_cast<std::uint8_t>(1u << ((p - newStart) % 8));
        return;
    }
    Promote(w, pages);
}

// The pages must be gathered before this call, because the inline bits are wiped to make room for
// zero pointers. AddToReference may renew `w`, so it is passed on by reference from page to page.
void UsageMapWriter::Promote(Where& w, const std::vector<PageNo>& pages) {
    std::uint8_t* row = w.page->bytes.data() + w.start;
    std::fill(row, row + (w.end - w.start), 0);
    row[0] = 1;
    for (PageNo p : pages)
        AddToReference(w, p);
}

void UsageMapWriter::AddToReference(Where& w, PageNo page) {
    const std::size_t span = MapPageSpan(m_file.format());
    const std::size_t slot = page / span;
    // A reference row never grows here, so its length limits the highest page it can hold.
    if (1 + 4 * (slot + 1) > w.end - w.start)
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Карта страниц таблицы не вмещает страницу ") +
                                                 std::to_string(page) + ".");
    std::uint8_t* pointer = w.page->bytes.data() + w.start + 1 + 4 * slot;
    PageNo mapPage = Get32(pointer);
    std::shared_ptr<Page> m;
    if (mapPage == 0) {
        m = m_allocator.Allocate(kPageUsageMap);
        // The allocation may have changed the page the map row lives on.
        w = Locate(true);
        pointer = w.page->bytes.data() + w.start + 1 + 4 * slot;
        Put32(pointer, m->number);
    } else {
        // Checks the page's type before it is changed, so a damaged pointer does not get bits set
        // in some other kind of page.
        m_file.GetTyped(mapPage, kPageUsageMap, "картой страниц");
        m = m_file.Modify(mapPage);
    }
    const std::size_t bit = page % span;
    m->bytes[4 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

void UsageMapWriter::Remove(PageNo page) {
    // Past this check the page's bit is known to be set, so the offsets below need no range
    // checks. Neither the inline window nor an emptied map page is given up.
    if (!Contains(page))
        return;
    Where w = Locate(true);
    std::uint8_t* row = w.page->bytes.data() + w.start;
    if (row[0] == 0) {
        const std::size_t bit = page - Get32(row + 1);
        row[5 + bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
        return;
    }
    const std::size_t span = MapPageSpan(m_file.format());
    auto m = m_file.Modify(Get32(row + 1 + 4 * (page / span)));
    const std::size_t bit = page % span;
    m->bytes[4 + bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

} // namespace store::jet
