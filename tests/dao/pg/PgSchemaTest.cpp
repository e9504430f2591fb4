// Tables, fields and indexes as the catalog gives them, seen as DAO sees
// them; and which tables need a savepoint per row.
#include "PgStoreFixture.h"
#include "dao/DaoRecordset.h"

using cp1251::Rus;

// Makes one table with a column for each case and compares the reported fields with the expected
// list by position, so the columns in the DDL and the entries in the list must stay in the same
// order.
TEST_F(PgStoreTest, ColumnsBecomeFieldsWithTypesRequiredDefaultsAndRules) {
    // A column of this domain is expected as dbByte, not as the dbInteger that a bare smallint
    // gives, and the domain's own CHECK does not appear as the field's rule.
    Make("CREATE DOMAIN byte AS smallint CHECK (VALUE >= 0 AND VALUE <= 255)");
    // The column k has two CHECKs to show how several rules on one column are joined, while the
    // last CHECK names two columns and so belongs to the table. The defaults mix constants with
    // now(), which has no constant value to report.
    Make("CREATE TABLE kinds (id serial PRIMARY KEY, b boolean NOT NULL DEFAULT true, y byte, s smallint "
         "DEFAULT 0, "
         "i integer, g bigint, r real, d double precision, n numeric(10,2) DEFAULT 12.5, cy numeric(19,4), "
         "m money, dt date DEFAULT '2026-01-31', tm time, ts timestamp DEFAULT now(), tz timestamptz, "
         "v varchar(40) DEFAULT 'abc', vl varchar(1000), c char(3), t text NOT NULL, bin bytea, u uuid, j "
         "json, "
         "k smallint CHECK (k >= 0) CHECK (k < 100), gen integer GENERATED ALWAYS AS (i * 2) STORED, "
         "idn integer GENERATED ALWAYS AS IDENTITY, CHECK (i < g))");
    auto db = OpenDb();
    auto table = db->OpenTable("kinds", false);
    struct Case {
        const char* name;
        short type;
        long size;
        bool required, autoNumber;
        const char* defaultValue;
        const char* rule;
    };
    // Several mappings turn on size or precision: varchar(40) is dbText of 40 but varchar(1000) is
    // dbMemo of size 0, and numeric(10,2) is dbDecimal but numeric(19,4) is dbCurrency. bigint
    // becomes dbDecimal because dbLong holds only 32 bits. The server makes id and idn NOT NULL,
    // yet as autonumbers they are expected not to be required. The defaults of id and ts are
    // expected empty, since both are computed by the server.
    const Case cases[] = {
        {"id", dbLong, 4, false, true, "", ""},
        {"b", dbBoolean, 1, true, false, "True", ""},
        {"y", dbByte, 1, false, false, "", ""},
        {"s", dbInteger, 2, false, false, "0", ""},
        {"i", dbLong, 4, false, false, "", ""},
        {"g", dbDecimal, 16, false, false, "", ""},
        {"r", dbSingle, 4, false, false, "", ""},
        {"d", dbDouble, 8, false, false, "", ""},
        {"n", dbDecimal, 16, false, false, "12.5", ""},
        {"cy", dbCurrency, 8, false, false, "", ""},
        {"m", dbCurrency, 8, false, false, "", ""},
        {"dt", dbDate, 8, false, false, "#2026-01-31#", ""},
        {"tm", dbDate, 8, false, false, "", ""},
        {"ts", dbDate, 8, false, false, "", ""},
        {"tz", dbDate, 8, false, false, "", ""},
        {"v", dbText, 40, false, false, "\"abc\"", ""},
        {"vl", dbMemo, 0, false, false, "", ""},
        {"c", dbText, 3, false, false, "", ""},
        {"t", dbMemo, 0, true, false, "", ""},
        {"bin", dbLongBinary, 0, false, false, "", ""},
        {"u", dbGUID, 16, false, false, "", ""},
        {"j", dbMemo, 0, false, false, "", ""},
        {"k", dbInteger, 2, false, false, "", "(([k] >= 0)) And (([k] < 100))"},
        {"gen", dbLong, 4, false, false, "", ""},
        {"idn", dbLong, 4, false, true, "", ""},
    };
    const auto& fields = table->Fields();
    // Stops the test on a mismatch, because the loop runs over fields and would otherwise read
    // past the end of cases.
    ASSERT_EQ(fields.size(), std::size(cases));
    for (size_t i = 0; i < fields.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(fields[i].m_strName, c.name);
        EXPECT_EQ(fields[i].m_nType, c.type) << c.name;
        EXPECT_EQ(fields[i].m_lSize, c.size) << c.name;
        EXPECT_EQ(fields[i].m_bRequired, c.required) << c.name;
        EXPECT_EQ(fields[i].IsAutoIncrement(), c.autoNumber) << c.name;
        EXPECT_EQ(fields[i].m_strDefaultValue, c.defaultValue) << c.name;
        EXPECT_EQ(fields[i].m_strValidationRule, c.rule) << c.name;
    }
    // The CHECK over i and g is reported here, with the names in brackets, and so both of those
    // fields have an empty rule in the list above.
    EXPECT_EQ(table->ValidationRule(), "([i] < [g])");
    EXPECT_TRUE(table->AppliesOwnDefaults());
}

