/*
 * Reads the pages, rows and index trees of tables and returns what disagrees between them as lines
 * of text instead of stopping at the first mismatch. For one table the order is fixed: the page
 * pass finds the data pages, the row pass scans those and sums up the entries each index should
 * hold, and the index pass walks each tree and compares it with those sums. CheckPageClaims works
 * across tables instead, recording who uses each page and reporting a second user. CheckDatabase
 * runs both kinds of check over one open file. Most CDaoExceptions met on damaged data are turned
 * into problem lines, so that one bad row or index does not hide the rest.
 */
#include "Integrity.h"

#include "Catalog.h"
#include "DataPage.h"
#include "IndexPages.h"
#include "KeyEncoder.h"
#include "LongValue.h"
#include "PageAllocator.h"
#include "PageRows.h"
#include "RowDecoder.h"
#include "RowEncoder.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace store::jet {

namespace {

using Entry = std::vector<std::uint8_t>; // key, then page (3 bytes BE) and row

// Appends the row pointer big-endian so that comparing two results byte by byte orders them by
// key, then page, then row. Page 0x001234, row 5 adds 00 12 34 05. Walked relies on these being
// exactly the last 4 bytes.
Entry Whole(const IndexEntry& e) {
    Entry out = e.key;
    out.push_back(static_cast<std::uint8_t>(e.row.page >> 16));
    out.push_back(static_cast<std::uint8_t>(e.row.page >> 8));
    out.push_back(static_cast<std::uint8_t>(e.row.page));
    out.push_back(e.row.row);
    return out;
}

// The entries an index should hold and the ones it holds, compared as
// multisets through sums of two independent hashes of each entry, so that
// the check needs no room that grows with the table (a compaction checks a
// table of millions of rows before it replaces the file).
struct EntryDigest {
    // The sums wrap modulo 2^64 and do not depend on the order of adding, so entries gathered in
    // page order can be compared with entries met in key order. A sum also keeps repeats visible:
    // an entry added twice does not cancel out, as it would with XOR.
    std::uint64_t count = 0, sum1 = 0, sum2 = 0;
    void Add(const Entry& e) {
        // The length goes into the second hash's seed, so entries of different sizes start from
        // different states.
        std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x9e3779b97f4a7c15ull ^ e.size();
        for (std::uint8_t b : e) {
            h1 = (h1 ^ b) * 0x100000001b3ull;
            h2 = (h2 + b + 1) * 0xff51afd7ed558ccdull;
            h2 ^= h2 >> 29;
        }
        // The first hash is mixed once more before it is summed, so that its high bits also reach
        // the low ones.
        h1 ^= h1 >> 33;
        h1 *= 0xc4ceb9fe1a85ec53ull;
        h1 ^= h1 >> 33;
        ++count;
        sum1 += h1;
        sum2 += h2;
    }
    // Compares count and both sums; unequal digests prove a difference, while equal ones make it
    // overwhelmingly likely that the entries match.
    bool operator==(const EntryDigest&) const = default;
};

// What a walk of an index's leaves has seen so far.
struct LeafWalk {
    EntryDigest digest;
    // Holds nothing meaningful until entries is above 0; Walked tests that before comparing.
    Entry previous;
    std::uint64_t entries = 0;
    std::uint32_t distinct = 0;
};

// Expands a usage map into a sorted set of page numbers. The argument is a packed row pointer, and
// 0 stands for no map and gives an empty set.
std::set<PageNo> MapPages(PageFile& file, std::uint32_t mapRow) {
    std::set<PageNo> out;
    if (mapRow == 0)
        return out; // Access leaves some long-value columns without a map of pages with room
    UsageMapIterator it(file, mapRow);
    PageNo p = 0;
    while (it.Next(p))
        out.insert(p);
    return out;
}

// Looks one page up in the global map, kept in row 0 of page 1. The row's first byte selects the
// form: 0 is a bitmap inside the row, anything else is read as a list of map pages. A page that
// the map does not cover counts as not free.
bool GlobalFree(PageFile& file, PageNo page) {
    const Format& f = file.format();
    PagePtr p = file.Get(1);
    RowSlot slot = LocateRow(p, 0, f);
    Bytes row = slot.bytes;
    // Inline form: the first page number covered is at byte 1 and the bits start at byte 5. With a
    // start of 0, page 19 is bit 3 of byte 7. Testing page < start first keeps the unsigned
    // subtraction from wrapping.
    if (row.U8(0) == 0) {
        const PageNo start = row.U32(1);
        if (page < start || page - start >= (row.size() - 5) * 8)
            return false;
        const std::size_t bit = page - start;
        return (row.U8(5 + bit / 8) & (1u << (bit % 8))) != 0;
    }
    // Each map page has 4 bytes of header and then one bit a page. With 4096-byte pages that is
    // 32736 bits, so page 40000 is in slot 1, whose pointer is at byte 5 of the row, and is bit
    // 7264 there: bit 0 of byte 912.
    const std::size_t span = static_cast<std::size_t>(f.pageSize - 4) * 8;
    const std::size_t slotNo = page / span;
    // The whole 4-byte pointer of the slot must lie within the row before it is read.
    if (1 + 4 * (slotNo + 1) > row.size())
        return false;
    const PageNo mapPage = row.U32(1 + 4 * slotNo);
    if (mapPage == 0)
        return false;
    PagePtr m = file.Get(mapPage);
    const std::size_t bit = page % span;
    return (m->bytes[4 + bit / 8] & (1u << (bit % 8))) != 0;
}

class Checker {
public:
    // The definition is read here, before Run, so an exception from it goes to whoever creates the
    // Checker and does not become a problem line.
    Checker(PageFile& file, const CatalogEntry& entry, bool strictCounts)
        : m_strictCounts(strictCounts), m_file(file), m_name(cp1251::ToUtf8(entry.name)),
          m_def(ReadTableDef(file, entry.TableDefPage())), m_decoder(file, m_def) {}

