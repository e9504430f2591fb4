#include "Compaction.h"

#include "Catalog.h"
#include "DataPage.h"
#include "IndexPages.h"
#include "Integrity.h"
#include "Journal.h"
#include "LockFile.h"
#include "LongValue.h"
#include "PageRows.h"
#include "PagesInUse.h"
#include "RowDecoder.h"
#include "ShadowPages.h"
#include "TableWriter.h"
#include "UsageMap.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace store::jet {

namespace {

CString Quoted(const CString& s) {
    return "'" + s + "'";
}

[[noreturn]] void Refuse(const CString& file, const CString& why, long code = daoerr::kNotSupported) {
    throw CDaoException(code, cp1251::Rus("Сжатие базы данных ") + Quoted(file) +
                                  cp1251::Rus(" невозможно: ") + why + ".");
}

[[noreturn]] void IoFailed(const CString& what, int error) {
    throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Сжатие базы данных не удалось: ") + what + ": " +
                                             SystemErrorText(error) +
                                             cp1251::Rus(". Исходный файл не изменен."));
}

// The new file is made under a name of its own in the target's folder, so
// that the rename that puts it in place stays within one file system.
struct TempFile {
    FileIo& io;
    std::string native;
    CString path;
    bool made = false;

    explicit TempFile(FileIo& fileIo) : io(fileIo) {}
    ~TempFile() { Remove(); }
    void Remove() {
        if (!made)
            return;
        // With the files a page file keeps beside it, which a failure
        // may have left.
        io.Unlink(native.c_str());
        io.Unlink(cp1251::ToUtf8(PageFile::JournalPath(path)).c_str());
        io.Unlink(cp1251::ToUtf8(ShadowPath(path)).c_str());
        io.Unlink(cp1251::ToUtf8(LockFilePath(path)).c_str());
        made = false;
    }
};

// "base.compact-123-0.mdb" beside "base.mdb": its journal, lock file and
// shadow file are its own.
std::string TempName(const std::string& target, int attempt) {
    const auto slash = target.rfind('/');
    auto dot = target.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = target.size();
    return target.substr(0, dot) + ".compact-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) +
           target.substr(dot);
}

// A compaction that was killed leaves its new file and the files beside it
// ("base.compact-<pid>-<n>.mdb", its journal, row moves, lock and shadow
// files): those of a process that is gone are removed before the next one
// starts. A process id taken again by another process only keeps them.
void RemoveLeftovers(FileIo& io, const std::string& target) {
    const auto slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos)
        dot = name.size();
    const std::string prefix = name.substr(0, dot) + ".compact-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (file.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = file.substr(prefix.size());
        const std::size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos || rest[digits] != '-')
            continue;
        const long pid = std::strtol(rest.substr(0, digits).c_str(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            gone.push_back(folder + "/" + file);
    }
    ::closedir(dir);
    for (const std::string& file : gone)
        io.Unlink(file.c_str());
}

// Pages that stay where they are: the header, the global map's row, every
// table definition (MSysObjects names each table by its page), the pages
// holding usage-map rows, and each index's root, which the definition
// names. Everything else is written anew, map pages too: only their map's
// row names them.
std::vector<bool> PagesThatStay(PageFile& file, const std::vector<TableDef>& defs) {
    std::vector<bool> stay(file.pageCount(), false);
    const auto mark = [&](PageNo p) {
        if (p < stay.size())
            stay[p] = true;
    };
    for (PageNo p = 0; p <= Catalog::kCatalogPage; ++p)
        mark(p);
    const auto markMap = [&](std::uint32_t mapRow) {
        if (mapRow != 0)
            mark(RowPointer::FromLE(mapRow).page);
    };
    for (const TableDef& def : defs) {
        for (PageNo p = def.page; p != 0 && p < stay.size() && !stay[p];) {
            stay[p] = true;
            p = file.Get(p)->View().U32(4);
        }
        markMap(def.ownedPages);
        markMap(def.freePages);
        for (const RealIndex& index : def.realIndexes) {
            mark(index.root);
            markMap(index.usageMap);
        }
        for (const LongValueMaps& maps : def.longValueMaps) {
            markMap(maps.ownedPages);
            markMap(maps.freePages);
        }
    }
    return stay;
}

