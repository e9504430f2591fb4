/*
 * Turns a database name into an open Database. OpenDatabase first asks whether the name is a
 * server URI; anything else is taken as a file path, whose leading bytes DetectFileKind reads to
 * pick the engine or the error to throw. Its stream is closed again before an engine opens the
 * file.
 */
#include "StoreFactory.h"

#include "jet/JetStore.h"
#include "pg/ConnectionUri.h"
#include "pg/PgStore.h"
#include "platform/Cp1251.h"
#include "sqlite/SqliteStore.h"

#include <cstring>
#include <fstream>

namespace store {

FileKind DetectFileKind(const CString& path) {
    std::ifstream in(cp1251::ToUtf8(path), std::ios::binary);
    // A file that exists but cannot be opened lands here too, so OpenDatabase reports it as not
    // found.
    if (!in)
        return FileKind::Missing;
    char head[32] = {};
    in.read(head, sizeof head);
    const auto got = in.gcount();
    // The 16 bytes include the closing NUL. An empty file fails this test and the next and ends as
    // Unknown.
    if (got >= 16 && std::memcmp(head, "SQLite format 3\0", 16) == 0)
        return FileKind::Sqlite;
    // Jet pages start with 0x00 0x01 0x00 0x00 and name the engine at byte 4.
    static const char kJet[] = "Standard Jet DB";
    static const char kAce[] = "Standard ACE DB";
    // The comparisons below reach 19 bytes into head (4 + 15 characters), which 20 bytes read
    // cover.
    if (got >= 20 && head[0] == 0 && head[1] == 1 && head[2] == 0 && head[3] == 0) {
        if (std::memcmp(head + 4, kJet, sizeof kJet - 1) == 0)
            return FileKind::Jet;
        if (std::memcmp(head + 4, kAce, sizeof kAce - 1) == 0)
            return FileKind::Accdb;
    }
    return FileKind::Unknown;
}

std::unique_ptr<Database> OpenDatabase(const CString& path, bool readOnly) {
    if (pg::IsServerUri(path))
        return pg::Open(path, readOnly);
    switch (DetectFileKind(path)) {
    case FileKind::Missing:
        throw CDaoException(daoerr::kFileNotFound, cp1251::Rus("Не удается найти файл \"") + path + "\".");
    case FileKind::Sqlite:
        return sqlite::Open(path, readOnly);
    case FileKind::Jet:
        return jet::Open(path, readOnly);
    case FileKind::Accdb:
        throw CDaoException(
            daoerr::kUnsupportedFormat,
            cp1251::Rus("Формат базы данных Access 2007 и новее (.accdb) не поддерживается: \"") + path +
                "\".");
    case FileKind::Unknown:
        break;
    }
    throw CDaoException(daoerr::kNotADatabase,
                        cp1251::Rus("Файл \"") + path + cp1251::Rus("\" не является базой данных."));
}

CString ShownName(const CString& path) {
    // The URI's structure is ASCII; whatever else it holds stays as it was.
    return pg::IsServerUri(path) ? CString(pg::WithoutPassword(path)) : path;
}

} // namespace store
