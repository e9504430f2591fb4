#include "batch/CommandLine.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

using batch::CommandLineRequest;

namespace {
struct ParseCase {
    const char* line; // UTF-8, converted as main() converts it
    bool runs;
    CommandLineRequest want;
};

CString U(const char* utf8) {
    return cp1251::FromUtf8(utf8);
}
} // namespace

TEST(CommandLine, KeywordsAreMarkedAsTheWindowsProgramMarkedThem) {
    const ParseCase cases[] = {
        // Lower-case keywords: the first one stands at the start and needs no mark.
        {"mdb=c:\\db\\base.mdb ddt=c:\\out\\t.ddt table=Clients",
         true,
         {"c:\\db\\base.mdb", "c:\\out\\t.ddt", "", "Clients", "", "", 7, true}},
        // Capital keywords with lower-case extensions: the dots before "mdb"
        // and "ddt" are marked, so both values end up empty.
        {"MDB=c:\\db\\base.mdb DDT=c:\\out\\t.ddt TABLE=Clients",
         false,
         {"", "", "", "Clients", "", "", 7, true}},
        {"MDB=c:\\db\\base.MDB DDT=c:\\out\\t.DDT TABLE=Clients",
         true,
         {"c:\\db\\base.MDB", "c:\\out\\t.DDT", "", "Clients", "", "", 7, true}},
        // Spaces do not separate values.
        {"WHERE=Code > 10 TABLE=T MDB=a.MDB DDT=b.DDT",
         true,
         {"a.MDB", "b.DDT", "", "T", "", "Code > 10", 7, true}},
        // Mixed-case NOVIEW is not marked and stays part of the value before it.
        {"MDB=a.MDB DDT=b.DDT TABLE=T NoView", true, {"a.MDB", "b.DDT", "", "T NoView", "", "", 7, true}},
        {"MDB=a.MDB DDT=b.DDT NOVIEW", true, {"a.MDB", "b.DDT", "", "", "", "", 7, false}},
        {"MDB=a.MDB DDT=b.DDT MODE=abc", true, {"a.MDB", "b.DDT", "", "", "", "", 0, true}},
        {"MDB=a.MDB DDT=b.DDT MODE=31x", true, {"a.MDB", "b.DDT", "", "", "", "", 31, true}},
        {"MDB=a.MDB DDT=/out/ DDTS=/s.DDTS INDEX=PrimaryKey",
         true,
         {"a.MDB", "/out/", "/s.DDTS", "", "PrimaryKey", "", 7, true}},
        // Cyrillic values survive the conversion and the marking.
        {"MDB=/данные/база.MDB DDT=/tmp/к.DDT TABLE=Клиенты INDEX=ПоГороду",
         true,
         {"/данные/база.MDB", "/tmp/к.DDT", "", "Клиенты", "ПоГороду", "", 7, true}},
        // A keyword given twice takes the later value ($ separates too).
        {"MDB=a.MDB$DDT=b.DDT$ddt=c.DDT", true, {"a.MDB", "c.DDT", "", "", "", "", 7, true}},
        {"MDB=a.MDB", false, {"a.MDB", "", "", "", "", "", 7, true}},
        {"DDT=b.DDT TABLE=T", false, {"", "b.DDT", "", "T", "", "", 7, true}},
        {"", false, {}},
        {"$$$", false, {}},
        {"MDB", false, {}},
    };
    for (const auto& c : cases) {
        CommandLineRequest r;
        EXPECT_EQ(batch::ParseCommandLine(U(c.line), r) != FALSE, c.runs) << c.line;
        EXPECT_EQ(r.mdb, U(c.want.mdb.c_str())) << c.line;
        EXPECT_EQ(r.ddt, U(c.want.ddt.c_str())) << c.line;
        EXPECT_EQ(r.ddts, U(c.want.ddts.c_str())) << c.line;
        EXPECT_EQ(r.table, U(c.want.table.c_str())) << c.line;
        EXPECT_EQ(r.index, U(c.want.index.c_str())) << c.line;
        EXPECT_EQ(r.where, U(c.want.where.c_str())) << c.line;
        EXPECT_EQ(r.mode, c.want.mode) << c.line;
        EXPECT_EQ(r.view, c.want.view) << c.line;
    }
}

TEST(CommandLine, LongLinesAreTakenWhole) {
    std::string where(2000, 'x');
    CommandLineRequest r;
    ASSERT_TRUE(batch::ParseCommandLine("MDB=a.MDB DDT=b.DDT TABLE=T WHERE=" + where, r));
    EXPECT_EQ(r.where, where);
}
