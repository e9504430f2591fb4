#pragma once
// Memo and OLE values: a 12-byte field in the row (length, kind, row
// pointer) with the data inline, in one row of an LVAL page, or chained
// over several such rows.
#include "PageFile.h"
#include "TableDef.h"

#include <vector>

namespace store::jet {

// The value's bytes. Throws kDamaged for broken chains or lengths.
std::vector<std::uint8_t> ReadLongValue(PageFile& file, Bytes field);
// The LVAL rows the value takes, in chain order; none for a value kept in
// its row. Throws kDamaged as ReadLongValue does.
std::vector<RowPointer> LongValueRows(PageFile& file, Bytes field);
// The bytes of a value kept inline in the row itself, without a copy; false
// for one kept elsewhere. Throws kDamaged as ReadLongValue does.
bool InlineLongValue(Bytes field, Bytes& data);

} // namespace store::jet
