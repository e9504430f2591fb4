#include "TextFold.h"

#include <array>

namespace exprtext {
namespace {

struct Tables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    std::array<std::uint16_t, 256> weight{};
    std::array<bool, 256> letter{};

    Tables() {
        for (int i = 0; i < 256; ++i)
            upper[i] = lower[i] = static_cast<unsigned char>(i);
        auto pair = [this](int up, int low) {
            upper[low] = static_cast<unsigned char>(up);
            lower[up] = static_cast<unsigned char>(low);
            letter[up] = letter[low] = true;
        };
        for (int c = 'A'; c <= 'Z'; ++c)
            pair(c, c + 32);
        for (int c = 0xC0; c <= 0xDF; ++c) // А..Я and а..я
            pair(c, c + 32);
        // The code page's other Cyrillic letters, scattered over 0x80..0xBF.
        static const int others[][2] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
                                        {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
                                        {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
        for (const auto& o : others)
            pair(o[0], o[1]);
        letter['_'] = true;
        for (int i = 0; i < 256; ++i)
            weight[i] = static_cast<std::uint16_t>(upper[i] * 2);
        // Ё between Е and Ж, as the Russian sort order has it.
        weight[0xA8] = weight[0xB8] = static_cast<std::uint16_t>(0xC5 * 2 + 1);
    }
};

const Tables& T() {
    static const Tables t;
    return t;
}

} // namespace

unsigned char Upper(unsigned char c) {
    return T().upper[c];
}
unsigned char Lower(unsigned char c) {
    return T().lower[c];
}
std::uint16_t Weight(unsigned char c) {
    return T().weight[c];
}
bool IsLetter(unsigned char c) {
    return T().letter[c];
}

int CompareNoCase(std::string_view a, std::string_view b) {
    const auto& w = T().weight;
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = w[static_cast<unsigned char>(a[i])] - w[static_cast<unsigned char>(b[i])];
        if (d)
            return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !CompareNoCase(a, b);
}

CString ToUpper(std::string_view text) {
    CString s(text);
    for (char& c : s)
        c = static_cast<char>(T().upper[static_cast<unsigned char>(c)]);
    return s;
}

CString ToLower(std::string_view text) {
    CString s(text);
    for (char& c : s)
        c = static_cast<char>(T().lower[static_cast<unsigned char>(c)]);
    return s;
}

} // namespace exprtext
