// Rows of one data page changed in place, on pages of both page sizes: a
// deleted row keeps its number with no bytes (deleted rows at the end leave
// the offset table, all but one), rows shrink and grow, new rows take the number of a
// deleted one, and every other row keeps its number and its bytes; the
// free-space field follows, and a page whose rows are not in Access's order
// is only flagged and appended to.
#include "dao/jet/DataPage.h"
#include "dao/jet/PageRows.h"
#include "dao/jet/RowEncoder.h"

#include <gtest/gtest.h>

#include <optional>

using namespace store::jet;

namespace {

// What the page should hold: each row's bytes, or nothing once deleted.
using Model = std::vector<std::optional<std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> Filled(std::size_t size, int seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed * 37 + i * 11 + 1);
    return bytes;
}

std::uint16_t RawOffset(const Page& page, const Format& f, int row) {
    return page.View().U16(f.dataRowTableOffset + 2 * row);
}

Page MakePage(const Format& f, const std::vector<std::size_t>& sizes, Model& model) {
    Page page;
    page.number = 7;
    page.bytes.assign(static_cast<std::size_t>(f.pageSize), 0);
    page.bytes[0] = kPageData;
    page.bytes[1] = 1;
    page.bytes[2] = static_cast<std::uint8_t>(f.pageSize - f.dataRowTableOffset);
    page.bytes[3] = static_cast<std::uint8_t>((f.pageSize - f.dataRowTableOffset) >> 8);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        model.push_back(Filled(sizes[i], static_cast<int>(i)));
        int number = -1;
        EXPECT_TRUE(AppendRow(page, f, model.back()->data(), sizes[i], 0, number));
        EXPECT_EQ(number, static_cast<int>(i));
    }
    return page;
}

