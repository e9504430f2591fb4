/*
 * Runs exports and imports on small SQLite tables and checks four results: the exchange file, the
 * rows in the target, the texts in reported and the messages a window received. Where a test needs
 * a file that an export would not produce, it writes one through CArchive, the header first and
 * then each record's values in the order of the header's fields. RecordingWindow plays the user:
 * it keeps the messages, can stop a transfer at a chosen abort query, and answers through onError
 * when a record is refused. Loops over several cases clear reported or take a new folder, so that
 * no case sees another's results.
 */
#include "TransferFixture.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"

#include <algorithm>

using Msg = RecordingWindow::Message;

TEST_F(TransferTest, ProgressGoesOutOnlyWhenThePercentageChanges) {
    struct Case {
        int rows;
        size_t progressMessages;
        // The number of records each message must stand for, or -1 where it varies: 250 records
        // over 100 percentages make steps of 3 and 2 in turn.
        LPARAM eachLParam;
        // One query for every full hundred of records, so 250 records give 2 and 3 records give
        // none.
        int abortQueries;
    };
    for (const Case c : {Case{3, 3, 1, 0}, Case{1000, 100, 10, 10}, Case{250, 100, -1, 2}}) {
        TempDir local;
        const std::string db = local.File("s.db");
        MakeTable(db, c.rows);
        RecordingWindow w;
        EXPECT_TRUE(Export(db, "T", "PrimaryKey", local.File("t.ddt"), nullptr, &w));
        auto progress = w.Of(WM_TRANSFER_PROGRESS);
        ASSERT_EQ(progress.size(), c.progressMessages) << c.rows;
        LPARAM total = 0;
        WPARAM last = 0;
        for (const auto& m : progress) {
            EXPECT_GT(m.wParam, last);
            last = m.wParam;
            // lParam counts the records since the message before, so the sum must come to the
            // whole table even where percentages are skipped.
            total += m.lParam;
            if (c.eachLParam > 0) {
                EXPECT_EQ(m.lParam, c.eachLParam);
            }
        }
        EXPECT_EQ(last, 100u);
        EXPECT_EQ(total, c.rows);
        EXPECT_EQ(static_cast<int>(w.Of(WM_TRANSFER_ABORT).size()), c.abortQueries);
        if (c.rows == 3) {
            // Percentages are cut, not rounded: 2 of 3 records is 66.
            EXPECT_EQ(progress, (std::vector<Msg>{{1034, 33, 1}, {1034, 66, 1}, {1034, 100, 1}}));
        }
    }
}

TEST_F(TransferTest, AStoppedExportKeepsItsFullHeaderAndWholeRecords) {
    // The stop comes at the first query, after the 100th record. With 250 records the export is
    // cut short and returns FALSE; with 100 everything is already written, so the same answer
    // leaves it a success.
    for (int rows : {250, 100}) {
        TempDir local;
        MakeTable(local.File("s.db"), rows);
        RecordingWindow w;
        w.stopAtAbortQuery = 1;
        const BOOL ok = Export(local.File("s.db"), "T", "", local.File("t.ddt"), nullptr, &w);
        EXPECT_EQ(ok != FALSE, rows == 100) << rows;
        // The pair is the count the header states and the number of records that can be read. The
        // header keeps the 250 it was given at the start.
        EXPECT_EQ(RecordsInFile(local.File("t.ddt")), std::make_pair(rows, 100));
    }
}

TEST_F(TransferTest, EmptySelectionsWriteAHeaderOnly) {
    MakeTable(Db("s.db"), 5);
    RecordingWindow w;
    // A condition that selects nothing is a success and not a failure, and the window hears
    // nothing, not even a final 100 percent.
    EXPECT_TRUE(Export(Db("s.db"), "T", "ByCode", File("t.ddt"), "Qty > 100", &w));
    EXPECT_TRUE(w.messages.empty());
    EXPECT_EQ(RecordsInFile(File("t.ddt")), std::make_pair(0, 0));
    // The header still names the index and its field.
    CFile f;
    ASSERT_TRUE(f.Open(File("t.ddt"), CFile::modeRead));
    CArchive ar(&f, CArchive::load);
    ExchangeHeader h;
    ASSERT_TRUE(ReadExchangeHeader(ar, h));
    EXPECT_EQ(h.index, "ByCode");
    EXPECT_EQ(h.indexFields, CStringArray{"Code"});
    EXPECT_EQ(h.fields, (CStringArray{"Id", "Code", "Name", "Qty", "Note"}));
}

