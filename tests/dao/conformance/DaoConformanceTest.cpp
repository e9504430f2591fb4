// What callers rely on from CDaoDatabase and CDaoRecordset, checked the same
// way on every store.
#include "ConformanceStores.h"
#include "dao/DaoRecordset.h"
#include "platform/Cp1251.h"
#include "support/TableFingerprint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

using cp1251::Rus;

namespace {

const CString kTable = Rus("Клиенты");

// Runs each test once for every store, on a database made anew in SetUp and checked for wholeness
// in TearDown. Tests can therefore change rows freely, but must leave no recordset open at their
// end, since TearDown closes the database.
class DaoConformance : public ::testing::TestWithParam<ConformanceStore> {
protected:
    // Declared before db and so destroyed after it: the folder outlives the database opened in it.
    TempDir dir;
    CDaoDatabase db;
    // A file path or a server's URI, in UTF-8. It stays empty when the store is skipped, which is
    // how TearDown knows that there is nothing to close or check.
    std::string path;

    void SetUp() override {
        std::string whyNot;
        path = GetParam().make(dir.path().string(), whyNot);
        // Skipping in SetUp keeps the test body from running, but TearDown is still called.
        if (path.empty())
            GTEST_SKIP() << whyNot;
        db.Open(cp1251::FromUtf8(path));
    }
    void TearDown() override {
        if (path.empty())
            return;
        // Closed first, because the check looks at the store from outside, through its own
        // connection or reader.
        db.Close();
        GetParam().expectWhole(path);
    }

    std::string Fingerprint() { return TableFingerprint(db, kTable); }

    // Reads the autonumber of the current row. A wrong type is reported without stopping, since a
    // fatal assertion cannot be used in a function that returns a value.
    long KeyOf(CDaoRecordset& rs) {
        COleVariant v = rs.GetFieldValue(Rus("КОД"));
        EXPECT_EQ(v.vt, VT_I4);
        return v.lVal;
    }
};

TEST_P(DaoConformance, TablesFieldsAndIndexesAreDescribedAsDaoDescribesThem) {
    bool found = false;
    for (short i = 0; i < db.GetTableDefCount(); ++i) {
        CDaoTableDefInfo info;
        db.GetTableDefInfo(i, info);
        if (info.m_strName == kTable) {
            found = true;
            // Zero marks an ordinary local table; DAO sets bits here for system, hidden and
            // attached ones.
            EXPECT_EQ(info.m_lAttributes, 0);
        }
    }
    ASSERT_TRUE(found);

    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, kTable, dbReadOnly);
    struct FieldCase {
        const char* name;
        short type;
        long size; // 0: not checked
        bool required;
    };
    // Listed in the order of the table's columns, as the loop below compares by position. The
    // decimal field's expected type depends on the store.
    const FieldCase fields[] = {
        {"КОД", dbLong, 4, false},       {"ШИФР", dbText, 12, true},
        {"ИМЯ", dbText, 50, false},      {"ГОРОД", dbText, 30, false},
        {"СУММА", dbCurrency, 8, false}, {"ДАТА", dbDate, 8, false},
        {"ФЛАГ", dbBoolean, 1, false},   {"ВЕС", dbDouble, 8, false},
        {"КОЛ", dbInteger, 2, false},    {"Б", dbByte, 1, false},
        {"ДОЛЯ", dbSingle, 4, false},    {"ДЕС", GetParam().decimal ? dbDecimal : dbCurrency, 0, false},
        {"ПРИМ", dbMemo, 0, false},      {"ФОТО", dbLongBinary, 0, false},
    };
    // Fatal on purpose: with more fields than expected the loop would read past the end of the
    // array.
    ASSERT_EQ(rs.GetFieldCount(), static_cast<short>(std::size(fields)));
    for (short i = 0; i < rs.GetFieldCount(); ++i) {
        CDaoFieldInfo info;
        // Whether a field is required is not among the primary information that MFC fetches by
        // default, so everything is asked for.
        rs.GetFieldInfo(i, info, AFX_DAO_ALL_INFO);
        EXPECT_EQ(cp1251::ToUtf8(info.m_strName), fields[i].name);
        EXPECT_EQ(info.m_nType, fields[i].type) << fields[i].name;
        if (fields[i].size) {
            EXPECT_EQ(info.m_lSize, fields[i].size) << fields[i].name;
        }
        // Checked one way only: a false in the list asserts nothing about the field.
        if (fields[i].required) {
            EXPECT_TRUE(info.m_bRequired) << fields[i].name;
        }
    }
    CDaoFieldInfo key;
    rs.GetFieldInfo(Rus("код"), key); // names are found whatever their case
    EXPECT_TRUE(key.IsAutoIncrement());

