// Snapshots beside a writer, on a file of plain pages: a child process
// commits again and again, tearing every page it writes (half, a pause,
// the other half), while readers read every page twice. Each reader must
// see whole pages of exactly one commit's state, and the same state both
// times. Also: the history cut back and the shadow file gone once readers
// leave; a reader waiting for a commit; a writer killed in its commit; a
// reader that cannot read the shadow file.
#include "dao/jet/ShadowPages.h"
#include "dao/DaoTypes.h"
#include "dao/jet/RangeLock.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "support/Bytes.h"
#include "support/PermissionsBinding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace store::jet;

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr PageNo kPages = 48;

// Commit k (from 1) rewrites about a third of the pages, always page k mod
// kPages among them; a page holds the number of the last commit that wrote
// it, and its own number, all through.
bool Writes(std::uint64_t k, PageNo p) {
    return p == k % kPages || ((k * 2654435761u + p * 40503u) >> 7) % 3 == 0;
}

std::uint64_t ValueAt(std::uint64_t k, PageNo p) {
    for (std::uint64_t c = k; c > 0; --c)
        if (Writes(c, p))
            return c;
    return 0;
}

std::vector<std::uint8_t> PageOf(std::uint64_t value, PageNo p) {
    std::vector<std::uint8_t> page(kPage);
    for (std::size_t at = 0; at + 12 <= kPage; at += 12) {
        std::memcpy(&page[at], &value, 8);
        std::memcpy(&page[at + 8], &p, 4);
    }
    return page;
}

// The commit a page shows, or -1 when it is not whole.
long long ValueIn(const std::uint8_t* page, PageNo p) {
    std::uint64_t value = 0;
    std::memcpy(&value, page, 8);
    const auto whole = PageOf(value, p);
    return std::memcmp(whole.data(), page, kPage) == 0 ? static_cast<long long>(value) : -1;
}

std::string MakeFile(const TempDir& dir) {
    const std::string path = dir.File("pages.db");
    std::string bytes;
    for (PageNo p = 0; p < kPages; ++p) {
        const auto page = PageOf(0, p);
        bytes.append(page.begin(), page.end());
    }
    WriteBytes(path, bytes);
    return path;
}

void WritePart(int fd, const std::vector<std::uint8_t>& page, PageNo p, std::size_t from, std::size_t to) {
    if (::pwrite(fd, page.data() + from, to - from,
                 static_cast<off_t>(p) * kPage + static_cast<off_t>(from)) != static_cast<ssize_t>(to - from))
        ::_exit(3);
}

struct WriterPlan {
    std::uint64_t commits = 40;
    int tearMicros = 300;     // between the two halves of a page
    int betweenMicros = 2000; // between commits
    // Dies with status 42 in this commit after this many pages (0: never).
    std::uint64_t dieInCommit = 0;
    PageNo dieAfterPages = 0;
    // Keeps a copy of the file as it was before each commit, for the
    // recovery to put back.
    std::string journal;
};

// The writer, in a child process; returns its pid.
pid_t StartWriter(const std::string& path, const WriterPlan& plan) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive) != LockResult::Locked)
        ::_exit(2);
    try {
        ShadowWriter shadow(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, kPages, false);
        for (std::uint64_t k = 1; k <= plan.commits; ++k) {
            if (!plan.journal.empty())
                fs::copy_file(path, plan.journal, fs::copy_options::overwrite_existing);
            shadow.BeginCommit();
            std::vector<std::uint8_t> now(kPage);
            for (PageNo p = 0; p < kPages; ++p) {
                if (!Writes(k, p) || !shadow.Needed(p))
                    continue;
                if (::pread(fd, now.data(), kPage, static_cast<off_t>(p) * kPage) != kPage)
                    ::_exit(3);
                shadow.Keep(p, now.data());
            }
            shadow.Publish();
            PageNo written = 0;
            for (PageNo p = 0; p < kPages; ++p) {
                if (!Writes(k, p))
                    continue;
                if (k == plan.dieInCommit && written == plan.dieAfterPages)
                    ::_exit(42);
                const auto page = PageOf(k, p);
                WritePart(fd, page, p, 0, kPage / 2);
                std::this_thread::sleep_for(std::chrono::microseconds(plan.tearMicros));
                WritePart(fd, page, p, kPage / 2, kPage);
                ++written;
            }
            shadow.EndCommit(kPages);
            std::this_thread::sleep_for(std::chrono::microseconds(plan.betweenMicros));
        }
    } catch (...) {
        ::_exit(4);
    }
    ::_exit(0);
}

