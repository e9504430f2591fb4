/*
 * Lets a derived test build a table, run it through a transfer engine and read the resulting file
 * back. Export and Import each open the database and make a new engine for the one call, so what
 * carries over between calls is the files in dir and the messages in reported, which a hook fills
 * from SetUp to TearDown.
 */
#pragma once
// A temporary folder with SQLite databases, a recording window and the
// messages the program reported, for export and import tests.
#include "dao/DaoDatabase.h"
#include "engine/ExchangeHeader.h"
#include "engine/TableTransfer.h"
#include "platform/ReportError.h"
#include "support/RecordingWindow.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

class TransferTest : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<CString> reported;
    platform::ReportErrorHook oldHook;

    void SetUp() override {
        // The hook captures this, so it must not outlive the fixture; TearDown puts the former one
        // back.
        oldHook = platform::SetReportErrorHook([this](const CString& text) { reported.push_back(text); });
    }
    void TearDown() override { platform::SetReportErrorHook(std::move(oldHook)); }

    std::string Db(const std::string& name) const { return dir.File(name); }
    std::string File(const std::string& name) const { return dir.File(name); }

    // A table T with a primary key, a unique and a non-unique index and rows 1..n.
    void MakeTable(const std::string& db, int rows) {
        SqliteDb s(db);
        s.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Code VARCHAR(10) NOT NULL, Name VARCHAR(50), "
               "Qty INTEGER CHECK (Qty >= 0), Note MEMO)");
        s.Exec("CREATE UNIQUE INDEX ByCode ON T (Code)");
        s.Exec("CREATE INDEX ByName ON T (Name DESC)");
        // Without this condition a table of 0 rows would get one, since SELECT 1 yields its row
        // before x < 0 is tested.
        if (rows > 0)
            s.Exec(
                "INSERT INTO T (Id, Code, Name, Qty, Note) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
                "x + 1 FROM c WHERE x < " +
                std::to_string(rows) + ") SELECT x, 'C' || x, 'Name ' || x, x, 'note ' || x FROM c");
    }

    BOOL Export(const std::string& db, const char* table, const char* index, const std::string& file,
                const char* condition, CWnd* window = nullptr) {
        CDaoDatabase database;
        database.Open(db);
        CTableTransfer t(&database);
        t.SetNotifyWindow(window, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
        return t.Export(table, index, file.c_str(), condition);
    }

    BOOL Import(const std::string& db, const std::string& file, UINT mode, CWnd* window = nullptr,
                bool prompt = false) {
        CDaoDatabase database;
        database.Open(db);
        CTableTransfer t(&database);
        // With 0 as the error message a refused record is not put to the window and ends the
        // import.
        t.SetNotifyWindow(window, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, prompt ? WM_TRANSFER_ERROR : 0);
        return t.Import(file.c_str(), mode);
    }

    // The record count the header states and the whole records the file holds.
    std::pair<int, int> RecordsInFile(const std::string& file) {
        CFile f;
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value, which does
        // not compile in a function that returns one.
        EXPECT_TRUE(f.Open(file, CFile::modeRead));
        CArchive ar(&f, CArchive::load);
        ExchangeHeader h;
        EXPECT_TRUE(ReadExchangeHeader(ar, h));
        int present = 0;
        try {
            // The count rises only once every field of a record was read, so a file that ends
            // inside record 201 gives 200. The archive's exception at the end of the data leaves
            // the loop with that count.
            for (; present < h.recordCount; ++present)
                for (size_t i = 0; i < h.fields.size(); ++i) {
                    COleVariant v;
                    ar >> v;
                }
        } catch (const CArchiveException&) {
        }
        return {h.recordCount, present};
    }
};
