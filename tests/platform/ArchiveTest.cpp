/*
 * Pins down the archive's byte format and its failure behaviour by passing data through files in a
 * temporary folder. Bytes come either from Store, which runs a caller's writes through a storing
 * archive and returns what landed on disk, or from literals put there by WriteBytes; Load then
 * opens the same path with a loading archive and hands it to the caller's reads. Expected bytes
 * are spelled out by hand, so a writer and reader that were wrong in the same way would still be
 * caught. The remaining tests cover buffer boundaries, reuse of a value between reads, damaged
 * input, file errors and reads in the wrong direction.
 */
#include "platform/Archive.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// Returns the file's whole content after the callback's writes. The archive is closed before the
// file because Close still writes out buffered data, and the file is closed before ReadBytes opens
// the path again. EXPECT is used for the open since ASSERT expands to a plain return, which does
// not compile in a function that returns a string.
std::string Store(const std::string& path, const std::function<void(CArchive&)>& write) {
    CFile file;
    EXPECT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeWrite));
    CArchive ar(&file, CArchive::store);
    write(ar);
    ar.Close();
    file.Close();
    return ReadBytes(path);
}

// ASSERT works here because the function returns void, but a failed open leaves only Load: the
// calling test carries on without its reads having run. The archive is declared after the file and
// is therefore destroyed first, while the file it points to still exists.
template <typename Fn> void Load(const std::string& path, Fn read) {
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::modeRead));
    CArchive ar(&file, CArchive::load);
    read(ar);
}

std::string Hex(const std::string& bytes) {
    std::string out;
    // Two hex digits, a space and the terminating zero fill the four bytes exactly. The loop
    // variable is unsigned so that 0xFF prints as FF and is not sign-extended into eight digits.
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

} // namespace

// The length takes one byte up to 254. From 255 on, 0xFF announces a 16-bit length, and from
// 0xFFFE on, a further 0xFFFF announces a 32-bit one. So 70000, which is 0x00011170, becomes FF,
// FF FF, 70 11 01 00. The lengths sit on both sides of each switch, where an off-by-one would
// show.
TEST(Archive, StringLengthPrefixesGrowAtTheirLimits) {
    TempDir dir;
    struct Case {
        size_t length;
        std::string prefix;
    };
    // Prefixes that contain zero bytes need the s suffix: built from a plain literal, the string
    // would end at the first zero and the comparison would silently cover less.
    const Case cases[] = {
        {0, "\x00"s},
        {254, "\xFE"},
        {255, "\xFF\xFF\x00"s},
        {0xFFFD, "\xFF\xFD\xFF"},
        {0xFFFE, "\xFF\xFF\xFF\xFE\xFF\x00\x00"s},
        {70000, "\xFF\xFF\xFF\x70\x11\x01\x00"s},
    };
    for (const auto& c : cases) {
        std::string text(c.length, 'x');
        std::string bytes = Store(dir.File("s"), [&](CArchive& ar) { ar << text; });
        EXPECT_EQ(Hex(bytes.substr(0, c.prefix.size())), Hex(c.prefix)) << c.length;
        // Comparing the prefix alone would miss stray bytes behind it; the total size shows that
        // the text follows with no terminator or padding.
        EXPECT_EQ(bytes.size(), c.prefix.size() + c.length);
        Load(dir.File("s"), [&](CArchive& ar) {
            CString back;
            ar >> back;
            EXPECT_EQ(back, text);
        });
    }
}

