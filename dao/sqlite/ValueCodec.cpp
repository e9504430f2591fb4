/*
 * Turns COleVariant values into SQLite bindings and stored SQLite values back into COleVariant.
 * BindValue picks the storage form from the variant's own type, while ReadValueInto goes by the
 * column's declared type and accepts whichever storage classes can be converted to it, since a
 * SQLite cell may hold something other than its column declares. Both lean on the same helpers for
 * dates, decimals and numbers written as text, so a change to a written form has to be matched in
 * the reading branch. A value that does not fit is refused with a CDaoException naming the field
 * and the table. Text may be bound without a copy, so the variant and its room string must stay
 * unchanged until the statement is reset or bound anew.
 */
#include "ValueCodec.h"

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/OleDate.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace store::sqlite {

using cp1251::Rus;

namespace {

using u128 = unsigned __int128;
// The mantissa of a DECIMAL has 96 bits, so this is 79228162514264337593543950335: any 28 digits
// fit, but only some numbers of 29 do.
const u128 kMaxMantissa = (static_cast<u128>(1) << 96) - 1;
// The Julian day number of the OLE date zero, 1899-12-30 00:00.
constexpr double kJulianOleEpoch = 2415018.5;
// Currency is counted in ten-thousandths. The largest whole amount whose units still fit 64 bits
// is 922337203685477; one more would overflow the multiplication by 10000.
constexpr std::int64_t kMaxCurrencyUnits = std::numeric_limits<std::int64_t>::max() / 10000;

CString TypeName(short type) {
    switch (type) {
    case dbBoolean:
        return Rus("логический");
    case dbByte:
        return Rus("байт");
    case dbInteger:
        return Rus("целое");
    case dbLong:
        return Rus("длинное целое");
    case dbCurrency:
        return Rus("денежный");
    case dbSingle:
        return Rus("одинарное с плавающей точкой");
    case dbDouble:
        return Rus("двойное с плавающей точкой");
    case dbDate:
        return Rus("дата/время");
    case dbGUID:
        return Rus("код репликации");
    case dbDecimal:
        return Rus("действительное");
    default:
        return Rus("текстовый");
    }
}

// Reports a stored value that its column's type cannot take. It never returns, so callers need no
// result for this case. A blob is described by its size, as its bytes may not be printable.
[[noreturn]] void Unreadable(sqlite3_stmt* stmt, int column, short type, const ValueContext& context,
                             std::int64_t rowId) {
    CString shown;
    if (sqlite3_column_type(stmt, column) == SQLITE_BLOB) {
        shown = Rus("двоичные данные, ") + std::to_string(sqlite3_column_bytes(stmt, column)) + Rus(" байт");
    } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        shown = "\"" + cp1251::FromUtf8(text ? text : "") + "\"";
        // The text is in a single-byte code page by now, so the cut cannot split a character. 57
        // bytes and three dots make 60 again.
        if (shown.size() > 60)
            shown = shown.substr(0, 57) + "...";
    }
    throw CDaoException(daoerr::kTypeConversion, Rus("Значение ") + shown + Rus(" поля «") + context.field +
                                                     Rus("» таблицы «") + context.table + Rus("» (запись ") +
                                                     std::to_string(rowId) + Rus(") не приводится к типу «") +
                                                     TypeName(type) + Rus("»"));
}

[[noreturn]] void Unstorable(const ValueContext& context, const CString& why) {
    throw CDaoException(daoerr::kTypeConversion, Rus("Значение поля «") + context.field + Rus("» таблицы «") +
                                                     context.table + Rus("» нельзя записать: ") + why);
}

// Strips spaces and tabs only, not line ends. The result is a view into the same bytes and lives
// no longer than they do.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The text is asked for before its length, because the request may convert the value (a number to
// digits, UTF-16 to UTF-8) and so change its size. The view belongs to SQLite and ends with the
// next step or reset of the statement.
std::string_view ColumnText(sqlite3_value* value) {
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)))
                : std::string_view();
}

