/*
 * Runs whole transfers, both in process through ParseCommandLine and RunCommandLine and by
 * starting the built program from a shell. The fixture holds a filled source and an empty target
 * database with the same tables. An export writes a transfer file that a later import reads, so
 * the order of the runs within a test matters. Results are read back from the databases, while
 * error texts are caught in the RecordingView, at the ReportError hook or in the program's stderr.
 */
#include "batch/CommandLine.h"
#include "dao/jet/WriteSupport.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/ClientsTable.h"
#include "support/JetTableMaker.h"
#include "support/RecordingView.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace std::string_literals;
using cp1251::Rus;

namespace {

class CommandLineRun : public ::testing::Test {
protected:
    TempDir dir;
    // Texts that went to ReportError. Those shown through the view land in its own errors list,
    // and the tests tell the two apart.
    std::vector<CString> reported;
    platform::ReportErrorHook old;
    void SetUp() override {
        // The lambda holds this, so TearDown has to put the old hook back before the fixture goes.
        old = platform::SetReportErrorHook([this](const CString& t) { reported.push_back(t); });
        for (const char* name : {"src.db", "dst.db"}) {
            SqliteDb db(dir.File(name));
            db.Exec("CREATE TABLE A (Id INTEGER PRIMARY KEY, Name VARCHAR(20) NOT NULL)");
            db.Exec("CREATE TABLE \"Б\" (Id INTEGER PRIMARY KEY, Name VARCHAR(20))");
        }
        // Only src.db gets rows; dst.db stays empty, so a count there shows what an import wrote.
        SqliteDb(dir.File("src.db"))
            .Exec("INSERT INTO A VALUES (1, 'a1'), (2, 'a2'); INSERT INTO \"Б\" VALUES (7, 'б')");
    }
    void TearDown() override { platform::SetReportErrorHook(std::move(old)); }

    // Gives -1 when the parser finds nothing to run, which cannot be taken for the 0 of success or
    // the 1 of a failure. A line in error is passed on, since RunCommandLine reports it.
    int Run(const std::string& utf8Line, RecordingView& view) {
        batch::CommandLineRequest r;
        if (!batch::ParseCommandLine(cp1251::FromUtf8(utf8Line), r))
            return -1;
        return batch::RunCommandLine(r, view);
    }
    std::string D(const std::string& name) const { return dir.File(name); }
};

} // namespace

TEST_F(CommandLineRun, ScenarioExportsEveryTableIntoTheFolderGiven) {
    // Capital extensions: a lower-case "ddts" in a value would be marked as the keyword.
    WriteBytes(D("two.DDTS"), "A\r\n" + Rus("Б") + "\r\n");
    RecordingView view;
    // The scenario names the tables, and DDT gives the front of each file name: the folder with
    // its slash, then "A", then ".ddt".
    EXPECT_EQ(
        Run("MDB=" + D("src.db") + " DDT=" + D("") + "/ DDTS=" + D("two.DDTS") + " INDEX=PrimaryKey", view),
        0);
    EXPECT_TRUE(std::filesystem::exists(D("A.ddt")));
    // The table name is Windows-1251 inside the program but has to reach the disk as UTF-8.
    EXPECT_TRUE(std::filesystem::exists(D("Б.ddt")));
    ASSERT_EQ(view.descriptions.size(), 2u);
    EXPECT_EQ(view.descriptions[1], Rus("Экспорт данных:\nФайл MDB:\t") + cp1251::FromUtf8(D("src.db")) +
                                        Rus("\nФайл DDT:\t") + cp1251::FromUtf8(D("") + "/Б.ddt") +
                                        Rus("\nТаблица:\tБ\nИндекс:\tPrimaryKey"));

    // Without the trailing separator the name is glued to the last part.
    RecordingView glued;
    EXPECT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("out") + " DDTS=" + D("two.DDTS"), glued), 0);
    EXPECT_TRUE(std::filesystem::exists(D("outA.ddt")));
}