// Takes every page out of a usage map but `keep`. The map is inline again,
// from page 0: a list's map pages, wherever they were, are free, and the
// copy makes those it needs among the lowest free pages.
void EmptyMap(PageFile& file, PageAllocator& allocator, std::uint32_t mapRow, PageNo keep = 0) {
    if (mapRow == 0)
        return;
    const RowPointer at = RowPointer::FromLE(mapRow);
    auto page = file.Modify(at.page);
    std::size_t size = 0;
    std::uint8_t* row = RowBytes(*page, file.format(), at.row, size);
    if (size < 5)
        ThrowDamaged(cp1251::Rus("недопустимая карта страниц на странице ") + std::to_string(at.page));
    std::fill(row, row + size, 0);
    if (keep)
        UsageMapWriter(file, allocator, mapRow).Add(keep);
}

// The rows of a table in natural order, as a reader scans them.
class StoredRows {
public:
    StoredRows(PageFile& file, const TableDef& def) : m_rows(file, def) {}
    // `at`: where the row is found (a moved row's first place).
    bool Next(Bytes& row, RowPointer& at) {
        if (!m_rows.Next(at, m_data))
            return false;
        row = m_data->bytes;
        return true;
    }

private:
    NaturalRows m_rows;
    std::optional<RowSlot> m_data;
};

// A row's columns as stored, a long value's data read in place of its field.
struct StoredColumns {
    std::vector<Bytes> data;
    std::vector<bool> present;
    std::vector<std::vector<std::uint8_t>> longValues;

    void Read(PageFile& file, const TableDef& def, const RowDecoder& decoder, Bytes row) {
        decoder.RawAll(row, data, present);
        longValues.resize(def.columns.size());
        for (std::size_t i = 0; i < def.columns.size(); ++i)
            if (present[i] && def.columns[i].IsLongValue()) {
                longValues[i] = ReadLongValue(file, data[i]);
                data[i] = Bytes(longValues[i].data(), longValues[i].size());
            }
    }
    bool operator==(const StoredColumns& other) const {
        if (present != other.present || data.size() != other.data.size())
            return false;
        for (std::size_t i = 0; i < data.size(); ++i)
            if (present[i] &&
                (data[i].size() != other.data[i].size() ||
                 !std::equal(data[i].data(), data[i].data() + data[i].size(), other.data[i].data())))
                return false;
        return true;
    }
};

// Where each row of a table went, old row to new, kept in a file beside
// the copy as pairs in the order of the old rows (which is also the order
// of the new ones), with the first old row of each block in memory: the
// copy's indexes take the original's entries, so that their keys stay as
// Access made them, pointing at the rows' new places.
class RowMoves {
public:
    RowMoves(FileIo& io, std::string native) : m_io(io), m_native(std::move(native)) {
        m_fd = m_io.Open(m_native.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (m_fd < 0)
            IoFailed(cp1251::Rus("рабочий файл не создан"), errno);
    }
    ~RowMoves() {
        m_io.Close(m_fd);
        m_io.Unlink(m_native.c_str());
    }
    RowMoves(const RowMoves&) = delete;
    RowMoves& operator=(const RowMoves&) = delete;

    void Clear() {
        m_pending.clear();
        m_firsts.clear();
        m_count = 0;
        m_loaded = SIZE_MAX;
    }
    void Add(RowPointer from, RowPointer to) {
        const auto a = static_cast<std::uint32_t>(from.Id()), b = static_cast<std::uint32_t>(to.Id());
        if (m_count % kPerBlock == 0)
            m_firsts.push_back(a);
        m_pending.push_back(a);
        m_pending.push_back(b);
        if (++m_count % kPerBlock == 0)
            Flush();
    }
    void Flush() {
        if (m_pending.empty())
            return;
        const std::size_t block = (m_count - 1) / kPerBlock;
        if (const int error = WriteFully(m_io, m_fd, reinterpret_cast<const std::uint8_t*>(m_pending.data()),
                                         m_pending.size() * 4, static_cast<off_t>(block * kBlockBytes)))
            IoFailed(cp1251::Rus("запись рабочего файла"), error);
        m_pending.clear();
    }
    bool Find(RowPointer from, RowPointer& to) {
        const auto a = static_cast<std::uint32_t>(from.Id());
        const auto it = std::upper_bound(m_firsts.begin(), m_firsts.end(), a);
        if (it == m_firsts.begin())
            return false;
        const std::size_t block = static_cast<std::size_t>(it - m_firsts.begin()) - 1;
        if (block != m_loaded) {
            const std::size_t pairs = std::min(kPerBlock, m_count - block * kPerBlock);
            m_block.resize(2 * pairs);
            if (ReadFully(m_io, m_fd, reinterpret_cast<std::uint8_t*>(m_block.data()), pairs * 8,
                          static_cast<off_t>(block * kBlockBytes)) != 0)
                IoFailed(cp1251::Rus("чтение рабочего файла"), errno ? errno : EIO);
            m_loaded = block;
        }
        std::size_t lo = 0, hi = m_block.size() / 2;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (m_block[2 * mid] < a)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == m_block.size() / 2 || m_block[2 * lo] != a)
            return false;
        to = RowPointer::FromId(m_block[2 * lo + 1]);
        return true;
    }

private:
    static constexpr std::size_t kPerBlock = 512, kBlockBytes = kPerBlock * 8;
    FileIo& m_io;
    std::string m_native;
    int m_fd = -1;
    std::vector<std::uint32_t> m_pending, m_firsts, m_block;
    std::size_t m_count = 0, m_loaded = SIZE_MAX;
};

