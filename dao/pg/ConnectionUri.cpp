/*
 * Recognises PostgreSQL connection URIs, lowers their scheme for libpq and cuts the password out
 * of their text. WithoutPassword first cuts where libpq itself would split the URI, then has
 * LibpqReads parse the outcome to see that it still reads and holds no password. If either parse
 * disappoints, Strip runs again on the whole URI with the wider cut at the last '@'. The functions
 * share no state and open no connection: libpq serves here only as a parser.
 */
#include "ConnectionUri.h"

#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace store::pg {

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

size_t SchemeLength(std::string_view text) {
    for (std::string_view scheme : kSchemes) {
        if (text.size() < scheme.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[i])) == scheme[i];
        if (same)
            return scheme.size();
    }
    return 0;
}

// A parameter name as libpq reads it: percent escapes decoded.
std::string Decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape counts only with both its hex digits: "%70assword" becomes "password", while a
        // "%7" at the very end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            unsigned value = 0;
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            out += static_cast<char>(value);
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The query part without its password parameters; `query` starts after '?'.
std::string QueryWithoutPassword(std::string_view query) {
    std::string kept;
    size_t start = 0;
    // Each pass takes one parameter and puts start behind its '&'; after the last one start
    // exceeds the size, which ends the loop. "a=1&password=x&b=2" gives "a=1&b=2".
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view param = query.substr(start, end - start);
        std::string_view name = param.substr(0, param.find('='));
        if (!param.empty() && Decoded(name) != "password") {
            if (!kept.empty())
                kept += '&';
            kept += param;
        }
        start = end + 1;
    }
    return kept;
}

// Whether libpq reads the URI, and reads it as meant: a port that is no
// number means a user part with "/" in its password was taken for a host.
bool LibpqReads(const std::string& uri, bool* hasPassword) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    PQfreemem(error);
    if (!options)
        return false;
    *hasPassword = false;
    bool meant = true;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const std::string_view keyword = o->keyword;
        if (keyword == "password" && o->val && *o->val)
            *hasPassword = true;
        if (keyword == "port" && o->val)
            for (const char* c = o->val; *c; ++c)
                meant = meant && ((*c >= '0' && *c <= '9') || *c == ',');
    }
    PQconninfoFree(options);
    return meant;
}

// `lastAt`: where the user part ends, as libpq finds it (the first '@'
// before any '/') or, for a URI it cannot read, the last '@' before the
// parameters.
std::string Strip(std::string_view uri, bool lastAt) {
    const size_t scheme = SchemeLength(uri);
    std::string_view rest = uri.substr(scheme);
    const size_t queryAt = rest.find('?');
    std::string_view main = rest.substr(0, queryAt);
    size_t at = std::string_view::npos;
    if (lastAt) {
        at = main.rfind('@');
    } else {
        const size_t stop = rest.find_first_of("@/");
        if (stop != std::string_view::npos && rest[stop] == '@')
            at = stop;
    }
    std::string out(uri.substr(0, scheme));
    if (at != std::string_view::npos) {
        std::string_view user = rest.substr(0, at);
        out += user.substr(0, user.find(':'));
        rest.remove_prefix(at);
    }
    const size_t restQuery = rest.find('?');
    out += rest.substr(0, restQuery);
    if (restQuery != std::string_view::npos) {
        std::string query = QueryWithoutPassword(rest.substr(restQuery + 1));
        if (!query.empty())
            out += "?" + query;
    }
    return out;
}

} // namespace

bool IsServerUri(std::string_view text) {
    return SchemeLength(text) > 0;
}

std::string ForLibpq(std::string_view uri) {
    std::string out(uri);
    const size_t scheme = SchemeLength(uri);
    for (size_t i = 0; i < scheme; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

std::string WithoutPassword(std::string_view uri) {
    if (!IsServerUri(uri))
        return std::string(uri);
    bool hasPassword = false;
    if (LibpqReads(ForLibpq(uri), &hasPassword)) {
        std::string stripped = Strip(uri, false);
        // Starts as true, so a password is ruled out only by a parse that went through and found
        // none.
        bool stillHas = true;
        if (LibpqReads(ForLibpq(stripped), &stillHas) && !stillHas)
            return stripped;
    }
    return Strip(uri, true);
}

} // namespace store::pg
