#pragma once
// Every page the database's tables use, found from the catalog instead of
// the global map: each table's definition pages, the pages holding its
// usage maps and the map pages they refer to, the pages those maps mark
// (data, long-value and index pages) and the roots of its indexes; and the
// global map's own map pages. A page the global map calls free is checked
// against it before it is reused.
#include "PageFile.h"

#include <vector>

namespace store::jet {

// One flag per page of the file. Throws kDamaged.
std::vector<bool> PagesInUse(PageFile& file);

} // namespace store::jet
