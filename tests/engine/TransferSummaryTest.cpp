// What a transfer hands its caller at the end: the counts of what happened
// to the records, the file, a stop, and the remarks it collected.
#include "TransferFixture.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"

namespace {

// The result of one transfer run with its own engine.
struct Outcome {
    BOOL ok = FALSE;
    // Set when Import left by an exception; ok then keeps its FALSE, so this flag tells a refusal
    // from an ordinary failure.
    bool threw = false;
    TransferSummary summary;
};

} // namespace

// Runs one transfer per call and returns the engine's summary by value, because the engine and its
// database are gone when the call returns.
class TransferSummaryTest : public TransferTest {
protected:
    Outcome RunExport(const std::string& db, const char* table, const std::string& file,
                      CWnd* window = nullptr, bool collect = false, const char* order = "PrimaryKey") {
        CDaoDatabase database;
        database.Open(db);
        CTableTransfer engine(&database);
        engine.SetNotifyWindow(window, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
        // Must come before Export, as it decides where the remarks made during the run go.
        engine.CollectNotes(collect);
        Outcome outcome;
        outcome.ok = engine.Export(table, order, file.c_str(), "");
        outcome.summary = engine.Summary();
        return outcome;
    }

    Outcome RunImport(const std::string& db, const std::string& file, UINT mode, RecordingWindow* window,
                      bool prompt) {
        CDaoDatabase database;
        database.Open(db);
        CTableTransfer engine(&database);
        engine.SetNotifyWindow(window, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT,
                               prompt ? WM_TRANSFER_ERROR : 0);
        Outcome outcome;
        try {
            outcome.ok = engine.Import(file.c_str(), mode);
        } catch (const CDEITDException&) {
            outcome.threw = true;
        }
        // Also after the refused record ended the import.
        outcome.summary = engine.Summary();
        return outcome;
    }
};

TEST_F(TransferSummaryTest, AnExportCountsTheRecordsItWroteAndAStopSaysSo) {
    struct Case {
        int rows;
        int stopAtQuery; // -1: never
        long records;
        bool stopped;
    };
    // A stop at the first abort query leaves 100 records and one at the second leaves 200, so 250
    // rows are enough to tell them apart. An empty table is an ordinary success with 0 records.
    for (const Case c :
         {Case{5, -1, 5, false}, Case{250, 1, 100, true}, Case{250, 2, 200, true}, Case{0, -1, 0, false}}) {
        // A folder for each case lets all of them use the same file names without meeting an
        // earlier case's table.
        TempDir local;
        MakeTable(local.File("s.db"), c.rows);
        RecordingWindow w;
        w.stopAtAbortQuery = c.stopAtQuery;
        const Outcome out = RunExport(local.File("s.db"), "T", local.File("t.ddt"), &w);
        EXPECT_EQ(out.ok != FALSE, !c.stopped) << c.rows;
        const TransferSummary& s = out.summary;
        EXPECT_FALSE(s.import);
        EXPECT_EQ(s.table, "T");
        EXPECT_EQ(s.file, local.File("t.ddt"));
        // The stated count is the whole table even after a stop: 250 stated, 100 or 200 written.
        EXPECT_EQ(s.stated, c.rows);
        EXPECT_EQ(s.records, c.records) << c.rows;
        EXPECT_EQ(s.stopped, c.stopped);
        // What the summary says is what the file holds.
        EXPECT_EQ(RecordsInFile(local.File("t.ddt")), std::make_pair(c.rows, static_cast<int>(c.records)));
        // These four belong to imports and stay at zero in an export.
        EXPECT_EQ(s.changed + s.added + s.passedOver + s.refused, 0);
    }
    // A table that cannot be opened: nothing counted, the file named.
    MakeTable(Db("s.db"), 3);
    const Outcome missing = RunExport(Db("s.db"), "Missing", File("m.ddt"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.summary.table, "Missing");
    EXPECT_EQ(missing.summary.records, 0);
    EXPECT_EQ(missing.summary.stated, 0);
}

TEST_F(TransferSummaryTest, AnImportCountsEveryOutcomeOfItsRecords) {
    // Ids 1-5 in the file; the target holds 2 and 4 already, and Qty must
    // not be negative there.
    SqliteDb(Db("s.db"))
        .Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Code VARCHAR(10), Name VARCHAR(50), Qty INTEGER, Note "
              "MEMO);"
              "INSERT INTO T VALUES (1, 'A', 'a', 1, NULL), (2, 'B', 'b', 2, NULL), (3, 'C', 'c', -3, NULL),"
              "(4, 'D', 'd', 4, NULL), (5, 'E', 'e', 5, NULL)");
    // Exporting in key order puts the records in the file as 1 to 5. The cases that end at record
    // 3 count on 1 and 2 having been handled before it.
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
    struct Case {
        const char* name;
        UINT mode;
        LRESULT reply; // to the prompt about record 3
        bool prompt;
        long changed, added, passedOver, refused, records;
        bool threw;
    };
    // In each row changed, added, passedOver and refused add up to records. With all allowed, 2
    // and 4 are changed, 1 and 5 added and 3 refused, which makes 5. With adding off, record 3 is
    // passed over before its Qty can be refused, so 1, 3 and 5 make passedOver 3 and refused 0. An
    // import that ends at record 3 has added 1, changed 2 and refused 3.
    const Case cases[] = {
        {"all allowed, refused skipped", 7, kImportErrorSkip, true, 2, 2, 0, 1, 5, false},
        {"changing off", IMPORT_ADD | IMPORT_SET_NULL, kImportErrorSkip, true, 0, 2, 2, 1, 5, false},
        {"adding off", IMPORT_CHANGE, kImportErrorSkip, true, 2, 0, 3, 0, 5, false},
        {"stopped at the refused record", 7, 0, true, 1, 1, 0, 1, 3, true},
        {"no prompt: the refusal ends it", 7, 0, false, 1, 1, 0, 1, 3, true},
    };
    for (const Case& c : cases) {
        TempDir local;
        // This table has the CHECK on Qty that the source table lacks, and it is what refuses the
        // -3 of record 3.
        MakeTable(local.File("t.db"), 0);
        // The name 'old' marks the rows as untouched, so a later query can tell which ones the
        // import changed.
        SqliteDb(local.File("t.db"))
            .Exec("INSERT INTO T VALUES (2, 'B', 'old', 0, NULL), (4, 'D', 'old', 0, NULL)");
        RecordingWindow w;
        w.onError = [&](CDEITDException&) { return c.reply; };
        const Outcome out = RunImport(local.File("t.db"), File("t.ddt"), c.mode, &w, c.prompt);
        const TransferSummary& s = out.summary;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.threw, c.threw);
        EXPECT_TRUE(s.import);
        EXPECT_EQ(s.table, "T");
        EXPECT_EQ(s.file, File("t.ddt"));
        EXPECT_EQ(s.stated, 5);
        EXPECT_EQ(s.records, c.records);
        EXPECT_EQ(s.changed, c.changed);
        EXPECT_EQ(s.added, c.added);
        EXPECT_EQ(s.passedOver, c.passedOver);
        EXPECT_EQ(s.refused, c.refused);
        // An import ended by a refusal is not a stopped one, even when the reply to the prompt
        // ended it; stopped is for the abort query.
        EXPECT_FALSE(s.stopped);
        // The counts agree with the table.
        const long rows = std::stol(SqliteDb(local.File("t.db")).Scalar("SELECT count(*) FROM T"));
        // Holds for the imports that threw as well: what was added before the refused record stays
        // in the table.
        EXPECT_EQ(rows, 2 + s.added);
        const long changed =
            std::stol(SqliteDb(local.File("t.db"))
                          .Scalar("SELECT count(*) FROM T WHERE Name <> 'old' AND Id IN (2, 4)"));
        EXPECT_EQ(changed, s.changed);
    }
}

