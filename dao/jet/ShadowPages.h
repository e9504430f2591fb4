#pragma once
// Readers beside the one writer: every reader sees the database as it was
// at one of the writer's commits, for as long as it reads, while the
// writer goes on committing about once a second.
//
// The writer rewrites pages in place (behind its rollback journal), so a
// reader that simply read the file could get a page half-written, or the
// pages of two commits mixed in one index walk. Making the writer wait for
// readers would stall an import for as long as an export runs, and a
// reader that only consulted the journal would see the commit under way,
// not the ones after it. So the writer keeps, for readers only, what a
// commit overwrites: copy on commit.
//
// Generations. Each commit has a number, larger than every one before it
// (the clock in milliseconds, or one past the last). The shadow file
// "<db>-shadow" holds the writer's count of them -- the commit started and
// the commit completed, and the page count then -- and the pages kept:
// records of (generation, page number, the page's bytes before that
// commit). Only the writer writes it; readers only read it.
//
// A reader takes a snapshot: the generation s of the last completed commit,
// at a moment no commit is under way. It says so by holding a shared lock
// on the database file at byte kReaderLocks + s. Then, for every page it
// reads from the database file, it looks at the shadow file afterwards: a
// record of that page with a generation above s, the earliest one, holds
// the page as it was at s; without one the file's page is that. The check
// after the read is what makes this safe: the writer publishes a record
// before it overwrites the page, so a read that met a new or half-written
// page always finds the record.
//
// The writer, before it overwrites page P in commit g, asks whether a
// reader needs P kept: one whose snapshot lies in [last(P), g), last(P)
// being the generation of P's latest record (0 for none). That is one lock
// probe over a range of the reader bytes, answered once per distinct
// last(P) in a commit. A reader's lock goes with its process, so a crashed
// reader holds nothing up. With no readers a commit costs three small
// writes of the shadow file's header (begun, published, done) and a probe
// or two; with readers it also writes the pages kept, which the journal
// has read anyway (no fsync: after a crash there is nothing to read for).
// The history goes (the file is cut back) at a commit that finds no reader
// whose snapshot is older than the newest record; the file itself goes
// when the writer leaves with no reader there, or with the last reader out
// after the writer.
//
// Taking a snapshot: read the header; wait while a commit is under way
// (started != completed and the writer still there); lock the byte of s;
// read the header again and start over unless it still says s, steady,
// for the same file. A commit that began before the lock shows in the
// second read; one that begins after it sees the lock. Without a shadow
// file there has been no writer since it last went: the snapshot is
// generation 0, and after every read the reader looks whether the file has
// appeared (a writer makes it, and writes its header, before it first
// overwrites a page, and finds the lock at generation 0 then). A look per
// read would cost a failed stat() each, half again the time of an export
// in an index's order; so a writer overwrites nothing until 10 ms after it
// opened the file, and a reader that found none skips the look for reads
// that end within 8 ms of it: any page such a read met was not yet
// overwritten. (Only a writer deletes the file, or the last reader with no
// writer there, so a writer that lives has had it open all along.)
//
// A writer gone with its commit under way (a crash; or alive, but stopped
// by a failure, when it gives up its lock) is put right by the next reader
// or writer, as the writer for that moment: its journal rolls the file
// back, and the commit counts as not done; without a journal the file is
// wholly in one state, and the commit counts as done.
//
// The writer stays single: it holds an exclusive lock on the byte
// kWriterLockByte of the database file. All of these bytes lie above
// 4 GiB, clear of Jet's own locks. A reader that cannot read an existing
// shadow file cannot follow a writer: it holds kBlindReaderByte instead, is
// refused while a writer is there, and a writer is refused while it reads.
//
// Readers and the writer must see one file: on one machine, or on a file
// server that keeps clients' caches coherent (SMB with oplocks). An NFS
// client's cache may serve a reader old pages.
#include "FileIo.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace store::jet {

using Generation = std::uint64_t;
using PageNo = std::uint32_t;

constexpr std::uint64_t kWriterLockByte = std::uint64_t{1} << 32;
constexpr std::uint64_t kBlindReaderByte = kWriterLockByte + 1;
constexpr std::uint64_t kReaderLocks = std::uint64_t{1} << 44; // + the snapshot's generation

CString ShadowPath(const CString& databasePath);

// Whether a reader that cannot follow a writer is reading.
bool BlindReaderPresent(int databaseFd);

