// A database held open as the main dialog holds it (not read-only, for
// hours): it reads until a transfer writes, so other processes may read and
// write it meanwhile; while it writes it is the one writer, with its entry
// in the lock file; after the transfer it lets go. A live Access session
// refuses our writes, not our reads, and the file stays as it was.
#include "JetFixtures.h"
#include "WriteSupport.h"

#include "dao/DaoDatabase.h"
#include "dao/DaoRecordset.h"
#include "dao/Store.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/LockFile.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/FaultyFileIo.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace store::jet;
using cp1251::Rus;

namespace {

const CString kClients = Rus("Клиенты");

// One slot of a lock file as Access writes it: each name NUL-padded to 32
// bytes.
std::string AccessSlot(const char* computerUtf8, const char* user) {
    std::string slot(64, '\0');
    const CString computer = Rus(computerUtf8);
    slot.replace(0, computer.size(), computer);
    slot.replace(32, std::strlen(user), user);
    return slot;
}

// A client added through the store: its code, and the flag every row needs.
void InsertClient(store::Table& table, const std::string& code) {
    store::Row row(table.Fields().size(), COleVariant::Null());
    row[1] = COleVariant::Text(code);
    row[6] = COleVariant::Bool(true);
    table.Insert(row);
}

using jettest::ExplicitCommits;

void AddClient(CDaoDatabase& db, const std::string& code) {
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, kClients);
    rs.AddNew();
    rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text(code));
    rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(true));
    rs.Update();
    rs.Close();
}

long Count(CDaoDatabase& db) {
    CDaoRecordset rs(&db);
    rs.Open(dbOpenTable, kClients, dbReadOnly);
    return rs.GetRecordCount();
}

// What another process makes of the database: "wrote", "read <count>" or
// the message it was refused with.
std::string InAnotherProcess(const std::string& path, bool write, const std::string& code = "X-1") {
    return InChildProcess([&]() -> std::string {
        try {
            CDaoDatabase db;
            db.Open(cp1251::FromUtf8(path));
            const std::string said =
                write ? (AddClient(db, code), "wrote") : "read " + std::to_string(Count(db));
            db.Close();
            return said;
        } catch (const CException& e) {
            return cp1251::ToUtf8(e.GetErrorMessage());
        }
    });
}

// On cyrillic.mdb (Jet 4) and on an Access 97 file of the same tables.
class Sharing : public ::testing::TestWithParam<jettest::ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, Sharing, ::testing::ValuesIn(jettest::ClientsDatabases()),
                         jettest::FormatName);

TEST_P(Sharing, AnOpenDatabaseReadsUntilATransferWritesAndLetsGoAfter) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = fs::path(path).replace_extension(".ldb").string();
    CDaoDatabase held;
    held.Open(cp1251::FromUtf8(path));
    ASSERT_GT(held.GetTableDefCount(), 0);

    // Open, not writing: others read and write.
    EXPECT_EQ(InAnotherProcess(path, false), "read 600");
    EXPECT_EQ(InAnotherProcess(path, true, "X-1"), "wrote");
    EXPECT_FALSE(fs::exists(ldb));
    // We see what they wrote once we look again.
    EXPECT_EQ(Count(held), 601);

    {
        // Writing: the one writer, in the lock file; others still read,
        // and see the state of our last commit.
        CDaoRecordset rs(&held);
        rs.Open(dbOpenTable, kClients);
        rs.AddNew();
        rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text("X-2"));
        rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(true));
        rs.Update();
        const DatabaseUsers users = SurveyDatabaseUsers(cp1251::FromUtf8(path), -1);
        ASSERT_EQ(users.live.size(), 1u);
        EXPECT_EQ(users.live[0].computer, SessionName::OfThisProcess().computer);
        EXPECT_EQ(users.live[0].user, SessionName::OfThisProcess().user);
        const std::string second = InAnotherProcess(path, true, "X-3");
        EXPECT_NE(second.find("уже открыта для записи"), std::string::npos) << second;
        EXPECT_EQ(InAnotherProcess(path, false), "read 601");
        held.Store().Commit();
        EXPECT_EQ(InAnotherProcess(path, false), "read 602");
        rs.Close();
    }
    // The transfer is over: the lock file is gone, others write again.
    EXPECT_FALSE(fs::exists(ldb));
    EXPECT_EQ(InAnotherProcess(path, true, "X-4"), "wrote");
    EXPECT_EQ(Count(held), 603);
    held.Close();
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
}

