/*
 * Converts text between Windows-1251 bytes and UTF-8, UTF-16 or single code points. Non-ASCII
 * characters coming in are looked up by FromUnicode in a reverse table built from kHigh, and those
 * going out by ToUnicode in kHigh itself, so a change to kHigh changes both directions together. A
 * character without a byte becomes '?'. FromUtf8 and FromUtf16 then add one to a shared counter
 * for the text, however many characters it lost, while FromWholeUtf8 returns nothing and leaves
 * the counter alone.
 */
#include "Cp1251.h"

#include <array>
#include <cstring>

namespace cp1251 {
namespace {

// Upper half of the code page, 0x80..0xFF. The lower half is ASCII.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Every character of the code page lies below U+2200, so a flat table
// answers for all of them (0 meaning "not in the code page").
constexpr char32_t kReverseLimit = 0x2200;
// Built on the first call, so it does not depend on the order in which static objects of other
// files are set up. The 0xFFFD entry has to be skipped: as an index it would lie far past the end
// of the table. Example: U+20AC stands at index 8 of kHigh, so t[0x20AC] is 0x88.
const std::array<unsigned char, kReverseLimit>& ReverseTable() {
    static const auto table = [] {
        std::array<unsigned char, kReverseLimit> t{};
        for (int i = 0; i < 128; ++i)
            if (kHigh[i] != 0xFFFD)
                t[kHigh[i]] = static_cast<unsigned char>(0x80 + i);
        return t;
    }();
    return table;
}

// The length follows from the size of the code point, six bits going into each continuation byte.
// Example: U+0416 gives 0xC0 | 0x10 and 0x80 | 0x16, the bytes D0 96.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Single-threaded program: a plain counter serves.
std::uint64_t g_lossyTexts = 0;

} // namespace

char32_t ToUnicode(unsigned char byte) {
    return byte < 0x80 ? char32_t(byte) : char32_t(kHigh[byte - 0x80]);
}

// ASCII is answered before the table, where U+0000 would read as missing. The limit check must
// come before the lookup, which has no bounds check of its own; U+FFFD ends there too, so byte
// 0x98 does not survive a round trip.
char FromUnicode(char32_t cp) {
    if (cp < 0x80)
        return static_cast<char>(cp);
    if (cp >= kReverseLimit)
        return '?';
    const unsigned char b = ReverseTable()[cp];
    return b ? static_cast<char>(b) : '?';
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ToUpper(c);
    return out;
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    // A Cyrillic letter takes two bytes in UTF-8. Signs such as U+2116 take three, so the string
    // may still grow.
    out.reserve(text.size() * 2);
    for (unsigned char c : text)
        AppendUtf8(out, ToUnicode(c));
    return out;
}

namespace {

// Decodes into `out`; false when a sequence was not UTF-8 or a character
// has no byte in the code page (each then stands as '?').
bool DecodeUtf8(std::string_view text, std::string& out) {
    out.reserve(text.size());
    bool lost = false;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The number of continuation bytes the lead byte asks for. A stray continuation byte
        // (0x80..0xBF) and the leads C0 and C1, which could only encode ASCII in two bytes, give
        // -1.
        int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
        // A sequence cut off by the end of the text is refused here, before the loop below could
        // read past it.
        if (extra < 0 || i + extra >= text.size()) {
            out += '?';
            lost = true;
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes.
        char32_t cp = c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out += '?';
            lost = true;
            // Only the lead byte is skipped, so the byte that broke the sequence is looked at
            // afresh: D0 41 becomes "?A", not "?".
            ++i;
            continue;
        }
        const char b = FromUnicode(cp);
        // A '?' here is always a loss, as a real question mark is ASCII and was copied above.
        lost |= b == '?';
        out += b;
        i += extra + 1;
    }
    return !lost;
}

} // namespace

std::string FromUtf8(std::string_view text) {
    std::string out;
    if (!DecodeUtf8(text, out))
        ++g_lossyTexts;
    return out;
}

std::optional<std::string> FromWholeUtf8(std::string_view text) {
    std::string out;
    if (!DecodeUtf8(text, out))
        return std::nullopt;
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char16_t>(ToUnicode(static_cast<unsigned char>(text[i])));
    return out;
}

std::string FromUtf16(std::u16string_view text) {
    // Every text value of a table passes here: filled in place, no growth.
    std::string out(text.size(), '\0');
    size_t n = 0;
    bool lost = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one is a single character and leaves a single '?'.
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate without
        // its partner stays as it is and becomes '?' in FromUnicode.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        const char c = FromUnicode(cp);
        lost |= c == '?' && cp != U'?';
        out[n++] = c;
    }
    // Each pair took two units and gave one byte, so the text may be shorter than the space set
    // aside.
    out.resize(n);
    if (lost)
        ++g_lossyTexts;
    return out;
}

bool IsAscii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    // The last one to seven bytes land in the lowest byte of `high`, which the mask below also
    // covers. Empty text counts as ASCII.
    for (; n > 0; ++p, --n)
        high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

std::uint64_t LossyTexts() {
    return g_lossyTexts;
}

void CountLossyText() {
    ++g_lossyTexts;
}

} // namespace cp1251
