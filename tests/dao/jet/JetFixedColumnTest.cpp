// Fixed-length text and binary fields, in both formats: a value shorter
// than its field fills it (text with spaces, binary with zero bytes) and
// reads back so, through our reader and mdbtools alike; one longer (a
// variable text's too, compressed or not) is refused and leaves the file as
// it was; the index over a fixed text finds
// its rows by the text without the filling.
#include "JetFixtures.h"
#include "WriteSupport.h"
#include "support/JetTableMaker.h"

#include "dao/jet/Format.h"
#include "dao/jet/Integrity.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <map>

using namespace jettest;
using namespace store::jet;

namespace {

struct FixedCase {
    const char* format;
    const char* file; // an Access-made file, relative to mdb/
};

void PrintTo(const FixedCase& c, std::ostream* os) {
    *os << c.format;
}

class JetFixedColumns : public ::testing::TestWithParam<FixedCase> {};

COleVariant Text(const char* s) {
    return COleVariant::Text(cp1251::Rus(s));
}

store::Row Record(long id, const COleVariant& code, const COleVariant& tag, const COleVariant& raw,
                  const char* name) {
    return {COleVariant::I4(static_cast<std::int32_t>(id)),
            code,
            tag,
            raw,
            Text(name),
            COleVariant::Bool(id % 2)};
}

TEST_P(JetFixedColumns, ShortValuesFillTheirFieldLongOnesAreRefused) {
    TempDir dir;
    const std::string path = CopyFixture(dir, GetParam().file);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    MakeTable(path, {"Fixed",
                     {{"ID", kColLong},
                      {"Code", kColText, 8, true},
                      {"Tag", kColText, 3, true},
                      {"Raw", kColBinary, 6, true},
                      {"Name", kColText, 30},
                      {"Flag", kColBoolean}},
                     {{"PrimaryKey", {{"ID", false}}, true}, {"ByCode", {{"Code", false}}, false, true}}});
    const std::vector<std::uint8_t> six{1, 2, 3, 4, 5, 6}, two{0xAB, 0xCD};
    struct Row {
        long id;
        COleVariant code, tag, raw;
        const char* name;
        // What reads back.
        COleVariant code2, tag2, raw2;
    };
    const Row rows[] = {
        {1, Text("A1"), Text("x"), COleVariant::Bytes(two), "short values", Text("A1      "), Text("x  "),
         COleVariant::Bytes({0xAB, 0xCD, 0, 0, 0, 0})},
        {2, Text("B2345678"), Text("abc"), COleVariant::Bytes(six), "whole values", Text("B2345678"),
         Text("abc"), COleVariant::Bytes(six)},
        {3, Text("C3"), COleVariant::Null(), COleVariant::Null(), "Null values", Text("C3      "),
         COleVariant::Null(), COleVariant::Null()},
        {4, Text(""), Text(" "), COleVariant::Bytes({}), "empty values", Text("        "), Text("   "),
         COleVariant::Bytes({0, 0, 0, 0, 0, 0})},
    };
    {
        auto db = Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable("Fixed", true);
        std::vector<store::RowId> ids;
        for (const Row& r : rows)
            ids.push_back(table->Insert(Record(r.id, r.code, r.tag, r.raw, r.name)));
        // A change of a fixed value writes it in place, filled again.
        store::Row changed;
        table->Read(ids[1], changed);
        changed[2] = Text("q");
        table->Update(ids[1], changed);
        db->Commit();
    }
    const std::string before = FileBytes(path);
    struct Refused {
        const char* what;
        std::size_t column;
        COleVariant value;
    };
    const Refused refused[] = {
        {"text longer than its field", 1, Text("D23456789")},
        {"binary longer than its field", 3, COleVariant::Bytes({1, 2, 3, 4, 5, 6, 7})},
        // Stored compressed, 31 characters take fewer bytes than 30 would
        // uncompressed: the field still holds 30 characters.
        {"variable text longer than its field", 4, COleVariant::Text(std::string(31, 'n'))},
    };
    {
        auto db = Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable("Fixed", true);
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.what);
            store::Row row = Record(9, Text("E9"), Text("e"), COleVariant::Bytes(two), "refused");
            row[r.column] = r.value;
            try {
                table->Insert(row);
                ADD_FAILURE() << "written";
            } catch (const CDaoException& e) {
                EXPECT_EQ(e.m_nErrorCode, daoerr::kFieldTooSmall) << cp1251::ToUtf8(e.GetErrorMessage());
            }
        }
        db->Commit();
    }
    EXPECT_TRUE(FileBytes(path) == before) << "a refused record changed the file";

    auto db = Open(cp1251::FromUtf8(path), true);
    auto table = db->OpenTable("Fixed", false);
    EXPECT_EQ(table->Fields()[1].m_lAttributes & dbFixedField, dbFixedField);
    EXPECT_EQ(table->Fields()[1].m_lSize, 8);
    int byCode = -1;
    for (std::size_t i = 0; i < table->Indexes().size(); ++i)
        if (table->Indexes()[i].m_strName == "ByCode")
            byCode = static_cast<int>(i);
    ASSERT_GE(byCode, 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        store::RowId id = 0;
        // Found by the value as given: the filling is not part of the key.
        ASSERT_TRUE(table->Seek(byCode, {r.code}, id));
        store::Row back;
        table->Read(id, back);
        EXPECT_EQ(back[0], COleVariant::I4(static_cast<std::int32_t>(r.id)));
        EXPECT_EQ(back[1], r.code2);
        EXPECT_EQ(back[2], r.id == 2 ? Text("q  ") : r.tag2);
        EXPECT_EQ(back[3], r.raw2);
        EXPECT_EQ(back[4], Text(r.name));
    }
    db.reset();
    ExpectWholeAndAgreeing(path);
}

// The fixed text of a table Access itself made takes new and changed rows.
TEST(JetFixedText, AnAccessMadeFixedTextTakesRows) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet4/fixedTextTestV2000.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    {
        auto db = Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable("users", true);
        store::Row row;
        store::RowId id = 0;
        {
            auto cursor = table->Scan(-1);
            ASSERT_TRUE(cursor->Next(id, row));
        }
        row[8] = Text("Y");
        table->Update(id, row);
        row[0] = COleVariant::I4(3);
        row[1] = Text("third");
        row[8] = Text("");
        table->Insert(row);
        db->Commit();
    }
    auto db = Open(cp1251::FromUtf8(path), true);
    auto table = db->OpenTable("users", false);
    std::map<long, CString> flags;
    auto cursor = table->Scan(-1);
    store::RowId id = 0;
    store::Row row;
    while (cursor->Next(id, row))
        flags[row[0].lVal] = row[8].bstrVal;
    EXPECT_EQ(flags, (std::map<long, CString>{{1, "Y"}, {2, "N"}, {3, " "}}));
    db.reset();
    ExpectWholeAndAgreeing(path);
}

INSTANTIATE_TEST_SUITE_P(Formats, JetFixedColumns,
                         ::testing::Values(FixedCase{"Jet4", "jet4/empty.mdb"},
                                           FixedCase{"Jet3", "jet3/queryTestV1997.mdb"}),
                         [](const auto& info) { return std::string(info.param.format); });

} // namespace
