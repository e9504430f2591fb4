#pragma once
// Changing the usage maps that say which pages belong to a table, an index
// or a long-value column (and which of them have room). The pages they
// need come from PageAllocator (PageAllocator.h), which keeps the
// database's global map of free pages.
#include "DataPage.h"
#include "PageAllocator.h"

#include <vector>

namespace store::jet {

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

// Bounds of one row in a data page's offset table (flags stripped).
void RowBounds(const Page& page, int row, const Format& f, std::size_t& start, std::size_t& end);

} // namespace store::jet