// The store's own commits, one after every record, are written in the
// background while the next record is worked on: a reader that comes in
// meanwhile, in this process or another, sees a whole commit -- the one
// before the record's or the record's own -- every row of it in the table's
// natural order and in an index's, and never one of the rows not committed.
TEST_P(Sharing, ReadersBesideTheStoresOwnBackgroundCommitsSeeWholeCommits) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto interval = store::CommitIntervalSetting();
    store::CommitIntervalSetting() = std::chrono::milliseconds(0);
    const auto rowsOf = [](store::Table& table, int index) {
        long n = 0;
        store::RowId id{};
        store::Row row;
        for (auto cursor = table.Scan(index); cursor->Next(id, row);)
            ++n;
        return n;
    };
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 1; i <= 12; ++i) {
            InsertClient(*table, "B-" + std::to_string(i));
            SCOPED_TRACE("after record " + std::to_string(i));
            auto reader = store::jet::Open(cp1251::FromUtf8(path), true);
            auto seen = reader->OpenTable(kClients, false);
            const long count = seen->RowCount();
            EXPECT_TRUE(count == 600 + i - 1 || count == 600 + i) << count;
            EXPECT_EQ(rowsOf(*seen, -1), count);
            EXPECT_EQ(rowsOf(*seen, 0), count);
            if (i % 4 == 0) {
                const std::string other = InAnotherProcess(path, false);
                EXPECT_TRUE(other == "read " + std::to_string(600 + i - 1) ||
                            other == "read " + std::to_string(600 + i))
                    << other;
            }
        }
        db->Commit();
        EXPECT_EQ(db->Writes().durable, 12u);
    }
    store::CommitIntervalSetting() = interval;
    EXPECT_EQ(InAnotherProcess(path, false), "read 612");
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
}

TEST_P(Sharing, ALiveAccessSessionRefusesOurWritesNotOurReads) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = fs::path(path).replace_extension(".ldb").string();
    // A session that has gone left its names behind it.
    const std::string slots = AccessSlot("ПК-БУХ1", "Admin") + AccessSlot("PC-OLD", "Admin");
    WriteBytes(ldb, slots);
    const std::string before = ReadBytes(path);
    LockHolder access(ldb, {{kLockSlotByte}});
    ASSERT_TRUE(access.ok());

    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(path));
    EXPECT_EQ(Count(db), 600);
    CDaoRecordset rs(&db);
    try {
        rs.Open(dbOpenTable, kClients);
        ADD_FAILURE() << "opened for writing beside Access";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse);
        EXPECT_EQ(cp1251::ToUtf8(e.GetErrorMessage()),
                  "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите.");
    }
    db.Close();
    EXPECT_TRUE(ReadBytes(path) == before);
    EXPECT_TRUE(ReadBytes(ldb) == slots);

    // Access closed (its lock gone, its names left behind): we write.
    access.Release();
    EXPECT_EQ(InAnotherProcess(path, true), "wrote");
    EXPECT_FALSE(fs::exists(ldb)) << "the last one out leaves no lock file";
}

} // namespace

// A database reached through a symbolic link in another folder (a share
// linked into a home folder) is the file the link names: Access's lock file
// and ours, the journal and the shadow file sit beside that file, where
// Access and every other path to it look, not beside the link.
TEST_P(Sharing, ADatabaseThroughASymlinkKeepsItsCompanionsBesideTheFile) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    fs::create_directory(dir.File("elsewhere"));
    const std::string link = dir.File("elsewhere/link.mdb");
    fs::create_symlink(path, link);
    const std::string ldb = fs::path(path).replace_extension(".ldb").string();
    WriteBytes(ldb, AccessSlot("ПК-БУХ1", "Admin"));
    const std::string before = ReadBytes(path);
    {
        LockHolder access(ldb, {{kLockSlotByte}});
        ASSERT_TRUE(access.ok());
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(link));
        CDaoRecordset rs(&db);
        try {
            rs.Open(dbOpenTable, kClients);
            ADD_FAILURE() << "opened for writing beside Access, through the link";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse) << cp1251::ToUtf8(e.GetErrorMessage());
        }
        db.Close();
        EXPECT_TRUE(ReadBytes(path) == before);
    }

    // Access gone: we write, and while we do our entry is in the lock file
    // beside the database, with nothing of ours beside the link.
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(link));
    {
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients);
        // The stale slot Access left is ours now.
        const auto entries = ParseLockFile(ReadBytes(ldb));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].computer, SessionName::OfThisProcess().computer)
            << "our entry is not beside the database";
        // The files that outputs are kept off are the same ones.
        std::vector<std::string> files;
        for (const CString& file : db.GetFiles())
            files.push_back(cp1251::ToUtf8(file));
        EXPECT_EQ(files, (std::vector<std::string>{path, path + "-journal", path + "-shadow", ldb}));
        rs.Close();
    }
    db.Close();
    for (const char* beside : {"link.ldb", "link.mdb-journal", "link.mdb-shadow"})
        EXPECT_FALSE(fs::exists(dir.File(std::string("elsewhere/") + beside))) << beside;
}

