// libFuzzer target: imports the input as an exchange file into a fresh copy
// of a target database, twice (adding and changing with both reports, then
// changing only, with Nulls), the way the command line runs an import. Bad
// input must end in a reported failure; a crash, a sanitizer report, an
// exception that escapes, a hang or a runaway allocation is a bug.
//
// Environment: VELMARIN_FUZZ_TARGET names the database each input goes
// into (SQLite or Jet; a SQLite one is cut down to a few records once).
// With VELMARIN_FUZZ_SEEDS=<folder> the program instead writes seeds into
// the folder, exports of every table of VELMARIN_FUZZ_SOURCE in each of its
// orders cut to their first records, and ends.
#include "dao/DaoDatabase.h"
#include "dao/DaoRecordset.h"
#include "engine/ExchangeHeader.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string g_template; // the target database, as bytes
std::string g_folder;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spill(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

// Rewrites an exchange file with only its first records, stating their count.
void KeepFirstRecords(const CString& from, const CString& to, int records) {
    CFile in, out;
    if (!in.Open(from, CFile::modeRead) || !out.Open(to, CFile::modeCreate | CFile::modeWrite))
        std::abort();
    CArchive load(&in, CArchive::load);
    CArchive store(&out, CArchive::store);
    ExchangeHeader h;
    if (!ReadExchangeHeader(load, h))
        std::abort();
    h.recordCount = std::min(h.recordCount, records);
    WriteExchangeHeader(store, h);
    for (std::int32_t i = 0; i < h.recordCount; ++i)
        for (size_t f = 0; f < h.fields.size(); ++f) {
            COleVariant v;
            load >> v;
            store << v;
        }
    store.Close();
}

void MakeSeeds(const std::string& source, const std::string& folder) {
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(source), FALSE, TRUE);
    int n = 0;
    for (short t = 0; t < db.GetTableDefCount(); ++t) {
        CDaoTableDefInfo info;
        db.GetTableDefInfo(t, info);
        if (info.m_lAttributes & dbSystemObject)
            continue;
        CStringArray orders{""};
        {
            CDaoRecordset rs(&db);
            rs.Open(dbOpenTable, info.m_strName, dbReadOnly);
            for (short i = 0; i < rs.GetIndexCount(); ++i) {
                CDaoIndexInfo index;
                rs.GetIndexInfo(i, index);
                orders.push_back(index.m_strName);
            }
        }
        for (const auto& order : orders) {
            const CString whole = cp1251::FromUtf8(folder + "/whole.tmp");
            CTableTransfer transfer(&db);
            if (!transfer.Export(info.m_strName.c_str(), order.empty() ? nullptr : order.c_str(),
                                 whole.c_str(), nullptr))
                continue;
            KeepFirstRecords(whole, cp1251::FromUtf8(folder + "/seed-" + std::to_string(++n) + ".ddt"), 5);
            std::remove(cp1251::ToUtf8(whole).c_str());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetReportErrorHook([](const CString&) {});
    const char* seeds = std::getenv("VELMARIN_FUZZ_SEEDS");
    const char* source = std::getenv("VELMARIN_FUZZ_SOURCE");
    if (seeds && source) {
        MakeSeeds(source, seeds);
        std::exit(0);
    }
    const char* target = std::getenv("VELMARIN_FUZZ_TARGET");
    if (!target) {
        std::fprintf(stderr, "exchange fuzz: set VELMARIN_FUZZ_TARGET to the target database\n");
        std::exit(2);
    }
    const char* tmp = std::getenv("TMPDIR");
    g_folder = std::string(tmp ? tmp : "/tmp") + "/velmarin-exchange-fuzz-" + std::to_string(::getpid());
    if (std::system(("mkdir -p '" + g_folder + "'").c_str()) != 0)
        std::abort();
    g_template = Slurp(target);
    if (g_template.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0)
        return 0;
    // A SQLite target is cut down to a few records of each table, so that
    // each run starts from a small file.
    const std::string small = g_folder + "/template.db";
    Spill(small, g_template.data(), g_template.size());
    sqlite3* db = nullptr;
    if (sqlite3_open(small.c_str(), &db) != SQLITE_OK)
        std::abort();
    sqlite3_stmt* tables = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'",
                       -1, &tables, nullptr);
    std::string cut;
    while (sqlite3_step(tables) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        cut += "DELETE FROM \"" + name + "\" WHERE rowid > 8;";
    }
    sqlite3_finalize(tables);
    if (sqlite3_exec(db, (cut + "VACUUM").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_close(db);
    g_template = Slurp(small);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string dbPath = g_folder + "/work.db";
    const std::string ddtPath = g_folder + "/input.ddt";
    Spill(dbPath, g_template.data(), g_template.size());
    Spill(ddtPath, data, size);
    try {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(dbPath));
        for (UINT mode : {IMPORT_ADD | IMPORT_CHANGE | IMPORT_REPORT_SEEK | IMPORT_REPORT_ADD,
                          IMPORT_CHANGE | IMPORT_SET_NULL}) {
            CTableTransfer t(&db);
            try {
                t.Import(cp1251::FromUtf8(ddtPath).c_str(), mode);
            } catch (const CDEITDException&) {
                // a record the table refuses: the import's own answer
            }
        }
        db.Close();
    } catch (const CDaoException&) {
        // the database's answer to a write it cannot take
    }
    return 0;
}
