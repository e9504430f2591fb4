/*
 * Passes file calls on to the base FileIo, but those that change a file go through Next first,
 * which logs them and picks the failure to apply. Open remembers a kind of file for the descriptor
 * it returns, so that later calls, which have only the number, can be logged and matched by that
 * kind. The log, the armed faults and the sticky flags (disk gone, halves, refusal pending) are
 * shared under one recursive lock, which sleeping calls let go of first.
 */
#include "support/FaultyFileIo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace faults {

namespace {
// Next returns a pointer, so the failure of a dead disk needs an object that outlives the call.
const FaultyFileIo::Failure kGone = FaultyFileIo::Failure::DiskGone;

bool EndsWith(const std::string& path, const std::string& tail) {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

// The endings are tried before the substring, so a temporary name ending in "-journal" counts as a
// journal. A path that fits none of the tests is the database.
std::string KindOf(const std::string& path) {
    if (EndsWith(path, "-journal"))
        return "journal";
    if (EndsWith(path, "-shadow"))
        return "shadow";
    if (path.find("velmarin-runs-") != std::string::npos)
        return "temporary";
    return "database";
}
} // namespace

// An empty list of kinds matches nothing, while an empty file name matches any file.
bool FaultyFileIo::Match::operator()(const Entry& e) const {
    return std::find(kinds.begin(), kinds.end(), e.op) != kinds.end() && (file.empty() || file == e.file);
}

// FailAt calls this with the lock already held, which the recursive mutex allows. The count it
// gets becomes the fault's starting point: with 3 matching operations logged and n = 5, the second
// one from then on fails.
std::size_t FaultyFileIo::Seen(const Match& match) const {
    const auto lock = Lock();
    return static_cast<std::size_t>(std::count_if(m_log.begin(), m_log.end(), match));
}

std::string FaultyFileIo::Describe(const Entry& e) {
    // Indexed by the value of Op, so the order here must follow the enum.
    static const char* const kNames[] = {"write", "sync", "truncate", "close", "unlink", "create", "rename"};
    return std::string(kNames[static_cast<int>(e.op)]) + " " + e.file;
}

std::string FaultyFileIo::NameOf(int fd) const {
    auto it = m_names.find(fd);
    return it == m_names.end() ? "?" : it->second;
}

// Every armed fault counts the operation, even when the disk is already gone. A fault fires once,
// as its count then moves past n. The pointer returned may lead into m_faults, so callers use it
// while they hold the lock.
const FaultyFileIo::Failure* FaultyFileIo::Next(Op op, const std::string& file) {
    m_log.push_back({op, file});
    const Failure* chosen = m_gone ? &kGone : nullptr;
    for (auto& f : m_faults) {
        if (!f.match(m_log.back()) || ++f.seen != f.n)
            continue;
        m_fired = true;
        if (f.failure == Failure::Killed)
            ::_exit(kKilledStatus);
        // Halves is no failure of this operation: it goes on, and Write looks at the flag after
        // Next returns, so this very write is halved too.
        if (f.failure == Failure::Halves) {
            m_halves = true;
            continue;
        }
        if (f.failure == Failure::DiskGone)
            m_gone = true;
        // When several faults fire on one operation, the last one armed wins.
        chosen = &f.failure;
    }
    return chosen;
}

int FaultyFileIo::Open(const char* path, int flags, mode_t mode) {
    const auto lock = Lock();
    // A file made with no name (O_TMPFILE holds the O_DIRECTORY bit) is a
    // temporary one, and its making a creation.
    const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
    const std::string kind = nameless ? "temporary" : (flags & O_DIRECTORY) ? "folder" : KindOf(path);
    // The flag alone decides: O_CREAT on a file that already exists is logged as a creation too.
    if ((flags & O_CREAT) || nameless) {
        if (const Failure* f = Next(Op::Create, kind)) {
            errno = *f == Failure::NoSpace ? ENOSPC : EIO;
            return -1;
        }
    }
    const int fd = FileIo::Open(path, flags, mode);
    if (fd >= 0)
        m_names[fd] = kind;
    return fd;
}

int FaultyFileIo::Close(int fd) {
    const auto lock = Lock();
    // Looked up before the entry is erased, because Next needs the name and the system may give
    // the same number to the next file opened.
    const std::string name = NameOf(fd);
    m_names.erase(fd);
    const Failure* f = Next(Op::Close, name);
    // The descriptor is gone whatever close answers.
    const int r = FileIo::Close(fd);
    if (f) {
        errno = EIO;
        return -1;
    }
    return r;
}

ssize_t FaultyFileIo::Read(int fd, void* into, std::size_t size, off_t at) {
    std::chrono::microseconds wait{};
    {
        const auto lock = Lock();
        wait = m_readTime;
    }
    // Reads are neither logged nor failed; the others' calls go on while
    // one waits.
    const ssize_t r = FileIo::Read(fd, into, size, at);
    std::this_thread::sleep_for(wait);
    return r;
}

ssize_t FaultyFileIo::Write(int fd, const void* from, std::size_t size, off_t at) {
    const auto lock = Lock();
    if (m_pendingNoSpace) {
        // The rest of a write cut short.
        m_pendingNoSpace = false;
        m_log.push_back({Op::Write, NameOf(fd)});
        errno = ENOSPC;
        return -1;
    }
    const Failure* f = Next(Op::Write, NameOf(fd));
    if (!f) {
        // A single byte goes through whole, since half of it would be 0 bytes and the caller would
        // never get on.
        if (m_halves && size > 1)
            return FileIo::Write(fd, from, size / 2, at);
        return FileIo::Write(fd, from, size, at);
    }
    const std::size_t half = size / 2;
    switch (*f) {
    case Failure::NoSpace:
        errno = ENOSPC;
        return -1;
    case Failure::ShortThenNoSpace:
        if (half == 0) {
            errno = ENOSPC;
            return -1;
        }
        // The caller sees a short count, say 2048 of 4096, and its next write, meant for the
        // remainder, meets the refusal above.
        m_pendingNoSpace = true;
        return FileIo::Write(fd, from, half, at);
    // Half the bytes reach the file although the caller is told that the write failed.
    case Failure::Torn:
        if (half > 0 && FileIo::Write(fd, from, half, at) < 0)
            return -1;
        errno = EIO;
        return -1;
    default:
        errno = EIO;
        return -1;
    }
}

ssize_t FaultyFileIo::WriteGathered(int fd, const struct iovec* parts, int count, off_t at) {
    const auto lock = Lock();
    std::vector<std::uint8_t> joined;
    for (int i = 0; i < count; ++i) {
        const auto* from = static_cast<const std::uint8_t*>(parts[i].iov_base);
        joined.insert(joined.end(), from, from + parts[i].iov_len);
    }
    // Write takes the lock again, which the recursive mutex allows. Pieces of 10, 4 and 6 bytes
    // torn in half leave the first 10 in the file.
    return Write(fd, joined.data(), joined.size(), at);
}

int FaultyFileIo::Sync(int fd) {
    std::chrono::microseconds wait{};
    {
        const auto lock = Lock();
        // Whatever failure was chosen, a sync answers EIO; truncate, rename and unlink do the
        // same.
        if (Next(Op::Sync, NameOf(fd))) {
            errno = EIO;
            return -1;
        }
        wait = m_syncTime;
    }
    // What a sync does for a power cut cannot be shown here; the page cache
    // outlives a killed process, so the syncs are only counted and answered,
    // after the time a disk would take, if one was given (others' calls
    // meanwhile go on).
    std::this_thread::sleep_for(wait);
    return 0;
}

int FaultyFileIo::Truncate(int fd, off_t size) {
    const auto lock = Lock();
    if (Next(Op::Truncate, NameOf(fd))) {
        errno = EIO;
        return -1;
    }
    return FileIo::Truncate(fd, size);
}

int FaultyFileIo::Rename(const char* from, const char* to) {
    const auto lock = Lock();
    if (Next(Op::Rename, KindOf(to))) {
        errno = EIO;
        return -1;
    }
    return FileIo::Rename(from, to);
}

int FaultyFileIo::Unlink(const char* path) {
    const auto lock = Lock();
    if (Next(Op::Unlink, KindOf(path))) {
        errno = EIO;
        return -1;
    }
    return FileIo::Unlink(path);
}

} // namespace faults
