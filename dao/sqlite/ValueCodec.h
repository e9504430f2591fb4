#pragma once
// Values between COleVariant in DAO's form and SQLite's storage classes.
//
// Storage, as a sqlite3 user would write it: integers and reals as numbers;
// booleans 1/0; currency as a number (integer when whole, else real);
// dates as text "YYYY-MM-DD HH:MM:SS"; text as UTF-8; GUIDs as text
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; binary as blobs. A decimal is
// an integer when it is whole and fits 64 bits, a real when it has at most
// 15 significant digits (SQLite keeps 15 exactly), and otherwise a blob of
// its digits "-123.456": SQLite turns numeric-looking text in a NUMERIC
// column into a real and loses digits, a blob it leaves alone.
//
// Reading follows the field's type, whatever the value's storage class,
// and converts only where the meaning survives: numeric text into numbers
// (decimal point or comma), whole reals into integers, any value into text,
// text into binary, a 16-byte blob into a GUID, any non-zero number or
// "true"/"yes" into True. A number in a date field is a Julian day number,
// as SQLite's own date functions read it. Anything else (non-numeric text
// in a number field, a fraction or an out-of-range number in an integer
// field, text that is no date in a date field) is a CDaoException
// kTypeConversion naming the table, the field and the row.
#include "ColumnType.h"
#include "platform/OleVariant.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace store::sqlite {

struct ValueContext {
    const CString& table; // Windows-1251, for messages
    const CString& field;
    // The database keeps its text as UTF-8, so a text value's stored bytes
    // are its UTF-8 form and need no copy to read.
    bool utf8Storage = false;
};

// Binds a value in DAO's form; Null and Empty bind SQL NULL. Throws
// kTypeConversion for values with no stored form (errors, NaN, dates out
// of range). Text is bound without a copy, from the value itself or, when
// it needs converting, from `room`: both must stay as they are until the
// statement is reset, and the statement must not be stepped again before
// it is bound anew (see UnbindGuard).
void BindValue(sqlite3_stmt* stmt, int index, const COleVariant& value, const ValueContext& context,
               std::string& room);

// The column's value in DAO's form for the field type, written over `into`
// (whose room for text is kept). `into` is unchanged when the value cannot
// be read.
void ReadValueInto(sqlite3_stmt* stmt, int column, const ColumnType& type, const ValueContext& context,
                   std::int64_t rowId, COleVariant& into);

// Exposed for tests of the text forms.
std::string FormatIsoDate(double oleDate); // empty when out of range
std::optional<double> ParseIsoDate(std::string_view text);
std::optional<CString> ParseGuid(std::string_view text);

} // namespace store::sqlite
