#pragma once
// Dates and numbers written as text: the forms the conversions and the
// expression literals share.
#include <optional>
#include <string_view>

namespace exprconv {

enum class DateOrder {
    Russian, // dd.mm.yyyy
    US,      // m/d/yyyy, the order of #...# literals
};
// Also takes yyyy-mm-dd and a time of day alone, with hh:mm[:ss] (and, in
// the US order, AM/PM) after the date. Two-digit years fall into 1930..2029.
std::optional<double> ParseDateText(std::string_view text, DateOrder order);

// "True", "Yes", "Да", "Истина" and their opposites, any case.
std::optional<bool> ParseBoolWord(std::string_view text);

// Ties go to the even neighbour, as VariantChangeType rounds.
double RoundHalfEven(double x);

} // namespace exprconv