    // The three steps depend on each other: CheckRows scans the pages CheckPages collected, and
    // CheckIndex compares with the digests CheckRows filled. The problems are moved out, so a
    // Checker is good for one run.
    std::vector<std::string> Run() {
        CheckPages();
        CheckRows();
        for (std::size_t i = 0; i < m_def.realIndexes.size(); ++i)
            CheckIndex(i);
        return std::move(m_problems);
    }

private:
    // Keeps the first 50 problems of a table and drops the rest, so that a badly damaged table
    // does not produce a line for each of its rows.
    void Problem(const std::string& what) {
        if (m_problems.size() < 50)
            m_problems.push_back(m_name + ": " + what);
    }

    // Compares the table's usage maps with the pages themselves. Every page of the file is looked
    // at, because a data page missing from the owned-pages map could not be found through that
    // map; the pages found this way, not the mapped ones, are what CheckRows scans.
    void CheckPages() {
        const Format& f = m_file.format();
        m_owned = MapPages(m_file, m_def.ownedPages);
        const std::set<PageNo> free = MapPages(m_file, m_def.freePages);
        for (PageNo p = 0; p < m_file.pageCount(); ++p) {
            PagePtr page = m_file.Get(p);
            // The type byte is tested first, since the field naming the owning table is meaningful
            // only on a data page.
            if (page->bytes[0] == kPageData && page->View().U32(f.dataTdefOffset) == m_def.page) {
                m_dataPages.insert(p);
                if (!m_owned.count(p))
                    Problem("data page " + std::to_string(p) + " is not in the owned-pages map");
                CheckLayout(*page, "data page ");
            }
        }
        for (PageNo p : m_owned)
            if (!m_dataPages.count(p))
                Problem("owned page " + std::to_string(p) + " is not a data page of the table");
        for (PageNo p : free)
            if (!m_owned.count(p))
                Problem("page " + std::to_string(p) + " has room by the map but is not owned");
        for (PageNo p : m_dataPages)
            if (GlobalFree(m_file, p))
                Problem("data page " + std::to_string(p) + " is marked free in the global map");
        // Long-value pages are found through their maps alone: they carry the LVAL mark where the
        // check of an owner would otherwise look, so the scan above does not attribute them to the
        // table.
        for (const auto& maps : m_def.longValueMaps) {
            const std::set<PageNo> lv = MapPages(m_file, maps.ownedPages);
            for (PageNo p : lv) {
                PagePtr page = m_file.Get(p);
                if (page->bytes[0] != kPageData || std::memcmp(page->bytes.data() + 4, "LVAL", 4) != 0)
                    Problem("long-value page " + std::to_string(p) + " is not an LVAL page");
                else
                    CheckLayout(*page, "long-value page ");
                if (GlobalFree(m_file, p))
                    Problem("long-value page " + std::to_string(p) + " is marked free in the global map");
            }
            for (PageNo p : MapPages(m_file, maps.freePages))
                if (!lv.count(p))
                    Problem("long-value page " + std::to_string(p) + " has room by the map but is not owned");
        }
    }

