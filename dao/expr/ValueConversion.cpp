#include "ValueConversion.h"

#include "DateText.h"
#include "TextFold.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/OleDate.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace conv {
namespace {

using cp1251::Rus;

// The literals are UTF-8, so Refuse passes them through Rus before joining them to the rest of the
// message.
const char* TypeNameUtf8(short type) {
    switch (type) {
    case dbBoolean:
        return "Логический";
    case dbByte:
        return "Байт";
    case dbInteger:
        return "Целое";
    case dbLong:
        return "Длинное целое";
    case dbCurrency:
        return "Денежный";
    case dbSingle:
        return "Одинарное с плавающей точкой";
    case dbDouble:
        return "Двойное с плавающей точкой";
    case dbDate:
        return "Дата/время";
    case dbBinary:
        return "Двоичный";
    case dbText:
        return "Текстовый";
    case dbLongBinary:
        return "Поле объекта OLE";
    case dbMemo:
        return "Поле MEMO";
    case dbGUID:
        return "Код репликации";
    case dbDecimal:
        return "Действительное";
    default:
        return "неизвестный тип";
    }
}

// Quotes a value inside an error message, so it must give something even for a value that has no
// text form: that one becomes "?".
CString Shown(const COleVariant& v) {
    if (v.vt == VT_BYTEARRAY)
        return Rus("двоичные данные");
    // A date that no calendar holds is shown as the number it is.
    if (v.vt == VT_DATE && !IsOleDateInRange(v.date))
        return FormatDouble(v.date, 15);
    auto t = VariantToText(v);
    if (!t)
        return "?";
    if (t->size() > 60)
        return t->substr(0, 60) + "\x85"; // the ellipsis of Windows-1251
    return *t;
}

// 'Table.Field', as Jet names a field in its messages.
CString FieldOf(const CDaoFieldInfo& f, const CString& table) {
    return "'" + table + "." + f.m_strName + "'";
}

enum class Why { Mismatch, Overflow };

// Callers dereference their optional right after the failed test that leads here, so this must
// throw on every path. Both reasons carry the same error number and differ only in the text.
[[noreturn]] void Refuse(Why why, const COleVariant& v, const CDaoFieldInfo& f, const CString& table) {
    const CString field = FieldOf(f, table) + " (" + Rus(TypeNameUtf8(f.m_nType)) + ")";
    if (why == Why::Overflow)
        throw CDaoException(daoerr::kTypeConversion, Rus("Переполнение: значение «") + Shown(v) +
                                                         Rus("» не помещается в поле ") + field + ".");
    throw CDaoException(daoerr::kTypeConversion, Rus("Значение «") + Shown(v) +
                                                     Rus("» нельзя преобразовать в тип поля ") + field + ".");
}

// The caller names the unit, since a text is measured in characters and a binary value in bytes.
[[noreturn]] void RefuseLength(const COleVariant& v, const CDaoFieldInfo& f, const CString& table,
                               std::size_t length, const char* unitUtf8) {
    throw CDaoException(daoerr::kFieldTooSmall,
                        Rus("Поле ") + FieldOf(f, table) + Rus(" слишком мало для значения «") + Shown(v) +
                            Rus("» (") + Rus(unitUtf8) + ": " + std::to_string(length) +
                            Rus(", размер поля: ") + std::to_string(f.m_lSize) + ").");
}

// Whether a decimal has room in a field of declared precision: at most
// that many digits once rounded (half away from zero) to the field's scale.
// A field that declares none takes what 96 bits hold.
bool FitsPrecision(const DECIMAL& d, const CDaoFieldInfo& f) {
    if (f.m_nPrecision <= 0)
        return true;
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    int scale = d.scale;
    const int wanted = std::clamp<int>(f.m_nScale, 0, f.m_nPrecision);
    // Filling up to the field's scale adds digits: 12 at scale 2 counts as 1200, four digits. From
    // 2^100 on the number has more than 30 digits; stopping there also keeps the next
    // multiplication within 128 bits.
    for (; scale < wanted; ++scale) {
        m *= 10;
        if (m >> 100)
            return false;
    }
    // Only the last digit dropped decides the rounding. With precision 5 and scale 2, 999.995 is
    // 999995 at scale 3 and becomes 100000, six digits, so it does not fit although 999.99 would.
    for (; scale > wanted; --scale)
        m = scale - 1 == wanted ? (m + 5) / 10 : m / 10;
    // One division for each digit allowed: something is left over only if the number has more
    // digits than that.
    for (int i = 0; i < f.m_nPrecision; ++i)
        m /= 10;
    return m == 0;
}

bool IsNaN(const COleVariant& v) {
    return (v.vt == VT_R8 && std::isnan(v.dblVal)) || (v.vt == VT_R4 && std::isnan(v.fltVal)) ||
           (v.vt == VT_DATE && std::isnan(v.date));
}

// \xA0 is the no-break space of Windows-1251. The result is a view into the argument, which must
// outlive it.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\xA0'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\xA0'))
        s.remove_suffix(1);
    return s;
}

