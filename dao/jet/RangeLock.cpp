/*
 * Takes, drops and probes byte-range locks through fcntl, and judges whether locks held on other
 * machines would show here. Each lock call fills a struct flock with Describe and passes it to
 * Control, which picks the open-file-description or the per-process command; the choice is a
 * process-wide flag that, once set, stays set. The visibility check is separate: it goes by the
 * file system's type and, for CIFS and SMB, by the mount options in /proc/self/mountinfo, unless a
 * test has set the answer.
 */
#include "RangeLock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace store::jet {

namespace {

// Kernels before 3.15 know only the per-process locks; they are used then,
// with their one weakness (any close of the file by the process drops
// them), which the callers keep clear of by holding one descriptor per file.
std::atomic<bool> g_processLocksOnly{false};

std::optional<bool>& VisibilityOverride() {
    static std::optional<bool> value;
    return value;
}

struct flock Describe(short type, std::uint64_t start, std::uint64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    // Open-file-description commands demand a zero l_pid; otherwise they fail with EINVAL, which
    // Control would take for an old kernel.
    fl.l_pid = 0;
    return fl;
}

int Command(int ofd, int classic) {
    return g_processLocksOnly.load() ? classic : ofd;
}

// Runs one lock command, falling back once to per-process locks when the
// kernel does not know open-file-description ones.
int Control(int fd, int ofd, int classic, struct flock& fl) {
    for (;;) {
        // fcntl may overwrite fl, so each retry starts from this copy of the request.
        const struct flock asked = fl;
        const int rc = ::fcntl(fd, Command(ofd, classic), &fl);
        if (rc == 0)
            return 0;
        if (errno == EINTR) {
            fl = asked;
            continue;
        }
        // Once the flag is set, EINVAL is a plain failure, so the fallback cannot loop; errno is
        // left for the caller to read.
        if (errno == EINVAL && !g_processLocksOnly.load()) {
            g_processLocksOnly = true;
            fl = asked;
            continue;
        }
        return -1;
    }
}

std::string SuperOptionsOf(dev_t device) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (std::getline(in, line)) {
        // id parent major:minor root point options [tags] - type source super-options
        std::size_t at = 0;
        std::string fields[3];
        for (auto& f : fields) {
            const std::size_t end = line.find(' ', at);
            if (end == std::string::npos)
                break;
            f = line.substr(at, end - at);
            at = end + 1;
        }
        if (fields[2] != wanted)
            continue;
        // The number of tags varies, so the last three fields are found from the separator: " -
        // cifs src rw,nobrl" gives "rw,nobrl".
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            return {};
        const std::size_t typeEnd = line.find(' ', dash + 3);
        // npos is passed on as it is, since npos + 1 would wrap to 0 and search from the line's
        // start.
        const std::size_t sourceEnd = typeEnd == std::string::npos ? typeEnd : line.find(' ', typeEnd + 1);
        return sourceEnd == std::string::npos ? std::string() : line.substr(sourceEnd + 1);
    }
    return {};
}

bool HasOption(std::string_view options, std::string_view name) {
    std::size_t at = 0;
    while (at <= options.size()) {
        std::size_t end = options.find(',', at);
        if (end == std::string_view::npos)
            end = options.size();
        // Whole items are compared, so "nobrl" is not found in "nobrlx".
        if (options.substr(at, end - at) == name)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

LockResult TryLockRange(int fd, std::uint64_t start, std::uint64_t length, LockKind kind) {
    struct flock fl = Describe(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, start, length);
    if (Control(fd, F_OFD_SETLK, F_SETLK, fl) == 0)
        return LockResult::Locked;
    // POSIX lets a conflicting lock be reported as either error.
    if (errno == EAGAIN || errno == EACCES)
        return LockResult::Held;
    return LockResult::Unavailable;
}

void UnlockRange(int fd, std::uint64_t start, std::uint64_t length) {
    struct flock fl = Describe(F_UNLCK, start, length);
    Control(fd, F_OFD_SETLK, F_SETLK, fl);
}

ProbeResult ProbeRange(int fd, std::uint64_t start, std::uint64_t length, LockKind kind, HeldRange* held) {
    struct flock fl = Describe(kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, start, length);
    if (Control(fd, F_OFD_GETLK, F_GETLK, fl) != 0)
        return ProbeResult::Unknown;
    // The kernel sets F_UNLCK when nothing conflicts; otherwise it overwrites fl with one
    // conflicting lock, and only then is held filled.
    if (fl.l_type == F_UNLCK)
        return ProbeResult::Free;
    if (held) {
        held->start = static_cast<std::uint64_t>(fl.l_start);
        held->length = static_cast<std::uint64_t>(fl.l_len);
        held->exclusive = fl.l_type == F_WRLCK;
    }
    return ProbeResult::Held;
}

bool ShowsOtherMachinesLocks(long fileSystemType, std::string_view superOptions) {
    // Cut to 32 bits, since a type with its top bit set may arrive sign-extended in the long.
    switch (static_cast<std::uint32_t>(fileSystemType)) {
    case 0x65735546u: // FUSE: the daemon keeps locks to itself
    case 0x01021997u: // 9p
    case 0x73757245u: // Coda
    case 0x5346414Fu: // AFS
    case 0x6B414653u: // kAFS
    case 0x786F4256u: // VirtualBox shared folders
    case 0x0000517Bu: // the old smbfs, which had no byte-range locks
        return false;
    case 0xFF534D42u: // CIFS
    case 0xFE534D42u: // SMB2/3
        return !HasOption(superOptions, "nobrl");
    default:
        return true;
    }
}

bool ShowsOtherMachinesLocks(int fd) {
    if (VisibilityOverride())
        return *VisibilityOverride();
    struct statfs fs {};
    // A file system that cannot be identified counts as one that hides other machines' locks.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    std::string options;
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    if (type == 0xFF534D42u || type == 0xFE534D42u) {
        struct stat st {};
        // If this fails, the options stay empty and "nobrl" counts as not given.
        if (::fstat(fd, &st) == 0)
            options = SuperOptionsOf(st.st_dev);
    }
    return ShowsOtherMachinesLocks(static_cast<long>(fs.f_type), options);
}

void SetLockVisibilityForTests(std::optional<bool> visible) {
    VisibilityOverride() = visible;
}

} // namespace store::jet
