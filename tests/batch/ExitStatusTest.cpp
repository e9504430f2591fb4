// The exit status of a command-line run: 1 whenever a transfer failed,
// whatever else happened in it; records passed over because of the import
// mode are what was asked, and a run whose only "failure" is those records
// succeeds.
#include "batch/CommandLine.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/FileSizeLimit.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using cp1251::Rus;

namespace {

// The view is also its own progress window: OpenProgress hands back this object, so what the
// transfer sends to that window is answered by SendMessage below. Errors, notes and refused
// records are kept apart, because the tests ask which of them a run produced.
struct StatusView : batch::TransferView, CWnd {
    bool stopAtFirstQuery = false;
    std::vector<CString> errors, notes;
    int refused = 0;
    CWnd* OpenProgress(const CString&, bool) override { return this; }
    void ShowErrorText(const CString& text) override { errors.push_back(text); }
    void CloseProgress() override {}
    void ShowRefusedRecord(const CDEITDException&) override { ++refused; }
    void ShowNote(const CString& text) override { notes.push_back(text); }
    // The condition covers the whole && expression: 0 goes out for WM_TRANSFER_ABORT when
    // stopAtFirstQuery is set, and 1 in every other case. A 0 stops the transfer, which the stop
    // cases below expect to end in status 1.
    LRESULT SendMessage(UINT message, WPARAM, LPARAM) override {
        return message == WM_TRANSFER_ABORT && stopAtFirstQuery ? 0 : 1;
    }
};

class ExitStatus : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<CString> reported;
    // The hook that was installed before the test. The test's own hook captures this fixture, so
    // TearDown has to put the old one back before the fixture is destroyed.
    platform::ReportErrorHook old;
    std::string D(const std::string& name) const { return dir.File(name); }

    void SetUp() override {
        old = platform::SetReportErrorHook([this](const CString& t) { reported.push_back(t); });
        // 300 records of some 200 bytes each, so that writing them grows
        // the target by many pages.
        SqliteDb src(D("src.db"));
        src.Exec("CREATE TABLE A (Id INTEGER PRIMARY KEY, Name TEXT)");
        // The precision in %.200c repeats the character, so the names alone come to 300 * 200 =
        // 60,000 bytes, well over the 16 KiB file limit of the failing commit.
        src.Exec(
            "INSERT INTO A WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300) "
            "SELECT x, printf('%.200c', 'n') FROM c");
        // Against the target, record 1 meets a key already there and record 2 brings a Null that
        // NOT NULL refuses, so one import has a record passed over before one refused.
        SqliteDb(D("nulls.db"))
            .Exec("CREATE TABLE A (Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO A VALUES (1, 'a'), (2, "
                  "NULL)");
    }
    void TearDown() override { platform::SetReportErrorHook(std::move(old)); }

    // The target: record 1 is there already, Name may not be Null.
    void MakeTarget() {
        // Each case starts from a new file; with the last one still there, CREATE TABLE would fail
        // on the existing table.
        std::filesystem::remove(D("dst.db"));
        SqliteDb dst(D("dst.db"));
        dst.Exec(
            "CREATE TABLE A (Id INTEGER PRIMARY KEY, Name TEXT NOT NULL); INSERT INTO A VALUES (1, 'old')");
    }
    int Export(const std::string& db, const std::string& ddt, StatusView& view) {
        batch::CommandLineRequest r;
        r.mdb = db;
        r.ddt = ddt;
        r.table = "A";
        r.index = "PrimaryKey";
        r.view = false;
        return batch::RunCommandLine(r, view);
    }
    int Import(const std::string& ddt, int mode, StatusView& view) {
        batch::CommandLineRequest r;
        r.mdb = D("dst.db");
        r.ddt = ddt;
        r.mode = mode;
        r.view = false;
        return batch::RunCommandLine(r, view);
    }
    // Counts through a connection of its own after the run, so it sees what was committed. The
    // result is text, hence the quoted counts in the cases.
    std::string TargetCount() { return SqliteDb(D("dst.db")).Scalar("SELECT count(*) FROM A"); }
};

} // namespace

