#pragma once
// The file as an array of pages behind a bounded cache, and the database
// header of page 0.
//
// The cache is the one place pages enter memory. Readers take a
// shared_ptr<const Page> and may keep it across other reads: eviction only
// drops the cache's own reference. The writing side asks for a page with
// Modify(), which marks it dirty; dirty pages are written back when they are
// evicted or on Flush(), and AllocatePage() extends the file. Page 0 is held
// as stored (masked); Header keeps the unmasked copy.
#include "Bytes.h"
#include "Format.h"

#include <cstdint>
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
    // kInvalidPassword or kDamaged.
    PageFile(const CString& path, bool readOnly, std::size_t cachePages = 256);
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    const Header& header() const { return m_header; }
    const Format& format() const { return m_header.format; }
    PageNo pageCount() const { return m_pageCount; }
    bool readOnly() const { return m_readOnly; }

    // Throws kDamaged for a page number past the end of the file.
    PagePtr Get(PageNo number);
    // A page of the expected type, or kDamaged naming what was expected.
    PagePtr GetTyped(PageNo number, std::uint8_t type, const char* whatUtf8);

    // Writing side: a private copy of the page, marked dirty and kept in
    // the cache in place of the clean one.
    std::shared_ptr<Page> Modify(PageNo number);
    std::shared_ptr<Page> AllocatePage(std::uint8_t type);
    void Flush();

private:
    void ReadRaw(PageNo number, std::uint8_t* into);
    void WriteRaw(const Page& page);
    void Touch(std::list<std::shared_ptr<Page>>::iterator it);
    void Insert(std::shared_ptr<Page> page);
    void EvictIfFull();

    int m_fd = -1;
    bool m_readOnly = true;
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
