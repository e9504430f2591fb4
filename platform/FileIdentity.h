#pragma once
// Which file a path names, told by device and inode, so that two names of
// one file (hard links, symbolic links, "." and "..") are known as one, and
// the name a file that is not there yet will get.
#include "Types.h"

#include <optional>
#include <string>
#include <sys/types.h>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file the path names now, symbolic links followed; nothing when the
// path names no file.
std::optional<FileIdentity> IdentityOfPath(const CString& path);

// The absolute native (UTF-8) name that a file opened through `path` gets:
// the folders resolved, and a symbolic link at the end followed even when
// what it points at is not there yet (opening it for writing creates that).
std::string ResolvedNativePath(const CString& path);
