#include "IndexWriter.h"

#include "ByteStringSort.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace store::jet {

namespace {

// Parsed pages kept per index; clean ones are dropped past this.
constexpr std::size_t kMaxCachedPages = 1024;
// Changed pages kept parsed per index; past this they are written into the
// page file (and parsed again when changes come back to them).
constexpr std::size_t kMaxDirtyPages = 512;
constexpr int kMaxDepth = 32;
constexpr std::size_t kRecentSlots = 4096;
// Entry ends a page's bitmap can mark: a bit for each byte of a Jet 4
// page's entry area and more.
constexpr std::size_t kMaxEntryEnds = 4096;
// Changes an index may hold back, and the bytes of their entries. Each may
// change a page of its own: these also bound how far the pages changed can
// go past what DirtyCount expected, when keys that came in order turn to
// scattered ones (some 4 MB an index, once). A queue four times as long
// made the import no faster.
constexpr std::size_t kMaxQueued = 1024;
constexpr std::size_t kMaxQueuedBytes = 128 * 1024;
// Batches large enough to tell how many pages a change changes, and the
// fewest pages per change counted for the queue (so that one batch
// shrinking to a few pages cannot let the next grow unnoticed).
constexpr std::size_t kLearningBatch = 256;
constexpr std::size_t kMinChangesPerPage = 32;

void AppendRowPointer(std::vector<std::uint8_t>& e, RowPointer row) {
    e.push_back(static_cast<std::uint8_t>(row.page >> 16));
    e.push_back(static_cast<std::uint8_t>(row.page >> 8));
    e.push_back(static_cast<std::uint8_t>(row.page));
    e.push_back(row.row);
}
void AppendBE32(std::vector<std::uint8_t>& e, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        e.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
template <class E> PageNo ChildOf(const E& e) {
    const std::size_t n = e.size();
    return (static_cast<PageNo>(e[n - 4]) << 24) | (static_cast<PageNo>(e[n - 3]) << 16) |
           (static_cast<PageNo>(e[n - 2]) << 8) | e[n - 1];
}
std::uint64_t BigEndian64(const std::uint8_t* p) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        x = __builtin_bswap64(x);
    return x;
}
// Bytes compared as unsigned, a shorter string first when it begins the
// longer. Keys are short and differ early: eight bytes at a time as one
// big-endian number, which costs less than a call of memcmp.
int Compare(const std::uint8_t* a, std::size_t an, const std::uint8_t* b, std::size_t bn) {
    const std::size_t n = std::min(an, bn);
    std::size_t from = 0;
    for (; from + 8 <= n; from += 8) {
        const std::uint64_t x = BigEndian64(a + from);
        const std::uint64_t y = BigEndian64(b + from);
        if (x != y)
            return x < y ? -1 : 1;
    }
    for (; from < n; ++from)
        if (a[from] != b[from])
            return a[from] < b[from] ? -1 : 1;
    return an < bn ? -1 : (an > bn ? 1 : 0);
}

} // namespace

void IndexWriter::Node::insert(std::size_t i, const std::uint8_t* p, std::size_t n) {
    // What the first and the last entry share changes only with them.
    if (i == 0 || i == count())
        common = -1;
    // Before the buffer grows, the room removed entries left is taken back:
    // the buffer grows only as the entries do.
    if (heap.size() + n > heap.capacity() && heap.size() - live >= n)
        pack(heap.capacity() - live);
    const std::size_t at = heap.size();
    heap.insert(heap.end(), p, p + n);
    spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(i),
                 Span{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(n)});
    live += n;
}

void IndexWriter::Node::replace(std::size_t i, const Entry& e) {
    if (i == 0 || i + 1 == count())
        common = -1;
    Span& s = spans[i];
    live = live - s.len + e.size();
    if (e.size() <= s.len) {
        if (!e.empty())
            std::memcpy(heap.data() + s.at, e.data(), e.size());
        s.len = static_cast<std::uint32_t>(e.size());
        return;
    }
    // Packing may move every entry, this one's old bytes included; it is
    // counted out of the page first.
    s.len = 0;
    live -= e.size();
    const std::size_t keep = i;
    insert(count(), e.data(), e.size());
    spans[keep] = spans.back();
    spans.pop_back();
}

void IndexWriter::Node::erase(std::size_t i) {
    if (i == 0 || i + 1 == count())
        common = -1;
    live -= spans[i].len;
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i));
    if (spans.empty())
        heap.clear();
}

void IndexWriter::Node::pack(std::size_t room) {
    // Through one buffer kept for it, so that packing within the room the
    // page has allocates nothing.
    thread_local std::vector<std::uint8_t> scratch;
    const bool inPlace = live + room <= heap.capacity() && heap.capacity() <= live + 2 * room;
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t>& into = inPlace ? scratch : packed;
    into.clear();
    into.reserve(inPlace ? live : live + room);
    for (Span& s : spans) {
        const std::uint32_t at = static_cast<std::uint32_t>(into.size());
        into.insert(into.end(), heap.data() + s.at, heap.data() + s.at + s.len);
        s.at = at;
    }
    if (inPlace)
        heap.assign(scratch.begin(), scratch.end());
    else
        heap.swap(packed);
}

void IndexWriter::Node::moveTail(std::size_t from, Node& to) {
    common = to.common = -1;
    to.clear();
    std::size_t moved = 0;
    for (std::size_t k = from; k < spans.size(); ++k)
        moved += spans[k].len;
    to.heap.reserve(moved + moved / 2);
    for (std::size_t k = from; k < spans.size(); ++k) {
        const Span s = spans[k];
        to.spans.push_back({static_cast<std::uint32_t>(to.heap.size()), s.len});
        to.heap.insert(to.heap.end(), heap.data() + s.at, heap.data() + s.at + s.len);
        to.live += s.len;
        live -= s.len;
    }
    // What moved stays as dead bytes until an insert would grow the buffer
    // or the page is written: both pack it.
    spans.resize(from);
}

