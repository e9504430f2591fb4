// A snapshot's walk in an index's order, a window of rows at a time or
// sorted through temporary files, gives exactly what reading each row at
// its turn gives: the same rows, bytes and order (equal keys in the order
// the index's leaves hold them), with windows of every size, tiny buffers
// and sorts of many runs merged pass after pass, over rows that moved to
// other pages, deleted rows and keys that are Null; the same error at the
// same row for a damaged data page or index page in the middle of a
// window; the snapshot's rows while a writer commits changes to them
// between two windows; and the same rows when the temporary file cannot be
// made, written or read at any point, the walk going on in windows. The
// temporary file has no name in its folder, even while it is written.
#include "JetFixtures.h"
#include "WriteSupport.h"
#include "support/FaultyFileIo.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/IndexOrderRows.h"
#include "dao/jet/PageFile.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace store::jet;
using namespace jettest;
using cp1251::Rus;

namespace {

const CString kClients = Rus("Клиенты");
constexpr std::size_t kName = 2, kCity = 3;

// Rows as a walk gives them: each row's id and bytes ("deleted" for a row
// the index points to that is not there), then what stopped the walk.
struct Walked {
    std::vector<std::pair<store::RowId, std::string>> rows;
    std::string failure;
    bool operator==(const Walked&) const = default;
};
void PrintTo(const Walked& w, std::ostream* os) {
    *os << w.rows.size() << " rows" << (w.failure.empty() ? "" : ", then: " + w.failure);
}

struct Opened {
    explicit Opened(const std::string& path, const CString& table) : file(cp1251::FromUtf8(path), true) {
        Catalog catalog(file);
        def = ReadTableDef(file, catalog.Find(table)->TableDefPage());
    }
    PageNo Root(std::size_t index) const { return def.realIndexes[def.indexes[index].realIndex].root; }
    PageFile file;
    TableDef def;
};

std::string Text(Bytes b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

Walked RowByRow(const std::string& path, const CString& table, std::size_t index) {
    Opened o(path, table);
    Walked out;
    try {
        IndexWalker walker(o.file, o.Root(index));
        RowPointer at;
        while (walker.NextRow(at)) {
            const auto data = ReadRow(o.file, at, o.def.page);
            out.rows.emplace_back(at.Id(), data ? Text(data->bytes) : "deleted");
        }
    } catch (const CDaoException& e) {
        out.failure = cp1251::ToUtf8(e.GetErrorMessage());
    }
    return out;
}

// Whether a walk sorted some of its rows, and whether it still sorted at
// its last row (it did not fall back to windows).
struct Sorted {
    bool some = false, toTheEnd = false;
};

// `between` runs after the first `pause` rows.
Walked Windowed(const std::string& path, const CString& table, std::size_t index, const IndexWindow& window,
                std::size_t pause = 0, const std::function<void()>& between = nullptr,
                Sorted* sorted = nullptr) {
    Opened o(path, table);
    Walked out;
    Sorted seen;
    try {
        IndexOrderRows rows(o.file, o.Root(index), o.def.page, window);
        RowPointer at;
        std::optional<Bytes> data;
        while (rows.Next(at, data)) {
            seen.toTheEnd = rows.Sorting();
            seen.some = seen.some || seen.toTheEnd;
            out.rows.emplace_back(at.Id(), data ? Text(*data) : "deleted");
            if (between && out.rows.size() == pause)
                between();
        }
    } catch (const CDaoException& e) {
        out.failure = cp1251::ToUtf8(e.GetErrorMessage());
    }
    if (sorted)
        *sorted = seen;
    return out;
}

struct NamedWindow {
    const char* name;
    IndexWindow window;
    std::size_t sortsAbove = 0; // a walk of more rows sorts (0: none does)
};
// Every way a window can end: one row, a few, a buffer that holds only a
// few rows (the rest read alone), runs of one page and of two with a gap,
// the sizes the program uses. And every way a sort goes: from the first
// row on or after a few windows, its runs of a few rows each merged two or
// three at a time in many passes (rows longer than a run's read buffer),
// or all of it in memory; its pointers through the file from the first,
// held in memory and then handed to the file, or held to the end.
const std::vector<NamedWindow>& Windows() {
    static const std::vector<NamedWindow> windows = {
        {"one row", {1, 1, 24u << 20, 64, 0}},
        {"five rows", {5, 5, 24u << 20, 64, 0}},
        {"three then seven, 600 bytes", {3, 7, 600, 64, 0}},
        {"runs of one page", {4, 64, 24u << 20, 1, 0}},
        {"runs of two, gaps of one", {2, 1000, 24u << 20, 2, 1}},
        {"as used", IndexWindow{}},
        {"sorted from the first row, two-way merges", {4, 16, 1500, 4, 0, 1, {300, 2, 32}, 0}, 16},
        // Whether a walk sorts depends on the windows before: any may.
        {"sorted after two windows, three-way merges, gaps of one",
         {8, 64, 6000, 2, 1, 64, {2000, 3, 512}, 100},
         1},
        {"sorted in memory", {256, 256, 24u << 20, 64, 0, 1, {}}, 256},
        {"sorted from the first row, a hundred pointers held, the rest in runs",
         {4, 16, 1500, 4, 0, 1, {300, 2, 32}, 100 * 8},
         16},
    };
    return windows;
}

// Rows sorted through the file in several runs, merged in more than one
// pass, and their pointers too (all but the first forty, held in memory
// and merged with them), or the pointers held in memory to the end: what
// the fault sweeps fail.
const IndexWindow kSortedThroughFile = {8, 32, 20000, 8, 0, 32, {1500, 3, 1024}, 40 * 8};
const IndexWindow kPointersHeld = {8, 32, 20000, 8, 0, 32, {1500, 3, 1024}};

std::size_t IndexCount(const std::string& path, const CString& table) {
    return Opened(path, table).def.indexes.size();
}

void PatchFile(const std::string& path, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

class JetIndexOrder : public ::testing::TestWithParam<ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetIndexOrder, ::testing::ValuesIn(ClientsDatabases()), FormatName);

TEST_P(JetIndexOrder, EveryWindowGivesTheRowsOfTheWalkRowByRow) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    // Many rows over many pages, some of them with Null keys, and a third
    // grown until they leave their pages (a pointer flagged 0x4000 stays).
    AddClientRows(path, 1500, 'W', [](int i, store::Row& row) {
        if (i % 11 != 0)
            row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 12 + i % 30));
        if (i % 13 != 0)
            row[kCity] = COleVariant::Text(Words(static_cast<unsigned>(i % 17), 8));
    });
    ChangeAll(path, kClients, [](store::Row& row) {
        if (row[0].lVal % 3 != 0)
            return false;
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(row[0].lVal), 45));
        return true;
    });
    ASSERT_GT(CountRowFlags(path).pointers, 0) << "no row moved";

    bool sortedAfterWindows = false;
    for (const CString& table : {kClients, Rus("Товары")}) {
        for (std::size_t index = 0; index < IndexCount(path, table); ++index) {
            SCOPED_TRACE(cp1251::ToUtf8(table) + ", index " + std::to_string(index));
            const Walked expected = RowByRow(path, table, index);
            ASSERT_TRUE(expected.failure.empty()) << expected.failure;
            for (const auto& w : Windows()) {
                SCOPED_TRACE(w.name);
                Sorted sorted;
                EXPECT_EQ(Windowed(path, table, index, w.window, 0, nullptr, &sorted), expected);
                // A sort that ends the walk in windows is a fault hidden.
                EXPECT_EQ(sorted.some, sorted.toTheEnd);
                const bool large = w.sortsAbove > 0 && expected.rows.size() > w.sortsAbove;
                // Windows grow only over rows out of page order: a walk that
                // looks at the rows left only from a later window on may
                // never look.
                if (w.window.firstRows >= w.window.sortFromRows || !large)
                    EXPECT_EQ(sorted.some, large);
                else
                    sortedAfterWindows = sortedAfterWindows || sorted.some;
            }
        }
    }

    EXPECT_TRUE(sortedAfterWindows) << "no walk sorted after windows";

    // The windows of five rows did end on a page they began on.
    const Walked order = RowByRow(path, kClients, 0);
    bool shared = false;
    for (std::size_t at = 0; at + 5 <= order.rows.size() && !shared; at += 5)
        shared = order.rows[at].first >> 8 == order.rows[at + 4].first >> 8;
    EXPECT_TRUE(shared) << "no window of five rows began and ended on one page";
}

