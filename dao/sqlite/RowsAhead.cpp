#include "RowsAhead.h"

#include "SqliteTable.h"

#include <algorithm>
#include <limits>

namespace store::sqlite {

bool RowsAhead::CurrentAt(sqlite3_int64 changes) const {
    return m_valid && m_conn.InTransaction() && m_conn.TransactionNumber() == m_transaction &&
           changes == m_changes;
}

bool RowsAhead::Current() const {
    return CurrentAt(sqlite3_total_changes64(m_conn.Handle()));
}

RowsAhead::Answer RowsAhead::Seek(RowId id, Row& values) {
    const sqlite3_int64 changes = sqlite3_total_changes64(m_conn.Handle());
    if (changes != m_lastChanges)
        m_quiet = 0;
    m_lastChanges = changes;
    ++m_quiet;
    if (!Current())
        m_valid = false;
    if (Covers(id))
        return FromRows(id, values);
    if (m_pause > 0) {
        --m_pause;
        return Answer::Unknown;
    }
    if (m_quiet < kQuietSeeks || !m_conn.InTransaction())
        return Answer::Unknown;
    Read(id);
    // Not covered when the row itself could not be read.
    return Covers(id) ? FromRows(id, values) : Answer::Unknown;
}

RowsAhead::Ahead* RowsAhead::Find(RowId id) {
    // Seeks ascend: the row after the one found last is the likely one.
    if (m_next < m_count && m_rows[m_next].id == id)
        return &m_rows[m_next++];
    const auto end = m_rows.begin() + static_cast<std::ptrdiff_t>(m_count);
    const auto it =
        std::lower_bound(m_rows.begin(), end, id, [](const Ahead& a, RowId wanted) { return a.id < wanted; });
    if (it == end || it->id != id)
        return nullptr;
    m_next = static_cast<std::size_t>(it - m_rows.begin()) + 1;
    return &*it;
}

void RowsAhead::Wrote(RowId id, bool added, sqlite3_int64 before) {
    const sqlite3_int64 after = sqlite3_total_changes64(m_conn.Handle());
    if (after != before + 1)
        return; // the next seek sees the count moved, and forgets the rows
    // The table's own writes of one row each do not end a run of seeks.
    if (m_lastChanges == before)
        m_lastChanges = after;
    // The rows were as stored just before this write.
    if (!CurrentAt(before))
        return;
    m_changes = after;
    if (!Covers(id))
        return;
    if (added) {
        // A row the reading did not see: the rows up to it are left to the
        // seeks themselves, those after it still answer for their rowids.
        if (id >= m_to)
            m_valid = false;
        else
            m_from = id + 1;
        return;
    }
    Ahead* const it = Find(id);
    if (!it)
        m_valid = false; // not as read: nothing read ahead is trusted
    else
        it->taken = true; // its values are no longer what is stored
}

RowsAhead::Answer RowsAhead::FromRows(RowId id, Row& values) {
    Ahead* const it = Find(id);
    if (!it)
        return Answer::Missing;
    if (it->taken)
        return Answer::Unknown;
    // Each row is sought once in an ascending walk: its values are handed
    // over, not copied.
    values.swap(it->values);
    it->taken = true;
    ++m_hits;
    return Answer::Found;
}

void RowsAhead::Read(RowId from) {
    // As many rows as the last reading found use for: sparse keys read few
    // (and a reading that served only its first row pauses the reading),
    // a dense run more.
    if (m_count > 0) {
        if (m_hits <= 1) {
            // After the pause the next reading starts afresh, small.
            m_pause = 256;
            m_size = kMinRows;
            m_valid = false;
            m_count = 0;
            m_hits = 0;
            return;
        }
        // Against the rows the last reading found (m_rows keeps the room
        // of the largest one).
        m_size = m_hits * 2 >= m_count ? std::min(m_size * 2, kMaxRows) : std::max(m_size / 2, kMinRows);
    }
    m_valid = false;
    m_count = 0;
    m_hits = 0;
    m_next = 0;
    if (!m_statement)
        m_statement =
            m_conn.TryPrepare("SELECT " + m_schema.selectList + " FROM " + QuoteIdentifier(m_schema.sqlName) +
                              " WHERE " + m_schema.rowid + " >= ?1 ORDER BY " + m_schema.rowid + " LIMIT ?2");
    if (!m_statement)
        return;
    ResetGuard reset(m_statement.get());
    sqlite3_bind_int64(m_statement.get(), 1, from);
    sqlite3_bind_int64(m_statement.get(), 2, static_cast<sqlite3_int64>(m_size));
    RowId to = std::numeric_limits<RowId>::max();
    for (;;) {
        const int rc = sqlite3_step(m_statement.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            return; // the seek itself says what is wrong
        const RowId id = sqlite3_column_int64(m_statement.get(), 0);
        // The rows of the last reading are read over, keeping the room of
        // their texts (and of the rows handed over in their place).
        if (m_rows.size() == m_count)
            m_rows.emplace_back();
        Ahead& row = m_rows[m_count];
        row.id = id;
        row.taken = false;
        try {
            ReadRowValues(m_schema, m_statement.get(), id, row.values);
        } catch (const CDaoException&) {
            // A value this field cannot hold: the seek of that row reads it
            // itself and says so; the rows before it are answered here.
            to = id - 1;
            break;
        }
        if (++m_count == m_size) {
            to = id;
            break;
        }
    }
    m_from = from;
    m_to = to;
    m_transaction = m_conn.TransactionNumber();
    m_changes = sqlite3_total_changes64(m_conn.Handle());
    m_valid = true;
}

} // namespace store::sqlite
