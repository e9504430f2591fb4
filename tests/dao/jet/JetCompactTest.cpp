// Compacting a Jet file: every Access-made fixture, Jet 4 and Jet 3 alike
// (each into a file of its own format), compacts into a file that
// is no larger, passes our integrity check (every table, the system ones
// included), reads the same as the original table for table and value for
// value (our reader and mdbtools), keeps every field's and table's
// properties, validation rules and indexes, and finds every row through
// every index. A fault at any operation of the compaction that changes a
// file leaves the original as it was, and no file beside it; refusals
// change nothing either.
#include "JetFixtures.h"
#include "WriteSupport.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/Compaction.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/JetStore.h"
#include "dao/jet/LockFile.h"
#include "platform/Cp1251.h"
#include "support/ChildProcess.h"
#include "support/FaultyFileIo.h"
#include "support/LockHolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace jettest;
using namespace store::jet;
using cp1251::Rus;
using faults::FaultyFileIo;

namespace {

CompactionResult Compact(const std::string& from, const std::string& to = {}) {
    return CompactDatabase(cp1251::FromUtf8(from), cp1251::FromUtf8(to), nullptr);
}

// The files of a folder, but the shadow file the original's writer keeps
// for readers (see ShadowPages.h: one a failed writer left behind is put
// right by the next reader or writer, and is no part of the database).
std::set<std::string> FolderFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!(name.ends_with(".mdb-shadow") && name.find(".compact-") == std::string::npos))
            names.insert(name);
    }
    return names;
}

std::string SortedExport(const std::string& path, const std::string& table) {
    bool ok = false;
    const std::string out = Run("mdb-export -b octal " + ShellQuote(path) + " " + ShellQuote(table), ok);
    EXPECT_TRUE(ok) << "mdb-export " << path << " " << table;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& l : lines)
        joined += l + "\n";
    return joined;
}

std::string Describe(const CDaoFieldInfo& f) {
    return cp1251::ToUtf8(f.m_strName) + " type " + std::to_string(f.m_nType) + " size " +
           std::to_string(f.m_lSize) + " attributes " + std::to_string(f.m_lAttributes) + " required " +
           std::to_string(f.m_bRequired) + " zero-length " + std::to_string(f.m_bAllowZeroLength) + " rule " +
           cp1251::ToUtf8(f.m_strValidationRule) + " text " + cp1251::ToUtf8(f.m_strValidationText) +
           " default " + cp1251::ToUtf8(f.m_strDefaultValue) + " precision " +
           std::to_string(f.m_nPrecision) + " scale " + std::to_string(f.m_nScale);
}

std::string Describe(const CDaoIndexInfo& i) {
    std::string s = cp1251::ToUtf8(i.m_strName) + " (";
    for (const auto& f : i.m_pFieldInfos)
        s += cp1251::ToUtf8(f.m_strName) + (f.m_bDescending ? " desc " : " ");
    return s + ") primary " + std::to_string(i.m_bPrimary) + " unique " + std::to_string(i.m_bUnique) +
           " ignore nulls " + std::to_string(i.m_bIgnoreNulls) + " required " +
           std::to_string(i.m_bRequired) + " foreign " + std::to_string(i.m_bForeign);
}

// Every table the catalog has a definition for, the system ones included.
std::vector<CString> TablesOf(const std::string& path) {
    PageFile file(cp1251::FromUtf8(path), true);
    Catalog catalog(file);
    std::vector<CString> names;
    for (const CatalogEntry& e : catalog.Definitions())
        names.push_back(e.name);
    return names;
}

// Rows whose key the index does not find, or finds in a row without it.
long SeekMisses(store::Table& table, std::size_t k, const std::vector<store::Row>& rows) {
    const CDaoIndexInfo& index = table.Indexes()[k];
    std::vector<std::size_t> columns;
    for (const auto& f : index.m_pFieldInfos)
        for (std::size_t c = 0; c < table.Fields().size(); ++c)
            if (table.Fields()[c].m_strName == f.m_strName)
                columns.push_back(c);
    EXPECT_EQ(columns.size(), index.m_pFieldInfos.size());
    long missed = 0;
    for (const store::Row& row : rows) {
        store::Row key;
        bool allNull = true;
        for (std::size_t c : columns) {
            key.push_back(row[c]);
            allNull = allNull && row[c].IsNull();
        }
        if (allNull && index.m_bIgnoreNulls)
            continue;
        store::RowId found = 0;
        store::Row values;
        if (!table.SeekRead(static_cast<int>(k), key, found, values)) {
            ++missed;
            continue;
        }
        for (std::size_t j = 0; j < columns.size(); ++j)
            missed += !(values[columns[j]] == key[j]);
    }
    return missed;
}

