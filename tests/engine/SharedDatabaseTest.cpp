// An export reads a Jet database while an import writes it, in separate
// processes: exports run in a loop, in index order, in natural order and
// with a condition, beside one import that adds and changes records. Every
// export must succeed and hold the table exactly as one of the import's
// commits left it -- the records of the exchange file up to some point
// imported, none after it -- and the database ends whole.
#include "../dao/jet/JetFixtures.h"
#include "../dao/jet/MdbtoolsCompare.h"
#include "dao/DaoDatabase.h"
#include "dao/DaoRecordset.h"
#include "dao/Store.h"
#include "dao/jet/Integrity.h"
#include "engine/ExchangeHeader.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/JetTableMaker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using cp1251::Rus;

namespace {

const CString kClients = Rus("Клиенты");
const CString kCode = Rus("ШИФР");
const CString kCounter = Rus("КОД"); // autonumber: the import gives new ones

// A record as text, field by field, without the autonumber.
using Record = std::map<CString, std::string>;

std::string Text(const COleVariant& v) {
    const auto text = VariantToText(v);
    return text ? *text : "<null>";
}

// The records of an exchange file, in its order.
std::vector<Record> ReadExchangeFile(const std::string& path, std::string& error) {
    std::vector<Record> out;
    CFile f;
    if (!f.Open(cp1251::FromUtf8(path), CFile::modeRead)) {
        error = "cannot open " + path;
        return out;
    }
    CArchive ar(&f, CArchive::load);
    ExchangeHeader h;
    if (!ReadExchangeHeader(ar, h)) {
        error = "not an exchange file: " + path;
        return out;
    }
    try {
        for (long i = 0; i < h.recordCount; ++i) {
            Record r;
            for (const CString& name : h.fields) {
                COleVariant v;
                ar >> v;
                if (name != kCounter)
                    r[name] = Text(v);
            }
            out.push_back(std::move(r));
        }
    } catch (const CException& e) {
        error = "the exchange file ends early: " + cp1251::ToUtf8(e.GetErrorMessage());
    }
    return out;
}

// What a state must be: the table before the import, and the import's
// records in the order it applies them.
struct Expectation {
    std::map<std::string, Record> before; // by code
    std::vector<std::pair<std::string, Record>> imported;
};

// Which commit an exported table shows: how many of the import's records
// are applied, when they are a prefix of the file and everything else is as
// it was; -1 and `error` otherwise. Records the import leaves as they were
// may count either way, so the prefix may end anywhere from the result up
// to `upTo`.
long StateOf(const Expectation& x, const std::vector<Record>& exported, std::string& error,
             long* upTo = nullptr) {
    std::map<std::string, Record> seen;
    for (const auto& r : exported) {
        const auto code = r.find(kCode);
        if (code == r.end()) {
            error = "a record without its code";
            return -1;
        }
        if (!seen.emplace(code->second, r).second) {
            error = "record " + cp1251::ToUtf8(code->second) + " twice";
            return -1;
        }
    }
    // Each imported record is applied or not; where its values equal the
    // old ones, either.
    long lastApplied = -1, firstNot = static_cast<long>(x.imported.size());
    std::set<std::string> importedCodes;
    long added = 0;
    for (long i = 0; i < static_cast<long>(x.imported.size()); ++i) {
        const auto& [code, values] = x.imported[i];
        importedCodes.insert(code);
        const auto now = seen.find(code);
        const auto old = x.before.find(code);
        // Only the fields the file carries are compared.
        const auto same = [&](const Record& a) {
            for (const auto& [field, value] : values)
                if (auto v = a.find(field); v == a.end() || v->second != value)
                    return false;
            return true;
        };
        const bool applied = now != seen.end() && same(now->second);
        const bool untouched =
            old == x.before.end() ? now == seen.end() : now != seen.end() && now->second == old->second;
        if (!applied && !untouched) {
            error = "record " + cp1251::ToUtf8(code) + " is neither old nor new";
            return -1;
        }
        if (old == x.before.end() && applied)
            ++added;
        if (applied && !untouched)
            lastApplied = std::max(lastApplied, i);
        if (untouched && !applied)
            firstNot = std::min(firstNot, i);
    }
    if (lastApplied >= firstNot) {
        error = "record " + std::to_string(lastApplied) + " of the file is in, " + std::to_string(firstNot) +
                " before it is not";
        return -1;
    }
    for (const auto& [code, record] : x.before) {
        if (importedCodes.count(code))
            continue;
        const auto now = seen.find(code);
        if (now == seen.end() || now->second != record) {
            error = "record " + cp1251::ToUtf8(code) + ", which the import does not touch, changed";
            return -1;
        }
    }
    if (seen.size() != x.before.size() + static_cast<std::size_t>(added)) {
        error = "records that neither the table nor the file had";
        return -1;
    }
    if (upTo)
        *upTo = firstNot;
    return lastApplied + 1;
}

BOOL Export(const std::string& db, const CString& table, const char* index, const std::string& file,
            const char* condition) {
    CDaoDatabase database;
    database.Open(cp1251::FromUtf8(db));
    CTableTransfer t(&database);
    return t.Export(table.c_str(), index, cp1251::FromUtf8(file).c_str(), condition);
}

// The import's file: the table with records added and changed, exported
// from a copy.
Expectation PrepareImport(const TempDir& dir, const std::string& target, const std::string& ddt, int added) {
    Expectation x;
    const std::string source = dir.File("source.mdb");
    fs::copy_file(target, source);
    {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(source));
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients);
        int row = 0;
        for (; !rs.IsEOF(); rs.MoveNext(), ++row) {
            if (row % 4 != 0)
                continue;
            rs.Edit();
            rs.SetFieldValue(Rus("ГОРОД"), COleVariant::Text(Rus("Новгород ") + std::to_string(row)));
            rs.Update();
        }
        for (int i = 0; i < added; ++i) {
            rs.AddNew();
            char code[16];
            std::snprintf(code, sizeof code, "N-%06d", i * 7919 % 1000003);
            rs.SetFieldValue(kCode, COleVariant::Text(code));
            rs.SetFieldValue(Rus("ИМЯ"), COleVariant::Text(Rus("Новый клиент ") + std::to_string(i)));
            rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(i % 2 == 0));
            rs.SetFieldValue(Rus("КОЛ"), COleVariant::I2(static_cast<std::int16_t>(i % 30000)));
            rs.SetFieldValue(Rus("ПРИМ"),
                             COleVariant::Text(std::string(static_cast<std::size_t>(1 + i % 300), 'm')));
            rs.Update();
        }
        rs.Close();
        db.Close();
    }
    EXPECT_TRUE(Export(source, kClients, Rus("ПоШифру").c_str(), ddt, nullptr));
    std::string error;
    for (auto& r : ReadExchangeFile(ddt, error))
        x.imported.emplace_back(r[kCode], r);
    const std::string beforeFile = dir.File("before.ddt");
    EXPECT_TRUE(Export(target, kClients, nullptr, beforeFile, nullptr));
    for (auto& r : ReadExchangeFile(beforeFile, error))
        x.before.emplace(r[kCode], r);
    EXPECT_EQ(error, "");
    return x;
}