TEST_F(TransferTest, ExportFailuresAreReportedAndCreateNoFile) {
    MakeTable(Db("s.db"), 3);
    struct Case {
        const char* table;
        const char* index;
        const char* condition;
        // Whether the user gets a message. An empty table name just returns FALSE; the other
        // failures must say what went wrong.
        bool reported;
    };
    const Case cases[] = {{"", nullptr, nullptr, false},
                          {"Missing", nullptr, nullptr, true},
                          {"T", "NoSuchIndex", nullptr, true},
                          {"T", nullptr, "Qty >", true},
                          {"T", nullptr, "1; drop table T", true},
                          {"T", nullptr, "Qty / (Id - 2) > 1", true}}; // divides by zero at record 2
    for (const auto& c : cases) {
        reported.clear();
        EXPECT_FALSE(Export(Db("s.db"), c.table, c.index, File("x.ddt"), c.condition)) << c.table;
        EXPECT_EQ(!reported.empty(), c.reported) << c.table;
        if (c.condition && std::string(c.condition).find('/') != std::string::npos) {
            ASSERT_EQ(reported.size(), 1u);
            // Positions in the message count from 1: in "Qty / (Id - 2) > 1" the division sign is
            // the fifth character.
            EXPECT_NE(
                reported[0].find(cp1251::Rus("деление на ноль в выражении «Qty / (Id - 2) > 1», позиция 5")),
                CString::npos)
                << cp1251::ToUtf8(reported[0]);
        }
        // This holds for the division by zero too, although record 1 passes the condition's
        // arithmetic and the error first appears at record 2.
        EXPECT_FALSE(std::filesystem::exists(File("x.ddt"))) << c.table;
    }
    // The condition "1; drop table T" must be refused as a whole, so the table and its 3 records
    // are still there.
    EXPECT_EQ(SqliteDb(Db("s.db")).Scalar("SELECT count(*) FROM T"), "3");
}

TEST_F(TransferTest, ModeZeroPassesOverEveryRecord) {
    MakeTable(Db("s.db"), 5);
    MakeTable(Db("t.db"), 2);
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
    RecordingWindow w;
    // With neither adding nor changing allowed, no record goes in and the result is FALSE. The
    // percentage still advances, while lParam, which counts the records put in, stays 0.
    EXPECT_FALSE(Import(Db("t.db"), File("t.ddt"), 0, &w));
    EXPECT_EQ(SqliteDb(Db("t.db")).Scalar("SELECT count(*) FROM T"), "2");
    auto progress = w.Of(WM_TRANSFER_PROGRESS);
    ASSERT_FALSE(progress.empty());
    for (const auto& m : progress)
        EXPECT_EQ(m.lParam, 0);
}

TEST_F(TransferTest, ChangeOnlyKeepsOldValuesWhereTheFileHasNullOrEmptyText) {
    MakeTable(Db("s.db"), 0);
    {
        SqliteDb s(Db("s.db"));
        // Record 1 brings both kinds of missing value, a Null name and an empty note; record 2 has
        // real values for comparison; record 9 is not in the target.
        s.Exec("INSERT INTO T VALUES (1, 'C1', NULL, 5, ''), (2, 'C2', 'new', 6, 'new note'), (9, 'C9', 'x', "
               "1, 'x')");
    }
    // Mode 4 changes found records, and mode 5 adds the bit that lets missing values overwrite. So
    // record 1 keeps "Name 1" and "note 1" under 4 and gets Null in both under 5, the empty text
    // being stored as Null. Qty becomes 5 either way.
    for (UINT mode : {4u, 5u}) {
        TempDir local;
        const std::string target = local.File("t.db");
        MakeTable(target, 2); // rows 1 and 2 with their own names and notes
        ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
        EXPECT_FALSE(Import(target, File("t.ddt"), mode)); // record 9 is not added: FALSE
        auto rows = SqliteDb(target).Rows("SELECT Id, Name, Qty, Note FROM T ORDER BY Id");
        if (mode == 4)
            EXPECT_EQ(rows, (std::vector<std::string>{"1|Name 1|5|note 1", "2|new|6|new note"}));
        else
            EXPECT_EQ(rows, (std::vector<std::string>{"1|NULL|5|NULL", "2|new|6|new note"}));
    }
}

