// Damaged, truncated and hostile files: each must end in a CDaoException
// (kDamaged where the damage is in the structure), never a crash, a hang or
// a runaway allocation. Targeted damage to each structure, a sweep of
// random byte changes, and the regression files under data/.
#include "JetFixtures.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/DataPage.h"
#include "dao/jet/IndexPages.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;
using namespace store::jet;
using namespace jettest;

namespace {

struct Outcome {
    long error = 0; // 0: read to the end
    std::string message;
};

// Opens the file and reads every table in every order; stops at the first
// CDaoException. Any other exception fails the test.
Outcome ReadEverything(const fs::path& path) {
    Outcome out;
    try {
        auto db = store::jet::Open(cp1251::FromUtf8(path.string()), true);
        for (const auto& info : db->Tables()) {
            if (info.m_lAttributes & (dbAttachedTable | dbAttachedODBC))
                continue;
            auto table = db->OpenTable(info.m_strName, false);
            store::RowId id;
            store::Row row, first;
            for (int i = -1; i < static_cast<int>(table->Indexes().size()); ++i) {
                auto cursor = table->Scan(i);
                while (cursor->Next(id, row))
                    if (first.empty())
                        first = row;
            }
        }
    } catch (const CDaoException& e) {
        out.error = e.m_nErrorCode;
        out.message = cp1251::ToUtf8(e.GetErrorMessage());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a CDaoException: " << e.what() << " reading " << path;
        out.error = -1;
    }
    return out;
}

class Scratch {
public:
    Scratch() : m_dir(fs::temp_directory_path() / ("velmarin-jet-hostile-" + std::to_string(::getpid()))) {
        fs::create_directories(m_dir);
    }
    ~Scratch() { fs::remove_all(m_dir); }
    fs::path Copy(const std::string& from, const std::string& name, std::uintmax_t bytes = 0) const {
        const fs::path to = m_dir / name;
        std::ifstream in(from, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes && bytes < data.size())
            data.resize(bytes);
        std::ofstream(to, std::ios::binary | std::ios::trunc)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
        return to;
    }

private:
    fs::path m_dir;
};

void Put32(const fs::path& file, std::uint64_t at, std::uint32_t v) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    f.write(b, 4);
}
void Put16(const fs::path& file, std::uint64_t at, std::uint16_t v) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    f.write(b, 2);
}

// Where things are in the cyrillic fixture, found through the reader.
struct Layout {
    Format format;
    PageNo clientsTdef = 0;
    PageNo firstDataPage = 0;
    PageNo branchingRoot = 0; // an index whose root is an intermediate page
    RowPointer chainedMemo;   // first row of a memo stored over several pages
};

Layout Find(const std::string& path) {
    Layout l;
    PageFile file(cp1251::FromUtf8(path), true);
    l.format = file.format();
    Catalog catalog(file);
    const CatalogEntry* e = catalog.Find(cp1251::Rus("Клиенты"));
    l.clientsTdef = e->TableDefPage();
    const TableDef def = ReadTableDef(file, l.clientsTdef);
    for (const auto& ri : def.realIndexes)
        if (!ReadIndexPage(file, ri.root).leaf)
            l.branchingRoot = ri.root;
    RowDecoder decoder(file, def);
    const ColumnDef* memo = nullptr;
    for (const auto& c : def.columns)
        if (c.type == kColMemo)
            memo = &c;
    UsageMapIterator pages(file, def.ownedPages);
    PageNo p = 0;
    while (pages.Next(p)) {
        PagePtr page = file.Get(p);
        if (page->bytes[0] != kPageData || page->View().U32(l.format.dataTdefOffset) != l.clientsTdef)
            continue;
        if (!l.firstDataPage)
            l.firstDataPage = p;
        for (int r = 0; r < RowCount(*page, l.format) && memo; ++r) {
            auto slot = ReadRow(file, {p, static_cast<std::uint8_t>(r)}, 0);
            Bytes raw;
            if (slot && decoder.RawColumn(slot->bytes, *memo, raw) && raw.size() >= 12 && raw.U8(3) == 0 &&
                raw.U24(0) > 6000 && l.chainedMemo.page == 0)
                l.chainedMemo = RowPointer::FromLE(raw.U32(4));
        }
    }
    return l;
}

} // namespace

