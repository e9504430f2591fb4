#include "IndexOrderRows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace store::jet {

namespace {
PageNo PageOf(std::uint64_t order) {
    return static_cast<PageNo>(order >> 32);
}
std::size_t PlaceOf(std::uint64_t order) {
    return static_cast<std::uint32_t>(order);
}
} // namespace

IndexOrderRows::IndexOrderRows(PageFile& file, PageNo root, PageNo tdef, const IndexWindow& window)
    : m_file(file), m_root(root), m_tdef(tdef), m_limits(window) {
    m_walker.emplace(file, root, false);
    m_limits.firstRows = std::max<std::size_t>(m_limits.firstRows, 1);
    m_limits.maxRows = std::max(m_limits.maxRows, m_limits.firstRows);
    m_limits.runPages = std::max<std::size_t>(m_limits.runPages, 1);
    // The walk starts small: a recordset opened and moved back to its
    // first row several times asks for the first rows only.
    m_nextSize = m_limits.firstRows;
}

bool IndexOrderRows::Next(RowPointer& at, std::optional<Bytes>& data) {
    for (;;) {
        if (m_sorted) {
            if (NextSorted(at, data) > 0)
                return true;
            continue; // the sort's end (the index's end or its damage), or windows from here
        }
        if (m_next < m_rows.size()) {
            const std::size_t i = m_next++;
            ++m_handed;
            at = m_rows[i];
            if (i >= m_stagedEnd)
                Stage(i);
            if (const std::uint32_t offset = m_staged[i - m_stagedFrom]; offset != kReadAlone) {
                m_alone.reset();
                const std::uint8_t* row = m_staging.data() + offset;
                data = Bytes(row + 2, static_cast<std::size_t>(row[0] | row[1] << 8));
                return true;
            }
            m_alone = ReadRow(m_file, at, m_tdef);
            if (m_alone)
                data = m_alone->bytes;
            else
                data.reset();
            return true;
        }
        if (m_walkFailure)
            std::rethrow_exception(m_walkFailure);
        if (m_walked)
            return false;
        Fill();
    }
}

int IndexOrderRows::NextSorted(RowPointer& at, std::optional<Bytes>& data) {
    std::uint32_t place = 0;
    Bytes record;
    try {
        if (!m_sorted->Next(place, record)) {
            if (m_sortedNext != m_sortedCount)
                throw TemporaryFileFailure("rows missing from a temporary file");
            m_sorted.reset();
            return 0;
        }
        if (place != m_sortedNext || record.size() < 4)
            throw TemporaryFileFailure("a temporary file gives back what was not written");
    } catch (const TemporaryFileFailure&) {
        FallBack();
        return -1;
    }
    ++m_sortedNext;
    ++m_handed;
    at = RowPointer::FromLE(Get32(record.data()));
    if (record.size() > 4) {
        m_alone.reset();
        data = Bytes(record.data() + 4, record.size() - 4);
        return 1;
    }
    m_alone = ReadRow(m_file, at, m_tdef);
    if (m_alone)
        data = m_alone->bytes;
    else
        data.reset();
    return 1;
}

void IndexOrderRows::FallBack() {
    m_sorted.reset();
    m_maySort = false;
    m_rows.clear();
    m_next = 0;
    m_stagedFrom = m_stagedEnd = 0;
    m_alone.reset();
    m_walked = false;
    m_walkFailure = nullptr;
    m_nextSize = m_limits.firstRows;
    // A snapshot's index gives the same rows again: the walk skips those
    // handed on already.
    try {
        m_walker.reset();
        m_walker.emplace(m_file, m_root, false);
        RowPointer row;
        for (std::uint64_t i = 0; i < m_handed; ++i) {
            if (!m_walker->NextRow(row)) {
                m_walked = true;
                break;
            }
        }
    } catch (const CDaoException&) {
        m_walkFailure = std::current_exception();
    }
}