// Access comes in while we write: the commit after that stops before it
// touches anything, the writes made durable before stay, and the file is
// the one the last commit left; Access's entry stays, ours goes.
TEST_P(Sharing, AnAccessSessionThatComesInStopsTheNextCommit) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = fs::path(path).replace_extension(".ldb").string();
    const ExplicitCommits explicitCommits;
    std::string afterFirst;
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        const auto insert = [&](int i) { InsertClient(*table, "A-" + std::to_string(i)); };
        for (int i = 0; i < 50; ++i)
            insert(i);
        db->Commit();
        afterFirst = ReadBytes(path);
        // Access joins as Jet does: the next slot, its names, its lock.
        {
            const std::string slot = AccessSlot("ПК-БУХ1", "Admin");
            const int fd = ::open(ldb.c_str(), O_RDWR);
            ASSERT_EQ(::pwrite(fd, slot.data(), slot.size(), 64), 64);
            ::close(fd);
        }
        LockHolder access(ldb, {{kLockSlotByte + 1}});
        ASSERT_TRUE(access.ok());
        for (int i = 50; i < 80; ++i)
            insert(i);
        try {
            db->Commit();
            ADD_FAILURE() << "committed beside Access";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse);
            EXPECT_EQ(cp1251::ToUtf8(e.GetErrorMessage()),
                      "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите.");
        }
        const store::WriteState writes = db->Writes();
        EXPECT_TRUE(writes.stopped);
        EXPECT_EQ(writes.durable, 50u);
        EXPECT_EQ(writes.accepted, 80u);
        EXPECT_TRUE(ReadBytes(path) == afterFirst);
        table.reset();
        db.reset();
        EXPECT_TRUE(ReadBytes(path) == afterFirst);
        const auto entries = ParseLockFile(ReadBytes(ldb));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].slot, 1);
        EXPECT_EQ(entries[0].computer, Rus("ПК-БУХ1"));
    }
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
}

namespace {

// The operation right after the `n`th removal of the journal fails (or the
// process ends there): that commit has taken effect, and the shadow file's
// header still says it is under way.
class FailsOnceTheJournalGoes : public faults::FaultyFileIo {
public:
    FailsOnceTheJournalGoes(int n, Failure how) : m_left(n), m_how(how) {}
    int Unlink(const char* path) override {
        const auto lock = Lock();
        const int result = FaultyFileIo::Unlink(path);
        if (result == 0 && Log().back().file == "journal" && --m_left == 0) {
            const Match any{{Op::Write, Op::Sync, Op::Truncate, Op::Close, Op::Unlink, Op::Create}, ""};
            FailAt(any, Seen(any) + 1, m_how);
        }
        return result;
    }

private:
    int m_left;
    Failure m_how;
};

} // namespace

