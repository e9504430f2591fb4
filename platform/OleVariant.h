#pragma once
// A VARIANT-like value: the one kind of value that moves between the
// database, the exchange file, the reports and the dialogs.
#include "Types.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using VARTYPE = std::uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_DECIMAL = 14,
    VT_UI1 = 17,
    VT_ARRAY = 0x2000,
};
constexpr VARTYPE VT_BYTEARRAY = VT_ARRAY | VT_UI1;

// A 96-bit unsigned integer scaled by a power of ten, as OLE keeps it.
struct DECIMAL {
    std::uint8_t scale = 0; // 0..28 digits after the decimal point
    bool negative = false;
    std::uint32_t hi32 = 0;
    std::uint64_t lo64 = 0;
    bool operator==(const DECIMAL&) const = default;
};

class COleVariant {
public:
    VARTYPE vt = VT_EMPTY;
    union {
        std::int16_t iVal;
        std::int32_t lVal;
        float fltVal;
        double dblVal;
        std::int64_t cyVal;   // currency in units of 1/10000
        double date;          // days since 1899-12-30, fraction = time of day
        std::int16_t boolVal; // -1 true, 0 false
        std::uint8_t bVal;
        std::int32_t scode;
        DECIMAL decVal;
    };
    CString bstrVal;                  // VT_BSTR: Windows-1251 bytes
    std::vector<std::uint8_t> parray; // VT_BYTEARRAY

    COleVariant() : decVal{} {}
    COleVariant(const COleVariant&) = default;
    COleVariant(COleVariant&&) noexcept = default;
    // Every value of every record an import writes is copied into the edit
    // buffer: numbers, the most of them, have neither text nor bytes, and
    // their empty members are passed over rather than assigned.
    COleVariant& operator=(const COleVariant& other) {
        if (this == &other)
            return *this;
        vt = other.vt;
        std::memcpy(static_cast<void*>(&decVal), &other.decVal, sizeof decVal); // the whole union
        if (!other.bstrVal.empty() || !bstrVal.empty())
            bstrVal = other.bstrVal;
        if (!other.parray.empty() || !parray.empty())
            parray = other.parray;
        return *this;
    }
    COleVariant& operator=(COleVariant&&) noexcept = default;

    static COleVariant Null();
    static COleVariant I2(std::int16_t v);
    static COleVariant I4(std::int32_t v);
    static COleVariant R4(float v);
    static COleVariant R8(double v);
    static COleVariant Currency(std::int64_t tenThousandths);
    static COleVariant Date(double oleDate);
    static COleVariant Text(CString cp1251Text);
    static COleVariant Bool(bool v);
    static COleVariant UI1(std::uint8_t v);
    static COleVariant Error(std::int32_t code);
    static COleVariant Decimal(const DECIMAL& d);
    static COleVariant Bytes(std::vector<std::uint8_t> bytes);

    bool IsNull() const { return vt == VT_NULL; }
    bool IsEmpty() const { return vt == VT_EMPTY; }
    // Inline, like the common cases of the comparison: an import clears and
    // compares every value of every record.
    void Clear() { ResetAs(VT_EMPTY); }
    // Becomes a value of kind `type` whose number is zero and whose text and
    // bytes are empty, keeping their room: for readers that write row after
    // row over the same values.
    void ResetAs(VARTYPE type) {
        vt = type;
        decVal = DECIMAL{};
        bstrVal.clear();
        parray.clear();
    }

    bool operator==(const COleVariant& other) const {
        if (vt != other.vt)
            return false;
        switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I2:
            return iVal == other.iVal;
        case VT_I4:
            return lVal == other.lVal;
        case VT_BOOL:
            return (boolVal != 0) == (other.boolVal != 0);
        case VT_BSTR:
            return bstrVal == other.bstrVal;
        case VT_R8:
            return dblVal == other.dblVal;
        case VT_DATE:
            return date == other.date;
        default:
            return SameOtherValue(other);
        }
    }
    bool operator!=(const COleVariant& other) const { return !(*this == other); }

private:
    // The comparison of the kinds the inline one leaves, of the same type.
    bool SameOtherValue(const COleVariant& other) const;
};

// The copy takes the union through its largest member.
static_assert(sizeof(DECIMAL) >= sizeof(double) && sizeof(DECIMAL) >= sizeof(std::int64_t));

// The text a Russian Windows gives for a value (VariantChangeType to
// VT_BSTR): decimal comma, dd.mm.yyyy hh:mm:ss, "True"/"False". Null and
// values without a text form give nothing.
std::optional<CString> VariantToText(const COleVariant& value);

// Number formatting shared by the text conversion and the decimal helpers.
CString FormatDouble(double v, int significantDigits);
CString FormatCurrency(std::int64_t tenThousandths);
CString FormatDecimal(const DECIMAL& d);
// Parses "-123,45" or "-123.45" into a DECIMAL; nullopt when not a number
// or when it does not fit 96 bits.
std::optional<DECIMAL> ParseDecimal(const CString& text);

// A value read from an exchange file that came without its data: byte
// arrays always, decimals from the Windows program (ours write their text).
inline bool CameWithoutData(const COleVariant& v) {
    return v.vt == VT_BYTEARRAY || v.vt == VT_DECIMAL;
}
