#pragma once
#include "dao/Store.h"

#include <cstddef>
#include <memory>

namespace store::jet {
// Pages each database opened from now on keeps in its cache. Tests make it
// small, so that pages go out of it and are read from the file again.
inline std::size_t& CachePagesSetting() {
    static std::size_t pages = 256;
    return pages;
}
// Opens an existing Jet 3 or Jet 4 .mdb file. Throws CDaoException.
std::unique_ptr<Database> Open(const CString& path, bool readOnly);
} // namespace store::jet