std::size_t IndexWriter::Node::commonStart() const {
    if (common >= 0)
        return static_cast<std::size_t>(common);
    std::size_t p = 0;
    if (count() >= 2) {
        // Entries are in order: what the first and the last share, every
        // one between shares.
        const EntryRef a = at(0);
        const EntryRef b = at(count() - 1);
        const std::size_t limit = std::min(Compared(*this, a.size()), Compared(*this, b.size()));
        while (p < limit && a[p] == b[p])
            ++p;
    }
    common = static_cast<std::int32_t>(p);
    return p;
}

IndexWriter::IndexWriter(PageFile& file, PageAllocator& allocator, const TableDef& def, std::size_t realIndex)
    : m_file(file), m_allocator(allocator), m_def(def), m_root(def.realIndexes.at(realIndex).root),
      m_pages(file, allocator, def.realIndexes.at(realIndex).usageMap), m_recent(kRecentSlots) {}

void IndexWriter::Trim() {
    // Only clean pages can go; changed ones are few (WriteBackIfMany).
    if (m_nodes.size() <= kMaxCachedPages)
        return;
    bool dropped = false;
    const auto drop = [&](auto it) {
        Recent& recent = m_recent[it->first % kRecentSlots];
        if (recent.node == it->second.get())
            recent = {};
        dropped = true;
        return m_nodes.erase(it);
    };
    // Intermediate pages are few and every search passes through them:
    // clean leaves go first, and the rest only when leaves alone do not
    // bring the count down far enough.
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (!it->second->dirty && it->second->leaf && it->first != m_root)
            it = drop(it);
        else
            ++it;
    }
    if (CleanCount() > kMaxCachedPages / 2) {
        for (auto it = m_nodes.begin(); it != m_nodes.end();) {
            if (!it->second->dirty && it->first != m_root)
                it = drop(it);
            else
                ++it;
        }
    }
    if (dropped)
        ForgetLastLeaf();
}

void IndexWriter::Reset() {
    ++m_changes;
    ClearQueue();
    m_failed = false;
    ForgetLastLeaf();
    m_emptied.clear();
    m_nodes.clear();
    ForgetRecent();
    m_rootNode = nullptr;
    m_dirtyCount = 0;
}

void IndexWriter::Empty() {
    Reset();
    Node& root = Load(m_root);
    root.clear();
    root.leaf = true;
    root.prev = root.next = root.tail = 0;
    MarkDirty(root);
    m_rootNode = &root;
    m_uniqueCount = 0;
}

IndexWriter::Node& IndexWriter::Load(PageNo number) {
    Recent& recent = m_recent[number % kRecentSlots];
    if (recent.node && recent.number == number)
        return *recent.node;
    if (auto it = m_nodes.find(number); it != m_nodes.end()) {
        recent = {number, it->second.get()};
        return *it->second;
    }
    // Parsed straight into the page's buffer: an entry on disk is already
    // key, row and child as kept here, less the shared prefix.
    const Format& f = m_file.format();
    PagePtr page = m_file.Get(number);
    const Bytes b = page->View();
    const std::uint8_t type = b.U8(0);
    if (type != kPageIndexNode && type != kPageIndexLeaf)
        ThrowDamaged(cp1251::Rus("ожидалась страница индекса (страница ") + std::to_string(number) + ")");
    auto n = std::make_unique<Node>();
    n->number = number;
    n->leaf = type == kPageIndexLeaf;
    n->prev = b.U32(f.indexPrevOffset);
    n->next = b.U32(f.indexNextOffset);
    n->tail = b.U32(f.indexTailOffset);
    const std::size_t prefixLength =
        f.indexPrefixLengthSize == 2 ? b.U16(f.indexPrefixLengthOffset) : b.U8(f.indexPrefixLengthOffset);
    const std::size_t base = static_cast<std::size_t>(f.indexEntriesOffset());
    const std::size_t trailer = n->leaf ? 4 : 8;
    if (prefixLength > static_cast<std::size_t>(f.pageSize))
        ThrowDamagedRus("общее начало записей длиннее страницы");
    // One pass over the entry-end bitmap finds where every entry ends;
    // the last end bounds them all, so it alone is checked against the
    // page, and the entries are then copied without a check each.
    static_assert(kMaxEntryEnds <= 65536);
    // The bitmap's length comes from the format, never from the file.
    static_assert(static_cast<std::size_t>(Format::Jet4().indexMaskLength) * 8 <= kMaxEntryEnds &&
                  static_cast<std::size_t>(Format::Jet3().indexMaskLength) * 8 <= kMaxEntryEnds);
    std::uint16_t ends[kMaxEntryEnds];
    std::size_t entries = 0;
    // Eight bytes of the bitmap at a time: most of it is zeros between
    // entries many bytes long.
    const auto maskLength = static_cast<std::size_t>(f.indexMaskLength);
    const std::uint8_t* const mask = b.Sub(static_cast<std::size_t>(f.indexMaskOffset), maskLength).data();
    std::size_t i = 0;
    for (; i + 8 <= maskLength; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, mask + i, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        for (; word != 0; word &= word - 1)
            ends[entries++] =
                static_cast<std::uint16_t>(i * 8 + static_cast<std::size_t>(std::countr_zero(word)));
    }
    for (; i < maskLength; ++i)
        for (unsigned m = mask[i]; m != 0; m &= m - 1)
            ends[entries++] = static_cast<std::uint16_t>(
                i * 8 + static_cast<std::size_t>(std::countr_zero(static_cast<std::uint8_t>(m))));
    const std::size_t stored = entries > 0 ? ends[entries - 1] : 0;
    const std::uint8_t* const from = b.Sub(base, stored).data();
    if (entries > 0) {
        // Only the first entry can be empty (the ends rise) or shorter than
        // the prefix (the others get it back): refused before any room is
        // taken for the entries.
        if (ends[0] == 0)
            ThrowDamagedRus("пустая запись индекса");
        if (prefixLength > ends[0])
            ThrowDamagedRus("общее начало записей длиннее записи");
    }
    // Most parsed pages are only read: the entries and their places take
    // what they need and room for a few more (an eighth of a page). The
    // entries' bytes take exactly this: every one but the first gets the
    // prefix back in front of what is stored.
    const std::size_t total = stored + (entries > 0 ? entries - 1 : 0) * prefixLength;
    n->spans.reserve(entries + entries / 8 + 4);
    n->spans.resize(entries);
    n->heap.reserve(total + static_cast<std::size_t>(f.pageSize) / 8);
    n->heap.resize(total);
    std::uint8_t* const into = n->heap.data();
    Span* const spans = n->spans.data();
    std::size_t last = 0, filled = 0;
    if (entries > 0) {
        // The first entry is stored whole.
        last = filled = ends[0];
        std::memcpy(into, from, filled);
        if (filled < trailer)
            ThrowDamagedRus("слишком короткая запись индекса");
        spans[0] = {0, static_cast<std::uint32_t>(filled)};
    }
    for (std::size_t k = 1; k < entries; ++k) {
        const std::size_t end = ends[k];
        const std::size_t rawSize = end - last;
        const std::size_t start = filled;
        // The prefix is the first entry's start, already in place.
        std::memcpy(into + filled, into, prefixLength);
        filled += prefixLength;
        std::memcpy(into + filled, from + last, rawSize);
        filled += rawSize;
        if (filled - start < trailer)
            ThrowDamagedRus("слишком короткая запись индекса");
        spans[k] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(filled - start)};
        last = end;
    }
    // The searches and the writing back take what the first and the last
    // entry share for what every entry begins with, which holds only while
    // the entries are in order: a page out of order (a damaged file) goes
    // no further. They all begin with the stored prefix, so the comparison
    // starts after it.
    for (std::size_t k = 1; k < entries; ++k) {
        const Span a = spans[k - 1], s = spans[k];
        const std::size_t as = Compared(*n, a.len), bs = Compared(*n, s.len);
        const std::size_t skip = std::min({prefixLength, as, bs});
        if (Compare(into + a.at + skip, as - skip, into + s.at + skip, bs - skip) > 0)
            ThrowDamagedRus("записи индекса не по порядку");
    }
    n->live = n->heap.size();
    Node& ref = *n;
    m_nodes.emplace(number, std::move(n));
    recent = {number, &ref};
    return ref;
}

