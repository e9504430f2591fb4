#pragma once
// Recursive descent over the tokens, by Jet's precedence from loosest:
// Imp, Eqv, Xor, Or, And, Not, comparisons (= <> < > <= >= Like Between In
// Is), &, + -, Mod, \, * /, unary minus, ^.
#include "Evaluator.h"
#include "dao/DaoTypes.h"

#include <vector>

namespace cond::detail {

// `implicitField` >= 0 compiles a field's validation rule: where a
// comparison has no left side (">=0", "Between 1 And 5"), that field is it.
// Deep nesting is refused before it can exhaust the stack.
NodePtr ParseExpression(const CString& text, const std::vector<CDaoFieldInfo>& fields, int implicitField);

} // namespace cond::detail
