// Makes the sample databases that the demo carries a table between, and
// prints a summary of them afterwards.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs every statement in the text, stopping at the first that fails and printing its message.
// SQLite allocates that message, so it must be released with sqlite3_free and not with free or
// delete.
bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "velmarin-sample: %s\n", error ? error : "sqlite error");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Fill inserts by position, so the order of the columns here must match its ?1 to ?15 and ?1 to
// ?5. SQLite keeps the declared type names but applies only a loose affinity: DATE, DECIMAL and
// GUID all count as numeric there, so a text that reads as a number is stored as one, while dates
// and braced identifiers stay text.
const char kSchema[] = R"(
CREATE TABLE "Клиенты" (
    "Код" INTEGER PRIMARY KEY,
    "Шифр" VARCHAR(10) NOT NULL UNIQUE,
    "Имя" VARCHAR(50) NOT NULL,
    "Город" VARCHAR(30),
    "Рождение" DATE,
    "Баланс" CURRENCY,
    "Рейтинг" DOUBLE,
    "Вес" SINGLE,
    "Активен" BOOLEAN,
    "Возраст" SMALLINT,
    "Категория" BYTE,
    "Заметка" MEMO,
    "Точно" DECIMAL,
    "Ид" GUID,
    "Фото" BLOB
);
CREATE INDEX "ПоГороду" ON "Клиенты" ("Город", "Имя" DESC);
CREATE TABLE "Товары" (
    "Артикул" VARCHAR(20) NOT NULL,
    "Склад" INTEGER NOT NULL,
    "Название" VARCHAR(100),
    "Цена" CURRENCY,
    "Поступил" DATETIME,
    PRIMARY KEY ("Артикул", "Склад")
);
CREATE INDEX "ПоНазванию" ON "Товары" ("Название");
)";

const char* const kCities[] = {"Москва", "Санкт-Петербург", "Новосибирск", "Екатеринбург", "Казань", "Ёрш"};
const char* const kNames[] = {"Иванов", "Петрова", "Сидоров", "Ёлкин", "Smith", "Кузнецова", "О'Брайен"};

// Writes customers numbered from first to first + count - 1, then the same 300 goods whatever the
// arguments, all in one transaction. Each value follows from the number i alone, except that
// changed alters the name; two databases filled with overlapping ranges therefore hold the same
// keys with only the names differing.
bool Fill(sqlite3* db, int first, int count, bool changed) {
    if (!Exec(db, "BEGIN"))
        return false;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO \"Клиенты\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        -1, &st, nullptr);
    for (int i = first; i < first + count; ++i) {
        char buf[128];
        sqlite3_bind_int(st, 1, i);
        std::snprintf(buf, sizeof buf, "К-%05d", i);
        // The buffer is overwritten by the next field before the row is stepped, so SQLite has to
        // take its own copy here.
        sqlite3_bind_text(st, 2, buf, -1, SQLITE_TRANSIENT);
        std::string name =
            std::string(kNames[i % 7]) + (changed ? " (старое)" : "") + " " + std::to_string(i);
        sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        // Every thirteenth customer has no city. The null is bound explicitly because bindings
        // survive sqlite3_reset: without it customer 13 would get the city of customer 12.
        if (i % 13 == 0)
            sqlite3_bind_null(st, 4);
        else
            sqlite3_bind_text(st, 4, kCities[i % 6], -1, SQLITE_STATIC);
        // Remainders keep each part of the date in range, and days stop at 28 so that every month
        // has them. Customer 100 gets 1970-05-17 04:40:40.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", 1940 + i % 70, 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60, (i * 7) % 60);
        sqlite3_bind_text(st, 5, buf, -1, SQLITE_TRANSIENT);
        // Money has four decimals, as a currency field keeps it.
        sqlite3_bind_double(st, 6, std::round(((i * 1234567 % 100000000) / 10000.0 - 2000) * 10000) / 10000);
        sqlite3_bind_double(st, 7, i / 7.0);
        // Halves from 0.5 to 99.5 are exact in single precision, so storing them as doubles loses
        // nothing.
        sqlite3_bind_double(st, 8, static_cast<float>(i % 100) + 0.5f);
        sqlite3_bind_int(st, 9, i % 2);
        sqlite3_bind_int(st, 10, 18 + i % 60);
        sqlite3_bind_int(st, 11, i % 256);
        // The tail of 0 to 49 asterisks varies the length of the memo; customer 50 has none and
        // customer 99 has 49.
        std::string memo =
            "Заметка о клиенте " + std::to_string(i) + ": " + std::string(static_cast<size_t>(i % 50), '*');
        sqlite3_bind_text(st, 12, memo.c_str(), -1, SQLITE_TRANSIENT);
        // Four digits after the point keep the leading zeros: customer 12 gives 36.0012, not
        // 36.12.
        std::snprintf(buf, sizeof buf, "%d.%04d", i * 3, i % 10000);
        sqlite3_bind_text(st, 13, buf, -1, SQLITE_TRANSIENT);
        // The number is written in hexadecimal in the first group and, times 17, in the last,
        // which makes each identifier distinct: customer 1 ends in 000000000011.
        std::snprintf(buf, sizeof buf, "{%08X-1234-5678-9ABC-%012X}", i, i * 17);
        sqlite3_bind_text(st, 14, buf, -1, SQLITE_TRANSIENT);
        // Every fifth customer has a picture. The length is given because a blob has no
        // terminator, and the others need an explicit null for the same reason as the city.
        if (i % 5 == 0)
            sqlite3_bind_blob(st, 15, "\x89PNG", 4, SQLITE_STATIC);
        else
            sqlite3_bind_null(st, 15);
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "velmarin-sample: %s\n", sqlite3_errmsg(db));
            return false;
        }
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO \"Товары\" VALUES (?1, ?2, ?3, ?4, ?5)", -1, &st, nullptr);
    // Three rows share each article number and differ in the warehouse, so only the pair is
    // unique, as the primary key demands. Row 7 becomes article А-0002 in warehouse 2.
    for (int i = 0; i < 300; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "А-%04d", i / 3);
        sqlite3_bind_text(st, 1, buf, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, i % 3 + 1);
        std::string title = "Товар №" + std::to_string(i);
        sqlite3_bind_text(st, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 4, i * 10.25);
        sqlite3_bind_text(st, 5, "2026-12-01 09:00:00", -1, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return Exec(db, "COMMIT");
}

