/*
 * Checks how values are converted to the type of the database field that is to store them, and
 * which values are refused. The tables pair a value and a field with the stored result or an
 * error, and ToFieldType is run on them; its messages are examined too, because they have to name
 * the field and the value. IsInTypeForm, the test for values that need no conversion, is held
 * against what ToFieldType really returns. The looser readers of numbers and dates, which answer
 * with an empty result instead of an exception, are tested at the end.
 */
#include "VariantPrint.h"
#include "dao/expr/ValueConversion.h"
#include "platform/Exceptions.h"
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

using cp1251::Rus;

// Takes UTF-8 and passes it through Rus, so Russian words and dates can be written as they read.
COleVariant S(const char* utf8) {
    return COleVariant::Text(Rus(utf8));
}
// The parts must form a real date, since the result of OleDateFromParts is dereferenced without a
// check. Dates that do not exist are therefore given to the tests as text.
COleVariant DateOf(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return COleVariant::Date(*OleDateFromParts({y, m, d, hh, mm, ss}));
}
// The value is the mantissa divided by ten to the power of scale, with the sign kept apart:
// Dec(123456, 3) is 123.456 and Dec(5, 0, true) is -5.
COleVariant Dec(std::uint64_t mantissa, int scale, bool negative = false) {
    DECIMAL d;
    d.lo64 = mantissa;
    d.scale = static_cast<std::uint8_t>(scale);
    d.negative = negative;
    return COleVariant::Decimal(d);
}
// The length comes from strlen, so the closing zero is not part of the bytes and a zero inside the
// text would end them early.
COleVariant Bytes(const char* s) {
    return COleVariant::Bytes(std::vector<std::uint8_t>(s, s + std::strlen(s)));
}

// Describes one conversion: a value, the field type and size it goes to, and either the stored
// result or the error code.
struct Case {
    const char* label;
    COleVariant value;
    short type;
    // For text this is a limit in characters: Ёлкин fits a size of 5 and Ёлкина does not. For
    // binary fields it counts bytes. Memo and OLE Object cases give 0 and are not limited.
    long size;
    COleVariant expected; // ignored when error is set
    // Zero means the value must be accepted, so rows that expect success can leave it out.
    long error = 0;
};

