#include "PageFile.h"

#include "platform/Cp1251.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    : m_readOnly(readOnly), m_capacity(cachePages < 8 ? 8 : cachePages) {
    const std::string native = cp1251::ToUtf8(path);
    m_fd = ::open(native.c_str(), readOnly ? O_RDONLY : O_RDWR);
    if (m_fd < 0 && !readOnly && (errno == EACCES || errno == EROFS)) {
        throw CDaoException(daoerr::kReadOnlyDatabase,
                            cp1251::Rus("Не удается открыть базу данных для записи: ") + Quoted(path) + ".");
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
    if (m_fd >= 0) {
        if (!m_readOnly) {
            try {
                Flush();
            } catch (...) {
            }
        }
        ::close(m_fd);
    }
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
        if ((*victim)->dirty) {
            WriteRaw(**victim);
            (*victim)->dirty = false;
        }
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

std::shared_ptr<Page> PageFile::Modify(PageNo number) {
    if (m_readOnly)
        throw CDaoException(daoerr::kNotUpdatable, cp1251::Rus("База данных открыта только для чтения."));
    PagePtr current = Get(number);
    auto copy = std::make_shared<Page>(*current);
    copy->dirty = true;
    *m_index[number] = copy;
    return copy;
}

std::shared_ptr<Page> PageFile::AllocatePage(std::uint8_t type) {
    if (m_readOnly)
        throw CDaoException(daoerr::kNotUpdatable, cp1251::Rus("База данных открыта только для чтения."));
    auto page = std::make_shared<Page>();
    page->number = m_pageCount++;
    page->bytes.assign(static_cast<std::size_t>(format().pageSize), 0);
    page->bytes[0] = type;
    page->bytes[1] = 0x01;
    page->dirty = true;
    Insert(page);
    return page;
}

void PageFile::Flush() {
    for (auto& page : m_lru) {
        if (page->dirty) {
            WriteRaw(*page);
            page->dirty = false;
        }
    }
    if (!m_readOnly && m_fd >= 0)
        ::fsync(m_fd);
}

} // namespace store::jet