// A commit fails leaving the shadow file's header saying a commit is under
// way, and the writer lives on: a reader that comes then is not kept
// waiting for it, and reads what the last commit that took effect left --
// the one before, when the failure came before the file was touched; that
// very commit, when it came after its journal went.
TEST_P(Sharing, AWriterStoppedByAFailureKeepsNoReaderWaiting) {
    TempDir dir;
    const std::string source = GetParam().make(dir);
    if (source.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    using Op = faults::FaultyFileIo::Op;
    using Failure = faults::FaultyFileIo::Failure;
    struct Case {
        const char* what;
        bool afterTheJournal; // else: no journal can be made, nor the header put back
        long rowsRead;
        const char* said;
    };
    const Case cases[] = {
        {"before the file is touched", false, 600, "Не удается создать файл журнала"},
        {"after the journal went", true, 601, "Изменения записаны в базу данных"},
    };
    const ExplicitCommits explicitCommits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            dir.File(std::string("stopped-") + (c.afterTheJournal ? "after" : "before") + ".mdb");
        fs::copy_file(source, path);
        FailsOnceTheJournalGoes io(c.afterTheJournal ? 1 : 0, Failure::Error);
        std::unique_ptr<store::Database> writer;
        std::unique_ptr<store::Table> table;
        {
            faults::UsingFileIo using_(io);
            writer = store::jet::Open(cp1251::FromUtf8(path), false);
            table = writer->OpenTable(kClients, true);
            InsertClient(*table, "T-1");
            if (!c.afterTheJournal) {
                // The commit begins (the header says so), its journal
                // cannot be made, and the header cannot be put back either.
                const faults::FaultyFileIo::Match journals{{Op::Create}, "journal"};
                const faults::FaultyFileIo::Match shadowWrites{{Op::Write}, "shadow"};
                io.FailAt(journals, io.Seen(journals) + 1, Failure::NoSpace);
                io.FailAt(shadowWrites, io.Seen(shadowWrites) + 2, Failure::Error);
            }
            try {
                writer->Commit();
                ADD_FAILURE() << "the commit went through";
            } catch (const CDaoException& e) {
                EXPECT_TRUE(cp1251::ToUtf8(e.GetErrorMessage()).find(c.said) != std::string::npos)
                    << cp1251::ToUtf8(e.GetErrorMessage());
            }
        }
        EXPECT_TRUE(writer->Writes().stopped);
        try {
            auto reader = store::jet::Open(cp1251::FromUtf8(path), true);
            EXPECT_EQ(reader->OpenTable(kClients, false)->RowCount(), c.rowsRead);
        } catch (const CDaoException& e) {
            ADD_FAILURE() << cp1251::ToUtf8(e.GetErrorMessage());
        }
        table.reset();
        writer.reset();
        EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
    }
}

namespace {

// Every row of a table in its natural order and in each index's, as text:
// pages of two commits mixed would show in one walk or another.
std::string StoreFingerprint(store::Table& table) {
    std::string all;
    for (int index = -1; index < static_cast<int>(table.Indexes().size()); ++index) {
        auto cursor = table.Scan(index);
        store::RowId id{};
        store::Row row;
        while (cursor->Next(id, row)) {
            for (const auto& value : row) {
                const auto text = VariantToText(value);
                all += text ? *text : "<null>";
                all += '|';
            }
            all += '\n';
        }
        all += "--\n";
    }
    return all;
}

std::string StoreFingerprint(const std::string& path) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), true);
    return StoreFingerprint(*db->OpenTable(kClients, false));
}

// Two commits: rows added; then rows added and every seventh of the rows
// that were there at first given another code, so that the second commit
// also changes pages the first did not touch.
void TwoCommits(store::Database& db) {
    auto table = db.OpenTable(kClients, true);
    const auto insert = [&](const std::string& code) { InsertClient(*table, code); };
    std::vector<store::RowId> first;
    {
        auto cursor = table->Scan(-1);
        store::RowId id{};
        store::Row row;
        for (int n = 0; cursor->Next(id, row); ++n)
            if (n % 7 == 0)
                first.push_back(id);
    }
    for (int i = 0; i < 50; ++i)
        insert("A-" + std::to_string(i));
    db.Commit();
    for (std::size_t i = 0; i < first.size(); ++i) {
        store::Row row;
        table->Read(first[i], row);
        row[1] = COleVariant::Text("B-" + std::to_string(i));
        table->Update(first[i], row);
    }
    for (int i = 0; i < 30; ++i)
        insert("C-" + std::to_string(i));
    db.Commit();
}

} // namespace

