#pragma once
// A database of its own per test on the run's PostgreSQL server, made and
// checked through libpq directly, opened through the store under test.
#include "dao/pg/PgStore.h"
#include "dao/pg/PgTable.h"
#include "platform/Cp1251.h"
#include "support/PgServerTest.h"
#include "support/StoreCalls.h"

#include <gtest/gtest.h>

class PgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMARIN_REQUIRE_PG_SERVER();
        database = PgServer::Get().NewDatabase();
        uri = PgServer::Get().Uri(database);
    }

    void Make(const std::string& sql) { PgSession(uri).Exec(sql); }
    // A check straight through libpq, outside the store.
    std::string Query(const std::string& sql) { return PgSession(uri).Scalar(sql); }
    std::vector<std::string> Rows(const std::string& sql) { return PgSession(uri).Rows(sql); }
    std::unique_ptr<store::Database> OpenDb(bool readOnly = false, const std::string& extra = "") {
        return store::pg::Open(cp1251::FromUtf8(PgServer::Get().Uri(database, extra)), readOnly);
    }
    static store::pg::PgTable& Pg(store::Table& table) { return dynamic_cast<store::pg::PgTable&>(table); }
    static int FieldNumber(const store::Table& table, const std::string& utf8) {
        const auto& fields = table.Fields();
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].m_strName == cp1251::FromUtf8(utf8))
                return static_cast<int>(i);
        ADD_FAILURE() << "no field " << utf8;
        return -1;
    }

    std::string database, uri;
};
