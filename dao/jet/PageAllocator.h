#pragma once
// The database's global map of free pages and the allocator that takes
// pages from it. The map is row 0 of page 1; a set bit is a page free for
// use, and pages past the end of the file count as free, so that the
// file's end is never in doubt. The row is inline (a start page and a
// bitmap), lengthened as the file grows, as Access does, while page 1 has
// room for it (about 128 MB of a Jet 4 file). Past that it becomes a list
// of map pages, each the bitmap of its own fixed range of pages, naming
// every page of the largest file the format allows: so that pages freed
// anywhere in a large file are taken again before the file grows. A range
// without a map page counts as used; its map page is made when the file
// grows into it (or a page of it is freed).
#include "PageFile.h"

#include <functional>
#include <unordered_set>
#include <vector>

namespace store::jet {

// The pages one usage-map page's bitmap covers, after its 4-byte header.
inline std::size_t MapPageSpan(const Format& f) {
    return static_cast<std::size_t>(f.pageSize - 4) * 8;
}

class PageAllocator {
public:
    explicit PageAllocator(PageFile& file);
    // A page of `type`, zeroed past its first two bytes, already out of the
    // global map: the lowest page the map marks free, else a new one.
    std::shared_ptr<Page> Allocate(std::uint8_t type);
    // A page nothing uses any more goes back to the global map, to be taken
    // again before the file grows. Where the map cannot say so the page
    // stays marked used (lost until the file is compacted, never reused
    // while something still reads it).
    void Free(PageNo page);
    // Pages the map marks free that the file's own structures still use
    // (a map another writer left wrong) are never handed out: `inUse` says
    // which. Without one the map is taken at its word.
    void GuardWith(std::function<bool(PageNo)> inUse) { m_inUse = std::move(inUse); }
    // After the page file dropped its changes.
    void Reset() {
        m_searchFrom = 0;
        m_released.clear();
    }
    // The map names no page inside the file free any more, inline from page
    // 0 again (its own map pages, if it had any, are no longer its): for a
    // rewrite that then frees every page it does not keep.
    void ForgetFreePages();

private:
    struct MapRow;
    MapRow Row();
    // Makes an inline map cover `page`, lengthening its row; false when it
    // cannot.
    bool Cover(MapRow& map, PageNo page);
    // Turns an inline map that cannot grow into the list of map pages,
    // every page it called free still free.
    void Promote(MapRow& map);
    // A list's row long enough for `length` bytes, its pointers kept.
    bool Lengthen(MapRow& map, std::size_t length);
    // The map page of a list whose bitmap holds `page`, made when there is
    // none yet; null when the row cannot name one.
    std::shared_ptr<Page> MapPageOf(MapRow& map, PageNo page);
    // Sets or clears the page's bit; false when the map cannot name it.
    bool Mark(PageNo page, bool free);
    void MarkUsed(PageNo page);
    PageNo TakeFree();
    bool Usable(PageNo page);

    PageFile& m_file;
    std::function<bool(PageNo)> m_inUse;
    PageNo m_searchFrom = 0;               // no free page below it
    std::unordered_set<PageNo> m_released; // freed by this writer, whatever `inUse` says
};

// The map pages the global map refers to, when it is a list of them.
std::vector<PageNo> GlobalMapPages(PageFile& file);

} // namespace store::jet