IndexWriter::Node& IndexWriter::NewNode(bool leaf) {
    auto page = m_allocator.Allocate(leaf ? kPageIndexLeaf : kPageIndexNode);
    m_pages.Add(page->number);
    auto n = std::make_unique<Node>();
    n->number = page->number;
    n->leaf = leaf;
    Node& ref = *n;
    m_nodes.emplace(page->number, std::move(n));
    MarkDirty(ref);
    return ref;
}

void IndexWriter::MarkDirty(Node& n) {
    if (!n.dirty) {
        n.dirty = true;
        ++m_dirtyCount;
        ++m_madeDirty;
    }
}

std::size_t IndexWriter::LowerBound(const Node& n, const std::uint8_t* probe, std::size_t size,
                                    std::size_t hint) const {
    // `hint` past the entries (kNoHint) asks for a plain binary search.
    // The bytes every entry begins with are compared once, and the search
    // goes on from behind them.
    const std::size_t common = n.commonStart();
    if (common > 0) {
        const int c = std::memcmp(probe, n.at(0).data(), std::min(common, size));
        if (c < 0 || (c == 0 && size < common))
            return 0;
        if (c > 0)
            return n.count();
    }
    // Whether entry i comes before the probe. Only a page whose entries are
    // out of order (a damaged file) has one shorter than what its first and
    // last share.
    const auto below = [&](std::size_t i) {
        const EntryRef e = n.at(i);
        const std::size_t es = Compared(n, e.size());
        return (es < common ? Compare(e.data(), es, probe, size)
                            : Compare(e.data() + common, es - common, probe + common, size - common)) < 0;
    };
    std::size_t lo = 0, hi = n.count();
    if (hint <= hi) {
        // Probes in key order land near where the last one did: the range
        // doubles away from there until it holds the place, which then
        // takes a few comparisons instead of a search of the whole page.
        if (hint > 0 && !below(hint - 1)) {
            std::size_t step = 1;
            hi = hint - 1;
            while (hi >= step && !below(hi - step)) {
                hi -= step;
                step *= 2;
            }
            lo = hi >= step ? hi - step + 1 : 0;
        } else {
            std::size_t step = 1;
            lo = hint;
            while (lo + step <= n.count() && below(lo + step - 1)) {
                lo += step;
                step *= 2;
            }
            hi = std::min(lo + step - 1, n.count());
        }
    }
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (below(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

IndexWriter::Node& IndexWriter::Descend(const std::uint8_t* probe, std::size_t size, std::size_t& pos) {
    LastLeaf& last = m_lastLeaf;
    if (last.leaf && (!last.low || Compare(last.low, last.lowSize, probe, size) < 0) &&
        (!last.high || Compare(probe, size, last.high, last.highSize) <= 0)) {
        m_path = last.path;
        pos = Search(m_path.size(), *last.leaf, probe, size);
        return *last.leaf;
    }
    std::vector<Step>& path = m_path;
    path.clear();
    last.leaf = nullptr;
    // The root is never dropped from the parsed pages but by Reset.
    if (!m_rootNode)
        m_rootNode = &Load(m_root);
    Node* n = m_rootNode;
    for (int depth = 0; !n->leaf; ++depth) {
        if (depth > kMaxDepth)
            ThrowDamagedRus("слишком глубокое или зацикленное дерево индекса");
        std::size_t i = Search(static_cast<std::size_t>(depth), *n, probe, size);
        PageNo child = 0;
        // The child takes the probes above the entry before it and up to its
        // own entry; the tail, and the last child of a page without one,
        // everything past the last entry.
        bool bounded = true;
        if (i < n->count()) {
            child = ChildOf(n->at(i));
        } else if (n->tail != 0) {
            child = n->tail;
            bounded = false;
        } else if (!n->empty()) {
            i = n->count() - 1;
            child = ChildOf(n->at(i));
            bounded = false;
        } else {
            ThrowDamagedRus("пустая промежуточная страница индекса");
        }
        path.push_back({n, i, bounded});
        n = &Load(child);
    }
    RememberLeaf(*n, path);
    pos = Search(path.size(), *n, probe, size);
    return *n;
}

std::size_t IndexWriter::Search(std::size_t depth, const Node& n, const std::uint8_t* probe,
                                std::size_t size) {
    if (depth >= m_hints.size())
        return LowerBound(n, probe, size);
    // Where the last search on this level of the tree ended is worth
    // starting from only while searches keep landing near it: probes in
    // no order would pay twice a plain search's comparisons.
    Hint& h = m_hints[depth];
    const bool same = h.page == n.number;
    const std::size_t found = LowerBound(n, probe, size, same && h.near ? h.pos : kNoHint);
    const std::size_t moved = same ? (found > h.pos ? found - h.pos : h.pos - found) : kNearEntries + 1;
    h = {n.number, static_cast<std::uint32_t>(found), moved <= kNearEntries};
    return found;
}

void IndexWriter::RememberLeaf(Node& leaf, const std::vector<Step>& path) {
    LastLeaf& last = m_lastLeaf;
    last.low = last.high = nullptr;
    last.lowSize = last.highSize = 0;
    for (const Step& step : path) {
        const Node& n = *step.node;
        if (step.bounded) {
            const EntryRef e = n.at(step.pos);
            const std::size_t es = Compared(n, e.size());
            if (!last.high || Compare(e.data(), es, last.high, last.highSize) < 0) {
                last.high = e.data();
                last.highSize = es;
            }
        }
        if (step.pos > 0) {
            const EntryRef e = n.at(step.pos - 1);
            const std::size_t es = Compared(n, e.size());
            if (!last.low || Compare(e.data(), es, last.low, last.lowSize) > 0) {
                last.low = e.data();
                last.lowSize = es;
            }
        }
    }
    last.leaf = &leaf;
    last.path = path;
}

bool IndexWriter::NeighbourEntry(const Node& leaf, bool forward, EntryRef& out) {
    const Node* n = &leaf;
    for (std::size_t hops = 0; hops <= m_file.pageCount(); ++hops) {
        const PageNo next = forward ? n->next : n->prev;
        if (next == 0)
            return false;
        n = &Load(next);
        // A chain that comes back to the leaf (a damaged file) has no
        // neighbour: the leaf's own entries change under a merge.
        if (n == &leaf)
            return false;
        if (!n->empty()) {
            out = n->at(forward ? 0 : n->count() - 1);
            return true;
        }
    }
    return false;
}

bool IndexWriter::NeighbourHasKey(Node& leaf, std::size_t pos, const std::uint8_t* key, std::size_t keySize,
                                  bool skipAt) {
    // The entry at `pos` (first not below the probe) and the one before it,
    // crossing into the neighbouring leaves; empty leaves are passed over.
    const std::size_t after = skipAt ? pos + 1 : pos;
    EntryRef e{nullptr, 0};
    if (after < leaf.count() ? SameKey(leaf.at(after), key, keySize)
                             : NeighbourEntry(leaf, true, e) && SameKey(e, key, keySize))
        return true;
    return pos > 0 ? SameKey(leaf.at(pos - 1), key, keySize)
                   : NeighbourEntry(leaf, false, e) && SameKey(e, key, keySize);
}

bool IndexWriter::HasKey(const KeyBytes& key) {
    RowPointer found;
    return Find(key, found);
}

bool IndexWriter::Find(const KeyBytes& key, RowPointer& found) {
    ApplyQueued();
    Trim();
    m_probe.assign(key.begin(), key.end());
    m_probe.insert(m_probe.end(), 4, 0);
    std::size_t pos = 0;
    Node* n = &Descend(m_probe.data(), m_probe.size(), pos);
    for (std::size_t hops = 0; hops <= m_file.pageCount(); ++hops) {
        if (pos < n->count()) {
            const EntryRef e = n->at(pos);
            if (!SameKey(e, key.data(), key.size()))
                return false;
            const std::size_t k = e.size() - 4;
            found.page = (static_cast<PageNo>(e[k]) << 16) | (static_cast<PageNo>(e[k + 1]) << 8) | e[k + 2];
            found.row = e[k + 3];
            return true;
        }
        if (n->next == 0)
            return false;
        n = &Load(n->next);
        pos = 0;
    }
    return false;
}

std::size_t IndexWriter::Prefix(const Node& n) const {
    return std::min(n.commonStart(), m_file.format().indexPrefixMax());
}

bool IndexWriter::Fits(const Node& n) const {
    const std::size_t room =
        static_cast<std::size_t>(m_file.format().pageSize - m_file.format().indexEntriesOffset());
    const std::size_t prefix = Prefix(n);
    const std::size_t used = n.empty() ? 0 : n.bytes() - (n.count() - 1) * prefix;
    return used <= room;
}

bool IndexWriter::LastUnder(Node& n, Entry& out) {
    Node* at = &n;
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
        if (!at->leaf && at->tail != 0) {
            at = &Load(at->tail);
            continue;
        }
        if (at->empty())
            return false;
        const EntryRef e = at->at(at->count() - 1);
        out.assign(e.data(), e.data() + Compared(*at, e.size()));
        return true;
    }
    ThrowDamagedRus("слишком глубокое или зацикленное дерево индекса");
}

void IndexWriter::CheckUsable() const {
    if (m_failed)
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Запись в базу данных прекращена после ошибки."));
}

void IndexWriter::Queue(bool insert, const KeyBytes& key, RowPointer row) {
    const std::size_t at = m_queuedBytes.size();
    m_queuedBytes.insert(m_queuedBytes.end(), key.begin(), key.end());
    AppendRowPointer(m_queuedBytes, row);
    m_queued.push_back(
        {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(m_queuedBytes.size() - at), insert});
    if (m_queued.size() >= kMaxQueued || m_queuedBytes.size() >= kMaxQueuedBytes)
        ApplyQueued();
}

void IndexWriter::ClearQueue() {
    m_queued.clear();
    m_queuedBytes.clear();
    m_queueOrder.clear();
}

void IndexWriter::ApplyQueued() {
    CheckUsable();
    if (m_queued.empty())
        return;
    // Before any change to the tree, so that a run failing half way counts.
    ++m_changes;
    // In key order, and changes of one entry in the order they were asked
    // for: changes of different entries do not depend on each other, so
    // the tree ends with the same entries and the same distinct keys.
    const std::uint8_t* bytes = m_queuedBytes.data();
    SortByteStrings(
        m_queueOrder, m_queued.size(), [&](std::uint32_t i) { return bytes + m_queued[i].at; },
        [&](std::uint32_t i) -> std::size_t { return m_queued[i].size; }, m_sortRoom);
    // Pages this batch changed, counted as they change: some may be written
    // back (and leave the dirty count) before the batch ends.
    const std::uint64_t dirtyBefore = m_madeDirty;
    try {
        for (std::size_t k = 0; k < m_queueOrder.size();)
            k = ApplyRun(k);
    } catch (...) {
        m_failed = true;
        ClearQueue();
        throw;
    }
    if (m_queued.size() >= kLearningBatch) {
        const std::size_t changed = static_cast<std::size_t>(m_madeDirty - dirtyBefore);
        m_batchChanges = m_queued.size();
        m_batchPages = std::max(changed, (m_batchChanges + kMinChangesPerPage - 1) / kMinChangesPerPage);
    }
    ClearQueue();
}

std::size_t IndexWriter::ApplyRun(std::size_t from) {
    const std::uint8_t* const bytes = m_queuedBytes.data();
    const std::size_t queued = m_queueOrder.size();
    const auto change = [&](std::size_t k) -> const Queued& { return m_queued[m_queueOrder[k]]; };
    WriteBackIfMany();
    Trim();
    std::size_t pos = 0;
    const Queued& head = change(from);
    Node& leaf = Descend(bytes + head.at, head.size, pos);
    // The descent left the range of probes that lead to this leaf: the
    // changes after this one in key order go here up to its upper bound.
    // Inserts are taken while the leaf, all of them in, takes no more than
    // a page and a quarter, so that one split always leaves both halves
    // fitting. The changes come in key order, so the leaf's entries then
    // lie between the smaller of its first entry and the first insert and
    // the larger of its last entry and the latest insert: every entry
    // shares what those two share (removals only narrow the range, and
    // each half of a split shares at least as much), and is charged its
    // size less that.
    const std::size_t room =
        static_cast<std::size_t>(m_file.format().pageSize - m_file.format().indexEntriesOffset());
    const std::size_t limit = room + room / 4;
    const std::size_t prefixMax = m_file.format().indexPrefixMax();
    std::size_t whole = leaf.bytes();
    std::size_t inserts = 0;
    EntryRef low{nullptr, 0};
    // The shared start only shortens as the upper end grows.
    std::size_t shared = ~std::size_t{0};
    std::size_t added = 0;
    std::size_t to = from;
    for (; to < queued; ++to) {
        const Queued& q = change(to);
        const std::uint8_t* e = bytes + q.at;
        if (to > from && m_lastLeaf.high && Compare(e, q.size, m_lastLeaf.high, m_lastLeaf.highSize) > 0)
            break;
        if (!q.insert)
            continue;
        if (inserts == 0) {
            low = {e, q.size};
            if (!leaf.empty() && Compare(leaf.at(0).data(), leaf.at(0).size(), e, q.size) < 0)
                low = leaf.at(0);
        }
        EntryRef high{e, q.size};
        if (!leaf.empty()) {
            const EntryRef last = leaf.at(leaf.count() - 1);
            if (Compare(last.data(), last.size(), e, q.size) > 0)
                high = last;
        }
        ++inserts;
        whole += q.size;
        const std::size_t most = std::min({low.size(), high.size(), prefixMax, shared});
        shared = 0;
        while (shared < most && low[shared] == high[shared])
            ++shared;
        const std::size_t used = whole - (leaf.count() + inserts - 1) * shared;
        if (to > from && used > limit)
            break;
        added += q.size;
    }
    if (to == from + 1) {
        // One change alone costs less the usual way, at the place the
        // descent found.
        if (head.insert)
            InsertAt(leaf, pos, bytes + head.at, head.size);
        else
            RemoveAt(leaf, pos, bytes + head.at, head.size);
        return to;
    }

    // The inserted entries go after the page's bytes first (what removed
    // entries left is taken back before the buffer grows), then the places
    // are merged in one pass: the page's own entries between two changes
    // move as one block.
    if (leaf.heap.size() + added > leaf.heap.capacity() && leaf.heap.size() - leaf.live >= added)
        leaf.pack(leaf.heap.capacity() - leaf.live);
    const bool wasEmpty = leaf.empty();
    if (!wasEmpty) {
        const EntryRef e = leaf.at(leaf.count() - 1);
        m_oldLast.assign(e.data(), e.data() + e.size());
    }
    const std::size_t count = leaf.count();
    std::vector<Span>& merged = m_merged;
    merged.clear();
    merged.reserve(count + (to - from));
    const auto entryAt = [&](const Span& sp) { return EntryRef{leaf.heap.data() + sp.at, sp.len}; };
    // The neighbouring leaves' keys, read when a change at an edge of this
    // one asks whether its key is there too; the neighbours do not change
    // in this run.
    int hasPrev = -1, hasNext = -1;
    EntryRef prevEntry{nullptr, 0}, nextEntry{nullptr, 0};
    const auto sameAsPrev = [&](const std::uint8_t* key, std::size_t keySize) {
        if (hasPrev < 0)
            hasPrev = NeighbourEntry(leaf, false, prevEntry) ? 1 : 0;
        return hasPrev == 1 && SameKey(prevEntry, key, keySize);
    };
    const auto sameAsNext = [&](const std::uint8_t* key, std::size_t keySize) {
        if (hasNext < 0)
            hasNext = NeighbourEntry(leaf, true, nextEntry) ? 1 : 0;
        return hasNext == 1 && SameKey(nextEntry, key, keySize);
    };
    // Whether the entries beside a place hold this key, as the tree stands
    // at this change: what is merged so far, then the page's entries from
    // `next` on, then the next leaf.
    const auto keyBeside = [&](std::size_t before, std::size_t next, const std::uint8_t* key,
                               std::size_t keySize) {
        const bool below =
            before > 0 ? SameKey(entryAt(merged[before - 1]), key, keySize) : sameAsPrev(key, keySize);
        if (below)
            return true;
        return next < count ? SameKey(leaf.at(next), key, keySize) : sameAsNext(key, keySize);
    };
    std::size_t i = pos;
    merged.insert(merged.end(), leaf.spans.begin(), leaf.spans.begin() + static_cast<std::ptrdiff_t>(pos));
    bool changed = false;
    for (std::size_t k = from; k < to; ++k) {
        const Queued& q = change(k);
        const std::uint8_t* e = bytes + q.at;
        if (k > from) {
            // Searched from where the last change was: the page's entries
            // before it are all below this one.
            // An entry of the page this run took out may still be the first
            // not below it (the same entry put in again).
            const std::size_t at = std::max(LowerBound(leaf, e, q.size, i), i);
            merged.insert(merged.end(), leaf.spans.begin() + static_cast<std::ptrdiff_t>(i),
                          leaf.spans.begin() + static_cast<std::ptrdiff_t>(at));
            i = at;
        }
        const std::size_t keySize = q.size - 4;
        if (q.insert) {
            if (!keyBeside(merged.size(), i, e, keySize))
                ++m_uniqueCount;
            const std::size_t at = leaf.heap.size();
            leaf.heap.insert(leaf.heap.end(), e, e + q.size);
            merged.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(q.size)});
            changed = true;
            continue;
        }
        // The first entry not below this one is an equal one this run put
        // in (all the page's own merged so far are below it), or else the
        // page's next.
        const auto equal = [&](EntryRef r) {
            return r.size() == q.size && std::memcmp(r.data(), e, q.size) == 0;
        };
        if (!merged.empty() && equal(entryAt(merged.back()))) {
            merged.pop_back();
            if (!keyBeside(merged.size(), i, e, keySize))
                --m_uniqueCount;
            changed = true;
        } else if (i < count && equal(leaf.at(i))) {
            ++i;
            if (!keyBeside(merged.size(), i, e, keySize))
                --m_uniqueCount;
            changed = true;
        }
    }
    if (!changed)
        return to;
    merged.insert(merged.end(), leaf.spans.begin() + static_cast<std::ptrdiff_t>(i), leaf.spans.end());
    leaf.spans.swap(merged);
    std::size_t live = 0;
    for (const Span& sp : leaf.spans)
        live += sp.len;
    leaf.live = live;
    leaf.common = -1;
    if (leaf.empty())
        leaf.heap.clear();
    MarkDirty(leaf);
    if (leaf.empty()) {
        if (leaf.number != m_root)
            Unhook(leaf, m_path);
    } else {
        const EntryRef last = leaf.at(leaf.count() - 1);
        const bool lastChanged = wasEmpty || !(last == m_oldLast);
        // Past the old last entry: the cut of a split follows keys added at
        // the right edge.
        const bool appended = lastChanged && (wasEmpty || Compare(last.data(), last.size(), m_oldLast.data(),
                                                                  m_oldLast.size()) > 0);
        if (lastChanged || !Fits(leaf)) {
            const std::uint64_t splits = m_splits;
            AfterChange(leaf, m_path, appended);
            if (m_splits == splits)
                RememberLeaf(leaf, m_path);
        }
    }
    ReleaseEmptied();
    return to;
}