TEST_F(TransferTest, RefusedRecordsAreAskedAboutAndRetriedWithTheValuesGiven) {
    MakeTable(Db("s.db"), 0);
    SqliteDb(Db("s.db"))
        .Exec("INSERT INTO T VALUES (1, 'A', 'a', 1, NULL), (2, 'B', 'b', 2, NULL), "
              "(3, 'C', 'c', 3, NULL)");
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
    MakeTable(Db("t.db"), 0);
    SqliteDb(Db("t.db")).Exec("INSERT INTO T VALUES (10, 'B', 'taken', 0, NULL)"); // Code B is taken

    // Retry with unchanged values fails again and asks again; then an edited
    // value is accepted.
    RecordingWindow w;
    int calls = 0;
    // m_nRecord counts from 0, so the refused record, second in the file, is 1. The first two
    // answers send B back unchanged and are refused again; the third call puts B2 into m_values,
    // which is what the retry stores. The name "code" finds the field Code whatever its case.
    w.onError = [&](CDEITDException& e) -> LRESULT {
        ++calls;
        EXPECT_EQ(e.m_nRecord, 1);
        EXPECT_FALSE(e.m_strError.empty());
        if (calls == 3)
            e.m_values.SetValue("code", COleVariant::Text("B2"));
        return kImportErrorRetry;
    };
    EXPECT_TRUE(Import(Db("t.db"), File("t.ddt"), 7, &w, true));
    EXPECT_EQ(calls, 3);
    // Record 3 shows that the import goes on in the file after a retry that succeeded.
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows("SELECT Id, Code FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|A", "2|B2", "3|C", "10|B"}));
}

TEST_F(TransferTest, RefusedRecordsAreSkippedOrStopTheImport) {
    MakeTable(Db("s.db"), 0);
    SqliteDb(Db("s.db"))
        .Exec("INSERT INTO T VALUES (1, 'A', 'a', 1, NULL), (2, 'B', 'b', 2, NULL), "
              "(3, 'C', 'c', 3, NULL)");
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
    struct Case {
        // The window's answer to a refused record. Zero is neither skip nor retry, and it ends the
        // import with the exception.
        LRESULT reply;
        // Passed to Import as its last argument. When false the window is not asked and the
        // exception comes at once, hence no entry in w.errors.
        bool prompt;
        bool throws;
        // What the target holds afterwards. Record 1 went in before the refusal and stays even
        // when the import is stopped, while record 3 gets in only after a skip.
        std::vector<std::string> ids;
    };
    const Case cases[] = {{kImportErrorSkip, true, false, {"1", "3", "10"}},
                          {0, true, true, {"1", "10"}},
                          {0, false, true, {"1", "10"}}};
    for (const auto& c : cases) {
        TempDir local;
        MakeTable(local.File("t.db"), 0);
        SqliteDb(local.File("t.db")).Exec("INSERT INTO T VALUES (10, 'B', 'taken', 0, NULL)");
        RecordingWindow w;
        w.onError = [&](CDEITDException&) { return c.reply; };
        bool threw = false;
        try {
            // Reached with a result only in the skip case, where leaving a record out still counts
            // as success. In the other two the exception passes over this expectation.
            EXPECT_TRUE(Import(local.File("t.db"), File("t.ddt"), 7, &w, c.prompt));
        } catch (const CDEITDException& e) {
            threw = true;
            EXPECT_EQ(e.m_nRecord, 1);
            EXPECT_EQ(e.m_values.GetValue("CODE"), COleVariant::Text("B"));
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(w.errors.size(), c.prompt ? 1u : 0u);
        EXPECT_EQ(SqliteDb(local.File("t.db")).Rows("SELECT Id FROM T ORDER BY Id"), c.ids);
    }
}

TEST_F(TransferTest, FoundRecordsReportStandsEvenWhenTheChangeIsRefused) {
    // The source is made by hand because it must hold Qty -5, which the check in the table from
    // MakeTable refuses.
    SqliteDb(Db("s.db"))
        .Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Code VARCHAR(10), Name VARCHAR(50), Qty INTEGER, "
              "Note MEMO)");
    SqliteDb(Db("s.db")).Exec("INSERT INTO T VALUES (1, 'A', 'new', -5, NULL), (2, 'Z', 'added', 1, NULL)");
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
    MakeTable(Db("t.db"), 0);
    SqliteDb(Db("t.db")).Exec("INSERT INTO T VALUES (1, 'A', 'old', 5, NULL)");
    RecordingWindow w;
    w.onError = [](CDEITDException&) { return kImportErrorSkip; }; // Qty -5 breaks the check
    // 0x1F is the 7 used elsewhere plus the two report bits, so both the found and the added
    // records are written down.
    EXPECT_TRUE(Import(Db("t.db"), File("t.ddt"), 0x1F, &w, true));
    EXPECT_EQ(w.errors.size(), 1u);
    // An entry for a found record has two lines, the record as it stood and as the file would make
    // it, and then the dashes. The Null Note is left out. The entry is there although the change
    // was then refused and the row below still reads "old".
    EXPECT_EQ(ReadBytes(File("t.ddt_seek")), " [ID]:1 [CODE]:A [NAME]:old [QTY]:5\r\n"
                                             " [ID]:1 [CODE]:A [NAME]:new [QTY]:-5\r\n"
                                             "--------------------\r\n");
    EXPECT_EQ(ReadBytes(File("t.ddt_add")), " [ID]:2 [CODE]:Z [NAME]:added [QTY]:1\r\n"
                                            "--------------------\r\n");
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows("SELECT Id, Name, Qty FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|old|5", "2|added|1"}));
}

