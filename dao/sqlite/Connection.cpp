#include "Connection.h"

#include "dao/DaoTypes.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

namespace store::sqlite {

using cp1251::Rus;

Connection::Connection(sqlite3* db, CString path, bool readOnly)
    : m_db(db), m_path(std::move(path)), m_readOnly(readOnly) {}

Connection::~Connection() {
    try {
        Commit();
    } catch (...) {
        // Nothing can be reported from here; SQLite rolls the transaction
        // back on close, so the file stays as it was before the batch.
    }
    m_begin = {};
    m_commit = {};
    m_rollback = {};
    m_savepoint = {};
    m_release = {};
    m_rollbackTo = {};
    // close_v2 waits for any statement a cursor or table still holds.
    sqlite3_close_v2(m_db);
}

Statement Connection::Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Fail(rc, Rus("Не удалось подготовить запрос к базе данных"));
    }
    return Statement(stmt);
}

Statement Connection::TryPrepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Statement();
    }
    return Statement(stmt);
}

void Connection::Fail(int rc, const CString& context, const char* sqliteMessage) const {
    CString detail = cp1251::FromUtf8(sqliteMessage ? sqliteMessage : sqlite3_errmsg(m_db));
    CString where = Rus(" (файл «") + m_path + Rus("»)");
    switch (rc & 0xff) {
    case SQLITE_NOMEM:
        throw CMemoryException();
    case SQLITE_NOTADB:
        throw CDaoException(daoerr::kNotADatabase,
                            Rus("Файл «") + m_path + Rus("» не является базой данных SQLite"));
    case SQLITE_CORRUPT:
        throw CDaoException(daoerr::kDamaged, Rus("База данных «") + m_path + Rus("» повреждена: ") + detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        throw CDaoException(daoerr::kNotUpdatable,
                            context + Rus(": база данных доступна только для чтения") + where);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw CDaoException(daoerr::kFileInUse,
                            context + Rus(": база данных занята другим процессом") + where);
    case SQLITE_IOERR:
    case SQLITE_FULL:
        throw CDaoException(daoerr::kDiskIO,
                            context + Rus(": ошибка чтения или записи диска (") + detail + ")" + where);
    case SQLITE_CANTOPEN:
        throw CDaoException(daoerr::kCannotOpen, context + Rus(": не удаётся открыть файл") + where);
    case SQLITE_MISMATCH:
        throw CDaoException(daoerr::kTypeConversion,
                            context + Rus(": несовпадение типа данных (") + detail + ")");
    case SQLITE_TOOBIG:
        throw CDaoException(daoerr::kFieldTooSmall,
                            context + Rus(": значение слишком велико (") + detail + ")");
    default:
        throw CDaoException(daoerr::kInvalidOperation, context + ": " + detail + where);
    }
}

void Connection::Step(Statement& stmt, const CString& context) {
    ResetGuard reset(stmt.get());
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        Fail(rc, context);
}

void Connection::RefuseIfStopped() const {
    if (m_stopped)
        throw CDaoException(daoerr::kDiskIO, Rus("Запись в базу данных «") + m_path +
                                                 Rus("» прекращена после ошибки; записи, не сохранённые до "
                                                     "неё, не записаны"));
}

void Connection::BeginWrite() {
    RefuseIfStopped();
    if (m_inTransaction && !sqlite3_get_autocommit(m_db))
        return;
    if (!m_begin) {
        // IMMEDIATE takes the write lock now, so a busy file fails the
        // first row rather than some row in the middle of the batch.
        m_begin = Prepare("BEGIN IMMEDIATE");
        m_commit = Prepare("COMMIT");
        m_rollback = Prepare("ROLLBACK");
        m_savepoint = Prepare("SAVEPOINT velmarin_row");
        m_release = Prepare("RELEASE velmarin_row");
        m_rollbackTo = Prepare("ROLLBACK TO velmarin_row");
    }
    Step(m_begin, Rus("Не удалось начать запись в базу данных"));
    m_inTransaction = true;
    ++m_transactionNumber;
    m_transactionStart = std::chrono::steady_clock::now();
}

void Connection::RowWritten() {
    ++m_accepted;
    // Rows written more than a moment ago are made durable at this row
    // boundary, so that a run killed part way keeps what it wrote while a
    // flush still serves thousands of rows.
    if (m_inTransaction && std::chrono::steady_clock::now() - m_transactionStart >= CommitInterval())
        Commit();
}

void Connection::BeginRow() {
    BeginWrite();
    Step(m_savepoint, Rus("Не удалось начать запись строки"));
}

void Connection::EndRow(bool keep) noexcept {
    if (sqlite3_get_autocommit(m_db))
        return;
    if (!keep) {
        sqlite3_step(m_rollbackTo.get());
        sqlite3_reset(m_rollbackTo.get());
    }
    sqlite3_step(m_release.get());
    sqlite3_reset(m_release.get());
}

bool Connection::TransactionSurvived() noexcept {
    if (m_inTransaction && sqlite3_get_autocommit(m_db)) {
        m_inTransaction = false;
        if (m_accepted != m_durable)
            m_stopped = true;
        return false;
    }
    return true;
}

void Connection::RollBack() noexcept {
    if (!sqlite3_get_autocommit(m_db) && m_rollback) {
        sqlite3_step(m_rollback.get());
        sqlite3_reset(m_rollback.get());
    }
    m_inTransaction = false;
}

void Connection::StopAfterDiskError() noexcept {
    RollBack();
    m_stopped = true;
}

void Connection::Commit() {
    if (!m_inTransaction)
        return;
    if (sqlite3_get_autocommit(m_db)) {
        // SQLite ended the transaction itself, taking its rows.
        m_inTransaction = false;
        if (m_accepted != m_durable) {
            m_stopped = true;
            throw CDaoException(daoerr::kDiskIO, Rus("Не удалось сохранить изменения базы данных: SQLite "
                                                     "отменил записи, не сохранённые раньше (файл «") +
                                                     m_path + Rus("»)"));
        }
        return;
    }
    try {
        Step(m_commit, Rus("Не удалось сохранить изменения базы данных"));
    } catch (...) {
        // SQLite may keep the transaction open after a failed COMMIT; it
        // is rolled back so that the file holds what the last commit made
        // durable, and no later commit adds to it.
        RollBack();
        m_stopped = true;
        throw;
    }
    m_inTransaction = false;
    m_durable = m_accepted;
}

} // namespace store::sqlite
