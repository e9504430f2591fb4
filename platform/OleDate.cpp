/*
 * Converts between calendar parts and OLE dates, whose whole part counts days from 30.12.1899 and
 * whose fraction is the time of day. Both directions go through a day number counted from
 * 1970-01-01, shifted by kEpoch. Impossible parts and values out of range give an empty result.
 */
#include "OleDate.h"

#include <cmath>
#include <cstdio>

namespace {

// Years are counted from March, so the leap day comes last and month lengths follow one formula;
// 146097 is the number of days in 400 years. Example: 30.12.1899 has era 4, yoe 299, doy 304 and
// doe 109511, which gives -25569.
long long DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. The divisions in yoe take out the leap days before dividing by
// 365, and mp counts months from March as 0, so January and February belong to the next calendar
// year.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

const long long kEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

} // namespace

std::optional<double> OleDateFromParts(const DateParts& p) {
    // The month is checked before DaysInMonth uses it as an index.
    if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
        p.second < 0 || p.second > 59)
        return std::nullopt;
    long long dayNumber = DaysFromCivil(p.year, p.month, p.day) - kEpoch;
    double time = (p.hour * 3600 + p.minute * 60 + p.second) / 86400.0;
    // Before the epoch the time is still added in magnitude: 29.12.1899 06:00 is day -1 and time
    // 0.25, stored as -1.25.
    return dayNumber >= 0 ? dayNumber + time : dayNumber - time;
}

std::optional<DateParts> PartsFromOleDate(double v) {
    if (!IsOleDateInRange(v))
        return std::nullopt;
    double dayPart = std::trunc(v);
    long long day = static_cast<long long>(dayPart);
    long long seconds = std::llround(std::fabs(v - dayPart) * 86400.0);
    // Rounding to whole seconds can reach a full day: 1.9999999 gives 86400 seconds, which becomes
    // midnight of day 2.
    if (seconds >= 86400) {
        seconds -= 86400;
        day += 1;
    }
    DateParts p;
    CivilFromDays(day + kEpoch, p.year, p.month, p.day);
    p.hour = static_cast<int>(seconds / 3600);
    p.minute = static_cast<int>(seconds / 60 % 60);
    p.second = static_cast<int>(seconds % 60);
    // That carry can push the last moment of 9999 into the year 10000.
    if (p.year > 9999)
        return std::nullopt;
    return p;
}

CString FormatOleDate(double v) {
    auto p = PartsFromOleDate(v);
    if (!p)
        return {};
    char buf[64];
    bool hasTime = p->hour || p->minute || p->second;
    // Day 0 stands for a time without a date, so 0.5 prints as 12:00:00. The value 0 has neither
    // and falls to the last branch, as 30.12.1899.
    bool hasDate = !(p->year == 1899 && p->month == 12 && p->day == 30);
    if (hasDate && hasTime)
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", p->day, p->month, p->year, p->hour,
                      p->minute, p->second);
    else if (hasTime)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p->hour, p->minute, p->second);
    else
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p->day, p->month, p->year);
    return buf;
}