int WaitFor(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One snapshot's reading of the whole file, twice, with pauses: the
// commit it shows (checked against what that commit's state must be), or
// a failure.
struct Seen {
    long long commit = -1;
    std::string failure;
};

Seen ReadSnapshot(const std::string& path, const std::function<bool()>& recover = nullptr) {
    Seen seen;
    // Opened for writing, as the engine opens a file it may write, so that
    // the last reader out can take the shadow file away.
    const int fd = ::open(path.c_str(), O_RDWR);
    auto snapshot =
        std::make_unique<ShadowReader>(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, recover);
    std::vector<long long> first(kPages);
    std::vector<std::uint8_t> page(kPage);
    for (int pass = 0; pass < 2 && seen.failure.empty(); ++pass) {
        for (PageNo p = 0; p < kPages; ++p) {
            if (::pread(fd, page.data(), kPage, static_cast<off_t>(p) * kPage) != kPage) {
                seen.failure = "short read";
                break;
            }
            snapshot->Settle(p, page.data(), kPage);
            const long long value = ValueIn(page.data(), p);
            if (value < 0) {
                seen.failure = "page " + std::to_string(p) + " torn";
                break;
            }
            if (pass == 0)
                first[p] = value;
            else if (first[p] != value)
                seen.failure = "page " + std::to_string(p) + " changed between two reads";
            if (p % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    if (seen.failure.empty()) {
        const long long k = *std::max_element(first.begin(), first.end());
        for (PageNo p = 0; p < kPages; ++p)
            if (first[p] != static_cast<long long>(ValueAt(static_cast<std::uint64_t>(k), p)))
                seen.failure = "page " + std::to_string(p) + " is not of commit " + std::to_string(k);
        seen.commit = k;
    }
    snapshot.reset();
    ::close(fd);
    return seen;
}

TEST(ShadowPages, EverySnapshotIsOneCommitWhileTheWriterTearsPages) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    const pid_t writer = StartWriter(path, WriterPlan{});
    std::set<long long> commits;
    int snapshots = 0;
    for (;;) {
        int status = 0;
        const bool done = ::waitpid(writer, &status, WNOHANG) == writer;
        const Seen seen = ReadSnapshot(path);
        ASSERT_EQ(seen.failure, "") << "after " << snapshots << " snapshots";
        commits.insert(seen.commit);
        ++snapshots;
        if (done) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
    }
    // The last one saw the end; many saw states in between.
    EXPECT_EQ(*commits.rbegin(), 40);
    EXPECT_GT(commits.size(), 5u);
    // The writer left with no reader there: no history, no file.
    EXPECT_FALSE(fs::exists(path + "-shadow"));
}

TEST(ShadowPages, ReadersInOtherProcessesToo) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    WriterPlan plan;
    plan.commits = 60;
    plan.tearMicros = 200;
    plan.betweenMicros = 1000;
    const pid_t writer = StartWriter(path, plan);
    std::vector<pid_t> readers;
    for (int r = 0; r < 3; ++r) {
        const pid_t child = ::fork();
        if (child == 0) {
            int result = 0;
            for (int i = 0; i < 15 && result == 0; ++i) {
                try {
                    if (!ReadSnapshot(path).failure.empty())
                        result = 1;
                } catch (...) {
                    result = 2;
                }
            }
            ::_exit(result);
        }
        readers.push_back(child);
    }
    for (pid_t r : readers)
        EXPECT_EQ(WaitFor(r), 0);
    EXPECT_EQ(WaitFor(writer), 0);
}

// A reader that holds its snapshot through many commits keeps it; the
// history then grows by the pages it needs, once each, and is cut back at
// the first commit after it leaves.
TEST(ShadowPages, HistoryLastsAsLongAsItsReader) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
    const std::string shadowFile = path + "-shadow";
    // Every commit writes every page here; returns how many it kept.
    auto commit = [&](ShadowWriter& shadow, std::uint64_t k) {
        shadow.BeginCommit();
        std::vector<std::uint8_t> now(kPage);
        int kept = 0;
        for (PageNo p = 0; p < kPages; ++p) {
            if (!shadow.Needed(p))
                continue;
            EXPECT_EQ(::pread(fd, now.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
            shadow.Keep(p, now.data());
            ++kept;
        }
        shadow.Publish();
        for (PageNo p = 0; p < kPages; ++p) {
            const auto page = PageOf(k, p);
            EXPECT_EQ(::pwrite(fd, page.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
        }
        shadow.EndCommit(kPages);
        return kept;
    };
    {
        ShadowWriter shadow(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, kPages, false);
        const auto keptWith = [&](int k) { return commit(shadow, static_cast<std::uint64_t>(k)); };
        EXPECT_EQ(keptWith(1), 0) << "kept pages with no reader";
        EXPECT_LE(fs::file_size(shadowFile), 4096u);
        const int readFd = ::open(path.c_str(), O_RDONLY);
        {
            ShadowReader reader(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr);
            EXPECT_EQ(keptWith(2), static_cast<int>(kPages));
            EXPECT_EQ(keptWith(3), 0) << "kept twice for one snapshot";
            EXPECT_EQ(keptWith(4), 0);
            std::vector<std::uint8_t> page(kPage);
            for (PageNo p = 0; p < kPages; ++p) {
                ASSERT_EQ(::pread(readFd, page.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
                reader.Settle(p, page.data(), kPage);
                EXPECT_EQ(ValueIn(page.data(), p), 1) << p;
            }
            EXPECT_GT(fs::file_size(shadowFile), 4096u + kPages * kPage);
            // A second reader, newer: its own copies, once.
            ShadowReader newer(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr);
            EXPECT_EQ(keptWith(5), static_cast<int>(kPages));
            EXPECT_EQ(keptWith(6), 0);
        }
        keptWith(7);
        EXPECT_LE(fs::file_size(shadowFile), 4096u) << "history kept with no reader left";
        // A reader of the commit that kept the newest pages needs none of
        // them: they go, and the next commit keeps its own.
        {
            ShadowReader older(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr);
            EXPECT_EQ(keptWith(8), static_cast<int>(kPages));
        }
        {
            ShadowReader ofTheNewest(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr);
            EXPECT_EQ(keptWith(9), static_cast<int>(kPages));
            EXPECT_EQ(fs::file_size(shadowFile), 4096u + kPages * (24u + kPage)) << "history no reader needs";
        }
        ::close(readFd);
    }
    EXPECT_FALSE(fs::exists(shadowFile));
    ::close(fd);
}

// Reads of the shadow file that fail once armed (EIO).
struct FailingReads : store::jet::FileIo {
    bool armed = false;
    ssize_t Read(int fd, void* into, std::size_t size, off_t at) override {
        if (armed) {
            errno = EIO;
            return -1;
        }
        return FileIo::Read(fd, into, size, at);
    }
};

// A reader that cannot read the shadow file cannot know which pages are
// newer than its snapshot: it says so, at its opening and at a page read,
// rather than hand out the newer page.
TEST(ShadowPages, AShadowFileThatCannotBeReadStopsTheReader) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
    const int readFd = ::open(path.c_str(), O_RDONLY);
    const auto readFailure = [](const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kDiskIO);
        EXPECT_NE(cp1251::ToUtf8(e.GetErrorMessage()).find("Ошибка чтения файла"), std::string::npos)
            << cp1251::ToUtf8(e.GetErrorMessage());
    };
    {
        ShadowWriter shadow(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, kPages, false);
        FailingReads io;
        ShadowReader reader(io, cp1251::FromUtf8(path), readFd, kPage, nullptr);
        // A commit after the snapshot: the reader's pages are now in the
        // shadow file only.
        shadow.BeginCommit();
        std::vector<std::uint8_t> page(kPage);
        for (PageNo p = 0; p < kPages; ++p) {
            ASSERT_TRUE(shadow.Needed(p));
            ASSERT_EQ(::pread(fd, page.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
            shadow.Keep(p, page.data());
        }
        shadow.Publish();
        for (PageNo p = 0; p < kPages; ++p) {
            const auto newer = PageOf(2, p);
            ASSERT_EQ(::pwrite(fd, newer.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
        }
        shadow.EndCommit(kPages);

        io.armed = true;
        ASSERT_EQ(::pread(readFd, page.data(), kPage, 0), kPage);
        try {
            reader.Settle(0, page.data(), kPage);
            ADD_FAILURE() << "a page read while the shadow file could not be read; it holds commit "
                          << ValueIn(page.data(), 0);
        } catch (const CDaoException& e) {
            readFailure(e);
        }
        try {
            ShadowReader another(io, cp1251::FromUtf8(path), readFd, kPage, nullptr);
            ADD_FAILURE() << "a reader opened on a shadow file it cannot read";
        } catch (const CDaoException& e) {
            readFailure(e);
        }
        // Readable again, the first reader still sees its own commit.
        io.armed = false;
        reader.Settle(0, page.data(), kPage);
        EXPECT_EQ(ValueIn(page.data(), 0), 0);
    }
    ::close(readFd);
    ::close(fd);
}

TEST(ShadowPages, ReaderWaitsForACommitUnderWayAndGivesUpInTime) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
    ShadowWriter shadow(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, kPages, false);
    const Generation g = shadow.BeginCommit();
    const int readFd = ::open(path.c_str(), O_RDONLY);
    try {
        ShadowReader reader(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr, 150);
        ADD_FAILURE() << "a snapshot was taken in the middle of a commit";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse);
        EXPECT_NE(cp1251::ToUtf8(e.GetErrorMessage()).find("слишком долго записывается"), std::string::npos);
    }
    // The commit ends while the reader waits: it takes that one.
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shadow.Publish();
        shadow.EndCommit(kPages);
    });
    ShadowReader reader(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr, 5000);
    finish.join();
    EXPECT_EQ(reader.generation(), g);
    EXPECT_EQ(reader.pages(), kPages);
    ::close(readFd);
    ::close(fd);
}

// A writer killed while it overwrites pages: the next reader has the file
// put back (here from a whole copy, as the journal would), once, and then
// sees the commit before.
TEST(ShadowPages, WriterKilledInItsCommitIsRecoveredOnce) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    WriterPlan plan;
    plan.commits = 5;
    plan.dieInCommit = 4;
    plan.dieAfterPages = 3;
    plan.journal = dir.File("journal");
    ASSERT_EQ(WaitFor(StartWriter(path, plan)), 42);
    int recoveries = 0;
    const auto recover = [&] {
        ++recoveries;
        const int fd = ::open(path.c_str(), O_RDWR);
        if (TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive) != LockResult::Locked)
            return false;
        fs::copy_file(plan.journal, path, fs::copy_options::overwrite_existing);
        { ShadowWriter fix(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, kPages, true); }
        ::close(fd);
        return true;
    };
    const Seen seen = ReadSnapshot(path, recover);
    EXPECT_EQ(seen.failure, "");
    EXPECT_EQ(seen.commit, 3);
    EXPECT_EQ(recoveries, 1);
    EXPECT_FALSE(fs::exists(path + "-shadow"));
}

// A writer dies after its commit took effect (its journal gone) and before
// it could say so. A reader older than the commit keeps its snapshot; one
// that comes after has the commit counted as done, and sees the file as the
// commit left it -- not the pages kept for the older reader in place of
// some of the file's.
TEST(ShadowPages, ACommitThatTookEffectBeforeItsWriterDiedCounts) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    const CString name = cp1251::FromUtf8(path);
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
    auto writer = std::make_unique<ShadowWriter>(CurrentFileIo(), name, fd, kPage, kPages, false);
    // Commit k writes the pages [from, to) with k.
    const auto commit = [&](std::uint64_t k, PageNo from, PageNo to, bool end) {
        writer->BeginCommit();
        std::vector<std::uint8_t> now(kPage);
        for (PageNo p = from; p < to; ++p)
            if (writer->Needed(p)) {
                EXPECT_EQ(::pread(fd, now.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
                writer->Keep(p, now.data());
            }
        writer->Publish();
        for (PageNo p = from; p < to; ++p) {
            const auto page = PageOf(k, p);
            EXPECT_EQ(::pwrite(fd, page.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
        }
        if (end)
            writer->EndCommit(kPages);
    };
    const auto read = [&](ShadowReader& reader, int readFd) {
        std::vector<long long> seen;
        std::vector<std::uint8_t> page(kPage);
        for (PageNo p = 0; p < kPages; ++p) {
            EXPECT_EQ(::pread(readFd, page.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
            reader.Settle(p, page.data(), kPage);
            seen.push_back(ValueIn(page.data(), p));
        }
        return seen;
    };
    const auto state = [](std::initializer_list<std::pair<PageNo, long long>> runs) {
        // Values by runs of pages: {up to page, value}.
        std::vector<long long> out;
        for (const auto& [upTo, value] : runs)
            while (out.size() < upTo)
                out.push_back(value);
        return out;
    };
    commit(1, 0, kPages, true);
    const int oldFd = ::open(path.c_str(), O_RDWR);
    auto older = std::make_unique<ShadowReader>(CurrentFileIo(), name, oldFd, kPage, nullptr);
    commit(2, 0, 24, true);
    commit(3, 12, kPages, false); // took effect, and then the writer died
    writer.release();             // no word from it any more
    ::close(fd);
    int recoveries = 0;
    const int newFd = ::open(path.c_str(), O_RDWR);
    ShadowReader newer(CurrentFileIo(), name, newFd, kPage, [&] {
        ++recoveries;
        const int mendFd = ::open(path.c_str(), O_RDWR);
        EXPECT_EQ(TryLockRange(mendFd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
        { ShadowWriter mend(CurrentFileIo(), name, mendFd, kPage, kPages, false); }
        ::close(mendFd);
        return true;
    });
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(read(newer, newFd), state({{12, 2}, {kPages, 3}}));
    EXPECT_EQ(read(*older, oldFd), state({{kPages, 1}}));
    older.reset();
    ::close(oldFd);
    ::close(newFd);
}

// A reader that found no shadow file looks for one again only now and
// then; a writer that comes just after it and overwrites a page at its
// first commit must still leave it the page as it was.
TEST(ShadowPages, AWriterThatComesRightAfterAReaderIsSeenByIt) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    const CString name = cp1251::FromUtf8(path);
    const int readFd = ::open(path.c_str(), O_RDONLY);
    ShadowReader reader(CurrentFileIo(), name, readFd, kPage, nullptr);
    std::vector<std::uint8_t> page(kPage);
    const auto read = [&](PageNo p) {
        EXPECT_EQ(::pread(readFd, page.data(), kPage, static_cast<off_t>(p) * kPage), kPage);
        reader.Settle(p, page.data(), kPage);
        return ValueIn(page.data(), p);
    };
    EXPECT_EQ(read(0), 0);
    EXPECT_FALSE(fs::exists(path + "-shadow"));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
    {
        ShadowWriter writer(CurrentFileIo(), name, fd, kPage, kPages, false);
        writer.BeginCommit();
        ASSERT_TRUE(writer.Needed(1));
        const auto before = PageOf(0, 1);
        writer.Keep(1, before.data());
        writer.Publish();
        const auto after = PageOf(1, 1);
        ASSERT_EQ(::pwrite(fd, after.data(), kPage, kPage), kPage);
        EXPECT_EQ(read(1), 0) << "the reader took the writer's page";
        writer.EndCommit(kPages);
        EXPECT_EQ(read(1), 0);
    }
    ::close(fd);
    ::close(readFd);
}

// A shadow file this reader may not read: it cannot follow a writer, so it
// is refused while one writes, and holds writers off while it reads.
TEST(ShadowPages, ReaderThatCannotFollowTheWriterIsRefusedOrHoldsItOff) {
    TempDir dir;
    const std::string path = MakeFile(dir);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive), LockResult::Locked);
    auto shadow =
        std::make_unique<ShadowWriter>(CurrentFileIo(), cp1251::FromUtf8(path), fd, kPage, kPages, false);
    fs::permissions(path + "-shadow", fs::perms::none, fs::perm_options::replace);
    EXPECT_EQ(WithPermissionsBinding([&]() -> std::string {
                  const int readFd = ::open(path.c_str(), O_RDONLY);
                  try {
                      ShadowReader reader(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr);
                      return "read beside a writer it cannot follow";
                  } catch (const CDaoException& e) {
                      if (cp1251::ToUtf8(e.GetErrorMessage()).find("уже открыта для записи") ==
                          std::string::npos)
                          return cp1251::ToUtf8(e.GetErrorMessage());
                  }
                  return {};
              }),
              "");
    // The writer gone (its file kept for a reader), a blind reader holds
    // off the next one.
    UnlockRange(fd, kWriterLockByte, 1);
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        char said = 'x';
        if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
            const int readFd = ::open(path.c_str(), O_RDONLY);
            try {
                ShadowReader reader(CurrentFileIo(), cp1251::FromUtf8(path), readFd, kPage, nullptr);
                said = 'r';
                if (::write(ready[1], &said, 1) != 1)
                    ::_exit(1);
                while (::read(release[0], &said, 1) > 0) {
                }
                ::_exit(0);
            } catch (...) {
            }
        }
        if (::write(ready[1], &said, 1) != 1)
            ::_exit(1);
        ::_exit(1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'r');
    EXPECT_TRUE(BlindReaderPresent(fd));
    ::close(release[1]);
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_FALSE(BlindReaderPresent(fd));
    shadow.reset();
    ::close(fd);
}

} // namespace