void ExpectPage(const Page& page, const Format& f, const Model& model) {
    ASSERT_EQ(RowCount(page, f), static_cast<int>(model.size()));
    EXPECT_TRUE(RowsInOrder(page, f));
    std::size_t used = 0;
    for (std::size_t r = 0; r < model.size(); ++r) {
        std::size_t start = 0, end = 0;
        RowBounds(page, static_cast<int>(r), f, start, end);
        const bool deleted = (RawOffset(page, f, static_cast<int>(r)) & 0xC000) == 0xC000;
        if (!model[r]) {
            EXPECT_TRUE(deleted) << "row " << r;
            EXPECT_EQ(end, start) << "deleted row " << r << " holds bytes";
            continue;
        }
        EXPECT_FALSE(deleted) << "row " << r;
        EXPECT_EQ(std::vector<std::uint8_t>(page.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                            page.bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                  *model[r])
            << "row " << r;
        used += end - start;
    }
    const std::size_t table = static_cast<std::size_t>(f.dataRowTableOffset) + 2 * model.size();
    EXPECT_EQ(page.View().U16(2), static_cast<std::size_t>(f.pageSize) - table - used) << "free-space field";
}

// A row that takes all a page has: the page less its header and one entry.
constexpr std::size_t kWholePage = static_cast<std::size_t>(-1);

struct Step {
    enum Kind { Delete, Resize, Place } kind;
    int row;              // Delete, Resize
    std::size_t size;     // Resize, Place
    bool succeeds;        // Resize, Place
    int number;           // Place: the row number it gets
    std::size_t regained; // Delete
};

struct Case {
    const char* what;
    std::vector<std::size_t> rows;
    std::vector<Step> steps;
};

TEST(JetPageRows, RowsChangeInPlaceAndEveryOtherRowKeepsItsNumberAndBytes) {
    const Case cases[] = {
        {"a row in the middle is deleted", {40, 100, 50, 200, 30}, {{Step::Delete, 2, 0, true, 0, 50}}},
        {"the first row is deleted", {40, 100, 50}, {{Step::Delete, 0, 0, true, 0, 40}}},
        {"the last row is deleted, and its entry", {40, 100, 50}, {{Step::Delete, 2, 0, true, 0, 52}}},
        {"the last rows are deleted, and their entries",
         {40, 100, 50, 60},
         {{Step::Delete, 2, 0, true, 0, 50}, {Step::Delete, 3, 0, true, 0, 64}}},
        {"a deleted row again",
         {40, 100, 50},
         {{Step::Delete, 1, 0, true, 0, 100}, {Step::Delete, 1, 0, true, 0, 0}}},
        {"every row deleted, then new ones take their numbers",
         {40, 100, 50},
         {{Step::Delete, 0, 0, true, 0, 40},
          {Step::Delete, 1, 0, true, 0, 100},
          {Step::Delete, 2, 0, true, 0, 54},
          {Step::Place, 0, 300, true, 0, 0},
          {Step::Place, 0, 10, true, 1, 0},
          {Step::Place, 0, 20, true, 2, 0}}},
        {"a page that empties takes a row as long as a page",
         {40, 100, 50},
         {{Step::Delete, 1, 0, true, 0, 100},
          {Step::Delete, 0, 0, true, 0, 40},
          {Step::Delete, 2, 0, true, 0, 54},
          {Step::Place, 0, kWholePage, true, 0, 0}}},
        {"a row shrinks", {40, 100, 50, 200}, {{Step::Resize, 1, 10, true, 0, 0}}},
        {"a row grows into the free space", {40, 100, 50, 200}, {{Step::Resize, 1, 700, true, 0, 0}}},
        {"a deleted row gets bytes again",
         {40, 100, 50},
         {{Step::Delete, 1, 0, true, 0, 100}, {Step::Resize, 1, 60, true, 0, 0}}},
        {"a row cannot grow past the page", {40, 1000, 50}, {{Step::Resize, 1, 5000, false, 0, 0}}},
        {"a new row takes the number of a deleted one",
         {40, 100, 50, 200},
         {{Step::Delete, 1, 0, true, 0, 100}, {Step::Place, 0, 70, true, 1, 0}}},
        {"a new row goes after the last one", {40, 100}, {{Step::Place, 0, 70, true, 2, 0}}},
        {"a row too long for the page", {1000, 1000}, {{Step::Place, 0, 3000, false, 0, 0}}},
    };
    for (const Format& f : {Format::Jet4(), Format::Jet3()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " (pages of " + std::to_string(f.pageSize) + " bytes)");
            Model model;
            Page page = MakePage(f, c.rows, model);
            ExpectPage(page, f, model);
            int seed = 100;
            for (const Step& s : c.steps) {
                const Page before = page;
                switch (s.kind) {
                case Step::Delete:
                    EXPECT_EQ(DeleteRow(page, f, s.row), s.regained);
                    model[static_cast<std::size_t>(s.row)].reset();
                    // Deleted rows at the end leave the offset table, but
                    // for the first.
                    while (model.size() > 1 && !model.back())
                        model.pop_back();
                    break;
                case Step::Resize: {
                    const bool can = RowCanTake(page, f, s.row, s.size);
                    const bool done = ResizeRow(page, f, s.row, s.size);
                    EXPECT_EQ(can, s.succeeds);
                    EXPECT_EQ(done, s.succeeds);
                    if (!done) {
                        EXPECT_EQ(page.bytes, before.bytes) << "a refused change changed the page";
                        break;
                    }
                    std::size_t size = 0;
                    std::uint8_t* at = RowBytes(page, f, s.row, size);
                    ASSERT_EQ(size, s.size);
                    const auto bytes = Filled(size, seed++);
                    std::copy(bytes.begin(), bytes.end(), at);
                    // A deleted row stays deleted until its flags change.
                    if (!model[static_cast<std::size_t>(s.row)])
                        SetRowFlags(page, f, s.row, 0);
                    model[static_cast<std::size_t>(s.row)] = bytes;
                    break;
                }
                case Step::Place: {
                    const std::size_t size =
                        s.size == kWholePage ? static_cast<std::size_t>(f.pageSize - f.dataRowTableOffset - 2)
                                             : s.size;
                    const auto bytes = Filled(size, seed++);
                    const bool fits = UsableRoom(page, f) >= size;
                    EXPECT_EQ(fits, s.succeeds) << "room " << UsableRoom(page, f);
                    const int number = PlaceRow(page, f, bytes.data(), bytes.size(), 0);
                    if (!s.succeeds) {
                        EXPECT_EQ(number, -1);
                        EXPECT_EQ(page.bytes, before.bytes) << "a refused row changed the page";
                        break;
                    }
                    EXPECT_EQ(number, s.number);
                    if (number >= static_cast<int>(model.size()))
                        model.resize(static_cast<std::size_t>(number) + 1);
                    model[static_cast<std::size_t>(number)] = bytes;
                    break;
                }
                }
                ExpectPage(page, f, model);
            }
        }
    }
}