// Table for table, the copy holds the original's rows in the same order,
// every column's stored bytes and every long value's data equal.
std::vector<std::string> CompareTables(PageFile& original, PageFile& copy,
                                       const std::vector<CatalogEntry>& tables) {
    std::vector<std::string> problems;
    for (const CatalogEntry& table : tables) {
        const TableDef a = ReadTableDef(original, table.TableDefPage());
        const TableDef b = ReadTableDef(copy, table.TableDefPage());
        const RowDecoder da(original, a), db(copy, b);
        StoredRows ra(original, a), rb(copy, b);
        StoredColumns ca, cb;
        Bytes rowA, rowB;
        RowPointer atA, atB;
        long n = 0;
        for (;; ++n) {
            const bool hasA = ra.Next(rowA, atA), hasB = rb.Next(rowB, atB);
            if (!hasA && !hasB)
                break;
            if (hasA != hasB) {
                problems.push_back(cp1251::ToUtf8(table.name) + ": the copy has " +
                                   (hasA ? "fewer" : "more") + " rows than the original");
                break;
            }
            ca.Read(original, a, da, rowA);
            cb.Read(copy, b, db, rowB);
            if (!(ca == cb)) {
                problems.push_back(cp1251::ToUtf8(table.name) + ": row " + std::to_string(n + 1) +
                                   " differs from the original");
                break;
            }
        }
        if (b.rowCount != static_cast<std::uint32_t>(n) || a.nextAutoNumber != b.nextAutoNumber)
            problems.push_back(cp1251::ToUtf8(table.name) + ": the copy's counters differ");
    }
    return problems;
}

} // namespace

