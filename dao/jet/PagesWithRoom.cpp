#include "PagesWithRoom.h"

#include "PageRows.h"

#include <cstring>

namespace store::jet {

namespace {
const std::uint8_t kLval[4] = {'L', 'V', 'A', 'L'};

} // namespace

PagesWithRoom::PagesWithRoom(PageFile& file, PageAllocator& allocator, PageNo table, bool longValues,
                             std::uint32_t ownedMap, std::uint32_t freeMap)
    : m_file(file), m_allocator(allocator), m_table(table), m_longValues(longValues),
      m_worthKeeping(static_cast<std::size_t>(file.format().pageSize) / 16) {
    // Access leaves some long-value columns with the map of their pages
    // but none of those with room.
    if (ownedMap != 0)
        m_owned = std::make_unique<UsageMapWriter>(file, allocator, ownedMap);
    if (ownedMap != 0 && freeMap != 0)
        m_free = std::make_unique<UsageMapWriter>(file, allocator, freeMap);
}

bool PagesWithRoom::Mine(const Page& page) const {
    if (page.bytes[0] != kPageData)
        return false;
    if (m_longValues)
        return std::memcmp(page.bytes.data() + 4, kLval, 4) == 0;
    return page.View().U32(m_file.format().dataTdefOffset) == m_table;
}

void PagesWithRoom::Remember(PageNo page, std::size_t room) {
    // A bounded number of pages is kept in memory, those with the most
    // room; the map names the rest for later runs.
    constexpr std::size_t kMostKnown = 4096;
    const auto known = m_known.find(page);
    if (room < m_worthKeeping) {
        if (known != m_known.end()) {
            m_byRoom.erase(known->second);
            m_known.erase(known);
        }
        return;
    }
    if (known != m_known.end()) {
        // A page known already takes its new room in the node it has: a
        // changed row that shrinks or moves frees room on a page for
        // nearly every change, and nothing is allocated for it.
        if (known->second->first != room) {
            auto node = m_byRoom.extract(known->second);
            node.key() = room;
            known->second = m_byRoom.insert(std::move(node));
        }
        return;
    }
    if (m_byRoom.size() >= kMostKnown) {
        if (room <= m_byRoom.begin()->first)
            return;
        m_known.erase(m_byRoom.begin()->second);
        m_byRoom.erase(m_byRoom.begin());
    }
    m_known.emplace(page, m_byRoom.emplace(room, page));
}

void PagesWithRoom::Forget(PageNo page) {
    if (auto it = m_known.find(page); it != m_known.end()) {
        m_byRoom.erase(it->second);
        m_known.erase(it);
    }
}

void PagesWithRoom::Load() {
    if (m_loaded)
        return;
    m_loaded = true;
    if (m_free)
        m_unread = m_free->Pages();
}

std::shared_ptr<Page> PagesWithRoom::PageFor(std::size_t size) {
    Load();
    if (m_current != 0) {
        PagePtr page = m_file.Get(m_current);
        if (Mine(*page)) {
            const std::size_t room = UsableRoom(*page, m_file.format());
            if (room >= size)
                return m_file.Modify(m_current);
            // Too full for this row; one with little room leaves the map.
            if ((room < m_worthKeeping || m_inTurn) && m_free)
                m_free->Remove(m_current);
            if (!m_inTurn)
                Remember(m_current, room);
        }
        m_current = 0;
    }
    if (m_inTurn)
        return NewPage();
    for (auto it = m_byRoom.lower_bound(size); it != m_byRoom.end();) {
        const auto next = std::next(it);
        const PageNo number = it->second;
        PagePtr page = m_file.Get(number);
        const std::size_t room = Mine(*page) ? UsableRoom(*page, m_file.format()) : 0;
        if (room >= size) {
            Forget(number);
            m_current = number;
            if (m_free && !m_free->Contains(number))
                m_free->Add(number);
            return m_file.Modify(number);
        }
        Remember(number, room); // it had less than counted
        it = next;
    }
    // The pages the map names are looked at once each, as rows need them;
    // a bounded number per row, so that no row waits for a long map. A map
    // may name many pages with some room but too little for the rows that
    // come (a table of wide rows leaves most of its pages so): once that
    // many in a row took none of them, only a few are looked at per row
    // (each would be one more read of a page the changes read again later,
    // hundreds of them for each of the first rows). Every session reads the
    // map from the same end, so the pages past such a run would otherwise
    // never be reached again: room freed on them in an earlier session is
    // still found, one row's few looks at a time, before the file grows.
    constexpr int kLooksPerRow = 256;
    constexpr int kLooksPerRowPastAMissingRun = 4;
    constexpr std::size_t kMissesToSlowDown = 2 * kLooksPerRow;
    for (int looks = 0; !m_unread.empty(); ++looks) {
        const bool slowed = m_missesInARow >= kMissesToSlowDown;
        if (looks >= (slowed ? kLooksPerRowPastAMissingRun : kLooksPerRow))
            break;
        const PageNo number = m_unread.back();
        m_unread.pop_back();
        if (number >= m_file.pageCount() || number == m_current || m_known.count(number))
            continue;
        PagePtr page = m_file.Get(number);
        // A map that names a page of someone else is left as it is.
        if (!Mine(*page))
            continue;
        const std::size_t room = UsableRoom(*page, m_file.format());
        if (room >= size) {
            m_missesInARow = 0;
            m_current = number;
            return m_file.Modify(number);
        }
        ++m_missesInARow;
        if (room < m_worthKeeping)
            m_free->Remove(number);
        else
            Remember(number, room);
    }
    return NewPage();
}

std::shared_ptr<Page> PagesWithRoom::NewPage() {
    const Format& f = m_file.format();
    auto page = m_allocator.Allocate(kPageData);
    if (m_longValues)
        std::memcpy(page->bytes.data() + 4, kLval, 4);
    else
        Put32(page->bytes.data() + f.dataTdefOffset, m_table);
    Put16(page->bytes.data() + 2, static_cast<std::uint16_t>(f.pageSize - f.dataRowTableOffset));
    if (m_owned)
        m_owned->Add(page->number);
    if (m_free)
        m_free->Add(page->number);
    m_current = page->number;
    return page;
}

void PagesWithRoom::Freed(PageNo page) {
    if (page == m_current || page >= m_file.pageCount())
        return;
    // Looked up once: every change that shrinks a row or moves it lands
    // here.
    PagePtr freed = m_file.Get(page);
    if (!Mine(*freed))
        return;
    // A page known to have room was found in the owner's maps when it
    // became known, and stays in the map of pages with room while it is
    // known: the rows a run of changes shrinks lie on few pages, each
    // freed again and again, and the maps are not asked again.
    const bool known = m_known.count(page) != 0;
    if (!known && m_owned && !m_owned->Contains(page))
        return;
    const std::size_t room = UsableRoom(*freed, m_file.format());
    if (room < m_worthKeeping)
        return;
    Load();
    Remember(page, room);
    if (!known && m_free && !m_free->Contains(page))
        m_free->Add(page);
}

void PagesWithRoom::Reset() {
    m_current = 0;
    m_loaded = false;
    m_missesInARow = 0;
    m_byRoom.clear();
    m_known.clear();
    m_unread.clear();
}

} // namespace store::jet
