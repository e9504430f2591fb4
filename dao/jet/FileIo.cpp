/*
 * Passes file operations to the system through a replaceable object, and builds whole reads and
 * writes on top of it. The Fully functions take the FileIo to use as an argument, so short counts
 * and interruptions from a substitute go through the same loops as real ones. They report failure
 * as a return value, which SystemErrorText can put into words.
 */
#include "FileIo.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace store::jet {

int FileIo::Open(const char* path, int flags, mode_t mode) {
    // O_CLOEXEC is added to whatever the caller asks for, so the descriptor does not leak into a
    // program started by exec.
    return ::open(path, flags | O_CLOEXEC, mode);
}

int FileIo::Close(int fd) {
    return ::close(fd);
}

ssize_t FileIo::Read(int fd, void* into, std::size_t size, off_t at) {
    // Positioned calls neither use nor move the descriptor's own file offset, so no seek is needed
    // before a read or write.
    return ::pread(fd, into, size, at);
}

ssize_t FileIo::Write(int fd, const void* from, std::size_t size, off_t at) {
    return ::pwrite(fd, from, size, at);
}

ssize_t FileIo::WriteGathered(int fd, const struct iovec* parts, int count, off_t at) {
    return ::pwritev(fd, parts, count, at);
}

int FileIo::Sync(int fd) {
    return ::fsync(fd);
}

int FileIo::Truncate(int fd, off_t size) {
    return ::ftruncate(fd, size);
}

int FileIo::Unlink(const char* path) {
    return ::unlink(path);
}

int FileIo::Rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int FileIo::Stat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

namespace {
FileIo& System() {
    static FileIo system;
    return system;
}
// Returns a reference to the pointer itself, which lets UseFileIo replace it. The system's object
// is put there on first use.
FileIo*& Current() {
    static FileIo* current = &System();
    return current;
}
} // namespace

FileIo& CurrentFileIo() {
    return *Current();
}

FileIo* UseFileIo(FileIo* io) {
    FileIo* previous = Current();
    // Null brings back the system's object, so the pointer is never null and the returned one can
    // be passed in again to restore it.
    Current() = io ? io : &System();
    return previous;
}

CString FileBehind(const CString& path) {
    const std::filesystem::path native = cp1251::ToUtf8(path);
    std::error_code ec;
    if (!std::filesystem::is_symlink(native, ec))
        return path;
    // canonical needs the target to exist, so a broken link sets the error and the path comes back
    // unchanged.
    const std::filesystem::path target = std::filesystem::canonical(native, ec);
    return ec ? path : cp1251::FromUtf8(target.string());
}

int WriteFully(FileIo& io, int fd, const std::uint8_t* data, std::size_t size, off_t at) {
    std::size_t done = 0;
    while (done < size) {
        // Cleared first, so that a zero count is not blamed on an error left by an earlier call.
        errno = 0;
        const ssize_t put = io.Write(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return errno ? errno : ENOSPC;
        // After 1000 of 4096 bytes, the next call writes the remaining 3096 from 1000 further on
        // in both the data and the file.
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

int WriteGatheredFully(FileIo& io, int fd, std::vector<struct iovec>& parts, off_t at) {
    std::size_t first = 0;
    while (first < parts.size()) {
        errno = 0;
        const ssize_t put =
            io.WriteGathered(fd, parts.data() + first, static_cast<int>(parts.size() - first), at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return errno ? errno : ENOSPC;
        // A short count leaves off anywhere, inside a piece too.
        at += put;
        // Drops finished pieces and trims the one the write stopped in. With two pieces of 4096
        // bytes and a count of 5000, the first is passed over and the second loses 904 bytes,
        // leaving 3192.
        for (std::size_t left = static_cast<std::size_t>(put); left > 0 && first < parts.size();) {
            iovec& part = parts[first];
            const std::size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
            if (part.iov_len == 0)
                ++first;
        }
        // Empty pieces left at the end would make the next write return 0, which would be taken
        // for a full disk.
        while (first < parts.size() && parts[first].iov_len == 0)
            ++first;
    }
    return 0;
}

int ReadFully(FileIo& io, int fd, std::uint8_t* into, std::size_t size, off_t at) {
    std::size_t done = 0;
    while (done < size) {
        errno = 0;
        const ssize_t got = io.Read(fd, into + done, size - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno ? errno : EIO;
        // The end of the file is kept apart from errno values, which are positive. Bytes read
        // before it are already in the buffer.
        if (got == 0)
            return -1;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

CString SystemErrorText(int error) {
    switch (error) {
    case ENOSPC:
        return cp1251::Rus("на диске нет места");
    case EDQUOT:
        return cp1251::Rus("превышена квота диска");
    case EIO:
        return cp1251::Rus("сбой ввода-вывода устройства");
    case EROFS:
        return cp1251::Rus("диск доступен только для чтения");
    case EACCES:
    case EPERM:
        return cp1251::Rus("нет доступа");
    case EFBIG:
        return cp1251::Rus("файл слишком велик");
    case ENOENT:
        return cp1251::Rus("файл не найден");
    case EEXIST:
        return cp1251::Rus("файл уже существует");
    case EMFILE:
    case ENFILE:
        return cp1251::Rus("открыто слишком много файлов");
    // Zero means that the system gave no reason for the failure.
    case 0:
        return cp1251::Rus("запись не выполнена до конца");
    default:
        return cp1251::Rus("системная ошибка ") + std::to_string(error);
    }
}

} // namespace store::jet
