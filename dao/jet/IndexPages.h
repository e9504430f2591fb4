#pragma once
// Index B-tree pages: intermediate (0x03) and leaf (0x04) pages whose
// entries are found through a bitmap of entry ends and share a common
// prefix with the page's first entry. Entry bytes compare as unsigned
// byte strings; keys are what KeyEncoder produces.
#include "TableDef.h"

#include <vector>

namespace store::jet {

using KeyBytes = std::vector<std::uint8_t>;

struct IndexEntry {
    KeyBytes key;   // the encoded column values
    RowPointer row; // the data row (nodes: the last row under the child)
    PageNo child = 0;
};

struct IndexPage {
    bool leaf = true;
    PageNo prev = 0, next = 0, tail = 0;
    std::vector<IndexEntry> entries;
};

// Parses one page. Throws kDamaged. Without keys, each entry's key is left
// empty (a walk for the rows alone spares making them).
IndexPage ReadIndexPage(PageFile& file, PageNo number, bool withKeys = true);

// Leaf entries in page order, one leaf page in memory at a time.
class IndexWalker {
public:
    // `keys`: whether Next gives the entries' keys.
    IndexWalker(PageFile& file, PageNo root, bool keys = true);
    bool Next(IndexEntry& entry);
    // The next entry's row alone, for a walk that needs no keys.
    bool NextRow(RowPointer& row);

private:
    void Load(PageNo leaf);

    PageFile& m_file;
    bool m_keys;
    IndexPage m_page;
    std::size_t m_pos = 0;
    std::size_t m_visited = 0;
};

// The first leaf entry whose key equals `key`; false when there is none.
bool IndexFind(PageFile& file, PageNo root, const KeyBytes& key, RowPointer& found);

int CompareKeys(const KeyBytes& a, const KeyBytes& b);

} // namespace store::jet
