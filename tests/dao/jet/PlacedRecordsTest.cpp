// Records numbered 0 .. count - 1 and added in any order come back in the
// order of their numbers: in one bucket or many, each read back whole or,
// when the guess of their bytes was too low, spread first over narrower
// buckets, level after level; records longer than a bucket's buffer, or
// than its memory, come through whole. What a file
// gives back that was not written is an error, never a record.
#include "dao/jet/PlacedRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace store::jet;

namespace {

struct Case {
    const char* name;
    SortLimits limits;
    std::uint32_t count;
    std::size_t longest; // bytes of a record, at most
    double guess;        // the bytes expected, as a share of the true ones
    bool many, splits;   // more than one bucket; some spread over narrower ones
};

std::string RecordOf(std::uint32_t place, std::size_t length) {
    std::string bytes = std::to_string(place) + ":";
    bytes.resize(std::max(bytes.size(), length), static_cast<char>('a' + place % 26));
    return bytes;
}

TEST(PlacedRecords, GiveRecordsInTheOrderOfTheirNumbers) {
    const std::vector<Case> cases = {
        {"nothing", {1024, 4, 64}, 0, 1, 1, false, false},
        {"one record", {1024, 4, 64}, 1, 30, 1, false, false},
        {"one bucket", {1u << 20, 64, 4096}, 500, 40, 1, false, false},
        {"many buckets, each read back whole", {4000, 64, 256}, 2000, 30, 1, true, false},
        {"as many buckets as allowed, guessed far too high", {8000, 8, 256}, 2000, 30, 50, true, false},
        {"a guess far too low: buckets spread over narrower ones", {2000, 4, 64}, 2000, 30, 0, true, true},
        {"records longer than a bucket's buffer", {40000, 16, 32}, 300, 600, 1, true, false},
        {"a bucket a record", {1024, 64, 64}, 20, 30, 100, true, false},
        {"no guess, two ways: spread level after level", {600, 2, 64}, 1500, 30, 0, true, true},
        {"records larger than memory", {100, 4, 64}, 40, 600, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        std::vector<std::string> records(c.count);
        std::uint64_t bytes = 0;
        for (std::uint32_t i = 0; i < c.count; ++i) {
            records[i] = RecordOf(i, random() % (c.longest + 1));
            bytes += records[i].size();
        }
        std::vector<std::uint32_t> order(c.count);
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), random);

        PlacedRecords placed(c.count, static_cast<std::uint64_t>(static_cast<double>(bytes) * c.guess),
                             c.limits);
        for (const std::uint32_t i : order) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(records[i].data());
            // The head and the body are one record.
            const std::size_t head = std::min<std::size_t>(2, records[i].size());
            placed.Add(i, data, head, data + head, records[i].size() - head);
        }
        placed.Finish();
        std::vector<std::string> got;
        std::uint32_t place = 0;
        Bytes record;
        while (placed.Next(place, record)) {
            ASSERT_EQ(place, got.size());
            got.emplace_back(reinterpret_cast<const char*>(record.data()), record.size());
        }
        EXPECT_FALSE(placed.Next(place, record));
        EXPECT_TRUE(got == records) << got.size() << " of " << records.size() << " records";
        EXPECT_EQ(placed.Buckets() > 1, c.many) << placed.Buckets() << " buckets";
        // At most as many buckets are filled at once (and held in memory).
        if (!c.splits) {
            EXPECT_LE(placed.Buckets(), c.limits.ways);
        }
        EXPECT_EQ(placed.BucketsSplit() > 0, c.splits) << placed.BucketsSplit() << " split";
    }
}

// A record missing or given twice shows where the bytes read back are not
// those written; it is an error at its turn, after the records before it.
TEST(PlacedRecords, RecordsMissingOrTwiceAreAnErrorAtTheirTurn) {
    struct Wrong {
        const char* name;
        SortLimits limits;
        std::uint32_t missing, twice; // a place, or the count for none
    };
    const std::uint32_t count = 400;
    const std::vector<Wrong> wrongs = {
        {"missing, read back whole", {4000, 16, 128}, 217, count},
        {"missing, the last one", {4000, 16, 128}, count - 1, count},
        {"twice, read back whole", {4000, 16, 128}, count, 300},
    };
    for (const Wrong& w : wrongs) {
        SCOPED_TRACE(w.name);
        PlacedRecords placed(count, count * 8, w.limits);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string r = RecordOf(i, 8);
            const auto* data = reinterpret_cast<const std::uint8_t*>(r.data());
            if (i != w.missing)
                placed.Add(i, data, r.size());
            if (i == w.twice)
                placed.Add(i, data, r.size());
        }
        placed.Finish();
        std::uint32_t place = 0, handed = 0;
        Bytes record;
        try {
            while (placed.Next(place, record)) {
                ASSERT_EQ(place, handed);
                ++handed;
            }
            ADD_FAILURE() << "no error";
        } catch (const TemporaryFileFailure&) {
        }
        // All before the wrong one's bucket came through.
        EXPECT_LE(handed, std::min(w.missing, w.twice));
        EXPECT_GT(handed, 0u);
    }

    PlacedRecords placed(10, 100, {1024, 4, 64});
    const std::uint8_t byte = 1;
    EXPECT_THROW(placed.Add(10, &byte, 1), std::out_of_range);
    const std::vector<std::uint8_t> tooLong(0x10000);
    EXPECT_THROW(placed.Add(3, tooLong.data(), tooLong.size()), std::length_error);
}

} // namespace
