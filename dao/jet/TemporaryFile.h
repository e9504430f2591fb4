#pragma once
// A scratch file of our own in the system's temporary folder (TMPDIR, else
// /var/tmp, else /tmp: /tmp is often held in memory, and what goes here
// can be as large as a table), for data too large to hold in memory. It
// never has a name in the
// folder, or loses it at once where the folder's file system cannot make a
// file without one, so that a process killed while it works leaves nothing
// behind; the file goes when it is closed. Its I/O goes through the current
// FileIo, like every other file of ours.
//
// Any failure to make, write or read it throws TemporaryFileFailure, not a
// database error: the callers have a slower way that needs no such file.
#include "FileIo.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace store::jet {

class TemporaryFileFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TemporaryFile {
public:
    TemporaryFile();
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Writes at the end; returns where the bytes begin.
    std::uint64_t Append(const std::uint8_t* data, std::size_t size);
    // All of [at, at + size), written before.
    void Read(std::uint64_t at, std::uint8_t* into, std::size_t size);
    // What lies in [at, at + size) is needed no more: the system may drop
    // it at once rather than keep it in memory or write it out. Best
    // effort: a file system that cannot keeps it.
    void Discard(std::uint64_t at, std::uint64_t size);
    std::uint64_t size() const { return m_size; }

private:
    FileIo& m_io;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

} // namespace store::jet