    // Rows lie back to back from the end of the page in row order, as
    // Access lays them out, and the free-space field counts what is left.
    void CheckLayout(const Page& page, const char* what) {
        const Format& f = m_file.format();
        const Bytes b = page.View();
        const int rows = b.U16(f.dataRowCountOffset);
        // End of the row offset table, 2 bytes a row. With the table starting at 14 and 3 rows it
        // is 20; if the last row starts at 4000, the free space is 4000 - 20 = 3980.
        const std::size_t table = static_cast<std::size_t>(f.dataRowTableOffset) + 2 * rows;
        const std::string name = what + std::to_string(page.number);
        // Checked before any row offset is read, because a row count this large would put the
        // offsets past the end of the page.
        if (table > static_cast<std::size_t>(f.pageSize)) {
            Problem(name + " has more rows than it can hold");
            return;
        }
        if (!RowsInOrder(page, f))
            Problem(name + ": its rows do not lie back to back in row order");
        // Rows are laid downwards from the page's end, so the last one starts lowest; an empty
        // page is free right up to its end. The mask removes the flag bits kept in the top of the
        // offset.
        const std::size_t lowest = rows == 0 ? static_cast<std::size_t>(f.pageSize)
                                             : (b.U16(f.dataRowTableOffset + 2 * (rows - 1)) & 0x1FFF);
        // The first test guards the second: with lowest below table the unsigned difference would
        // wrap.
        if (lowest < table || b.U16(2) != lowest - table)
            Problem(name + " free-space field " + std::to_string(b.U16(2)) + " differs from its free space");
    }

