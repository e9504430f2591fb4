// Faults under the Jet page file. A few commits of real work (new data and
// long-value pages, index splits, rows that move, long values replaced and
// their room reused, and, on files whose inline global map cannot grow,
// the commit that turns it into a list of map pages) are run again and again
// with one file operation made to fail, in each way a disk fails, at every
// write, sync, truncate, close, removal and creation they make; and with
// the process killed at each of them. After each, and a reopen, the file is
// byte for byte what the last commit that took effect left, and the store
// says how many writes that kept. Each of those states passes our integrity
// check and reads the same through mdbtools.
#include "WriteSupport.h"
#include "support/Bytes.h"
#include "support/FaultyFileIo.h"

#include "dao/Store.h"
#include "dao/jet/JetStore.h"
#include "dao/jet/Journal.h"
#include "dao/jet/PageFile.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace jettest;
using faults::FaultyFileIo;
using faults::UsingFileIo;
using Op = FaultyFileIo::Op;
using Failure = FaultyFileIo::Failure;
using Match = FaultyFileIo::Match;

namespace {

const CString kClients = cp1251::Rus("Клиенты");
constexpr int kGroups = 3;
constexpr int kPerGroup = 48;

struct Outcome {
    store::WriteState writes;
    std::string error; // UTF-8; empty when everything went through
};

struct Committed {
    std::vector<std::string> files;      // [0]: before the first commit
    std::vector<std::uint64_t> accepted; // writes that files[k] holds
};

// A row of the work: new rows of many name lengths, some with long values.
store::Row NewRow(const store::Table& table, long n) {
    store::Row row(table.Fields().size(), COleVariant::Null());
    row[1] = COleVariant::Text(Code('F', n));
    row[2] = COleVariant::Text(Words(static_cast<unsigned>(n), 6 + static_cast<std::size_t>(n % 30)));
    row[3] = COleVariant::Text(cp1251::Rus("Город ") + std::to_string(n % 7));
    row[6] = COleVariant::Bool(n % 2 == 0);
    if (n % 9 == 0)
        row[12] = COleVariant::Text(Words(static_cast<unsigned>(n), 400));
    return row;
}

// Opens the file and its table for writing, does `work` on them and closes
// them: what became of the writes.
template <class Body> Outcome Opened(const std::string& path, Body&& work) {
    Outcome out;
    std::unique_ptr<store::Database> db;
    std::unique_ptr<store::Table> table;
    try {
        db = store::jet::Open(cp1251::FromUtf8(path), false);
        table = db->OpenTable(kClients, true);
        work(db.get(), table.get());
    } catch (const CDaoException& e) {
        out.error = cp1251::ToUtf8(e.GetErrorMessage());
    }
    if (db)
        out.writes = db->Writes();
    table.reset();
    db.reset();
    return out;
}

// Rows added in groups, each group made durable by a commit of its own;
// rows of the group before grow past their slots and move, and their long
// values are replaced.
Outcome Work(const std::string& path, Committed* committed = nullptr) {
    return Opened(path, [&](store::Database* db, store::Table* table) {
        std::vector<store::RowId> previous, current;
        for (int g = 0; g < kGroups; ++g) {
            current.clear();
            for (int i = 0; i < kPerGroup; ++i) {
                const long n = g * kPerGroup + i;
                current.push_back(table->Insert(NewRow(*table, n)));
            }
            for (std::size_t k = 0; k < previous.size(); k += 3) {
                store::Row row;
                table->Read(previous[k], row);
                row[2] = COleVariant::Text(Words(static_cast<unsigned>(k) + 500, 50));
                // A replaced long value gives its room to the next ones.
                if (!row[12].IsNull())
                    row[12] = COleVariant::Text(Words(static_cast<unsigned>(k) + 900, 250 + k % 300));
                table->Update(previous[k], row);
            }
            db->Commit();
            if (committed) {
                committed->accepted.push_back(db->Writes().accepted);
                committed->files.push_back(FileBytes(path));
            }
            previous = current;
        }
    });
}

constexpr int kRecordsOnTheirOwn = 7;

struct RecordsOutcome : Outcome {
    int returned = 0; // Insert and Update calls that returned
};

// Records written one by one, the store committing after every one of them
// on its own (in the background), or, with `explicitly`, each followed by
// an explicit Commit (which waits for the disk), `committed` then taking
// the file after each. Every third record changes an earlier one: its row
// grows and moves. The last record's commit is found by a closing Commit.
// `between` runs after each record, given the rows added so far.
using BetweenRecords = std::function<void(store::Table&, const std::vector<store::RowId>&)>;
RecordsOutcome WorkRecords(const std::string& path, bool explicitly, Committed* committed = nullptr,
                           const BetweenRecords& between = {}) {
    RecordsOutcome out;
    const auto interval = store::CommitIntervalSetting();
    store::CommitIntervalSetting() = explicitly ? std::chrono::hours(1) : std::chrono::milliseconds(0);
    static_cast<Outcome&>(out) = Opened(path, [&](store::Database* db, store::Table* table) {
        std::vector<store::RowId> added;
        for (int r = 0; r < kRecordsOnTheirOwn; ++r) {
            if (r % 3 == 2) {
                store::Row row;
                table->Read(added[static_cast<std::size_t>(r / 3)], row);
                row[2] = COleVariant::Text(Words(static_cast<unsigned>(r) + 500, 48));
                table->Update(added[static_cast<std::size_t>(r / 3)], row);
            } else {
                added.push_back(table->Insert(NewRow(*table, 1000 + r)));
            }
            ++out.returned;
            if (explicitly)
                db->Commit();
            if (committed) {
                committed->accepted.push_back(db->Writes().accepted);
                committed->files.push_back(FileBytes(path));
            }
            if (between)
                between(*table, added);
        }
        db->Commit();
    });
    store::CommitIntervalSetting() = interval;
    return out;
}

using store::jet::PageFile;
using store::jet::PageNo;
using PageBytes = std::map<PageNo, std::vector<std::uint8_t>>;

// The pages of a file's bytes, by number.
PageBytes PagesOf(const std::string& bytes, std::size_t size) {
    PageBytes pages;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size)
        pages[static_cast<PageNo>(at / size)].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return pages;
}

