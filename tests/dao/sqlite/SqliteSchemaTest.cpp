// What the store reports of a file's tables: field types from declared
// column types, indexes, required fields, which objects are tables.
#include "SqliteStoreFixture.h"

namespace {

// The type text as written in CREATE TABLE, with the DAO type and size the field must report. Size
// 0 stands for a field without a fixed limit.
struct TypeCase {
    const char* declared;
    short type;
    long size;
};

// Row i becomes column c<i> of one table, so a new case needs nothing but a new row. Mixed
// spellings show that case is ignored. The number in parentheses counts for text alone: CHAR(10)
// gives size 10, but BINARY(16) gives 0 and DOUBLE(10) stays 8.
const TypeCase kTypeCases[] = {
    {"BIT", dbBoolean, 1},
    {"boolean", dbBoolean, 1},
    {"YesNo", dbBoolean, 1},
    {"BYTE", dbByte, 1},
    {"tinyint", dbByte, 1},
    {"SMALLINT", dbInteger, 2},
    {"Short", dbInteger, 2},
    {"INT", dbLong, 4},
    {"integer", dbLong, 4},
    {"LONG", dbLong, 4},
    {"MONEY", dbCurrency, 8},
    {"currency", dbCurrency, 8},
    {"SINGLE", dbSingle, 4},
    {"float4", dbSingle, 4},
    {"DOUBLE", dbDouble, 8},
    {"REAL", dbDouble, 8},
    {"FLOAT", dbDouble, 8},
    {"double precision", dbDouble, 8},
    {"DATE", dbDate, 8},
    {"time", dbDate, 8},
    {"DATETIME", dbDate, 8},
    {"TIMESTAMP", dbDate, 8},
    {"CHAR(10)", dbText, 10},
    {"VARCHAR(50)", dbText, 50},
    {"nvarchar ( 20 )", dbText, 20},
    {"TEXT(255)", dbText, 255},
    {"TEXT", dbMemo, 0},
    {"MEMO", dbMemo, 0},
    {"CLOB", dbMemo, 0},
    {"LONGTEXT", dbMemo, 0},
    {"VARCHAR(1000)", dbMemo, 0}, // beyond DAO's 255
    {"VARCHAR", dbMemo, 0},       // no length: unbounded, as SQLite keeps it
    {"BLOB", dbLongBinary, 0},
    {"BINARY(16)", dbLongBinary, 0},
    {"VARBINARY", dbLongBinary, 0},
    {"OLEOBJECT", dbLongBinary, 0},
    {"NUMERIC", dbDecimal, 16},
    {"DECIMAL(18,4)", dbDecimal, 16},
    {"GUID", dbGUID, 16},
    {"UniqueIdentifier", dbGUID, 16},
    // Not in the list: SQLite's affinity rules decide, in SQLite's order.
    {"BIGINT", dbDecimal, 16}, // 64-bit integers only fit exactly there
    {"MEDIUMINT UNSIGNED", dbLong, 4},
    {"FLOATING POINT", dbLong, 4}, // "INT" wins, as in SQLite
    {"VARCHAR2(30)", dbText, 30},
    {"NATIVE CHARACTER(70)", dbText, 70},
    {"LONGBLOB", dbLongBinary, 0},
    {"DOUBLE(10)", dbDouble, 8},
    {"NUMBER", dbDouble, 8},
    {"", dbMemo, 0},
};

} // namespace

TEST_F(SqliteStoreTest, DeclaredTypesGiveDaoFieldTypesAndSizes) {
    std::string sql = "CREATE TABLE types(";
    // Gives "c0 BIT, c1 boolean, ..."; the case with an empty declaration leaves a column name
    // with no type, which SQLite accepts.
    for (size_t i = 0; i < std::size(kTypeCases); ++i)
        sql += (i ? ", c" : "c") + std::to_string(i) + " " + kTypeCases[i].declared;
    Make(sql + ")");

    // The database returned by OpenDb is a temporary, released at the end of this statement. The
    // table must stay usable without it.
    auto table = OpenDb()->OpenTable("types", false);
    const auto& fields = table->Fields();
    // Has to stop the test on a mismatch, since the loop uses the field's number as an index into
    // kTypeCases.
    ASSERT_EQ(fields.size(), std::size(kTypeCases));
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(kTypeCases[i].declared);
        EXPECT_EQ(fields[i].m_strName, "c" + std::to_string(i));
        EXPECT_EQ(fields[i].m_nType, kTypeCases[i].type);
        EXPECT_EQ(fields[i].m_lSize, kTypeCases[i].size);
        // This includes the column declared "integer": without PRIMARY KEY it is no alias of the
        // rowid, so SQLite does not number it.
        EXPECT_FALSE(fields[i].IsAutoIncrement());
    }
}

