#include "Journal.h"

#include "Bytes.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace store::jet {

namespace {

// The first journals were summed a byte at a time (FNV-1a); this build
// writes the second form, summed by words, and reads both.
constexpr char kMagicBytewise[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr char kMagic[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '2'};
constexpr char kEnd[4] = {'E', 'N', 'D', '!'};
constexpr std::size_t kHead = sizeof kMagic + 12;
constexpr std::size_t kTrailer = 12;
constexpr std::uint64_t kFnvStart = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t Fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kOdd2 = 0xD6E8FEB86659FD93ull;
constexpr std::uint64_t kOdd3 = 0xA0761D6478BD642Full;

constexpr std::uint64_t Rotl(std::uint64_t v, int by) {
    return (v << by) | (v >> (64 - by));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

CString Quoted(const CString& path) {
    return "\"" + path + "\"";
}

} // namespace

void JournalSum::Add(const std::uint8_t* p, std::size_t n) {
    m_length += n;
    if (m_carried > 0) {
        const std::size_t take = std::min(n, kBlock - m_carried);
        std::memcpy(m_carry + m_carried, p, take);
        m_carried += take;
        p += take;
        n -= take;
        if (m_carried < kBlock)
            return;
        Block(m_carry);
        m_carried = 0;
    }
    for (; n >= kBlock; p += kBlock, n -= kBlock)
        Block(p);
    std::memcpy(m_carry, p, n);
    m_carried = n;
}

void JournalSum::Block(const std::uint8_t* p) {
    // Four lanes of independent multiplies: the processor runs them side by
    // side, where a byte at a time waits on every multiply.
    for (int lane = 0; lane < 4; ++lane) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * lane, sizeof word);
        m_lanes[lane] = Rotl(m_lanes[lane] + word * kOdd2, 31) * kOdd1;
    }
}

std::uint64_t JournalSum::Value() const {
    std::uint64_t h = m_length * kOdd3;
    for (int lane = 0; lane < 4; ++lane)
        h = Rotl(h ^ (m_lanes[lane] * kOdd2), 27) * kOdd1 + kOdd3;
    h = Fnv(h, m_carry, m_carried);
    h ^= h >> 33;
    h *= kOdd2;
    h ^= h >> 29;
    h *= kOdd3;
    h ^= h >> 32;
    return h;
}

CString JournalPathOf(const CString& database) {
    return database + "-journal";
}