    // Reads each live row once, and from that one pass gathers the row count, the index entries to
    // expect, the pointers to moved rows and the long-value rows in use. The comparisons that need
    // the whole table follow after the loop.
    void CheckRows() {
        const Format& f = m_file.format();
        m_expected.assign(m_def.realIndexes.size(), EntryDigest{});
        std::uint32_t live = 0;
        std::set<std::int64_t> movedData;
        std::map<std::int64_t, int> pointedTo;
        // Sorted once all rows are read: 8 bytes a long value, where a map
        // took six times that.
        std::vector<std::int64_t> longValueRefs;
        Row values;
        std::vector<std::optional<std::u16string>> texts;
        for (PageNo p : m_dataPages) {
            PagePtr page = m_file.Get(p);
            const int rows = RowCount(*page, f);
            for (int r = 0; r < rows; ++r) {
                const RowPointer at{p, static_cast<std::uint8_t>(r)};
                RowSlot head = LocateRow(page, r, f);
                // 0x8000 alone: data of a row that moved here; both flags: deleted.
                if (head.deleted && !head.overflow)
                    movedData.insert(at.Id());
                // Data that moved here is skipped as well: it is read through the row that points
                // to it, so counting it here would count the record twice.
                if (head.deleted)
                    continue;
                std::optional<RowSlot> data;
                try {
                    data = ReadRow(m_file, at, m_def.page);
                    if (head.overflow) {
                        // The head of a moved row holds just the pointer to its data. Pointers are
                        // counted by target, so that after the scan each piece of moved data can
                        // be required to have exactly one.
                        const RowPointer to = RowPointer::FromLE(head.bytes.U32(0));
                        ++pointedTo[to.Id()];
                        if (!m_dataPages.count(to.page))
                            Problem("row " + std::to_string(at.Id()) + " moved to a page not of the table");
                        else if (!LocateRow(m_file.Get(to.page), to.row, f).deleted)
                            Problem("moved data of row " + std::to_string(at.Id()) +
                                    " is not hidden from scans");
                    }
                    m_decoder.Decode(data->bytes, values);
                    CheckRowLayout(at, data->bytes);
                } catch (const CDaoException& e) {
                    // A row that fails here is left out of the live count and of the expected
                    // index entries, so row-count and index problems reported later for this table
                    // may be consequences of it.
                    Problem("row " + std::to_string(at.Id()) + ": " + cp1251::ToUtf8(e.GetErrorMessage()));
                    continue;
                }
                ++live;
                for (const auto& c : m_def.columns) {
                    Bytes field;
                    if ((c.type != kColMemo && c.type != kColOle) ||
                        !m_decoder.RawColumn(data->bytes, c, field))
                        continue;
                    try {
                        // Notes every row that holds a part of this value. An id noted twice means
                        // a shared row, and a live row never noted belongs to no record.
                        for (const RowPointer& lv : LongValueRows(m_file, field))
                            longValueRefs.push_back(lv.Id());
                    } catch (const CDaoException& e) {
                        Problem("row " + std::to_string(at.Id()) + ": " +
                                cp1251::ToUtf8(e.GetErrorMessage()));
                    }
                }
                // Cleared for each row, so that a text left from the previous row cannot get into
                // this row's keys. Entries are matched to columns by position; those without raw
                // text stay empty.
                texts.assign(m_def.columns.size(), std::nullopt);
                for (std::size_t c = 0; c < m_def.columns.size(); ++c) {
                    std::u16string text;
                    if (m_def.columns[c].type == kColText &&
                        m_decoder.RawText(data->bytes, m_def.columns[c], text))
                        texts[c] = std::move(text);
                }
                for (std::size_t i = 0; i < m_def.realIndexes.size(); ++i) {
                    const RealIndex& ri = m_def.realIndexes[i];
                    // Index columns are matched by column number, while values go by position. A
                    // Boolean column does not count as a value here: with the 0x02 flag set, a key
                    // of a null Long and a True gives no entry, while a Long of 5 with the same
                    // True does.
                    bool allNull = true;
                    for (const auto& ic : ri.columns)
                        for (std::size_t c = 0; c < m_def.columns.size(); ++c)
                            if (m_def.columns[c].number == ic.columnNumber && !values[c].IsNull() &&
                                m_def.columns[c].type != kColBoolean)
                                allNull = false;
                    if ((ri.flags & 0x02) && allNull)
                        continue;
                    IndexEntry e;
                    e.key = EncodeRowKey(m_file.header(), m_def, ri, values, &texts);
                    // Index entries name the place where the row's head is, even when its data has
                    // moved to another page.
                    e.row = at;
                    m_expected[i].Add(Whole(e));
                }
            }
        }
        if (live != m_def.rowCount)
            Problem("the definition counts " + std::to_string(m_def.rowCount) + " rows, the pages hold " +
                    std::to_string(live));
        // Other readers take moved data for a record of its own unless
        // exactly one pointer leads to it.
        for (std::int64_t id : movedData) {
            const auto it = pointedTo.find(id);
            const int n = it == pointedTo.end() ? 0 : it->second;
            if (n != 1)
                Problem("moved data at " + std::to_string(id) + " is pointed to by " + std::to_string(n) +
                        " rows instead of one");
        }
        // Sorting brings equal ids together for the duplicate check and is also what the
        // binary_search further down requires. For 5, 7, 7 the loop steps over 5 and reports that
        // 7 belongs to 2 values.
        std::sort(longValueRefs.begin(), longValueRefs.end());
        for (auto it = longValueRefs.begin(); it != longValueRefs.end();) {
            const auto end = std::upper_bound(it, longValueRefs.end(), *it);
            if (end - it > 1)
                Problem("long-value row " + std::to_string(*it) + " belongs to " + std::to_string(end - it) +
                        " values");
            it = end;
        }
        // The opposite direction: a row on a long-value page that is not deleted must have been
        // noted by some record above.
        for (const auto& maps : m_def.longValueMaps) {
            for (PageNo p : MapPages(m_file, maps.ownedPages)) {
                PagePtr page = m_file.Get(p);
                if (page->bytes[0] != kPageData)
                    continue; // reported with the pages
                const int rows = RowCount(*page, f);
                for (int r = 0; r < rows; ++r) {
                    const RowPointer at{p, static_cast<std::uint8_t>(r)};
                    if (!LocateRow(page, r, f).deleted &&
                        !std::binary_search(longValueRefs.begin(), longValueRefs.end(), at.Id()))
                        Problem("long-value row " + std::to_string(at.Id()) +
                                " is live but no record's value");
                }
            }
        }
    }

