// An output never lands on an input: an exchange file, a report or a
// scenario file that would overwrite the open database, a file it keeps
// beside it, or the exchange file being read is refused before anything is
// created, the run fails with status 1, and every file stays as it was.
#include "batch/CommandLine.h"
#include "batch/Scenario.h"
#include "dao/DaoDatabase.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace fs = std::filesystem;
using cp1251::Rus;

namespace {

// Stands in for the progress window as well, by returning itself from OpenProgress. The answer 1
// to every message means that no run in these tests is stopped at the abort query, so a status of
// 1 has to come from the run itself.
struct QuietView : batch::TransferView, CWnd {
    std::vector<CString> errors;
    CWnd* OpenProgress(const CString&, bool) override { return this; }
    void ShowErrorText(const CString& text) override { errors.push_back(text); }
    void CloseProgress() override {}
    void ShowRefusedRecord(const CDEITDException&) override {}
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 1; }
};

// What a folder holds: each regular file's length and a digest of its
// bytes (short enough to print), each link's target.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    // A map sorted by name, since directory_iterator promises no order and two snapshots are
    // compared whole. Subfolders are not entered; they count by name.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // Asked before is_regular_file, which follows links: a link to a file would otherwise be
        // recorded as that file, and replacing the link by a copy would go unnoticed.
        if (e.is_symlink())
            out[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) {
            const std::string bytes = ReadBytes(e.path().string());
            // std::hash need not give the same value in another run of the program, which does no
            // harm here: both snapshots are taken in one process.
            out[name] =
                std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
        } else
            out[name] = "(folder)";
    }
    return out;
}

// A database of one of the stores (Jet in both formats), with a table of a
// few records.
struct StoreKind {
    // Also the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* table;
    // Makes the database at `path`; false when the store cannot be tried here.
    bool (*make)(const std::string& path);
};

bool MakeSqlite(const std::string& path) {
    SqliteDb db(path);
    db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO T VALUES (1, 'a'), (2, 'b')");
    return true;
}

// Returns false when the fixture is missing, and the tests then skip. The error_code overload
// keeps a missing folder from throwing; a failing copy after that still throws.
bool CopyAccessFile(const std::string& relative, const std::string& path) {
    const fs::path from = fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / relative;
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        return false;
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    // The copy may take over the permissions of a read-only fixture, so the owner's right to write
    // is set explicitly.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return true;
}

bool MakeJet(const std::string& path) {
    return CopyAccessFile("jet4/compIndexTestV2000.mdb", path);
}

bool MakeJet3(const std::string& path) {
    return CopyAccessFile("jet3/compIndexTestV1997.mdb", path);
}

// The table named here must exist in the database its function makes, because the exports ask for
// it by name.
const StoreKind kStores[] = {
    {"SQLite", "T", MakeSqlite}, {"Jet", "Table1", MakeJet}, {"Jet3", "Table1", MakeJet3}};

class OutputOverInput : public ::testing::TestWithParam<StoreKind> {
protected:
    std::vector<CString> reported;
    platform::ReportErrorHook old;
    void SetUp() override {
        old = platform::SetReportErrorHook([this](const CString& t) { reported.push_back(t); });
    }
    void TearDown() override { platform::SetReportErrorHook(std::move(old)); }
    // Joins the messages with a newline after each, so a test can look for a piece of text without
    // knowing which message carries it.
    CString Reported() const {
        CString all;
        for (const auto& r : reported)
            all += r + "\n";
        return all;
    }
};

} // namespace

