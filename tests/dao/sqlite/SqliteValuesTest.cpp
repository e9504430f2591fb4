// Values through the store: every DAO value kind round trip, the form a
// sqlite3 user sees in the file, and values SQLite's loose typing let into
// a column of another type.
#include "SqliteStoreFixture.h"
#include "dao/sqlite/ValueCodec.h"
#include "platform/OleDate.h"

namespace {

using cp1251::Rus;

// The result is dereferenced unchecked, so the text must be a decimal that ParseDecimal accepts.
DECIMAL Dec(const char* text) {
    return *ParseDecimal(text);
}
// An OLE date: days from 1899-12-30, the time of day as the fraction. Before day zero the fraction
// still counts forward in time, so noon on 1899-12-29 is -1.5 and not -0.5. The parts must form a
// real date, since the result is dereferenced unchecked.
double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return *OleDateFromParts({y, mo, d, h, mi, s});
}

// The rows below are given by position, 15 values in this order, so a column added or moved here
// means changing them too. Counting from 0, m is column 10.
const char* const kValuesTable =
    "CREATE TABLE v(id INTEGER PRIMARY KEY, b BOOLEAN, y BYTE, i SMALLINT, l INTEGER, cy CURRENCY, s SINGLE,"
    " d DOUBLE, dt DATETIME, t VARCHAR(50), m MEMO, bin BLOB, g GUID, dec DECIMAL(28,4), num NUMERIC)";

// A row of every kind, one of other values and lengths, one mostly Null.
std::vector<store::Row> ValueRows() {
    using V = COleVariant;
    // Currency counts ten-thousandths, so 123456 is 12.3456. The large negative one is cut to
    // whole units, -922337203685477, which a double holds exactly, as it must because currency is
    // stored as a real. The decimals go up to 79228162514264337593543950335, or 2^96 - 1, the most
    // a DECIMAL can hold. The smallest long is written as a subtraction because 2147483648 does
    // not fit an int.
    return {
        {V::I4(1), V::Bool(true), V::UI1(255), V::I2(-32768), V::I4(2147483647), V::Currency(123456),
         V::R4(0.1f), V::R8(3.141592653589793), V::Date(Date(2024, 3, 5, 10, 20, 30)),
         V::Text(Rus("Привет, «мир» ё")), V::Text(Rus("Многострочный\nтекст")), V::Bytes({0, 1, 2, 255}),
         V::Text("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), V::Decimal(Dec("12345.6789")),
         V::Decimal(Dec("1.25"))},
        {V::I4(2), V::Bool(false), V::UI1(0), V::I2(32767), V::I4(-2147483647 - 1),
         V::Currency(-9223372036854775807LL / 10000 * 10000), V::R4(-1.5e30f), V::R8(-1e-300),
         V::Date(Date(1850, 6, 15, 12, 0, 0)), V::Text(""), V::Text(std::string(5000, 'x')), V::Bytes({}),
         V::Text("{00000000-0000-0000-0000-000000000000}"), V::Decimal(Dec("-123456789012345678901234.5678")),
         V::Decimal(Dec("79228162514264337593543950335"))},
        {V::I4(3), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Date(0.5),
         V::Null(), V::Null(), V::Null(), V::Null(), V::Decimal(Dec("-0.0001")),
         V::Decimal(Dec("9223372036854775807"))},
    };
}

// The rows added to table v in one commit; their ids.
std::vector<store::RowId> InsertCommitted(std::unique_ptr<store::Database> db,
                                          const std::vector<store::Row>& rows) {
    // The database is owned by the parameter and is closed by the time the caller goes on, the
    // table being released before it. The ids are in the order of the rows.
    std::vector<store::RowId> ids;
    auto table = db->OpenTable("v", true);
    for (const auto& row : rows)
        ids.push_back(table->Insert(row));
    db->Commit();
    return ids;
}

} // namespace

