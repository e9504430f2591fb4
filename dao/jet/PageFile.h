#pragma once
// The file as an array of pages behind a bounded cache, and the database
// header of page 0.
//
// The cache is the one place pages enter memory. Readers take a
// shared_ptr<const Page> and may keep it across other reads: eviction only
// drops the cache's own reference. The writing side asks for a page with
// Modify(), which marks it dirty, and AllocatePage(), which extends the file.
// Dirty pages stay in memory until Commit(): the file itself only changes
// inside Commit, behind a rollback journal (Journal.h) holding the original
// pages, so that a crash at any moment leaves either the state of the
// previous Commit or the new one. A Commit that fails leaves the file as
// the last one did (or, when even that cannot be written, the journal that
// puts it back at the next open) and stops all writing for the rest of the
// run: pages written by half a commit are never taken for originals. Page 0
// is held as stored (masked); Header keeps the unmasked copy.
//
// Opened for reading, the file is a snapshot (ShadowPages.h): every page
// read is as it was at the writer's last commit before the open, for as
// long as the PageFile lives, whatever the writer commits meanwhile.
// Opened for writing, it is the one writer: it holds the writer's lock,
// joins the Jet lock file (LockFile.h) so that Access users see it there,
// and keeps for readers what its commits overwrite. A file without write
// permission opens read-only. Every file operation on the database, its
// journal and its shadow file goes through FileIo.
#include "Bytes.h"
#include "FileIo.h"
#include "Format.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace store::jet {

using PageNo = std::uint32_t;
class LockFileSession;
class ShadowReader;
class ShadowWriter;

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
    // kInvalidPassword, kDamaged, or kFileInUse: for writing, when another
    // writer holds the file or Access users have it open; for reading, when
    // the writer's commit does not end in time. A file that cannot be
    // written opens read-only, with readOnlyReason() saying why. A journal
    // left by a crash is rolled back first.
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
    // Pages first .. first + count - 1 into `into` (count pages long), each
    // as Get would give it, in one read of the file and past the cache: a
    // scan that needs many pages once each neither copies them one by one
    // nor pushes out the pages others keep using. Throws as Get does.
    void ReadPages(PageNo first, PageNo count, std::uint8_t* into);

    // Writing side: a private copy of the page, marked dirty and kept in
    // the cache in place of the clean one (a page already dirty is handed
    // out as it is). Throws kNotUpdatable on a read-only file.
    std::shared_ptr<Page> Modify(PageNo number);
    // As Modify, for a writer that sets every byte of the page itself: what
    // the page held is not read (a page already dirty is handed out as it
    // is, with its bytes).
    std::shared_ptr<Page> Overwrite(PageNo number);
    // A zeroed page past the end of the file, dirty; the file grows on
    // Commit.
    std::shared_ptr<Page> AllocatePage(std::uint8_t type);
    // Pages changed since the last Commit.
    std::size_t dirtyPages() const { return m_dirty.size(); }
    // Makes every change durable: the journal of the original pages and
    // its folder synced, the pages, the file synced, the journal removed
    // (the moment the commit takes effect), the folder synced. Throws
    // kDiskIO, saying what became of the file, or kFileInUse when Access
    // users have come in since the file was opened; the database is then
    // broken (see broken()) and the caller discards its changes. A commit
    // still in the background ends first (see Land).
    void Commit();
    // As Commit, but only what has to be done before the next change is
    // done here (a commit before it ended, the Access users asked, the
    // changed pages taken over); the journal, the pages, the syncs and the
    // journal's removal follow on a thread of their own while the caller
    // goes on changing pages in memory. Nothing else touches the files
    // until Land: every later Commit, CommitInBackground, Discard and the
    // destructor waits for it first. Throws kFileInUse or kDiskIO (from
    // NeedWritable) before anything was taken over, or what Land throws.
    void CommitInBackground();
    // A commit in the background is under way or ended unseen.
    bool inFlight() const { return m_tail != nullptr; }
    // Pages the commit in the background still holds in memory (those not
    // yet written to the file).
    // The pages it has written by now are let go first, so that they are
    // not held until it lands.
    std::size_t pagesInFlight() { return m_tail ? m_tail->pages.size() - ReleaseWritten() : 0; }
    // It has ended (Land then waits for nothing).
    bool tailDone() const { return m_tail && m_tail->done.load(std::memory_order_acquire); }
    // Waits for the commit in the background and takes in what became of
    // it: commits() counts it once it took effect. One that failed after
    // touching the file is put back from its journal here, not by its
    // thread, so that until now the owner's reads find the commit's pages;
    // it throws what Commit would have (the file is then as its last whole
    // commit left it, or torn, as after a failed Commit), and the database
    // is broken: every change made since it was handed over is gone too.
    void Land();
    // Forgets every change since the last Commit (a commit in the
    // background is landed first; its failure only breaks the file).
    void Discard();

    // A Commit failed: every later change or Commit is refused.
    bool broken() const { return m_broken; }
    // Commits that took effect since the file was opened (one whose last
    // folder sync failed counts: its pages are in place and its journal is
    // gone).
    std::uint64_t commits() const { return m_commits; }

    static CString JournalPath(const CString& path);

