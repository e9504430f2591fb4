// The steps of the Jet store's benchmark, each its own process so that its
// time and peak memory are its own (tools/bench-jet runs them through
// bench_measure, next to mdb-export, and prints the ratios).
//
//   jet_bench make ROWS DIR [jet3] [four]
//   jet_bench export DB TABLE INDEX|- EXCHANGE
//   jet_bench import DB EXCHANGE
//   jet_bench check DB TABLE
//   jet_bench import-beside-exports DB EXCHANGE TABLE INDEX
//
// "make" writes two tables into copies of the shared fixtures, each as a
// source with ROWS more records and as a copy holding every second of them
// with other values (half changed, half added on import):
//   four-source.mdb, four-half.mdb   cyrillic.mdb's Клиенты: an autonumber
//                                    primary key and three more indexes, on
//                                    a unique text code, a name, and a city
//                                    with the name descending;
//   two-source.mdb, two-half.mdb     test2V2000.mdb's MSP_PROJECTS, 74 fields
//                                    made by Access, indexed by its number
//                                    and its text name;
//   two-empty.mdb                    that fixture as it is (all records new).
// With "jet3" the files are Access 97 ones: Клиенты made in one with
// cyrillic.mdb's records (support/JetTableMaker.h), and test2V1997.mdb,
// Access's own Access 97 copy of the wide table, declared Windows-1251.
// With "four" only the four-index table's two files are made: at some
// 7 million records, the most that fits under the 2 GB an Access file may
// hold, they show whether the import's memory grows with the table.
// "export" writes the table in the index's order ("-": natural order) to an
// exchange file; "import" reads one into the database with every mode bit
// that changes and adds; "check" runs our full integrity check and counts the
// table's rows as our reader walks them. "import-beside-exports" imports as
// "import" does while two other processes export TABLE of the same database
// in INDEX order, one export after another until the import is done, and
// prints how many exports they made and their mean seconds.
#include "dao/DaoDatabase.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/JetStore.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "support/JetClients.h"
#include "support/JetTableMaker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every field of a wide table given a value of its type made from the
// record's number (long texts cut to the field's size), except the second
// and later memos and the binary ones, which stay Null as such fields often
// do; the first field is the key, the second the indexed name.
void FillProjects(const std::string& path, long rows, long step, const char* tag) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable("MSP_PROJECTS", true);
    const auto& fields = table->Fields();
    store::Row row(fields.size());
    const CString rusTag = cp1251::Rus(tag);
    for (long x = 1; x <= rows; x += step) {
        bool memoGiven = false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const long v = x + static_cast<long>(i) * 7 + (step == 1 ? 0 : 3);
            COleVariant& value = row[i];
            switch (fields[i].m_nType) {
            case dbBoolean:
                value = COleVariant::Bool(v % 2 != 0);
                break;
            case dbInteger:
                value = COleVariant::I2(static_cast<std::int16_t>(v % 30000));
                break;
            case dbLong:
                value = COleVariant::I4(static_cast<std::int32_t>(i == 0 ? x + 1000 : v));
                break;
            case dbDouble:
                value = COleVariant::R8(static_cast<double>(v) / 7.0);
                break;
            case dbDate:
                value = COleVariant::Date(40000.0 + static_cast<double>(v % 20000) + 0.25);
                break;
            case dbText: {
                CString text = i == 1 ? rusTag + cp1251::Rus(" проект ") + std::to_string(x)
                                      : rusTag + " " + std::to_string(v);
                if (fields[i].m_lSize > 0 && static_cast<long>(text.size()) > fields[i].m_lSize)
                    text.resize(static_cast<std::size_t>(fields[i].m_lSize));
                value = COleVariant::Text(text);
                break;
            }
            case dbMemo:
                value = memoGiven ? COleVariant::Null()
                                  : COleVariant::Text(rusTag + cp1251::Rus(" описание ") + std::to_string(v));
                memoGiven = true;
                break;
            default:
                value = COleVariant::Null();
            }
        }
        table->Insert(row);
    }
    table.reset();
    db->Commit();
}

fs::path Fixture(const char* relative) {
    return (fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / relative)
        .lexically_normal();
}