int SyncFolderOf(FileIo& io, const std::string& file) {
    const auto slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const int fd = io.Open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return errno ? errno : EIO;
    int error = io.Sync(fd) == 0 ? 0 : errno;
    // Some file systems have no way to sync a folder; there is nothing
    // more to wait for on them.
    if (error == EINVAL || error == ENOTSUP || error == EROFS)
        error = 0;
    if (io.Close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

JournalWriter::JournalWriter(FileIo& io, const CString& database, std::uint32_t pageSize,
                             std::uint32_t committedPages, std::uint32_t entries)
    : m_io(io), m_path(JournalPathOf(database)), m_native(cp1251::ToUtf8(m_path)), m_pageSize(pageSize),
      m_expected(entries) {
    // O_EXCL: a journal already there may be the only copy of pages that
    // a failed commit tore; it is never written over.
    m_fd = m_io.Open(m_native.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (m_fd < 0) {
        const int error = errno;
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Не удается создать файл журнала ") +
                                                 Quoted(m_path) + " (" + SystemErrorText(error) +
                                                 cp1251::Rus("); изменения не записаны."));
    }
    m_buffer.assign(kMagic, kMagic + sizeof kMagic);
    PutU32(m_buffer, pageSize);
    PutU32(m_buffer, committedPages);
    PutU32(m_buffer, entries);
}

JournalWriter::~JournalWriter() {
    if (m_fd >= 0)
        m_io.Close(m_fd); // only after a failure, which was reported
}

void JournalWriter::Fail(const char* whatUtf8, int error) {
    throw CDaoException(daoerr::kDiskIO, cp1251::Rus(whatUtf8) + Quoted(m_path) + " (" +
                                             SystemErrorText(error) +
                                             cp1251::Rus("); изменения не записаны."));
}

void JournalWriter::Flush() {
    m_sum.Add(m_buffer.data(), m_buffer.size());
    if (const int error = WriteFully(m_io, m_fd, m_buffer.data(), m_buffer.size(), m_at))
        Fail("Ошибка записи в файл журнала ", error);
    m_at += static_cast<off_t>(m_buffer.size());
    m_buffer.clear();
}

void JournalWriter::Add(std::uint32_t number, const std::uint8_t* original) {
    PutU32(m_buffer, number);
    m_buffer.insert(m_buffer.end(), original, original + m_pageSize);
    ++m_added;
    if (m_buffer.size() >= 64 * static_cast<std::size_t>(m_pageSize))
        Flush();
}

void JournalWriter::Finish() {
    if (m_added != m_expected)
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Журнал ") + Quoted(m_path) +
                                                 cp1251::Rus(" собран не полностью; изменения не записаны."));
    Flush();
    const std::uint64_t sum = m_sum.Value();
    for (int i = 0; i < 8; ++i)
        m_buffer.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    m_buffer.insert(m_buffer.end(), kEnd, kEnd + sizeof kEnd);
    if (const int error = WriteFully(m_io, m_fd, m_buffer.data(), m_buffer.size(), m_at))
        Fail("Ошибка записи в файл журнала ", error);
    m_buffer.clear();
    if (m_io.Sync(m_fd) != 0)
        Fail("Диск не подтвердил запись файла журнала ", errno);
    const int fd = m_fd;
    m_fd = -1;
    if (m_io.Close(fd) != 0 && errno != EINTR)
        Fail("Ошибка при закрытии файла журнала ", errno);
    // A new name in the folder: the folder too must reach the disk before
    // the database is touched, or a crash could lose the journal itself.
    if (const int error = SyncFolderOf(m_io, m_native))
        Fail("Диск не подтвердил запись папки файла журнала ", error);
}

void JournalWriter::Abandon() noexcept {
    if (m_fd >= 0) {
        m_io.Close(m_fd);
        m_fd = -1;
    }
    m_io.Unlink(m_native.c_str());
}

Rollback RollBackJournal(FileIo& io, const CString& database, int databaseFd) {
    const CString path = JournalPathOf(database);
    const std::string native = cp1251::ToUtf8(path);
    const auto fail = [&](const char* whatUtf8, int error) {
        return CDaoException(daoerr::kDiskIO,
                             cp1251::Rus(whatUtf8) + " (" + SystemErrorText(error) +
                                 cp1251::Rus("); база данных не восстановлена, файл журнала ") +
                                 Quoted(path) + cp1251::Rus(" сохранен для следующей попытки."));
    };
    const int fd = io.Open(native.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        if (errno == ENOENT)
            return Rollback::None;
        throw fail("Не удается открыть файл журнала", errno);
    }
    struct Closer {
        FileIo& io;
        int fd;
        ~Closer() { io.Close(fd); } // read only: nothing to lose on close
    } closer{io, fd};

    struct stat st {};
    if (io.Stat(fd, &st) != 0)
        throw fail("Не удается прочитать файл журнала", errno);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    // First pass: is it whole? The sum covers everything before it.
    std::uint8_t head[kHead] = {};
    std::uint32_t pageSize = 0, pages = 0, count = 0;
    bool bytewise = false;
    bool whole = size >= kHead + kTrailer;
    if (whole) {
        const int r = ReadFully(io, fd, head, kHead, 0);
        if (r > 0)
            throw fail("Ошибка чтения файла журнала", r);
        Bytes b(head, kHead);
        bytewise = std::memcmp(head, kMagicBytewise, sizeof kMagicBytewise) == 0;
        whole = r == 0 && (bytewise || std::memcmp(head, kMagic, sizeof kMagic) == 0);
        pageSize = b.U32(8);
        pages = b.U32(12);
        count = b.U32(16);
        whole = whole && (pageSize == 2048 || pageSize == 4096) &&
                size == kHead + static_cast<std::uint64_t>(count) * (4 + pageSize) + kTrailer;
    }
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(64) * 4096);
    if (whole) {
        std::uint64_t fnv = kFnvStart;
        JournalSum words;
        std::uint64_t at = 0;
        const std::uint64_t summed = size - kTrailer;
        while (at < summed) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), summed - at));
            const int r = ReadFully(io, fd, chunk.data(), n, static_cast<off_t>(at));
            if (r != 0)
                throw fail("Ошибка чтения файла журнала", r > 0 ? r : EIO);
            if (bytewise)
                fnv = Fnv(fnv, chunk.data(), n);
            else
                words.Add(chunk.data(), n);
            at += n;
        }
        const std::uint64_t sum = bytewise ? fnv : words.Value();
        std::uint8_t trailer[kTrailer];
        const int r = ReadFully(io, fd, trailer, kTrailer, static_cast<off_t>(summed));
        if (r != 0)
            throw fail("Ошибка чтения файла журнала", r > 0 ? r : EIO);
        whole = Bytes(trailer, kTrailer).U64(0) == sum && std::memcmp(trailer + 8, kEnd, sizeof kEnd) == 0;
    }
    if (whole) {
        // Second pass: every original back in its place, the pages added
        // since cut off, and all of it on disk before the journal goes.
        std::vector<std::uint8_t> entry(4 + pageSize);
        for (std::uint32_t i = 0; i < count; ++i) {
            const off_t at = static_cast<off_t>(kHead + static_cast<std::uint64_t>(i) * (4 + pageSize));
            const int r = ReadFully(io, fd, entry.data(), entry.size(), at);
            if (r != 0)
                throw fail("Ошибка чтения файла журнала", r > 0 ? r : EIO);
            const std::uint32_t number = Bytes(entry.data(), 4).U32(0);
            if (number >= pages)
                throw CDaoException(
                    daoerr::kDamaged,
                    cp1251::Rus("Файл журнала ") + Quoted(path) +
                        cp1251::Rus(" не подходит к базе данных; база данных не восстановлена."));
            if (const int error = WriteFully(io, databaseFd, entry.data() + 4, pageSize,
                                             static_cast<off_t>(number) * static_cast<off_t>(pageSize)))
                throw fail("Ошибка записи на диск при восстановлении базы данных по журналу", error);
        }
        if (io.Truncate(databaseFd, static_cast<off_t>(pages) * static_cast<off_t>(pageSize)) != 0)
            throw fail("Не удается вернуть базе данных прежний размер", errno);
        if (io.Sync(databaseFd) != 0)
            throw fail("Диск не подтвердил восстановление базы данных", errno);
    }
    // A journal that stays is applied again at the next open, which changes
    // nothing: its pages are what the file now holds.
    if (io.Unlink(native.c_str()) != 0 && errno != ENOENT)
        return Rollback::JournalKept;
    // Should the removal not reach the disk, a crash brings back a journal
    // whose pages the file already holds: applying it again changes
    // nothing. The next commit syncs the folder before it touches the file,
    // which settles the removal first; so a failure here costs nothing.
    static_cast<void>(SyncFolderOf(io, native));
    return Rollback::Done;
}

} // namespace store::jet
