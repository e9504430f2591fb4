/*
 * Passes file operations on to the real FileIo unless the chosen one is due to fail. Each override
 * that changes a file asks Next first, which logs the operation, counts it if its kind and file
 * match, and says whether to fail; the override then sets errno and returns -1. Names recorded by
 * Open let later calls on a descriptor be matched by file.
 */
#include "FaultyFileIo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace jettest {

std::string FaultyFileIo::Describe(const Entry& e) {
    // Indexed by the value of Op, so the order must follow the enum.
    static const char* const kNames[] = {"write", "sync", "truncate", "close", "unlink", "create"};
    return std::string(kNames[static_cast<int>(e.op)]) + " " + e.file;
}

std::string FaultyFileIo::Kind(const std::string& path) {
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, "-journal") == 0)
        return "journal";
    return "database";
}

std::string FaultyFileIo::NameOf(int fd) const {
    auto it = m_names.find(fd);
    return it == m_names.end() ? "?" : it->second;
}

bool FaultyFileIo::Next(Op op, const std::string& file) {
    m_log.push_back({op, file});
    // Operations outside the count never trigger the failure, but they still fail once the disk is
    // gone.
    if (std::find(m_kinds.begin(), m_kinds.end(), op) == m_kinds.end() || (!m_file.empty() && file != m_file))
        return m_gone;
    ++m_counted;
    if (m_gone)
        return true;
    if (m_failAt == 0 || m_counted != m_failAt)
        return false;
    m_fired = true;
    if (m_failure == Failure::Killed)
        ::_exit(kKilledStatus);
    if (m_failure == Failure::DiskGone)
        m_gone = true;
    // Returns false because the write is to succeed; m_short stays set and Write halves this and
    // later ones.
    if (m_failure == Failure::Short) {
        m_short = true;
        return false;
    }
    return true;
}

int FaultyFileIo::Open(const char* path, int flags, mode_t mode) {
    const std::string kind = (flags & O_DIRECTORY) ? "folder" : Kind(path);
    if ((flags & O_CREAT) && Next(Op::Create, kind)) {
        errno = m_failure == Failure::NoSpace ? ENOSPC : EIO;
        return -1;
    }
    const int fd = FileIo::Open(path, flags, mode);
    if (fd >= 0)
        m_names[fd] = kind;
    return fd;
}

int FaultyFileIo::Close(int fd) {
    // Looked up before the erase, after which NameOf would give "?".
    const std::string name = NameOf(fd);
    m_names.erase(fd);
    const bool fail = Next(Op::Close, name);
    // The descriptor is gone whatever close answers.
    const int r = FileIo::Close(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return r;
}

ssize_t FaultyFileIo::Write(int fd, const void* from, std::size_t size, off_t at) {
    // Second half of ShortThenNoSpace: a 4096-byte write returned 2048, and the next write is
    // refused here, logged but not counted.
    if (m_pendingNoSpace) {
        m_pendingNoSpace = false;
        m_log.push_back({Op::Write, NameOf(fd)});
        errno = ENOSPC;
        return -1;
    }
    if (!Next(Op::Write, NameOf(fd))) {
        if (m_short && size > 1)
            return FileIo::Write(fd, from, size / 2, at);
        return FileIo::Write(fd, from, size, at);
    }
    const std::size_t half = size / 2;
    // A dead disk overrides whatever failure is set now.
    switch (m_gone ? Failure::DiskGone : m_failure) {
    case Failure::NoSpace:
        errno = ENOSPC;
        return -1;
    case Failure::ShortThenNoSpace:
        if (half == 0) {
            errno = ENOSPC;
            return -1;
        }
        m_pendingNoSpace = true;
        return FileIo::Write(fd, from, half, at);
    case Failure::Torn:
        if (half > 0)
            FileIo::Write(fd, from, half, at);
        errno = EIO;
        return -1;
    default:
        errno = EIO;
        return -1;
    }
}

int FaultyFileIo::Sync(int fd) {
    if (Next(Op::Sync, NameOf(fd))) {
        errno = EIO;
        return -1;
    }
    return FileIo::Sync(fd);
}

int FaultyFileIo::Truncate(int fd, off_t size) {
    if (Next(Op::Truncate, NameOf(fd))) {
        errno = EIO;
        return -1;
    }
    return FileIo::Truncate(fd, size);
}

int FaultyFileIo::Unlink(const char* path) {
    if (Next(Op::Unlink, Kind(path))) {
        errno = EIO;
        return -1;
    }
    return FileIo::Unlink(path);
}

} // namespace jettest
