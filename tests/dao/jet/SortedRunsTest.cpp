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

// With a few runs more than one merge takes, only so many are merged first
// as bring the rest down to one merge, the least of them: the runs merged
// before, and their bytes, tell.
TEST(SortedRuns, MergeFirstOnlyTheFewestRunsThatOneLastMergeNeeds) {
    struct Count {
        std::size_t runs, ways, merges, recordsMerged;
    };
    // Runs of 64 records of 10 bytes (16 and 6 more each in memory), and
    // ten records more held in memory.
    // (Merging all of them in groups of `ways` would take 256 and 448 in
    // the first and the fourth case.)
    for (const Count c : {Count{4, 4, 1, 128}, Count{5, 4, 1, 192}, Count{6, 4, 1, 256}, Count{7, 4, 2, 384},
                          Count{12, 3, 5, 1344}, Count{3, 4, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.runs) + " runs, " + std::to_string(c.ways) + " at a time");
        SortedRuns sort({64 * 32, c.ways, 64});
        std::mt19937 random(3);
        std::vector<std::uint32_t> keys;
        const std::string bytes = "0123456789";
        while (sort.RunsWritten() < c.runs || keys.size() < 64 * c.runs + 10) {
            keys.push_back(static_cast<std::uint32_t>(random() % 1000));
            sort.Add(keys.back(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        ASSERT_EQ(sort.RunsWritten(), c.runs);
        const std::uint64_t spilled = sort.BytesWritten();
        sort.Finish();
        EXPECT_EQ(sort.RunsWritten() - c.runs, c.merges);
        EXPECT_EQ(sort.BytesWritten() - spilled, c.recordsMerged * (6 + bytes.size()));
        std::sort(keys.begin(), keys.end());
        std::vector<std::uint32_t> got;
        std::uint32_t key;
        Bytes record;
        while (sort.Next(key, record)) {
            got.push_back(key);
            EXPECT_EQ(record.size(), bytes.size());
        }
        EXPECT_EQ(got, keys);
    }
}

// Told how many records come, the sort cuts one run short near the end so
// that the last run, kept in memory, is about full: fewer bytes through the
// file. A count that is wrong costs only those bytes.
TEST(SortedRuns, ToldHowManyRecordsComeKeepsALastRunAboutFull) {
    struct Told {
        const char* name;
        std::uint64_t expected;
        std::size_t recordsWritten;
    };
    // 266 records of 10 bytes in runs of 64 (16 and 6 more each in
    // memory): 256 of them through the file untold, 204 told.
    for (const Told t : {Told{"untold", 0, 256}, Told{"told", 266, 204}, Told{"told too few", 200, 202},
                         Told{"told far too many", 1000, 256}, Told{"told a few too many", 270, 208}}) {
        SCOPED_TRACE(t.name);
        SortedRuns sort({64 * 32, 8, 64});
        if (t.expected > 0)
            sort.Expect(t.expected);
        std::mt19937 random(5);
        std::vector<std::uint32_t> keys;
        const std::string bytes = "abcdefghij";
        for (int i = 0; i < 266; ++i) {
            keys.push_back(static_cast<std::uint32_t>(random() % 300));
            sort.Add(keys.back(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        sort.Finish();
        EXPECT_EQ(sort.BytesWritten(), t.recordsWritten * (6 + bytes.size()));
        std::stable_sort(keys.begin(), keys.end());
        std::vector<std::uint32_t> got;
        std::uint32_t key;
        Bytes record;
        while (sort.Next(key, record))
            got.push_back(key);
        EXPECT_EQ(got, keys);
    }
}

} // namespace