TEST_F(SqliteStoreTest, EveryValueKindSurvivesInsertCommitAndRead) {
    Make(kValuesTable);
    const std::vector<store::Row> rows = ValueRows();
    const std::vector<store::RowId> ids = InsertCommitted(OpenDb(), rows);
    // A database opened anew after the first was closed, so the values come from the file and not
    // from anything the writer kept.
    auto table = OpenDb()->OpenTable("v", false);
    for (size_t r = 0; r < rows.size(); ++r) {
        store::Row back;
        table->Read(ids[r], back);
        ASSERT_EQ(back.size(), rows[r].size());
        for (size_t f = 0; f < back.size(); ++f)
            EXPECT_TRUE(back[f] == rows[r][f]) << "row " << r << " field " << table->Fields()[f].m_strName;
    }
}

// Rows are read over the values of the row before (their room kept for the
// next): nothing of a longer text, another type or a value read before may
// show through, whichever row came first.
TEST_F(SqliteStoreTest, ARowReadOverAnotherKeepsNothingOfIt) {
    Make(kValuesTable);
    std::vector<store::Row> rows = ValueRows();
    // A memo stored as a number (the column's numeric affinity) between texts.
    rows[2][10] = COleVariant::Text("12");
    const std::vector<store::RowId> ids = InsertCommitted(OpenDb(), rows);
    // MEMO contains none of the words SQLite's affinity rules look for, so the column is numeric
    // and 12 stays an integer; in a TEXT column it would turn into '12'. The store must still read
    // it as the text "12".
    SqliteDb(path).Exec("UPDATE v SET m = 12 WHERE id = 3");
    ASSERT_EQ(Query("SELECT typeof(m) FROM v WHERE id = 3"), "integer");
    auto table = OpenDb()->OpenTable("v", false);
    store::Row back;
    // This order takes in all six changes from one row to another: 0-1, 1-2, 2-1, 1-0, 0-2 and
    // 2-0.
    for (size_t r : {0, 1, 2, 1, 0, 2, 0}) {
        table->Read(ids[r], back);
        ASSERT_EQ(back.size(), rows[r].size());
        for (size_t f = 0; f < back.size(); ++f)
            EXPECT_TRUE(back[f] == rows[r][f]) << "row " << r << " field " << table->Fields()[f].m_strName;
    }
    // The walk goes on with the same row object, which still holds row 0 from the last Read. Rowid
    // order is the order of rows, their ids being 1, 2 and 3.
    auto cursor = table->Scan(-1);
    store::RowId id = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_TRUE(cursor->Next(id, back));
        for (size_t f = 0; f < back.size(); ++f)
            EXPECT_TRUE(back[f] == rows[r][f])
                << "walk, row " << r << " field " << table->Fields()[f].m_strName;
    }
}

