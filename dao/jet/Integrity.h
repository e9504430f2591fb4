#pragma once
// A full consistency check of tables in a Jet file: every live row is in
// every index it belongs to (IgnoreNulls keys aside) and every index entry
// points at a live row holding its key; entries are in order and each
// intermediate entry is the last one under its child; leaves are chained
// both ways; the usage maps agree with the pages (owned data pages, pages
// with room, index pages, long-value pages, nothing of the table marked
// free in the global map); data and long-value pages hold their rows back
// to back in row order, and data and index pages' free-space fields are
// right; each row's variable offsets are in order within it (and in Jet 3
// agree with its jump table); and the definition's row count and index
// entry counts match. Each row that
// moved is reached by exactly one pointer (other readers list its data as a
// record of its own otherwise), and each live row of a column's long-value
// pages belongs to exactly one record's value.
#include "Catalog.h"
#include "PageFile.h"

#include <string>
#include <vector>

namespace store::jet {

// Across the file: no page is used by two tables, two indexes or a table
// and an index (definitions, data, long-value and index pages, map pages,
// the global map's own), and no page in use is marked free in the global
// map.
std::vector<std::string> CheckPageClaims(PageFile& file);
// Problems found in one table, in UTF-8; empty when it is consistent.
// Access leaves the definition's distinct-key counts high after deletions;
// without `strictCounts` a count above the index's is let pass.
std::vector<std::string> CheckTable(PageFile& file, const CString& table, bool strictCounts = true);
// The same for a table as the catalog lists it (system tables included).
std::vector<std::string> CheckTable(PageFile& file, const CatalogEntry& table, bool strictCounts = true);
// Every user table of the file.
std::vector<std::string> CheckDatabase(const CString& path, bool strictCounts = true);

} // namespace store::jet
