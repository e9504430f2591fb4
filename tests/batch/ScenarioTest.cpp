#include "batch/Scenario.h"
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
