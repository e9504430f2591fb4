#pragma once
// The one way the expression code reports a fault: a CDaoException whose
// text shows the expression and the character where reading it stopped.
#include "platform/Types.h"

namespace cond::detail {

// `position` counts characters from 1; `detailUtf8` is written in UTF-8,
// `name` (may be empty) in Windows-1251 and is shown in quotes after it.
[[noreturn]] void Fail(long errorNumber, const CString& expression, int position, const char* detailUtf8,
                       const CString& name = {});

} // namespace cond::detail