// Nine indexes exist on the table, counting those the constraints make, and six are expected. The
// partial one lacks some rows, the expression one has no column to name, and the hash one keeps no
// order.
TEST_F(PgStoreTest, IndexesThatCanBeWalkedAreListedThePrimaryKeyAsPrimaryKey) {
    Make("CREATE TABLE t (id integer PRIMARY KEY, code varchar(10) UNIQUE, a integer, b text, c integer, "
         "\"Имя\" varchar(20))");
    // PostgreSQL puts nulls first in a DESC key unless told otherwise, so this also covers an
    // index whose nulls are not in the default place. It is still listed, with b descending.
    Make("CREATE INDEX ab ON t (a, b DESC NULLS LAST)");
    // An ordinary index takes the very name under which the primary key is to be listed. The key
    // keeps PrimaryKey and this one is expected as PrimaryKey_2.
    Make("CREATE INDEX \"PrimaryKey\" ON t (c)");
    Make("CREATE INDEX partial ON t (a) WHERE a > 0");
    Make("CREATE INDEX expression ON t (lower(b))");
    Make("CREATE INDEX hashed ON t USING hash (c)");
    // The INCLUDE column is stored in the index but is not part of its key, so only c is expected
    // among the fields.
    Make("CREATE INDEX covering ON t (c) INCLUDE (a)");
    Make("CREATE UNIQUE INDEX \"ПоИмени\" ON t (\"Имя\")");
    auto table = OpenDb()->OpenTable("t", false);
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::vector<bool> descending;
        bool primary, unique;
    };
    const Case cases[] = {
        {"PrimaryKey", {"id"}, {false}, true, true},     {"t_code_key", {"code"}, {false}, false, true},
        {"ab", {"a", "b"}, {false, true}, false, false}, {"PrimaryKey_2", {"c"}, {false}, false, false},
        {"covering", {"c"}, {false}, false, false},      {"ПоИмени", {"Имя"}, {false}, false, true},
    };
    const auto& indexes = table->Indexes();
    ASSERT_EQ(indexes.size(), std::size(cases));
    for (size_t i = 0; i < indexes.size(); ++i) {
        const Case& c = cases[i];
        // Names are held in Windows-1251 while the literals here are UTF-8, so the Cyrillic ones
        // match only after conversion.
        EXPECT_EQ(cp1251::ToUtf8(indexes[i].m_strName), c.name);
        // Checked before the inner loop, which indexes the reported fields by the expected count.
        ASSERT_EQ(indexes[i].m_pFieldInfos.size(), c.fields.size()) << c.name;
        for (size_t k = 0; k < c.fields.size(); ++k) {
            EXPECT_EQ(cp1251::ToUtf8(indexes[i].m_pFieldInfos[k].m_strName), c.fields[k]) << c.name;
            EXPECT_EQ(indexes[i].m_pFieldInfos[k].m_bDescending, c.descending[k]) << c.name;
        }
        EXPECT_EQ(indexes[i].m_bPrimary, c.primary) << c.name;
        EXPECT_EQ(indexes[i].m_bUnique, c.unique) << c.name;
    }
    // The primary key answers to its own name too.
    EXPECT_EQ(table->IndexByOtherName("T_PKEY"), 0);
    // This index is already listed under its own name, so it has no other name and gives -1, where
    // t_pkey gave position 0 whatever its case.
    EXPECT_EQ(table->IndexByOtherName("ab"), -1);
}

