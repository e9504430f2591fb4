#include "ConformanceStores.h"

#include "dao/jet/WriteSupport.h"
#include "support/SqliteDb.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string MakeSqlite(const std::string& folder, std::string&) {
    const std::string path = folder + "/conformance.db";
    SqliteDb db(path);
    db.Exec("CREATE TABLE \"Клиенты\" (\"КОД\" INTEGER PRIMARY KEY, \"ШИФР\" VARCHAR(12) NOT NULL, \"ИМЯ\" "
            "VARCHAR(50), \"ГОРОД\" VARCHAR(30), \"СУММА\" CURRENCY, \"ДАТА\" DATETIME, \"ФЛАГ\" BOOLEAN NOT "
            "NULL, "
            "\"ВЕС\" DOUBLE, \"КОЛ\" SMALLINT CHECK (\"КОЛ\" >= 0), \"Б\" BYTE, \"ДОЛЯ\" SINGLE, \"ДЕС\" "
            "DECIMAL, "
            "\"ПРИМ\" MEMO, \"ФОТО\" BLOB)");
    db.Exec("CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"ШИФР\")");
    db.Exec("CREATE INDEX \"ПоИмени\" ON \"Клиенты\" (\"ИМЯ\")");
    db.Exec("CREATE INDEX \"ГородИмя\" ON \"Клиенты\" (\"ГОРОД\", \"ИМЯ\" DESC)");
    db.Exec(
        "INSERT INTO \"Клиенты\" WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
        "600) "
        "SELECT x, 'Ш-' || printf('%06d', (x * 7919) % 1000000), "
        "CASE x % 5 WHEN 0 THEN 'zoe ёлкин ' WHEN 1 THEN 'Юрий ёжик ' WHEN 2 THEN 'АННА ' WHEN 3 THEN 'анна "
        "' "
        "ELSE NULL END || x, "
        "CASE x % 4 WHEN 0 THEN 'Уфа' WHEN 1 THEN 'Нижний Новгород' WHEN 2 THEN 'Москва' ELSE NULL END, "
        "round((x * 49703.13) % 100000, 2), datetime(2440000 + x * 11.3), x % 2, x / 3.7, x * 3, x % 256, "
        "x / 1000.0, printf('%d.%04d', x * 1000, x % 10000), "
        "CASE WHEN x % 3 = 0 THEN 'Примечание ' || x ELSE NULL END, NULL FROM c");
    return path;
}

std::string MakeJet(const std::string& folder, std::string& whyNot) {
    namespace fs = std::filesystem;
    const fs::path fixture =
        fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / "generated" / "cyrillic.mdb";
    if (!fs::exists(fixture)) {
        whyNot = "the shared fixtures are not here (" + fixture.string() + ")";
        return {};
    }
    const std::string path = folder + "/conformance.mdb";
    fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return path;
}

void SqliteWhole(const std::string& path) {
    EXPECT_EQ(SqliteDb(path).Scalar("PRAGMA integrity_check"), "ok");
}

void JetWhole(const std::string& path) {
    jettest::ExpectWholeAndAgreeing(path);
}

} // namespace

std::vector<ConformanceStore> ConformanceStores() {
    return {{"Sqlite", true, MakeSqlite, SqliteWhole}, {"Jet", true, MakeJet, JetWhole}};
}