// Table for table, the copy reads as the original: the same fields with
// their properties, indexes, validation rule, and rows value for value in
// the same order; every row of the copy is found through each of its
// indexes by its own key.
void ExpectSameDatabase(const std::string& original, const std::string& copy, bool accessMade) {
    const std::vector<CString> tables = TablesOf(original);
    ASSERT_EQ(tables, TablesOf(copy));
    auto a = OpenUtf8(original);
    auto b = OpenUtf8(copy);
    for (const CString& name : tables) {
        SCOPED_TRACE(cp1251::ToUtf8(name));
        auto ta = a->OpenTable(name, false);
        auto tb = b->OpenTable(name, false);
        ASSERT_EQ(ta->Fields().size(), tb->Fields().size());
        for (std::size_t i = 0; i < ta->Fields().size(); ++i)
            EXPECT_EQ(Describe(ta->Fields()[i]), Describe(tb->Fields()[i]));
        ASSERT_EQ(ta->Indexes().size(), tb->Indexes().size());
        for (std::size_t i = 0; i < ta->Indexes().size(); ++i)
            EXPECT_EQ(Describe(ta->Indexes()[i]), Describe(tb->Indexes()[i]));
        EXPECT_EQ(ta->ValidationRule(), tb->ValidationRule());
        EXPECT_EQ(ta->ValidationText(), tb->ValidationText());
        auto ca = ta->Scan(-1);
        auto cb = tb->Scan(-1);
        store::RowId ia = 0, ib = 0;
        store::Row ra, rb;
        long n = 0, differ = 0;
        std::vector<store::Row> rows;
        for (;;) {
            const bool hasA = ca->Next(ia, ra), hasB = cb->Next(ib, rb);
            ASSERT_EQ(hasA, hasB) << "after row " << n;
            if (!hasA)
                break;
            ++n;
            differ += !(ra == rb);
            rows.push_back(rb);
        }
        EXPECT_EQ(differ, 0) << "rows that differ among " << n;
        EXPECT_EQ(tb->RowCount(), n) << "the copy's count (Access leaves some system tables' counts behind)";
        // Each index finds each row's key in the copy as in the original
        // (an index another program wrote may hold keys our encoder makes
        // otherwise), and where our keys are Access's every one.
        for (std::size_t k = 0; k < tb->Indexes().size(); ++k) {
            const long missed = SeekMisses(*tb, k, rows);
            EXPECT_EQ(missed, SeekMisses(*ta, k, rows)) << Describe(tb->Indexes()[k]);
            if (accessMade) {
                EXPECT_EQ(missed, 0) << "rows not found through " << Describe(tb->Indexes()[k]);
            }
        }
    }
}

bool HasUserRows(const std::string& path) {
    auto db = OpenUtf8(path);
    for (const CDaoTableDefInfo& info : db->Tables())
        if (info.m_lAttributes == 0 && db->OpenTable(info.m_strName, false)->RowCount() > 0)
            return true;
    return false;
}

void ExpectWholeEverywhere(const std::string& path) {
    PageFile file(cp1251::FromUtf8(path), true);
    for (const std::string& p : CheckPageClaims(file))
        ADD_FAILURE() << p;
    Catalog catalog(file);
    for (const CatalogEntry& e : catalog.Definitions())
        for (const std::string& p : CheckTable(file, e))
            ADD_FAILURE() << cp1251::ToUtf8(e.name) << ": " << p;
}

} // namespace

