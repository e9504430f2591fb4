/*
 * Provides the built-in functions of expressions and the table that finds them by name. A function
 * gets pointers to arguments already evaluated, their count, and the variant for its result.
 * Arguments pass mostly through TextArg, NumberArg or WholeArg, whose empty result stands for Null
 * or unsuitable data and makes the function return Null. The functions do not check for too few or
 * too many arguments, so the limits in the table must be enforced before a call is built.
 */
#include "Functions.h"

#include "DateText.h"
#include "TextFold.h"
#include "ValueConversion.h"
#include "platform/OleDate.h"

#include <cmath>
#include <ctime>

namespace cond::detail {
namespace {

// Data never stops a scan: an argument that does not fit the function
// gives Null, where VBA would raise a run-time error.
void SetNull(COleVariant& out) {
    out = COleVariant::Null();
}

// Keeps Null apart from an empty text: Null gives nullopt, "" gives "".
std::optional<CString> TextArg(const COleVariant& v) {
    if (IsNothing(v))
        return std::nullopt;
    return conv::ToText(v);
}

std::optional<double> NumberArg(const COleVariant& v) {
    if (IsNothing(v) || v.vt == VT_BYTEARRAY)
        return std::nullopt;
    return conv::ToDouble(v);
}

// Halves go to the even neighbour, so a length of 2.5 means 2 and 3.5 means 4. The range is tested
// before the cast, so the result fits 64 bits with room for adding and subtracting.
std::optional<long long> WholeArg(const COleVariant& v) {
    auto d = NumberArg(v);
    if (!d || std::fabs(*d) > 2147483647.0)
        return std::nullopt;
    return static_cast<long long>(exprconv::RoundHalfEven(*d));
}

// Text functions take the text of the argument; Null stays Null.
template <class F> void WithText(const COleVariant& v, COleVariant& out, F f) {
    auto t = TextArg(v);
    if (!t)
        return SetNull(out);
    f(*t);
}

// A count beyond the end gives the whole text: Left("abc", 5) is "abc". A Null or negative count
// gives Null.
void Left(const COleVariant* const* a, int, COleVariant& out) {
    auto n = WholeArg(*a[1]);
    WithText(*a[0], out, [&](const CString& t) {
        if (!n || *n < 0)
            return SetNull(out);
        out = COleVariant::Text(t.substr(0, static_cast<size_t>(*n)));
    });
}

void Right(const COleVariant* const* a, int, COleVariant& out) {
    auto n = WholeArg(*a[1]);
    WithText(*a[0], out, [&](const CString& t) {
        if (!n || *n < 0)
            return SetNull(out);
        // Without this limit the subtraction below would wrap round for a count longer than the
        // text.
        size_t k = std::min(t.size(), static_cast<size_t>(*n));
        out = COleVariant::Text(t.substr(t.size() - k));
    });
}

// Positions count from 1: Mid("abcd", 2, 2) starts at offset 1 and gives "bc". A start past the
// end gives an empty text, not Null, and a missing length means the rest, whereas a length that is
// given but Null makes the result Null.
void Mid(const COleVariant* const* a, int argc, COleVariant& out) {
    auto start = WholeArg(*a[1]);
    std::optional<long long> len;
    if (argc > 2)
        len = WholeArg(*a[2]);
    WithText(*a[0], out, [&](const CString& t) {
        if (!start || *start < 1 || (argc > 2 && (!len || *len < 0)))
            return SetNull(out);
        size_t from = static_cast<size_t>(*start - 1);
        if (from >= t.size())
            out = COleVariant::Text({});
        else
            out = COleVariant::Text(t.substr(from, argc > 2 ? static_cast<size_t>(*len) : CString::npos));
    });
}

void Len(const COleVariant* const* a, int, COleVariant& out) {
    // Byte arrays are measured in bytes, before any conversion to text could change their length.
    if (a[0]->vt == VT_BYTEARRAY) {
        out = COleVariant::I4(static_cast<std::int32_t>(a[0]->parray.size()));
        return;
    }
    WithText(*a[0], out,
             [&](const CString& t) { out = COleVariant::I4(static_cast<std::int32_t>(t.size())); });
}

void UCase(const COleVariant* const* a, int, COleVariant& out) {
    WithText(*a[0], out, [&](const CString& t) { out = COleVariant::Text(exprtext::ToUpper(t)); });
}
void LCase(const COleVariant* const* a, int, COleVariant& out) {
    WithText(*a[0], out, [&](const CString& t) { out = COleVariant::Text(exprtext::ToLower(t)); });
}

// Only the blank itself is removed, not tabs or line ends. The second loop stops at b, so a text
// of blanks alone gives an empty result and e - b cannot go below zero.
CString TrimText(const CString& t, bool left, bool right) {
    size_t b = 0, e = t.size();
    if (left)
        while (b < e && t[b] == ' ')
            ++b;
    if (right)
        while (e > b && t[e - 1] == ' ')
            --e;
    return t.substr(b, e - b);
}
void Trim(const COleVariant* const* a, int, COleVariant& out) {
    WithText(*a[0], out, [&](const CString& t) { out = COleVariant::Text(TrimText(t, true, true)); });
}
void LTrim(const COleVariant* const* a, int, COleVariant& out) {
    WithText(*a[0], out, [&](const CString& t) { out = COleVariant::Text(TrimText(t, true, false)); });
}
void RTrim(const COleVariant* const* a, int, COleVariant& out) {
    WithText(*a[0], out, [&](const CString& t) { out = COleVariant::Text(TrimText(t, false, true)); });
}

// InStr([start,] text, sought [, compare]): compare 0 is exact, anything
// else (and the default, as in a Jet query) ignores case.
void InStr(const COleVariant* const* a, int argc, COleVariant& out) {
    long long start = 1;
    int first = 0;
    bool exact = false;
    // The first argument is a start position only when there are three or more, so a compare mode
    // can be given only together with a start.
    if (argc >= 3) {
        if (IsNothing(*a[0]))
            return SetNull(out);
        auto s = WholeArg(*a[0]);
        if (!s || *s < 1)
            return SetNull(out);
        start = *s;
        first = 1;
        if (argc == 4) {
            auto c = WholeArg(*a[3]);
            if (!c)
                return SetNull(out);
            exact = *c == 0;
        }
    }
    auto text = TextArg(*a[first]);
    auto sought = TextArg(*a[first + 1]);
    if (!text || !sought)
        return SetNull(out);
    // A start beyond the text is an ordinary "not found" and gives 0. It also keeps the search
    // below from starting outside the text.
    if (static_cast<size_t>(start - 1) > text->size()) {
        out = COleVariant::I4(0);
        return;
    }
    std::string_view t = *text, s = *sought;
    // The limit is written as a sum because t.size() - s.size() would wrap round when the sought
    // text is longer.
    for (size_t i = static_cast<size_t>(start - 1); i + s.size() <= t.size(); ++i) {
        std::string_view part = t.substr(i, s.size());
        if (exact ? part == s : exprtext::EqualNoCase(part, s)) {
            // The position counts from the beginning of the text, not from the start argument:
            // InStr(3, "abcabc", "a") gives 4.
            out = COleVariant::I4(static_cast<std::int32_t>(i + 1));
            return;
        }
    }
    out = COleVariant::I4(0);
}

template <int DateParts::*Member> void DatePart(const COleVariant* const* a, int, COleVariant& out) {
    if (IsNothing(*a[0]))
        return SetNull(out);
    // The field to return is a template argument, since a Function is a plain pointer and cannot
    // carry data. Each date part thus becomes a function of its own.
    auto d = conv::ToDate(*a[0]);
    auto p = d ? PartsFromOleDate(*d) : std::nullopt;
    if (!p)
        return SetNull(out);
    out = COleVariant::I2(static_cast<std::int16_t>((*p).*Member));
}

// Local time in whole seconds. tm counts years from 1900 and months from 0, hence the corrections;
// a leap second, 60, is held at 59 to remain a valid time.
DateParts NowParts() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    DateParts p;
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = std::min(tm.tm_sec, 59);
    return p;
}

// The clock is read at each call, so rows of a long scan can see different times.
void Now(const COleVariant* const*, int, COleVariant& out) {
    auto d = OleDateFromParts(NowParts());
    out = d ? COleVariant::Date(*d) : COleVariant::Null();
}
void Today(const COleVariant* const*, int, COleVariant& out) {
    DateParts p = NowParts();
    p.hour = p.minute = p.second = 0;
    auto d = OleDateFromParts(p);
    out = d ? COleVariant::Date(*d) : COleVariant::Null();
}
void TimeNow(const COleVariant* const*, int, COleVariant& out) {
    DateParts p = NowParts();
    // 30 December 1899 is day 0 of OLE dates, so only the fraction of the day remains: 18:00 is
    // 0.75.
    p.year = 1899, p.month = 12, p.day = 30;
    auto d = OleDateFromParts(p);
    out = d ? COleVariant::Date(*d) : COleVariant::Null();
}

// Months and days beyond their range carry over, as VBA's DateSerial does:
// month 13 is January of the next year, day 0 the last of the month before.
void DateSerial(const COleVariant* const* a, int, COleVariant& out) {
    auto y = WholeArg(*a[0]), m = WholeArg(*a[1]), d = WholeArg(*a[2]);
    if (!y || !m || !d)
        return SetNull(out);
    long long year = *y;
    // Short years are completed before months carry over: year 99 with month 13 counts from 1999
    // and ends in January 2000.
    if (year >= 0 && year < 30)
        year += 2000;
    else if (year >= 30 && year < 100)
        year += 1900;
    // Months are counted from year 0 and split again, rounding down for negative counts so that
    // the month stays in 1..12. DateSerial(2023, 14, 0) gives 24289 months, thus February 2024,
    // and day 0 then steps back to 31 January 2024.
    long long months = year * 12 + (*m - 1);
    DateParts p;
    p.year = static_cast<int>(months >= 0 ? months / 12 : (months - 11) / 12);
    p.month = static_cast<int>(months - static_cast<long long>(p.year) * 12) + 1;
    p.day = 1;
    auto first = OleDateFromParts(p);
    if (!first)
        return SetNull(out);
    // Whole days only, so the day count can be added without the time rule.
    double r = *first + static_cast<double>(*d - 1);
    if (r < -657434.0 || r >= 2958466.0)
        return SetNull(out);
    out = COleVariant::Date(r);
}

// The value is copied with its type. With one argument the replacement is an empty text, not 0; a
// replacement that is itself Null is returned as Null.
void Nz(const COleVariant* const* a, int argc, COleVariant& out) {
    if (!IsNothing(*a[0]))
        out = *a[0];
    else if (argc > 1)
        out = *a[1];
    else
        out = COleVariant::Text({});
}

void IsNullFn(const COleVariant* const* a, int, COleVariant& out) {
    out = COleVariant::Bool(IsNothing(*a[0]));
}

void CStr(const COleVariant* const* a, int, COleVariant& out) {
    WithText(*a[0], out, [&](const CString& t) { out = COleVariant::Text(t); });
}

void CDbl(const COleVariant* const* a, int, COleVariant& out) {
    auto d = NumberArg(*a[0]);
    out = d ? COleVariant::R8(*d) : COleVariant::Null();
}

template <long long Lo, long long Hi> void CWhole(const COleVariant* const* a, int, COleVariant& out) {
    auto d = NumberArg(*a[0]);
    if (!d)
        return SetNull(out);
    // The range applies to the rounded value: CInt of 32767.4 is 32767, but 32767.5 rounds to
    // 32768 and gives Null. The condition is written so that NaN fails it too.
    double r = exprconv::RoundHalfEven(*d);
    if (!(r >= Lo && r <= Hi))
        return SetNull(out);
    if (Hi <= 32767)
        out = COleVariant::I2(static_cast<std::int16_t>(r));
    else
        out = COleVariant::I4(static_cast<std::int32_t>(r));
}

void CCur(const COleVariant* const* a, int, COleVariant& out) {
    auto d = NumberArg(*a[0]);
    if (!d)
        return SetNull(out);
    // Rounds to four decimals with ties to even: 1.23456 becomes 12345.6 and then 12346 units,
    // which is 1.2346. The limit below keeps the cast within 64 bits.
    double units = exprconv::RoundHalfEven(*d * 10000.0);
    if (!(std::fabs(units) < 9.2e18))
        return SetNull(out);
    out = COleVariant::Currency(static_cast<std::int64_t>(units));
}

// Accepts what Truth accepts, so words such as "Yes" work as well as numbers; text that is neither
// gives Null.
void CBool(const COleVariant* const* a, int, COleVariant& out) {
    auto t = IsNothing(*a[0]) ? std::nullopt : Truth(*a[0]);
    out = t ? COleVariant::Bool(*t) : COleVariant::Null();
}

void CDate(const COleVariant* const* a, int, COleVariant& out) {
    auto d = IsNothing(*a[0]) || a[0]->vt == VT_BYTEARRAY ? std::nullopt : conv::ToDate(*a[0]);
    out = d ? COleVariant::Date(*d) : COleVariant::Null();
}

// Val reads the number at the start of a text, with a point as the decimal
// sign whatever the locale, skipping blanks inside; no number reads as 0.
void Val(const COleVariant* const* a, int, COleVariant& out) {
    auto t = TextArg(*a[0]);
    if (!t)
        return SetNull(out);
    CString digits;
    bool point = false, exponent = false;
    // Copies the characters that continue a number and stops at the first that does not: " 12
    // .5kg" leaves "12.5", and "1.5.2" leaves "1.5". The letters d and D also mark an exponent and
    // are stored as e.
    for (size_t i = 0; i < t->size(); ++i) {
        char c = (*t)[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if ((c == '-' || c == '+') && (digits.empty() || (exponent && (digits.back() == 'e')))) {
            digits += c;
        } else if (c == '.' && !point && !exponent) {
            point = true;
            digits += c;
        } else if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && !exponent && !digits.empty() &&
                   digits.back() >= '0' && digits.back() <= '9') {
            exponent = true;
            digits += 'e';
        } else {
            break;
        }
    }
    // Drops an unfinished tail, so that "12e-" is read as 12 and "5." as 5.
    while (!digits.empty() && !(digits.back() >= '0' && digits.back() <= '9'))
        digits.pop_back();
    auto d = conv::ParseNumber(digits);
    out = COleVariant::R8(d ? *d : 0.0);
}

void Abs(const COleVariant* const* a, int, COleVariant& out) {
    const COleVariant& v = *a[0];
    auto d = NumberArg(v);
    if (!d)
        return SetNull(out);
    // Negating the original value keeps its kind, so currency stays exact. Text has no numeric
    // kind to keep and becomes a Double.
    if (*d < 0)
        Negate(v.vt == VT_BSTR ? COleVariant::R8(*d) : v, out);
    else
        out = v.vt == VT_BSTR ? COleVariant::R8(*d) : v;
}

// Int rounds down, Fix towards zero; both keep the kind of number.
template <bool Down> void WholePart(const COleVariant* const* a, int, COleVariant& out) {
    const COleVariant& v = *a[0];
    auto d = NumberArg(v);
    if (!d)
        return SetNull(out);
    double r = Down ? std::floor(*d) : std::trunc(*d);
    switch (v.vt) {
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_BOOL:
        out = v;
        return;
    // Worked out in whole units to stay exact. For -1.5 the division cuts -15000 to -10000, which
    // is Fix's -1; Int sees the remainder and takes off another 10000, giving -2.
    case VT_CY: {
        std::int64_t units = v.cyVal / 10000 * 10000;
        if (Down && v.cyVal < 0 && v.cyVal % 10000)
            units -= 10000;
        out = COleVariant::Currency(units);
        return;
    }
    case VT_DATE:
        out = COleVariant::Date(r);
        return;
    case VT_R4:
        out = COleVariant::R4(static_cast<float>(r));
        return;
    // Decimal and text arguments also end here and come out as Double.
    default:
        out = COleVariant::R8(r);
        return;
    }
}

void Round(const COleVariant* const* a, int argc, COleVariant& out) {
    const COleVariant& v = *a[0];
    auto d = NumberArg(v);
    long long places = 0;
    // The number of places is checked even for whole numbers, so an unusable second argument gives
    // Null for them too.
    if (argc > 1) {
        auto p = WholeArg(*a[1]);
        if (!p || *p < 0 || *p > 15)
            return SetNull(out);
        places = *p;
    }
    if (!d)
        return SetNull(out);
    switch (v.vt) {
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_BOOL:
        out = v;
        return;
    default:
        break;
    }
    // The value is shifted, rounded with ties to even and shifted back: Round(0.125, 2) rounds
    // 12.5 to 12 and gives 0.12. Dates and Single values come out as Double.
    double scale = std::pow(10.0, static_cast<double>(places));
    double r = exprconv::RoundHalfEven(*d * scale) / scale;
    // The second rounding removes what the binary division may have left over, so the units are
    // whole again.
    if (v.vt == VT_CY)
        out = COleVariant::Currency(static_cast<std::int64_t>(exprconv::RoundHalfEven(r * 10000.0)));
    else
        out = COleVariant::R8(r);
}

void Sgn(const COleVariant* const* a, int, COleVariant& out) {
    auto d = NumberArg(*a[0]);
    out = d ? COleVariant::I2(static_cast<std::int16_t>(*d > 0 ? 1 : *d < 0 ? -1 : 0)) : COleVariant::Null();
}

void Space(const COleVariant* const* a, int, COleVariant& out) {
    auto n = WholeArg(*a[0]);
    // The upper limit keeps a value from the data from asking for a huge text.
    if (!n || *n < 0 || *n > 65535)
        return SetNull(out);
    out = COleVariant::Text(CString(static_cast<size_t>(*n), ' '));
}

// Each row holds the name, the fewest and most arguments, whether the result depends on the
// arguments alone, and the function. Date, Now and Time have false there because they read the
// clock. IIf has no function: it must be built with MakeIIf, since a CallNode would call the null
// pointer.
const FunctionInfo kFunctions[] = {
    {"Abs", 1, 1, true, Abs},
    {"CBool", 1, 1, true, CBool},
    {"CCur", 1, 1, true, CCur},
    {"CDate", 1, 1, true, CDate},
    {"CDbl", 1, 1, true, CDbl},
    {"CInt", 1, 1, true, CWhole<-32768, 32767>},
    {"CLng", 1, 1, true, CWhole<-2147483648LL, 2147483647LL>},
    {"CStr", 1, 1, true, CStr},
    {"CVDate", 1, 1, true, CDate},
    {"Date", 0, 0, false, Today},
    {"DateSerial", 3, 3, true, DateSerial},
    {"Day", 1, 1, true, DatePart<&DateParts::day>},
    {"Fix", 1, 1, true, WholePart<false>},
    {"Hour", 1, 1, true, DatePart<&DateParts::hour>},
    {"IIf", 3, 3, true, nullptr},
    {"InStr", 2, 4, true, InStr},
    {"Int", 1, 1, true, WholePart<true>},
    {"IsNull", 1, 1, true, IsNullFn},
    {"LCase", 1, 1, true, LCase},
    {"Left", 2, 2, true, Left},
    {"Len", 1, 1, true, Len},
    {"LTrim", 1, 1, true, LTrim},
    {"Mid", 2, 3, true, Mid},
    {"Minute", 1, 1, true, DatePart<&DateParts::minute>},
    {"Month", 1, 1, true, DatePart<&DateParts::month>},
    {"Now", 0, 0, false, Now},
    {"Nz", 1, 2, true, Nz},
    {"Right", 2, 2, true, Right},
    {"Round", 1, 2, true, Round},
    {"RTrim", 1, 1, true, RTrim},
    {"Second", 1, 1, true, DatePart<&DateParts::second>},
    {"Sgn", 1, 1, true, Sgn},
    {"Space", 1, 1, true, Space},
    {"Time", 0, 0, false, TimeNow},
    {"Trim", 1, 1, true, Trim},
    {"UCase", 1, 1, true, UCase},
    {"Val", 1, 1, true, Val},
    {"Year", 1, 1, true, DatePart<&DateParts::year>},
};

} // namespace

// Ignores case and searches from the top, so the order of the table does not affect the result.
// The pointer leads into the static table and must not be freed; an unknown name gives nullptr.
const FunctionInfo* FindFunction(std::string_view name) {
    for (const auto& f : kFunctions)
        if (exprtext::EqualNoCase(name, f.name))
            return &f;
    return nullptr;
}

} // namespace cond::detail