// The order of the indexes is checked as well as their content: the primary key, the UNIQUE
// constraints as declared, then the index made by CREATE INDEX. A constraint's name is made of its
// columns, so UNIQUE(city, code) becomes city_code_Unique.
TEST_F(SqliteStoreTest, PrimaryKeysUniqueConstraintsAndIndexesBecomeDaoIndexes) {
    Make("CREATE TABLE people(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, city TEXT, age INT,"
         " UNIQUE(city, code));"
         "CREATE INDEX byCityAge ON people(city, age DESC);"
         "CREATE INDEX byExpression ON people(lower(city));"
         "CREATE TABLE pairs(a INT, b TEXT, PRIMARY KEY(b DESC, a));");
    auto db = OpenDb();

    auto people = db->OpenTable("people", false);
    const auto& fields = people->Fields();
    ASSERT_EQ(fields.size(), 4u);
    // In SQLite a column declared INTEGER PRIMARY KEY is the rowid itself and gets a number when
    // none is given, which DAO shows as an auto-increment field.
    EXPECT_TRUE(fields[0].IsAutoIncrement());
    EXPECT_EQ(fields[0].m_nType, dbLong);
    EXPECT_TRUE(fields[1].m_bRequired);
    EXPECT_FALSE(fields[2].m_bRequired);
    EXPECT_TRUE(fields[2].m_bAllowZeroLength);

    // The descending flag is part of what is compared because it changes the order of a walk along
    // the index: byCityAge runs up by city and down by age.
    struct Expected {
        std::string name;
        bool primary, unique;
        std::vector<std::pair<std::string, bool>> fields; // name, descending
    };
    // The expression index has no fields and is left out.
    const std::vector<Expected> expected = {
        {"PrimaryKey", true, true, {{"id", false}}},
        {"code_Unique", false, true, {{"code", false}}},
        {"city_code_Unique", false, true, {{"city", false}, {"code", false}}},
        {"byCityAge", false, false, {{"city", false}, {"age", true}}},
    };
    const auto& indexes = people->Indexes();
    // Also keeps the loop from indexing past the end of either list.
    ASSERT_EQ(indexes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(indexes[i].m_strName, expected[i].name);
        EXPECT_EQ(indexes[i].m_bPrimary, expected[i].primary);
        EXPECT_EQ(indexes[i].m_bUnique, expected[i].unique);
        // The count must be right before the loop reads m_pFieldInfos, an array that is walked by
        // the expected number of fields.
        ASSERT_EQ(indexes[i].m_nFields, static_cast<short>(expected[i].fields.size()));
        for (size_t f = 0; f < expected[i].fields.size(); ++f) {
            EXPECT_EQ(indexes[i].m_pFieldInfos[f].m_strName, expected[i].fields[f].first);
            EXPECT_EQ(indexes[i].m_pFieldInfos[f].m_bDescending, expected[i].fields[f].second);
        }
    }

    // A primary key that is not the rowid has an index of its own.
    auto pairs = db->OpenTable("pairs", false);
    ASSERT_EQ(pairs->Indexes().size(), 1u);
    const auto& pk = pairs->Indexes()[0];
    EXPECT_EQ(pk.m_strName, "PrimaryKey");
    EXPECT_TRUE(pk.m_bPrimary && pk.m_bUnique);
    ASSERT_EQ(pk.m_nFields, 2);
    // The key's own order, b before a, and not the order in which the table declares its columns.
    EXPECT_EQ(pk.m_pFieldInfos[0].m_strName, "b");
    EXPECT_TRUE(pk.m_pFieldInfos[0].m_bDescending);
    EXPECT_FALSE(pairs->Fields()[0].IsAutoIncrement());
}

TEST_F(SqliteStoreTest, TablesAreListedInCatalogOrderWithoutViews) {
    Make("CREATE TABLE zeta(id INTEGER PRIMARY KEY AUTOINCREMENT, x);"
         "CREATE TABLE \"Клиенты\"(name TEXT);"
         "CREATE VIEW v AS SELECT * FROM zeta;"
         "INSERT INTO zeta(x) VALUES (1);");
    auto db = OpenDb();
    auto tables = db->Tables();
    // Three, though two were created here: AUTOINCREMENT makes SQLite add sqlite_sequence, which
    // is reported with the system attribute. The view v is not counted.
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].m_strName, "zeta");
    EXPECT_EQ(tables[0].m_lAttributes, 0);
    EXPECT_EQ(tables[1].m_strName, "sqlite_sequence");
    EXPECT_EQ(tables[1].m_lAttributes, dbSystemObject);
    // The name went into the file as UTF-8 and comes back in code page 1251, the form in which
    // OpenTable takes it below.
    EXPECT_EQ(tables[2].m_strName, cp1251::Rus("Клиенты"));
    EXPECT_EQ(tables[2].m_lAttributes, 0);

    EXPECT_EQ(db->OpenTable(cp1251::Rus("Клиенты"), false)->Name(), cp1251::Rus("Клиенты"));
    // A table is found whatever the case of the name, and Name gives the spelling of the file, not
    // that of the caller.
    EXPECT_EQ(db->OpenTable("ZETA", false)->Name(), "zeta");
    std::string message;
    EXPECT_EQ(DaoError([&] { db->OpenTable("v", false); }, &message), daoerr::kNoSuchTable);
    EXPECT_NE(message.find("v"), std::string::npos);
}

// Inside a quoted SQL name a quote is written twice, so the table made here is really called odd
// "name"; DROP TABLE x. The store gets that plain name and must double the quotes again in each
// statement it builds; otherwise the name would end early and its rest would be read as SQL.
TEST_F(SqliteStoreTest, NamesThatNeedQuotingReachSqliteIntact) {
    Make("CREATE TABLE \"odd \"\"name\"\"; DROP TABLE x\"(\"a\"\"b\" INT, \"select\" TEXT);"
         "CREATE INDEX \"in\"\"dex\" ON \"odd \"\"name\"\"; DROP TABLE x\"(\"select\");");
    auto db = OpenDb();
    auto table = db->OpenTable("odd \"name\"; DROP TABLE x", true);
    ASSERT_EQ(table->Fields().size(), 2u);
    EXPECT_EQ(table->Fields()[0].m_strName, "a\"b");
    // The row is not committed: the seek and the walk below must already find it through the same
    // table.
    table->Insert({COleVariant::I4(1), COleVariant::Text("x")});
    store::RowId found = 0;
    EXPECT_TRUE(table->Seek(IndexNumber(*table, "in\"dex"), {COleVariant::Text("x")}, found));
    EXPECT_EQ(AllRows(*table, 0).size(), 1u);
}