// Round `round` of work on the page file alone: pages 1..old of the file as
// it was and every page from firstNew on (those added since) get bytes of
// this round, and two pages are added; `expected` follows.
void ChangePages(PageFile& file, PageNo old, PageNo firstNew, int round, PageBytes& expected) {
    const auto fill = [&](store::jet::Page& page) {
        for (std::size_t i = 0; i < page.bytes.size(); ++i)
            page.bytes[i] =
                static_cast<std::uint8_t>(page.number * 7 + static_cast<unsigned>(round) * 31 + i / 64);
        expected[page.number] = page.bytes;
    };
    for (PageNo p = 1; p < file.pageCount(); ++p)
        if (p <= old || p >= firstNew)
            fill(*file.Modify(p));
    for (int k = 0; k < 2; ++k)
        fill(*file.AllocatePage(0x01));
}

// Every page but the header, read all at once past the cache and (with
// `alone`) one by one through it, is `expected`.
void ExpectPages(PageFile& file, const PageBytes& expected, bool alone, const std::string& when) {
    const std::size_t size = static_cast<std::size_t>(file.format().pageSize);
    ASSERT_EQ(static_cast<std::size_t>(file.pageCount()), expected.size()) << when;
    std::vector<std::uint8_t> all(size * (file.pageCount() - 1));
    file.ReadPages(1, file.pageCount() - 1, all.data());
    for (PageNo p = 1; p < file.pageCount(); ++p) {
        ASSERT_TRUE(std::equal(expected.at(p).begin(), expected.at(p).end(), all.begin() + (p - 1) * size))
            << when << ": page " << p << " read with the others";
        if (alone) {
            ASSERT_EQ(file.Get(p)->bytes, expected.at(p)) << when << ": page " << p << " read alone";
        }
    }
}

// Each way a disk fails, at the operations it can fail.
struct FailureCase {
    const char* what;
    Match match;
    Failure failure;
};
const FailureCase kFailures[] = {
    {"I/O error", {{Op::Write, Op::Sync, Op::Truncate}, ""}, Failure::Error},
    {"full disk", {{Op::Write}, ""}, Failure::NoSpace},
    {"short write, then a full disk", {{Op::Write}, ""}, Failure::ShortThenNoSpace},
    {"torn write", {{Op::Write}, ""}, Failure::Torn},
    {"disk gone for good", {{Op::Write, Op::Sync}, ""}, Failure::DiskGone},
    {"close fails", {{Op::Close}, ""}, Failure::Error},
    {"removal fails", {{Op::Unlink}, ""}, Failure::Error},
    {"journal cannot be created", {{Op::Create}, ""}, Failure::NoSpace},
};

// Opens the file for writing (which rolls back a journal) and closes it;
// the error's text, or empty.
std::string Reopen(const std::string& path) {
    try {
        store::jet::Open(cp1251::FromUtf8(path), false).reset();
    } catch (const CDaoException& e) {
        return cp1251::ToUtf8(e.GetErrorMessage());
    }
    return {};
}

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The journal as builds before the word sums wrote it: the same entries
// under "VLMJRNL1", summed a byte at a time (FNV-1a).
std::string OlderForm(std::string journal) {
    EXPECT_EQ(journal.compare(0, 8, "VLMJRNL2"), 0);
    EXPECT_EQ(journal.compare(journal.size() - 4, 4, "END!"), 0);
    journal[7] = '1';
    std::uint64_t sum = 1469598103934665603ull;
    const std::size_t summed = journal.size() - 12;
    for (std::size_t i = 0; i < summed; ++i) {
        sum ^= static_cast<std::uint8_t>(journal[i]);
        sum *= 1099511628211ull;
    }
    for (int i = 0; i < 8; ++i)
        journal[summed + static_cast<std::size_t>(i)] = static_cast<char>(sum >> (8 * i));
    return journal;
}

