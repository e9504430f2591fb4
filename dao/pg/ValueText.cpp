/*
 * Converts values between COleVariant and the text the server exchanges, guided by the kind of the
 * column. Encoding checks type, range and length before anything is sent, and either adds one
 * parameter or fills in a refusal with a message for the user. Decoding parses the server's text
 * strictly and returns nothing when the text does not fit the expected form or the value has no
 * counterpart. Both directions share the digit and GUID helpers, and no state is kept between
 * calls.
 */
#include "ValueText.h"

#include "platform/Cp1251.h"
#include "platform/OleDate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace store::pg {

using cp1251::Rus;

namespace {

using u128 = unsigned __int128;

} // namespace

// Gives the value only when it is whole and fits 64 bits; nothing is rounded. Text and dates are
// not converted: they fall to the default and give nothing.
std::optional<std::int64_t> WholeNumber(const COleVariant& v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UI1:
        return v.bVal;
    // True is -1, as in Jet and OLE Automation, whatever nonzero value the variant holds.
    case VT_BOOL:
        return v.boolVal != 0 ? -1 : 0;
    // Currency is an integer count of 1/10000, so 25000 is 2.5 and refused, while 30000 gives 3.
    case VT_CY:
        if (v.cyVal % 10000 != 0)
            return std::nullopt;
        return v.cyVal / 10000;
    case VT_R4:
    case VT_R8: {
        const double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
        // The bound lies just below 2^63 (about 9.223e18), as casting a double beyond the range of
        // int64 is undefined behaviour. NaN and infinities are turned away first.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    case VT_DECIMAL: {
        // The 96-bit magnitude is joined from its two parts, then one zero is stripped per decimal
        // place. 1200 at scale 2 becomes 12; 1250 becomes 125 and then fails, since 12.50 is not
        // whole.
        u128 m = (static_cast<u128>(v.decVal.hi32) << 64) | v.decVal.lo64;
        for (int i = 0; i < v.decVal.scale; ++i) {
            if (m % 10 != 0)
                return std::nullopt;
            m /= 10;
        }
        const u128 limit = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
        // The negative side reaches one further, so a magnitude of 2^63 is accepted with a minus
        // sign and gives the smallest int64.
        if (m > limit + (v.decVal.negative ? 1 : 0))
            return std::nullopt;
        if (v.decVal.negative)
            return static_cast<std::int64_t>(static_cast<u128>(0) - m);
        return static_cast<std::int64_t>(m);
    }
    default:
        return std::nullopt;
    }
}

namespace {

std::string CurrencyText(std::int64_t cy) {
    const bool negative = cy < 0;
    // Negating in unsigned arithmetic keeps the smallest int64 defined, which has no positive
    // counterpart. The sign is printed apart, because -5 units divide to a whole part of 0 and
    // must still read "-0.0005".
    const unsigned long long mag =
        negative ? 0ULL - static_cast<unsigned long long>(cy) : static_cast<unsigned long long>(cy);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "", mag / 10000, mag % 10000);
    return buf;
}

// to_chars without a precision gives the shortest digits that read back as the same F. The
// template matters: the float 0.1 prints as "0.1", but widened to double first it would print its
// long binary tail. The names for NaN and infinity are those the server accepts.
template <class F> std::string ShortestText(F value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// The number text of a value for a numeric column; empty when none.
std::string NumberText(const COleVariant& v) {
    switch (v.vt) {
    case VT_DECIMAL: {
        std::string text = FormatDecimal(v.decVal);
        // A decimal comma in the formatted text becomes the point that the server and FitsNumeric
        // expect.
        for (char& c : text)
            if (c == ',')
                c = '.';
        return text;
    }
    case VT_CY:
        return CurrencyText(v.cyVal);
    case VT_R4:
    case VT_R8: {
        // Plain digits, never an exponent, so that the digits can be counted.
        const double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
        if (!std::isfinite(d))
            return {};
        // The longest fixed form stays under 400 characters: the largest doubles have 309 whole
        // digits, and the smallest need some 340 places including leading zeros.
        char buf[400];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        return ec == std::errc() ? std::string(buf, end) : std::string();
    }
    default:
        if (auto n = WholeNumber(v))
            return std::to_string(*n);
        return {};
    }
}

// Seconds are the finest unit written. A TimestampTz gets no offset, so the server reads it in the
// session's zone, which matches how ReadDate treats the offset it receives.
std::string DateText(const DateParts& p, Kind kind) {
    char buf[40];
    if (kind == Kind::Date)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    else if (kind == Kind::Time)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                      p.minute, p.second);
    return buf;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// 32 hexadecimal digits, with or without braces and dashes in their places.
std::optional<std::string> GuidDigits(std::string_view text) {
    // Braces go only as a pair; with just one of them the length fits neither form and the text is
    // refused.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    std::string hex;
    if (text.size() == 36) {
        for (size_t i = 0; i < text.size(); ++i) {
            // In the 8-4-4-4-12 layout the dashes fall at offsets 8, 13, 18 and 23; a dash
            // elsewhere, or a digit in one of these places, refuses the text.
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? text[i] != '-' : HexDigit(text[i]) < 0)
                return std::nullopt;
            if (!dash)
                hex += text[i];
        }
    } else if (text.size() == 32) {
        for (char c : text)
            if (HexDigit(c) < 0)
                return std::nullopt;
        hex = text;
    } else {
        return std::nullopt;
    }
    return hex;
}

