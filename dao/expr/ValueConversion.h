#pragma once
// Conversions between value kinds as Jet makes them: when a value is stored
// into a field of another type, and inside expressions (conditions and
// validation rules). Text is Windows-1251; numbers in text may use a decimal
// comma or point; dates in text are "dd.mm.yyyy[ hh:mm[:ss]]",
// "yyyy-mm-dd[ hh:mm[:ss]]" or "hh:mm[:ss]".
#include "dao/DaoTypes.h"
#include "platform/OleDate.h"
#include "platform/OleVariant.h"

#include <cmath>
#include <optional>

namespace conv {

// The value in the form DAO gives for a field of that type (see Store.h).
// Null and Empty become Null. Throws CDaoException kTypeConversion, naming
// the field and the table, when the value cannot be converted or does not
// fit the type's range (Jet's "overflow": same number, a text that says
// "Переполнение"), and kFieldTooSmall for a text or binary value longer
// than the field's size. Whole numbers are rounded half to even; Currency
// from text is exact to four decimals.
COleVariant ToFieldType(const COleVariant& value, const CDaoFieldInfo& field, const CString& tableName);

// The value is a number, date or truth already in the form ToFieldType
// gives for a field of this type (DAO's dbBoolean, dbLong...: its own type,
// in range, not NaN): it may be taken as it is, without the conversion.
// Inline (below): asked of every value of every record an import sets.
inline bool IsInTypeForm(const COleVariant& value, short fieldType);

// The kind of value a whole-number field (Byte, Integer, Long, Currency)
// takes as it stands, with nothing of the value to check; kNoWholeKind for
// a field of another type. Part of IsInTypeForm, for callers that keep it
// per field.
inline constexpr VARTYPE kNoWholeKind = 0xFFFF;
constexpr VARTYPE WholeKindOf(short fieldType) {
    switch (fieldType) {
    case dbByte:
        return VT_UI1;
    case dbInteger:
        return VT_I2;
    case dbLong:
        return VT_I4;
    case dbCurrency:
        return VT_CY;
    default:
        return kNoWholeKind;
    }
}

inline bool IsInTypeForm(const COleVariant& v, short fieldType) {
    switch (fieldType) {
    case dbBoolean:
        return v.vt == VT_BOOL && (v.boolVal == 0 || v.boolVal == -1);
    case dbByte:
    case dbInteger:
    case dbLong:
    case dbCurrency:
        return v.vt == WholeKindOf(fieldType);
    case dbSingle:
        return v.vt == VT_R4 && std::isfinite(v.fltVal);
    case dbDouble:
        return v.vt == VT_R8 && std::isfinite(v.dblVal);
    case dbDate:
        return v.vt == VT_DATE && !std::isnan(v.date) && IsOleDateInRange(v.date);
    default:
        return false;
    }
}

// Loose conversions for expressions; nullopt when there is no such form.
std::optional<double> ToDouble(const COleVariant& value);
std::optional<CString> ToText(const COleVariant& value); // VariantToText, plus GUIDs and dates
std::optional<double> ToDate(const COleVariant& value);  // OLE date
std::optional<double> ParseNumber(const CString& text);
std::optional<double> ParseDate(const CString& text);

} // namespace conv
