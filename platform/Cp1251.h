#pragma once
// Windows-1251 is the program's inner text encoding; Qt, Jet and the file
// system speak Unicode, so conversions happen at those edges only.
#include <string>
#include <string_view>

namespace cp1251 {

// The Unicode code point of one Windows-1251 byte. 0x98, the one unassigned
// byte, maps to U+FFFD.
char32_t ToUnicode(unsigned char byte);

// The Windows-1251 byte of a code point, or '?' when the code page lacks it.
char FromUnicode(char32_t cp);

std::string ToUtf8(std::string_view cp1251Text);
// Invalid UTF-8 sequences and characters outside the code page become '?'.
std::string FromUtf8(std::string_view utf8Text);

std::u16string ToUtf16(std::string_view cp1251Text);
std::string FromUtf16(std::u16string_view utf16Text);

// Upper case of one byte, the Russian letters and the code page's other
// Cyrillic letters included, as Windows maps them.
char ToUpper(char c);
// Upper case of a whole text.
std::string ToUpper(std::string_view text);

// The program's own texts are written in the sources as UTF-8 literals;
// this turns one into the Windows-1251 the program works in.
inline std::string Rus(std::string_view utf8) {
    return FromUtf8(utf8);
}

} // namespace cp1251