TEST(Archive, VariantsOfEveryKindHaveTheirExactBytes) {
    TempDir dir;
    DECIMAL dec;
    // Scale 2 puts the separator before the last two digits, so 12345 stands for 123,45.
    dec.scale = 2;
    dec.lo64 = 12345;
    std::string bytes = Store(dir.File("v"), [&](CArchive& ar) {
        ar << COleVariant() << COleVariant::Null() << COleVariant::Bool(true) << COleVariant::UI1(0xAB)
           << COleVariant::I2(-2) << COleVariant::I4(0x01020304) << COleVariant::Currency(-50000)
           << COleVariant::R4(1.0f) << COleVariant::R8(-2.0) << COleVariant::Date(1.5)
           << COleVariant::Text("\xC0\xE1") << COleVariant::Error(7) << COleVariant::Bytes({1, 2, 3})
           << COleVariant::Decimal(dec);
    });
    // A 16-bit type word comes first, followed by the data in little-endian order. Currency counts
    // ten-thousandths: -50000 is -5.0000 and is stored as the 64-bit number FFFFFFFFFFFF3CB0,
    // lowest byte first.
    const std::string expected =
        "\x00\x00"s                                 // empty
        "\x01\x00"s                                 // Null
        "\x0B\x00\xFF\xFF"s                         // Boolean true = -1
        "\x11\x00\xAB"s                             // byte
        "\x02\x00\xFE\xFF"s                         // 16-bit
        "\x03\x00\x04\x03\x02\x01"s                 // 32-bit
        "\x06\x00\xB0\x3C\xFF\xFF\xFF\xFF\xFF\xFF"s // currency -5.0000: low dword, high dword
        "\x04\x00\x00\x00\x80\x3F"s                 // single 1.0
        "\x05\x00\x00\x00\x00\x00\x00\x00\x00\xC0"s // double -2.0
        "\x07\x00\x00\x00\x00\x00\x00\x00\xF8\x3F"s // date 1.5
        "\x08\x00\x02\x00\x00\x00\xC0\xE1"s         // text: byte count, bytes
        "\x0A\x00\x07\x00\x00\x00"s                 // error code
        "\x11\x20"s                                 // byte array: the type word alone
        "\x08\x00\x06\x00\x00\x00"
        "123,45"s; // decimal travels as its text
    EXPECT_EQ(Hex(bytes), Hex(expected));

    Load(dir.File("v"), [&](CArchive& ar) {
        // Two entries differ from what was written. The byte array comes back empty, since its
        // contents never reach the file, and the decimal comes back as text, since it was stored
        // under the text type. Both must still leave the archive positioned at the next value.
        const COleVariant want[] = {COleVariant(),
                                    COleVariant::Null(),
                                    COleVariant::Bool(true),
                                    COleVariant::UI1(0xAB),
                                    COleVariant::I2(-2),
                                    COleVariant::I4(0x01020304),
                                    COleVariant::Currency(-50000),
                                    COleVariant::R4(1.0f),
                                    COleVariant::R8(-2.0),
                                    COleVariant::Date(1.5),
                                    COleVariant::Text("\xC0\xE1"),
                                    COleVariant::Error(7),
                                    COleVariant::Bytes({}),
                                    COleVariant::Text("123,45")};
        for (const auto& w : want) {
            COleVariant v;
            ar >> v;
            EXPECT_EQ(v, w) << "vt " << w.vt;
        }
    });
}

