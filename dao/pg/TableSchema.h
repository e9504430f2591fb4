#pragma once
// One table as the catalog describes it: columns with their types,
// defaults and constraints; indexes that can be walked and sought (plain
// b-tree indexes on columns, no partial ones); CHECK constraints; and
// whether a row's write can fail in ways that only a savepoint can undo.
//
// Rows are addressed by a single integer primary key where the table has
// one, otherwise by ctid, which changes when a row is updated: the table
// follows its own updates, and rows others change meanwhile are missed, as
// a Jet bookmark of a row another user changed is.
#include "ColumnType.h"
#include "Connection.h"

#include <memory>
#include <string>
#include <vector>

namespace store::pg {

struct Column {
    std::string name;    // UTF-8, as in the catalog
    std::string typeSql; // the declared type, as the server prints it
    ColumnType type;
    bool notNull = false; // the column's NOT NULL or its domain's
    bool hasDefault = false;
    std::string defaultSql;      // the default expression, as the server prints it
    bool autoNumber = false;     // serial or identity
    bool identityAlways = false; // GENERATED ALWAYS AS IDENTITY
    bool generated = false;      // GENERATED ALWAYS AS (...): read, never written
    bool checkedDomain = false;  // a domain with CHECK constraints
    std::string sequence;        // the sequence of an autonumber, as regclass text
    Oid collation = 0;
};

struct IndexDef {
    std::string sqlName;
    CString name; // as DAO shows it
    std::vector<int> columns;
    std::vector<bool> descending, nullsFirst;
    bool unique = false, primary = false, nullsNotDistinct = false;
};

struct CheckDef {
    std::string name;
    std::string expression; // as the server prints it
    std::vector<int> columns;
};

struct TableSchema {
    Oid oid = 0;
    std::string qualified; // "schema"."table"
    CString name;          // Windows-1251, for messages and DAO
    std::vector<Column> columns;
    std::vector<CString> fieldNames;
    std::vector<IndexDef> indexes; // DAO's order: the primary key first, as "PrimaryKey"
    std::vector<CheckDef> checks;
    int rowidColumn = -1;   // the integer primary key; -1: rows are addressed by ctid
    std::string rowidSql;   // quoted column or ctid
    std::string selectList; // rowid, then every column in the form it is read
    bool canSelect = true, canInsert = true, canUpdate = true;
    bool deferrableUnique = false; // no ON CONFLICT then
    // Why a row's write goes between a savepoint and its release; empty
    // when every refusal is foreseen and the statement cannot fail.
    std::string savepointReason;
    std::shared_ptr<const RowLabel> label;
    std::vector<int> labelColumns;
};

// Reads the definition of the table `oid`; throws CDaoException.
std::shared_ptr<TableSchema> LoadTableSchema(Connection& conn, Oid oid, const std::string& schemaName,
                                             const std::string& tableName);

} // namespace store::pg
