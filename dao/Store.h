#pragma once
// What a database engine behind CDaoDatabase provides: tables of typed
// fields with indexes, Null, seek by index, insert and update. The SQLite
// store and the Jet engine implement it; nothing above dao/ sees a store.
//
// Values are COleVariant in the form DAO hands them out for the field's
// type (Boolean VT_BOOL, Byte VT_UI1, Integer VT_I2, Long VT_I4, Currency
// VT_CY, Single VT_R4, Double VT_R8, Date VT_DATE, Text and Memo VT_BSTR in
// Windows-1251, GUID VT_BSTR "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// Decimal VT_DECIMAL, Binary and OLE Object VT_BYTEARRAY, missing VT_NULL).
// Values given to Insert and Update are already in that form: the DAO layer
// converts and checks them first.
//
// Every failure is a CDaoException with a DAO error number (DaoTypes.h)
// and a Russian text that names the table, field or index concerned.
#include "DaoTypes.h"
#include "platform/Exceptions.h"
#include "platform/OleVariant.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace store {

// How long a store may keep accepted writes before it makes them durable:
// the work a killed run can lose. Tests shorten it.
inline std::chrono::milliseconds& CommitIntervalSetting() {
    static std::chrono::milliseconds interval{1000};
    return interval;
}
inline std::chrono::milliseconds CommitInterval() {
    return CommitIntervalSetting();
}

using Row = std::vector<COleVariant>; // one value per field, in field order
using RowId = std::int64_t;           // a store's own handle of a row

// Walks rows in one order. Positions stay valid while the table is open and
// unchanged by others.
class Cursor {
public:
    virtual ~Cursor() = default;
    // The next row's handle and values; false after the last row.
    virtual bool Next(RowId& id, Row& values) = 0;
};

class Table {
public:
    virtual ~Table() = default;

    virtual const CString& Name() const = 0;
    virtual const std::vector<CDaoFieldInfo>& Fields() const = 0;
    virtual const std::vector<CDaoIndexInfo>& Indexes() const = 0;
    // An index that also answers to a name other than the one Indexes()
    // gives it (a server's primary key, listed as "PrimaryKey", by its own
    // name as well); -1 when none does.
    virtual int IndexByOtherName(const CString& name) const { return -1; }
    // The table-level validation rule and its text; empty when none.
    virtual CString ValidationRule() const { return {}; }
    virtual CString ValidationText() const { return {}; }

    virtual long RowCount() = 0;

    // Rows in the order of index number `index` (into Indexes()), or in the
    // table's natural order for -1.
    virtual std::unique_ptr<Cursor> Scan(int index) = 0;
    virtual void Read(RowId id, Row& values) = 0;
    // Exact match of all of the index's fields, key values in index field
    // order (VT_NULL matches Null). Keys come in the field's own form.
    virtual bool Seek(int index, const Row& key, RowId& found) = 0;
    // Seek, and the found row's values read as Read gives them. A store that
    // finds and reads a row in one step does both here.
    virtual bool SeekRead(int index, const Row& key, RowId& found, Row& values) {
        if (!Seek(index, key, found))
            return false;
        Read(found, values);
        return true;
    }

    // On Insert a VT_EMPTY value means "not given". The DAO layer fills in
    // the fields' DefaultValue expressions itself; a store whose defaults it
    // cannot see (SQLite's DEFAULT clauses) says so here and applies them,
    // any other store receives Null instead.
    virtual bool AppliesOwnDefaults() const { return false; }

    // Writing. A refused row leaves the table exactly as it was and throws.
    // The store may group writes (no flush per row), making them durable at
    // a row boundary at most about CommitInterval() after the last time;
    // they are durable once Commit returns or the database is closed. A
    // failure to make them durable comes out of the Insert or Update that
    // set it off, as kDiskIO, with Writes().stopped set.
    virtual RowId Insert(const Row& values) = 0;
    virtual void Update(RowId id, const Row& values) = 0;
    // Update by a caller that holds the row's values as this table last
    // handed them out (Read or SeekRead of that row, nothing written since
    // by the caller): a store may take them for the stored row instead of
    // reading it again, when it can tell that nothing changed it since.
    virtual void UpdateAsRead(RowId id, const Row& values, const Row& asRead) { Update(id, values); }
    virtual bool IsReadOnly() const = 0;
};

// What became of the writes of an open database: Insert and Update calls
// that returned, how many of them are durable (a commit made them so), and
// whether a failure to make them durable stopped all writing for the rest
// of the run (the writes not yet durable then are gone). A store that
// makes a commit durable in the background says up to which write it
// goes (committing): once durable reaches that, every write until then is
// durable; it equals durable when no such commit is under way.
struct WriteState {
    std::uint64_t accepted = 0;
    std::uint64_t durable = 0;
    bool stopped = false;
    std::uint64_t committing = 0;
};

class Database {
public:
    virtual ~Database() = default;
    virtual const CString& Path() const = 0;
    // The files the open database is made of on disk: the database first,
    // then every file the store keeps beside it (journals), whether or not
    // it is there at the moment. Nothing of the program may write over them.
    virtual std::vector<CString> Files() const { return {Path()}; }
    // Every table, system ones too, in the catalog's order.
    virtual std::vector<CDaoTableDefInfo> Tables() = 0;
    // Throws kNoSuchTable. A table opened for writing fails on a database
    // that cannot be written.
    virtual std::unique_ptr<Table> OpenTable(const CString& name, bool forWrite) = 0;
    // Makes grouped writes durable. Throws kDiskIO when it cannot; writing
    // then stops (see Writes()).
    virtual void Commit() = 0;
    virtual WriteState Writes() const = 0;
};

} // namespace store