TEST_F(TransferTest, AReportThatCannotBeWrittenIsSaidOnceAndTheRecordsStillGoIn) {
    MakeTable(Db("s.db"), 300);
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("t.ddt"), nullptr));
    struct Case {
        const char* what;
        // Puts something at the report's path before the import, so that the report fails in one
        // of two ways: a folder there prevents opening it, while a link to /dev/full opens but
        // refuses the data written.
        std::function<void(const std::string& report)> block;
        const char* says;
    };
    const Case cases[] = {
        {"a folder where the report goes", [](const std::string& r) { std::filesystem::create_directory(r); },
         "не создан"},
        {"a report on a full disk",
         [](const std::string& r) { std::filesystem::create_symlink("/dev/full", r); },
         "записан не полностью"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reported.clear();
        // Clears what the case before left at this path, be it a folder or a link; for a link only
        // the link itself goes.
        std::filesystem::remove_all(File("t.ddt_add"));
        c.block(File("t.ddt_add"));
        MakeTable(Db("t.db"), 100); // 200 records to add, 200 entries to write
        EXPECT_TRUE(Import(Db("t.db"), File("t.ddt"), 7 | IMPORT_REPORT_ADD));
        EXPECT_EQ(SqliteDb(Db("t.db")).Scalar("SELECT count(*) FROM T"), "300");
        ASSERT_EQ(reported.size(), 1u) << "one message per report, not one per entry";
        EXPECT_NE(reported[0].find(File("t.ddt_add")), std::string::npos) << reported[0];
        EXPECT_NE(reported[0].find(cp1251::Rus(c.says)), std::string::npos) << reported[0];
        // The next case needs a target of 100 records again, and this one now has 300.
        std::filesystem::remove(Db("t.db"));
    }
}

TEST_F(TransferTest, AFileShortOfItsStatedCountImportsWhatItHolds) {
    MakeTable(Db("s.db"), 250);
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("250.ddt"), nullptr));
    // Restate the count as 500: the same header with another count has the
    // same length.
    ExchangeHeader h;
    {
        CFile f;
        ASSERT_TRUE(f.Open(File("250.ddt"), CFile::modeRead));
        CArchive ar(&f, CArchive::load);
        ASSERT_TRUE(ReadExchangeHeader(ar, h));
    }
    h.recordCount = 500;
    {
        CFile f;
        ASSERT_TRUE(f.Open(File("head"), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        WriteExchangeHeader(ar, h);
    }
    const std::string head = ReadBytes(File("head"));
    // Puts the new header before the old records: head.size() is also the length of the old
    // header, so substr begins at the first record.
    WriteBytes(File("500.ddt"), head + ReadBytes(File("250.ddt")).substr(head.size()));
    ASSERT_EQ(RecordsInFile(File("500.ddt")), std::make_pair(500, 250));

    MakeTable(Db("t.db"), 0);
    RecordingWindow w;
    // FALSE tells the caller that the file ended early, yet the 250 records read before that stay
    // in the table, and one message names the file.
    EXPECT_FALSE(Import(Db("t.db"), File("500.ddt"), 7, &w));
    EXPECT_EQ(SqliteDb(Db("t.db")).Scalar("SELECT count(*) FROM T"), "250");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("500.ddt"), std::string::npos);
}