// Access leaves some deleted rows with their bytes; a row that needs their
// room gets it, and the rows after them keep their numbers and bytes.
TEST(JetPageRows, DeletedRowsThatKeptTheirBytesGiveThemUpWhenARowNeedsThem) {
    for (const Format& f : {Format::Jet4(), Format::Jet3()}) {
        SCOPED_TRACE(f.pageSize);
        const std::size_t big = static_cast<std::size_t>(f.pageSize) / 3;
        Model model;
        Page page = MakePage(f, {big, big, 60, 100}, model);
        // Deleted the way an older writer deletes: the flags alone.
        for (int r : {0, 2}) {
            const std::uint16_t raw = RawOffset(page, f, r);
            page.bytes[static_cast<std::size_t>(f.dataRowTableOffset + 2 * r + 1)] =
                static_cast<std::uint8_t>((raw | 0xC000) >> 8);
        }
        EXPECT_GE(UsableRoom(page, f), big + 60);
        const auto bytes = Filled(big + 20, 9);
        const int number = PlaceRow(page, f, bytes.data(), bytes.size(), 0);
        EXPECT_TRUE(number == 0 || number == 2) << number;
        model[0].reset();
        model[2].reset();
        model[static_cast<std::size_t>(number)] = bytes;
        ExpectPage(page, f, model);
    }
}

// A page whose offsets are out of order cannot slide its rows: a deletion
// only flags the row, rows keep their size, and new rows are appended.
TEST(JetPageRows, APageOutOfOrderIsOnlyFlaggedAndAppendedTo) {
    const Format f = Format::Jet4();
    Model model;
    Page page = MakePage(f, {40, 100, 50}, model);
    // Rows 1 and 2 swapped in the offset table.
    const std::uint16_t one = RawOffset(page, f, 1), two = RawOffset(page, f, 2);
    page.bytes[static_cast<std::size_t>(f.dataRowTableOffset + 2)] = static_cast<std::uint8_t>(two);
    page.bytes[static_cast<std::size_t>(f.dataRowTableOffset + 3)] = static_cast<std::uint8_t>(two >> 8);
    page.bytes[static_cast<std::size_t>(f.dataRowTableOffset + 4)] = static_cast<std::uint8_t>(one);
    page.bytes[static_cast<std::size_t>(f.dataRowTableOffset + 5)] = static_cast<std::uint8_t>(one >> 8);
    ASSERT_FALSE(RowsInOrder(page, f));
    const Page before = page;
    EXPECT_EQ(DeleteRow(page, f, 0), 0u);
    EXPECT_EQ(RawOffset(page, f, 0), RawOffset(before, f, 0) | 0xC000);
    EXPECT_TRUE(std::equal(page.bytes.begin() + 100, page.bytes.end(), before.bytes.begin() + 100))
        << "a row's bytes moved";
    EXPECT_FALSE(ResizeRow(page, f, 1, 10));
    const auto bytes = Filled(30, 3);
    EXPECT_EQ(PlaceRow(page, f, bytes.data(), bytes.size(), 0), 3);
}

} // namespace
