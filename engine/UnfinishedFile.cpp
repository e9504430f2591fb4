#include "UnfinishedFile.h"

#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using cp1251::Rus;

CString SystemError(const CString& path, int error) {
    return CFileException(FileCauseFromErrno(error), path, error).GetErrorMessage();
}

// A new file beside `native` with its permissions (and owner, where we may
// give it), under a name of our own; empty when none can be made.
std::string MakeReplacement(const std::string& native, const struct stat& old) {
    const std::filesystem::path target(native);
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // The program names files in Windows-1251: a name it cannot carry there
    // could not be opened again by it.
    if (cp1251::ToUtf8(cp1251::FromUtf8(name)) != name)
        return {};
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    // The new file must be the old one's owner's and group's, or those who
    // could read the old one may not read it: where that cannot be given
    // (another user's file), none is made and the export writes into the
    // file as before.
    struct stat made {};
    bool ok = ::fstat(fd, &made) == 0;
    if (ok && made.st_uid != old.st_uid)
        ok = ::fchown(fd, old.st_uid, old.st_gid) == 0; // root only
    else if (ok && made.st_gid != old.st_gid)
        ok = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0; // a group of our own
    // After the owner, which clears set-id bits.
    ok = ok && ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// Makes what was written reach the disk before its name does, so that a
// crash right after the rename cannot leave the name on an empty file.
int SyncFile(const std::string& native) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int SyncFolderOf(const std::string& native) {
    const int fd =
        ::open(std::filesystem::path(native).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    // Some file systems have no way to sync a folder (as the Jet journal
    // finds too): there is nothing more to wait for on them.
    if (error == EINVAL || error == ENOTSUP || error == EROFS)
        error = 0;
    ::close(fd);
    return error;
}
} // namespace

bool UnfinishedFile::Open(const CString& path, CFileException& error) {
    m_path = path;
    m_native = ResolvedNativePath(path);
    struct stat old;
    // A file the user may not write stays refused as before: the rename
    // would replace it all the same.
    if (::stat(m_native.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::access(m_native.c_str(), W_OK) == 0) {
        m_replacement = MakeReplacement(m_native, old);
        if (!m_replacement.empty()) {
            if (!m_file.Open(cp1251::FromUtf8(m_replacement), CFile::modeCreate | CFile::modeWrite, &error)) {
                ::unlink(m_replacement.c_str());
                m_replacement.clear();
                error = CFileException(error.m_cause, path, error.m_lOsError);
                return false;
            }
            m_file.SetFilePath(path);
            m_identity = m_file.GetIdentity();
            return true;
        }
    }
    if (!m_file.Open(path, CFile::modeCreate | CFile::modeWrite, &error))
        return false;
    m_identity = m_file.GetIdentity();
    return true;
}

bool UnfinishedFile::Finish() {
    try {
        m_file.Close();
    } catch (const CFileException& e) {
        e.ReportError();
        return false;
    }
    if (!m_replacement.empty()) {
        int error = SyncFile(m_replacement);
        if (error == 0 && ::rename(m_replacement.c_str(), m_native.c_str()) != 0)
            error = errno;
        if (error != 0) {
            ReportError(SystemError(m_path, error));
            return false;
        }
        m_replacement.clear();
        if (const int folder = SyncFolderOf(m_native); folder != 0) {
            // The new file has its name; only a crash now could undo that.
            ReportError(SystemError(m_path, folder));
        }
    }
    m_finished = true;
    return true;
}

UnfinishedFile::~UnfinishedFile() {
    try {
        m_file.Close();
    } catch (const CException&) {
        // The export has reported its failure; the file goes all the same.
    }
    if (!m_finished && m_identity)
        Discard();
}

void UnfinishedFile::Discard() {
    if (!m_replacement.empty()) {
        struct stat st;
        if (::lstat(m_replacement.c_str(), &st) == 0 && FileIdentity{st.st_dev, st.st_ino} == *m_identity)
            ::unlink(m_replacement.c_str());
        ReportError(Rus("Файл обмена \"") + m_path +
                    Rus("\" не записан до конца; прежний файл оставлен как был."));
        return;
    }
    struct stat st;
    // lstat: a symbolic link put in the file's place is not the file.
    const bool present = ::lstat(m_native.c_str(), &st) == 0;
    const bool same = present && FileIdentity{st.st_dev, st.st_ino} == *m_identity;
    if (same && !S_ISREG(st.st_mode))
        return; // written into a device or a pipe: there is no file to remove
    if (!same) {
        ReportError(Rus("Файл обмена \"") + m_path +
                    Rus("\" записан не до конца и не удалён: под его именем теперь другой файл или ничего."));
        return;
    }
    if (::unlink(m_native.c_str()) != 0) {
        const int error = errno;
        ReportError(Rus("Файл обмена \"") + m_path +
                    Rus("\" записан не до конца, и удалить его не удалось: ") + SystemError(m_path, error));
        return;
    }
    ReportError(Rus("Файл обмена \"") + m_path + Rus("\" записан не до конца и удалён."));
}
