#pragma once
// Chooses the engine by what the file holds, never by its name; a server
// database is named by its connection URI ("postgresql://...").
#include "Store.h"

#include <memory>

namespace store {

enum class FileKind { Missing, Jet, Sqlite, Accdb, Unknown };
FileKind DetectFileKind(const CString& path);

// Throws CDaoException: kFileNotFound, kNotADatabase, kUnsupportedFormat,
// kConnectionFailed.
std::unique_ptr<Database> OpenDatabase(const CString& path, bool readOnly);

// A database's name as it may be shown, logged or stored in settings: a
// server URI without the password it may carry; a file path as it is.
CString ShownName(const CString& path);

} // namespace store
