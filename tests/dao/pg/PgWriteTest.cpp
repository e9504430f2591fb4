// Writing through the store: refused rows undo only themselves on both
// ways of writing, values come back as written, writes become durable in
// groups, and rows stay addressable after their own updates.
#include "PgStoreFixture.h"
#include "dao/DaoRecordset.h"
#include "platform/OleDate.h"

#include <chrono>
#include <thread>

using cp1251::Rus;
using V = COleVariant;

namespace {

double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return *OleDateFromParts({y, mo, d, h, mi, s});
}

// A table whose refusals are all foreseen, or the same with a trigger, which
// makes every row go between a savepoint and its release.
const char* const kRefusing = "CREATE TABLE w (id integer PRIMARY KEY, code varchar(10) NOT NULL UNIQUE, "
                              "qty integer CHECK (qty >= 0), note text CHECK (note <> 'bad'), "
                              "CHECK (qty IS NULL OR qty < id * 100))";
const char* const kTrigger =
    "CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$; "
    "CREATE TRIGGER keep BEFORE INSERT OR UPDATE ON w FOR EACH ROW EXECUTE FUNCTION keep()";

class PgRefusals : public PgStoreTest, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_P(PgRefusals, ARefusedRowUndoesOnlyItselfAndEarlierUncommittedRowsStay) {
    Make(kRefusing);
    if (GetParam())
        Make(kTrigger);
    auto db = OpenDb();
    auto table = db->OpenTable("w", true);
    EXPECT_EQ(Pg(*table).SavepointReason().empty(), !GetParam());
    const store::RowId first = table->Insert({V::I4(1), V::Text("a"), V::I4(5), V::Text("x")});
    const store::RowId second = table->Insert({V::I4(2), V::Text("b"), V::I4(6), V::Null()});
    ASSERT_EQ(Query("SELECT count(*) FROM w"), "0"); // not committed yet
    struct Case {
        const char* what;
        bool update; // of the second row
        store::Row row;
        long error;
        const char* named; // in the message
    };
    const Case cases[] = {
        {"duplicate key",
         false,
         {V::I4(1), V::Text("c"), V::Null(), V::Null()},
         daoerr::kDuplicateKey,
         "PrimaryKey"},
        {"duplicate unique",
         false,
         {V::I4(3), V::Text("a"), V::Null(), V::Null()},
         daoerr::kDuplicateKey,
         "w_code_key"},
        {"field check",
         false,
         {V::I4(3), V::Text("c"), V::I4(-1), V::Null()},
         daoerr::kFieldValidation,
         "qty"},
        {"text check",
         false,
         {V::I4(3), V::Text("c"), V::Null(), V::Text("bad")},
         daoerr::kFieldValidation,
         "note"},
        {"table check",
         false,
         {V::I4(3), V::Text("c"), V::I4(300), V::Null()},
         daoerr::kTableValidation,
         "w_check"},
        {"required", false, {V::I4(3), V::Null(), V::Null(), V::Null()}, daoerr::kRequiredNull, "code"},
        {"too long",
         false,
         {V::I4(3), V::Text("12345678901"), V::Null(), V::Null()},
         daoerr::kFieldTooSmall,
         "code"},
        {"duplicate by update",
         true,
         {V::I4(2), V::Text("a"), V::I4(6), V::Null()},
         daoerr::kDuplicateKey,
         "w_code_key"},
        {"key by update",
         true,
         {V::I4(1), V::Text("b"), V::I4(6), V::Null()},
         daoerr::kDuplicateKey,
         "PrimaryKey"},
        {"check by update",
         true,
         {V::I4(2), V::Text("b"), V::I4(-5), V::Null()},
         daoerr::kFieldValidation,
         "qty"},
        {"text check by update",
         true,
         {V::I4(2), V::Text("b"), V::I4(6), V::Text("bad")},
         daoerr::kFieldValidation,
         "note"},
        {"table check by update",
         true,
         {V::I4(2), V::Text("b"), V::I4(250), V::Null()},
         daoerr::kTableValidation,
         "w_check"},
    };
    for (const auto& c : cases) {
        std::string message;
        const long error = DaoError(
            [&] {
                if (c.update)
                    table->Update(second, c.row);
                else
                    table->Insert(c.row);
            },
            &message);
        EXPECT_EQ(error, c.error) << c.what << ": " << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << c.what << ": " << message;
    }
    table->Update(first, {V::I4(1), V::Text("a2"), V::I4(7), V::Text("y")});
    table->Insert({V::I4(3), V::Text("c"), V::Null(), V::Null()});
    db->Commit();
    EXPECT_EQ(Rows("SELECT * FROM w ORDER BY id"),
              (std::vector<std::string>{"1|a2|7|y", "2|b|6|NULL", "3|c|NULL|NULL"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, PgRefusals, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Savepoints" : "ForeseenRefusals"; });

TEST_F(PgStoreTest, EveryValueKindIsStoredAndReadBackAsWritten) {
    Make("CREATE DOMAIN byte AS smallint");
    Make("CREATE TABLE v (id serial PRIMARY KEY, b boolean, y byte, s smallint, i integer, g bigint, r real, "
         "d double precision, n numeric(28,4), cy numeric(19,4), m money, dt date, tm time, ts timestamp, "
         "tz timestamptz, t varchar(50), c char(4), memo text, bin bytea, u uuid)");
    const std::vector<store::Row> rows = {
        {V::I4(1),
         V::Bool(true),
         V::UI1(255),
         V::I2(-32768),
         V::I4(2147483647),
         V::Decimal(*ParseDecimal("9223372036854775807")),
         V::R4(0.1f),
         V::R8(3.141592653589793),
         V::Decimal(*ParseDecimal("-123456789012345678901234.5678")),
         V::Currency(-9223372036854775807LL),
         V::Currency(123456700),
         V::Date(Date(2026, 1, 31)),
         V::Date(Date(1899, 12, 30, 23, 59, 58)),
         V::Date(Date(1812, 9, 7, 10, 0, 5)),
         V::Date(Date(2024, 3, 5, 10, 20, 30)),
         V::Text(Rus("Ёлка «зелёная»")),
         V::Text("abcd"),
         V::Text(std::string(100000, 'z')),
         V::Bytes({0, 1, 2, 255}),
         V::Text("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
        {V::I4(2),
         V::Bool(false),
         V::UI1(0),
         V::I2(0),
         V::I4(-2147483647 - 1),
         V::Decimal(*ParseDecimal("-9223372036854775808")),
         V::R4(-1.5e30f),
         V::R8(-1e-300),
         V::Decimal(*ParseDecimal("0.0001")),
         V::Currency(1),
         V::Currency(-500),
         V::Date(Date(100, 1, 1)),
         V::Date(Date(1899, 12, 30)),
         V::Date(Date(9999, 12, 31, 23, 59, 59)),
         V::Date(Date(1900, 1, 1)),
         V::Text(""),
         V::Text(""),
         V::Text(""),
         V::Bytes({}),
         V::Text("{00000000-0000-0000-0000-000000000000}")},
        {V::I4(3),  V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(),
         V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null(),
         V::Null(), V::Null(), V::Null(), V::Null(), V::Null(), V::Null()},
    };
    {
        auto db = OpenDb();
        auto table = db->OpenTable("v", true);
        for (const auto& row : rows)
            table->Insert(row);
        db->Commit();
    }
    // char(n) keeps its length with spaces, as the server stores it.
    std::vector<store::Row> expected = rows;
    expected[1][16] = V::Text("    ");
    auto db = OpenDb(true);
    auto table = db->OpenTable("v", false);
    const auto back = AllRows(*table);
    ASSERT_EQ(back.size(), expected.size());
    for (size_t r = 0; r < back.size(); ++r)
        for (size_t f = 0; f < back[r].size(); ++f)
            EXPECT_TRUE(back[r][f] == expected[r][f])
                << "row " << r << " field " << table->Fields()[f].m_strName << ": "
                << cp1251::ToUtf8(VariantToText(back[r][f]).value_or("?"));
    // What another reader sees is the value itself, not some encoding of it.
    EXPECT_EQ(
        Query("SELECT g::text || ' ' || m::numeric::text || ' ' || ts::text || ' ' || encode(bin, 'hex') || "
              "' ' "
              "|| u::text FROM v WHERE id = 1"),
        "9223372036854775807 12345.67 1812-09-07 10:00:05 000102ff 6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(Query("SELECT t FROM v WHERE id = 1"), "Ёлка «зелёная»");
}

TEST_F(PgStoreTest, ValuesTheColumnCannotHoldAreRefusedBeforeAnythingIsLost) {
    Make(
        "CREATE TABLE v (id integer PRIMARY KEY, g bigint, n numeric(5,2), vl varchar(300), t text, u uuid)");
    auto db = OpenDb();
    auto table = db->OpenTable("v", true);
    table->Insert({V::I4(1), V::Null(), V::Null(), V::Null(), V::Null(), V::Null()});
    struct Case {
        const char* what;
        int field;
        V value;
        long error;
    };
    const Case cases[] = {
        {"bigint fraction", 1, V::Decimal(*ParseDecimal("1.5")), daoerr::kTypeConversion},
        {"numeric overflow", 2, V::Decimal(*ParseDecimal("1000")), daoerr::kTypeConversion},
        {"long text", 3, V::Text(std::string(301, 'x')), daoerr::kFieldTooSmall},
        {"character 0", 4, V::Text(std::string("a\0b", 3)), daoerr::kTypeConversion},
        {"no guid", 5, V::Text("not a guid"), daoerr::kTypeConversion},
    };
    for (const auto& c : cases) {
        store::Row row = {V::I4(2), V::Null(), V::Null(), V::Null(), V::Null(), V::Null()};
        row[static_cast<size_t>(c.field)] = c.value;
        std::string message;
        EXPECT_EQ(DaoError([&] { table->Insert(row); }, &message), c.error) << c.what;
        EXPECT_NE(message.find(table->Fields()[static_cast<size_t>(c.field)].m_strName), std::string::npos)
            << c.what << ": " << message;
    }
    db->Commit();
    EXPECT_EQ(Query("SELECT string_agg(id::text, ',') FROM v"), "1");
}

TEST_F(PgStoreTest, WritesBecomeDurableAtCommitAndAtTheFirstRowBoundaryASecondLater) {
    Make("CREATE TABLE t (id integer PRIMARY KEY)");
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    table->Insert({V::I4(1)});
    table->Insert({V::I4(2)});
    EXPECT_EQ(Query("SELECT count(*) FROM t"), "0");
    db->Commit();
    EXPECT_EQ(Query("SELECT count(*) FROM t"), "2");
    table->Insert({V::I4(3)});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Query("SELECT count(*) FROM t"), "2"); // nothing commits between records
    table->Insert({V::I4(4)});                       // the boundary before it commits row 3
    EXPECT_EQ(Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), "1,2,3");
    db.reset();
    EXPECT_EQ(Query("SELECT count(*) FROM t"), "4"); // closing commits the rest
}

TEST_F(PgStoreTest, AnAutonumberGivenAValueMovesItsSequencePastIt) {
    Make("CREATE TABLE s (id serial PRIMARY KEY, name text)");
    Make("CREATE TABLE i (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, name text)");
    auto db = OpenDb();
    for (const char* name : {"s", "i"}) {
        auto table = db->OpenTable(name, true);
        table->Insert({V::I4(1000), V::Text("given")});
        table->Insert({V::Null(), V::Text("numbered in the same batch")});
        db->Commit();
        table->Insert({V(), V::Text("numbered after")});
        db->Commit();
        EXPECT_EQ(
            Rows(std::string("SELECT id, name FROM ") + name + " ORDER BY name"),
            (std::vector<std::string>{"1000|given", "1001|numbered after", "1|numbered in the same batch"}))
            << name;
    }
}

TEST_F(PgStoreTest, RowsStayAddressableAfterTheirOwnUpdatesWithoutAnIntegerKey) {
    Make("CREATE TABLE n (code text UNIQUE, qty integer)");
    Make("INSERT INTO n VALUES ('a', 1), ('b', 2)");
    Make("CREATE TABLE k (id integer PRIMARY KEY, qty integer)");
    Make("INSERT INTO k VALUES (5, 1)");
    auto db = OpenDb();
    auto noKey = db->OpenTable("n", true);
    store::RowId id = 0;
    ASSERT_TRUE(noKey->Seek(0, {V::Text("a")}, id));
    noKey->Update(id, {V::Text("a"), V::I4(10)}); // the row moves to another ctid
    noKey->Update(id, {V::Text("a"), V::I4(11)}); // the old id still finds it
    store::Row row;
    noKey->Read(id, row);
    EXPECT_EQ(row[1], V::I4(11));

    auto keyed = db->OpenTable("k", true);
    ASSERT_TRUE(keyed->Seek(0, {V::I4(5)}, id));
    keyed->Update(id, {V::I4(50), V::I4(1)}); // a new key
    keyed->Update(id, {V::I4(50), V::I4(2)});
    db->Commit();
    EXPECT_EQ(Rows("SELECT code || qty FROM n ORDER BY code"), (std::vector<std::string>{"a11", "b2"}));
    EXPECT_EQ(Query("SELECT id || ':' || qty FROM k"), "50:2");
}

TEST_F(PgStoreTest, AWalkGoesOnThroughCommitsOfWritesMadeMeanwhile) {
    Make("CREATE TABLE t (id integer PRIMARY KEY, x integer)");
    Make("INSERT INTO t SELECT g, 0 FROM generate_series(1, 5000) g");
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    auto cursor = table->Scan(0);
    store::RowId id;
    store::Row row;
    long walked = 0, sum = 0;
    while (cursor->Next(id, row)) {
        ++walked;
        sum += row[0].lVal;
        if (walked % 1000 == 1) {
            table->Update(id, {row[0], V::I4(1)});
            db->Commit();
        }
    }
    EXPECT_EQ(walked, 5000);
    EXPECT_EQ(sum, 5000L * 5001 / 2);
    EXPECT_EQ(Query("SELECT sum(x) FROM t"), "5");
}

TEST_F(PgStoreTest, NoTransactionStaysOpenOnceAWalkEnds) {
    // The main dialog keeps its database open for hours: a finished read
    // must not hold the server's clean-up back or block others' changes.
    Make("CREATE TABLE t (id integer PRIMARY KEY)");
    Make("INSERT INTO t SELECT generate_series(1, 100)");
    auto db = OpenDb();
    auto table = db->OpenTable("t", false);
    const std::string state =
        "SELECT state FROM pg_stat_activity WHERE application_name = 'velmarin' AND datname = "
        "current_database()";
    {
        auto cursor = table->Scan(-1);
        store::RowId id;
        store::Row row;
        ASSERT_TRUE(cursor->Next(id, row));
        EXPECT_EQ(Query(state), "idle in transaction");
    }
    EXPECT_EQ(Query(state), "idle");
}

TEST_F(PgStoreTest, AReadOnlyDatabaseRefusesWritesBeforeAnyIsTried) {
    Make("CREATE TABLE t (id integer PRIMARY KEY)");
    for (const std::string extra : {"", "options=-cdefault_transaction_read_only%3Don"}) {
        auto db = OpenDb(extra.empty(), extra);
        EXPECT_EQ(DaoError([&] { db->OpenTable("t", true); }), daoerr::kNotUpdatable) << extra;
        EXPECT_TRUE(db->OpenTable("t", false)->IsReadOnly());
    }
}

TEST_F(PgStoreTest, ARecordAddedWithoutValuesTakesTheDefaultsOfBothSides) {
    // Constant defaults are DAO's DefaultValue and filled in by the DAO
    // layer; computed ones (a sequence, now()) the server fills in.
    Make("CREATE TABLE d (id serial PRIMARY KEY, flag boolean NOT NULL DEFAULT true, qty numeric(10,2) "
         "DEFAULT 12.5, "
         "day date DEFAULT '2026-01-31', name varchar(20) DEFAULT 'безымянный', made timestamp NOT NULL "
         "DEFAULT "
         "now(), note text)");
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(uri));
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "d");
    for (int i = 0; i < 2; ++i) {
        rs.AddNew();
        rs.SetFieldValue("note", V::Text(std::to_string(i)));
        rs.Update();
    }
    rs.Close();
    db.Close();
    EXPECT_EQ(
        Rows("SELECT id, flag, qty, day, name, made > now() - interval '1 hour', note FROM d ORDER BY id"),
        (std::vector<std::string>{"1|t|12.50|2026-01-31|безымянный|t|0",
                                  "2|t|12.50|2026-01-31|безымянный|t|1"}));
}

TEST_F(PgStoreTest, NamesAreAlwaysQuotedAndValuesAlwaysBound) {
    Make("CREATE TABLE \"we\"\"ird; DROP TABLE x\" (\"i\"\"d\" integer PRIMARY KEY, \"Select\" text UNIQUE)");
    Make("CREATE TABLE x (keep integer)");
    const std::string hostile = "'); DROP TABLE x; --";
    {
        auto db = OpenDb();
        auto table = db->OpenTable("we\"ird; DROP TABLE x", true);
        table->Insert({V::I4(1), V::Text(hostile)});
        store::RowId id = 0;
        ASSERT_TRUE(table->Seek(1, {V::Text(hostile)}, id));
        table->Update(id, {V::I4(2), V::Text(hostile + "\"")});
        db->Commit();
    }
    EXPECT_EQ(Query("SELECT \"i\"\"d\" || ' ' || \"Select\" FROM \"we\"\"ird; DROP TABLE x\""),
              "2 " + hostile + "\"");
    EXPECT_EQ(Query("SELECT count(*) FROM x"), "0"); // still there
}
