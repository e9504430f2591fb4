/*
 * Gives each store of the conformance tests a way to make its table and a way to check it
 * afterwards, paired in the list at the end. A maker returns the path or URI to open; an empty one
 * makes the test skip with the reason in whyNot, while an exception makes it fail. File stores are
 * made inside the test's own folder, and PostgreSQL ones get a new database on the one server, so
 * tests share no rows. The checks run once the test has closed its database.
 */
#include "ConformanceStores.h"

#include "dao/DaoDatabase.h"
#include "dao/DaoRecordset.h"
#include "dao/jet/WriteSupport.h"
#include "platform/Cp1251.h"
#include "support/ClientsTable.h"
#include "support/JetTableMaker.h"
#include "support/PgServer.h"
#include "support/SqliteDb.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string MakeSqlite(const std::string& folder, std::string&) {
    const std::string path = folder + "/conformance.db";
    MakeClientsSqlite(path, 600, "DECIMAL");
    return path;
}

std::string MakeJet(const std::string& folder, std::string& whyNot) {
    namespace fs = std::filesystem;
    const fs::path fixture =
        fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / "generated" / "cyrillic.mdb";
    if (!fs::exists(fixture)) {
        whyNot = "the shared fixtures are not here (" + fixture.string() + ")";
        return {};
    }
    const std::string path = folder + "/conformance.mdb";
    fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
    // The copy can take over a read-only mode from the fixture, and the tests write to it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return path;
}

// `trigger`: a row trigger on the table, which makes every row's write go
// between a savepoint and its release; without it rows are written by
// statements that cannot fail.
std::string MakePostgres(bool trigger, std::string& whyNot) {
    PgServer& server = PgServer::Get();
    // A server in error fails the test, while one that is merely not available skips it.
    if (!server.Error().empty())
        throw std::runtime_error(server.Error());
    if (!server.Available()) {
        whyNot = server.WhyNot();
        return {};
    }
    const std::string uri = server.Uri(server.NewDatabase());
    MakeClientsPostgres(uri, 600, trigger);
    return uri;
}

// ConformanceStore holds plain function pointers, which cannot carry the trigger flag, hence one
// function for each value.
std::string MakePostgresPlain(const std::string&, std::string& whyNot) {
    return MakePostgres(false, whyNot);
}

std::string MakePostgresTrigger(const std::string&, std::string& whyNot) {
    return MakePostgres(true, whyNot);
}

std::string MakeJet3(const std::string& folder, std::string& whyNot) {
    const std::string path = jettest::MakeJet3Clients(folder, "conformance97.mdb");
    if (path.empty())
        whyNot = "the shared fixtures are not here";
    return path;
}

void SqliteWhole(const std::string& path) {
    EXPECT_EQ(SqliteDb(path).Scalar("PRAGMA integrity_check"), "ok");
}

void JetWhole(const std::string& path) {
    jettest::ExpectWholeAndAgreeing(path);
}

// The server keeps its own files whole; what is checked is that every
// order of the table still walks the rows the table counts.
void PostgresWhole(const std::string& uri) {
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(uri));
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, cp1251::Rus("Клиенты"), dbReadOnly);
    const long count = rs.GetRecordCount();
    // The empty name stands for the order without an index. It has to come first, as nothing below
    // switches an index off again.
    std::vector<CString> orders{CString()};
    for (int i = 0; i < rs.GetIndexCount(); ++i) {
        CDaoIndexInfo info;
        rs.GetIndexInfo(i, info);
        orders.push_back(info.m_strName);
    }
    for (const CString& order : orders) {
        if (!order.empty())
            rs.SetCurrentIndex(order);
        long walked = 0;
        for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext())
            ++walked;
        EXPECT_EQ(walked, count) << cp1251::ToUtf8(order);
    }
}

} // namespace

std::vector<ConformanceStore> ConformanceStores() {
    // The names become part of the test names, so they must be unique and free of spaces and
    // punctuation.
    return {{"Sqlite", true, MakeSqlite, SqliteWhole},
            {"Jet", true, MakeJet, JetWhole},
            {"Jet3", true, MakeJet3, JetWhole, false},
            {"Postgres", true, MakePostgresPlain, PostgresWhole},
            {"PostgresTrigger", true, MakePostgresTrigger, PostgresWhole}};
}
