/*
 * Runs ParseCommandLine over tables of whole command lines and compares the request it fills, or
 * looks for a part of the error text. Check does this for both tables; lines and wanted values are
 * written in UTF-8 and pass through U, because the parser works on Windows-1251. The last test
 * goes without a table to see that a long value is not cut.
 */
#include "batch/CommandLine.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

using batch::CommandLineRequest;

namespace {
struct ParseCase {
    const char* line; // UTF-8, converted as main() converts it
    bool runs;
    // Filled in the order mdb, ddt, ddts, table, index, where, mode, view. Not read when an error
    // text is given.
    CommandLineRequest want;
    const char* error = ""; // a part of the error text; "" for none
};

CString U(const char* utf8) {
    return cp1251::FromUtf8(utf8);
}

void Check(const ParseCase& c) {
    // Names the command line in a failure message, since all cases fail at the same places in the
    // code.
    SCOPED_TRACE(c.line);
    CommandLineRequest r;
    const bool error = *c.error != 0;
    // A line in error must return a true value too, whatever "runs" holds, so that the caller goes
    // on to RunCommandLine, which tells the user.
    EXPECT_EQ(batch::ParseCommandLine(U(c.line), r) != FALSE, c.runs || error);
    if (error) {
        EXPECT_NE(r.error.find(U(c.error)), CString::npos) << cp1251::ToUtf8(r.error);
        return;
    }
    EXPECT_EQ(r.error, CString()) << cp1251::ToUtf8(r.error);
    EXPECT_EQ(r.mdb, U(c.want.mdb.c_str()));
    EXPECT_EQ(r.ddt, U(c.want.ddt.c_str()));
    EXPECT_EQ(r.ddts, U(c.want.ddts.c_str()));
    EXPECT_EQ(r.table, U(c.want.table.c_str()));
    EXPECT_EQ(r.index, U(c.want.index.c_str()));
    EXPECT_EQ(r.where, U(c.want.where.c_str()));
    EXPECT_EQ(r.mode, c.want.mode);
    EXPECT_EQ(r.view, c.want.view);
}
} // namespace

// A value ends only where a blank is followed by a keyword: in "WHERE=Name='x'and table=T" it is
// "Name='x'and", while the "mdb=" in "TABLE=x.mdb=y" follows a point and stays in the value.
// Blanks before the next keyword or the end of the line are dropped. A run needs both MDB and DDT,
// yet a line with only one of them still fills the fields it names.
TEST(CommandLine, KeywordsStandWhereAnArgumentStartsAndValuesRunToTheNext) {
    const ParseCase cases[] = {
        // Linux paths and extensions in lower case: the keywords inside them are no keywords.
        {"MDB=/data/base.mdb DDT=/tmp/clients.ddt TABLE=Клиенты",
         true,
         {"/data/base.mdb", "/tmp/clients.ddt", "", "Клиенты", "", "", 7, true}},
        {"mdb=/data/copy.mdb ddt=/tmp/clients.ddt mode=5 noview",
         true,
         {"/data/copy.mdb", "/tmp/clients.ddt", "", "", "", "", 5, false}},
        // DDTS before DDT no longer swallows it.
        {"MDB=/data/base.mdb DDTS=/data/tables.ddts DDT=/tmp/out/",
         true,
         {"/data/base.mdb", "/tmp/out/", "/data/tables.ddts", "", "", "", 7, true}},
        // Windows lines as they were written, both letter cases.
        {"mdb=c:\\db\\base.mdb ddt=c:\\out\\t.ddt table=Clients",
         true,
         {"c:\\db\\base.mdb", "c:\\out\\t.ddt", "", "Clients", "", "", 7, true}},
        {"MDB=c:\\db\\base.mdb DDT=c:\\out\\t.ddt TABLE=Clients",
         true,
         {"c:\\db\\base.mdb", "c:\\out\\t.ddt", "", "Clients", "", "", 7, true}},
        {"MDB=c:\\db\\base.MDB DDT=c:\\out\\t.DDT TABLE=Clients",
         true,
         {"c:\\db\\base.MDB", "c:\\out\\t.DDT", "", "Clients", "", "", 7, true}},
        // Spaces between the shell's arguments stay in the value.
        {"WHERE=Code > 10 TABLE=T MDB=a.mdb DDT=b.ddt",
         true,
         {"a.mdb", "b.ddt", "", "T", "", "Code > 10", 7, true}},
        {"MDB=/my data/base.mdb DDT=/tmp/x y.ddt",
         true,
         {"/my data/base.mdb", "/tmp/x y.ddt", "", "", "", "", 7, true}},
        {"MDB=a.mdb   DDT=b.ddt\t", true, {"a.mdb", "b.ddt", "", "", "", "", 7, true}},
        // Only capitals or all lower case, followed by "=", where an argument starts.
        {"MDB=a.mdb DDT=b.ddt TABLE=T NoView", true, {"a.mdb", "b.ddt", "", "T NoView", "", "", 7, true}},
        {"MDB=a.mdb DDT=b.ddt TABLE=T NOVIEWS", true, {"a.mdb", "b.ddt", "", "T NOVIEWS", "", "", 7, true}},
        {"MDB=a.mdb DDT=b.ddt TABLE=T Index=X", true, {"a.mdb", "b.ddt", "", "T Index=X", "", "", 7, true}},
        {"MDB=a.mdb DDT=b.ddt TABLE=T INDEX =X", true, {"a.mdb", "b.ddt", "", "T INDEX =X", "", "", 7, true}},
        {"MDB=a.mdb DDT=b.ddt WHERE=Name='x'and table=T",
         true,
         {"a.mdb", "b.ddt", "", "T", "", "Name='x'and", 7, true}},
        {"MDB=a.mdb DDT=b.ddt TABLE=x.mdb=y", true, {"a.mdb", "b.ddt", "", "x.mdb=y", "", "", 7, true}},
        {"MDB=a.mdb DDT=b.ddt NOVIEW", true, {"a.mdb", "b.ddt", "", "", "", "", 7, false}},
        {"NOVIEW MDB=a.mdb DDT=b.ddt", true, {"a.mdb", "b.ddt", "", "", "", "", 7, false}},
        // "$" is an ordinary character now.
        {"MDB=a.MDB$DDT=b.DDT", false, {"a.MDB$DDT=b.DDT", "", "", "", "", "", 7, true}},
        // A keyword given twice takes the later value; the defaults stand.
        {"MDB=a.mdb DDT=b.ddt ddt=c.ddt", true, {"a.mdb", "c.ddt", "", "", "", "", 7, true}},
        {"MDB=a.mdb DDT=/out/ DDTS=/s.ddts INDEX=PrimaryKey",
         true,
         {"a.mdb", "/out/", "/s.ddts", "", "PrimaryKey", "", 7, true}},
        {"MDB=a.mdb DDT=b.ddt INDEX=", true, {"a.mdb", "b.ddt", "", "", "", "", 7, true}},
        {"MDB=/данные/база.mdb DDT=/tmp/к.ddt TABLE=Клиенты INDEX=ПоГороду",
         true,
         {"/данные/база.mdb", "/tmp/к.ddt", "", "Клиенты", "ПоГороду", "", 7, true}},
        // Modes: a whole number from 0 to 31.
        {"MDB=a.mdb DDT=b.ddt MODE=0", true, {"a.mdb", "b.ddt", "", "", "", "", 0, true}},
        {"MDB=a.mdb DDT=b.ddt MODE=31", true, {"a.mdb", "b.ddt", "", "", "", "", 31, true}},
        {"MDB=a.mdb DDT=b.ddt MODE=007", true, {"a.mdb", "b.ddt", "", "", "", "", 7, true}},
        // Nothing asked for: the main dialog, or the usage on a terminal.
        {"MDB=a.mdb", false, {"a.mdb", "", "", "", "", "", 7, true}},
        {"DDT=b.ddt TABLE=T", false, {"", "b.ddt", "", "T", "", "", 7, true}},
        {"", false, {}},
        {"MDB", false, {}},
        {"/home/user/clients.ddt", false, {}},
    };
    for (const auto& c : cases)
        Check(c);
}

