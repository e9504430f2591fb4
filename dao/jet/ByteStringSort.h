#pragma once
// Puts byte strings in order (bytes compared as unsigned, a string that
// begins a longer one before it), equal ones in the order they came: the
// order queued index changes go into the tree in.
//
// Index entries of text keys share long beginnings (the same name, the
// same city), where a sort by comparisons reads the same bytes again at
// every comparison. This one goes a byte at a time: the strings are
// spread by their byte at one place into groups, each group is taken on
// by the next place, and only groups of a few are left to comparisons,
// which start behind what the group shares. Each spreading is stable, so
// equal strings keep the order they came in.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace store::jet {

// Room the sort needs, kept between sorts so that it allocates nothing.
struct ByteStringSortRoom {
    std::vector<std::uint32_t> scratch;
    struct Group {
        std::uint32_t from, count, depth;
    };
    std::vector<Group> groups;
};

// How many bytes of `a` and `b` (`n` each) are alike from their start.
inline std::size_t Agreeing(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y)
            break;
    }
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

// Strings are numbered 0..n-1; string k is `size(k)` bytes at `data(k)`.
// Afterwards `order` lists their numbers in order, equal strings by their
// numbers: it is numbered here, since both the spreading and the
// comparisons keep equal strings as they stand in it.
template <class Data, class Size>
void SortByteStrings(std::vector<std::uint32_t>& order, std::size_t n, const Data& data, const Size& size,
                     ByteStringSortRoom& room) {
    constexpr std::size_t kFew = 24;
    order.resize(n);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    room.scratch.resize(n);
    room.groups.clear();
    if (n > 1)
        room.groups.push_back({0, static_cast<std::uint32_t>(n), 0});
    // 0 for a string that ends before `depth`, else its byte there plus one.
    const auto digit = [&](std::uint32_t k, std::size_t depth) -> std::size_t {
        return depth < size(k) ? static_cast<std::size_t>(data(k)[depth]) + 1 : 0;
    };
    std::array<std::uint32_t, 258> at;
    while (!room.groups.empty()) {
        const auto [from, count, start] = room.groups.back();
        room.groups.pop_back();
        std::uint32_t* const items = order.data() + from;
        std::size_t depth = start;
        if (count < kFew) {
            // Every string of the group has its first `depth` bytes alike.
            const auto before = [&](std::uint32_t a, std::uint32_t b) {
                const std::size_t as = size(a) - depth, bs = size(b) - depth;
                const std::size_t both = std::min(as, bs);
                const int c = both == 0 ? 0 : std::memcmp(data(a) + depth, data(b) + depth, both);
                if (c != 0)
                    return c < 0;
                return as != bs ? as < bs : a < b;
            };
            for (std::size_t k = 1; k < count; ++k) {
                const std::uint32_t item = items[k];
                std::size_t j = k;
                for (; j > 0 && before(item, items[j - 1]); --j)
                    items[j] = items[j - 1];
                items[j] = item;
            }
            continue;
        }
        // What every string of the group has alike is passed over: how far
        // each agrees with the first, eight bytes at a time.
        {
            const std::uint8_t* const first = data(items[0]);
            std::size_t alike = size(items[0]);
            for (std::size_t k = 1; k < count && alike > depth; ++k)
                alike = std::min(alike, depth + Agreeing(first + depth, data(items[k]) + depth,
                                                         std::min(alike, size(items[k])) - depth));
            depth = alike;
        }
        at.fill(0);
        for (std::size_t k = 0; k < count; ++k)
            ++at[digit(items[k], depth) + 1];
        // All ended at `depth`: equal strings, in the order of their numbers
        // already (every spreading so far kept it).
        if (at[1] == count)
            continue;
        for (std::size_t d = 1; d < at.size(); ++d)
            at[d] += at[d - 1];
        std::uint32_t* const scratch = room.scratch.data();
        std::array<std::uint32_t, 257> fill;
        std::copy(at.begin(), at.end() - 1, fill.begin());
        for (std::size_t k = 0; k < count; ++k)
            scratch[fill[digit(items[k], depth)]++] = items[k];
        std::copy(scratch, scratch + count, items);
        // Group 0 (strings ended here) is equal strings in order already.
        for (std::size_t d = 1; d < 257; ++d)
            if (at[d + 1] - at[d] > 1)
                room.groups.push_back(
                    {from + at[d], at[d + 1] - at[d], static_cast<std::uint32_t>(depth + 1)});
    }
}

} // namespace store::jet