// The same without the copy SQLite makes to end the text with a zero, when
// the stored bytes are the UTF-8 text itself.
std::string_view StoredText(sqlite3_value* value, const ValueContext& context) {
    if (!context.utf8Storage)
        return ColumnText(value);
    // The blob call returns the bytes as they lie in the file, unconverted. In a UTF-16 database
    // those would not be UTF-8, hence the check above.
    const char* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    return bytes ? std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(value)))
                 : std::string_view();
}

// A number written as text, with a decimal point or comma.
std::optional<double> ParseNumberText(std::string_view text) {
    text = Trim(text);
    // std::from_chars takes a leading minus but not a plus.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 400)
        return std::nullopt;
    std::string copy(text);
    for (char& c : copy)
        if (c == ',')
            c = '.';
    double value = 0;
    auto [end, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
    // The whole text must be used up: "1,5" gives 1.5, but "1,234.5" becomes "1.234.5", stops at
    // the second point and is refused. The finite check turns away "inf" and "nan", which
    // from_chars accepts as numbers.
    if (ec != std::errc() || end != copy.data() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Blobs and NULL give no number. An integer beyond 2^53 may lose its last digits in the double,
// which is why IntegerOf takes integers by a path of its own.
std::optional<double> NumberOf(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return static_cast<double>(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return sqlite3_value_double(value);
    case SQLITE_TEXT:
        return ParseNumberText(ColumnText(value));
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> IntegerOf(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_INTEGER)
        return sqlite3_value_int64(value);
    auto number = NumberOf(value);
    // Text "12,0" passes as 12, while "12,5" has a fraction and is refused. The bound of 9.0e18
    // lies below 2^63 (about 9.22e18), so the cast that follows cannot overflow.
    if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.0e18)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

u128 Mantissa(const DECIMAL& d) {
    return (static_cast<u128>(d.hi32) << 64) | d.lo64;
}

void SetMantissa(DECIMAL& d, u128 m) {
    d.hi32 = static_cast<std::uint32_t>(m >> 64);
    d.lo64 = static_cast<std::uint64_t>(m);
}

DECIMAL DecimalFromInteger(std::int64_t v) {
    DECIMAL d;
    d.negative = v < 0;
    // Widened to 128 bits before the sign is turned: the magnitude of the smallest 64-bit integer,
    // 2^63, has no positive 64-bit form.
    SetMantissa(d, v < 0 ? static_cast<u128>(0) - static_cast<u128>(static_cast<__int128>(v))
                         : static_cast<u128>(v));
    return d;
}

// The value of a real with the 15 significant digits SQLite promises.
std::optional<DECIMAL> DecimalFromReal(double r) {
    char buf[64];
    // One digit before the point and 14 after make 15. For 0.1 this is "1.00000000000000e-01": the
    // digits 100000000000000 with exponent -1 - 14 = -15, which lose 14 zeros below to become 1
    // with exponent -1, that is mantissa 1 and scale 1.
    std::snprintf(buf, sizeof buf, "%.14e", r);
    std::string_view text(buf);
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    auto e = text.find('e');
    // Infinity is printed without an exponent and ends here.
    if (e == std::string_view::npos)
        return std::nullopt;
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9')
            digits += c;
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str()) - (static_cast<int>(digits.size()) - 1);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // A positive exponent is written out as zeros, since the scale cannot be negative: 1500
    // arrives as 15 with exponent 2 and becomes 1500 with scale 0.
    if (exponent > 0)
        digits.append(static_cast<size_t>(exponent), '0');
    int scale = exponent < 0 ? -exponent : 0;
    // Refuses reals with more decimal places than a DECIMAL has, and numbers too long for it, such
    // as 1e29 with its 30 digits. A 29-digit number may still be too large, so the loop below
    // checks the mantissa too.
    if (scale > 28 || digits.size() > 29)
        return std::nullopt;
    u128 m = 0;
    for (char c : digits) {
        m = m * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so m is below 2^96 before each multiplication and the 128-bit
        // product cannot wrap.
        if (m > kMaxMantissa)
            return std::nullopt;
    }
    DECIMAL d;
    // Zero never carries a sign.
    d.negative = negative && m != 0;
    d.scale = static_cast<std::uint8_t>(scale);
    SetMantissa(d, m);
    return d;
}

// A declared DECIMAL(p,s) reads back with s digits after the point, as a
// fixed-scale column does.
bool PadScale(DECIMAL& d, int scale) {
    // Only ever adds digits: 1.5 (mantissa 15, scale 1) padded to scale 2 becomes 150 with scale
    // 2, and a value with more places than declared keeps them. When the result is false, d has a
    // raised scale but its old mantissa, so the caller must drop it.
    u128 m = Mantissa(d);
    while (d.scale < scale) {
        if (m > kMaxMantissa / 10)
            return false;
        m *= 10;
        ++d.scale;
    }
    SetMantissa(d, m);
    return true;
}

std::string DecimalText(const DECIMAL& d) {
    std::string text = FormatDecimal(d);
    for (char& c : text)
        if (c == ',')
            c = '.';
    return text;
}

int SignificantDigits(const DECIMAL& d) {
    u128 m = Mantissa(d);
    // Zero has to leave early, as the loop stripping trailing zeros would never end on it.
    if (m == 0)
        return 0;
    // Trailing zeros do not count, whichever side of the point they are on: mantissa 1200 has 2
    // significant digits.
    while (m % 10 == 0)
        m /= 10;
    int n = 0;
    for (; m; m /= 10)
        ++n;
    return n;
}

std::optional<std::int64_t> CurrencyFromDecimal(const DECIMAL& d) {
    u128 m = Mantissa(d);
    int scale = d.scale;
    // Brings the value to four places: 1.5 is 15 with scale 1 and becomes 15000 units after three
    // steps.
    for (; scale < 4; ++scale) {
        if (m > kMaxMantissa)
            return std::nullopt;
        m *= 10;
    }
    // Earlier digits are simply cut off, and the fifth decimal place alone decides the rounding:
    // 1.234549 goes 1234549, 123454, 12345, whereas 1.234550 goes 1234550, 123455, 12346.
    for (; scale > 4; --scale)
        m = scale == 5 ? (m + 5) / 10 : m / 10; // rounds half away from zero on the last digit dropped
    // The limit applies to the magnitude, so negating the units below cannot overflow.
    if (m > static_cast<u128>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    auto units = static_cast<std::int64_t>(m);
    return d.negative ? -units : units;
}

// The shortest decimal that reads back as the same float, so that the file
// shows 0.1 and not 0.100000001490116.
double ShortestForFloat(float f) {
    char buf[32];
    // Six digits are enough for many floats and nine for every finite one. 16777216 needs eight:
    // six give 16777200 and seven give 16777220, which are other floats.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
        double d = std::strtod(buf, nullptr);
        if (static_cast<float>(d) == f)
            return d;
    }
    return f;
}

// The cast matters: isxdigit is undefined for a negative char, which bytes of non-ASCII text may
// be.
bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads exactly `count` digits, with no sign or space allowed. -1 stands for a text that is too
// short as well as for a wrong character, so callers need no length check of their own.
int Digits(std::string_view s, size_t pos, size_t count) {
    if (pos + count > s.size())
        return -1;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "HH:MM[:SS[.fff]]" from pos to the end; seconds with their fraction.
bool ParseTime(std::string_view s, size_t pos, DateParts& parts, double& fraction) {
    int h = Digits(s, pos, 2), m = Digits(s, pos + 3, 2);
    // The order of the tests matters: once the minutes have been read, the text is known to reach
    // past pos + 2. Ranges are not checked here, only the form.
    if (h < 0 || m < 0 || s[pos + 2] != ':')
        return false;
    parts.hour = h;
    parts.minute = m;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
        int sec = Digits(s, pos + 1, 2);
        if (sec < 0)
            return false;
        parts.second = sec;
        pos += 3;
        if (pos < s.size() && s[pos] == '.') {
            size_t start = ++pos;
            double scale = 0.1;
            // Each digit weighs a tenth of the one before: ".25" adds 0.2 and then 0.05. The sum
            // goes onto `fraction`, so the caller must start it at zero.
            for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, scale /= 10)
                fraction += (s[pos] - '0') * scale;
            if (pos == start)
                return false;
        }
    }
    // A closing Z is accepted but shifts nothing; the time is taken as written. An offset such as
    // "+03:00" leaves characters over and fails the last test.
    if (pos < s.size() && s[pos] == 'Z')
        ++pos;
    return pos == s.size();
}

} // namespace

// An empty result means the date could not be split into parts, which BindValue takes as a
// refusal. Fractions of a second are not written. The fixed width with leading zeros makes these
// texts sort in date order.
std::string FormatIsoDate(double oleDate) {
    auto p = PartsFromOleDate(oleDate);
    if (!p)
        return {};
    std::string text = "0000-00-00 00:00:00";
    auto put = [&](size_t at, int value, int width) {
        // Filled from the right, so short values get their zeros: month 7 puts '7' at position 6
        // and '0' at position 5.
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, p->year, 4);
    put(5, p->month, 2);
    put(8, p->day, 2);
    put(11, p->hour, 2);
    put(14, p->minute, 2);
    put(17, p->second, 2);
    return text;
}

std::optional<double> ParseIsoDate(std::string_view text) {
    // The form this store writes, "YYYY-MM-DD HH:MM:SS", is nearly every
    // stored date: read without the general form's steps.
    if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
        text[16] == ':') {
        DateParts parts;
        parts.year = Digits(text, 0, 4);
        parts.month = Digits(text, 5, 2);
        parts.day = Digits(text, 8, 2);
        parts.hour = Digits(text, 11, 2);
        parts.minute = Digits(text, 14, 2);
        parts.second = Digits(text, 17, 2);
        // A part that is not all digits is -1, which the conversion refuses.
        return OleDateFromParts(parts);
    }
    // Reached by a date alone, a "T" separator, fractions of a second, surrounding blanks, or a
    // time alone, which leaves the date parts at their defaults.
    text = Trim(text);
    DateParts parts;
    double fraction = 0;
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        parts.year = Digits(text, 0, 4);
        parts.month = Digits(text, 5, 2);
        parts.day = Digits(text, 8, 2);
        if (parts.year < 0 || parts.month < 0 || parts.day < 0)
            return std::nullopt;
        if (text.size() > 10) {
            if ((text[10] != ' ' && text[10] != 'T') || !ParseTime(text, 11, parts, fraction))
                return std::nullopt;
        }
    } else if (text.size() < 5 || !ParseTime(text, 0, parts, fraction)) {
        return std::nullopt;
    }
    auto base = OleDateFromParts(parts);
    if (!base)
        return std::nullopt;
    double extra = fraction / 86400.0;
    // Before the OLE epoch the whole part counts back while the fraction still counts forward in
    // the day: -1.25 is 06:00 on 1899-12-29. A later moment of that day is therefore a smaller
    // number, and the extra is subtracted.
    return *base >= 0 ? *base + extra : *base - extra;
}

