#pragma once
#include "dao/Store.h"

#include <memory>

namespace store::jet {
// Opens an existing Jet 3 or Jet 4 .mdb file. Throws CDaoException.
std::unique_ptr<Database> Open(const CString& path, bool readOnly);
} // namespace store::jet