    CDaoIndexInfo primary, byCode, cityName;
    rs.GetIndexInfo("PrimaryKey", primary);
    EXPECT_TRUE(primary.m_bPrimary);
    EXPECT_TRUE(primary.m_bUnique);
    // Must hold before the first element is read; the same goes for the two fields of cityName
    // below.
    ASSERT_EQ(primary.m_nFields, 1);
    EXPECT_EQ(primary.m_pFieldInfos[0].m_strName, Rus("КОД"));
    rs.GetIndexInfo(Rus("ПоШифру"), byCode);
    EXPECT_TRUE(byCode.m_bUnique);
    EXPECT_FALSE(byCode.m_bPrimary);
    rs.GetIndexInfo(Rus("ГородИмя"), cityName);
    EXPECT_FALSE(cityName.m_bUnique);
    ASSERT_EQ(cityName.m_nFields, 2);
    EXPECT_EQ(cityName.m_pFieldInfos[0].m_strName, Rus("ГОРОД"));
    EXPECT_FALSE(cityName.m_pFieldInfos[0].m_bDescending);
    EXPECT_EQ(cityName.m_pFieldInfos[1].m_strName, Rus("ИМЯ"));
    EXPECT_TRUE(cityName.m_pFieldInfos[1].m_bDescending);
}

TEST_P(DaoConformance, EveryIndexWalksEveryRowOnceAndTheKeyInOrder) {
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, kTable, dbReadOnly);
    // The keys met without an index are the reference for every index walk. Opening a table leaves
    // the recordset on its first row, so no MoveFirst is needed.
    std::set<long> natural;
    for (; !rs.IsEOF(); rs.MoveNext())
        natural.insert(KeyOf(rs));
    // A set drops repeats, so a row delivered twice would make it smaller than the steps taken,
    // and a row left out smaller than the record count.
    EXPECT_EQ(static_cast<long>(natural.size()), rs.GetRecordCount());
    // Guards against an empty or tiny table, on which the walks below would prove little.
    EXPECT_GT(natural.size(), 100u);

    for (short i = 0; i < rs.GetIndexCount(); ++i) {
        CDaoIndexInfo index;
        rs.GetIndexInfo(i, index);
        // The last walk ended at EOF. Choosing an index is expected to put the recordset on the
        // first row of that order, and the loop below relies on it.
        rs.SetCurrentIndex(index.m_strName);
        std::vector<long> walked;
        for (; !rs.IsEOF(); rs.MoveNext())
            walked.push_back(KeyOf(rs));
        // Equal sets show that no row is missing or foreign, equal sizes that none comes twice:
        // keys 1, 2, 2 against 1, 2 agree as sets but differ in size.
        EXPECT_EQ(std::set<long>(walked.begin(), walked.end()), natural) << cp1251::ToUtf8(index.m_strName);
        EXPECT_EQ(walked.size(), natural.size());
        if (index.m_strName == "PrimaryKey") {
            EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
        }
    }
    // MoveLast and back, as the export counts, leaves the walk whole.
    rs.SetCurrentIndex("PrimaryKey");
    rs.MoveLast();
    EXPECT_EQ(KeyOf(rs), *natural.rbegin());
    rs.MoveFirst();
    EXPECT_EQ(KeyOf(rs), *natural.begin());
}

