#include "KeyEncoder.h"

#include "SortOrder.h"
#include "Text.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace store::jet {

namespace {

using namespace sortorder;

constexpr std::uint8_t kAscValue = 0x7F, kAscNull = 0x00, kDescValue = 0x80, kDescNull = 0xFF;
constexpr std::size_t kMaxIndexedChars = 255;
constexpr int kGeneralSortOrder = 1033;
constexpr std::size_t kCommonChars = 0x500;

void Flip(KeyBytes& b, std::size_t from) {
    for (std::size_t i = from; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(~b[i]);
}

void PutBE(KeyBytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Windows-1251 has one byte a character and the space at the same code,
// so both kinds of text are cut the same way.
template <class View> View IndexedView(View s) {
    if (s.size() > kMaxIndexedChars)
        s = s.substr(0, kMaxIndexedChars);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Extra codes of the Jet 4 order, with the bookkeeping the unprintable
// positions depend on.
struct ExtraCodes {
    KeyBytes bytes;
    std::size_t chars = 0;
    std::size_t unprintablePrefix = 0;
    bool used = false;
};

void TrimTrailing(KeyBytes& b, std::uint8_t low, std::uint8_t high) {
    while (!b.empty() && b.back() >= low && b.back() <= high)
        b.pop_back();
}

[[noreturn]] void Conversion(const ColumnDef& c) {
    throw CDaoException(daoerr::kTypeConversion,
                        cp1251::Rus("Ошибка преобразования типа данных: значение ключа не подходит к полю ") +
                            c.name + ".");
}

bool AsInteger(const COleVariant& v, std::int64_t& out) {
    switch (v.vt) {
    case VT_UI1:
        out = v.bVal;
        return true;
    case VT_I2:
        out = v.iVal;
        return true;
    case VT_I4:
        out = v.lVal;
        return true;
    case VT_BOOL:
        out = v.boolVal ? -1 : 0;
        return true;
    case VT_R4:
    case VT_R8: {
        const double d = v.vt == VT_R4 ? v.fltVal : v.dblVal;
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18)
            return false;
        out = static_cast<std::int64_t>(d);
        return true;
    }
    default:
        return false;
    }
}

bool AsDouble(const COleVariant& v, double& out) {
    std::int64_t i = 0;
    switch (v.vt) {
    case VT_R4:
        out = v.fltVal;
        return true;
    case VT_R8:
        out = v.dblVal;
        return true;
    case VT_DATE:
        out = v.date;
        return true;
    case VT_CY:
        out = static_cast<double>(v.cyVal) / 10000.0;
        return true;
    default:
        if (AsInteger(v, i)) {
            out = static_cast<double>(i);
            return true;
        }
        return false;
    }
}

void AppendBinary(KeyBytes& out, const std::uint8_t* data, std::size_t size, bool ascending) {
    // Eight-byte segments, each followed by a byte saying how many of its
    // bytes are real; 9 means more segments follow and is never inverted.
    std::size_t pos = 0;
    while (size - pos > 8) {
        const std::size_t start = out.size();
        out.insert(out.end(), data + pos, data + pos + 8);
        if (!ascending)
            Flip(out, start);
        out.push_back(9);
        pos += 8;
    }
    if (size - pos > 0) {
        const std::size_t start = out.size();
        const std::size_t n = size - pos;
        out.insert(out.end(), data + pos, data + size);
        out.insert(out.end(), 8 - n, 0);
        out.push_back(static_cast<std::uint8_t>(n));
        if (!ascending)
            Flip(out, start);
    }
}

bool ParseGuid(const CString& text, std::uint8_t out[16]) {
    CString hex;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
        else if (ch != '{' && ch != '}' && ch != '-' && ch != ' ')
            return false;
    if (hex.size() != 32)
        return false;
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

// Rescales a DECIMAL to `scale` digits; false when that loses digits or
// overflows 128 bits.
bool Rescale(const DECIMAL& d, int scale, unsigned __int128& magnitude) {
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    int s = d.scale;
    while (s < scale) {
        if (m > (~static_cast<unsigned __int128>(0)) / 10)
            return false;
        m *= 10;
        ++s;
    }
    while (s > scale) {
        if (m % 10 != 0)
            return false;
        m /= 10;
        --s;
    }
    magnitude = m;
    return true;
}

[[noreturn]] void RefuseSortOrder(const ColumnDef& c) {
    throw CDaoException(daoerr::kInvalidOperation,
                        cp1251::Rus("Поиск по индексу с полем ") + c.name +
                            cp1251::Rus(" невозможен: порядок сортировки текста ") +
                            std::to_string(c.sortOrder) +
                            cp1251::Rus(" не поддерживается (поддерживается только \"Общий\")."));
}

} // namespace

// Whether a character adds an extra code after the inline ones; an
// unprintable character's extra bytes go with its position mark instead.
static bool HasExtraCode(const CharCode& code) {
    return code.extraLength > 0 && code.kind != kUnprintable;
}

// Whether a character adds its inline bytes and nothing else to a key:
// no extra code, no modifier, no unprintable mark and no flag, so that a
// text of such characters alone needs none of the bookkeeping below.
static bool InlineOnly(const CharCode& code) {
    if (code.kind == kSimple || code.kind == kIgnored)
        return true;
    return !HasExtraCode(code) && code.kind != kUnprintableModifier && code.kind != kUnprintable &&
           code.crazy == 0;
}

// A character's inline bytes for the plain run of a key; `plain` is false
// when it needs more (InlineOnly), and for the rare character with no code
// at all, so that every character of a plain run has a place among the
// inline codes that the full way counts.
struct InlineCode {
    std::uint8_t bytes[4] = {};
    std::uint8_t length = 0;
    bool plain = false;
};

static InlineCode InlineCodeOf(const CharCode& code) {
    InlineCode c;
    std::memcpy(c.bytes, code.inlineBytes, sizeof c.bytes);
    c.length = static_cast<std::uint8_t>(std::min<std::size_t>(code.inlineLength, sizeof c.bytes));
    c.plain = InlineOnly(code) && c.length > 0;
    return c;
}

// The last bytes of every text key, after its end mark and whatever
// follows that: a descending column takes the complement of all of it.
static void CloseGeneralKey(KeyBytes& out, std::size_t begin, bool ascending) {
    if (!ascending) {
        out.push_back(0x00);
        Flip(out, begin);
    }
    out.push_back(0x00);
}

// How far the plain run of a key got: the characters it took, each with
// inline bytes, and where in the key the next character's code goes.
struct PlainRun {
    std::size_t chars = 0;
    std::size_t end = 0;
};

// Nearly every key's text is made of characters with inline codes alone
// (Latin and Cyrillic letters, digits, spaces): those are copied from a
// table with one test each. At the first character that needs more the
// run stops with its bytes and its room kept, and the full way goes on
// from there.
template <class View, class PlainOf>
static PlainRun AppendPlainGeneralCodes(KeyBytes& out, View s, bool ascending, const PlainOf& plainOf) {
    // Each character's code goes in as four bytes, the next one's written
    // over those beyond its length; the room left over takes the key's end.
    const std::size_t begin = out.size();
    out.resize(begin + s.size() * 4 + 3);
    std::uint8_t* w = out.data() + begin;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const InlineCode* code = plainOf(s[i]);
        if (!code)
            return {i, static_cast<std::size_t>(w - out.data())};
        std::memcpy(w, code->bytes, 4);
        w += code->length;
    }
    const PlainRun run{s.size(), static_cast<std::size_t>(w - out.data())};
    out.resize(run.end);
    out.push_back(0x01);
    CloseGeneralKey(out, begin, ascending);
    return run;
}

// Appends to `out` in place: keys are made for every row written, and the
// scratch buffers keep their room from one key to the next. The key began
// at `begin`; the plain run before took the first `run.chars` characters of
// `s` and wrote their inline bytes up to `run.end`, with no extra code,
// mark or flag among them. `codeOf` gives a character's code.
template <class View, class CodeOf>
static void AppendGeneralCodes(KeyBytes& out, std::size_t begin, View s, PlainRun run, bool ascending,
                               const CodeOf& codeOf) {
    thread_local ExtraCodes extra;
    thread_local KeyBytes unprintable;
    thread_local KeyBytes crazy;
    extra.bytes.clear();
    extra.chars = 0;
    extra.unprintablePrefix = 0;
    extra.used = false;
    unprintable.clear();
    crazy.clear();
    // The inline codes are written through a pointer into room made first.
    constexpr std::size_t kMaxInline = sizeof(CharCode::inlineBytes);
    const std::size_t room = run.end + (s.size() - run.chars) * kMaxInline;
    if (out.size() < room)
        out.resize(room);
    std::uint8_t* w = out.data() + run.end;
    // The positions of extra codes and unprintable marks count characters
    // with inline bytes, as all of the plain run's are.
    std::size_t charOffset = run.chars;
    for (const auto ch : s.substr(run.chars)) {
        const CharCode& code = codeOf(ch);
        const std::size_t at = charOffset;
        if (code.inlineLength) {
            std::memcpy(w, code.inlineBytes, kMaxInline);
            w += std::min<std::size_t>(code.inlineLength, kMaxInline);
            ++charOffset;
        }
        if (InlineOnly(code))
            continue;
        const bool hasExtra = HasExtraCode(code);
        const bool modifier = code.kind == kUnprintableModifier;
        if (hasExtra || modifier) {
            extra.used = true;
            if (extra.chars < at) {
                extra.bytes.insert(extra.bytes.end(), at - extra.chars, 0x02);
                extra.chars = at;
            }
            if (!modifier) {
                extra.bytes.insert(extra.bytes.end(), code.extraBytes, code.extraBytes + code.extraLength);
                ++extra.chars;
            } else if (!extra.bytes.empty()) {
                extra.bytes.back() = static_cast<std::uint8_t>(extra.bytes.back() + code.extraBytes[0]);
            } else {
                extra.bytes.push_back(code.extraBytes[0]);
                extra.unprintablePrefix = 1;
            }
        }
        if (code.kind == kUnprintable) {
            std::size_t position = at;
            if (extra.used)
                position = extra.bytes.size() + (at - extra.chars) - extra.unprintablePrefix;
            const unsigned marker = (7 + 4 * static_cast<unsigned>(position)) | 0x8000u;
            unprintable.push_back(static_cast<std::uint8_t>(marker >> 8));
            unprintable.push_back(static_cast<std::uint8_t>(marker));
            unprintable.push_back(0x06);
            unprintable.insert(unprintable.end(), code.extraBytes, code.extraBytes + code.extraLength);
        }
        if (code.crazy)
            crazy.push_back(code.crazy);
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    out.reserve(out.size() + 8);
    out.push_back(0x01);
    TrimTrailing(extra.bytes, 0x00, 0x02);
    const bool hasExtra = !extra.bytes.empty();
    const bool hasUnprintable = !unprintable.empty();
    const bool hasCrazy = !crazy.empty();
    if (hasExtra)
        out.insert(out.end(), extra.bytes.begin(), extra.bytes.end());
    if (hasCrazy || hasUnprintable) {
        out.push_back(0x01);
        out.push_back(0x01);
        if (hasCrazy) {
            // Two bits per flag, three flags to a byte under a 0x80 prefix;
            // trailing 3s say nothing and are left out.
            TrimTrailing(crazy, 3, 3);
            std::uint8_t cur = 0x80;
            int n = 0;
            for (std::uint8_t flag : crazy) {
                cur = static_cast<std::uint8_t>(cur | (flag << ((2 - n) * 2)));
                if (++n == 3) {
                    out.push_back(cur);
                    cur = 0x80;
                    n = 0;
                }
            }
            if (n > 0)
                out.push_back(cur);
            for (std::uint8_t b : {0xFF, 0x02, 0x80, 0xFF, 0x80})
                out.push_back(b);
            if (hasUnprintable)
                out.push_back(0xFF);
        }
        if (hasUnprintable) {
            out.push_back(0x01);
            out.insert(out.end(), unprintable.begin(), unprintable.end());
        }
    }
    CloseGeneralKey(out, begin, ascending);
}

// Latin and Cyrillic codes come from a table of this file's own.
static void AppendGeneralText(KeyBytes& out, std::u16string_view s, bool ascending) {
    static const auto common = [] {
        std::array<CharCode, kCommonChars> table{};
        for (std::size_t c = 0; c < kCommonChars; ++c)
            table[c] = GeneralCode(static_cast<char16_t>(c));
        return table;
    }();
    static const auto plain = [] {
        std::array<InlineCode, kCommonChars> table{};
        for (std::size_t c = 0; c < kCommonChars; ++c)
            table[c] = InlineCodeOf(common[c]);
        return table;
    }();
    const std::size_t begin = out.size();
    const PlainRun run = AppendPlainGeneralCodes(out, s, ascending, [&](char16_t ch) -> const InlineCode* {
        return ch < kCommonChars && plain[ch].plain ? &plain[ch] : nullptr;
    });
    if (run.chars == s.size())
        return;
    thread_local CharCode other;
    AppendGeneralCodes(out, begin, s, run, ascending, [&](char16_t ch) -> const CharCode& {
        if (ch < kCommonChars)
            return common[ch];
        other = GeneralCode(ch);
        return other;
    });
}

// Windows-1251 text without a trip through UTF-16: every byte's code is
// known in advance.
static void AppendGeneralCp1251(KeyBytes& out, std::string_view s, bool ascending) {
    static const auto codes = [] {
        std::array<CharCode, 256> table{};
        for (unsigned b = 0; b < 256; ++b)
            table[b] = GeneralCode(static_cast<char16_t>(cp1251::ToUnicode(static_cast<unsigned char>(b))));
        return table;
    }();
    static const auto plain = [] {
        std::array<InlineCode, 256> table{};
        for (unsigned b = 0; b < 256; ++b)
            table[b] = InlineCodeOf(codes[b]);
        return table;
    }();
    const std::size_t begin = out.size();
    const PlainRun run = AppendPlainGeneralCodes(out, s, ascending, [&](char ch) -> const InlineCode* {
        const InlineCode& code = plain[static_cast<unsigned char>(ch)];
        return code.plain ? &code : nullptr;
    });
    if (run.chars == s.size())
        return;
    AppendGeneralCodes(out, begin, s, run, ascending,
                       [&](char ch) -> const CharCode& { return codes[static_cast<unsigned char>(ch)]; });
}

KeyBytes EncodeGeneralText(const std::u16string& input, bool ascending) {
    KeyBytes out;
    AppendGeneralText(out, IndexedView(std::u16string_view(input)), ascending);
    return out;
}

// Access 97 General codes of text as Jet 3 stores it, one byte a character
// in the database's code page: the order is one of bytes (read as Windows-
// 1252, whatever the code page), so the key follows the stored bytes.
// Extra codes are nibbles here, bracketed by zero nibbles; each significant
// character since the last extra code adds a 2 nibble.
template <class View, class CodeOf>
static void AppendGeneral97Codes(KeyBytes& out, View s, bool ascending, const CodeOf& codeOf) {
    const std::size_t begin = out.size();
    thread_local KeyBytes nibbles;
    nibbles.clear();
    bool any = false;
    std::size_t significant = 0;
    for (const auto ch : s) {
        const CharCode& code = codeOf(ch);
        if (code.inlineLength)
            out.insert(out.end(), code.inlineBytes, code.inlineBytes + code.inlineLength);
        if (code.kind == kSimple || code.kind == kIgnored)
            continue;
        if (code.kind == kSignificant) {
            ++significant;
            continue;
        }
        if (code.extraLength) {
            if (!any) {
                nibbles.push_back(0);
                any = true;
            }
            nibbles.insert(nibbles.end(), significant, 0x2);
            significant = 0;
            nibbles.push_back(code.extraBytes[0] & 0x0F);
        }
    }
    if (any) {
        nibbles.push_back(0);
        for (std::size_t i = 0; i < nibbles.size(); i += 2)
            out.push_back(
                static_cast<std::uint8_t>((nibbles[i] << 4) | (i + 1 < nibbles.size() ? nibbles[i + 1] : 0)));
    } else {
        out.push_back(0x00);
    }
    if (!ascending)
        Flip(out, begin);
}

static void AppendGeneral97Bytes(KeyBytes& out, std::string_view stored, bool ascending) {
    // Every byte's code is known in advance.
    static const auto codes = [] {
        std::array<CharCode, 256> table{};
        for (unsigned b = 0; b < 256; ++b)
            table[b] = General97Code(static_cast<char16_t>(b));
        return table;
    }();
    AppendGeneral97Codes(out, IndexedView(stored), ascending,
                         [](char b) -> const CharCode& { return codes[static_cast<unsigned char>(b)]; });
}

// The code page whose bytes a Jet 3 file's text is read from.
static int Jet3CodePage(const Header& header) {
    return header.codePage == 1251 ? 1251 : 1252;
}

// A Jet 3 text key of Unicode text, through the bytes it is stored as.
static void AppendGeneral97Unicode(KeyBytes& out, const Header& header, const std::u16string& text,
                                   bool ascending) {
    thread_local std::string stored;
    if (EncodeJet3Text(std::u16string_view(text), Jet3CodePage(header), stored)) {
        AppendGeneral97Bytes(out, stored, ascending);
        return;
    }
    const KeyBytes k = EncodeGeneral97Text(text, ascending);
    out.insert(out.end(), k.begin(), k.end());
}

KeyBytes EncodeGeneral97Text(const std::u16string& input, bool ascending) {
    KeyBytes out;
    AppendGeneral97Codes(out, IndexedView(std::u16string_view(input)), ascending,
                         [](char16_t ch) { return General97Code(ch); });
    return out;
}

bool CanEncodeText(const Header& header, const ColumnDef& c) {
    if (header.format.unicode())
        return (c.sortOrder == kGeneralSortOrder && c.sortVersion == 0) || c.sortOrder == 0;
    return c.sortOrder == kGeneralSortOrder || c.sortOrder == 0;
}

void AppendColumnKey(KeyBytes& out, const Header& header, const ColumnDef& c, const COleVariant& value,
                     bool ascending, bool& impossible) {
    if (c.type == kColBoolean) {
        // Booleans are never Null in an index: Null counts as False.
        const bool truth = value.vt == VT_BOOL ? value.boolVal != 0 : false;
        out.push_back(ascending ? kAscValue : kDescValue);
        out.push_back(truth == ascending ? 0x00 : 0xFF);
        return;
    }
    if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
        out.push_back(ascending ? kAscNull : kDescNull);
        return;
    }
    if ((c.type == kColText || c.type == kColMemo) && !CanEncodeText(header, c))
        RefuseSortOrder(c);
    out.push_back(ascending ? kAscValue : kDescValue);
    const std::size_t start = out.size();
    std::int64_t i = 0;
    double d = 0;
    switch (c.type) {
    case kColByte:
        if (!AsInteger(value, i))
            Conversion(c);
        if (i < 0 || i > 255)
            impossible = true;
        out.push_back(static_cast<std::uint8_t>(i));
        if (!ascending)
            Flip(out, start);
        return;
    case kColInteger:
    case kColLong:
    case kColCurrency: {
        const int bytes = c.type == kColInteger ? 2 : c.type == kColLong ? 4 : 8;
        if (c.type == kColCurrency) {
            if (value.vt == VT_CY)
                i = value.cyVal;
            else if (AsInteger(value, i))
                i *= 10000;
            else if (AsDouble(value, d))
                i = static_cast<std::int64_t>(std::llround(d * 10000.0));
            else
                Conversion(c);
        } else if (!AsInteger(value, i)) {
            Conversion(c);
        }
        if (bytes < 8 &&
            (i < -(std::int64_t{1} << (8 * bytes - 1)) || i >= (std::int64_t{1} << (8 * bytes - 1))))
            impossible = true;
        PutBE(out, static_cast<std::uint64_t>(i), bytes);
        out[start] ^= 0x80;
        if (!ascending)
            Flip(out, start);
        return;
    }
    case kColSingle:
    case kColDouble:
    case kColDate: {
        if (!AsDouble(value, d))
            Conversion(c);
        std::uint64_t bits = 0;
        int bytes = 8;
        if (c.type == kColSingle) {
            const float f = static_cast<float>(d);
            if (static_cast<double>(f) != d && std::isfinite(d))
                impossible = true;
            std::uint32_t b32 = 0;
            std::memcpy(&b32, &f, 4);
            bits = b32;
            bytes = 4;
        } else {
            std::memcpy(&bits, &d, 8);
        }
        PutBE(out, bits, bytes);
        const bool negative = (out[start] & 0x80) != 0;
        if (!negative)
            out[start] ^= 0x80;
        if (negative == ascending)
            Flip(out, start);
        return;
    }
    case kColNumeric: {
        unsigned __int128 m = 0;
        bool negative = false;
        if (value.vt == VT_DECIMAL) {
            if (!Rescale(value.decVal, c.scale, m))
                impossible = true;
            negative = value.decVal.negative && m != 0;
        } else if (AsInteger(value, i)) {
            DECIMAL dec;
            dec.negative = i < 0;
            const std::uint64_t mag =
                i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
            dec.lo64 = mag;
            if (!Rescale(dec, c.scale, m))
                impossible = true;
            negative = dec.negative;
        } else {
            Conversion(c);
        }
        out.push_back(negative ? 0x80 : 0x00);
        PutBE(out, static_cast<std::uint64_t>(m >> 64), 8);
        PutBE(out, static_cast<std::uint64_t>(m), 8);
        if (negative == ascending)
            Flip(out, start);
        out[start] = negative ? 0x00 : 0xFF;
        return;
    }
    case kColGuid: {
        std::uint8_t g[16];
        if (value.vt != VT_BSTR)
            Conversion(c);
        if (!ParseGuid(value.bstrVal, g))
            Conversion(c);
        AppendBinary(out, g, 16, ascending);
        return;
    }
    case kColBinary:
    case kColOle: {
        if (value.vt != VT_BYTEARRAY)
            Conversion(c);
        AppendBinary(out, value.parray.data(), value.parray.size(), ascending);
        return;
    }
    case kColText:
    case kColMemo: {
        if (value.vt == VT_BSTR && header.format.unicode()) {
            AppendGeneralCp1251(out, IndexedView(std::string_view(value.bstrVal)), ascending);
            return;
        }
        CString converted;
        const CString* given = &converted;
        if (value.vt == VT_BSTR)
            given = &value.bstrVal;
        else if (auto t = VariantToText(value))
            converted = *t;
        else
            Conversion(c);
        if (header.format.unicode()) {
            AppendGeneralText(out, IndexedView(std::u16string_view(cp1251::ToUtf16(*given))), ascending);
            return;
        }
        // A text the database's code page cannot hold is in none of its rows.
        thread_local std::string stored;
        if (!EncodeJet3Text(std::string_view(*given), Jet3CodePage(header), stored))
            impossible = true;
        AppendGeneral97Bytes(out, stored, ascending);
        return;
    }
    default:
        throw CDaoException(daoerr::kInvalidOperation, cp1251::Rus("Поиск по полю ") + c.name +
                                                           cp1251::Rus(" этого типа не поддерживается."));
    }
}

void AppendTextKey(KeyBytes& out, const Header& header, const ColumnDef& c, const std::u16string& text,
                   bool ascending) {
    if (!CanEncodeText(header, c))
        RefuseSortOrder(c);
    out.push_back(ascending ? kAscValue : kDescValue);
    if (header.format.unicode()) {
        AppendGeneralText(out, IndexedView(std::u16string_view(text)), ascending);
        return;
    }
    AppendGeneral97Unicode(out, header, text, ascending);
}

KeyBytes EncodeIndexKey(const Header& header, const TableDef& def, const RealIndex& index, const Row& values,
                        bool* impossible) {
    KeyBytes out;
    EncodeIndexKey(out, header, def, index, values, impossible);
    return out;
}

void EncodeIndexKey(KeyBytes& out, const Header& header, const TableDef& def, const RealIndex& index,
                    const Row& values, bool* impossible) {
    out.clear();
    bool never = false;
    for (std::size_t i = 0; i < index.columns.size(); ++i) {
        const ColumnDef* c = def.ColumnByNumber(index.columns[i].columnNumber);
        AppendColumnKey(out, header, *c, i < values.size() ? values[i] : COleVariant::Null(),
                        index.columns[i].ascending, never);
    }
    if (impossible)
        *impossible = never;
}

} // namespace store::jet

namespace store::jet {

KeyBytes EncodeRowKey(const Header& header, const TableDef& def, const RealIndex& index, const Row& values,
                      const std::vector<std::optional<std::u16string>>* texts) {
    KeyBytes out;
    EncodeRowKey(out, header, def, index, values, texts);
    return out;
}

// One column's part of a row's key: a text from the stored Unicode where
// the caller holds it, else from the value.
static void AppendRowColumnKey(KeyBytes& out, const Header& header, const ColumnDef& c, std::size_t at,
                               const Row& values, const std::vector<std::optional<std::u16string>>* texts,
                               bool ascending) {
    bool never = false;
    if (c.type == kColText && texts && at < texts->size() && (*texts)[at] && !values[at].IsNull())
        AppendTextKey(out, header, c, *(*texts)[at], ascending);
    else
        AppendColumnKey(out, header, c, values[at], ascending, never);
}

void EncodeRowKey(KeyBytes& out, const Header& header, const TableDef& def, const RealIndex& index,
                  const Row& values, const std::vector<std::optional<std::u16string>>* texts) {
    out.clear();
    for (const auto& ic : index.columns) {
        std::size_t at = 0;
        while (at < def.columns.size() && def.columns[at].number != ic.columnNumber)
            ++at;
        if (at >= def.columns.size() || at >= values.size())
            ThrowDamagedRus("индекс ссылается на несуществующее поле");
        AppendRowColumnKey(out, header, def.columns[at], at, values, texts, ic.ascending);
    }
}

void EncodeRowKey(KeyBytes& out, const Header& header, const TableDef& def, const RealIndex& index,
                  const std::vector<std::size_t>& positions, const Row& values,
                  const std::vector<std::optional<std::u16string>>* texts) {
    bool placed = positions.size() == index.columns.size();
    for (std::size_t i = 0; placed && i < positions.size(); ++i)
        placed = positions[i] < def.columns.size() && positions[i] < values.size() &&
                 def.columns[positions[i]].number == index.columns[i].columnNumber;
    if (!placed) {
        // Positions that do not fit the index: the search finds the
        // columns, or says which is missing.
        EncodeRowKey(out, header, def, index, values, texts);
        return;
    }
    out.clear();
    for (std::size_t i = 0; i < positions.size(); ++i)
        AppendRowColumnKey(out, header, def.columns[positions[i]], positions[i], values, texts,
                           index.columns[i].ascending);
}

} // namespace store::jet