private:
    // What writing one commit came to: the thread that owns the page file
    // takes it in (TakeIn), whichever thread did the writing.
    struct Outcome {
        bool tookEffect = false; // the journal is gone: the file holds the commit
        bool torn = false;       // failed, and could not be put back
        // The file was touched and then the commit failed: what to say
        // once the owner has put it back (TakeIn), not the writing thread,
        // so that nothing changes the file under the owner's reads.
        CString rollBack;
        std::exception_ptr error;
    };
    // One commit's pages, from the moment they are taken over until the
    // owner has taken in its outcome. The pages are no longer changed:
    // a later change makes a copy (Modify), so the writing thread reads
    // them while the owner reads them too. Once pages[0 .. written) are in
    // the file (written, not yet synced: reads see them), the owner reads
    // those from the file again and lets the tail's copies go, so that a
    // commit in flight holds no more memory than it must. The owner alone
    // touches the elements of `pages` from then on, and the index.
    struct Tail {
        std::vector<std::shared_ptr<Page>> pages;      // in order
        std::unordered_map<PageNo, std::size_t> index; // page -> its place in pages
        std::atomic<std::size_t> written{0};
        // The file's end as the pages written so far leave it (stored
        // before `written`): pages up to it are read from the file in one
        // call, those still in the tail put over them.
        std::atomic<PageNo> writtenEnd{0};
        std::size_t released = 0; // pages[0 .. released) let go (the owner's)
        PageNo before = 0;        // pages the file had at the last commit
        PageNo after = 0;         // and will have after this one
        Outcome outcome;
        std::atomic<bool> done{false};
        std::thread thread;
    };

    // `count` pages from `number` on, as the file holds them.
    void ReadRaw(PageNo number, std::uint8_t* into, PageNo count = 1);
    // What reading says after a failed commit that could not be undone.
    [[noreturn]] void ThrowTorn() const;
    void Touch(std::list<std::shared_ptr<Page>>::iterator it);
    void Insert(std::shared_ptr<Page> page);
    void EvictIfFull();
    // A page not in the cache, read into the oldest one when the cache is
    // full and no reader holds that one.
    PagePtr ReadOverOldest(PageNo number);
    void NeedWritable() const;
    // Throws kDamaged for a page past the end of the file.
    void NeedInFile(PageNo number) const;
    // A page from here on changed: the cache forgets its clean copy (whoever
    // holds that keeps it), and it is kept until Commit, so that no half-done
    // change reaches the file.
    void Pin(const std::shared_ptr<Page>& page);
    void BecomeTheWriter();
    // Rolls back the journal of a writer that is gone, as the writer for a
    // moment; false when another writer is there or the file cannot be
    // written. Throws kFileInUse, touching nothing, while Access has the
    // file open.
    bool PutBackACrashedCommit();
    void LetGo() noexcept;
    // A commit failed: no more writing, and the writer's lock goes.
    void StopWriting() noexcept;
    // The changed pages become a commit's: they go into the cache as they
    // will be in the file, and reads that miss the cache find them in the
    // tail until it has landed. Throws, taking nothing, as Commit refuses.
    std::unique_ptr<Tail> TakeOver();
    // Everything of a commit that touches the files; on any thread, with
    // nothing else touching them meanwhile. Reads and writes no member the
    // owner changes while it runs.
    Outcome WriteCommit(Tail& tail);
    void WriteJournal(const Tail& tail);
    // Lets go of the tail's copies of the pages written by now; how many
    // those are (the same count for every look at the tail that follows,
    // so that a page the thread writes meanwhile still has its copy).
    std::size_t ReleaseWritten();
    // The commit in flight's copy of a page that is not among its first
    // `written` pages (the file has those); null when the file has it or
    // it is not the commit's. The owner's.
    PagePtr TailPage(PageNo number, std::size_t written) const;
    // The owner takes in what became of a commit; throws its failure.
    void TakeIn(std::unique_ptr<Tail> tail);
    // Gives up the writer's lock (see StopWriting), on any thread.
    void UnlockWriter() noexcept;
    // After the file was touched by a commit that then failed: puts it back
    // from the journal now if it can, and throws saying which it did.
    [[noreturn]] void FailAfterTouching(const CString& what, Outcome& outcome);

    FileIo& m_io;
    CString m_path;
    int m_fd = -1;
    bool m_fdWritable = false;
    bool m_journalRolledBack = false; // at the open, for writing
    bool m_readOnly = true;
    CString m_readOnlyReason;
    bool m_broken = false;
    bool m_torn = false; // a failed commit could not be undone until the next open
    std::uint64_t m_commits = 0;
    PageNo m_committedPages = 0; // pages the file had at the last Commit
    std::vector<std::shared_ptr<Page>> m_dirty;
    std::unordered_map<PageNo, std::shared_ptr<Page>> m_dirtyIndex;
    Header m_header;
    PageNo m_pageCount = 0;
    std::size_t m_capacity;
    std::list<std::shared_ptr<Page>> m_lru;   // front = most recent
    std::unique_ptr<ShadowReader> m_snapshot; // reading
    std::unique_ptr<ShadowWriter> m_shadow;   // writing
    std::unique_ptr<LockFileSession> m_lockFile;
    std::unordered_map<PageNo, std::list<std::shared_ptr<Page>>::iterator> m_index;
    std::unique_ptr<Tail> m_tail; // a commit in the background
};

// The RC4 stream Jet masks the header with; exposed for the writer and for
// tests that build a header.
void ApplyHeaderMask(std::uint8_t* headerPage, const Format& format);

} // namespace store::jet
