#pragma once
// Rows read ahead for seeks by the rowid that come in ascending order, as
// an import's do when its file is in the primary key's order and the key
// is the rowid: a statement run per seek costs SQLite more than the seek
// itself, so once a run of seeks has had no write between them but the
// table's own, one statement reads the next rows in rowid order, and the
// seeks that follow are answered from them -- found, with the values a
// seek would read, or not there. Only inside the connection's write transaction, so
// that no other connection can write meanwhile, and only while nothing has
// been written through the connection since the rows were read but the
// table's own writes of one row each (told through Wrote): the row changed
// or added is then left to its own seek, the others are still as stored.
// A seek the rows cannot answer (outside their range, sought again, after
// a row that could not be read) is left to the seek itself, which then
// gives its own result or error.
#include "Connection.h"
#include "dao/Store.h"

#include <cstdint>
#include <vector>

namespace store::sqlite {

struct Schema;

class RowsAhead {
public:
    enum class Answer { Unknown, Found, Missing };

    RowsAhead(Connection& conn, const Schema& schema) : m_conn(conn), m_schema(schema) {}
    // Found: `values` holds the row's values.
    Answer Seek(RowId id, Row& values);
    // The table's own INSERT (`added`) or UPDATE of row `id` went through;
    // `before` is the connection's count of changes before it. A write
    // that changed any other row too (a trigger's) forgets the rows.
    void Wrote(RowId id, bool added, sqlite3_int64 before);

private:
    struct Ahead {
        RowId id = 0;
        Row values;
        bool taken = false;
    };
    static constexpr int kQuietSeeks = 8; // seeks with no write between them before reading ahead
    static constexpr std::size_t kMinRows = 8, kMaxRows = 256;

    bool Current() const;
    // As Current, with the connection's count of changes at `changes`.
    bool CurrentAt(sqlite3_int64 changes) const;
    bool Covers(RowId id) const { return m_valid && id >= m_from && id <= m_to; }
    void Read(RowId from);
    // The row of that rowid among those read last, if there is one.
    Ahead* Find(RowId id);
    Answer FromRows(RowId id, Row& values);

    Connection& m_conn;
    const Schema& m_schema;
    Statement m_statement;
    std::vector<Ahead> m_rows; // the first m_count of them read last
    std::size_t m_count = 0;
    std::size_t m_next = 0; // after the row found last: where Find looks first
    bool m_valid = false;
    RowId m_from = 0, m_to = 0; // the rowids the rows answer for
    std::uint64_t m_transaction = 0;
    sqlite3_int64 m_changes = -1;
    sqlite3_int64 m_lastChanges = -1; // at the last seek
    int m_quiet = 0;
    std::size_t m_size = kMinRows; // rows read next time
    std::size_t m_hits = 0;        // of the rows read last
    int m_pause = 0;               // seeks before reading ahead again
};

} // namespace store::sqlite
