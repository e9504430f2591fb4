#include "IndexOrderRows.h"

#include <algorithm>
#include <cstring>

namespace store::jet {

namespace {
PageNo PageOf(std::uint64_t order) {
    return static_cast<PageNo>(order >> 32);
}
std::size_t PlaceOf(std::uint64_t order) {
    return static_cast<std::uint32_t>(order);
}
} // namespace

IndexWindow& IndexWindowSetting() {
    static IndexWindow window;
    return window;
}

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
            // The rows lie in the buffer in page order: the next ones are
            // asked for while this one is decoded.
            if (i + kAhead < m_rows.size() && m_offsets[i + kAhead] != kReadAlone) {
                const std::uint8_t* ahead = m_buffer.data() + m_offsets[i + kAhead];
                for (std::size_t line = 0; line < kAheadBytes; line += 64)
                    __builtin_prefetch(ahead + line);
            }
            if (const std::uint32_t offset = m_offsets[i]; offset != kReadAlone) {
                m_alone.reset();
                const std::uint8_t* row = m_buffer.data() + offset;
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

void IndexOrderRows::Fill() {
    m_rows.clear();
    m_buffer.clear();
    m_alone.reset();
    m_next = 0;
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
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_order[i] = static_cast<std::uint64_t>(m_rows[i].page) << 32 | i;
    std::sort(m_order.begin(), m_order.end());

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
    m_nextSize = full ? std::max(m_limits.firstRows, taken) : std::min(size * 4, m_limits.maxRows);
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
        m_offsets[place] = static_cast<std::uint32_t>(m_buffer.size());
        const std::uint8_t size[2] = {static_cast<std::uint8_t>(length),
                                      static_cast<std::uint8_t>(length >> 8)};
        m_buffer.insert(m_buffer.end(), size, size + 2);
        m_buffer.insert(m_buffer.end(), slot.bytes.data(), slot.bytes.data() + length);
        ++taken;
    }
    return taken;
}

} // namespace store::jet
