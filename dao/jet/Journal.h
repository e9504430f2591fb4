#pragma once
// The rollback journal beside a database ("<db>-journal"): the pages a
// commit is about to overwrite, as they were at the last commit, and the
// page count the file had then. It is whole and on disk (file and folder
// synced) before the database file is touched, and removing it is the
// moment a commit takes effect; a journal found at open puts the file back.
//
// Layout: "VLMJRNL2", page size, page count, entry count (32-bit LE), then
// per entry the page number and the page, then a JournalSum of all that
// and "END!". A journal that is not whole was being written when the
// program stopped: the database had not been touched then. Journals that
// builds before this one left begin "VLMJRNL1" and end with an FNV-1a sum
// of their bytes instead; they are rolled back the same way.
#include "FileIo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace store::jet {

CString JournalPathOf(const CString& database);

// Syncs the folder holding `file`; 0, or the errno of the failure. A file
// system that cannot sync folders at all counts as done.
int SyncFolderOf(FileIo& io, const std::string& file);

// The journal's sum of what precedes it: 64-bit words in four lanes of
// multiplies and rotations, the bytes short of a whole block of 32 and the
// length mixed in at the end. The same bytes give the same sum however
// they are cut into calls of Add.
class JournalSum {
public:
    void Add(const std::uint8_t* bytes, std::size_t size);
    std::uint64_t Value() const;

private:
    static constexpr std::size_t kBlock = 32;
    void Block(const std::uint8_t* block);

    std::uint64_t m_lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                                0x082EFA98EC4E6C89ull};
    std::uint8_t m_carry[kBlock] = {};
    std::size_t m_carried = 0;
    std::uint64_t m_length = 0;
};

class JournalWriter {
public:
    // Creates the journal; one left behind is never overwritten. Throws
    // kDiskIO.
    JournalWriter(FileIo& io, const CString& database, std::uint32_t pageSize, std::uint32_t committedPages,
                  std::uint32_t entries);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // One original page. Throws kDiskIO.
    void Add(std::uint32_t number, const std::uint8_t* original);
    // Writes the end, syncs the journal, closes it and syncs its folder.
    // Throws kDiskIO.
    void Finish();
    // Closes and removes the journal (the database was not touched); a
    // journal that cannot be removed holds the pages as they still are.
    void Abandon() noexcept;

private:
    void Flush();
    [[noreturn]] void Fail(const char* whatUtf8, int error);

    FileIo& m_io;
    CString m_path;
    std::string m_native;
    int m_fd = -1;
    std::uint32_t m_pageSize;
    std::uint32_t m_expected, m_added = 0;
    JournalSum m_sum;
    off_t m_at = 0;
    std::vector<std::uint8_t> m_buffer;
};

enum class Rollback {
    None,       // no journal
    Done,       // the file is as at the last commit and the journal gone
    JournalKept // the file is as at the last commit, the journal could not be removed
};
// Puts the database back as its journal says and removes the journal; a
// journal that is not whole is only removed. Throws kDiskIO or kDamaged,
// leaving the journal in place, when it cannot be read or applied.
Rollback RollBackJournal(FileIo& io, const CString& database, int databaseFd);

} // namespace store::jet
