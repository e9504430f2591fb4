// The order queued index changes go into the tree in: by their bytes,
// equal ones as they came, against a stable sort by comparisons.
#include "dao/jet/ByteStringSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::vector<std::uint8_t>>;

std::vector<std::uint32_t> Sorted(const Strings& strings, store::jet::ByteStringSortRoom& room) {
    // Left over from another sort, as the writer's kept vector is: the
    // sort numbers the strings itself.
    std::vector<std::uint32_t> order(strings.size() + 3, 7);
    store::jet::SortByteStrings(
        order, strings.size(), [&](std::uint32_t i) { return strings[i].data(); },
        [&](std::uint32_t i) { return strings[i].size(); }, room);
    return order;
}

std::vector<std::uint32_t> Expected(const Strings& strings) {
    std::vector<std::uint32_t> order(strings.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // std::vector's < compares bytes as unsigned, a shorter first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return strings[a] < strings[b]; });
    return order;
}

// Strings drawn from a few beginnings (long shared starts, like names in a
// text index), cut at random lengths so that many begin others, with
// repeats, zero and 0xFF bytes, and the empty string.
Strings Drawn(std::mt19937& random, std::size_t n, std::size_t starts, std::size_t longest) {
    Strings beginnings;
    for (std::size_t k = 0; k < starts; ++k) {
        std::vector<std::uint8_t> b(longest);
        for (auto& byte : b)
            byte = static_cast<std::uint8_t>(random() % 4 == 0 ? (random() % 2 ? 0x00 : 0xFF) : random());
        beginnings.push_back(b);
    }
    Strings out;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && random() % 5 == 0) {
            out.push_back(out[random() % out.size()]);
            continue;
        }
        std::vector<std::uint8_t> s = beginnings[random() % starts];
        s.resize(random() % (longest + 1));
        // A tail of its own now and then, past the shared start.
        if (!s.empty() && random() % 2)
            s.back() = static_cast<std::uint8_t>(random());
        out.push_back(s);
    }
    return out;
}

TEST(ByteStringSort, OrdersAsAStableSortByBytesDoes) {
    std::mt19937 random(20261221);
    store::jet::ByteStringSortRoom room;
    const struct {
        std::size_t n, starts, longest;
    } shapes[] = {
        {0, 1, 4},    {1, 1, 4},    {2, 1, 1},     {23, 2, 8},   {24, 2, 8},      {25, 2, 8},
        {100, 1, 40}, {300, 3, 60}, {1024, 8, 30}, {1024, 1, 3}, {1024, 200, 12}, {5000, 50, 70},
    };
    for (const auto& shape : shapes)
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("n " + std::to_string(shape.n) + ", starts " + std::to_string(shape.starts) +
                         ", longest " + std::to_string(shape.longest) + ", round " + std::to_string(round));
            const Strings strings = Drawn(random, shape.n, shape.starts, shape.longest);
            ASSERT_EQ(Sorted(strings, room), Expected(strings));
        }
}

TEST(ByteStringSort, EqualStringsKeepTheOrderTheyCameIn) {
    store::jet::ByteStringSortRoom room;
    // All alike, and all alike but one byte at the end, in groups far
    // larger than what is left to comparisons.
    Strings same(600, std::vector<std::uint8_t>(37, 0x7F));
    std::vector<std::uint32_t> order = Sorted(same, room);
    for (std::uint32_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], i);
    for (std::size_t k = 0; k < same.size(); ++k)
        same[k].back() = static_cast<std::uint8_t>(k % 3 == 0 ? 0x01 : 0x00);
    EXPECT_EQ(Sorted(same, room), Expected(same));
}

} // namespace