void IndexWriter::Insert(const KeyBytes& key, RowPointer row) {
    ++m_changes;
    Change(true, key, row);
}

void IndexWriter::Remove(const KeyBytes& key, RowPointer row) {
    ++m_changes;
    Change(false, key, row);
}

void IndexWriter::Change(bool insert, const KeyBytes& key, RowPointer row) {
    CheckUsable();
    if (m_deferred) {
        Queue(insert, key, row);
        return;
    }
    Entry& e = m_entry;
    e.assign(key.begin(), key.end());
    AppendRowPointer(e, row);
    if (insert)
        InsertEntry(e.data(), e.size());
    else
        RemoveEntry(e.data(), e.size());
}

void IndexWriter::InsertEntry(const std::uint8_t* entry, std::size_t size) {
    WriteBackIfMany();
    Trim();
    std::size_t pos = 0;
    Node& leaf = Descend(entry, size, pos);
    InsertAt(leaf, pos, entry, size);
}

void IndexWriter::InsertAt(Node& leaf, std::size_t pos, const std::uint8_t* entry, std::size_t size) {
    if (!NeighbourHasKey(leaf, pos, entry, size - 4, false))
        ++m_uniqueCount;
    const bool appended = pos == leaf.count();
    leaf.insert(pos, entry, size);
    MarkDirty(leaf);
    // An entry before the last one leaves the parent's entry as it was;
    // only a page that no longer fits has more to do.
    if (!appended && Fits(leaf))
        return;
    const std::uint64_t splits = m_splits;
    AfterChange(leaf, m_path, appended);
    // Rows added in the order of the index come one after another to this
    // leaf: with no page split the path still leads here.
    if (m_splits == splits)
        RememberLeaf(leaf, m_path);
}