    // The offsets of a row's variable columns as Access writes them: in
    // order, within the row's data, and in Jet 3 (one byte each) with a
    // jump table entry for each further 256 bytes naming the first offset
    // past them; a column of Jet 3 holds at most 255 bytes, so no two
    // neighbours are further apart. A reader that trusts the jump table
    // reads the wrong bytes otherwise.
    void CheckRowLayout(RowPointer at, Bytes row) {
        // There is one offset more than there are variable columns; the last marks the end of the
        // variable data, which is why varCount is the size less one.
        const std::vector<std::uint16_t> offsets = m_decoder.VariableOffsets(row);
        if (offsets.empty())
            return;
        const Format& f = m_file.format();
        const std::size_t width = static_cast<std::size_t>(f.rowColumnCountSize);
        const std::size_t columns = width == 2 ? row.U16(0) : row.U8(0);
        // The row ends with a mask of one bit a column, rounded up to bytes, and the other trailer
        // fields are found backwards from it.
        const std::size_t maskAt = row.size() - (columns + 7) / 8;
        const std::size_t varCount = offsets.size() - 1;
        const std::size_t jumps = width == 1 ? (row.size() - 1) / 256 : 0;
        // Where the offsets begin, which is as far as variable data may reach. In Jet 4 a 2-byte
        // count and varCount + 1 offsets of 2 bytes stand before the mask. In Jet 3 they take one
        // byte each, with the jump table between: a 600-byte row with 10 columns, 3 of them
        // variable, has its mask at 598, 2 jump entries and its trailer at 598 - 2 - 2 - 3 = 591.
        const std::size_t trailer = width == 2 ? maskAt - 4 - 2 * varCount : maskAt - 2 - jumps - varCount;
        const std::string where = "row " + std::to_string(at.Id());
        if (offsets.front() < width || offsets.back() > trailer) {
            Problem(where + ": its variable data lies outside the row");
            return;
        }
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            // Equal neighbours are allowed: they are a column without data.
            if (offsets[i] < offsets[i - 1] || (width == 1 && offsets[i] - offsets[i - 1] > 255)) {
                Problem(where + ": variable offset " + std::to_string(i) + " out of order");
                return;
            }
        }
        // Jump entries run backwards from just before the count byte. For offsets 10, 200, 300,
        // 520 there are two to check: the first offset of at least 256 is number 2 and of at least
        // 512 number 3, so the bytes at maskAt - 2 and maskAt - 3 must be 2 and 3. The inner loop
        // ends because the last offset reaches the bound.
        for (std::size_t k = 0; width == 1 && k < offsets.back() / 256u; ++k) {
            std::size_t first = 0;
            while (offsets[first] < 256 * (k + 1))
                ++first;
            if (row.U8(maskAt - 2 - k) != first)
                Problem(where + ": jump table entry " + std::to_string(k) + " is " +
                        std::to_string(row.U8(maskAt - 2 - k)) + ", its offsets say " +
                        std::to_string(first));
        }
    }