TEST_P(OutputOverInput, IsRefusedAndChangesNothing) {
    const StoreKind store = GetParam();
    const CString table = store.table;
    struct Case {
        const char* what;
        // Without the extension, base becomes base.db. Null names the database after its table
        // instead, T.ddt for SQLite and Table1.ddt for Jet.
        const char* dbName;
        // Lays out the folder beyond the database and returns the request;
        // `input` is the path the refusal must name besides the output.
        std::function<batch::CommandLineRequest(const TempDir&, const std::string& db, std::string& output,
                                                std::string& input)>
            prepare;
    };
    auto exportTo = [&](const std::string& db, const std::string& ddt) {
        batch::CommandLineRequest r;
        r.mdb = db;
        r.ddt = ddt;
        r.table = table;
        r.view = false;
        return r;
    };
    // Runs a real export to x.DDT first and checks that it succeeded. The caller takes its
    // snapshot after this, so x.DDT counts among the files that must stay as they are.
    auto importWith = [&](const TempDir& dir, const std::string& db, UINT mode) {
        // An exchange file of the table itself, made before the run.
        QuietView view;
        EXPECT_EQ(batch::RunCommandLine(exportTo(db, dir.File("x.DDT")), view), 0);
        batch::CommandLineRequest r;
        r.mdb = db;
        r.ddt = dir.File("x.DDT");
        r.mode = static_cast<int>(mode);
        r.view = false;
        return r;
    };
    // Each entry sets the output exactly as the request spells it, or as the run derives it,
    // because the refusal must quote that very spelling.
    const Case cases[] = {
        {"export over the database", "base",
         [&](const TempDir&, const std::string& db, std::string& out, std::string& in) {
             out = in = db;
             return exportTo(db, db);
         }},
        {"export over its journal, not there yet", "base",
         [&](const TempDir&, const std::string& db, std::string& out, std::string& in) {
             // Nothing exists at base.db-journal yet, so there is no file to compare with: the
             // refusal has to come from the name.
             out = db + "-journal";
             in = db;
             return exportTo(db, out);
         }},
        {"export over a hard link to the database", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             out = dir.File("hard.DDT");
             in = db;
             // Two names for one file: comparing the paths, even resolved ones, would not show
             // that hard.DDT is the database.
             fs::create_hard_link(db, out);
             return exportTo(db, out);
         }},
        {"export over a symbolic link to the database", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             out = dir.File("soft.DDT");
             in = db;
             // The target is a bare file name, which is resolved from the folder of the link,
             // where the database lies too.
             fs::create_symlink(fs::path(db).filename(), out);
             return exportTo(db, out);
         }},
        {"export through a link to where the journal will be", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             out = dir.File("dangling.DDT");
             in = db;
             // The link dangles: its target, base.db-journal, does not exist, and writing through
             // the link would create it.
             fs::create_symlink(fs::path(db).filename().string() + "-journal", out);
             return exportTo(db, out);
         }},
        {"export over the database named another way", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             // The folder has to exist, or sub/.. would not resolve on the disk. The path then
             // leads back to base.db, while the message must still quote the roundabout spelling.
             fs::create_directory(dir.File("sub"));
             out = dir.File("sub/.././/") + fs::path(db).filename().string();
             in = db;
             return exportTo(db, out);
         }},
        {"scenario export over the database", nullptr,
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             // The scenario lists the one table, and the request gives a folder instead of a file.
             // The export then goes to the table's name with .ddt in that folder, which is the
             // name the database was given.
             WriteBytes(dir.File("list.DDTS"), table + "\r\n");
             out = in = db;
             batch::CommandLineRequest r = exportTo(db, dir.File(""));
             r.table.clear();
             r.ddts = dir.File("list.DDTS");
             return r;
         }},
        {"scenario export over its own scenario file", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             // Here the scenario file itself carries the name its table is exported to: the list
             // in T.ddt asks for table T, whose exchange file would be T.ddt.
             out = in = dir.File(table + ".ddt");
             WriteBytes(out, table + "\r\n");
             batch::CommandLineRequest r = exportTo(db, dir.File(""));
             r.table.clear();
             r.ddts = out;
             return r;
         }},
        {"found-records report over the database", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             // The report's name is the exchange file's with _seek added, x.DDT_seek. That name is
             // made a hard link to the database, so writing the report would write into the
             // database.
             auto r = importWith(dir, db, 7 | IMPORT_REPORT_SEEK);
             out = r.ddt + "_seek";
             in = db;
             fs::create_hard_link(db, out);
             return r;
         }},
        {"added-records report over the exchange file", "base",
         [&](const TempDir& dir, const std::string& db, std::string& out, std::string& in) {
             // Both reports are asked for, but just the _add one leads to an input. The snapshot
             // also shows that the free name x.DDT_seek was not created before the refusal.
             auto r = importWith(dir, db, 7 | IMPORT_REPORT_SEEK | IMPORT_REPORT_ADD);
             out = r.ddt + "_add";
             in = r.ddt;
             fs::create_symlink("x.DDT", out);
             return r;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(store.name) + ": " + c.what);
        TempDir dir;
        // The scenario case needs the database under the name the scenario
        // gives the table's exchange file.
        const std::string db = dir.File(c.dbName ? std::string(c.dbName) + ".db" : table + ".ddt");
        if (!store.make(db))
            GTEST_SKIP() << "the shared fixtures are not there";
        std::string output, input;
        // Must come before both snapshots, since it creates the links, scenario files and exchange
        // files the case needs.
        const batch::CommandLineRequest request = c.prepare(dir, db, output, input);
        const auto before = Contents(dir.path());
        const std::string dbBefore = ReadBytes(db);
        // Drops anything reported while the case was being prepared, so the text below belongs to
        // the refused run alone.
        reported.clear();
        QuietView view;
        EXPECT_EQ(batch::RunCommandLine(request, view), 1);
        // Compared inside EXPECT_TRUE so that a failure does not print two whole databases.
        EXPECT_TRUE(ReadBytes(db) == dbBefore) << "the database changed";
        EXPECT_EQ(Contents(dir.path()), before) << "a file was created, changed or removed";
        const CString text = Reported();
        EXPECT_NE(text.find(Rus("\" не записан: ")), CString::npos) << cp1251::ToUtf8(text);
        EXPECT_NE(text.find("\"" + output + "\""), CString::npos) << cp1251::ToUtf8(text);
        EXPECT_NE(text.find("\"" + input + "\""), CString::npos) << cp1251::ToUtf8(text);
        // The refusal goes through the report hook and not through the view.
        EXPECT_TRUE(view.errors.empty());
    }
}