TEST_F(CommandLineRun, AnEmptyScenarioEntryIsAnImportOfTheBareName) {
    RecordingView exportView;
    ASSERT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("A.DDT") + " TABLE=A", exportView), 0);
    // An empty entry makes the file name from the folder and ".ddt" alone, so the exported file is
    // copied there for the import to find.
    std::filesystem::copy_file(D("A.DDT"), D(".ddt"));
    WriteBytes(D("gap.DDTS"), "A,,A\r\n");
    RecordingView view;
    // "A,,A" is three runs on dst.db: an export of A, the import of ".ddt" and another export.
    // MODE=2 lets the import add both records, hence the count of 2.
    EXPECT_EQ(Run("MDB=" + D("dst.db") + " DDT=" + D("") + "/ DDTS=" + D("gap.DDTS") + " MODE=2", view), 0);
    ASSERT_EQ(view.descriptions.size(), 3u);
    EXPECT_EQ(view.descriptions[1].rfind(Rus("Импорт данных:"), 0), 0u);
    EXPECT_EQ(SqliteDb(D("dst.db")).Scalar("SELECT count(*) FROM A"), "2");
}

TEST_F(CommandLineRun, FailuresGiveATextAndAFailingStatusAndLeaveTheTarget) {
    RecordingView ok;
    ASSERT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("a.DDT") + " TABLE=A INDEX=PrimaryKey", ok), 0);
    EXPECT_GT(ok.progress, 0);
    const std::string good = ReadBytes(D("a.DDT"));
    // Three bytes short: the first record is still whole, the second is not.
    WriteBytes(D("cut.DDT"), good.substr(0, good.size() - 3));
    WriteBytes(D("foreign.DDT"), "\x05Hello world");
    WriteBytes(D("notadb.MDB"), "just text, not a database");
    // Row 9 is in none of the files, so finding it after each case shows that the target kept its
    // own data.
    SqliteDb(D("dst.db")).Exec("INSERT INTO A VALUES (9, 'keep')");
    struct Case {
        std::string line;
        bool errorText, reported;
        const char* rows;
    };
    // The cases share dst.db and their order counts: the cut file leaves record 1 behind, so the
    // later cases expect "1,9". The two flags say where the message must appear, in the view or at
    // the ReportError hook; each case here uses exactly one.
    const Case cases[] = {
        {"MDB=" + D("dst.db") + " DDT=" + D("foreign.DDT"), true, false, "9"},
        {"MDB=" + D("dst.db") + " DDT=" + D("cut.DDT"), false, true, "1,9"}, // the whole first record stays
        {"MDB=" + D("missing.MDB") + " DDT=" + D("a.DDT"), true, false, "1,9"},
        {"MDB=" + D("notadb.MDB") + " DDT=" + D("a.DDT"), true, false, "1,9"},
        {"MDB=" + D("dst.db") + " DDT=" + D("none.DDT"), false, true, "1,9"},
        {"MDB=" + D("dst.db") + " DDT=" + D("x.DDT") + " DDTS=" + D("none.DDTS"), false, true, "1,9"},
    };
    for (const auto& c : cases) {
        reported.clear();
        RecordingView view;
        EXPECT_EQ(Run(c.line, view), 1) << c.line;
        EXPECT_EQ(!view.errors.empty(), c.errorText) << c.line;
        EXPECT_EQ(!reported.empty(), c.reported) << c.line;
        if (c.line.find("DDTS=") != std::string::npos) {
            EXPECT_TRUE(view.descriptions.empty()) << "an unreadable scenario runs nothing";
            ASSERT_FALSE(reported.empty());
            EXPECT_NE(reported[0].find("none.DDTS"), std::string::npos);
        }
        // group_concat takes rows as they come, so the inner SELECT sorts them to make the text
        // comparable.
        auto rows = SqliteDb(D("dst.db")).Rows("SELECT group_concat(Id) FROM (SELECT Id FROM A ORDER BY Id)");
        EXPECT_EQ(rows.at(0), c.rows) << c.line;
    }
}

