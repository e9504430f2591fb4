// The Jet lock file beside a database: entries read from files written by
// hand in Jet's slot layout, live sessions told from stale ones by the
// locks a child process holds, the refusal that names them, and our own
// entry, there while we hold the database and gone after.
#include "dao/jet/LockFile.h"
#include "dao/DaoTypes.h"
#include "dao/jet/RangeLock.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"
#include "support/LockHolder.h"
#include "support/PermissionsBinding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace store::jet;
using cp1251::Rus;

namespace {

// One slot as Jet writes it: each name NUL-padded to 32 bytes.
std::string Slot(const std::string& computerUtf8, const std::string& userUtf8) {
    std::string slot(64, '\0');
    const std::string c = Rus(computerUtf8), u = Rus(userUtf8);
    slot.replace(0, c.size(), c);
    slot.replace(32, u.size(), u);
    return slot;
}

const std::string kFree(64, '\0');

struct Names {
    int slot;
    std::string computer, user; // UTF-8
};

std::vector<Names> Decoded(const std::vector<LockFileEntry>& entries) {
    std::vector<Names> out;
    for (const auto& e : entries)
        out.push_back({e.slot, cp1251::ToUtf8(e.computer), cp1251::ToUtf8(e.user)});
    return out;
}

bool operator==(const Names& a, const Names& b) {
    return a.slot == b.slot && a.computer == b.computer && a.user == b.user;
}

std::ostream& operator<<(std::ostream& os, const Names& n) {
    return os << n.slot << ":" << n.computer << "(" << n.user << ")";
}

TEST(LockFile, SlotsAreReadAsJetWritesThem) {
    const std::string full32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // no NUL left
    std::string paddedWithSpaces(64, ' ');
    paddedWithSpaces.replace(0, 3, "PC7");
    paddedWithSpaces.replace(32, 5, "Admin");
    paddedWithSpaces[3] = '\0';
    std::string tooMany;
    for (int i = 0; i < 256; ++i)
        tooMany += Slot("PC" + std::to_string(i), "u");
    const struct {
        const char* what;
        std::string bytes;
        std::vector<Names> expected;
    } cases[] = {
        {"an empty file", "", {}},
        {"one session", Slot("ПК-БУХ1", "Admin"), {{0, "ПК-БУХ1", "Admin"}}},
        {"a free slot between two",
         Slot("ПК-БУХ1", "Admin") + kFree + Slot("ПК-СКЛАД", "Иванов"),
         {{0, "ПК-БУХ1", "Admin"}, {2, "ПК-СКЛАД", "Иванов"}}},
        {"trailing spaces", paddedWithSpaces, {{0, "PC7", "Admin"}}},
        {"a name filling its 32 bytes", full32 + full32, {{0, full32, full32}}},
        {"a short last slot", Slot("PC1", "Admin") + "PC9", {{0, "PC1", "Admin"}, {1, "PC9", ""}}},
        {"a user name alone",
         kFree.substr(0, 32) + Rus("Петров") + std::string(20, '\0'),
         {{0, "", "Петров"}}},
        {"control bytes", Slot("PC\x01X", "a\x7f"), {{0, "PC?X", "a\x7f"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decoded(ParseLockFile(c.bytes)), c.expected);
    }
    // Past 255 slots nothing is Jet's.
    const auto entries = ParseLockFile(tooMany);
    ASSERT_EQ(entries.size(), 255u);
    EXPECT_EQ(entries.back().computer, "PC254");

    // Written slots read back; a long name is cut to leave its NUL.
    const std::string slot = FormatLockFileSlot(Rus("ПК-БУХ1"), Rus("Admin"));
    EXPECT_EQ(slot, Slot("ПК-БУХ1", "Admin"));
    const std::string longName(40, 'N');
    const std::string cut = FormatLockFileSlot(longName, longName);
    ASSERT_EQ(cut.size(), 64u);
    EXPECT_EQ(cut[31], '\0');
    EXPECT_EQ(cut[63], '\0');
    EXPECT_EQ(Decoded(ParseLockFile(cut)),
              (std::vector<Names>{{0, std::string(31, 'N'), std::string(31, 'N')}}));
}

TEST(LockFile, SitsBesideTheDatabaseUnderItsName) {
    TempDir dir;
    const std::string d = dir.path().string();
    fs::create_directory(dir.path() / "a.b");
    const struct {
        std::string database, expected;
    } cases[] = {
        {d + "/base.mdb", d + "/base.ldb"},
        {d + "/base", d + "/base.ldb"},
        {d + "/my.data.mdb", d + "/my.data.ldb"},
        {d + "/a.b/base", d + "/a.b/base.ldb"},
        {d + "/Бухгалтерия.MDB", d + "/Бухгалтерия.ldb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp1251::ToUtf8(LockFilePath(cp1251::FromUtf8(c.database))), c.expected) << c.database;

    // One made by a Windows client in other letters is the one found; the
    // exact name wins when both are there.
    WriteBytes(d + "/BASE.LDB", Slot("PC1", "Admin"));
    EXPECT_EQ(cp1251::ToUtf8(LockFilePath(cp1251::FromUtf8(d + "/base.mdb"))), d + "/BASE.LDB");
    WriteBytes(d + "/base.ldb", "");
    EXPECT_EQ(cp1251::ToUtf8(LockFilePath(cp1251::FromUtf8(d + "/base.mdb"))), d + "/base.ldb");
}

TEST(LockFile, RefusalNamesEveryLiveSession) {
    const auto entry = [](int slot, const char* c, const char* u) {
        return LockFileEntry{slot, Rus(c), Rus(u)};
    };
    DatabaseUsers one;
    one.live = {entry(0, "ПК-БУХ1", "Admin")};
    DatabaseUsers two;
    two.live = {entry(0, "ПК-БУХ1", "Admin"), entry(3, "ПК-СКЛАД", "Иванов")};
    DatabaseUsers unnamed;
    unnamed.unnamed = true;
    DatabaseUsers hidden = one;
    hidden.locksHidden = true;
    hidden.lockFile = Rus("/srv/база.ldb");
    DatabaseUsers noUser;
    noUser.live = {entry(1, "PC2", "")};
    const struct {
        const DatabaseUsers& users;
        const char* expected;
    } cases[] = {
        {one, "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите."},
        {two, "База открыта в Access: ПК-БУХ1 (Admin), ПК-СКЛАД (Иванов); закройте ее и повторите."},
        {unnamed, "База открыта в Access на другом рабочем месте; закройте ее и повторите."},
        {hidden, "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите. Файловая система не "
                 "показывает, кто из них работает сейчас: если Access закрыт везде, удалите файл "
                 "\"/srv/база.ldb\"."},
        {noUser, "База открыта в Access: PC2; закройте ее и повторите."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp1251::ToUtf8(InUseMessage(c.users)), c.expected);
}

const SessionName kUs{Rus("ВЕЛЬМАРИН"), Rus("оператор")};

// A database file to hold open; its contents do not matter here.
struct Database {
    explicit Database(const TempDir& dir) : path(dir.File("base.mdb")), ldb(dir.File("base.ldb")) {
        WriteBytes(path, std::string(4096, 'x'));
        fd = ::open(path.c_str(), O_RDWR);
    }
    ~Database() { ::close(fd); }
    CString Path() const { return cp1251::FromUtf8(path); }
    std::string path, ldb;
    int fd = -1;
};

// Joining beside lock files in each state: sessions live by their locks
// held in a child process, stale ones without, locks the file system does
// not show. A refusal names exactly the live ones and leaves every file as
// it was; a join writes our entry, and leaving deletes the file when no
// one else is in.
TEST(LockFile, LiveSessionsRefuseUsStaleOnesDoNot) {
    const std::string two = Slot("ПК-БУХ1", "Admin") + Slot("ПК-СКЛАД", "Иванов");
    enum class On { LockFile, Database };
    const struct {
        const char* what;
        std::optional<std::string> ldb; // nullopt: no lock file
        On lockedFile;
        std::vector<LockedRange> locks;
        bool hidden;
        const char* refusal; // nullptr: we join
    } cases[] = {
        {"no lock file", std::nullopt, On::LockFile, {}, false, nullptr},
        {"stale entries of a crash", two, On::LockFile, {}, false, nullptr},
        {"the second session live",
         two,
         On::LockFile,
         {{kLockSlotByte + 1}},
         false,
         "База открыта в Access: ПК-СКЛАД (Иванов); закройте ее и повторите."},
        {"both live",
         two,
         On::LockFile,
         {{kLockSlotByte}, {kLockSlotByte + 1}},
         false,
         "База открыта в Access: ПК-БУХ1 (Admin), ПК-СКЛАД (Иванов); закройте ее и повторите."},
        {"a read lock on a slot",
         two,
         On::LockFile,
         {{kLockSlotByte, 1, false}},
         false,
         "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите."},
        // The slot we could lock held stale names, whatever else is held.
        {"a lock no entry's byte explains",
         two,
         On::LockFile,
         {{0x20000000, 16}},
         false,
         "База открыта в Access: ПК-СКЛАД (Иванов); закройте ее и повторите."},
        {"locks on an empty lock file",
         std::string(),
         On::LockFile,
         {{kLockSlotByte + 4}},
         false,
         "База открыта в Access на другом рабочем месте; закройте ее и повторите."},
        {"Jet's lock on the database, no lock file",
         std::nullopt,
         On::Database,
         {{0x10000000}},
         false,
         "База открыта в Access на другом рабочем месте; закройте ее и повторите."},
        {"our own kind of lock above 4 GiB is not Jet's",
         std::nullopt,
         On::Database,
         {{std::uint64_t{1} << 33}},
         false,
         nullptr},
        {"locks not shown: stale entries count",
         two,
         On::LockFile,
         {},
         true,
         "База открыта в Access: ПК-БУХ1 (Admin), ПК-СКЛАД (Иванов); закройте ее и повторите. Файловая "
         "система не показывает, кто из них работает сейчас: если Access закрыт везде, удалите файл "},
        {"locks not shown, empty lock file", std::string(), On::LockFile, {}, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Database db(dir);
        if (c.ldb)
            WriteBytes(db.ldb, *c.ldb);
        const std::string before = c.ldb ? ReadBytes(db.ldb) : std::string();
        LockHolder holder(c.lockedFile == On::LockFile ? db.ldb : db.path, c.locks);
        if (!c.locks.empty()) {
            ASSERT_TRUE(holder.ok());
        }
        // Put back however the case ends: a failed ASSERT returns from here,
        // and later tests must see the file system's own answer again.
        struct VisibilityForCase {
            explicit VisibilityForCase(bool hidden) {
                SetLockVisibilityForTests(hidden ? std::optional<bool>(false) : std::nullopt);
            }
            ~VisibilityForCase() { SetLockVisibilityForTests(std::nullopt); }
        };
        std::optional<VisibilityForCase> visibility(std::in_place, c.hidden);
        try {
            LockFileSession session(db.Path(), db.fd, kUs);
            EXPECT_EQ(c.refusal, nullptr) << "joined beside live sessions";
            // Our entry, in the first slot whose lock was free.
            const auto entries = ParseLockFile(ReadBytes(db.ldb));
            ASSERT_FALSE(entries.empty());
            const auto ours = std::find_if(entries.begin(), entries.end(),
                                           [&](const LockFileEntry& e) { return e.slot == session.slot(); });
            ASSERT_NE(ours, entries.end());
            EXPECT_EQ(ours->computer, kUs.computer);
            EXPECT_EQ(ours->user, kUs.user);
            EXPECT_EQ(session.slot(), 0);
            EXPECT_FALSE(session.Others().Any());
        } catch (const CDaoException& e) {
            ASSERT_NE(c.refusal, nullptr) << cp1251::ToUtf8(e.GetErrorMessage());
            EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse);
            EXPECT_EQ(cp1251::ToUtf8(e.GetErrorMessage()).rfind(c.refusal, 0), 0u)
                << cp1251::ToUtf8(e.GetErrorMessage());
        }
        visibility.reset();
        // Refused: as it was. Joined and left alone: the file is gone.
        if (c.refusal && c.ldb) {
            EXPECT_TRUE(ReadBytes(db.ldb) == before);
        } else {
            EXPECT_FALSE(fs::exists(db.ldb));
        }
        EXPECT_EQ(ReadBytes(db.path), std::string(4096, 'x'));
    }
}

// A child process asks whether it may write while we hold the database:
// it finds us by our entry and lock, so a second copy of the program (or
// Access's user list) names us.
TEST(LockFile, OthersSeeOurEntryWhileWeHoldIt) {
    TempDir dir;
    Database db(dir);
    {
        LockFileSession session(db.Path(), db.fd, kUs);
        const std::string said = InChildProcess([&] {
            std::string text = "joined";
            const int fd = ::open(db.path.c_str(), O_RDWR);
            try {
                LockFileSession second(db.Path(), fd, SessionName{"PC2", "u2"});
            } catch (const CDaoException& e) {
                text = cp1251::ToUtf8(e.GetErrorMessage());
            }
            const DatabaseUsers seen = SurveyDatabaseUsers(db.Path(), fd);
            return text + (seen.live.size() == 1 && seen.live[0].slot == 0 ? "|named" : "|not named");
        });
        EXPECT_EQ(said, "База открыта в Access: ВЕЛЬМАРИН (оператор); закройте ее и повторите.|named");
        EXPECT_TRUE(fs::exists(db.ldb));
    }
    EXPECT_FALSE(fs::exists(db.ldb));
}

// A survey that leaves this program's sessions out (to tell whether Access
// is in, beside a writer of ours that a failure stopped) leaves out only
// an entry whose session holds our mark, and still sees any lock of
// Access's: a named session, and one that only its locks show.
TEST(LockFile, LeavingOurSessionsOutStillSeesAccess) {
    const struct {
        const char* what;
        const char* accessEntry; // nullptr: none in slot 1
        std::vector<LockedRange> accessLocks;
        std::vector<Names> live; // with our sessions left out
        bool unnamed;
    } cases[] = {
        {"only us", nullptr, {}, {}, false},
        {"a stale entry of Access", "ПК-БУХ1", {}, {}, false},
        {"Access live in its slot", "ПК-БУХ1", {{kLockSlotByte + 1}}, {{1, "ПК-БУХ1", "Admin"}}, false},
        {"Access seen by a lock no entry explains", nullptr, {{0x20000000, 16}}, {}, true},
        {"Access holding a slot without its entry yet", nullptr, {{kLockSlotByte + 3}}, {}, true},
        {"Access's lock past our marks",
         "ПК-БУХ1",
         {{(std::uint64_t{1} << 41)}},
         {{1, "ПК-БУХ1", "Admin"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Database db(dir);
        LockFileSession ours(db.Path(), db.fd, kUs);
        ASSERT_EQ(ours.slot(), 0);
        if (c.accessEntry) {
            const std::string slot = Slot(c.accessEntry, "Admin");
            const int fd = ::open(db.ldb.c_str(), O_RDWR);
            ASSERT_EQ(::pwrite(fd, slot.data(), slot.size(), 64), 64);
            ::close(fd);
        }
        LockHolder access(db.ldb, c.accessLocks);
        if (!c.accessLocks.empty()) {
            ASSERT_TRUE(access.ok());
        }
        // Counted as Access counts them, we are in.
        const DatabaseUsers all = SurveyDatabaseUsers(db.Path(), -1);
        EXPECT_TRUE(std::find_if(all.live.begin(), all.live.end(),
                                 [](const LockFileEntry& e) { return e.slot == 0; }) != all.live.end());
        const DatabaseUsers others = SurveyDatabaseUsers(db.Path(), -1, OurSessions::LeaveOut);
        EXPECT_EQ(Decoded(others.live), c.live);
        EXPECT_EQ(others.unnamed, c.unnamed);
        EXPECT_FALSE(others.locksHidden);
    }
}

// An Access session that comes after us: we see it, and when we leave
// only our entry goes, the file and its entry stay.
TEST(LockFile, LeavingBesideALaterSessionTakesOnlyOurEntry) {
    TempDir dir;
    Database db(dir);
    auto session = std::make_unique<LockFileSession>(db.Path(), db.fd, kUs);
    ASSERT_EQ(session->slot(), 0);
    {
        const int fd = ::open(db.ldb.c_str(), O_RDWR);
        const std::string theirs = Slot("ПК-БУХ1", "Admin");
        ASSERT_EQ(::pwrite(fd, theirs.data(), theirs.size(), 64), 64);
        ::close(fd);
    }
    LockHolder access(db.ldb, {{kLockSlotByte + 1}});
    ASSERT_TRUE(access.ok());
    const DatabaseUsers others = session->Others();
    ASSERT_EQ(others.live.size(), 1u);
    EXPECT_EQ(others.live[0].computer, Rus("ПК-БУХ1"));
    session.reset();
    ASSERT_TRUE(fs::exists(db.ldb));
    EXPECT_EQ(ReadBytes(db.ldb), kFree + Slot("ПК-БУХ1", "Admin"));
}

// Lock files we cannot use: a folder in its place, a stale one we may not
// write (replaced), one in a folder we may not write to.
TEST(LockFile, LockFilesThatCannotBeUsedAreClearErrors) {
    {
        TempDir dir;
        Database db(dir);
        fs::create_directory(db.ldb);
        try {
            LockFileSession session(db.Path(), db.fd, kUs);
            ADD_FAILURE() << "joined through a folder";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kCannotOpen);
            EXPECT_NE(cp1251::ToUtf8(e.GetErrorMessage()).find("Не удается создать файл блокировки"),
                      std::string::npos);
            // The user is told what stands in the way.
            EXPECT_NE(cp1251::ToUtf8(e.GetErrorMessage()).find("на его месте папка"), std::string::npos)
                << cp1251::ToUtf8(e.GetErrorMessage());
        }
        EXPECT_TRUE(fs::is_directory(db.ldb));
    }
    {
        // Another user's stale lock file, not writable by us, in a folder
        // that is: it is replaced.
        TempDir dir;
        Database db(dir);
        WriteBytes(db.ldb, Slot("ПК-БУХ1", "Admin"));
        fs::permissions(db.ldb, fs::perms::owner_read | fs::perms::others_read, fs::perm_options::replace);
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
        EXPECT_EQ(WithPermissionsBinding([&]() -> std::string {
                      LockFileSession session(db.Path(), db.fd, kUs);
                      const auto entries = ParseLockFile(ReadBytes(db.ldb));
                      if (entries.size() != 1 || entries[0].computer != kUs.computer)
                          return "our entry is not in the new lock file";
                      return {};
                  }),
                  "");
        EXPECT_FALSE(fs::exists(db.ldb));
    }
    {
        // A folder we may not write to: no lock file, no writing.
        TempDir dir;
        Database db(dir);
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        EXPECT_EQ(WithPermissionsBinding([&]() -> std::string {
                      try {
                          LockFileSession session(db.Path(), db.fd, kUs);
                          return "joined without a lock file";
                      } catch (const CDaoException& e) {
                          const std::string said = cp1251::ToUtf8(e.GetErrorMessage());
                          if (e.m_nErrorCode != daoerr::kCannotOpen)
                              return said;
                          // Why, as the system gave it: a user cannot tell
                          // a read-only folder from a full disk otherwise.
                          if (said.find("(нет доступа)") == std::string::npos)
                              return "the cause is not said: " + said;
                      }
                      return {};
                  }),
                  "");
        EXPECT_FALSE(fs::exists(db.ldb));
    }
}

TEST(LockFile, OurNameIsTheHostAndTheLogin) {
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    expected = expected.substr(0, expected.find('.'));
    const SessionName us = SessionName::OfThisProcess();
    EXPECT_EQ(cp1251::ToUtf8(us.computer), expected);
    EXPECT_FALSE(us.user.empty());
}

TEST(LockFile, WhichFileSystemsShowOtherMachinesLocks) {
    const struct {
        long type;
        const char* options;
        bool shows;
    } cases[] = {
        {0xEF53, "rw", true},                           // ext4
        {0x01021994, "rw", true},                       // tmpfs
        {0x6969, "rw,vers=3", true},                    // NFS
        {0xFF534D42, "rw,vers=3.0,cache=strict", true}, // CIFS
        {0xFE534D42, "rw,nobrl,vers=3.1.1", false},     // SMB3, locks kept here
        {0xFF534D42, "rw,nobrlx", true},                // not the option
        {0x65735546, "rw,user_id=1000", false},         // FUSE
        {0x01021997, "rw", false},                      // 9p
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShowsOtherMachinesLocks(c.type, c.options), c.shows)
            << std::hex << c.type << " " << c.options;
}

} // namespace