TEST(JetCompact, EveryAccessFileCompactsIntoOneNoLargerThatReadsTheSame) {
    if (FixtureRoot().empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const bool mdbtools = HaveProgram("mdb-export");
    for (const std::string& fixture : AllDatabases()) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const std::string original = dir.File("original.mdb"), copy = dir.File("compacted.mdb");
        fs::copy_file(fixture, original);
        fs::permissions(original, fs::perms::owner_write, fs::perm_options::add);
        const std::string before = FileBytes(original);
        const CompactionResult result = Compact(original, copy);
        EXPECT_EQ(FileBytes(original), before) << "the original was written";
        EXPECT_EQ(FolderFiles(dir.path().string()), (std::set<std::string>{"original.mdb", "compacted.mdb"}));
        EXPECT_EQ(result.sizeBefore, fs::file_size(original));
        EXPECT_EQ(result.sizeAfter, fs::file_size(copy));
        EXPECT_LE(fs::file_size(copy), fs::file_size(original));
        std::printf("%s: %ju -> %ju bytes\n", fs::path(fixture).filename().c_str(), fs::file_size(original),
                    fs::file_size(copy));
        ExpectWholeEverywhere(copy);
        // Our Jet 3 keys of testIndexCodesV1997's unusual characters are not
        // Access's: its seeks miss the same rows in the original.
        const bool ourKeys = fixture.find("/generated/") == std::string::npos &&
                             fixture.find("testIndexCodesV1997") == std::string::npos;
        ExpectSameDatabase(original, copy, ourKeys);
        if (mdbtools) {
            if (HasUserRows(copy))
                ExpectWholeAndAgreeing(copy);
            bool ok = false;
            std::string list = jettest::Run("mdb-tables -1 " + ShellQuote(original), ok);
            for (std::size_t start = 0; start < list.size();) {
                const std::size_t end = list.find('\n', start);
                const std::string table = list.substr(start, end - start);
                start = end == std::string::npos ? list.size() : end + 1;
                if (!table.empty()) {
                    EXPECT_EQ(SortedExport(original, table), SortedExport(copy, table)) << table;
                }
            }
        }
    }
}

TEST(JetCompact, InItsOwnPlaceTheFileIsReplacedAndNothingIsLeftBeside) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet4/overflowTestV2000.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string kept = dir.File("kept.mdb");
    fs::copy_file(path, kept);
    // Shared with a group: the compacted file stays so (root may give any
    // group; a user's own primary group is what the file has anyway).
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 0, 12345), 0);
    }
    const CompactionResult result = Compact(path);
    EXPECT_LT(result.sizeAfter, result.sizeBefore);
    EXPECT_EQ(fs::file_size(path), result.sizeAfter);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_gid, 12345u);
    }
    EXPECT_EQ(FolderFiles(dir.path().string()),
              (std::set<std::string>{fs::path(path).filename().string(), "kept.mdb"}));
    ExpectWholeEverywhere(path);
    ExpectSameDatabase(kept, path, true);
    // A compacted file compacts into the same bytes again.
    const std::string once = FileBytes(path);
    Compact(path);
    EXPECT_TRUE(FileBytes(path) == once);
}

// Through a symbolic link in another folder the file it names is compacted
// in its place, with nothing left beside either; the link stays a link.
TEST(JetCompact, ThroughALinkTheFileItNamesIsCompacted) {
    TempDir dir, other;
    const std::string path = CopyFixture(dir, "jet4/overflowTestV2000.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string link = other.File("link.mdb");
    fs::create_symlink(path, link);
    const std::uintmax_t before = fs::file_size(path);
    const CompactionResult result = Compact(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_LT(fs::file_size(path), before);
    EXPECT_EQ(fs::file_size(path), result.sizeAfter);
    EXPECT_EQ(FolderFiles(dir.path().string()), (std::set<std::string>{fs::path(path).filename().string()}));
    EXPECT_EQ(FolderFiles(other.path().string()), (std::set<std::string>{"link.mdb"}));
    ExpectWholeEverywhere(path);
}

TEST(JetCompact, RefusalsChangeNothing) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "generated/cyrillic.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string before = FileBytes(path);
    const std::string existing = dir.File("existing.mdb");
    std::ofstream(existing) << "x";
    struct Case {
        const char* what;
        std::function<void()> arrange, undo;
        std::string target;
        long error;
    };
    std::unique_ptr<store::Database> writer;
    std::unique_ptr<store::Table> writing;
    std::unique_ptr<LockHolder> access;
    const std::string lock = (fs::path(path).parent_path() / fs::path(path).stem()).string() + ".ldb";
    const std::vector<Case> cases = {
        {"a target that exists", [] {}, [] {}, existing, daoerr::kNotSupported},
        {"a file another writer has open",
         [&] {
             writer = store::jet::Open(cp1251::FromUtf8(path), false);
             writing = writer->OpenTable(Rus("Клиенты"), true);
         },
         [&] {
             writing.reset();
             writer.reset();
         },
         "", daoerr::kFileInUse},
        {"a file Access has open",
         [&] {
             std::ofstream(lock, std::ios::binary) << FormatLockFileSlot(Rus("ПК-БУХ1"), "Admin");
             access = std::make_unique<LockHolder>(lock, std::vector<LockedRange>{{kLockSlotByte}});
             ASSERT_TRUE(access->ok());
         },
         [&] {
             access.reset();
             fs::remove(lock);
         },
         "", daoerr::kFileInUse},
        {"a file without write permission",
         [&] { fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove); },
         [&] { fs::permissions(path, fs::perms::owner_write, fs::perm_options::add); }, "",
         daoerr::kNotUpdatable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<std::string> files = (c.arrange(), FolderFiles(dir.path().string()));
        try {
            Compact(path, c.target);
            ADD_FAILURE() << "not refused";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, c.error) << e.GetErrorMessage();
            EXPECT_NE(e.GetErrorMessage().find(Rus("невозможно")), CString::npos) << e.GetErrorMessage();
        }
        EXPECT_EQ(FolderFiles(dir.path().string()), files);
        c.undo();
        EXPECT_EQ(FileBytes(path), before);
    }
    EXPECT_EQ(FileBytes(existing), "x");
}