TEST_P(JetIndexOrder, DamageInTheMiddleOfAWindowStopsAtItsOwnRow) {
    struct Damage {
        const char* name;
        // The patch of the page of the row sought: offset in the page, bytes.
        std::function<std::pair<std::size_t, std::vector<std::uint8_t>>(const Format&, int row,
                                                                        std::uint8_t highByte)>
            patch;
    };
    const std::vector<Damage> damages = {
        {"not a data page",
         [](const Format&, int, std::uint8_t) {
             return std::pair{std::size_t{0}, std::vector<std::uint8_t>{kPageIndexLeaf}};
         }},
        {"another table's page",
         [](const Format& f, int, std::uint8_t) {
             return std::pair{static_cast<std::size_t>(f.dataTdefOffset),
                              std::vector<std::uint8_t>{2, 0, 0, 0}};
         }},
        {"more rows than the page holds",
         [](const Format& f, int, std::uint8_t) {
             return std::pair{static_cast<std::size_t>(f.dataRowCountOffset),
                              std::vector<std::uint8_t>{0xFF, 0x7F}};
         }},
        {"a row outside its page",
         [](const Format& f, int row, std::uint8_t) {
             return std::pair{static_cast<std::size_t>(f.dataRowTableOffset + 2 * row),
                              std::vector<std::uint8_t>{0x01, 0x00}};
         }},
        {"a row deleted under its index entry",
         [](const Format& f, int row, std::uint8_t high) {
             return std::pair{static_cast<std::size_t>(f.dataRowTableOffset + 2 * row + 1),
                              std::vector<std::uint8_t>{static_cast<std::uint8_t>(high | 0x80)}};
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const std::string path = GetParam().make(dir);
        if (path.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        AddClientRows(path, 600, 'D', [](int i, store::Row& row) {
            row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 20));
        });
        // The row in the middle of the last index's order.
        const std::size_t index = IndexCount(path, kClients) - 1;
        const Walked whole = RowByRow(path, kClients, index);
        ASSERT_TRUE(whole.failure.empty());
        const RowPointer middle = RowPointer::FromId(whole.rows[whole.rows.size() / 2].first);
        std::size_t pageSize = 0;
        std::pair<std::size_t, std::vector<std::uint8_t>> patch;
        {
            Opened o(path, kClients);
            pageSize = static_cast<std::size_t>(o.file.format().pageSize);
            const Format& f = o.file.format();
            const PagePtr page = o.file.Get(middle.page);
            patch = damage.patch(f, middle.row, page->bytes[f.dataRowTableOffset + 2 * middle.row + 1]);
        }
        PatchFile(path, middle.page * pageSize + patch.first, patch.second);

        const Walked expected = RowByRow(path, kClients, index);
        const bool deleted = std::string(damage.name).find("deleted") != std::string::npos;
        if (deleted) {
            EXPECT_NE(std::find(expected.rows.begin(), expected.rows.end(),
                                std::pair{middle.Id(), std::string("deleted")}),
                      expected.rows.end())
                << expected.failure;
        } else {
            EXPECT_FALSE(expected.failure.empty()) << "the damage was not found";
            EXPECT_LT(expected.rows.size(), whole.rows.size());
        }
        for (const auto& w : Windows()) {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(Windowed(path, kClients, index, w.window), expected);
        }
    }
}

TEST_P(JetIndexOrder, DamageInTheIndexComesAfterTheRowsBeforeIt) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    AddClientRows(path, 3000, 'I', [](int i, store::Row& row) {
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 30));
    });
    const std::size_t index = IndexCount(path, kClients) - 1;
    PageNo second = 0;
    std::size_t pageSize = 0;
    {
        Opened o(path, kClients);
        pageSize = static_cast<std::size_t>(o.file.format().pageSize);
        IndexPage page = ReadIndexPage(o.file, o.Root(index));
        while (!page.leaf)
            page = ReadIndexPage(o.file, page.entries.front().child);
        second = page.next;
    }
    ASSERT_NE(second, 0u) << "the index has one leaf";
    PatchFile(path, second * pageSize, {kPageData});
    const Walked expected = RowByRow(path, kClients, index);
    ASSERT_FALSE(expected.failure.empty());
    ASSERT_FALSE(expected.rows.empty());
    for (const auto& w : Windows()) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(Windowed(path, kClients, index, w.window), expected);
    }
}