void CopyWritable(const fs::path& from, const fs::path& to) {
    fs::remove(to);
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

int Usage() {
    std::fprintf(stderr, "usage: jet_bench make ROWS DIR [jet3] [four] | export DB TABLE INDEX|- EXCHANGE | "
                         "import DB EXCHANGE "
                         "| check DB TABLE | import-beside-exports DB EXCHANGE TABLE INDEX\n");
    return 2;
}

BOOL Export(const char* db, const CString& table, const CString& index, const std::string& exchange) {
    CDaoDatabase database;
    database.Open(db);
    CTableTransfer t(&database);
    const BOOL ok =
        t.Export(table.c_str(), index.empty() ? nullptr : index.c_str(), exchange.c_str(), nullptr);
    database.Close();
    return ok;
}

BOOL Import(const char* db, const char* exchange) {
    CDaoDatabase database;
    database.Open(db);
    CTableTransfer t(&database);
    const BOOL ok = t.Import(exchange, IMPORT_SET_NULL | IMPORT_ADD | IMPORT_CHANGE);
    database.Close();
    return ok;
}

// The import, with two exporting processes beside it; each tells through
// its pipe how many exports it made and how long they took.
int ImportBesideExports(const char* db, const char* exchange, const CString& table, const CString& index) {
    int stop[2];
    if (::pipe(stop) != 0)
        return 1;
    struct Reader {
        pid_t pid;
        int said;
    };
    std::vector<Reader> readers;
    for (int r = 0; r < 2; ++r) {
        int said[2];
        if (::pipe(said) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(stop[1]);
            ::close(said[0]);
            const std::string out = std::string(db) + ".reader" + std::to_string(r) + ".ddt";
            long exports = 0;
            double seconds = 0;
            bool ok = true;
            // The import closes its end of the pipe when it is done.
            for (pollfd p{stop[0], POLLIN, 0}; ok && ::poll(&p, 1, 0) == 0; p.revents = 0) {
                const auto started = std::chrono::steady_clock::now();
                ok = Export(db, table, index, out);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                ++exports;
            }
            std::remove(out.c_str());
            const std::string text = std::to_string(exports) + " " + std::to_string(seconds) + "\n";
            ::_exit(::write(said[1], text.data(), text.size()) > 0 && ok ? 0 : 1);
        }
        ::close(said[1]);
        readers.push_back({child, said[0]});
    }
    ::close(stop[0]);
    const BOOL ok = Import(db, exchange);
    ::close(stop[1]);
    long exports = 0;
    double seconds = 0;
    int failed = 0;
    for (const Reader& r : readers) {
        char text[64] = {};
        const ssize_t n = ::read(r.said, text, sizeof text - 1);
        long e = 0;
        double s = 0;
        if (n > 0 && std::sscanf(text, "%ld %lf", &e, &s) == 2) {
            exports += e;
            seconds += s;
        }
        ::close(r.said);
        int status = 0;
        ::waitpid(r.pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::printf("exports %ld mean %.3f failed %d\n", exports, exports ? seconds / exports : 0.0, failed);
    return ok && failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string step = argv[1];
    try {
        bool jet3 = false, fourOnly = false, knownOptions = true;
        for (int i = 4; step == "make" && i < argc; ++i) {
            const std::string option = argv[i];
            jet3 = jet3 || option == "jet3";
            fourOnly = fourOnly || option == "four";
            knownOptions = knownOptions && (option == "jet3" || option == "four");
        }
        if (step == "make" && argc >= 4 && knownOptions) {
            const long rows = std::atol(argv[2]);
            const fs::path dir = argv[3];
            fs::create_directories(dir);
            const fs::path customers = Fixture("generated/cyrillic.mdb");
            const fs::path projects = Fixture(jet3 ? "jet3/test2V1997.mdb" : "jet4/test2V2000.mdb");
            for (const char* name : {"four-source.mdb", "four-half.mdb"}) {
                if (!jet3)
                    CopyWritable(customers, dir / name);
                else if (jettest::MakeJet3Clients(dir.string(), name).empty())
                    throw std::runtime_error("the shared fixtures are not here");
            }
            jettest::AddClients((dir / "four-source.mdb").string(), rows, 1, "новое");
            jettest::AddClients((dir / "four-half.mdb").string(), rows, 2, "старое");
            if (fourOnly)
                return 0;
            for (const char* name : {"two-source.mdb", "two-half.mdb", "two-empty.mdb"}) {
                CopyWritable(projects, dir / name);
                // Access's file declares Windows-1252, which has no room for
                // the records' Cyrillic; its one record is Latin either way.
                if (jet3)
                    jettest::SetCodePage((dir / name).string(), 1251);
            }
            FillProjects((dir / "two-source.mdb").string(), rows, 1, "новое");
            FillProjects((dir / "two-half.mdb").string(), rows, 2, "старое");
            return 0;
        }
        if (step == "check" && argc == 4) {
            const auto problems = store::jet::CheckDatabase(cp1251::FromUtf8(argv[2]));
            for (const auto& p : problems)
                std::printf("%s\n", cp1251::ToUtf8(p).c_str());
            // Also the rows our reader walks, for the comparison with
            // mdb-count.
            long rows = 0;
            {
                auto db = store::jet::Open(cp1251::FromUtf8(argv[2]), true);
                auto table = db->OpenTable(cp1251::FromUtf8(argv[3]), false);
                auto cursor = table->Scan(-1);
                store::RowId id;
                store::Row row;
                while (cursor->Next(id, row))
                    ++rows;
            }
            std::printf("%s %ld\n", problems.empty() ? "whole" : "PROBLEMS", rows);
            return problems.empty() ? 0 : 1;
        }
        const auto indexArg = [](const char* arg) {
            return std::string(arg) == "-" ? CString() : cp1251::FromUtf8(arg);
        };
        if (step == "export" && argc == 6)
            return Export(argv[2], cp1251::FromUtf8(argv[3]), indexArg(argv[4]), argv[5]) ? 0 : 1;
        if (step == "import" && argc == 4)
            return Import(argv[2], argv[3]) ? 0 : 1;
        if (step == "import-beside-exports" && argc == 6)
            return ImportBesideExports(argv[2], argv[3], cp1251::FromUtf8(argv[4]), indexArg(argv[5]));
        return Usage();
    } catch (const CException& e) {
        std::fprintf(stderr, "%s: %s\n", step.c_str(), cp1251::ToUtf8(e.GetErrorMessage()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", step.c_str(), e.what());
        return 1;
    }
}
