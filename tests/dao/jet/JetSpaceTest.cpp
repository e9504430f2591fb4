// The room the writer frees is used again: long values replaced over and
// over, rows that shrink, grow, move and come back, index pages that empty;
// later sessions find the room earlier ones left through the usage maps;
// and a global map that calls pages in use free is not believed. After
// every step the file passes our integrity check (which also finds pages
// used twice or used while marked free) and reads the same through mdbtools.
#include "JetFixtures.h"
#include "WriteSupport.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/DataPage.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/PageAllocator.h"
#include "dao/jet/PageRows.h"
#include "dao/jet/UsageMap.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace jettest;
using namespace store::jet;
using cp1251::Rus;

namespace {

const CString kClients = Rus("Клиенты");
constexpr std::size_t kName = 2, kCode = 1, kNote = 12, kPhoto = 13;

std::uintmax_t SizeOf(const std::string& path) {
    return fs::file_size(path);
}

std::set<PageNo> MapPages(PageFile& file, std::uint32_t mapRow) {
    std::set<PageNo> out;
    UsageMapIterator it(file, mapRow);
    PageNo p = 0;
    while (it.Next(p))
        out.insert(p);
    return out;
}

TableDef Definition(PageFile& file, const CString& table) {
    Catalog catalog(file);
    return ReadTableDef(file, catalog.Find(table)->TableDefPage());
}

// A column's long-value pages with room worth a row, which of them the
// column's map of pages with room names, and the room of all its pages.
struct RoomKept {
    std::size_t withRoom = 0, named = 0, room = 0;
};
RoomKept LongValueRoom(const std::string& path, std::uint16_t column) {
    PageFile file(cp1251::FromUtf8(path), true);
    const TableDef def = Definition(file, kClients);
    RoomKept out;
    for (const auto& maps : def.longValueMaps) {
        if (maps.columnNumber != column)
            continue;
        const std::set<PageNo> free = MapPages(file, maps.freePages);
        for (PageNo p : MapPages(file, maps.ownedPages)) {
            const std::size_t room = UsableRoom(*file.Get(p), file.format());
            out.room += room;
            if (room < static_cast<std::size_t>(file.format().pageSize) / 16)
                continue;
            ++out.withRoom;
            out.named += free.count(p);
        }
    }
    return out;
}

std::uint16_t ColumnNumber(const std::string& path, std::size_t position) {
    PageFile file(cp1251::FromUtf8(path), true);
    return Definition(file, kClients).columns.at(position).number;
}

// Every record's values by its КОД.
std::map<long, store::Row> Records(const std::string& path) {
    auto db = OpenUtf8(path);
    auto table = db->OpenTable(kClients, false);
    auto cursor = table->Scan(-1);
    std::map<long, store::Row> out;
    store::RowId id;
    store::Row row;
    while (cursor->Next(id, row))
        out[row[0].lVal] = row;
    return out;
}

// Changes every record that `change` changes, in one session.
template <class F> void ChangeAll(const std::string& path, F change) {
    jettest::ChangeAll(path, kClients, change);
}

COleVariant Note(long id, int round) {
    // A few hundred characters, some values over several pages.
    const unsigned seed = static_cast<unsigned>(id * 7 + round);
    if (id % 25 == 0)
        return COleVariant::Text(Words(seed, 6000 + 700 * static_cast<std::size_t>(round % 4)));
    return COleVariant::Text(Words(seed, 150 + static_cast<std::size_t>((id * 53 + round * 131) % 900)));
}
COleVariant Photo(long id, int round) {
    if (id % 7 != 0)
        return COleVariant::Null();
    return COleVariant::Bytes(Blob(1500 + static_cast<std::size_t>((id * 13 + round * 71) % 2500),
                                   static_cast<unsigned>(id + round)));
}

std::size_t PageSizeOf(const std::string& path) {
    PageFile file(cp1251::FromUtf8(path), true);
    return static_cast<std::size_t>(file.format().pageSize);
}

// The pages the inline global map of an Access-made page 1 names at first
// (its row of 69 bytes in Jet 4, 133 in Jet 3), and which NarrowGlobalMap
// keeps it to.
std::size_t FirstInlinePages(const std::string& path) {
    PageFile file(cp1251::FromUtf8(path), true);
    return static_cast<std::size_t>(file.format().usageMapBytes) * 8;
}

std::size_t PagesOf(const std::string& path) {
    return SizeOf(path) / PageSizeOf(path);
}

// `count` records named by 40 characters of words from their number.
void AddNamedClients(const std::string& path, int count, char prefix, unsigned seed = 0) {
    AddClientRows(path, count, prefix, [seed](int i, store::Row& row) {
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i) + seed, 40));
    });
}

