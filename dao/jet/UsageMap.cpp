#include "UsageMap.h"

#include "PageRows.h"
#include "platform/Cp1251.h"

#include <algorithm>

namespace store::jet {

namespace {

constexpr PageNo kGlobalMapPage = 1;

std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

std::size_t MapPageSpan(const Format& f) {
    return static_cast<std::size_t>(f.pageSize - 4) * 8;
}

} // namespace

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
    if (w.end - w.start < 5)
        ThrowDamaged(cp1251::Rus("недопустимая карта страниц на странице ") + std::to_string(m_row.page));
    if (!forWrite)
        m_readView = page;
    return w;
}

bool UsageMapWriter::Contains(PageNo page) {
    Where w = Locate(false);
    const std::uint8_t* row = m_readView->bytes.data() + w.start;
    const std::size_t length = w.end - w.start;
    if (row[0] == 0) {
        const PageNo start = Get32(row + 1);
        if (page < start)
            return false;
        const std::size_t bit = page - start;
        return bit < (length - 5) * 8 && (row[5 + bit / 8] & (1u << (bit % 8)));
    }
    const std::size_t span = MapPageSpan(m_file.format());
    const std::size_t slot = page / span;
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
        m_file.GetTyped(mapPage, kPageUsageMap, "картой страниц");
        m = m_file.Modify(mapPage);
    }
    const std::size_t bit = page % span;
    m->bytes[4 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

void UsageMapWriter::Remove(PageNo page) {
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

PageAllocator::PageAllocator(PageFile& file) : m_file(file) {}

struct PageAllocator::MapRow {
    std::shared_ptr<Page> page; // page 1
    std::uint8_t* row = nullptr;
    std::size_t length = 0;
};

PageAllocator::MapRow PageAllocator::Row() {
    MapRow m;
    m.page = m_file.Modify(kGlobalMapPage);
    if (m.page->bytes[0] != kPageData)
        ThrowDamagedRus("страница 1 не является картой страниц базы данных");
    std::size_t start = 0, end = 0;
    RowBounds(*m.page, 0, m_file.format(), start, end);
    if (end - start < 5)
        ThrowDamagedRus("недопустимая карта страниц базы данных");
    m.row = m.page->bytes.data() + start;
    m.length = end - start;
    return m;
}

bool PageAllocator::Cover(MapRow& m, PageNo page) {
    // Access lengthens the row as the file grows, a few hundred pages at a
    // time; a page below the start needs room before it.
    constexpr std::size_t kGrowth = 256;
    const PageNo first = Get32(m.row + 1);
    const std::size_t capacity = (m.length - 5) * 8;
    if (page >= first && page - first < capacity)
        return true;
    const PageNo newFirst = page < first ? page / 8 * 8 : first;
    std::size_t newCapacity = capacity + (first - newFirst);
    if (page >= first)
        newCapacity = (static_cast<std::size_t>(page - first) + 1 + kGrowth - 1) / kGrowth * kGrowth;
    const std::vector<std::uint8_t> old(m.row, m.row + m.length);
    if (!ResizeRow(*m.page, m_file.format(), 0, 5 + newCapacity / 8))
        return false;
    std::size_t size = 0;
    m.row = RowBytes(*m.page, m_file.format(), 0, size);
    m.length = size;
    std::fill(m.row, m.row + m.length, 0);
    Put32(m.row + 1, newFirst);
    // Pages the old row did not cover count as used, but those past the
    // end of the file.
    for (std::size_t bit = 0; bit < newCapacity; ++bit) {
        const std::uint64_t p = static_cast<std::uint64_t>(newFirst) + bit;
        bool free = p >= m_file.pageCount();
        if (p >= first && p - first < capacity)
            free = (old[5 + (p - first) / 8] & (1u << ((p - first) % 8))) != 0;
        if (free)
            m.row[5 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return true;
}

PageNo PageAllocator::TakeFree() {
    // Pages 0 to 2 (the header, this map, the catalog's definition) are
    // never free.
    constexpr PageNo kFirstFree = 3;
    const PageNo count = m_file.pageCount();
    if (m_searchFrom >= count)
        return 0;
    PagePtr page = m_file.Get(kGlobalMapPage);
    if (page->bytes[0] != kPageData)
        ThrowDamagedRus("страница 1 не является картой страниц базы данных");
    std::size_t start = 0, end = 0;
    RowBounds(*page, 0, m_file.format(), start, end);
    const std::uint8_t* row = page->bytes.data() + start;
    const std::size_t length = end - start;
    if (length < 5)
        ThrowDamagedRus("недопустимая карта страниц базы данных");
    const auto usable = [&](PageNo p) {
        return p >= kFirstFree && (!m_inUse || m_released.count(p) || !m_inUse(p));
    };
    if (row[0] == 0) {
        const PageNo first = Get32(row + 1);
        const std::size_t capacity = (length - 5) * 8;
        for (std::size_t bit = m_searchFrom > first ? m_searchFrom - first : 0;
             bit < capacity && first + bit < count; ++bit) {
            const std::uint8_t byte = row[5 + bit / 8];
            if (byte == 0) {
                bit |= 7;
                continue;
            }
            if ((byte & (1u << (bit % 8))) && usable(static_cast<PageNo>(first + bit))) {
                m_searchFrom = static_cast<PageNo>(first + bit + 1);
                return static_cast<PageNo>(first + bit);
            }
        }
    } else {
        const std::size_t span = MapPageSpan(m_file.format());
        for (std::size_t slot = m_searchFrom / span; 1 + 4 * (slot + 1) <= length && slot * span < count;
             ++slot) {
            const PageNo mapPage = Get32(row + 1 + 4 * slot);
            if (mapPage == 0 || mapPage >= count)
                continue;
            PagePtr m = m_file.GetTyped(mapPage, kPageUsageMap, "картой страниц");
            for (std::size_t bit = m_searchFrom > slot * span ? m_searchFrom - slot * span : 0;
                 bit < span && slot * span + bit < count; ++bit) {
                const std::uint8_t byte = m->bytes[4 + bit / 8];
                if (byte == 0) {
                    bit |= 7;
                    continue;
                }
                const PageNo p = static_cast<PageNo>(slot * span + bit);
                if ((byte & (1u << (bit % 8))) && usable(p)) {
                    m_searchFrom = p + 1;
                    return p;
                }
            }
        }
    }
    m_searchFrom = count;
    return 0;
}

std::shared_ptr<Page> PageAllocator::Allocate(std::uint8_t type) {
    if (const PageNo free = TakeFree()) {
        auto page = m_file.Modify(free);
        std::fill(page->bytes.begin(), page->bytes.end(), 0);
        page->bytes[0] = type;
        page->bytes[1] = 0x01;
        MarkUsed(free);
        return page;
    }
    auto page = m_file.AllocatePage(type);
    MarkUsed(page->number);
    return page;
}

void PageAllocator::Free(PageNo number) {
    if (number < 3 || number >= m_file.pageCount())
        return;
    MapRow m = Row();
    if (m.row[0] == 0) {
        if (!Cover(m, number))
            return;
        const std::size_t bit = number - Get32(m.row + 1);
        m.row[5 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    } else {
        const std::size_t span = MapPageSpan(m_file.format());
        const std::size_t slot = number / span;
        if (1 + 4 * (slot + 1) > m.length)
            return;
        const PageNo mapPage = Get32(m.row + 1 + 4 * slot);
        if (mapPage == 0 || mapPage >= m_file.pageCount())
            return;
        m_file.GetTyped(mapPage, kPageUsageMap, "картой страниц");
        auto map = m_file.Modify(mapPage);
        const std::size_t bit = number % span;
        map->bytes[4 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    m_released.insert(number);
    m_searchFrom = std::min(m_searchFrom, number);
}

void PageAllocator::MarkUsed(PageNo number) {
    const Format& f = m_file.format();
    MapRow m = Row();
    if (m.row[0] == 0) {
        // Pages before the start count as used.
        if (number < Get32(m.row + 1))
            return;
        if (!Cover(m, number)) {
            // No room to lengthen the row: it moves forward instead, and the
            // pages it leaves behind count as used.
            std::uint8_t* row = m.row;
            const std::size_t length = m.length;
            const PageNo first = Get32(row + 1);
            const std::size_t capacity = (length - 5) * 8;
            const PageNo newFirst = std::max(first, static_cast<PageNo>((number - capacity / 2) / 8 * 8));
            std::vector<std::uint8_t> bits(length - 5, 0);
            for (std::size_t bit = 0; bit < capacity; ++bit) {
                const std::uint64_t p = static_cast<std::uint64_t>(newFirst) + bit;
                const bool free = p >= static_cast<std::uint64_t>(first) + capacity
                                      ? p >= m_file.pageCount()
                                      : (row[5 + (p - first) / 8] & (1u << ((p - first) % 8))) != 0;
                if (free)
                    bits[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
            Put32(row + 1, newFirst);
            std::copy(bits.begin(), bits.end(), row + 5);
        }
        const std::size_t bit = number - Get32(m.row + 1);
        m.row[5 + bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
        return;
    }
    const std::size_t span = MapPageSpan(f);
    const std::size_t slot = number / span;
    if (1 + 4 * (slot + 1) > m.length)
        return;
    const PageNo mapPage = Get32(m.row + 1 + 4 * slot);
    if (mapPage == 0 || mapPage >= m_file.pageCount())
        return;
    m_file.GetTyped(mapPage, kPageUsageMap, "картой страниц");
    auto map = m_file.Modify(mapPage);
    const std::size_t bit = number % span;
    map->bytes[4 + bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

} // namespace store::jet