TEST(JetHostile, TargetedDamageIsReportedAsDamage) {
    const std::string source = Fixture("generated/cyrillic.mdb");
    if (source.empty() || !fs::exists(source))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    Scratch scratch;
    ASSERT_EQ(ReadEverything(scratch.Copy(source, "intact.mdb")).error, 0) << "the intact copy reads";
    const Layout l = Find(source);
    ASSERT_NE(l.chainedMemo.page, 0u) << "the fixture has a memo over several pages";
    const std::uint64_t ps = static_cast<std::uint64_t>(l.format.pageSize);

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* inMessage; // part of the text naming the problem
    };
    const std::vector<Case> cases = {
        {"table definition continues on itself",
         [&](const fs::path& f) { Put32(f, l.clientsTdef * ps + 4, l.clientsTdef); }, "цикл"},
        {"absurd column count",
         [&](const fs::path& f) { Put16(f, l.clientsTdef * ps + l.format.tdefCols, 0xFFFF); },
         "недопустимое число полей"},
        {"row offset past the page",
         [&](const fs::path& f) { Put16(f, l.firstDataPage * ps + l.format.dataRowTableOffset, 0x1FFF); },
         "границ"},
        {"row count larger than the page",
         [&](const fs::path& f) { Put16(f, l.firstDataPage * ps + l.format.dataRowCountOffset, 0x7FFF); },
         "число строк"},
        {"memo chain points back at itself",
         [&](const fs::path& f) {
             // The chained row's first four bytes are the next row's pointer.
             PageFile file(cp1251::FromUtf8(f.string()), true);
             RowSlot slot = LocateRow(file.Get(l.chainedMemo.page), l.chainedMemo.row, file.format());
             const std::uint64_t at = l.chainedMemo.page * ps + (slot.bytes.data() - slot.page->bytes.data());
             Put32(f, at, (l.chainedMemo.page << 8) | l.chainedMemo.row);
         },
         "цепочк"},
        {"index leaf chain loops",
         [&](const fs::path& f) {
             PageFile file(cp1251::FromUtf8(f.string()), true);
             ASSERT_NE(l.branchingRoot, 0u) << "an index spans several leaves";
             IndexPage root = ReadIndexPage(file, l.branchingRoot);
             const PageNo leaf = root.entries.front().child;
             Put32(f, leaf * ps + l.format.indexNextOffset, leaf);
         },
         "цикл"},
        {"usage map page out of range",
         [&](const fs::path& f) { Put32(f, l.clientsTdef * ps + l.format.tdefOwnedPages, 0x7FFFFF01); },
         "за концом"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = scratch.Copy(source, "case.mdb");
        c.damage(f);
        const Outcome o = ReadEverything(f);
        if (c.inMessage) {
            EXPECT_EQ(o.error, daoerr::kDamaged) << o.message;
            EXPECT_NE(o.message.find(c.inMessage), std::string::npos) << o.message;
        } else {
            EXPECT_NE(o.error, -1);
        }
    }
}