// Every key of two indexes changes: their old leaves empty and go back to
// the global map.
void ChangeEveryKey(const std::string& path, char prefix) {
    ChangeAll(path, [prefix](store::Row& row) {
        if (row[0].lVal <= 600)
            return false;
        row[kCode] = COleVariant::Text(Code(prefix, row[0].lVal));
        row[kName] = COleVariant::Text(Rus("Я ") + row[kName].bstrVal);
        return true;
    });
}

// 1500 new records take the free pages before the file grows (when any
// are left, it has not grown); the file's size before them.
std::uintmax_t ExpectFreePagesTakenFirst(const std::string& path, std::size_t freed) {
    const std::uintmax_t size = SizeOf(path);
    AddNamedClients(path, 1500, 'N', 9);
    ExpectWholeAndAgreeing(path);
    const std::size_t left = GlobalFreePages(path).size();
    EXPECT_LT(left, freed / 4);
    if (left > 0) {
        EXPECT_EQ(SizeOf(path), size) << "the file grew while it had free pages";
    }
    return size;
}

// Each case on a Jet 4 file and on an Access 97 one.
class JetSpace : public ::testing::TestWithParam<ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetSpace, ::testing::ValuesIn(ClientsDatabases()), FormatName);

TEST_P(JetSpace, LongValuesReplacedAgainAndAgainKeepTheFileItsSize) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    AddClientRows(path, 300, 'L', [](int i, store::Row& row) {
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 20));
    });
    ChangeAll(path, [](store::Row& row) {
        row[kNote] = Note(row[0].lVal, 0);
        row[kPhoto] = Photo(row[0].lVal, 0);
        return true;
    });
    const std::uintmax_t first = SizeOf(path);
    ExpectWholeAndAgreeing(path);
    // Each round is a session of its own, so that the room one leaves is
    // found by the next through the maps.
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChangeAll(path, [round](store::Row& row) {
            row[kNote] = Note(row[0].lVal, round);
            row[kPhoto] = Photo(row[0].lVal, round);
            return true;
        });
        ExpectWholeAndAgreeing(path);
        std::printf("round %d: %ju bytes (first %ju)\n", round, SizeOf(path), first);
    }
    EXPECT_LE(SizeOf(path), first + first / 10);
    const auto records = Records(path);
    std::size_t checked = 0;
    for (const auto& [id, row] : records) {
        if (id <= 600)
            continue;
        EXPECT_EQ(row[kNote], Note(id, 8)) << id;
        EXPECT_EQ(row[kPhoto], Photo(id, 8)) << id;
        ++checked;
    }
    EXPECT_EQ(checked, 300u);
}

// Room freed in one session is where the next one puts its values, found
// through the map of pages with room, which names every page with room.
TEST_P(JetSpace, TheNextSessionFindsTheRoomTheLastOneLeft) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto note = [](long id, std::size_t length) {
        return COleVariant::Text(Words(static_cast<unsigned>(id), length));
    };
    AddClientRows(path, 400, 'N', [&](int i, store::Row& row) { row[kNote] = note(i, 900); });
    const std::uintmax_t full = SizeOf(path);
    const RoomKept before = LongValueRoom(path, ColumnNumber(path, kNote));
    // Shorter values leave most of every page free, and nothing takes it.
    ChangeAll(path, [&](store::Row& row) {
        if (row[0].lVal <= 600)
            return false;
        row[kNote] = note(row[0].lVal + 1, 200);
        return true;
    });
    ExpectWholeAndAgreeing(path);
    const RoomKept after = LongValueRoom(path, ColumnNumber(path, kNote));
    // 700 characters fewer in each value: two bytes each in Jet 4, one in
    // Access 97.
    const std::size_t charBytes = PageSizeOf(path) == 4096 ? 2 : 1;
    EXPECT_GT(after.room, before.room + 400 * 500 * charBytes)
        << "the shorter values' room was not given back";
    EXPECT_GT(after.named, 20u);
    EXPECT_LE(after.withRoom - after.named, before.withRoom - before.named)
        << "pages with room the map does not name";
    // Long ones again: into that room, not onto new pages.
    ChangeAll(path, [&](store::Row& row) {
        if (row[0].lVal <= 600)
            return false;
        row[kNote] = note(row[0].lVal + 2, 900);
        return true;
    });
    ExpectWholeAndAgreeing(path);
    EXPECT_LE(SizeOf(path), full + 4 * PageSizeOf(path));
}

