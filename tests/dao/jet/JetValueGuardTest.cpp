// The Jet row encoder writes no value Jet cannot hold, whoever calls it:
// rows given straight to the store, past the DAO layer's conversions, are
// refused before a byte of the file changes.
#include "JetFixtures.h"
#include "WriteSupport.h"

#include "platform/Cp1251.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;
using namespace jettest;
using cp1251::Rus;

namespace {

DECIMAL Digits(std::uint64_t mantissa, int scale) {
    DECIMAL d;
    d.lo64 = mantissa;
    d.scale = static_cast<std::uint8_t>(scale);
    return d;
}

int FieldAt(const store::Table& table, const char* utf8) {
    const auto& fields = table.Fields();
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].m_strName == Rus(utf8))
            return static_cast<int>(i);
    ADD_FAILURE() << "no field " << utf8;
    return 0;
}

} // namespace

// On cyrillic.mdb (Jet 4) and on its Access 97 copy, whose ДЕС is currency.
class JetValueGuard : public ::testing::TestWithParam<ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetValueGuard, ::testing::ValuesIn(ClientsDatabases()), FormatName);

TEST_P(JetValueGuard, NumbersAndDatesJetCannotHoldNeverReachThePage) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const bool decimal = std::string(GetParam().format) == "Jet4";
    const std::string before = FileBytes(path);

    struct Case {
        const char* field;
        COleVariant value;
        const char* shown;
    };
    const Case cases[] = {
        {"ВЕС", COleVariant::R8(NAN), "NaN"},
        {"ВЕС", COleVariant::R8(INFINITY), "1,#INF"},
        {"ВЕС", COleVariant::R8(-INFINITY), "-1,#INF"},
        {"ДОЛЯ", COleVariant::R4(NAN), "NaN"},
        {"ДОЛЯ", COleVariant::R4(-INFINITY), "-1,#INF"},
        {"ДАТА", COleVariant::Date(NAN), "NaN"},
        {"ДАТА", COleVariant::Date(2958466.0), "2958466"}, // 1 January 10000
        {"ДАТА", COleVariant::Date(-657435.0), "-657435"}, // 31 December 99
        {"ДАТА", COleVariant::Date(-1e300), "-1E+300"},
        {"ДЕС", COleVariant::Decimal(Digits(10000000000000000000ull, 4)),
         "1000000000000000,0000"},                                                       // 20 digits
        {"ДЕС", COleVariant::Decimal(Digits(100000000000000ull, 0)), "100000000000000"}, // 19 at scale 4
    };
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(Rus("Клиенты"), true);
        const int code = FieldAt(*table, "ШИФР"), key = FieldAt(*table, "КОД");
        store::RowId firstId = 0;
        store::Row first;
        {
            auto cursor = table->Scan(-1);
            ASSERT_TRUE(cursor->Next(firstId, first));
        }
        for (const auto& c : cases) {
            if (!decimal && std::string(c.field) == "ДЕС")
                continue;
            for (bool change : {false, true}) {
                SCOPED_TRACE(std::string(c.field) + " " + c.shown +
                             (change ? " by a change" : " in a new row"));
                store::Row row = first;
                row[FieldAt(*table, c.field)] = c.value;
                try {
                    if (change) {
                        table->Update(firstId, row);
                    } else {
                        row[code] = COleVariant::Text(Rus("Ш-СТРАЖ"));
                        row[key] = COleVariant::Null();
                        table->Insert(row);
                    }
                    ADD_FAILURE() << "written";
                } catch (const CDaoException& e) {
                    EXPECT_EQ(e.m_nErrorCode, daoerr::kTypeConversion);
                    const CString text = e.GetErrorMessage();
                    EXPECT_NE(text.find(Rus("'") + Rus(c.field) + "'"), CString::npos)
                        << cp1251::ToUtf8(text);
                    EXPECT_NE(text.find(Rus("«") + Rus(c.shown) + Rus("»")), CString::npos)
                        << cp1251::ToUtf8(text);
                }
            }
        }
        db->Commit();
    }
    EXPECT_TRUE(FileBytes(path) == before) << "a refused row changed the file";

    // The edges themselves are values: the first and the last day, and a
    // decimal of all eighteen digits.
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(Rus("Клиенты"), true);
        store::RowId id = 0;
        store::Row row;
        {
            auto cursor = table->Scan(-1);
            ASSERT_TRUE(cursor->Next(id, row));
        }
        row[FieldAt(*table, "ДАТА")] = COleVariant::Date(-657434.5); // noon of 1 January 100
        if (decimal)
            row[FieldAt(*table, "ДЕС")] = COleVariant::Decimal(Digits(999999999999999999ull, 4));
        row[FieldAt(*table, "ВЕС")] = COleVariant::R8(-1.7976931348623157e308);
        EXPECT_NO_THROW(table->Update(id, row));
        row[FieldAt(*table, "ДАТА")] = COleVariant::Date(2958465.999988426); // 31.12.9999 23:59:59
        EXPECT_NO_THROW(table->Update(id, row));
        db->Commit();
        store::Row back;
        table->Read(id, back);
        EXPECT_EQ(back[FieldAt(*table, "ДАТА")], COleVariant::Date(2958465.999988426));
        if (decimal) {
            EXPECT_EQ(back[FieldAt(*table, "ДЕС")], COleVariant::Decimal(Digits(999999999999999999ull, 4)));
        }
    }
    EXPECT_FALSE(FileBytes(path) == before);
}

