#include "PageAllocator.h"

#include "DataPage.h"
#include "PageRows.h"
#include "UsageMap.h"
#include "platform/Cp1251.h"

#include <algorithm>

namespace store::jet {

namespace {

constexpr PageNo kGlobalMapPage = 1;
// Pages 0 to 2 (the header, this map, the catalog's definition) are never
// free.
constexpr PageNo kFirstFree = 3;

bool Bit(const std::uint8_t* bits, std::size_t bit) {
    return (bits[bit / 8] & (1u << (bit % 8))) != 0;
}

void SetBit(std::uint8_t* bits, std::size_t bit, bool on) {
    if (on)
        bits[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    else
        bits[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

std::size_t MapPagesFor(std::uint64_t pages, const Format& f) {
    return static_cast<std::size_t>((pages + MapPageSpan(f) - 1) / MapPageSpan(f));
}

} // namespace

std::vector<PageNo> GlobalMapPages(PageFile& file) {
    std::vector<PageNo> out;
    RowSlot slot = LocateRow(file.Get(kGlobalMapPage), 0, file.format());
    if (slot.bytes.empty() || slot.bytes.U8(0) == 0)
        return out;
    for (std::size_t i = 1; i + 4 <= slot.bytes.size(); i += 4)
        if (const PageNo page = slot.bytes.U32(i))
            out.push_back(page);
    return out;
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
    std::size_t size = 0;
    m.row = RowBytes(*m.page, m_file.format(), 0, size);
    m.length = size;
    if (m.length < 5)
        ThrowDamagedRus("недопустимая карта страниц базы данных");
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
            free = Bit(old.data() + 5, p - first);
        if (free)
            SetBit(m.row + 5, bit, true);
    }
    return true;
}

void PageAllocator::Promote(MapRow& m) {
    const Format& f = m_file.format();
    const std::size_t span = MapPageSpan(f);
    const PageNo first = Get32(m.row + 1);
    const std::size_t capacity = (m.length - 5) * 8;
    const std::vector<std::uint8_t> bits(m.row + 5, m.row + m.length);
    const PageNo end = m_file.pageCount();
    const auto inWindow = [&](std::uint64_t p) { return p >= first && p - first < capacity; };
    // What the inline map said: the pages it never covered count as used,
    // but those past the end of the file.
    const auto wasFree = [&](std::uint64_t p) {
        return inWindow(p) ? Bit(bits.data(), p - first) : p >= end;
    };

    // The row names the map pages of the largest file the format allows,
    // as Access's own map rows do (17 in Jet 4, 33 in Jet 3), or at least
    // those of this file and one more that its own pages may need. Seen to
    // fit before anything changes.
    const std::size_t atLeast = MapPagesFor(end, f) + 1;
    std::size_t length = 1 + 4 * std::max(atLeast, MapPagesFor(f.maxFileBytes / f.pageSize, f));
    if (!RowCanTake(*m.page, f, 0, length)) {
        length = m.length;
        if (length < 1 + 4 * atLeast)
            throw CDaoException(daoerr::kDiskIO,
                                cp1251::Rus("Карта свободных страниц базы данных не вмещает ее страниц."));
    }

    // Its map pages: the lowest pages the inline map calls free, else new
    // ones at the end of the file (which may reach the range of one more).
    std::vector<std::shared_ptr<Page>> pages;
    PageNo next = std::max(first, kFirstFree);
    for (std::size_t needed = MapPagesFor(end, f); pages.size() < needed;
         needed = MapPagesFor(m_file.pageCount(), f)) {
        while (next < end && inWindow(next) && !(wasFree(next) && Usable(next)))
            ++next;
        std::shared_ptr<Page> page;
        if (next < end && inWindow(next)) {
            page = m_file.Modify(next++);
            std::fill(page->bytes.begin(), page->bytes.end(), 0);
        } else {
            page = m_file.AllocatePage(kPageUsageMap);
        }
        page->bytes[0] = kPageUsageMap;
        page->bytes[1] = 0x01;
        pages.push_back(page);
    }

    if (length != m.length)
        ResizeRow(*m.page, f, 0, length);
    std::size_t size = 0;
    m.row = RowBytes(*m.page, f, 0, size);
    m.length = size;
    std::fill(m.row, m.row + m.length, 0);
    m.row[0] = 1;
    for (std::size_t slot = 0; slot < pages.size(); ++slot) {
        Put32(m.row + 1 + 4 * slot, pages[slot]->number);
        std::uint8_t* out = pages[slot]->bytes.data() + 4;
        for (std::size_t bit = 0; bit < span; ++bit)
            if (wasFree(static_cast<std::uint64_t>(slot) * span + bit))
                SetBit(out, bit, true);
    }
    for (const auto& page : pages)
        SetBit(pages[page->number / span]->bytes.data() + 4, page->number % span, false);
}

bool PageAllocator::Lengthen(MapRow& m, std::size_t length) {
    if (m.length >= length)
        return true;
    const std::vector<std::uint8_t> old(m.row, m.row + m.length);
    if (!ResizeRow(*m.page, m_file.format(), 0, length))
        return false;
    std::size_t size = 0;
    m.row = RowBytes(*m.page, m_file.format(), 0, size);
    m.length = size;
    std::copy(old.begin(), old.end(), m.row);
    std::fill(m.row + old.size(), m.row + m.length, 0);
    return true;
}

std::shared_ptr<Page> PageAllocator::MapPageOf(MapRow& m, PageNo page) {
    const Format& f = m_file.format();
    const std::size_t span = MapPageSpan(f);
    const std::size_t slot = page / span;
    if (!Lengthen(m, 1 + 4 * (slot + 1)))
        return nullptr;
    if (const PageNo at = Get32(m.row + 1 + 4 * slot)) {
        if (at >= m_file.pageCount())
            return nullptr;
        m_file.GetTyped(at, kPageUsageMap, "картой страниц");
        return m_file.Modify(at);
    }
    // The file has grown into a range that no map page covers yet: its
    // pages inside the file count as used, as they did, and those past the
    // end as free. The map page is a new one at the end (a compaction makes
    // it again among the lowest free pages).
    auto map = m_file.AllocatePage(kPageUsageMap);
    for (std::size_t bit = 0; bit < span; ++bit)
        if (static_cast<std::uint64_t>(slot) * span + bit >= m_file.pageCount())
            SetBit(map->bytes.data() + 4, bit, true);
    Put32(m.row + 1 + 4 * slot, map->number);
    // It may lie in the range of the next map page.
    if (map->number / span != slot) {
        MarkUsed(map->number);
        m = Row();
    }
    return map;
}

bool PageAllocator::Usable(PageNo p) {
    return p >= kFirstFree && (!m_inUse || m_released.count(p) || !m_inUse(p));
}

PageNo PageAllocator::TakeFree() {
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
            if ((byte & (1u << (bit % 8))) && Usable(static_cast<PageNo>(first + bit))) {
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
                if ((byte & (1u << (bit % 8))) && Usable(p)) {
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
    if (number < kFirstFree || number >= m_file.pageCount())
        return;
    if (!Mark(number, true))
        return;
    m_released.insert(number);
    m_searchFrom = std::min(m_searchFrom, number);
}

void PageAllocator::MarkUsed(PageNo number) {
    Mark(number, false);
}

bool PageAllocator::Mark(PageNo number, bool free) {
    MapRow m = Row();
    if (m.row[0] == 0) {
        // Pages before the start count as used.
        if (!free && number < Get32(m.row + 1))
            return true;
        if (Cover(m, number)) {
            SetBit(m.row + 5, number - Get32(m.row + 1), free);
            return true;
        }
        Promote(m);
    }
    const auto map = MapPageOf(m, number);
    if (!map)
        return false;
    SetBit(map->bytes.data() + 4, number % MapPageSpan(m_file.format()), free);
    return true;
}

void PageAllocator::ForgetFreePages() {
    const Format& f = m_file.format();
    MapRow m = Row();
    if (m.row[0] != 0 && m.length != static_cast<std::size_t>(5 + f.usageMapBytes) &&
        ResizeRow(*m.page, f, 0, static_cast<std::size_t>(5 + f.usageMapBytes)))
        m = Row();
    std::fill(m.row, m.row + m.length, 0);
    for (std::size_t bit = 0; bit < (m.length - 5) * 8; ++bit)
        if (bit >= m_file.pageCount())
            SetBit(m.row + 5, bit, true);
    Reset();
}

} // namespace store::jet
