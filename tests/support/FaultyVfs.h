#pragma once
// A SQLite VFS for tests that wraps the default one and makes a chosen
// write, sync or truncate of any file (database, journal) fail: an I/O
// error, a full disk, a torn write, or a disk that fails everything from
// then on. While it lives it is SQLite's default, so connections the store
// opens use it. Syncs are counted and answered but not made (no test here
// cuts the power).
#include <sqlite3.h>

#include <cstddef>
#include <vector>

namespace faults {

class FaultyVfs {
public:
    enum class Op { Write, Sync, Truncate };
    enum class Failure { Error, Full, Torn, DiskGone };

    FaultyVfs();
    ~FaultyVfs();
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // The `n`th (1-based) operation of one of `kinds` fails.
    void FailAt(std::vector<Op> kinds, std::size_t n, Failure failure) {
        m_kinds = std::move(kinds);
        m_failAt = n;
        m_failure = failure;
    }
    // Operations of these kinds so far.
    std::size_t Seen(const std::vector<Op>& kinds) const;
    bool Fired() const { return m_fired; }

    // Called by the wrapped files: the result to give instead of doing the
    // operation, or SQLITE_OK to do it.
    int Next(Op op, int errorCode);
    bool TearNow() const { return m_tear; }
    sqlite3_vfs* Inner() const { return m_real; }

private:
    sqlite3_vfs m_vfs{};
    sqlite3_vfs* m_real = nullptr;
    std::vector<Op> m_log;
    std::vector<Op> m_kinds;
    std::size_t m_failAt = 0, m_seen = 0;
    Failure m_failure = Failure::Error;
    bool m_fired = false, m_gone = false, m_tear = false;
};

} // namespace faults
