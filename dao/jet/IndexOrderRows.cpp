#include "IndexOrderRows.h"

#include <algorithm>
#include <cstring>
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
    : m_file(file), m_tdef(tdef), m_limits(window), m_walker(file, root) {
    m_limits.firstRows = std::max<std::size_t>(m_limits.firstRows, 1);
    m_limits.maxRows = std::max(m_limits.maxRows, m_limits.firstRows);
    m_limits.runPages = std::max<std::size_t>(m_limits.runPages, 1);
    // The walk starts small: a recordset opened and moved back to its
    // first row several times asks for the first rows only.
    m_nextSize = m_limits.firstRows;
}

bool IndexOrderRows::Next(RowPointer& at, std::optional<Bytes>& data) {
    for (;;) {
        if (m_next < m_rows.size()) {
            const std::size_t i = m_next++;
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

void IndexOrderRows::SortByPage() {
    // Page numbers have 24 bits: two passes of a radix sort on 12 each,
    // stable, so that rows of one page stay in the index's order.
    constexpr int kBits = 12;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    m_sorting.resize(m_order.size());
    std::vector<std::uint32_t> counts(kBuckets);
    for (int pass = 0; pass < 2; ++pass) {
        const int shift = 32 + pass * kBits;
        std::fill(counts.begin(), counts.end(), 0u);
        for (const std::uint64_t o : m_order)
            ++counts[(o >> shift) & (kBuckets - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : counts)
            sum += std::exchange(c, sum);
        for (const std::uint64_t o : m_order)
            m_sorting[counts[(o >> shift) & (kBuckets - 1)]++] = o;
        m_order.swap(m_sorting);
    }
}

void IndexOrderRows::Fill() {
    m_rows.clear();
    m_buffer.clear();
    m_alone.reset();
    m_next = 0;
    m_stagedFrom = m_stagedEnd = 0;
    const std::size_t size = m_nextSize;
    try {
        RowPointer row;
        while (m_rows.size() < size) {
            if (!m_walker.NextRow(row)) {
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
    m_offsets.assign(m_rows.size(), kReadAlone);

    // By page, and in the index's order within a page.
    m_order.resize(m_rows.size());
    bool inPageOrder = true;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_order[i] = static_cast<std::uint64_t>(m_rows[i].page) << 32 | i;
        if (i > 0 && m_rows[i].page < m_rows[i - 1].page)
            inPageOrder = false;
    }
    if (!inPageOrder)
        SortByPage();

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
            usable = page.U8(0) == kPageData && page.U32(f.dataTdefOffset) == m_tdef;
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
