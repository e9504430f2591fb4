#pragma once
// The one SQLite connection of an open database, shared by its tables and
// cursors so that none of them outlives it. It also owns the write
// transaction: opened at the first write, one savepoint per row, committed
// after a row once about a second of rows gathered, on demand and when the
// last owner lets go. A failure that costs rows not yet committed (a failed
// commit, a disk error inside a write, SQLite rolling the transaction back)
// stops all writing for the rest of the run, so that no later commit can
// make the rows after the loss durable without those before it.
#include "dao/SqlIdentifier.h"
#include "dao/Store.h"
#include "platform/Types.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace store::sqlite {

class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    Statement(Statement&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Statement& operator=(Statement&& other) noexcept {
        std::swap(m_stmt, other.m_stmt);
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    sqlite3_stmt* get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Resets a statement when the scope ends, whatever way it ends, so that a
// failed step never leaves a statement holding a lock or a transaction open.
class ResetGuard {
public:
    explicit ResetGuard(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~ResetGuard() { sqlite3_reset(m_stmt); }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

// For a statement whose parameters point into the caller's values: reset
// and unbound when the scope ends, so that nothing can step it over values
// that are gone.
class UnbindGuard {
public:
    explicit UnbindGuard(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~UnbindGuard() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    UnbindGuard(const UnbindGuard&) = delete;
    UnbindGuard& operator=(const UnbindGuard&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

class Connection {
public:
    // Takes over an open handle.
    Connection(sqlite3* db, CString path, bool readOnly);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Handle() const { return m_db; }
    const CString& Path() const { return m_path; }
    bool IsReadOnly() const { return m_readOnly; }

    Statement Prepare(const std::string& sql);
    // Like Prepare, but an empty statement where SQLite refuses the text.
    Statement TryPrepare(const std::string& sql);

    // The CDaoException for a failed SQLite call; `context` says in Russian
    // what was being done. Constraint failures are the table's to explain.
    // `detail` is SQLite's message when it was taken before other calls
    // could replace it.
    [[noreturn]] void Fail(int rc, const CString& context, const char* detail = nullptr) const;

    // Opens the write transaction unless it is open. Everything written
    // until Commit is one transaction, so no row costs a flush of its own.
    // Throws once writing stopped.
    void BeginWrite();
    // A row's Insert or Update went through: counted, and the rows
    // gathered are made durable when the commit interval has passed.
    void RowWritten();
    // A row whose writing is more than its one statement (a table with
    // triggers) goes between BeginRow and EndRow, so that EndRow(false)
    // undoes that row only. A row of one INSERT or UPDATE OR ABORT needs no
    // savepoint: SQLite undoes a failed statement and nothing else.
    void BeginRow();
    void EndRow(bool keep) noexcept;
    // False when SQLite had already rolled back the whole transaction
    // after a failure (a trigger's RAISE(ROLLBACK), a full disk); writing
    // stops when rows were lost with it.
    bool TransactionSurvived() noexcept;
    // After a failed write that SQLite reports as a disk or file error: the
    // transaction is rolled back and writing stops.
    void StopAfterDiskError() noexcept;
    void Commit();
    bool Stopped() const { return m_stopped; }
    // Throws kDiskIO once writing stopped.
    void RefuseIfStopped() const;
    WriteState Writes() const { return {m_accepted, m_durable, m_stopped, m_durable}; }
    // Tells one write transaction from the next: what was read inside the
    // same open one, with no change written since, is still what is stored.
    std::uint64_t TransactionNumber() const { return m_transactionNumber; }
    bool InTransaction() const { return m_inTransaction && !sqlite3_get_autocommit(m_db); }

private:
    void Step(Statement& stmt, const CString& context);
    void RollBack() noexcept;

    sqlite3* m_db;
    CString m_path;
    bool m_readOnly;
    bool m_inTransaction = false;
    bool m_stopped = false;
    std::uint64_t m_accepted = 0, m_durable = 0;
    std::uint64_t m_transactionNumber = 0;
    std::chrono::steady_clock::time_point m_transactionStart;
    Statement m_begin, m_commit, m_rollback, m_savepoint, m_release, m_rollbackTo;
};

} // namespace store::sqlite
