// Faults under SQLite's own file handling, made by a VFS that wraps the
// default one: every write, sync and truncate of three commits of real
// work made to fail in turn, in each way a disk fails. SQLite keeps its
// file; the store must report the failure, stop writing, and say how many
// writes are durable, and the file after a reopen must hold exactly the
// rows of the commit that count names.
#include "SqliteStoreFixture.h"

#include "support/FaultyVfs.h"

using faults::FaultyVfs;
using V = COleVariant;

namespace {

// Work inserts kGroups * kPerGroup = 180 rows, numbered 0 to 179, and commits after each 60.
// m_accepted and m_rows therefore end with four entries: the state before any write, then one for
// each commit.
constexpr int kGroups = 3;
constexpr int kPerGroup = 60;

// What one run of Work came to. An error of 0 means that no exception was caught; writes keeps its
// default when the database could not even be opened.
struct Outcome {
    store::WriteState writes;
    long error = 0;
    std::string message;
};

// m_rows and m_accepted run in parallel: entry k holds the table's contents and the count of
// accepted writes after k commits. A test turns a durable count into k through the one and looks
// up the expected rows in the other, so the two must be appended to together.
class SqliteFaults : public SqliteStoreTest {
protected:
    void SetUp() override {
        m_interval = store::CommitIntervalSetting();
        // With an hour between timed commits, those Work asks for are the ones that happen, and
        // operation n falls at the same place in every run. The setting outlives the test, hence
        // the saved value that TearDown puts back.
        store::CommitIntervalSetting() = std::chrono::hours(1);
        // The 300 names are 80 letters 'a' followed by the row number. With the UNIQUE code and
        // the index on name, a change of a row touches several b-trees, not just the table's.
        Make("CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT);"
             "CREATE INDEX byname ON t(name);"
             "INSERT INTO t(code, name) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
             "WHERE x < 300) SELECT 'c' || x, printf('%.80c', 'a') || x FROM c;");
        // The copy has to be taken before Work below changes the file, since Fresh starts the
        // later runs from it.
        std::filesystem::copy_file(path, m_original, std::filesystem::copy_options::overwrite_existing);
        // Entry 0 is for a fault that strikes before the first commit is durable: no writes, the
        // seeded rows.
        m_rows.push_back(Rows());
        m_accepted.push_back(0);
        const Outcome o = Work(true);
        ASSERT_EQ(o.error, 0) << o.message;
    }
    void TearDown() override { store::CommitIntervalSetting() = m_interval; }

    // Rows added in groups, some of the rows before changed, each group
    // made durable by a commit of its own.
    Outcome Work(bool snapshots) {
        Outcome out;
        std::unique_ptr<store::Database> db;
        std::unique_ptr<store::Table> table;
        try {
            db = OpenDb();
            table = db->OpenTable("t", true);
            for (int g = 0; g < kGroups; ++g) {
                for (int i = 0; i < kPerGroup; ++i) {
                    const int n = g * kPerGroup + i;
                    table->Insert({V::Null(), V::Text("new" + std::to_string(n)),
                                   V::Text(std::string(60 + n % 50, 'b') + std::to_string(n))});
                }
                // Group 0 changes ids 1, 16, ... 286, group 1 ids 2, 17, ... 287, and so on: 20
                // rows a group and none twice. The code stays as seeded, so the UNIQUE constraint
                // is not touched.
                for (int id = 1 + g; id <= 300; id += 15)
                    table->Update(id, {V::I4(id), V::Text("c" + std::to_string(id)),
                                       V::Text("changed in " + std::to_string(g))});
                db->Commit();
                if (snapshots) {
                    m_accepted.push_back(db->Writes().accepted);
                    // Rows opens a connection of its own, so it sees what the commit put in the
                    // file and not what the store merely holds.
                    m_rows.push_back(Rows());
                }
            }
        } catch (const CDaoException& e) {
            out.error = e.m_nErrorCode;
            out.message = cp1251::ToUtf8(e.GetErrorMessage());
        }
        // Outside the try, so that the counts are also taken after a failure, and before the close
        // below.
        if (db)
            out.writes = db->Writes();
        // Closing here keeps it within the life of the caller's FaultyVfs, so a fault can strike
        // the close as well.
        table.reset();
        db.reset();
        return out;
    }
    std::string Rows() { return Query("SELECT group_concat(id || ':' || code || ':' || name, '|') FROM t"); }
    // The journal of a failed run must go too: beside the restored copy SQLite could take it for a
    // hot journal and roll its old pages back into the file.
    void Fresh() {
        std::filesystem::copy_file(m_original, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(path + "-journal");
    }

    std::string m_original = dir.File("original.sqlite");
    std::vector<std::string> m_rows;
    std::vector<std::uint64_t> m_accepted;
    std::chrono::milliseconds m_interval{};
};

// For each kind of failure n goes up from 1, and run n has its n-th matching operation fail. The
// loop needs no count in advance: it ends at the first run that completes without reaching its
// fault.
TEST_F(SqliteFaults, EveryFailedWriteSyncOrTruncateLeavesExactlyTheRowsOfTheLastCommit) {
    using Op = FaultyVfs::Op;
    using Failure = FaultyVfs::Failure;
    struct Case {
        const char* what;
        std::vector<Op> kinds;
        Failure failure;
    };
    const Case cases[] = {
        {"I/O error", {Op::Write, Op::Sync, Op::Truncate}, Failure::Error},
        {"full disk", {Op::Write}, Failure::Full},
        {"torn write", {Op::Write}, Failure::Torn},
        {"disk gone for good", {Op::Write, Op::Sync, Op::Truncate}, Failure::DiskGone},
    };
    std::size_t total = 0;
    {
        // A run with no fault set, to count the operations and to show that the work passes
        // through the wrapping VFS at all.
        Fresh();
        FaultyVfs vfs;
        const Outcome o = Work(false);
        ASSERT_EQ(o.error, 0) << o.message;
        total = vfs.Seen({Op::Write, Op::Sync, Op::Truncate});
        ASSERT_GT(vfs.Seen({Op::Sync}), static_cast<std::size_t>(kGroups)) << "each commit syncs";
    }
    for (const Case& c : cases) {
        std::size_t n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(c.what) + " at operation " + std::to_string(n));
            Fresh();
            // Declared outside the block because the checks below need it once the VFS is gone.
            Outcome o;
            {
                FaultyVfs vfs;
                vfs.FailAt(c.kinds, n, c.failure);
                o = Work(false);
                // Here n is past the last matching operation. The checks below hold for a failed
                // run, so the loop is left before them.
                if (!vfs.Fired())
                    break;
            }
            EXPECT_EQ(o.error, daoerr::kDiskIO) << o.message;
            EXPECT_TRUE(o.writes.stopped);
            // If durable equals m_accepted[1], for example, the file must hold m_rows[1]. A count
            // between two commits matches no entry and fails the test.
            const auto k = std::find(m_accepted.begin(), m_accepted.end(), o.writes.durable);
            ASSERT_NE(k, m_accepted.end()) << "durable " << o.writes.durable << " is no commit's count";
            // The file is SQLite's again: a hot journal rolls back on reading.
            EXPECT_EQ(Rows(), m_rows[static_cast<std::size_t>(k - m_accepted.begin())])
                << "not the rows of the commit after " << o.writes.durable << " writes";
            EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
        }
        EXPECT_GT(n, 1u) << c.what << " never fired";
    }
    EXPECT_GT(total, static_cast<std::size_t>(3 * kGroups));
}

