#pragma once
// Windows-1251 is the program's inner text encoding; Qt, Jet and the file
// system speak Unicode, so conversions happen at those edges only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cp1251 {

// The Unicode code point of one Windows-1251 byte. 0x98, the one unassigned
// byte, maps to U+FFFD.
char32_t ToUnicode(unsigned char byte);

// The Windows-1251 byte of a code point, or '?' when the code page lacks it.
char FromUnicode(char32_t cp);

// Text of ASCII bytes only is the same in UTF-8 and in Windows-1251: the
// stores check every text they read or bind, so this looks at eight bytes at
// a time.
bool IsAscii(std::string_view text);

std::string ToUtf8(std::string_view cp1251Text);
// Invalid UTF-8 sequences and characters outside the code page become '?'.
std::string FromUtf8(std::string_view utf8Text);
// The text in the code page when it is well-formed UTF-8 of characters the
// code page has, every one of them; nothing otherwise (and nothing counted
// as lossy): for files that may come in either encoding.
std::optional<std::string> FromWholeUtf8(std::string_view utf8Text);

std::u16string ToUtf16(std::string_view cp1251Text);
std::string FromUtf16(std::u16string_view utf16Text);
// How many texts FromUtf8 and FromUtf16 have given so far that lost a character the code
// page lacks: the export tells the user when its records hold such texts.
std::uint64_t LossyTexts();
// Counts one more such text, for a reader that converts its own stored
// text into the code page without FromUtf16 (Jet's text decoder).
void CountLossyText();

// Upper case of a whole text.
std::string ToUpper(std::string_view text);

// The program's own texts are written in the sources as UTF-8 literals;
// this turns one into the Windows-1251 the program works in.
inline std::string Rus(std::string_view utf8) {
    return FromUtf8(utf8);
}

namespace detail {
constexpr unsigned char UpperOf(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 0xE0)
        return static_cast<unsigned char>(c - 0x20); // а..я
    switch (c) {
    case 0xB8:
        return 0xA8; // ё
    case 0x83:
        return 0x81; // ѓ
    case 0x90:
        return 0x80; // ђ
    case 0x9A:
        return 0x8A; // љ
    case 0x9C:
        return 0x8C; // њ
    case 0x9D:
        return 0x8D; // ќ
    case 0x9E:
        return 0x8E; // ћ
    case 0x9F:
        return 0x8F; // џ
    case 0xA2:
        return 0xA1; // ў
    case 0xB3:
        return 0xB2; // і
    case 0xB4:
        return 0xA5; // ґ
    case 0xBA:
        return 0xAA; // є
    case 0xBC:
        return 0xA3; // ј
    case 0xBE:
        return 0xBD; // ѕ
    case 0xBF:
        return 0xAF; // ї
    default:
        return c;
    }
}
constexpr std::array<char, 256> MakeUpperTable() {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<char>(UpperOf(static_cast<unsigned char>(c)));
    return t;
}
inline constexpr std::array<char, 256> kUpper = MakeUpperTable();
} // namespace detail

// Upper case of one byte, the Russian letters and the code page's other
// Cyrillic letters included, as Windows maps them. A table: it runs for
// every character of every name compared.
constexpr char ToUpper(char c) {
    return detail::kUpper[static_cast<unsigned char>(c)];
}

} // namespace cp1251