TEST_P(OutputOverInput, AScenarioFileIsNotWrittenOverTheDatabase) {
    const StoreKind store = GetParam();
    TempDir dir;
    const std::string db = dir.File("base.db");
    if (!store.make(db))
        GTEST_SKIP() << "the shared fixtures are not there";
    // Gives the second path in the loop below: another name for the same database file.
    fs::create_hard_link(db, dir.File("list.DDTS"));
    const auto before = Contents(dir.path());
    CDaoDatabase database;
    database.Open(db);
    for (const std::string& path : {db, dir.File("list.DDTS"), db + "-journal"}) {
        reported.clear();
        batch::WriteScenario(path, "A,B", &database);
        // An assertion, because the lines below index the first message. For all three paths that
        // message names the output as given and the database by its own path.
        ASSERT_EQ(reported.size(), 1u) << path;
        EXPECT_NE(reported[0].find("\"" + path + "\""), CString::npos) << cp1251::ToUtf8(reported[0]);
        EXPECT_NE(reported[0].find("\"" + db + "\""), CString::npos) << cp1251::ToUtf8(reported[0]);
    }
    // A free name is written as ever.
    reported.clear();
    batch::WriteScenario(dir.File("free.DDTS"), "A,B", &database);
    EXPECT_TRUE(reported.empty());
    // Closed before the second snapshot, as the first was taken before the database was opened.
    database.Close();
    auto after = Contents(dir.path());
    EXPECT_EQ(ReadBytes(dir.File("free.DDTS")), "A\r\nB\r\n");
    // The one file allowed to be new is taken out, and the rest has to match the first snapshot
    // exactly.
    after.erase("free.DDTS");
    EXPECT_EQ(after, before);
}

// The counterpart of the refusals: a link as such, or a name that begins with base.db as
// base.db-journal does, is no reason to refuse.
TEST_P(OutputOverInput, OtherNamesBesideTheDatabaseAreWrittenAsEver) {
    const StoreKind store = GetParam();
    TempDir dir;
    const std::string db = dir.File("base.db");
    if (!store.make(db))
        GTEST_SKIP() << "the shared fixtures are not there";
    // A link to another file, and a name that only starts like the
    // database's.
    WriteBytes(dir.File("old.DDT"), "old");
    fs::create_symlink("old.DDT", dir.File("link.DDT"));
    for (const std::string& ddt : {dir.File("link.DDT"), db + "-copy", dir.File("new.DDT")}) {
        reported.clear();
        batch::CommandLineRequest r;
        r.mdb = db;
        r.ddt = ddt;
        r.table = store.table;
        r.view = false;
        QuietView view;
        EXPECT_EQ(batch::RunCommandLine(r, view), 0)
            << ddt << ": " << cp1251::ToUtf8(reported.empty() ? "" : reported[0]);
        // ReadBytes follows the link, so for link.DDT this looks at old.DDT. That file held 3
        // bytes before, and more than 20 show that the export was written through the link.
        EXPECT_GT(ReadBytes(ddt).size(), 20u) << ddt;
    }
}

// A Jet database keeps two more files beside it while it is shared: the
// lock file Access reads (base.ldb for base.db) and the pages kept for
// readers (base.db-shadow). An export over either is refused like one over
// the journal, and nothing is created.
TEST(OutputOverJetFiles, TheLockFileAndTheShadowFileAreRefused) {
    TempDir dir;
    const std::string db = dir.File("base.db");
    if (!MakeJet(db))
        GTEST_SKIP() << "the shared fixtures are not there";
    std::vector<CString> reported;
    // Not part of the fixture, so the hook is set and put back by hand. It is set after the skip
    // above, which would otherwise leave it installed.
    auto old = platform::SetReportErrorHook([&](const CString& t) { reported.push_back(t); });
    // The two names are built differently: the lock file replaces the extension, base.ldb, while
    // the shadow file adds to the full name, base.db-shadow.
    for (const std::string& out : {dir.File("base.ldb"), db + "-shadow"}) {
        SCOPED_TRACE(out);
        reported.clear();
        const auto before = Contents(dir.path());
        batch::CommandLineRequest r;
        r.mdb = db;
        r.ddt = out;
        r.table = "Table1";
        r.view = false;
        QuietView view;
        EXPECT_EQ(batch::RunCommandLine(r, view), 1);
        EXPECT_EQ(Contents(dir.path()), before) << "a file was created, changed or removed";
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find("\"" + out + "\""), CString::npos) << cp1251::ToUtf8(reported[0]);
    }
    platform::SetReportErrorHook(std::move(old));
}

// Runs each TEST_P once for every store and names it after the store, as in
// Stores/OutputOverInput.IsRefusedAndChangesNothing/Jet3, so a single store can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Stores, OutputOverInput, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });
