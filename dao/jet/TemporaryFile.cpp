/*
 * Keeps a nameless, append-only scratch file behind one descriptor. The constructor picks a folder
 * and opens the file there, Append hands out offsets that Read and Discard take later, and the
 * destructor closes the descriptor. All of them share the descriptor, and Append and Read also the
 * count of bytes written so far. Errors become TemporaryFileFailure, except in Discard, which
 * ignores them.
 */
#include "TemporaryFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/falloc.h>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>

namespace store::jet {

namespace {
[[noreturn]] void Fail(const char* what, int error) {
    throw TemporaryFileFailure(std::string(what) + ": " + std::generic_category().message(error));
}
} // namespace

TemporaryFile::TemporaryFile() : m_io(CurrentFileIo()) {
    std::filesystem::path folder;
    // A TMPDIR that is set but empty counts as unset.
    if (const char* chosen = std::getenv("TMPDIR"); chosen && *chosen) {
        folder = chosen;
    } else if (::access("/var/tmp", W_OK | X_OK) == 0) {
        folder = "/var/tmp";
    } else {
        std::error_code ec;
        folder = std::filesystem::temp_directory_path(ec);
        if (ec)
            Fail("no temporary folder", ec.value());
    }
    m_fd = m_io.Open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (m_fd >= 0)
        return;
    // Kernels and file systems without nameless files say so in one of
    // these ways; any other error is the folder's own.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        Fail("cannot make a temporary file", errno);
    std::random_device random;
    // O_EXCL refuses a name that already exists, so another file is never opened; only that
    // refusal leads to another random name.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::filesystem::path named = folder / ("velmarin-runs-" + std::to_string(random()));
        m_fd = m_io.Open(named.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        if (m_fd < 0 && errno == EEXIST)
            continue;
        if (m_fd < 0)
            Fail("cannot make a temporary file", errno);
        if (m_io.Unlink(named.c_str()) != 0) {
            // Closing may change errno, so it is kept first. The destructor does not run when a
            // constructor throws, so the descriptor has to be closed here.
            const int error = errno;
            m_io.Close(m_fd);
            m_fd = -1;
            Fail("cannot remove a temporary file's name", error);
        }
        return;
    }
    Fail("cannot make a temporary file", EEXIST);
}

TemporaryFile::~TemporaryFile() {
    if (m_fd >= 0)
        m_io.Close(m_fd);
}

std::uint64_t TemporaryFile::Append(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t at = m_size;
    if (const int error = WriteFully(m_io, m_fd, data, size, static_cast<off_t>(at)))
        Fail("cannot write a temporary file", error);
    // The size grows only after a full write, so after a failed one the next Append starts at the
    // same offset. Appends of 100 and 50 bytes return 0 and 100.
    m_size += size;
    return at;
}

void TemporaryFile::Discard(std::uint64_t at, std::uint64_t size) {
    // Keeping the size leaves the offsets of later data as they were.
    if (size > 0)
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(size));
}

void TemporaryFile::Read(std::uint64_t at, std::uint8_t* into, std::size_t size) {
    if (at + size > m_size)
        Fail("a read past the end of a temporary file", EINVAL);
    // A negative result is no errno value, so it is reported as EIO.
    const int error = ReadFully(m_io, m_fd, into, size, static_cast<off_t>(at));
    if (error != 0)
        Fail("cannot read a temporary file", error < 0 ? EIO : error);
}

} // namespace store::jet
