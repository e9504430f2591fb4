// Row states as Access writes them: a deleted row's offset carries both
// flags (0xC000), a row that moved keeps a pointer flagged 0x4000 where it
// stood, and its data where it went is flagged 0x8000 so that scans pass
// it over. Rows that grow again and again, shrink, and have their long
// values replaced: after each step every reader lists each record once
// (mdbtools as well as we), and our integrity check finds every moved row
// and every long value referenced exactly once.
#include "JetFixtures.h"
#include "WriteSupport.h"

#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace jettest;
using cp1251::Rus;

namespace {

class JetRowStates : public ::testing::TestWithParam<ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetRowStates, ::testing::ValuesIn(ClientsDatabases()), FormatName);

TEST_P(JetRowStates, RowsThatMoveAgainAndAgainAreListedOnce) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const RowFlags original = CountRowFlags(path);
    constexpr int kRows = 150;
    std::vector<store::RowId> ids;
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(Rus("Клиенты"), true);
        for (int i = 0; i < kRows; ++i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('R', i));
            row[2] = COleVariant::Text(Words(static_cast<unsigned>(i), 3));
            row[6] = COleVariant::Bool(true);
            ids.push_back(table->Insert(row));
        }
    }
    ExpectWholeAndAgreeing(path);
    // Each step changes every row; the names grow past their slot (a first
    // move, a second, a third), shrink (back into the slot they have), and
    // the notes go from none to inline, to a long-value row, to a chain of
    // them, and back.
    struct Step {
        const char* what;
        std::size_t name, note;
    };
    const Step steps[] = {
        {"first move", 20, 0},
        {"second move", 35, 30},
        {"third move, a long value", 50, 900},
        {"shrinks where it is", 8, 900},
        {"a chained long value", 8, 9000},
        {"moves again", 50, 40},
        {"the long value shorter", 50, 2000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        {
            auto db = store::jet::Open(cp1251::FromUtf8(path), false);
            auto table = db->OpenTable(Rus("Клиенты"), true);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                store::Row row;
                table->Read(ids[i], row);
                row[2] = COleVariant::Text(Words(static_cast<unsigned>(i) * 7 + s.name, s.name));
                row[12] =
                    s.note ? COleVariant::Text(Words(static_cast<unsigned>(i), s.note)) : COleVariant::Null();
                table->Update(ids[i], row);
            }
            EXPECT_EQ(table->RowCount(), 600 + kRows);
        }
        ExpectWholeAndAgreeing(path);
        const RowFlags now = CountRowFlags(path);
        EXPECT_EQ(now.moved - original.moved, now.pointers - original.pointers)
            << "moved data without the one pointer to it";
    }
    // The moves left pointers behind and the replaced places deleted.
    const RowFlags last = CountRowFlags(path);
    EXPECT_GT(last.pointers - original.pointers, kRows / 2);
    EXPECT_GT(last.deleted - original.deleted, kRows);
}

} // namespace
