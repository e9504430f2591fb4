/*
 * Checks a set of named variant values whose names match without regard to case, Cyrillic
 * included. SetValue returns 1 for a new name and 0 for a replaced value; reading an absent name
 * gives VT_EMPTY, which differs from a stored VT_NULL.
 */
#include "engine/FieldValues.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

using cp1251::Rus;

TEST(FieldValues, NamesAreOneEntryWhateverTheirCase) {
    struct Case {
        CString first, second;
    };
    // In code page 1251 Ё and ё lie outside the main letter ranges, 0x10 apart instead of 0x20, so
    // the last pair needs its own case rule.
    const Case cases[] = {{"Name", "NAME"}, {Rus("имя"), Rus("ИМЯ")}, {Rus("Ёлка"), Rus("ёЛКА")}};
    for (const auto& c : cases) {
        CFieldValues values;
        EXPECT_EQ(values.SetValue(c.first, COleVariant::I4(1)), 1);
        EXPECT_EQ(values.SetValue(c.second, COleVariant::I4(2)), 0);
        EXPECT_EQ(values.GetCount(), 1);
        EXPECT_EQ(values.GetValue(c.first), COleVariant::I4(2));
        EXPECT_EQ(values.NameAt(0), cp1251::ToUpper(c.first));
    }
}

TEST(FieldValues, MissingNamesGiveEmptyNotNull) {
    CFieldValues values;
    EXPECT_EQ(values.GetValue("x").vt, VT_EMPTY);
    values.SetValue("a", COleVariant::Null());
    EXPECT_EQ(values.GetValue("b").vt, VT_EMPTY);
    EXPECT_EQ(values.GetValue("A").vt, VT_NULL);
    EXPECT_EQ(values.Lookup("b"), nullptr);
    ASSERT_NE(values.Lookup("a"), nullptr);
}

TEST(FieldValues, CopyReplacesAndRemoveAllCounts) {
    CFieldValues a, b;
    a.SetValue("x", COleVariant::Text("1"));
    a.SetValue("y", COleVariant::Text("2"));
    b.SetValue("z", COleVariant::Text("3"));
    b.Copy(a);
    EXPECT_EQ(b.GetCount(), 2);
    EXPECT_EQ(b.GetValue("z").vt, VT_EMPTY);
    EXPECT_EQ(b.GetValue("Y"), COleVariant::Text("2"));
    // Copying onto itself must not clear the entries before reading them: the count stays 2.
    b.Copy(b);
    EXPECT_EQ(b.GetCount(), 2);
    EXPECT_EQ(b.RemoveAll(), 2);
    EXPECT_EQ(b.RemoveAll(), 0);
    EXPECT_EQ(b.GetValue("x").vt, VT_EMPTY);
}

TEST(FieldValues, LoadFromAClosedRecordsetKeepsTheBuffer) {
    CFieldValues values;
    values.SetValue("k", COleVariant::I2(1));
    // A null recordset leaves the held value in place.
    EXPECT_EQ(values.LoadFromRecordset(nullptr), 1);
    EXPECT_EQ(values.GetValue("k"), COleVariant::I2(1));
}