// A file grown past what its inline global map can name (page 1 as full
// as it is in a file of about 128 MB, made small here) compacts into a
// smaller one that reads the same; its global map, made anew, names every
// page of it, and the file takes more records and stays whole.
class JetCompactLarge : public ::testing::TestWithParam<ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetCompactLarge, ::testing::ValuesIn(ClientsDatabases()), FormatName);

TEST_P(JetCompactLarge, AFileGrownPastItsInlineMapCompactsSmaller) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    std::size_t inlinePages = 0, pageSize = 0;
    {
        PageFile file(cp1251::FromUtf8(path), true);
        inlinePages = static_cast<std::size_t>(file.format().usageMapBytes) * 8;
        pageSize = static_cast<std::size_t>(file.format().pageSize);
    }
    ASSERT_TRUE(NarrowGlobalMap(path, inlinePages));
    // Long notes, half of them then made short (their pages left mostly
    // empty), and every code changed (index pages emptied).
    const std::size_t noteLength = pageSize == 4096 ? 1500 : 3000;
    AddClientRows(path, 2000, 'K', [&](int i, store::Row& row) {
        row[2] = COleVariant::Text(Words(static_cast<unsigned>(i), 40));
        row[12] = COleVariant::Text(Words(static_cast<unsigned>(i), noteLength));
    });
    ChangeAll(path, Rus("Клиенты"), [](store::Row& row) {
        if (row[0].lVal <= 600)
            return false;
        row[1] = COleVariant::Text(Code('Z', row[0].lVal));
        if (row[0].lVal % 2)
            row[12] = COleVariant::Text(Words(static_cast<unsigned>(row[0].lVal), 50));
        return true;
    });
    ASSERT_TRUE(GlobalMapIsList(path));
    const std::string compacted = dir.File("compacted.mdb");
    const CompactionResult result = Compact(path, compacted);
    std::printf("%ju -> %ju bytes, %zu pages the inline map names\n",
                static_cast<std::uintmax_t>(result.sizeBefore), static_cast<std::uintmax_t>(result.sizeAfter),
                inlinePages);
    EXPECT_LT(result.sizeAfter, result.sizeBefore * 3 / 4);
    EXPECT_GT(result.sizeAfter / pageSize, inlinePages) << "the copy is past the inline map as well";
    EXPECT_TRUE(GlobalMapIsList(compacted));
    ExpectWholeEverywhere(compacted);
    ExpectSameDatabase(path, compacted, false);
    ExpectWholeAndAgreeing(compacted);
    AddClientRows(compacted, 500, 'N', [](int i, store::Row& row) {
        row[12] = COleVariant::Text(Words(static_cast<unsigned>(i), 500));
    });
    ExpectWholeAndAgreeing(compacted);
}

// Each operation that changes a file fails in turn: the compaction stops
// with an error, the original is as it was and nothing else is left in its
// folder. Only once the new file has taken the original's place (a failed
// sync of the folder after the rename) is the original the compacted file.
namespace {

// The operations that change a file, which the fault tests make fail.
const FaultyFileIo::Match kChanges{{FaultyFileIo::Op::Write, FaultyFileIo::Op::Sync,
                                    FaultyFileIo::Op::Truncate, FaultyFileIo::Op::Create,
                                    FaultyFileIo::Op::Rename},
                                   ""};

// A compaction in place without faults: the operations it made and the
// file it made; the original is put back afterwards.
struct CleanRun {
    std::vector<FaultyFileIo::Entry> log;
    std::string compacted;
};
CleanRun CompactOnce(const TempDir& dir, const std::string& path) {
    CleanRun run;
    const std::string kept = dir.File("kept");
    fs::copy_file(path, kept);
    FaultyFileIo io;
    {
        faults::UsingFileIo using_(io);
        Compact(path);
    }
    run.log = io.Log();
    run.compacted = FileBytes(path);
    fs::remove(path);
    fs::rename(kept, path);
    return run;
}

} // namespace

