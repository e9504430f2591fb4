// Text keys in the General order byte for byte as they were when the
// encoder was checked against the index entries Access wrote (JetIndexTest
// does that for every fixture): each text through each way a key is made
// (from Unicode, from a Windows-1251 value, after another column's bytes),
// Cyrillic, Latin, digits, punctuation, spaces, empty, cut at the key's
// limit of 255 characters, and descending.
#include "dao/jet/KeyEncoder.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace store::jet;

namespace {

// Texts and expected keys alike are made of repeated pieces.
template <class Char> std::basic_string<Char> Repeated(std::basic_string_view<Char> chunk, int times) {
    std::basic_string<Char> out;
    // The pieces come as views, and a view made straight from a literal ends at its first zero
    // character. That is why the cases with a zero inside build a std::u16string with its length
    // given: `std::u16string(u"a\0b", 3)` keeps all three characters. A count of zero or less
    // gives an empty string.
    for (int i = 0; i < times; ++i)
        out += chunk;
    return out;
}

// The template cannot deduce its character type from a bare literal, which is an array and not a
// view. These two overloads name the view type, so the literal converts, and its prefix picks the
// overload: u"я" makes a text, "795C" makes hex.
std::u16string Repeat(std::u16string_view chunk, int times) {
    return Repeated(chunk, times);
}
// The count is of pieces, not of bytes or digits: Repeat("795C", 254) is 1016 digits, that is 508
// bytes of key for 254 letters.
std::string Repeat(std::string_view hex, int times) {
    return Repeated(hex, times);
}

// Starts at byte `from`; at or past the key's end the result is an empty string.
std::string Hex(const KeyBytes& key, std::size_t from = 0) {
    std::string out;
    // Two digits and the zero that snprintf puts after them.
    char buf[3];
    for (std::size_t i = from; i < key.size(); ++i) {
        // The padding keeps two digits for each byte: 0x07 must come out as 07, or the string
        // could no longer be compared with the expected keys.
        std::snprintf(buf, sizeof buf, "%02X", key[i]);
        out += buf;
    }
    return out;
}

struct TextKeyCase {
    // Held with its length, so a zero character inside it counts as part of the text.
    std::u16string text;
    // In the table a descending key is the ascending one with each byte inverted, then one more 00
    // that is not inverted: the empty text is 0100 ascending and FEFF00 descending.
    bool ascending;
    // Upper-case hex, as Hex() prints it; lower-case digits here would fail the comparison.
    std::string key; // without the flag byte
};

} // namespace

