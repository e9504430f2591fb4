#pragma once
// Turns a stored row into DAO values: the column count, fixed columns,
// the variable offset table (Jet 3's one-byte offsets with their jump
// table, Jet 4's two-byte ones), the null mask, and each type's value form.
#include "TableDef.h"
#include "dao/Store.h"

namespace store::jet {

class RowDecoder {
public:
    RowDecoder(PageFile& file, const TableDef& def);

    // All columns of the definition, in its column order.
    void Decode(Bytes row, Row& out) const;
    // Where a column's stored bytes lie in its row, as RawAll finds them.
    struct ColumnSpan {
        static constexpr std::uint32_t kNull = 0xFFFFFFFF;    // not present
        static constexpr std::uint32_t kNoBytes = 0xFFFFFFFE; // present, no bytes (a Boolean's true)
        std::uint32_t offset = kNull;                         // from the row's start
        std::uint32_t size = 0;
    };
    // The same, and where every column lies.
    void Decode(Bytes row, Row& out, std::vector<ColumnSpan>& spans) const;
    // One column; used for catalog rows and index checks.
    COleVariant DecodeColumn(Bytes row, const ColumnDef& column) const;
    // The column's stored bytes (a long value's 12-byte field, not its
    // data); false for Null. Booleans give no bytes: their value is the
    // null-mask bit, returned as presence.
    bool RawColumn(Bytes row, const ColumnDef& column, Bytes& data) const;
    // Every column's stored bytes at once (definition order); `present`
    // false for Null.
    void RawAll(Bytes row, std::vector<Bytes>& data, std::vector<bool>& present) const;
    // A text column's stored Unicode text, before it passes through
    // Windows-1251; false for Null.
    bool RawText(Bytes row, const ColumnDef& column, std::u16string& text) const;
    // Where each variable column's data starts, the end of the data last;
    // empty for a table without variable columns.
    std::vector<std::uint16_t> VariableOffsets(Bytes row) const;

private:
    struct Layout {
        std::size_t columnCount = 0;
        Bytes nullMask;
        // varCount + 1 offsets, the last is the end: Jet 4 keeps them as
        // two-byte words read where they stand (from offsetTableEnd
        // backwards), Jet 3's one-byte ones are worked out into varOffsets.
        std::size_t offsetCount = 0;
        std::size_t offsetTableEnd = 0;
        std::vector<std::uint16_t> varOffsets;
        std::size_t Offset(Bytes row, std::size_t i) const {
            return varOffsets.empty() ? row.U16(offsetTableEnd - 2 * i) : varOffsets[i];
        }
    };
    Layout Parse(Bytes row) const;
    // Decode, with the spans when `kSpans`.
    template <bool kSpans> void DecodeAll(Bytes row, Row& out, std::vector<ColumnSpan>* spans) const;
    COleVariant Value(Bytes row, const Layout& layout, const ColumnDef& column) const;
    void ValueInto(Bytes row, const Layout& layout, const ColumnDef& column, COleVariant& value) const;
    bool Locate(Bytes row, const Layout& layout, const ColumnDef& column, Bytes& data) const;

    // Where each column of the definition lies in a row, worked out once:
    // Decode runs for every row a walk or a seek reads.
    struct ColumnPlace {
        const ColumnDef* column = nullptr;
        std::uint8_t type = 0;
        std::uint16_t number = 0;
        bool fixed = false;
        std::size_t fixedAt = 0;   // fixed: from the row's start
        std::size_t fixedSize = 0; // fixed: bytes
        std::uint16_t varIndex = 0;
        bool fixedNumber = false; // a fixed column of a number or date type
    };
    static ColumnPlace PlaceOf(const ColumnDef& column, std::size_t columnCountSize);
    bool LocatePlaced(Bytes row, const Layout& layout, const ColumnPlace& place, Bytes& data) const;
    // A located column's value written over `value`.
    void Put(bool present, const ColumnDef& column, Bytes data, COleVariant& value) const;

    PageFile& m_file;
    const TableDef& m_def;
    bool m_hasVar = false;
    std::vector<ColumnPlace> m_places;
};

// The value of a stored field's bytes for a column type (fixed and
// variable alike); long values are read through `file`.
COleVariant DecodeValue(PageFile& file, const ColumnDef& column, Bytes data);
// The same into `value`, written over what it held.
void DecodeValueInto(PageFile& file, const ColumnDef& column, Bytes data, COleVariant& value);
CString FormatGuid(Bytes sixteen);

} // namespace store::jet
