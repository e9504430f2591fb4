/*
 * Checks the text helpers against tables of input and expected result. Each split case goes
 * through CountTokens and GetToken, and the comma cases also through CTokenList, which holds both
 * ways of splitting to the same answers. The other tests cover positions outside the list, null
 * text, upper case and repetition.
 */
#include "engine/TextUtilities.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

namespace {
struct SplitCase {
    const char* text;
    const char* separator;
    std::vector<CString> tokens;
};
} // namespace

TEST(TextUtilities, SplittingWithBracesAsTheCasesSay) {
    // Braces are dropped and shield the separators between them. In x}y{z,w the stray closing
    // brace just vanishes and the unclosed one shields the rest, which leaves the single token
    // xyz,w.
    const SplitCase cases[] = {
        {"", ",", {""}},
        {"a,b,", ",", {"a", "b", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,{b,c},d", ",", {"a", "b,c", "d"}},
        {"x}y{z,w", ",", {"xyz,w"}},
        {"{a,b", ",", {"a,b"}},
        {"a;b,c", ";,", {"a", "b,c"}}, // only the first character separates
        {"c:\\out\\A", "\\", {"c:", "out", "A"}},
        {"{{a}},b}", ",", {"a", "b"}}, // braces do not nest
    };
    for (const auto& c : cases) {
        ASSERT_EQ(CountTokens(c.text, c.separator), static_cast<int>(c.tokens.size())) << c.text;
        for (size_t i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ(GetToken(c.text, static_cast<int>(i), c.separator), c.tokens[i]) << c.text << " #" << i;
        CTokenList list;
        // SetText takes no separator, so only the comma cases apply to the list.
        if (std::string(c.separator) == ",") {
            list.SetText(c.text);
            ASSERT_EQ(list.GetCount(), static_cast<int>(c.tokens.size())) << c.text;
            for (size_t i = 0; i < c.tokens.size(); ++i)
                EXPECT_EQ(list.GetAt(static_cast<int>(i)), c.tokens[i]);
        }
    }
}

TEST(TextUtilities, OutOfRangeTokensAreEmpty) {
    EXPECT_EQ(GetToken("a,b,c", 3, ","), "");
    EXPECT_EQ(GetToken("a,b,c", -1, ","), "");
    CTokenList list;
    list.SetText("a,b");
    EXPECT_EQ(list.GetAt(2), "");
    EXPECT_EQ(list.GetAt(-1), "");
    EXPECT_EQ(&list.GetAt(5), &list.GetAt(-3)); // one shared empty string
    // Null drops the two tokens set before and leaves none, while an empty text counts as one
    // empty token in the cases above.
    list.SetText(nullptr);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(TextUtilities, UpperCaseAndRepeat) {
    // ё and Ё lie outside the unbroken а-я and А-Я ranges of code page 1251, so shifting those
    // ranges alone would miss them.
    EXPECT_EQ(MakeUpperRus(cp1251::Rus("ёлка Tree")), cp1251::Rus("ЁЛКА TREE"));
    EXPECT_EQ(MakeUpperRus(cp1251::Rus("Поле_1 [x]")), cp1251::Rus("ПОЛЕ_1 [X]"));
    EXPECT_EQ(RepeatString(20, "-"), std::string(20, '-'));
    EXPECT_EQ(RepeatString(0, "-"), "");
    EXPECT_EQ(RepeatString(-5, "ab"), "");
    EXPECT_EQ(RepeatString(3, "ab"), "ababab");
}