// On a copy of cyrillic.mdb (Jet 4) and on an Access 97 file of its tables.
class SharedDatabase : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Formats, SharedDatabase, ::testing::Values("Jet4", "Jet3"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(SharedDatabase, ExportsBesideAnImportEachSeeOneOfItsCommits) {
    TempDir dir;
    const std::string fixture = jettest::Fixture("generated/cyrillic.mdb");
    if (fixture.empty() || !fs::exists(fixture))
        GTEST_SKIP() << "the shared fixtures are not here";
    std::string db = dir.File("shared.mdb");
    if (std::string(GetParam()) == "Jet3") {
        db = jettest::MakeJet3Clients(dir.path().string(), "shared.mdb");
        if (db.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
    } else {
        fs::copy_file(fixture, db);
        fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
    const std::string ddt = dir.File("import.ddt");
    // The notes every export makes (texts outside the code page, pictures
    // not carried) are no failures.
    const auto quiet = platform::SetReportErrorHook([](const CString&) {});
    const Expectation x = PrepareImport(dir, db, ddt, 4000);
    ASSERT_EQ(x.imported.size(), 4600u);
    const std::string stop = dir.File("stop");

    const pid_t writer = ::fork();
    if (writer == 0) {
        int status = 1;
        // Many commits, each a state the exports may meet.
        store::CommitIntervalSetting() = std::chrono::milliseconds(100);
        try {
            CDaoDatabase database;
            database.Open(cp1251::FromUtf8(db));
            CTableTransfer t(&database);
            // Paced at its abort queries (every 100 records), so that even a
            // fast build's import spans commits enough for the exports to
            // meet it in the middle.
            struct PacedWindow : CWnd {
                LRESULT SendMessage(UINT message, WPARAM, LPARAM) override {
                    if (message == WM_TRANSFER_ABORT)
                        std::this_thread::sleep_for(std::chrono::milliseconds(15));
                    return 1;
                }
            } paced;
            t.SetNotifyWindow(&paced, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
            t.Import(cp1251::FromUtf8(ddt).c_str(), IMPORT_ADD | IMPORT_CHANGE);
            status = t.Outcome() == TransferOutcome::Done ? 0 : 2;
            database.Close();
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    // Readers in two processes, each in a loop until the import is done,
    // then once more; each says what it saw in a file of its own.
    std::vector<pid_t> readers;
    for (int r = 0; r < 2; ++r) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::string said;
            std::set<long> states;
            int exports = 0;
            for (bool last = false; said.empty();) {
                last = fs::exists(stop);
                const std::string out = dir.File("export-" + std::to_string(r) + ".ddt");
                const char* index = nullptr;
                const char* condition = nullptr;
                std::string byCode = cp1251::ToUtf8(Rus("ПоШифру"));
                switch ((exports + r) % 3) {
                case 0:
                    index = byCode.c_str();
                    break;
                case 1:
                    condition = "[ШИФР] Is Not Null";
                    break;
                default:
                    break;
                }
                std::string conditionCp;
                if (condition) {
                    conditionCp = cp1251::FromUtf8(condition);
                    condition = conditionCp.c_str();
                }
                std::string indexCp = index ? cp1251::FromUtf8(index) : std::string();
                try {
                    if (!Export(db, kClients, index ? indexCp.c_str() : nullptr, out, condition)) {
                        said += "export " + std::to_string(exports) + " failed\n";
                        break;
                    }
                } catch (const CException& e) {
                    said += "export threw: " + cp1251::ToUtf8(e.GetErrorMessage()) + "\n";
                    break;
                }
                std::string error;
                const std::vector<Record> records = ReadExchangeFile(out, error);
                long upTo = 0;
                const long state = error.empty() ? StateOf(x, records, error, &upTo) : -1;
                if (state < 0) {
                    said += "export " + std::to_string(exports) + ": " + error + "\n";
                    break;
                }
                states.insert(state);
                ++exports;
                if (last) {
                    if (upTo != static_cast<long>(x.imported.size()))
                        said += "the last export does not hold the whole import\n";
                    break;
                }
            }
            said += "exports " + std::to_string(exports) + ", states " + std::to_string(states.size());
            WriteBytes(dir.File("reader-" + std::to_string(r)), said);
            ::_exit(0);
        }
        readers.push_back(child);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    WriteBytes(stop, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the import failed: " << status;
    for (std::size_t r = 0; r < readers.size(); ++r) {
        ASSERT_EQ(::waitpid(readers[r], &status, 0), readers[r]);
        const std::string said = ReadBytes(dir.File("reader-" + std::to_string(r)));
        EXPECT_EQ(said.rfind("exports ", 0), 0u) << said;
        std::printf("reader %zu: %s\n", r, said.c_str());
        // They met the import in the middle, not only before and after.
        const auto states = said.rfind("states ");
        if (states != std::string::npos) {
            EXPECT_GT(std::stoi(said.substr(states + 7)), 2) << said;
        }
    }
    platform::SetReportErrorHook(quiet);
    for (const auto& problem : store::jet::CheckDatabase(cp1251::FromUtf8(db), false))
        ADD_FAILURE() << problem;
    if (jettest::HaveProgram("mdb-export")) {
        auto store = jettest::OpenUtf8(db);
        CompareCounts counts;
        for (const auto& info : store->Tables())
            if (info.m_lAttributes == 0)
                CompareTableWithMdbtools(*store, db, info, counts);
        EXPECT_GT(counts.rows, 4000);
    }
    EXPECT_FALSE(fs::exists(db + "-shadow"));
    EXPECT_FALSE(fs::exists(dir.File("shared.ldb")));
}

} // namespace
