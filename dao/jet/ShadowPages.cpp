#include "ShadowPages.h"

#include "RangeLock.h"
#include "dao/DaoTypes.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace store::jet {

namespace {

// Header (at 0): magic, page size, started, completed, pages, epoch, end,
// checksum of what comes before it. Records from kRecordsStart on: the
// generation, the page number, the size, a checksum, then the page.
constexpr char kMagic[8] = {'V', 'L', 'M', 'S', 'H', 'D', 'W', '1'};
constexpr std::size_t kHeaderSize = 64;
constexpr std::uint64_t kRecordsStart = 4096;
constexpr std::size_t kRecordHead = 24;
// Generations are milliseconds of the clock: far below 2^41 for ages.
constexpr std::uint64_t kReaderRange = std::uint64_t{1} << 41;
// A writer overwrites nothing sooner than kWriterGrace after it has opened
// the shadow file, so a reader that found no such file need not look again
// for reads that end within kReaderQuiet of that look: the margin covers
// the two clocks' rates, which time adjustments may bend a little.
constexpr std::chrono::milliseconds kWriterGrace{10};
constexpr std::chrono::milliseconds kReaderQuiet{8};

std::uint64_t Fnv(const std::uint8_t* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

void Put(std::uint8_t* at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t Get(const std::uint8_t* at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

// A header read while the writer writes it may be torn: its checksum then
// fails, and it is read again.
bool ParseState(const std::uint8_t* h, std::uint32_t pageSize, ShadowState& state) {
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || Get(h + 56, 8) != Fnv(h, 56))
        return false;
    if (pageSize != 0 && Get(h + 8, 4) != pageSize)
        return false;
    state.started = Get(h + 16, 8);
    state.completed = Get(h + 24, 8);
    state.pages = Get(h + 32, 8);
    state.epoch = Get(h + 40, 8);
    state.end = Get(h + 48, 8);
    return state.end >= kRecordsStart;
}

// Failed: the file could not be read (errno says why), which is no torn
// header to wait out.
enum class Read { Valid, Absent, Torn, Failed };

Read ReadState(FileIo& io, int fd, std::uint32_t pageSize, ShadowState& state) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::uint8_t h[kHeaderSize];
        errno = 0;
        const ssize_t got = io.Read(fd, h, sizeof h, 0);
        if (got < 0 && errno != EINTR)
            return Read::Failed;
        if (got == 0)
            return Read::Absent; // made, not yet written
        if (got == static_cast<ssize_t>(sizeof h) && ParseState(h, pageSize, state))
            return Read::Valid;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Read::Torn;
}

Generation ClockGeneration() {
    using namespace std::chrono;
    return static_cast<Generation>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

bool SameFile(FileIo& io, int fd, const std::string& native) {
    struct stat open {
    }, named{};
    return io.Stat(fd, &open) == 0 && ::stat(native.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

void Fence() {
    // Orders our reads of the database and of the shadow file (and the
    // writer's writes of them) as the protocol needs on any processor.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

CString Quoted(const CString& path) {
    return "\"" + path + "\"";
}

// A reader that cannot read the shadow file cannot tell which pages of the
// database are newer than its snapshot: it stops rather than mix commits.
[[noreturn]] void ReadFailed(const CString& path, int error) {
    throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка чтения файла ") + Quoted(path) + ": " +
                                             SystemErrorText(error ? error : EIO) + ".");
}

[[noreturn]] void ShadowFailed(const CString& path, int error) {
    throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка записи в файл ") + Quoted(path) + ": " +
                                             SystemErrorText(error) + ".");
}

} // namespace

CString ShadowPath(const CString& databasePath) {
    return databasePath + "-shadow";
}

bool BlindReaderPresent(int databaseFd) {
    return ProbeRange(databaseFd, kBlindReaderByte, 1, LockKind::Exclusive) == ProbeResult::Held;
}

// --- writer ---

ShadowWriter::ShadowWriter(FileIo& io, const CString& databasePath, int databaseFd, std::uint32_t pageSize,
                           std::uint64_t pages, bool journalRolledBack)
    : m_io(io), m_path(ShadowPath(databasePath)), m_databaseFd(databaseFd), m_pageSize(pageSize) {
    m_fd = m_io.Open(cp1251::ToUtf8(m_path).c_str(), O_RDWR | O_CREAT, 0666);
    m_overwriteFrom = std::chrono::steady_clock::now() + kWriterGrace;
    if (m_fd < 0)
        throw CDaoException(
            daoerr::kCannotOpen,
            cp1251::Rus("Не удается создать файл ") + Quoted(m_path) + " (" + SystemErrorText(errno) +
                cp1251::Rus("); без него запись в базу данных рядом с ее читателями невозможна."));
    try {
        ShadowState old;
        struct stat st {};
        if (ReadState(m_io, m_fd, pageSize, old) == Read::Valid) {
            // Generations go on from the old ones, which readers may hold.
            m_state = old;
            m_commit = std::max(old.started, old.completed);
            m_newestRecord = m_commit;
            // A commit left under way: undone by its journal, or else the
            // file is wholly in one state, and calling it the new one keeps
            // readers from taking the pages kept for it as older than the
            // file's.
            if (journalRolledBack)
                m_state.started = m_state.completed;
            else
                m_state.completed = m_state.started;
        } else {
            m_state.end = kRecordsStart;
            m_state.epoch = 1;
        }
        m_state.pages = pages;
        if (ProbeRange(m_databaseFd, kReaderLocks, kReaderRange, LockKind::Exclusive) == ProbeResult::Free) {
            // No reader: no history is needed.
            m_state.end = kRecordsStart;
            ++m_state.epoch;
            m_newestRecord = 0;
            if (m_io.Stat(m_fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kRecordsStart &&
                m_io.Truncate(m_fd, static_cast<off_t>(kRecordsStart)) != 0)
                ShadowFailed(m_path, errno);
        }
        WriteHeader();
    } catch (...) {
        m_io.Close(m_fd);
        m_fd = -1;
        throw;
    }
}

ShadowWriter::~ShadowWriter() {
    if (m_fd < 0)
        return;
    // Holding every reader byte, no reader can come while the file goes.
    const std::string native = cp1251::ToUtf8(m_path);
    if (m_state.Steady() &&
        TryLockRange(m_databaseFd, kReaderLocks, kReaderRange, LockKind::Exclusive) == LockResult::Locked) {
        if (SameFile(m_io, m_fd, native))
            m_io.Unlink(native.c_str());
        UnlockRange(m_databaseFd, kReaderLocks, kReaderRange);
    }
    m_io.Close(m_fd);
}

void ShadowWriter::WriteHeader() {
    std::uint8_t h[kHeaderSize] = {};
    std::memcpy(h, kMagic, sizeof kMagic);
    Put(h + 8, m_pageSize, 4);
    Put(h + 16, m_state.started, 8);
    Put(h + 24, m_state.completed, 8);
    Put(h + 32, m_state.pages, 8);
    Put(h + 40, m_state.epoch, 8);
    Put(h + 48, m_state.end, 8);
    Put(h + 56, Fnv(h, 56), 8);
    Fence();
    if (const int error = WriteFully(m_io, m_fd, h, sizeof h, 0))
        ShadowFailed(m_path, error);
    Fence();
}

void ShadowWriter::WritePending() {
    if (m_pending.empty())
        return;
    if (const int error = WriteFully(m_io, m_fd, reinterpret_cast<const std::uint8_t*>(m_pending.data()),
                                     m_pending.size(), static_cast<off_t>(m_state.end)))
        ShadowFailed(m_path, error);
    m_state.end += m_pending.size();
    m_pending.clear();
}

Generation ShadowWriter::BeginCommit() {
    m_commit = std::max({ClockGeneration(), m_commit + 1, m_state.completed + 1});
    m_state.started = m_commit;
    m_neededSince.clear();
    m_pending.clear();
    // Readers see the commit under way before we look for them.
    WriteHeader();
    if (m_state.end > kRecordsStart &&
        ProbeRange(m_databaseFd, kReaderLocks, m_newestRecord, LockKind::Exclusive) == ProbeResult::Free) {
        // No reader is older than the newest record (one of its age needs
        // only newer ones): none needs any.
        if (m_io.Truncate(m_fd, static_cast<off_t>(kRecordsStart)) != 0)
            ShadowFailed(m_path, errno);
        m_state.end = kRecordsStart;
        ++m_state.epoch;
        m_lastKept.clear();
        m_newestRecord = 0;
        WriteHeader();
    }
    return m_commit;
}

bool ShadowWriter::Needed(PageNo page) {
    if (page >= m_state.pages)
        return false; // new in this commit: no snapshot has it
    const auto last = m_lastKept.find(page);
    const Generation since = last == m_lastKept.end() ? 0 : last->second;
    const auto known = m_neededSince.find(since);
    if (known != m_neededSince.end())
        return known->second;
    const bool needed = since < m_commit && ProbeRange(m_databaseFd, kReaderLocks + since, m_commit - since,
                                                       LockKind::Exclusive) != ProbeResult::Free;
    m_neededSince[since] = needed;
    return needed;
}

void ShadowWriter::Keep(PageNo page, const std::uint8_t* bytes) {
    std::uint8_t head[kRecordHead];
    Put(head, m_commit, 8);
    Put(head + 8, page, 4);
    Put(head + 12, m_pageSize, 4);
    Put(head + 16, Fnv(bytes, m_pageSize, Fnv(head, 16)), 8);
    m_pending.append(reinterpret_cast<const char*>(head), sizeof head);
    m_pending.append(reinterpret_cast<const char*>(bytes), m_pageSize);
    m_lastKept[page] = m_commit;
    m_newestRecord = m_commit;
    if (m_pending.size() >= 64 * (m_pageSize + kRecordHead))
        WritePending();
}

void ShadowWriter::Publish() {
    WritePending();
    WriteHeader();
    // Only the first commit of a writer can come this soon.
    std::this_thread::sleep_until(m_overwriteFrom);
}

void ShadowWriter::EndCommit(std::uint64_t pages) {
    m_state.completed = m_commit;
    m_state.pages = pages;
    WriteHeader();
}

void ShadowWriter::AbandonCommit() noexcept {
    m_state.started = m_state.completed;
    m_pending.clear();
    try {
        WriteHeader();
    } catch (const CException&) {
        // Readers then wait until this writer has gone, and put it right.
    }
}

// --- reader ---

ShadowReader::ShadowReader(FileIo& io, const CString& databasePath, int databaseFd, std::uint32_t pageSize,
                           const std::function<bool()>& recover, int patienceMs)
    : m_io(io), m_path(ShadowPath(databasePath)), m_native(cp1251::ToUtf8(m_path)), m_databaseFd(databaseFd),
      m_pageSize(pageSize) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(patienceMs);
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    const auto busy = [&] {
        return CDaoException(
            daoerr::kFileInUse,
            cp1251::Rus("База данных ") + Quoted(databasePath) +
                cp1251::Rus(" слишком долго записывается другой программой; повторите позже."));
    };
    const auto databasePages = [&] {
        struct stat st {};
        return m_io.Stat(m_databaseFd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) / pageSize : 0;
    };
    // Once a crashed writer's commit could not be put back, the file is
    // read as it is.
    bool recovered = false, asItIs = false;
    for (;;) {
        // What the last round held goes first, a round given up included.
        Unregister();
        if (Clock::now() > deadline)
            throw busy();
        m_fd = m_io.Open(m_native.c_str(), O_RDONLY, 0);
        if (m_fd < 0 && errno != ENOENT) {
            // A writer's file we may not read: we could not follow it.
            m_blind = true;
            if (TryLockRange(m_databaseFd, kBlindReaderByte, 1, LockKind::Shared) == LockResult::Locked)
                m_registered = true;
            if (ProbeRange(m_databaseFd, kWriterLockByte, 1, LockKind::Exclusive) == ProbeResult::Held) {
                Unregister();
                throw CDaoException(daoerr::kFileInUse,
                                    cp1251::Rus("База данных ") + Quoted(databasePath) +
                                        cp1251::Rus(" уже открыта для записи другой "
                                                    "программой; закройте ее и повторите."));
            }
            m_pages = databasePages();
            return;
        }
        ShadowState state;
        Read header = m_fd < 0 ? Read::Absent : ReadState(m_io, m_fd, pageSize, state);
        if (header == Read::Failed) {
            const int error = errno;
            Unregister();
            ReadFailed(m_path, error);
        }
        const bool writing =
            ProbeRange(m_databaseFd, kWriterLockByte, 1, LockKind::Exclusive) == ProbeResult::Held;
        if (header == Read::Torn) {
            // A writer writes a whole header before it changes anything;
            // one that is gone left nothing a header could tell us.
            if (writing) {
                pause();
                continue;
            }
            header = Read::Absent;
        }
        if (header == Read::Valid && !state.Steady() && !asItIs) {
            if (writing) {
                pause();
                continue;
            }
            // The writer is gone with its commit under way.
            bool put = false;
            if (!recovered && recover) {
                try {
                    put = recover();
                } catch (...) {
                    Unregister();
                    throw;
                }
            }
            if (put) {
                recovered = true;
                continue;
            }
            asItIs = true;
        }
        m_snapshot = header == Read::Valid ? state.completed : 0;
        const LockResult r = TryLockRange(m_databaseFd, kReaderLocks + m_snapshot, 1, LockKind::Shared);
        if (r == LockResult::Held) {
            pause(); // a writer or the last reader is deleting the file
            continue;
        }
        m_registered = r == LockResult::Locked;
        const std::uint64_t pagesNow = databasePages();
        // The same file, still saying the same: the snapshot holds.
        ShadowState again;
        bool holds = false;
        if (m_fd < 0) {
            struct stat st {};
            holds = ::stat(m_native.c_str(), &st) != 0 && errno == ENOENT;
        } else if (SameFile(m_io, m_fd, m_native)) {
            const Read now = ReadState(m_io, m_fd, pageSize, again);
            holds = header == Read::Valid
                        ? now == Read::Valid && (again.Steady() || asItIs) && again.completed == m_snapshot &&
                              again.started == state.started
                        : now != Read::Valid;
        }
        if (!holds)
            continue;
        m_pages = header == Read::Valid && !asItIs ? state.pages : pagesNow;
        m_epoch = header == Read::Valid ? state.epoch : 0;
        m_scanned = kRecordsStart;
        return;
    }
}

ShadowReader::~ShadowReader() {
    // The last one out after the writer has gone takes its file away, as
    // the writer would have with no reader there. That takes every reader
    // byte and the writer's (briefly: a writer coming now waits for it),
    // which only a reader that opened the database for writing can.
    if (m_fd >= 0 && !m_blind &&
        TryLockRange(m_databaseFd, kReaderLocks, kReaderRange, LockKind::Exclusive) == LockResult::Locked) {
        if (TryLockRange(m_databaseFd, kWriterLockByte, 1, LockKind::Exclusive) == LockResult::Locked) {
            ShadowState state;
            const Read header = ReadState(m_io, m_fd, m_pageSize, state);
            if ((header != Read::Valid || state.Steady()) && SameFile(m_io, m_fd, m_native))
                m_io.Unlink(m_native.c_str());
            UnlockRange(m_databaseFd, kWriterLockByte, 1);
        }
        UnlockRange(m_databaseFd, kReaderLocks, kReaderRange);
        m_registered = false;
    }
    Unregister();
}

void ShadowReader::Unregister() {
    if (m_registered)
        UnlockRange(m_databaseFd, m_blind ? kBlindReaderByte : kReaderLocks + m_snapshot, 1);
    m_registered = false;
    if (m_fd >= 0)
        m_io.Close(m_fd);
    m_fd = -1;
    m_kept.clear();
}

void ShadowReader::CatchUp() {
    ShadowState state;
    const Read header = ReadState(m_io, m_fd, m_pageSize, state);
    if (header == Read::Failed)
        ReadFailed(m_path, errno);
    if (header != Read::Valid)
        return; // the writer has not written its first header: it has changed nothing
    if (state.epoch != m_epoch) {
        // History dropped: it held nothing for us.
        m_epoch = state.epoch;
        m_scanned = kRecordsStart;
        m_kept.clear();
    }
    while (m_scanned + kRecordHead <= state.end) {
        std::uint8_t head[kRecordHead];
        if (const int error = ReadFully(m_io, m_fd, head, sizeof head, static_cast<off_t>(m_scanned));
            error > 0)
            ReadFailed(m_path, error);
        else if (error != 0)
            break; // the end of what is written so far
        const Generation generation = Get(head, 8);
        const auto page = static_cast<PageNo>(Get(head + 8, 4));
        const std::uint64_t size = Get(head + 12, 4);
        if (size != m_pageSize)
            break; // cut back under us: the next header shows a new epoch
        // The earliest record after the snapshot is the page as it was.
        if (generation > m_snapshot && page < m_pages)
            m_kept.emplace(page, m_scanned);
        m_scanned += kRecordHead + size;
    }
}

void ShadowReader::Settle(PageNo page, std::uint8_t* bytes, std::size_t size) {
    if (m_blind)
        return;
    Fence();
    if (m_fd < 0) {
        // The page was read before this moment.
        const auto now = std::chrono::steady_clock::now();
        if (now < m_noWriterUntil)
            return;
        struct stat st {};
        if (::stat(m_native.c_str(), &st) != 0 && errno == ENOENT) {
            m_noWriterUntil = now + kReaderQuiet;
            return; // still no writer since the snapshot
        }
        m_fd = m_io.Open(m_native.c_str(), O_RDONLY, 0);
        if (m_fd < 0)
            throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка чтения файла ") + Quoted(m_path) + ": " +
                                                     SystemErrorText(errno) + ".");
        m_epoch = 0;
        m_scanned = kRecordsStart;
    }
    CatchUp();
    const auto kept = m_kept.find(page);
    if (kept == m_kept.end())
        return;
    std::string record(kRecordHead + size, '\0');
    auto* r = reinterpret_cast<std::uint8_t*>(record.data());
    for (int attempt = 0;; ++attempt) {
        if (ReadFully(m_io, m_fd, r, record.size(), static_cast<off_t>(kept->second)) == 0 &&
            Get(r + 8, 4) == page && Get(r + 16, 8) == Fnv(r + kRecordHead, size, Fnv(r, 16))) {
            std::memcpy(bytes, r + kRecordHead, size);
            return;
        }
        if (attempt == 3)
            throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка чтения файла ") + Quoted(m_path) +
                                                     cp1251::Rus(": сохраненная страница повреждена."));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace store::jet
