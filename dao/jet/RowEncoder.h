#pragma once
// Building rows from DAO values: the column count, fixed columns at their
// offsets, variable columns with their offset table and end offset (Jet 4
// two bytes each; Jet 3 one byte, with a jump table for each further 256
// bytes of the row), the null mask (which also holds Boolean values), and
// memo and OLE values inline, on one long-value row or chained over several
// pages. Jet 4 text is UCS-2, compressed where the column allows it; Jet 3
// text is one byte a character in the database's code page. Fixed-length
// text and binary values fill their whole field.
//
// Writing is split so that nothing reaches a page before the row is known
// to be acceptable: Prepare checks and converts every value and fixes the
// row's size, Build writes the long values and assembles the bytes.
#include "PagesWithRoom.h"
#include "TableDef.h"
#include "UsageMap.h"
#include "dao/Store.h"

#include <map>
#include <memory>
#include <string_view>

namespace store::jet {

// Text in Jet 4's compressed form when every character fits one byte and
// that is shorter, else UCS-2.
void EncodeJet4Text(const std::u16string& text, bool allowCompression, std::vector<std::uint8_t>& out);
// The same for a text in Windows-1251.
void EncodeJet4Text(std::string_view cp1251Text, bool allowCompression, std::vector<std::uint8_t>& out);

class LongValueWriter {
public:
    LongValueWriter(PageFile& file, PageAllocator& allocator, const TableDef& def);
    // Stores a value outside its row and fills the row's 12-byte field.
    void Write(const ColumnDef& column, const std::vector<std::uint8_t>& data, std::uint8_t field[12]);
    // One row of a value of the column that is no longer used: deleted, and
    // its room given back to its page.
    void Free(const ColumnDef& column, RowPointer row);
    // After the page file dropped its changes.
    void Reset();
    // Values go onto pages one after the other, as a copy writes them.
    void FillInTurn();

private:
    PagesWithRoom& PagesOf(const ColumnDef& column);
    RowPointer AddRow(PagesWithRoom& pages, const std::uint8_t* head, std::size_t headSize,
                      const std::uint8_t* data, std::size_t size);

    PageFile& m_file;
    PageAllocator& m_allocator;
    const TableDef& m_def;
    std::map<std::uint16_t, std::unique_ptr<PagesWithRoom>> m_columns;
    PagesWithRoom m_shared; // columns without maps of their own
    bool m_inTurn = false;
};

class RowEncoder {
public:
    RowEncoder(PageFile& file, const TableDef& def);

    // Prepares the row of `values` (one per column, in definition order)
    // and gives them back as exactly what will read back: `values` itself
    // when they are in that form already, else a copy of the encoder's own
    // that holds the stored forms (valid until the next Prepare). Throws
    // kTypeConversion or kFieldTooSmall, and kInvalidOperation for a row
    // longer than a page can hold.
    // Columns marked in `keep` are neither checked nor converted: they keep
    // their bytes in `stored` as Keep takes them (a change that leaves
    // them alone).
    const Row& Prepare(const Row& values, const std::vector<std::uint8_t>* keep = nullptr,
                       const std::vector<Bytes>* stored = nullptr);
    // Keeps a column's stored bytes as they are (for a long value, its
    // field with any inline data), when a change leaves its value alone.
    void Keep(std::size_t column, Bytes stored);
    // In place of Prepare, for a copy of a stored row: every column's bytes
    // as stored (definition order), a long value's as its data, which
    // Build writes anew; `present` false for Null, for a Boolean its value.
    void PrepareCopy(const std::vector<Bytes>& data, const std::vector<bool>& present);
    // Fixes the row's layout and size; after Prepare and any Keep.
    void Layout();
    // The size Build will produce (before padding).
    std::size_t Size() const { return m_size; }
    // Writes long values that do not stay inline and assembles the row,
    // padded to at least `minSize` bytes.
    void Build(LongValueWriter& longValues, std::size_t minSize, std::vector<std::uint8_t>& out);

private:
    // A column's bytes into its place: m_data, or the fixed part.
    void PutData(std::size_t column, Bytes data);
    // The whole row for `base` bytes of everything but a jump table.
    std::size_t RowSize(std::size_t base) const;
    // The null mask and the variable columns' offsets, end and count.
    std::size_t TrailerSize() const;

    PageFile& m_file;
    const TableDef& m_def;
    // The fixed columns and the variable ones (by varIndex), with what
    // Build asks of each, packed: every row asks it of every column, and
    // the definitions are large.
    struct Placed {
        std::size_t column; // in definition order
        std::uint16_t number, varIndex;
        bool longValue;
    };
    std::vector<Placed> m_fixedPlaced, m_varPlaced;
    // The variable columns again, in definition order (the order long
    // values are given room in the row).
    std::vector<Placed> m_varInDefinition;
    std::size_t m_fixedEnd = 0, m_varCount = 0, m_columnCount = 0;
    // Per column (definition order): stored bytes, or a long value's data;
    // a fixed column's bytes are in m_fixedArea instead, at its offset (the
    // row's fixed part as it will be, zero where a value is Null).
    std::vector<std::vector<std::uint8_t>> m_data;
    std::vector<std::uint8_t> m_fixedArea;
    // One byte each rather than bits: set and read for every column of
    // every row.
    std::vector<std::uint8_t> m_present, m_inline, m_kept;
    // A fixed column's bytes (Booleans aside, which have none), else
    // kNotFixed.
    static constexpr std::size_t kNotFixed = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_fixedSize;
    // A fixed column of a number or date type: the value kind it takes,
    // and its offset in the fixed part; VT_BOOL for a Boolean; else
    // VT_EMPTY.
    struct FixedNumber {
        VARTYPE vt = VT_EMPTY;
        std::size_t offset = 0;
    };
    std::vector<FixedNumber> m_fixedNumbers;
    std::size_t m_size = 0;
    // Where Layout found the row's data to end (its variable data after the
    // fixed part); 0 once Build has used it, so that a Build needs its own
    // Layout.
    std::size_t m_dataEnd = 0;
    Row m_formed; // Prepare's copy of a row not in its stored form
    // Prepare's texts on their way to the stored form, and Build's null
    // mask and variable offsets, kept from row to row.
    std::string m_jet3Text;
    std::vector<std::uint8_t> m_nulls;
    std::vector<std::size_t> m_offsets;
    std::vector<std::size_t> m_outOfRow; // Layout's long values, kept likewise
};

// Appends a row to a data page; false when it does not fit (or the page
// has 255 rows). The page's free-space field follows.
bool AppendRow(Page& page, const Format& f, const std::uint8_t* data, std::size_t size, std::uint16_t flags,
               int& rowNumber);
// Room left on a data page for one more row's bytes.
std::size_t RoomOnPage(const Page& page, const Format& f);

} // namespace store::jet
