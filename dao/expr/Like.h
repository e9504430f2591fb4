#pragma once
// Jet's Like patterns: * any run, ? one character, # one digit, [list],
// [!list] and ranges [a-z]; letters match without regard to case. A '['
// without its ']' stands for itself.
#include "platform/Types.h"

#include <bitset>
#include <string_view>
#include <vector>

namespace exprtext {

class LikePattern {
public:
    explicit LikePattern(std::string_view pattern);
    bool Matches(std::string_view text) const;

private:
    enum class Kind : unsigned char { Char, One, Many, Digit, Set };
    struct Item {
        Kind kind;
        std::uint16_t weight = 0; // Char
        int set = -1;             // Set: index into m_sets
    };
    bool ItemMatches(const Item& item, unsigned char c) const;

    std::vector<Item> m_items;
    std::vector<std::bitset<256>> m_sets; // by byte, negation already applied
};

} // namespace exprtext