    // Walks a subtree; returns false when it is empty, else its last entry.
    bool Visit(std::size_t index, PageNo at, int depth, Entry& last, std::vector<PageNo>& leaves,
               LeafWalk& walk) {
        // The limit ends the recursion when damaged child pointers form a loop.
        if (depth > 32) {
            Problem("index " + std::to_string(index) + " is deeper than 32 levels");
            return false;
        }
        // CheckIndex later looks these pages up in the index's usage map and in the global map.
        m_treePages.insert(at);
        IndexPage page = ReadIndexPage(m_file, at);
        CheckIndexPageRoom(index, at);
        if (page.leaf) {
            // The children are visited left to right, so leaves end up in key order, the order in
            // which CheckIndex expects them to be chained.
            leaves.push_back(at);
            for (const auto& e : page.entries)
                Walked(index, Whole(e), walk);
            if (page.entries.empty())
                return false;
            last = Whole(page.entries.back());
            return true;
        }
        bool any = false;
        for (const auto& e : page.entries) {
            Entry under;
            // An empty child has no last entry to compare, so its parent's entry is passed over
            // and last keeps the value from the child before.
            if (Visit(index, e.child, depth + 1, under, leaves, walk)) {
                if (under != Whole(e))
                    Problem("index " + std::to_string(index) + " page " + std::to_string(at) +
                            ": an entry is not the last one under its child " + std::to_string(e.child));
                last = under;
                any = true;
            }
        }
        // The tail child comes after all entries and no entry on this page repeats its last one,
        // so there is nothing to compare; it only supplies the subtree's last entry.
        if (page.tail != 0) {
            Entry under;
            if (Visit(index, page.tail, depth + 1, under, leaves, walk)) {
                last = under;
                any = true;
            }
        }
        return any;
    }

    // One leaf entry in the order of the walk: after the one before it, a
    // distinct key unless it repeats that one's key (all but the row's 4
    // bytes).
    void Walked(std::size_t index, Entry entry, LeafWalk& walk) {
        if (walk.entries > 0) {
            // The order is strict, row pointer included: equal keys must go up by page and row,
            // and an entry repeated exactly is reported too.
            if (!(walk.previous < entry))
                Problem("index " + std::to_string(index) + ": entries " + std::to_string(walk.entries - 1) +
                        " and " + std::to_string(walk.entries) + " out of order");
            // Keys A, A, B with different rows give 2 distinct keys. Comparing with the previous
            // entry alone is enough because equal keys are neighbours in an ordered index.
            if (entry.size() < 4 || walk.previous.size() < 4 ||
                !std::equal(entry.begin(), entry.end() - 4, walk.previous.begin(), walk.previous.end() - 4))
                ++walk.distinct;
        } else {
            ++walk.distinct;
        }
        ++walk.entries;
        walk.digest.Add(entry);
        walk.previous = std::move(entry);
    }

    // An index page's free-space field is the room after its last entry.
    void CheckIndexPageRoom(std::size_t index, PageNo at) {
        const Format& f = m_file.format();
        const Bytes b = m_file.Get(at)->View();
        // A set bit n in the page's mask marks an entry boundary n bytes into the entry area, and
        // the last one set is the end of the last entry. Bit 3 of mask byte 10 gives 83. With no
        // bit set, end stays 0 and the whole area is room.
        std::size_t end = 0;
        for (int i = 0; i < f.indexMaskLength; ++i)
            for (int bit = 0; bit < 8; ++bit)
                if (b.U8(static_cast<std::size_t>(f.indexMaskOffset + i)) & (1u << bit))
                    end = static_cast<std::size_t>(i) * 8 + static_cast<std::size_t>(bit);
        const std::size_t room = static_cast<std::size_t>(f.pageSize - f.indexEntriesOffset()) - end;
        if (b.U16(2) != room)
            Problem("index " + std::to_string(index) + " page " + std::to_string(at) + ": free-space field " +
                    std::to_string(b.U16(2)) + " differs from its free space " + std::to_string(room));
    }

