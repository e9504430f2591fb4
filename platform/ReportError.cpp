/*
 * Hands an error text to the installed hook, or writes it to stderr as UTF-8 while the hook is
 * empty. The hook is a function-local static, so it exists from its first use on.
 */
#include "ReportError.h"

#include "Cp1251.h"
#include "Exceptions.h"

#include <cstdio>

namespace {
platform::ReportErrorHook& Hook() {
    static platform::ReportErrorHook hook;
    return hook;
}
} // namespace

platform::ReportErrorHook platform::SetReportErrorHook(ReportErrorHook hook) {
    auto old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

void ReportError(const CString& text) {
    if (Hook()) {
        Hook()(text);
        return;
    }
    std::string utf8 = cp1251::ToUtf8(text);
    std::fprintf(stderr, "%s\n", utf8.c_str());
    std::fflush(stderr);
}

void CException::ReportError() const {
    ::ReportError(GetErrorMessage());
}
