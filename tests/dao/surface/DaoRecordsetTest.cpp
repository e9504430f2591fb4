// Behaviours of the recordset itself, above any store.
#include "dao/DaoRecordset.h"
#include "engine/FieldValues.h"
#include "platform/Cp1251.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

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

// A value the field cannot take is no field to leave out: the record must
// not be written without it.
void ExpectRefusedAbcForQty(CFieldValues& values, CDaoRecordset& rs) {
    try {
        values.ApplyToRecordset(&rs, TRUE);
        ADD_FAILURE() << "abc went into an integer field";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kTypeConversion);
        EXPECT_NE(e.GetErrorMessage().find("'T.Qty'"), CString::npos) << e.GetErrorMessage();
        EXPECT_NE(e.GetErrorMessage().find("abc"), CString::npos) << e.GetErrorMessage();
    }
}

} // namespace

TEST_F(Recordset, FieldsNotGivenOnAddNewTakeTheirDefaults) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Qty INTEGER NOT NULL DEFAULT 5, Name TEXT); "
         "INSERT INTO T VALUES (1, 1, 'a')");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    rs.AddNew();
    rs.SetFieldValue("Name", COleVariant::Text("b"));
    rs.Update();
    // Nothing of the record before, nor of a value refused, is given.
    rs.AddNew();
    rs.SetFieldValue("Name", COleVariant::Text("c"));
    rs.SetFieldValue("Qty", COleVariant::I4(7));
    rs.Update();
    rs.AddNew();
    EXPECT_THROW(rs.SetFieldValue("Qty", COleVariant::Text("abc")), CDaoException);
    rs.SetFieldValue("Name", COleVariant::Text("d"));
    rs.Update();
    rs.Close();
    EXPECT_EQ(SqliteDb(dir.File("d.db")).Rows("SELECT Id, Qty, Name FROM T ORDER BY Id"),
              (std::vector<std::string>{"1|1|a", "2|5|b", "3|7|c", "4|5|d"}));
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
    rs.SetFieldValue("Qty", COleVariant::I4(5));
    rs.SetFieldValue("Qty", COleVariant::I4(-1)); // and back before the Update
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

TEST_F(Recordset, AnEditWritesTheFieldsItSetsAndTheRecordKeepsTheRest) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER CHECK (Qty < 100), Note TEXT);"
         "INSERT INTO T VALUES (1, 'a', 5, 'n')");
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    const auto stored = [&] { return SqliteDb(dir.File("d.db")).Rows("SELECT Name, Qty, Note FROM T"); };
    // Each step is one edit of the one record, set field by field; a value
    // or a record the store refuses is given again right after.
    struct Set {
        const char* field;
        COleVariant value;
        bool refused;
    };
    struct Step {
        const char* what;
        std::vector<Set> sets;
        bool updateRefused;
        std::vector<Set> afterRefusal;
        std::string then;
    };
    const std::vector<Step> steps = {
        {"a value the field cannot take leaves the field as stored",
         {{"Name", COleVariant::Text("b"), false}, {"Qty", COleVariant::Text("abc"), true}},
         false,
         {},
         "b|5|n"},
        {"a field set back to its stored value is the record's again",
         {{"Qty", COleVariant::I4(6), false},
          {"Qty", COleVariant::I4(5), false},
          {"Note", COleVariant::Text("m"), false}},
         false,
         {},
         "b|5|m"},
        {"the counter given its own value beside a change",
         {{"Name", COleVariant::Text("c"), false}, {"Id", COleVariant::Text("1"), false}},
         false,
         {},
         "c|5|m"},
        {"a record the store refuses, then corrected",
         {{"Note", COleVariant::Text("o"), false}, {"Qty", COleVariant::I4(100), false}},
         true,
         {{"Qty", COleVariant::I4(7), false}},
         "c|7|o"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rs.Edit();
        for (const Set& set : step.sets) {
            if (set.refused)
                EXPECT_THROW(rs.SetFieldValue(set.field, set.value), CDaoException);
            else
                rs.SetFieldValue(set.field, set.value);
        }
        if (step.updateRefused) {
            EXPECT_THROW(rs.Update(), CDaoException);
            for (const Set& set : step.afterRefusal)
                rs.SetFieldValue(set.field, set.value);
        }
        rs.Update();
        rs.Close(); // durable, for the look from outside
        EXPECT_EQ(stored(), (std::vector<std::string>{step.then}));
        rs.Open(dbOpenTable, "T");
    }
    // An edit given up leaves nothing behind for the next one.
    rs.Edit();
    rs.SetFieldValue("Name", COleVariant::Text("x"));
    rs.CancelUpdate();
    rs.Edit();
    rs.SetFieldValue("Note", COleVariant::Text("p"));
    rs.Update();
    rs.Close();
    EXPECT_EQ(stored(), (std::vector<std::string>{"c|7|p"}));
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

    CFieldValues wrong;
    wrong.SetValue("name", COleVariant::Text("b"));
    wrong.SetValue("qty", COleVariant::Text("abc"));
    rs.Edit();
    ExpectRefusedAbcForQty(wrong, rs);
    rs.CancelUpdate();

    rs.Close();
    EXPECT_EQ(loaded.LoadFromRecordset(&rs), 3); // a closed recordset leaves the buffer as it was
    EXPECT_EQ(loaded.GetValue("QTY"), COleVariant::I4(5));
}

