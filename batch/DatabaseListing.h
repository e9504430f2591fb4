#pragma once
// What a database holds, for scripts: its tables with their record counts
// and each table's indexes with their fields and flags. The database is
// opened read-only and never written.
#include "platform/Types.h"

#include <cstdio>

namespace batch {

// Writes, in UTF-8, a line per table, "<table> TAB <records>", each followed
// by a line per index, "TAB <index> TAB <fields> TAB <flags>": the fields in
// Jet SQL's form ("[Город], [Имя] DESC"), the flags as words joined by ", "
// (первичный, уникальный, обязательный, пропуск пустых, внешний). Errors go
// to `err` in Russian. Returns the exit status: 0, or 1 when the database or
// a table could not be read or the output could not be written.
int ListDatabase(const CString& path, std::FILE* out, std::FILE* err);

} // namespace batch
