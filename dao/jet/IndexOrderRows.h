#pragma once
// A table's rows in the order of one of its indexes, read a window at a
// time, or for a table larger than a window, by an external sort.
//
// In an index's order the rows lie anywhere in the file: read one by one,
// each costs a page read of its own, and a table far larger than the cache
// reads its pages over and over. So the walk takes the next window of row
// pointers from the index, reads the pages they need in page order, in
// runs of neighbouring pages at once (past the cache), copies each wanted
// row out into the window's buffer, and then hands the rows on in the
// index's order. Memory is bounded by the window, whatever the table's
// size.
//
// Windows start small (a recordset moved back to its first row again and
// again asks for the first rows only) and grow. Once they are large and
// more rows remain than one window holds, each window would read nearly
// every page of the table again, so the rest of the walk sorts instead
// (SortedRuns.h): the index is walked once, each row pointer numbered with
// its place in the index's order; the pointers are sorted by page, so that
// the table's pages are read once, in page order; each row's bytes are
// copied out with its number, sorted by that number, and handed on in the
// index's order. The runs of both sorts go to a temporary file; should it
// fail (no room, an I/O error), the walk goes on in windows from the row
// it stands at, with the very same rows.
//
// What the window (or the sort) does not take is read the way a single row
// is read, at its turn: a row that moved to another page (its pointer
// flagged 0x4000), a deleted one, one on a page that is not the table's
// data page or past the end of the file, anything damaged, a row the buffer
// has no room left for. Each of them therefore gives the very value or
// error it gives when read alone, at the same place in the order; so does
// damage found in the index itself, after the rows before it. Pages come
// through the file's snapshot as every other read does, so a window sees
// the same commit as the rest of the walk.
//
// Only a file open for reading only walks this way: it is a snapshot that
// nothing changes while the rows wait in the window or the sort.
#include "DataPage.h"
#include "IndexPages.h"
#include "SortedRuns.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace store::jet {

// How large the windows grow: the first of `firstRows` row pointers, each
// next one four times the last, up to `maxRows`; at most `bufferBytes` of
// row bytes held; runs of at most `runPages` pages read at once, a gap of
// up to `gapPages` unneeded pages read over rather than starting a new run
// (a table's pages lie among its indexes' pages: reading those too costs
// more than the reads it saves).
//
// From a window of `sortFromRows` on, a walk with more than `maxRows` rows
// left sorts the rest: the first of its row pointers (with their places),
// as many as `heldBytes` holds at 8 bytes each, in memory; those after
// them, if any, in runs of `pointers.memoryBytes`, the two then merged; its
// rows in runs of `bufferBytes`, merging `ways` runs at once through
// buffers of `readBytes`.
//
// As the program has them, a walk in windows holds at most about 38 MB:
// 32 MB of rows, 28 bytes for each row pointer of the window, one run of
// pages. A sort holds about as much, whatever the table's size: the rows'
// run of 32 MB (their bytes and 22 more each), 4 MB of pointers, and the
// buffers of at most 64 runs of each, 64 KB apiece. The first million or
// so of the pointers are sorted in memory, 8 bytes each (and as much again
// while they are sorted, before any row is read): 8 MB, given back page by
// page as the rows' run fills. Only the pointers past them go through the
// file, so a table a little larger than that pays for its extra rows
// alone, not for every pointer again; such a table holds the 8 MB beside
// the later pointers' run of 4 MB and its buffers.
struct IndexWindow {
    std::size_t firstRows = 256;
    std::size_t maxRows = 196608;
    std::size_t bufferBytes = 32u << 20;
    std::size_t runPages = 64;
    std::size_t gapPages = 0;
    std::size_t sortFromRows = 16384;
    SortLimits pointers{};
    std::size_t heldBytes = std::size_t{8} << 20;
};

class IndexOrderRows {
public:
    // `tdef`: the table the rows must belong to.
    IndexOrderRows(PageFile& file, PageNo root, PageNo tdef, const IndexWindow& window = IndexWindow{});

    // The next row: its pointer and its bytes, valid until the next call;
    // `data` empty for a row the index points to that is deleted. False
    // after the last row. Throws kDamaged (or kDiskIO) at the row whose
    // reading fails.
    bool Next(RowPointer& at, std::optional<Bytes>& data);

    // Whether the rest of the walk is being sorted (for tests).
    bool Sorting() const { return m_sorted != nullptr; }

private:
    static constexpr std::uint32_t kReadAlone = 0xFFFFFFFFu;
    static constexpr std::size_t kStaged = 256; // rows gathered at a time
    static constexpr std::size_t kAhead = 16;   // rows prefetched ahead

    void Fill();
    // Gathers the rows from `from` on out of the buffer.
    void Stage(std::size_t from);
    // Reads the pages of the window's rows m_order[from, to) (sorted by
    // page) in one run from page `first`, and takes out what it can; sets
    // `full` when the buffer has no room left. Returns the rows taken.
    std::size_t TakeRun(std::size_t from, std::size_t to, PageNo first, PageNo pages, bool& full);

    // The sorted walk of the rest of the index, from the pointers in
    // m_rows on. False when the temporary file failed (the walk then
    // starts again where it stands, in windows).
    bool StartSorting();
    // Reads the rows of the pointers `next(pointer, place)` gives, in page
    // order, into `rows`.
    template <class NextPointer> void ReadInPageOrder(NextPointer next, SortedRuns& rows);
    // Whether a page read for a window or a sort holds this table's rows:
    // those of any other are read alone, to say what is wrong.
    bool OfTheTable(const Bytes& page) const;
    // The rows of m_group (pointers and places, in page order), from the
    // pages [first, last].
    void TakeGroup(PageNo first, PageNo last, SortedRuns& rows);
    // The next sorted row: 1, or 0 after the last, or -1 when the
    // temporary file failed and the walk fell back to windows.
    int NextSorted(RowPointer& at, std::optional<Bytes>& data);
    // The walk goes on in windows from the row it stands at.
    void FallBack();

    PageFile& m_file;
    PageNo m_root;
    PageNo m_tdef;
    IndexWindow m_limits;
    std::optional<IndexWalker> m_walker;
    bool m_walked = false;            // the index has no more rows
    std::exception_ptr m_walkFailure; // what stopped the walk, for its turn
    std::size_t m_nextSize;           // of the next window
    std::uint64_t m_handed = 0;       // rows handed on
    // The window in the index's order: each row's pointer, and where its
    // bytes are in m_buffer (a two-byte length, then the bytes) or
    // kReadAlone.
    std::vector<RowPointer> m_rows;
    std::vector<std::uint32_t> m_offsets;
    std::size_t m_next = 0;
    std::vector<std::uint64_t> m_order; // page << 32 | place in the window
    std::vector<std::uint64_t> m_sorting;
    std::vector<std::uint8_t> m_pages; // one run
    ByteBuffer m_buffer;               // the rows taken out
    std::optional<RowSlot> m_alone;    // the row read alone, handed out
    // Rows m_stagedFrom .. m_stagedEnd - 1 gathered: where each is in
    // m_staging, or kReadAlone.
    std::size_t m_stagedFrom = 0, m_stagedEnd = 0;
    std::vector<std::uint32_t> m_staged;
    std::vector<std::uint8_t> m_staging;

    // The sorted walk: each row's place after the walk's start, its
    // pointer, and its bytes (none: read it alone), in place order; how
    // many places there are and the next one due.
    bool m_maySort = true; // until the temporary file fails
    std::unique_ptr<SortedRuns> m_sorted;
    std::uint32_t m_sortedCount = 0, m_sortedNext = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_group; // pointer, place
};

} // namespace store::jet