TEST_F(SqliteStoreTest, StoredFormsAreWhatASqliteUserExpects) {
    Make(kValuesTable);
    {
        // Nothing calls Commit here: the rows must be in the file once the table and the database
        // have gone out of scope, before sqlite3 opens it below.
        auto db = OpenDb();
        auto table = db->OpenTable("v", true);
        using V = COleVariant;
        // The last decimal has 22 digits, more than a 64-bit integer or a double can hold. In a
        // NUMERIC column a number or a text of that size would be rounded to a real, while a blob
        // is left as it is; hence the "blob" expected below, whose digits the cast to TEXT shows.
        table->Insert({V::Null(), V::Bool(true), V::UI1(7), V::I2(-3), V::I4(40000), V::Currency(125000),
                       V::R4(0.1f), V::R8(2.5), V::Date(Date(2024, 3, 5, 10, 20, 30)), V::Text(Rus("Ёлка")),
                       V::Text("memo"), V::Bytes({0xDE, 0xAD}),
                       V::Text("{0F8FAD5B-D9CB-469F-A165-70867728950E}"), V::Decimal(Dec("12.3400")),
                       V::Decimal(Dec("1234567890123456789012"))});
        table->Insert({V::Null(), V::Bool(false), V::Null(), V::Null(), V::Null(), V::Currency(12345),
                       V::Null(), V::Null(), V::Date(Date(2024, 1, 2)), V::Null(), V::Null(), V::Null(),
                       V::Null(), V::Decimal(Dec("100")), V::Null()});
    }
    SqliteDb db(path);
    // The single 0.1f must show as 0.1 and not as the longer number that widening a float to a
    // double gives. The decimal 12.3400 loses its trailing zeros, and a date without a time is
    // still written with 00:00:00.
    EXPECT_EQ(
        db.Rows("SELECT id, b, y, i, l, cy, s, d, dt, t, quote(bin), g, dec, typeof(num), CAST(num AS TEXT)"
                " FROM v ORDER BY id"),
        (std::vector<std::string>{
            "1|1|7|-3|40000|12.5|0.1|2.5|2024-03-05 "
            "10:20:30|Ёлка|X'DEAD'|{0F8FAD5B-D9CB-469F-A165-70867728950E}|"
            "12.34|blob|1234567890123456789012",
            "2|0|NULL|NULL|NULL|1.2345|NULL|NULL|2024-01-02 00:00:00|NULL|NULL|NULL|100|null|NULL"}));
    // Three type names run together: real for the currency, text for the date, integer for the
    // boolean.
    EXPECT_EQ(db.Scalar("SELECT typeof(cy) || typeof(dt) || typeof(b) FROM v WHERE id = 2"),
              "realtextinteger");
}

namespace {

// One value put into a table of its own by plain SQL, past the store, so that it may be of a kind
// the store itself would not write there.
struct ReadCase {
    const char* declared;
    const char* stored;   // an SQL literal, stored as SQLite does with the column's affinity
    COleVariant expected; // VT_EMPTY: the read fails with kTypeConversion
};

} // namespace