TEST_F(Recordset, ValuesGivenByFieldNumberGoWhereTheirNamesWouldTakeThem) {
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER, Note TEXT);"
         "INSERT INTO T VALUES (1, 'a', 5, 'n'); INSERT INTO T VALUES (2, 'a', 5, 'n')");
    const auto stored = [&](int id) {
        return SqliteDb(dir.File("d.db"))
            .Rows("SELECT Name, Qty, Note FROM T WHERE Id = " + std::to_string(id));
    };
    // One record's values, once by name and once resolved to the numbers
    // the import finds for them, the same way they would go by name.
    struct Given {
        const char* upper;
        COleVariant value;
        int field;
    };
    const std::vector<Given> given = {
        {"QTY", COleVariant::Text("7"), 2},
        {"NOSUCH", COleVariant::I4(1), CFieldValues::kNotInTable},
        {"NOTE", COleVariant::Text(""), 3}, // an empty text is Null
        {"NAME", COleVariant::Text("b"), CFieldValues::kFieldByName},
    };
    CFieldValues byName, byNumber;
    for (const auto& g : given) {
        byName.SetValueOfUpperName(g.upper, COleVariant(g.value));
        byNumber.EntryAt(byNumber.GetCount(), g.upper, g.field) = g.value;
    }
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    rs.SetCurrentIndex("PrimaryKey");
    for (int id : {1, 2}) {
        CFieldValues& values = id == 1 ? byName : byNumber;
        const COleVariant key = COleVariant::I4(id);
        ASSERT_TRUE(rs.Seek("=", &key, 1));
        rs.Edit();
        CStringArray notInTable, keptCounters;
        EXPECT_FALSE(values.ApplyToRecordset(&rs, TRUE, &notInTable, &keptCounters));
        EXPECT_EQ(notInTable, CStringArray{"NOSUCH"});
        EXPECT_TRUE(keptCounters.empty());
        rs.Update();
    }
    rs.Close(); // makes the writes durable, for the look from outside
    EXPECT_EQ(stored(1), (std::vector<std::string>{"b|7|NULL"}));
    EXPECT_EQ(stored(2), stored(1));
    EXPECT_EQ(byNumber.LookupUpper("NAME"), byNumber.Lookup("name"));
    EXPECT_EQ(byNumber.LookupUpper("NOSUCH")->vt, VT_I4);

    // A value the numbered field cannot take is refused as by name.
    CFieldValues wrong;
    wrong.EntryAt(0, "QTY", 2) = COleVariant::Text("abc");
    rs.Open(dbOpenTable, "T");
    rs.Edit();
    ExpectRefusedAbcForQty(wrong, rs);
    // Numbers outside the table, and a buffer without an edit, are errors.
    for (int number : {-1, 4}) {
        try {
            rs.SetFieldValue(number, COleVariant::I4(1));
            ADD_FAILURE() << "field number " << number << " was set";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kNoSuchField);
        }
    }
    rs.CancelUpdate();
    try {
        rs.SetFieldValue(1, COleVariant::Text("c"));
        ADD_FAILURE() << "a field was set without an edit";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kNoEditInProgress);
    }
}

