#pragma once
// Compacting a Jet file: a new file that holds only what is live, written
// beside the target and put in its place (renamed over it, the file and its
// folder synced) only once it passes our integrity check and reads, table
// for table and row for row, as the original does.
//
// Every table keeps its definition on the page it had: MSysObjects names
// each table by that page number, and whatever else names a table
// (permissions, relationships, queries, Access's own objects) does so by
// name or by that id, so nothing that refers to a table needs to change, in
// the system tables this program knows and in those it does not. Every
// object that is not a table is rows of a system table, copied as the rest.
// The header, page 1 (the global map's row), the pages of usage-map rows
// and the roots of the indexes keep their places as well. Every other page
// is written anew, the global map's own map pages among them:
// each table's rows back to back in their order (a row that had moved is in
// one piece again), their long values, and every index, its pages filled in
// key order with the original's own entries pointing at the rows' new
// places. Rows, long values and keys are copied as stored, so that no value
// passes through a conversion and every key stays as Access made it. The
// file ends after the last page in use; pages left free between are zeroed.
// Jet 4 and Jet 3 files alike, each into a file of its own format.
#include "platform/Types.h"

#include <cstdint>
#include <functional>

namespace store::jet {

struct CompactionResult {
    std::uint64_t sizeBefore = 0, sizeAfter = 0;
    std::size_t tables = 0; // with a definition, the system ones included
    long records = 0;       // of all of them
};

// Told how far the work is (percent, records copied so far).
using CompactionProgress = std::function<void(int percent, long records)>;

// Compacts `source` into a new file `target`, or in its own place when
// `target` is empty. Refuses a file that another writer has open (or Access:
// a lock file beside it), one that cannot be written, a target that exists,
// and a file with a table it cannot carry yet (naming it); on every refusal,
// failure and fault the source stays as it was and no new file is left
// behind. Throws CDaoException with a Russian message.
CompactionResult CompactDatabase(const CString& source, const CString& target,
                                 const CompactionProgress& progress);

} // namespace store::jet
