#pragma once
// How a column's declared type in CREATE TABLE becomes a DAO field type.
#include "dao/DaoTypes.h"

#include <string_view>

namespace store::sqlite {

struct ColumnType {
    short daoType = dbMemo;
    long size = 0;  // as DAO reports it
    int scale = -1; // digits after the point of DECIMAL(p,s); -1 when not declared
};

// Known names first (case-insensitive, parameters in parentheses give a
// text's length and a decimal's scale), then SQLite's own affinity rules on
// the name for everything else.
ColumnType MapDeclaredType(std::string_view declared);

// The size DAO reports for a field type; `textLength` for Text.
long DaoFieldSize(short daoType, long textLength);

} // namespace store::sqlite
