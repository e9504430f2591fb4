#pragma once
// The one libpq connection of an open database, shared by its tables and
// cursors. It owns the write transaction: opened at the first write,
// committed at a record boundary once its oldest write is a second old,
// when a recordset that wrote closes and when the database closes. It also
// keeps count of what is durable, so that a failure can say which record
// was the last one kept.
#include "dao/SqlIdentifier.h"
#include "dao/Store.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace store::pg {

class Result {
public:
    Result() = default;
    explicit Result(PGresult* result) : m_result(result) {}
    Result(Result&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
    Result& operator=(Result&& other) noexcept {
        std::swap(m_result, other.m_result);
        return *this;
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(m_result); }

    PGresult* get() const { return m_result; }
    bool Ok() const;
    int Rows() const { return m_result ? PQntuples(m_result) : 0; }
    bool IsNull(int row, int column) const { return PQgetisnull(m_result, row, column) != 0; }
    const char* Value(int row, int column) const { return PQgetvalue(m_result, row, column); }
    int Length(int row, int column) const { return PQgetlength(m_result, row, column); }
    std::string Text(int row, int column) const {
        return std::string(Value(row, column), Length(row, column));
    }
    // A whole number the server sent; CDaoException kDamaged for anything
    // else, so that an answer not understood never ends the program.
    std::int64_t Integer(int row, int column) const;
    // Empty when the statement did not fail.
    std::string SqlState() const;
    std::string Field(int code) const; // PG_DIAG_...
    // The server's words: its message, and the detail when it gives one.
    CString ServerMessage() const;

private:
    PGresult* m_result = nullptr;
};

// One statement's parameter values in libpq's form; a value is text unless
// marked binary.
class Params {
public:
    void Clear() {
        m_values.clear();
        m_null.clear();
        m_binary.clear();
    }
    void AddNull();
    void Add(std::string value, bool binary = false);
    int Count() const { return static_cast<int>(m_values.size()); }
    // Pointers into the values, valid until the next change.
    void Fill(std::vector<const char*>& values, std::vector<int>& lengths, std::vector<int>& formats) const;

private:
    std::vector<std::string> m_values;
    std::vector<bool> m_null, m_binary;
};

// Names the record a write was about, for the messages after a failure:
// the table and the values of its key fields.
struct RowLabel {
    CString table;
    std::vector<CString> keyFields;
};
struct WrittenRow {
    std::shared_ptr<const RowLabel> label;
    Row key;
};

class Connection {
public:
    // Connects or throws CDaoException kConnectionFailed with libpq's own
    // words. `uri` is Windows-1251 as the program holds it.
    static std::shared_ptr<Connection> Open(const CString& uri, bool readOnly);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The URI without its password: what every message names.
    const CString& Name() const { return m_name; }
    bool IsReadOnly() const { return m_readOnly; }
    // The server does not keep our text in UTF-8, so that storing a value
    // may fail in the conversion.
    bool ServerConverts() const { return m_serverConverts; }
    int ServerVersion() const { return m_version; }

    // A statement without parameters; throws on failure.
    Result Exec(const std::string& sql, const CString& context);
    // A statement with parameters, prepared once per connection and text.
    // Returns the result, failed or not: the caller reads a refusal, or
    // passes the result to Fail.
    Result Call(const std::string& sql, const std::vector<Oid>& types, const Params& params);
    // The same between a savepoint and its release, in one round trip: a
    // failed statement is rolled back to the savepoint and leaves the
    // transaction and every earlier write in it as they were.
    Result CallInSavepoint(const std::string& sql, const std::vector<Oid>& types, const Params& params);
    bool InTransaction() const;

    // The CDaoException for a failed statement; `context` says in Russian
    // what was being done. A failure that cost the transaction says which
    // writes were lost and which record was the last one kept.
    [[noreturn]] void Fail(const Result& result, const CString& context);
    // Afterwards a statement failed outside a savepoint: when the server
    // threw the transaction away with it, rolls back and returns what the
    // message must add; empty when nothing was lost.
    CString AfterFailure(const Result& result);
    // Throws when the connection is gone.
    void CheckAlive();

    // Writes. BeginWrite comes before each one: it commits the writes of
    // the open transaction once the oldest is a second old, then opens a
    // transaction unless one is open. Wrote counts a write that succeeded.
    void BeginWrite();
    void Wrote(WrittenRow row);
    void Commit();
    // An explicit autonumber value was written to a column fed by this
    // sequence: after the next commit the sequence is moved past it.
    void NoteSequenceValue(const std::string& sequence, std::int64_t value);

    // Cursors live in a transaction; the last one to close ends a
    // transaction that wrote nothing.
    std::string OpenCursor(const std::string& select, const CString& context);
    void CloseCursor(const std::string& name) noexcept;

    // Changes whenever a write is made, so that a table can tell whether a
    // row it read before is still as it read it.
    std::uint64_t WriteCount() const { return m_writeCount; }
    // How many writes are durable, and the last of them.
    long DurableWrites() const { return m_durable; }
    // Writes that succeeded, those made durable, and whether a failure that
    // cost writes not yet committed stopped all writing: a later commit
    // must not make the records after a loss durable without those before.
    WriteState Writes() const {
        const auto durable = static_cast<std::uint64_t>(m_durable);
        return {m_accepted, durable, m_stopped, durable};
    }
    CString DurabilityText() const;

private:
    Connection(PGconn* conn, CString name, bool readOnly);
    const std::string& Prepared(const std::string& sql, const std::vector<Oid>& types);
    Result CallPrepared(const std::string& name, const Params& params);
    void EnsureTransaction(const CString& context);
    void EndReadTransaction() noexcept;
    void MoveSequences() noexcept;
    [[noreturn]] void Lost(const CString& detail);

    PGconn* m_conn;
    CString m_name;
    bool m_readOnly;
    bool m_serverConverts = false;
    int m_version = 0;
    bool m_lost = false;
    bool m_stopped = false;
    std::uint64_t m_accepted = 0;
    std::map<std::string, std::string> m_statements; // text -> prepared name
    int m_openCursors = 0;
    long m_nextCursor = 0;
    std::uint64_t m_writeCount = 0;
    // Writes of the open transaction and the time of the first of them.
    long m_pending = 0;
    WrittenRow m_lastPending;
    std::chrono::steady_clock::time_point m_firstPending;
    static constexpr std::chrono::milliseconds kCommitInterval{1000};
    long m_durable = 0;
    WrittenRow m_lastDurable;
    std::map<std::string, std::int64_t> m_sequences;
};

// The DAO error number for a server's SQLSTATE.
long DaoErrorFor(const std::string& sqlState);
// Whether the SQLSTATE says the connection is gone.
bool MeansLost(const std::string& sqlState);

// The text of a key or field value for messages ("КОД = 17").
CString DescribeRow(const WrittenRow& row);

} // namespace store::pg
