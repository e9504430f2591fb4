#include "PageFile.h"

#include "Journal.h"
#include "LockFile.h"
#include "RangeLock.h"
#include "ShadowPages.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace store::jet {

void ThrowDamaged(const CString& what) {
    throw CDaoException(daoerr::kDamaged, cp1251::Rus("База данных повреждена: ") + what + ".");
}
void ThrowDamagedRus(std::string_view utf8What) {
    ThrowDamaged(cp1251::Rus(utf8What));
}

namespace {

// Pages of a commit written in one call at most; within the limit of pieces
// one gathered write takes.
constexpr std::size_t kPagesPerWrite = 256;
// Original pages the journal takes from the file in one read.
constexpr std::uint32_t kPagesPerJournalRead = 64;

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
    : m_io(CurrentFileIo()), m_path(path), m_readOnly(readOnly), m_capacity(cachePages < 8 ? 8 : cachePages) {
    const std::string native = cp1251::ToUtf8(path);
    // Write permission is judged by the file's own bits: a superuser could
    // write anyway, but the owner marked the file as not to be changed.
    struct stat named {};
    const bool markedReadOnly =
        ::stat(native.c_str(), &named) == 0 && S_ISREG(named.st_mode) && (named.st_mode & 0222) == 0;
    if (!readOnly && markedReadOnly) {
        m_readOnly = true;
        m_readOnlyReason = cp1251::Rus("файл ") + Quoted(path) + cp1251::Rus(" доступен только для чтения");
    }
    // A reader opens the file for writing too where it may: it may have to
    // put back the commit of a writer that crashed, and the last reader of
    // a writer's history takes its shadow file away.
    if (!markedReadOnly)
        m_fd = m_io.Open(native.c_str(), O_RDWR, 0);
    m_fdWritable = m_fd >= 0;
    if (m_fd < 0 && !readOnly && !markedReadOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_readOnly = true;
        m_readOnlyReason = cp1251::Rus("нет права записи в файл ") + Quoted(path);
    }
    if (m_fd < 0 && (markedReadOnly || errno == EACCES || errno == EROFS || errno == EPERM))
        m_fd = m_io.Open(native.c_str(), O_RDONLY, 0);
    if (m_fd < 0) {
        if (errno == ENOENT)
            throw CDaoException(daoerr::kFileNotFound,
                                cp1251::Rus("Не удается найти файл ") + Quoted(path) + ".");
        throw CDaoException(daoerr::kCannotOpen, Quoted(path) + cp1251::Rus(" - недопустимый путь."));
    }
    try {
        struct stat st {};
        if (m_io.Stat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw CDaoException(daoerr::kCannotOpen, Quoted(path) + cp1251::Rus(" - недопустимый путь."));
        if (!m_readOnly)
            BecomeTheWriter();
        else if (::access(cp1251::ToUtf8(JournalPath(path)).c_str(), F_OK) == 0)
            // A crash left a journal: put the file back as it was if nobody
            // is writing it now, else the snapshot waits for the writer.
            PutBackACrashedCommit();
        if (m_io.Stat(m_fd, &st) != 0)
            throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Ошибка чтения с диска."));

        std::uint8_t head[4096] = {};
        const int headRead = ReadFully(m_io, m_fd, head, sizeof head, 0);
        if (headRead > 0)
            throw CDaoException(daoerr::kDiskIO,
                                cp1251::Rus("Ошибка чтения с диска: ") + SystemErrorText(headRead) + ".");
        const ssize_t got = std::min<off_t>(st.st_size, static_cast<off_t>(sizeof head));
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

        std::uint64_t pages = static_cast<std::uint64_t>(st.st_size) / static_cast<std::uint64_t>(f.pageSize);
        if (m_readOnly) {
            // From here on every page read is the snapshot's, the header's
            // too.
            m_snapshot =
                std::make_unique<ShadowReader>(m_io, m_path, m_fd, static_cast<std::uint32_t>(f.pageSize),
                                               [this] { return PutBackACrashedCommit(); });
            pages = m_snapshot->pages();
            if (pages > 0)
                ReadRaw(0, head);
        } else {
            m_shadow = std::make_unique<ShadowWriter>(
                m_io, m_path, m_fd, static_cast<std::uint32_t>(f.pageSize), pages, m_journalRolledBack);
        }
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
        LetGo();
        throw;
    }
}

void PageFile::BecomeTheWriter() {
    // A reader leaving last may hold the writer's byte for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        const LockResult r = TryLockRange(m_fd, kWriterLockByte, 1, LockKind::Exclusive);
        if (r == LockResult::Locked)
            break;
        if (r == LockResult::Unavailable)
            throw CDaoException(daoerr::kCannotOpen,
                                cp1251::Rus("Файловая система не дает заблокировать базу данных ") +
                                    Quoted(m_path) + cp1251::Rus(" для записи; запись в нее невозможна."));
        if (std::chrono::steady_clock::now() > deadline)
            throw CDaoException(daoerr::kFileInUse,
                                cp1251::Rus("База данных ") + Quoted(m_path) +
                                    cp1251::Rus(" уже открыта для записи другой программой; "
                                                "закройте ее и повторите."));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (BlindReaderPresent(m_fd))
        throw CDaoException(daoerr::kFileInUse,
                            cp1251::Rus("База данных ") + Quoted(m_path) +
                                cp1251::Rus(" читается программой, которой недоступен файл ") +
                                Quoted(ShadowPath(m_path)) +
                                cp1251::Rus("; повторите, когда чтение закончится."));
    // Access users are asked before anything changes, the journal of a
    // crash included.
    m_lockFile = std::make_unique<LockFileSession>(m_path, m_fd, SessionName::OfThisProcess());
    // A journal that stays would block the next commit's own: the restored
    // file can still be read.
    const Rollback rollback = RollBackJournal(m_io, m_path, m_fd);
    m_journalRolledBack = rollback != Rollback::None;
    if (rollback == Rollback::JournalKept) {
        m_readOnly = true;
        m_readOnlyReason = cp1251::Rus("база данных восстановлена по журналу после сбоя, но файл журнала ") +
                           Quoted(JournalPath(m_path)) + cp1251::Rus(" не удается удалить");
        m_lockFile.reset();
        UnlockRange(m_fd, kWriterLockByte, 1);
    }
}

bool PageFile::PutBackACrashedCommit() {
    // Only as the writer, for the moment it takes.
    const int fd = m_fdWritable ? m_fd : m_io.Open(cp1251::ToUtf8(m_path).c_str(), O_RDWR, 0);
    if (fd < 0)
        return false;
    struct Release {
        PageFile& file;
        int fd;
        bool locked = false;
        ~Release() {
            if (locked)
                UnlockRange(fd, kWriterLockByte, 1);
            if (fd != file.m_fd)
                file.m_io.Close(fd); // the rollback synced what it wrote
        }
    } release{*this, fd};
    if (TryLockRange(fd, kWriterLockByte, 1, LockKind::Exclusive) != LockResult::Locked)
        return false;
    release.locked = true;
    // Access does not know our journal: while it has the file open it may
    // have written pages since our crash, and putting ours back over them
    // would mix two states. The writer's opening asks the same. A writer of
    // ours that a failure stopped is still in the lock file, and is waiting
    // for just this.
    const DatabaseUsers users = SurveyDatabaseUsers(m_path, fd, OurSessions::LeaveOut);
    if (users.Any())
        throw CDaoException(daoerr::kFileInUse, InUseMessage(users));
    // A journal that cannot be removed leaves the file restored, which is
    // all reading needs.
    const bool rolledBack = RollBackJournal(m_io, m_path, fd) != Rollback::None;
    struct stat st {};
    std::uint8_t head[0x20] = {};
    if (m_io.Stat(fd, &st) == 0 && ReadFully(m_io, fd, head, sizeof head, 0) == 0) {
        const auto pageSize = static_cast<std::uint32_t>(
            (head[kVersionOffset] == 0 ? Format::Jet3() : Format::Jet4()).pageSize);
        try {
            // Readers are told the commit did not happen.
            ShadowWriter mend(m_io, m_path, fd, pageSize, static_cast<std::uint64_t>(st.st_size) / pageSize,
                              rolledBack);
        } catch (const CDaoException&) {
            // They read the file as it is now, restored.
        }
    }
    return true;
}

void PageFile::LetGo() noexcept {
    // The writer's shadow file goes when no reader needs it, our entry
    // leaves the lock file, and closing the file drops our locks.
    m_shadow.reset();
    m_snapshot.reset();
    m_lockFile.reset();
    if (m_fd >= 0)
        m_io.Close(m_fd);
    m_fd = -1;
}

PageFile::~PageFile() {
    // Nothing is written here: changes become durable only through Commit,
    // which the database calls when it closes, and Commit synced them; a
    // failed close has nothing left to lose. A commit in the background
    // ends first: its thread writes through our descriptors, and one that
    // failed is put back from its journal now if it can be (the next open
    // does it otherwise).
    try {
        Land();
    } catch (...) {
    }
    LetGo();
}

void PageFile::ReadRaw(PageNo number, std::uint8_t* into, PageNo count) {
    const std::size_t size = static_cast<std::size_t>(format().pageSize);
    const off_t at = static_cast<off_t>(number) * static_cast<off_t>(size);
    const int r = ReadFully(m_io, m_fd, into, size * count, at);
    if (r < 0)
        ThrowDamagedRus("файл обрывается посреди страницы");
    if (r > 0)
        throw CDaoException(daoerr::kDiskIO,
                            cp1251::Rus("Ошибка чтения с диска: ") + SystemErrorText(r) + ".");
    // A page the writer has changed since our snapshot is the snapshot's.
    if (m_snapshot)
        for (PageNo k = 0; k < count; ++k)
            m_snapshot->Settle(number + k, into + k * size, size);
}

void PageFile::ReadPages(PageNo first, PageNo count, std::uint8_t* into) {
    if (count == 0)
        return;
    if (m_torn)
        ThrowTorn();
    const PageNo last = first + count - 1;
    if (last < first || last >= m_pageCount)
        ThrowDamaged(cp1251::Rus("ссылка на страницу ") + std::to_string(last < first ? first : last) +
                     cp1251::Rus(" за концом файла"));
    // Each page is then what a read of it alone would have been: the
    // snapshot's where the writer has changed it since (all of them read
    // before any is looked up), our own changes where there are some, and
    // those of a commit still being written.
    // Pages past the last commit's end are all ours and may not be in the
    // file yet: only those the commit in flight has written are read with
    // the rest. How far it has got is taken once, before the read: a page
    // it writes while we read may come out old or half new, and still has
    // its copy in the tail, which goes over it.
    std::size_t written = 0;
    PageNo inFile = m_committedPages;
    if (m_tail) {
        written = ReleaseWritten();
        inFile = std::max(m_tail->before, m_tail->writtenEnd.load(std::memory_order_acquire));
    }
    if (first < inFile)
        ReadRaw(first, into, std::min(count, inFile - first));
    const std::size_t size = static_cast<std::size_t>(format().pageSize);
    for (PageNo i = 0; i < count; ++i) {
        std::uint8_t* to = into + static_cast<std::size_t>(i) * size;
        PagePtr ours;
        if (auto d = m_dirtyIndex.find(first + i); d != m_dirtyIndex.end())
            ours = d->second;
        else if (m_tail)
            ours = TailPage(first + i, written);
        if (ours)
            std::memcpy(to, ours->bytes.data(), size);
        else if (first + i >= inFile)
            ReadRaw(first + i, to); // new in the commit in flight, and written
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

void PageFile::ThrowTorn() const {
    throw CDaoException(daoerr::kDiskIO,
                        cp1251::Rus("База данных ") + Quoted(m_path) +
                            cp1251::Rus(" не восстановлена после ошибки записи; она будет восстановлена по "
                                        "журналу при следующем открытии."));
}

PagePtr PageFile::Get(PageNo number) {
    if (m_torn)
        ThrowTorn();
    NeedInFile(number);
    if (auto d = m_dirtyIndex.find(number); d != m_dirtyIndex.end())
        return d->second;
    if (auto it = m_index.find(number); it != m_index.end()) {
        Touch(it->second);
        return *it->second;
    }
    if (m_tail)
        if (PagePtr page = TailPage(number, ReleaseWritten()))
            return page;
    if (m_lru.size() >= m_capacity && m_lru.back().use_count() == 1)
        return ReadOverOldest(number);
    auto page = std::make_shared<Page>();
    page->number = number;
    page->bytes.resize(static_cast<std::size_t>(format().pageSize));
    ReadRaw(number, page->bytes.data());
    Insert(page);
    return page;
}

PagePtr PageFile::ReadOverOldest(PageNo number) {
    // The page that would be evicted is held by no reader: it is read over
    // in place, with its list and map entries, so that a walk through more
    // pages than the cache holds allocates nothing per page.
    const auto oldest = std::prev(m_lru.end());
    auto entry = m_index.extract((*oldest)->number);
    m_lru.splice(m_lru.begin(), m_lru, oldest);
    Page& page = **oldest;
    page.number = number;
    try {
        ReadRaw(number, page.bytes.data());
    } catch (...) {
        m_lru.erase(oldest); // half read: not a page any more
        throw;
    }
    entry.key() = number;
    entry.mapped() = oldest;
    m_index.insert(std::move(entry));
    return *oldest;
}

PagePtr PageFile::GetTyped(PageNo number, std::uint8_t type, const char* whatUtf8) {
    PagePtr page = Get(number);
    if (page->bytes[0] != type)
        ThrowDamaged(cp1251::Rus("страница ") + std::to_string(number) + cp1251::Rus(" не является ") +
                     cp1251::Rus(whatUtf8));
    return page;
}

void PageFile::NeedWritable() const {
    if (m_broken)
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Запись в базу данных ") + Quoted(m_path) +
                                                 cp1251::Rus(" прекращена после ошибки записи на диск."));
    if (m_readOnly)
        throw CDaoException(daoerr::kNotUpdatable,
                            cp1251::Rus("База данных открыта только для чтения") +
                                (m_readOnlyReason.empty() ? CString() : ": " + m_readOnlyReason) + ".");
}

std::shared_ptr<Page> PageFile::Modify(PageNo number) {
    NeedWritable();
    if (auto d = m_dirtyIndex.find(number); d != m_dirtyIndex.end())
        return d->second;
    auto copy = std::make_shared<Page>(*Get(number));
    Pin(copy);
    return copy;
}

void PageFile::NeedInFile(PageNo number) const {
    if (number >= m_pageCount)
        ThrowDamaged(cp1251::Rus("ссылка на страницу ") + std::to_string(number) +
                     cp1251::Rus(" за концом файла"));
}

void PageFile::Pin(const std::shared_ptr<Page>& page) {
    if (auto it = m_index.find(page->number); it != m_index.end()) {
        m_lru.erase(it->second);
        m_index.erase(it);
    }
    page->dirty = true;
    m_dirtyIndex[page->number] = page;
    m_dirty.push_back(page);
}

std::shared_ptr<Page> PageFile::Overwrite(PageNo number) {
    NeedWritable();
    if (auto d = m_dirtyIndex.find(number); d != m_dirtyIndex.end())
        return d->second;
    NeedInFile(number);
    auto page = std::make_shared<Page>();
    page->number = number;
    page->bytes.resize(static_cast<std::size_t>(format().pageSize));
    Pin(page);
    return page;
}

std::shared_ptr<Page> PageFile::AllocatePage(std::uint8_t type) {
    NeedWritable();
    // Past its format's largest size Access opens the file no more; row
    // pointers give pages three bytes.
    const std::uint64_t bytesAfter =
        (std::uint64_t{m_pageCount} + 1) * static_cast<std::uint64_t>(format().pageSize);
    if (m_pageCount >= 0x00FFFFFFu || bytesAfter > format().maxFileBytes)
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("База данных достигла предельного размера."));
    auto page = std::make_shared<Page>();
    page->number = m_pageCount++;
    page->bytes.assign(static_cast<std::size_t>(format().pageSize), 0);
    page->bytes[0] = type;
    page->bytes[1] = 0x01;
    Pin(page);
    return page;
}

CString PageFile::JournalPath(const CString& path) {
    return JournalPathOf(path);
}

void PageFile::WriteJournal(const Tail& tail) {
    // What the pages held at the last Commit; pages past that end are new
    // and only need the file cut back.
    const std::size_t size = static_cast<std::size_t>(format().pageSize);
    const auto& pages = tail.pages;
    std::uint32_t count = 0;
    for (const auto& p : pages)
        if (p->number < tail.before)
            ++count;
    JournalWriter journal(m_io, m_path, static_cast<std::uint32_t>(size), tail.before, count);
    try {
        // The pages are in order (TakeOver sorted them): neighbours are read
        // in one call each.
        std::vector<std::uint8_t> originals(size * kPagesPerJournalRead);
        for (std::size_t i = 0; i < pages.size();) {
            const PageNo first = pages[i]->number;
            if (first >= tail.before) {
                ++i;
                continue;
            }
            PageNo count = 1;
            while (i + count < pages.size() && count < kPagesPerJournalRead &&
                   pages[i + count]->number == first + count && first + count < tail.before)
                ++count;
            ReadRaw(first, originals.data(), count);
            for (PageNo k = 0; k < count; ++k) {
                const std::uint8_t* original = originals.data() + k * size;
                journal.Add(first + k, original);
                // Readers whose snapshot still needs the page get it from
                // the shadow file.
                if (m_shadow->Needed(first + k))
                    m_shadow->Keep(first + k, original);
            }
            i += count;
        }
        m_shadow->Publish();
        journal.Finish();
    } catch (...) {
        // The database file was not touched: the journal is not needed.
        journal.Abandon();
        throw;
    }
}

void PageFile::UnlockWriter() noexcept {
    // Nothing more is written from here: readers need not wait for us to go
    // before they put right what the failure left (the shadow file's
    // header, a journal), and no other writer comes in while our entry is
    // in the lock file.
    UnlockRange(m_fd, kWriterLockByte, 1);
}

void PageFile::StopWriting() noexcept {
    m_broken = true;
    UnlockWriter();
}

void PageFile::FailAfterTouching(const CString& what, Outcome& outcome) {
    CString result;
    try {
        static_cast<void>(RollBackJournal(m_io, m_path, m_fd));
        m_shadow->AbandonCommit();
        UnlockWriter();
        result = cp1251::Rus(" Изменения, не сохраненные до этой ошибки, отменены: база данных осталась "
                             "такой, какой была при последнем сохранении.");
    } catch (const CDaoException& e) {
        outcome.torn = true;
        UnlockWriter();
        result = cp1251::Rus(" Вернуть базу данных к последнему сохранению сейчас не удалось (") +
                 e.GetErrorMessage() + cp1251::Rus("); она будет восстановлена по журналу ") +
                 Quoted(JournalPath(m_path)) +
                 cp1251::Rus(" при следующем открытии. Не удаляйте и не перемещайте этот файл.");
    }
    throw CDaoException(daoerr::kDiskIO, what + result);
}

std::unique_ptr<PageFile::Tail> PageFile::TakeOver() {
    NeedWritable();
    // Access users who came in after us must not have pages changed under
    // them: writing stops before this commit touches anything.
    if (const DatabaseUsers users = m_lockFile->Others(); users.Any()) {
        StopWriting();
        throw CDaoException(daoerr::kFileInUse, InUseMessage(users));
    }
    auto tail = std::make_unique<Tail>();
    tail->pages = std::move(m_dirty);
    m_dirty.clear();
    std::sort(
        tail->pages.begin(), tail->pages.end(),
        [](const std::shared_ptr<Page>& a, const std::shared_ptr<Page>& b) { return a->number < b->number; });
    tail->before = m_committedPages;
    tail->after = m_pageCount;
    // From here on the pages are read as the commit leaves them: from the
    // cache, or, once it has let them go, from the tail, never from the
    // file, which may not hold them yet.
    tail->index.reserve(tail->pages.size());
    for (std::size_t i = 0; i < tail->pages.size(); ++i) {
        const auto& p = tail->pages[i];
        p->dirty = false;
        m_dirtyIndex.erase(p->number);
        Insert(p);
        tail->index.emplace(p->number, i);
    }
    return tail;
}

std::size_t PageFile::ReleaseWritten() {
    const std::size_t written = m_tail->written.load(std::memory_order_acquire);
    for (; m_tail->released < written; ++m_tail->released)
        m_tail->pages[m_tail->released].reset();
    return written;
}

PagePtr PageFile::TailPage(PageNo number, std::size_t written) const {
    const auto t = m_tail->index.find(number);
    if (t == m_tail->index.end() || t->second < written)
        return nullptr;
    return m_tail->pages[t->second];
}

PageFile::Outcome PageFile::WriteCommit(Tail& tail) {
    Outcome outcome;
    const std::size_t size = static_cast<std::size_t>(format().pageSize);
    try {
        try {
            // Readers taking a snapshot wait from here until the commit is
            // done or undone.
            m_shadow->BeginCommit();
            WriteJournal(tail);
        } catch (...) {
            m_shadow->AbandonCommit();
            UnlockWriter();
            throw;
        }

        // From here on the file changes; the journal on disk puts it back.
        // Runs of neighbouring pages go in one call each.
        int error = 0;
        std::vector<iovec> run;
        for (std::size_t i = 0; i < tail.pages.size() && !error;) {
            const PageNo first = tail.pages[i]->number;
            run.clear();
            do {
                run.push_back({tail.pages[i]->bytes.data(), size});
                ++i;
            } while (i < tail.pages.size() && run.size() < kPagesPerWrite &&
                     tail.pages[i]->number == first + run.size());
            error = WriteGatheredFully(m_io, m_fd, run, static_cast<off_t>(first) * static_cast<off_t>(size));
            if (!error) {
                const PageNo end = first + static_cast<PageNo>(run.size());
                if (end > tail.writtenEnd.load(std::memory_order_relaxed))
                    tail.writtenEnd.store(end, std::memory_order_release);
                tail.written.store(i, std::memory_order_release);
            }
        }
        if (!error && m_io.Sync(m_fd) != 0)
            error = errno ? errno : EIO;
        // A failure from here on leaves the file touched: the owner puts it
        // back (TakeIn) when it takes the outcome in, and until then reads
        // what it would read had the commit gone on.
        if (error) {
            outcome.rollBack = cp1251::Rus("Ошибка записи в базу данных ") + Quoted(m_path) + ": " +
                               SystemErrorText(error) + ".";
            return outcome;
        }
        const std::string journal = cp1251::ToUtf8(JournalPath(m_path));
        if (m_io.Unlink(journal.c_str()) != 0) {
            outcome.rollBack = cp1251::Rus("Не удается удалить файл журнала ") + Quoted(JournalPath(m_path)) +
                               " (" + SystemErrorText(errno) + ").";
            return outcome;
        }

        // The commit has taken effect: readers are told at once, not when
        // the owner next looks.
        outcome.tookEffect = true;
        try {
            m_shadow->EndCommit(tail.after);
        } catch (const CDaoException& e) {
            // Readers cannot be told; they put it right themselves.
            UnlockWriter();
            throw CDaoException(daoerr::kDiskIO,
                                cp1251::Rus("Изменения записаны в базу данных ") + Quoted(m_path) +
                                    cp1251::Rus(", но дальнейшая запись прекращена: ") + e.GetErrorMessage());
        }
        if (const int folder = SyncFolderOf(m_io, journal)) {
            // The pages are in place and synced and the journal is gone, but
            // the disk did not confirm the folder: after a power cut the
            // journal could come back and undo this commit. Nothing more is
            // written on such a disk.
            UnlockWriter();
            throw CDaoException(daoerr::kDiskIO,
                                cp1251::Rus("Изменения записаны в базу данных ") + Quoted(m_path) +
                                    cp1251::Rus(", но диск не подтвердил удаление файла журнала (") +
                                    SystemErrorText(folder) +
                                    cp1251::Rus("); дальнейшая запись прекращена."));
        }
    } catch (...) {
        // Out of memory too: the owner hears of it as of any failure.
        outcome.error = std::current_exception();
    }
    return outcome;
}

void PageFile::TakeIn(std::unique_ptr<Tail> tail) {
    Outcome& outcome = tail->outcome;
    if (!outcome.rollBack.empty()) {
        try {
            FailAfterTouching(outcome.rollBack, outcome);
        } catch (...) {
            outcome.error = std::current_exception();
        }
    }
    if (outcome.tookEffect) {
        ++m_commits;
        m_committedPages = tail->after;
    }
    if (!outcome.error)
        return;
    m_broken = true;
    m_torn = m_torn || outcome.torn;
    if (!outcome.tookEffect) {
        // The cache took the commit's pages as the file would hold them,
        // and changes made since rest on them: all of it goes, and the file
        // is read again as the last commit left it.
        m_lru.clear();
        m_index.clear();
        for (const auto& p : m_dirty)
            m_dirtyIndex.erase(p->number);
        m_dirty.clear();
        m_pageCount = m_committedPages;
    }
    std::rethrow_exception(outcome.error);
}

void PageFile::Land() {
    if (!m_tail)
        return;
    std::unique_ptr<Tail> tail = std::move(m_tail);
    if (tail->thread.joinable())
        tail->thread.join();
    TakeIn(std::move(tail));
}

void PageFile::Commit() {
    Land();
    if (m_dirty.empty())
        return;
    std::unique_ptr<Tail> tail = TakeOver();
    tail->outcome = WriteCommit(*tail);
    TakeIn(std::move(tail));
}

void PageFile::CommitInBackground() {
    Land();
    if (m_dirty.empty())
        return;
    std::unique_ptr<Tail> tail = TakeOver();
    Tail& t = *tail;
    try {
        t.thread = std::thread([this, &t] {
            t.outcome = WriteCommit(t);
            t.done.store(true, std::memory_order_release);
        });
    } catch (...) {
        // No thread to be had: the commit is written here, and lands as one
        // written in the background does, so that the caller counts what
        // it made durable the same way.
        t.outcome = WriteCommit(t);
        t.done.store(true, std::memory_order_release);
    }
    m_tail = std::move(tail);
}

void PageFile::Discard() {
    try {
        Land();
    } catch (...) {
        // The failure broke the file; the caller is giving up already.
    }
    for (const auto& p : m_dirty)
        m_dirtyIndex.erase(p->number);
    m_dirty.clear();
    m_pageCount = m_committedPages;
}

} // namespace store::jet