// A writer dies between the removal of its journal and telling readers its
// commit is done, beside a reader that holds the state before its first
// commit (so that pages are kept for it). The reader that comes next puts
// the shadow file right and sees the database as that last commit left it,
// not pages kept for the older reader in place of some of the file's; the
// older reader still sees its own state; the file is whole.
TEST_P(Sharing, AWriterThatDiesAfterItsJournalWentLeavesItsCommitToReaders) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const ExplicitCommits explicitCommits;
    // The state each commit leaves, from a writer that lives.
    const std::string atStart = StoreFingerprint(path);
    const std::string expected = dir.File("expected.mdb");
    fs::copy_file(path, expected);
    TwoCommits(*store::jet::Open(cp1251::FromUtf8(expected), false));
    const std::string afterSecond = StoreFingerprint(expected);
    ASSERT_NE(afterSecond, atStart);

    {
        auto older = store::jet::Open(cp1251::FromUtf8(path), true);
        auto olderTable = older->OpenTable(kClients, false);
        EXPECT_EQ(StoreFingerprint(*olderTable), atStart);
        const std::string said = InChildProcess([&]() -> std::string {
            FailsOnceTheJournalGoes io(2, faults::FaultyFileIo::Failure::Killed);
            faults::UsingFileIo using_(io);
            TwoCommits(*store::jet::Open(cp1251::FromUtf8(path), false));
            return "the writer lived";
        });
        EXPECT_EQ(said, "") << "not killed where it should have been";
        EXPECT_FALSE(fs::exists(path + "-journal"));
        EXPECT_TRUE(fs::exists(path + "-shadow"));

        EXPECT_EQ(StoreFingerprint(path), afterSecond) << "the next reader mixes commits";
        EXPECT_EQ(StoreFingerprint(*olderTable), atStart) << "the older reader lost its state";
    }
    // Readers that may not write leave the shadow file; the next writer to
    // leave takes it away.
    store::jet::Open(cp1251::FromUtf8(path), false).reset();
    EXPECT_FALSE(fs::exists(path + "-shadow"));
    EXPECT_EQ(StoreFingerprint(path), afterSecond);
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
    jettest::ExpectWholeAndAgreeing(path);
}

// Our writer dies half way through writing a commit's pages, and Access
// opens the file before anyone of ours comes back. Access knows nothing of
// our journal and may have written since: a reader must not put the old
// pages back while Access is in, any more than a writer would. It is
// refused, touching neither file nor journal; once Access has gone, the
// next reader puts the commit back.
TEST_P(Sharing, ACrashedCommitWaitsWhileAccessHasTheFileOpen) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = fs::path(path).replace_extension(".ldb").string();
    const std::string journal = path + "-journal";
    const ExplicitCommits explicitCommits;
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 0; i < 40; ++i)
            InsertClient(*table, "A-" + std::to_string(i));
        db->Commit();
    }
    const std::string committed = StoreFingerprint(path);
    const std::string said = InChildProcess([&]() -> std::string {
        faults::FaultyFileIo io;
        // The journal is whole by the database's second write of the commit.
        io.FailAt({{faults::FaultyFileIo::Op::Write}, "database"}, 2, faults::FaultyFileIo::Failure::Killed);
        faults::UsingFileIo using_(io);
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 0; i < 300; ++i)
            InsertClient(*table, "B-" + std::to_string(i));
        db->Commit();
        return "the writer lived";
    });
    ASSERT_EQ(said, "") << "not killed in its commit";
    ASSERT_TRUE(fs::exists(journal));
    const std::string torn = ReadBytes(path), journalBytes = ReadBytes(journal);

    // Access takes the first slot whose lock is free: the dead writer's.
    {
        const std::string slot = AccessSlot("ПК-БУХ1", "Admin");
        const int fd = ::open(ldb.c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, slot.data(), slot.size(), 0), 64);
        ::close(fd);
    }
    {
        LockHolder access(ldb, {{kLockSlotByte}});
        ASSERT_TRUE(access.ok());
        // In this process and in another (whose locks are really other).
        try {
            store::jet::Open(cp1251::FromUtf8(path), true)->OpenTable(kClients, false);
            ADD_FAILURE() << "put back a commit beside Access";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse);
            EXPECT_EQ(cp1251::ToUtf8(e.GetErrorMessage()),
                      "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите.");
        }
        EXPECT_EQ(InAnotherProcess(path, false),
                  "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите.");
        EXPECT_TRUE(ReadBytes(path) == torn) << "the file changed beside Access";
        ASSERT_TRUE(fs::exists(journal));
        EXPECT_TRUE(ReadBytes(journal) == journalBytes);
    }
    EXPECT_EQ(StoreFingerprint(path), committed);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
    jettest::ExpectWholeAndAgreeing(path);
}
