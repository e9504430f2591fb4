// Import and export speed of a large indexed table in a Jet (.mdb) file,
// next to the same work in a SQLite file, and the memory they take.
//
//   jet_bench make ROWS DIR [jet3] | export-jet DIR | import-jet DIR
//             | export-sqlite DIR | import-sqlite DIR | check DIR
//
// "make" copies the Клиенты table of the shared cyrillic.mdb (autonumber
// primary key, a unique text index and two more) twice, adds ROWS records
// to one copy and every second of them, with other values, to the other,
// and makes the same pair of SQLite files. With "jet3" the two copies are
// Access 97 files holding the same tables (support/JetTableMaker.h). "export-*" writes the full table
// in primary-key order to an exchange file; "import-*" reads it into the
// second copy, so half the records are changed and half added. Each step is
// its own process so that its peak memory is its own; tools/bench-jet runs
// them, times mdb-export on the same table and prints the ratios.
#include "dao/DaoDatabase.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/JetStore.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "support/JetClients.h"
#include "support/JetTableMaker.h"
#include "support/SqliteDb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

const char kSqliteSchema[] =
    "CREATE TABLE \"Клиенты\" (\"КОД\" INTEGER PRIMARY KEY, \"ШИФР\" VARCHAR(12) NOT NULL, \"ИМЯ\" "
    "VARCHAR(50), \"ГОРОД\" VARCHAR(30), \"СУММА\" CURRENCY, \"ДАТА\" DATETIME, \"ФЛАГ\" BOOLEAN NOT NULL, "
    "\"ВЕС\" DOUBLE, \"КОЛ\" SMALLINT CHECK (\"КОЛ\" >= 0), \"Б\" BYTE, \"ДОЛЯ\" SINGLE, \"ДЕС\" DECIMAL, "
    "\"ПРИМ\" MEMO, \"ФОТО\" BLOB);"
    "CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"ШИФР\");"
    "CREATE INDEX \"ПоИмени\" ON \"Клиенты\" (\"ИМЯ\");"
    "CREATE INDEX \"ГородИмя\" ON \"Клиенты\" (\"ГОРОД\", \"ИМЯ\" DESC)";

void FillSqlite(const std::string& path, long rows, long step, const char* tag) {
    SqliteDb db(path);
    db.Exec(kSqliteSchema);
    const std::string s = std::to_string(step), n = std::to_string(rows);
    db.Exec("INSERT INTO \"Клиенты\" WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + " + s +
            " FROM c WHERE x + " + s + " <= " + n + ") SELECT x + 1000, 'B' || printf('%07d', x), '" + tag +
            " имя ' || x, 'Город ' || (x % 97), x * 1.25, datetime(2400000 + x % 30000), x % 2, x / 3.0, "
            "x % 1000, x % 256, x / 8.0, NULL, 'заметка ' || x, NULL FROM c");
}

std::string Fixture() {
    return (fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / "generated" /
            "cyrillic.mdb")
        .lexically_normal()
        .string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: jet_bench make ROWS DIR [jet3] | export-jet DIR | import-jet DIR | export-sqlite "
                    "DIR | import-sqlite DIR | check DIR\n");
        return 2;
    }
    const std::string step = argv[1];
    const fs::path dir = step == "make" && argc >= 4 ? argv[3] : argv[argc - 1];
    const auto file = [&](const char* name) { return (dir / name).string(); };
    const auto t0 = std::chrono::steady_clock::now();
    try {
        if (step == "make" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "jet3"))) {
            const long rows = std::atol(argv[2]);
            fs::create_directories(dir);
            for (const char* name : {"source.mdb", "target.mdb", "source.db", "target.db"})
                fs::remove(file(name));
            if (argc == 5) {
                // The 600 records of cyrillic.mdb come along, as in the copies.
                jettest::MakeJet3Clients(dir.string(), "source.mdb");
                jettest::MakeJet3Clients(dir.string(), "target.mdb");
            } else {
                fs::copy_file(Fixture(), file("source.mdb"));
                fs::copy_file(Fixture(), file("target.mdb"));
            }
            for (const char* name : {"source.mdb", "target.mdb"})
                fs::permissions(file(name), fs::perms::owner_read | fs::perms::owner_write,
                                fs::perm_options::add);
            jettest::AddClients(file("source.mdb"), rows, 1, "новое");
            jettest::AddClients(file("target.mdb"), rows, 2, "старое");
            FillSqlite(file("source.db"), rows, 1, "новое");
            FillSqlite(file("target.db"), rows, 2, "старое");
            std::printf("make %.3f %ld\n", Seconds(t0), PeakRssKb());
            return 0;
        }
        if (step == "check") {
            const auto problems = store::jet::CheckDatabase(cp1251::FromUtf8(file("target.mdb")));
            for (const auto& p : problems)
                std::printf("%s\n", p.c_str());
            long rows = 0;
            {
                auto db = store::jet::Open(cp1251::FromUtf8(file("target.mdb")), true);
                auto table = db->OpenTable(cp1251::Rus("Клиенты"), false);
                auto cursor = table->Scan(-1);
                store::RowId id;
                store::Row row;
                while (cursor->Next(id, row))
                    ++rows;
            }
            // Also the rows our reader walks, for the comparison with mdb-count.
            std::printf("check %.3f %ld %s %ld\n", Seconds(t0), PeakRssKb(),
                        problems.empty() ? "whole" : "PROBLEMS", rows);
            return problems.empty() ? 0 : 1;
        }
        const bool jet = step.find("jet") != std::string::npos;
        const bool exporting = step.rfind("export", 0) == 0;
        const std::string exchange = file(jet ? "jet.ddt" : "sqlite.ddt");
        CDaoDatabase db;
        db.Open(file(exporting ? (jet ? "source.mdb" : "source.db") : (jet ? "target.mdb" : "target.db")));
        CTableTransfer t(&db);
        const CString table = cp1251::Rus("Клиенты");
        const BOOL ok = exporting ? t.Export(table.c_str(), "PrimaryKey", exchange.c_str(), nullptr)
                                  : t.Import(exchange.c_str(), IMPORT_SET_NULL | IMPORT_ADD | IMPORT_CHANGE);
        t.Close();
        db.Close();
        // One line for the script: step, seconds, peak resident KB.
        std::printf("%s %.3f %ld\n", step.c_str(), Seconds(t0), PeakRssKb());
        return ok ? 0 : 1;
    } catch (const CException& e) {
        std::fprintf(stderr, "%s: %s\n", step.c_str(), cp1251::ToUtf8(e.GetErrorMessage()).c_str());
        return 1;
    }
}