TEST_F(Recordset, ARecordByFieldNumberPassesEachValueTheRecordsetCannotSimplyTake) {
    // The values of a record go in one call until one needs more than
    // taking: each such value is dealt with as by itself, and the values
    // after it still go in.
    Make("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(3), Qty INTEGER, Note TEXT, Flag BOOLEAN);"
         "INSERT INTO T VALUES (1, 'a', 5, 'n', 0)");
    struct Given {
        const char* upper;
        COleVariant value;
        int field;
    };
    const std::vector<Given> given = {
        {"FLAG", COleVariant::Bool(true), 4},
        {"QTY", COleVariant::Null(), 2}, // Null not allowed: passed over
        {"NOTE", COleVariant::Text("n2"), 3},
        {"NAME", COleVariant::Text(""), 1}, // an empty text is Null, passed over too
        {"ID", COleVariant::I4(9), 0},      // a counter a change cannot renumber
        {"NOSUCH", COleVariant::I4(1), CFieldValues::kNotInTable},
        {"QTY", COleVariant::I2(7), 2}, // converted, after the record's own value
    };
    for (const bool allowNull : {false, true}) {
        SCOPED_TRACE(allowNull);
        CFieldValues values;
        for (const auto& g : given) {
            if (std::string(g.upper) == "QTY" && g.value.vt == VT_I2 && !allowNull)
                continue;
            values.EntryAt(values.GetCount(), std::string(g.upper) + (values.LookupUpper(g.upper) ? "2" : ""),
                           g.field) = g.value;
        }
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, "T");
        rs.SetCurrentIndex("PrimaryKey");
        const COleVariant key = COleVariant::I4(1);
        ASSERT_TRUE(rs.Seek("=", &key, 1));
        rs.Edit();
        CStringArray notInTable, keptCounters;
        EXPECT_FALSE(values.ApplyToRecordset(&rs, allowNull, &notInTable, &keptCounters));
        EXPECT_EQ(notInTable, CStringArray{"NOSUCH"});
        EXPECT_EQ(keptCounters, CStringArray{"ID"});
        rs.Update();
        rs.Close();
        EXPECT_EQ(
            SqliteDb(dir.File("d.db")).Rows("SELECT Id, quote(Name), ifnull(Qty, 'NULL'), Note, Flag FROM T"),
            (std::vector<std::string>{allowNull ? "1|NULL|7|n2|1" : "1|'a'|5|n2|1"}));
        db.Close();
        db.Open(dir.File("d.db"));
    }
}

TEST(FieldValues, ManyFieldsAreFoundHoweverTheyWereStored) {
    // Past a couple of dozen fields the buffer searches through a map; it
    // must know every entry, set by name or filled by place, after a refill
    // with the same names, with names in other places, and with fewer.
    struct Round {
        int shift; // entry i takes field (i + shift) % count
        int drop;  // entries left out at the end
    };
    const Round rounds[] = {{0, 0}, {0, 0}, {3, 0}, {1, 2}, {0, 0}};
    for (int count : {1, 24, 25, 40, 80}) {
        SCOPED_TRACE(count);
        CFieldValues values;
        for (int r = 0; r < static_cast<int>(std::size(rounds)); ++r) {
            SCOPED_TRACE(r);
            const int kept = std::max(1, count - rounds[r].drop);
            const auto nameOf = [&](int i) { return "F" + std::to_string((i + rounds[r].shift) % count); };
            for (int i = 0; i < kept; ++i) {
                values.EntryAt(i, nameOf(i)) = COleVariant::I4(i * 10 + r);
                if (i == kept / 2 && r == 0) {
                    ASSERT_NE(values.LookupUpper(nameOf(0)), nullptr); // a search in the middle of filling
                }
            }
            values.Truncate(kept);
            ASSERT_EQ(values.GetCount(), kept);
            for (int i = 0; i < kept; ++i) {
                const COleVariant* v = values.Lookup("f" + nameOf(i).substr(1));
                ASSERT_NE(v, nullptr) << nameOf(i);
                EXPECT_EQ(*v, COleVariant::I4(i * 10 + r)) << nameOf(i);
            }
            for (int i = kept; i < count; ++i)
                EXPECT_EQ(values.Lookup(nameOf(i)), nullptr) << nameOf(i);
            EXPECT_EQ(values.Lookup("F" + std::to_string(count)), nullptr);
            // Setting a known name by name changes its value, not the count.
            values.SetValueOfUpperName(nameOf(0), COleVariant::I4(-1));
            EXPECT_EQ(values.GetCount(), kept);
            EXPECT_EQ(values.GetValue(nameOf(0)), COleVariant::I4(-1));
        }
    }
}