TEST_F(PgStoreTest, ThePrimaryKeysOwnNameSelectsItThroughDao) {
    Make("CREATE TABLE t (id integer CONSTRAINT \"Ключ\" PRIMARY KEY, name text)");
    // The rows go in with the higher id first, so that reading 1 first below shows the order of
    // the index and not that of insertion.
    Make("INSERT INTO t VALUES (2, 'b'), (1, 'a')");
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(uri));
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "t", dbReadOnly);
    // The name is given in lower case while the constraint begins with a capital, so the match
    // must ignore case for Cyrillic letters too.
    rs.SetCurrentIndex(Rus("ключ"));
    // The index is reported under the name it is listed by, not under the one that selected it.
    EXPECT_EQ(rs.GetCurrentIndex(), "PrimaryKey");
    EXPECT_EQ(rs.GetFieldValue(0), COleVariant::I4(1));
    CDaoIndexInfo info;
    rs.GetIndexInfo(Rus("Ключ"), info);
    EXPECT_TRUE(info.m_bPrimary);
}

// Schema a comes before b in the path, so its table is listed first. Within b the order is that of
// creation: second comes before parted, though the alphabet would reverse them. The hidden
// b.first, the partition, the view and the table in public are all left out.
TEST_F(PgStoreTest, TablesAreThoseTheSearchPathFindsInItsOrder) {
    Make("CREATE SCHEMA a; CREATE SCHEMA b");
    Make("CREATE TABLE b.second (x int); CREATE TABLE a.first (x int); CREATE TABLE b.first (y int)");
    Make("CREATE TABLE b.parted (id int PRIMARY KEY) PARTITION BY RANGE (id)");
    Make("CREATE TABLE b.part1 PARTITION OF b.parted FOR VALUES FROM (0) TO (100)");
    Make("CREATE VIEW b.seen AS SELECT 1 AS x");
    Make("CREATE TABLE public.hidden (x int)");
    // The %3D is an equals sign escaped for the URI, so the server receives -csearch_path=a,b, and
    // public is not searched.
    auto db = OpenDb(false, "options=-csearch_path%3Da,b");
    std::vector<std::string> names;
    for (const auto& info : db->Tables()) {
        names.push_back(info.m_strName);
        EXPECT_EQ(info.m_lAttributes, 0) << info.m_strName;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "parted"}));
    // "first" is a.first, which hides b.first; names are found whatever their case.
    auto first = db->OpenTable("FIRST", false);
    ASSERT_EQ(first->Fields().size(), 1u);
    EXPECT_EQ(first->Fields()[0].m_strName, "x");
    EXPECT_EQ(DaoError([&] { db->OpenTable("hidden", false); }), daoerr::kNoSuchTable);
    // The partition is in a schema on the path, yet it cannot be opened by name either, which
    // agrees with its absence from the list.
    EXPECT_EQ(DaoError([&] { db->OpenTable("part1", false); }), daoerr::kNoSuchTable);
}

TEST_F(PgStoreTest, ANameThatIsExactlyThereWinsOverOneDifferingInCase) {
    // The quoted name keeps its capital and the unquoted one is folded to lower case, so these are
    // two tables. Their column names tell which one was opened.
    Make("CREATE TABLE \"Abc\" (upper int); CREATE TABLE abc (lower int)");
    auto db = OpenDb();
    EXPECT_EQ(db->OpenTable("abc", false)->Fields()[0].m_strName, "lower");
    EXPECT_EQ(db->OpenTable("Abc", false)->Fields()[0].m_strName, "upper");
    EXPECT_EQ(db->OpenTable("ABC", false)->Fields()[0].m_strName, "upper"); // the first made
}

