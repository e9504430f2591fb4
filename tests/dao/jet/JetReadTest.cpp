// Reading Jet databases: every table of every fixture against Debian's
// mdbtools, the catalog's attributes, the DAO descriptions of fields and
// indexes, and the refusals of files that must not be read.
#include "JetFixtures.h"
#include "MdbtoolsCompare.h"

#include "dao/jet/PageFile.h"
#include "dao/jet/RowEncoder.h"
#include "dao/jet/Text.h"
#include "platform/Cp1251.h"
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace jettest;

// Each database is opened once and its own tables go one by one to CompareTableWithMdbtools, which
// adds what it compared to the shared counts. The totals are judged only at the end, over all
// databases.
TEST(JetRead, EveryTableAgreesWithMdbtools) {
    const auto databases = AllDatabases();
    if (databases.empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    if (!HaveProgram("mdb-export"))
        GTEST_SKIP() << "mdb-export (Debian package mdbtools) is not installed; the comparison needs it";
    int tables = 0;
    CompareCounts counts;
    for (const auto& path : databases) {
        SCOPED_TRACE(path);
        auto db = OpenUtf8(path);
        for (const auto& info : db->Tables()) {
            // A linked table keeps its rows in another database, so there are none here to
            // compare. Either of the two bits is enough to pass it over.
            if (info.m_lAttributes & (dbAttachedTable | dbAttachedODBC))
                continue;
            CompareTableWithMdbtools(*db, path, info, counts);
            ++tables;
        }
    }
    std::printf("compared %d tables, %d rows, %d values (%d not comparable)\n", tables, counts.rows,
                counts.values, counts.skipped);
    // Without a floor the test would also pass if the reader listed no tables or nearly every
    // value were counted as not comparable.
    EXPECT_GT(counts.values, 1000);
}

TEST(JetRead, CatalogListsTablesWithTheirAttributes) {
    const auto databases = AllDatabases();
    if (databases.empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    if (!HaveProgram("mdb-tables"))
        GTEST_SKIP() << "mdb-tables (Debian package mdbtools) is not installed";
    for (const auto& path : databases) {
        SCOPED_TRACE(path);
        auto db = OpenUtf8(path);
        // mdb-tables without -S lists exactly the non-system tables, one a
        // line (in its own order for catalog rows Jet moved, so both lists
        // are compared sorted).
        bool ok = false;
        // LC_ALL=C makes sort order by bytes, as std::sort does below on the same UTF-8 names. In
        // another locale, case and Cyrillic could fall differently and equal lists would not
        // match.
        const std::string listed = jettest::Run("mdb-tables -1 " + ShellQuote(path) + " | LC_ALL=C sort", ok);
        ASSERT_TRUE(ok);
        std::vector<std::string> names;
        bool sawSystem = false;
        for (const auto& t : db->Tables()) {
            // dbSystemObject is made of more than one bit, so the whole mask is compared; a plain
            // nonzero test would also take a table that has just one of them.
            if ((t.m_lAttributes & dbSystemObject) == dbSystemObject) {
                sawSystem = true;
                // rfind with position 0 can match only at the very start, so this asks whether the
                // name begins with the prefix.
                EXPECT_EQ(cp1251::ToUtf8(t.m_strName).rfind("MSys", 0) == 0 ||
                              t.m_strName.rfind("f_", 0) == 0,
                          true)
                    << t.m_strName;
                continue;
            }
            names.push_back(cp1251::ToUtf8(t.m_strName));
            // Once the system tables are out, the hidden bit is the only attribute allowed. A
            // linked table among the fixtures would fail here too.
            EXPECT_EQ(t.m_lAttributes & ~dbHiddenObject, 0) << t.m_strName;
        }
        std::sort(names.begin(), names.end());
        std::string ours;
        for (const auto& name : names)
            ours += name + "\n";
        // Each of our names ends in a newline, as each line of the tool's output does, so the two
        // lists can be compared as single strings.
        EXPECT_EQ(ours, listed);
        EXPECT_TRUE(sawSystem) << "MSysObjects itself is a system table";
    }
}

// Fields and indexes are gathered into maps keyed by UTF-8 name, so the checks do not depend on
// the order in which the table gives them.
TEST(JetRead, CyrillicNamesPropertiesAndIndexes) {
    const std::string path = Fixture("generated/cyrillic.mdb");
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    auto db = OpenUtf8(path);
    auto clients = db->OpenTable(cp1251::Rus("клиенты"), false); // names match without regard to case
    // The table reports the spelling stored in the catalog, not the lower-case one it was asked
    // for.
    EXPECT_EQ(clients->Name(), cp1251::Rus("Клиенты"));
    EXPECT_EQ(clients->RowCount(), 600);
    std::map<std::string, CDaoFieldInfo> fields;
    for (const auto& f : clients->Fields())
        fields[cp1251::ToUtf8(f.m_strName)] = f;
    // This must stop the test on a mismatch: operator[] makes a default entry for a name that is
    // not there, so a missing field would otherwise show up only as odd attributes further down.
    ASSERT_EQ(fields.size(), 14u);
    EXPECT_TRUE(fields["КОД"].IsAutoIncrement());
    EXPECT_EQ(fields["КОД"].m_nType, dbLong);
    EXPECT_TRUE(fields["ШИФР"].m_bRequired);
    EXPECT_FALSE(fields["ИМЯ"].m_bRequired);
    EXPECT_EQ(fields["ШИФР"].m_nType, dbText);
    EXPECT_EQ(fields["ШИФР"].m_lSize, 12);
    EXPECT_EQ(fields["КОЛ"].m_strValidationRule, ">=0");
    EXPECT_FALSE(fields["КОЛ"].m_strValidationText.empty());
    EXPECT_EQ(fields["ДЕС"].m_nType, dbDecimal);
    EXPECT_EQ(fields["ПРИМ"].m_nType, dbMemo);
    EXPECT_EQ(fields["ФОТО"].m_nType, dbLongBinary);
    EXPECT_EQ(fields["ФЛАГ"].m_nType, dbBoolean);
    // Masking with the one bit leaves the field free to carry other attributes.
    EXPECT_EQ(fields["СУММА"].m_lAttributes & dbFixedField, dbFixedField);
    EXPECT_EQ(fields["ИМЯ"].m_lAttributes & dbVariableField, dbVariableField);

    std::map<std::string, CDaoIndexInfo> indexes;
    for (const auto& i : clients->Indexes())
        indexes[cp1251::ToUtf8(i.m_strName)] = i;
    ASSERT_EQ(indexes.size(), 4u);
    EXPECT_TRUE(indexes["PrimaryKey"].m_bPrimary);
    EXPECT_TRUE(indexes["PrimaryKey"].m_bUnique);
    EXPECT_TRUE(indexes["ПоШифру"].m_bUnique);
    EXPECT_FALSE(indexes["ПоШифру"].m_bPrimary);
    EXPECT_FALSE(indexes["ПоИмени"].m_bUnique);
    const auto& cityName = indexes["ГородИмя"];
    // The two entries of m_pFieldInfos read below exist only if the count is right, so a wrong
    // count has to end the test here.
    ASSERT_EQ(cityName.m_nFields, 2);
    EXPECT_EQ(cp1251::ToUtf8(cityName.m_pFieldInfos[0].m_strName), "ГОРОД");
    EXPECT_FALSE(cityName.m_pFieldInfos[0].m_bDescending);
    EXPECT_EQ(cp1251::ToUtf8(cityName.m_pFieldInfos[1].m_strName), "ИМЯ");
    EXPECT_TRUE(cityName.m_pFieldInfos[1].m_bDescending);

    auto goods = db->OpenTable(cp1251::Rus("Товары"), false);
    ASSERT_EQ(goods->Indexes().size(), 1u);
    EXPECT_EQ(goods->Indexes()[0].m_nFields, 2);
    bool sawGuid = false;
    // Type and size must hold for the same field; a GUID takes 16 bytes.
    for (const auto& f : goods->Fields())
        sawGuid |= f.m_nType == dbGUID && f.m_lSize == 16;
    EXPECT_TRUE(sawGuid);
}

TEST(JetRead, IndexPropertiesOfAccessFixtures) {
    const std::string path = Fixture("jet4/testIndexPropertiesV2000.mdb");
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "fixture missing";
    auto db = OpenUtf8(path);
    // Table name → (index, unique, ignore nulls) as Access made them.
    struct Case {
        const char* table;
        // Both flags speak of all the table's indexes except the primary one. True, false wants at
        // least one index that ignores nulls and none that is unique.
        bool anyIgnoreNulls, anyUnique;
    };
    const Case cases[] = {{"TableIgnoreNulls1", true, false},
                          {"TableIgnoreNulls2", true, false},
                          {"TableUnique1_temp", false, true},
                          {"TableUnique2_temp", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = db->OpenTable(c.table, false);
        bool ignore = false, unique = false;
        for (const auto& i : t->Indexes()) {
            // A primary index is unique by nature; counting it would turn the expected false for
            // uniqueness into true.
            if (i.m_bPrimary)
                continue;
            ignore |= i.m_bIgnoreNulls;
            unique |= i.m_bUnique;
        }
        EXPECT_EQ(ignore, c.anyIgnoreNulls);
        EXPECT_EQ(unique, c.anyUnique);
    }
}

namespace {

// The directory carries the process id, so test processes running side by side do not overwrite
// each other's copies. Within one process a second copy of the same name replaces the first. The
// directory stays until the caller removes it.
fs::path TempCopy(const std::string& from, const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("velmarin-jet-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path to = dir / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // copy_file takes over the permissions of the source, so the copy of a read-only fixture could
    // not be patched without this.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    return to;
}

// Opening for both reading and writing keeps the existing contents; opening for output alone would
// empty the file before the bytes are written.
void Patch(const fs::path& file, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns the DAO error code of the refusal, or 0 if the file opened, in which case the database
// is dropped at once. An exception of another type is not caught and fails the test that called.
long OpenError(const fs::path& file) {
    try {
        store::jet::Open(cp1251::FromUtf8(file.string()), true);
    } catch (const CDaoException& e) {
        EXPECT_FALSE(e.GetErrorMessage().empty());
        return e.m_nErrorCode;
    }
    return 0;
}

// Writes a password into a header the way Jet masks it.
void SetPassword(const fs::path& file, const store::jet::Format& f, const std::string& password) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(f.pageSize));
    {
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    }
    // The fields can be read and set only with the header mask off. The same call further down
    // puts it back, which relies on the mask undoing itself when applied twice.
    store::jet::ApplyHeaderMask(page.data(), f);
    // For a format without a creation date the mask stays zero, and the password bytes go in
    // unchanged.
    std::uint8_t mask[4] = {};
    if (f.creationDateOffset >= 0) {
        double created;
        std::memcpy(&created, page.data() + f.creationDateOffset, 8);
        // Only the whole days of the date count, low byte first: 36526.5 becomes 36526, or 0x8EAE,
        // and the mask AE 8E 00 00. The step through a signed integer keeps a negative date
        // defined.
        const auto whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        for (int i = 0; i < 4; ++i)
            mask[i] = static_cast<std::uint8_t>(whole >> (8 * i));
    }
    // The whole field is written, not just the password: bytes past its end are zero before
    // masking. In a Unicode format each character takes two bytes, the high one zero, so the
    // password must be plain ASCII. With the mask above, the 's' (0x73) of "secret" is stored as
    // 0xDD.
    for (std::size_t i = 0; i < static_cast<std::size_t>(f.passwordLength); ++i) {
        std::uint8_t b = 0;
        const std::size_t ch = f.unicode() ? i / 2 : i;
        if (ch < password.size() && (!f.unicode() || i % 2 == 0))
            b = static_cast<std::uint8_t>(password[ch]);
        page[f.passwordOffset + i] = b ^ mask[i % 4];
    }
    store::jet::ApplyHeaderMask(page.data(), f);
    // The mask has been taken off and put back, so the password field is all that changes in the
    // page.
    Patch(file, 0, page);
}

} // namespace

// Each refusal gets its own copy with one thing changed, so the error code can be laid to that
// change alone.
TEST(JetRead, RefusesFilesItMustNotRead) {
    const std::string jet4 = Fixture("jet4/testV2000.mdb"), jet3 = Fixture("jet3/testV1997.mdb");
    if (jet4.empty() || !fs::exists(jet4) || !fs::exists(jet3))
        GTEST_SKIP() << "fixtures missing";

    // The unmodified copies open: the refusals below come from the patch.
    EXPECT_EQ(OpenError(TempCopy(jet4, "plain4.mdb")), 0);
    EXPECT_EQ(OpenError(TempCopy(jet3, "plain3.mdb")), 0);

    const auto p4 = TempCopy(jet4, "password4.mdb");
    SetPassword(p4, store::jet::Format::Jet4(), "secret");
    EXPECT_EQ(OpenError(p4), daoerr::kInvalidPassword);
    const auto p3 = TempCopy(jet3, "password3.mdb");
    SetPassword(p3, store::jet::Format::Jet3(), "secret");
    EXPECT_EQ(OpenError(p3), daoerr::kInvalidPassword);

    const auto ace = TempCopy(jet4, "ace.accdb");
    // One byte is changed and the format name in the header stays that of the Jet 4 file, so this
    // byte alone must bring the refusal.
    Patch(ace, 0x14, {0x02});
    EXPECT_EQ(OpenError(ace), daoerr::kUnsupportedFormat);
    const auto aceName = TempCopy(jet4, "acename.accdb");
    // The reverse case: the name changes, while the byte patched above keeps its Jet 4 value.
    Patch(aceName, 4, {'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'A', 'C', 'E'});
    EXPECT_EQ(OpenError(aceName), daoerr::kUnsupportedFormat);

    const auto text = TempCopy(jet4, "text.mdb");
    // The 64 bytes cover both places patched for the ACE cases, yet the answer must be that this
    // is no database, not that its format is unsupported.
    Patch(text, 0, std::vector<std::uint8_t>(64, 'x'));
    EXPECT_EQ(OpenError(text), daoerr::kNotADatabase);
    EXPECT_EQ(OpenError(text.parent_path() / "missing.mdb"), daoerr::kFileNotFound);

    auto db = store::jet::Open(cp1251::FromUtf8(jet4), true);
    try {
        db->OpenTable("NoSuchTable", false);
        // Reached only if OpenTable returned; without it a missing table that opened quietly would
        // pass.
        ADD_FAILURE() << "opened a missing table";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kNoSuchTable);
        EXPECT_NE(e.GetErrorMessage().find("NoSuchTable"), std::string::npos);
    }
    // Takes away the copies of all the cases, which share this directory. The database still open
    // here is the fixture itself, not one of them.
    fs::remove_all(text.parent_path());
}

TEST(JetText, StoredTextReadsStraightIntoTheCodePageAsThroughUnicode) {
    // The row reader turns stored text into Windows-1251 in one step; it
    // must give what decoding to Unicode and converting gives, and count a
    // text that lost characters the same way.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool unicode;
        int codePage;
    };
    std::vector<std::uint8_t> everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte.push_back(static_cast<std::uint8_t>(b));
    // Two-byte characters stand low byte first, so 0x1F, 0x04 is U+041F. FF FE marks compressed
    // text, in which a zero byte switches between one-byte and two-byte characters: 'x', 0x00,
    // 0x16, 0x04, 0x01, 0x04, 0x00, 'y' reads as x, U+0416, U+0401, y.
    const Case cases[] = {
        {"Jet 3, 1251, every byte", everyByte, false, 1251},
        {"Jet 3, 1252, every byte", everyByte, false, 1252},
        {"empty", {}, true, 1251},
        {"UCS-2 Cyrillic", {0x1F, 0x04, 0x40, 0x04, 0x38, 0x04, 0x20, 0x00, 0x41, 0x00}, true, 1251},
        {"compressed ASCII", {0xFF, 0xFE, 'a', 'b', 'c'}, true, 1251},
        {"compressed, then UCS-2, then compressed",
         {0xFF, 0xFE, 'x', 0x00, 0x16, 0x04, 0x01, 0x04, 0x00, 'y'},
         true,
         1251},
        {"compressed Latin-1 the code page lacks", {0xFF, 0xFE, 'a', 0xE9, 'b'}, true, 1251},
        {"a character outside the code page", {0xB1, 0x03, 0x41, 0x00}, true, 1251},
        {"a surrogate pair", {0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00}, true, 1251},
        {"a lone high surrogate, then a letter", {0x3D, 0xD8, 0x41, 0x00}, true, 1251},
        {"a lone low surrogate", {0x00, 0xDE}, true, 1251},
        {"a high surrogate at the end", {0x41, 0x00, 0x3D, 0xD8}, true, 1251},
        {"a question mark of its own", {'?', 0x00}, true, 1251},
        {"a dangling half character", {0x41, 0x00, 0x42}, true, 1251},
        {"compressed, a dangling half character", {0xFF, 0xFE, 'a', 0x00, 0x41}, true, 1251},
        {"Jet 3, 1251", {'A', 0xC0, 0xFF, 0x98, 0xA8}, false, 1251},
        {"Jet 3, 1252", {'A', 0x80, 0x9F, 0xE9, 0xC0}, false, 1252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const store::jet::Bytes data(c.bytes.data(), c.bytes.size());
        // The counter runs on across cases, so only differences from this value mean anything.
        const std::uint64_t before = cp1251::LossyTexts();
        const CString expected = store::jet::ToCp1251(store::jet::DecodeText(data, c.unicode, c.codePage));
        const std::uint64_t lossThroughUnicode = cp1251::LossyTexts() - before;
        // The old contents must be replaced, not added to, even when the stored text is empty.
        CString direct = "room left from an earlier value";
        store::jet::DecodeTextAsCp1251(data, c.unicode, c.codePage, direct);
        EXPECT_EQ(direct, expected);
        // The counter now holds the losses of both ways, so the first is taken off to leave the
        // second. From 5, a lossy text brings it to 6 and then to 7, and 7 - 5 - 1 is 1, as
        // wanted; had the direct way not counted, 0 would be left.
        EXPECT_EQ(cp1251::LossyTexts() - before - lossThroughUnicode, lossThroughUnicode);
    }
}

// Each text is encoded and compared byte for byte, then decoded again, so an encoder and a decoder
// that share the same mistake do not pass together.
TEST(JetText, Jet4TextIsStoredCompressedWhereThatIsShorterAndReadsBack) {
    struct Case {
        const char* what;
        std::u16string text;
        bool allowCompression;
        std::vector<std::uint8_t> bytes;
    };
    // The marker costs two bytes and each switch one. Four letters, two Cyrillic characters and
    // four letters take 2 + 4 + 1 + 4 + 1 + 4 = 16 bytes against 20 plain, while "a" would take 3
    // against 2. The low byte of U+0400 is zero and would read as a switch, so that text stays
    // plain.
    const Case cases[] = {
        {"empty", u"", true, {}},
        {"ASCII", u"abc", true, {0xFF, 0xFE, 'a', 'b', 'c'}},
        {"ASCII where the column does not compress", u"ab", false, {'a', 0x00, 'b', 0x00}},
        {"a run of Cyrillic between Latin",
         u"abcd\u0416\u0401efgh",
         true,
         {0xFF, 0xFE, 'a', 'b', 'c', 'd', 0x00, 0x16, 0x04, 0x01, 0x04, 0x00, 'e', 'f', 'g', 'h'}},
        {"Cyrillic alone is shorter as UCS-2", u"\u0416\u0401", true, {0x16, 0x04, 0x01, 0x04}},
        {"a character with a zero low byte cannot be compressed",
         u"a\u0400b",
         true,
         {'a', 0x00, 0x00, 0x04, 'b', 0x00}},
        {"one character: the marker makes it longer", u"a", true, {'a', 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // room of an earlier value
        store::jet::EncodeJet4Text(c.text, c.allowCompression, out);
        EXPECT_EQ(out, c.bytes);
        // The decoder is told nothing of allowCompression; it must see from the bytes alone which
        // form was used.
        EXPECT_EQ(store::jet::DecodeText(store::jet::Bytes(out.data(), out.size()), true, 1251), c.text);
    }
}

// EncodeJet4Text takes either UTF-16 or Windows-1251 bytes. Both are given the same text here, and
// the UTF-16 result serves as the measure for the other.
TEST(JetText, Windows1251TextIsStoredAsItsUnicodeFormWouldBe) {
    // Every byte value, alone and in runs that switch between the narrow
    // and the wide form, and a zero byte, which no compressed text may hold.
    std::vector<std::string> texts = {"",
                                      "a",
                                      "abc",
                                      std::string(1, '\0'),
                                      std::string("a\0b", 3),
                                      "ab\xC6\xA8"
                                      "cd\xC6",
                                      "\xC6\xA8",
                                      "abcd\xC6\xA8"
                                      "efgh",
                                      "\x88\xB9\x98 \xFF"};
    std::string every;
    // Zero is left out, since a single one would bar the whole text from the compressed form.
    for (int b = 1; b < 256; ++b)
        every += static_cast<char>(b);
    texts.push_back(every);
    // Three is the shortest length at which ASCII gains from compression: 2 + 3 = 5 bytes against
    // 6. Here zero is included.
    for (int b = 0; b < 256; ++b)
        texts.push_back(std::string(3, static_cast<char>(b)));
    for (const std::string& text : texts) {
        std::u16string unicode;
        // Going through unsigned char keeps bytes from 0x80 up positive where plain char is
        // signed.
        for (unsigned char ch : text)
            unicode += static_cast<char16_t>(cp1251::ToUnicode(ch));
        for (bool compress : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "text of " << text.size() << " bytes from "
                                              << (text.empty() ? 0 : static_cast<unsigned char>(text[0]))
                                              << (compress ? ", compressed" : ""));
            // One buffer starts empty and the other with old bytes; equal results show that what
            // was there before does not matter.
            std::vector<std::uint8_t> fromUnicode, fromCp1251 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            store::jet::EncodeJet4Text(unicode, compress, fromUnicode);
            store::jet::EncodeJet4Text(std::string_view(text), compress, fromCp1251);
            EXPECT_EQ(fromCp1251, fromUnicode);
        }
    }
}
