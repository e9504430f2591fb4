#pragma once
// Keeping one physical index's B-tree right while rows are added and
// changed. Pages are held parsed (entries as whole byte strings: key, 3-byte
// page and row byte, and for intermediate pages the 4-byte child) and
// written back into the page file by Flush, with the shared prefix, the
// entry-end bitmap and the free-space field as Jet writes them.
//
// Imports often add and change keys in or near the order of the file, one
// after another into the same leaf: the leaf the last search ended in is
// remembered with the range of probes a search from the root would lead
// to it, and a probe inside that range goes straight there. Any change to
// an intermediate page, and dropping parsed pages, forgets it.
//
// Intermediate entries carry the last entry under their child; a page may
// also have a tail child without an entry of its own (Jet's way of growing
// the right edge), which is followed and kept. The root stays on its page:
// when it splits, its halves move to two new pages under it. A page that
// empties leaves the tree and goes back to the file's free pages.
#include "KeyEncoder.h"
#include "UsageMap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace store::jet {

class IndexWriter {
public:
    IndexWriter(PageFile& file, PageAllocator& allocator, const TableDef& def, std::size_t realIndex);

    // An entry with an equal key (row pointer aside) is there.
    bool HasKey(const KeyBytes& key);
    // The first row with this key.
    bool Find(const KeyBytes& key, RowPointer& found);
    void Insert(const KeyBytes& key, RowPointer row);
    // Removes the entry; false when it is not there.
    bool Remove(const KeyBytes& key, RowPointer row);

    // Distinct keys, as the definition counts them.
    std::uint32_t UniqueCount() const { return m_uniqueCount; }
    void SetUniqueCount(std::uint32_t n) { m_uniqueCount = n; }
    // Writes changed pages into the page file; drops parsed pages when many.
    void Flush();
    bool Dirty() const { return m_dirtyCount > 0; }
    std::size_t DirtyCount() const { return m_dirtyCount; }
    // Forgets every parsed page (after the page file discarded changes).
    void Reset();
    // Starts the index afresh on its root page, without entries (as written
    // by the next Flush).
    void Empty();

private:
    using Entry = std::vector<std::uint8_t>;
    // One entry inside a parsed page; valid until that page changes.
    struct EntryRef {
        const std::uint8_t* ptr;
        std::size_t len;
        std::size_t size() const { return len; }
        const std::uint8_t* data() const { return ptr; }
        std::uint8_t operator[](std::size_t i) const { return ptr[i]; }
        bool operator==(const Entry& e) const {
            return e.size() == len && (len == 0 || std::memcmp(e.data(), ptr, len) == 0);
        }
    };
    // A parsed page keeps its entries back to back in one buffer, entry i
    // ending at ends[i]: a change moves bytes, not one allocation per entry,
    // and a page in memory takes little more than on disk.
    struct Node {
        PageNo number = 0;
        bool leaf = true;
        PageNo prev = 0, next = 0, tail = 0;
        std::vector<std::uint8_t> data;
        std::vector<std::uint32_t> ends;
        bool dirty = false;
        // How many bytes every entry begins with alike (their compared
        // parts), worked out when first asked for after a change.
        mutable std::int32_t common = -1;

        std::size_t count() const { return ends.size(); }
        bool empty() const { return ends.empty(); }
        std::size_t bytes() const { return data.size(); } // sum of whole entry sizes
        std::size_t start(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
        EntryRef at(std::size_t i) const { return {data.data() + start(i), ends[i] - start(i)}; }
        // `p` must not point into this page.
        void insert(std::size_t i, const std::uint8_t* p, std::size_t n);
        void push_back(const Entry& e) { insert(count(), e.data(), e.size()); }
        void replace(std::size_t i, const Entry& e);
        void erase(std::size_t i);
        void clear() {
            data.clear();
            ends.clear();
            common = -1;
        }
        std::size_t commonStart() const;
        // Entries [from, count) go to the empty `to`.
        void moveTail(std::size_t from, Node& to);
    };
    struct Step {
        Node* node;
        std::size_t pos; // entries.size() for the tail child
    };

    // Drops clean parsed pages when there are many; only between operations,
    // as paths hold pointers to nodes.
    void Trim();
    Node& Load(PageNo number);
    Node& NewNode(bool leaf);
    void MarkDirty(Node& n);
    static std::size_t Compared(const Node& n, std::size_t size) { return n.leaf ? size : size - 4; }
    // The leaf where `probe` (key and row) belongs, with the path to it in
    // m_path.
    Node& Descend(const std::uint8_t* probe, std::size_t size, std::size_t& pos);
    // Forgets the remembered leaf; before any change to an intermediate
    // page and before parsed pages are dropped.
    void ForgetLastLeaf() { m_lastLeaf.leaf = nullptr; }
    std::size_t LowerBound(const Node& n, const std::uint8_t* probe, std::size_t size) const;
    bool NeighbourHasKey(Node& leaf, std::size_t pos, const KeyBytes& key, bool skipAt);
    bool Fits(const Node& n) const;
    // Bytes entries [from, to) take on a page of their own.
    std::size_t Used(const Node& n, std::size_t from, std::size_t to) const;
    std::size_t Prefix(const Node& n) const;
    // The key and row of the last entry under a page, false when empty.
    bool LastUnder(Node& n, Entry& out);
    void AfterChange(Node& leaf, std::vector<Step>& path, bool appended);
    // Takes an emptied page out of the tree, and its parent if that empties.
    void Unhook(Node& emptied, std::vector<Step>& path);
    // Gives the pages Unhook took out back to the file.
    void ReleaseEmptied();
    void SplitRoot(Node& root);
    Node& Split(Node& n, bool appended);
    void Serialize(const Node& n);
    static bool SameKey(EntryRef e, const KeyBytes& key) {
        return e.size() == key.size() + 4 &&
               (key.empty() || std::memcmp(key.data(), e.data(), key.size()) == 0);
    }

    PageFile& m_file;
    PageAllocator& m_allocator;
    const TableDef& m_def;
    PageNo m_root;
    UsageMapWriter m_pages;
    std::uint32_t m_uniqueCount = 0;
    std::unordered_map<PageNo, std::unique_ptr<Node>> m_nodes;
    // Parsed pages found again without the hash table's chains: slot
    // number % size holds the last page of that slot looked up. Cleared
    // with the pages it points to.
    struct Recent {
        PageNo number = 0;
        Node* node = nullptr;
    };
    std::vector<Recent> m_recent;
    void ForgetRecent() { std::fill(m_recent.begin(), m_recent.end(), Recent{}); }
    Node* m_rootNode = nullptr;
    std::size_t m_dirtyCount = 0;
    std::vector<Step> m_path;
    // The leaf the last descent reached, its path, and the probes that lead
    // there: above `low` (when it has one) and not above `high`. The bounds
    // point into intermediate pages, which stay as they are while this is
    // remembered.
    struct LastLeaf {
        Node* leaf = nullptr;
        std::vector<Step> path;
        const std::uint8_t* low = nullptr;
        std::size_t lowSize = 0;
        const std::uint8_t* high = nullptr;
        std::size_t highSize = 0;
    } m_lastLeaf;
    std::vector<PageNo> m_emptied;
    Entry m_probe, m_last, m_entry; // scratch, kept for their room
};

} // namespace store::jet
