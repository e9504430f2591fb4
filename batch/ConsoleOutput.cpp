/*
 * Writes text to a stdio stream and keeps the first write error in m_error; from then on further
 * writes do nothing. Finish must come last, since it flushes and reports that error.
 */
#include "ConsoleOutput.h"

#include "platform/Cp1251.h"
#include "platform/File.h"

#include <cerrno>

namespace batch {

void ConsoleOutput::Write(const CString& text) {
    WriteUtf8(cp1251::ToUtf8(text));
}

void ConsoleOutput::WriteUtf8(const std::string& text) {
    if (m_error != 0 || text.empty())
        return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), m_out) != text.size())
        m_error = errno != 0 ? errno : EIO;
}

bool ConsoleOutput::Finish(std::FILE* err) {
    if (m_error == 0) {
        errno = 0;
        // stdio buffers its output, so a full disk may show up only at this flush.
        if (std::fflush(m_out) != 0 || std::ferror(m_out))
            m_error = errno != 0 ? errno : EIO;
    }
    if (m_error == 0)
        return true;
    PrintError(err, CFileException(FileCauseFromErrno(m_error), cp1251::Rus("(стандартный вывод)"), m_error)
                        .GetErrorMessage());
    return false;
}

void PrintError(std::FILE* err, const CString& text) {
    std::fprintf(err, "velmarin: %s\n", cp1251::ToUtf8(text).c_str());
    std::fflush(err);
}

} // namespace batch
