#pragma once
// How a name from a database's catalog goes into SQL text: in double
// quotes, inner quotes doubled. The one way text other than a bound value
// reaches a statement, on every SQL store.
#include <string>

namespace store {

inline std::string QuoteIdentifier(const std::string& utf8Name) {
    std::string out;
    out.reserve(utf8Name.size() + 2);
    out += '"';
    for (char c : utf8Name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace store