TEST_P(JetIndexOrder, AWriterCommittingBetweenWindowsChangesNothingTheWalkGives) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    AddClientRows(path, 400, 'S', [](int i, store::Row& row) {
        row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 20));
    });
    for (std::size_t index : {std::size_t{0}, std::size_t{2}}) {
        SCOPED_TRACE("index " + std::to_string(index));
        const Walked before = RowByRow(path, kClients, index);
        int round = static_cast<int>(index);
        const auto change = [&] {
            ++round;
            // Every name longer, some rows moved: pages the walk has not
            // read yet change under it.
            ChangeAll(path, kClients, [&](store::Row& row) {
                row[kName] =
                    COleVariant::Text(Words(static_cast<unsigned>(row[0].lVal + round), 25 + round * 7));
                return true;
            });
        };
        EXPECT_EQ(Windowed(path, kClients, index, {2, 8, 24u << 20, 4, 0}, 3, change), before);
        EXPECT_NE(RowByRow(path, kClients, index), before) << "the writer changed nothing";
    }
}

using faults::FaultyFileIo;

// Every operation that makes or writes a temporary file.
const FaultyFileIo::Match kTemporaryWrites{{FaultyFileIo::Op::Create, FaultyFileIo::Op::Write}, "temporary"};

// Knows which open files are temporary ones, and counts the bytes written
// to them.
class TemporaryFileIo : public FaultyFileIo {
public:
    int Open(const char* path, int flags, mode_t mode) override {
        const auto lock = Lock();
        const int fd = FaultyFileIo::Open(path, flags, mode);
        if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE)
            m_temporary.insert(fd);
        return fd;
    }
    int Close(int fd) override {
        const auto lock = Lock();
        m_temporary.erase(fd);
        return FaultyFileIo::Close(fd);
    }
    ssize_t Write(int fd, const void* from, std::size_t size, off_t at) override {
        const auto lock = Lock();
        return Counted(fd, FaultyFileIo::Write(fd, from, size, at));
    }
    ssize_t WriteGathered(int fd, const struct iovec* parts, int count, off_t at) override {
        const auto lock = Lock();
        return Counted(fd, FaultyFileIo::WriteGathered(fd, parts, count, at));
    }
    std::uint64_t BytesWritten() const {
        const auto lock = Lock();
        return m_written;
    }