// Values in their field's form are taken into the edit buffer as they are,
// the others converted or refused: the same for a new record and a change,
// and whatever the buffer's slot held for the record before (a text, Null,
// a number of another kind).
TEST_F(Recordset, EveryValueGoesInAsItsFieldTakesIt) {
    Make(
        "CREATE TABLE T (Id INTEGER PRIMARY KEY, Flag BOOLEAN, Price DOUBLE, Day DATETIME, Code VARCHAR(3))");
    COleVariant notTrue = COleVariant::Bool(true);
    notTrue.boolVal = 1; // true, but not in the form a field keeps it
    struct Case {
        const char* field;
        COleVariant given;
        COleVariant stored; // VT_EMPTY: refused with `error`
        long error = 0;
    };
    const std::vector<Case> cases = {
        {"Flag", COleVariant::Bool(true), COleVariant::Bool(true)},
        {"Flag", notTrue, COleVariant::Bool(true)},
        {"Flag", COleVariant::I4(0), COleVariant::Bool(false)},
        {"Flag", COleVariant::Null(), COleVariant::Null()},
        {"Price", COleVariant::R8(1.5), COleVariant::R8(1.5)},
        {"Price", COleVariant::I4(2), COleVariant::R8(2.0)},
        {"Price", COleVariant::Text("abc"), COleVariant(), daoerr::kTypeConversion},
        {"Day", COleVariant::Date(40000.5), COleVariant::Date(40000.5)},
        {"Price", COleVariant::R8(std::nan("")), COleVariant(), daoerr::kTypeConversion},
        {"Price", COleVariant::Date(5.25), COleVariant::R8(5.25)},
        {"Day", COleVariant::Date(1e9), COleVariant(), daoerr::kTypeConversion},
        {"Day", COleVariant::Date(std::nan("")), COleVariant(), daoerr::kTypeConversion},
        {"Day", COleVariant::R8(40000.25), COleVariant::Date(40000.25)},
        {"Code", COleVariant::Text("abc"), COleVariant::Text("abc")},
        {"Code", COleVariant::I4(12), COleVariant::Text("12")},
        {"Code", COleVariant::Text("abcd"), COleVariant(), daoerr::kFieldTooSmall},
        {"Code", COleVariant::Null(), COleVariant::Null()},
        {"Code", COleVariant::Text("x"), COleVariant::Text("x")},
    };
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, "T");
    rs.SetCurrentIndex("PrimaryKey");
    // The records the changes find: numbered from 1001 (new ones from 1,
    // and from 101 when given whole).
    for (size_t k = 0; k < cases.size(); ++k) {
        rs.AddNew();
        rs.SetFieldValue("Id", COleVariant::I4(static_cast<std::int32_t>(1001 + k)));
        rs.SetFieldValue("Code", COleVariant::Text("q"));
        rs.Update();
    }
    // Each value set by itself, and as the import gives a record: entries
    // by field number, applied in one call, after values the recordset
    // takes as they are.
    const auto numberOf = [](const std::string& field) {
        const char* const names[] = {"Id", "Flag", "Price", "Day", "Code"};
        return static_cast<int>(std::find(std::begin(names), std::end(names), field) - std::begin(names));
    };
    for (const int way : {0, 1, 2, 3}) {
        const bool change = way % 2 == 1, whole = way >= 2;
        for (const Case& c : cases) {
            const auto number = static_cast<std::int32_t>(&c - cases.data());
            const std::string what = std::string(change ? "change " : "new ") + (whole ? "record " : "") +
                                     c.field + " " + std::to_string(number);
            const COleVariant key = COleVariant::I4((change ? 1001 : whole ? 101 : 1) + number);
            if (change) {
                ASSERT_TRUE(rs.Seek("=", &key, 1)) << what;
                rs.Edit();
            } else {
                rs.AddNew();
                rs.SetFieldValue("Id", key);
            }
            // Every other field a value of another kind than this one's, so
            // that the buffer's slots hold something else before.
            CFieldValues record;
            const std::pair<const char*, COleVariant> others[] = {{"Code", COleVariant::Text("zz")},
                                                                  {"Price", COleVariant::R8(9.0)},
                                                                  {"Flag", COleVariant::Bool(false)}};
            for (const auto& [field, value] : others) {
                if (whole)
                    record.EntryAt(record.GetCount(), field, numberOf(field)) = value;
                else
                    rs.SetFieldValue(field, value);
            }
            try {
                if (whole) {
                    record.EntryAt(record.GetCount(), c.field, numberOf(c.field)) = c.given;
                    EXPECT_TRUE(record.ApplyToRecordset(&rs, TRUE)) << what;
                } else {
                    rs.SetFieldValue(c.field, c.given);
                }
                EXPECT_FALSE(c.stored.IsEmpty()) << what << " was taken";
            } catch (const CDaoException& e) {
                EXPECT_TRUE(c.stored.IsEmpty()) << what << ": " << e.GetErrorMessage();
                EXPECT_EQ(e.m_nErrorCode, c.error) << what;
                rs.CancelUpdate();
                continue;
            }
            rs.Update();
            // A change leaves the record current with the values it wrote,
            // in the field's own form.
            if (change) {
                const COleVariant written = rs.GetFieldValue(c.field);
                EXPECT_EQ(written, c.stored) << what;
                EXPECT_EQ(written.boolVal, c.stored.boolVal) << what;
            }
            ASSERT_TRUE(rs.Seek("=", &key, 1)) << what;
            EXPECT_EQ(rs.GetFieldValue("Price"),
                      std::string(c.field) == "Price" ? c.stored : COleVariant::R8(9.0))
                << what;
            const COleVariant got = rs.GetFieldValue(c.field);
            EXPECT_EQ(got, c.stored) << what;
            if (c.stored.vt == VT_BOOL) {
                EXPECT_EQ(got.boolVal, c.stored.boolVal) << what;
            }
            EXPECT_EQ(rs.GetFieldValue("Code"),
                      std::string(c.field) == "Code" ? c.stored : COleVariant::Text("zz"))
                << what;
        }
    }
}

