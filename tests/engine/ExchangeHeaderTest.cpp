/*
 * Pins the byte layout of the exchange header by writing one to a temporary file, comparing the
 * raw bytes and reading them back. Strings carry a one-byte length, field counts take two bytes
 * and the record count four, low byte first. A wrong signature makes the reader return false; a
 * truncated header or negative count raises CArchiveException.
 */
#include "engine/ExchangeHeader.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {
std::string WriteHeader(const std::string& path, const ExchangeHeader& h) {
    CFile file;
    EXPECT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeWrite));
    CArchive ar(&file, CArchive::store);
    WriteExchangeHeader(ar, h);
    // Closing the archive flushes its buffer into the file, so it comes before file.Close() and
    // before the bytes are read back.
    ar.Close();
    file.Close();
    return ReadBytes(path);
}

BOOL ReadHeader(const std::string& path, ExchangeHeader& h) {
    CFile file;
    EXPECT_TRUE(file.Open(path, CFile::modeRead));
    CArchive ar(&file, CArchive::load);
    return ReadExchangeHeader(ar, h);
}
} // namespace

TEST(ExchangeHeader, WithAnIndexTheBytesAreExact) {
    TempDir dir;
    ExchangeHeader h{"T", "PK", {"Id"}, {"Id", "Name"}, 3};
    EXPECT_EQ(WriteHeader(dir.File("h"), h), "\x0BTableExport\x01T\x02PK\x01\x00\x02Id\x02\x00\x02Id\x04Name"
                                             "\x03\x00\x00\x00"s);
    ExchangeHeader back;
    ASSERT_TRUE(ReadHeader(dir.File("h"), back));
    EXPECT_EQ(back.table, "T");
    EXPECT_EQ(back.indexFields, h.indexFields);
    EXPECT_EQ(back.fields, h.fields);
    EXPECT_EQ(back.recordCount, 3);
}

TEST(ExchangeHeader, WithoutAnIndexTheFieldCountFollowsTheEmptyName) {
    TempDir dir;
    ExchangeHeader h{"T", "", {}, {"A"}, 0};
    // The literal is split before A because \x01A would be taken as the single hex escape 0x1A.
    EXPECT_EQ(WriteHeader(dir.File("h"), h), "\x0BTableExport\x01T\x00\x01\x00\x01"
                                             "A\x00\x00\x00\x00"s);
    ExchangeHeader back;
    ASSERT_TRUE(ReadHeader(dir.File("h"), back));
    EXPECT_TRUE(back.index.empty());
    EXPECT_TRUE(back.indexFields.empty());
    EXPECT_EQ(back.fields, h.fields);
}

TEST(ExchangeHeader, SignatureMustMatchExactly) {
    TempDir dir;
    for (const std::string sig : {"tableExport", "TableExports", "TableExpor", ""}) {
        // The length byte matches each variant, so only the signature text is wrong.
        WriteBytes(dir.File("h"), std::string(1, static_cast<char>(sig.size())) + sig + "\x01T\x00\x00\x00"s);
        ExchangeHeader h;
        EXPECT_FALSE(ReadHeader(dir.File("h"), h)) << sig;
    }
}

TEST(ExchangeHeader, NegativeCountsAndTruncationAreArchiveErrors) {
    TempDir dir;
    const std::string full = "\x0BTableExport\x01T\x02PK\x01\x00\x02Id\x01\x00\x02Id\x05\x00\x00\x00"s;
    // 12 is the length byte plus the 11 signature characters, so every cut keeps the signature
    // whole.
    for (size_t cut = 12; cut < full.size(); ++cut) {
        WriteBytes(dir.File("h"), full.substr(0, cut));
        ExchangeHeader h;
        EXPECT_THROW(ReadHeader(dir.File("h"), h), CArchiveException) << cut;
    }
    WriteBytes(dir.File("h"), "\x0BTableExport\x01T\x00\xFF\xFF"s);
    ExchangeHeader h;
    EXPECT_THROW(ReadHeader(dir.File("h"), h), CArchiveException);
    // Nothing is missing here: no index, zero fields, then four 0xFF bytes that read as -1.
    WriteBytes(dir.File("h"), "\x0BTableExport\x01T\x00\x00\x00\xFF\xFF\xFF\xFF"s);
    EXPECT_THROW(ReadHeader(dir.File("h"), h), CArchiveException);
}
