#pragma once
// One place where user-facing error texts go: a message box once the GUI has
// installed its hook, the terminal otherwise.
#include "Types.h"

#include <functional>

namespace platform {

using ReportErrorHook = std::function<void(const CString& text)>;

// Returns the hook that was installed before. An empty hook restores stderr.
ReportErrorHook SetReportErrorHook(ReportErrorHook hook);

} // namespace platform

void ReportError(const CString& text);