// hi32 counts units of 2^64, hence the factor. Where long double is wider than double, the digits
// are kept until the final cast.
double DecimalToDouble(const DECIMAL& d) {
    long double m =
        static_cast<long double>(d.hi32) * 18446744073709551616.0L + static_cast<long double>(d.lo64);
    m /= std::pow(10.0L, d.scale);
    return static_cast<double>(d.negative ? -m : m);
}

// Words are tried before numbers; as a number, whatever is not zero is true, so "2" and "-1" both
// give true.
std::optional<bool> BoolFromText(const CString& text) {
    if (auto b = exprconv::ParseBoolWord(text))
        return b;
    if (auto d = ParseNumber(text))
        return *d != 0;
    return std::nullopt;
}

// Rescales to ten-thousandths, the unit of cyVal, rounding half to even. Gives nullopt when the
// result does not fit 64 bits.
std::optional<std::int64_t> CurrencyFromDecimal(const DECIMAL& d) {
    // Exact: reduce to 5 digits, then round the last one away.
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    int s = d.scale;
    bool sticky = false;
    // sticky remembers that a nonzero digit was dropped, which tells an exact half from a little
    // more. 0.00005 rounds to 0, but 0.000051 is also cut to a last digit of 5 and must go up to
    // 0.0001.
    while (s > 5) {
        if (m % 10)
            sticky = true;
        m /= 10;
        --s;
    }
    // At most four multiplications of a 96-bit number, so 128 bits cannot overflow.
    while (s < 4) {
        m *= 10;
        ++s;
    }
    if (s == 5) {
        unsigned r = static_cast<unsigned>(m % 10);
        m /= 10;
        // An exact half goes to the even neighbour: 0.00015 has m = 1, odd, and becomes 0.0002;
        // 0.00025 has m = 2 and stays 0.0002.
        if (r > 5 || (r == 5 && (sticky || (m & 1))))
            ++m;
    }
    // A negative amount may reach one unit further, to -2^63.
    const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (d.negative ? 1 : 0);
    if (m > limit)
        return std::nullopt;
    // Subtracting in unsigned arithmetic gives -2^63 too, which negating a signed 64-bit number
    // could not.
    return d.negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
}

std::optional<std::int64_t> CurrencyFromDouble(double x) {
    double scaled = exprconv::RoundHalfEven(x * 10000.0);
    // As a double the upper literal is 2^63, which no longer fits, hence >=; -2^63 itself does
    // fit. The test must come before the cast, which is undefined for a value out of range.
    if (!std::isfinite(scaled) || scaled >= 9223372036854775807.0 || scaled < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

// Goes through decimal text with about 15 significant digits, so binary noise beyond them is
// dropped. 1234.5 has 4 integer digits, is printed with 11 decimals and trimmed to "1234.5". With
// at most 28 decimals, a tiny value such as 1e-40 becomes 0.
std::optional<DECIMAL> DecimalFromDouble(double x) {
    if (!std::isfinite(x))
        return std::nullopt;
    if (x == 0)
        return DECIMAL{};
    int intDigits = static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
    int frac = std::clamp(15 - intDigits, 0, 28);
    // The largest double has 309 integer digits and is printed without decimals, so the buffer
    // holds any finite value.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", frac, x);
    CString s = buf;
    // Zeros may go only after a point: 1e15 is printed without one, and its zeros are part of the
    // number.
    if (s.find('.') != CString::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return ParseDecimal(s);
}

DECIMAL DecimalFromInt(std::int64_t v) {
    DECIMAL d;
    d.negative = v < 0;
    // The magnitude is taken in unsigned arithmetic, since that of INT64_MIN is no int64.
    d.lo64 = v < 0 ? 0ULL - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return d;
}

// Expects the braces to be gone already. Each index is checked against the length before it is
// read, and the last test refuses anything after the fifth group.
bool ValidGuid(std::string_view t) {
    static const int groups[] = {8, 4, 4, 4, 12};
    size_t i = 0;
    for (int g = 0; g < 5; ++g) {
        if (g && (i >= t.size() || t[i++] != '-'))
            return false;
        for (int k = 0; k < groups[g]; ++k, ++i)
            if (i >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i])))
                return false;
    }
    return i == t.size();
}

