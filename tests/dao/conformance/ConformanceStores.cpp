#include "ConformanceStores.h"

#include "support/PgServer.h"
#include "support/SqliteDb.h"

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

// The same table on a server. Б is Byte through a domain of that name.
// `trigger`: a row trigger on the table, which makes every row's write go
// between a savepoint and its release; without it rows are written by
// statements that cannot fail.
std::string MakePostgres(bool trigger, std::string& whyNot) {
    PgServer& server = PgServer::Get();
    if (!server.Error().empty())
        throw std::runtime_error(server.Error());
    if (!server.Available()) {
        whyNot = server.WhyNot();
        return {};
    }
    const std::string database = server.NewDatabase();
    PgSession db(server.Uri(database));
    db.Exec("CREATE DOMAIN byte AS smallint");
    db.Exec(
        "CREATE TABLE \"Клиенты\" (\"КОД\" serial PRIMARY KEY, \"ШИФР\" varchar(12) NOT NULL, \"ИМЯ\" "
        "varchar(50), \"ГОРОД\" varchar(30), \"СУММА\" numeric(19,4), \"ДАТА\" timestamp, \"ФЛАГ\" boolean "
        "NOT NULL, \"ВЕС\" double precision, \"КОЛ\" smallint CHECK (\"КОЛ\" >= 0), \"Б\" byte, \"ДОЛЯ\" "
        "real, \"ДЕС\" numeric(18,4), \"ПРИМ\" text, \"ФОТО\" bytea)");
    db.Exec("CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"ШИФР\")");
    db.Exec("CREATE INDEX \"ПоИмени\" ON \"Клиенты\" (\"ИМЯ\")");
    db.Exec("CREATE INDEX \"ГородИмя\" ON \"Клиенты\" (\"ГОРОД\", \"ИМЯ\" DESC)");
    db.Exec("INSERT INTO \"Клиенты\" SELECT x, 'Ш-' || lpad(((x * 7919) % 1000000)::text, 6, '0'), "
            "CASE x % 5 WHEN 0 THEN 'zoe ёлкин ' WHEN 1 THEN 'Юрий ёжик ' WHEN 2 THEN 'АННА ' WHEN 3 THEN "
            "'анна ' "
            "END || x, CASE x % 4 WHEN 0 THEN 'Уфа' WHEN 1 THEN 'Нижний Новгород' WHEN 2 THEN 'Москва' END, "
            "round(((x * 49703.13) % 100000)::numeric, 2), timestamp '1968-05-23' + x * interval '11 days 7 "
            "hours "
            "12 minutes', x % 2 = 1, x / 3.7, x * 3, x % 256, x / 1000.0, x * 1000 + (x % 10000) / 10000.0, "
            "CASE WHEN x % 3 = 0 THEN 'Примечание ' || x END, NULL FROM generate_series(1, 600) AS x");
    db.Exec("SELECT setval(pg_get_serial_sequence('\"Клиенты\"', 'КОД'), 600)");
    if (trigger) {
        db.Exec("CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
        db.Exec("CREATE TRIGGER keep BEFORE INSERT OR UPDATE ON \"Клиенты\" FOR EACH ROW EXECUTE FUNCTION "
                "keep()");
    }
    return server.Uri(database);
}

std::string MakePostgresPlain(const std::string&, std::string& whyNot) {
    return MakePostgres(false, whyNot);
}

std::string MakePostgresTrigger(const std::string&, std::string& whyNot) {
    return MakePostgres(true, whyNot);
}

} // namespace

std::vector<ConformanceStore> ConformanceStores() {
    return {{"Sqlite", true, MakeSqlite},
            {"Jet", true, MakeJet},
            {"Postgres", true, MakePostgresPlain},
            {"PostgresTrigger", true, MakePostgresTrigger}};
}