TEST_F(SqliteStoreTest, ValuesOfAnotherStorageClassReadAsTheFieldTypeOrFailClearly) {
    using V = COleVariant;
    // Left VT_EMPTY, which is not the same as Null: the last case holds an SQL NULL and must read
    // as V::Null(), without an error.
    const V kFails;
    // Some cases turn on the arithmetic. Currency 1.23456 is 12345.6 ten-thousandths and rounds to
    // 12346. Julian days begin at noon, so 2460000.5 is midnight of 2023-02-25 and 2460000.75 is
    // 06:00. SQLite does not take '1,5' for a number and keeps it as text, so it is the store that
    // reads the comma as a decimal point. 2.5 is refused for an INTEGER field, not rounded.
    const ReadCase cases[] = {
        {"INTEGER", "'  42 '", V::I4(42)},
        {"INTEGER", "'abc'", kFails},
        {"INTEGER", "2.5", kFails},
        {"INTEGER", "5000000000", kFails},
        {"SMALLINT", "40000", kFails},
        {"BYTE", "-1", kFails},
        {"DOUBLE", "'1,5'", V::R8(1.5)},
        {"DOUBLE", "x'01'", kFails},
        {"BOOLEAN", "2", V::Bool(true)},
        {"BOOLEAN", "'Yes'", V::Bool(true)},
        {"BOOLEAN", "'false'", V::Bool(false)},
        {"BOOLEAN", "'maybe'", kFails},
        {"DATE", "'2024-01-02'", V::Date(Date(2024, 1, 2))},
        {"DATE", "'10:30:00'", V::Date(Date(1899, 12, 30, 10, 30, 0))},
        {"DATE", "'2024-01-02T03:04:05Z'", V::Date(Date(2024, 1, 2, 3, 4, 5))},
        {"DATE", "2460000.75", V::Date(Date(2023, 2, 25, 6, 0, 0))}, // a Julian day, as date() reads it
        {"DATE", "1700000000", kFails},                              // Unix seconds are no Julian day
        {"DATE", "'next tuesday'", kFails},
        {"DATE", "'2024-02-30'", kFails},
        // The form the store writes, and near misses of it.
        {"DATE", "'2024-02-29 23:59:59'", V::Date(Date(2024, 2, 29, 23, 59, 59))},
        {"DATE", "'1850-06-15 12:00:01'", V::Date(Date(1850, 6, 15, 12, 0, 1))},
        {"DATE", "'2023-02-29 00:00:00'", kFails},
        {"DATE", "'2024-13-01 00:00:00'", kFails},
        {"DATE", "'2024-01-02 24:00:00'", kFails},
        {"DATE", "'2024-01-02 03:60:00'", kFails},
        {"DATE", "'2024-01-0x 03:04:05'", kFails},
        {"DATE", "'2024-01-02 03:04:5 '", kFails},
        {"DATE", "'0099-12-31 00:00:00'", kFails},
        {"MEMO", "12", V::Text("12")},
        {"TEXT", "x'D09FD180D0B8'", V::Text(Rus("При"))},
        {"GUID", "'0f8fad5b-d9cb-469f-a165-70867728950e'", V::Text("{0F8FAD5B-D9CB-469F-A165-70867728950E}")},
        {"GUID", "x'0F8FAD5BD9CB469FA16570867728950E'", V::Text("{0F8FAD5B-D9CB-469F-A165-70867728950E}")},
        {"GUID", "'xyz'", kFails},
        {"CURRENCY", "'12,3456'", V::Currency(123456)},
        {"CURRENCY", "1.23456", V::Currency(12346)},
        {"CURRENCY", "1e300", kFails},
        {"DECIMAL(10,2)", "'abc'", kFails},
        {"DECIMAL(10,2)", "3", V::Decimal(Dec("3.00"))},
        {"NUMERIC", "1.5e20", V::Decimal(Dec("150000000000000000000"))},
        {"BLOB", "'abc'", V::Bytes({'a', 'b', 'c'})},
        {"INTEGER", "NULL", V::Null()},
    };
    std::string sql;
    // Case i gets table t<i> with a single column x. Both names are looked for in the error
    // message below.
    for (size_t i = 0; i < std::size(cases); ++i)
        sql += "CREATE TABLE t" + std::to_string(i) + "(x " + cases[i].declared + "); INSERT INTO t" +
               std::to_string(i) + " VALUES (" + cases[i].stored + ");";
    Make(sql);

    auto db = OpenDb();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].declared) + " holding " + cases[i].stored);
        auto table = db->OpenTable("t" + std::to_string(i), false);
        store::Row row;
        std::string message;
        // The read is inside the call, since a value that cannot be converted is reported when its
        // row is read, not when the table is opened. An error of 0 means that nothing was thrown.
        long error = DaoError([&] { row = AllRows(*table).at(0); }, &message);
        if (cases[i].expected.IsEmpty()) {
            EXPECT_EQ(error, daoerr::kTypeConversion);
            EXPECT_NE(message.find("«x»"), std::string::npos) << message;
            EXPECT_NE(message.find("«t" + std::to_string(i) + "»"), std::string::npos) << message;
        } else {
            // Must stop here on an error: row would be empty, and the line below takes its first
            // value.
            ASSERT_EQ(error, 0) << message;
            EXPECT_TRUE(row.at(0) == cases[i].expected) << "vt " << row.at(0).vt;
        }
    }
}

TEST_F(SqliteStoreTest, IsoDateTextsParseAndFormat) {
    EXPECT_EQ(store::sqlite::FormatIsoDate(Date(1850, 6, 15, 12, 0, 1)), "1850-06-15 12:00:01");
    // A thousand million days lies far beyond the year 9999, which no four-digit year can express;
    // the answer is an empty text and not an exception.
    EXPECT_EQ(store::sqlite::FormatIsoDate(1e9), "");
    auto withFraction = store::sqlite::ParseIsoDate("2024-01-02 03:04:05.5");
    ASSERT_TRUE(withFraction);
    // Half a second is 0.5 / 86400 of a day, which a double cannot hold exactly, hence the
    // tolerance.
    EXPECT_NEAR(*withFraction, Date(2024, 1, 2, 3, 4, 5) + 0.5 / 86400, 1e-9);
    EXPECT_TRUE(store::sqlite::ParseIsoDate("2024-01-02 03:04"));
    // Parts without their leading zero, hour 24, text after the seconds and a year of five digits
    // are refused. Seconds may be left out, as the line above shows.
    for (const char* bad : {"2024-1-2", "2024-01-02 3:04", "24:00", "2024-01-02 03:04:05 x", "10000-01-01"})
        EXPECT_FALSE(store::sqlite::ParseIsoDate(bad)) << bad;
}