// A row given with values that are not in their stored form (a counter,
// a Boolean and a memo not given, a decimal at another scale) is stored in
// that form, by the index too, and the row the caller gave stays as it was;
// the values around the ones put into their form are stored as given.
TEST_P(JetValueGuard, ValuesOutOfTheirStoredFormAreStoredInItAndTheGivenRowStays) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const bool decimal = std::string(GetParam().format) == "Jet4";
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(Rus("Клиенты"), true);
    const int counter = FieldAt(*table, "КОД"), code = FieldAt(*table, "ШИФР"), name = FieldAt(*table, "ИМЯ"),
              flag = FieldAt(*table, "ФЛАГ"), note = FieldAt(*table, "ПРИМ"), number = FieldAt(*table, "ДЕС");
    int byCode = -1;
    for (size_t i = 0; i < table->Indexes().size(); ++i)
        if (table->Indexes()[i].m_pFieldInfos.size() == 1 &&
            table->Indexes()[i].m_pFieldInfos[0].m_strName == Rus("ШИФР"))
            byCode = static_cast<int>(i);
    ASSERT_GE(byCode, 0);
    store::Row row;
    {
        store::RowId first = 0;
        auto cursor = table->Scan(-1);
        ASSERT_TRUE(cursor->Next(first, row));
    }
    row[counter] = COleVariant::Null();
    row[code] = COleVariant::Text("Z1");
    row[flag] = COleVariant();
    row[note] = COleVariant();
    if (decimal)
        row[number] = COleVariant::Decimal(Digits(12345, 1));
    const store::Row given = row;
    const store::RowId id = table->Insert(row);
    EXPECT_TRUE(row == given) << "the given row was changed";
    store::Row back;
    table->Read(id, back);
    EXPECT_EQ(back[counter].vt, VT_I4);
    EXPECT_GT(back[counter].lVal, 0);
    EXPECT_EQ(back[flag], COleVariant::Bool(false));
    EXPECT_TRUE(back[note].IsNull());
    if (decimal) {
        EXPECT_EQ(back[number], COleVariant::Decimal(Digits(12345000, 4)));
    }
    for (int i = 0; i < static_cast<int>(given.size()); ++i)
        if (i != counter && i != flag && i != note && (i != number || !decimal)) {
            EXPECT_EQ(back[i], given[i]) << cp1251::ToUtf8(table->Fields()[i].m_strName);
        }
    store::RowId found = 0;
    ASSERT_TRUE(table->Seek(byCode, {COleVariant::Text("Z1")}, found));
    EXPECT_EQ(found, id);

    // A change without the counter keeps the stored one.
    store::Row change = back;
    change[counter] = COleVariant();
    change[flag] = COleVariant::Null();
    change[name] = COleVariant::Text(Rus("другое имя"));
    if (decimal)
        change[number] = COleVariant::Decimal(Digits(5, 0));
    const store::Row changeGiven = change;
    table->Update(id, change);
    EXPECT_TRUE(change == changeGiven) << "the given row was changed";
    store::Row after;
    table->Read(id, after);
    EXPECT_EQ(after[counter], back[counter]);
    EXPECT_EQ(after[flag], COleVariant::Bool(false));
    EXPECT_EQ(after[name], COleVariant::Text(Rus("другое имя")));
    if (decimal) {
        EXPECT_EQ(after[number], COleVariant::Decimal(Digits(50000, 4)));
    }
    for (int i = 0; i < static_cast<int>(given.size()); ++i)
        if (i != name && (i != number || !decimal)) {
            EXPECT_EQ(after[i], back[i]) << cp1251::ToUtf8(table->Fields()[i].m_strName);
        }
    table.reset();
    db->Commit();
    db.reset();
    ExpectWholeAndAgreeing(path);
}