// Expects exactly the 32 digits that GuidDigits returns; letter case is left as it came.
std::string Dashed(const std::string& hex) {
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

// Returns -1 both for a non-digit and for a range past the end of the text, so a result of 0 or
// more also proves that those characters exist. The date and time readers rely on this before they
// index separators.
int Digits(std::string_view s, size_t at, size_t count) {
    if (at + count > s.size())
        return -1;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "HH:MM:SS[.ffffff]" at `at`; the rest of the text is left for the caller.
bool ReadTime(std::string_view s, size_t& at, DateParts& parts, double& fraction) {
    const int h = Digits(s, at, 2), m = Digits(s, at + 3, 2), sec = Digits(s, at + 6, 2);
    // The separators are looked at only after all three numbers were read, which guarantees that
    // the text reaches at least to `at` + 8.
    if (h < 0 || m < 0 || sec < 0 || s[at + 2] != ':' || s[at + 5] != ':')
        return false;
    parts.hour = h;
    parts.minute = m;
    parts.second = sec;
    at += 8;
    if (at < s.size() && s[at] == '.') {
        // Each digit weighs a tenth of the one before: ".25" adds 0.2 and then 0.05 of a second.
        double scale = 0.1;
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10)
            fraction += (s[at] - '0') * scale;
    }
    return true;
}

std::optional<double> OleDate(const DateParts& parts, double fraction) {
    auto base = OleDateFromParts(parts);
    if (!base)
        return std::nullopt;
    // Before 1899-12-30 the day counts back while the time counts forward.
    const double extra = fraction / 86400.0;
    return *base >= 0 ? *base + extra : *base - extra;
}

// Reads the ISO form, "2026-01-31 10:20:30.5" with an optional "+03" for TimestampTz. Date stops
// after ten characters and Time starts at once with the hour.
std::optional<double> ReadDate(std::string_view s, Kind kind) {
    DateParts parts;
    double fraction = 0;
    size_t at = 0;
    if (kind != Kind::Time) {
        // Years past 9999 have more digits, and years BC a suffix: neither
        // has an OLE date, and both fail here.
        parts.year = Digits(s, 0, 4);
        parts.month = Digits(s, 5, 2);
        parts.day = Digits(s, 8, 2);
        // A five-digit year such as "10000-01-01" has a digit where the first dash belongs and is
        // refused here, as is the word "infinity".
        if (parts.year < 0 || parts.month < 0 || parts.day < 0 || s[4] != '-' || s[7] != '-')
            return std::nullopt;
        at = 10;
        if (kind != Kind::Date) {
            if (at >= s.size() || s[at] != ' ')
                return std::nullopt;
            ++at;
        }
    }
    if (kind != Kind::Date && !ReadTime(s, at, parts, fraction))
        return std::nullopt;
    if (kind == Kind::TimestampTz && at < s.size() && (s[at] == '+' || s[at] == '-')) {
        // The offset is the session's own zone, which the time is already in.
        ++at;
        while (at < s.size() && ((s[at] >= '0' && s[at] <= '9') || s[at] == ':'))
            ++at;
    }
    // Anything left over, such as the " BC" suffix, refuses the value; otherwise it would be taken
    // for a date of our era.
    if (at != s.size())
        return std::nullopt;
    return OleDate(parts, fraction);
}

// Currency units (1/10000) of a number text, rounded half away from zero.
std::optional<std::int64_t> CurrencyUnits(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    u128 units = 0;
    int fractionDigits = -1;
    bool roundUp = false, any = false;
    for (char c : s) {
        // Only the first point is accepted; a second one falls through to the digit test and
        // fails.
        if (c == '.' && fractionDigits < 0) {
            fractionDigits = 0;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        any = true;
        // The fifth decimal alone decides the rounding, and later ones are only checked to be
        // digits: "12.34567" collects 123456 units, the 7 sets roundUp, and the result is 123457.
        if (fractionDigits >= 4) {
            if (fractionDigits++ == 4)
                roundUp = c >= '5';
            continue;
        }
        units = units * 10 + static_cast<unsigned>(c - '0');
        if (fractionDigits >= 0)
            ++fractionDigits;
        // Checked at every digit, so the 128-bit accumulator cannot overflow however long the text
        // is.
        if (units > static_cast<u128>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
    }
    if (!any)
        return std::nullopt;
    // Pads to four places: "7.5" has collected 75 with one decimal and becomes 75000. This can
    // exceed 64 bits, as can the rounding, hence the second range check below.
    for (int d = fractionDigits < 0 ? 0 : fractionDigits; d < 4; ++d)
        units *= 10;
    if (roundUp)
        ++units;
    if (units > static_cast<u128>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(units);
    return negative ? -value : value;
}

COleVariant TextValue(std::string_view text) {
    // Most text is ASCII, the same bytes in both encodings.
    return COleVariant::Text(cp1251::IsAscii(text) ? CString(text) : cp1251::FromUtf8(text));
}

} // namespace

// Foresees whether numeric(precision, scale) would overflow, rounding half away from zero as the
// server does. Expects plain digits with an optional sign and point, no exponent. A precision of
// zero or less means an unlimited column.
bool FitsNumeric(std::string_view text, int precision, int scale) {
    if (precision <= 0)
        return true;
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    const size_t point = text.find('.');
    std::string whole(text.substr(0, point));
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Rounding at the scale can carry into the whole part (9.995 at two
    // places is 10.00); a negative scale rounds whole digits away.
    std::string digits = whole + std::string(fraction);
    const long keep = static_cast<long>(whole.size()) + scale; // digits kept from the left
    // With a negative scale larger than the whole part, everything rounds to zero, and zero fits.
    if (keep < 0)
        return true;
    // 9.995 for numeric(3,2): the digits are 9995 and 3 are kept. The next digit, 5, rounds 999 up
    // to 1000, which makes two whole digits where only 3 - 2 = 1 is allowed, so it does not fit.
    if (keep < static_cast<long>(digits.size())) {
        const bool up = digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(keep));
        if (up) {
            long i = keep - 1;
            for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i)
                digits[static_cast<size_t>(i)] = '0';
            // The carry ran past the first digit: `digits` gains a 1 in front, and `whole` gains a
            // placeholder because only its length is used from here on.
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                whole.insert(whole.begin(), '0');
            } else {
                ++digits[static_cast<size_t>(i)];
            }
        }
    }
    // Whole digits after rounding, leading zeros aside.
    size_t wholeDigits = whole.size();
    size_t lead = 0;
    // Leading zeros take no room: "0.50" has no whole digits left and fits numeric(2,2).
    while (lead < wholeDigits && lead < digits.size() && digits[lead] == '0')
        ++lead;
    wholeDigits -= lead;
    return static_cast<long>(wholeDigits) <= precision - scale;
}

// Returns true after adding exactly one parameter, and false with `refusal` set and none added. A
// caller that goes on after a refusal would thus have its later parameters shifted by one.
bool EncodeValue(const COleVariant& v, const ColumnType& type, Params& params, Refusal& refusal) {
    // Null and Empty both go as NULL for every kind. NOT NULL is not checked here.
    if (v.IsNull() || v.IsEmpty()) {
        params.AddNull();
        return true;
    }
    auto refuse = [&](long code, const char* why) {
        refusal = {code, Rus(why)};
        return false;
    };
    switch (type.kind) {
    case Kind::Bool:
        if (v.vt == VT_BOOL) {
            params.Add(v.boolVal != 0 ? "t" : "f");
            return true;
        }
        if (auto n = WholeNumber(v)) {
            params.Add(*n != 0 ? "t" : "f");
            return true;
        }
        return refuse(daoerr::kTypeConversion, "это не логическое значение");
    case Kind::Int2:
    case Kind::Int4:
    case Kind::Int8: {
        auto n = WholeNumber(v);
        if (!n)
            return refuse(daoerr::kTypeConversion, "это не целое число");
        // A byteRange column is held to 0..255 whatever its integer width. Int8 needs no check,
        // since WholeNumber already yields 64 bits.
        const bool fits = type.byteRange            ? *n >= 0 && *n <= 255
                          : type.kind == Kind::Int2 ? *n >= INT16_MIN && *n <= INT16_MAX
                          : type.kind == Kind::Int4 ? *n >= INT32_MIN && *n <= INT32_MAX
                                                    : true;
        if (!fits)
            return refuse(daoerr::kTypeConversion, "число вне допустимого диапазона поля");
        params.Add(std::to_string(*n));
        return true;
    }
    case Kind::Float4:
    case Kind::Float8: {
        double d;
        // A single keeps its own shortest digits even for a Float8 column, so 0.1 arrives as 0.1.
        if (v.vt == VT_R4) {
            params.Add(ShortestText(v.fltVal));
            return true;
        }
        if (v.vt == VT_R8)
            d = v.dblVal;
        else if (auto n = WholeNumber(v))
            d = static_cast<double>(*n);
        else if (v.vt == VT_CY)
            d = static_cast<double>(v.cyVal) / 10000.0;
        else
            return refuse(daoerr::kTypeConversion, "это не число");
        if (type.kind == Kind::Float4) {
            // Converting a finite double beyond the range of float is undefined, so it is refused
            // first; NaN and infinities pass through as words.
            if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                return refuse(daoerr::kTypeConversion, "число вне допустимого диапазона поля");
            params.Add(ShortestText(static_cast<float>(d)));
        } else {
            params.Add(ShortestText(d));
        }
        return true;
    }
    case Kind::Numeric:
    case Kind::Money: {
        std::string text = NumberText(v);
        if (text.empty())
            return refuse(daoerr::kTypeConversion, "это не число");
        if (!FitsNumeric(text, type.precision, type.scale))
            return refuse(daoerr::kTypeConversion, "в числе больше цифр, чем вмещает поле");
        params.Add(std::move(text));
        return true;
    }
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp:
    case Kind::TimestampTz: {
        if (v.vt != VT_DATE)
            return refuse(daoerr::kTypeConversion, "это не дата");
        auto parts = PartsFromOleDate(v.date);
        if (!parts)
            return refuse(daoerr::kTypeConversion, "дата вне допустимого диапазона");
        params.Add(DateText(*parts, type.kind));
        return true;
    }
    case Kind::Uuid: {
        // Only text can hold a GUID here. It is sent with dashes whichever accepted form it came
        // in.
        auto hex = v.vt == VT_BSTR ? GuidDigits(v.bstrVal) : std::nullopt;
        if (!hex)
            return refuse(daoerr::kTypeConversion, "это не код GUID");
        params.Add(Dashed(*hex));
        return true;
    }
    case Kind::Bytea:
        if (v.vt == VT_BYTEARRAY) {
            params.Add(std::string(v.parray.begin(), v.parray.end()), true);
            return true;
        }
        // The bytes of a string go as they are, without conversion to UTF-8.
        if (v.vt == VT_BSTR) {
            params.Add(v.bstrVal, true);
            return true;
        }
        return refuse(daoerr::kTypeConversion, "это не двоичные данные");
    case Kind::Text:
    case Kind::Other: {
        std::optional<CString> text = v.vt == VT_BSTR ? std::optional<CString>(v.bstrVal) : VariantToText(v);
        if (!text)
            return refuse(daoerr::kTypeConversion, "у значения нет текстовой формы");
        // The server's text types cannot hold a zero character, so it is refused before the write.
        if (text->find('\0') != CString::npos)
            return refuse(daoerr::kTypeConversion, "текст содержит символ с кодом 0");
        // One Windows-1251 byte is one character.
        if (type.maxChars >= 0 && static_cast<long>(text->size()) > type.maxChars)
            return refuse(daoerr::kFieldTooSmall, "текст длиннее, чем вмещает поле");
        // The length was checked before this conversion, because a Cyrillic letter takes two bytes
        // in UTF-8 yet counts as one character in the column's limit.
        params.Add(cp1251::IsAscii(*text) ? *text : cp1251::ToUtf8(*text));
        return true;
    }
    }
    return refuse(daoerr::kTypeConversion, "у значения нет формы для хранения");
}

// Takes the text of a value that is not NULL, as no parameter tells NULL from empty text. An empty
// result means that the text does not parse or has no counterpart in the variant.
std::optional<COleVariant> DecodeValue(std::string_view text, const ColumnType& type) {
    switch (type.kind) {
    case Kind::Bool:
        if (text == "t")
            return COleVariant::Bool(true);
        if (text == "f")
            return COleVariant::Bool(false);
        return std::nullopt;
    case Kind::Int2:
    case Kind::Int4:
    case Kind::Int8: {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // from_chars stops at the first character it cannot use, so the end is compared too;
        // otherwise "12abc" would pass as 12.
        if (ec != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        if (type.byteRange)
            return n >= 0 && n <= 255 ? std::optional(COleVariant::UI1(static_cast<std::uint8_t>(n)))
                                      : std::nullopt;
        if (type.kind == Kind::Int2)
            return COleVariant::I2(static_cast<std::int16_t>(n));
        if (type.kind == Kind::Int4)
            return COleVariant::I4(static_cast<std::int32_t>(n));
        // The variant's integers used here end at 32 bits, so Int8 is returned as a DECIMAL. Its
        // magnitude is negated in 128 bits, which also holds for the smallest int64.
        DECIMAL d;
        d.negative = n < 0;
        const u128 m =
            n < 0 ? static_cast<u128>(0) - static_cast<u128>(static_cast<__int128>(n)) : static_cast<u128>(n);
        d.lo64 = static_cast<std::uint64_t>(m);
        return COleVariant::Decimal(d);
    }
    case Kind::Float4:
    case Kind::Float8: {
        double d = 0;
        if (text == "NaN")
            d = std::numeric_limits<double>::quiet_NaN();
        else if (text == "Infinity" || text == "-Infinity")
            d = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
        else if (type.kind == Kind::Float4) {
            // Parsed straight as a float, so the text is rounded once and not first to double and
            // then to float.
            float f = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
            if (ec != std::errc() || end != text.data() + text.size())
                return std::nullopt;
            return COleVariant::R4(f);
        } else {
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec != std::errc() || end != text.data() + text.size())
                return std::nullopt;
        }
        if (type.kind == Kind::Float4)
            return COleVariant::R4(static_cast<float>(d));
        return COleVariant::R8(d);
    }
    case Kind::Numeric:
    case Kind::Money: {
        // Columns shown as currency are rounded to four decimals; the others keep the digits that
        // ParseDecimal accepts. "NaN" has no currency value and gives nothing.
        if (type.daoType == dbCurrency) {
            auto units = CurrencyUnits(text);
            if (!units)
                return std::nullopt;
            return COleVariant::Currency(*units);
        }
        auto d = ParseDecimal(CString(text));
        if (!d)
            return std::nullopt;
        return COleVariant::Decimal(*d);
    }
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp:
    case Kind::TimestampTz: {
        auto date = ReadDate(text, type.kind);
        if (!date)
            return std::nullopt;
        return COleVariant::Date(*date);
    }
    case Kind::Uuid: {
        auto hex = GuidDigits(text);
        if (!hex)
            return std::nullopt;
        // GUIDs are returned in one form, upper case in braces, however the server printed the
        // digits.
        std::string upper = *hex;
        for (char& c : upper)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        return COleVariant::Text("{" + Dashed(upper) + "}");
    }
    case Kind::Bytea: {
        // The hex form of bytea is "\x" and two digits per byte: "\x4a6f" gives the bytes 4A and
        // 6F, and "\x" alone an empty array. An odd length means half a byte and is refused.
        if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        bytes.reserve((text.size() - 2) / 2);
        for (size_t i = 2; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return COleVariant::Bytes(std::move(bytes));
    }
    case Kind::Text:
    case Kind::Other:
        return TextValue(text);
    }
    return std::nullopt;
}

} // namespace store::pg