// One table covers all the target types, with the limits of each tested from both sides where it
// has them, such as 2147483647 and 2147483648 for Long.
TEST(ToFieldType, StoresValuesAsJetConvertsThem) {
    // A value that cannot become the type, or is out of its range, gives kConv; one that has the
    // right type but is too long for the field gives kSmall.
    const long kConv = daoerr::kTypeConversion, kSmall = daoerr::kFieldTooSmall;
    // Fills the place of the expected value in rows that expect an error.
    const COleVariant none;
    // Halves go to the even neighbour: 2.5 is stored as 2, and Currency(15000), which is 1.5, also
    // as 2. Currency keeps four decimals by the same rule, so 1,23455 becomes 12346 units and
    // 1.23445 becomes 12344. Text must reach Currency without passing through a double, which
    // cannot hold the nineteen digits of 922337203685477,5807. Dates run from day -657434, 1
    // January 100, to the last moment of day 2958465, 31 December 9999. Before day 0 the fraction
    // still counts forward, so -657434.5 is noon of that first day.
    const std::vector<Case> cases = {
        // whole numbers: text read as a number, halves to the even neighbour, ranges checked
        {"text into Long", S("16"), dbLong, 4, COleVariant::I4(16)},
        {"padded text into Integer", S("  12 "), dbInteger, 2, COleVariant::I2(12)},
        {"no number into Long", S("abc"), dbLong, 4, none, kConv},
        {"3.7 into Long", COleVariant::R8(3.7), dbLong, 4, COleVariant::I4(4)},
        {"2.5 into Long", COleVariant::R8(2.5), dbLong, 4, COleVariant::I4(2)},
        {"3.5 into Long", COleVariant::R8(3.5), dbLong, 4, COleVariant::I4(4)},
        {"-2.5 into Long", COleVariant::R8(-2.5), dbLong, 4, COleVariant::I4(-2)},
        {"decimal comma text", S("2,5"), dbLong, 4, COleVariant::I4(2)},
        {"True into Long", COleVariant::Bool(true), dbLong, 4, COleVariant::I4(-1)},
        {"currency into Long", COleVariant::Currency(15000), dbLong, 4, COleVariant::I4(2)},
        {"largest Long", S("2147483647"), dbLong, 4, COleVariant::I4(2147483647)},
        {"smallest Long", S("-2147483648"), dbLong, 4, COleVariant::I4(INT32_MIN)},
        {"beyond Long", S("2147483648"), dbLong, 4, none, kConv},
        {"70000 into Integer", COleVariant::I4(70000), dbInteger, 2, none, kConv},
        {"-32768 into Integer", COleVariant::I4(-32768), dbInteger, 2, COleVariant::I2(-32768)},
        {"300 into Byte", COleVariant::I4(300), dbByte, 1, none, kConv},
        {"-1 into Byte", COleVariant::I4(-1), dbByte, 1, none, kConv},
        {"255 into Byte", COleVariant::I2(255), dbByte, 1, COleVariant::UI1(255)},
        {"bytes into Long", Bytes("12"), dbLong, 4, none, kConv},
        // Null and Empty
        {"Null into Long", COleVariant::Null(), dbLong, 4, COleVariant::Null()},
        {"Empty into Text", COleVariant(), dbText, 10, COleVariant::Null()},
        // dates
        {"Russian date", S("20.12.2026"), dbDate, 8, DateOf(2026, 12, 20)},
        {"Russian date and time", S("20.12.2026 10:30"), dbDate, 8, DateOf(2026, 12, 20, 10, 30)},
        {"ISO date and time", S("2026-12-20 10:30:00"), dbDate, 8, DateOf(2026, 12, 20, 10, 30)},
        {"ISO with T", S("2026-12-20T10:30:15"), dbDate, 8, DateOf(2026, 12, 20, 10, 30, 15)},
        {"time alone", S("10:30"), dbDate, 8, COleVariant::Date(0.4375)},
        {"two-digit year", S("01.02.26"), dbDate, 8, DateOf(2026, 2, 1)},
        {"no such day", S("31.02.2026"), dbDate, 8, none, kConv},
        {"no date", S("завтра"), dbDate, 8, none, kConv},
        {"serial number into Date", COleVariant::R8(46000.5), dbDate, 8, COleVariant::Date(46000.5)},
        {"beyond year 9999", COleVariant::R8(3e6), dbDate, 8, none, kConv},
        // values Jet cannot hold: not a number, infinities, dates outside years 100..9999
        {"NaN into Double", COleVariant::R8(NAN), dbDouble, 8, none, kConv},
        {"infinity into Double", COleVariant::R8(INFINITY), dbDouble, 8, none, kConv},
        {"minus infinity into Single", COleVariant::R8(-INFINITY), dbSingle, 4, none, kConv},
        {"NaN single into Single", COleVariant::R4(NAN), dbSingle, 4, none, kConv},
        {"NaN into Long", COleVariant::R8(NAN), dbLong, 4, none, kConv},
        {"NaN into Currency", COleVariant::R8(NAN), dbCurrency, 8, none, kConv},
        {"infinity into Currency", COleVariant::R8(INFINITY), dbCurrency, 8, none, kConv},
        {"NaN into Decimal", COleVariant::R8(NAN), dbDecimal, 16, none, kConv},
        {"NaN into Boolean", COleVariant::R8(NAN), dbBoolean, 1, none, kConv},
        {"NaN date", COleVariant::Date(NAN), dbDate, 8, none, kConv},
        {"date after 9999", COleVariant::Date(2958466.0), dbDate, 8, none, kConv},
        {"date before 100", COleVariant::Date(-657435.0), dbDate, 8, none, kConv},
        {"infinite date", COleVariant::Date(INFINITY), dbDate, 8, none, kConv},
        {"last moment of 9999", COleVariant::Date(2958465.999988426), dbDate, 8,
         COleVariant::Date(2958465.999988426)},
        {"noon of 1 January 100", COleVariant::Date(-657434.5), dbDate, 8, COleVariant::Date(-657434.5)},
        // text: numbers in their Russian form, the field's size enforced
        {"3.5 into Text", COleVariant::R8(3.5), dbText, 50, S("3,5")},
        {"42 into Text", COleVariant::I4(42), dbText, 50, S("42")},
        {"date into Text", DateOf(2026, 12, 20, 10, 30), dbText, 50, S("20.12.2026 10:30:00")},
        {"currency into Text", COleVariant::Currency(12345000), dbText, 50, S("1234,5")},
        {"fits exactly", S("Ёлкин"), dbText, 5, S("Ёлкин")},
        {"one too long", S("Ёлкина"), dbText, 5, none, kSmall},
        {"memo has no limit", COleVariant::Text(std::string(100000, 'x')), dbMemo, 0,
         COleVariant::Text(std::string(100000, 'x'))},
        {"bytes into Text", Bytes("abc"), dbText, 10, S("abc")},
        // Boolean
        {"5 into Boolean", COleVariant::I4(5), dbBoolean, 1, COleVariant::Bool(true)},
        {"0 into Boolean", COleVariant::R8(0), dbBoolean, 1, COleVariant::Bool(false)},
        {"Да", S("Да"), dbBoolean, 1, COleVariant::Bool(true)},
        {"нет", S("нет"), dbBoolean, 1, COleVariant::Bool(false)},
        {"Yes", S("Yes"), dbBoolean, 1, COleVariant::Bool(true)},
        {"false", S("false"), dbBoolean, 1, COleVariant::Bool(false)},
        {"TRUE", S("TRUE"), dbBoolean, 1, COleVariant::Bool(true)},
        {"numeric text", S("-1"), dbBoolean, 1, COleVariant::Bool(true)},
        {"maybe", S("может быть"), dbBoolean, 1, none, kConv},
        // Currency: four decimals, halves to even, texts exact
        {"double into Currency", COleVariant::R8(1.23456), dbCurrency, 8, COleVariant::Currency(12346)},
        {"text half up to even", S("1,23455"), dbCurrency, 8, COleVariant::Currency(12346)},
        {"text half down to even", S("1.23445"), dbCurrency, 8, COleVariant::Currency(12344)},
        {"long text exact", S("922337203685477,5807"), dbCurrency, 8, COleVariant::Currency(INT64_MAX)},
        {"beyond Currency", S("922337203685478"), dbCurrency, 8, none, kConv},
        {"decimal into Currency", Dec(123456789, 5), dbCurrency, 8, COleVariant::Currency(12345679)},
        {"Long into Currency", COleVariant::I4(-7), dbCurrency, 8, COleVariant::Currency(-70000)},
        {"no number into Currency", S("много"), dbCurrency, 8, none, kConv},
        // floating point
        {"comma text into Double", S("3,25"), dbDouble, 8, COleVariant::R8(3.25)},
        {"point text into Double", S("3.25"), dbDouble, 8, COleVariant::R8(3.25)},
        {"exponent text into Double", S("-1,5E3"), dbDouble, 8, COleVariant::R8(-1500)},
        {"1.5 into Single", COleVariant::R8(1.5), dbSingle, 4, COleVariant::R4(1.5f)},
        {"beyond Single", COleVariant::R8(1e39), dbSingle, 4, none, kConv},
        {"half-number text", S("1,5,3"), dbDouble, 8, none, kConv},
        // Decimal
        {"text into Decimal", S("123,456"), dbDecimal, 16, Dec(123456, 3)},
        {"Long into Decimal", COleVariant::I4(-5), dbDecimal, 16, Dec(5, 0, true)},
        {"Currency into Decimal", COleVariant::Currency(12345), dbDecimal, 16, Dec(12345, 4)},
        {"double into Decimal", COleVariant::R8(0.25), dbDecimal, 16, Dec(25, 2)},
        {"no number into Decimal", S("x1"), dbDecimal, 16, none, kConv},
        // GUID
        {"GUID normalised", S("{12345678-abcd-ef01-2345-6789abcdef01}"), dbGUID, 16,
         S("{12345678-ABCD-EF01-2345-6789ABCDEF01}")},
        {"GUID without braces", S("12345678-abcd-ef01-2345-6789abcdef01"), dbGUID, 16,
         S("{12345678-ABCD-EF01-2345-6789ABCDEF01}")},
        {"GUID too short", S("{1234}"), dbGUID, 16, none, kConv},
        {"GUID with a non-hex digit", S("{1234567g-abcd-ef01-2345-6789abcdef01}"), dbGUID, 16, none, kConv},
        {"number into GUID", COleVariant::I4(1), dbGUID, 16, none, kConv},
        // binary
        {"text into OLE Object", S("abc"), dbLongBinary, 0, Bytes("abc")},
        {"bytes into Binary", Bytes("ab"), dbBinary, 2, Bytes("ab")},
        {"bytes beyond Binary size", Bytes("abc"), dbBinary, 2, none, kSmall},
        {"number into OLE Object", COleVariant::I4(1), dbLongBinary, 0, none, kConv},
    };
    for (const auto& c : cases) {
        // The labels identify a row in the output, since several rows share a value or a type.
        SCOPED_TRACE(c.label);
        CDaoFieldInfo f;
        // Field and table carry Russian names because the message is searched for both of them
        // further down.
        f.m_strName = Rus("Поле");
        f.m_nType = c.type;
        f.m_lSize = c.size;
        try {
            // The table name has no part in the expected value; it is passed so that a refusal can
            // say where the value was going.
            COleVariant got = conv::ToFieldType(c.value, f, Rus("Товары"));
            // Arriving here with an error expected means a value was stored that should have been
            // refused, so the converted value is printed to show what it turned into.
            if (c.error)
                ADD_FAILURE() << "accepted as " << ::testing::PrintToString(got);
            else
                EXPECT_EQ(got, c.expected);
        } catch (const CDaoException& e) {
            if (!c.error) {
                ADD_FAILURE() << "refused: " << cp1251::ToUtf8(e.GetErrorMessage());
                // The checks below describe an expected refusal; for an unexpected one they would
                // add misleading failures.
                continue;
            }
            EXPECT_EQ(e.m_nErrorCode, c.error);
            // the user is told which field of which table refused which value
            EXPECT_NE(e.GetErrorMessage().find(Rus("'Товары.Поле'")), CString::npos)
                << cp1251::ToUtf8(e.GetErrorMessage());
            // Not every value has a text form, so the result is tested before it is used.
            const auto text = VariantToText(c.value);
            // Bytes and dates are left out, so for them the message is checked for the field's
            // name but not for the value.
            if (text && c.value.vt != VT_BYTEARRAY && c.value.vt != VT_DATE) {
                // Compares the opening quote and at most twenty characters, so a long value may be
                // shortened in the message without failing the test. The closing quote is not
                // looked for because the cut text may not reach it.
                EXPECT_NE(e.GetErrorMessage().find(Rus("«") + text->substr(0, 20)), CString::npos)
                    << cp1251::ToUtf8(e.GetErrorMessage());
            }
        }
    }
}