TEST(Archive, AValueReadOverAnotherOfAnyKindAtAnyBufferBoundaryIsItselfAlone) {
    // An import reads every record into the values of the record before;
    // values are taken from the buffer whole or across its refills.
    TempDir dir;
    // Neighbours differ in kind and size, so each read has to replace the kind left by the one
    // before. The first text takes 2 + 4 + 14 = 20 bytes, more than the smallest buffer below, and
    // the currency lies at file offsets 30 to 39, across a multiple of 16.
    const COleVariant values[] = {COleVariant::Text("\xC0\xE1 long enough"),
                                  COleVariant::I2(-2),
                                  COleVariant::Text(""),
                                  COleVariant::Currency(-50000),
                                  COleVariant::Null(),
                                  COleVariant::Bool(true),
                                  COleVariant::R8(-2.0),
                                  COleVariant::UI1(0xAB),
                                  COleVariant::Date(1.5),
                                  COleVariant::I4(0x01020304),
                                  COleVariant::Bytes({}),
                                  COleVariant::R4(1.0f),
                                  COleVariant::Error(7),
                                  COleVariant(),
                                  COleVariant::Text("x")};
    Store(dir.File("v"), [&](CArchive& ar) {
        for (const auto& v : values)
            ar << v;
    });
    // Moving the buffer size one byte at a time shifts where refills fall relative to the values,
    // so type words, lengths and data get split at different places.
    for (size_t buffer = 16; buffer <= 64; ++buffer) {
        CFile file;
        ASSERT_TRUE(file.Open(dir.File("v"), CFile::modeRead));
        CArchive ar(&file, CArchive::load, buffer);
        // Declared outside the inner loop on purpose: the same object is read into throughout, and
        // it starts with text so that even the first read has something to replace.
        COleVariant v = COleVariant::Text("what the record before held");
        for (const auto& want : values) {
            ar >> v;
            EXPECT_EQ(v.vt, want.vt) << "buffer " << buffer;
            EXPECT_EQ(v, want) << "buffer " << buffer << ", vt " << want.vt;
            // Equality may not look at members the current kind does not use, so leftover text is
            // checked for directly.
            EXPECT_TRUE(v.vt == VT_BSTR || v.bstrVal.empty()) << "buffer " << buffer << ", vt " << want.vt;
            EXPECT_EQ(VariantToText(v), VariantToText(want)) << "buffer " << buffer << ", vt " << want.vt;
        }
        // Nothing may remain after the last value; a read that took too few bytes would show up
        // here.
        EXPECT_EQ(ar.BytesLeft(), 0u);
    }
}

TEST(Archive, AValueReadOverOneOfItsOwnKindTakesOnlyItsOwnData) {
    // A field keeps its kind record after record, and the value read last
    // is written over as it stands: nothing of its data, nor text or bytes
    // another hand left with that kind, may show through.
    TempDir dir;
    struct Case {
        COleVariant before, read;
    };
    // These two values carry text or bytes that do not belong to their kind, set by hand after
    // construction. Reading the same kind over them must still clear the extra data, even though
    // the type word does not change.
    COleVariant numberWithText = COleVariant::I4(5);
    numberWithText.bstrVal = "left behind";
    COleVariant truthWithBytes = COleVariant::Bool(false);
    truthWithBytes.parray = {1, 2, 3};
    // The earlier values are mostly negative or all ones, so that bytes left unwritten stand out:
    // if only the low half of I4(7) were stored over I4(-1), the result would be 0xFFFF0007.
    const Case cases[] = {
        {COleVariant::I2(-1), COleVariant::I2(0x0102)},
        {COleVariant::I4(-1), COleVariant::I4(7)},
        {COleVariant::UI1(0xFF), COleVariant::UI1(1)},
        {COleVariant::Bool(true), COleVariant::Bool(false)},
        {COleVariant::R4(-1.5f), COleVariant::R4(2.0f)},
        {COleVariant::R8(-1e300), COleVariant::R8(0.5)},
        {COleVariant::Currency(-1), COleVariant::Currency(3)},
        {COleVariant::Date(-700000.25), COleVariant::Date(2.0)},
        {COleVariant::Error(-1), COleVariant::Error(9)},
        {COleVariant::Null(), COleVariant::Null()},
        {numberWithText, COleVariant::I4(6)},
        {truthWithBytes, COleVariant::Bool(true)},
    };
    Store(dir.File("v"), [&](CArchive& ar) {
        for (const auto& c : cases)
            ar << c.read;
    });
    Load(dir.File("v"), [&](CArchive& ar) {
        for (const auto& c : cases) {
            COleVariant v = c.before;
            ar >> v;
            EXPECT_EQ(v, c.read) << "vt " << c.read.vt;
            EXPECT_EQ(VariantToText(v), VariantToText(c.read)) << "vt " << c.read.vt;
            EXPECT_TRUE(v.bstrVal.empty()) << "vt " << c.read.vt;
            EXPECT_TRUE(v.parray.empty()) << "vt " << c.read.vt;
            // The comparison takes any truth for true: the word itself.
            EXPECT_EQ(v.boolVal, c.read.boolVal) << "vt " << c.read.vt;
        }
    });
}

