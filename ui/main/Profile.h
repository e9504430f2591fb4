#pragma once
// The per-user settings of the program: the section "Settings" of the
// application "Velmarin" of "Экспорт-импорт Access таблиц". Texts are kept
// as Unicode in the store and handed out as Windows-1251.
#include "platform/Types.h"

#include <QString>

namespace ui {

QString ProfileOrganisation();
QString ProfileApplication();

namespace profile {

// An option: 0 or 1. A missing value, or one of another kind or range,
// reads as `defaultValue`.
BOOL GetInt(const char* name, BOOL defaultValue);
void WriteInt(const char* name, BOOL value);

// A missing text, or a value that is no text, reads as `defaultValue`.
CString GetString(const char* name, const CString& defaultValue = {});
// Tells a missing value from an empty one; non-text values count as missing.
bool Contains(const char* name);
void WriteString(const char* name, const CString& value);

// The history entries "Source001", "Source002", ...: read up to the first
// missing or empty one.
CStringArray ReadHistory(const char* prefix);
// Empties the stored entries up to the first missing or empty one, then
// writes `entries` from number 1 on.
void WriteHistory(const char* prefix, const CStringArray& entries);

// The numbered name of a history entry: "Source" and 7 give "Source007".
QString HistoryName(const char* prefix, int number);

} // namespace profile
} // namespace ui
