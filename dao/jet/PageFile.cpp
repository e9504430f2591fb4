#include "PageFile.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store::jet {

void ThrowDamaged(const CString& what) {
    throw CDaoException(daoerr::kDamaged, cp1251::Rus("База данных повреждена: ") + what + ".");
}
void ThrowDamagedRus(std::string_view utf8What) {
    ThrowDamaged(cp1251::Rus(utf8What));
}

namespace {

constexpr int kVersionOffset = 0x14;

void Rc4(const std::uint8_t* key, int keyLength, std::uint8_t* data, int length) {
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<std::uint8_t>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

CString Quoted(const CString& path) {
    return "\"" + path + "\"";
}

} // namespace

void ApplyHeaderMask(std::uint8_t* headerPage, const Format& format) {
    static const std::uint8_t kKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
    Rc4(kKey, 4, headerPage + format.maskedHeaderOffset, format.maskedHeaderLength);
}

PageFile::PageFile(const CString& path, bool readOnly, std::size_t cachePages)
    : m_path(path), m_readOnly(readOnly), m_capacity(cachePages < 8 ? 8 : cachePages) {
    const std::string native = cp1251::ToUtf8(path);
    if (!readOnly) {
        // Write permission is judged by the file's own bits: a superuser
        // could write anyway, but the owner marked the file as not to be
        // changed.
        struct stat st {};
        if (::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
            m_readOnly = true;
            m_readOnlyReason =
                cp1251::Rus("файл ") + Quoted(path) + cp1251::Rus(" доступен только для чтения");
        }
    }
    m_fd = ::open(native.c_str(), m_readOnly ? O_RDONLY : O_RDWR);
    if (m_fd < 0 && !m_readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_readOnly = true;
        m_readOnlyReason = cp1251::Rus("нет права записи в файл ") + Quoted(path);
        m_fd = ::open(native.c_str(), O_RDONLY);
    }
    if (m_fd < 0) {
        if (errno == ENOENT)
            throw CDaoException(daoerr::kFileNotFound,
                                cp1251::Rus("Не удается найти файл ") + Quoted(path) + ".");
        throw CDaoException(daoerr::kCannotOpen, Quoted(path) + cp1251::Rus(" - недопустимый путь."));
    }
    try {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw CDaoException(daoerr::kCannotOpen, Quoted(path) + cp1251::Rus(" - недопустимый путь."));
        if (!m_readOnly) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
                throw CDaoException(daoerr::kFileInUse,
                                    cp1251::Rus("База данных ") + Quoted(path) +
                                        cp1251::Rus(" уже открыта для записи другой программой; "
                                                    "закройте ее и повторите."));
            RollBackJournal(m_fd);
        } else if (::access(cp1251::ToUtf8(JournalPath(path)).c_str(), F_OK) == 0) {
            // A crash left a journal: put the file back as it was if nobody
            // is writing it now, else read it as it is.
            const int rw = ::open(native.c_str(), O_RDWR);
            if (rw >= 0) {
                if (::flock(rw, LOCK_EX | LOCK_NB) == 0) {
                    try {
                        RollBackJournal(rw);
                    } catch (...) {
                        ::close(rw);
                        throw;
                    }
                }
                ::close(rw);
            }
        }
        if (::fstat(m_fd, &st) != 0)
            throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка чтения с диска."));

        std::uint8_t head[4096] = {};
        const ssize_t got = ::pread(m_fd, head, sizeof head, 0);
        const auto notDb = [&] {
            return CDaoException(daoerr::kNotADatabase,
                                 cp1251::Rus("Нераспознаваемый формат базы данных ") + Quoted(path) + ".");
        };
        if (got < 0x80 || head[0] != kPageHeader)
            throw notDb();
        static const char kJet[] = "Standard Jet DB";
        static const char kAce[] = "Standard ACE DB";
        const std::uint8_t version = head[kVersionOffset];
        if (std::memcmp(head + 4, kAce, sizeof kAce - 1) == 0 || version >= 2) {
            throw CDaoException(daoerr::kUnsupportedFormat,
                                cp1251::Rus("Файл ") + Quoted(path) +
                                    cp1251::Rus(" - база данных Access 2007 или новее (ACE, .accdb); "
                                                "поддерживаются только файлы Access 97-2003 (.mdb)."));
        }
        if (std::memcmp(head + 4, kJet, sizeof kJet - 1) != 0)
            throw notDb();
        Format f = version == 0 ? Format::Jet3() : Format::Jet4();
        if (got < f.pageSize)
            throw notDb();
        m_header.format = f;

        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t pages = size / static_cast<std::uint64_t>(f.pageSize);
        if (pages > 0x00FFFFFFu)
            ThrowDamagedRus("слишком большой файл");
        m_pageCount = static_cast<PageNo>(pages);
        m_committedPages = m_pageCount;

        std::vector<std::uint8_t> plain(head, head + f.pageSize);
        ApplyHeaderMask(plain.data(), f);
        Bytes h(plain.data(), plain.size());
        m_header.codePage = h.U16(f.codePageOffset);
        m_header.sortOrder = h.U16(f.sortOrderOffset);
        m_header.sortOrderVersion = f.sortOrderLength == 4 ? h.U8(f.sortOrderOffset + 3) : -1;

        std::uint8_t pwd[40] = {};
        std::memcpy(pwd, plain.data() + f.passwordOffset, f.passwordLength);
        if (f.creationDateOffset >= 0) {
            double created = 0;
            const std::uint64_t bits = h.U64(f.creationDateOffset);
            std::memcpy(&created, &bits, sizeof created);
            // The extra mask is the integer part of the creation date.
            std::int32_t whole = 0;
            if (created > -2147483648.0 && created < 2147483648.0)
                whole = static_cast<std::int32_t>(created);
            const std::uint32_t u = static_cast<std::uint32_t>(whole);
            const std::uint8_t mask[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                          static_cast<std::uint8_t>(u >> 16),
                                          static_cast<std::uint8_t>(u >> 24)};
            for (int i = 0; i < f.passwordLength; ++i)
                pwd[i] ^= mask[i % 4];
        }
        for (int i = 0; i < f.passwordLength; ++i)
            if (pwd[i] != 0)
                m_header.hasPassword = true;
        if (m_header.hasPassword) {
            throw CDaoException(daoerr::kInvalidPassword, cp1251::Rus("Недопустимый пароль. База данных ") +
                                                              Quoted(path) +
                                                              cp1251::Rus(" защищена паролем."));
        }
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

PageFile::~PageFile() {
    // Nothing is written here: changes become durable only through Commit,
    // which the database calls when it closes.
    if (m_fd >= 0)
        ::close(m_fd);
}

void PageFile::ReadRaw(PageNo number, std::uint8_t* into) {
    const std::size_t size = static_cast<std::size_t>(format().pageSize);
    const off_t at = static_cast<off_t>(number) * static_cast<off_t>(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(m_fd, into + done, size - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка чтения с диска."));
        if (got == 0)
            ThrowDamagedRus("файл обрывается посреди страницы");
        done += static_cast<std::size_t>(got);
    }
}

void PageFile::WriteRaw(const Page& page) {
    const std::size_t size = page.bytes.size();
    const off_t at = static_cast<off_t>(page.number) * static_cast<off_t>(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(m_fd, page.bytes.data() + done, size - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка записи на диск."));
        done += static_cast<std::size_t>(put);
    }
}

void PageFile::Touch(std::list<std::shared_ptr<Page>>::iterator it) {
    m_lru.splice(m_lru.begin(), m_lru, it);
}

void PageFile::EvictIfFull() {
    while (m_lru.size() >= m_capacity) {
        auto victim = std::prev(m_lru.end());
        m_index.erase((*victim)->number);
        m_lru.erase(victim);
    }
}

void PageFile::Insert(std::shared_ptr<Page> page) {
    EvictIfFull();
    m_lru.push_front(page);
    m_index[page->number] = m_lru.begin();
}

PagePtr PageFile::Get(PageNo number) {
    if (number >= m_pageCount)
        ThrowDamaged(cp1251::Rus("ссылка на страницу ") + std::to_string(number) +
                     cp1251::Rus(" за концом файла"));
    if (auto d = m_dirtyIndex.find(number); d != m_dirtyIndex.end())
        return d->second;
    if (auto it = m_index.find(number); it != m_index.end()) {
        Touch(it->second);
        return *it->second;
    }
    auto page = std::make_shared<Page>();
    page->number = number;
    page->bytes.resize(static_cast<std::size_t>(format().pageSize));
    ReadRaw(number, page->bytes.data());
    Insert(page);
    return page;
}

PagePtr PageFile::GetTyped(PageNo number, std::uint8_t type, const char* whatUtf8) {
    PagePtr page = Get(number);
    if (page->bytes[0] != type)
        ThrowDamaged(cp1251::Rus("страница ") + std::to_string(number) + cp1251::Rus(" не является ") +
                     cp1251::Rus(whatUtf8));
    return page;
}

void PageFile::NeedWritable() const {
    if (m_readOnly)
        throw CDaoException(daoerr::kNotUpdatable,
                            cp1251::Rus("База данных открыта только для чтения") +
                                (m_readOnlyReason.empty() ? CString() : ": " + m_readOnlyReason) + ".");
}

std::shared_ptr<Page> PageFile::Modify(PageNo number) {
    NeedWritable();
    if (auto d = m_dirtyIndex.find(number); d != m_dirtyIndex.end())
        return d->second;
    PagePtr current = Get(number);
    // Dirty pages leave the LRU list: they are pinned until Commit, so that
    // no half-done change reaches the file.
    auto copy = std::make_shared<Page>(*current);
    copy->dirty = true;
    if (auto it = m_index.find(number); it != m_index.end()) {
        m_lru.erase(it->second);
        m_index.erase(it);
    }
    m_dirtyIndex[number] = copy;
    m_dirty.push_back(copy);
    return copy;
}

std::shared_ptr<Page> PageFile::AllocatePage(std::uint8_t type) {
    NeedWritable();
    if (m_pageCount >= 0x00FFFFFFu)
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("База данных достигла предельного размера."));
    auto page = std::make_shared<Page>();
    page->number = m_pageCount++;
    page->bytes.assign(static_cast<std::size_t>(format().pageSize), 0);
    page->bytes[0] = type;
    page->bytes[1] = 0x01;
    page->dirty = true;
    m_dirtyIndex[page->number] = page;
    m_dirty.push_back(page);
    return page;
}

namespace {

constexpr char kJournalMagic[8] = {'V', 'L', 'M', 'J', 'R', 'N', 'L', '1'};
constexpr char kJournalEnd[4] = {'E', 'N', 'D', '!'};

std::function<void(std::size_t)>& CommitHook() {
    static std::function<void(std::size_t)> hook;
    return hook;
}

struct Fnv {
    std::uint64_t h = 1469598103934665603ull;
    void Add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

[[noreturn]] void WriteFailed() {
    throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка записи на диск."));
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            WriteFailed();
        done += static_cast<std::size_t>(put);
    }
}

void SyncFolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void PageFile::SetCommitHook(std::function<void(std::size_t)> hook) {
    CommitHook() = std::move(hook);
}

CString PageFile::JournalPath(const CString& path) {
    return path + "-journal";
}

void PageFile::RollBackJournal(int fd) {
    const std::string journal = cp1251::ToUtf8(JournalPath(m_path));
    const int jfd = ::open(journal.c_str(), O_RDONLY);
    if (jfd < 0)
        return;
    std::vector<std::uint8_t> data;
    {
        struct stat st {};
        if (::fstat(jfd, &st) == 0 && st.st_size > 0 && st.st_size < (off_t{1} << 34)) {
            data.resize(static_cast<std::size_t>(st.st_size));
            std::size_t done = 0;
            while (done < data.size()) {
                const ssize_t got =
                    ::pread(jfd, data.data() + done, data.size() - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += static_cast<std::size_t>(got);
            }
            data.resize(done);
        }
        ::close(jfd);
    }
    // A journal that is not whole was being written when the program
    // stopped; the database was not touched yet then, and it is dropped.
    const std::size_t head = sizeof kJournalMagic + 12;
    bool whole = data.size() >= head + 12 &&
                 std::memcmp(data.data(), kJournalMagic, sizeof kJournalMagic) == 0 &&
                 std::memcmp(data.data() + data.size() - 4, kJournalEnd, 4) == 0;
    std::uint32_t pageSize = 0, pages = 0, count = 0;
    if (whole) {
        Bytes b(data.data(), data.size());
        pageSize = b.U32(8);
        pages = b.U32(12);
        count = b.U32(16);
        Fnv sum;
        sum.Add(data.data(), data.size() - 12);
        whole = (pageSize == 2048 || pageSize == 4096) &&
                data.size() == head + static_cast<std::size_t>(count) * (4 + pageSize) + 12 &&
                b.U64(data.size() - 12) == sum.h;
    }
    if (whole) {
        std::size_t at = head;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t number = Bytes(data.data(), data.size()).U32(at);
            WriteAll(fd, data.data() + at + 4, pageSize, static_cast<off_t>(number) * pageSize);
            at += 4 + pageSize;
        }
        if (::ftruncate(fd, static_cast<off_t>(pages) * pageSize) != 0 || ::fsync(fd) != 0)
            WriteFailed();
    }
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
        WriteFailed();
    SyncFolderOf(journal);
}

void PageFile::Commit() {
    if (m_dirty.empty())
        return;
    NeedWritable();
    const std::size_t size = static_cast<std::size_t>(format().pageSize);
    std::sort(
        m_dirty.begin(), m_dirty.end(),
        [](const std::shared_ptr<Page>& a, const std::shared_ptr<Page>& b) { return a->number < b->number; });

    // The journal keeps what the pages held at the last Commit; pages past
    // that end are new and only need the file cut back.
    const std::string journal = cp1251::ToUtf8(JournalPath(m_path));
    const int jfd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (jfd < 0)
        throw CDaoException(daoerr::kDiskIO,
                            cp1251::Rus("Не удается создать файл журнала ") + JournalPath(m_path) + ".");
    try {
        std::uint32_t count = 0;
        for (const auto& p : m_dirty)
            if (p->number < m_committedPages)
                ++count;
        std::vector<std::uint8_t> buf(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
        PutU32(buf, static_cast<std::uint32_t>(size));
        PutU32(buf, m_committedPages);
        PutU32(buf, count);
        Fnv sum;
        off_t at = 0;
        const auto drain = [&] {
            sum.Add(buf.data(), buf.size());
            WriteAll(jfd, buf.data(), buf.size(), at);
            at += static_cast<off_t>(buf.size());
            buf.clear();
        };
        std::vector<std::uint8_t> original(size);
        for (const auto& p : m_dirty) {
            if (p->number >= m_committedPages)
                continue;
            ReadRaw(p->number, original.data());
            PutU32(buf, p->number);
            buf.insert(buf.end(), original.begin(), original.end());
            if (buf.size() >= 64 * size)
                drain();
        }
        drain();
        for (int i = 0; i < 8; ++i)
            buf.push_back(static_cast<std::uint8_t>(sum.h >> (8 * i)));
        buf.insert(buf.end(), kJournalEnd, kJournalEnd + 4);
        WriteAll(jfd, buf.data(), buf.size(), at);
        if (::fsync(jfd) != 0)
            WriteFailed();
        ::close(jfd);
    } catch (...) {
        ::close(jfd);
        ::unlink(journal.c_str());
        throw;
    }
    SyncFolderOf(journal);

    std::size_t written = 0;
    for (const auto& p : m_dirty) {
        WriteRaw(*p);
        ++written;
        if (CommitHook())
            CommitHook()(written);
    }
    if (::fsync(m_fd) != 0)
        WriteFailed();
    if (::unlink(journal.c_str()) != 0)
        WriteFailed();
    SyncFolderOf(journal);

    m_committedPages = m_pageCount;
    for (auto& p : m_dirty) {
        p->dirty = false;
        m_dirtyIndex.erase(p->number);
        Insert(p);
    }
    m_dirty.clear();
}

void PageFile::Discard() {
    for (const auto& p : m_dirty)
        m_dirtyIndex.erase(p->number);
    m_dirty.clear();
    m_pageCount = m_committedPages;
}

} // namespace store::jet
