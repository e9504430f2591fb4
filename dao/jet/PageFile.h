#pragma once
// The file as an array of pages behind a bounded cache, and the database
// header of page 0.
//
// The cache is the one place pages enter memory. Readers take a
// shared_ptr<const Page> and may keep it across other reads: eviction only
// drops the cache's own reference. The writing side asks for a page with
// Modify(), which marks it dirty, and AllocatePage(), which extends the file.
// Dirty pages stay in memory until Commit(): the file itself only changes
// inside Commit, behind a rollback journal ("<db>-journal") holding the
// original pages, so that a crash at any moment leaves either the state of
// the previous Commit or the new one. Page 0 is held as stored (masked);
// Header keeps the unmasked copy.
//
// A file opened for writing is locked (flock) against other writers of this
// program; a file without write permission opens read-only.
#include "Bytes.h"
#include "Format.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace store::jet {

using PageNo = std::uint32_t;

struct Page {
    PageNo number = 0;
    std::vector<std::uint8_t> bytes;
    bool dirty = false;
    Bytes View() const { return Bytes(bytes.data(), bytes.size()); }
};
using PagePtr = std::shared_ptr<const Page>;

struct Header {
    Format format;
    int codePage = 0;
    int sortOrder = 0;        // 1033 = General
    int sortOrderVersion = 0; // Jet 4: 0 = General (legacy), 1 = new General
    bool hasPassword = false;
};

class PageFile {
public:
    // Throws kFileNotFound, kCannotOpen, kNotADatabase, kUnsupportedFormat,
    // kInvalidPassword, kFileInUse (another writer holds the file) or
    // kDamaged. A file that cannot be written opens read-only, with
    // readOnlyReason() saying why. A journal left by a crash is rolled back
    // first.
    PageFile(const CString& path, bool readOnly, std::size_t cachePages = 256);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    const Header& header() const { return m_header; }
    const Format& format() const { return m_header.format; }
    PageNo pageCount() const { return m_pageCount; }
    bool readOnly() const { return m_readOnly; }
    // Why a file asked for writing is read-only; empty otherwise.
    const CString& readOnlyReason() const { return m_readOnlyReason; }
    const CString& path() const { return m_path; }

    // Throws kDamaged for a page number past the end of the file.
    PagePtr Get(PageNo number);
    // A page of the expected type, or kDamaged naming what was expected.
    PagePtr GetTyped(PageNo number, std::uint8_t type, const char* whatUtf8);

    // Writing side: a private copy of the page, marked dirty and kept in
    // the cache in place of the clean one (a page already dirty is handed
    // out as it is). Throws kNotUpdatable on a read-only file.
    std::shared_ptr<Page> Modify(PageNo number);
    // A zeroed page past the end of the file, dirty; the file grows on
    // Commit.
    std::shared_ptr<Page> AllocatePage(std::uint8_t type);
    // Pages changed since the last Commit.
    std::size_t dirtyPages() const { return m_dirty.size(); }
    // Makes every change durable: journal of the original pages, fsync,
    // pages, fsync, journal removed. Throws kDiskIO; the changes then stay
    // pending and the file is as the journal restores it.
    void Commit();
    // Forgets every change since the last Commit.
    void Discard();

    // Tests: called after each page Commit writes into the database file,
    // with the count so far, so that a crash between two writes can be
    // simulated.
    static void SetCommitHook(std::function<void(std::size_t pagesWritten)> hook);
    static CString JournalPath(const CString& path);

private:
    void ReadRaw(PageNo number, std::uint8_t* into);
    void WriteRaw(const Page& page);
    void Touch(std::list<std::shared_ptr<Page>>::iterator it);
    void Insert(std::shared_ptr<Page> page);
    void EvictIfFull();
    void RollBackJournal(int fd);
    void NeedWritable() const;

    CString m_path;
    int m_fd = -1;
    bool m_readOnly = true;
    CString m_readOnlyReason;
    PageNo m_committedPages = 0; // pages the file had at the last Commit
    std::vector<std::shared_ptr<Page>> m_dirty;
    std::unordered_map<PageNo, std::shared_ptr<Page>> m_dirtyIndex;
    Header m_header;
    PageNo m_pageCount = 0;
    std::size_t m_capacity;
    std::list<std::shared_ptr<Page>> m_lru; // front = most recent
    std::unordered_map<PageNo, std::list<std::shared_ptr<Page>>::iterator> m_index;
};

// The RC4 stream Jet masks the header with; exposed for the writer and for
// tests that build a header.
void ApplyHeaderMask(std::uint8_t* headerPage, const Format& format);

} // namespace store::jet
