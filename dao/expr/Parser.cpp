/*
 * Builds an expression tree from the token list by recursive descent. Each precedence level is a
 * method that calls the next tighter one for its operands, from Logic down to Primary, and Primary
 * goes back to Expr for parentheses. All of them share one cursor into the tokens and move it only
 * forward past what they have used. Field names become indexes and function names become pointers
 * during the parse, so an unknown name fails here and not during evaluation.
 */
#include "Parser.h"

#include "Errors.h"
#include "Functions.h"
#include "Lexer.h"
#include "TextFold.h"

namespace cond::detail {
namespace {

// Each level of parentheses, call or unary operator costs a dozen stack
// frames while parsing; the tree's height bounds evaluation's recursion.
constexpr int kMaxDepth = 100;
// A chain such as 1+1+1 is read by a loop that leaves the depth count alone, yet each operator
// puts the tree so far under a new node. Height therefore needs a limit of its own.
constexpr int kMaxHeight = 1000;

// Words of SQL statements: a condition containing them as plain names is
// an attempt at more than an expression. In [brackets] they are names.
const char* const kSqlWords[] = {"Select", "From",   "Where",     "Drop",       "Delete",    "Insert",
                                 "Update", "Into",   "Exists",    "Union",      "Table",     "Create",
                                 "Alter",  "Exec",   "Execute",   "Join",       "Order",     "Group",
                                 "Having", "Values", "Transform", "Parameters", "Procedure", "Distinct"};
// These words are refused where a value is expected; a field with such a name has to be written in
// brackets.
const char* const kOperatorWords[] = {"And", "Or",   "Not",     "Xor", "Eqv", "Imp",
                                      "Mod", "Like", "Between", "In",  "Is"};

template <size_t N> bool OneOf(const CString& word, const char* const (&list)[N]) {
    for (const char* w : list)
        if (exprtext::EqualNoCase(word, w))
            return true;
    return false;
}

// Serves one parse: the constructor splits the text, which can already throw, and Run is called
// once. Text and field list are held by reference and must outlive the object.
class Parser {
public:
    Parser(const CString& text, const std::vector<CDaoFieldInfo>& fields)
        : m_text(text), m_fields(fields), m_t(Tokenize(text)) {}

    NodePtr Run(int implicitField) {
        if (Cur().type == Tok::End)
            Fail(daoerr::kSyntaxError, m_text, 1, "пустое выражение");
        // Access reads the rule "Not Null" as "Is Not Null".
        if (implicitField >= 0 && m_t.size() == 3 && IsWord(m_t[0], "Not") && IsWord(m_t[1], "Null"))
            return MakeIsNull(MakeField(implicitField), true);
        // The field is supplied only if the text opens with a comparison. "> 5 And < 10" uses it
        // on both sides of And, while "x > 5 And < 10" gets no implicit field and is a syntax
        // error.
        m_implicit = implicitField >= 0 && StartsComparison() ? implicitField : -1;
        NodePtr n = Expr();
        // Anything left after a complete expression is an error, as the second number in "1 2".
        if (Cur().type != Tok::End)
            Unexpected();
        return n;
    }

private:
    // Counts one nesting level for as long as it lives, so each return path gives the level back.
    // Methods that can recurse without limit on their input hold one.
    class Deeper {
    public:
        explicit Deeper(Parser& p) : m_p(p) {
            if (++m_p.m_depth > kMaxDepth)
                Fail(daoerr::kSyntaxError, m_p.m_text, m_p.Cur().pos, "слишком глубокая вложенность");
        }
        ~Deeper() { --m_p.m_depth; }

    private:
        Parser& m_p;
    };

