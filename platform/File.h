#pragma once
// Plain file access with the open modes and failure reports the program's
// callers expect. Paths are Windows-1251 and reach the file system as UTF-8.
#include "Exceptions.h"
#include "FileIdentity.h"
#include "Types.h"

#include <cstdint>
#include <cstdio>

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000
    };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile();

    // Returns FALSE and fills the exception, if one is given, on failure.
    BOOL Open(const CString& path, UINT flags, CFileException* error = nullptr);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    // Both throw CFileException on a system error. Read returns the number of
    // bytes read, which is short only at the end of the file.
    size_t Read(void* buffer, size_t count);
    void Write(const void* buffer, size_t count);
    void Flush();

    std::uint64_t GetLength() const;
    std::uint64_t GetPosition() const;
    const CString& GetFilePath() const { return m_path; }
    // The name the file's messages give it (a file written under a passing
    // name in place of the one the user knows).
    void SetFilePath(const CString& path) { m_path = path; }
    // The open file itself, whatever its name has come to name since.
    std::optional<FileIdentity> GetIdentity() const;

private:
    [[noreturn]] void Fail(int osError) const;
    std::FILE* m_file = nullptr;
    CString m_path;
};

// Maps an errno value to the cause a CFileException reports.
CFileException::Cause FileCauseFromErrno(int error);
