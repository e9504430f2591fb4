/*
 * Decodes index B-tree pages into entries and reads the tree in two ways. ReadIndexPage turns one
 * page's packed bytes into whole entries, and both readers go through it. IndexWalker goes down to
 * the leftmost leaf once, then follows the leaves' next links, keeping its place as a page and a
 * position in it. IndexFind instead picks a child by key at each level, then scans leaves forward.
 * Damage found in a page is thrown with its number, while an empty tree or an absent key is an
 * ordinary false.
 */
#include "IndexPages.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <array>

namespace store::jet {

namespace {
// Bounds both descents, so child pointers that form a loop end in an error instead of running
// forever.
constexpr int kMaxDepth = 32;

// Each count builds on a smaller one already stored: bits[13] = bits[6] + 1 = 3. Entry 0 stays
// zero, so the loop starts at 1.
constexpr auto kBitsSet = [] {
    std::array<std::uint8_t, 256> bits{};
    for (std::size_t i = 1; i < bits.size(); ++i)
        bits[i] = static_cast<std::uint8_t>(bits[i / 2] + (i & 1));
    return bits;
}();

CString OnPage(PageNo page) {
    return cp1251::Rus(" (страница индекса ") + std::to_string(page) + ")";
}
} // namespace

// When one key is the beginning of the other, the shorter sorts first: {1, 2} against {1, 2, 0}
// gives -1.
int CompareKeys(const KeyBytes& a, const KeyBytes& b) {
    const auto r = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

IndexPage ReadIndexPage(PageFile& file, PageNo number, bool withKeys) {
    const Format& f = file.format();
    PagePtr page = file.Get(number);
    Bytes b = page->View();
    const std::uint8_t type = b.U8(0);
    if (type != kPageIndexNode && type != kPageIndexLeaf)
        ThrowDamaged(cp1251::Rus("ожидалась страница индекса") + OnPage(number));
    IndexPage out;
    out.leaf = type == kPageIndexLeaf;
    out.prev = b.U32(f.indexPrevOffset);
    out.next = b.U32(f.indexNextOffset);
    out.tail = b.U32(f.indexTailOffset);
    const std::size_t prefixLength =
        f.indexPrefixLengthSize == 2 ? b.U16(f.indexPrefixLengthOffset) : b.U8(f.indexPrefixLengthOffset);
    const std::size_t base = static_cast<std::size_t>(f.indexEntriesOffset());
    // What follows the key in an entry: three bytes of page and one of row, and in a node four
    // more for the child page.
    const std::size_t trailer = out.leaf ? 4 : 8;

    // As many entries as the bitmap has ends: room for them at once. (By
    // a table: without the processor's own count, each byte's would be a
    // call, and a walk of the rows counts every leaf's.)
    std::size_t ends = 0;
    for (int i = 0; i < f.indexMaskLength; ++i)
        ends += kBitsSet[b.U8(f.indexMaskOffset + i)];
    out.entries.reserve(ends);

    const std::uint8_t* const prefixBytes = b.data() + base;
    std::size_t last = 0;
    for (int i = 0; i < f.indexMaskLength; ++i) {
        const std::uint8_t mask = b.U8(f.indexMaskOffset + i);
        if (!mask)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(mask & (1u << bit)))
                continue;
            // A set bit marks the offset just past an entry, which is also where the next one
            // starts. Bit 2 of mask byte 1 gives 10, so a first entry fills bytes 0 to 9.
            const std::size_t end = static_cast<std::size_t>(i) * 8 + bit;
            if (end <= last)
                ThrowDamaged(cp1251::Rus("пустая запись индекса") + OnPage(number));
            Bytes raw = b.Sub(base + last, end - last);
            last = end;
            // The first entry is whole; the others leave out the prefix
            // they share with it.
            const bool first = out.entries.empty();
            if (first && prefixLength > raw.size())
                ThrowDamaged(cp1251::Rus("общее начало записей длиннее записи") + OnPage(number));
            const std::size_t shared = first ? 0 : prefixLength;
            const std::size_t size = shared + raw.size();
            // Without this check the unsigned subtraction below would wrap round to a huge key
            // length.
            if (size < trailer)
                ThrowDamaged(cp1251::Rus("слишком короткая запись индекса") + OnPage(number));
            const std::size_t keyLength = size - trailer;
            // Byte `i` of the whole entry, read where it lies.
            const auto at = [&](std::size_t i) -> std::uint32_t {
                return i < shared ? prefixBytes[i] : raw.data()[i - shared];
            };
            IndexEntry& entry = out.entries.emplace_back();
            entry.row.page = at(keyLength) << 16 | at(keyLength + 1) << 8 | at(keyLength + 2);
            entry.row.row = static_cast<std::uint8_t>(at(keyLength + 3));
            if (!out.leaf)
                entry.child = at(keyLength + 4) << 24 | at(keyLength + 5) << 16 | at(keyLength + 6) << 8 |
                              at(keyLength + 7);
            // A walk for the rows alone spares making the keys.
            if (withKeys) {
                // The shared prefix can reach past the key into the row pointer. In a leaf with 9
                // shared bytes and 2 of its own, the entry has 11 and the key 7, all from the
                // prefix.
                const std::size_t fromPrefix = std::min(shared, keyLength);
                entry.key.reserve(keyLength);
                entry.key.assign(prefixBytes, prefixBytes + fromPrefix);
                entry.key.insert(entry.key.end(), raw.data(), raw.data() + (keyLength - fromPrefix));
            }
        }
    }
    return out;
}