TEST_F(TransferSummaryTest, AStoppedImportSaysHowFarItRead) {
    MakeTable(Db("s.db"), 250);
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("250.ddt"), nullptr));
    MakeTable(Db("t.db"), 0);
    RecordingWindow w;
    // The second query is answered with a stop, well before the 250 records are through.
    w.stopAtAbortQuery = 2;
    const Outcome out = RunImport(Db("t.db"), File("250.ddt"), 7, &w, false);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.summary.stopped);
    EXPECT_EQ(out.summary.stated, 250);
    // Compared with the rows in the table instead of a fixed number, so the test does not depend
    // on how often an import asks. The target was empty, so each record read must also be an added
    // one.
    EXPECT_EQ(out.summary.records, std::stol(SqliteDb(Db("t.db")).Scalar("SELECT count(*) FROM T")));
    EXPECT_EQ(out.summary.added, out.summary.records);
    EXPECT_LT(out.summary.records, 250);

    // A file that is no exchange file reads nothing.
    WriteBytes(File("foreign.ddt"), "\x0BtableExport\x01T");
    const Outcome foreign = RunImport(Db("t.db"), File("foreign.ddt"), 7, nullptr, false);
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(foreign.summary.records, 0);
    // Import is given no table name, so none is known when the header cannot be read; a failed
    // export still names the table its caller asked for.
    EXPECT_EQ(foreign.summary.table, "");
}

