#pragma once
// Changing the usage maps that say which pages belong to a table, an index
// or a long-value column (and which of them have room), and the database's
// global map on page 1, whose set bits are pages free for use. New pages
// come from PageAllocator: a page the global map marks free when there is
// one, else a new one at the end of the file.
#include "DataPage.h"

#include <functional>
#include <unordered_set>
#include <vector>

namespace store::jet {

class PageAllocator;

class UsageMapWriter {
public:
    // `mapRow` is the 4-byte row pointer a definition keeps.
    UsageMapWriter(PageFile& file, PageAllocator& allocator, std::uint32_t mapRow);

    bool Contains(PageNo page);
    // Inline maps shift their start page or turn into page maps when the
    // page is out of their range.
    void Add(PageNo page);
    void Remove(PageNo page);
    // Every page the map marks, ascending.
    std::vector<PageNo> Pages();

private:
    struct Where {
        std::shared_ptr<Page> page; // null when only read
        std::size_t start = 0, end = 0;
    };
    Where Locate(bool forWrite);
    void Promote(Where& w, const std::vector<PageNo>& pages);
    void AddToReference(Where& w, PageNo page);

    PageFile& m_file;
    PageAllocator& m_allocator;
    RowPointer m_row;
    PagePtr m_readView;
};

// The global map is one row on page 1: inline (a start page and a bitmap),
// which Access lengthens as the file grows, or a list of map pages. Pages
// past what it covers count as free, so the file's end is never in doubt.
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

private:
    struct MapRow;
    MapRow Row();
    // Makes an inline map cover `page`, lengthening its row; false when it
    // cannot.
    bool Cover(MapRow& map, PageNo page);
    void MarkUsed(PageNo page);
    PageNo TakeFree();

    PageFile& m_file;
    std::function<bool(PageNo)> m_inUse;
    PageNo m_searchFrom = 0;               // no free page below it
    std::unordered_set<PageNo> m_released; // freed by this writer, whatever `inUse` says
};

// Bounds of one row in a data page's offset table (flags stripped).
void RowBounds(const Page& page, int row, const Format& f, std::size_t& start, std::size_t& end);

} // namespace store::jet