// The pages a column's map of pages with room names, with their room.
std::map<PageNo, std::size_t> NamedWithRoom(const std::string& path, std::uint16_t column) {
    PageFile file(cp1251::FromUtf8(path), true);
    const TableDef def = Definition(file, kClients);
    std::map<PageNo, std::size_t> out;
    for (const auto& maps : def.longValueMaps)
        if (maps.columnNumber == column)
            for (PageNo p : MapPages(file, maps.freePages))
                out[p] = UsableRoom(*file.Get(p), file.format());
    return out;
}

// The pages a column's map of the pages it owns names.
std::set<PageNo> OwnedPages(const std::string& path, std::uint16_t column) {
    PageFile file(cp1251::FromUtf8(path), true);
    std::set<PageNo> out;
    for (const auto& maps : Definition(file, kClients).longValueMaps)
        if (maps.columnNumber == column)
            for (PageNo p : MapPages(file, maps.ownedPages))
                out.insert(p);
    return out;
}

// 1400 records whose photos fill their pages two a page, each page left
// with an eighth of it: too little for another photo, enough to stay in
// the map of pages with room.
struct PhotosTwoAPage {
    explicit PhotosTwoAPage(const std::string& path)
        : pageSize(PageSizeOf(path)), valueSize(pageSize * 44 / 100),
          ids(AddClientRows(path, 1400, 'P', [&](int i, store::Row& row) { row[kPhoto] = Photo(i); })),
          column(ColumnNumber(path, kPhoto)) {}
    COleVariant Photo(long seed) const {
        return COleVariant::Bytes(Blob(valueSize, static_cast<unsigned>(seed)));
    }
    // Each record whose code starts with `prefix` has the photo `seed`
    // makes of its number; how many there are.
    template <class F> int ExpectPhotos(const std::string& path, char prefix, F seed) const {
        int checked = 0;
        for (const auto& [id, row] : Records(path)) {
            const CString code = row[kCode].bstrVal;
            if (code.rfind(std::string(1, prefix), 0) != 0)
                continue;
            EXPECT_EQ(row[kPhoto], Photo(seed(std::stol(code.substr(2))))) << code;
            ++checked;
        }
        return checked;
    }
    std::size_t pageSize, valueSize;
    std::vector<store::RowId> ids;
    std::uint16_t column;
};

// A map that names hundreds of pages with room too small for the values
// that come (two values a page, each page left with an eighth of it): a
// session reads only a few of them a row after a run of such pages, but
// the map goes on naming every page it named, and the room the same
// session frees after that is still taken before the file grows.
TEST_P(JetSpace, AMapOfPagesTooSmallForTheValuesKeepsThemAndFreedRoomIsTaken) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const PhotosTwoAPage photos(path);
    const std::size_t pageSize = photos.pageSize, valueSize = photos.valueSize;
    const std::uint16_t column = photos.column;
    const auto before = NamedWithRoom(path, column);
    std::size_t tooSmall = 0;
    for (const auto& [page, room] : before)
        tooSmall += room >= pageSize / 16 && room < valueSize;
    ASSERT_GT(tooSmall, 600u) << "the map should name many pages too small for a value";
    const std::size_t ownedBefore = OwnedPages(path, column).size();

    // One session: 200 values that fit none of those pages (100 new pages,
    // two a page), then every second one taken away again, then 100 new
    // ones, which take that room.
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        const auto add = [&](char prefix, int count) {
            std::vector<store::RowId> ids;
            for (int i = 0; i < count; ++i) {
                store::Row row(table->Fields().size(), COleVariant::Null());
                row[kCode] = COleVariant::Text(Code(prefix, i));
                row[6] = COleVariant::Bool(true);
                row[kPhoto] = photos.Photo(10000 + prefix * 1000 + i);
                ids.push_back(table->Insert(row));
            }
            return ids;
        };
        const auto first = add('Q', 200);
        for (std::size_t i = 0; i < first.size(); i += 2) {
            store::Row row;
            table->Read(first[i], row);
            row[kPhoto] = COleVariant::Null();
            table->Update(first[i], row);
        }
        add('R', 100);
        table.reset();
        db->Commit();
    }
    ExpectWholeAndAgreeing(path);
    EXPECT_LE(OwnedPages(path, column).size(), ownedBefore + 100 + 4)
        << "the room freed in the session was not taken";
    const auto after = NamedWithRoom(path, column);
    std::size_t lost = 0;
    for (const auto& [page, room] : before)
        if (room >= pageSize / 16 && room < valueSize && after.count(page) == 0)
            ++lost;
    EXPECT_EQ(lost, 0u) << "pages with room left the map";
    EXPECT_EQ(photos.ExpectPhotos(path, 'R', [](long i) { return 10000 + 'R' * 1000 + i; }), 100);
}

