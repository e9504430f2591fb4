// Writing: refusals that leave the table as it was, a batch in which a
// refused row undoes only itself, durability, autonumbers, read-only files.
#include "SqliteStoreFixture.h"
#include "dao/sqlite/ValueCodec.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using V = COleVariant;

const char* const kRules = "CREATE TABLE r(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE,"
                           " qty INTEGER CHECK (qty > 0), lo INT, hi INT, CHECK (lo <= hi));"
                           "INSERT INTO r VALUES (1, 'a', 5, 1, 2), (2, 'b', 6, 3, 4);";

store::Row Rule(int id, const char* code, int qty, int lo, int hi) {
    return {id ? V::I4(id) : V::Null(), code ? V::Text(code) : V::Null(), V::I4(qty), V::I4(lo), V::I4(hi)};
}

struct Refusal {
    const char* what;
    store::Row row;
    long error;
    const char* named; // the field or index the message must name
};

const Refusal kRefusals[] = {
    {"Null in a NOT NULL field", Rule(0, nullptr, 1, 1, 1), daoerr::kRequiredNull, "«code»"},
    {"duplicate UNIQUE value", Rule(0, "a", 1, 1, 1), daoerr::kDuplicateKey, "«code_Unique»"},
    {"duplicate primary key", Rule(2, "z", 1, 1, 1), daoerr::kDuplicateKey, "«PrimaryKey»"},
    {"column CHECK broken", Rule(0, "z", 0, 1, 1), daoerr::kFieldValidation, "«qty»"},
    {"table CHECK broken", Rule(0, "z", 1, 5, 1), daoerr::kTableValidation, "lo <= hi"},
};

} // namespace

TEST_F(SqliteStoreTest, RefusedInsertsAndUpdatesLeaveTheTableAsItWas) {
    Make(kRules);
    auto db = OpenDb();
    auto table = db->OpenTable("r", true);
    const auto before = AllRows(*table);
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        std::string message;
        EXPECT_EQ(DaoError([&] { table->Insert(refusal.row); }, &message), refusal.error);
        EXPECT_NE(message.find("«r»"), std::string::npos) << message;
        EXPECT_NE(message.find(refusal.named), std::string::npos) << message;

        // The same values as a change of row 1 (its own id kept, or the
        // other row's for the duplicate key, which Update does not write).
        store::Row change = refusal.row;
        change[0] = V::I4(1);
        if (refusal.error == daoerr::kDuplicateKey && std::string(refusal.named) == "«PrimaryKey»")
            continue;
        if (refusal.error == daoerr::kDuplicateKey)
            change[1] = V::Text("b");
        EXPECT_EQ(DaoError([&] { table->Update(1, change); }, &message), refusal.error) << message;
        EXPECT_EQ(table->RowCount(), 2);
        EXPECT_EQ(AllRows(*table), before);
    }
    db->Commit();
    EXPECT_EQ(Query("SELECT group_concat(id || code || qty || lo || hi, ',') FROM r"), "1a512,2b634");
}

TEST_F(SqliteStoreTest, ARefusedRowInABatchUndoesOnlyItself) {
    Make(kRules);
    {
        auto db = OpenDb();
        auto table = db->OpenTable("r", true);
        table->Insert(Rule(0, "c", 1, 1, 1));
        table->Insert(Rule(0, "d", 1, 1, 1));
        EXPECT_EQ(DaoError([&] { table->Insert(Rule(0, "c", 1, 1, 1)); }), daoerr::kDuplicateKey);
        table->Update(1, Rule(1, "a2", 9, 1, 2));
        EXPECT_EQ(DaoError([&] { table->Update(2, Rule(2, "b", -1, 3, 4)); }), daoerr::kFieldValidation);
        table->Insert(Rule(0, "e", 1, 1, 1));

        // The same connection sees what is not yet committed.
        EXPECT_EQ(table->RowCount(), 5);
        store::RowId found = 0;
        EXPECT_TRUE(table->Seek(IndexNumber(*table, "code_Unique"), {V::Text("e")}, found));
        // Another reader does not, until the commit.
        EXPECT_EQ(Query("SELECT count(*) FROM r"), "2");
        db->Commit();
        EXPECT_EQ(Query("SELECT count(*) FROM r"), "5");
        table->Insert(Rule(0, "f", 1, 1, 1));
        // Destroying the database commits the rest.
    }
    EXPECT_EQ(Query("SELECT group_concat(code || qty, ',') FROM (SELECT * FROM r ORDER BY id)"),
              "a29,b6,c1,d1,e1,f1");
}