    // Checks one real index: its tree first, then the leaf chain, the entries against the rows,
    // the stored distinct-key count and the maps. It needs the digest CheckRows made for the same
    // position.
    void CheckIndex(std::size_t i) {
        const RealIndex& ri = m_def.realIndexes[i];
        const std::string name = "index " + std::to_string(i);
        std::vector<PageNo> leaves;
        LeafWalk walk;
        m_treePages.clear();
        Entry last;
        try {
            Visit(i, ri.root, 0, last, leaves, walk);
        } catch (const CDaoException& e) {
            // The walk stopped part way, so its digest and counts cover only some of the entries
            // and comparing them would report differences that are not there.
            Problem(name + ": " + cp1251::ToUtf8(e.GetErrorMessage()));
            return;
        }
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            IndexPage leaf = ReadIndexPage(m_file, leaves[k]);
            // The first leaf's back link and the last leaf's forward link must be 0.
            const PageNo prev = k == 0 ? 0 : leaves[k - 1];
            const PageNo next = k + 1 == leaves.size() ? 0 : leaves[k + 1];
            if (leaf.prev != prev || leaf.next != next)
                Problem(name + " leaf " + std::to_string(leaves[k]) + " is chained to " +
                        std::to_string(leaf.prev) + "/" + std::to_string(leaf.next) + " instead of " +
                        std::to_string(prev) + "/" + std::to_string(next));
        }
        if (!(walk.digest == m_expected[i]))
            Problem(name + ": its entries are not those of the table's rows (the rows give " +
                    std::to_string(m_expected[i].count) + ", the index holds " +
                    std::to_string(walk.entries) + ")");
        const std::uint32_t distinct = walk.distinct;
        const Format& f = m_file.format();
        // The count is taken from the definition page itself: each index has a record of
        // realIndexCountSize bytes there, and the count is 4 bytes into it.
        const std::uint32_t counted = m_file.Get(m_def.page)
                                          ->View()
                                          .U32(static_cast<std::size_t>(f.tdefIndexCounts) +
                                               i * static_cast<std::size_t>(f.realIndexCountSize) + 4);
        if (m_strictCounts ? counted != distinct : counted < distinct)
            Problem(name + ": the definition counts " + std::to_string(counted) +
                    " distinct keys, the index holds " + std::to_string(distinct));
        const std::set<PageNo> mapped = MapPages(m_file, ri.usageMap);
        // Goes from the tree to the map only: a mapped page that the tree does not reach is not
        // reported.
        for (PageNo p : m_treePages) {
            if (!mapped.count(p))
                Problem(name + " page " + std::to_string(p) + " is not in the index's usage map");
            if (GlobalFree(m_file, p))
                Problem(name + " page " + std::to_string(p) + " is marked free in the global map");
        }
    }

    bool m_strictCounts;
    PageFile& m_file;
    std::string m_name;
    TableDef m_def;
    // Built from m_def, so it must stay declared after it.
    RowDecoder m_decoder;
    // The first two describe the table for the whole run; m_treePages is emptied for each index.
    std::set<PageNo> m_owned, m_dataPages, m_treePages;
    std::vector<EntryDigest> m_expected;
    std::vector<std::string> m_problems;
};

} // namespace

std::vector<std::string> CheckTable(PageFile& file, const CString& table, bool strictCounts) {
    Catalog catalog(file);
    const CatalogEntry* entry = catalog.Find(table);
    // An unknown name is reported as a problem, not thrown.
    if (!entry)
        return {"no table " + cp1251::ToUtf8(table)};
    return Checker(file, *entry, strictCounts).Run();
}

std::vector<std::string> CheckTable(PageFile& file, const CatalogEntry& table, bool strictCounts) {
    return Checker(file, table, strictCounts).Run();
}