// Precision counts all digits and scale those after the point, so a field of 18 and 4 has room for
// 14 whole digits. The limit applies after rounding to the scale.
TEST(ToFieldType, DecimalsKeepToTheDigitsTheFieldDeclares) {
    struct DecimalCase {
        COleVariant value;
        // A precision of 0 means the field declares no digits, and then no limit is applied.
        short precision, scale;
        bool fits;
    };
    // 99999999999999,99994 rounds down to ,9999 and keeps fourteen whole digits; with ,99995 the
    // carry runs through every nine and gives 100000000000000, which has fifteen. 0.5 fits a field
    // of one digit and no decimals because it is rounded first. The two Dec rows differ by one
    // digit: nineteen with scale 4 leave fifteen whole digits, eighteen leave fourteen.
    const DecimalCase cases[] = {
        {S("12345678901234,5678"), 18, 4, true},
        {S("99999999999999,99994"), 18, 4, true},  // rounds to the field's scale and still fits
        {S("99999999999999,99995"), 18, 4, false}, // rounds up to fifteen whole digits
        {S("123456789012345"), 18, 4, false},
        {Dec(1234567890123456789ull, 4), 18, 4, false},
        {Dec(123456789012345678ull, 4), 18, 4, true},
        {COleVariant::I4(-100000), 5, 0, false},
        {COleVariant::I4(-99999), 5, 0, true},
        {COleVariant::R8(0.5), 1, 0, true},
        {S("123456789012345"), 0, 0, true}, // no digits declared
    };
    for (const auto& c : cases) {
        // The rows have no label, so the trace is put together from the value and the digits of
        // the field.
        SCOPED_TRACE(::testing::PrintToString(c.value) + " into Decimal(" + std::to_string(c.precision) +
                     ", " + std::to_string(c.scale) + ")");
        CDaoFieldInfo f;
        f.m_strName = "Amount";
        f.m_nType = dbDecimal;
        f.m_nPrecision = c.precision;
        f.m_nScale = c.scale;
        try {
            // The converted value is not looked at; this test asks just whether it is accepted.
            conv::ToFieldType(c.value, f, "T");
            EXPECT_TRUE(c.fits) << "accepted";
        } catch (const CDaoException& e) {
            EXPECT_FALSE(c.fits) << cp1251::ToUtf8(e.GetErrorMessage());
            // Too many digits share the error code of other failed conversions; what sets them
            // apart is the word for overflow in the message, checked next.
            EXPECT_EQ(e.m_nErrorCode, daoerr::kTypeConversion);
            EXPECT_NE(e.GetErrorMessage().find(Rus("Переполнение")), CString::npos);
            EXPECT_NE(e.GetErrorMessage().find("'T.Amount'"), CString::npos);
        }
    }
}