TEST_F(SqliteStoreTest, AutonumbersDefaultsAndUpdates) {
    Make("CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'new');"
         "INSERT INTO a VALUES (10, 'x', 'old');");
    auto db = OpenDb();
    auto table = db->OpenTable("a", true);
    // Null in the autonumber field takes the next number; Empty leaves a
    // field to its DEFAULT.
    store::RowId id = table->Insert({V::Null(), V::Text("y"), V()});
    EXPECT_EQ(id, 11);
    store::Row row;
    table->Read(id, row);
    EXPECT_EQ(row, (store::Row{V::I4(11), V::Text("y"), V::Text("new")}));
    EXPECT_EQ(table->Insert({V::I4(50), V::Text("z"), V::Text("s")}), 50);
    EXPECT_EQ(DaoError([&] { table->Insert({V::Null(), V::Null(), V()}); }), daoerr::kRequiredNull);

    table->Update(10, {V::I4(10), V::Text(cp1251::Rus("новое")), V()});
    table->Read(10, row);
    EXPECT_EQ(row, (store::Row{V::I4(10), V::Text(cp1251::Rus("новое")), V::Text("old")}));
    EXPECT_EQ(DaoError([&] {
                  table->Update(99, {V::I4(99), V::Text("q"), V::Text("q")});
              }),
              daoerr::kNoCurrentRecord);
    EXPECT_EQ(DaoError([&] { table->Read(99, row); }), daoerr::kNoCurrentRecord);
    EXPECT_EQ(DaoError([&] { table->Insert({V::Null()}); }), daoerr::kInvalidOperation);
    EXPECT_EQ(table->RowCount(), 3);
}

TEST_F(SqliteStoreTest, ReadOnlyOpeningRefusesWrites) {
    Make(kRules);
    auto db = OpenDb(true);
    std::string message;
    EXPECT_EQ(DaoError([&] { db->OpenTable("r", true); }, &message), daoerr::kNotUpdatable);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    auto table = db->OpenTable("r", false);
    EXPECT_TRUE(table->IsReadOnly());
    EXPECT_EQ(DaoError([&] { table->Insert(Rule(0, "z", 1, 1, 1)); }), daoerr::kNotUpdatable);
    EXPECT_EQ(DaoError([&] { table->Update(1, Rule(1, "z", 1, 1, 1)); }), daoerr::kNotUpdatable);
    EXPECT_EQ(table->RowCount(), 2);
    // A table opened for reading refuses writes on a writable file too.
    EXPECT_EQ(DaoError([&] { OpenDb()->OpenTable("r", false)->Insert(Rule(0, "z", 1, 1, 1)); }),
              daoerr::kNotUpdatable);
}

TEST_F(SqliteStoreTest, AFileWithoutWritePermissionOpensReadOnly) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    Make(kRules);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    auto db = OpenDb();
    EXPECT_EQ(DaoError([&] { db->OpenTable("r", true); }), daoerr::kNotUpdatable);
    EXPECT_EQ(db->OpenTable("r", false)->RowCount(), 2);
}

TEST_F(SqliteStoreTest, ARowRefusedByATriggerTakesTheTriggersWorkWithIt) {
    // RAISE(FAIL) keeps what the statement did before it: only a savepoint
    // around the row takes back the row and the trigger's audit line.
    Make("CREATE TABLE t(code TEXT UNIQUE); CREATE TABLE audit(code TEXT);"
         "CREATE TRIGGER log AFTER INSERT ON t BEGIN INSERT INTO audit VALUES (new.code);"
         " SELECT RAISE(FAIL, 'code bad is not allowed') WHERE new.code = 'bad';"
         " SELECT RAISE(ROLLBACK, 'stop everything') WHERE new.code = 'stop'; END;");
    {
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        table->Insert({V::Text("one")});
        std::string message;
        EXPECT_EQ(DaoError([&] { table->Insert({V::Text("bad")}); }, &message), daoerr::kTableValidation);
        EXPECT_NE(message.find("code bad is not allowed"), std::string::npos) << message;
        table->Insert({V::Text("two")});
        db->Commit();
        EXPECT_EQ(Query("SELECT group_concat(code) FROM t") + "/" +
                      Query("SELECT group_concat(code) FROM audit"),
                  "one,two/one,two");

        // RAISE(ROLLBACK) with nothing uncommitted costs only its own row.
        EXPECT_EQ(DaoError([&] { table->Insert({V::Text("stop")}); }, &message), daoerr::kTableValidation);
        EXPECT_FALSE(db->Writes().stopped);
        table->Insert({V::Text("three")});
        db->Commit();

        // With rows not yet committed it ends the whole batch, says so, and
        // stops all writing: a later commit must not keep rows written
        // after the loss without those before it.
        table->Insert({V::Text("four")});
        EXPECT_EQ(DaoError([&] { table->Insert({V::Text("stop")}); }, &message), daoerr::kTableValidation);
        EXPECT_NE(message.find(cp1251::ToUtf8(cp1251::Rus("отменил"))), std::string::npos) << message;
        EXPECT_TRUE(db->Writes().stopped);
        EXPECT_EQ(DaoError([&] { table->Insert({V::Text("five")}); }), daoerr::kDiskIO);
    }
    EXPECT_EQ(Query("SELECT group_concat(code) FROM t"), "one,two,three");
}