using cp1251::Rus;

namespace {

// The same table in each store the recordset writes to: Клиенты with its
// key КОД (index PrimaryKey) and the text ИМЯ.
struct MovingStore {
    const char* name;
    // The database's path, or empty when it cannot be made here.
    std::string (*make)(const TempDir& dir);
};

std::string MakeSqliteClients(const TempDir& dir) {
    const std::string path = dir.File("moves.db");
    SqliteDb(path).Exec("CREATE TABLE \"Клиенты\" (\"КОД\" INTEGER PRIMARY KEY, \"ИМЯ\" VARCHAR(50)); "
                        "INSERT INTO \"Клиенты\" VALUES (1, 'а'), (2, 'б'), (3, 'в'), (4, NULL)");
    return path;
}

std::string MakeJetClients(const TempDir& dir) {
    namespace fs = std::filesystem;
    const fs::path fixture =
        fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / "generated" / "cyrillic.mdb";
    if (!fs::exists(fixture))
        return {};
    const std::string path = dir.File("moves.mdb");
    fs::copy_file(fixture, path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return path;
}

void PrintTo(const MovingStore& store, std::ostream* os) {
    *os << store.name;
}

class RecordsetMoves : public ::testing::TestWithParam<MovingStore> {};

// Every record's key and ИМЯ, in key order.
std::vector<std::pair<long, COleVariant>> Names(CDaoDatabase& db) {
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, Rus("Клиенты"), dbReadOnly);
    rs.SetCurrentIndex("PrimaryKey");
    std::vector<std::pair<long, COleVariant>> names;
    for (; !rs.IsEOF(); rs.MoveNext())
        names.emplace_back(rs.GetFieldValue(Rus("КОД")).lVal, rs.GetFieldValue(Rus("ИМЯ")));
    return names;
}

} // namespace