// Reads b[0] to b[15] unchecked; ToFieldType calls it only for exactly 16 bytes.
CString GuidFromBytes(const std::vector<std::uint8_t>& b) {
    // The first three groups are stored little-endian, as Windows lays out a GUID.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

// An integer field: rounded half to even, then checked against its range.
COleVariant ToInteger(const COleVariant& v, const CDaoFieldInfo& f, const CString& table, double lo,
                      double hi) {
    auto d = ToDouble(v);
    if (!d || v.vt == VT_BYTEARRAY)
        Refuse(Why::Mismatch, v, f, table);
    double r = exprconv::RoundHalfEven(*d);
    // The range applies to the rounded number: for a Byte field 255.4 becomes 255 and is taken,
    // 255.5 becomes 256 and overflows. Written as a negation so that NaN would fail as well.
    if (!(r >= lo && r <= hi))
        Refuse(Why::Overflow, v, f, table);
    switch (f.m_nType) {
    case dbByte:
        return COleVariant::UI1(static_cast<std::uint8_t>(r));
    case dbInteger:
        return COleVariant::I2(static_cast<std::int16_t>(r));
    default:
        return COleVariant::I4(static_cast<std::int32_t>(r));
    }
}

} // namespace

// Copies the text into buf in the one spelling from_chars reads, checking the form on the way, so
// "inf", hexadecimal and inner spaces are refused.
std::optional<double> ParseNumber(const CString& text) {
    std::string_view t = Trimmed(text);
    // Each character adds at most one to buf, so this limit is what keeps the writes below within
    // its 320 bytes.
    if (t.empty() || t.size() > 300)
        return std::nullopt;
    char buf[320];
    size_t n = 0, i = 0;
    if (t[i] == '+' || t[i] == '-')
        buf[n++] = t[i++];
    int digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        buf[n++] = t[i++], ++digits;
    // Only one mark is read: in "1,234.5" the comma is the decimal mark, the point is left over
    // and the whole text is refused.
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        buf[n++] = '.';
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            buf[n++] = t[i++], ++digits;
    }
    // Digits on one side of the mark are enough, so ",5" and "5," pass, but a lone sign or mark
    // does not.
    if (!digits)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        buf[n++] = 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            buf[n++] = t[i++];
        int expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            buf[n++] = t[i++], ++expDigits;
        if (!expDigits)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    // from_chars accepts a leading minus but not a plus.
    const char* begin = buf[0] == '+' ? buf + 1 : buf;
    double value = 0;
    auto [end, ec] = std::from_chars(begin, buf + n, value);
    if (ec != std::errc() || end != buf + n || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> ParseDate(const CString& text) {
    return exprconv::ParseDateText(text, exprconv::DateOrder::Russian);
}

// Text is read as a number only, not as a date or a truth word. Null, binary data and other kinds
// give nullopt.
std::optional<double> ToDouble(const COleVariant& v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UI1:
        return v.bVal;
    case VT_R4:
        return v.fltVal;
    case VT_R8:
        return v.dblVal;
    case VT_CY:
        return static_cast<double>(v.cyVal) / 10000.0;
    case VT_DATE:
        return v.date;
    case VT_BOOL:
        // True is -1, as in Jet, so a True stored into a Byte field overflows.
        return v.boolVal ? -1.0 : 0.0;
    case VT_DECIMAL:
        return DecimalToDouble(v.decVal);
    case VT_BSTR:
        return ParseNumber(v.bstrVal);
    default:
        return std::nullopt;
    }
}