// Gives each page a label saying who uses it and reports a page that gets two different labels.
// Claims from all definitions and the global map are gathered first, because the checks at the end
// need them complete.
std::vector<std::string> CheckPageClaims(PageFile& file) {
    std::vector<std::string> out;
    const auto problem = [&out](const std::string& what) {
        if (out.size() < 50)
            out.push_back(what);
    };
    Catalog catalog(file);
    // Who holds each page; the pages of map rows hold the maps of many.
    std::map<PageNo, std::string> owner;
    std::set<PageNo> mapRows;
    const auto claim = [&](PageNo page, const std::string& by) {
        if (page >= file.pageCount()) {
            problem(by + " names page " + std::to_string(page) + " past the end of the file");
            return;
        }
        // emplace keeps the first claim. The label is the identity, so one user may claim a page
        // repeatedly, while two indexes of one table differ by the number in their labels.
        const auto [it, fresh] = owner.emplace(page, by);
        if (!fresh && it->second != by)
            problem("page " + std::to_string(page) + " is used by " + it->second + " and by " + by);
    };
    const auto claimMap = [&](std::uint32_t mapRow, const std::string& by, bool pagesToo) {
        if (mapRow == 0)
            return;
        const RowPointer at = RowPointer::FromLE(mapRow);
        mapRows.insert(at.page);
        RowSlot slot = LocateRow(file.Get(at.page), at.row, file.format());
        // In this form the row lists map pages, which are used by the map itself and claimed under
        // a label of their own; zero slots have no page.
        if (!slot.bytes.empty() && slot.bytes.U8(0) == 1)
            for (std::size_t i = 1; i + 4 <= slot.bytes.size(); i += 4)
                if (const PageNo map = slot.bytes.U32(i))
                    claim(map, by + "'s map");
        if (pagesToo)
            for (PageNo p : MapPages(file, mapRow))
                claim(p, by);
    };
    for (const CatalogEntry& entry : catalog.Definitions()) {
        const std::string name = cp1251::ToUtf8(entry.name);
        try {
            const TableDef def = ReadTableDef(file, entry.TableDefPage());
            // Follows the chain of definition pages through the link at byte 4. Stopping at a page
            // already claimed also ends a chain that leads back into itself.
            for (PageNo p = def.page; p != 0 && p < file.pageCount() && !owner.count(p);
                 p = file.Get(p)->View().U32(4))
                claim(p, name + "'s definition");
            claimMap(def.ownedPages, name, true);
            // The pages in a map of pages with room are already claimed through the owned-pages
            // map, so only the map's own pages are claimed here.
            claimMap(def.freePages, name, false);
            for (std::size_t i = 0; i < def.realIndexes.size(); ++i)
                claimMap(def.realIndexes[i].usageMap, name + "'s index " + std::to_string(i), true);
            for (const auto& maps : def.longValueMaps) {
                claimMap(maps.ownedPages, name + "'s long values", true);
                claimMap(maps.freePages, name + "'s long values", false);
            }
        } catch (const CDaoException& e) {
            problem(name + ": " + cp1251::ToUtf8(e.GetErrorMessage()));
        }
    }
    // The global map's own map pages, when it has them.
    try {
        for (PageNo p : GlobalMapPages(file)) {
            claim(p, "the global map");
            if (p < file.pageCount() && file.Get(p)->bytes[0] != kPageUsageMap)
                problem("page " + std::to_string(p) + " of the global map is not a map page");
        }
    } catch (const CDaoException& e) {
        problem("the global map: " + cp1251::ToUtf8(e.GetErrorMessage()));
    }
    // Pages holding map rows are shared by many tables, so they have no single owner and are kept
    // out of owner; nobody may claim one for anything else.
    for (PageNo p : mapRows)
        if (owner.count(p))
            problem("page " + std::to_string(p) + " holds usage maps and is used by " + owner[p]);
    // Page 1 holds the global map's row. It is added after the loop above, so it takes part only
    // in the check for pages marked free.
    mapRows.insert(1);
    for (const auto& [page, by] : owner)
        if (GlobalFree(file, page))
            problem("page " + std::to_string(page) + " of " + by + " is marked free in the global map");
    for (PageNo page : mapRows)
        if (GlobalFree(file, page))
            problem("page " + std::to_string(page) + " holding usage maps is marked free in the global map");
    return out;
}

std::vector<std::string> CheckDatabase(const CString& path, bool strictCounts) {
    PageFile file(path, true);
    Catalog catalog(file);
    std::vector<std::string> out = CheckPageClaims(file);
    for (const auto& t : catalog.Tables()) {
        // Linked and system tables are passed over here. The claims above were gathered from the
        // catalog's Definitions() without this filter.
        if (t.type != kObjectTable || (t.flags & 0x80000002u))
            continue;
        auto problems = Checker(file, t, strictCounts).Run();
        // The limit of 50 applies to each table and to the page claims separately, so the combined
        // list can be longer.
        out.insert(out.end(), problems.begin(), problems.end());
    }
    return out;
}

} // namespace store::jet