void IndexWriter::RemoveEntry(const std::uint8_t* entry, std::size_t size) {
    WriteBackIfMany();
    Trim();
    std::size_t pos = 0;
    Node& leaf = Descend(entry, size, pos);
    RemoveAt(leaf, pos, entry, size);
}

void IndexWriter::RemoveAt(Node& leaf, std::size_t pos, const std::uint8_t* entry, std::size_t size) {
    if (pos >= leaf.count())
        return;
    const EntryRef at = leaf.at(pos);
    if (at.size() != size || std::memcmp(at.data(), entry, size) != 0)
        return;
    if (!NeighbourHasKey(leaf, pos, entry, size - 4, true))
        --m_uniqueCount;
    const bool last = pos + 1 == leaf.count();
    leaf.erase(pos);
    MarkDirty(leaf);
    if (leaf.empty() && leaf.number != m_root)
        Unhook(leaf, m_path);
    else if (last && !leaf.empty()) {
        const std::uint64_t splits = m_splits;
        AfterChange(leaf, m_path, false);
        if (m_splits == splits)
            RememberLeaf(leaf, m_path);
    }
    ReleaseEmptied();
}

void IndexWriter::ReleaseEmptied() {
    // Nothing points to these pages any more, and nothing of them is
    // written: the allocator may hand them out again at once.
    if (!m_emptied.empty())
        ForgetLastLeaf();
    for (PageNo number : m_emptied) {
        if (auto it = m_nodes.find(number); it != m_nodes.end()) {
            if (it->second->dirty)
                --m_dirtyCount;
            if (m_recent[number % kRecentSlots].node == it->second.get())
                m_recent[number % kRecentSlots] = {};
            m_nodes.erase(it);
        }
        m_allocator.Free(number);
    }
    m_emptied.clear();
}