protected:
    bool Temporary(int fd) const { return m_temporary.count(fd) > 0; }

private:
    ssize_t Counted(int fd, ssize_t written) {
        if (written > 0 && Temporary(fd))
            m_written += static_cast<std::uint64_t>(written);
        return written;
    }
    std::set<int> m_temporary;
    std::uint64_t m_written = 0;
};

// Fails the `n`th read of a temporary file.
class FailingTemporaryReads : public TemporaryFileIo {
public:
    explicit FailingTemporaryReads(std::size_t n) : m_n(n) {}
    ssize_t Read(int fd, void* into, std::size_t size, off_t at) override {
        const auto lock = Lock();
        if (Temporary(fd) && ++m_reads == m_n) {
            errno = EIO;
            return -1;
        }
        return TemporaryFileIo::Read(fd, into, size, at);
    }
    std::size_t Reads() const {
        const auto lock = Lock();
        return m_reads;
    }

private:
    std::size_t m_n, m_reads = 0;
};

// TMPDIR for as long as it lives.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& path) {
        if (const char* was = std::getenv("TMPDIR"))
            m_was = was;
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolder() {
        if (m_was)
            ::setenv("TMPDIR", m_was->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_was;
};

// Clients with names of many lengths, walked in the order of their last
// index, sorted through the file.
class JetIndexOrderSort : public ::testing::Test {
protected:
    void SetUp() override {
        path = ClientsDatabases().front().make(dir);
        if (path.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        AddClientRows(path, 600, 'T', [](int i, store::Row& row) {
            row[kName] = COleVariant::Text(Words(static_cast<unsigned>(i), 10 + i % 40));
            row[kCity] = COleVariant::Text(Words(static_cast<unsigned>(i % 9), 6));
        });
        index = IndexCount(path, kClients) - 1;
        expected = RowByRow(path, kClients, index);
        ASSERT_TRUE(expected.failure.empty()) << expected.failure;
    }
    Walked SortedWalk(Sorted* sorted = nullptr, std::size_t pause = 0,
                      const std::function<void()>& between = nullptr) {
        return Windowed(path, kClients, index, sort, pause, between, sorted);
    }
    // Each of the ways a sort goes through the file, in turn.
    static std::vector<std::pair<const char*, IndexWindow>> ThroughFile() {
        IndexWindow none = kSortedThroughFile;
        none.heldBytes = 0;
        return {{"pointers held, then through the file", kSortedThroughFile},
                {"pointers all through the file", none},
                {"pointers held", kPointersHeld}};
    }

    TempDir dir;
    std::string path;
    std::size_t index = 0;
    Walked expected;
    IndexWindow sort = kSortedThroughFile;
};

TEST_F(JetIndexOrderSort, ATemporaryFileThatCannotBeMadeOrWrittenLeavesTheRowsToWindows) {
    for (const auto& [name, window] : ThroughFile()) {
        SCOPED_TRACE(name);
        sort = window;
        std::size_t operations = 0;
        {
            FaultyFileIo probe;
            faults::UsingFileIo using_(probe);
            Sorted sorted;
            ASSERT_EQ(SortedWalk(&sorted), expected);
            ASSERT_TRUE(sorted.toTheEnd);
            operations = probe.Seen(kTemporaryWrites);
        }
        ASSERT_GT(operations, 10u) << "the sort wrote too little to show its failures";
        for (const auto failure : {FaultyFileIo::Failure::Error, FaultyFileIo::Failure::NoSpace,
                                   FaultyFileIo::Failure::ShortThenNoSpace, FaultyFileIo::Failure::Torn}) {
            for (std::size_t n = 1; n <= operations; ++n) {
                SCOPED_TRACE("failure " + std::to_string(static_cast<int>(failure)) + " at operation " +
                             std::to_string(n));
                FaultyFileIo io;
                io.FailAt(kTemporaryWrites, n, failure);
                faults::UsingFileIo using_(io);
                Sorted sorted;
                EXPECT_EQ(SortedWalk(&sorted), expected);
                EXPECT_TRUE(io.Fired());
                // Nothing was handed on from the sort: the windows gave it all.
                EXPECT_FALSE(sorted.some);
            }
        }
    }
}

TEST_F(JetIndexOrderSort, ATemporaryFileThatCannotBeReadLeavesTheRestToWindows) {
    for (const auto& [name, window] : ThroughFile()) {
        SCOPED_TRACE(name);
        sort = window;
        std::size_t reads = 0;
        {
            FailingTemporaryReads probe(0);
            faults::UsingFileIo using_(probe);
            ASSERT_EQ(SortedWalk(), expected);
            reads = probe.Reads();
        }
        ASSERT_GT(reads, 10u);
        std::size_t midWalk = 0;
        // Every read of the first runs' merge and the last ones, and enough
        // between them to fail within each of the sort's stages.
        const std::size_t step = std::max<std::size_t>(1, reads / 40);
        for (std::size_t n = 1; n <= reads; n += (n < 10 || n + 10 > reads) ? 1 : step) {
            SCOPED_TRACE("failed read " + std::to_string(n));
            FailingTemporaryReads io(n);
            faults::UsingFileIo using_(io);
            Sorted sorted;
            EXPECT_EQ(SortedWalk(&sorted), expected);
            EXPECT_GE(io.Reads(), n);
            EXPECT_FALSE(sorted.toTheEnd);
            midWalk += sorted.some ? 1 : 0;
        }
        EXPECT_GT(midWalk, 0u) << "no read failed after the sort had handed rows on";
    }
}

TEST_F(JetIndexOrderSort, TheTemporaryFileHasNoNameInTheTemporaryFolderEvenWhenKilled) {
    TempDir scratch;
    const std::string folder = std::filesystem::canonical(scratch.path()).string();
    {
        TemporaryFolder tmpdir(folder);
        bool open = false;
        Sorted sorted;
        const auto look = [&] {
            EXPECT_TRUE(std::filesystem::is_empty(folder));
            for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
                open = open || target.rfind(folder + "/", 0) == 0;
            }
        };
        EXPECT_EQ(SortedWalk(&sorted, 100, look), expected);
        EXPECT_TRUE(sorted.toTheEnd);
        EXPECT_TRUE(open) << "no file of the temporary folder was open while the sort went on";

        // Killed while it writes the file.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FaultyFileIo io;
            io.FailAt(kTemporaryWrites, 5, FaultyFileIo::Failure::Killed);
            faults::UsingFileIo using_(io);
            SortedWalk();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), FaultyFileIo::kKilledStatus) << "the walk was not killed";
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the killed walk left a file behind";
    }
    // A temporary folder that is not there: the walk goes in windows.
    TemporaryFolder missing(folder + "/missing");
    Sorted sorted;
    EXPECT_EQ(SortedWalk(&sorted), expected);
    EXPECT_FALSE(sorted.some);
}