// On cyrillic.mdb (Jet 4) and on its Access 97 copy.
class JetFaults : public ::testing::TestWithParam<ClientsDatabase> {
protected:
    void SetUp() override {
        m_source = GetParam().make(m_sources);
        if (m_source.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        // Only the work's own commits, whatever the speed of the machine.
        m_interval = store::CommitIntervalSetting();
        store::CommitIntervalSetting() = std::chrono::hours(1);
        Fresh();
        m_committed.files.push_back(FileBytes(m_work));
        m_committed.accepted.push_back(0);
        FaultyFileIo io;
        {
            UsingFileIo using_(io);
            const Outcome o = Work(m_work, &m_committed);
            ASSERT_EQ(o.error, "");
        }
        m_log = io.Log();
        ASSERT_EQ(m_committed.files.size(), static_cast<std::size_t>(kGroups + 1));
    }
    void TearDown() override {
        if (!m_source.empty())
            store::CommitIntervalSetting() = m_interval;
    }

    void Fresh() {
        fs::copy_file(m_source, m_work, fs::copy_options::overwrite_existing);
        fs::permissions(m_work, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        fs::remove(Journal());
    }
    std::string Journal() const { return m_work + "-journal"; }
    // Where in the clean run's log the nth operation `match` takes is.
    std::size_t Position(const Match& match, std::size_t n) const {
        for (std::size_t i = 0, seen = 0; i < m_log.size(); ++i)
            if (match(m_log[i]) && ++seen == n)
                return i;
        ADD_FAILURE() << "no operation " << n;
        return 0;
    }
    // Commits that took effect (their journal removed) before log entry `at`.
    std::size_t CommitsBefore(std::size_t at) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < at; ++i)
            n += m_log[i].op == Op::Unlink && m_log[i].file == "journal";
        return n;
    }
    // After `failure` at `op`: the file is `bytes`, the state after `which`:
    // put back at once, so that any reader finds it whole, unless the disk
    // is gone, when the journal stays and the error says so; and after the
    // reopen in any case.
    void ExpectLeftAt(const FaultyFileIo::Entry& op, Failure failure, const std::string& error,
                      const std::string& bytes, const std::string& which) const {
        const bool touched = op.file == "database" && (op.op == Op::Write || op.op == Op::Sync);
        if (failure == Failure::DiskGone && touched) {
            EXPECT_TRUE(fs::exists(Journal()));
            EXPECT_TRUE(Has(error, "при следующем открытии")) << error;
        } else if (failure != Failure::DiskGone) {
            EXPECT_TRUE(IsCommittedTo(bytes)) << "before the reopen: not the file " << which << " left";
            EXPECT_FALSE(fs::exists(Journal()));
            if (touched) {
                EXPECT_TRUE(Has(error, "отменены")) << error;
            }
        }
        EXPECT_EQ(Reopen(m_work), "");
        EXPECT_FALSE(fs::exists(Journal()));
        EXPECT_TRUE(IsCommittedTo(bytes)) << "not the file " << which << " left";
    }
    // The work, whose clean run made `log`, in a child process killed before
    // each operation of it in turn: the next open finds `states[k]`, k the
    // commits that took effect before that operation.
    void KillAtEveryOperation(const std::vector<FaultyFileIo::Entry>& log, const std::function<void()>& work,
                              const std::vector<std::string>& states) {
        const Match any{{Op::Write, Op::Sync, Op::Truncate, Op::Close, Op::Unlink, Op::Create}, ""};
        std::size_t n = 0, k = 0;
        for (std::size_t at = 0; at < log.size(); ++at) {
            if (at > 0)
                k += log[at - 1].op == Op::Unlink && log[at - 1].file == "journal";
            if (!any(log[at]))
                continue;
            ++n;
            SCOPED_TRACE("killed at operation " + std::to_string(n) + " (" + FaultyFileIo::Describe(log[at]) +
                         ")");
            Fresh();
            std::fflush(nullptr);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                FaultyFileIo io;
                io.FailAt(any, n, Failure::Killed);
                UsingFileIo using_(io);
                work();
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), FaultyFileIo::kKilledStatus);
            EXPECT_EQ(Reopen(m_work), "");
            EXPECT_FALSE(fs::exists(Journal()));
            EXPECT_TRUE(IsCommittedTo(states.at(k))) << "not the file commit " << k << " left";
        }
    }
    // The file after each record of WorkRecords committing explicitly, from
    // a fresh copy.
    Committed ExplicitRecordStates() {
        Fresh();
        Committed states;
        states.files.push_back(FileBytes(m_work));
        states.accepted.push_back(0);
        EXPECT_EQ(WorkRecords(m_work, true, &states).error, "");
        EXPECT_EQ(states.files.size(), static_cast<std::size_t>(kRecordsOnTheirOwn + 1));
        return states;
    }
    static bool NarrowMap() { return std::string(GetParam().format).find("NarrowMap") != std::string::npos; }
    bool IsCommitted(std::size_t k) const { return IsCommittedTo(m_committed.files.at(k)); }
    bool IsCommittedTo(const std::string& bytes) const { return FileBytes(m_work) == bytes; }

    std::string m_source;
    TempDir m_sources, m_dir;
    std::string m_work = m_dir.File("work.mdb");
    Committed m_committed;
    std::vector<FaultyFileIo::Entry> m_log;
    std::chrono::milliseconds m_interval{};
};

