// The external sort gives its records in key order, those of equal keys in
// the order they came, whether they stay in memory, fill many runs merged
// at once, or need pass after pass of merges; records longer than a run's
// read buffer come through whole.
#include "dao/jet/SortedRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace store::jet;

namespace {

struct Record {
    std::uint32_t key;
    std::string bytes;
    bool operator==(const Record&) const = default;
};

struct Case {
    const char* name;
    SortLimits limits;
    std::size_t records;
    std::uint32_t keys;       // keys drawn from [0, keys), many equal
    std::size_t longest;      // bytes of a record, at most
    bool spills, mergesFirst; // runs written, and merged before the last merge
};

TEST(SortedRuns, GiveRecordsInKeyOrderEqualKeysAsTheyCame) {
    const std::vector<Case> cases = {
        {"nothing", {1024, 2, 64}, 0, 1, 1, false, false},
        {"held in memory", {1u << 20, 64, 4096}, 500, 40, 40, false, false},
        {"many runs, two at a time", {300, 2, 16}, 700, 30, 40, true, true},
        {"many runs, three at a time", {500, 3, 64}, 900, 2000, 60, true, true},
        {"many runs, one merge", {300, 1000, 64}, 700, 30, 40, true, false},
        {"records longer than a read buffer", {5000, 3, 8}, 300, 1000, 600, true, true},
        {"one record a run", {8, 2, 8}, 65, 5, 30, true, true},
        // Runs large enough to be sorted by radix, with keys whose upper
        // halves differ and keys that share them.
        {"large runs, wide keys", {1u << 20, 2, 4096}, 150000, 0xFFFFFFFFu, 6, true, true},
        {"large runs, narrow keys", {1u << 20, 8, 4096}, 150000, 60000, 6, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::vector<Record> records;
        SortedRuns sort(c.limits);
        for (std::size_t i = 0; i < c.records; ++i) {
            Record r{static_cast<std::uint32_t>(random() % c.keys), std::to_string(i)};
            r.bytes.resize(std::max<std::size_t>(r.bytes.size(), random() % (c.longest + 1)), 'a' + i % 26);
            // The head and the body are one record.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.bytes.data());
            const std::size_t head = std::min<std::size_t>(3, r.bytes.size());
            sort.Add(r.key, bytes, head, bytes + head, r.bytes.size() - head);
            records.push_back(std::move(r));
        }
        const std::size_t spilled = sort.RunsWritten();
        sort.Finish();
        std::vector<Record> got;
        std::uint32_t key;
        Bytes bytes;
        while (sort.Next(key, bytes))
            got.push_back({key, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())});
        EXPECT_FALSE(sort.Next(key, bytes));

        std::stable_sort(records.begin(), records.end(),
                         [](const Record& a, const Record& b) { return a.key < b.key; });
        EXPECT_TRUE(got == records) << got.size() << " of " << records.size() << " records";
        EXPECT_EQ(spilled > 0, c.spills) << spilled << " runs written";
        EXPECT_EQ(sort.RunsWritten() > spilled, c.mergesFirst) << sort.RunsWritten() - spilled << " merged";
    }
}

} // namespace