// Record 2 has a NULL name, which the target's NOT NULL column refuses. Record 3 would fit, so its
// absence shows that the import ended there and did not just skip one record.
TEST_F(CommandLineRun, ARefusedRecordIsShownAndEndsTheImport) {
    SqliteDb(D("src.db"))
        .Exec("CREATE TABLE C (Id INTEGER PRIMARY KEY, Name VARCHAR(20)); "
              "INSERT INTO C VALUES (1, 'x'), (2, NULL), (3, 'z')");
    SqliteDb(D("dst.db")).Exec("CREATE TABLE C (Id INTEGER PRIMARY KEY, Name VARCHAR(20) NOT NULL)");
    RecordingView exportView;
    ASSERT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("c.DDT") + " TABLE=C INDEX=PrimaryKey", exportView), 0);
    RecordingView view;
    EXPECT_EQ(Run("MDB=" + D("dst.db") + " DDT=" + D("c.DDT"), view), 1);
    ASSERT_EQ(view.refused.size(), 1u);
    // Records are counted from zero, so the second one has number 1.
    EXPECT_EQ(view.refused[0].m_nRecord, 1);
    // The comparison includes the tag: the value has to come back as VT_I4, and a VT_I2 holding 2
    // would be unequal. The field is asked for in capitals although the column is "Id".
    EXPECT_EQ(view.refused[0].m_values.GetValue("ID"), COleVariant::I4(2));
    EXPECT_EQ(SqliteDb(D("dst.db")).Scalar("SELECT group_concat(Id) FROM C"), "1");
}

TEST_F(CommandLineRun, UnusableLinesAndScenariosAreErrorsThatRunNothing) {
    RecordingView exportView;
    // The cases need a readable a.ddt, so that a run started by mistake would add rows and show up
    // in the count of A.
    ASSERT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("a.ddt") + " TABLE=A INDEX=PrimaryKey", exportView), 0);
    WriteBytes(D("empty.ddts"), "");
    WriteBytes(D("gap.ddts"), "\r\nA\r\n"); // the list ends at its first, empty, line
    std::filesystem::create_directory(D("dir.ddts"));
    struct Case {
        std::string line;
        const char* said;
    };
    const Case cases[] = {
        {"MDB=" + D("dst.db") + " DDT=" + D("a.ddt") + " MODE=abc", "MODE=«abc»"},
        {"MDB=" + D("dst.db") + " DDT=" + D("a.ddt") + " MODE=64", "MODE=«64»"},
        // An empty TABLE= would have made this export an import into dst.db.
        {"MDB=" + D("dst.db") + " DDT=" + D("a.ddt") + " TABLE=", "TABLE="},
        {"Table=A MDB=" + D("dst.db") + " DDT=" + D("a.ddt"), "«Table=A»"},
        {"MDB=" + D("dst.db") + " DDT=" + D("") + "/ DDTS=" + D("empty.ddts"), "empty.ddts"},
        {"MDB=" + D("dst.db") + " DDT=" + D("") + "/ DDTS=" + D("gap.ddts"), "gap.ddts"},
        {"MDB=" + D("dst.db") + " DDT=" + D("") + "/ DDTS=" + D("dir.ddts"), "dir.ddts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reported.clear();
        RecordingView view;
        EXPECT_EQ(Run(c.line, view), 1);
        EXPECT_TRUE(view.descriptions.empty()) << "a run started";
        // Leaves the test unless there is exactly one text, because the next line indexes it.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find(cp1251::FromUtf8(c.said)), CString::npos) << cp1251::ToUtf8(reported[0]);
        EXPECT_EQ(SqliteDb(D("dst.db")).Scalar("SELECT count(*) FROM A"), "0");
    }
}

TEST_F(CommandLineRun, LowerCasePathsAndValuesWithSpacesWork) {
    WriteBytes(D("both.ddts"), "A\r\n" + Rus("Б") + "\r\n");
    std::filesystem::create_directory(D("out put"));
    RecordingView view;
    // The scenario keyword first, the folder with a space, lower-case keywords.
    EXPECT_EQ(
        Run("ddts=" + D("both.ddts") + " mdb=" + D("src.db") + " ddt=" + D("out put") + "/ noview", view), 0);
    EXPECT_TRUE(std::filesystem::exists(D("out put/A.ddt")));
    EXPECT_TRUE(std::filesystem::exists(D("out put/Б.ddt")));
    // A condition in several shell arguments keeps its spaces.
    RecordingView where;
    EXPECT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("two.ddt") + " TABLE=A WHERE=Id Between 2 And 5", where),
              0);
    RecordingView back;
    EXPECT_EQ(Run("MDB=" + D("dst.db") + " DDT=" + D("two.ddt") + " MODE=2", back), 0);
    // The source holds Ids 1 and 2, so "Between 2 And 5" exports record 2 alone, and MODE=2 adds
    // it to the empty target.
    EXPECT_EQ(SqliteDb(D("dst.db")).Scalar("SELECT group_concat(Id || '|' || Name) FROM A"), "2|a2");
}