TEST_P(JetFaults, EveryCommittedStateIsWholeAndReadsTheSameThroughMdbtools) {
    // The states the fault cases compare with, checked once each.
    std::vector<bool> listMap;
    for (std::size_t k = 0; k < m_committed.files.size(); ++k) {
        SCOPED_TRACE("after commit " + std::to_string(k));
        const std::string copy = m_dir.File("state" + std::to_string(k) + ".mdb");
        std::ofstream(copy, std::ios::binary) << m_committed.files[k];
        ExpectWholeAndAgreeing(copy);
        listMap.push_back(GlobalMapIsList(copy));
    }
    // On a file whose inline global map has no room to grow, a commit of
    // the work turns it into a list of map pages: the sweep covers it.
    if (NarrowMap()) {
        EXPECT_FALSE(listMap.front());
        EXPECT_TRUE(listMap.back()) << "the work never went past the inline map";
    }
    // The work is what the sweep needs: several commits, each with pages
    // the file did not have before and pages it had.
    std::size_t journalWrites = 0, pageWrites = 0;
    for (const auto& e : m_log) {
        journalWrites += e.op == Op::Write && e.file == "journal";
        pageWrites += e.op == Op::Write && e.file == "database";
    }
    EXPECT_EQ(CommitsBefore(m_log.size()), static_cast<std::size_t>(kGroups));
    EXPECT_GE(journalWrites, static_cast<std::size_t>(kGroups));
    EXPECT_GT(pageWrites, static_cast<std::size_t>(10 * kGroups));
    for (std::size_t k = 1; k < m_committed.files.size(); ++k)
        EXPECT_GT(m_committed.files[k].size(), m_committed.files[k - 1].size())
            << "commit " << k << " added pages";
    // The names' index takes the longest keys: its leaves split, so the
    // sweep reaches the pages a split writes.
    const std::string first = m_dir.File("state0.mdb");
    const std::string last = m_dir.File("state" + std::to_string(kGroups) + ".mdb");
    EXPECT_GT(IndexLeaves(last, kClients, cp1251::Rus("ПоИмени")),
              IndexLeaves(first, kClients, cp1251::Rus("ПоИмени")))
        << "the work split no leaf of the names' index";
}

TEST_P(JetFaults, EveryFailedOperationOfACommitLeavesTheLastCommit) {
    std::size_t runs = 0;
    for (const FailureCase& c : kFailures) {
        std::size_t total = 0;
        for (const auto& e : m_log)
            total += c.match(e);
        ASSERT_GT(total, 0u) << c.what;
        for (std::size_t n = 1; n <= total; ++n) {
            const std::size_t at = Position(c.match, n);
            const FaultyFileIo::Entry& op = m_log[at];
            SCOPED_TRACE(std::string(c.what) + " at operation " + std::to_string(n) + " (" +
                         FaultyFileIo::Describe(op) + ")");
            Fresh();
            FaultyFileIo io;
            io.FailAt(c.match, n, c.failure);
            Outcome o;
            {
                UsingFileIo using_(io);
                o = Work(m_work);
            }
            ASSERT_TRUE(io.Fired());
            std::size_t k = CommitsBefore(at);
            // Closing the database after its last commit loses nothing, nor
            // does closing or removing the shadow file that served readers.
            const bool harmless = (op.op == Op::Close && op.file == "database") ||
                                  (op.file == "shadow" && (op.op == Op::Close || op.op == Op::Unlink));
            // Before the first commit the writer only sets up its shadow
            // file (made, and its header written once; the next write of
            // the header begins the first commit): failing then, the table
            // is refused for writing before anything was written, and no
            // writing was stopped.
            const bool atStart = at < Position({{Op::Write}, "shadow"}, 2);
            if (harmless) {
                EXPECT_EQ(o.error, "");
                k = kGroups;
            } else if (atStart) {
                EXPECT_NE(o.error, "");
                EXPECT_FALSE(o.writes.stopped);
                EXPECT_EQ(o.writes.durable, 0u);
            } else {
                EXPECT_NE(o.error, "");
                EXPECT_TRUE(o.writes.stopped);
                EXPECT_EQ(o.writes.durable, m_committed.accepted[k]) << "writes said to be durable";
            }
            ExpectLeftAt(op, c.failure, o.error, m_committed.files.at(k), "commit " + std::to_string(k));
            ++runs;
        }
    }
    std::printf("%zu faulty runs\n", runs);
}

TEST_P(JetFaults, WritesThatGoInHalvesGoThroughWhole) {
    FaultyFileIo io;
    io.FailAt({{Op::Write}, ""}, 1, Failure::Halves);
    Fresh();
    Outcome o;
    {
        UsingFileIo using_(io);
        o = Work(m_work);
    }
    EXPECT_EQ(o.error, "");
    EXPECT_FALSE(o.writes.stopped);
    EXPECT_EQ(o.writes.durable, o.writes.accepted);
    EXPECT_TRUE(IsCommitted(kGroups));
}