// Gives the index's entries [from, to) in the walk's order, all on its
// first leaf, the row pointer of the entry `from`: one row that many times
// in a row, the rows of the others gone from the index.
void RepeatPointer(const std::string& path, std::size_t index, std::size_t from, std::size_t to) {
    PageNo leaf = 0;
    std::size_t pageSize = 0;
    IndexPage page;
    {
        Opened o(path, kClients);
        pageSize = static_cast<std::size_t>(o.file.format().pageSize);
        leaf = o.Root(index);
        page = ReadIndexPage(o.file, leaf);
        while (!page.leaf) {
            leaf = page.entries.front().child;
            page = ReadIndexPage(o.file, leaf);
        }
    }
    ASSERT_GE(page.entries.size(), to) << "the first leaf is too short";
    std::vector<char> bytes(pageSize);
    {
        std::ifstream f(path, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(leaf * pageSize));
        f.read(bytes.data(), static_cast<std::streamsize>(pageSize));
        ASSERT_TRUE(f.good());
    }
    const auto stored = [](RowPointer at) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(at.page >> 16),
                                         static_cast<std::uint8_t>(at.page >> 8),
                                         static_cast<std::uint8_t>(at.page), at.row};
    };
    const std::vector<std::uint8_t> repeated = stored(page.entries[from].row);
    for (std::size_t k = from + 1; k < to; ++k) {
        const std::vector<std::uint8_t> was = stored(page.entries[k].row);
        std::vector<std::size_t> found;
        for (std::size_t at = 0; at + was.size() <= bytes.size(); ++at)
            if (std::equal(was.begin(), was.end(), reinterpret_cast<const std::uint8_t*>(bytes.data()) + at))
                found.push_back(at);
        ASSERT_EQ(found.size(), 1u) << "entry " << k << "'s pointer is not found once on its leaf";
        PatchFile(path, leaf * pageSize + found.front(), repeated);
    }
}

