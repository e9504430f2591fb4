// The text of an Access 97 file is one byte a character in the code page
// the file declares, and its keys follow those bytes. The program's own
// text is Windows-1251: what the file's code page holds is written and
// reads back the same, through our reader and mdbtools, and is found by
// its index; a character the code page lacks refuses its record, naming
// the field and the character, and leaves the file as it was; a code page
// the writer does not know is refused before anything is written.
#include "JetFixtures.h"
#include "WriteSupport.h"
#include "support/JetTableMaker.h"

#include "dao/jet/KeyEncoder.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

using namespace jettest;
using cp1251::Rus;

namespace {

struct Value {
    const char* text; // UTF-8
    bool taken;
};

struct CodePageCase {
    int codePage;
    std::vector<Value> values;
};

void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << c.codePage;
}

class JetCodePage : public ::testing::TestWithParam<CodePageCase> {};

int IndexNamed(store::Table& table, const char* name) {
    for (std::size_t i = 0; i < table.Indexes().size(); ++i)
        if (table.Indexes()[i].m_strName == name)
            return static_cast<int>(i);
    ADD_FAILURE() << "no index " << name;
    return 0;
}

TEST_P(JetCodePage, TextIsWrittenInTheFilesCodePageOrRefused) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet3/testV1997.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    if (GetParam().codePage != 1252)
        SetCodePage(path, GetParam().codePage);
    // Table1: A text (primary key), B text (indexed), numbers, a Boolean.
    int n = 0;
    for (const Value& v : GetParam().values) {
        SCOPED_TRACE(v.text);
        const std::string before = FileBytes(path);
        const CString text = Rus(v.text);
        {
            auto db = store::jet::Open(cp1251::FromUtf8(path), false);
            auto table = db->OpenTable("Table1", true);
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[0] = COleVariant::Text("key " + std::to_string(++n));
            row[1] = COleVariant::Text(text);
            row[8] = COleVariant::Bool(true);
            try {
                table->Insert(row);
                EXPECT_TRUE(v.taken) << "written";
            } catch (const CDaoException& e) {
                EXPECT_FALSE(v.taken) << cp1251::ToUtf8(e.GetErrorMessage());
                const CString message = e.GetErrorMessage();
                EXPECT_EQ(e.m_nErrorCode, daoerr::kTypeConversion);
                EXPECT_NE(message.find("'B'"), CString::npos) << cp1251::ToUtf8(message);
                EXPECT_NE(message.find(std::to_string(GetParam().codePage)), CString::npos)
                    << cp1251::ToUtf8(message);
            }
            db->Commit();
            // The index finds what was written, and a text the file cannot
            // hold is in none of its rows.
            store::RowId id = 0;
            EXPECT_EQ(table->Seek(IndexNamed(*table, "B"), {COleVariant::Text(text)}, id), v.taken);
            if (v.taken) {
                store::Row back;
                table->Read(id, back);
                EXPECT_EQ(back[1], COleVariant::Text(text));
            }
        }
        if (!v.taken) {
            EXPECT_TRUE(FileBytes(path) == before) << "a refused record changed the file";
        }
    }
    ExpectWholeAndAgreeing(path);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, JetCodePage,
    ::testing::Values(
        // Windows-1252 has the Latin letters and the signs both pages share.
        CodePageCase{1252,
                     {{"plain Latin text", true},
                      {"price €5 – «ok» № 1", false},
                      {"price €5 – «ok» “quoted” ‰", true},
                      {"Жук", false},
                      {"mixed Жук", false}}},
        CodePageCase{1251, {{"Жук и ёлка", true}, {"ЁЛКА", true}, {"price €5 – «ok» № 1", true}}}),
    [](const auto& info) { return std::to_string(info.param.codePage); });

// Access 97's General order is one of bytes, read as Windows-1252 whatever
// the file's code page: a Windows-1251 file's Cyrillic text has the key of
// the Western letters its bytes stand for in Windows-1252.
TEST(JetCodePage, Access97KeysFollowTheStoredBytes) {
    struct Case {
        int codePage;
        const char* text;      // UTF-8, the program's text
        std::u16string as1252; // the same bytes read as Windows-1252
    };
    const Case cases[] = {
        {1251, "Жук", u"\u00C6\u00F3\u00EA"},
        {1251, "ёлка", u"\u00B8\u00EB\u00EA\u00E0"},
        {1251, "Price 5", u"Price 5"},
        {1252, "price €5 – ok", u"price \u20AC5 \u2013 ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        store::jet::Header header;
        header.format = store::jet::Format::Jet3();
        header.codePage = c.codePage;
        header.sortOrder = 1033;
        store::jet::ColumnDef column;
        column.type = store::jet::kColText;
        column.sortOrder = 1033;
        column.length = 50;
        for (bool ascending : {true, false}) {
            store::jet::KeyBytes key;
            bool impossible = false;
            store::jet::AppendColumnKey(key, header, column, COleVariant::Text(Rus(c.text)), ascending,
                                        impossible);
            store::jet::KeyBytes expected{static_cast<std::uint8_t>(ascending ? 0x7F : 0x80)};
            const store::jet::KeyBytes text = store::jet::EncodeGeneral97Text(c.as1252, ascending);
            expected.insert(expected.end(), text.begin(), text.end());
            EXPECT_EQ(key, expected);
            EXPECT_FALSE(impossible);
        }
    }
}

// A code page the writer does not know: the table is not opened for
// writing, and the file is left as it was.
TEST(JetCodePage, AnUnknownCodePageIsRefusedBeforeAnyWrite) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet3/testV1997.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    SetCodePage(path, 1250);
    const std::string before = FileBytes(path);
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        try {
            db->OpenTable("Table1", true);
            ADD_FAILURE() << "opened for writing";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kNotUpdatable);
            EXPECT_NE(e.GetErrorMessage().find("1250"), CString::npos) << cp1251::ToUtf8(e.GetErrorMessage());
        }
        EXPECT_EQ(db->OpenTable("Table1", false)->RowCount(), 2);
    }
    EXPECT_TRUE(FileBytes(path) == before);
}

} // namespace
