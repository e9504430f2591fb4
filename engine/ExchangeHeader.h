#pragma once
// The header of an exchange file: what import, export and the viewer share.
#include "platform/Archive.h"

inline constexpr const char* kExchangeSignature = "TableExport";

struct ExchangeHeader {
    CString table;
    CString index;            // empty: the export had no index
    CStringArray indexFields; // present only with an index
    CStringArray fields;
    std::int32_t recordCount = 0;
};

void WriteExchangeHeader(CArchive& ar, const ExchangeHeader& header);
// FALSE when the signature is not exactly "TableExport" (nothing more is
// read then); throws CArchiveException when the file ends early or an item
// is malformed (a negative count), when the header names no table, or when
// it names a field twice (letter case aside).
BOOL ReadExchangeHeader(CArchive& ar, ExchangeHeader& header);
