/*
 * Checks how cond::ParseSelectWhere splits a "select * from table where condition" statement into
 * table and condition. One test compares both parts for accepted spellings, the other expects a
 * CDaoException with the syntax error code for everything else. Both are table-driven and name the
 * failing statement through SCOPED_TRACE.
 */
#include "dao/expr/Condition.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace {

using cp1251::Rus;

TEST(SelectWhere, TakesTheTableAndTheRestAsCondition) {
    // Brackets come off the table name but stay inside the condition, and only the first "where"
    // splits: "where where = 1" gives "where = 1".
    const struct {
        const char* sql;
        const char* table;
        const char* condition;
    } cases[] = {
        {"select * from T where a = 1", "T", "a = 1"},
        {"SELECT  *\n FROM   [Order Details]\tWHERE  (Qty > 5) ", "Order Details", "(Qty > 5)"},
        {"select*from [Т] where x", "Т", "x"},
        {"Select * From Товары Where Цена > 10 and [Имя] like 'a*'", "Товары",
         "Цена > 10 and [Имя] like 'a*'"},
        {"select * from [T]where(x)", "T", "(x)"},
        {"select * from T where where = 1", "T", "where = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = cond::ParseSelectWhere(Rus(c.sql));
        EXPECT_EQ(r.table, Rus(c.table));
        EXPECT_EQ(r.condition, Rus(c.condition));
    }
}

TEST(SelectWhere, RefusesAnyOtherStatement) {
    // Keywords must end at a word boundary, so "fromt" fails although "[T]where(x)" passes above.
    const char* cases[] = {
        "",
        "select a from t where x",
        "select * from t",
        "select * from t where",
        "select * from t where   ",
        "delete * from t where x",
        "select * from where x",
        "select * from [t where x",
        "select * from [] where x",
        "select * from t, u where x",
        "select * from t u where x",
        "selectx * from t where x",
        "select * fromt where x",
        "select * from t wherex = 1",
        "drop table t",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        try {
            cond::ParseSelectWhere(Rus(sql));
            // Records the failure without throwing, so the remaining statements still run.
            ADD_FAILURE() << "accepted";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kSqlSyntax);
        }
    }
}

} // namespace
