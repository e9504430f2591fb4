// libFuzzer target: imports the input as an exchange file into a small copy
// of the sample target database, twice (adding and changing with both
// reports, then changing only, with Nulls), the way the command line runs
// an import. Bad input must end in a reported failure; a crash, a sanitizer
// report, an exception that escapes, a hang or a runaway allocation is a bug.
//
// Environment: VELMARIN_FUZZ_TARGET names the sample target database the
// copy is made from (it is cut down to a few records once); with
// VELMARIN_FUZZ_SEEDS=<folder> and VELMARIN_FUZZ_SOURCE=<sample source>
// the program instead writes seed exchange files of both sample tables into
// the folder and ends.
#include "dao/DaoDatabase.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string g_template; // the cut-down target database, as bytes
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

void Sql(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "exchange fuzz: %s: %s\n", sql, sqlite3_errmsg(db));
        std::abort();
    }
}

// Exports a few records of each sample table, in each order, as seeds.
void MakeSeeds(const std::string& source, const std::string& folder) {
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(source));
    struct Seed {
        const char *table, *index, *condition, *file;
    };
    const Seed seeds[] = {
        {"Клиенты", "PrimaryKey", "Код < 6", "clients-key.ddt"},
        {"Клиенты", "ПоГороду", "Код > 2990", "clients-city.ddt"},
        {"Клиенты", nullptr, "Код < 3", "clients-none.ddt"},
        {"Товары", "PrimaryKey", "Склад = 2 AND Цена < 100", "goods-key.ddt"},
        {"Товары", nullptr, "Цена > 3000", "goods-none.ddt"},
    };
    for (const auto& s : seeds) {
        CTableTransfer t(&db);
        const CString index = s.index ? cp1251::FromUtf8(s.index) : CString();
        if (!t.Export(cp1251::FromUtf8(s.table).c_str(), s.index ? index.c_str() : nullptr,
                      cp1251::FromUtf8(folder + "/" + s.file).c_str(), cp1251::FromUtf8(s.condition).c_str()))
            std::abort();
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
        std::fprintf(stderr, "exchange fuzz: set VELMARIN_FUZZ_TARGET to the sample target database\n");
        std::exit(2);
    }
    const char* tmp = std::getenv("TMPDIR");
    g_folder = std::string(tmp ? tmp : "/tmp") + "/velmarin-exchange-fuzz-" + std::to_string(::getpid());
    if (std::system(("mkdir -p '" + g_folder + "'").c_str()) != 0)
        std::abort();
    const std::string small = g_folder + "/template.db";
    const std::string whole = Slurp(target);
    Spill(small, whole.data(), whole.size());
    sqlite3* db = nullptr;
    if (sqlite3_open(small.c_str(), &db) != SQLITE_OK)
        std::abort();
    Sql(db, "DELETE FROM \"Клиенты\" WHERE \"Код\" > 8; DELETE FROM \"Товары\" WHERE rowid > 8; VACUUM");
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
