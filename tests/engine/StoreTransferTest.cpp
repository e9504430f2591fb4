// Records carried by exchange files between an Access file, a SQLite file
// and a PostgreSQL database, in every direction, read back equal on the
// receiving side.
#include "dao/DaoRecordset.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/ClientsTable.h"
#include "support/PgServerTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using cp1251::Rus;

namespace {

namespace fs = std::filesystem;

// Access, Sqlite and Postgres each return a name that CDaoDatabase::Open takes, a file path or a
// URI, so Export, Import and Content work alike on the three stores. Each of these opens the
// database anew, so Content reads what was stored and not what an earlier object still held.
class StoreTransfer : public ::testing::Test {
protected:
    TempDir dir;
    // A failed transfer quotes the last message, and the test checks each of them at its end.
    std::vector<CString> reported;
    platform::ReportErrorHook oldHook;
    fs::path fixture =
        fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / "generated" / "cyrillic.mdb";

    void SetUp() override {
        if (!fs::exists(fixture))
            GTEST_SKIP() << "the shared fixtures are not here (" << fixture << ")";
        VELMARIN_REQUIRE_PG_SERVER();
        oldHook = platform::SetReportErrorHook([this](const CString& text) { reported.push_back(text); });
    }
    void TearDown() override {
        if (oldHook)
            platform::SetReportErrorHook(std::move(oldHook));
    }

    // A fresh copy of the Access file: Клиенты with its 600 records.
    CString Access(const std::string& name) {
        const std::string path = dir.File(name);
        fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
        // copy_file carries the fixture's permissions over, so a read-only fixture would give a
        // copy that Import could not write.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        return cp1251::FromUtf8(path);
    }
    CString Sqlite(const std::string& name) {
        const std::string path = dir.File(name);
        MakeClientsSqlite(path, 0, "DECIMAL(18,4)");
        return cp1251::FromUtf8(path);
    }
    CString Postgres() {
        // A new database for each call keeps records of other tests out of the comparison, which
        // also lists keys found on one side only.
        const std::string uri = PgServer::Get().Uri(PgServer::Get().NewDatabase());
        MakeClientsPostgres(uri, 0, false);
        return cp1251::FromUtf8(uri);
    }

    // A failed ASSERT leaves this helper but not the test that called it; the test goes on with
    // the failure recorded.
    void Export(const CString& database, const std::string& file) {
        CDaoDatabase db;
        db.Open(database);
        CTableTransfer t(&db);
        ASSERT_TRUE(t.Export(Rus("Клиенты").c_str(), "PrimaryKey", dir.File(file).c_str(), nullptr))
            << cp1251::ToUtf8(database) << ": " << (reported.empty() ? "" : cp1251::ToUtf8(reported.back()));
    }
    void Import(const CString& database, const std::string& file) {
        CDaoDatabase db;
        db.Open(database);
        CTableTransfer t(&db);
        // IMPORT_SET_NULL matters when a target already holds the record: ВЕС set to Null in
        // PostgreSQL must also replace the old ВЕС in SQLite, where a change without this flag
        // would keep it.
        ASSERT_TRUE(t.Import(dir.File(file).c_str(), IMPORT_ADD | IMPORT_CHANGE | IMPORT_SET_NULL))
            << cp1251::ToUtf8(database) << ": " << (reported.empty() ? "" : cp1251::ToUtf8(reported.back()));
    }

    // Every record by its key, every field as text but the picture, which
    // exchange files do not carry. Import writes an empty text as Null, on
    // every store alike, so the two read the same here.
    std::map<long, std::vector<std::string>> Content(const CString& database) {
        CDaoDatabase db;
        db.Open(database);
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, Rus("Клиенты"), dbReadOnly);
        std::map<long, std::vector<std::string>> rows;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            std::vector<std::string> row;
            for (short i = 0; i < rs.GetFieldCount(); ++i) {
                CDaoFieldInfo info;
                rs.GetFieldInfo(i, info);
                if (info.m_strName == Rus("ФОТО"))
                    continue;
                const std::string text = cp1251::ToUtf8(VariantToText(rs.GetFieldValue(i)).value_or(""));
                row.push_back(text.empty() ? "<null>" : text);
            }
            // The first field has to be the numeric key. A repeated key would replace its row, and
            // the record counts the test asserts would come out short.
            rows[rs.GetFieldValue(0).lVal] = row;
        }
        return rows;
    }

    // An empty result means that the two sides agree. The test passes the receiving side first, so
    // "left" is what arrived and "right" what was sent. Field numbers count from 0 in rows that
    // already lack the picture.
    static std::string Differences(const std::map<long, std::vector<std::string>>& a,
                                   const std::map<long, std::vector<std::string>>& b) {
        std::string out;
        for (const auto& [key, row] : a) {
            auto other = b.find(key);
            if (other == b.end()) {
                out += "only on the left: " + std::to_string(key) + "\n";
                continue;
            }
            for (size_t i = 0; i < row.size() && i < other->second.size(); ++i)
                if (row[i] != other->second[i])
                    out += std::to_string(key) + " field " + std::to_string(i) + ": " + row[i] + " / " +
                           other->second[i] + "\n";
            // Tested after each record, so a wholly wrong table gives a readable message of little
            // more than 2000 characters from this loop.
            if (out.size() > 2000)
                break;
        }
        for (const auto& [key, row] : b)
            if (!a.count(key))
                out += "only on the right: " + std::to_string(key) + "\n";
        return out;
    }
};

} // namespace