// What the shadow file's header says.
struct ShadowState {
    Generation started = 0;   // the commit begun last
    Generation completed = 0; // the commit the file holds
    std::uint64_t pages = 0;  // the file's page count after `completed`
    std::uint64_t epoch = 0;  // counts the times the history was cut back
    std::uint64_t end = 0;    // where the published records end
    bool Steady() const { return started == completed; }
};

// The writing side; its owner holds kWriterLockByte.
class ShadowWriter {
public:
    // Opens or makes the shadow file. A commit that a writer now gone left
    // under way counts as done when its journal was gone (the file holds
    // it, or was never touched by it), as not done when the journal put
    // the file back before this. Throws kCannotOpen when the file can be
    // neither opened nor made, kDiskIO when it cannot be written.
    ShadowWriter(FileIo& io, const CString& databasePath, int databaseFd, std::uint32_t pageSize,
                 std::uint64_t pages, bool journalRolledBack);
    // Removes the file when no reader is there.
    ~ShadowWriter();
    ShadowWriter(const ShadowWriter&) = delete;
    ShadowWriter& operator=(const ShadowWriter&) = delete;

    // A commit begins: readers taking a snapshot wait from here on. Drops
    // the history when no reader needs any of it. Throws kDiskIO.
    Generation BeginCommit();
    // Whether a reader's snapshot needs page `page` as it is now.
    bool Needed(PageNo page);
    // Keeps the page's bytes as they are before this commit.
    void Keep(PageNo page, const std::uint8_t* bytes);
    // Makes the kept pages visible; from here the file may be overwritten.
    // Waits, the first time, until 10 ms after the shadow file was opened.
    // Throws kDiskIO.
    void Publish();
    // The file holds the commit (synced), `pages` long. Throws kDiskIO when
    // readers cannot be told: they then wait until this writer has gone.
    void EndCommit(std::uint64_t pages);
    // The commit failed and the file is as it was before it.
    void AbandonCommit() noexcept;

    const CString& path() const { return m_path; }
    const ShadowState& state() const { return m_state; }

private:
    void WriteHeader();
    void WritePending();

    FileIo& m_io;
    CString m_path;
    int m_fd = -1;
    int m_databaseFd = -1;
    std::uint32_t m_pageSize = 0;
    ShadowState m_state;
    Generation m_commit = 0;
    Generation m_newestRecord = 0;
    std::chrono::steady_clock::time_point m_overwriteFrom; // see Publish
    std::unordered_map<PageNo, Generation> m_lastKept;
    std::map<Generation, bool> m_neededSince; // this commit's probe answers
    std::string m_pending;                    // records not yet written
};

// The reading side: one snapshot, from construction to destruction.
class ShadowReader {
public:
    // Waits (up to `patienceMs`) for a commit under way to end, then takes
    // the snapshot. A commit left under way by a writer that is gone is
    // handed to `recover`, which puts the file back from the journal (and
    // says so) or cannot; the snapshot is then taken as the file is.
    // Throws kFileInUse when the writer's commit does not end in time, or
    // when there is a writer that this reader cannot follow, and passes on
    // what `recover` throws.
    ShadowReader(FileIo& io, const CString& databasePath, int databaseFd, std::uint32_t pageSize,
                 const std::function<bool()>& recover, int patienceMs = 60000);
    ~ShadowReader();
    ShadowReader(const ShadowReader&) = delete;
    ShadowReader& operator=(const ShadowReader&) = delete;

    Generation generation() const { return m_snapshot; }
    // The database's page count at the snapshot.
    std::uint64_t pages() const { return m_pages; }

    // Called after `bytes` were read from the database file for `page`:
    // puts the snapshot's page in their place when the writer has changed
    // the page since. Throws kDiskIO when a kept page cannot be read.
    void Settle(PageNo page, std::uint8_t* bytes, std::size_t size);

private:
    void Unregister();
    void CatchUp();

    FileIo& m_io;
    CString m_path;
    std::string m_native;
    int m_fd = -1;
    int m_databaseFd = -1;
    Generation m_snapshot = 0;
    std::uint64_t m_pages = 0;
    std::uint32_t m_pageSize = 0;
    bool m_registered = false;
    bool m_blind = false;
    std::uint64_t m_epoch = 0;
    std::uint64_t m_scanned = 0;
    std::unordered_map<PageNo, std::uint64_t> m_kept; // page -> record offset
    // Without a shadow file: reads that end before this need no look for one.
    std::chrono::steady_clock::time_point m_noWriterUntil;
};

} // namespace store::jet