// Every session reads the map of pages with room from the same end: room
// an earlier session freed on the lowest pages lies behind hundreds of
// pages too small for the values that come, and a later session still
// reaches it before the file grows much.
TEST_P(JetSpace, ALaterSessionReachesRoomFreedBehindManyPagesTooSmall) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const PhotosTwoAPage photos(path);
    const std::size_t pageSize = photos.pageSize, valueSize = photos.valueSize;
    const std::uint16_t column = photos.column;
    const std::vector<store::RowId>& ids = photos.ids;
    const std::set<PageNo> ownedBefore = OwnedPages(path, column);

    // One session takes the first 200 values away: the lowest hundred
    // pages of the column are empty again, the 600 above them still too
    // small for a value.
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 0; i < 200; ++i) {
            store::Row row;
            table->Read(ids[i], row);
            row[kPhoto] = COleVariant::Null();
            table->Update(ids[i], row);
        }
        table.reset();
        db->Commit();
    }
    ExpectWholeAndAgreeing(path);
    std::set<PageNo> emptied;
    for (const auto& [page, room] : NamedWithRoom(path, column))
        if (room >= 2 * valueSize)
            emptied.insert(page);
    ASSERT_GE(emptied.size(), 90u) << "the first values' pages should be empty and named";
    std::size_t tooSmall = 0;
    for (const auto& [page, room] : NamedWithRoom(path, column))
        tooSmall += room >= pageSize / 16 && room < valueSize && page > *emptied.rbegin();
    ASSERT_GT(tooSmall, 2 * 256 + 50u) << "the emptied pages should lie behind a long run of full ones";

    // The next session (the file opened again) adds 300 values: 200 fit
    // the emptied pages, so the column grows by about 50 pages, not 150.
    AddClientRows(path, 300, 'R', [&](int i, store::Row& row) { row[kPhoto] = photos.Photo(20000 + i); });
    ExpectWholeAndAgreeing(path);
    std::size_t grown = 0;
    for (PageNo p : OwnedPages(path, column))
        grown += ownedBefore.count(p) == 0;
    EXPECT_LE(grown, 50u + 30u) << "the room freed in the earlier session was not reached";
    const auto rooms = NamedWithRoom(path, column);
    std::size_t stillEmpty = 0;
    for (PageNo p : emptied)
        stillEmpty += rooms.count(p) != 0 && rooms.at(p) >= valueSize;
    EXPECT_EQ(stillEmpty, 0u) << "pages emptied earlier took no value";
    EXPECT_EQ(photos.ExpectPhotos(path, 'R', [](long i) { return 20000 + i; }), 300);
}

TEST_P(JetSpace, RowsThatGrowStayOnTheirPageOrComeBackToIt) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto name = [](long id, std::size_t length) {
        return COleVariant::Text(Words(static_cast<unsigned>(id), length));
    };
    AddClientRows(path, 300, 'G', [&](int i, store::Row& row) { row[kName] = name(i, 40); });
    const RowFlags start = CountRowFlags(path);
    const auto resize = [&](std::size_t length) {
        SCOPED_TRACE("names of " + std::to_string(length) + " characters");
        ChangeAll(path, [&](store::Row& row) {
            if (row[0].lVal <= 600)
                return false;
            row[kName] = name(row[0].lVal, length);
            return true;
        });
        ExpectWholeAndAgreeing(path);
        return CountRowFlags(path);
    };
    const auto dataPages = [&] {
        PageFile file(cp1251::FromUtf8(path), true);
        return MapPages(file, Definition(file, kClients).ownedPages).size();
    };
    const std::size_t pages = dataPages();
    // Shorter rows leave room on their pages; growing back within it moves
    // nothing.
    RowFlags now = resize(4);
    EXPECT_EQ(now.pointers, start.pointers);
    now = resize(36);
    EXPECT_EQ(now.pointers, start.pointers) << "rows moved though their pages had room";
    EXPECT_EQ(dataPages(), pages);
    // Past what the pages hold: some move.
    now = resize(50);
    const int moved = now.pointers - start.pointers;
    EXPECT_GT(moved, 10);
    EXPECT_EQ(now.moved - start.moved, moved);
    // Shrunk, they stay where they are; grown again, their own pages have
    // room, and they go back.
    now = resize(4);
    EXPECT_EQ(now.pointers - start.pointers, moved);
    now = resize(30);
    EXPECT_LT(now.pointers - start.pointers, moved / 4) << "rows that did not come back";
    EXPECT_EQ(now.moved - start.moved, now.pointers - start.pointers);
    const auto records = Records(path);
    for (const auto& [id, row] : records)
        if (id > 600) {
            EXPECT_EQ(row[kName], name(id, 30)) << id;
        }
}

