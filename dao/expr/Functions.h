#pragma once
// The built-in functions an expression may call, by name (any case).
#include "Evaluator.h"

#include <string_view>

namespace cond::detail {

struct FunctionInfo {
    const char* name;
    int minArgs;
    int maxArgs; // at most 4
    bool pure;   // false for the clock: Date, Now, Time
    Function fn; // nullptr for IIf, which evaluates only the branch it takes
};

const FunctionInfo* FindFunction(std::string_view name);

} // namespace cond::detail
