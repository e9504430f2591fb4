#pragma once
// An exchange file as a script sees it: its header as the exchange file
// viewer shows it, or its records as CSV. Only the file is read.
#include "platform/Types.h"

#include <cstdio>

namespace batch {

// The viewer's items, one a line, "<label>: TAB <value>" (a list of names
// is tab-separated): the file, table, index, index field count and names,
// data field count and names, record count; in UTF-8.
int ShowExchangeHeader(const CString& path, std::FILE* out, std::FILE* err);

// The records as CSV in UTF-8: a line of field names, then a line per
// record, values in the text forms of the import reports. A Null (and a
// value the file holds without its data) is an empty field, an empty text
// is "". Fields holding a comma, a quote or a line end are quoted, quotes
// doubled; lines end in LF.
int WriteExchangeRecords(const CString& path, std::FILE* out, std::FILE* err);

// Both return the exit status: 1, with the reason told to `err` in Russian,
// when the file cannot be read, is not an exchange file, ends before the
// records its header states, or the output cannot be written.

} // namespace batch