TEST(Program, RunsATransferFromItsArgumentsAndSaysHowItWent) {
    TempDir dir;
    {
        // The block ends the life of db before the program opens the same file.
        SqliteDb db(dir.File("s.db"));
        db.Exec("CREATE TABLE \"Клиенты\" (\"Код\" INTEGER PRIMARY KEY, \"Имя\" TEXT); "
                "INSERT INTO \"Клиенты\" VALUES (1, 'Ёжик')");
        SqliteDb(dir.File("t.db"))
            .Exec("CREATE TABLE \"Клиенты\" (\"Код\" INTEGER PRIMARY KEY, \"Имя\" TEXT)");
    }
    const std::string program = VELMARIN_PROGRAM;
    // Without DISPLAY and WAYLAND_DISPLAY the program has no screen for a window and must answer
    // on the terminal. The result is the raw wait status: zero means exit code 0, and telling
    // other codes apart takes WEXITSTATUS.
    auto run = [&](const std::string& args) {
        return std::system(
            ("env -u DISPLAY -u WAYLAND_DISPLAY '" + program + "' " + args + " 2>/dev/null").c_str());
    };
    EXPECT_EQ(run("--help >/dev/null"), 0);
    EXPECT_EQ(run("'MDB=" + dir.File("s.db") + "' 'DDT=" + dir.File("k.DDT") + "' TABLE=Клиенты NOVIEW"), 0);
    EXPECT_EQ(run("'MDB=" + dir.File("t.db") + "' 'DDT=" + dir.File("k.DDT") + "' MODE=7"), 0);
    EXPECT_EQ(SqliteDb(dir.File("t.db")).Scalar("SELECT \"Имя\" FROM \"Клиенты\""), "Ёжик");
    EXPECT_NE(run("'MDB=" + dir.File("none.db") + "' 'DDT=" + dir.File("k.DDT") + "'"), 0);
    EXPECT_NE(run("no transfer here"), 0);

    // Lower-case paths, each keyword an argument of its own, a condition
    // spread over several.
    EXPECT_EQ(run("MDB=" + dir.File("s.db") + " DDT=" + dir.File("k.ddt") + " TABLE=Клиенты WHERE=Код = 1"),
              0);
    // Emptied first, or the row from the earlier import would satisfy the check below by itself.
    SqliteDb(dir.File("t.db")).Exec("DELETE FROM \"Клиенты\"");
    EXPECT_EQ(run("mdb=" + dir.File("t.db") + " ddt=" + dir.File("k.ddt") + " mode=2"), 0);
    EXPECT_EQ(SqliteDb(dir.File("t.db")).Scalar("SELECT \"Имя\" FROM \"Клиенты\""), "Ёжик");
    EXPECT_EQ(WEXITSTATUS(run("MDB=" + dir.File("t.db") + " DDT=" + dir.File("k.ddt") + " MODE=abc")), 1);

    // A value the field cannot take stops the import, and the terminal shows
    // the record that stopped it.
    SqliteDb(dir.File("n.db"))
        .Exec("CREATE TABLE \"Клиенты\" (\"Код\" INTEGER PRIMARY KEY, \"Имя\" VARCHAR(3))");
    const std::string err = dir.File("err.txt");
    // The run helper throws stderr away, so this command is written out to keep it in a file.
    EXPECT_EQ(WEXITSTATUS(std::system(("env -u DISPLAY -u WAYLAND_DISPLAY '" + program + "' MDB=" +
                                       dir.File("n.db") + " DDT=" + dir.File("k.ddt") + " 2>'" + err + "'")
                                          .c_str())),
              1);
    const std::string said = ReadBytes(err);
    // The name has four letters and the column takes three. The message must name table, field and
    // value, and reach the terminal as UTF-8.
    EXPECT_NE(said.find("'Клиенты.Имя' слишком мало для значения «Ёжик»"), std::string::npos) << said;
    EXPECT_NE(said.find("ИМЯ = Ёжик"), std::string::npos) << said;
    EXPECT_EQ(SqliteDb(dir.File("n.db")).Scalar("SELECT count(*) FROM \"Клиенты\""), "0");
}

