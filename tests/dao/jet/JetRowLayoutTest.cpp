// Access 97 rows keep one-byte offsets to their variable fields, with a
// jump table entry for each further 256 bytes of the row. A row that grows
// moves, one that shrinks is padded to the place it has; either way each
// offset must land where the jump table says, across every boundary.
#include "JetFixtures.h"
#include "WriteSupport.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/PageAllocator.h"
#include "dao/jet/PageFile.h"
#include "dao/jet/RowEncoder.h"
#include "dao/jet/TableDef.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

using namespace jettest;

namespace {

// testV1997's Table2: fifty text fields of 50 characters.
store::Row RowOfSize(std::size_t columns, std::size_t textBytes, unsigned seed) {
    store::Row row(columns, COleVariant::Null());
    std::size_t left = textBytes;
    for (std::size_t c = 0; c < columns && left > 0; ++c) {
        const std::size_t n = std::min<std::size_t>(left, 50);
        row[c] = COleVariant::Text(Words(seed + static_cast<unsigned>(c), n, true));
        left -= n;
    }
    return row;
}

TEST(JetRowLayout, Access97RowsKeepTheirJumpTableAsTheyGrowAndShrink) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet3/testV1997.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    // Text bytes of the row, each step from the one before: moves when it
    // grows, padded in place when it shrinks.
    const std::size_t sizes[] = {600, 200, 257, 180, 240, 1000, 20, 511, 500, 1500, 255, 1700, 3};
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable("Table2", true);
    const std::size_t columns = table->Fields().size();
    std::vector<store::RowId> ids;
    for (unsigned k = 0; k < 3; ++k)
        ids.push_back(table->Insert(RowOfSize(columns, 100 + 300 * k, k)));
    unsigned seed = 10;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        for (store::RowId id : ids) {
            const store::Row wanted = RowOfSize(columns, size, ++seed);
            table->Update(id, wanted);
            store::Row back;
            table->Read(id, back);
            EXPECT_TRUE(back == wanted);
        }
        db->Commit();
        ExpectWholeAndAgreeing(path);
    }
}

// A row is built from the sizes its Layout worked out for the very values
// given; a Build without one is our own fault, said as such rather than
// blamed on the user's file, and builds nothing.
TEST(JetRowLayout, BuildWantsItsOwnLayout) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "jet3/testV1997.mdb");
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    using namespace store::jet;
    PageFile file(cp1251::FromUtf8(path), false);
    const TableDef def = ReadTableDef(file, Catalog::kCatalogPage);
    PageAllocator allocator(file);
    LongValueWriter longValues(file, allocator, def);
    RowEncoder encoder(file, def);
    store::Row row(def.columns.size(), COleVariant::Null());
    for (std::size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].name == "Name")
            row[i] = COleVariant::Text("Table");
    const auto refused = [&] {
        std::vector<std::uint8_t> out{1, 2, 3};
        try {
            encoder.Build(longValues, 0, out);
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kInvalidOperation);
            EXPECT_EQ(cp1251::ToUtf8(e.GetErrorMessage()).find("поврежд"), std::string::npos);
            EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
            return true;
        }
        return false;
    };
    EXPECT_TRUE(refused()) << "before any Layout";
    encoder.Prepare(row);
    EXPECT_TRUE(refused()) << "after Prepare alone";
    encoder.Layout();
    std::vector<std::uint8_t> built;
    encoder.Build(longValues, 0, built);
    EXPECT_EQ(built.size(), encoder.Size());
    EXPECT_TRUE(refused()) << "a second Build of one Layout";
    encoder.Prepare(row);
    encoder.Layout();
    encoder.Prepare(row);
    EXPECT_TRUE(refused()) << "values prepared again after the Layout";
}

} // namespace
