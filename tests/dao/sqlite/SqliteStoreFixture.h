#pragma once
// A database file per test, made with sqlite3 itself, opened through the
// store under test.
#include "dao/sqlite/SqliteStore.h"
#include "platform/Cp1251.h"
#include "support/SqliteDb.h"
#include "support/StoreCalls.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

class SqliteStoreTest : public ::testing::Test {
protected:
    void Make(const std::string& sql) {
        SqliteDb db(path);
        db.Exec(sql);
    }
    std::unique_ptr<store::Database> OpenDb(bool readOnly = false) {
        return store::sqlite::Open(path, readOnly);
    }
    // A check straight through sqlite3, outside the store.
    std::string Query(const std::string& sql) { return SqliteDb(path).Scalar(sql); }

    TempDir dir;
    std::string path = dir.File("test.sqlite");
};
