#pragma once
// OLE dates: days since 1899-12-30, the fraction the time of day. Before
// 1899-12-30 the integer part counts back while the fraction still counts
// forward, which is why the conversions go through whole days and seconds.
#include "Types.h"

#include <optional>

struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    bool operator==(const DateParts&) const = default;
};

// Whether a value is a date of years 100..9999, the range Windows and Jet
// hold: from 1 January 100 (whose times count forward from -657434 towards
// -657435) to the end of 31 December 9999. Not a number is no date.
inline bool IsOleDateInRange(double oleDate) {
    return oleDate > -657435.0 && oleDate < 2958466.0;
}

// Valid for years 100..9999, as Windows allows.
std::optional<double> OleDateFromParts(const DateParts& parts);
std::optional<DateParts> PartsFromOleDate(double oleDate);

// "dd.mm.yyyy hh:mm:ss"; the time is left out at midnight and the date when
// the value lies on 1899-12-30, as Windows prints them.
CString FormatOleDate(double oleDate);
