/*
 * Builds the tagged values that COleVariant holds and turns them into text. Each factory starts
 * from a default variant, whose union is zeroed, and sets the tag and, Null aside, the one member
 * that belongs to it; readers must look at vt before they touch the union. VariantToText picks a
 * formatter by that tag, and ParseDecimal goes the other way for decimals alone.
 */
#include "OleVariant.h"

#include "OleDate.h"

#include <cmath>
#include <cstdio>
#include <cstring>

COleVariant COleVariant::Null() {
    COleVariant v;
    v.vt = VT_NULL;
    return v;
}
COleVariant COleVariant::I2(std::int16_t x) {
    COleVariant v;
    v.vt = VT_I2;
    v.iVal = x;
    return v;
}
COleVariant COleVariant::I4(std::int32_t x) {
    COleVariant v;
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
COleVariant COleVariant::R4(float x) {
    COleVariant v;
    v.vt = VT_R4;
    v.fltVal = x;
    return v;
}
COleVariant COleVariant::R8(double x) {
    COleVariant v;
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
// The argument is already in units of 1/10000, so 12500 stands for 1,25.
COleVariant COleVariant::Currency(std::int64_t x) {
    COleVariant v;
    v.vt = VT_CY;
    v.cyVal = x;
    return v;
}
COleVariant COleVariant::Date(double x) {
    COleVariant v;
    v.vt = VT_DATE;
    v.date = x;
    return v;
}
COleVariant COleVariant::Text(CString x) {
    COleVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = std::move(x);
    return v;
}
COleVariant COleVariant::Bool(bool x) {
    COleVariant v;
    v.vt = VT_BOOL;
    v.boolVal = x ? -1 : 0;
    return v;
}
COleVariant COleVariant::UI1(std::uint8_t x) {
    COleVariant v;
    v.vt = VT_UI1;
    v.bVal = x;
    return v;
}
COleVariant COleVariant::Error(std::int32_t x) {
    COleVariant v;
    v.vt = VT_ERROR;
    v.scode = x;
    return v;
}
COleVariant COleVariant::Decimal(const DECIMAL& d) {
    COleVariant v;
    v.vt = VT_DECIMAL;
    v.decVal = d;
    return v;
}
COleVariant COleVariant::Bytes(std::vector<std::uint8_t> bytes) {
    COleVariant v;
    v.vt = VT_BYTEARRAY;
    v.parray = std::move(bytes);
    return v;
}

// operator== calls this once the tags agree, so only this side's vt is looked at. Decimals compare
// by their parts, not by their worth: 10 at scale 1 and 100 at scale 2 both mean 1 but are
// unequal. A tag without a case here is unequal even to itself.
bool COleVariant::SameOtherValue(const COleVariant& o) const {
    switch (vt) {
    case VT_R4:
        return fltVal == o.fltVal;
    case VT_CY:
        return cyVal == o.cyVal;
    case VT_ERROR:
        return scode == o.scode;
    case VT_DECIMAL:
        return decVal == o.decVal;
    case VT_UI1:
        return bVal == o.bVal;
    case VT_BYTEARRAY:
        return parray == o.parray;
    default:
        return false;
    }
}

CString FormatDouble(double v, int digits) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "1,#INF" : "-1,#INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    CString s = buf;
    for (char& c : s)
        if (c == '.')
            c = ',';
    return s;
}

CString FormatCurrency(std::int64_t cy) {
    bool negative = cy < 0;
    // The magnitude is taken in unsigned arithmetic, since negating the lowest int64 value would
    // overflow.
    unsigned long long mag =
        negative ? 0ULL - static_cast<unsigned long long>(cy) : static_cast<unsigned long long>(cy);
    CString s = std::to_string(mag / 10000);
    unsigned frac = static_cast<unsigned>(mag % 10000);
    if (frac) {
        char buf[8];
        // Leading zeros keep the place value: for 10500 the rest 500 becomes "0500", then "05",
        // and the result is "1,05".
        std::snprintf(buf, sizeof buf, "%04u", frac);
        CString f = buf;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        s += "," + f;
    }
    return negative ? "-" + s : s;
}

CString FormatDecimal(const DECIMAL& d) {
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    // Digits come lowest first; the text is built backwards and turned once.
    CString text;
    size_t count = 0;
    // Runs on until a digit stands before the comma: 5 at scale 2 collects "50,0", which turns
    // round to "0,05". Trailing zeros stay, so 100 at scale 2 gives "1,00".
    do {
        if (d.scale && count == d.scale)
            text += ',';
        text += static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
        ++count;
    } while (m || count <= d.scale);
    const bool zero = d.hi32 == 0 && d.lo64 == 0;
    if (d.negative && !zero)
        text += '-';
    return {text.rbegin(), text.rend()};
}

// Takes blanks around the number, one sign, and one comma or point, with at least one digit: ",5"
// and "5," pass, while "1 000" and "- 5" do not.
std::optional<DECIMAL> ParseDecimal(const CString& text) {
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    DECIMAL d;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        d.negative = text[i++] == '-';
    unsigned __int128 m = 0;
    const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 96) - 1;
    bool anyDigit = false, point = false;
    int scale = 0;
    for (; i < n; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            m = m * 10 + (c - '0');
            // Checked after each digit: m had at most 96 bits before, so ten times it plus nine
            // still fits the 128-bit type.
            if (m > limit)
                return std::nullopt;
            if (point && ++scale > 28)
                return std::nullopt;
        } else if ((c == ',' || c == '.') && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    d.scale = static_cast<std::uint8_t>(scale);
    d.hi32 = static_cast<std::uint32_t>(m >> 64);
    d.lo64 = static_cast<std::uint64_t>(m);
    return d;
}

std::optional<CString> VariantToText(const COleVariant& v) {
    switch (v.vt) {
    case VT_EMPTY:
        return CString();
    case VT_I2:
        return std::to_string(v.iVal);
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_UI1:
        return std::to_string(v.bVal);
    case VT_R4:
        // The float is widened to double here; 7 digits print 0.1f as "0,1" and hide the extra
        // digits that widening brings out.
        return FormatDouble(v.fltVal, 7);
    case VT_R8:
        return FormatDouble(v.dblVal, 15);
    case VT_CY:
        return FormatCurrency(v.cyVal);
    case VT_DATE: {
        CString s = FormatOleDate(v.date);
        if (s.empty())
            return std::nullopt;
        return s;
    }
    case VT_BSTR:
        return v.bstrVal;
    case VT_BOOL:
        return CString(v.boolVal ? "True" : "False");
    case VT_DECIMAL:
        return FormatDecimal(v.decVal);
    default:
        return std::nullopt; // Null, errors and byte arrays have no text
    }
}
