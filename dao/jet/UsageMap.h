#pragma once
// Changing the usage maps that say which pages belong to a table, an index
// or a long-value column (and which of them have room), and the database's
// global map on page 1, whose set bits are pages free for use. New pages
// come from PageAllocator, which extends the file and takes the page out
// of the global map.
#include "DataPage.h"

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

class PageAllocator {
public:
    explicit PageAllocator(PageFile& file);
    // A new page of `type`, zeroed past its first two bytes, already out of
    // the global map.
    std::shared_ptr<Page> Allocate(std::uint8_t type);

private:
    void MarkUsed(PageNo page);

    PageFile& m_file;
};

// Bounds of one row in a data page's offset table (flags stripped).
void RowBounds(const Page& page, int row, const Format& f, std::size_t& start, std::size_t& end);

} // namespace store::jet
