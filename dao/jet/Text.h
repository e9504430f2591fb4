#pragma once
// Text as Jet stores it: Jet 4 UCS-2, optionally in its compressed form
// (0xFF 0xFE, then runs of one-byte characters switched by 0x00), and Jet 3
// single-byte text in the database's code page.
#include "Bytes.h"

#include <string>
#include <string_view>

namespace store::jet {

std::u16string DecodeJet4Unicode(Bytes data);
// Single-byte text of a Jet 3 database: 1251 is taken as it is, every
// other code page as Windows-1252 (what mdbtools assumes too).
std::u16string DecodeJet3Unicode(Bytes data, int codePage);
std::u16string DecodeText(Bytes data, bool unicode, int codePage);
// The program's Windows-1251; characters it lacks become '?'.
CString ToCp1251(const std::u16string& text);
// DecodeText and ToCp1251 in one step, into `out` (its room reused): the
// way every text value of a row is read.
void DecodeTextAsCp1251(Bytes data, bool unicode, int codePage, CString& out);

// Jet 3 text is written in the database's code page; these are the ones a
// writer can hold to (others are read as Windows-1252 but never written).
bool CanWriteJet3CodePage(int codePage);
// Unicode text in the bytes of a Jet 3 code page, the exact inverse of
// DecodeJet3Unicode; false, with the first character the code page lacks in
// `missing`, when there is one.
bool EncodeJet3Text(std::u16string_view text, int codePage, std::string& out, char16_t* missing = nullptr);
// The same for the program's Windows-1251 text.
bool EncodeJet3Text(std::string_view cp1251Text, int codePage, std::string& out, char16_t* missing = nullptr);

} // namespace store::jet
