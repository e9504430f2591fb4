#pragma once
// Advisory byte-range locks, the means by which Jet sessions (and Windows
// file sharing in general) tell each other they are there.
//
// Locks are taken as open-file-description locks where the kernel has them:
// they belong to one open file, not to the whole process, so two opens of
// the same file in one process see each other's locks, and closing some
// other descriptor of the file does not drop them. A lock goes when its
// file is closed, so a process that dies leaves none behind: a lock held
// is a live session, whatever the file's contents say.
//
// Ranges may lie past the end of the file (Jet's own do, far past it);
// nothing is read or written by a lock.
#include <cstdint>
#include <optional>
#include <string_view>

namespace store::jet {

enum class LockKind { Shared, Exclusive };

enum class LockResult {
    Locked,     // the lock is ours now
    Held,       // someone else holds a conflicting lock
    Unavailable // the file system refused locks altogether (no lock service)
};

// Takes the lock without waiting. `length` 0 means to the end of all
// offsets.
LockResult TryLockRange(int fd, std::uint64_t start, std::uint64_t length, LockKind kind);
void UnlockRange(int fd, std::uint64_t start, std::uint64_t length);

struct HeldRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0; // 0: to the end of all offsets
    bool exclusive = false;
};

enum class ProbeResult { Free, Held, Unknown };

// Whether a lock of another open file would stop us from taking `kind`
// over the range (our own locks on `fd` never do). `held` receives the
// range of one such lock. Unknown when the file system cannot say.
ProbeResult ProbeRange(int fd, std::uint64_t start, std::uint64_t length, LockKind kind,
                       HeldRange* held = nullptr);

// Whether locks that other machines hold on this file show here. They do
// on local disks (a Samba server maps its Windows clients' locks onto the
// file), and on NFS and CIFS mounts, whose clients ask the server; they do
// not on FUSE mounts (sshfs, desktop network folders) or on a CIFS mount
// made with "nobrl", which keeps locks on this machine only.
bool ShowsOtherMachinesLocks(int fd);
// The rule itself, by file system type (statfs f_type) and the mount's
// options as /proc/self/mountinfo gives them.
bool ShowsOtherMachinesLocks(long fileSystemType, std::string_view superOptions);

// Tests: answers ShowsOtherMachinesLocks(fd) with `visible` instead of
// looking at the mount; nullopt restores the real look.
void SetLockVisibilityForTests(std::optional<bool> visible);

} // namespace store::jet