IndexWalker::IndexWalker(PageFile& file, PageNo root, bool keys) : m_file(file), m_keys(keys) {
    PageNo at = root;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth)
            ThrowDamagedRus("слишком глубокое или зацикленное дерево индекса");
        IndexPage page = ReadIndexPage(file, at, m_keys);
        if (page.leaf) {
            m_page = std::move(page);
            break;
        }
        at = page.entries.empty() ? page.tail : page.entries.front().child;
        if (at == 0) {
            // A tree with no child to go down to becomes an empty leaf with no next page, so the
            // first call of Next returns false.
            m_page = IndexPage{};
            break;
        }
    }
    m_visited = 1;
}

void IndexWalker::Load(PageNo leaf) {
    // A chain of distinct leaves cannot outnumber the file's pages, so a higher count means a
    // loop.
    if (++m_visited > m_file.pageCount())
        ThrowDamagedRus("цикл в цепочке страниц индекса");
    m_page = ReadIndexPage(m_file, leaf, m_keys);
    if (!m_page.leaf)
        ThrowDamaged(cp1251::Rus("в цепочке листьев индекса промежуточная страница") + OnPage(leaf));
    m_pos = 0;
}

bool IndexWalker::Next(IndexEntry& entry) {
    RowPointer row;
    if (!NextRow(row))
        return false;
    // NextRow has already moved past the entry, hence the step back by one.
    entry = m_page.entries[m_pos - 1];
    return true;
}

bool IndexWalker::NextRow(RowPointer& row) {
    // A loop, because a leaf in the chain may hold no entries and is then passed over.
    while (m_pos >= m_page.entries.size()) {
        if (m_page.next == 0)
            return false;
        Load(m_page.next);
    }
    row = m_page.entries[m_pos++].row;
    return true;
}

bool IndexFind(PageFile& file, PageNo root, const KeyBytes& key, RowPointer& found) {
    PageNo at = root;
    IndexPage page;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth)
            ThrowDamagedRus("слишком глубокое или зацикленное дерево индекса");
        page = ReadIndexPage(file, at);
        if (page.leaf)
            break;
        // Each node entry carries the last key under its child.
        auto it = std::find_if(page.entries.begin(), page.entries.end(),
                               [&](const IndexEntry& e) { return CompareKeys(e.key, key) >= 0; });
        // Taking the first key not below the one sought leads to the earliest duplicate: among 10,
        // 20, 20, 30, a search for 20 takes the second entry's child. A key above them all goes to
        // the tail page.
        at = it != page.entries.end() ? it->child : page.tail;
        if (at == 0)
            return false;
    }
    for (std::size_t visited = 0;; ++visited) {
        for (const auto& e : page.entries) {
            const int c = CompareKeys(e.key, key);
            if (c == 0) {
                found = e.row;
                return true;
            }
            // Leaf keys ascend, so a greater one proves the key absent; otherwise the search goes
            // on into the next leaf.
            if (c > 0)
                return false;
        }
        if (page.next == 0 || visited > file.pageCount())
            return false;
        page = ReadIndexPage(file, page.next);
    }
}

} // namespace store::jet