// A change answers for the values it changes: a stored value Jet would not
// take today (another program's, or damage: a date out of its years, a
// double that is not a number and so never equal to itself) stays as it
// is, byte for byte, when a change of the row leaves it alone, and the
// change is written. A change of that value itself is still refused.
TEST_P(JetValueGuard, AStoredValueJetWouldRefuseStaysWhenAChangeLeavesItAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* field;
        COleVariant (*make)(double);
        double refusedStored, refusedGiven;
    };
    const Case cases[] = {
        {"ДАТА", &COleVariant::Date, -693593.0, -693594.0},
        {"ВЕС", &COleVariant::R8, nan, -nan},
    };
    // Equal to the last bit: NaN is not equal to itself.
    const auto same = [](const COleVariant& a, const COleVariant& b) {
        return a.vt == b.vt && std::memcmp(&a.dblVal, &b.dblVal, sizeof a.dblVal) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        TempDir dir;
        const std::string path = GetParam().make(dir);
        if (path.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        // A value of a pattern found once in the file, written by us, then
        // made the refused one in place.
        const double marked = 12345.671875;
        store::RowId id = 0;
        {
            auto db = store::jet::Open(cp1251::FromUtf8(path), false);
            auto table = db->OpenTable(Rus("Клиенты"), true);
            store::Row row;
            {
                auto cursor = table->Scan(-1);
                ASSERT_TRUE(cursor->Next(id, row));
            }
            row[FieldAt(*table, c.field)] = c.make(marked);
            table->Update(id, row);
            table.reset();
            db->Commit();
        }
        {
            std::string bytes = FileBytes(path);
            char pattern[8], patch[8];
            std::memcpy(pattern, &marked, 8);
            std::memcpy(patch, &c.refusedStored, 8);
            const std::size_t at = bytes.find(std::string(pattern, 8));
            ASSERT_NE(at, std::string::npos);
            ASSERT_EQ(bytes.find(std::string(pattern, 8), at + 1), std::string::npos);
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(at));
            file.write(patch, 8);
            ASSERT_TRUE(file.good());
        }
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(Rus("Клиенты"), true);
        const int field = FieldAt(*table, c.field), name = FieldAt(*table, "ИМЯ");
        store::Row stored;
        table->Read(id, stored);
        ASSERT_TRUE(same(stored[field], c.make(c.refusedStored)));
        for (bool asRead : {false, true}) {
            SCOPED_TRACE(asRead ? "as read" : "read again");
            store::Row change = stored;
            change[name] = COleVariant::Text(asRead ? Rus("имя при чтении") : Rus("имя заново"));
            if (asRead) {
                store::Row read;
                table->Read(id, read);
                EXPECT_NO_THROW(table->UpdateAsRead(id, change, read));
            } else {
                EXPECT_NO_THROW(table->Update(id, change));
            }
            store::Row back;
            table->Read(id, back);
            EXPECT_EQ(back[name], change[name]);
            EXPECT_TRUE(same(back[field], c.make(c.refusedStored)));
            stored = back;
        }
        store::Row refused = stored;
        refused[field] = c.make(c.refusedGiven);
        try {
            table->Update(id, refused);
            ADD_FAILURE() << "written";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kTypeConversion);
        }
        store::Row back;
        table->Read(id, back);
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_TRUE(static_cast<int>(i) == field ? same(back[i], stored[i]) : back[i] == stored[i])
                << cp1251::ToUtf8(table->Fields()[i].m_strName);
        }
        table.reset();
        db->Commit();
    }
}
