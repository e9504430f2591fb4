// Faults made to happen: connections that fail, a connection lost in the
// middle of writing, permissions the user lacks, other users' conflicting
// changes. Each is a DAO error with the server's words; what was durable
// stays, and the message says which record was the last one kept.
#include "PgStoreFixture.h"
#include "dao/DaoDatabase.h"

using V = COleVariant;

TEST_F(PgStoreTest, FailedConnectionsSayWhyInTheServersWordsAndNeverShowThePassword) {
    const std::string socket = PgServer::Get().Socket();
    struct Case {
        std::string uri;
        const char* because; // in libpq's or the server's words
    };
    const Case cases[] = {
        {"postgresql://velmarin:secret@/no_such_db?host=" + socket, "does not exist"},
        {"postgresql://nobody_here:secret@/postgres?host=" + socket, "nobody_here"},
        {"postgresql://velmarin:secret@/postgres?host=" + socket + "/absent", "No such file"},
        {"postgresql://velmarin:secret@/postgres?host=" + socket + "&sslmode=bogus", "sslmode"},
        {"postgresql://velmarin:secret@/postgres?host=" + socket + "&password=secret2&nonsense=1",
         "nonsense"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(DaoError([&] { store::pg::Open(c.uri, false); }, &message), daoerr::kConnectionFailed)
            << c.uri;
        EXPECT_NE(message.find(c.because), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_NE(message.find("velmarin"), std::string::npos)
            << message; // the URI is named, without the password
    }
}

TEST_F(PgStoreTest, AURIPasswordServesTheConnectionButNotTheDatabasesName) {
    CDaoDatabase db;
    db.Open(
        cp1251::FromUtf8("postgresql://velmarin:secret@/" + database + "?host=" + PgServer::Get().Socket()));
    EXPECT_EQ(db.GetName(), "postgresql://velmarin@/" + database + "?host=" + PgServer::Get().Socket());
    EXPECT_EQ(db.Store().Path(), db.GetName());
}

TEST_F(PgStoreTest, ALostConnectionSaysWhichRecordWasTheLastOneKept) {
    Make("CREATE TABLE t (id integer PRIMARY KEY, name text)");
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    for (int i = 1; i <= 3; ++i)
        table->Insert({V::I4(i), V::Text("kept")});
    db->Commit();
    table->Insert({V::I4(4), V::Text("lost")});
    table->Insert({V::I4(5), V::Text("lost")});
    // An administrator ends the session.
    Make("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'velmarin' AND "
         "datname "
         "= current_database()");
    std::string message;
    EXPECT_EQ(DaoError([&] { table->Insert({V::I4(6), V::Text("never")}); }, &message), daoerr::kDiskIO);
    EXPECT_NE(message.find("потеряно"), std::string::npos) << message;
    EXPECT_NE(message.find("Сохранено записей: 3"), std::string::npos) << message;
    EXPECT_NE(message.find("«t»: id = 3"), std::string::npos) << message;
    EXPECT_NE(message.find("(2)"), std::string::npos) << message; // the two that went with the session
    // Every later call says the same plainly; nothing crashes.
    EXPECT_EQ(DaoError([&] { AllRows(*table); }), daoerr::kDiskIO);
    EXPECT_EQ(DaoError([&] { db->Commit(); }), 0); // nothing more was written that could be lost
    EXPECT_EQ(Rows("SELECT id FROM t ORDER BY id"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(PgStoreTest, AConnectionLostAtTheCommitSaysTheLastRecordsAreInDoubt) {
    Make("CREATE TABLE t (id integer PRIMARY KEY)");
    auto db = OpenDb();
    auto table = db->OpenTable("t", true);
    table->Insert({V::I4(1)});
    Make("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'velmarin' AND "
         "datname "
         "= current_database()");
    std::string message;
    EXPECT_EQ(DaoError([&] { db->Commit(); }, &message), daoerr::kDiskIO);
    EXPECT_NE(message.find("потеряно"), std::string::npos) << message;
    EXPECT_NE(message.find("id = 1"), std::string::npos) << message;
}

TEST_F(PgStoreTest, PermissionRefusalsAreTheServersAndCostNoOtherRecord) {
    const std::string role = "clerk_" + database;
    Make("CREATE ROLE " + role + " LOGIN");
    Make("CREATE TABLE t (id integer PRIMARY KEY, name text)");
    Make("INSERT INTO t VALUES (1, 'one')");
    Make("GRANT SELECT, INSERT ON t TO " + role); // no UPDATE
    auto db = store::pg::Open(PgServer::Get().Uri(database, "user=" + role), false);
    auto table = db->OpenTable("t", true);
    table->Insert({V::I4(2), V::Text("two")});
    store::RowId id = 0;
    ASSERT_TRUE(table->Seek(0, {V::I4(1)}, id));
    std::string message;
    EXPECT_EQ(DaoError(
                  [&] {
                      table->Update(id, {V::I4(1), V::Text("uno")});
                  },
                  &message),
              daoerr::kNoPermission);
    EXPECT_NE(message.find("permission denied"), std::string::npos) << message;
    table->Insert({V::I4(3), V::Text("three")});
    db->Commit();
    EXPECT_EQ(Rows("SELECT name FROM t ORDER BY id"), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(PgStoreTest, ASerializationConflictIsAWriteConflictInTheServersWords) {
    Make("CREATE TABLE t (id integer PRIMARY KEY, qty integer)");
    Make("INSERT INTO t VALUES (1, 0), (2, 0)");
    // On both ways of writing: with a savepoint only the conflicting row
    // goes; without one the server ends the whole transaction, and the
    // message says which records went with it.
    for (const bool savepoints : {true, false}) {
        if (savepoints)
            Make("CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$; "
                 "CREATE "
                 "TRIGGER keep BEFORE UPDATE ON t FOR EACH ROW EXECUTE FUNCTION keep()");
        else
            Make("DROP TRIGGER keep ON t");
        Make("UPDATE t SET qty = 0");
        auto db = OpenDb(false, "options=-cdefault_transaction_isolation%3Drepeatable%5C%20read");
        auto table = db->OpenTable("t", true);
        store::RowId first = 0, second = 0;
        ASSERT_TRUE(table->Seek(0, {V::I4(1)}, first));
        ASSERT_TRUE(table->Seek(0, {V::I4(2)}, second));
        table->Update(first, {V::I4(1), V::I4(10)}); // the transaction's snapshot is taken here
        Make("UPDATE t SET qty = 99 WHERE id = 2");  // another user, committed at once
        std::string message;
        EXPECT_EQ(DaoError(
                      [&] {
                          table->Update(second, {V::I4(2), V::I4(20)});
                      },
                      &message),
                  daoerr::kWriteConflict)
            << savepoints;
        EXPECT_NE(message.find("could not serialize"), std::string::npos) << message;
        // Records after a loss must not become durable without those
        // before it: once a write went with the transaction, writing stops.
        const store::WriteState writes = db->Writes();
        EXPECT_EQ(writes.stopped, !savepoints) << savepoints;
        EXPECT_EQ(writes.accepted, 1u) << savepoints;
        if (!savepoints) {
            EXPECT_EQ(writes.durable, 0u);
            EXPECT_EQ(DaoError([&] { table->Update(second, {V::I4(2), V::I4(30)}); }), daoerr::kDiskIO);
        }
        db->Commit();
        if (savepoints) {
            EXPECT_EQ(db->Writes().durable, 1u);
        }
        EXPECT_EQ(Rows("SELECT qty FROM t ORDER BY id"),
                  (std::vector<std::string>{savepoints ? "10" : "0", "99"}))
            << savepoints;
        if (!savepoints) {
            EXPECT_NE(message.find("(1)"), std::string::npos) << message; // the first row's change went too
        }
    }
}

TEST_F(PgStoreTest, ARowAnotherUserHoldsLockedIsARecordLockedError) {
    Make("CREATE TABLE t (id integer PRIMARY KEY, qty integer)");
    Make("INSERT INTO t VALUES (1, 0)");
    PgSession other(uri);
    other.Exec("BEGIN");
    other.Exec("UPDATE t SET qty = 5 WHERE id = 1");
    auto db = OpenDb(false, "options=-clock_timeout%3D200");
    auto table = db->OpenTable("t", true);
    store::RowId id = 0;
    ASSERT_TRUE(table->Seek(0, {V::I4(1)}, id));
    std::string message;
    EXPECT_EQ(DaoError([&] { table->Update(id, {V::I4(1), V::I4(7)}); }, &message), daoerr::kRecordLocked);
    EXPECT_NE(message.find("lock"), std::string::npos) << message;
    other.Exec("COMMIT");
}
