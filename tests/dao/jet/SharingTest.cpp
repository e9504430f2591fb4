// A database held open as the main dialog holds it (not read-only, for
// hours): it reads until a transfer writes, so other processes may read and
// write it meanwhile; while it writes it is the one writer, with its entry
// in the lock file; after the transfer it lets go. A live Access session
// refuses our writes, not our reads, and the file stays as it was.
#include "JetFixtures.h"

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
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace store::jet;
using cp1251::Rus;

namespace {

const CString kClients = Rus("Клиенты");

std::string CopyFixture(const TempDir& dir) {
    const std::string from = jettest::Fixture("generated/cyrillic.mdb");
    if (from.empty() || !fs::exists(from))
        return {};
    const std::string to = dir.File("shared.mdb");
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return to;
}

// One slot of a lock file as Access writes it: each name NUL-padded to 32
// bytes.
std::string AccessSlot(const char* computerUtf8, const char* user) {
    std::string slot(64, '\0');
    const CString computer = Rus(computerUtf8);
    slot.replace(0, computer.size(), computer);
    slot.replace(32, std::strlen(user), user);
    return slot;
}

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

TEST(Sharing, AnOpenDatabaseReadsUntilATransferWritesAndLetsGoAfter) {
    TempDir dir;
    const std::string path = CopyFixture(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = dir.File("shared.ldb");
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

TEST(Sharing, ALiveAccessSessionRefusesOurWritesNotOurReads) {
    TempDir dir;
    const std::string path = CopyFixture(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = dir.File("shared.ldb");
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

// Access comes in while we write: the commit after that stops before it
// touches anything, the writes made durable before stay, and the file is
// the one the last commit left; Access's entry stays, ours goes.
TEST(Sharing, AnAccessSessionThatComesInStopsTheNextCommit) {
    TempDir dir;
    const std::string path = CopyFixture(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string ldb = dir.File("shared.ldb");
    const auto saved = store::CommitIntervalSetting();
    store::CommitIntervalSetting() = std::chrono::hours(1);
    std::string afterFirst;
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        const auto insert = [&](int i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text("A-" + std::to_string(i));
            row[6] = COleVariant::Bool(true);
            table->Insert(row);
        };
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
    store::CommitIntervalSetting() = saved;
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
}

// A commit fails before it touches the file, leaving the shadow file's
// header saying a commit is under way, and the writer lives on: a reader
// that comes then is not kept waiting for it, and reads what the last
// commit left.
TEST(Sharing, AWriterStoppedByAFailureKeepsNoReaderWaiting) {
    TempDir dir;
    const std::string path = CopyFixture(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto saved = store::CommitIntervalSetting();
    store::CommitIntervalSetting() = std::chrono::hours(1);
    faults::FaultyFileIo io;
    std::unique_ptr<store::Database> writer;
    std::unique_ptr<store::Table> table;
    {
        faults::UsingFileIo using_(io);
        writer = store::jet::Open(cp1251::FromUtf8(path), false);
        table = writer->OpenTable(kClients, true);
        store::Row row(table->Fields().size(), COleVariant::Null());
        row[1] = COleVariant::Text("T-1");
        row[6] = COleVariant::Bool(true);
        table->Insert(row);
        // The commit begins (the header says so), its journal cannot be
        // made, and the header cannot be put back either.
        using Op = faults::FaultyFileIo::Op;
        const faults::FaultyFileIo::Match journals{{Op::Create}, "journal"};
        const faults::FaultyFileIo::Match shadowWrites{{Op::Write}, "shadow"};
        io.FailAt(journals, io.Seen(journals) + 1, faults::FaultyFileIo::Failure::NoSpace);
        io.FailAt(shadowWrites, io.Seen(shadowWrites) + 2, faults::FaultyFileIo::Failure::Error);
        EXPECT_THROW(writer->Commit(), CDaoException);
    }
    EXPECT_TRUE(writer->Writes().stopped);
    try {
        auto reader = store::jet::Open(cp1251::FromUtf8(path), true);
        EXPECT_EQ(reader->OpenTable(kClients, false)->RowCount(), 600);
    } catch (const CDaoException& e) {
        ADD_FAILURE() << cp1251::ToUtf8(e.GetErrorMessage());
    }
    table.reset();
    writer.reset();
    store::CommitIntervalSetting() = saved;
    EXPECT_TRUE(CheckDatabase(cp1251::FromUtf8(path), false).empty());
}
