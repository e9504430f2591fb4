// An import whose database cannot make its writes durable: into a Jet file
// and into a SQLite file, a commit made to fail at a chosen record. The
// import stops there (it is not a refused record: no prompt, no retry),
// fails, says up to which record of the exchange file the database kept
// the records, and the database holds exactly those.
#include "TransferFixture.h"

#include "dao/jet/PageFile.h"
#include "dao/jet/WriteSupport.h"
#include "platform/Cp1251.h"
#include "support/FaultyFileIo.h"
#include "support/FaultyVfs.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;
using cp1251::Rus;
using faults::FaultyFileIo;
using faults::FaultyVfs;

namespace {

constexpr int kRecords = 40;

class ImportFaultTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        m_interval = store::CommitIntervalSetting();
        // The source: records the targets do not have, numbered 1..kRecords
        // in the file by their codes.
        {
            SqliteDb s(Db("source.db"));
            s.Exec(Schema() +
                   "INSERT INTO \"Клиенты\" (\"КОД\", \"ШИФР\", \"ИМЯ\", \"ФЛАГ\") WITH RECURSIVE "
                   "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                   std::to_string(kRecords) + ") SELECT 50000 + x, 'N-' || x, 'Имя ' || x, x % 2 FROM c;");
        }
        ASSERT_TRUE(Export(Db("source.db"), Rus("Клиенты").c_str(), "PrimaryKey", File("new.ddt"), nullptr));
        reported.clear();
    }
    void TearDown() override {
        store::CommitIntervalSetting() = m_interval;
        TransferTest::TearDown();
    }
    static std::string Schema() {
        return "CREATE TABLE \"Клиенты\" (\"КОД\" INTEGER PRIMARY KEY, \"ШИФР\" VARCHAR(12) NOT NULL, "
               "\"ИМЯ\" VARCHAR(50), \"ФЛАГ\" BOOLEAN NOT NULL);"
               "CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"ШИФР\");";
    }
    std::string JetTarget() {
        const fs::path fixture = fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" /
                                 "generated" / "cyrillic.mdb";
        if (!fs::exists(fixture))
            return {};
        const std::string to = Db("target.mdb");
        fs::copy_file(fixture, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        return to;
    }
    std::string SqliteTarget() {
        const std::string to = Db("target.db");
        fs::remove(to);
        SqliteDb(to).Exec(Schema());
        return to;
    }
    // The numbers (1-based, by code) of the new records the target holds.
    std::vector<int> NewRecords(const std::string& target) {
        CDaoDatabase db;
        db.Open(target);
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, Rus("Клиенты"), dbReadOnly);
        std::vector<int> out;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            const CString code = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
            if (code.rfind("N-", 0) == 0)
                out.push_back(std::stoi(code.substr(2)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The N of "записи до № N сохранены" in what was reported; 0 for "ни
    // одна запись"; nothing when neither was said.
    std::optional<int> KeptThrough() const {
        for (const auto& text : reported) {
            const CString mark = Rus("записи до № ");
            const auto at = text.find(mark);
            if (at != CString::npos) {
                const CString rest = text.substr(at + mark.size());
                if (rest.find(Rus(" сохранены")) == CString::npos)
                    return std::nullopt;
                return std::stoi(rest);
            }
            if (text.find(Rus("ни одна запись из файла обмена не сохранена")) != CString::npos)
                return 0;
        }
        return std::nullopt;
    }
    // Imports the new records; the import must fail, prompting for nothing.
    void ImportFails(const std::string& target, int expectedKept, RecordingWindow* window = nullptr) {
        RecordingWindow own;
        RecordingWindow& w = window ? *window : own;
        w.onError = [](CDEITDException&) { return kImportErrorSkip; };
        CDaoDatabase database;
        database.Open(target);
        BOOL ok = TRUE;
        TransferOutcome outcome = TransferOutcome::Done;
        {
            CTableTransfer t(&database);
            t.SetNotifyWindow(&w, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, WM_TRANSFER_ERROR);
            ok = t.Import(File("new.ddt").c_str(), IMPORT_SET_NULL | IMPORT_ADD | IMPORT_CHANGE);
            outcome = t.Outcome();
        }
        database.Close();
        EXPECT_FALSE(ok);
        EXPECT_EQ(outcome, TransferOutcome::Failed);
        EXPECT_TRUE(w.errors.empty()) << "a failed commit was offered as a refused record";
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(KeptThrough(), std::optional<int>(expectedKept)) << cp1251::ToUtf8(reported.back());
        std::vector<int> expected;
        for (int i = 1; i <= expectedKept; ++i)
            expected.push_back(i);
        EXPECT_EQ(NewRecords(target), expected);
    }

    // Imports `file`, whose record `refused` (1-based) the table refuses;
    // the user stops there, and the refusal comes out of the import.
    void ImportStopsAtRefusal(const std::string& target, const std::string& file, int refused) {
        RecordingWindow w; // answers a refusal with "stop"
        CDaoDatabase database;
        database.Open(target);
        bool thrown = false;
        {
            CTableTransfer t(&database);
            t.SetNotifyWindow(&w, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, WM_TRANSFER_ERROR);
            try {
                t.Import(file.c_str(), IMPORT_SET_NULL | IMPORT_ADD | IMPORT_CHANGE);
            } catch (const CDEITDException& e) {
                thrown = true;
                EXPECT_EQ(e.m_nRecord, refused - 1);
            }
            EXPECT_EQ(t.Outcome(), TransferOutcome::Failed);
        }
        database.Close();
        EXPECT_TRUE(thrown);
        ASSERT_EQ(w.errors.size(), 1u);
    }

    std::chrono::milliseconds m_interval{};
};

// A window that does something once `done` records are dealt with: at the
// progress sent before the next record is read, which counts the records
// since the progress before.
struct WindowActingAfter : RecordingWindow {
    long done = 0;
    std::function<void()> act;
    long counted = 0;
    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TRANSFER_PROGRESS) {
            counted += static_cast<long>(lParam);
            if (act && counted == done) {
                act();
                act = nullptr;
            }
        }
        return RecordingWindow::SendMessage(message, wParam, lParam);
    }
};