CompactionResult CompactDatabase(const CString& source, const CString& target,
                                 const CompactionProgress& progress) {
    FileIo& io = CurrentFileIo();
    const bool inPlace = target.empty();
    // Through a symbolic link the file itself is read and, in place,
    // replaced; the link stays.
    const CString file = FileBehind(source);
    const CString into = inPlace ? file : target;
    const std::string nativeInto = cp1251::ToUtf8(into);
    struct stat st {};
    if (!inPlace && ::stat(nativeInto.c_str(), &st) == 0)
        Refuse(source, cp1251::Rus("файл ") + Quoted(target) + cp1251::Rus(" уже существует"));

    // Opened for writing, the source is locked against our other writers
    // and joins the Jet lock file for as long as the copy is made, which
    // refuses a file that Access has open; it is never written here.
    std::unique_ptr<PageFile> opened;
    try {
        opened = std::make_unique<PageFile>(file, false);
    } catch (const CDaoException& e) {
        if (e.m_nErrorCode != daoerr::kFileInUse)
            throw;
        CString why = e.GetErrorMessage();
        while (!why.empty() && (why.back() == '.' || why.back() == ' '))
            why.pop_back();
        Refuse(source, why, daoerr::kFileInUse);
    }
    PageFile& original = *opened;
    if (original.readOnly() && inPlace)
        Refuse(source, original.readOnlyReason(), daoerr::kNotUpdatable);

    CompactionResult result;
    result.sizeBefore = static_cast<std::uint64_t>(original.pageCount()) * original.format().pageSize;
    Catalog catalog(original);
    const std::vector<CatalogEntry>& tables = catalog.Definitions();
    std::vector<TableDef> defs;
    long total = 0;
    for (const CatalogEntry& table : tables) {
        defs.push_back(ReadTableDef(original, table.TableDefPage()));
        total += static_cast<long>(defs.back().rowCount);
    }

    // The copy of every page, under a name of its own.
    RemoveLeftovers(io, nativeInto);
    TempFile temp(io);
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp.native = TempName(nativeInto, attempt);
        fd = io.Open(temp.native.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            IoFailed(cp1251::Rus("новый файл не создан"), errno);
    }
    temp.made = true;
    temp.path = cp1251::FromUtf8(temp.native);
    if (inPlace) {
        // The copy takes the original's place: it keeps its owner, group
        // and permissions, so that whoever could open the original can open
        // it. One that cannot be given them (another user's file) is not
        // made.
        struct stat was {
        }, made{};
        int error = ::stat(nativeInto.c_str(), &was) == 0 && ::fstat(fd, &made) == 0 ? 0 : errno;
        bool owned = error == 0;
        if (owned && made.st_uid != was.st_uid)
            owned = ::fchown(fd, was.st_uid, was.st_gid) == 0;
        else if (owned && made.st_gid != was.st_gid)
            owned = ::fchown(fd, static_cast<uid_t>(-1), was.st_gid) == 0;
        if (error == 0 && owned && ::fchmod(fd, was.st_mode & 07777) != 0)
            error = errno;
        if (error != 0 || !owned) {
            io.Close(fd);
            if (!owned && error == 0)
                Refuse(source, cp1251::Rus("сжатый файл не может получить владельца и группу исходного; "
                                           "сожмите его от имени владельца или в другой файл"));
            IoFailed(cp1251::Rus("права нового файла не установлены"), error);
        }
    }
    {
        const std::size_t pageSize = original.format().pageSize;
        int error = 0;
        for (PageNo p = 0; p < original.pageCount() && error == 0; ++p)
            error = WriteFully(io, fd, original.Get(p)->bytes.data(), pageSize,
                               static_cast<off_t>(p) * static_cast<off_t>(pageSize));
        if (error == 0 && io.Sync(fd) != 0)
            error = errno;
        if (io.Close(fd) != 0 && error == 0 && errno != EINTR)
            error = errno;
        if (error)
            IoFailed(cp1251::Rus("запись нового файла"), error);
    }

    PageNo end = 0;
    {
        PageFile copy(temp.path, false);
        PageAllocator allocator(copy);
        // Every page but those that stay is free; the tables' maps are
        // emptied and their rows, long values and index entries written
        // again from the first free page on. The global map is made anew,
        // in the form that names every page of the file (its map pages,
        // when it needs them, among the lowest free pages).
        const std::vector<bool> stay = PagesThatStay(copy, defs);
        allocator.ForgetFreePages();
        for (PageNo p = Catalog::kCatalogPage + 1; p < copy.pageCount(); ++p)
            if (!stay[p])
                allocator.Free(p);
        for (const TableDef& def : defs) {
            EmptyMap(copy, allocator, def.ownedPages);
            EmptyMap(copy, allocator, def.freePages);
            for (const RealIndex& index : def.realIndexes)
                EmptyMap(copy, allocator, index.usageMap, index.root);
            for (const LongValueMaps& maps : def.longValueMaps) {
                EmptyMap(copy, allocator, maps.ownedPages);
                EmptyMap(copy, allocator, maps.freePages);
            }
        }

        long copied = 0;
        RowMoves moves(io, temp.native + "-rows");
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const CatalogEntry& table = tables[t];
            try {
                TableDef def = ReadTableDef(copy, table.TableDefPage());
                const RowDecoder decoder(copy, def);
                TableWriter writer(copy, allocator, def, decoder, table.name, IndexRulesOf(def));
                writer.StartCopy();
                const RowDecoder from(original, defs[t]);
                StoredRows rows(original, defs[t]);
                StoredColumns columns;
                Bytes row;
                RowPointer at;
                moves.Clear();
                const auto commitWhenMany = [&] {
                    if (copy.dirtyPages() + writer.PendingPages() >= 2048) {
                        writer.Sync();
                        copy.Commit();
                    }
                };
                while (rows.Next(row, at)) {
                    columns.Read(original, defs[t], from, row);
                    moves.Add(at, writer.InsertCopy(columns.data, columns.present));
                    ++copied;
                    commitWhenMany();
                    if (progress && copied % 1000 == 0)
                        progress(total > 0 ? static_cast<int>(copied * 100 / total) : 100, copied);
                }
                moves.Flush();
                for (std::size_t i = 0; i < defs[t].realIndexes.size(); ++i) {
                    IndexWalker entries(original, defs[t].realIndexes[i].root);
                    IndexEntry entry;
                    RowPointer moved;
                    while (entries.Next(entry)) {
                        if (!moves.Find(entry.row, moved))
                            ThrowDamagedRus("в индексе есть запись, которой нет в таблице");
                        writer.InsertCopyEntry(i, entry.key, moved);
                        commitWhenMany();
                    }
                }
                writer.Sync();
            } catch (const CDaoException& e) {
                if (e.m_nErrorCode == daoerr::kDiskIO)
                    throw;
                Refuse(source, cp1251::Rus("таблица ") + Quoted(table.name) +
                                   cp1251::Rus(" не переносится: ") + e.GetErrorMessage());
            }
        }
        copy.Commit();
        result.records = copied;
        result.tables = tables.size();

        // What no one uses holds nothing of the old data; the file ends
        // after the last page in use.
        const std::vector<bool> used = PagesInUse(copy);
        for (PageNo p = 0; p < used.size(); ++p)
            if (used[p])
                end = p + 1;
        // Committed as it goes, as the copying is: a file with many free
        // pages would otherwise hold them all in memory at once.
        for (PageNo p = Catalog::kCatalogPage + 1; p < end; ++p)
            if (!used[p]) {
                auto page = copy.Modify(p);
                std::fill(page->bytes.begin(), page->bytes.end(), 0);
                if (copy.dirtyPages() >= 2048)
                    copy.Commit();
            }
        copy.Commit();
    }
    {
        const std::size_t pageSize = original.format().pageSize;
        const int rw = io.Open(temp.native.c_str(), O_RDWR, 0);
        if (rw < 0)
            IoFailed(cp1251::Rus("новый файл не открыт"), errno);
        int error = 0;
        if (io.Truncate(rw, static_cast<off_t>(end) * static_cast<off_t>(pageSize)) != 0 || io.Sync(rw) != 0)
            error = errno;
        if (io.Close(rw) != 0 && error == 0 && errno != EINTR)
            error = errno;
        if (error)
            IoFailed(cp1251::Rus("запись нового файла"), error);
        result.sizeAfter = static_cast<std::uint64_t>(end) * pageSize;
    }
    // A compaction is for making a file smaller; one that would not (the
    // global map unable to name the pages it freed) keeps the original and
    // makes nothing.
    if (result.sizeAfter > result.sizeBefore)
        throw CDaoException(daoerr::kDiskIO,
                            cp1251::Rus("Сжатие базы данных ") + Quoted(source) +
                                cp1251::Rus(" не уменьшило бы ее (") + std::to_string(result.sizeBefore) +
                                cp1251::Rus(" байт, вышло бы ") + std::to_string(result.sizeAfter) +
                                cp1251::Rus("); исходный файл не изменен, новый не создан."));

    // The new file takes the original's place only once it is whole and
    // holds what the original holds.
    {
        PageFile copy(temp.path, true);
        std::vector<std::string> problems = CheckPageClaims(copy);
        for (const CatalogEntry& table : tables)
            for (std::string& p : CheckTable(copy, table))
                problems.push_back(cp1251::ToUtf8(table.name) + ": " + p);
        if (problems.empty())
            problems = CompareTables(original, copy, tables);
        if (!problems.empty())
            throw CDaoException(daoerr::kDamaged,
                                cp1251::Rus("Сжатие базы данных ") + Quoted(source) +
                                    cp1251::Rus(" прервано: новый файл не прошел проверку (") +
                                    cp1251::FromUtf8(problems.front()) +
                                    cp1251::Rus("). Исходный файл не изменен."));
    }
    if (io.Rename(temp.native.c_str(), nativeInto.c_str()) != 0)
        IoFailed(cp1251::Rus("новый файл не поставлен на место исходного"), errno);
    temp.made = false;
    if (const int error = SyncFolderOf(io, nativeInto))
        throw CDaoException(daoerr::kDiskIO, cp1251::Rus("Сжатая база данных записана в ") + Quoted(into) +
                                                 cp1251::Rus(", но папка не сохранена на диске: ") +
                                                 SystemErrorText(error) + ".");
    return result;
}

} // namespace store::jet