// The store's own commits, one after every record, written in the
// background while the next record is worked on: each operation of those
// commits fails in turn, in each way a disk fails. The failure is found by
// the next record (or the closing Commit), which says so; the writes said
// to be durable are those of the commits that took effect, and the file is
// byte for byte what the last of them left, which is what the same work
// committing explicitly (waiting for every commit) leaves.
TEST_P(JetFaults, EveryFailedOperationOfABackgroundCommitLeavesTheLastWholeOne) {
    if (NarrowMap())
        GTEST_SKIP() << "the commits of a few records are the same on either map";
    const Committed states = ExplicitRecordStates();
    for (std::size_t k = 1; k < states.files.size(); k += 6) {
        SCOPED_TRACE("after record " + std::to_string(k));
        const std::string copy = m_dir.File("record" + std::to_string(k) + ".mdb");
        std::ofstream(copy, std::ios::binary) << states.files[k];
        ExpectWholeAndAgreeing(copy);
    }
    Fresh();
    FaultyFileIo clean;
    {
        UsingFileIo using_(clean);
        const RecordsOutcome o = WorkRecords(m_work, false);
        ASSERT_EQ(o.error, "");
        EXPECT_EQ(o.writes.durable, o.writes.accepted);
    }
    const std::vector<FaultyFileIo::Entry> log = clean.Log();
    ASSERT_TRUE(IsCommittedTo(states.files.back())) << "the background commits wrote other bytes";
    const auto commitsBefore = [&](std::size_t at) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < at; ++i)
            n += log[i].op == Op::Unlink && log[i].file == "journal";
        return n;
    };
    ASSERT_EQ(commitsBefore(log.size()), static_cast<std::size_t>(kRecordsOnTheirOwn));

    // The writer's setup (its shadow file made and its header written
    // once) comes before the first record; those failures refuse the table
    // and are the other sweep's.
    std::size_t firstCommit = 0;
    for (std::size_t i = 0, shadowWrites = 0; i < log.size(); ++i)
        if (log[i].op == Op::Write && log[i].file == "shadow" && ++shadowWrites == 2) {
            firstCommit = i;
            break;
        }
    std::size_t runs = 0;
    for (const FailureCase& c : kFailures) {
        for (std::size_t at = firstCommit, n = 0; at < log.size(); ++at) {
            if (!c.match(log[at]))
                continue;
            n = 0;
            for (std::size_t i = 0; i <= at; ++i)
                n += c.match(log[i]);
            const FaultyFileIo::Entry& op = log[at];
            if ((op.op == Op::Close && op.file == "database") ||
                (op.file == "shadow" && (op.op == Op::Close || op.op == Op::Unlink)))
                continue; // after the last commit: harmless, as the other sweep shows
            SCOPED_TRACE(std::string(c.what) + " at operation " + std::to_string(n) + " (" +
                         FaultyFileIo::Describe(op) + ")");
            Fresh();
            FaultyFileIo io;
            io.FailAt(c.match, n, c.failure);
            RecordsOutcome o;
            {
                UsingFileIo using_(io);
                o = WorkRecords(m_work, false);
            }
            ASSERT_TRUE(io.Fired());
            const std::size_t k = commitsBefore(at);
            EXPECT_NE(o.error, "");
            EXPECT_TRUE(o.writes.stopped);
            EXPECT_EQ(o.writes.durable, states.accepted[k]) << "writes said to be durable";
            // The commit of record r is written while record r + 1 is
            // worked on: that record, or the closing Commit after the
            // last, is where the failure comes out. A commit fails after
            // it took effect when the readers cannot be told (the shadow
            // file's first write after the journal went) or its folder is
            // not confirmed.
            bool tookEffect = false;
            if (k > 0) {
                std::size_t u = at;
                while (!(log[u - 1].op == Op::Unlink && log[u - 1].file == "journal"))
                    --u;
                std::size_t shadowWrites = 0;
                for (std::size_t i = u; i < at; ++i)
                    shadowWrites += log[i].op == Op::Write && log[i].file == "shadow";
                tookEffect = (op.file == "shadow" && op.op == Op::Write && shadowWrites == 0) ||
                             (op.file == "folder" && shadowWrites == 1);
            }
            const int failingRecord = static_cast<int>(tookEffect ? k : k + 1);
            EXPECT_EQ(o.returned, std::min(failingRecord, kRecordsOnTheirOwn))
                << "the failure was not found by the record after the failing commit";
            ExpectLeftAt(op, c.failure, o.error, states.files.at(k), "record " + std::to_string(k));
            ++runs;
        }
    }
    std::printf("%zu faulty runs\n", runs);
}

// On a disk whose syncs take their time the next record's commit comes
// while the one before is still being written: it waits for that one
// before it writes its journal, and the work ends as the same work
// committing explicitly does, through the very operations, in the very
// order, that it makes on a disk that takes no time.
TEST_P(JetFaults, ACommitWaitsForTheOneStillInTheBackground) {
    if (NarrowMap())
        GTEST_SKIP() << "the commits of a few records are the same on either map";
    const Committed states = ExplicitRecordStates();
    std::vector<FaultyFileIo::Entry> fast, slow;
    for (const bool slowDisk : {false, true}) {
        SCOPED_TRACE(slowDisk ? "slow syncs" : "no time");
        Fresh();
        FaultyFileIo io;
        if (slowDisk)
            io.SyncsTake(std::chrono::milliseconds(15));
        RecordsOutcome o;
        {
            UsingFileIo using_(io);
            o = WorkRecords(m_work, false);
        }
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.writes.accepted, static_cast<std::uint64_t>(kRecordsOnTheirOwn));
        EXPECT_EQ(o.writes.durable, o.writes.accepted);
        EXPECT_TRUE(IsCommittedTo(states.files.back()));
        (slowDisk ? slow : fast) = io.Log();
    }
    ASSERT_EQ(slow.size(), fast.size());
    for (std::size_t i = 0; i < fast.size(); ++i)
        EXPECT_EQ(FaultyFileIo::Describe(slow[i]), FaultyFileIo::Describe(fast[i])) << "operation " << i + 1;
}

