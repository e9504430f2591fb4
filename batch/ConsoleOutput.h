#pragma once
// The standard output of a console look-up: Windows-1251 texts go out as
// UTF-8, and a failed write (a full disk, a closed pipe, an I/O error) is
// remembered, so that the look-up stops and says so instead of ending as if
// all had been written.
#include "platform/Types.h"

#include <cstdio>
#include <string>

namespace batch {

class ConsoleOutput {
public:
    explicit ConsoleOutput(std::FILE* out) : m_out(out) {}
    void Write(const CString& cp1251Text);
    void WriteUtf8(const std::string& text);
    bool Failed() const { return m_error != 0; }
    // Flushes; on a failure tells `err` and returns false.
    bool Finish(std::FILE* err);

private:
    std::FILE* m_out;
    int m_error = 0;
};

// "velmarin: <text>" on its own line of `err`.
void PrintError(std::FILE* err, const CString& cp1251Text);

} // namespace batch