TEST_F(TransferTest, BadExchangeFilesChangeNothing) {
    MakeTable(Db("t.db"), 2);
    MakeTable(Db("s.db"), 20);
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("good.ddt"), nullptr));
    const std::string good = ReadBytes(File("good.ddt"));
    struct Case {
        std::string bytes;
        // A file that ends too early is reported, while one with a complete but different
        // signature is turned down silently. The first byte is a length: 0x0B announces the 11
        // characters of TableExport, and the P of "PK" would announce 80, far more than follow.
        bool reported;
    };
    const Case cases[] = {
        {"", true},                          // truncated before the signature
        {"\x0BTableExpor", true},            // truncated in it
        {"\x0BtableExport\x01T", false},     // another signature: not an exchange file
        {"\x04Zip!\x01\x02\x03\x04", false}, // another kind of file that happens to start like a string
        {"PK\x03\x04 zip", true},            // one whose first length runs past its end
        {good.substr(0, 30), true},          // header cut
    };
    for (const auto& c : cases) {
        reported.clear();
        WriteBytes(File("bad.ddt"), c.bytes);
        EXPECT_FALSE(Import(Db("t.db"), File("bad.ddt"), 7));
        EXPECT_EQ(!reported.empty(), c.reported) << c.bytes;
    }
    // None of the files may touch the target, not even the last, which starts as a proper export.
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows("SELECT Id, Name FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|Name 1", "2|Name 2"}));
    reported.clear();
    EXPECT_FALSE(Import(Db("t.db"), File("missing.ddt"), 7 | IMPORT_REPORT_SEEK));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(ReadBytes(File("missing.ddt_seek")), ""); // created empty, as promised
}

TEST_F(TransferTest, ImportWithoutAnIndexAddsEveryRecord) {
    MakeTable(Db("s.db"), 3);
    // The empty index name goes into the file, and the import then has nothing to look records up
    // by. Id 2 is therefore added instead of changed, although mode 7 allows changes, and the
    // table refuses it.
    ASSERT_TRUE(Export(Db("s.db"), "T", "", File("t.ddt"), nullptr));
    MakeTable(Db("t.db"), 0);
    SqliteDb(Db("t.db")).Exec("INSERT INTO T VALUES (2, 'C2', 'old', 1, NULL)");
    try {
        Import(Db("t.db"), File("t.ddt"), 7);
        ADD_FAILURE() << "the duplicate must stop the import";
    } catch (const CDEITDException& e) {
        EXPECT_EQ(e.m_nRecord, 1);
    }
    // Record 1 was added before the refusal and stays; record 3 was not reached.
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows("SELECT Id, Name FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|Name 1", "2|old"}));
}

TEST_F(TransferTest, ImportProgressCountsRecordsAndAsksBeforeTheHundredth) {
    MakeTable(Db("s.db"), 3);
    ASSERT_TRUE(Export(Db("s.db"), "T", "PrimaryKey", File("3.ddt"), nullptr));
    MakeTable(Db("t.db"), 0);
    RecordingWindow w;
    EXPECT_TRUE(Import(Db("t.db"), File("3.ddt"), 7, &w));
    EXPECT_EQ(w.Of(WM_TRANSFER_PROGRESS), (std::vector<Msg>{{1034, 33, 1}, {1034, 66, 1}, {1034, 100, 1}}));

    MakeTable(Db("s250.db"), 250);
    ASSERT_TRUE(Export(Db("s250.db"), "T", "PrimaryKey", File("250.ddt"), nullptr));
    MakeTable(Db("t250.db"), 0);
    RecordingWindow stop;
    stop.stopAtAbortQuery = 1;
    EXPECT_FALSE(Import(Db("t250.db"), File("250.ddt"), 7, &stop));
    // The import asks before it stores the 100th record, so a stop at the first query leaves 99,
    // where an export stopped at the same query has written 100.
    EXPECT_EQ(SqliteDb(Db("t250.db")).Scalar("SELECT count(*) FROM T"), "99");
}