TEST_F(ExitStatus, OfAnImportIsOneWheneverItFailedWhateverWasPassedOver) {
    StatusView quiet;
    ASSERT_EQ(Export(D("src.db"), D("a.DDT"), quiet), 0);
    ASSERT_EQ(Export(D("nulls.db"), D("nulls.DDT"), quiet), 0);
    // Both variants spoil the tail and leave the start whole, so record 1, which the target
    // already holds, is read before the fault. The damaged file keeps its full length; the cut one
    // is 100 bytes shorter.
    const std::string whole = ReadBytes(D("a.DDT"));
    WriteBytes(D("cut.DDT"), whole.substr(0, whole.size() - 100));
    WriteBytes(D("damaged.DDT"), whole.substr(0, whole.size() - 300) + std::string(300, '\xEE'));
    WriteBytes(D("foreign.DDT"), "\x05Hello world");
    struct Case {
        const char* what;
        std::string ddt;
        int mode;
        std::function<void(StatusView&)> arrange; // the fault, when the case has one
        int status;
        // Null leaves the count unchecked.
        const char* rowsAfter; // count in the target
        bool note;             // the records passed over are told
    };
    // Declared outside the cases because the arrange function fills it and the limit must last
    // through the import that follows.
    std::unique_ptr<FileSizeLimit> limit;
    // Mode 2 adds 299 records to the one already there, giving 300 and a note about record 1; mode
    // 0 adds none and leaves 1. The failing cases expect no note, although record 1 was passed
    // over in them too.
    const Case cases[] = {
        {"every record written", D("a.DDT"), 7, nullptr, 0, "300", false},
        {"some passed over by the mode", D("a.DDT"), 2, nullptr, 0, "300", true},
        {"every record passed over", D("a.DDT"), 0, nullptr, 0, "1", true},
        {"passed over, then the file ends early", D("cut.DDT"), 2, nullptr, 1, nullptr, false},
        {"passed over, then a damaged value", D("damaged.DDT"), 2, nullptr, 1, nullptr, false},
        {"passed over, then a refused record", D("nulls.DDT"), 2, nullptr, 1, "1", false},
        {"passed over, then stopped at the abort query", D("a.DDT"), 2,
         [](StatusView& v) { v.stopAtFirstQuery = true; }, 1, nullptr, false},
        {"passed over, then the commit fails", D("a.DDT"), 2,
         [&](StatusView&) { limit = std::make_unique<FileSizeLimit>(16 * 1024); }, 1, "1", false},
        {"not an exchange file", D("foreign.DDT"), 7, nullptr, 1, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTarget();
        reported.clear();
        StatusView view;
        if (c.arrange)
            c.arrange(view);
        const int status = Import(c.ddt, c.mode, view);
        // Lifted before the checks, so that neither they nor the next target are bound by it.
        limit.reset();
        EXPECT_EQ(status, c.status);
        if (c.rowsAfter) {
            EXPECT_EQ(TargetCount(), c.rowsAfter);
        }
        EXPECT_EQ(!view.notes.empty(), c.note);
        // A failure is always said, in one way or another; a stop, by the
        // one who asked for it.
        if (c.status != 0 && !view.stopAtFirstQuery)
            EXPECT_TRUE(!reported.empty() || !view.errors.empty() || view.refused > 0);
        else
            EXPECT_TRUE(reported.empty() && view.errors.empty() && view.refused == 0);
    }
}

TEST_F(ExitStatus, OfAnExportIsOneWhenItWasStoppedOrFailed) {
    struct Case {
        const char* what;
        bool stop;
        rlim_t fileLimit; // 0: none
        int status;
    };
    for (const Case c : {Case{"written whole", false, 0, 0}, Case{"stopped at the abort query", true, 0, 1},
                         Case{"a write that fails", false, 8192, 1}}) {
        SCOPED_TRACE(c.what);
        StatusView view;
        view.stopAtFirstQuery = c.stop;
        std::unique_ptr<FileSizeLimit> limit;
        if (c.fileLimit)
            limit = std::make_unique<FileSizeLimit>(c.fileLimit);
        EXPECT_EQ(Export(D("src.db"), D("e.DDT"), view), c.status);
        limit.reset();
        // Only a stopped or whole export keeps its file.
        EXPECT_EQ(std::filesystem::exists(D("e.DDT")), c.fileLimit == 0);
        // Without this a file left by the stopped export would still be there in the next case,
        // where the failed write must leave none.
        std::filesystem::remove(D("e.DDT"));
    }
}