// An edit belongs to the record it began on: any move gives it up as
// CancelUpdate does, so that neither the record moved from nor the one
// moved to takes the values set, and an Update after it has no edit to
// write. An edit begun on the new record afterwards writes that record
// alone.
TEST_P(RecordsetMoves, AMoveGivesUpTheEditInProgress) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(path));
    const auto before = Names(db);
    ASSERT_GE(before.size(), 3u);
    const CString name = Rus("ИМЯ");
    struct Move {
        const char* what;
        bool second; // the edit begins on the second record, else the first
        void (*move)(CDaoRecordset& rs, long otherKey);
        long landsOn; // the record's place after the move, -1 for none
    };
    const long last = static_cast<long>(before.size()) - 1;
    const Move moves[] = {
        {"MoveNext", false, [](CDaoRecordset& rs, long) { rs.MoveNext(); }, 1},
        {"MoveFirst", true, [](CDaoRecordset& rs, long) { rs.MoveFirst(); }, 0},
        {"MoveLast", false, [](CDaoRecordset& rs, long) { rs.MoveLast(); }, last},
        {"SetCurrentIndex", true, [](CDaoRecordset& rs, long) { rs.SetCurrentIndex("PrimaryKey"); }, 0},
        {"Seek of another record", false,
         [](CDaoRecordset& rs, long key) {
             const COleVariant k = COleVariant::I4(static_cast<std::int32_t>(key));
             EXPECT_TRUE(rs.Seek("=", &k, 1));
         },
         2},
        {"Seek of an absent key", false,
         [](CDaoRecordset& rs, long) {
             const COleVariant k = COleVariant::I4(-5);
             EXPECT_FALSE(rs.Seek("=", &k, 1));
         },
         -1},
    };
    for (const Move& m : moves) {
        for (const bool adding : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (adding ? " during AddNew" : " during Edit"));
            {
                CDaoRecordset rs(&db);
                rs.Open(dbOpenTable, Rus("Клиенты"));
                rs.SetCurrentIndex("PrimaryKey");
                if (m.second)
                    rs.MoveNext();
                if (adding) {
                    rs.AddNew();
                } else {
                    rs.Edit();
                }
                rs.SetFieldValue(name, COleVariant::Text(Rus("перенесено")));
                m.move(rs, before[2].first);
                EXPECT_EQ(rs.GetEditMode(), CDaoRecordset::dbEditNone);
                try {
                    rs.Update();
                    ADD_FAILURE() << "an Update after the move wrote the edit";
                } catch (const CDaoException& e) {
                    EXPECT_EQ(e.m_nErrorCode, daoerr::kNoEditInProgress);
                }
                if (m.landsOn >= 0) {
                    // The record moved to, as stored, and an edit of its own.
                    EXPECT_EQ(rs.GetFieldValue(Rus("КОД")).lVal,
                              before[static_cast<size_t>(m.landsOn)].first);
                    EXPECT_EQ(rs.GetFieldValue(name), before[static_cast<size_t>(m.landsOn)].second);
                    rs.Edit();
                    rs.SetFieldValue(name, COleVariant::Text(Rus("своё")));
                    rs.Update();
                }
                rs.Close();
            }
            auto wanted = before;
            if (m.landsOn >= 0)
                wanted[static_cast<size_t>(m.landsOn)].second = COleVariant::Text(Rus("своё"));
            EXPECT_EQ(Names(db), wanted);
            // Back as it was for the next move.
            CDaoRecordset rs(&db);
            rs.Open(dbOpenTable, Rus("Клиенты"));
            rs.SetCurrentIndex("PrimaryKey");
            for (const auto& [key, value] : before) {
                rs.Edit();
                rs.SetFieldValue(name, value);
                rs.Update();
                rs.MoveNext();
            }
            rs.Close();
            ASSERT_EQ(Names(db), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, RecordsetMoves,
                         ::testing::Values(MovingStore{"Sqlite", MakeSqliteClients},
                                           MovingStore{"Jet", MakeJetClients}),
                         [](const auto& info) { return std::string(info.param.name); });
