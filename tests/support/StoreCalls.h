#pragma once
// Calls on a store that tests of every store make.
#include "dao/Store.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
