#include "SqliteStore.h"

#include "Connection.h"
#include "SqliteTable.h"
#include "platform/Cp1251.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace store::sqlite {

using cp1251::Rus;

namespace {

class SqliteDatabase : public Database {
public:
    explicit SqliteDatabase(std::shared_ptr<Connection> conn) : m_conn(std::move(conn)) {}
    ~SqliteDatabase() override {
        try {
            m_conn->Commit();
        } catch (...) {
            // Reported by nobody: a destructor has no caller to tell.
        }
    }

    const CString& Path() const override { return m_conn->Path(); }
    // SQLite names its journals after the file it opened, symbolic links
    // followed; both spellings are given so that neither is written over.
    std::vector<CString> Files() const override {
        std::vector<CString> files{m_conn->Path()};
        const char* opened = sqlite3_db_filename(m_conn->Handle(), "main");
        for (const CString& base : {m_conn->Path(), opened ? cp1251::FromUtf8(opened) : CString()})
            if (!base.empty())
                for (const char* suffix : {"-journal", "-wal", "-shm"})
                    files.push_back(base + suffix);
        return files;
    }

    std::vector<CDaoTableDefInfo> Tables() override {
        std::vector<CDaoTableDefInfo> tables;
        for (const std::string& name : TableNames()) {
            CDaoTableDefInfo info;
            info.m_strName = cp1251::FromUtf8(name);
            if (name.size() >= 7 && strncasecmp(name.c_str(), "sqlite_", 7) == 0)
                info.m_lAttributes = dbSystemObject;
            tables.push_back(std::move(info));
        }
        return tables;
    }

    std::unique_ptr<Table> OpenTable(const CString& name, bool forWrite) override {
        std::vector<std::string> names = TableNames();
        const std::string* found = nullptr;
        for (const std::string& candidate : names)
            if (cp1251::FromUtf8(candidate) == name) {
                found = &candidate;
                break;
            }
        // SQLite, like Jet, ignores the case of ASCII letters in names.
        for (size_t i = 0; !found && i < names.size(); ++i) {
            CString candidate = cp1251::FromUtf8(names[i]);
            if (candidate.size() == name.size() && strcasecmp(candidate.c_str(), name.c_str()) == 0)
                found = &names[i];
        }
        if (!found)
            throw CDaoException(daoerr::kNoSuchTable, Rus("Таблица «") + name +
                                                          Rus("» не найдена в базе данных «") +
                                                          m_conn->Path() + Rus("»"));
        if (forWrite && m_conn->IsReadOnly())
            throw CDaoException(daoerr::kNotUpdatable,
                                Rus("Таблицу «") + name + Rus("» нельзя изменять: база данных «") +
                                    m_conn->Path() + Rus("» открыта только для чтения"));
        return std::make_unique<SqliteTable>(m_conn, *found, forWrite);
    }

    void Commit() override { m_conn->Commit(); }
    WriteState Writes() const override { return m_conn->Writes(); }

private:
    std::vector<std::string> TableNames() {
        if (!m_tables)
            m_tables = m_conn->Prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
        std::vector<std::string> names;
        ResetGuard reset(m_tables.get());
        for (;;) {
            int rc = sqlite3_step(m_tables.get());
            if (rc == SQLITE_DONE)
                return names;
            if (rc != SQLITE_ROW)
                m_conn->Fail(rc, Rus("Не удалось прочитать список таблиц"));
            const unsigned char* text = sqlite3_column_text(m_tables.get(), 0);
            names.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
    }

    std::shared_ptr<Connection> m_conn;
    Statement m_tables;
};

bool HasSqliteHeader(const std::string& nativePath) {
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::FILE* file = std::fopen(nativePath.c_str(), "rb");
    if (!file)
        return false;
    char header[16] = {};
    size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    return got == sizeof header && std::memcmp(header, kMagic, sizeof header) == 0;
}

} // namespace

std::unique_ptr<Database> Open(const CString& path, bool readOnly) {
    const std::string native = cp1251::ToUtf8(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        throw CDaoException(daoerr::kFileNotFound, Rus("Файл «") + path + Rus("» не найден"));
    if (!S_ISREG(st.st_mode))
        throw CDaoException(daoerr::kCannotOpen, Rus("«") + path + Rus("» не является файлом"));
    if (::access(native.c_str(), R_OK) != 0)
        throw CDaoException(daoerr::kCannotOpen, Rus("Нет доступа на чтение к файлу «") + path + Rus("»"));
    // An empty file would pass for an empty database; it is not one.
    if (!HasSqliteHeader(native))
        throw CDaoException(daoerr::kNotADatabase,
                            Rus("Файл «") + path + Rus("» не является базой данных SQLite"));

    // The journal lives beside the file, so writing needs the folder too.
    std::string folder = std::filesystem::path(native).parent_path().string();
    if (folder.empty())
        folder = ".";
    if (::access(native.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0)
        readOnly = true;

    // SQLite's count of the memory it holds costs a lock around every
    // allocation, and it allocates for every text it reads; nothing here
    // asks for the count. Only possible before SQLite is first used, so a
    // process that used it already keeps its counting.
    static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    static_cast<void>(uncounted);

    sqlite3* db = nullptr;
    // One thread uses a connection at a time, so it needs no mutex of its own.
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_EXRESCODE |
                SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        CString detail = db ? cp1251::FromUtf8(sqlite3_errmsg(db)) : CString();
        sqlite3_close(db);
        if (rc == SQLITE_NOMEM)
            throw CMemoryException();
        throw CDaoException(daoerr::kCannotOpen,
                            Rus("Не удаётся открыть базу данных «") + path + Rus("»: ") + detail);
    }
    if (!readOnly && sqlite3_db_readonly(db, "main") == 1)
        readOnly = true;
    auto conn = std::make_shared<Connection>(db, path, readOnly);

    sqlite3_extended_result_codes(db, 1);
    // Defensive mode keeps even a hostile file's SQL from writing the
    // schema or pages directly; an untrusted schema may not call functions
    // with side effects from its triggers and views.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // A page cache larger than SQLite's 2 MiB keeps the upper levels of big
    // indexes at hand; it bounds memory (16 MiB, no faster at 256 MiB for a
    // million records) and touches nothing about how the file is written.
    sqlite3_exec(db, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);

    // SQLite reads the file lazily: reading the catalog is what tells a
    // foreign or damaged file from a database.
    Statement check = conn->Prepare("SELECT count(*) FROM sqlite_master");
    {
        ResetGuard reset(check.get());
        rc = sqlite3_step(check.get());
        if (rc != SQLITE_ROW)
            conn->Fail(rc, Rus("Не удаётся прочитать базу данных «") + path + Rus("»"));
    }
    return std::make_unique<SqliteDatabase>(std::move(conn));
}

} // namespace store::sqlite