TEST_P(DaoConformance, SeekFindsRowsByTheirOwnKeysAndMissesAbsentOnes) {
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, kTable, dbReadOnly);
    // All values are copied before any seek, because seeking moves the current row.
    std::vector<std::vector<COleVariant>> rows;
    for (; !rs.IsEOF(); rs.MoveNext()) {
        std::vector<COleVariant> row;
        for (short i = 0; i < rs.GetFieldCount(); ++i)
            row.push_back(rs.GetFieldValue(i));
        rows.push_back(row);
    }
    const char* const indexes[] = {"PrimaryKey", "ПоШифру", "ПоИмени", "ГородИмя"};
    for (const char* name : indexes) {
        CDaoIndexInfo index;
        rs.GetIndexInfo(Rus(name), index);
        rs.SetCurrentIndex(Rus(name));
        // Turns the index's field names into column positions, in the index's own order, so that a
        // key can be taken straight from a saved row.
        std::vector<int> positions;
        for (const auto& f : index.m_pFieldInfos) {
            CDaoFieldInfo info;
            rs.GetFieldInfo(f.m_strName, info);
            for (short i = 0; i < rs.GetFieldCount(); ++i) {
                CDaoFieldInfo other;
                rs.GetFieldInfo(i, other);
                if (other.m_strName == info.m_strName)
                    positions.push_back(i);
            }
        }
        // Rows 0, 7, 14 and so on: a sample, which keeps the number of seeks down on each of the
        // four indexes.
        for (size_t r = 0; r < rows.size(); r += 7) {
            std::vector<COleVariant> key;
            // Set when a text of the key contains '?'. Such a row is left out, even if the mark
            // was really typed.
            bool lossy = false;
            for (int p : positions) {
                key.push_back(rows[r][p]);
                // A character outside Windows-1251 reaches the 8-bit surface
                // as '?', and no key holds the '?' itself.
                lossy |= rows[r][p].vt == VT_BSTR && rows[r][p].bstrVal.find('?') != std::string::npos;
            }
            if (lossy)
                continue;
            ASSERT_TRUE(rs.Seek("=", key.data(), static_cast<int>(key.size())))
                << name << " row " << r << " key " << cp1251::ToUtf8(VariantToText(key[0]).value_or("Null"));
            // Several rows can share a key of ПоИмени or ГородИмя, and Seek may stop at any of
            // them, so only the key fields are compared.
            for (size_t k = 0; k < positions.size(); ++k)
                EXPECT_EQ(rs.GetFieldValue(positions[k]), key[k]) << name;
            // With a unique index the row found must be the very one the key came from, which the
            // autonumber in column 0 shows.
            if (index.m_bUnique) {
                EXPECT_EQ(rs.GetFieldValue(0), rows[r][0]) << name;
            }
        }
        // A number for PrimaryKey, and the same unused text for each field of the other indexes,
        // so the key always has as many values as the index has fields.
        std::vector<COleVariant> absent;
        for (size_t k = 0; k < positions.size(); ++k)
            absent.push_back(k == 0 && std::string(name) == "PrimaryKey"
                                 ? COleVariant::I4(987654)
                                 : COleVariant::Text(Rus("нет такого")));
        EXPECT_FALSE(rs.Seek("=", absent.data(), static_cast<int>(absent.size()))) << name;
    }
    // A key given as text is converted to the field's type, as DAO does.
    rs.SetCurrentIndex("PrimaryKey");
    COleVariant text = COleVariant::Text(std::to_string(rows[3][0].lVal));
    ASSERT_TRUE(rs.Seek("=", &text, 1));
    EXPECT_EQ(rs.GetFieldValue(0), rows[3][0]);
}

TEST_P(DaoConformance, ConditionsSelectWhatTheyDescribe) {
    CDaoRecordset table(&db);
    table.Open(dbOpenTable, kTable, dbReadOnly);
    // The expected count is worked out here from the plain table, independently of the store's own
    // handling of conditions.
    long expected = 0;
    for (; !table.IsEOF(); table.MoveNext()) {
        COleVariant qty = table.GetFieldValue(Rus("КОЛ"));
        COleVariant city = table.GetFieldValue(Rus("ГОРОД"));
        // The type check also leaves out a Null quantity, which in SQL does not satisfy КОЛ > 900
        // either.
        if (qty.vt == VT_I2 && qty.iVal > 900 && !city.IsNull())
            ++expected;
    }
    CDaoRecordset query(&db);
    query.Open(dbOpenDynaset, Rus("select * from [Клиенты] where КОЛ > 900 And [ГОРОД] Is Not Null"),
               dbReadOnly);
    long walked = 0;
    for (; !query.IsEOF(); query.MoveNext())
        ++walked;
    EXPECT_EQ(walked, expected);
    // Asked only after the walk, since DAO counts a dynaset's rows as they are visited and knows
    // the total once the end is reached.
    EXPECT_EQ(query.GetRecordCount(), expected);
    EXPECT_EQ(query.GetFieldCount(), table.GetFieldCount());
}