// After the three marker bytes the length is counted in UTF-16 units, not bytes. The first string
// has 3 units: 041A and 043B become the code page bytes CA and EB, and 0041 stays A. The second
// has the longer length form FF 00 01, meaning 256 units, hence the 512 zero bytes behind it.
TEST(Archive, ReadsTheUnicodeMarkedStringForm) {
    TempDir dir;
    // 0xFF 0xFFFE marks UTF-16; then the length in characters starts over.
    WriteBytes(dir.File("u"), "\xFF\xFE\xFF\x03"
                              "\x1A\x04\x3B\x04"
                              "A\x00"s
                              "\xFF\xFE\xFF\xFF\x00\x01"s +
                                  std::string(512, '\0'));
    Load(dir.File("u"), [](CArchive& ar) {
        CString s;
        ar >> s;
        // The literal is split before the A because a hex escape takes in every hex digit that
        // follows; joined, it would read as the single escape EBA.
        EXPECT_EQ(s, "\xCA\xEB"
                     "A");
        ar >> s;
        EXPECT_EQ(s.size(), 256u);
    });
}

TEST(Archive, EveryTruncationOfAFileIsAnArchiveError) {
    TempDir dir;
    std::string full = Store(dir.File("full"), [](CArchive& ar) {
        ar << CString("TableExport") << CString(300, 'n') << static_cast<std::int16_t>(2)
           << COleVariant::I4(5) << COleVariant::Text("text") << COleVariant::Currency(1)
           << COleVariant::R8(1);
    });
    // The full file takes 12 + 303 + 2 + 6 + 10 + 10 + 10 = 353 bytes, so cuts from 0 to 352 are
    // tried. The complete length is left out because it must read without error.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        WriteBytes(dir.File("cut"), full.substr(0, cut));
        Load(dir.File("cut"), [&](CArchive& ar) {
            // The reads must mirror the writes above in order and number, four variants included.
            // If fewer were read, a cut near the end would touch nothing they need and no
            // exception would come.
            auto readAll = [&ar] {
                CString a, b;
                std::int16_t n;
                COleVariant v;
                ar >> a >> b >> n;
                for (int i = 0; i < 4; ++i)
                    ar >> v;
            };
            EXPECT_THROW(readAll(), CArchiveException) << "cut at " << cut;
        });
    }
}

TEST(Archive, LengthsBeyondTheFileAreRefusedBeforeAllocating) {
    TempDir dir;
    const std::string cases[] = {
        "\xFF\xFF\xFF\xF0\xFF\xFF\x7F"
        "abc"s, // string of 2 GB
        "\x08\x00\xFF\xFF\xFF\xFF"
        "abc"s,                                  // text value of 4 GB
        "\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, // unicode length at its maximum
        "\x63\x00"s,                             // no such value type
    };
    for (const auto& bytes : cases) {
        WriteBytes(dir.File("bad"), bytes);
        Load(dir.File("bad"), [&](CArchive& ar) {
            // The second byte tells the two input forms apart: a value begins with a type word
            // whose high byte is zero here, while the string cases have FF or FE there. A new case
            // has to keep to this or it will be read as the wrong thing.
            if (bytes[1] == '\x00') {
                COleVariant v;
                EXPECT_THROW(ar >> v, CArchiveException);
            } else {
                CString s;
                EXPECT_THROW(ar >> s, CArchiveException);
            }
        });
    }
}

// The empty line between two line ends is kept as an empty string, and the last line is returned
// although no line end follows it. Only the call after that reports the end.
TEST(Archive, ReadStringSplitsLinesAtLfAndCrLf) {
    TempDir dir;
    WriteBytes(dir.File("l"), "A\r\nB\n\r\nC");
    Load(dir.File("l"), [](CArchive& ar) {
        CString line;
        std::vector<CString> lines;
        while (ar.ReadString(line))
            lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<CString>{"A", "B", "", "C"}));
    });
}