// Stray text shows up before the first keyword or after NOVIEW, which takes no value; after the
// other keywords it is part of the value. A bad MODE is an error even without MDB and DDT. An
// empty TABLE= is refused, although the table above accepts an empty INDEX=.
TEST(CommandLine, LinesThatCannotBeMeantAreErrorsThatSayWhy) {
    // Only fills the place before the error text: Check returns before it compares the wanted
    // fields.
    const CommandLineRequest none;
    const ParseCase cases[] = {
        {"MDB=a.mdb DDT=b.ddt MODE=abc", false, none, "MODE=«abc»"},
        {"MDB=a.mdb DDT=b.ddt MODE=31x", false, none, "MODE=«31x»"},
        {"MDB=a.mdb DDT=b.ddt MODE=32", false, none, "MODE=«32»"},
        {"MDB=a.mdb DDT=b.ddt MODE=-1", false, none, "MODE=«-1»"},
        {"MDB=a.mdb DDT=b.ddt MODE=", false, none, "MODE=«»"},
        {"MDB=a.mdb DDT=b.ddt MODE=99999999999", false, none, "MODE=«99999999999»"},
        {"MDB=a.mdb DDT=b.ddt TABLE=", false, none, "TABLE= дано без имени таблицы"},
        {"TABLE=  MDB=a.mdb DDT=b.ddt", false, none, "TABLE= дано без имени таблицы"},
        {"MODE=x", false, none, "MODE=«x»"},
        // Text that belongs to no keyword.
        {"Table=T MDB=a.mdb DDT=b.ddt", false, none, "непонятный текст «Table=T»"},
        {"export MDB=a.mdb DDT=b.ddt", false, none, "непонятный текст «export»"},
        {"MDB=a.mdb DDT=b.ddt NOVIEW please", false, none, "непонятный текст «please»"},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(CommandLine, LongLinesAreTakenWhole) {
    std::string where(2000, 'x');
    CommandLineRequest r;
    // The line is plain ASCII, the same bytes in UTF-8 and Windows-1251, so it needs no U.
    ASSERT_TRUE(batch::ParseCommandLine("MDB=a.MDB DDT=b.DDT TABLE=T WHERE=" + where, r));
    EXPECT_EQ(r.where, where);
}
