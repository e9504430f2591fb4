/*
 * Sends a table of many column types through an exchange file from one SQLite file to another and
 * compares both sides as text. The same file is then imported again over the records it has just
 * added, so the first pass tests adding and the second tests finding, changing and the report of
 * found records. One CREATE statement makes both tables and one query reads them, which leaves the
 * transfer as the source of a difference.
 */
#include "TransferFixture.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"

namespace {
const char kAllKinds[] =
    "CREATE TABLE \"Все виды\" (\"Код\" INTEGER PRIMARY KEY, \"Флаг\" BOOLEAN, \"Байт\" BYTE, "
    "\"Целое\" SMALLINT, \"Длинное\" LONG, \"Деньги\" CURRENCY, \"Одинарное\" SINGLE, "
    "\"Двойное\" DOUBLE, \"Дата\" DATETIME, \"Текст\" VARCHAR(40), \"Памятка\" MEMO, "
    "\"Точное\" DECIMAL, \"Ид\" GUID, \"Картинка\" BLOB)";
// Records 1 and 2 hold limits such as 255 and both ends of the LONG range, record 3 is Null in
// everything but its key, and record 4 has an apostrophe and a tab inside its texts.
const char kRows[] =
    "INSERT INTO \"Все виды\" VALUES "
    "(1, 1, 255, -32768, 2147483647, 92233720368.5477, 1.5, 3.141592653589793, '2026-12-20 13:45:07', "
    "'Ёлка Зелёная', 'Многострочная\r\nпамятка', '12345678901234567890.1234', "
    "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}', x'0102'),"
    "(2, 0, 0, 0, -2147483648, -0.0001, -0.25, -1e300, '1899-12-30 00:00:00', ' ', 'x', '-0.5', NULL, NULL),"
    "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
    "(4, 1, 7, 12, 34, 56.78, 9.0, 0.1, '1812-09-07 10:00:00', 'O''Brien', 'tab\there', '0', "
    "'{00000000-0000-0000-0000-000000000001}', NULL)";
// The picture is left out because the export does not carry its bytes, so the two sides differ
// there.
const char kCompare[] =
    "SELECT \"Код\", \"Флаг\", \"Байт\", \"Целое\", \"Длинное\", \"Деньги\", \"Одинарное\", "
    "\"Двойное\", \"Дата\", \"Текст\", \"Памятка\", \"Точное\", \"Ид\" FROM \"Все виды\" "
    "ORDER BY \"Код\"";
} // namespace

TEST_F(TransferTest, EveryValueKindSurvivesExportAndImport) {
    {
        SqliteDb s(Db("s.db"));
        s.Exec(kAllKinds);
        s.Exec(kRows);
        SqliteDb(Db("t.db")).Exec(kAllKinds);
    }
    const CString table = cp1251::Rus("Все виды");
    ASSERT_TRUE(Export(Db("s.db"), table.c_str(), "PrimaryKey", File("all.ddt"), nullptr))
        << (reported.empty() ? "" : cp1251::ToUtf8(reported[0]));
    ASSERT_EQ(reported.size(), 1u); // the picture could not be carried, and the user is told so
    EXPECT_NE(reported[0].find(cp1251::Rus("Картинка")), std::string::npos);

    ASSERT_TRUE(Import(Db("t.db"), File("all.ddt"), 7));
    const auto source = SqliteDb(Db("s.db")).Rows(kCompare);
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows(kCompare), source);

    // Importing the same file again, change only with a report of found
    // records: nothing differs, every record is found and reported.
    SqliteDb(Db("t.db")).Exec("UPDATE \"Все виды\" SET \"Картинка\" = x'0A0B' WHERE \"Код\" = 1");
    ASSERT_TRUE(Import(Db("t.db"), File("all.ddt"), IMPORT_CHANGE | IMPORT_REPORT_SEEK));
    EXPECT_EQ(SqliteDb(Db("t.db")).Rows(kCompare), source);
    // The picture, which came without its bytes, stays as the table had it.
    EXPECT_EQ(SqliteDb(Db("t.db")).Scalar("SELECT hex(\"Картинка\") FROM \"Все виды\" WHERE \"Код\" = 1"),
              "0A0B");
    const std::string report = ReadBytes(File("all.ddt_seek"));
    size_t entries = 0;
    // Stepping on by one character counts no entry twice: a match begun one dash later would be a
    // dash short.
    for (size_t at = report.find("--------------------\r\n"); at != std::string::npos;
         at = report.find("--------------------\r\n", at + 1))
        ++entries;
    EXPECT_EQ(entries, 4u);
    // The report writes the field name in capitals, Текст as [ТЕКСТ], and keeps the case of the
    // value.
    EXPECT_NE(report.find(cp1251::Rus(" [ТЕКСТ]:Ёлка Зелёная")), std::string::npos);
}
