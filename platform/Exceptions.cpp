#include "Exceptions.h"

#include "Cp1251.h"

#include <cerrno>

namespace {
using cp1251::Rus;

CString FileCauseText(CFileException::Cause cause, int osError) {
    // MFC's causes have no place for a file past the size the system allows
    // a process (ulimit -f) or the file system takes.
    if (cause == CFileException::genericException && osError == EFBIG)
        return Rus("файл превысил допустимый размер");
    // Windows denies access to a folder opened as a file; saying so here
    // would send the user to the permissions.
    if (osError == EISDIR)
        return Rus("это папка");
    switch (cause) {
    case CFileException::fileNotFound:
        return Rus("не найден");
    case CFileException::badPath:
        return Rus("путь к нему неверен");
    case CFileException::tooManyOpenFiles:
        return Rus("открыто слишком много файлов");
    case CFileException::accessDenied:
        return Rus("доступ запрещён");
    case CFileException::invalidFile:
        return Rus("файл недопустим");
    case CFileException::directoryFull:
        return Rus("папка переполнена");
    case CFileException::badSeek:
        return Rus("ошибка позиционирования");
    case CFileException::hardIO:
        return Rus("ошибка ввода-вывода");
    case CFileException::sharingViolation:
        return Rus("файл занят другой программой");
    case CFileException::lockViolation:
        return Rus("файл заблокирован");
    case CFileException::diskFull:
        return Rus("диск переполнен");
    case CFileException::endOfFile:
        return Rus("достигнут конец файла");
    default:
        return Rus("неизвестная ошибка");
    }
}

CString ArchiveCauseText(CArchiveException::Cause cause) {
    switch (cause) {
    case CArchiveException::endOfFile:
        return Rus("неожиданный конец файла");
    case CArchiveException::badSchema:
    case CArchiveException::badClass:
    case CArchiveException::badIndex:
        return Rus("неверный формат данных");
    case CArchiveException::readOnly:
        return Rus("попытка записи в архив для чтения");
    case CArchiveException::writeOnly:
        return Rus("попытка чтения из архива для записи");
    default:
        return Rus("ошибка архива");
    }
}
} // namespace

CMemoryException::CMemoryException() : CException(Rus("Недостаточно памяти.")) {}

CFileException::CFileException(Cause cause, CString fileName, int osError)
    : CException(Rus("Ошибка при доступе к файлу ") + fileName + ": " + FileCauseText(cause, osError) + "."),
      m_cause(cause), m_strFileName(std::move(fileName)), m_lOsError(osError) {}

namespace {
// A file's own error under the archive (its detail) already names the file
// and the cause: said as it is, not inside a second sentence about the
// same file.
CString ArchiveMessage(CArchiveException::Cause cause, const CString& fileName, const CString& detail) {
    if (cause == CArchiveException::genericException && !detail.empty())
        return detail;
    return Rus("Ошибка чтения или записи файла ") + fileName + ": " + ArchiveCauseText(cause) +
           (detail.empty() ? CString() : " (" + detail + ")") + ".";
}
} // namespace

CArchiveException::CArchiveException(Cause cause, CString fileName, CString detail)
    : CException(ArchiveMessage(cause, fileName, detail)), m_cause(cause),
      m_strFileName(std::move(fileName)) {}