// Accepts 32 hex digits or the dashed form of 36 characters, each with or without braces, and
// gives one spelling for all: upper case, dashed, in braces. GUIDs stored in different forms thus
// compare equal once read.
std::optional<CString> ParseGuid(std::string_view text) {
    text = Trim(text);
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    std::string hex;
    if (text.size() == 36) {
        for (size_t i = 0; i < 36; ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // Dashes must stand at their four places and nowhere else. Either form leaves exactly
            // 32 digits in `hex`, which the substr calls below count on.
            if (dash ? text[i] != '-' : !IsHex(text[i]))
                return std::nullopt;
            if (!dash)
                hex += text[i];
        }
    } else if (text.size() == 32) {
        for (char c : text)
            if (!IsHex(c))
                return std::nullopt;
        hex = text;
    } else {
        return std::nullopt;
    }
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

void BindValue(sqlite3_stmt* stmt, int index, const COleVariant& v, const ValueContext& context,
               std::string& room) {
    int rc = SQLITE_OK;
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case VT_I2:
        rc = sqlite3_bind_int64(stmt, index, v.iVal);
        break;
    case VT_I4:
        rc = sqlite3_bind_int64(stmt, index, v.lVal);
        break;
    case VT_UI1:
        rc = sqlite3_bind_int64(stmt, index, v.bVal);
        break;
    case VT_BOOL:
        // True is -1 in the variant but 1 in the file; ReadValueInto turns any nonzero number back
        // into -1.
        rc = sqlite3_bind_int64(stmt, index, v.boolVal != 0 ? 1 : 0);
        break;
    case VT_R4:
        if (!std::isfinite(v.fltVal))
            Unstorable(context, Rus("это не число"));
        rc = sqlite3_bind_double(stmt, index, ShortestForFloat(v.fltVal));
        break;
    case VT_R8:
        // SQLite would quietly store NaN as NULL.
        if (std::isnan(v.dblVal))
            Unstorable(context, Rus("это не число"));
        rc = sqlite3_bind_double(stmt, index, v.dblVal);
        break;
    case VT_CY:
        // Whole amounts are stored as integers, the rest as reals: 20000 units become the integer
        // 2, 15000 units the real 1.5.
        rc = v.cyVal % 10000 == 0 ? sqlite3_bind_int64(stmt, index, v.cyVal / 10000)
                                  : sqlite3_bind_double(stmt, index, static_cast<double>(v.cyVal) / 10000.0);
        break;
    case VT_DATE: {
        room = FormatIsoDate(v.date);
        if (room.empty())
            Unstorable(context, Rus("дата вне допустимого диапазона"));
        rc = sqlite3_bind_text(stmt, index, room.data(), static_cast<int>(room.size()), SQLITE_STATIC);
        break;
    }
    case VT_BSTR: {
        // Text is bound where it stands, without SQLite's copy: the caller
        // keeps the value and the room until the statement is reset.
        const CString& raw = v.bstrVal;
        // ASCII bytes are the same in both encodings, so such text needs neither conversion nor
        // `room`.
        if (cp1251::IsAscii(raw)) {
            rc = sqlite3_bind_text(stmt, index, raw.data(), static_cast<int>(raw.size()), SQLITE_STATIC);
        } else {
            room = cp1251::ToUtf8(raw);
            rc = sqlite3_bind_text(stmt, index, room.data(), static_cast<int>(room.size()), SQLITE_STATIC);
        }
        break;
    }
    case VT_DECIMAL: {
        const DECIMAL& d = v.decVal;
        u128 m = Mantissa(d);
        // A whole number within 64 bits is stored exactly, as an integer. The bound is on the
        // magnitude, so the negation is in range too.
        if (d.scale == 0 && m <= static_cast<u128>(std::numeric_limits<std::int64_t>::max())) {
            auto i = static_cast<std::int64_t>(m);
            rc = sqlite3_bind_int64(stmt, index, d.negative ? -i : i);
        } else if (SignificantDigits(d) <= 15) {
            // A double carries 15 significant digits there and back, and DecimalFromReal reads
            // that same number of them.
            rc = sqlite3_bind_double(stmt, index, std::strtod(DecimalText(d).c_str(), nullptr));
        } else {
            std::string text = DecimalText(d);
            // Longer decimals go in as the bytes of their text, but typed as a blob: a column of
            // numeric affinity would turn well-formed number text into a real and lose digits,
            // while it leaves blobs alone. SQLite has to copy the bytes, since `text` ends with
            // this block.
            rc = sqlite3_bind_blob(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        break;
    }
    case VT_BYTEARRAY:
        // An empty vector may have a null data pointer, which sqlite3_bind_blob would bind as
        // NULL. The zero-length zeroblob keeps an empty value distinct from NULL.
        rc = v.parray.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                              : sqlite3_bind_blob(stmt, index, v.parray.data(),
                                                  static_cast<int>(v.parray.size()), SQLITE_TRANSIENT);
        break;
    default:
        Unstorable(context, Rus("у значения нет формы для хранения"));
    }
    if (rc == SQLITE_NOMEM)
        throw CMemoryException();
    if (rc != SQLITE_OK)
        Unstorable(context, cp1251::FromUtf8(sqlite3_errstr(rc)));
}

// Every branch checks the stored value before it writes to `v`, so a refused value leaves `v`
// holding what it held before.
void ReadValueInto(sqlite3_stmt* stmt, int column, const ColumnType& type, const ValueContext& context,
                   std::int64_t rowId, COleVariant& v) {
    // The value is written over whatever `v` held, keeping the room of its
    // text for the next row: a row read after row allocates nothing for
    // texts no longer than the ones before.
    const auto scalar = [&](VARTYPE vt) {
        if (!v.bstrVal.empty())
            v.bstrVal.clear();
        if (!v.parray.empty())
            v.parray.clear();
        v.decVal = DECIMAL{};
        v.vt = vt;
    };
    // One look-up of the column, then its value read directly.
    sqlite3_value* stored = sqlite3_column_value(stmt, column);
    // Asked before anything converts the value: after a conversion SQLite no longer promises a
    // meaningful type.
    const int kind = sqlite3_value_type(stored);
    if (kind == SQLITE_NULL) {
        scalar(VT_NULL);
        return;
    }
    const auto fail = [&]() { Unreadable(stmt, column, type.daoType, context, rowId); };

    switch (type.daoType) {
    case dbBoolean: {
        if (kind == SQLITE_INTEGER) {
            scalar(VT_BOOL);
            v.boolVal = sqlite3_value_int64(stored) != 0 ? -1 : 0;
            return;
        }
        // Reals and numbers written as text, such as "1" or "0,0", count by being zero or not.
        // Words are tried only when this fails.
        if (auto n = NumberOf(stored)) {
            scalar(VT_BOOL);
            v.boolVal = *n != 0 ? -1 : 0;
            return;
        }
        if (kind == SQLITE_TEXT) {
            std::string word(Trim(ColumnText(stored)));
            for (char& c : word)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (word == "true" || word == "yes" || word == "false" || word == "no") {
                scalar(VT_BOOL);
                v.boolVal = word == "true" || word == "yes" ? -1 : 0;
                return;
            }
        }
        return fail();
    }
    case dbByte:
    case dbInteger:
    case dbLong: {
        auto i = IntegerOf(stored);
        if (!i)
            return fail();
        // A number outside the declared type's range is refused, never cut down: 300 in a dbByte
        // column matches none of these tests and reaches fail().
        if (type.daoType == dbByte && *i >= 0 && *i <= 255) {
            scalar(VT_UI1);
            v.bVal = static_cast<std::uint8_t>(*i);
            return;
        }
        if (type.daoType == dbInteger && *i >= INT16_MIN && *i <= INT16_MAX) {
            scalar(VT_I2);
            v.iVal = static_cast<std::int16_t>(*i);
            return;
        }
        if (type.daoType == dbLong && *i >= INT32_MIN && *i <= INT32_MAX) {
            scalar(VT_I4);
            v.lVal = static_cast<std::int32_t>(*i);
            return;
        }
        return fail();
    }
    case dbCurrency: {
        std::optional<std::int64_t> units;
        if (kind == SQLITE_INTEGER) {
            std::int64_t i = sqlite3_value_int64(stored);
            if (i <= kMaxCurrencyUnits && i >= -kMaxCurrencyUnits)
                units = i * 10000;
        } else if (kind == SQLITE_FLOAT) {
            // The product may land just beside a whole number of units, so it is rounded, not
            // truncated. The bound of 9.2e18 keeps llround within 64 bits.
            double scaled = sqlite3_value_double(stored) * 10000.0;
            if (std::fabs(scaled) < 9.2e18)
                units = std::llround(scaled);
        } else if (kind == SQLITE_TEXT) {
            // Text goes through DECIMAL and not through double, so all its digits count in the
            // rounding to four places. Blobs set no units and are refused.
            std::string text(Trim(ColumnText(stored)));
            if (auto d = ParseDecimal(text))
                units = CurrencyFromDecimal(*d);
        }
        if (!units)
            return fail();
        scalar(VT_CY);
        v.cyVal = *units;
        return;
    }
    case dbSingle: {
        auto n = NumberOf(stored);
        // Checked before the cast, which is undefined for a double beyond the range of float.
        if (!n || std::fabs(*n) > FLT_MAX)
            return fail();
        scalar(VT_R4);
        v.fltVal = static_cast<float>(*n);
        return;
    }
    case dbDouble: {
        auto n = NumberOf(stored);
        if (!n)
            return fail();
        scalar(VT_R8);
        v.dblVal = *n;
        return;
    }
    case dbDate: {
        std::optional<double> date;
        if (kind == SQLITE_TEXT) {
            date = ParseIsoDate(StoredText(stored, context));
        } else if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) {
            // Linear days from the epoch, then OLE's count-back-with-forward-
            // fraction form for days before it.
            double linear = sqlite3_value_double(stored) - kJulianOleEpoch;
            // Julian day 2415017.25 gives linear -1.25, so day is -2 and time 0.75. The OLE form
            // is then -2.75, which is 18:00 on 1899-12-28.
            double day = std::floor(linear), time = linear - day;
            double ole = day >= 0 ? day + time : day - time;
            if (PartsFromOleDate(ole))
                date = ole;
        }
        if (!date)
            return fail();
        scalar(VT_DATE);
        v.date = *date;
        return;
    }
    case dbGUID: {
        // The 16 bytes are printed in the order they are stored, with no swapping within the first
        // groups. They always make 32 hex digits, so ParseGuid cannot come back empty here.
        if (kind == SQLITE_BLOB && sqlite3_value_bytes(stored) == 16) {
            auto bytes = static_cast<const unsigned char*>(sqlite3_value_blob(stored));
            std::string hex;
            char buf[3];
            for (int i = 0; i < 16; ++i) {
                std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
                hex += buf;
            }
            v = COleVariant::Text(*ParseGuid(hex));
            return;
        }
        if (kind == SQLITE_TEXT)
            if (auto guid = ParseGuid(ColumnText(stored))) {
                v = COleVariant::Text(*guid);
                return;
            }
        return fail();
    }
    case dbDecimal: {
        // The last case below takes blobs as well as text: SQLite hands over a blob's bytes as
        // text unchanged, which is how the long decimals written by BindValue are read back.
        std::optional<DECIMAL> d;
        if (kind == SQLITE_INTEGER)
            d = DecimalFromInteger(sqlite3_value_int64(stored));
        else if (kind == SQLITE_FLOAT)
            d = DecimalFromReal(sqlite3_value_double(stored));
        else
            d = ParseDecimal(std::string(Trim(ColumnText(stored))));
        if (!d || !PadScale(*d, type.scale))
            return fail();
        v = COleVariant::Decimal(*d);
        return;
    }
    case dbBinary:
    case dbLongBinary: {
        // SQLite returns a null pointer for an empty blob; that becomes an empty byte array, not a
        // null value. Text in a binary column comes out as its stored bytes.
        auto bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(stored));
        int size = sqlite3_value_bytes(stored);
        v = COleVariant::Bytes(bytes ? std::vector<std::uint8_t>(bytes, bytes + size)
                                     : std::vector<std::uint8_t>());
        return;
    }
    default: {
        // Text and Memo: numbers as SQLite writes them, blobs as UTF-8.
        std::string_view text;
        if (kind == SQLITE_BLOB)
            text = std::string_view(static_cast<const char*>(sqlite3_value_blob(stored)),
                                    static_cast<size_t>(sqlite3_value_bytes(stored)));
        else if (kind == SQLITE_TEXT)
            text = StoredText(stored, context);
        else
            text = ColumnText(stored);
        // Pure ASCII can be assigned straight into the string already in `v`, reusing its memory;
        // other text is converted into a new string.
        const bool ascii = cp1251::IsAscii(text);
        if (!v.parray.empty())
            v.parray.clear();
        // Resets what scalar() resets except the text, which is overwritten just below.
        v.decVal = DECIMAL{};
        v.vt = VT_BSTR;
        if (ascii)
            v.bstrVal.assign(text.data(), text.size());
        else
            v.bstrVal = cp1251::FromUtf8(text);
        return;
    }
    }
}

} // namespace store::sqlite