TEST_P(JetSpace, EmptiedIndexPagesAreTakenAgainBeforeTheFileGrows) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    AddNamedClients(path, 3000, 'K');
    const std::size_t freeAtFirst = GlobalFreePages(path).size();
    ChangeEveryKey(path, 'Z');
    ExpectWholeAndAgreeing(path);
    const std::size_t freed = GlobalFreePages(path).size();
    EXPECT_GT(freed, freeAtFirst + 20) << "emptied index pages went back to the global map";
    // New rows take those pages before the file grows.
    const std::uintmax_t size = ExpectFreePagesTakenFirst(path, freed);
    EXPECT_LT(SizeOf(path), size + PageSizeOf(path) * (1500 / 20)) << "more than the new rows' own pages";
}

// A file past what its inline global map can name (page 1 as full as it
// is in a file of about 128 MB, made small here): the map turns into a
// list of map pages, and pages emptied anywhere, below the inline map's
// reach too, are taken again before the file grows.
TEST_P(JetSpace, PagesFreedInAFilePastTheInlineMapAreTakenAgain) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::size_t inline_ = FirstInlinePages(path);
    ASSERT_TRUE(NarrowGlobalMap(path, inline_));
    const std::size_t charBytes = PageSizeOf(path) == 4096 ? 2 : 1;
    AddClientRows(path, 3000, 'K', [&](int i, store::Row& row) {
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 40));
        row[kNote] = COleVariant::Text(Words(static_cast<unsigned>(i), 700 / charBytes));
    });
    ASSERT_GT(PagesOf(path), inline_ + inline_ / 4);
    EXPECT_TRUE(GlobalMapIsList(path));
    ExpectWholeAndAgreeing(path);
    const std::size_t freeAtFirst = GlobalFreePages(path).size();
    ChangeEveryKey(path, 'Z');
    ExpectWholeAndAgreeing(path);
    const std::vector<PageNo> freed = GlobalFreePages(path);
    EXPECT_GT(freed.size(), freeAtFirst + 20) << "emptied index pages went back to the global map";
    EXPECT_GT(std::count_if(freed.begin(), freed.end(), [&](PageNo p) { return p < inline_; }), 5)
        << "pages below the inline map's reach are free again";
    ExpectFreePagesTakenFirst(path, freed.size());
}

