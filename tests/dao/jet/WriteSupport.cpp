/*
 * Gives tests of writing Jet files their working databases, row contents and checks on the result.
 * A test usually takes a fresh copy of a database in a temporary directory, changes it, and then
 * hands its path to the helpers that look inside. Each helper that takes a path opens the file
 * itself and keeps nothing open afterwards, so the path is all that passes between them. Row
 * contents are computed from seeds and counters, so a run can be repeated exactly.
 */
#include "WriteSupport.h"

#include "MdbtoolsCompare.h"
#include "support/JetTableMaker.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/DataPage.h"
#include "dao/jet/IndexPages.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/PageFile.h"
#include "dao/jet/PageRows.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace jettest {

// The root page of a table's index, 0 when it has none of that name.
store::jet::PageNo IndexRoot(store::jet::PageFile& file, const CString& table, const CString& index) {
    // The table must exist, as the result of Find is used unchecked. A name leads to its root
    // through realIndex, since the named indexes and the trees behind them are separate lists.
    store::jet::Catalog catalog(file);
    const auto def = store::jet::ReadTableDef(file, catalog.Find(table)->TableDefPage());
    for (const auto& li : def.indexes)
        if (li.name == index)
            return def.realIndexes[li.realIndex].root;
    return 0;
}

// Goes down the first child of each level to the leftmost leaf, then follows the next links. The
// result is in chain order and is empty when the table has no index of that name.
std::vector<store::jet::PageNo> LeafChain(const std::string& path, const CString& table,
                                          const CString& index) {
    store::jet::PageFile file(cp1251::FromUtf8(path), true);
    store::jet::PageNo at = IndexRoot(file, table, index);
    if (at == 0)
        return {};
    auto page = store::jet::ReadIndexPage(file, at);
    while (!page.leaf) {
        // A node without entries still has one child, its tail.
        at = page.entries.empty() ? page.tail : page.entries.front().child;
        page = store::jet::ReadIndexPage(file, at);
    }
    std::vector<store::jet::PageNo> chain{at};
    // The bound on the length ends the walk when damaged links form a ring.
    while (page.next != 0 && chain.size() <= file.pageCount()) {
        chain.push_back(page.next);
        page = store::jet::ReadIndexPage(file, page.next);
    }
    return chain;
}

int IndexLeaves(const std::string& path, const CString& table, const CString& index) {
    return static_cast<int>(LeafChain(path, table, index).size());
}

// Returns an empty path when the fixture is missing, which callers have to check. Only the file
// name is kept, so two fixtures of the same name would overwrite each other in one directory.
std::string CopyFixture(const TempDir& dir, const std::string& relative) {
    const std::string from = Fixture(relative);
    if (from.empty() || !fs::exists(from))
        return {};
    const std::string to = dir.File(fs::path(relative).filename().string());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // copy_file carries the permissions over, so the copy of a read-only fixture could not be
    // opened for writing without this.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return to;
}

std::vector<ClientsDatabase> ClientsDatabases() {
    return {{"Jet4", [](const TempDir& dir) { return CopyFixture(dir, "generated/cyrillic.mdb"); }},
            {"Jet3", [](const TempDir& dir) { return MakeJet3Clients(dir.path().string()); }}};
}

