#pragma once
// Chooses the engine by what the file holds, never by its name.
#include "Store.h"

#include <memory>

namespace store {

enum class FileKind { Missing, Jet, Sqlite, Accdb, Unknown };
FileKind DetectFileKind(const CString& path);

// Throws CDaoException: kFileNotFound, kNotADatabase, kUnsupportedFormat.
std::unique_ptr<Database> OpenDatabase(const CString& path, bool readOnly);

} // namespace store
