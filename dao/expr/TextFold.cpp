/*
 * Compares and recases text byte by byte through the fold tables; the comparisons read the two
 * views in place, while ToUpper and ToLower return a changed copy.
 */
#include "TextFold.h"

namespace exprtext {

int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = Weight(static_cast<unsigned char>(a[i])) - Weight(static_cast<unsigned char>(b[i]));
        if (d)
            return d;
    }
    // The common part is alike, so the shorter text goes first: "ab" before "ABC".
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !CompareNoCase(a, b);
}

CString ToUpper(std::string_view text) {
    CString s(text);
    for (char& c : s)
        c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    return s;
}

CString ToLower(std::string_view text) {
    CString s(text);
    for (char& c : s)
        c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace exprtext
