#pragma once
// How a column's PostgreSQL type becomes a DAO field type, and how its
// values travel: always as text, except byte strings, which go as bytes.
//
//   boolean -> Boolean; smallint -> Integer (a domain named "byte" or
//   "tinyint" over an integer type -> Byte); integer -> Long; bigint ->
//   Decimal (DAO has no 64-bit integer; Decimal keeps every value);
//   real -> Single; double precision -> Double; numeric(19,4) and money ->
//   Currency; other numeric -> Decimal; date, time, timestamp and
//   timestamp with time zone -> Date; varchar(n) and char(n) with n <= 255
//   -> Text(n); text and longer character types -> Memo; bytea -> Long
//   Binary; uuid -> GUID. Any other type ("char", name, json, enums,
//   arrays...) is Memo in the server's own text form, and is written back
//   through the server's own parsing.
#include "dao/DaoTypes.h"

#include <libpq-fe.h>

#include <string>

namespace store::pg {

enum class Kind {
    Bool,
    Int2,
    Int4,
    Int8,
    Float4,
    Float8,
    Numeric,
    Money,
    Date,
    Time,
    Timestamp,
    TimestampTz,
    Text,
    Uuid,
    Bytea,
    Other,
};

struct ColumnType {
    Kind kind = Kind::Other;
    short daoType = dbMemo;
    long size = 0;      // as DAO reports it
    int precision = -1; // numeric(p,s): digits in all, and after the point; -1 when not declared
    int scale = -1;
    long maxChars = -1;         // varchar(n) and char(n); -1 when unlimited
    Oid paramType = 0;          // the type parameters are declared with
    bool byteRange = false;     // Byte: 0..255 over a wider integer type
    const char* paramCast = ""; // what a parameter needs to become the column's type
    const char* readCast = "";  // what the column needs to be read as text we parse
};

// `base` and `typmod` after any domains are looked through; `domain` is the
// name of the outermost domain, empty when the column has none; `declared`
// the column's own type.
ColumnType MapColumnType(Oid base, int typmod, const std::string& domain, Oid declared);

} // namespace store::pg
