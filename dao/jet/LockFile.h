#pragma once
// The lock file Jet keeps beside a database that it has open in shared
// mode: "base.ldb" for "base.mdb". (Access 2007 and later keep ".laccdb"
// beside ".accdb" files; this engine refuses those files before it gets
// here, so such a lock file is never read or made.)
//
// Layout: no header, up to 255 slots of 64 bytes, slot i at offset 64 * i:
// the computer name in 32 bytes, then the user (security account) name in
// 32 bytes, each in the Windows ANSI code page (Windows-1251 on Russian
// machines, the program's own encoding) and padded with NULs. A session
// takes the first slot i whose lock it can get -- an exclusive lock on the
// single byte 0x10000001 + i of the lock file, far past its end -- writes
// its names there, and holds the lock while it has the database open. The
// last session out deletes the file.
//
// Names may stay in the file after their session has gone, a crashed one
// in particular; the lock never does, since it goes with the process. So
// an entry is live when its byte is locked. Some Jet sessions are seen by
// other locks only (any lock on the lock file, or a Jet lock on the
// database below 4 GiB, where Jet keeps all of its own); then every entry
// counts, or the session goes unnamed when no entry is there. Where the
// file system does not show other machines' locks (see RangeLock.h) every
// entry counts as live, and the refusal says to delete the file when
// Access is closed everywhere.
//
// Our own session joins the same way while we write, so that Access users
// and a second copy of this program see who holds the database.
#include "platform/Exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace store::jet {

constexpr std::size_t kLockSlotSize = 64;
constexpr std::size_t kLockNameSize = 32;
constexpr int kLockSlots = 255;
constexpr std::uint64_t kLockSlotByte = 0x10000001; // + slot number

struct LockFileEntry {
    int slot = 0;
    CString computer; // Windows-1251
    CString user;
};

// The slots of a lock file's bytes that name someone: names end at the
// first NUL (or fill their 32 bytes) and lose trailing spaces; a slot with
// neither name is free. A short last slot counts as padded with NULs.
std::vector<LockFileEntry> ParseLockFile(std::string_view bytes);
// The 64 bytes of one slot; a name longer than 31 bytes is cut so that a
// NUL always ends it.
std::string FormatLockFileSlot(const CString& computer, const CString& user);

// The lock file of a database: beside it, its name with the extension
// replaced by ".ldb" (added when it has none). One already there under
// another letter case (a Windows client through a file server may make
// "BASE.ldb" for "base.mdb") is the one found.
CString LockFilePath(const CString& databasePath);

// Who has the database open, as far as its lock file and the locks show.
struct DatabaseUsers {
    std::vector<LockFileEntry> live;
    bool unnamed = false;     // sessions seen by their locks, named by no entry
    bool locksHidden = false; // the file system hides locks: every entry counted
    CString lockFile;
    bool Any() const { return !live.empty() || unnamed; }
};

// "База открыта в Access: ПК-БУХ1 (Admin); закройте ее и повторите."
CString InUseMessage(const DatabaseUsers& users);

enum class OurSessions {
    Count,   // as Access counts them: users like any other
    LeaveOut // only others: sessions of this program are told by a lock of their own
};
// Looks without joining. `databaseFd` is the open database file (-1 to
// leave its locks out).
DatabaseUsers SurveyDatabaseUsers(const CString& databasePath, int databaseFd,
                                  OurSessions sessions = OurSessions::Count);

struct SessionName {
    CString computer, user;
    // The host name (up to its first dot) and the login name.
    static SessionName OfThisProcess();
};

// Our entry in the lock file, from construction to destruction.
class LockFileSession {
public:
    // Refuses with kFileInUse and InUseMessage when anyone else is in the
    // database; kCannotOpen when the lock file can be neither read nor
    // made. Nothing is left behind by a refusal.
    LockFileSession(const CString& databasePath, int databaseFd, const SessionName& name);
    // Removes our entry, or the whole file when no one else holds it.
    ~LockFileSession();
    LockFileSession(const LockFileSession&) = delete;
    LockFileSession& operator=(const LockFileSession&) = delete;

    // Everyone else in the database now (sessions that came after us).
    DatabaseUsers Others() const;
    int slot() const { return m_slot; }
    const CString& path() const { return m_path; }

private:
    DatabaseUsers UsersBeside(int skip) const;
    void Leave() noexcept;

    CString m_path;
    int m_fd = -1;
    int m_databaseFd = -1;
    int m_slot = -1;
    bool m_locked = false;  // false: the file system gave no locks at all
    bool m_created = false; // the file was not there before us
    bool m_joined = false;  // our entry is written
};

} // namespace store::jet
