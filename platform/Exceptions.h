#pragma once
// The failure family the program reports to its user. Thrown by value,
// caught by reference; each carries the text ReportError shows.
#include "Types.h"

#include <exception>

class CException : public std::exception {
public:
    explicit CException(CString message = {}) : m_message(std::move(message)) {}
    ~CException() override = default;

    // The text as the user sees it, Windows-1251.
    virtual CString GetErrorMessage() const { return m_message; }
    // Shows the message through the program's ReportError hook.
    void ReportError() const;
    const char* what() const noexcept override { return m_message.c_str(); }

protected:
    CString m_message;
};

class CMemoryException : public CException {
public:
    CMemoryException();
};

class CFileException : public CException {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    CFileException() : CFileException(none, {}) {}
    CFileException(Cause cause, CString fileName, int osError = 0);
    Cause m_cause;
    CString m_strFileName;
    int m_lOsError;
};

class CArchiveException : public CException {
public:
    enum Cause { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };
    CArchiveException(Cause cause, CString fileName, CString detail = {});
    Cause m_cause;
    CString m_strFileName;
};

class CDaoException : public CException {
public:
    CDaoException(long errorCode, CString text) : CException(std::move(text)), m_nErrorCode(errorCode) {}
    long m_nErrorCode;
};
