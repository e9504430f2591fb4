/*
 * Checks conversion between code page 1251 and both UTF-8 and UTF-16, including what becomes of
 * characters it cannot hold, and upper-casing within the code page.
 */
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

TEST(Cp1251, EveryByteSurvivesTheTripThroughUtf8AndUtf16) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue; // the one byte without a character
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(cp1251::FromUtf8(cp1251::ToUtf8(one)), one) << "byte " << b;
        EXPECT_EQ(cp1251::FromUtf16(cp1251::ToUtf16(one)), one) << "byte " << b;
    }
}

TEST(Cp1251, KnownCharactersAndUnmappableOnes) {
    EXPECT_EQ(cp1251::ToUtf8("\xCA\xEB\xE8\xE5\xED\xF2\xFB"), "Клиенты");
    EXPECT_EQ(cp1251::FromUtf8("Ёлка №5 €"), "\xA8\xEB\xEA\xE0 \xB9\x35 \x88");
    // Characters the code page lacks, and broken UTF-8, become '?'.
    EXPECT_EQ(cp1251::FromUtf8("日本"), "??");
    // A broken sequence yields one question mark per byte: the lone C3 gives one, the unfinished
    // E2 82 gives two.
    EXPECT_EQ(cp1251::FromUtf8("a\xC3"), "a?");
    EXPECT_EQ(cp1251::FromUtf8("\xE2\x82"), "??");
    // The emoji is a surrogate pair in UTF-16 yet counts as one character, so two marks come out,
    // not three.
    EXPECT_EQ(cp1251::FromUtf16(u"Ω\U0001F600"), "??");
}

TEST(Cp1251, UpperCaseCoversRussianAndLatinLetters) {
    EXPECT_EQ(cp1251::ToUpper(cp1251::Rus("ёлка Tree абвгдеёжзийклмнопрстуфхцчшщьыъэюя")),
              cp1251::Rus("ЁЛКА TREE АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЬЫЪЭЮЯ"));
    EXPECT_EQ(cp1251::ToUpper(cp1251::Rus("їєіґў 1-2 №")), cp1251::Rus("ЇЄІҐЎ 1-2 №"));
}