// Each case is encoded up to three times against one expected string: by the bare encoder,
// appended from Unicode, and appended from a stored value. The checks are EXPECT, so one wrong key
// does not hide the cases after it.
TEST(JetTextKeys, EveryWayOfMakingAKeyGivesTheSameBytes) {
    // How to read a key: the characters' codes, then 01, then accents, one byte for each character
    // up to the last accented one. In café, 0202020E is three plain letters and the é. A hyphen or
    // an apostrophe has no code among the first; it follows 01010101 with its place, 8007 plus 4
    // for each character before it: 800B in O'Brien, 83FB after 253 letters (253 * 4 + 7 = 0x3FB).
    // A character with no code is not counted: the hyphen of the text with a zero inside gives
    // 8013, three characters before it and not four.
    const std::vector<TextKeyCase> cases = {
        {u"Иванов Иван", true, "793B7931792F79447946793107793B7931792F79440100"},
        {u"ИВАНОВ иван", true, "793B7931792F79447946793107793B7931792F79440100"},
        {u"Ёлка", true, "793679417940792F011300"},
        {u"Ёжик в тумане, ёлка", true,
         "79367938793B794007793107794A794D7943792F794479361A07793679417940792F0113020202020202020202020202020"
         "21300"},
        {u"Smith, John", true, "6B60596D571A075B6457620100"},
        {u"O'Brien", true, "644C6959516201010101800B068000"},
        {u"co-op", true, "4D64646601010101800F068200"},
        {u"B0000001", true, "4C363636363636380100"},
        {u"Город 17", true, "793279467948794679330738440100"},
        {u"  два пробела впереди", true,
         "070779337931792F07794779487946793079367941792F07793179477936794879367933793B0100"},
        {u"пробелы в конце   ", true, "794779487946793079367941795807793107794079467944795279360100"},
        {u"", true, "0100"},
        {u"   ", true, "0100"},
        {u"a\tb", true, "4A08034C0100"},
        {u"№ 5 § 7", true, "630207400734AA07440100"},
        {u"€100 + 5% = ?", true, "35A1383636072C074010073007240100"},
        {u"«цитата» — тире", true, "33057952793B794A792F794A792F33070707794A793B7948793601010101802B068B00"},
        {std::u16string(u"a\0b", 3), true, "4A4C0100"}, // a character with no code at all
        {std::u16string(u"a\0b", 3), false, "B5B3FEFF00"},
        {u"ѓ", true, "7932010E00"},
        {u"Straße", true, "6B6D694A6B6B510100"},
        {u"café", true, "4D4A5351010202020E00"},
        {u"Ωμέγα", true, "792379177910790E790C0102020500"},
        {Repeat(u"абвгдеж8", 40), true,
         "792F79307931793279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307"
         "931793279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307931793279"
         "337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307931793279337936793"
         "846792F79307931793279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79"
         "307931793279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307931793"
         "279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307931793279337936"
         "793846792F79307931793279337936793846792F79307931793279337936793846792F79307931793279337936793846792"
         "F79307931793279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307931"
         "793279337936793846792F79307931793279337936793846792F79307931793279337936793846792F79307931793279337"
         "936793846792F79307931793279337936793846792F7930793179327933793679380100"},
        {Repeat(u"я", 250) + u"      x", true,
         "795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795"
         "C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C79"
         "5C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C7"
         "95C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C"
         "795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795"
         "C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C79"
         "5C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C7"
         "95C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C"
         "795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795"
         "C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C795C79"
         "5C795C795C0100"},
        {u"Иванов Иван", false, "86C486CE86D086BB86B986CEF886C486CE86D086BBFEFF00"},
        {u"", false, "FEFF00"},
        {u"O'Brien", false, "9BB396A6AE9DFEFEFEFE7FF4F97FFF00"},
        {u"Ёжик в тумане, ёлка", false,
         "86C986C786C486BFF886CEF886B586B286BC86D086BB86C9E5F886C986BE86BF86D0FEECFDFDFDFDFDFDFDFDFDFDFDFDFDF"
         "DECFF00"},
        {u"a\tb", false, "B5F7FCB3FEFF00"},
        {u"café", false, "B2B5ACAEFEFDFDFDF1FF00"},
        {Repeat(u"абвгдеж8", 40), false,
         "86D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF8"
         "6CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86"
         "CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C"
         "7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086"
         "CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86C"
         "D86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C9"
         "86C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D"
         "086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE"
         "86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC8"
         "6C986C7B986D086CF86CE86CD86CC86C986C7B986D086CF86CE86CD86CC86C986C7FEFF00"},
        // The first character with more than inline codes at the start, in
        // the middle, at the end, and at or past the cut: the key goes on
        // from it, and the positions counted after it are the same.
        {u"-12 ab", true, "383A074A4C010101018007068200"},
        {u"-12 ab", false, "C7C5F8B5B3FEFEFEFE7FF8F97DFF00"},
        {u"ёлка и Ёж", true, "793679417940792F07793B077936793801130202020202021300"},
        {u"ёлка и Ёж", false, "86C986BE86BF86D0F886C4F886C986C7FEECFDFDFDFDFDFDECFF00"},
        {u"Ш-000123", true, "7955363636383A3C01010101800B068200"},
        {u"Ш-000123", false, "86AAC9C9C9C7C5C3FEFEFEFE7FF4F97DFF00"},
        {u"Сидоров Пётр", true, "7949793B793379467948794679310779477936794A7948010202020202020202021300"},
        {u"Сидоров Пётр", false, "86B686C486CC86B986B786B986CEF886B886C986B586B7FEFDFDFDFDFDFDFDFDFDECFF00"},
        {u"Петров-Водкин Кузьма Сергеевич", true,
         "79477936794A7948794679317931794679337940793B7944077940794D793979597943792F0779497936794879327936793"
         "67931793B795301010101801F068200"},
        {u"Петров-Водкин Кузьма Сергеевич", false,
         "86B886C986B586B786B986CE86CE86B986CC86BF86C486BBF886BF86B286C686A686BC86D0F886B686C986B786CD86C986C"
         "986CE86C486ACFEFEFEFE7FE0F97DFF00"},
        {u"Ab Ѓорѓи Ќосе", true, "4A4C077932794679487932793B077940794679497936010202020E02020E02020E00"},
        {u"Ab Ѓорѓи Ќосе", false, "B5B3F886CD86B986B786CD86C4F886BF86B986B686C9FEFDFDFDF1FDFDF1FDFDF1FF00"},
        {u"Дом 5-", true, "793379467943074001010101801B068200"},
        {u"Дом 5-", false, "86CC86B986BCF8BFFEFEFEFE7FE4F97DFF00"},
        {u"Иванов ё", true, "793B7931792F79447946793107793601020202020202021300"},
        {u"Иванов ё", false, "86C486CE86D086BB86B986CEF886C9FEFDFDFDFDFDFDFDECFF00"},
        {std::u16string(u"аб\0в-г", 6), true, "792F793079317932010101018013068200"},
        {std::u16string(u"аб\0в-г", 6), false, "86D086CF86CE86CDFEFEFEFE7FECF97DFF00"},
        {Repeat(u"я", 254) + u"ё", true, Repeat("795C", 254) + "793601" + Repeat("02", 254) + "1300"},
        {Repeat(u"я", 254) + u"ё", false, Repeat("86A3", 254) + "86C9FE" + Repeat("FD", 254) + "ECFF00"},
        {Repeat(u"я", 253) + u"'x-", true, Repeat("795C", 253) + "750101010183FB068000"},
        {Repeat(u"я", 253) + u"'x-", false, Repeat("86A3", 253) + "8AFEFEFEFE7C04F97FFF00"},
        {Repeat(u"я", 255) + u"ё", true, Repeat("795C", 255) + "0100"},
        {Repeat(u"я", 255) + u"ё", false, Repeat("86A3", 255) + "FEFF00"},
    };
    // Built by hand with no database file behind it, so the expected keys depend on nothing but
    // the settings here.
    Header header;
    header.format = Format::Jet4();
    header.codePage = 1251;
    header.sortOrder = 1033;
    ColumnDef column;
    column.name = "T";
    column.type = kColText;
    // The same order as in the header, so the expected bytes hold whichever of the two the encoder
    // goes by.
    column.sortOrder = 1033;
    // Bytes of a column before this one in the same key, which the text's
    // part must leave alone, descending or not.
    const KeyBytes before = {0x7F, 0x80, 0x00, 0x00, 0x2A};
    // The cases around the cut count characters before it: "абвгдеж8" forty times is 320, of which
    // 255 stay, 31 whole pieces and seven letters, so the key ends with the code of ж. Of 250
    // letters, six spaces and an x, the x falls off, and the spaces left at the end give no codes.
    for (const TextKeyCase& c : cases) {
        SCOPED_TRACE(cp1251::ToUtf8(cp1251::FromUtf16(c.text)) +
                     (c.ascending ? " ascending" : " descending"));
        // The flag follows the direction too: 80 is 7F inverted.
        const std::string flag = c.ascending ? "7F" : "80";
        // This call gives the key alone, with no flag byte, so it is compared with the table as it
        // stands.
        EXPECT_EQ(Hex(EncodeGeneralText(c.text, c.ascending)), c.key);

        // A new copy for each case, because the call appends to the buffer it is given.
        KeyBytes fromUnicode = before;
        AppendTextKey(fromUnicode, header, column, c.text, c.ascending);
        // The whole buffer is compared, not only its tail. A descending key inverted from the
        // buffer's start instead of the text's would turn 7F8000002A into 807FFFFFD5 and fail
        // here.
        EXPECT_EQ(Hex(fromUnicode), Hex(before) + flag + c.key);

        const std::string stored = cp1251::FromUtf16(c.text);
        // Texts such as Ωμέγα and café do not survive the way to the code page and back, so a
        // stored value could not give their key. They have been through the two checks above by
        // now.
        if (cp1251::ToUtf16(stored) != c.text)
            continue; // not spelled in Windows-1251
        KeyBytes fromValue = before;
        // Set anew for each case, so a true found below can come only from this call.
        bool impossible = false;
        AppendColumnKey(fromValue, header, column, COleVariant::Text(stored), c.ascending, impossible);
        EXPECT_FALSE(impossible);
        // The same expected string as for the Unicode text: a key made from a stored value may not
        // differ from it by a byte.
        EXPECT_EQ(Hex(fromValue), Hex(before) + flag + c.key);
    }
}