// A global map of the list form that another program wrote: a row of map
// page numbers on page 1 and map pages of type 0x05 (a 4-byte header, then
// one bit a page), made here by hand. `withMapPage`: its first map page
// names the pages the inline map called free and every page past the end;
// without, the row names no map page at all.
void WriteListGlobalMap(const std::string& path, bool withMapPage) {
    const std::vector<PageNo> free = GlobalFreePages(path);
    PageFile file(cp1251::FromUtf8(path), false);
    const Format& f = file.format();
    const std::size_t span = static_cast<std::size_t>(f.pageSize - 4) * 8;
    PageNo mapPage = 0;
    if (withMapPage) {
        auto map = file.AllocatePage(kPageUsageMap);
        mapPage = map->number;
        for (std::size_t bit = 0; bit < span; ++bit)
            if (bit > mapPage || std::find(free.begin(), free.end(), bit) != free.end())
                map->bytes[4 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    auto page = file.Modify(1);
    // As many page numbers as the inline row had room for.
    std::size_t size = 0;
    std::uint8_t* row = RowBytes(*page, f, 0, size);
    std::fill(row, row + size, 0);
    row[0] = 1;
    Put32(row + 1, mapPage);
    file.Commit();
}

TEST_P(JetSpace, AListGlobalMapIsTakenFromAndKeptRight) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    AddNamedClients(path, 3000, 'K');
    ChangeEveryKey(path, 'Z');
    const std::vector<PageNo> freed = GlobalFreePages(path);
    ASSERT_GT(freed.size(), 20u);
    WriteListGlobalMap(path, true);
    ASSERT_TRUE(GlobalMapIsList(path));
    EXPECT_EQ(GlobalFreePages(path), freed) << "the list is read as it was written";
    ExpectWholeAndAgreeing(path);
    // Its free pages are taken before the file grows; the pages it grows
    // by then are marked used (the check finds a page in use marked free).
    const std::uintmax_t size = ExpectFreePagesTakenFirst(path, freed.size());
    AddNamedClients(path, 1500, 'M', 7);
    EXPECT_GT(SizeOf(path), size);
    ExpectWholeAndAgreeing(path);
    // Emptied pages go back to it.
    const std::size_t left = GlobalFreePages(path).size();
    ChangeEveryKey(path, 'Y');
    ExpectWholeAndAgreeing(path);
    EXPECT_GT(GlobalFreePages(path).size(), left + 20);
    EXPECT_TRUE(GlobalMapIsList(path));
}

// A list that names no map page yet counts every page inside the file as
// used; the first page the file grows by makes the map page of its range,
// and pages freed after are named by it.
TEST_P(JetSpace, AListGlobalMapWithoutItsMapPageGetsOneAsTheFileGrows) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    WriteListGlobalMap(path, false);
    EXPECT_EQ(GlobalFreePages(path).size(), 0u);
    const std::uintmax_t size = SizeOf(path);
    AddNamedClients(path, 3000, 'K');
    EXPECT_GT(SizeOf(path), size);
    ExpectWholeAndAgreeing(path);
    {
        PageFile file(cp1251::FromUtf8(path), true);
        const std::vector<PageNo> maps = GlobalMapPages(file);
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_GE(maps[0], size / PageSizeOf(path)) << "a new page: none inside the file was free";
        EXPECT_EQ(file.Get(maps[0])->bytes[0], kPageUsageMap);
    }
    EXPECT_EQ(GlobalFreePages(path).size(), 0u) << "the pages inside the file stay used";
    ChangeEveryKey(path, 'Z');
    ExpectWholeAndAgreeing(path);
    EXPECT_GT(GlobalFreePages(path).size(), 20u);
}

// The global map is Access's statement of which pages are free; one that
// calls another table's pages free (another writer's fault) must not make
// this one write over them.
TEST_P(JetSpace, AGlobalMapThatCallsPagesInUseFreeIsNotBelieved) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    std::set<PageNo> goods;
    std::map<PageNo, std::vector<std::uint8_t>> bytes;
    {
        PageFile file(cp1251::FromUtf8(path), true);
        const TableDef def = Definition(file, Rus("Товары"));
        goods = MapPages(file, def.ownedPages);
        for (const auto& ri : def.realIndexes)
            for (PageNo p : MapPages(file, ri.usageMap))
                goods.insert(p);
        goods.insert(def.page);
        for (PageNo p : goods)
            bytes[p] = file.Get(p)->bytes;
    }
    ASSERT_GT(goods.size(), 3u);
    {
        // Their bits set in page 1's map, as a careless writer leaves them.
        PageFile file(cp1251::FromUtf8(path), true);
        RowSlot slot = LocateRow(file.Get(1), 0, file.format());
        const std::size_t rowAt = static_cast<std::size_t>(slot.bytes.data() - file.Get(1)->bytes.data());
        const PageNo start = slot.bytes.U32(1);
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        for (PageNo p : goods) {
            ASSERT_LT(p - start, (slot.bytes.size() - 5) * 8);
            const std::size_t at =
                static_cast<std::size_t>(file.format().pageSize) + rowAt + 5 + (p - start) / 8;
            out.seekg(static_cast<std::streamoff>(at));
            char c = 0;
            out.get(c);
            c = static_cast<char>(c | (1 << ((p - start) % 8)));
            out.seekp(static_cast<std::streamoff>(at));
            out.put(c);
        }
    }
    ASSERT_EQ(GlobalFreePages(path).size(), goods.size());
    AddClientRows(path, 2000, 'P', [](int i, store::Row& row) {
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 40));
        row[kNote] = COleVariant::Text(Words(static_cast<unsigned>(i), 300));
    });
    PageFile file(cp1251::FromUtf8(path), true);
    for (PageNo p : goods)
        EXPECT_TRUE(file.Get(p)->bytes == bytes[p]) << "page " << p << " of Товары was written over";
    // What the check finds in Товары is the map's lie, and only that.
    for (const std::string& problem : CheckTable(file, Rus("Товары")))
        EXPECT_NE(problem.find("is marked free in the global map"), std::string::npos) << problem;
    EXPECT_EQ(CheckTable(file, kClients), std::vector<std::string>());
    EXPECT_EQ(Definition(file, kClients).rowCount, 2600u);
}

} // namespace

