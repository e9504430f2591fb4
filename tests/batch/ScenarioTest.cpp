#include "batch/Scenario.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(Scenario, ReadingStopsAtTheFirstEmptyLine) {
    TempDir dir;
    struct Case {
        std::string bytes;
        CString text;
    };
    const Case cases[] = {
        {"A\r\nB\r\n\r\nC\r\n", "A,B"},
        {"\r\nA\r\n", ""},
        {"A,B\n", "A,B"},
        {"{A,B}\nC", "{A,B},C"},
        {" A \nB", " A ,B"},
        {"", ""},
        {"A\rB\n", "A\rB"}, // a bare CR is part of the name
    };
    for (const auto& c : cases) {
        WriteBytes(dir.File("s.ddts"), c.bytes);
        bool opened = false;
        EXPECT_EQ(batch::ReadScenario(dir.File("s.ddts"), &opened), c.text) << c.bytes;
        EXPECT_TRUE(opened);
    }
}

// A scenario typed in a Linux editor is UTF-8: its names are read as the
// text they spell, so that Cyrillic table names are found. A file in the
// program's own Windows-1251 reads as before, also where its bytes happen
// to form UTF-8 of letters Windows-1251 does not have.
TEST(Scenario, AUtf8FileGivesTheNamesItSpells) {
    TempDir dir;
    struct Case {
        std::string bytes;
        CString text;
    };
    const Case cases[] = {
        {"Клиенты\nТовары\n", cp1251::Rus("Клиенты,Товары")},
        {"\xEF\xBB\xBFКлиенты\r\nTable1\r\n", cp1251::Rus("Клиенты,Table1")},
        {"\xEF\xBB\xBFTable1\n", "Table1"},
        {"Счёт №1\n\nТовары\n", cp1251::Rus("Счёт №1")},
        {cp1251::Rus("Клиенты\r\nТовары\r\n"), cp1251::Rus("Клиенты,Товары")},
        {"\xD1\xB8\n", "\xD1\xB8"},         // "Сё" in Windows-1251, U+0478 in UTF-8
        {"\xC0\xC1\xC2\n", "\xC0\xC1\xC2"}, // "АБВ": no UTF-8 at all
        {"Клиенты\n" + cp1251::Rus("Товары\n"),
         "\xD0\x9A\xD0\xBB\xD0\xB8\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B," + cp1251::Rus("Товары")},
    };
    for (const auto& c : cases) {
        WriteBytes(dir.File("u.ddts"), c.bytes);
        EXPECT_EQ(batch::ReadScenario(dir.File("u.ddts")), c.text) << c.bytes;
    }
}

TEST(Scenario, WritingNormalisesTheList) {
    TempDir dir;
    struct Case {
        CString text;
        std::string bytes;
    };
    const Case cases[] = {
        {"A,B", "A\r\nB\r\n"},
        {"{A,B}", "A,B\r\n"}, // the braces go; reading it back gives two names
        {"A", "A\r\n"},
        {"A,,B", "A\r\n\r\nB\r\n"},
    };
    for (const auto& c : cases) {
        batch::WriteScenario(dir.File("w.ddts"), c.text);
        EXPECT_EQ(ReadBytes(dir.File("w.ddts")), c.bytes) << c.text;
    }
}

TEST(Scenario, UnreadableAndUnwritableFilesAreReportedAndLeftAlone) {
    TempDir dir;
    std::vector<CString> reports;
    auto old = platform::SetReportErrorHook([&](const CString& text) { reports.push_back(text); });
    bool opened = true;
    EXPECT_EQ(batch::ReadScenario(dir.File("none.ddts"), &opened), "");
    EXPECT_FALSE(opened);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("none.ddts"), std::string::npos);

    batch::WriteScenario(dir.File("no/such/dir/x.ddts"), "A");
    EXPECT_EQ(reports.size(), 2u);
    platform::SetReportErrorHook(std::move(old));
}
