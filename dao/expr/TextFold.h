#pragma once
// Jet compares text without regard to case, Russian letters included. The
// tables here give every Windows-1251 byte its upper and lower form and a
// sort weight, so comparisons need no copy of the text. They are built at
// compile time, so no scan pays for a first-use check.
#include "platform/Types.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace exprtext {

namespace tables {
struct Fold {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    std::array<std::uint16_t, 256> weight{};
    std::array<bool, 256> letter{};
};

constexpr Fold MakeFold() {
    Fold t;
    for (int i = 0; i < 256; ++i)
        t.upper[i] = t.lower[i] = static_cast<unsigned char>(i);
    auto pair = [&t](int up, int low) {
        t.upper[low] = static_cast<unsigned char>(up);
        t.lower[up] = static_cast<unsigned char>(low);
        t.letter[up] = t.letter[low] = true;
    };
    for (int c = 'A'; c <= 'Z'; ++c)
        pair(c, c + 32);
    for (int c = 0xC0; c <= 0xDF; ++c) // А..Я and а..я
        pair(c, c + 32);
    // The code page's other Cyrillic letters, scattered over 0x80..0xBF.
    const int others[][2] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
                             {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
                             {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (const auto& o : others)
        pair(o[0], o[1]);
    t.letter['_'] = true;
    for (int i = 0; i < 256; ++i)
        t.weight[i] = static_cast<std::uint16_t>(t.upper[i] * 2);
    // Ё between Е and Ж, as the Russian sort order has it.
    t.weight[0xA8] = t.weight[0xB8] = static_cast<std::uint16_t>(0xC5 * 2 + 1);
    return t;
}

inline constexpr Fold kFold = MakeFold();
} // namespace tables

inline unsigned char Upper(unsigned char c) {
    return tables::kFold.upper[c];
}
inline unsigned char Lower(unsigned char c) {
    return tables::kFold.lower[c];
}
// Equal weights mean "equal ignoring case"; Ё sorts right after Е.
inline std::uint16_t Weight(unsigned char c) {
    return tables::kFold.weight[c];
}
// A letter of a name: Latin, Cyrillic or '_'.
inline bool IsLetter(unsigned char c) {
    return tables::kFold.letter[c];
}

// <0, 0, >0 ignoring case.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualNoCase(std::string_view a, std::string_view b);

CString ToUpper(std::string_view text);
CString ToLower(std::string_view text);

} // namespace exprtext
