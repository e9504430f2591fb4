#pragma once
// A FileIo for tests that makes chosen operations fail the way disks fail:
// an I/O error, a full disk, a write cut short and then refused, a torn
// write, a disk that dies and fails everything from then on, writes that
// go through in halves, or the process killed on the spot. Every operation
// that changes a file is logged, so that a test can sweep a failure over
// each one of them. Syncs are counted and answered but not made: the tests
// run thousands of commits, and none of them cuts the power.
//
// A page file writes its commits on a thread of its own, so calls come
// from two threads; they take turns here. Only one commit is written at a
// time and the owner changes no file meanwhile, so every run of the same
// work logs the same operations in the same order.
#include "dao/jet/FileIo.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace faults {

class FaultyFileIo : public store::jet::FileIo {
public:
    enum class Op { Write, Sync, Truncate, Close, Unlink, Create, Rename };
    enum class Failure {
        Error,            // EIO, nothing written
        NoSpace,          // ENOSPC, nothing written
        ShortThenNoSpace, // half of it written and counted, the rest refused with ENOSPC
        Torn,             // half of it written, then EIO
        DiskGone,         // EIO for it and every later operation that changes a file
        Halves,           // this and every later write go through in halves, all of them
        Killed,           // the process ends (_exit) before the operation
    };
    static constexpr int kKilledStatus = 77;

    struct Entry {
        Op op;
        std::string
            file; // "database", "journal", "shadow", "temporary" or "folder" (a rename: the file it replaces)
    };
    // Which operations a fault counts: these kinds on this file (empty:
    // any file).
    struct Match {
        std::vector<Op> kinds;
        std::string file;
        bool operator()(const Entry& e) const;
    };

    // The `n`th (1-based, counted from the first operation this object
    // saw) operation that `match` takes fails.
    void FailAt(Match match, std::size_t n, Failure failure) {
        const auto lock = Lock();
        m_faults.push_back({match, n, failure, Seen(match)});
    }
    // Every sync from now on takes this long, as a disk's does.
    void SyncsTake(std::chrono::microseconds time) {
        const auto lock = Lock();
        m_syncTime = time;
    }
    // Every read from now on returns this long after it took its bytes,
    // so that a write on another thread can come between a read and what
    // its caller does next.
    void ReadsTake(std::chrono::microseconds time) {
        const auto lock = Lock();
        m_readTime = time;
    }
    bool Fired() const {
        const auto lock = Lock();
        return m_fired;
    }
    // Read it while no page file writes through this one.
    const std::vector<Entry>& Log() const { return m_log; }
    std::size_t Seen(const Match& match) const;
    static std::string Describe(const Entry& e);

    int Open(const char* path, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* into, std::size_t size, off_t at) override;
    ssize_t Write(int fd, const void* from, std::size_t size, off_t at) override;
    // One write, as Write of the pieces joined: the same log entry, and any
    // failure cuts the whole of it.
    ssize_t WriteGathered(int fd, const struct iovec* parts, int count, off_t at) override;
    int Sync(int fd) override;
    int Truncate(int fd, off_t size) override;
    int Unlink(const char* path) override;
    int Rename(const char* from, const char* to) override;

protected:
    // Held by every call; layers built on this one take it for their own
    // state too.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_mutex); }

private:
    struct Fault {
        Match match;
        std::size_t n;
        Failure failure;
        std::size_t seen = 0;
    };
    // Logs the operation; the failure to apply to it, if any.
    const Failure* Next(Op op, const std::string& file);
    std::string NameOf(int fd) const;

    mutable std::recursive_mutex m_mutex;
    std::chrono::microseconds m_syncTime{0}, m_readTime{0};
    std::vector<Fault> m_faults;
    bool m_fired = false, m_gone = false, m_halves = false, m_pendingNoSpace = false;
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

} // namespace faults
