#pragma once
// "--compact": a Jet database rewritten into a file that holds only its live
// data, in its own place or into a new file. On a terminal a progress line
// is redrawn while the records move; then a summary of the sizes before and
// after. The original is left as it was on every refusal and failure.
#include "platform/Types.h"

#include <cstdio>

namespace batch {

// `target` empty: the database is replaced by its compacted copy. Texts go
// out in UTF-8, errors to `err` in Russian. Returns the exit status: 0, or 1
// when the database was not compacted.
int CompactDatabaseFile(const CString& source, const CString& target, std::FILE* out, std::FILE* err);

} // namespace batch
