#pragma once
// Where things live in Jet 3 (Access 97) and Jet 4 (Access 2000-2003)
// pages. Both versions share one layout idea; only widths and offsets
// differ, so the readers take a Format and never test the version inline.
#include <cstddef>
#include <cstdint>

namespace store::jet {

struct Format {
    int version = 4; // 3 or 4
    int pageSize = 4096;

    // Database header (page 0).
    int maskedHeaderOffset = 0x18;
    int maskedHeaderLength = 128;
    int passwordOffset = 0x42;
    int passwordLength = 40;
    int creationDateOffset = 0x72; // -1 when the password has no extra mask
    int sortOrderOffset = 0x6E;
    int sortOrderLength = 4;
    int codePageOffset = 0x3C;

    // Data pages.
    int dataTdefOffset = 4;
    int dataRowCountOffset = 12;
    int dataRowTableOffset = 14;

    // Table definitions.
    int tdefRowCount = 16;
    int tdefAutoNumber = 20;
    int tdefTableType = 40;
    int tdefMaxCols = 41;
    int tdefVarCols = 43;
    int tdefCols = 45;
    int tdefLogicalIndexes = 47;
    int tdefRealIndexes = 51;
    int tdefOwnedPages = 55;
    int tdefFreePages = 59;
    int tdefIndexCounts = 63; // one block per real index follows
    int realIndexCountSize = 12;
    int columnBlockSize = 25;
    int colType = 0, colNumber = 5, colVarIndex = 7, colSortOrder = 11, colSortVersion = 14, colCodePage = -1,
        colPrecision = 11, colScale = 12, colFlags = 15, colExtFlags = 16, colFixedOffset = 21,
        colLength = 23;
    int realIndexBlockSize = 52;
    int realIndexLeadSkip = 4;  // bytes before the ten column slots
    int realIndexFlagsSkip = 4; // bytes between the root page and the flags
    int logicalIndexBlockSize = 28;
    int logicalIndexLeadSkip = 4;
    int nameLengthSize = 2; // names: 2-byte byte count + UCS-2, or 1-byte count + code page

    // Rows.
    int rowColumnCountSize = 2; // also the width of var offsets, eod and var count
    int maxRowSize = 4060;      // the longest row Jet writes, long values aside
    int usageMapBytes = 64;
    // The largest file the engine opens: 2 GB in Jet 4, 1 GB in Jet 3.
    std::uint64_t maxFileBytes = std::uint64_t{1} << 31;

    // Index pages.
    int indexPrefixLengthOffset = 24;
    int indexPrefixLengthSize = 2; // Jet 3 keeps one byte and an unrelated one after it
    int indexPrevOffset = 12;
    int indexNextOffset = 16;
    int indexTailOffset = 20;
    int indexMaskOffset = 27;
    int indexMaskLength = 453;
    int indexEntriesOffset() const { return indexMaskOffset + indexMaskLength; }
    // The longest prefix the page's length field can say.
    std::size_t indexPrefixMax() const { return indexPrefixLengthSize == 2 ? 0xFFFF : 0xFF; }

    bool unicode() const { return version >= 4; }
    // The bytes of a long value that one row of an LVAL page holds (a
    // chain's rows keep 4 of them for the next row's pointer): an empty
    // page's room less the row's offset entry, and the 4 bytes Jet leaves.
    std::size_t longValueRowSize() const {
        return static_cast<std::size_t>(pageSize - dataRowTableOffset - 2 - 4);
    }

    static constexpr Format Jet4() { return Format{}; }
    static constexpr Format Jet3() {
        Format f;
        f.version = 3;
        f.pageSize = 2048;
        f.maskedHeaderLength = 126;
        f.passwordLength = 20;
        f.creationDateOffset = -1;
        f.sortOrderOffset = 0x3A;
        f.sortOrderLength = 2;
        f.dataRowCountOffset = 8;
        f.dataRowTableOffset = 10;
        f.tdefRowCount = 12;
        f.tdefAutoNumber = 16;
        f.tdefTableType = 20;
        f.tdefMaxCols = 21;
        f.tdefVarCols = 23;
        f.tdefCols = 25;
        f.tdefLogicalIndexes = 27;
        f.tdefRealIndexes = 31;
        f.tdefOwnedPages = 35;
        f.tdefFreePages = 39;
        f.tdefIndexCounts = 43;
        f.realIndexCountSize = 8;
        f.columnBlockSize = 18;
        f.colType = 0;
        f.colNumber = 1;
        f.colVarIndex = 3;
        f.colSortOrder = 9;
        f.colSortVersion = -1;
        f.colCodePage = 11;
        f.colPrecision = 11;
        f.colScale = 12;
        f.colFlags = 13;
        f.colExtFlags = -1;
        f.colFixedOffset = 14;
        f.colLength = 16;
        f.realIndexBlockSize = 39;
        f.realIndexLeadSkip = 0;
        f.realIndexFlagsSkip = 0;
        f.logicalIndexBlockSize = 20;
        f.logicalIndexLeadSkip = 0;
        f.nameLengthSize = 1;
        f.rowColumnCountSize = 1;
        f.maxRowSize = 2012;
        f.usageMapBytes = 128;
        f.maxFileBytes = std::uint64_t{1} << 30;
        f.indexPrefixLengthOffset = 20;
        f.indexPrefixLengthSize = 1;
        f.indexPrevOffset = 8;
        f.indexNextOffset = 12;
        f.indexTailOffset = 16;
        f.indexMaskOffset = 22;
        f.indexMaskLength = 226;
        return f;
    }
};

// Page type bytes.
enum PageType : std::uint8_t {
    kPageHeader = 0x00,
    kPageData = 0x01,
    kPageTableDef = 0x02,
    kPageIndexNode = 0x03,
    kPageIndexLeaf = 0x04,
    kPageUsageMap = 0x05,
};

// Column type bytes as Jet stores them.
enum ColumnType : std::uint8_t {
    kColBoolean = 0x01,
    kColByte = 0x02,
    kColInteger = 0x03,
    kColLong = 0x04,
    kColCurrency = 0x05,
    kColSingle = 0x06,
    kColDouble = 0x07,
    kColDate = 0x08,
    kColBinary = 0x09,
    kColText = 0x0A,
    kColOle = 0x0B,
    kColMemo = 0x0C,
    kColGuid = 0x0F,
    kColNumeric = 0x10,
};

} // namespace store::jet
