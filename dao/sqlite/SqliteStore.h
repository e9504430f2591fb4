#pragma once
#include "dao/Store.h"

#include <memory>

namespace store::sqlite {
// Opens an existing SQLite database file. Throws CDaoException.
std::unique_ptr<Database> Open(const CString& path, bool readOnly);
} // namespace store::sqlite