bool IndexOrderRows::StartSorting() {
    try {
        // The first pointers, each with its place (pointer << 32 | place),
        // in memory; those past them through the file. Every held place is
        // smaller than every later one.
        const std::size_t heldMost = m_limits.heldBytes / sizeof(std::uint64_t);
        MappedVector<std::uint64_t> held;
        held.reserve(heldMost); // touched only as it fills
        std::unique_ptr<SortedRuns> later;
        std::uint32_t count = 0;
        const auto add = [&](RowPointer row) {
            const std::uint32_t pointer = row.page << 8 | row.row;
            if (held.size() < heldMost) {
                held.push_back(static_cast<std::uint64_t>(pointer) << 32 | count++);
                return;
            }
            if (!later)
                later = std::make_unique<SortedRuns>(m_limits.pointers);
            std::uint8_t bytes[4];
            Put32(bytes, count++);
            later->Add(pointer, bytes, sizeof bytes);
        };
        for (const RowPointer& row : m_rows)
            add(row);
        // The windows' memory goes, for the sort's (a fall back grows it
        // again): no row handed out points into it any more.
        FreeAll(m_rows);
        FreeAll(m_buffer);
        FreeAll(m_offsets);
        FreeAll(m_order);
        FreeAll(m_sorting);
        FreeAll(m_staged);
        FreeAll(m_staging);
        try {
            RowPointer row;
            for (;;) {
                if (count == std::numeric_limits<std::uint32_t>::max())
                    return false; // more than the places count: windows instead
                if (!m_walker->NextRow(row)) {
                    m_walked = true;
                    break;
                }
                add(row);
            }
        } catch (const CDaoException&) {
            // The rows before the damage are handed on first.
            m_walkFailure = std::current_exception();
        }
        // By pointer (page, then row); repeats of one pointer in the order
        // of their places. Sorted before the later pointers' merge takes
        // its buffers, so that the two never add up.
        {
            MappedVector<std::uint64_t> scratch;
            SortByUpperHalf(held, scratch);
        }
        if (later)
            later->Finish();
        auto rows = std::make_unique<SortedRuns>(
            SortLimits{m_limits.bufferBytes, m_limits.pointers.ways, m_limits.pointers.readBytes});
        rows->Expect(count);
        // The held pointers and the later ones merged by pointer; of one
        // pointer on both sides, the held ones first, their places being
        // the smaller. The held pointers read go back to the system as the
        // rows' run fills: the two together stay within the run's memory
        // and the pointers' alone.
        constexpr std::size_t kReleased = std::size_t{1} << 16;
        std::size_t i = 0, released = 0;
        bool laterLeft = false;
        std::uint32_t laterPointer = 0, laterPlace = 0;
        Bytes record;
        const auto nextLater = [&] {
            laterLeft = later && later->Next(laterPointer, record);
            if (!laterLeft)
                return;
            if (record.size() != 4)
                throw TemporaryFileFailure("a temporary file gives back what was not written");
            laterPlace = Get32(record.data());
        };
        nextLater();
        ReadInPageOrder(
            [&](std::uint32_t& pointer, std::uint32_t& place) {
                if (i - released >= kReleased) {
                    ReleaseUsed(held.data() + released, held.data() + i);
                    released = i;
                }
                if (i < held.size() &&
                    (!laterLeft || static_cast<std::uint32_t>(held[i] >> 32) <= laterPointer)) {
                    pointer = static_cast<std::uint32_t>(held[i] >> 32);
                    place = static_cast<std::uint32_t>(held[i++]);
                    return true;
                }
                if (!laterLeft)
                    return false;
                pointer = laterPointer;
                place = laterPlace;
                nextLater();
                return true;
            },
            *rows);
        FreeAll(held);
        later.reset();
        rows->Finish();
        m_sorted = std::move(rows);
        m_sortedCount = count;
        m_sortedNext = 0;
        return true;
    } catch (const TemporaryFileFailure&) {
        return false;
    }
}

template <class NextPointer> void IndexOrderRows::ReadInPageOrder(NextPointer next, SortedRuns& rows) {
    constexpr std::size_t kGroupRows = std::size_t{1} << 14; // a bound for an index that repeats a row
    const PageNo pages = m_file.pageCount();
    std::uint32_t pointer = 0, place = 0;
    PageNo first = 0, last = 0;
    m_group.clear();
    while (next(pointer, place)) {
        const PageNo page = pointer >> 8;
        if (page >= pages) {
            // Read alone, to say so.
            std::uint8_t head[4];
            Put32(head, pointer);
            rows.Add(place, head, sizeof head);
            continue;
        }
        if (!m_group.empty() && (page - last > m_limits.gapPages + 1 || page - first >= m_limits.runPages ||
                                 m_group.size() >= kGroupRows)) {
            TakeGroup(first, last, rows);
            m_group.clear();
        }
        if (m_group.empty())
            first = page;
        last = page;
        m_group.emplace_back(pointer, place);
    }
    if (!m_group.empty())
        TakeGroup(first, last, rows);
}