    const Token& Cur() const { return m_t[m_i]; }
    // Stays on the last token at the end of the list, so looking ahead from End yields End again.
    const Token& Next() const { return m_t[std::min(m_i + 1, m_t.size() - 1)]; }
    // Never steps past End, which keeps Cur valid however often this is called.
    void Advance() {
        if (m_i + 1 < m_t.size())
            ++m_i;
    }
    // Only Name tokens count, so [And] or [Null] in brackets is never taken for a keyword.
    static bool IsWord(const Token& t, const char* w) {
        return t.type == Tok::Name && exprtext::EqualNoCase(t.text, w);
    }
    static bool IsOp(const Token& t, const char* op) { return t.type == Tok::Op && t.text == op; }

    // End covers no source characters to quote, so it has its own message. For other tokens the
    // 1-based position is turned back into an offset to cut out the source text.
    [[noreturn]] void Unexpected(const char* what = "неожиданное") const {
        const Token& t = Cur();
        if (t.type == Tok::End)
            Fail(daoerr::kSyntaxError, m_text, t.pos, "неожиданный конец");
        Fail(daoerr::kSyntaxError, m_text, t.pos, what, m_text.substr(t.pos - 1, t.len));
    }
    void Expect(Tok type, const char* what) {
        if (Cur().type != type)
            Unexpected(what);
        Advance();
    }
    // Wraps nodes that have operands, so an oversized tree is stopped at the operator that makes
    // it too high.
    NodePtr Checked(NodePtr n) const {
        if (n->height > kMaxHeight)
            Fail(daoerr::kSyntaxError, m_text, Cur().pos, "выражение слишком сложное");
        return n;
    }

    // Tells whether the left operand is absent here. Not counts only before Like, Between or In,
    // where it is part of the comparison; otherwise it is the logical operator.
    bool StartsComparison() const {
        const Token& t = Cur();
        if (t.type == Tok::Op)
            return t.text == "=" || t.text == "<>" || t.text == "<" || t.text == ">" || t.text == "<=" ||
                   t.text == ">=";
        if (IsWord(t, "Like") || IsWord(t, "Between") || IsWord(t, "In") || IsWord(t, "Is"))
            return true;
        return IsWord(t, "Not") &&
               (IsWord(Next(), "Like") || IsWord(Next(), "Between") || IsWord(Next(), "In"));
    }

    // Entry for every nested expression: parentheses, call arguments and members of an In list.
    // The nesting level is counted here, so callers need not do it.
    NodePtr Expr() {
        Deeper d(*this);
        return Logic(0);
    }

    // Imp, Eqv, Xor, Or, And: loosest first.
    NodePtr Logic(int level) {
        // The two arrays run in parallel and must keep the same order. A level reads its operands
        // one level tighter and loops over its own word, so equal operators group from the left.
        static const char* const words[] = {"Imp", "Eqv", "Xor", "Or", "And"};
        static const LogicOp ops[] = {LogicOp::Imp, LogicOp::Eqv, LogicOp::Xor, LogicOp::Or, LogicOp::And};
        if (level == 5)
            return NotLevel();
        NodePtr left = Logic(level + 1);
        while (IsWord(Cur(), words[level])) {
            Advance();
            NodePtr right = Logic(level + 1);
            left = Checked(MakeLogic(ops[level], std::move(left), std::move(right)));
        }
        return left;
    }

    NodePtr NotLevel() {
        // Not is looser than a comparison: "Not a = b" negates the whole of "a = b". With an
        // implicit field, "Not Like" is left to Comparison, which reads the two words as one
        // negated operator.
        if (IsWord(Cur(), "Not") && !(m_implicit >= 0 && StartsComparison())) {
            Deeper d(*this);
            Advance();
            return Checked(MakeNot(NotLevel()));
        }
        return Comparison();
    }

