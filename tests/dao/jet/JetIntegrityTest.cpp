// Our integrity check must find what it is there to find: an index whose
// entries are not those of its table's rows. It runs after every write test
// and before a compaction replaces a file, so a check that passes damage
// would let both pass it on.
#include "JetFixtures.h"

#include "dao/jet/Format.h"
#include "dao/jet/Integrity.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// The offset of the last byte of the last entry on the first index leaf
// page of the table with the most data pages (a user table's, not a system
// table's): the row number of that entry. Pages of both kinds name their
// table's definition page at offset 4.
std::size_t LastEntryRowByte(const std::string& bytes, std::size_t pageSize) {
    std::map<std::uint32_t, int> dataPagesOf;
    for (std::size_t at = pageSize; at + pageSize <= bytes.size(); at += pageSize)
        if (bytes[at] == store::jet::kPageData && bytes[at + 1] == 0x01) {
            std::uint32_t owner;
            std::memcpy(&owner, bytes.data() + at + 4, 4);
            if (owner < bytes.size() / pageSize) // long-value pages hold "LVAL" there
                ++dataPagesOf[owner];
        }
    std::uint32_t biggest = 0;
    int most = 0;
    for (const auto& [owner, pages] : dataPagesOf)
        if (pages > most) {
            biggest = owner;
            most = pages;
        }
    for (std::size_t at = pageSize; at + pageSize <= bytes.size(); at += pageSize) {
        std::uint32_t owner;
        std::memcpy(&owner, bytes.data() + at + 4, 4);
        if (bytes[at] != store::jet::kPageIndexLeaf || bytes[at + 1] != 0x01 || owner != biggest)
            continue;
        std::uint16_t room;
        std::memcpy(&room, bytes.data() + at + 2, 2);
        if (room + 64u < pageSize)
            return at + pageSize - room - 1;
    }
    return 0;
}

} // namespace

TEST(JetIntegrity, FindsAnIndexWhoseEntriesAreNotItsRows) {
    const std::string fixture = jettest::Fixture("generated/cyrillic.mdb");
    if (fixture.empty() || !fs::exists(fixture))
        GTEST_SKIP() << "the shared fixtures are not here";
    TempDir dir;
    const std::string path = dir.File("damaged.mdb");
    const std::string good = ReadBytes(fixture);
    ASSERT_TRUE(store::jet::CheckDatabase(cp1251::FromUtf8(fixture), false).empty());
    const std::size_t row = LastEntryRowByte(good, 4096);
    ASSERT_NE(row, 0u);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"an entry pointing at another row of its page", [&](std::string& b) { b[row] ^= 0x01; }},
        {"an entry pointing at a row its page lacks", [&](std::string& b) { b[row] = '\x7F'; }},
        {"an entry pointing at another page", [&](std::string& b) { b[row - 1] ^= 0x01; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        WriteBytes(path, bytes);
        const auto problems = store::jet::CheckDatabase(cp1251::FromUtf8(path), false);
        bool named = false;
        for (const auto& p : problems)
            named |= p.find("not those of the table's rows") != std::string::npos;
        EXPECT_TRUE(named) << (problems.empty() ? "no problem found" : problems.front());
    }
}