// The first pointers held in memory and the rest sorted in runs are merged
// into one order; only the rest goes through the file.
TEST_F(JetIndexOrderSort, PointersHeldThenInRunsGiveTheRowsOfTheWalk) {
    // Where the held pointers end, one row's pointer two places either side.
    constexpr std::size_t kLimit = 40;
    RepeatPointer(path, index, kLimit - 2, kLimit + 2);
    expected = RowByRow(path, kClients, index);
    ASSERT_TRUE(expected.failure.empty()) << expected.failure;
    for (std::size_t k = kLimit - 1; k < kLimit + 2; ++k)
        ASSERT_EQ(expected.rows[k], expected.rows[kLimit - 2])
            << "the index does not repeat the row at " << k;
    const std::size_t n = expected.rows.size();

    struct Held {
        const char* name;
        std::size_t pointers;
    };
    const Held cases[] = {
        {"none held", 0},
        {"the repeats on both sides of the limit", kLimit},
        {"all but the last", n - 1},
        {"all of them, to the end", n},
        {"room for more than all", n + 1000},
    };
    std::map<std::size_t, std::uint64_t> written;
    for (const auto& [name, pointers] : cases) {
        SCOPED_TRACE(name);
        // Sorted from the first row on: its places are its places in the index.
        sort = {8, 32, 20000, 8, 0, 8, {1500, 3, 1024}, pointers * 8};
        TemporaryFileIo io;
        faults::UsingFileIo using_(io);
        Sorted sorted;
        EXPECT_EQ(SortedWalk(&sorted), expected);
        EXPECT_TRUE(sorted.some && sorted.toTheEnd);
        written[pointers] = io.BytesWritten();
    }
    // The rows' runs are the same in every case. One pointer past the
    // limit stays in the pointers' last run, in memory: nothing more goes
    // through the file, not all the held ones again. Forty held spare the
    // file forty of them.
    EXPECT_EQ(written[n - 1], written[n]);
    EXPECT_EQ(written[n + 1000], written[n]);
    EXPECT_GT(written[0], written[kLimit]);
    EXPECT_GT(written[kLimit], written[n]);
}