// The program's import and export on an Access 97 file: records of a SQLite
// file change and add to its Клиенты, and go back out of it again.
TEST(Program, CarriesRecordsIntoAndOutOfAnAccess97File) {
    // The records go round: source.db to in.ddt, into the Access file, out to out.ddt and into
    // back.db. Comparing the two ends checks both directions at once.
    TempDir dir;
    const std::string access97 = jettest::MakeJet3Clients(dir.path().string(), "target97.mdb");
    if (access97.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    MakeClientsSqlite(dir.File("source.db"), 700, "DECIMAL(18,4)");
    // Codes of its own, so that no change takes another record's code.
    SqliteDb(dir.File("source.db")).Exec("UPDATE \"Клиенты\" SET \"ШИФР\" = 'N-' || \"КОД\"");
    // Starts with no records, so whatever it holds at the end came through the Access file.
    MakeClientsSqlite(dir.File("back.db"), 0, "DECIMAL(18,4)");
    const std::string program = VELMARIN_PROGRAM;
    auto run = [&](const std::string& args) {
        return WEXITSTATUS(std::system(
            ("env -u DISPLAY -u WAYLAND_DISPLAY '" + program + "' " + args + " >/dev/null 2>&1").c_str()));
    };
    EXPECT_EQ(run("'MDB=" + dir.File("source.db") + "' 'DDT=" + dir.File("in.ddt") +
                  "' TABLE=Клиенты INDEX=PrimaryKey NOVIEW"),
              0);
    EXPECT_EQ(run("'MDB=" + access97 + "' 'DDT=" + dir.File("in.ddt") + "' MODE=7 NOVIEW"), 0);
    EXPECT_EQ(
        run("'MDB=" + access97 + "' 'DDT=" + dir.File("out.ddt") + "' TABLE=Клиенты INDEX=PrimaryKey NOVIEW"),
        0);
    EXPECT_EQ(run("'MDB=" + dir.File("back.db") + "' 'DDT=" + dir.File("out.ddt") + "' MODE=7 NOVIEW"), 0);
    // What went through the Access 97 file is what came from SQLite: its
    // 600 records changed, 100 added.
    SqliteDb source(dir.File("source.db")), back(dir.File("back.db"));
    EXPECT_EQ(back.Scalar("SELECT count(*) FROM \"Клиенты\""), "700");
    // group_concat leaves NULL out, so coalesce writes "~" in its place and a value lost to NULL
    // shows. Sorting by "КОД" gives equal tables equal texts.
    for (const char* column : {"ШИФР", "ИМЯ", "ГОРОД", "КОЛ", "ПРИМ"}) {
        const std::string sum = std::string("SELECT group_concat(coalesce(\"") + column +
                                "\", '~'), '|') FROM (SELECT * FROM \"Клиенты\" ORDER BY \"КОД\")";
        // A failure prints just the column name, where EXPECT_EQ would print both texts of 700
        // values.
        EXPECT_TRUE(back.Scalar(sum) == source.Scalar(sum)) << column << " differs";
    }
    jettest::ExpectWholeAndAgreeing(access97);
}

TEST_F(CommandLineRun, RecordsPassedOverByTheModeAreNoFailure) {
    RecordingView exportView;
    ASSERT_EQ(Run("MDB=" + D("src.db") + " DDT=" + D("a.DDT") + " TABLE=A INDEX=PrimaryKey", exportView), 0);
    SqliteDb(D("dst.db")).Exec("INSERT INTO A VALUES (1, 'old')");
    struct Case {
        const char* mode;
        const char* rows;
    };
    // The cases build on each other. MODE 0 leaves row 1 as it is, 4 changes it to "a1" but does
    // not add record 2, and 2 adds record 2; the "a1" in the last result comes from the case
    // before.
    for (const Case c : {Case{"0", "1|old"}, Case{"4", "1|a1"}, Case{"2", "1|a1,2|a2"}}) {
        RecordingView view;
        EXPECT_EQ(Run("MDB=" + D("dst.db") + " DDT=" + D("a.DDT") + " MODE=" + c.mode, view), 0) << c.mode;
        EXPECT_TRUE(view.errors.empty()) << c.mode;
        EXPECT_EQ(SqliteDb(D("dst.db"))
                      .Scalar("SELECT group_concat(Id || '|' || Name) FROM (SELECT * FROM A ORDER BY Id)"),
                  c.rows)
            << c.mode;
    }
}
