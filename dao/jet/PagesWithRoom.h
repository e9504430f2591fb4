#pragma once
// The pages one table keeps its rows on, or one memo or OLE column its long
// values, and which of them have room, with the owner's two usage maps (the
// pages it owns, and those with room) kept as Access keeps them.
//
// A row goes to the page the last row went to while it fits there; else to
// the page with the least room that takes it among those the map of pages
// with room names (read a bounded number a row, and only a few a row once
// a long run of them took no row); else to a new page (one the file has
// free before one at its end). A page stays in that map while it has room
// worth a row (a sixteenth of a page); one that filled up leaves it, as
// Access lets it, and comes back once rows on it are freed. A table that
// only grows so keeps a short map.
#include "UsageMap.h"

#include <map>
#include <memory>
#include <unordered_map>

namespace store::jet {

class PagesWithRoom {
public:
    // `longValues`: pages of long values ("LVAL" where data pages name their
    // table) instead of the table's data pages. A map of 0: the owner has
    // none (without a map of pages with room, only pages it freed itself
    // are known to have room).
    PagesWithRoom(PageFile& file, PageAllocator& allocator, PageNo table, bool longValues,
                  std::uint32_t ownedMap, std::uint32_t freeMap);

    // Pages are filled one after the other, as a copy writes them: a row
    // never goes back to a page before the last one.
    void FillInTurn() { m_inTurn = true; }
    // A page, already open for change, where a row of `size` bytes fits.
    std::shared_ptr<Page> PageFor(std::size_t size);
    // Rows on `page` were freed or made shorter: it may take rows again.
    // Pages that are not the owner's are left alone.
    void Freed(PageNo page);
    // After the page file dropped its changes.
    void Reset();

private:
    bool Mine(const Page& page) const;
    void Remember(PageNo page, std::size_t room);
    void Forget(PageNo page);
    void Load();
    std::shared_ptr<Page> NewPage();

    PageFile& m_file;
    PageAllocator& m_allocator;
    PageNo m_table;
    bool m_longValues;
    std::unique_ptr<UsageMapWriter> m_owned, m_free;
    std::size_t m_worthKeeping; // less room than this is not worth a place in the map
    PageNo m_current = 0;
    bool m_loaded = false;
    bool m_inTurn = false;
    // Pages with room by their room, and pages the map names that have not
    // been looked at yet (the highest first, as the last ones written).
    std::multimap<std::size_t, PageNo> m_byRoom;
    std::unordered_map<PageNo, std::multimap<std::size_t, PageNo>::iterator> m_known;
    std::vector<PageNo> m_unread;
    std::size_t m_missesInARow = 0; // pages of m_unread looked at in turn that took no row
};

} // namespace store::jet
