// The steps of the SQLite store's benchmark, each its own process so that
// its time and peak memory are its own (tools/bench runs them through
// bench_measure, next to the sqlite3 shell doing the same work, and prints
// the ratios).
//
//   transfer_bench make ROWS DIR
//   transfer_bench export DB EXCHANGE
//   transfer_bench import DB EXCHANGE
//
// "make" writes DIR/source.db, a table Big of ROWS records with an integer
// primary key, a unique text code and an index on the city and the name,
// and DIR/half.db, the same table holding every second record with other
// values (an import then changes half the records and adds half). "export"
// writes Big in primary-key order to an exchange file; "import" reads one
// into the database with every mode bit that changes and adds.
#include "dao/DaoDatabase.h"
#include "engine/TableTransfer.h"
#include "support/SqliteDb.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const char kSchema[] =
    "CREATE TABLE Big (Id INTEGER PRIMARY KEY, Code VARCHAR(12) NOT NULL, Name VARCHAR(60), "
    "City VARCHAR(30), Amount CURRENCY, Rate DOUBLE, Born DATETIME, Flag BOOLEAN, Note MEMO);"
    "CREATE UNIQUE INDEX ByCode ON Big (Code);"
    "CREATE INDEX ByCity ON Big (City, Name)";

void Fill(const std::string& path, long rows, long step, const char* tag) {
    std::filesystem::remove(path);
    SqliteDb db(path);
    db.Exec(kSchema);
    db.Exec("INSERT INTO Big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + " + std::to_string(step) +
            " FROM c WHERE x + " + std::to_string(step) + " <= " + std::to_string(rows) +
            ") SELECT x, 'K' || x, '" + tag +
            " name ' || x, 'City ' || (x % 97), x * 1.25, x / 3.0, "
            "datetime(2400000 + x % 30000), x % 2, 'note ' || x FROM c");
}

} // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    try {
        if (step == "make" && argc == 4) {
            const std::filesystem::path dir = argv[3];
            const long rows = std::atol(argv[2]);
            std::filesystem::create_directories(dir);
            Fill((dir / "source.db").string(), rows, 1, "new");
            Fill((dir / "half.db").string(), rows, 2, "old");
            return 0;
        }
        if ((step == "export" || step == "import") && argc == 4) {
            CDaoDatabase db;
            db.Open(argv[2]);
            BOOL ok = FALSE;
            {
                CTableTransfer t(&db);
                ok = step == "export" ? t.Export("Big", "PrimaryKey", argv[3], nullptr)
                                      : t.Import(argv[3], IMPORT_SET_NULL | IMPORT_ADD | IMPORT_CHANGE);
            }
            db.Close();
            return ok ? 0 : 1;
        }
    } catch (const CException& e) {
        std::fprintf(stderr, "%s failed: %s\n", step.c_str(), e.GetErrorMessage().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", step.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: transfer_bench make ROWS DIR | export DB EXCHANGE | import DB EXCHANGE\n");
    return 2;
}
