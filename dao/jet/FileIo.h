#pragma once
// Every operation the page file makes on its database file, its journal and
// their folder, behind one small interface: the system's calls by default,
// and in tests a layer that makes any one of them fail, so that each failure
// path of a commit is shown to keep the database whole.
//
// The calls keep the system's conventions: -1 (or a short count) with errno
// set on failure.
#include "platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace store::jet {

class FileIo {
public:
    virtual ~FileIo() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual int Close(int fd);
    virtual ssize_t Read(int fd, void* into, std::size_t size, off_t at);
    virtual ssize_t Write(int fd, const void* from, std::size_t size, off_t at);
    // One write of pieces that lie one after another in the file from `at`.
    virtual ssize_t WriteGathered(int fd, const struct iovec* parts, int count, off_t at);
    virtual int Sync(int fd);
    virtual int Truncate(int fd, off_t size);
    virtual int Unlink(const char* path);
    virtual int Rename(const char* from, const char* to);
    virtual int Stat(int fd, struct stat* st);
};

// The I/O that page files opened from now on use; the system's unless a
// test put its own in place. Returns the one it replaces.
FileIo& CurrentFileIo();
FileIo* UseFileIo(FileIo* io);

// The whole of a write or read, over short counts and interruptions: 0, or
// the errno of the failure (a write that stops short without one counts as
// a full disk). ReadFully gives -1 at the end of the file.
int WriteFully(FileIo& io, int fd, const std::uint8_t* data, std::size_t size, off_t at);
int ReadFully(FileIo& io, int fd, std::uint8_t* into, std::size_t size, off_t at);
// The same for pieces written one after another from `at`; `parts` is used
// up.
int WriteGatheredFully(FileIo& io, int fd, std::vector<struct iovec>& parts, off_t at);

// The file a path names, through a symbolic link: the journal, the shadow
// file and the lock file go beside it, where Access and every other path to
// the database look for them, and a compaction puts its new file in its
// place. Beside a link in another folder a live Access session would go
// unseen, and a journal would be missed by the next open made by the file's
// own name. A path that is no link (or a broken one) is given back as it is.
CString FileBehind(const CString& path);

// What an errno value means, in Russian, for the messages of a failed read,
// write or sync.
CString SystemErrorText(int error);

} // namespace store::jet