TEST_F(ImportFaultTest, AFailedJetCommitEndsTheImportSayingWhatWasKept) {
    struct Case {
        const char* what;
        bool everyRecord; // commit after every record, or only at the end
        FaultyFileIo::Match match;
        std::size_t n;
        int kept;
    };
    const Case cases[] = {
        {"the first record's commit", true, {{FaultyFileIo::Op::Sync}, "database"}, 1, 0},
        // Each commit writes its journal in two pieces.
        {"the journal of the second record's commit", true, {{FaultyFileIo::Op::Write}, "journal"}, 3, 1},
        {"the 17th record's commit", true, {{FaultyFileIo::Op::Sync}, "database"}, 17, 16},
        {"the last record's commit", true, {{FaultyFileIo::Op::Sync}, "database"}, kRecords, kRecords - 1},
        // The pages and the journal's removal are on disk, but the folder
        // did not confirm it: the 9th record is kept, writing stops.
        {"after the 9th record's commit took effect", true, {{FaultyFileIo::Op::Sync}, "folder"}, 18, 9},
        {"the commit of the closing table", false, {{FaultyFileIo::Op::Sync}, "journal"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = JetTarget();
        if (target.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        reported.clear();
        store::CommitIntervalSetting() = c.everyRecord ? std::chrono::milliseconds(0) : std::chrono::hours(1);
        FaultyFileIo io;
        io.FailAt(c.match, c.n, FaultyFileIo::Failure::NoSpace);
        {
            faults::UsingFileIo using_(io);
            ImportFails(target, c.kept);
        }
        EXPECT_TRUE(io.Fired());
        EXPECT_FALSE(fs::exists(target + "-journal"));
        jettest::ExpectWholeAndAgreeing(target);
    }
}

TEST_F(ImportFaultTest, AFailedSqliteCommitEndsTheImportSayingWhatWasKept) {
    // The syncs one commit of one record makes.
    std::size_t perCommit = 0;
    {
        const std::string target = SqliteTarget();
        FaultyVfs counting;
        CDaoDatabase db;
        db.Open(target);
        {
            CDaoRecordset rs(&db);
            rs.Open(dbOpenTable, Rus("Клиенты"));
            rs.AddNew();
            rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text("X"));
            rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(true));
            rs.Update();
        }
        db.Close();
        perCommit = counting.Seen({FaultyVfs::Op::Sync});
        ASSERT_GT(perCommit, 0u);
    }
    struct Case {
        const char* what;
        bool everyRecord;
        int failingRecord; // whose commit fails; 0: the commit at the end
        FaultyVfs::Failure failure;
        int kept;
    };
    const Case cases[] = {
        {"the first record's commit", true, 1, FaultyVfs::Failure::Error, 0},
        {"the 17th record's commit", true, 17, FaultyVfs::Failure::Error, 16},
        {"the last record's commit", true, kRecords, FaultyVfs::Failure::DiskGone, kRecords - 1},
        {"the commit of the closing table", false, 0, FaultyVfs::Failure::Error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = SqliteTarget();
        reported.clear();
        store::CommitIntervalSetting() = c.everyRecord ? std::chrono::milliseconds(0) : std::chrono::hours(1);
        {
            FaultyVfs vfs;
            const std::size_t before = c.failingRecord == 0 ? 0 : perCommit * (c.failingRecord - 1);
            vfs.FailAt({FaultyVfs::Op::Sync}, before + 1, c.failure);
            ImportFails(target, c.kept);
            EXPECT_TRUE(vfs.Fired());
        }
        EXPECT_EQ(SqliteDb(target).Scalar("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(ImportFaultTest, ARefusedRecordAfterAFailedJetCommitSaysWhatWasKept) {
    // The record before the refused one started a commit that is still
    // being written when the refusal ends the import: its failure comes
    // out as the table closes, and it must say what was kept, not leave
    // the refusal to suggest that every record before it is in.
    struct Case {
        const char* what;
        std::size_t failingCommit; // 0: none fails
        int refused;
        std::optional<int> kept; // nothing: no failure to report
    };
    const Case cases[] = {
        {"the commit of the record before fails", 17, 18, 16},
        {"the first record's commit fails, the second is refused", 1, 2, 0},
        {"no commit fails", 0, 18, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = JetTarget();
        if (target.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        // A name longer than the target's field takes: refused before the
        // store is asked to write it.
        const std::string source = Db("refusing.db");
        fs::copy_file(Db("source.db"), source, fs::copy_options::overwrite_existing);
        SqliteDb(source).Exec("UPDATE \"Клиенты\" SET \"ИМЯ\" = '" + std::string(60, 'x') +
                              "' WHERE \"КОД\" = " + std::to_string(50000 + c.refused) + ";");
        ASSERT_TRUE(Export(source, Rus("Клиенты").c_str(), "PrimaryKey", File("refused.ddt"), nullptr));
        reported.clear();
        store::CommitIntervalSetting() = std::chrono::milliseconds(0);
        FaultyFileIo io;
        io.SyncsTake(std::chrono::milliseconds(15));
        if (c.failingCommit != 0)
            io.FailAt({{FaultyFileIo::Op::Sync}, "database"}, c.failingCommit,
                      FaultyFileIo::Failure::NoSpace);
        {
            faults::UsingFileIo using_(io);
            ImportStopsAtRefusal(target, File("refused.ddt"), c.refused);
        }
        EXPECT_EQ(io.Fired(), c.failingCommit != 0);
        EXPECT_EQ(KeptThrough(), c.kept);
        std::vector<int> expected;
        for (int i = 1; i <= c.kept.value_or(c.refused - 1); ++i)
            expected.push_back(i);
        EXPECT_EQ(NewRecords(target), expected);
        EXPECT_FALSE(fs::exists(target + "-journal"));
        jettest::ExpectWholeAndAgreeing(target);
    }
}

TEST_F(ImportFaultTest, ARecordWhoseOwnWriteFailsIsNotReportedKept) {
    // Every record is committed as it is written, so when the next one
    // fails inside its own write nothing taken is undurable: the report
    // must still leave the failed record out.
    struct Case {
        const char* what;
        int done; // records written before the failing one
    };
    const Case cases[] = {
        {"the first record", 0},
        {"the 17th record", 16},
        {"the last record", kRecords - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = SqliteTarget();
        reported.clear();
        store::CommitIntervalSetting() = std::chrono::milliseconds(0);
        FaultyVfs vfs;
        // Counted from this call on: the next write fails.
        const auto failNextWrite = [&vfs] {
            vfs.FailAt({FaultyVfs::Op::Write}, 1, FaultyVfs::Failure::Error);
        };
        WindowActingAfter w;
        if (c.done == 0)
            failNextWrite();
        else {
            w.done = c.done;
            w.act = failNextWrite;
        }
        ImportFails(target, c.done, &w);
        EXPECT_TRUE(vfs.Fired());
        EXPECT_EQ(SqliteDb(target).Scalar("PRAGMA integrity_check"), "ok");
    }
}

} // namespace
