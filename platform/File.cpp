/*
 * Wraps a stdio stream whose failures become CFileException: Open hands one to its caller and
 * returns FALSE, while Read, Write, Flush and Close throw through Fail, which takes the cause from
 * errno and the name from m_path. Writes are buffered by stdio, so a full disk may show only in
 * Flush or Close.
 */
#include "File.h"

#include "Cp1251.h"

#include <cerrno>
#include <sys/stat.h>

CFileException::Cause FileCauseFromErrno(int e) {
    switch (e) {
    case ENOENT:
        return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
        return CFileException::badPath;
    case EMFILE:
    case ENFILE:
        return CFileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
        return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return CFileException::diskFull;
    case EBUSY:
    case ETXTBSY:
        return CFileException::sharingViolation;
    case EIO:
        return CFileException::hardIO;
    default:
        return CFileException::genericException;
    }
}

// A destructor must not throw, so a failure of this last write-out goes unreported; a caller that
// has to know of it calls Close first.
CFile::~CFile() {
    if (m_file)
        std::fclose(m_file);
}

BOOL CFile::Open(const CString& path, UINT flags, CFileException* error) {
    // A file still open is closed first, and an error in that throws instead of going into
    // `error`.
    Close();
    m_path = path;
    const char* mode = "rb";
    // Only modeCreate empties or creates the file. Writing without it uses "r+b", which keeps the
    // contents and fails when the file is missing.
    if (flags & modeCreate)
        mode = (flags & modeReadWrite) ? "w+b" : "wb";
    else if (flags & modeReadWrite)
        mode = "r+b";
    else if (flags & modeWrite)
        mode = "r+b";
    std::string native = cp1251::ToUtf8(path);
    struct stat st;
    // fopen opens a folder for reading on Linux; the program means files.
    // Devices and pipes are refused for reading too: one that never ends
    // would be read without end.
    if (::stat(native.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // EISDIR goes along with accessDenied because the message text is chosen by it: the
            // user reads that this is a folder, not that access is denied.
            if (error)
                *error = CFileException(CFileException::accessDenied, path, EISDIR);
            return FALSE;
        }
        if (!S_ISREG(st.st_mode) && !(flags & (modeWrite | modeReadWrite | modeCreate))) {
            if (error)
                *error = CFileException(CFileException::invalidFile, path, EINVAL);
            return FALSE;
        }
    }
    m_file = std::fopen(native.c_str(), mode);
    if (!m_file) {
        // Saved at once, since building the exception may itself change errno.
        int e = errno;
        if (error)
            *error = CFileException(FileCauseFromErrno(e), path, e);
        return FALSE;
    }
    return TRUE;
}

void CFile::Close() {
    if (m_file) {
        std::FILE* f = m_file;
        // Cleared before fclose, because the stream is gone even when fclose fails; otherwise the
        // destructor would close it a second time after Fail throws.
        m_file = nullptr;
        if (std::fclose(f) != 0)
            Fail(errno);
    }
}

void CFile::Fail(int e) const {
    throw CFileException(FileCauseFromErrno(e), m_path, e);
}

size_t CFile::Read(void* buffer, size_t count) {
    if (!m_file)
        throw CFileException(CFileException::genericException, m_path);
    size_t got = std::fread(buffer, 1, count, m_file);
    // A short count alone means the end of the file; only the stream's error flag makes it a
    // failure.
    if (got < count && std::ferror(m_file))
        Fail(errno);
    return got;
}

void CFile::Write(const void* buffer, size_t count) {
    if (!m_file)
        throw CFileException(CFileException::genericException, m_path);
    // Where no errno was set, the short write is reported as a full disk.
    if (count && std::fwrite(buffer, 1, count, m_file) != count)
        Fail(errno ? errno : ENOSPC);
}

void CFile::Flush() {
    if (m_file && std::fflush(m_file) != 0)
        Fail(errno);
}

std::uint64_t CFile::GetLength() const {
    struct stat st;
    if (!m_file || ::fstat(fileno(m_file), &st) != 0)
        return 0;
    // Buffered writes not yet flushed count too.
    long pos = std::ftell(m_file);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Example: with 4096 bytes on disk and 100 more still in the stdio buffer, ftell gives 4196,
    // and that is the answer.
    return pos > 0 && static_cast<std::uint64_t>(pos) > size ? static_cast<std::uint64_t>(pos) : size;
}

std::uint64_t CFile::GetPosition() const {
    long pos = m_file ? std::ftell(m_file) : 0;
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

std::optional<FileIdentity> CFile::GetIdentity() const {
    struct stat st;
    if (!m_file || ::fstat(fileno(m_file), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}
