#pragma once
// Scenario files: the tables of one multi-table transfer, a name a line.
#include "platform/Types.h"

namespace batch {

// The names joined with ","; empty (after the file error's report) when the
// file cannot be opened. The list ends at the first empty line.
// `opened`, when given, tells whether the file could be read at all.
CString ReadScenario(const CString& path, bool* opened = nullptr);
// Writes each entry of the text's list on a line of its own, CR LF ended.
// A file that cannot be opened is reported and left as it was.
void WriteScenario(const CString& path, const CString& text);

} // namespace batch
