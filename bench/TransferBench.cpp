// Export and import speed of a large table, and the memory they take.
//
//   transfer_bench make ROWS DIR | export DIR | import DIR
//   transfer_bench make-pg ROWS SOCKET NAME [trigger] | import-pg DIR SOCKET NAME
//
// "make" writes a SQLite table of ROWS records with a primary key and two
// more indexes, and a copy that holds every second record with other values;
// "export" writes the table in primary-key order to an exchange file;
// "import" reads that file into the copy (half the records changed, half
// added). "make-pg" makes the same copy as a PostgreSQL database NAME on the
// server whose socket is in SOCKET (with "trigger", a row trigger that makes
// every row's write take a savepoint), and "import-pg" imports the same file
// into it. Each step is its own process so that its peak memory is its own;
// tools/bench runs them and prints the ratios.
#include "dao/DaoDatabase.h"
#include "engine/TableTransfer.h"
#include "support/PgServer.h"
#include "support/SqliteDb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace {

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const char kSchema[] =
    "CREATE TABLE Big (Id INTEGER PRIMARY KEY, Code VARCHAR(12) NOT NULL, Name VARCHAR(60), "
    "City VARCHAR(30), Amount CURRENCY, Rate DOUBLE, Born DATETIME, Flag BOOLEAN, Note MEMO);"
    "CREATE UNIQUE INDEX ByCode ON Big (Code);"
    "CREATE INDEX ByCity ON Big (City, Name)";

void Fill(const std::string& path, long rows, long step, const char* tag) {
    SqliteDb db(path);
    db.Exec(kSchema);
    db.Exec("INSERT INTO Big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + " + std::to_string(step) +
            " FROM c WHERE x + " + std::to_string(step) + " <= " + std::to_string(rows) +
            ") SELECT x, 'K' || x, '" + tag +
            " name ' || x, 'City ' || (x % 97), x * 1.25, x / 3.0, "
            "datetime(2400000 + x % 30000), x % 2, 'note ' || x FROM c");
}

void FillPostgres(const std::string& socket, const std::string& name, long rows, bool trigger) {
    const std::string base = "postgresql://velmarin@/";
    PgSession server(base + "postgres?host=" + socket);
    server.Exec("DROP DATABASE IF EXISTS " + name);
    server.Exec("CREATE DATABASE " + name);
    PgSession db(base + name + "?host=" + socket);
    db.Exec(
        "CREATE TABLE \"Big\" (\"Id\" serial PRIMARY KEY, \"Code\" varchar(12) NOT NULL, \"Name\" "
        "varchar(60), \"City\" varchar(30), \"Amount\" numeric(19,4), \"Rate\" double precision, \"Born\" "
        "timestamp, \"Flag\" boolean, \"Note\" text)");
    db.Exec("CREATE UNIQUE INDEX \"ByCode\" ON \"Big\" (\"Code\")");
    db.Exec("CREATE INDEX \"ByCity\" ON \"Big\" (\"City\", \"Name\")");
    db.Exec(
        "INSERT INTO \"Big\" SELECT x, 'K' || x, 'old name ' || x, 'City ' || (x % 97), x * 1.25, x / 3.0, "
        "timestamp '1858-11-17' + (x % 30000) * interval '1 day', x % 2 = 1, 'note ' || x FROM "
        "generate_series(1, " +
        std::to_string(rows) + ", 2) AS x");
    db.Exec("SELECT setval(pg_get_serial_sequence('\"Big\"', 'Id'), " + std::to_string(rows) + ")");
    db.Exec("VACUUM ANALYZE \"Big\"");
    if (trigger) {
        db.Exec("CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
        db.Exec(
            "CREATE TRIGGER keep BEFORE INSERT OR UPDATE ON \"Big\" FOR EACH ROW EXECUTE FUNCTION keep()");
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: transfer_bench make ROWS DIR | export DIR | import DIR | make-pg ROWS SOCKET "
                     "NAME [trigger] | import-pg DIR SOCKET NAME\n");
        return 2;
    }
    const std::string step = argv[1];
    if (step == "make-pg" && argc >= 5) {
        FillPostgres(argv[3], argv[4], std::atol(argv[2]), argc > 5 && std::string(argv[5]) == "trigger");
        return 0;
    }
    if (step == "import-pg" && argc == 5) {
        const auto t0 = std::chrono::steady_clock::now();
        CDaoDatabase db;
        db.Open("postgresql://velmarin@/" + std::string(argv[4]) + "?host=" + argv[3]);
        CTableTransfer t(&db);
        const BOOL ok = t.Import((std::filesystem::path(argv[2]) / "big.ddt").string().c_str(), 7);
        t.Close();
        db.Close();
        std::printf("%s %.3f %ld\n", step.c_str(), Seconds(t0), PeakRssKb());
        return ok ? 0 : 1;
    }
    const std::filesystem::path dir = argv[argc - 1];
    const std::string source = (dir / "source.db").string(), target = (dir / "target.db").string(),
                      file = (dir / "big.ddt").string();
    const auto t0 = std::chrono::steady_clock::now();
    if (step == "make" && argc == 4) {
        const long rows = std::atol(argv[2]);
        std::filesystem::create_directories(dir);
        std::filesystem::remove(source);
        std::filesystem::remove(target);
        Fill(source, rows, 1, "new");
        Fill(target, rows, 2, "old");
        return 0;
    }
    CDaoDatabase db;
    db.Open(step == "export" ? source : target);
    CTableTransfer t(&db);
    BOOL ok = FALSE;
    if (step == "export")
        ok = t.Export("Big", "PrimaryKey", file.c_str(), nullptr);
    else if (step == "import")
        ok = t.Import(file.c_str(), 7);
    t.Close();
    db.Close();
    // One line for the script: step, seconds, peak resident KB.
    std::printf("%s %.3f %ld\n", step.c_str(), Seconds(t0), PeakRssKb());
    return ok ? 0 : 1;
}
