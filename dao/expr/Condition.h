#pragma once
// Jet SQL expressions as users write them in conditions and validation
// rules, parsed by our own parser and evaluated per record, so that a
// condition means the same on every store and nothing but an expression can
// ever run.
#include "dao/DaoTypes.h"
#include "platform/OleVariant.h"

#include <memory>
#include <vector>

namespace cond {

// How values meet, where Jet leaves a choice or would stop with an error:
// - Text compares without regard to case, Russian letters included (ё = Ё,
//   Ё sorts between Е and Ж). A text against a number compares as numbers
//   when the text reads as one ("16" > 9), otherwise both as texts; a text
//   against a date reads the text as a date first ("19.12.2026").
// - Null propagates through arithmetic, comparisons, Like, In, Between and
//   functions; And, Or, Not, Xor, Eqv and Imp follow three-valued logic;
//   & treats Null as "" unless both sides are Null.
// - "abc" + 1, an overflow or an argument a function cannot take gives
//   Null. A division by zero (/, \, Mod) is an error, as in Jet: Evaluate
//   and Matches throw CDaoException kDivisionByZero with the expression and
//   the operator's position, when the division is evaluated (IIf evaluates
//   only the branch it takes).
// - Whole numbers stay Long while they fit, Currency stays Currency in + - *,
//   a date plus a number is a date, a date minus a date a number of days.
// - Nesting deeper than 100 levels or a tree taller than 1000 nodes is a
//   syntax error, so no input can exhaust the stack.
// - Plain SQL words (Select, Drop, Union, ...) are refused; in [brackets]
//   they are names.
class Condition {
public:
    virtual ~Condition() = default;

    // Parses the expression and binds its names to the fields (case-
    // insensitive). Throws CDaoException kSyntaxError (text and position of
    // the fault), kTooFewParameters (unknown name) or kUnknownFunction.
    static std::unique_ptr<Condition> Compile(const CString& text, const std::vector<CDaoFieldInfo>& fields);
    // A field's validation rule: a rule that starts with a comparison (">=0",
    // "Like 'A*'", "Between 1 And 5", "In (1,2)", "Is Not Null", "<>''") has
    // the field put in front of it.
    static std::unique_ptr<Condition>
    CompileFieldRule(const CString& rule, const std::vector<CDaoFieldInfo>& fields, int fieldIndex);

    // The value for one record, values in field order. Null propagates.
    virtual COleVariant Evaluate(const std::vector<COleVariant>& row) const = 0;
    // True only for a true value: Null and False select nothing.
    bool Matches(const std::vector<COleVariant>& row) const { return Test(row); }

protected:
    // Matches; the compiled form answers without building the value.
    virtual bool Test(const std::vector<COleVariant>& row) const;
};

// "select * from <table> where <condition>" and nothing else; the table name
// may be in brackets. Throws CDaoException kSqlSyntax otherwise.
struct SelectWhere {
    CString table;
    CString condition;
};
SelectWhere ParseSelectWhere(const CString& sql);

} // namespace cond