// A savepoint lets one failed row be undone without losing the transaction. Each case pairs a
// table with whether it needs one, and the reason the table gives must be empty exactly when it
// does not.
TEST_F(PgStoreTest, RowsGoThroughSavepointsOnlyWhereAFailureCannotBeForeseen) {
    Make("CREATE DOMAIN positive AS integer CHECK (VALUE > 0)");
    // Unlike the domain above, this one has no CHECK, and a column of it leaves the plain table
    // without savepoints.
    Make("CREATE DOMAIN counted AS integer");
    Make("CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$");
    struct Case {
        const char* table;
        const char* ddl;
        bool savepoint;
    };
    // The plain table shows that a primary key, a unique column and a simple CHECK are not reasons
    // by themselves. The order matters: referenced must exist before referencing can be made, and
    // it is only that later foreign key which makes referenced need savepoints.
    const Case cases[] = {
        {"plain", "CREATE TABLE plain (id int PRIMARY KEY, code text UNIQUE, q int CHECK (q > 0), d counted)",
         false},
        {"nokey", "CREATE TABLE nokey (a text, b numeric(5,2))", false},
        {"triggered",
         "CREATE TABLE triggered (id int PRIMARY KEY); CREATE TRIGGER k BEFORE INSERT ON triggered FOR EACH "
         "ROW "
         "EXECUTE FUNCTION keep()",
         true},
        {"referenced", "CREATE TABLE referenced (id int PRIMARY KEY)", true},
        {"referencing", "CREATE TABLE referencing (id int PRIMARY KEY, r int REFERENCES referenced)", true},
        {"checkeddomain", "CREATE TABLE checkeddomain (id int PRIMARY KEY, p positive)", true},
        {"jsoned", "CREATE TABLE jsoned (id int PRIMARY KEY, j json)", true},
        {"partialunique",
         "CREATE TABLE partialunique (id int PRIMARY KEY, a int); CREATE UNIQUE INDEX pu ON "
         "partialunique (a) WHERE a > 0",
         true},
        {"deferred", "CREATE TABLE deferred (id int PRIMARY KEY, a int UNIQUE DEFERRABLE)", true},
        {"excluded", "CREATE TABLE excluded (id int PRIMARY KEY, a int, EXCLUDE USING btree (a WITH =))",
         true},
        {"ruled",
         "CREATE TABLE ruled (id int PRIMARY KEY); CREATE RULE r AS ON INSERT TO ruled DO ALSO NOTIFY x",
         true},
        {"secured",
         "CREATE TABLE secured (id int PRIMARY KEY); ALTER TABLE secured ENABLE ROW LEVEL SECURITY", true},
        {"parted", "CREATE TABLE parted (id int PRIMARY KEY) PARTITION BY RANGE (id)", true},
    };
    // All the tables are made before any is opened, since what a later one declares can change the
    // answer for an earlier one.
    for (const auto& c : cases)
        Make(c.ddl);
    auto db = OpenDb();
    for (const auto& c : cases) {
        auto table = db->OpenTable(c.table, true);
        EXPECT_EQ(!Pg(*table).SavepointReason().empty(), c.savepoint)
            << c.table << ": " << Pg(*table).SavepointReason();
    }
}

TEST_F(PgStoreTest, AUserWithoutWritePrivilegesGetsSavepointsAndOneWithoutReadIsRefused) {
    // Roles belong to the whole server and not to one database, so the database's name is made
    // part of the role's.
    const std::string role = "clerk_" + database;
    Make("CREATE ROLE " + role + " LOGIN");
    Make("CREATE TABLE shown (id int PRIMARY KEY); CREATE TABLE closed (id int PRIMARY KEY)");
    Make("GRANT SELECT ON shown TO " + role);
    auto db = store::pg::Open(cp1251::FromUtf8(PgServer::Get().Uri(database, "user=" + role)), false);
    // Opening for writing succeeds with SELECT alone; the missing privileges show only as a reason
    // for savepoints.
    EXPECT_FALSE(Pg(*db->OpenTable("shown", true)).SavepointReason().empty());
    std::string message;
    // Without SELECT the refusal comes already at opening, even for reading only.
    EXPECT_EQ(DaoError([&] { db->OpenTable("closed", false); }, &message), daoerr::kNoPermission);
    EXPECT_NE(message.find("closed"), std::string::npos) << message;
    EXPECT_NE(message.find("permission denied"), std::string::npos) << message; // the server's words
}

TEST_F(PgStoreTest, APartitionedTableNeedsAnIntegerPrimaryKey) {
    Make("CREATE TABLE byname (name text, PRIMARY KEY (name)) PARTITION BY LIST (name)");
    Make("CREATE TABLE byid (id int PRIMARY KEY, v text) PARTITION BY RANGE (id)");
    // The parent stores no rows itself, so the insert below needs this partition. It takes ids
    // from 0 to 99, as the upper bound is exclusive.
    Make("CREATE TABLE byid1 PARTITION OF byid FOR VALUES FROM (0) TO (100)");
    Make("INSERT INTO byid VALUES (1, 'one')");
    auto db = OpenDb();
    std::string message;
    // A text key is refused at opening, even for reading only, and the message must name the
    // table.
    EXPECT_EQ(DaoError([&] { db->OpenTable("byname", false); }, &message), daoerr::kInvalidOperation);
    EXPECT_NE(message.find("byname"), std::string::npos);
    auto byid = db->OpenTable("byid", true);
    ASSERT_EQ(AllRows(*byid).size(), 1u);
    store::RowId id = 0;
    // Finds the row through the primary key, which is index 0, and the id it gives then has to
    // lead the update to the row inside the partition.
    ASSERT_TRUE(byid->Seek(0, {COleVariant::I4(1)}, id));
    byid->Update(id, {COleVariant::I4(1), COleVariant::Text("uno")});
    db->Commit();
    EXPECT_EQ(Query("SELECT v FROM byid"), "uno");
}