// The records work through a cache of a few pages, on a disk whose syncs
// and reads take their time: between records, while the commit before is
// written, every row is read in natural order and in the order of each
// index, and each row added so far by its id (its pages long out of the
// cache): all of it reads as it does when every record is committed
// explicitly, and the file ends the same.
TEST_P(JetFaults, ReadsBetweenRecordsBesideABackgroundCommitAreTheExplicitOnes) {
    if (NarrowMap())
        GTEST_SKIP() << "the commits of a few records are the same on either map";
    const std::size_t cache = store::jet::CachePagesSetting();
    store::jet::CachePagesSetting() = 8;
    std::vector<store::Row> seen[2];
    std::string files[2];
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "explicitly");
        Fresh();
        FaultyFileIo io;
        if (background) {
            io.SyncsTake(std::chrono::milliseconds(15));
            io.ReadsTake(std::chrono::microseconds(100));
        }
        std::vector<store::Row>& rows = seen[background];
        RecordsOutcome o;
        {
            UsingFileIo using_(io);
            o = WorkRecords(m_work, !background, nullptr,
                            [&](store::Table& table, const std::vector<store::RowId>& added) {
                                for (int index = -1; index < static_cast<int>(table.Indexes().size());
                                     ++index) {
                                    store::RowId id{};
                                    store::Row row;
                                    for (auto cursor = table.Scan(index); cursor->Next(id, row);)
                                        rows.push_back(row);
                                }
                                for (const store::RowId id : added) {
                                    store::Row row;
                                    table.Read(id, row);
                                    rows.push_back(row);
                                }
                            });
        }
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.writes.durable, static_cast<std::uint64_t>(kRecordsOnTheirOwn));
        files[background] = FileBytes(m_work);
    }
    store::jet::CachePagesSetting() = cache;
    ASSERT_EQ(seen[1].size(), seen[0].size());
    for (std::size_t i = 0; i < seen[0].size(); ++i)
        ASSERT_TRUE(seen[1][i] == seen[0][i]) << "read " << i;
    EXPECT_TRUE(files[1] == files[0]);
}

// Pages read while a commit is written in the background, through a cache
// far smaller than the commit, so that they come back from the file as soon
// as it has written them, and by reads that take their time, so that the
// writing goes on in the middle of them: every read, of many pages at once
// or of one, gives the commit's pages however far the writing has got, and
// the file ends as the same rounds committed one by one leave it.
TEST_P(JetFaults, PagesReadBesideABackgroundCommitAreItsPages) {
    std::string oneByOne, inTheBackground;
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "one by one");
        Fresh();
        FaultyFileIo io;
        {
            UsingFileIo using_(io);
            PageFile file(cp1251::FromUtf8(m_work), false, 8);
            const PageNo old = std::min<PageNo>(file.pageCount() - 1, 48), firstNew = file.pageCount();
            PageBytes expected = PagesOf(FileBytes(m_work), static_cast<std::size_t>(file.format().pageSize));
            if (background)
                io.SyncsTake(std::chrono::milliseconds(10));
            for (int round = 0; round < 8; ++round) {
                const std::string when = "round " + std::to_string(round);
                ChangePages(file, old, firstNew, round, expected);
                if (!background) {
                    file.Commit();
                    continue;
                }
                io.ReadsTake(std::chrono::milliseconds(2));
                file.CommitInBackground();
                ASSERT_TRUE(file.inFlight());
                // Mostly reads of many pages, whose window the writing is
                // meant to hit; a page alone now and then.
                for (PageNo look = 1; !file.tailDone(); ++look) {
                    ExpectPages(file, expected, false, when + ", in flight");
                    const PageNo p = 1 + look * 13 % (file.pageCount() - 1);
                    ASSERT_EQ(file.Get(p)->bytes, expected.at(p)) << when << ", in flight: page " << p;
                }
                io.ReadsTake(std::chrono::microseconds(0));
                ExpectPages(file, expected, true, when + ", written");
                file.Land();
                ExpectPages(file, expected, true, when + ", landed");
            }
            file.Commit();
        }
        (background ? inTheBackground : oneByOne) = FileBytes(m_work);
    }
    EXPECT_TRUE(inTheBackground == oneByOne);
}

// A background commit whose sync of the file fails: until the owner takes
// it in, its reads give the commit's pages, the file being put back only
// then and not under them; taking it in says the changes were undone, and
// the file is the last commit's.
TEST_P(JetFaults, ABackgroundCommitThatFailedIsPutBackWhenItLands) {
    Fresh();
    FaultyFileIo io;
    std::string before, error;
    {
        UsingFileIo using_(io);
        PageFile file(cp1251::FromUtf8(m_work), false, 8);
        const PageNo old = std::min<PageNo>(file.pageCount() - 1, 48), firstNew = file.pageCount();
        PageBytes expected = PagesOf(FileBytes(m_work), static_cast<std::size_t>(file.format().pageSize));
        ChangePages(file, old, firstNew, 0, expected);
        file.Commit();
        before = FileBytes(m_work);
        ChangePages(file, old, firstNew, 1, expected);
        io.SyncsTake(std::chrono::milliseconds(5));
        const Match fileSyncs{{Op::Sync}, "database"};
        io.FailAt(fileSyncs, io.Seen(fileSyncs) + 1, Failure::Error);
        file.CommitInBackground();
        do
            ExpectPages(file, expected, true, "in flight");
        while (!file.tailDone());
        ExpectPages(file, expected, true, "failed, not landed");
        try {
            file.Land();
            ADD_FAILURE() << "the failure was not reported";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kDiskIO);
            error = cp1251::ToUtf8(e.GetErrorMessage());
        }
        EXPECT_TRUE(file.broken());
        EXPECT_TRUE(IsCommittedTo(before));
    }
    EXPECT_TRUE(io.Fired());
    EXPECT_TRUE(Has(error, "отменены")) << error;
    EXPECT_FALSE(fs::exists(Journal()));
    EXPECT_TRUE(IsCommittedTo(before));
}

