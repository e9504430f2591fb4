#pragma once
// A table definition (TDEF) as stored: columns in column-number order,
// the physical indexes with their B-tree roots, the logical indexes DAO
// shows, and where the table's usage map lives.
#include "PageFile.h"

#include <string>
#include <vector>

namespace store::jet {

// A row's address: data page and row number on it.
struct RowPointer {
    PageNo page = 0;
    std::uint8_t row = 0;
    static RowPointer FromLE(std::uint32_t v) { return {v >> 8, static_cast<std::uint8_t>(v & 0xFF)}; }
    std::int64_t Id() const { return (static_cast<std::int64_t>(page) << 8) | row; }
    static RowPointer FromId(std::int64_t id) {
        return {static_cast<PageNo>(id >> 8), static_cast<std::uint8_t>(id & 0xFF)};
    }
    bool operator==(const RowPointer&) const = default;
};

struct ColumnDef {
    CString name; // Windows-1251
    std::u16string unicodeName;
    std::uint8_t type = 0;
    std::uint16_t number = 0;   // position in the null mask
    std::uint16_t varIndex = 0; // position in the row's variable offset table
    std::uint16_t fixedOffset = 0;
    std::uint16_t length = 0; // bytes
    std::uint8_t flags = 0;
    std::uint8_t extFlags = 0;
    int sortOrder = 0;
    int sortVersion = 0;
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;

    bool IsFixed() const { return (flags & 0x01) != 0; }
    bool IsAutoLong() const { return (flags & 0x04) != 0; }
    bool IsAutoGuid() const { return (flags & 0x40) != 0; }
    bool IsLongValue() const { return type == 0x0B || type == 0x0C; }
};

// Bytes a fixed column of this type takes in a row; 0 for Boolean, which
// lives in the null mask.
std::size_t FixedColumnSize(const ColumnDef& column);

struct IndexColumn {
    std::uint16_t columnNumber = 0;
    bool ascending = true;
};

struct RealIndex {
    std::vector<IndexColumn> columns;
    std::uint32_t usageMap = 0;
    PageNo root = 0;
    std::uint8_t flags = 0; // 0x01 unique, 0x02 ignore nulls, 0x08 required
};

struct LogicalIndex {
    CString name;
    std::uint32_t number = 0;
    std::uint32_t realIndex = 0;
    std::int32_t relatedIndex = -1;
    std::uint8_t kind = 0; // 1 primary key, 2 foreign key
};

// The pages one memo or OLE column keeps its long values on.
struct LongValueMaps {
    std::uint16_t columnNumber = 0;
    std::uint32_t ownedPages = 0, freePages = 0;
};

struct TableDef {
    PageNo page = 0;
    std::uint32_t rowCount = 0;
    std::uint32_t nextAutoNumber = 0;
    std::uint8_t tableType = 0;
    std::uint16_t maxColumns = 0;
    std::uint16_t varColumns = 0;
    std::vector<ColumnDef> columns;
    std::vector<RealIndex> realIndexes;
    std::vector<LogicalIndex> indexes;
    std::uint32_t ownedPages = 0; // row pointer of the owned-pages map
    std::uint32_t freePages = 0;
    std::vector<LongValueMaps> longValueMaps;

    const ColumnDef* ColumnByNumber(std::uint16_t number) const;
};

// Reads the definition starting at `page`, following its continuation
// pages. Throws kDamaged.
TableDef ReadTableDef(PageFile& file, PageNo page);

// A name as stored in a definition: Jet 4 UCS-2 (byte count first), Jet 3
// one byte count and code-page text.
std::u16string ReadName(const Bytes& buf, std::size_t& pos, const Header& header);

} // namespace store::jet