void IndexWriter::Unhook(Node& emptied, std::vector<Step>& path) {
    ForgetLastLeaf();
    Node* cur = &emptied;
    for (std::size_t level = path.size(); level > 0; --level) {
        // Out of its level's chain and out of the index's pages; the page
        // goes back to the file's free pages once the change is done.
        if (cur->prev != 0) {
            Node& before = Load(cur->prev);
            before.next = cur->next;
            MarkDirty(before);
        }
        if (cur->next != 0) {
            Node& after = Load(cur->next);
            after.prev = cur->prev;
            MarkDirty(after);
        }
        m_pages.Remove(cur->number);
        cur->leaf = true;
        cur->prev = cur->next = cur->tail = 0;
        cur->clear();
        m_emptied.push_back(cur->number);

        Step& up = path[level - 1];
        Node& parent = *up.node;
        bool lastChanged = false;
        if (up.pos < parent.count() && ChildOf(parent.at(up.pos)) == cur->number) {
            lastChanged = up.pos + 1 == parent.count() && parent.tail == 0;
            parent.erase(up.pos);
        } else if (parent.empty()) {
            parent.tail = 0;
        } else {
            // The last entry's child becomes the tail; what lies under the
            // parent ends where it did.
            parent.tail = ChildOf(parent.at(parent.count() - 1));
            parent.erase(parent.count() - 1);
        }
        MarkDirty(parent);
        if (parent.empty() && parent.tail == 0) {
            if (parent.number == m_root) {
                parent.leaf = true;
                return;
            }
            cur = &parent;
            continue;
        }
        if (lastChanged) {
            std::vector<Step> above(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(level - 1));
            AfterChange(parent, above, false);
        }
        return;
    }
}

