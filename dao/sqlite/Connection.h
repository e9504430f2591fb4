#pragma once
// The one SQLite connection of an open database, shared by its tables and
// cursors so that none of them outlives it. It also owns the write
// transaction: opened at the first write, one savepoint per row, committed
// on demand and when the last owner lets go.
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
    void BeginWrite();
    // A row whose writing is more than its one statement (a table with
    // triggers) goes between BeginRow and EndRow, so that EndRow(false)
    // undoes that row only. A row of one INSERT or UPDATE OR ABORT needs no
    // savepoint: SQLite undoes a failed statement and nothing else.
    void BeginRow();
    void EndRow(bool keep) noexcept;
    // False when SQLite had already rolled back the whole transaction
    // after a failure (a trigger's RAISE(ROLLBACK), a full disk).
    bool TransactionSurvived() noexcept;
    void Commit();
    // Tells one write transaction from the next: what was read inside the
    // same open one, with no change written since, is still what is stored.
    std::uint64_t TransactionNumber() const { return m_transactionNumber; }
    bool InTransaction() const { return m_inTransaction && !sqlite3_get_autocommit(m_db); }

private:
    void Step(Statement& stmt, const CString& context);

    sqlite3* m_db;
    CString m_path;
    bool m_readOnly;
    bool m_inTransaction = false;
    std::uint64_t m_transactionNumber = 0;
    static constexpr std::chrono::milliseconds kCommitInterval{1000};
    std::chrono::steady_clock::time_point m_transactionStart;
    Statement m_begin, m_commit, m_savepoint, m_release, m_rollbackTo;
};

// "name" with inner quotes doubled: the one way user or file text reaches
// SQL other than through a bound parameter.
std::string QuoteIdentifier(const std::string& utf8Name);

} // namespace store::sqlite
