/*
 * Compiles expression text into a node tree and evaluates it one row at a time. Both Compile
 * functions wrap the parsed tree in a CompiledCondition; Matches then enters through Test, which
 * asks a logical tree directly and sends any other through Evaluate and IsTrue. A division by zero
 * leaves the tree as a DivisionByZero fault and is turned into a CDaoException here.
 * ParseSelectWhere stands apart: it only splits a query and leaves the condition text unparsed.
 */
#include "Condition.h"

#include "Errors.h"
#include "Evaluator.h"
#include "Parser.h"
#include "TextFold.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

namespace cond {
namespace {

// The fault supplies the operator's position and the caller the expression text, which is why
// CompiledCondition keeps m_text.
[[noreturn]] void DividedByZero(const CString& text, const detail::DivisionByZero& fault) {
    detail::Fail(daoerr::kDivisionByZero, text, fault.position, "деление на ноль");
}

class CompiledCondition final : public Condition {
public:
    CompiledCondition(detail::NodePtr root, CString text)
        : m_root(std::move(root)), m_text(std::move(text)) {}
    COleVariant Evaluate(const std::vector<COleVariant>& row) const override {
        try {
            COleVariant tmp;
            const COleVariant& v = m_root->Eval(row, tmp);
            // Eval returns a reference either to tmp or to a value held elsewhere. Returning tmp
            // by name lets it be moved out; v is a const reference and has to be copied.
            if (&v == &tmp)
                return tmp;
            return v;
        } catch (const detail::DivisionByZero& fault) {
            DividedByZero(m_text, fault);
        }
    }

protected:
    bool Test(const std::vector<COleVariant>& row) const override {
        // The base class calls Evaluate, which translates a division by zero itself, so this path
        // needs no try.
        if (!m_root->IsLogical())
            return Condition::Test(row);
        try {
            return m_root->Test(row) == 1;
        } catch (const detail::DivisionByZero& fault) {
            DividedByZero(m_text, fault);
        }
    }

private:
    detail::NodePtr m_root;
    CString m_text;
};

bool IsTrue(const COleVariant& v) {
    switch (v.vt) {
    case VT_BOOL:
        return v.boolVal != 0;
    case VT_I2:
        return v.iVal != 0;
    case VT_I4:
        return v.lVal != 0;
    case VT_UI1:
        return v.bVal != 0;
    case VT_R4:
        return v.fltVal != 0;
    case VT_R8:
        return v.dblVal != 0;
    case VT_CY:
        return v.cyVal != 0;
    case VT_DECIMAL:
        // Sign and scale play no part: 0.00 has both parts zero and is false.
        return v.decVal.hi32 != 0 || v.decVal.lo64 != 0;
    default:
        return false; // Null, texts, dates and the rest select nothing
    }
}

std::unique_ptr<Condition> CompileExpression(const CString& text, const std::vector<CDaoFieldInfo>& fields,
                                             int implicitField) {
    return std::make_unique<CompiledCondition>(detail::ParseExpression(text, fields, implicitField), text);
}

} // namespace

std::unique_ptr<Condition> Condition::Compile(const CString& text, const std::vector<CDaoFieldInfo>& fields) {
    return CompileExpression(text, fields, -1);
}

std::unique_ptr<Condition>
Condition::CompileFieldRule(const CString& rule, const std::vector<CDaoFieldInfo>& fields, int fieldIndex) {
    // Has to come before compiling: -1 would pass as "no implicit field" and the rule would
    // compile as a plain condition.
    if (fieldIndex < 0 || fieldIndex >= static_cast<int>(fields.size()))
        throw CDaoException(daoerr::kNoSuchField, cp1251::Rus("Правило проверки «") + rule +
                                                      cp1251::Rus("» относится к полю, которого нет."));
    return CompileExpression(rule, fields, fieldIndex);
}

bool Condition::Test(const std::vector<COleVariant>& row) const {
    return IsTrue(Evaluate(row));
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[noreturn]] void BadSelect(const CString& sql) {
    throw CDaoException(daoerr::kSqlSyntax,
                        cp1251::Rus("Синтаксическая ошибка в запросе «") + sql +
                            cp1251::Rus("»: ожидается «select * from <таблица> where <условие>»."));
}

} // namespace

// Walks the text once with i, each step consuming what it accepts. "select * from [My Table] where
// a = 1" gives the table "My Table" and the condition "a = 1".
SelectWhere ParseSelectWhere(const CString& sql) {
    size_t i = 0;
    const size_t n = sql.size();
    auto skip = [&] {
        size_t from = i;
        while (i < n && IsBlank(sql[i]))
            ++i;
        return i > from;
    };
    // A keyword must not run on into a name: "selectx" is not "select".
    auto word = [&](const char* w) {
        size_t len = std::char_traits<char>::length(w);
        // i stays at or below n, so n - i cannot wrap round.
        if (n - i < len || !exprtext::EqualNoCase(std::string_view(sql).substr(i, len), w))
            return false;
        if (i + len < n && (exprtext::IsLetter(static_cast<unsigned char>(sql[i + len])) ||
                            (sql[i + len] >= '0' && sql[i + len] <= '9')))
            return false;
        i += len;
        return true;
    };
    skip();
    if (!word("select"))
        BadSelect(sql);
    skip();
    if (i >= n || sql[i] != '*')
        BadSelect(sql);
    ++i;
    skip();
    if (!word("from"))
        BadSelect(sql);
    skip();
    SelectWhere result;
    if (i < n && sql[i] == '[') {
        // The first ] ends the name, so a bracketed name cannot contain one.
        size_t close = sql.find(']', i + 1);
        if (close == CString::npos || close == i + 1)
            BadSelect(sql);
        result.table = sql.substr(i + 1, close - i - 1);
        i = close + 1;
        skip();
    } else {
        size_t from = i;
        while (i < n &&
               (exprtext::IsLetter(static_cast<unsigned char>(sql[i])) || (sql[i] >= '0' && sql[i] <= '9')))
            ++i;
        if (i == from)
            BadSelect(sql);
        result.table = sql.substr(from, i - from);
        // A bare name needs a blank after it, so "a-b where" is refused here, the name having
        // stopped at the hyphen.
        if (!skip())
            BadSelect(sql);
    }
    if (!word("where"))
        BadSelect(sql);
    skip();
    size_t end = n;
    while (end > i && IsBlank(sql[end - 1]))
        --end;
    // With only blanks after "where", i already stands at n and equals end.
    if (end == i)
        BadSelect(sql);
    result.condition = sql.substr(i, end - i);
    return result;
}

} // namespace cond
