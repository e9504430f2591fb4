#pragma once
// A table's CHECK constraints and column defaults, as the server prints
// them (pg_get_expr), in the syntax of our own expressions: what DAO shows
// as a field's ValidationRule and DefaultValue.
//
// Only what means exactly the same on both sides is carried over:
// comparisons, And, Or, Not, Is [Not] Null, + - * on numbers and dates,
// "= ANY (ARRAY[...])" as In, number, date and boolean constants. Text
// constants are left out of rules on purpose: the server compares text by
// its collation and with regard to case, our expressions without, so a
// rule carried over could refuse what the server takes. A rule left out is
// no loss: the server still enforces its constraint, and a refusal is
// reported with the server's words.
#include "platform/Types.h"

#include <optional>
#include <string_view>

namespace store::pg {

// The rule for `expression` (UTF-8), names in [brackets]; nothing when it
// does not map.
std::optional<CString> RuleFromCheck(std::string_view expression);

// A default that is a constant, in DAO's form ("0", "\"text\"", "True",
// "#2026-01-31#"); empty for anything computed (a sequence, now()), which
// the server supplies itself.
CString DefaultFromExpression(std::string_view expression);

} // namespace store::pg