// A value already in its field's form skips the conversion: that must be
// exactly the value the conversion gives, and nothing the conversion would
// change or refuse may pass for one.
TEST(ToFieldType, AValueInItsFieldsFormIsWhatTheConversionGives) {
    // Bool stores True as -1, the usual form of a VARIANT Boolean. Writing 1 into the member gives
    // a value that still counts as true but differs from what a conversion would store.
    COleVariant rawTrue = COleVariant::Bool(true);
    rawTrue.boolVal = 1; // true, but not in the form Jet stores
    // Pairs a value with a field type and says whether it may be stored as it is.
    struct FormCase {
        const char* label;
        COleVariant value;
        short type;
        bool inForm;
    };
    // The variant type has to be the field's own: an Integer is not in the form of a Long even
    // though it would fit. A matching type is not enough either, since NaN, infinities and dates
    // outside the years 100 to 9999 are refused by the conversion. Text and Decimal answer false
    // even for their own type, because IsInTypeForm is given no size, precision or scale to check
    // them against.
    const FormCase cases[] = {
        {"Long", COleVariant::I4(-7), dbLong, true},
        {"Integer", COleVariant::I2(32767), dbInteger, true},
        {"Byte", COleVariant::UI1(255), dbByte, true},
        {"Currency", COleVariant::Currency(-123456), dbCurrency, true},
        {"Double", COleVariant::R8(-1e-300), dbDouble, true},
        {"Single", COleVariant::R4(0.1f), dbSingle, true},
        {"Date", DateOf(2026, 12, 20, 10, 30), dbDate, true},
        {"before year 100", COleVariant::Date(-657436.0), dbDate, false},
        {"after year 9999", COleVariant::Date(2958466.0), dbDate, false},
        {"NaN date", COleVariant::Date(NAN), dbDate, false},
        {"True", COleVariant::Bool(true), dbBoolean, true},
        {"False", COleVariant::Bool(false), dbBoolean, true},
        {"true stored as 1", rawTrue, dbBoolean, false},
        {"NaN", COleVariant::R8(NAN), dbDouble, false},
        {"infinity", COleVariant::R8(INFINITY), dbDouble, false},
        {"NaN single", COleVariant::R4(NAN), dbSingle, false},
        {"Long into Integer", COleVariant::I4(1), dbInteger, false},
        {"Integer into Long", COleVariant::I2(1), dbLong, false},
        {"Double into Single", COleVariant::R8(0.5), dbSingle, false},
        {"Double into Date", COleVariant::R8(46000.5), dbDate, false},
        {"Date into Double", COleVariant::Date(46000.5), dbDouble, false},
        {"text into Long", S("16"), dbLong, false},
        {"text into Text", S("abc"), dbText, false},
        {"Null into Long", COleVariant::Null(), dbLong, false},
        {"decimal into Decimal", Dec(125, 2), dbDecimal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CDaoFieldInfo f;
        f.m_strName = "F";
        f.m_nType = c.type;
        // This half of the test guards against a wrong yes, which would let a value past the
        // checks of ToFieldType.
        EXPECT_EQ(conv::IsInTypeForm(c.value, c.type), c.inForm);
        // For the other values the conversion may change or refuse them, so there is nothing to
        // compare.
        if (!c.inForm)
            continue;
        // For a value in its field's form the conversion must change nothing, otherwise skipping
        // it would store something else.
        const COleVariant converted = conv::ToFieldType(c.value, f, "T");
        // The type is compared on its own, so that a result of equal amount in another variant
        // type cannot pass.
        EXPECT_EQ(converted.vt, c.value.vt);
        EXPECT_EQ(converted, c.value);
        if (c.value.vt == VT_BOOL) {
            // The stored number is compared as well, because 1 and -1 are both true and differ
            // just here.
            EXPECT_EQ(converted.boolVal, c.value.boolVal);
        }
    }
}

// 70000 is a proper number that exceeds the Integer limit of 32767, so the message must speak of
// overflow and quote the value, not claim that the types do not match.
TEST(ToFieldType, OverflowIsToldApartFromAMismatch) {
    CDaoFieldInfo f;
    f.m_strName = "Qty";
    f.m_nType = dbInteger;
    try {
        conv::ToFieldType(COleVariant::I4(70000), f, "T");
        // Reached when the conversion is accepted; without it the test would pass without having
        // checked a message.
        FAIL();
    } catch (const CDaoException& e) {
        EXPECT_NE(e.GetErrorMessage().find(Rus("Переполнение")), CString::npos);
        EXPECT_NE(e.GetErrorMessage().find("70000"), CString::npos);
    }
}

// These readers return an empty result for what they cannot read, which is what the EXPECT_FALSE
// lines test. A number may use a comma or a point and have blanks around it but not inside it. In
// a date before day 0 the whole part and the time are joined by size: 29.12.1899 is day -1 and
// 06:00 a quarter of a day, which gives -1.25 and not -0.75.
TEST(LooseConversions, ReadNumbersAndDatesInTheirTextForms) {
    EXPECT_EQ(conv::ParseNumber("-12,5"), -12.5);
    EXPECT_EQ(conv::ParseNumber(" +.5 "), 0.5);
    EXPECT_EQ(conv::ParseNumber("1e-2"), 0.01);
    EXPECT_FALSE(conv::ParseNumber(""));
    EXPECT_FALSE(conv::ParseNumber("1 000"));
    // An exponent mark without digits spoils the whole number; the part before it is not used, in
    // contrast to Val in conditions, which reads as far as it can.
    EXPECT_FALSE(conv::ParseNumber("1e"));
    EXPECT_FALSE(conv::ParseNumber("-"));
    // Well formed, but beyond the range of a double, so it is refused instead of becoming
    // infinity.
    EXPECT_FALSE(conv::ParseNumber("1e999"));
    // 2024 is a leap year and 2023 is not, so the same day is a date in one and refused in the
    // other.
    EXPECT_EQ(conv::ParseDate("29.02.2024"), DateOf(2024, 2, 29).date);
    EXPECT_FALSE(conv::ParseDate("29.02.2023"));
    EXPECT_FALSE(conv::ParseDate("20.12.2026 25:00"));
    // A valid date at the start is not enough; the whole text has to be used up.
    EXPECT_FALSE(conv::ParseDate("20.12.2026 10:30 extra"));
    EXPECT_FALSE(conv::ParseDate("12/20/2026")); // the US order belongs to #literals# only
    // before 1899-12-30 the time still counts forward
    EXPECT_EQ(conv::ParseDate("29.12.1899 06:00"), -1.25);
    // Currency is scaled back from ten-thousandths: 25000 / 10000 is 2.5.
    EXPECT_EQ(conv::ToDouble(COleVariant::Currency(25000)), 2.5);
    EXPECT_EQ(conv::ToDate(S("20.12.2026")), DateOf(2026, 12, 20).date);
    // Null gives no number at all, so a caller can tell it from a stored 0.
    EXPECT_FALSE(conv::ToDouble(COleVariant::Null()));
}

} // namespace