TEST_F(SqliteStoreTest, ATablesOwnConflictClauseNeitherReplacesNorDropsRows) {
    Make("CREATE TABLE t(code TEXT UNIQUE ON CONFLICT REPLACE, n INT NOT NULL ON CONFLICT IGNORE);"
         "INSERT INTO t VALUES ('a', 1);");
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    EXPECT_EQ(DaoError([&] { table->Insert({V::Text("a"), V::I4(2)}); }), daoerr::kDuplicateKey);
    EXPECT_EQ(DaoError([&] { table->Insert({V::Text("b"), V::Null()}); }), daoerr::kRequiredNull);
    EXPECT_EQ(AllRows(*table), (std::vector<store::Row>{{V::Text("a"), V::I4(1)}}));
}

TEST_F(SqliteStoreTest, UpdateWritesOnlyTheFieldsThatChange) {
    // The log shows which columns each UPDATE statement named.
    Make("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INT); CREATE TABLE log(what TEXT);"
         "CREATE TRIGGER ua AFTER UPDATE OF a ON t BEGIN INSERT INTO log VALUES ('a'); END;"
         "CREATE TRIGGER ub AFTER UPDATE OF b ON t BEGIN INSERT INTO log VALUES ('b'); END;"
         "INSERT INTO t VALUES (1, 'x', 1);");
    {
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        table->Update(1, {V::I4(1), V::Text("x"), V::I4(1)});
        table->Update(1, {V::I4(1), V::Text("x"), V::I4(2)});
        table->Update(1, {V::I4(1), V::Text("y"), V::I4(2)});
        EXPECT_EQ(DaoError([&] {
                      table->Update(7, {V::I4(7), V::Text("y"), V::I4(2)});
                  }),
                  daoerr::kNoCurrentRecord);
    }
    EXPECT_EQ(Query("SELECT group_concat(what) FROM log"), "b,a");
    EXPECT_EQ(Query("SELECT a || b FROM t"), "y2");
}

TEST_F(SqliteStoreTest, AChangeOfARowJustReadComparesWithWhatIsStoredNow) {
    // The log shows which columns each UPDATE statement named.
    Make("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INT); CREATE TABLE log(what TEXT);"
         "CREATE TRIGGER ua AFTER UPDATE OF a ON t BEGIN INSERT INTO log VALUES ('a'); END;"
         "CREATE TRIGGER ub AFTER UPDATE OF b ON t BEGIN INSERT INTO log VALUES ('b'); END;"
         "INSERT INTO t VALUES (1, 'x', 1); INSERT INTO t VALUES (2, 'p', 1);");
    {
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        auto other = db->OpenTable("t", true);
        store::RowId found = 0;
        store::Row read;
        // Nothing between the read and the change: only b is written.
        ASSERT_TRUE(table->SeekRead(0, {V::I4(1)}, found, read));
        table->UpdateAsRead(found, {V::I4(1), V::Text("x"), V::I4(2)}, read);
        // Another write of the row between (b to 5): the change of a
        // compares b with the stored 5, not with the 2 read, and writes the
        // 2 it was given back.
        ASSERT_TRUE(table->SeekRead(0, {V::I4(1)}, found, read));
        other->Update(1, {V::I4(1), V::Text("x"), V::I4(5)});
        table->UpdateAsRead(found, {V::I4(1), V::Text("y"), V::I4(2)}, read);
        // The values read of another row are not taken for this one's.
        ASSERT_TRUE(table->SeekRead(0, {V::I4(2)}, found, read));
        table->UpdateAsRead(1, {V::I4(1), V::Text("y"), V::I4(2)}, read);
        // A row given back as it was read is no change at all.
        ASSERT_TRUE(table->SeekRead(0, {V::I4(1)}, found, read));
        table->UpdateAsRead(found, read, read);
    }
    // In the order written: b; then b by the other; then a and b at once.
    EXPECT_EQ(Query("SELECT group_concat(what) FROM (SELECT what FROM log ORDER BY rowid LIMIT 2)"), "b,b");
    EXPECT_EQ(Query("SELECT group_concat(what) FROM (SELECT what FROM log WHERE rowid > 2 ORDER BY what)"),
              "a,b");
    EXPECT_EQ(Query("SELECT group_concat(a || b) FROM t"), "y2,p1");
}

