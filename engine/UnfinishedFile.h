#pragma once
// The exchange file an export is writing, removed again unless the export
// finishes it (or the user stops it between two records), so that a failed
// export leaves no file that an import would take for a whole one.
//
// Only the file the export itself opened is removed: if its name has come
// to name something else meanwhile (the file was moved away or replaced),
// or names no regular file at all (a device), nothing is removed.
#include "platform/File.h"

#include <optional>
#include <string>

class UnfinishedFile {
public:
    // `file` has just been opened for writing; it must outlive this object.
    explicit UnfinishedFile(CFile& file);
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;
    // Closes the file if it is still open and, unless kept, removes it and
    // says so.
    ~UnfinishedFile();

    void Keep() { m_keep = true; }

private:
    CFile& m_file;
    std::optional<FileIdentity> m_identity;
    std::string m_native; // the name the file was created under, links followed
    bool m_keep = false;
};