TEST(File, OpenFailuresNameTheFileAndTheCause) {
    TempDir dir;
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(dir.File("missing"), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_NE(error.GetErrorMessage().find("missing"), std::string::npos);
    // A folder is refused as Windows refuses it, but the user is told it is
    // a folder: "access denied" sends them to look at permissions.
    for (const UINT mode : {UINT(CFile::modeRead), UINT(CFile::modeCreate | CFile::modeWrite)}) {
        EXPECT_FALSE(file.Open(dir.path().string(), mode, &error));
        EXPECT_EQ(error.m_cause, CFileException::accessDenied);
        EXPECT_EQ(error.GetErrorMessage(), cp1251::Rus("Ошибка при доступе к файлу ") + dir.path().string() +
                                               cp1251::Rus(": это папка."));
    }
    // Creating a file does not create the folders above it. Only the refusal is checked here, not
    // its cause.
    EXPECT_FALSE(file.Open(dir.File("no/such/folder/f"), CFile::modeCreate | CFile::modeWrite, &error));
}

// A write the file refuses (a full disk) is said once, as the file's own
// error, not wrapped in a second message that names the file again.
TEST(Archive, AFileErrorUnderneathIsSaidAsItself) {
    CFile file;
    // On Linux this device opens normally and fails writes with a disk-full error; where it cannot
    // be opened the test is skipped.
    if (!file.Open("/dev/full", CFile::modeWrite))
        GTEST_SKIP() << "no /dev/full here";
    CArchive ar(&file, CArchive::store);
    // Four bytes fit in the archive's buffer, so the failure appears when Close writes them out,
    // inside the try. An exception thrown by this line would escape the handler.
    ar << std::int32_t{1};
    try {
        ar.Close();
        ADD_FAILURE() << "the write into /dev/full passed";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.GetErrorMessage(), cp1251::Rus("Ошибка при доступе к файлу /dev/full: диск переполнен."));
    }
}

// An archive reads only what it was opened to read, whatever its buffer
// holds: a read from a storing archive, after values of every kind were
// written into its buffer or with nothing written yet, is refused and
// changes neither the value read into nor the bytes the file gets.
TEST(Archive, AStoringArchiveRefusesEveryRead) {
    TempDir dir;
    const std::function<void(CArchive&)> reads[] = {
        [](CArchive& ar) {
            // The value starts with known content so that a read which cleared or partly filled it
            // before refusing would be noticed.
            COleVariant v = COleVariant::Text("kept");
            EXPECT_THROW(ar >> v, CArchiveException);
            EXPECT_EQ(v, COleVariant::Text("kept"));
        },
        [](CArchive& ar) {
            std::int32_t n = 3;
            EXPECT_THROW(ar >> n, CArchiveException);
            EXPECT_EQ(n, 3);
        },
        [](CArchive& ar) {
            CString s;
            EXPECT_THROW(ar >> s, CArchiveException);
        },
    };
    // A pair takes 6 + 10 = 16 bytes, so the reads meet an empty buffer, a few bytes, and 128
    // bytes that could be mistaken for loadable data.
    const size_t pairsWritten[] = {0, 1, 8};
    for (size_t written : pairsWritten) {
        for (size_t r = 0; r < std::size(reads); ++r) {
            const auto writePairs = [written](CArchive& ar) {
                for (size_t k = 0; k < written; ++k)
                    ar << COleVariant::I4(static_cast<std::int32_t>(k)) << COleVariant::R8(0.5);
            };
            const std::string bytes = Store(dir.File("w"), [&](CArchive& ar) {
                writePairs(ar);
                reads[r](ar);
                // Writing once more after the refused read shows that the archive is still usable
                // and its write position has not moved; the file must match the one below, made
                // without any read.
                ar << COleVariant::I2(7);
            });
            const std::string alone = Store(dir.File("a"), [&](CArchive& ar) {
                writePairs(ar);
                ar << COleVariant::I2(7);
            });
            EXPECT_EQ(Hex(bytes), Hex(alone)) << "read " << r << " after " << written << " pairs";
        }
    }
    // The cause is the archive's direction.
    Store(dir.File("c"), [](CArchive& ar) {
        ar << COleVariant::I4(1);
        COleVariant v;
        try {
            ar >> v;
            ADD_FAILURE() << "read from a storing archive";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
        }
    });
}
