#pragma once
// Jet compares text without regard to case, Russian letters included. The
// tables here give every Windows-1251 byte its upper and lower form and a
// sort weight, so comparisons need no copy of the text.
#include "platform/Types.h"

#include <cstdint>
#include <string_view>

namespace exprtext {

unsigned char Upper(unsigned char c);
unsigned char Lower(unsigned char c);
// Equal weights mean "equal ignoring case"; Ё sorts right after Е.
std::uint16_t Weight(unsigned char c);
// A letter of a name: Latin, Cyrillic or '_'.
bool IsLetter(unsigned char c);

// <0, 0, >0 ignoring case.
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualNoCase(std::string_view a, std::string_view b);

CString ToUpper(std::string_view text);
CString ToLower(std::string_view text);

} // namespace exprtext