TEST(JetHostile, TruncatedFilesAndRandomBytesEndInCDaoException) {
    const auto databases = AllDatabases();
    if (databases.empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    Scratch scratch;
    int damaged = 0, runs = 0;
    std::mt19937 rng(20240601);
    for (const auto& path : databases) {
        if (fs::file_size(path) > 300000)
            continue;
        SCOPED_TRACE(path);
        const auto size = fs::file_size(path);
        const std::uintmax_t page = size % 4096 == 0 && path.find("jet3") == std::string::npos ? 4096 : 2048;
        // Cut after the header, inside the catalog, and half way.
        for (std::uintmax_t cut : {page, 2 * page + 100, 3 * page, size / 2}) {
            const Outcome o = ReadEverything(scratch.Copy(path, "cut.mdb", cut));
            EXPECT_NE(o.error, -1);
            damaged += o.error == daoerr::kDamaged;
            ++runs;
        }
        // Random bytes over everything but the header.
        const auto original = scratch.Copy(path, "orig.mdb");
        std::ifstream in(original, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int round = 0; round < 30; ++round) {
            std::vector<char> mutated = bytes;
            std::uniform_int_distribution<std::size_t> where(page, bytes.size() - 1);
            for (int k = 0; k < 40; ++k)
                mutated[where(rng)] = static_cast<char>(rng());
            const fs::path f = fs::path(original).replace_filename("mutated.mdb");
            std::ofstream(f, std::ios::binary | std::ios::trunc)
                .write(mutated.data(), static_cast<std::streamsize>(mutated.size()));
            const Outcome o = ReadEverything(f);
            EXPECT_NE(o.error, -1);
            damaged += o.error == daoerr::kDamaged;
            ++runs;
        }
    }
    std::printf("%d damaged copies read, %d reported as damaged\n", runs, damaged);
    EXPECT_GT(damaged, runs / 4);
}

// Copies of Access files with a page zeroed or the end cut off, as found by
// hand and by the fuzzer: opened for writing (as the command line opens
// them), every table opened as for an import and read in every order, and
// closed. Each says what is wrong, and closing neither crashes nor writes.
TEST(JetHostile, DamagedCopiesOpenedForWritingSayWhatIsWrongAndCloseUntouched) {
    if (FixtureRoot().empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    struct Case {
        const char* file;
        long zeroPage;      // -1: none
        std::uintmax_t cut; // 0: none
        const char* inMessage;
    };
    const Case cases[] = {
        // The definition of the table: its state must not outlive the failure.
        {"jet4/compIndexTestV2000.mdb", 15, 0, "не является описанием таблицы"},
        {"jet4/fixedTextTestV2000.mdb", 21, 0, "не является описанием таблицы"},
        // A data page in the table's map.
        {"jet4/DateTestDatabase.mdb", 20, 0, "карте страниц таблицы"},
        {"jet4/overflowTestV2000.mdb", 27, 0, "карте страниц таблицы"},
        {"jet4/compIndexTestV2000.mdb", 18, 0, "карте страниц таблицы"},
        {"jet3/compIndexTestV1997.mdb", 33, 0, "карте страниц таблицы"},
        // Files cut before pages the table's map marks.
        {"jet3/delTestV1997.mdb", -1, 63488, "обрывается"},
        {"jet3/overflowTestV1997.mdb", -1, 65436, "обрывается"},
        {"jet4/indexTestV2000.mdb", -1, 147456, "повреждена"},
    };
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.zeroPage >= 0
                                                ? " page " + std::to_string(c.zeroPage) + " zeroed"
                                                : " cut at " + std::to_string(c.cut)));
        const bool jet3 = std::string(c.file).rfind("jet3", 0) == 0;
        const fs::path f = scratch.Copy(Fixture(c.file), "damaged.mdb", c.cut);
        if (c.zeroPage >= 0) {
            const std::uint64_t page = jet3 ? 2048 : 4096;
            std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(c.zeroPage * page));
            const std::vector<char> zeros(page, 0);
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        std::ifstream in(f, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::string message;
        try {
            auto db = store::jet::Open(cp1251::FromUtf8(f.string()), false);
            try {
                for (const auto& info : db->Tables()) {
                    if (info.m_lAttributes != 0)
                        continue;
                    auto table = db->OpenTable(info.m_strName, true);
                    store::RowId id;
                    store::Row row;
                    for (int i = -1; i < static_cast<int>(table->Indexes().size()); ++i) {
                        auto cursor = table->Scan(i);
                        while (cursor->Next(id, row)) {
                        }
                    }
                }
            } catch (const CDaoException& e) {
                message = cp1251::ToUtf8(e.GetErrorMessage());
            }
            db.reset(); // the close, with its commit
        } catch (const CDaoException& e) {
            message = cp1251::ToUtf8(e.GetErrorMessage());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a CDaoException: " << e.what();
        }
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
        std::ifstream again(f, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) ==
                    before)
            << "the file changed";
        EXPECT_FALSE(fs::exists(f.string() + "-journal"));
    }
}