bool IndexOrderRows::OfTheTable(const Bytes& page) const {
    return page.U8(0) == kPageData && page.U32(m_file.format().dataTdefOffset) == m_tdef;
}

void IndexOrderRows::TakeGroup(PageNo first, PageNo last, SortedRuns& rows) {
    const Format& f = m_file.format();
    const std::size_t pageSize = static_cast<std::size_t>(f.pageSize);
    m_pages.resize(m_limits.runPages * pageSize);
    bool readable = true;
    try {
        m_file.ReadPages(first, last - first + 1, m_pages.data());
    } catch (const CDaoException&) {
        readable = false; // each of these rows says what is wrong at its turn
    }
    // Bytes no run would hold are read alone too.
    const std::size_t largest = std::min<std::size_t>(0xFFFF - 4, m_limits.bufferBytes);
    PageNo checked = 0;
    bool usable = false;
    for (std::size_t k = 0; k < m_group.size(); ++k) {
        const auto [pointer, place] = m_group[k];
        const RowPointer at = RowPointer::FromLE(pointer);
        std::uint8_t head[4];
        Put32(head, pointer);
        Bytes bytes;
        if (readable) {
            const Bytes page(m_pages.data() + static_cast<std::size_t>(at.page - first) * pageSize, pageSize);
            if (k == 0 || at.page != checked) {
                checked = at.page;
                usable = OfTheTable(page);
            }
            if (usable) {
                try {
                    const RowSlot slot = LocateRowIn(page, at.page, at.row, f);
                    if (!slot.deleted && !slot.overflow && slot.bytes.size() + 4 + 18 <= largest)
                        bytes = slot.bytes;
                } catch (const CDaoException&) {
                }
            }
        }
        rows.Add(place, head, sizeof head, bytes.data(), bytes.size());
    }
}

void IndexOrderRows::Stage(std::size_t from) {
    // The rows lie in the buffer in page order, scattered for the index's
    // order: the next few are gathered at once, which keeps many of their
    // reads from memory under way together, and are then decoded from
    // bytes at hand.
    m_stagedFrom = from;
    m_stagedEnd = std::min(m_rows.size(), from + kStaged);
    m_staged.resize(m_stagedEnd - from);
    m_staging.clear();
    for (std::size_t i = from; i < m_stagedEnd; ++i) {
        if (i + kAhead < m_stagedEnd && m_offsets[i + kAhead] != kReadAlone) {
            const std::uint8_t* ahead = m_buffer.data() + m_offsets[i + kAhead];
            for (int line = 0; line < 4; ++line)
                __builtin_prefetch(ahead + 64 * line);
        }
        const std::uint32_t offset = m_offsets[i];
        if (offset == kReadAlone) {
            m_staged[i - from] = kReadAlone;
            continue;
        }
        const std::uint8_t* row = m_buffer.data() + offset;
        const std::size_t length = 2 + static_cast<std::size_t>(row[0] | row[1] << 8);
        m_staged[i - from] = static_cast<std::uint32_t>(m_staging.size());
        m_staging.insert(m_staging.end(), row, row + length);
    }
}

