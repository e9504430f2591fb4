#include "Text.h"

#include "platform/Cp1251.h"

namespace store::jet {

namespace {
// Windows-1252 0x80..0x9F; the rest of the page is Latin-1. The five
// unassigned bytes stand for the C1 controls, as Windows converts them.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

namespace {
// Calls `unit` with each UCS-2 unit of Jet 4 text, stored plain or in its
// compressed form (0xFF 0xFE, then one-byte runs switched by 0x00).
template <class F> void EachJet4Unit(Bytes data, F&& unit) {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        std::size_t i = 2;
        while (i < n) {
            if (p[i] == 0x00) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                unit(static_cast<char16_t>(p[i]));
                ++i;
            } else {
                if (i + 1 >= n)
                    break; // a dangling half character is dropped
                unit(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
                i += 2;
            }
        }
    } else {
        for (std::size_t i = 0; i + 1 < n; i += 2)
            unit(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    }
}
} // namespace

std::u16string DecodeJet4Unicode(Bytes data) {
    // Sized for the longest outcome and cut to length once: no growth per
    // character on the path every text value takes.
    std::u16string out(data.size(), u'\0');
    std::size_t k = 0;
    EachJet4Unit(data, [&](char16_t u) { out[k++] = u; });
    out.resize(k);
    return out;
}

std::u16string DecodeJet3Unicode(Bytes data, int codePage) {
    std::u16string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t b = data.data()[i];
        if (codePage == 1251)
            out.push_back(static_cast<char16_t>(cp1251::ToUnicode(b)));
        else if (b >= 0x80 && b < 0xA0)
            out.push_back(k1252High[b - 0x80]);
        else
            out.push_back(b);
    }
    return out;
}

std::u16string DecodeText(Bytes data, bool unicode, int codePage) {
    return unicode ? DecodeJet4Unicode(data) : DecodeJet3Unicode(data, codePage);
}

CString ToCp1251(const std::u16string& text) {
    return cp1251::FromUtf16(text);
}

bool CanWriteJet3CodePage(int codePage) {
    return codePage == 1251 || codePage == 1252;
}

namespace {
// The byte of one character in Windows-1251 or -1252; -1 when it has none.
int Jet3Byte(char16_t ch, int codePage) {
    if (codePage == 1251) {
        if (ch < 0x80)
            return ch;
        if (ch == 0xFFFD)
            return 0x98; // what the unassigned byte reads as
        const char b = cp1251::FromUnicode(ch);
        return b == '?' ? -1 : static_cast<unsigned char>(b);
    }
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return ch;
    for (int i = 0; i < 32; ++i)
        if (k1252High[i] == ch)
            return 0x80 + i;
    return -1;
}
} // namespace

bool EncodeJet3Text(std::u16string_view text, int codePage, std::string& out, char16_t* missing) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int b = Jet3Byte(text[i], codePage);
        if (b < 0) {
            if (missing)
                *missing = text[i];
            return false;
        }
        out[i] = static_cast<char>(b);
    }
    return true;
}

bool EncodeJet3Text(std::string_view cp1251Text, int codePage, std::string& out, char16_t* missing) {
    if (codePage == 1251) {
        out.assign(cp1251Text.begin(), cp1251Text.end());
        return true;
    }
    out.resize(cp1251Text.size());
    for (std::size_t i = 0; i < cp1251Text.size(); ++i) {
        const auto ch = static_cast<char16_t>(cp1251::ToUnicode(static_cast<unsigned char>(cp1251Text[i])));
        const int b = Jet3Byte(ch, codePage);
        if (b < 0) {
            if (missing)
                *missing = ch;
            return false;
        }
        out[i] = static_cast<char>(b);
    }
    return true;
}

void DecodeTextAsCp1251(Bytes data, bool unicode, int codePage, CString& out) {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    out.resize(n); // no text has more characters than bytes
    std::size_t k = 0;
    bool lost = false;
    // One code point as FromUtf16 takes it: a character the code page
    // lacks is '?' and marks the text as changed.
    const auto put = [&](char32_t cp) {
        const char c = cp1251::FromUnicode(cp);
        lost |= c == '?' && cp != U'?';
        out[k++] = c;
    };
    if (!unicode) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[i];
            // A Windows-1251 file's bytes are our text as they stand, but
            // for the one byte the code page leaves unassigned.
            if (b < 0x80 || (codePage == 1251 && b != 0x98))
                out[k++] = static_cast<char>(b);
            else if (codePage == 1251)
                put(cp1251::ToUnicode(b));
            else
                put(b < 0xA0 ? k1252High[b - 0x80] : b);
        }
    } else {
        // UCS-2 units, a surrogate pair taken as its one character.
        char16_t pending = 0;
        const auto unit = [&](char16_t u) {
            if (pending) {
                const char16_t high = pending;
                pending = 0;
                if (u >= 0xDC00 && u < 0xE000) {
                    put(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
                    return;
                }
                put(high);
            }
            if (u >= 0xD800 && u < 0xDC00)
                pending = u;
            else if (u < 0x80)
                out[k++] = static_cast<char>(u);
            else if (u >= 0x410 && u < 0x450) // А..я lie in one run in both
                out[k++] = static_cast<char>(u - 0x410 + 0xC0);
            else
                put(u);
        };
        EachJet4Unit(data, unit);
        if (pending)
            put(pending);
    }
    out.resize(k);
    if (lost)
        cp1251::CountLossyText();
}

} // namespace store::jet
