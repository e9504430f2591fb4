#pragma once
// One PostgreSQL table seen as a DAO table.
//
// Writes. A refused row must undo only itself, but the server throws away
// the whole transaction when any statement in it fails. So a row's write
// is made so that it cannot fail where every refusal can be foreseen: the
// values are checked before they are sent (ValueText), NOT NULL is checked
// here, an INSERT skips a row that clashes with a unique index (ON CONFLICT
// DO NOTHING), an UPDATE skips a row whose new key another row holds, and
// both skip a row that breaks a CHECK constraint, which the statement
// itself evaluates; a skipped row is then explained by a second look
// (which constraint, which index). Where the table has something no check
// beforehand can foresee (triggers, foreign keys, rules, row security,
// domains with checks, types only the server parses, missing privileges,
// a server that converts our text to another encoding), each row goes
// between a savepoint and its release instead, in the same round trip.
//
// Seek and Read. A seek fetches the whole row, which the following Read
// takes without another round trip.
#include "Connection.h"
#include "TableSchema.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace store::pg {

class PgTable : public Table {
public:
    PgTable(std::shared_ptr<Connection> connection, std::shared_ptr<TableSchema> schema, bool forWrite);

    const CString& Name() const override { return m_schema->name; }
    const std::vector<CDaoFieldInfo>& Fields() const override { return m_fields; }
    const std::vector<CDaoIndexInfo>& Indexes() const override { return m_indexes; }
    CString ValidationRule() const override { return m_tableRule; }

    long RowCount() override;
    std::unique_ptr<Cursor> Scan(int index) override;
    void Read(RowId id, Row& values) override;
    bool Seek(int index, const Row& key, RowId& found) override;

    // A VT_EMPTY value means "not given": Insert leaves the column to its
    // default, Update leaves it as it is. An autonumber given as Null is
    // numbered by the server.
    RowId Insert(const Row& values) override;
    void Update(RowId id, const Row& values) override;
    bool IsReadOnly() const override;
    bool AppliesOwnDefaults() const override { return true; }
    int IndexByOtherName(const CString& name) const override;

    // Why rows go between savepoints; empty when they need none.
    const std::string& SavepointReason() const { return m_schema->savepointReason; }

private:
    struct Statement {
        std::string sql;
        std::vector<Oid> types;
        std::vector<int> columns; // the column each parameter carries; -1: the row's id
        bool savepoint = false;
    };

    void CheckWritable() const;
    void CheckRowSize(const Row& values) const;
    void CheckRequired(const Row& values, bool inserting) const;
    std::vector<bool> WrittenColumns(const Row& values, bool inserting) const;
    const Statement& InsertStatement(const std::vector<bool>& written);
    const Statement& UpdateStatement(const std::vector<bool>& written);
    const Statement& SeekStatement(int index, const std::vector<bool>& nulls);
    std::string Guard(const std::vector<std::string>& sources) const;
    // The next parameter carries the column's value; its text in SQL.
    std::string AddParam(Statement& st, int column) const;
    // The parameter that carries the column's value; empty when none does.
    std::string ParamFor(const Statement& st, int column) const;
    Params Bind(const Statement& st, const Row& values, RowId id) const;
    Result Run(const Statement& st, const Params& params);
    [[noreturn]] void Refused(const Result& result, bool undone);
    [[noreturn]] void Diagnose(const Row& values, bool inserting, RowId id);
    void DecodeRow(const Result& result, int row, RowId id, Row& values) const;
    RowId RowIdOf(const Result& result, int row) const;
    std::string RowIdText(RowId id) const;
    RowId Resolve(RowId id) const;
    void NoteWrite(const Row& values, RowId id);
    CString Context(const char* what) const;

    std::shared_ptr<Connection> m_conn;
    std::shared_ptr<TableSchema> m_schema;
    bool m_forWrite;
    std::vector<CDaoFieldInfo> m_fields;
    std::vector<CDaoIndexInfo> m_indexes;
    CString m_tableRule;
    std::map<std::vector<bool>, Statement> m_insert, m_update;
    std::map<std::pair<int, std::vector<bool>>, Statement> m_seek;
    // Rows this table updated moved to new ids (ctid, or a changed key).
    std::map<RowId, RowId> m_moved;
    // The row the last seek or read found, while nothing was written since.
    struct Cached {
        bool valid = false;
        RowId id = 0;
        std::uint64_t stamp = 0;
        Row values;
    } m_cache;
};

} // namespace store::pg