std::optional<CString> ToText(const COleVariant& v) {
    return VariantToText(v);
}

// A date value, or a text that reads as a date, is returned without a range check here; only a
// plain number is held to the calendar's range.
std::optional<double> ToDate(const COleVariant& v) {
    if (v.vt == VT_DATE)
        return v.date;
    if (v.vt == VT_BSTR) {
        if (auto d = ParseDate(v.bstrVal))
            return d;
    }
    auto d = ToDouble(v);
    if (!d || !IsOleDateInRange(*d))
        return std::nullopt;
    return d;
}

COleVariant ToFieldType(const COleVariant& v, const CDaoFieldInfo& f, const CString& table) {
    if (v.vt == VT_NULL || v.vt == VT_EMPTY)
        return COleVariant::Null();
    // Not a number is no value of any number, date or truth; a text or a
    // binary field takes its text as given below.
    if (IsNaN(v) && f.m_nType != dbText && f.m_nType != dbMemo && f.m_nType != dbBinary &&
        f.m_nType != dbLongBinary)
        Refuse(Why::Mismatch, v, f, table);
    switch (f.m_nType) {
    case dbBoolean: {
        std::optional<bool> b;
        if (v.vt == VT_BSTR)
            b = BoolFromText(v.bstrVal);
        else if (auto d = ToDouble(v))
            b = *d != 0;
        if (!b)
            Refuse(Why::Mismatch, v, f, table);
        return COleVariant::Bool(*b);
    }
    case dbByte:
        return ToInteger(v, f, table, 0, 255);
    case dbInteger:
        return ToInteger(v, f, table, -32768, 32767);
    case dbLong:
        return ToInteger(v, f, table, -2147483648.0, 2147483647.0);
    case dbCurrency: {
        std::optional<std::int64_t> cy;
        std::optional<DECIMAL> dec;
        if (v.vt == VT_CY)
            return v;
        if (v.vt == VT_DECIMAL)
            dec = v.decVal;
        else if (v.vt == VT_BSTR)
            dec = ParseDecimal(CString(Trimmed(v.bstrVal)));
        if (dec) {
            cy = CurrencyFromDecimal(*dec);
            if (!cy)
                Refuse(Why::Overflow, v, f, table);
        } else {
            auto d = ToDouble(v);
            if (!d)
                Refuse(Why::Mismatch, v, f, table);
            cy = CurrencyFromDouble(*d);
            if (!cy)
                Refuse(Why::Overflow, v, f, table);
        }
        return COleVariant::Currency(*cy);
    }
    case dbSingle: {
        auto d = ToDouble(v);
        if (!d)
            Refuse(Why::Mismatch, v, f, table);
        // Checked before the cast, since narrowing a double beyond float's range is undefined.
        // Infinity is caught here too.
        if (std::fabs(*d) > FLT_MAX)
            Refuse(Why::Overflow, v, f, table);
        return COleVariant::R4(static_cast<float>(*d));
    }
    case dbDouble: {
        auto d = ToDouble(v);
        if (!d)
            Refuse(Why::Mismatch, v, f, table);
        // NaN was refused above, so only an infinity can fail here.
        if (!std::isfinite(*d))
            Refuse(Why::Overflow, v, f, table);
        return COleVariant::R8(*d);
    }
    case dbDate: {
        std::optional<double> d;
        if (v.vt == VT_BSTR) {
            // A date is tried first; text that is none may still be a day number, such as "45000".
            d = ParseDate(v.bstrVal);
            if (!d)
                d = ParseNumber(v.bstrVal);
        } else {
            d = ToDouble(v);
        }
        if (!d)
            Refuse(Why::Mismatch, v, f, table);
        if (!IsOleDateInRange(*d))
            Refuse(Why::Overflow, v, f, table);
        return COleVariant::Date(*d);
    }
    case dbText:
    case dbMemo: {
        std::optional<CString> t;
        // Bytes become characters one for one, with no decoding.
        if (v.vt == VT_BYTEARRAY)
            t = CString(v.parray.begin(), v.parray.end());
        else
            t = ToText(v);
        if (!t)
            Refuse(Why::Mismatch, v, f, table);
        // Windows-1251 has one byte to a character, so size() counts characters. A size of 0 or
        // less sets no limit, and a memo field is not checked at all.
        if (f.m_nType == dbText && f.m_lSize > 0 && static_cast<long>(t->size()) > f.m_lSize)
            RefuseLength(v, f, table, t->size(), "знаков");
        return COleVariant::Text(std::move(*t));
    }
    case dbGUID: {
        if (v.vt == VT_BYTEARRAY && v.parray.size() == 16)
            return COleVariant::Text(GuidFromBytes(v.parray));
        if (v.vt != VT_BSTR)
            Refuse(Why::Mismatch, v, f, table);
        std::string_view t = Trimmed(v.bstrVal);
        // Braces are optional but must come as a pair; with only one of them ValidGuid fails.
        // Either way the result is stored in braces and upper case.
        if (t.size() >= 2 && t.front() == '{' && t.back() == '}')
            t = t.substr(1, t.size() - 2);
        if (!ValidGuid(t))
            Refuse(Why::Mismatch, v, f, table);
        return COleVariant::Text("{" + exprtext::ToUpper(t) + "}");
    }
    case dbDecimal: {
        std::optional<DECIMAL> d;
        switch (v.vt) {
        case VT_DECIMAL:
            d = v.decVal;
            break;
        case VT_I2:
            d = DecimalFromInt(v.iVal);
            break;
        case VT_I4:
            d = DecimalFromInt(v.lVal);
            break;
        case VT_UI1:
            d = DecimalFromInt(v.bVal);
            break;
        case VT_BOOL:
            d = DecimalFromInt(v.boolVal ? -1 : 0);
            break;
        case VT_CY:
            // cyVal already counts ten-thousandths, so setting the scale converts exactly: 12.5 is
            // 125000 at scale 4.
            d = DecimalFromInt(v.cyVal), d->scale = 4;
            break;
        case VT_BSTR:
            d = ParseDecimal(CString(Trimmed(v.bstrVal)));
            // What ParseDecimal refuses may still be a number to ParseNumber. If it is none, that
            // is a mismatch; if it is one but has no DECIMAL form, d stays empty and counts as
            // overflow below.
            if (!d) {
                auto n = ParseNumber(v.bstrVal);
                if (!n)
                    Refuse(Why::Mismatch, v, f, table);
                d = DecimalFromDouble(*n);
            }
            break;
        default: {
            // Singles, doubles and dates arrive here. A Single is widened first, so 0.1 comes out
            // as 0.100000001490116.
            auto n = ToDouble(v);
            if (!n || v.vt == VT_BYTEARRAY)
                Refuse(Why::Mismatch, v, f, table);
            d = DecimalFromDouble(*n);
        }
        }
        // FitsPrecision rounds only its own copy; the value returned keeps the digits it came
        // with.
        if (!d || !FitsPrecision(*d, f))
            Refuse(Why::Overflow, v, f, table);
        return v.vt == VT_DECIMAL ? v : COleVariant::Decimal(*d);
    }
    case dbBinary:
    case dbLongBinary: {
        std::vector<std::uint8_t> bytes;
        if (v.vt == VT_BYTEARRAY)
            bytes = v.parray;
        else if (v.vt == VT_BSTR)
            bytes.assign(v.bstrVal.begin(), v.bstrVal.end());
        else
            Refuse(Why::Mismatch, v, f, table);
        // As with text, only the sized type is checked; an OLE object field takes any length.
        if (f.m_nType == dbBinary && f.m_lSize > 0 && static_cast<long>(bytes.size()) > f.m_lSize)
            RefuseLength(v, f, table, bytes.size(), "байт");
        return COleVariant::Bytes(std::move(bytes));
    }
    default:
        return v; // a type this program does not know: stored as given
    }
}

} // namespace conv