void IndexOrderRows::Fill() {
    m_rows.clear();
    m_buffer.clear();
    m_alone.reset();
    m_next = 0;
    m_stagedFrom = m_stagedEnd = 0;
    const std::size_t size = m_nextSize;
    // A large window looks one row past the largest: with more left than
    // that, windows would read the table's pages again and again.
    const bool mayOutgrow = m_maySort && size >= m_limits.sortFromRows;
    const std::size_t gather = mayOutgrow ? m_limits.maxRows + 1 : size;
    try {
        RowPointer row;
        while (m_rows.size() < gather) {
            if (!m_walker->NextRow(row)) {
                m_walked = true;
                break;
            }
            m_rows.push_back(row);
        }
    } catch (const CDaoException&) {
        // The rows before the damage are handed on first, as a walk row
        // by row would have.
        m_walkFailure = std::current_exception();
    }
    if (mayOutgrow && m_rows.size() > m_limits.maxRows) {
        if (!StartSorting())
            FallBack();
        return;
    }
    m_offsets.assign(m_rows.size(), kReadAlone);

    // By page, and in the index's order within a page.
    m_order.resize(m_rows.size());
    bool inPageOrder = true;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_order[i] = static_cast<std::uint64_t>(m_rows[i].page) << 32 | i;
        if (i > 0 && m_rows[i].page < m_rows[i - 1].page)
            inPageOrder = false;
    }
    // Stable: rows of one page stay in the index's order.
    if (!inPageOrder)
        SortByUpperHalf(m_order, m_sorting);

    const PageNo pages = m_file.pageCount();
    std::size_t taken = 0;
    bool full = false;
    for (std::size_t i = 0; i < m_order.size() && !full;) {
        const PageNo first = PageOf(m_order[i]);
        // Pages past the end are read alone, to say so.
        if (first >= pages)
            break;
        PageNo last = first;
        std::size_t j = i + 1;
        for (; j < m_order.size(); ++j) {
            const PageNo p = PageOf(m_order[j]);
            if (p >= pages || p - last > m_limits.gapPages + 1 || p - first >= m_limits.runPages)
                break;
            last = p;
        }
        taken += TakeRun(i, j, first, last - first + 1, full);
        i = j;
    }
    // A window whose rows outgrew the buffer is followed by one that fits.
    // One whose rows already lay in page order (the primary key's order of
    // a table filled in key order, most often) read its pages once each
    // anyway: a larger one would gain nothing and hold more.
    if (full)
        m_nextSize = std::max(m_limits.firstRows, taken);
    else if (!inPageOrder)
        m_nextSize = std::min(size * 4, m_limits.maxRows);
}

std::size_t IndexOrderRows::TakeRun(std::size_t from, std::size_t to, PageNo first, PageNo pages,
                                    bool& full) {
    const Format& f = m_file.format();
    const std::size_t pageSize = static_cast<std::size_t>(f.pageSize);
    m_pages.resize(m_limits.runPages * pageSize);
    try {
        m_file.ReadPages(first, pages, m_pages.data());
    } catch (const CDaoException&) {
        return 0; // each of these rows says what is wrong at its turn
    }
    std::size_t taken = 0;
    PageNo checked = 0;
    bool usable = false;
    for (std::size_t k = from; k < to; ++k) {
        const std::size_t place = PlaceOf(m_order[k]);
        const RowPointer at = m_rows[place];
        const Bytes page(m_pages.data() + static_cast<std::size_t>(at.page - first) * pageSize, pageSize);
        if (k == from || at.page != checked) {
            checked = at.page;
            usable = OfTheTable(page);
        }
        if (!usable)
            continue;
        RowSlot slot;
        try {
            slot = LocateRowIn(page, at.page, at.row, f);
        } catch (const CDaoException&) {
            continue;
        }
        if (slot.deleted || slot.overflow || slot.bytes.empty())
            continue;
        const std::size_t length = slot.bytes.size();
        if (m_buffer.size() + 2 + length > m_limits.bufferBytes) {
            full = true;
            break;
        }
        // Room for the whole buffer at once: growing it step by step would
        // hold the old and the new copy together. Only what is filled is
        // ever touched.
        if (m_buffer.capacity() < m_limits.bufferBytes)
            m_buffer.reserve(m_limits.bufferBytes);
        const std::size_t offset = m_buffer.size();
        m_offsets[place] = static_cast<std::uint32_t>(offset);
        m_buffer.resize(offset + 2 + length);
        std::uint8_t* into = m_buffer.data() + offset;
        into[0] = static_cast<std::uint8_t>(length);
        into[1] = static_cast<std::uint8_t>(length >> 8);
        std::memcpy(into + 2, slot.bytes.data(), length);
        ++taken;
    }
    return taken;
}

} // namespace store::jet