    NodePtr Comparison() {
        // The implicit field uses up no token; the loop below then finds the operator as if the
        // field had been written.
        NodePtr left = m_implicit >= 0 && StartsComparison() ? MakeField(m_implicit) : Concat();
        while (true) {
            const Token& t = Cur();
            // The loop lets comparisons chain from the left, so "a < b < c" compares the result of
            // "a < b" with c.
            static const struct {
                const char* op;
                CompareOp code;
            } compares[] = {{"=", CompareOp::Eq}, {"<>", CompareOp::Ne}, {"<", CompareOp::Lt},
                            {">", CompareOp::Gt}, {"<=", CompareOp::Le}, {">=", CompareOp::Ge}};
            bool done = false;
            for (const auto& c : compares) {
                if (IsOp(t, c.op)) {
                    Advance();
                    NodePtr right = Concat();
                    left = Checked(MakeCompare(c.code, std::move(left), std::move(right)));
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
            const size_t save = m_i;
            bool negate = false;
            // After a left operand, Not is accepted only in front of these three words; the flag
            // then goes into the node instead of a separate Not.
            if (IsWord(t, "Not") &&
                (IsWord(Next(), "Like") || IsWord(Next(), "Between") || IsWord(Next(), "In"))) {
                negate = true;
                Advance();
            }
            if (IsWord(Cur(), "Like")) {
                Advance();
                NodePtr pattern = Concat();
                left = Checked(MakeLike(std::move(left), std::move(pattern), negate));
            } else if (IsWord(Cur(), "Between")) {
                Advance();
                NodePtr lo = Concat();
                // The lower bound is read by Concat, which stops at And. In "x Between 1 And 5 And
                // y" the first And is taken here and the second is left for Logic.
                if (!IsWord(Cur(), "And"))
                    Unexpected("после Between ожидается And, а не");
                Advance();
                NodePtr hi = Concat();
                left = Checked(MakeBetween(std::move(left), std::move(lo), std::move(hi), negate));
            } else if (IsWord(Cur(), "In")) {
                Advance();
                Expect(Tok::LParen, "после In ожидается (, а не");
                // Checked ahead of Expr to give a subquery its own message. A field written as
                // [Select] is a Bracket token and passes.
                if (IsWord(Cur(), "Select"))
                    Fail(daoerr::kSyntaxError, m_text, Cur().pos, "вложенный запрос недопустим");
                std::vector<NodePtr> list;
                while (true) {
                    // Members are full expressions, and at least one is required: in "In ()" Expr
                    // meets the closing parenthesis and fails.
                    list.push_back(Expr());
                    if (Cur().type != Tok::Comma)
                        break;
                    Advance();
                }
                Expect(Tok::RParen, "ожидается ), а не");
                left = Checked(MakeIn(std::move(left), std::move(list), negate));
            } else if (!negate && IsWord(Cur(), "Is")) {
                Advance();
                bool isNot = IsWord(Cur(), "Not");
                if (isNot)
                    Advance();
                // Is takes nothing but Null or Not Null, so "x Is 5" is a syntax error.
                if (!IsWord(Cur(), "Null"))
                    Unexpected("после Is ожидается Null, а не");
                Advance();
                left = Checked(MakeIsNull(std::move(left), isNot));
            } else {
                m_i = save;
                break;
            }
        }
        return left;
    }

    NodePtr Concat() {
        NodePtr left = Additive();
        // The & operator is looser than + and -, so in "a & 1 + 2" the sum is formed first.
        while (IsOp(Cur(), "&")) {
            Advance();
            NodePtr right = Additive();
            left = Checked(MakeConcat(std::move(left), std::move(right)));
        }
        return left;
    }

    NodePtr Additive() {
        NodePtr left = ModLevel();
        // Looping instead of recursing on the right groups from the left: 5 - 2 - 1 is (5 - 2) - 1
        // = 2.
        while (IsOp(Cur(), "+") || IsOp(Cur(), "-")) {
            Arith op = Cur().text == "+" ? Arith::Add : Arith::Sub;
            Advance();
            NodePtr right = ModLevel();
            left = Checked(MakeArithmetic(op, std::move(left), std::move(right)));
        }
        return left;
    }

    NodePtr ModLevel() {
        NodePtr left = IntDivLevel();
        while (IsWord(Cur(), "Mod")) {
            // The operator's position is taken before the cursor leaves it and is handed to the
            // node along with the operands.
            const int at = Cur().pos;
            Advance();
            NodePtr right = IntDivLevel();
            left = Checked(MakeArithmetic(Arith::Mod, std::move(left), std::move(right), at));
        }
        return left;
    }

    NodePtr IntDivLevel() {
        NodePtr left = Multiplicative();
        while (IsOp(Cur(), "\\")) {
            const int at = Cur().pos;
            Advance();
            NodePtr right = Multiplicative();
            left = Checked(MakeArithmetic(Arith::IntDiv, std::move(left), std::move(right), at));
        }
        return left;
    }

    NodePtr Multiplicative() {
        NodePtr left = Unary();
        // Both operators share one level and go from the left: 12 / 3 * 2 is 4 * 2 = 8.
        while (IsOp(Cur(), "*") || IsOp(Cur(), "/")) {
            Arith op = Cur().text == "*" ? Arith::Mul : Arith::Div;
            const int at = Cur().pos;
            Advance();
            NodePtr right = Unary();
            left = Checked(MakeArithmetic(op, std::move(left), std::move(right), at));
        }
        return left;
    }

    // -2^2 is -4: the power binds tighter than the sign.
    NodePtr Unary() {
        if (IsOp(Cur(), "-") || IsOp(Cur(), "+")) {
            // A run of signs such as "- - -1" recurses without passing through Expr, so each sign
            // has to count as a level itself.
            Deeper d(*this);
            bool minus = Cur().text == "-";
            Advance();
            NodePtr operand = Unary();
            if (minus)
                return Checked(MakeNegate(std::move(operand)));
            return operand;
        }
        NodePtr left = Primary();
        // Powers group from the left: 2^3^2 is (2^3)^2 = 64, not 2^9.
        while (IsOp(Cur(), "^")) {
            Advance();
            NodePtr right = Exponent();
            left = Checked(MakeArithmetic(Arith::Pow, std::move(left), std::move(right)));
        }
        return left;
    }

    // Reads the right side of ^, where a sign may stand, as in 2^-1. It returns after one operand
    // and leaves a further ^ to Unary's loop, so 2^-3^2 is (2^-3)^2.
    NodePtr Exponent() {
        if (IsOp(Cur(), "-") || IsOp(Cur(), "+")) {
            Deeper d(*this);
            bool minus = Cur().text == "-";
            Advance();
            NodePtr operand = Exponent();
            if (minus)
                return Checked(MakeNegate(std::move(operand)));
            return operand;
        }
        return Primary();
    }

    NodePtr Primary() {
        const Token& t = Cur();
        switch (t.type) {
        case Tok::Number:
        case Tok::String:
        case Tok::Date: {
            NodePtr n = MakeLiteral(t.value);
            Advance();
            return n;
        }
        case Tok::LParen: {
            Advance(); // the level is counted by Expr
            if (IsWord(Cur(), "Select"))
                Fail(daoerr::kSyntaxError, m_text, Cur().pos, "вложенный запрос недопустим");
            NodePtr n = Expr();
            Expect(Tok::RParen, "ожидается ), а не");
            return n;
        }
        case Tok::Bracket:
            return NameRef();
        case Tok::Name:
            // Tested ahead of fields and functions, so a field called True can only be reached in
            // brackets.
            if (IsWord(t, "True") || IsWord(t, "False") || IsWord(t, "Null")) {
                NodePtr n = MakeLiteral(IsWord(t, "Null") ? COleVariant::Null()
                                                          : COleVariant::Bool(IsWord(t, "True")));
                Advance();
                return n;
            }
            if (OneOf(t.text, kSqlWords))
                Fail(daoerr::kSyntaxError, m_text, t.pos, "недопустимое слово SQL", t.text);
            if (OneOf(t.text, kOperatorWords))
                Unexpected("ожидается значение, а не");
            // A plain name before a parenthesis is taken as a call, even if a field has the same
            // name.
            if (Next().type == Tok::LParen)
                return Call();
            return NameRef();
        default:
            Unexpected("ожидается значение, а не");
        }
    }

    // The first field with a matching name wins; -1 means there is none.
    int FindField(const CString& name) const {
        for (size_t i = 0; i < m_fields.size(); ++i)
            if (exprtext::EqualNoCase(m_fields[i].m_strName, name))
                return static_cast<int>(i);
        return -1;
    }

    // A field, plain or [bracketed], perhaps after its table: T.F, [T].[F], [T]![F].
    NodePtr NameRef() {
        const Token first = Cur();
        Advance();
        Token last = first;
        bool qualified = false;
        // A dot or bang is taken only with a name behind it; otherwise it stays for the caller,
        // which reports it. Only the part after it is looked up among the fields.
        if ((Cur().type == Tok::Dot || Cur().type == Tok::Bang) &&
            (Next().type == Tok::Name || Next().type == Tok::Bracket)) {
            Advance();
            last = Cur();
            Advance();
            qualified = true;
        }
        // Fields come before functions: where a field is named Date, a bare Date means the field,
        // and Date() still means the function.
        int index = FindField(last.text);
        if (index >= 0)
            return MakeField(index);
        if (!qualified && first.type == Tok::Name) {
            // Date, Now and Time may be written without parentheses
            if (const FunctionInfo* f = FindFunction(first.text); f && f->maxArgs == 0)
                return MakeCall(f->fn, f->pure, {});
        }
        // Jet treats a name it cannot resolve as a query parameter without a value, which is why
        // this error code fits an unknown field.
        Fail(daoerr::kTooFewParameters, m_text, last.pos, "неизвестное имя поля", last.text);
    }

    // Primary comes here only after seeing the parenthesis behind the name, so both can be skipped
    // unchecked.
    NodePtr Call() {
        const Token name = Cur();
        Advance(); // the name
        Advance(); // (
        const FunctionInfo* f = FindFunction(name.text);
        if (!f)
            Fail(daoerr::kUnknownFunction, m_text, name.pos, "неизвестная функция", name.text);
        std::vector<NodePtr> args;
        if (Cur().type != Tok::RParen) {
            while (true) {
                args.push_back(Expr());
                if (Cur().type != Tok::Comma)
                    break;
                Advance();
                // Fails at the comma that would open one argument too many, before parsing it.
                // With a maximum of 2, "F(a, b, c)" stops at the second comma.
                if (static_cast<int>(args.size()) >= f->maxArgs)
                    Fail(daoerr::kSyntaxError, m_text, name.pos, "слишком много аргументов функции",
                         name.text);
            }
        }
        Expect(Tok::RParen, "ожидается ), а не");
        const int argc = static_cast<int>(args.size());
        // Catches too few arguments, and also a single argument given to a function that takes
        // none, since no comma was met in that case.
        if (argc < f->minArgs || argc > f->maxArgs)
            Fail(daoerr::kSyntaxError, m_text, name.pos, "неверное число аргументов функции", name.text);
        // A null function pointer marks IIf. Its table entry must demand exactly three arguments,
        // because the count check above is what guarantees that args[0] to args[2] exist.
        if (!f->fn)
            return Checked(MakeIIf(std::move(args[0]), std::move(args[1]), std::move(args[2])));
        return Checked(MakeCall(f->fn, f->pure, std::move(args)));
    }

    const CString& m_text;
    const std::vector<CDaoFieldInfo>& m_fields;
    std::vector<Token> m_t;
    size_t m_i = 0;
    int m_depth = 0;
    // Index of the field that stands in for an absent left operand, or -1 for none; set in Run
    // before parsing starts and constant from then on.
    int m_implicit = -1;
};

} // namespace

// A negative implicitField means there is none; otherwise it is an index into fields. The tree
// refers to fields by their index in this list, so the order of the list matters to whoever
// evaluates it.
NodePtr ParseExpression(const CString& text, const std::vector<CDaoFieldInfo>& fields, int implicitField) {
    return Parser(text, fields).Run(implicitField);
}

} // namespace cond::detail