// Deletes the old file first, since creating the tables would fail in a database that already has
// them. Filling starts only when the schema has gone in.
bool Make(const char* path, int first, int count, bool changed) {
    std::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        std::fprintf(stderr, "velmarin-sample: cannot create %s\n", path);
        return false;
    }
    bool ok = Exec(db, kSchema) && Fill(db, first, count, changed);
    sqlite3_close(db);
    return ok;
}

// Returns the first column of the first row, or -1 when the query cannot be prepared or yields no
// row, so a missing table shows up in the summary as -1. Finalizing a null statement does nothing.
long Count(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// Opens the target read-only, so a missing file is an error instead of a new empty database. The
// source is attached as src; table names without that prefix mean the target.
int Summary(const char* source, const char* target) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(target, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 1;
    std::string attach = "ATTACH DATABASE '" + std::string(source) + "' AS src";
    for (char c : std::string(source))
        if (c == '\'')
            return 1; // the demo's own paths never hold quotes
    Exec(db, attach.c_str());
    std::printf("== Итог\n");
    std::printf("   Клиенты в исходной базе: %ld, в целевой: %ld\n",
                Count(db, "SELECT count(*) FROM src.\"Клиенты\""),
                Count(db, "SELECT count(*) FROM \"Клиенты\""));
    // IS treats two nulls as equal, where = would drop every customer without a city. Besides the
    // matching key, seven fields are compared; a difference in any other field does not lower the
    // count.
    std::printf(
        "   записей целевой базы, равных исходным (без поля Фото): %ld\n",
        Count(db, "SELECT count(*) FROM \"Клиенты\" t JOIN src.\"Клиенты\" s USING (\"Код\") WHERE "
                  "t.\"Шифр\" IS s.\"Шифр\" AND t.\"Имя\" IS s.\"Имя\" AND t.\"Город\" IS s.\"Город\" AND "
                  "t.\"Рождение\" IS s.\"Рождение\" AND t.\"Баланс\" IS s.\"Баланс\" AND "
                  "t.\"Заметка\" IS s.\"Заметка\" AND t.\"Ид\" IS s.\"Ид\""));
    sqlite3_close(db);
    return 0;
}

} // namespace

// Exits with 0 on success, 1 when a database cannot be made or summarised, and 2 for wrong
// arguments.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--summary") == 0)
        return Summary(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmarin-sample SOURCE.db TARGET.db | --summary SOURCE.db TARGET.db\n");
        return 2;
    }
    // The target holds an older copy of the first half, so the import both
    // changes and adds records.
    if (!Make(argv[1], 1, 3000, false) || !Make(argv[2], 1, 1500, true))
        return 1;
    std::printf("== Образцы: %s (3000 клиентов, 300 товаров), %s (1500 клиентов, устаревших)\n", argv[1],
                argv[2]);
    return 0;
}