TEST_F(SqliteStoreTest, TextOfADatabaseKeptInUtf16ReadsAsText) {
    Make("PRAGMA encoding = 'UTF-16le'; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, born DATETIME);"
         "INSERT INTO t VALUES (1, 'Ёлкин', '2001-02-03 04:05:06'), (2, 'plain', NULL);");
    ASSERT_EQ(Query("PRAGMA encoding"), "UTF-16le");
    auto db = OpenDb();
    auto table = db->OpenTable("t", false);
    const auto rows = AllRows(*table);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], V::Text(cp1251::Rus("Ёлкин")));
    EXPECT_EQ(rows[1][1], V::Text("plain"));
    store::Row read;
    table->Read(1, read);
    EXPECT_EQ(read[1], V::Text(cp1251::Rus("Ёлкин")));
    EXPECT_EQ(read[2], V::Date(*store::sqlite::ParseIsoDate("2001-02-03 04:05:06")));
}

// An import's seeks by the rowid in ascending order are answered from rows
// read ahead: each must still give what a seek of its own gives at that
// moment, after a write through the connection, after a commit and another
// connection's change, at a row whose stored value the field cannot hold,
// for a key sought twice, for keys between the rows and past the last one,
// and going back.
TEST_F(SqliteStoreTest, SeeksByTheRowidInAscendingOrderGiveWhatIsStoredAtEachMoment) {
    std::string fill = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER);";
    for (int id = 1; id <= 300; ++id)
        if (id % 7 != 0)
            fill += "INSERT INTO t VALUES (" + std::to_string(id) + ", 'row " + std::to_string(id) + "', " +
                    (id == 150 ? std::string("'not a number'") : std::to_string(id * 3)) + ");";
    Make(fill);
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    auto other = db->OpenTable("t", true);
    // What a seek of its own gives, through the other table's statements.
    const auto expectAsStored = [&](int id) {
        SCOPED_TRACE("row " + std::to_string(id));
        store::RowId found = 0, alone = 0;
        store::Row values, stored;
        std::string message, storedMessage;
        bool hit = false;
        const long error = DaoError([&] { hit = table->SeekRead(0, {V::I4(id)}, found, values); }, &message);
        const bool there = other->Seek(0, {V::I4(id)}, alone);
        EXPECT_EQ(hit, there && error == 0);
        if (!there)
            return;
        const long storedError = DaoError([&] { other->Read(alone, stored); }, &storedMessage);
        EXPECT_EQ(error, storedError);
        EXPECT_EQ(message, storedMessage);
        if (error == 0) {
            EXPECT_EQ(found, alone);
            EXPECT_EQ(values, stored);
        }
    };
    for (int id = 1; id <= 40; ++id)
        expectAsStored(id);
    // A write through the connection: the rows read ahead are not taken.
    other->Update(45, {V::I4(45), V::Text("changed"), V::I4(1)});
    for (int id = 41; id <= 100; ++id)
        expectAsStored(id);
    // A commit, then another connection's change before the next seek.
    db->Commit();
    SqliteDb(path).Exec("UPDATE t SET name = 'from elsewhere' WHERE id = 104");
    for (int id = 101; id <= 160; ++id)
        expectAsStored(id);
    expectAsStored(160);
    for (int id = 161; id <= 320; ++id)
        expectAsStored(id);
    for (int id : {290, 200, 104, 45, 1})
        expectAsStored(id);
    table.reset();
    other.reset();
    db->Commit();
    EXPECT_EQ(Query("SELECT name FROM t WHERE id = 104"), "from elsewhere");
    EXPECT_EQ(Query("SELECT name FROM t WHERE id = 45"), "changed");
}