class JetCompactFaults : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetCompactFaults,
                         ::testing::Values("jet4/overflowTestV2000.mdb", "jet3/overflowTestV1997.mdb"));

TEST_P(JetCompactFaults, AFaultAtAnyOperationLeavesTheOriginalUntouched) {
    TempDir dir;
    const std::string path = CopyFixture(dir, GetParam());
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string pristine = FileBytes(path);
    const std::string folder = dir.path().string();
    const std::set<std::string> files = FolderFiles(folder);
    using Op = FaultyFileIo::Op;
    using Failure = FaultyFileIo::Failure;
    const FaultyFileIo::Match& changes = kChanges;
    const CleanRun clean = CompactOnce(dir, path);
    const std::vector<FaultyFileIo::Entry>& log = clean.log;
    const std::string& compacted = clean.compacted;
    std::size_t n = 0;
    for (const auto& e : log)
        n += changes(e);
    ASSERT_GT(n, 20u);
    std::size_t seen = 0;
    for (std::size_t at = 0; at < log.size(); ++at) {
        if (!changes(log[at]))
            continue;
        ++seen;
        const bool afterRename = std::any_of(log.begin(), log.begin() + static_cast<long>(at),
                                             [](const auto& e) { return e.op == Op::Rename; });
        for (Failure failure : {Failure::Error, Failure::ShortThenNoSpace}) {
            if (failure != Failure::Error && log[at].op != Op::Write)
                continue;
            SCOPED_TRACE("fault at operation " + std::to_string(seen) + " (" +
                         FaultyFileIo::Describe(log[at]) + ")");
            FaultyFileIo io;
            io.FailAt(changes, seen, failure);
            bool threw = false;
            {
                faults::UsingFileIo using_(io);
                try {
                    Compact(path);
                } catch (const CDaoException& e) {
                    threw = true;
                    EXPECT_TRUE(e.m_nErrorCode == daoerr::kDiskIO || e.m_nErrorCode == daoerr::kCannotOpen)
                        << e.GetErrorMessage();
                }
            }
            EXPECT_TRUE(io.Fired());
            EXPECT_TRUE(threw);
            EXPECT_EQ(FolderFiles(folder), files);
            if (afterRename) {
                EXPECT_TRUE(FileBytes(path) == compacted);
                fs::remove(path);
                std::ofstream(path, std::ios::binary) << pristine;
            } else {
                EXPECT_TRUE(FileBytes(path) == pristine) << "the original was changed";
            }
        }
    }
}

// Killed at any operation that changes a file, the compaction leaves the
// original as it was (or, once the rename is done, the compacted file); the
// files it left beside it go at the next compaction, which succeeds.
TEST(JetCompact, KilledAtAnyOperationTheOriginalStaysAndTheNextRunCleansUp) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet4/delColTestV2000.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string pristine = FileBytes(path);
    const std::string folder = dir.path().string();
    const std::set<std::string> files = FolderFiles(folder);
    const FaultyFileIo::Match& changes = kChanges;
    const CleanRun clean = CompactOnce(dir, path);
    const std::size_t n =
        static_cast<std::size_t>(std::count_if(clean.log.begin(), clean.log.end(), changes));
    const std::string& compacted = clean.compacted;
    ASSERT_GT(n, 20u);
    for (std::size_t k = 1; k <= n; ++k) {
        SCOPED_TRACE("killed at operation " + std::to_string(k));
        const std::string said = InChildProcess([&] {
            FaultyFileIo io;
            io.FailAt(changes, k, FaultyFileIo::Failure::Killed);
            faults::UsingFileIo using_(io);
            Compact(path);
            return std::string("not killed");
        });
        EXPECT_EQ(said, "") << "the compaction was not killed";
        const std::string now = FileBytes(path);
        EXPECT_TRUE(now == pristine || now == compacted) << "the original was damaged";
        if (now != pristine) {
            fs::remove(path);
            std::ofstream(path, std::ios::binary) << pristine;
        }
    }
    EXPECT_NE(FolderFiles(folder), files) << "no kill left a file behind (the cleanup is not shown)";
    Compact(path);
    EXPECT_TRUE(FileBytes(path) == compacted);
    EXPECT_EQ(FolderFiles(folder), files);
}
