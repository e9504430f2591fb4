#pragma once
// Made-up records for the Клиенты table of the shared cyrillic.mdb
// (autonumber primary key КОД, unique text ШИФР, indexes on ИМЯ and on
// ГОРОД with ИМЯ): record x (x = 1, 1 + step, ... up to rows) gets КОД
// 1000 + x, ШИФР "B" and x in seven digits, ИМЯ "<tag> имя x".
#include <string>

namespace jettest {

// Adds the records to the Jet file at `path` (UTF-8) and commits.
void AddClients(const std::string& path, long rows, long step, const char* tagUtf8);

} // namespace jettest
