#pragma once
// Values between COleVariant in DAO's form and PostgreSQL's text forms
// (DateStyle ISO, bytea as hex; the connection sets both).
//
// Writing checks everything the server could refuse about the value itself
// before it is sent, so that a value never fails a statement: a whole
// number out of the column's range, a fraction for an integer column, more
// digits than numeric(p,s) holds, more characters than varchar(n) or
// char(n) holds, a character 0 in text, a date outside years 100..9999, a
// GUID that is none. A refusal is a DAO error number and the reason.
//
// Reading gives the value in the form DAO hands out for the field type,
// or nothing when the server's text has no such form (a date of year
// 20000, a numeric NaN, more digits than a Decimal holds).
#include "ColumnType.h"
#include "Connection.h"
#include "platform/OleVariant.h"

#include <optional>
#include <string_view>

namespace store::pg {

struct Refusal {
    long code = 0;
    CString why; // Russian, to follow "cannot be written: "
};

// Adds the value as the next parameter; false with the refusal when the
// column cannot take it. Null and Empty add SQL NULL.
bool EncodeValue(const COleVariant& value, const ColumnType& type, Params& params, Refusal& refusal);

std::optional<COleVariant> DecodeValue(std::string_view text, const ColumnType& type);

// A whole number from any numeric value kind; nothing for a fraction or
// a value of another kind.
std::optional<std::int64_t> WholeNumber(const COleVariant& value);

// Whether a number's text ("-123.456") fits numeric(precision, scale)
// once rounded to the scale, as the server rounds it.
bool FitsNumeric(std::string_view text, int precision, int scale);

} // namespace store::pg
