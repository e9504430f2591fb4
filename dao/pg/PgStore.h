#pragma once
#include "dao/Store.h"

#include <memory>

namespace store::pg {
// Connects to the database a libpq URI names (Windows-1251 as the program
// holds it). Throws CDaoException.
std::unique_ptr<Database> Open(const CString& uri, bool readOnly);
} // namespace store::pg
