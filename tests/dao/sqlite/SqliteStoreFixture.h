#pragma once
// A database file per test, made with sqlite3 itself, opened through the
// store under test.
#include "dao/sqlite/SqliteStore.h"
#include "platform/Cp1251.h"
#include "support/SqliteDb.h"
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

// The DAO error number the call throws, 0 when it throws nothing; the
// message goes to `message`, in UTF-8 so that failures print readably.
inline long DaoError(const std::function<void()>& call, std::string* message = nullptr) {
    try {
        call();
    } catch (const CDaoException& e) {
        if (message)
            *message = cp1251::ToUtf8(e.GetErrorMessage());
        return e.m_nErrorCode;
    }
    return 0;
}

inline std::vector<store::Row> AllRows(store::Table& table, int index = -1) {
    std::vector<store::Row> rows;
    auto cursor = table.Scan(index);
    store::RowId id;
    store::Row row;
    while (cursor->Next(id, row))
        rows.push_back(row);
    return rows;
}

inline int IndexNumber(const store::Table& table, const std::string& name) {
    const auto& indexes = table.Indexes();
    for (size_t i = 0; i < indexes.size(); ++i)
        if (indexes[i].m_strName == name)
            return static_cast<int>(i);
    ADD_FAILURE() << "no index " << name;
    return -1;
}