TEST_F(TransferTest, ValuesWithoutDataLeaveTheirFieldsAlone) {
    // As the Windows program writes them: a decimal and a byte array are the
    // type word alone.
    SqliteDb(Db("t.db"))
        .Exec("CREATE TABLE D (Id INTEGER PRIMARY KEY, Amount DECIMAL, Pic BLOB, Name TEXT); "
              "INSERT INTO D VALUES (1, 12.5, x'01', 'old'), (2, 3, x'02', 'two'), (3, 4, x'03', 'three')");
    // Records after the first come with and without data in other places,
    // so that each one fills the buffer the one before left.
    ExchangeHeader h{"D", "PrimaryKey", {"Id"}, {"Id", "Amount", "Pic", "Name"}, 4};
    {
        CFile f;
        ASSERT_TRUE(f.Open(File("d.ddt"), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        WriteExchangeHeader(ar, h);
        ar << COleVariant::I4(1);
        // Two type words, low byte first, 0x000E for Amount and 0x2011 for Pic, with no data
        // behind them. Amount must stay 12.5 and Pic x'01'.
        ar.Write("\x0E\x00\x11\x20", 4);
        ar << COleVariant::Text("new");
        // Amount comes as text with a decimal comma and must arrive as the number 7.25.
        ar << COleVariant::I4(2) << COleVariant::Text("7,25");
        ar.Write("\x11\x20", 2);
        ar << COleVariant::Text("second name");
        ar << COleVariant::I4(3);
        ar.Write("\x0E\x00\x11\x20", 4);
        ar << COleVariant::Text("3rd");
        // Record 4 is not in the table, so there is no old picture to keep: its Pic without data
        // ends as Null.
        ar << COleVariant::I4(4) << COleVariant::Text("1");
        ar.Write("\x11\x20", 2);
        ar << COleVariant::Null();
    }
    EXPECT_TRUE(Import(Db("t.db"), File("d.ddt"), 7));
    EXPECT_EQ(
        SqliteDb(Db("t.db"))
            .Rows("SELECT Id || '|' || Amount || '|' || quote(Pic) || '|' || quote(Name) FROM D ORDER BY Id"),
        (std::vector<std::string>{"1|12.5|X'01'|'new'", "2|7.25|X'02'|'second name'", "3|4|X'03'|'3rd'",
                                  "4|1|NULL|NULL"}));
}

TEST_F(TransferTest, AValueWithoutDataMovingFromRecordToRecordShiftsNoOtherField) {
    // Each record fills the buffer the one before left: where a field came
    // without data, the fields after it went to other places, and a record
    // whose value without data comes earlier, later, twice or not at all
    // must still put every value in its own field.
    SqliteDb(Db("t.db"))
        .Exec("CREATE TABLE M (Id INTEGER PRIMARY KEY, A TEXT, B INTEGER, C TEXT, D INTEGER)");
    // By record: the fields (1 A .. 4 D) that come without data.
    const std::vector<std::vector<int>> without = {{}, {3}, {1}, {}, {4}, {1, 3}, {2}, {}, {}, {2, 4}, {}};
    ExchangeHeader h{
        "M", "PrimaryKey", {"Id"}, {"Id", "A", "B", "C", "D"}, static_cast<std::int32_t>(without.size())};
    std::vector<std::string> want;
    {
        CFile f;
        ASSERT_TRUE(f.Open(File("m.ddt"), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        WriteExchangeHeader(ar, h);
        for (size_t r = 0; r < without.size(); ++r) {
            const int id = static_cast<int>(r) + 1;
            const auto gone = [&](int field) {
                return std::find(without[r].begin(), without[r].end(), field) != without[r].end();
            };
            ar << COleVariant::I4(id);
            std::string row = std::to_string(id);
            for (int field = 1; field <= 4; ++field) {
                const bool text = field % 2 == 1;
                // The value names its own place: 32 is record 3, field 2. A value that lands in
                // the wrong field or record shows at once in the comparison.
                const std::string value = std::to_string(id * 10 + field);
                if (gone(field)) {
                    // The same type word without data stands in for text and integer fields alike.
                    // In a new record such a field ends as Null.
                    ar.Write("\x11\x20", 2);
                    row += "|NULL";
                } else if (text) {
                    ar << COleVariant::Text("t" + value);
                    row += "|'t" + value + "'";
                } else {
                    ar << COleVariant::I4(id * 10 + field);
                    row += "|" + value;
                }
            }
            // The row is built as the query below prints it, texts in the apostrophes that quote
            // adds and numbers bare: record 2 is 2|'t21'|22|NULL|24.
            want.push_back(row);
        }
    }
    EXPECT_TRUE(Import(Db("t.db"), File("m.ddt"), 7));
    EXPECT_EQ(SqliteDb(Db("t.db"))
                  .Rows("SELECT Id || '|' || quote(A) || '|' || ifnull(B, 'NULL') || '|' || "
                        "quote(C) || '|' || ifnull(D, 'NULL') FROM M ORDER BY Id"),
              want);
}

TEST_F(TransferTest, ValuesGivenBackInAnotherOrderDoNotShiftTheRecordsAfter) {
    // The window corrects a refused record by building its values anew, in
    // an order of its own; the records after it still go field by field.
    SqliteDb(Db("t.db")).Exec("CREATE TABLE R (Id INTEGER PRIMARY KEY, A TEXT, B INTEGER)");
    ExchangeHeader h{"R", "PrimaryKey", {"Id"}, {"Id", "A", "B"}, 4};
    {
        CFile f;
        ASSERT_TRUE(f.Open(File("r.ddt"), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        WriteExchangeHeader(ar, h);
        ar << COleVariant::I4(1) << COleVariant::Text("a") << COleVariant::I4(10);
        // The text in the integer field B is what gets record 2 refused.
        ar << COleVariant::I4(2) << COleVariant::Text("b") << COleVariant::Text("not a number");
        ar << COleVariant::I4(3) << COleVariant::Text("c") << COleVariant::I4(30);
        ar << COleVariant::I4(4);
        // The record after next also lacks a value, so the buffer is tested with a gap as well as
        // with the new order.
        ar.Write("\x11\x20", 2); // A without its data
        ar << COleVariant::I4(40);
    }
    RecordingWindow w;
    int asked = 0;
    w.onError = [&](CDEITDException& e) -> LRESULT {
        ++asked;
        // Emptying the values and setting them as b, a, id reverses the file's order of Id, A, B.
        // If the reader went on by position in the rebuilt list, record 3 would have its values in
        // the wrong fields.
        e.m_values.RemoveAll();
        e.m_values.SetValue("b", COleVariant::I4(20));
        e.m_values.SetValue("a", COleVariant::Text("b fixed"));
        e.m_values.SetValue("id", COleVariant::I4(2));
        return kImportErrorRetry;
    };
    EXPECT_TRUE(Import(Db("t.db"), File("r.ddt"), 7, &w, true));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows("SELECT Id || '|' || quote(A) || '|' || B FROM R ORDER BY Id"),
              (std::vector<std::string>{"1|'a'|10", "2|'b fixed'|20", "3|'c'|30", "4|NULL|40"}));
}

TEST_F(TransferTest, RecordsOfNoFieldsAreRefusedBeforeAnyIsAdded) {
    SqliteDb(Db("t.db")).Exec("CREATE TABLE E (Id INTEGER PRIMARY KEY)");
    // A record without fields takes no bytes, so reading would never meet the end of the file and
    // the stated count alone would decide: 200000 empty records, each of which the table could
    // give an Id.
    ExchangeHeader h{"E", "", {}, {}, 200000};
    {
        CFile f;
        ASSERT_TRUE(f.Open(File("e.ddt"), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        WriteExchangeHeader(ar, h);
    }
    EXPECT_FALSE(Import(Db("t.db"), File("e.ddt"), 7));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(SqliteDb(Db("t.db")).Scalar("SELECT count(*) FROM E"), "0");
}

TEST_F(TransferTest, TextsTheCodePageCannotHoldAreCountedForTheUser) {
    SqliteDb(Db("s.db"))
        .Exec("CREATE TABLE L (Id INTEGER PRIMARY KEY, Name TEXT); "
              "INSERT INTO L VALUES (1, 'plain'), (2, 'Ελλάδα'), (3, 'Ёжик'), (4, '日本')");
    ASSERT_TRUE(Export(Db("s.db"), "L", "PrimaryKey", File("l.ddt"), nullptr));
    ASSERT_EQ(reported.size(), 1u);
    // The Greek and the Japanese text count; Ёжик does not, since Windows-1251 has its letters.
    // The export succeeds all the same, and one message covers the whole table.
    EXPECT_EQ(reported[0].find(cp1251::Rus("Таблица L: 2 текстовых значения содержат")), 0u)
        << cp1251::ToUtf8(reported[0]);
    reported.clear();
    // Only records that are exported count, so a condition that selects just the Russian text
    // leaves nothing to report.
    ASSERT_TRUE(Export(Db("s.db"), "L", "PrimaryKey", File("l2.ddt"), "Id = 3"));
    EXPECT_TRUE(reported.empty());
}