TEST_P(DaoConformance, MissingThingsAreDaoErrorsThatNameThem) {
    struct Case {
        // Serves both as the label of a failure and as the text that the error message must
        // contain.
        const char* what;
        long error;
        std::function<void(CDaoRecordset&)> act;
    };
    const Case cases[] = {
        {"Нет", daoerr::kNoSuchTable,
         [](CDaoRecordset& rs) { rs.Open(dbOpenTable, Rus("Нет"), dbReadOnly); }},
        {"НетИндекса", daoerr::kNoSuchIndex,
         [](CDaoRecordset& rs) {
             rs.Open(dbOpenTable, kTable, dbReadOnly);
             rs.SetCurrentIndex(Rus("НетИндекса"));
         }},
        {"НетПоля", daoerr::kNoSuchField,
         [](CDaoRecordset& rs) {
             rs.Open(dbOpenTable, kTable, dbReadOnly);
             rs.GetFieldValue(Rus("НетПоля"));
         }},
        {"Клиенты", daoerr::kNoCurrentIndex,
         [](CDaoRecordset& rs) {
             // The table is open but no index has been chosen, so Seek has nothing to search; the
             // error is expected to name the table.
             rs.Open(dbOpenTable, kTable, dbReadOnly);
             COleVariant key = COleVariant::I4(1);
             rs.Seek("=", &key, 1);
         }},
        {"ГородИмя", daoerr::kInvalidOperation,
         [](CDaoRecordset& rs) {
             rs.Open(dbOpenTable, kTable, dbReadOnly);
             rs.SetCurrentIndex(Rus("ГородИмя"));
             // One value for an index of two fields: the number of values must match.
             COleVariant key = COleVariant::Text("x");
             rs.Seek("=", &key, 1);
         }},
        {"delete", daoerr::kSqlSyntax,
         [](CDaoRecordset& rs) { rs.Open(dbOpenDynaset, Rus("delete from [Клиенты]"), dbReadOnly); }},
        {"drop", daoerr::kSyntaxError,
         [](CDaoRecordset& rs) {
             // Expected to fail as a syntax error: the condition ends at the semicolon and a
             // second statement may not follow.
             rs.Open(dbOpenDynaset, Rus("select * from [Клиенты] where 1; drop table x"), dbReadOnly);
         }},
    };
    for (const auto& c : cases) {
        // A new recordset for each case, so that one left half set up by an error does not affect
        // the next.
        CDaoRecordset rs(&db);
        try {
            c.act(rs);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, c.error) << c.what << ": " << cp1251::ToUtf8(e.GetErrorMessage());
            EXPECT_NE(e.GetErrorMessage().find(Rus(c.what)), std::string::npos)
                << c.what << ": " << cp1251::ToUtf8(e.GetErrorMessage());
        }
    }
    CDaoDatabase other;
    EXPECT_THROW(other.Open(cp1251::FromUtf8(dir.File("absent.mdb"))), CDaoException);
}

TEST_P(DaoConformance, EveryValueKindIsWrittenAndReadBack) {
    if (!GetParam().writable)
        GTEST_SKIP() << GetParam().name << " is read here only";
    // The decimal sign is a comma, and the result is dereferenced at once, so the text has to be a
    // valid number.
    DECIMAL dec = *ParseDecimal("-12345,6789");
    struct Value {
        const char* field;
        COleVariant given, read;
    };
    // Where given and read differ, the store must convert to the field's type. Currency counts
    // ten-thousandths, so "12,5" comes back as 125000 and the decimal -12345,6789 as -123456789
    // where ДЕС is kept as currency. The floating-point values are exact in binary and can be
    // compared for equality.
    const Value values[] = {
        {"ШИФР", COleVariant::Text(Rus("Ш-НОВЫЙ")), COleVariant::Text(Rus("Ш-НОВЫЙ"))},
        {"ИМЯ", COleVariant::Text(Rus("Ёжик в тумане")), COleVariant::Text(Rus("Ёжик в тумане"))},
        {"ГОРОД", COleVariant::Null(), COleVariant::Null()},
        {"СУММА", COleVariant::Text("12,5"), COleVariant::Currency(125000)},
        {"ДАТА", COleVariant::Date(46376.75), COleVariant::Date(46376.75)},
        {"ФЛАГ", COleVariant::I4(1), COleVariant::Bool(true)},
        {"ВЕС", COleVariant::R8(-0.125), COleVariant::R8(-0.125)},
        {"КОЛ", COleVariant::Text("16"), COleVariant::I2(16)},
        {"Б", COleVariant::I2(200), COleVariant::UI1(200)},
        {"ДОЛЯ", COleVariant::R4(0.5f), COleVariant::R4(0.5f)},
        {"ДЕС", COleVariant::Decimal(dec),
         GetParam().decimal ? COleVariant::Decimal(dec) : COleVariant::Currency(-123456789)},
        {"ПРИМ", COleVariant::Text(std::string(5000, 'z')), COleVariant::Text(std::string(5000, 'z'))},
        {"ФОТО", COleVariant::Bytes({0, 1, 2, 255}), COleVariant::Bytes({0, 1, 2, 255})},
    };
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, kTable, 0);
    const long before = rs.GetRecordCount();
    rs.AddNew();
    for (const auto& v : values)
        rs.SetFieldValue(Rus(v.field), v.given);
    rs.Update();
    EXPECT_EQ(rs.GetRecordCount(), before + 1);
    // In DAO, Update after AddNew does not move to the new row, so it is looked up by its unique
    // code.
    rs.SetCurrentIndex(Rus("ПоШифру"));
    COleVariant key = COleVariant::Text(Rus("Ш-НОВЫЙ"));
    ASSERT_TRUE(rs.Seek("=", &key, 1));
    for (const auto& v : values)
        EXPECT_EQ(rs.GetFieldValue(Rus(v.field)), v.read) << v.field;
    EXPECT_EQ(rs.GetFieldValue(Rus("КОД")).vt, VT_I4); // numbered by the store

    // Edit changes one field and keeps the rest.
    rs.Edit();
    rs.SetFieldValue(Rus("ГОРОД"), COleVariant::Text(Rus("Тверь")));
    rs.Update();
    // Found anew by the same key, which the edit did not touch, so that the values come from the
    // stored row.
    ASSERT_TRUE(rs.Seek("=", &key, 1));
    EXPECT_EQ(rs.GetFieldValue(Rus("ГОРОД")), COleVariant::Text(Rus("Тверь")));
    EXPECT_EQ(rs.GetFieldValue(Rus("ИМЯ")), COleVariant::Text(Rus("Ёжик в тумане")));
}

