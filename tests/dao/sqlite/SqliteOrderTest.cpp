// Walking a table in index order and seeking by index: the order and the
// comparison are the index's own (directions, collations), so that what
// Seek finds agrees with what a UNIQUE index refuses.
#include "SqliteStoreFixture.h"

namespace {

using V = COleVariant;

class SqliteOrderTest : public SqliteStoreTest {
protected:
    void SetUp() override {
        Make("CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, city TEXT, age INT);"
             "CREATE INDEX byName ON people(name);"
             "CREATE INDEX byCityAge ON people(city, age DESC);"
             "INSERT INTO people VALUES"
             " (1, 'boris', 'Омск', 30), (2, 'Anna', 'Томск', 25), (3, 'Boris', 'Омск', 41),"
             " (4, 'anna', 'Омск', 30), (5, NULL, NULL, NULL), (6, 'Carl', 'Томск', 25);");
        db = OpenDb();
        table = db->OpenTable("people", false);
    }

    std::vector<int> IdsInOrder(int index) {
        std::vector<int> ids;
        for (const auto& row : AllRows(*table, index))
            ids.push_back(row.at(0).lVal);
        return ids;
    }

    std::unique_ptr<store::Database> db;
    std::unique_ptr<store::Table> table;
};

} // namespace

TEST_F(SqliteOrderTest, ScanFollowsTheIndexWithRowidBreakingTies) {
    EXPECT_EQ(IdsInOrder(-1), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(IdsInOrder(IndexNumber(*table, "PrimaryKey")), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // NOCASE from the column: "anna" and "Anna" tie and keep rowid order;
    // Null comes first, as SQLite sorts it.
    EXPECT_EQ(IdsInOrder(IndexNumber(*table, "byName")), (std::vector<int>{5, 2, 4, 1, 3, 6}));
    // City ascending, age descending.
    EXPECT_EQ(IdsInOrder(IndexNumber(*table, "byCityAge")), (std::vector<int>{5, 3, 1, 4, 2, 6}));
}

TEST_F(SqliteOrderTest, ScanReadsEveryFieldAndStopsAfterTheLastRow) {
    auto cursor = table->Scan(IndexNumber(*table, "byCityAge"));
    store::RowId id = 0;
    store::Row row;
    ASSERT_TRUE(cursor->Next(id, row));
    EXPECT_EQ(id, 5);
    EXPECT_TRUE(row[1].IsNull());
    ASSERT_TRUE(cursor->Next(id, row));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(row, (store::Row{V::I4(3), V::Text("Boris"), V::Text(cp1251::Rus("Омск")), V::I4(41)}));
    while (cursor->Next(id, row)) {
    }
    EXPECT_FALSE(cursor->Next(id, row)); // no restart after the end
}

TEST_F(SqliteOrderTest, SeekFindsExactMatchesByTheIndexComparison) {
    struct Case {
        const char* index;
        store::Row key;
        int found; // 0: no match
    };
    const Case cases[] = {
        {"PrimaryKey", {V::I4(4)}, 4},
        {"PrimaryKey", {V::I4(7)}, 0},
        {"byName", {V::Text("BORIS")}, 1}, // NOCASE, first in index order
        {"byName", {V::Text("Bor")}, 0},
        {"byName", {V::Null()}, 5},
        {"byCityAge", {V::Text(cp1251::Rus("Омск")), V::I4(30)}, 1},
        {"byCityAge", {V::Text(cp1251::Rus("Томск")), V::I4(25)}, 2},
        {"byCityAge", {V::Text(cp1251::Rus("омск")), V::I4(30)}, 0}, // city compares as BINARY
        {"byCityAge", {V::Text(cp1251::Rus("Омск")), V::I4(31)}, 0},
        {"byCityAge", {V::Null(), V::Null()}, 5},
        {"byCityAge", {V::Null(), V::I4(30)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        store::RowId found = -1;
        bool hit = table->Seek(IndexNumber(*table, c.index), c.key, found);
        EXPECT_EQ(hit, c.found != 0);
        if (c.found) {
            EXPECT_EQ(found, c.found);
        }
        // Finding and reading in one step finds the same row, read as Read
        // reads it, and leaves the values alone when it finds none.
        store::RowId foundWithRow = -1;
        store::Row values{V::I4(-1)}, read;
        EXPECT_EQ(table->SeekRead(IndexNumber(*table, c.index), c.key, foundWithRow, values), hit);
        if (hit) {
            EXPECT_EQ(foundWithRow, found);
            table->Read(found, read);
            EXPECT_EQ(values, read);
        } else {
            EXPECT_EQ(values, store::Row{V::I4(-1)});
        }
    }
    store::Row values;
    EXPECT_EQ(DaoError([&] {
                  store::RowId found;
                  table->SeekRead(IndexNumber(*table, "byCityAge"), {V::Null()}, found, values);
              }),
              daoerr::kInvalidOperation);
    store::RowId found;
    EXPECT_EQ(DaoError([&] { table->Seek(IndexNumber(*table, "byCityAge"), {V::Null()}, found); }),
              daoerr::kInvalidOperation);
    EXPECT_EQ(DaoError([&] { table->Seek(9, {V::Null()}, found); }), daoerr::kNoSuchIndex);
}

TEST_F(SqliteStoreTest, SeekAgreesWithTheUniqueConstraintItSearches) {
    Make("CREATE TABLE codes(code TEXT UNIQUE COLLATE NOCASE, n INT, d DATE, UNIQUE(n, d));"
         "INSERT INTO codes VALUES ('abc', 1, NULL);");
    auto db = OpenDb();
    auto table = db->OpenTable("codes", true);
    int byCode = IndexNumber(*table, "code_Unique");
    int byPair = IndexNumber(*table, "n_d_Unique");

    store::RowId found = 0;
    EXPECT_TRUE(table->Seek(byCode, {V::Text("ABC")}, found));
    EXPECT_EQ(DaoError([&] { table->Insert({V::Text("ABC"), V::I4(2), V::Null()}); }), daoerr::kDuplicateKey);

    // A value written by the store is found by the same value as a key.
    double date = 45000.25;
    store::RowId added = table->Insert({V::Text("x"), V::I4(5), V::Date(date)});
    EXPECT_TRUE(table->Seek(byPair, {V::I4(5), V::Date(date)}, found));
    EXPECT_EQ(found, added);
    EXPECT_EQ(DaoError([&] {
                  table->Insert({V::Text("y"), V::I4(5), V::Date(date)});
              }),
              daoerr::kDuplicateKey);
    EXPECT_FALSE(table->Seek(byPair, {V::I4(5), V::Date(date + 1)}, found));
}
