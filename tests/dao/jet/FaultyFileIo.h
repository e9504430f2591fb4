#pragma once
// A FileIo for tests that makes one chosen operation fail the way disks
// fail: an I/O error, a full disk, a write cut short and then refused, a
// torn write, a disk that dies and fails everything from then on, or the
// process killed on the spot. Every operation that changes a file is
// logged, so that a test can sweep the failure over each one of them.
#include "dao/jet/FileIo.h"

#include <map>
#include <string>
#include <vector>

namespace jettest {

class FaultyFileIo : public store::jet::FileIo {
public:
    enum class Op { Write, Sync, Truncate, Close, Unlink, Create };
    enum class Failure {
        Error,            // EIO, nothing written
        NoSpace,          // ENOSPC, nothing written
        ShortThenNoSpace, // half of it written and counted, the rest refused with ENOSPC
        Torn,             // half of it written, then EIO
        DiskGone,         // EIO for it and every later operation that changes a file
        Short,            // this and every later write goes in halves, all of it succeeding
        Killed,           // the process ends (_exit) before the operation
    };
    static constexpr int kKilledStatus = 77;

    struct Entry {
        Op op;
        std::string file; // "database", "journal" or "folder"
    };

    // Fails the `n`th (1-based) operation of the kinds counted; 0 never.
    void FailAt(std::size_t n, Failure failure) {
        m_failAt = n;
        m_failure = failure;
    }
    // Which kinds of operation count (writes, syncs and truncates unless
    // told otherwise), and on which file ("database", "journal", "folder";
    // empty for all).
    void Count(std::vector<Op> kinds, std::string file = {}) {
        m_kinds = std::move(kinds);
        m_file = std::move(file);
    }
    bool Fired() const { return m_fired; }
    const std::vector<Entry>& Log() const { return m_log; }
    std::size_t Counted() const { return m_counted; }
    static std::string Describe(const Entry& e);

    int Open(const char* path, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Write(int fd, const void* from, std::size_t size, off_t at) override;
    int Sync(int fd) override;
    int Truncate(int fd, off_t size) override;
    int Unlink(const char* path) override;

private:
    // Logs the operation; true when it is to fail now.
    bool Next(Op op, const std::string& file);
    std::string NameOf(int fd) const;
    static std::string Kind(const std::string& path);

    std::size_t m_failAt = 0;
    Failure m_failure = Failure::Error;
    std::vector<Op> m_kinds{Op::Write, Op::Sync, Op::Truncate};
    std::string m_file;
    std::size_t m_counted = 0;
    bool m_fired = false, m_gone = false, m_short = false, m_pendingNoSpace = false;
    std::vector<Entry> m_log;
    std::map<int, std::string> m_names;
};

// Page files opened while it lives use `io`.
class UsingFileIo {
public:
    explicit UsingFileIo(store::jet::FileIo& io) : m_previous(store::jet::UseFileIo(&io)) {}
    ~UsingFileIo() { store::jet::UseFileIo(m_previous); }
    UsingFileIo(const UsingFileIo&) = delete;
    UsingFileIo& operator=(const UsingFileIo&) = delete;

private:
    store::jet::FileIo* m_previous;
};

} // namespace jettest