// The table grows along a chain: 600 records from Access, 650 after the changes in PostgreSQL, 700
// after those in SQLite. At each stage the changed store is read again and becomes the expected
// content for the other two.
TEST_F(StoreTransfer, RecordsGoBetweenAccessSqliteAndPostgresInEveryDirectionAndReadBackEqual) {
    const CString access = Access("source.mdb");
    const auto original = Content(access);
    ASSERT_EQ(original.size(), 600u);

    // Access to PostgreSQL and to SQLite.
    Export(access, "from-access.ddt");
    const CString postgres = Postgres(), sqlite = Sqlite("s.db");
    Import(postgres, "from-access.ddt");
    Import(sqlite, "from-access.ddt");
    EXPECT_EQ(Differences(Content(postgres), original), "");
    EXPECT_EQ(Differences(Content(sqlite), original), "");

    // PostgreSQL, changed and grown, to Access and to SQLite.
    {
        PgSession pg(cp1251::ToUtf8(postgres));
        // Changes every seventh key, 85 of the 600 records. The repeated text has 14 characters,
        // so ПРИМ becomes 4200 characters long.
        pg.Exec("UPDATE \"Клиенты\" SET \"ИМЯ\" = 'Изменено ' || \"КОД\", \"СУММА\" = \"СУММА\" + 1.2345, "
                "\"ДАТА\" = \"ДАТА\" + interval '1 day 3 seconds', \"ВЕС\" = NULL, \"ДОЛЯ\" = 0.375, "
                "\"ПРИМ\" = repeat('длинный текст ', 300) WHERE \"КОД\" % 7 = 0");
        // Adds keys 601 to 650. For 601 the fifth value is 0.0601, the smallest step being the
        // fourth decimal, and the date is 1900-01-26 01:00:01.
        pg.Exec("INSERT INTO \"Клиенты\" SELECT x, 'П-' || x, 'Новый ' || x, 'Тверь', x * 0.0001, timestamp "
                "'1900-01-01 00:00:01' + x * interval '1 hour', x % 2 = 0, -x / 7.0, x, 255, -x, -x / 3.0, "
                "NULL, NULL FROM generate_series(601, 650) AS x");
    }
    const auto fromPostgres = Content(postgres);
    ASSERT_EQ(fromPostgres.size(), 650u);
    Export(postgres, "from-postgres.ddt");
    // The fresh copy holds the 600 original records, so this import both changes and adds, as does
    // the one into SQLite, which still has the records of the first stage.
    const CString access2 = Access("second.mdb");
    Import(access2, "from-postgres.ddt");
    Import(sqlite, "from-postgres.ddt");
    EXPECT_EQ(Differences(Content(access2), fromPostgres), "");
    EXPECT_EQ(Differences(Content(sqlite), fromPostgres), "");

    // SQLite, changed and grown again, to PostgreSQL and to Access.
    {
        SqliteDb s(cp1251::ToUtf8(sqlite));
        s.Exec(
            "UPDATE \"Клиенты\" SET \"ГОРОД\" = 'Казань', \"КОЛ\" = 7, \"Б\" = 1, \"ФЛАГ\" = 1 - \"ФЛАГ\", "
            "\"ДЕС\" = -1.5, \"ИМЯ\" = NULL WHERE \"КОД\" % 5 = 0");
        // SQLite's datetime reads a bare number as a Julian day, so key 651 gets 2001-10-13
        // 12:00:00.
        s.Exec(
            "INSERT INTO \"Клиенты\" WITH RECURSIVE c(x) AS (SELECT 651 UNION ALL SELECT x + 1 FROM c WHERE "
            "x < "
            "700) SELECT x, 'С-' || x, 'Ещё ' || x, NULL, -x, datetime(2451545 + x), 1, x * 1.5, 0, 0, 0.5, "
            "'12345678901234.5678', 'памятка', NULL FROM c");
    }
    const auto fromSqlite = Content(sqlite);
    ASSERT_EQ(fromSqlite.size(), 700u);
    Export(sqlite, "from-sqlite.ddt");
    const CString access3 = Access("third.mdb");
    Import(postgres, "from-sqlite.ddt");
    // This copy missed the PostgreSQL stage, so one file must bring it both rounds of changes and
    // 100 new records.
    Import(access3, "from-sqlite.ddt");
    EXPECT_EQ(Differences(Content(postgres), fromSqlite), "");
    EXPECT_EQ(Differences(Content(access3), fromSqlite), "");
    // Nothing went wrong; what was said are the export's notes: the
    // picture that stayed behind, and the Access file's texts with
    // characters Windows-1251 lacks.
    for (const CString& text : reported)
        EXPECT_TRUE(text.find("Windows-1251") != std::string::npos ||
                    text.find(Rus("ФОТО")) != std::string::npos)
            << cp1251::ToUtf8(text);
}
