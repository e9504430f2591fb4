#pragma once
// Server databases are named by libpq connection URIs
// ("postgresql://user@host:port/db?param=value", or "postgres://"). A
// password may ride along in the URI for the connection itself, but it is
// never shown, logged or kept: everything that prints or stores the name
// goes through WithoutPassword.
#include <string>
#include <string_view>

namespace store::pg {

// Whether the text is a PostgreSQL connection URI rather than a file path.
// The scheme is recognised whatever its letter case.
bool IsServerUri(std::string_view text);

// The URI as libpq wants it: the scheme in lower case, the rest unchanged.
std::string ForLibpq(std::string_view uri);

// The URI without its password: the ":secret" of "user:secret@" and every
// "password=" parameter are removed, and nothing else changes. A URI libpq
// cannot read loses everything between ':' and the last '@' before the
// parameters, so that a password is hidden even where it was mistyped.
std::string WithoutPassword(std::string_view uri);

} // namespace store::pg