// Fails every read of the database that covers one page, as a bad sector
// would.
class FailingPageReads : public TemporaryFileIo {
public:
    FailingPageReads(PageNo page, std::size_t pageSize)
        : m_from(static_cast<off_t>(page * pageSize)), m_size(pageSize) {}
    ssize_t Read(int fd, void* into, std::size_t size, off_t at) override {
        if (!Temporary(fd) && at < m_from + static_cast<off_t>(m_size) &&
            m_from < at + static_cast<off_t>(size)) {
            errno = EIO;
            return -1;
        }
        return TemporaryFileIo::Read(fd, into, size, at);
    }

private:
    off_t m_from;
    std::size_t m_size;
};

// A data page that cannot be read while the sort reads the table's pages
// (in runs of neighbouring pages, the rows of a failed run each read alone
// at its turn) fails at the very row a walk row by row fails at, and the
// rows before it all come first, whether the page lies early, in the
// middle or last in the order of the pages read.
TEST_F(JetIndexOrderSort, APageThatCannotBeReadFailsAtItsOwnRow) {
    // Pages whose first row in the index's order comes after the first
    // windows, by then sorting.
    std::map<PageNo, std::size_t> firstRow;
    for (std::size_t i = 0; i < expected.rows.size(); ++i)
        firstRow.emplace(RowPointer::FromId(expected.rows[i].first).page, i);
    std::set<PageNo> byPage;
    for (const auto& [page, row] : firstRow)
        if (row >= 4 * sort.firstRows)
            byPage.insert(page);
    ASSERT_GT(byPage.size(), 4u) << "too few pages to read ahead";
    std::size_t pageSize = 0;
    {
        Opened o(path, kClients);
        pageSize = static_cast<std::size_t>(o.file.format().pageSize);
    }
    const std::vector<PageNo> pages(byPage.begin(), byPage.end());
    for (const PageNo page : {pages.front(), pages[pages.size() / 2], pages.back()}) {
        SCOPED_TRACE("page " + std::to_string(page));
        FailingPageReads io(page, pageSize);
        faults::UsingFileIo using_(io);
        const Walked failing = RowByRow(path, kClients, index);
        ASSERT_FALSE(failing.failure.empty()) << "the page was read";
        ASSERT_LT(failing.rows.size(), expected.rows.size());
        for (const auto& [name, window] : ThroughFile()) {
            SCOPED_TRACE(name);
            sort = window;
            Sorted sorted;
            EXPECT_EQ(SortedWalk(&sorted), failing);
            EXPECT_TRUE(sorted.some) << "the walk did not sort";
        }
    }
}

} // namespace