// Access opens no file past its format's largest size (2 GB in Jet 4, 1 GB
// in Access 97). A file a few pages short of it, made so by a hole at its
// end, takes records until the next page would pass the limit: that
// session is refused whole, with the reason, and the file keeps the
// records of the sessions before it.
TEST_P(JetSpace, AFileStopsAtTheLargestSizeAccessOpens) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    std::uint64_t limit = 0;
    {
        PageFile file(cp1251::FromUtf8(path), true);
        limit = file.format().maxFileBytes;
    }
    const long before = static_cast<long>(OpenUtf8(path)->OpenTable(kClients, false)->RowCount());
    const std::size_t page = PageSizeOf(path);
    fs::resize_file(path, limit - 40 * page);
    const std::size_t charBytes = page == 4096 ? 2 : 1;
    long added = 0;
    std::uintmax_t sizeKept = 0;
    std::string refusal;
    const std::string prefixes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t session = 0; session < prefixes.size() && refusal.empty(); ++session) {
        try {
            AddClientRows(path, 60, prefixes[session], [&](int i, store::Row& row) {
                row[kNote] =
                    COleVariant::Text(Words(static_cast<unsigned>(session * 60 + i), 1500 / charBytes));
            });
            added += 60;
            sizeKept = SizeOf(path);
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kDiskIO);
            refusal = cp1251::ToUtf8(e.GetErrorMessage());
        }
    }
    EXPECT_EQ(refusal, cp1251::ToUtf8(Rus("База данных достигла предельного размера.")));
    EXPECT_GT(added, 0);
    EXPECT_LE(sizeKept, limit);
    EXPECT_EQ(SizeOf(path), sizeKept) << "the refused session changed the file";
    EXPECT_EQ(static_cast<long>(OpenUtf8(path)->OpenTable(kClients, false)->RowCount()), before + added);
    ExpectWholeAndAgreeing(path);
}

// A page the writer sets whole is not read first: readers holding the clean
// page keep what it held, the writer's later reads and Commit see the new
// bytes, a discarded session leaves the file's, and a page already changed
// is handed out with its changes.
TEST_P(JetSpace, APageWrittenWholeLeavesReadersTheirCopyAndReachesTheFileOnCommit) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const PageNo number =
        Definition(*std::make_unique<PageFile>(cp1251::FromUtf8(path), true), kClients).page;
    std::vector<std::uint8_t> original;
    {
        PageFile file(cp1251::FromUtf8(path), false);
        const PagePtr held = file.Get(number);
        original = held->bytes;
        auto page = file.Overwrite(number);
        std::fill(page->bytes.begin(), page->bytes.end(), std::uint8_t{0x5A});
        EXPECT_EQ(held->bytes, original) << "a reader's copy stays as it was";
        EXPECT_EQ(file.Get(number)->bytes[7], 0x5A);
        EXPECT_EQ(file.Overwrite(number)->bytes[7], 0x5A) << "a page already changed keeps its changes";
        EXPECT_EQ(file.dirtyPages(), 1u);
        file.Discard();
        EXPECT_EQ(file.Get(number)->bytes, original);
        try {
            file.Overwrite(file.pageCount());
            ADD_FAILURE() << "a page past the end was handed out";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged);
        }
        file.Overwrite(number)->bytes = std::vector<std::uint8_t>(original.size(), 0x33);
        file.Commit();
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(number) * static_cast<std::streamoff>(original.size()));
    std::vector<char> stored(original.size());
    in.read(stored.data(), static_cast<std::streamsize>(stored.size()));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), char{0x33}),
              static_cast<std::ptrdiff_t>(stored.size()));
}
