#include "UnfinishedFile.h"

#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

UnfinishedFile::UnfinishedFile(CFile& file)
    : m_file(file), m_identity(file.GetIdentity()), m_native(ResolvedNativePath(file.GetFilePath())) {}

UnfinishedFile::~UnfinishedFile() {
    using cp1251::Rus;
    const CString path = m_file.GetFilePath();
    try {
        m_file.Close();
    } catch (const CException&) {
        // The export has reported its failure; the file goes all the same.
    }
    if (m_keep)
        return;
    struct stat st;
    // lstat: a symbolic link put in the file's place is not the file.
    const bool present = ::lstat(m_native.c_str(), &st) == 0;
    const bool same = present && m_identity && FileIdentity{st.st_dev, st.st_ino} == *m_identity;
    if (same && !S_ISREG(st.st_mode))
        return; // written into a device or a pipe: there is no file to remove
    if (!same) {
        ReportError(Rus("Файл обмена \"") + path +
                    Rus("\" записан не до конца и не удалён: под его именем теперь другой файл или ничего."));
        return;
    }
    if (::unlink(m_native.c_str()) != 0) {
        const int error = errno;
        ReportError(Rus("Файл обмена \"") + path + Rus("\" записан не до конца, и удалить его не удалось: ") +
                    CFileException(FileCauseFromErrno(error), path, error).GetErrorMessage());
        return;
    }
    ReportError(Rus("Файл обмена \"") + path + Rus("\" записан не до конца и удалён."));
}
