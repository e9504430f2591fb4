#pragma once
// One SQLite table seen as a DAO table: its columns as typed fields, its
// primary key and indexes as DAO indexes, rows addressed by rowid.
//
// Index names: the primary key, an INTEGER PRIMARY KEY too, is
// "PrimaryKey"; a UNIQUE constraint's automatic index is named after its
// fields, "<Field>_Unique" or "<Field1>_<Field2>_Unique"; other indexes
// keep their names. A name already taken gets "_2", "_3"... Indexes on
// expressions are left out: they have no fields to seek by.
#include "ColumnType.h"
#include "Connection.h"
#include "RowsAhead.h"
#include "StatementsByColumns.h"
#include "dao/Store.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace store::sqlite {

struct Column {
    std::string name; // UTF-8, as in the file
    ColumnType type;
    bool notNull = false;
    bool hasDefault = false;
    bool generated = false;  // GENERATED ALWAYS AS: read, never written
    bool rowidAlias = false; // INTEGER PRIMARY KEY: the autonumber field
};

struct IndexKey {
    std::string sqlName; // empty for the INTEGER PRIMARY KEY, which is the rowid
    std::vector<int> columns;
    std::vector<bool> descending;
    std::vector<std::string> collations;
};

// What a table's cursors need after the table object itself is gone.
struct Schema {
    std::string sqlName;
    CString name;
    std::vector<Column> columns;
    std::vector<CString> fieldNames;
    std::string rowid;      // a name of the rowid that no column hides
    std::string selectList; // rowid first, then every column
    bool utf8 = false;      // the database's text encoding is UTF-8
};

// Every column of the row `stmt` stands on (the rowid first, then the
// columns in order, as selectList names them) into `values`.
void ReadRowValues(const Schema& schema, sqlite3_stmt* stmt, RowId id, Row& values);

class SqliteTable : public Table {
public:
    SqliteTable(std::shared_ptr<Connection> connection, const std::string& sqlName, bool forWrite);

    const CString& Name() const override { return m_schema->name; }
    const std::vector<CDaoFieldInfo>& Fields() const override { return m_fields; }
    const std::vector<CDaoIndexInfo>& Indexes() const override { return m_indexes; }

    long RowCount() override;
    std::unique_ptr<Cursor> Scan(int index) override;
    void Read(RowId id, Row& values) override;
    bool Seek(int index, const Row& key, RowId& found) override;
    bool SeekRead(int index, const Row& key, RowId& found, Row& values) override;

    // A VT_EMPTY value means "not given": Insert leaves the column to its
    // DEFAULT, Update leaves it as it is. Update writes only what changes.
    RowId Insert(const Row& values) override;
    void Update(RowId id, const Row& values) override;
    void UpdateAsRead(RowId id, const Row& values, const Row& asRead) override;
    bool IsReadOnly() const override { return m_readOnly; }
    bool AppliesOwnDefaults() const override { return true; }

private:
    void LoadColumns();
    void LoadIndexes();
    void CheckWritable() const;
    void JoinWrite();
    void CheckRowSize(const Row& values) const;
    void CheckRequired(const Row& values, bool inserting) const;
    const std::vector<bool>& WrittenColumns(const Row& values, bool inserting);
    Statement& InsertStatement(const std::vector<bool>& written);
    Statement& UpdateStatement(const std::vector<bool>& written);
    const IndexKey& Key(int index) const;
    // The statement finding a row by the index's key; `withRow` selects
    // every column as well as the rowid.
    Statement& SeekStatement(int index, bool withRow);
    bool StepSeek(int index, Statement& stmt, const Row& key, RowId& found);
    void NoteRead(RowId id);
    bool ReadIsCurrent(RowId id) const;
    void WriteChanges(RowId id, const Row& values, const Row* stored);
    // Where the text bound to a parameter (counted from 0) is kept while
    // the statement runs, when the value needs converting first.
    std::string& BindRoom(size_t parameter);
    // Runs one prepared write as its own savepoint; a refusal undoes it.
    void RunWrite(sqlite3_stmt* stmt);
    // Tells the rows read ahead of a row this table wrote; `before` is the
    // connection's count of changes before the write.
    void NoteWritten(RowId id, bool added, sqlite3_int64 before);
    [[noreturn]] void Refuse(int rc, int extended, const std::string& message, const CString& afterLoss);

    std::shared_ptr<Connection> m_conn;
    std::shared_ptr<Schema> m_schema;
    std::vector<CDaoFieldInfo> m_fields;
    std::vector<CDaoIndexInfo> m_indexes;
    std::vector<IndexKey> m_keys;
    bool m_readOnly;
    bool m_hasTriggers = false; // a row is then more than one statement
    Statement m_read, m_count;
    std::vector<Statement> m_seek, m_seekRead;
    // The last row Read or SeekRead handed out, to know it unchanged.
    RowId m_readId = 0;
    std::uint64_t m_readTransaction = 0;
    sqlite3_int64 m_readChanges = -1;
    StatementsByColumns m_insert, m_update;
    std::vector<bool> m_written;
    Row m_current;                      // the row as stored, to see what an Update changes
    std::deque<std::string> m_bindRoom; // grows without moving what is bound
    RowsAhead m_ahead;                  // for seeks by the rowid
};

} // namespace store::sqlite