std::size_t IndexWriter::Used(const Node& n, std::size_t from, std::size_t to) const {
    if (to <= from)
        return 0;
    std::size_t bytes = 0;
    for (std::size_t k = from; k < to; ++k)
        bytes += n.spans[k].len;
    const EntryRef a = n.at(from);
    const EntryRef b = n.at(to - 1);
    std::size_t prefix = 0;
    if (to - from >= 2) {
        const std::size_t limit =
            std::min({Compared(n, a.size()), Compared(n, b.size()), m_file.format().indexPrefixMax()});
        while (prefix < limit && a[prefix] == b[prefix])
            ++prefix;
    }
    return bytes - (to - from - 1) * prefix;
}

IndexWriter::Node& IndexWriter::Split(Node& n, bool appended) {
    // Rows added at the right edge leave full pages behind them; elsewhere
    // the page is cut in half by bytes. Either cut moves until both halves
    // fit.
    const std::size_t room =
        static_cast<std::size_t>(m_file.format().pageSize - m_file.format().indexEntriesOffset());
    const std::size_t count = n.count();
    std::size_t cut = count - 1;
    if (!appended || n.next != 0) {
        std::size_t half = 0;
        cut = 0;
        while (cut + 1 < count && half < n.bytes() / 2)
            half += n.at(cut++).size();
    }
    cut = std::clamp<std::size_t>(cut, 1, count - 1);
    while (cut > 1 && Used(n, 0, cut) > room)
        --cut;
    while (cut + 1 < count && Used(n, cut, count) > room)
        ++cut;
    if (Used(n, 0, cut) > room || Used(n, cut, count) > room)
        ThrowDamagedRus("записи индекса не делятся на две страницы");
    ++m_splits;
    Node& right = NewNode(n.leaf);
    n.moveTail(cut, right);
    right.tail = n.tail;
    n.tail = 0;
    right.next = n.next;
    right.prev = n.number;
    if (n.next != 0) {
        Node& after = Load(n.next);
        after.prev = right.number;
        MarkDirty(after);
    }
    n.next = right.number;
    MarkDirty(n);
    return right;
}

void IndexWriter::SplitRoot(Node& root) {
    // The root keeps its page: both halves move down to new pages.
    ++m_splits;
    Node& left = NewNode(root.leaf);
    left.heap = std::move(root.heap);
    left.spans = std::move(root.spans);
    left.live = root.live;
    left.tail = root.tail;
    root.clear();
    root.tail = 0;
    Node& right = Split(left, false);
    Entry last;
    root.leaf = false;
    root.prev = root.next = 0;
    if (!LastUnder(left, last))
        ThrowDamagedRus("пустая половина страницы индекса");
    AppendBE32(last, left.number);
    root.push_back(last);
    if (!right.leaf && right.tail != 0) {
        // The right half keeps the tail child, which grows without telling
        // its parent: an entry for that half would go stale at the next
        // key added at the end, so the half becomes the root's tail.
        root.tail = right.number;
    } else {
        if (!LastUnder(right, last))
            ThrowDamagedRus("пустая половина страницы индекса");
        AppendBE32(last, right.number);
        root.push_back(last);
    }
    MarkDirty(root);
}

