/*
 * Turns a Like pattern into a list of items once, then matches any number of texts against that
 * list. Letter case is dealt with through Weight: single characters are compared by weight, and a
 * bracket list is spread into a set of bytes while the pattern is read. Matching changes nothing
 * in the object.
 */
#include "Like.h"

#include "TextFold.h"

namespace exprtext {

LikePattern::LikePattern(std::string_view p) {
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '*') {
            // Neighbouring stars mean the same as one, so "a**b" gives the same items as "a*b".
            if (m_items.empty() || m_items.back().kind != Kind::Many)
                m_items.push_back({Kind::Many});
        } else if (c == '?') {
            m_items.push_back({Kind::One});
        } else if (c == '#') {
            m_items.push_back({Kind::Digit});
        } else if (c == '[' && p.find(']', i + 1) != std::string_view::npos) {
            size_t close = p.find(']', i + 1);
            // Inside brackets *, ? and # stand for themselves: "[*]" is a star.
            std::string_view body = p.substr(i + 1, close - i - 1);
            bool negate = !body.empty() && body[0] == '!';
            if (negate)
                body.remove_prefix(1);
            std::bitset<256> set;
            for (size_t k = 0; k < body.size(); ++k) {
                unsigned char lo = static_cast<unsigned char>(body[k]);
                // A dash makes a range only with a character on both sides; in "[a-]" it stands
                // for itself.
                if (k + 2 < body.size() && body[k + 1] == '-') {
                    unsigned char hi = static_cast<unsigned char>(body[k + 2]);
                    std::uint16_t wlo = Weight(lo), whi = Weight(hi);
                    // Bounds are compared by weight, not by byte code. If the first bound
                    // outweighs the second, the range adds nothing.
                    for (int b = 0; b < 256; ++b) {
                        std::uint16_t w = Weight(static_cast<unsigned char>(b));
                        if (w >= wlo && w <= whi)
                            set.set(b);
                    }
                    k += 2;
                } else {
                    // Adds every byte of equal weight, so that matching is a single bit test with
                    // no folding.
                    for (int b = 0; b < 256; ++b)
                        if (Weight(static_cast<unsigned char>(b)) == Weight(lo))
                            set.set(b);
                }
            }
            // Flipped only after all variants are in, so "[!a]" shuts out both "a" and "A".
            if (negate)
                set.flip();
            m_sets.push_back(set);
            m_items.push_back({Kind::Set, 0, static_cast<int>(m_sets.size() - 1)});
            i = close;
        } else {
            m_items.push_back({Kind::Char, Weight(c)});
        }
    }
}

bool LikePattern::ItemMatches(const Item& item, unsigned char c) const {
    switch (item.kind) {
    case Kind::Char:
        return Weight(c) == item.weight;
    case Kind::One:
        return true;
    case Kind::Digit:
        return c >= '0' && c <= '9';
    case Kind::Set:
        return m_sets[item.set].test(c);
    // A star has no single character to test; Matches deals with it before calling here.
    case Kind::Many:
        break;
    }
    return false;
}

// Greedy match with one remembered star: on a mismatch the last '*' takes
// one more character. Every item but '*' takes exactly one character, so
// this never needs deeper backtracking.
bool LikePattern::Matches(std::string_view text) const {
    // Example: "a*bc" against "abbc". The star first takes nothing, "b" matches, then "c" fails on
    // the second "b"; the star takes one "b", matching resumes at "b" in the pattern, and "bc"
    // fits.
    size_t t = 0, p = 0;
    size_t starP = std::string_view::npos, starT = 0;
    const size_t n = m_items.size();
    while (t < text.size()) {
        if (p < n && m_items[p].kind == Kind::Many) {
            starP = p++;
            starT = t;
        } else if (p < n && ItemMatches(m_items[p], static_cast<unsigned char>(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up; only stars may remain, since they can match nothing. An empty pattern
    // thus matches only an empty text.
    while (p < n && m_items[p].kind == Kind::Many)
        ++p;
    return p == n;
}

} // namespace exprtext
