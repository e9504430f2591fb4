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
