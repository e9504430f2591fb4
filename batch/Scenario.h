#pragma once
// Scenario files: the tables of one multi-table transfer, a name a line.
#include "platform/Types.h"

class CDaoDatabase;

namespace batch {

// The names joined with ","; empty (after the file error's report) when the
// file cannot be opened. The list ends at the first empty line.
// `opened`, when given, tells whether the file could be read at all.
CString ReadScenario(const CString& path, bool* opened = nullptr);
// Writes each entry of the text's list on a line of its own, CR LF ended.
// A file that cannot be opened is reported and left as it was, and so is a
// path that names a file of the open database, when one is given.
void WriteScenario(const CString& path, const CString& text, const CDaoDatabase* openDatabase = nullptr);

} // namespace batch