// Text of ASCII bytes only is bound and read as it stands, any other is
// converted: a Cyrillic letter at every place of texts of every length
// up to a few words must be seen, in the stored UTF-8 as in what reads back.
TEST_F(SqliteStoreTest, TextsWithALetterBeyondAsciiAnywhereAreConvertedBothWays) {
    Make("CREATE TABLE t(id INTEGER PRIMARY KEY, x TEXT)");
    std::vector<std::string> texts;
    // Gives 21 texts of plain 'a', the empty one among them, and 1 + 2 + ... + 20 = 210 with one
    // letter replaced: 231 in all.
    for (size_t length = 0; length <= 20; ++length) {
        texts.push_back(std::string(length, 'a'));
        for (size_t at = 0; at < length; ++at) {
            std::string text(length, 'a');
            // In code page 1251 the letter is a single byte, so the first byte is all of it and
            // the text keeps its length.
            text[at] = Rus("ж")[0];
            texts.push_back(text);
        }
    }
    {
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        for (const std::string& text : texts)
            table->Insert({COleVariant::Null(), COleVariant::Text(text)});
        db->Commit();
    }
    SqliteDb raw(path);
    auto table = OpenDb()->OpenTable("t", false);
    const std::vector<store::Row> rows = AllRows(*table);
    ASSERT_EQ(rows.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i));
        // The ids were left to SQLite in an empty table, so text i has id i + 1. This looks at the
        // UTF-8 in the file; the check after it looks at what the store makes of it. An error made
        // in both directions alike would pass the second check but not this one.
        EXPECT_EQ(raw.Scalar("SELECT x FROM t WHERE id = " + std::to_string(i + 1)),
                  cp1251::ToUtf8(texts[i]));
        EXPECT_TRUE(rows[i].at(1) == COleVariant::Text(texts[i])) << rows[i].at(1).bstrVal;
    }
}

// The INTEGER PRIMARY KEY reads as a long integer from the rowid itself; a
// rowid beyond that range is refused, also right after rows in it.
TEST_F(SqliteStoreTest, ARowidBeyondTheLongIntegersRangeIsRefusedAfterRowsWithin) {
    // SQLite's rowids have 64 bits, so it takes 2147483648, one more than a long integer can hold.
    // The walk goes by rowid and meets that row last.
    Make("CREATE TABLE t(id INTEGER PRIMARY KEY, x TEXT);"
         "INSERT INTO t VALUES (-2147483648, 'a'), (7, 'b'), (2147483647, 'c'), (2147483648, 'd')");
    auto table = OpenDb()->OpenTable("t", false);
    auto cursor = table->Scan(-1);
    store::RowId id = 0;
    store::Row row;
    for (std::int32_t expected : {-2147483647 - 1, 7, 2147483647}) {
        ASSERT_TRUE(cursor->Next(id, row));
        EXPECT_TRUE(row.at(0) == COleVariant::I4(expected)) << expected;
    }
    std::string message;
    // The same cursor, id and row as for the three good rows, so the range must be checked anew
    // for this one. The message has to give the value that was refused.
    EXPECT_EQ(DaoError([&] { cursor->Next(id, row); }, &message), daoerr::kTypeConversion);
    EXPECT_NE(message.find("2147483648"), std::string::npos) << message;
}
