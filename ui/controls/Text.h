#pragma once
// The program keeps Windows-1251 texts; Qt wants Unicode. These two are the
// only crossing points between them in the user interface.
#include "platform/Cp1251.h"
#include "platform/Types.h"

#include <QString>

namespace ui {

inline QString ToQString(const CString& text) {
    return QString::fromStdString(cp1251::ToUtf8(text));
}
inline CString ToCString(const QString& text) {
    return cp1251::FromUtf8(text.toStdString());
}

} // namespace ui