// An import walks the rowids upwards, changing each row it finds and
// adding each it does not: the rows read ahead must stay what is stored
// through the table's own writes, its writes of rows further on, a refused
// row, another table's write and a trigger's writes of other rows.
TEST_F(SqliteStoreTest, SeeksByTheRowidBetweenTheTablesOwnWritesGiveWhatIsStored) {
    struct Case {
        const char* what;
        const char* trigger; // run after the table, or empty
    };
    const Case cases[] = {
        {"no trigger", ""},
        {"a trigger writing the row after next", "CREATE TRIGGER bump AFTER UPDATE OF name ON t BEGIN "
                                                 "UPDATE t SET n = n + 1000 WHERE id = NEW.id + 2; END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path.c_str());
        std::string fill = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE, n INTEGER);";
        for (int id = 1; id <= 599; id += 2)
            fill += "INSERT INTO t VALUES (" + std::to_string(id) + ", 'old " + std::to_string(id) + "', " +
                    std::to_string(id) + ");";
        Make(fill + c.trigger);
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        auto other = db->OpenTable("t", true);
        const auto row = [](int id, const std::string& name, int n) {
            return store::Row{V::I4(id), V::Text(name.c_str()), V::I4(n)};
        };
        for (int id = 1; id <= 620; ++id) {
            SCOPED_TRACE("row " + std::to_string(id));
            store::RowId found = 0, alone = 0;
            store::Row values, stored;
            const bool hit = table->SeekRead(0, {V::I4(id)}, found, values);
            const bool there = other->Seek(0, {V::I4(id)}, alone);
            ASSERT_EQ(hit, there);
            if (hit) {
                other->Read(alone, stored);
                ASSERT_EQ(found, alone);
                ASSERT_EQ(values, stored);
                table->UpdateAsRead(found, row(id, "new " + std::to_string(id), id * 2), values);
            } else {
                table->Insert(row(id, "new " + std::to_string(id), id * 2));
            }
            // Writes of rows further on, by this table and by the other.
            if (id % 10 == 3)
                table->Insert(row(id + 3, "ahead " + std::to_string(id), -id)); // an even rowid: missing
            if (id % 10 == 6 && id < 590)
                table->Update(id + 5, row(id + 5, "ahead " + std::to_string(id), -id));
            if (id == 409)
                other->Update(id + 2, row(id + 2, "other " + std::to_string(id), -id));
            // A refused row changes nothing.
            if (id % 50 == 21) {
                EXPECT_EQ(DaoError([&] { table->Insert(row(id + 1, "new 1", 0)); }), daoerr::kDuplicateKey);
            }
        }
        table.reset();
        other.reset();
        db->Commit();
        db.reset();
        EXPECT_EQ(Query("SELECT count(*) FROM t WHERE name = 'new ' || id AND n = id * 2"), "620");
        EXPECT_EQ(Query("SELECT count(*) FROM t"), "620");
    }
}

// Each set of changed columns has a statement of its own, kept for the
// rows after; more sets than are kept start the statements afresh, and a
// set used before and after that still writes what it names.
TEST_F(SqliteStoreTest, ChangesOfManyDifferentSetsOfColumnsEachWriteTheirOwn) {
    Make("CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b INT, c INT, d INT, e INT, f INT, g INT);"
         "INSERT INTO t VALUES (1, 0, 0, 0, 0, 0, 0, 0);");
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    store::Row row(8, V::I4(0));
    row[0] = V::I4(1);
    // Sets 1..127 of the seven columns, then set 1 again: every column of
    // a set is given the number of the set, all others keep their values.
    std::vector<int> expected(8, 0);
    for (int n = 1; n <= 128; ++n) {
        const int set = n == 128 ? 1 : n;
        const int value = n * 10;
        for (int column = 1; column <= 7; ++column)
            if (set & (1 << (column - 1))) {
                row[static_cast<size_t>(column)] = V::I4(value);
                expected[static_cast<size_t>(column)] = value;
            }
        table->Update(1, row);
        store::Row stored;
        table->Read(1, stored);
        for (size_t column = 1; column <= 7; ++column) {
            ASSERT_EQ(stored[column], V::I4(expected[column])) << "change " << n << ", column " << column;
        }
    }
    table.reset();
    db->Commit();
    db.reset();
    EXPECT_EQ(Query("SELECT a || ',' || b || ',' || g FROM t"), "1280,1270,1270");
}
