/*
 * Fixes the text forms of variant values, the conversions of dates and decimals behind them, and
 * the copying of variants. The expected texts follow Russian conventions, with a decimal comma and
 * day.month.year, and a kind without a text form gives an empty optional, which is not the same as
 * empty text.
 */
#include "platform/OleDate.h"
#include "platform/OleVariant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
struct TextCase {
    COleVariant value;
    const char* text; // nullptr: no text form
};
} // namespace

TEST(VariantText, RussianWindowsForms) {
    DECIMAL dec;
    dec.scale = 4;
    dec.negative = true;
    dec.lo64 = 1234500;
    // Currency drops trailing zeros, so 123450 gives 12,345, while a decimal keeps the digits its
    // scale asks for: 1234500 at scale 4 gives 123,4500. A date shows no time at midnight, and no
    // date when its whole part is zero. In -1.25 the whole part counts one day back from
    // 30.12.1899 and the fraction still runs forward, which gives 06:00 on the 29th.
    const TextCase cases[] = {
        {COleVariant(), ""},
        {COleVariant::Null(), nullptr},
        {COleVariant::I2(-32768), "-32768"},
        {COleVariant::I4(2147483647), "2147483647"},
        {COleVariant::UI1(255), "255"},
        {COleVariant::R8(3.25), "3,25"},
        {COleVariant::R8(0.1), "0,1"},
        {COleVariant::R8(1e20), "1E+20"},
        {COleVariant::R4(1.5f), "1,5"},
        {COleVariant::Currency(123450), "12,345"},
        {COleVariant::Currency(-1), "-0,0001"},
        {COleVariant::Currency(1000000), "100"},
        {COleVariant::Bool(true), "True"},
        {COleVariant::Bool(false), "False"},
        {COleVariant::Text("abc"), "abc"},
        {COleVariant::Decimal(dec), "-123,4500"},
        {COleVariant::Date(46376.5), "20.12.2026 12:00:00"},
        {COleVariant::Date(46376.0), "20.12.2026"},
        {COleVariant::Date(0.75), "18:00:00"},
        {COleVariant::Date(-1.25), "29.12.1899 06:00:00"},
        {COleVariant::Bytes({1, 2}), nullptr},
        {COleVariant::Error(5), nullptr},
    };
    for (const auto& c : cases) {
        auto text = VariantToText(c.value);
        if (c.text) {
            ASSERT_TRUE(text.has_value()) << "vt " << c.value.vt;
            EXPECT_EQ(*text, c.text) << "vt " << c.value.vt;
        } else {
            EXPECT_FALSE(text.has_value()) << "vt " << c.value.vt;
        }
    }
}

TEST(VariantText, DatesRoundTripThroughTheirParts) {
    // The cases include day zero, the day before it with a time (-1.25), a leap day, and the first
    // and last dates the OLE format covers. Before day zero the fraction must be taken by its
    // size, or times there come back mirrored.
    const DateParts cases[] = {{1899, 12, 30, 0, 0, 0},   {1899, 12, 29, 6, 0, 0}, {1900, 2, 28, 23, 59, 59},
                               {2000, 2, 29, 12, 30, 15}, {100, 1, 1, 0, 0, 0},    {9999, 12, 31, 23, 59, 59},
                               {1812, 9, 7, 10, 0, 0}};
    for (const auto& p : cases) {
        auto date = OleDateFromParts(p);
        ASSERT_TRUE(date.has_value());
        auto back = PartsFromOleDate(*date);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, p) << p.year << "-" << p.month << "-" << p.day;
    }
    EXPECT_FALSE(OleDateFromParts({2023, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(OleDateFromParts({2023, 1, 1, 24, 0, 0}));
    EXPECT_FALSE(PartsFromOleDate(1e300));
}

TEST(VariantText, DecimalsParseExactlyOrNotAtAll) {
    // This is 2^96 - 1, the largest number the 96 bits can hold.
    auto d = ParseDecimal("-79228162514264337593543950335");
    ASSERT_TRUE(d);
    EXPECT_EQ(FormatDecimal(*d), "-79228162514264337593543950335");
    EXPECT_FALSE(ParseDecimal("79228162514264337593543950336")); // one past 96 bits
    // Outer spaces are ignored and a point is accepted as well as a comma, but output uses the
    // comma. The final zero survives because the scale stays 2.
    auto e = ParseDecimal(" 12.50 ");
    ASSERT_TRUE(e);
    EXPECT_EQ(FormatDecimal(*e), "12,50");
    EXPECT_EQ(FormatDecimal(*ParseDecimal("0,001")), "0,001");
    for (const char* bad : {"", "-", "1,2,3", "1e5", "abc", "1 2"})
        EXPECT_FALSE(ParseDecimal(bad)) << bad;
}

TEST(VariantCopy, AValueAssignedOverAnotherIsThatValueWhole) {
    // Over every kind of value each kind is assigned: nothing of the value
    // before may stay, neither its text, nor its bytes, nor any byte of its
    // number (a currency lies over a decimal's every byte but its last).
    DECIMAL d;
    d.scale = 4;
    d.negative = true;
    // All number bits are set so that any byte surviving a later assignment differs from the zeros
    // expected in its place.
    d.hi32 = 0xFFFFFFFF;
    d.lo64 = 0xFFFFFFFFFFFFFFFFull;
    const std::vector<COleVariant> values = {
        COleVariant(),
        COleVariant::Null(),
        COleVariant::I4(-7),
        COleVariant::Currency(0x0102030405060708ll),
        COleVariant::R8(1.5),
        COleVariant::Decimal(d),
        COleVariant::Text("текст длиннее короткой строки"),
        COleVariant::Text("a"),
        COleVariant::Bytes({1, 2, 3}),
        COleVariant::Bool(true),
    };
    for (const COleVariant& before : values) {
        for (const COleVariant& value : values) {
            COleVariant v = before;
            v = value;
            EXPECT_EQ(v, value);
            EXPECT_EQ(v.vt, value.vt);
            EXPECT_EQ(v.bstrVal, value.bstrVal);
            EXPECT_EQ(v.parray, value.parray);
            // Equality looks at the value, so the raw storage is compared too; this catches old
            // bytes outside the part the new kind uses.
            EXPECT_EQ(std::memcmp(&v.decVal, &value.decVal, sizeof v.decVal), 0);
        }
        COleVariant self = before;
        // Going through a reference assigns the object to itself without the literal form that
        // compilers may warn about. An assignment that cleared its target first would lose the
        // text or bytes here.
        const COleVariant& same = self;
        self = same;
        EXPECT_EQ(self, before);
        EXPECT_EQ(self.bstrVal, before.bstrVal);
    }
}
