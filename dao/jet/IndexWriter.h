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
// to it, and a probe inside that range goes straight there. A change to
// an intermediate page forgets it, but for the entry of that leaf moved on
// by a key added after its last or by its last key removed, where the range
// is worked out again; dropping parsed pages forgets it too.
//
// An index nothing asks for uniqueness may also be told to hold its
// changes back (SetDeferred): they gather in a queue of bounded size and go
// into the tree in key order, so that changes spread over the whole index
// by the order of the rows meet in the same leaves. The queue goes in
// before anything looks a key up, before the pages are written (Flush),
// and when it is full. A run of them that falls into one leaf goes in as
// one merge of its entries with theirs, split at most once after. Should that fail half way, the tree is
// neither the old one nor the new one: every later use refuses until Reset.
//
// Intermediate entries carry the last entry under their child; a page may
// also have a tail child without an entry of its own (Jet's way of growing
// the right edge), which is followed and kept. The root stays on its page:
// when it splits, its halves move to two new pages under it. A page that
// empties leaves the tree and goes back to the file's free pages.
#include "ByteStringSort.h"
#include "KeyEncoder.h"
#include "UsageMap.h"

#include <algorithm>
#include <array>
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
    // Removes the entry when it is there.
    void Remove(const KeyBytes& key, RowPointer row);

    // Lets changes wait in the queue; only for an index never asked
    // HasKey between changes (a unique one is, for every new key).
    void SetDeferred(bool deferred) { m_deferred = deferred; }
    // Puts the queued changes into the tree.
    void ApplyQueued();
    // A failed ApplyQueued left the tree half changed (see CheckUsable).
    bool Failed() const { return m_failed; }
    // Grows with every change of the entries and every Reset or Empty: what
    // a caller learned of the index holds while this stays the same.
    std::uint64_t Changes() const { return m_changes; }

    // Distinct keys, as the definition counts them, once the queue is in.
    std::uint32_t UniqueCount() const { return m_uniqueCount; }
    void SetUniqueCount(std::uint32_t n) { m_uniqueCount = n; }
    // Writes changed pages into the page file, and drops the leaves written
    // but the one the last search ended in (the page file holds them now).
    void Flush();
    // Changed parsed pages, and the pages the queued changes are likely to
    // change besides: as many per change as the last large batch changed,
    // never fewer than one for a queue that is not empty.
    std::size_t DirtyCount() const {
        if (m_queued.empty())
            return m_dirtyCount;
        return m_dirtyCount + (m_queued.size() * m_batchPages + m_batchChanges - 1) / m_batchChanges;
    }
    // Forgets every parsed page and queued change (after the page file
    // discarded changes).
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
    // A parsed page keeps its entries' bytes in one buffer, in the order
    // they came, and their places in key order beside it: an entry added or
    // taken out moves eight bytes a later entry instead of every later
    // entry's bytes, without one allocation per entry. What removed and
    // replaced entries leave in the buffer is packed away when the buffer
    // would grow, and when the page is written.
    struct Span {
        std::uint32_t at;
        std::uint32_t len;
    };
    struct Node {
        PageNo number = 0;
        bool leaf = true;
        PageNo prev = 0, next = 0, tail = 0;
        std::vector<std::uint8_t> heap;
        std::vector<Span> spans;
        std::size_t live = 0; // sum of whole entry sizes
        bool dirty = false;
        // How many bytes every entry begins with alike (their compared
        // parts), worked out when first asked for after a change.
        mutable std::int32_t common = -1;

        std::size_t count() const { return spans.size(); }
        bool empty() const { return spans.empty(); }
        std::size_t bytes() const { return live; }
        EntryRef at(std::size_t i) const { return {heap.data() + spans[i].at, spans[i].len}; }
        // `p` must not point into this page.
        void insert(std::size_t i, const std::uint8_t* p, std::size_t n);
        void push_back(const Entry& e) { insert(count(), e.data(), e.size()); }
        void replace(std::size_t i, const Entry& e);
        void erase(std::size_t i);
        void clear() {
            heap.clear();
            spans.clear();
            live = 0;
            common = -1;
        }
        std::size_t commonStart() const;
        // Packs the entries into a buffer with `room` bytes beyond them (the
        // one it has while that leaves no more than twice as much).
        void pack(std::size_t room);
        // Gives back what the buffer's growth and removed entries left
        // beyond `slack` bytes; true when the entries moved.
        bool fitRoom(std::size_t slack);
        // Entries [from, count) go to the empty `to`.
        void moveTail(std::size_t from, Node& to);
    };
    struct Step {
        Node* node;
        std::size_t pos; // entries.size() for the tail child
        // The child's entry bounds the probes that lead to it (not so for
        // the tail, nor for the last child of a page without one).
        bool bounded;
    };

    // Drops clean parsed pages when there are many; only between operations,
    // as paths hold pointers to nodes.
    void Trim();
    // Writes the changed pages into the page file and drops the leaves
    // written (see Flush); only between operations, as Trim.
    void WriteBack();
    // WriteBack once the changed pages are many; only before a change.
    void WriteBackIfMany();
    std::size_t CleanCount() const {
        return m_nodes.size() > m_dirtyCount ? m_nodes.size() - m_dirtyCount : 0;
    }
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
    // Remembers `leaf` as the last leaf, reached by `path`, with the range
    // of probes the entries on the path lead there.
    void RememberLeaf(Node& leaf, const std::vector<Step>& path);
    static constexpr std::size_t kNoHint = ~std::size_t{0};
    // The first entry not below `probe`, searched for from `hint` outwards.
    std::size_t LowerBound(const Node& n, const std::uint8_t* probe, std::size_t size,
                           std::size_t hint = kNoHint) const;
    // LowerBound at a level of the tree (the root's is 0), from where the
    // last search there ended when that page was searched last and the
    // searches before landed near each other.
    std::size_t Search(std::size_t depth, const Node& n, const std::uint8_t* probe, std::size_t size);
    // The last entry of the nearest non-empty leaf before `leaf` (after it
    // for `forward`: its first), false when there is none. Parsed pages
    // never move, so the entry stays valid while that leaf is unchanged.
    bool NeighbourEntry(const Node& leaf, bool forward, EntryRef& out);
    // Whether the entries beside `pos` of `leaf` (past the one at `pos` for
    // `skipAt`) hold this key, in the neighbouring leaves too.
    bool NeighbourHasKey(Node& leaf, std::size_t pos, const std::uint8_t* key, std::size_t keySize,
                         bool skipAt);
    // The changes themselves; `entry` is the key and the row pointer.
    void InsertEntry(const std::uint8_t* entry, std::size_t size);
    void RemoveEntry(const std::uint8_t* entry, std::size_t size);
    // The same at `pos` of `leaf`, where a descent (its path in m_path) put
    // the entry.
    void InsertAt(Node& leaf, std::size_t pos, const std::uint8_t* entry, std::size_t size);
    void RemoveAt(Node& leaf, std::size_t pos, const std::uint8_t* entry, std::size_t size);
    // The queued changes from the `from`th in key order that fall into the
    // leaf the first of them leads to, as one merge of that leaf's entries
    // with them; returns where the next run begins.
    std::size_t ApplyRun(std::size_t from);
    // Insert or Remove, at once or queued.
    void Change(bool insert, const KeyBytes& key, RowPointer row);
    void Queue(bool insert, const KeyBytes& key, RowPointer row);
    void ClearQueue();
    // Refuses while a failed ApplyQueued left the tree half changed.
    void CheckUsable() const;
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
    static bool SameKey(EntryRef e, const std::uint8_t* key, std::size_t keySize) {
        return e.size() == keySize + 4 && (keySize == 0 || std::memcmp(key, e.data(), keySize) == 0);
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
    std::uint64_t m_madeDirty = 0; // pages turned dirty, ever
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
    // Per level of the tree: the page last searched there and where the
    // search ended. Only a starting point: a stale one costs comparisons,
    // never a wrong place.
    struct Hint {
        PageNo page = 0;
        std::uint32_t pos = 0;
        bool near = false;
    };
    static constexpr std::size_t kNearEntries = 8;
    std::array<Hint, 16> m_hints{};
    std::vector<PageNo> m_emptied;
    // Pages split so far: a change that split none left every path's
    // positions as they were.
    std::uint64_t m_splits = 0;
    Entry m_probe, m_last, m_entry; // scratch, kept for their room
    Entry m_oldLast;
    std::vector<Span> m_merged;
    // Queued changes, their entries back to back in m_queuedBytes, in the
    // order they were asked for.
    struct Queued {
        std::uint32_t at;
        std::uint32_t size;
        bool insert;
    };
    bool m_deferred = false;
    bool m_failed = false;
    std::uint64_t m_changes = 0;
    std::vector<Queued> m_queued;
    std::vector<std::uint8_t> m_queuedBytes;
    // The order the queue goes in: places in m_queued, by their entries'
    // bytes, changes of one entry in the order they were asked for.
    std::vector<std::uint32_t> m_queueOrder;
    ByteStringSortRoom m_sortRoom;
    // Pages a batch of changes newly changed, and its changes: a page each
    // until a batch has shown otherwise.
    std::size_t m_batchPages = 1, m_batchChanges = 1;
};

} // namespace store::jet
