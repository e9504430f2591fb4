// Behaviours of the recordset itself, above any store.
#include "dao/DaoRecordset.h"
#include "engine/FieldValues.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

class Recordset : public ::testing::Test {
protected:
    TempDir dir;
    CDaoDatabase db;
    void Make(const std::string& sql) {
        SqliteDb(dir.File("d.db")).Exec(sql);
        db.Open(dir.File("d.db"));
    }
};

} // namespace

TEST_F(Recordset, FieldsNotGivenOnAddNewTakeTheirDefaults) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Qty INTEGER NOT NULL DEFAULT 5, Name TEXT); "
         "INSERT INTO T VALUES (1, 1, 'a')");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    rs.AddNew();
    rs.SetFieldValue("Name", COleVariant::Text("b"));
    rs.Update();
    rs.Close();
    EXPECT_EQ(SqliteDb(dir.File("d.db")).Rows("SELECT Id, Qty, Name FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|1|a", "2|5|b"}));
}

TEST_F(Recordset, AnEditThatChangesNothingWritesNothing) {
    // The row breaks the rule it would be checked against if it were written.
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Qty INTEGER); INSERT INTO T VALUES (1, -1)");
    SqliteDb(dir.File("d.db"))
        .Exec("CREATE TRIGGER NoWrites BEFORE UPDATE ON T BEGIN SELECT RAISE(ABORT, 'written'); END");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    rs.Edit();
    rs.SetFieldValue("Qty", COleVariant::Text("-1")); // the same value in another form
    EXPECT_NO_THROW(rs.Update());
    rs.Edit();
    rs.SetFieldValue("Qty", COleVariant::I4(2));
    EXPECT_THROW(rs.Update(), CDaoException); // a real change reaches the store
}

TEST_F(Recordset, ACounterTakesItsOwnValueBackButNoOther) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO T VALUES (7, 'a')");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    rs.Edit();
    EXPECT_NO_THROW(rs.SetFieldValue("ID", COleVariant::Text("7")));
    try {
        rs.SetFieldValue("Id", COleVariant::I4(8));
        ADD_FAILURE() << "a counter was changed";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kFieldNotUpdatable);
    }
}

TEST_F(Recordset, WalkingAndWritingNeedAnOpenRecordsetAndAnEdit) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY)");
    CDaoRecordset rs(&db);
    EXPECT_THROW(rs.IsEOF(), CDaoException);
    rs.Open(dbOpenTable, "T");
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_THROW(rs.MoveNext(), CDaoException);
    EXPECT_THROW(rs.MoveLast(), CDaoException);
    EXPECT_THROW(rs.GetFieldValue(0), CDaoException);
    EXPECT_THROW(rs.SetFieldValue("Id", COleVariant::I4(1)), CDaoException);
    EXPECT_THROW(rs.Update(), CDaoException);
    CDaoRecordset readOnly(&db);
    readOnly.Open(dbOpenTable, "T", dbReadOnly);
    EXPECT_THROW(readOnly.AddNew(), CDaoException);
}

TEST_F(Recordset, ValueBuffersGoIntoAndComeOutOfRecords) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER); INSERT INTO T VALUES (1, 'a', 5)");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    CFieldValues values;
    values.SetValue("name", COleVariant::Text(""));
    values.SetValue("nosuch", COleVariant::I4(1)); // no such field: left out, and named
    values.SetValue("id", COleVariant::I4(9));     // a counter a change cannot renumber: the same
    rs.Edit();
    CStringArray notInTable, keptCounters;
    EXPECT_FALSE(values.ApplyToRecordset(&rs, TRUE, &notInTable, &keptCounters));
    EXPECT_EQ(notInTable, CStringArray{"NOSUCH"});
    EXPECT_EQ(keptCounters, CStringArray{"ID"});
    // The empty text became Null in the buffer itself, and a copy shows it.
    EXPECT_EQ(values.GetValue("NAME").vt, VT_NULL);
    CFieldValues copy(values);
    EXPECT_EQ(copy.GetValue("NAME").vt, VT_NULL);
    rs.Update();
    CFieldValues loaded;
    EXPECT_EQ(loaded.LoadFromRecordset(&rs), 3);
    EXPECT_EQ(loaded.GetValue("name").vt, VT_NULL);
    EXPECT_EQ(loaded.GetValue("ID"), COleVariant::I4(1));
    EXPECT_EQ(loaded.GetValue("QTY"), COleVariant::I4(5));

    // Null not allowed: passed over, and counted as set.
    CFieldValues nulls;
    nulls.SetValue("Qty", COleVariant::Null());
    rs.Edit();
    EXPECT_TRUE(nulls.ApplyToRecordset(&rs, FALSE));
    rs.Update();
    EXPECT_EQ(rs.GetFieldValue("Qty"), COleVariant::I4(5));

    // A value the field cannot take is no field to leave out: the record
    // must not be written without it.
    CFieldValues wrong;
    wrong.SetValue("name", COleVariant::Text("b"));
    wrong.SetValue("qty", COleVariant::Text("abc"));
    rs.Edit();
    try {
        wrong.ApplyToRecordset(&rs, TRUE);
        ADD_FAILURE() << "abc went into an integer field";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kTypeConversion);
        EXPECT_NE(e.GetErrorMessage().find("'T.Qty'"), CString::npos) << e.GetErrorMessage();
        EXPECT_NE(e.GetErrorMessage().find("abc"), CString::npos) << e.GetErrorMessage();
    }
    rs.CancelUpdate();

    rs.Close();
    EXPECT_EQ(loaded.LoadFromRecordset(&rs), 3); // a closed recordset leaves the buffer as it was
    EXPECT_EQ(loaded.GetValue("QTY"), COleVariant::I4(5));
}