TEST_P(DaoConformance, RefusedRecordsLeaveTheTableAsItWas) {
    if (!GetParam().writable)
        GTEST_SKIP() << GetParam().name << " is read here only";
    // Codes of two different rows. Giving the first row its own code again would be no duplicate,
    // so the edit case needs the second row's.
    CString takenCode, secondCode;
    {
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kTable, dbReadOnly);
        takenCode = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
        rs.MoveNext();
        secondCode = rs.GetFieldValue(Rus("ШИФР")).bstrVal; // the edits below change the first row
    }
    // Taken once, before all cases: as every refusal must leave the table unchanged, the same
    // fingerprint serves for each of them.
    const std::string before = Fingerprint();
    struct Case {
        const char* what;
        bool edit; // change the first row instead of adding one
        const char* field;
        COleVariant value;
        long error;
    };
    // Each value is just over a limit or of the wrong kind: 13 characters for a field of 12, 256
    // for a byte that ends at 255, -1 against the rule that КОЛ is at least 0.
    const Case cases[] = {
        {"duplicate unique key", false, "ШИФР", COleVariant::Text(takenCode), daoerr::kDuplicateKey},
        {"duplicate key by edit", true, "ШИФР", COleVariant::Text(secondCode), daoerr::kDuplicateKey},
        {"required field Null", false, "ШИФР", COleVariant::Null(), daoerr::kRequiredNull},
        {"rule broken", false, "КОЛ", COleVariant::I2(-1), daoerr::kFieldValidation},
        {"rule broken by edit", true, "КОЛ", COleVariant::I2(-5), daoerr::kFieldValidation},
        {"text too long", false, "ШИФР", COleVariant::Text("1234567890123"), daoerr::kFieldTooSmall},
        {"not a number", false, "КОЛ", COleVariant::Text("abc"), daoerr::kTypeConversion},
        {"out of range", false, "Б", COleVariant::I4(256), daoerr::kTypeConversion},
    };
    for (const auto& c : cases) {
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kTable, 0);
        try {
            if (c.edit) {
                rs.Edit();
            } else {
                rs.AddNew();
                // Fills in the required code with an unused one, so that only the value under test
                // can be refused. Where the case is about ШИФР itself, its value replaces this
                // one.
                rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text(Rus("Ш-ОТКАЗ")));
                rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(false));
            }
            // The refusal may come here or only from Update; the case accepts either, as both are
            // inside the try.
            rs.SetFieldValue(Rus(c.field), c.value);
            rs.Update();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, c.error) << c.what << ": " << cp1251::ToUtf8(e.GetErrorMessage());
            // Drops the pending edit or new record, so that nothing of it is left when the
            // recordset closes.
            rs.CancelUpdate();
        }
        rs.Close();
        // Compared after each case rather than at the end, so a failure names the refusal that
        // left something behind.
        EXPECT_EQ(Fingerprint(), before) << c.what;
    }
}

// Each store's name is appended to the test names, so a single store can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Stores, DaoConformance, ::testing::ValuesIn(ConformanceStores()),
                         [](const auto& info) { return info.param.name; });

} // namespace