// Killed at each operation of the background commits: the next open finds
// the file of the last commit that took effect.
TEST_P(JetFaults, AProcessKilledWhileABackgroundCommitIsWrittenLeavesTheLastWholeOne) {
    if (NarrowMap())
        GTEST_SKIP() << "the commits of a few records are the same on either map";
    const Committed states = ExplicitRecordStates();
    Fresh();
    FaultyFileIo clean;
    {
        UsingFileIo using_(clean);
        ASSERT_EQ(WorkRecords(m_work, false).error, "");
    }
    KillAtEveryOperation(
        clean.Log(), [&] { WorkRecords(m_work, false); }, states.files);
}

// A process killed before each operation of the work in turn: the next open
// finds the file of the last commit that took effect.
TEST_P(JetFaults, AProcessKilledAtAnyOperationLeavesTheLastCommit) {
    KillAtEveryOperation(
        m_log, [&] { Work(m_work); }, m_committed.files);
}

// The disk gives out in the middle of the second commit's page writes, and
// the rollback that follows fails too, at each of its operations in turn;
// then the next open's rollback fails at each of its operations. Nothing
// of it may leave a torn file without the journal that mends it, and the
// open after that finds the first commit's file.
TEST_P(JetFaults, ARollbackThatFailsLeavesTheJournalForTheNextOpen) {
    const Match pageWrites{{Op::Write}, "database"};
    // The second page write of the second commit: the file is torn by then.
    std::size_t first = 0;
    {
        const std::size_t firstCommitDone = Position({{Op::Unlink}, "journal"}, 1);
        std::size_t seen = 0;
        for (std::size_t i = 0; i < m_log.size() && first == 0; ++i) {
            if (!pageWrites(m_log[i]))
                continue;
            ++seen;
            if (i > firstCommitDone)
                first = seen + 1;
        }
    }
    ASSERT_GT(first, 0u);
    const Match rollbackOps{{Op::Write, Op::Truncate, Op::Sync, Op::Unlink}, ""};

    // The operations the rollback makes after the failure.
    std::vector<FaultyFileIo::Entry> log;
    {
        Fresh();
        FaultyFileIo io;
        io.FailAt(pageWrites, first, Failure::Error);
        UsingFileIo using_(io);
        const Outcome o = Work(m_work);
        ASSERT_TRUE(Has(o.error, "отменены")) << o.error;
        log = io.Log();
    }
    std::size_t before = 0, failedAt = 0;
    for (std::size_t i = 0, seen = 0; i < log.size(); ++i) {
        if (pageWrites(log[i]) && ++seen == first)
            failedAt = i;
        if (rollbackOps(log[i]) && (failedAt == 0 || i <= failedAt))
            ++before;
    }
    std::size_t after = 0;
    for (std::size_t i = failedAt + 1; i < log.size(); ++i)
        after += rollbackOps(log[i]);
    ASSERT_GE(after, 4u) << "the rollback writes, truncates, syncs and removes";

    for (std::size_t m = 1; m <= after; ++m) {
        SCOPED_TRACE("the rollback fails at its operation " + std::to_string(m));
        Fresh();
        FaultyFileIo io;
        io.FailAt(pageWrites, first, Failure::Error);
        io.FailAt(rollbackOps, before + m, Failure::DiskGone);
        Outcome o;
        {
            UsingFileIo using_(io);
            o = Work(m_work);
        }
        EXPECT_TRUE(o.writes.stopped);
        EXPECT_EQ(o.writes.durable, m_committed.accepted[1]);
        EXPECT_TRUE(fs::exists(Journal()) || IsCommitted(1)) << "torn without its journal";
        if (fs::exists(Journal()) && !IsCommitted(1)) {
            EXPECT_TRUE(Has(o.error, "при следующем открытии")) << o.error;
        }
        EXPECT_EQ(Reopen(m_work), "");
        EXPECT_FALSE(fs::exists(Journal()));
        EXPECT_TRUE(IsCommitted(1));
    }

    // The open's own rollback failing, at each of its operations; of the
    // journal this build writes, and of the same journal as an older build
    // wrote it.
    for (const bool older : {false, true}) {
        for (std::size_t m = 1;; ++m) {
            SCOPED_TRACE(std::string(older ? "older" : "current") +
                         " journal: the open's rollback fails at " + "its operation " + std::to_string(m));
            Fresh();
            {
                FaultyFileIo io;
                io.FailAt(pageWrites, first, Failure::DiskGone);
                UsingFileIo using_(io);
                Work(m_work);
            }
            ASSERT_TRUE(fs::exists(Journal()));
            ASSERT_FALSE(IsCommitted(1)) << "the file was not torn";
            if (older)
                WriteBytes(Journal(), OlderForm(FileBytes(Journal())));
            FaultyFileIo io;
            io.FailAt(rollbackOps, m, Failure::DiskGone);
            std::string error;
            {
                UsingFileIo using_(io);
                error = Reopen(m_work);
            }
            if (!io.Fired()) {
                // Past the rollback's last operation: it went through.
                EXPECT_EQ(error, "");
                EXPECT_FALSE(fs::exists(Journal()));
                EXPECT_TRUE(IsCommitted(1));
                EXPECT_GE(m, 4u) << "the rollback writes, truncates, syncs and removes";
                break;
            }
            EXPECT_TRUE(fs::exists(Journal()) || IsCommitted(1)) << "torn without its journal";
            if (!error.empty()) {
                EXPECT_TRUE(Has(error, "журнал")) << error;
            }
            EXPECT_EQ(Reopen(m_work), "");
            EXPECT_FALSE(fs::exists(Journal()));
            EXPECT_TRUE(IsCommitted(1));
            ASSERT_LT(m, 1000u);
        }
    }
}