TEST_F(SqliteFaults, WritingStopsAfterAFailedCommitAndTheCloseWritesNothing) {
    const auto commitOne = [&](store::Database& db, store::Table& table, const char* code) {
        table.Insert({V::Null(), V::Text(code), V::Text("a")});
        db.Commit();
    };
    // Measured, not assumed: how many syncs a commit makes is SQLite's affair. If it is 3, the
    // fault below is set on the fourth.
    std::size_t syncsPerCommit = 0;
    {
        Fresh();
        FaultyVfs counting;
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        commitOne(*db, *table, "counted");
        syncsPerCommit = counting.Seen({FaultyVfs::Op::Sync});
        ASSERT_GT(syncsPerCommit, 0u);
    }
    Fresh();
    {
        // The first sync of the second commit fails.
        FaultyVfs vfs;
        vfs.FailAt({FaultyVfs::Op::Sync}, syncsPerCommit + 1, FaultyVfs::Failure::Error);
        auto db = OpenDb();
        auto table = db->OpenTable("t", true);
        commitOne(*db, *table, "first");
        std::string message;
        EXPECT_EQ(DaoError([&] { commitOne(*db, *table, "second"); }, &message), daoerr::kDiskIO);
        EXPECT_TRUE(vfs.Fired());
        EXPECT_TRUE(db->Writes().stopped);
        // The second insert was accepted before its commit failed, so accepted is one ahead of
        // durable.
        EXPECT_EQ(db->Writes().durable, 1u);
        EXPECT_EQ(db->Writes().accepted, 2u);
        // No commit goes on in the background here: none is under way.
        EXPECT_EQ(db->Writes().committing, db->Writes().durable);
        // The insert itself is refused, with no commit asked for: the error persists after the
        // call that met it.
        EXPECT_EQ(DaoError(
                      [&] {
                          table->Insert({V::Null(), V::Text("third"), V::Text("c")});
                      },
                      &message),
                  daoerr::kDiskIO);
        EXPECT_NE(message.find(cp1251::ToUtf8(cp1251::Rus("прекращена"))), std::string::npos) << message;
        EXPECT_EQ(DaoError([&] {
                      table->Update(1, {V::I4(1), V::Text("c1"), V::Text("x")});
                  }),
                  daoerr::kDiskIO);
        // Reading goes on, and sees the last commit.
        EXPECT_EQ(table->RowCount(), 301);
        // Taken before the table and the database are released, so a write or sync made by the
        // close would show as a difference.
        const std::size_t before = vfs.Seen({FaultyVfs::Op::Write, FaultyVfs::Op::Sync});
        table.reset();
        db.reset();
        EXPECT_EQ(vfs.Seen({FaultyVfs::Op::Write, FaultyVfs::Op::Sync}), before) << "the close wrote";
    }
    EXPECT_EQ(Query("SELECT group_concat(code) FROM t WHERE code IN ('first', 'second', 'third')"), "first");
}

} // namespace