void IndexWriter::AfterChange(Node& changed, std::vector<Step>& path, bool appended) {
    ForgetLastLeaf();
    Node* cur = &changed;
    Entry& last = m_last;
    for (std::size_t level = path.size();; --level) {
        Node* right = nullptr;
        if (!Fits(*cur)) {
            if (cur->number == m_root) {
                SplitRoot(*cur);
                return;
            }
            right = &Split(*cur, appended);
        }
        if (level == 0)
            return;
        Step& up = path[level - 1];
        Node& parent = *up.node;
        const bool isTail = up.pos >= parent.count() || (parent.tail != 0 && parent.tail == cur->number);
        bool parentLastChanged = false;
        if (isTail) {
            // The tail has no entry; a split gives its left half one.
            if (right) {
                if (!LastUnder(*cur, last))
                    ThrowDamagedRus("пустая половина страницы индекса");
                AppendBE32(last, cur->number);
                parent.push_back(last);
                parent.tail = right->number;
                MarkDirty(parent);
            } else {
                // What lies under the parent now ends elsewhere: an entry
                // for it further up must follow (a tree where only tails
                // lead to the tail has nothing to do).
                bool entryAbove = false;
                for (std::size_t k = 0; k + 1 < level && !entryAbove; ++k)
                    entryAbove = path[k].pos < path[k].node->count() &&
                                 !(path[k].node->tail != 0 && path[k].node->tail == path[k + 1].node->number);
                parentLastChanged = entryAbove;
            }
        } else {
            if (LastUnder(*cur, last)) {
                AppendBE32(last, cur->number);
                if (!(parent.at(up.pos) == last)) {
                    parent.replace(up.pos, last);
                    MarkDirty(parent);
                    parentLastChanged = up.pos + 1 == parent.count() && parent.tail == 0;
                }
            }
            if (right) {
                if (!LastUnder(*right, last))
                    ThrowDamagedRus("пустая половина страницы индекса");
                AppendBE32(last, right->number);
                parent.insert(up.pos + 1, last.data(), last.size());
                parentLastChanged = up.pos + 2 == parent.count() && parent.tail == 0;
                MarkDirty(parent);
            }
        }
        // A longer key in the parent may need a split there too.
        if (!right && !parentLastChanged && Fits(parent))
            return;
        appended = appended && (isTail || up.pos + 1 >= parent.count());
        cur = &parent;
    }
}

void IndexWriter::Serialize(const Node& n) {
    const Format& f = m_file.format();
    if (!Fits(n))
        ThrowDamagedRus("страница индекса переполнена");
    // Every entry but the first is written without the shared prefix: one
    // that is shorter or begins otherwise (a page gone out of order) would
    // be cut wrong. Checked before the page is touched.
    const std::size_t prefix = Prefix(n);
    if (prefix > 0 && n.count() >= 2) {
        const std::uint8_t* const start = n.at(0).data();
        for (std::size_t i = 1; i < n.count(); ++i) {
            const EntryRef e = n.at(i);
            if (e.size() < prefix || std::memcmp(e.data(), start, prefix) != 0)
                ThrowDamagedRus("запись индекса не начинается с общего начала страницы");
        }
    }
    // Every byte of the page is written here: what it held need not be read.
    auto page = m_file.Overwrite(n.number);
    std::uint8_t* p = page->bytes.data();
    std::memset(p, 0, static_cast<std::size_t>(f.pageSize));
    p[0] = n.leaf ? kPageIndexLeaf : kPageIndexNode;
    p[1] = 0x01;
    Put32(p + 4, m_def.page);
    Put32(p + f.indexPrevOffset, n.prev);
    Put32(p + f.indexNextOffset, n.next);
    Put32(p + f.indexTailOffset, n.tail);
    // Jet 3 keeps the length in one byte; the byte after it stays 0.
    if (f.indexPrefixLengthSize == 2)
        Put16(p + f.indexPrefixLengthOffset, static_cast<std::uint16_t>(prefix));
    else
        p[f.indexPrefixLengthOffset] = static_cast<std::uint8_t>(prefix);
    std::uint8_t* mask = p + f.indexMaskOffset;
    std::uint8_t* out = p + f.indexEntriesOffset();
    std::size_t total = 0;
    bool first = true;
    for (std::size_t i = 0; i < n.count(); ++i) {
        const EntryRef e = n.at(i);
        const std::size_t skip = first ? 0 : prefix;
        std::memcpy(out + total, e.data() + skip, e.size() - skip);
        total += e.size() - skip;
        mask[total / 8] |= static_cast<std::uint8_t>(1u << (total % 8));
        first = false;
    }
    Put16(p + 2, static_cast<std::uint16_t>(f.pageSize - f.indexEntriesOffset() - total));
}

bool IndexWriter::Node::fitRoom(std::size_t slack) {
    if (spans.capacity() > 2 * spans.size() + 8) {
        std::vector<Span> fitted;
        fitted.reserve(spans.size() + spans.size() / 8 + 4);
        fitted.assign(spans.begin(), spans.end());
        spans.swap(fitted);
    }
    if (heap.size() == live && heap.capacity() <= live + 2 * slack)
        return false;
    pack(slack);
    return true;
}

void IndexWriter::WriteBackIfMany() {
    // Changed leaves spread over the index are written into the page file
    // before they pile up parsed: a page there takes its size, a parsed one
    // near twice that. Only where a change is certain to follow: a write
    // moves pages from here to the page file, and a lookup that ends in a
    // refusal must leave the counts of changed pages as they were (the
    // table's Write takes a change of them for a record half written).
    if (m_dirtyCount > kMaxDirtyPages)
        WriteBack();
}

void IndexWriter::WriteBack() {
    if (m_dirtyCount == 0)
        return;
    // A written leaf is also in the page file, as a page held until the
    // commit: keeping both would count every changed leaf twice. Leaves
    // go, but the one the last search ended in (rows added in index order
    // come back to it) and the root; intermediate pages are few and every
    // search passes through them. A changed page's buffer doubled when it
    // grew past its room: those kept keep room for a few entries more, no
    // more.
    const std::size_t slack = static_cast<std::size_t>(m_file.format().pageSize) / 8;
    bool moved = false;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        Node& node = *it->second;
        if (!node.dirty) {
            ++it;
            continue;
        }
        Serialize(node);
        node.dirty = false;
        --m_dirtyCount;
        if (node.leaf && node.number != m_root && &node != m_lastLeaf.leaf) {
            Recent& recent = m_recent[it->first % kRecentSlots];
            if (recent.node == &node)
                recent = {};
            it = m_nodes.erase(it);
            continue;
        }
        moved = node.fitRoom(slack) || moved;
        ++it;
    }
    // The remembered leaf's bounds point into intermediate pages.
    if (moved)
        ForgetLastLeaf();
}

void IndexWriter::Flush() {
    ApplyQueued();
    WriteBack();
    Trim();
}

} // namespace store::jet
