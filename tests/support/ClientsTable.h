#pragma once
// The table Клиенты as the DAO conformance suite and the transfer tests
// make it, in a SQLite file and on a PostgreSQL server, with the same
// fields as the shared cyrillic.mdb's: КОД (autonumber key), ШИФР (text 12,
// required, unique), ИМЯ, ГОРОД, СУММА (currency), ДАТА, ФЛАГ (required),
// ВЕС (double), КОЛ (integer, >= 0), Б (byte), ДОЛЯ (single), ДЕС
// (decimal), ПРИМ (memo), ФОТО (binary); indexes PrimaryKey, ПоШифру,
// ПоИмени and ГородИмя (ГОРОД, ИМЯ descending); `rows` records numbered
// from 1.
#include "support/PgServer.h"
#include "support/SqliteDb.h"

#include <string>

// `decimal`: the declared type of ДЕС ("DECIMAL", "DECIMAL(18,4)").
inline void MakeClientsSqlite(const std::string& path, int rows, const char* decimal) {
    SqliteDb db(path);
    db.Exec(
        "CREATE TABLE \"Клиенты\" (\"КОД\" INTEGER PRIMARY KEY, \"ШИФР\" VARCHAR(12) NOT NULL, \"ИМЯ\" "
        "VARCHAR(50), \"ГОРОД\" VARCHAR(30), \"СУММА\" CURRENCY, \"ДАТА\" DATETIME, \"ФЛАГ\" BOOLEAN NOT "
        "NULL, \"ВЕС\" DOUBLE, \"КОЛ\" SMALLINT CHECK (\"КОЛ\" >= 0), \"Б\" BYTE, \"ДОЛЯ\" SINGLE, \"ДЕС\" " +
        std::string(decimal) + ", \"ПРИМ\" MEMO, \"ФОТО\" BLOB)");
    db.Exec("CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"ШИФР\")");
    db.Exec("CREATE INDEX \"ПоИмени\" ON \"Клиенты\" (\"ИМЯ\")");
    db.Exec("CREATE INDEX \"ГородИмя\" ON \"Клиенты\" (\"ГОРОД\", \"ИМЯ\" DESC)");
    if (rows > 0)
        db.Exec(
            "INSERT INTO \"Клиенты\" WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x "
            "< " +
            std::to_string(rows) +
            ") SELECT x, 'Ш-' || printf('%06d', (x * 7919) % 1000000), "
            "CASE x % 5 WHEN 0 THEN 'zoe ёлкин ' WHEN 1 THEN 'Юрий ёжик ' WHEN 2 THEN 'АННА ' WHEN 3 THEN "
            "'анна ' "
            "ELSE NULL END || x, "
            "CASE x % 4 WHEN 0 THEN 'Уфа' WHEN 1 THEN 'Нижний Новгород' WHEN 2 THEN 'Москва' ELSE NULL END, "
            "round((x * 49703.13) % 100000, 2), datetime(2440000 + x * 11.3), x % 2, x / 3.7, x * 3, x % "
            "256, "
            "x / 1000.0, printf('%d.%04d', x * 1000, x % 10000), "
            "CASE WHEN x % 3 = 0 THEN 'Примечание ' || x ELSE NULL END, NULL FROM c");
}

// Б is Byte through a domain of that name. `trigger`: a row trigger on
// the table, which makes every row's write go between a savepoint and its
// release.
inline void MakeClientsPostgres(const std::string& uri, int rows, bool trigger) {
    PgSession db(uri);
    db.Exec("CREATE DOMAIN byte AS smallint");
    db.Exec(
        "CREATE TABLE \"Клиенты\" (\"КОД\" serial PRIMARY KEY, \"ШИФР\" varchar(12) NOT NULL, \"ИМЯ\" "
        "varchar(50), \"ГОРОД\" varchar(30), \"СУММА\" numeric(19,4), \"ДАТА\" timestamp, \"ФЛАГ\" boolean "
        "NOT NULL, \"ВЕС\" double precision, \"КОЛ\" smallint CHECK (\"КОЛ\" >= 0), \"Б\" byte, \"ДОЛЯ\" "
        "real, \"ДЕС\" numeric(18,4), \"ПРИМ\" text, \"ФОТО\" bytea)");
    db.Exec("CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"ШИФР\")");
    db.Exec("CREATE INDEX \"ПоИмени\" ON \"Клиенты\" (\"ИМЯ\")");
    db.Exec("CREATE INDEX \"ГородИмя\" ON \"Клиенты\" (\"ГОРОД\", \"ИМЯ\" DESC)");
    if (rows > 0) {
        db.Exec(
            "INSERT INTO \"Клиенты\" SELECT x, 'Ш-' || lpad(((x * 7919) % 1000000)::text, 6, '0'), "
            "CASE x % 5 WHEN 0 THEN 'zoe ёлкин ' WHEN 1 THEN 'Юрий ёжик ' WHEN 2 THEN 'АННА ' WHEN 3 THEN "
            "'анна ' "
            "END || x, CASE x % 4 WHEN 0 THEN 'Уфа' WHEN 1 THEN 'Нижний Новгород' WHEN 2 THEN 'Москва' END, "
            "round(((x * 49703.13) % 100000)::numeric, 2), timestamp '1968-05-23' + x * interval '11 days 7 "
            "hours "
            "12 minutes', x % 2 = 1, x / 3.7, x * 3, x % 256, x / 1000.0, x * 1000 + (x % 10000) / 10000.0, "
            "CASE WHEN x % 3 = 0 THEN 'Примечание ' || x END, NULL FROM generate_series(1, " +
            std::to_string(rows) + ") AS x");
        db.Exec("SELECT setval(pg_get_serial_sequence('\"Клиенты\"', 'КОД'), " + std::to_string(rows) + ")");
    }
    if (trigger) {
        db.Exec("CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
        db.Exec("CREATE TRIGGER keep BEFORE INSERT OR UPDATE ON \"Клиенты\" FOR EACH ROW EXECUTE FUNCTION "
                "keep()");
    }
}