TEST_F(TransferSummaryTest, RemarksGoToTheSummaryOnlyWhenTheCallerCollectsThem) {
    // Only the Greek name has letters that code page 1251 lacks, so one value is counted; Ё is
    // part of it. The other remark is about the BLOB column Pic.
    SqliteDb(Db("s.db"))
        .Exec("CREATE TABLE L (Id INTEGER PRIMARY KEY, Name TEXT, Pic BLOB); "
              "INSERT INTO L VALUES (1, 'plain', NULL), (2, 'Ελλάδα', x'01'), (3, 'Ёжик', NULL)");
    for (bool collect : {false, true}) {
        // The hook appends for as long as the test runs, so the messages of the run before must go
        // first.
        reported.clear();
        const Outcome out = RunExport(Db("s.db"), "L", File("l.ddt"), nullptr, collect);
        EXPECT_TRUE(out.ok);
        // The same two remarks, one way or the other.
        const std::vector<CString>& remarks = collect ? out.summary.notes : reported;
        // ASSERT, because the lines below index both remarks.
        ASSERT_EQ(remarks.size(), 2u) << collect;
        EXPECT_EQ(remarks[0].find(cp1251::Rus("Таблица L: 1 текстовое значение содержит")), 0u)
            << cp1251::ToUtf8(remarks[0]);
        EXPECT_NE(remarks[1].find("Pic"), std::string::npos) << cp1251::ToUtf8(remarks[1]);
        // The place not chosen must stay empty, so that no remark is given twice.
        EXPECT_TRUE((collect ? reported : out.summary.notes).empty()) << collect;
    }
    // Texts of the first record count like any other, and each once.
    SqliteDb(Db("s.db"))
        .Exec("CREATE TABLE F (Id INTEGER PRIMARY KEY, Name TEXT); "
              "INSERT INTO F VALUES (1, '日本'), (2, 'plain'), (3, 'Ελλάδα')");
    // Run with a named order and with none, since both must count the first record's text once. Of
    // three names two do not fit, 日本 in record 1 and Ελλάδα in record 3: skipping the first record
    // would give 1 and counting it twice would give 3.
    for (const char* order : {"PrimaryKey", ""}) {
        reported.clear();
        const Outcome out = RunExport(Db("s.db"), "F", File("f.ddt"), nullptr, false, order);
        EXPECT_TRUE(out.ok);
        // One remark covers both values, and its Russian wording changes with the number, from "1
        // текстовое значение содержит" above to "2 текстовых значения содержат" here.
        ASSERT_EQ(reported.size(), 1u) << order;
        EXPECT_EQ(reported[0].find(cp1251::Rus("Таблица F: 2 текстовых значения содержат")), 0u)
            << cp1251::ToUtf8(reported[0]);
    }
}
