#pragma once
// Index keys exactly as Jet writes them into index entries, so that the
// reader can Seek by comparing bytes and the writer can insert entries in
// place. Each column contributes a flag byte (0x7F value / 0x00 Null, or
// 0x80 / 0xFF descending) and its value's bytes; descending columns are
// the bitwise complement. Entries compare as unsigned byte strings.
#include "IndexPages.h"
#include "dao/Store.h"

#include <optional>

namespace store::jet {

// Whether text keys of this column can be encoded; false for sort orders
// other than General.
bool CanEncodeText(const Header& header, const ColumnDef& column);

// Appends one column's part of a key. `value` is in the DAO form of the
// column's type (other numeric forms are converted). Throws CDaoException:
// kInvalidOperation for a sort order that cannot be encoded,
// kTypeConversion for a value that does not fit the column. Sets
// `impossible` when the value can never be stored in the column (such as
// more decimals than its scale), so a Seek for it finds nothing.
void AppendColumnKey(KeyBytes& out, const Header& header, const ColumnDef& column, const COleVariant& value,
                     bool ascending, bool& impossible);

// The key of a whole index for its columns' values.
KeyBytes EncodeIndexKey(const Header& header, const TableDef& def, const RealIndex& index, const Row& values,
                        bool* impossible = nullptr);
// The same into `out` (replacing what it held), keeping its room: a Seek
// makes one for every record of an import.
void EncodeIndexKey(KeyBytes& out, const Header& header, const TableDef& def, const RealIndex& index,
                    const Row& values, bool* impossible = nullptr);

// The key of an index for a whole row (`values` in definition order).
// Text columns take their text from `texts` where it holds one (the stored
// Unicode, which Windows-1251 values may have lost), else from the value.
KeyBytes EncodeRowKey(const Header& header, const TableDef& def, const RealIndex& index, const Row& values,
                      const std::vector<std::optional<std::u16string>>* texts);
// The same into `out` (replacing what it held), keeping its room.
void EncodeRowKey(KeyBytes& out, const Header& header, const TableDef& def, const RealIndex& index,
                  const Row& values, const std::vector<std::optional<std::u16string>>* texts);
// The same with the index's columns given by their positions in the
// definition's columns (IndexRule::columns), found once for the table
// instead of for every key.
void EncodeRowKey(KeyBytes& out, const Header& header, const TableDef& def, const RealIndex& index,
                  const std::vector<std::size_t>& positions, const Row& values,
                  const std::vector<std::optional<std::u16string>>* texts);

// A text column's part of a key from Unicode text (flag byte included),
// for callers that hold the text before it passes through Windows-1251.
void AppendTextKey(KeyBytes& out, const Header& header, const ColumnDef& column, const std::u16string& text,
                   bool ascending);

// Text alone (no flag byte), for tests and for the writer's comparisons.
KeyBytes EncodeGeneralText(const std::u16string& text, bool ascending);
KeyBytes EncodeGeneral97Text(const std::u16string& text, bool ascending);

} // namespace store::jet
