#pragma once
// The exchange file an export is writing, removed again unless the export
// finishes it (or the user stops it between two records), so that a failed
// export leaves no file that an import would take for a whole one.
//
// A regular file already under the name is replaced only when the export
// finishes: until then the export writes a new file beside it (in the same
// folder, with the old one's permissions) and renames it over the old one
// at the end, so that a failed export leaves the file that was there before
// as it was. Where no such file can be made (the folder is not writable, a
// name the code page cannot carry), the export writes into the file itself
// as before.
//
// Only the file the export itself opened is removed: if its name has come
// to name something else meanwhile (the file was moved away or replaced),
// or names no regular file at all (a device), nothing is removed.
#include "platform/File.h"

#include <optional>
#include <string>

class UnfinishedFile {
public:
    // `file` must outlive this object.
    explicit UnfinishedFile(CFile& file) : m_file(file) {}
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;
    // Closes the file if it is still open and, unless finished, removes
    // what the export wrote and says so.
    ~UnfinishedFile();

    // Opens the file for the export's writing under `path`; on failure
    // fills `error` and returns false.
    bool Open(const CString& path, CFileException& error);
    // The export is as far as it goes: the file is closed and takes its
    // name. False, said to the user, when that fails; the file that was
    // there before then stays.
    bool Finish();

private:
    void Discard();
    CFile& m_file;
    CString m_path;
    std::optional<FileIdentity> m_identity;
    std::string m_native;      // the name the file takes, links followed
    std::string m_replacement; // the file written beside the old one, if any
    bool m_finished = false;
};