// A journal is applied only when it is whole: one that is not was still
// being written when the program stopped, and the file had not been touched
// yet. The journal of the second commit is put beside the file that commit
// left, so the file shows whether it was applied (back to the first
// commit's) or set aside (as it was); in either form, with each of the
// faults a journal cut off or damaged shows.
TEST_P(JetFaults, OnlyAWholeJournalOfEitherFormIsApplied) {
    std::string journal;
    {
        Fresh();
        FaultyFileIo io;
        // The second commit's first page write: its journal is on disk.
        const std::size_t firstCommitDone = Position({{Op::Unlink}, "journal"}, 1);
        std::size_t n = 0;
        for (std::size_t i = 0; i <= firstCommitDone; ++i)
            n += m_log[i].op == Op::Write && m_log[i].file == "database";
        io.FailAt({{Op::Write}, "database"}, n + 1, Failure::DiskGone);
        UsingFileIo using_(io);
        Work(m_work);
        ASSERT_TRUE(io.Fired());
        ASSERT_TRUE(fs::exists(Journal()));
        journal = FileBytes(Journal());
    }
    ASSERT_GT(journal.size(), 20u + 12u);
    struct Damage {
        const char* what;
        bool applied;
        std::string (*change)(std::string);
    };
    const Damage damages[] = {
        {"whole", true, [](std::string j) { return j; }},
        {"a byte in the middle changed", false,
         [](std::string j) {
             j[24 + (j.size() - 36) / 2] ^= 0x10;
             return j;
         }},
        {"the last entry byte changed", false,
         [](std::string j) {
             j[j.size() - 13] ^= 0x01;
             return j;
         }},
        {"the sum changed", false,
         [](std::string j) {
             j[j.size() - 12] ^= 0x01;
             return j;
         }},
        {"cut short by a byte", false, [](std::string j) { return j.substr(0, j.size() - 1); }},
        {"cut short by its end mark", false, [](std::string j) { return j.substr(0, j.size() - 4); }},
        {"no end mark", false,
         [](std::string j) {
             j[j.size() - 1] = '?';
             return j;
         }},
        {"the other form's mark", false,
         [](std::string j) {
             j[7] = j[7] == '1' ? '2' : '1';
             return j;
         }},
    };
    for (const bool older : {false, true}) {
        const std::string form = older ? OlderForm(journal) : journal;
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(older ? "older" : "current") + " journal, " + d.what);
            WriteBytes(m_work, m_committed.files[2]);
            WriteBytes(Journal(), d.change(form));
            EXPECT_EQ(Reopen(m_work), "");
            EXPECT_FALSE(fs::exists(Journal()));
            EXPECT_TRUE(IsCommitted(d.applied ? 1 : 2)) << (d.applied ? "not applied" : "applied");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, JetFaults, ::testing::ValuesIn(ClientsDatabases()), FormatName);
INSTANTIATE_TEST_SUITE_P(PastTheInlineMap, JetFaults, ::testing::ValuesIn(NarrowMapClientsDatabases()),
                         FormatName);

// The journal's sum: the same bytes, however they reach it, give one sum;
// a changed bit, a byte more or less anywhere give another.
TEST(JournalSum, DependsOnTheBytesAloneAndOnEveryOne) {
    std::vector<std::uint8_t> bytes(4096 * 3 + 4 + 17);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    const auto sum = [](const std::vector<std::uint8_t>& b, std::size_t cut) {
        store::jet::JournalSum s;
        for (std::size_t at = 0; at < b.size(); at += cut)
            s.Add(b.data() + at, std::min(cut, b.size() - at));
        return s.Value();
    };
    const std::uint64_t whole = sum(bytes, bytes.size());
    for (const std::size_t cut : {1u, 3u, 31u, 32u, 33u, 64u, 4100u})
        EXPECT_EQ(sum(bytes, cut), whole) << "added " << cut << " bytes at a time";
    for (const std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{31}, std::size_t{4100},
                                 bytes.size() - 17, bytes.size() - 1})
        for (const int bit : {0, 7}) {
            auto changed = bytes;
            changed[at] ^= static_cast<std::uint8_t>(1 << bit);
            EXPECT_NE(sum(changed, 32), whole) << "bit " << bit << " of byte " << at;
        }
    for (const std::size_t size :
         {bytes.size() - 1, bytes.size() - 17, bytes.size() + 1, bytes.size() + 32}) {
        auto other = bytes;
        other.resize(size, 0);
        EXPECT_NE(sum(other, 32), whole) << size << " bytes";
    }
    // Zeros are counted too: each length of them sums differently.
    std::set<std::uint64_t> zeros;
    for (std::size_t n = 0; n <= 100; ++n)
        zeros.insert(sum(std::vector<std::uint8_t>(n, 0), 7));
    EXPECT_EQ(zeros.size(), 101u);
}

} // namespace