// Rewrites the global map, row 0 of page 1, as a bitmap covering about `pages` pages, and fills
// the rest of page 1 so that the row cannot grow in place. The row is a zero type byte, four bytes
// of first page number, then one bit a page, set when the page is free. Returns false, before
// Commit, if the map is of another type, does not start at page 0 or cannot be resized.
bool NarrowGlobalMap(const std::string& path, std::size_t pages) {
    using namespace store::jet;
    PageFile file(cp1251::FromUtf8(path), false);
    const Format& f = file.format();
    auto page = file.Modify(1);
    std::size_t size = 0;
    std::uint8_t* row = RowBytes(*page, f, 0, size);
    if (row[0] != 0 || size < 5)
        return false;
    const PageNo first = Bytes(row, size).U32(1);
    // Copied out because the resize and the fill below overwrite the row.
    const std::vector<std::uint8_t> old(row + 5, row + size);
    // Rounded up to whole bytes: 66 pages take 9 bytes, which cover 72.
    const std::size_t bytes = (pages + 7) / 8;
    if (first != 0 || !ResizeRow(*page, f, 0, 5 + bytes))
        return false;
    // Fetched again, as resizing may move the row within the page.
    row = RowBytes(*page, f, 0, size);
    std::fill(row, row + size, 0);
    for (std::size_t bit = 0; bit < bytes * 8; ++bit) {
        // Pages the old map covered keep their bit; those beyond it are free only if they lie past
        // the end of the file. Page 13 is bit 5 of byte 1.
        const bool free = bit < old.size() * 8 ? (old[bit / 8] >> (bit % 8)) & 1 : bit >= file.pageCount();
        if (free)
            row[5 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // Nothing is left of page 1 for the row to grow by.
    const std::size_t room = Bytes(page->bytes.data(), page->bytes.size()).U16(2);
    if (room < 2)
        return false;
    if (RowCount(*page, f) < 2) {
        // The new row's entry in the row table takes the other two bytes.
        const std::vector<std::uint8_t> filler(room - 2, 0);
        if (PlaceRow(*page, f, filler.data(), filler.size(), 0) < 0)
            return false;
    } else {
        // An existing row 1 needs no new entry, so it can take all the room.
        std::size_t second = 0;
        RowBytes(*page, f, 1, second);
        if (!ResizeRow(*page, f, 1, second + room))
            return false;
        std::uint8_t* filler = RowBytes(*page, f, 1, second);
        std::fill(filler, filler + second, 0);
    }
    file.Commit();
    return true;
}

namespace {

// A few pages more than the file has.
std::string Narrowed(std::string path) {
    if (path.empty())
        return path;
    std::size_t pages = 0;
    {
        // The scope closes this reader before NarrowGlobalMap opens the same file for writing.
        store::jet::PageFile file(cp1251::FromUtf8(path), true);
        pages = file.pageCount();
    }
    EXPECT_TRUE(NarrowGlobalMap(path, pages + 16));
    return path;
}

} // namespace

std::vector<ClientsDatabase> NarrowMapClientsDatabases() {
    return {
        {"Jet4NarrowMap",
         [](const TempDir& dir) { return Narrowed(CopyFixture(dir, "generated/cyrillic.mdb")); }},
        {"Jet3NarrowMap", [](const TempDir& dir) { return Narrowed(MakeJet3Clients(dir.path().string())); }}};
}

// Tells whether the map's type byte is no longer the 0 that NarrowGlobalMap leaves there.
bool GlobalMapIsList(const std::string& path) {
    store::jet::PageFile file(cp1251::FromUtf8(path), true);
    return store::jet::LocateRow(file.Get(1), 0, file.format()).bytes.U8(0) != 0;
}

std::vector<std::uint32_t> GlobalFreePages(const std::string& path) {
    // The row pointer holds the page above the low byte and the row in it: 1 << 8 is page 1, row
    // 0.
    store::jet::PageFile file(cp1251::FromUtf8(path), true);
    // The global map is read as a usage map of page 1's row 0.
    store::jet::UsageMapIterator free(file, 1u << 8);
    std::vector<std::uint32_t> pages;
    store::jet::PageNo p = 0;
    while (free.Next(p))
        pages.push_back(p);
    return pages;
}

// Inserts `count` rows and commits them together, returning their ids in order of insertion.
// Fields start as null, and `fill` runs last, so it may replace the code and the flag set here.
std::vector<store::RowId> AddClientRows(const std::string& path, int count, char prefix,
                                        const std::function<void(int, store::Row&)>& fill) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(cp1251::Rus("Клиенты"), true);
    std::vector<store::RowId> ids;
    for (int i = 0; i < count; ++i) {
        store::Row row(table->Fields().size(), COleVariant::Null());
        row[1] = COleVariant::Text(Code(prefix, i));
        row[6] = COleVariant::Bool(true);
        fill(i, row);
        ids.push_back(table->Insert(row));
    }
    table.reset();
    db->Commit();
    return ids;
}

// Opened at its end, so that tellg gives the size. A file that cannot be opened and an empty one
// both give an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Reports each integrity problem as a failure and goes on, then compares the tables with what
// mdbtools reads. Without mdb-export only the integrity check is made.
void ExpectWholeAndAgreeing(const std::string& path, bool strictCounts) {
    const auto problems = store::jet::CheckDatabase(cp1251::FromUtf8(path), strictCounts);
    for (const auto& p : problems)
        ADD_FAILURE() << p;
    if (!HaveProgram("mdb-export")) {
        std::printf("mdb-export is not installed: the comparison with mdbtools is left out\n");
        return;
    }
    auto db = OpenUtf8(path);
    CompareCounts counts;
    for (const auto& info : db->Tables()) {
        // Only tables with no attribute set are compared.
        if (info.m_lAttributes != 0)
            continue;
        CompareTableWithMdbtools(*db, path, info, counts);
        bool ok = false;
        const std::string counted = Run(MdbtoolsEnvironment(path) + "mdb-count " + ShellQuote(path) + " " +
                                            ShellQuote(cp1251::ToUtf8(info.m_strName)),
                                        ok);
        EXPECT_TRUE(ok) << "mdb-count failed";
        EXPECT_EQ(std::atol(counted.c_str()), db->OpenTable(info.m_strName, false)->RowCount())
            << "mdb-count of " << cp1251::ToUtf8(info.m_strName);
    }
    // A comparison that met no rows would prove nothing, so it fails.
    EXPECT_GT(counts.rows, 0);
}

RowFlags CountRowFlags(const std::string& path) {
    store::jet::PageFile file(cp1251::FromUtf8(path), true);
    const auto& f = file.format();
    RowFlags out;
    for (store::jet::PageNo p = 1; p < file.pageCount(); ++p) {
        auto page = file.Get(p);
        if (page->bytes[0] != store::jet::kPageData)
            continue;
        const int rows = store::jet::RowCount(*page, f);
        for (int r = 0; r < rows; ++r) {
            // The top two bits of a row's table entry are its flags. Both together mean deleted,
            // so they are compared as a pair: 0xC000 counts as neither moved nor pointer.
            const int flags = page->View().U16(f.dataRowTableOffset + 2 * r) & 0xC000;
            out.moved += flags == 0x8000;
            out.pointers += flags == 0x4000;
            out.deleted += flags == 0xC000;
        }
    }
    return out;
}

// Text of exactly `length` characters, the same for the same seed, in words parted by single
// spaces.
CString Words(unsigned seed, std::size_t length, bool latin) {
    static const char* const kWords[] = {"Иванов", "ёлка", "Петрова", "ЮРИЙ",  "zoe", "анна", "Щукин", "дом",
                                         "Эра",    "ЖУК",  "быстро",  "Ñandú", "Öl",  "сад",  "Москва"};
    static const char* const kLatin[] = {"Smith", "apple", "O'Neil", "ZOE",    "river",
                                         "Anna",  "quick", "house",  "era",    "BEETLE",
                                         "fast",  "no.5",  "oil",    "garden", "London"};
    CString out;
    std::uint32_t x = seed * 2654435761u + 12345u;
    while (out.size() < length) {
        x = x * 1103515245u + 12345u;
        if (!out.empty())
            out += ' ';
        // The upper bits choose the word, because the low bits of such a generator repeat after
        // short periods.
        out += cp1251::Rus(latin ? kLatin[(x >> 16) % std::size(kLatin)]
                                 : kWords[(x >> 16) % std::size(kWords)]);
    }
    out.resize(length);
    // The cut may fall just after a space; replacing it keeps the length and leaves no trailing
    // space.
    while (!out.empty() && out.back() == ' ')
        out.back() = 'x';
    return out;
}

// Code('A', 42) gives A-0000042. The zero padding makes text order agree with number order for up
// to seven digits.
CString Code(char prefix, long n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c-%07ld", prefix, n);
    return buf;
}

// The product alone would repeat every 256 bytes; i >> 7 makes neighbouring blocks differ. With
// seed 0, byte 1 is 31 and byte 257 is 31 ^ 2 = 29. The whole pattern repeats after 32768 bytes.
std::vector<std::uint8_t> Blob(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 7));
    return b;
}

} // namespace jettest