// Found by the fuzzer: a data page whose row offsets point past its end
// took a new row at an address past the page. Every write there is refused
// as damage, writing stops, and the file is left as it was.
TEST(JetHostile, RowsAreNotWrittenByADamagedOffsetTable) {
    const std::string source = Fixture("generated/cyrillic.mdb");
    if (source.empty() || !fs::exists(source))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    Scratch scratch;
    const Layout l = Find(source);
    struct Case {
        const char* what;
        std::uint16_t lastOffset;
    };
    const Case cases[] = {{"past the page", 0x1FFF}, {"inside the offset table", 0x0010}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = scratch.Copy(source, "offsets.mdb");
        store::RowId someRow = 0;
        {
            PageFile file(cp1251::FromUtf8(f.string()), true);
            const TableDef def = ReadTableDef(file, l.clientsTdef);
            UsageMapIterator pages(file, def.ownedPages);
            PageNo p = 0;
            std::vector<std::pair<std::uint64_t, std::uint16_t>> edits;
            while (pages.Next(p)) {
                PagePtr page = file.Get(p);
                const int rows = RowCount(*page, l.format);
                if (rows == 0)
                    continue;
                someRow = RowPointer{p, 0}.Id();
                edits.push_back({p * static_cast<std::uint64_t>(l.format.pageSize) +
                                     l.format.dataRowTableOffset + 2 * (rows - 1),
                                 c.lastOffset});
            }
            for (const auto& [at, v] : edits)
                Put16(f, at, v);
        }
        std::ifstream in(f, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        {
            auto db = store::jet::Open(cp1251::FromUtf8(f.string()), false);
            auto table = db->OpenTable(cp1251::Rus("Клиенты"), true);
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text("Z-1");
            row[6] = COleVariant::Bool(true);
            try {
                table->Insert(row);
                ADD_FAILURE() << "a row went onto a damaged page";
            } catch (const CDaoException& e) {
                EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged) << cp1251::ToUtf8(e.GetErrorMessage());
            }
            EXPECT_TRUE(db->Writes().stopped);
            try {
                table->Update(someRow, row);
                ADD_FAILURE() << "writing went on after the damage";
            } catch (const CDaoException&) {
            }
        }
        std::ifstream again(f, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) ==
                    before)
            << "the file changed";
    }
}

TEST(JetHostile, RegressionFilesOpenOrFailCleanly) {
    const fs::path dir = fs::path(VELMARIN_SOURCE_ROOT) / "tests" / "dao" / "jet" / "data";
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".mdb")
            continue;
        SCOPED_TRACE(e.path().filename().string());
        const Outcome o = ReadEverything(e.path());
        EXPECT_NE(o.error, -1);
        ++files;
    }
    EXPECT_GT(files, 0) << "no regression files in " << dir;
}

// The page cache reads a page over the oldest one once it is full. Walks
// through many more pages than it holds, in several orders, with some pages
// held by a reader all along: every page handed out is the file's, and a
// page held keeps its bytes. Then the file is shortened underneath: the
// read past its new end is refused as damage and costs nothing of the
// cache; once the file is whole again that page reads right.
TEST(JetHostile, PagesReadOverOneAnotherAreEachTheFilesAndHeldOnesStay) {
    const std::string source = Fixture("generated/cyrillic.mdb");
    if (source.empty() || !fs::exists(source))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    Scratch scratch;
    const fs::path f = scratch.Copy(source, "cache.mdb");
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    constexpr std::size_t kCache = 8; // the fewest it keeps
    PageFile file(cp1251::FromUtf8(f.string()), true, kCache);
    const std::size_t size = static_cast<std::size_t>(file.format().pageSize);
    const PageNo count = file.pageCount();
    ASSERT_GT(count, 8 * kCache);
    const auto isFiles = [&](const PagePtr& page, PageNo number) {
        return page->number == number && page->bytes.size() == size &&
               std::memcmp(page->bytes.data(), bytes.data() + number * size, size) == 0;
    };
    std::vector<std::pair<PageNo, PagePtr>> held;
    const auto walk = [&](PageNo first, long step) {
        for (long p = first, n = 0; n < static_cast<long>(count); ++n, p = (p + step + count) % count) {
            const PageNo number = static_cast<PageNo>(p);
            PagePtr page = file.Get(number);
            ASSERT_TRUE(isFiles(page, number)) << "page " << number;
            if (n % 5 == 0)
                held.emplace_back(number, page);
        }
    };
    walk(0, 1);
    walk(count - 1, -1);
    walk(3, 7);
    walk(0, 1);
    for (const auto& [number, page] : held)
        EXPECT_TRUE(isFiles(page, number)) << "held page " << number;
    held.clear();

    // The cache holds the pages read last; the file loses its second half.
    for (PageNo p = 0; p < kCache; ++p)
        file.Get(p);
    fs::resize_file(f, (count / 2) * size);
    try {
        file.Get(count - 1);
        ADD_FAILURE() << "a page past the end of the shortened file was read";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged);
    }
    for (PageNo p = 0; p < kCache; ++p)
        EXPECT_TRUE(isFiles(file.Get(p), p)) << "page " << p << " after the failed read";
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_TRUE(isFiles(file.Get(count - 1), count - 1));
    walk(count - 1, -1);
}
