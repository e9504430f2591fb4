/*
 * Computes the value of a compiled expression for one row, with rules for mixed types and Null.
 * The free functions decide what values mean together, and the node classes call them on what
 * their children return. Trees grow from the leaves up through the Make functions, and operator
 * nodes pass through Fold, which turns constant parts into literals before a row is read. At run
 * time a parent asks a child for a value with Eval, lending it a scratch variant that must outlive
 * the returned reference, or for a truth with Test. Unsuitable data gives Null, while division by
 * zero throws DivisionByZero.
 */
#include "Evaluator.h"

#include "DateText.h"
#include "TextFold.h"
#include "ValueConversion.h"
#include "platform/OleDate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cond::detail {
namespace {

// One shared Null with static lifetime, so a node can return it by reference without touching the
// caller's scratch variant.
const COleVariant& NullValue() {
    static const COleVariant null = COleVariant::Null();
    return null;
}

// Boolean counts as a whole number here, so True + 1 takes the integer path and gives 0.
bool IsIntType(VARTYPE vt) {
    return vt == VT_I2 || vt == VT_I4 || vt == VT_UI1 || vt == VT_BOOL;
}
// Dates pass as numbers, so Arithmetic has to test for VT_DATE before its general rules. Text does
// not pass, even when it holds digits; callers must parse it first.
bool IsNumeric(VARTYPE vt) {
    return IsIntType(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DECIMAL || vt == VT_DATE;
}

// True is -1, as in VBA, not 1. The 0 for other types is no conversion: callers check the type
// before they rely on the result.
std::int64_t IntOf(const COleVariant& v) {
    switch (v.vt) {
    case VT_I2:
        return v.iVal;
    case VT_I4:
        return v.lVal;
    case VT_UI1:
        return v.bVal;
    case VT_BOOL:
        return v.boolVal ? -1 : 0;
    default:
        return 0;
    }
}

// Whole numbers stay Long while they fit, as Jet widens them.
void SetInt(COleVariant& out, std::int64_t v) {
    // Short and Byte results also come out as Long, so 32767 + 1 gives 32768. Past the Long range
    // the value turns into a Double: 2147483647 + 1 gives 2147483648 as R8.
    if (v >= INT32_MIN && v <= INT32_MAX)
        out = COleVariant::I4(static_cast<std::int32_t>(v));
    else
        out = COleVariant::R8(static_cast<double>(v));
}

// Infinity and NaN become Null, so an overflow or a root of a negative number never reaches later
// comparisons as a number.
void SetDouble(COleVariant& out, double v) {
    if (std::isfinite(v))
        out = COleVariant::R8(v);
    else
        out = COleVariant::Null();
}

// Currency units (1/10000) of an integer or currency value.
__int128 CyUnits(const COleVariant& v) {
    // Only currency and whole types may come here. A Long 2 becomes 20000 units, the same scale as
    // a currency value of 2. The 128-bit type leaves room for sums and products that pass 64 bits.
    return v.vt == VT_CY ? static_cast<__int128>(v.cyVal) : static_cast<__int128>(IntOf(v)) * 10000;
}

// On overflow it returns false and leaves `out` untouched, so the caller can go on to a Double
// result instead.
bool SetCurrency(COleVariant& out, __int128 v) {
    if (v < INT64_MIN || v > INT64_MAX)
        return false;
    out = COleVariant::Currency(static_cast<std::int64_t>(v));
    return true;
}

int Sign(double d) {
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}
template <class T> int Cmp(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

int CompareNumbers(const COleVariant& a, const COleVariant& b) {
    if (IsIntType(a.vt) && IsIntType(b.vt))
        return Cmp(IntOf(a), IntOf(b));
    if ((a.vt == VT_CY || IsIntType(a.vt)) && (b.vt == VT_CY || IsIntType(b.vt)))
        return Cmp(CyUnits(a), CyUnits(b));
    return Sign(*conv::ToDouble(a) - *conv::ToDouble(b));
}

// The view borrows the variant's bytes and is valid only while that variant stays alive and
// unchanged.
std::string_view BytesView(const COleVariant& v) {
    return {reinterpret_cast<const char*>(v.parray.data()), v.parray.size()};
}

// A text against a number or a date: the text's own number or date when it
// has one, otherwise both as texts.
std::optional<int> CompareTextWith(const COleVariant& text, const COleVariant& other) {
    // Against a date the text is tried as a date first and as a plain number second, so both a
    // written date and a bare day number can match.
    std::optional<double> t;
    if (other.vt == VT_DATE) {
        t = conv::ParseDate(text.bstrVal);
        if (!t)
            t = conv::ParseNumber(text.bstrVal);
    } else {
        t = conv::ParseNumber(text.bstrVal);
    }
    if (t)
        return Sign(*t - *conv::ToDouble(other));
    // The text is no number, so the other side is turned into text: "abc" against 5 compares "abc"
    // with "5" and still gets an order rather than Null.
    auto o = conv::ToText(other);
    if (!o)
        return std::nullopt;
    return exprtext::CompareNoCase(text.bstrVal, *o);
}

} // namespace

bool IsNothing(const COleVariant& v) {
    return v.vt == VT_NULL || v.vt == VT_EMPTY;
}

// Any number but zero is true, dates included. For text the words are tried before the number, and
// text that is neither has no truth value, just like Null or a byte array.
std::optional<bool> Truth(const COleVariant& v) {
    if (IsNumeric(v.vt))
        return *conv::ToDouble(v) != 0;
    if (v.vt == VT_BSTR) {
        if (auto b = exprconv::ParseBoolWord(v.bstrVal))
            return b;
        if (auto d = conv::ParseNumber(v.bstrVal))
            return *d != 0;
    }
    return std::nullopt;
}

// The result is -1, 0 or 1 for numbers and byte arrays; for text only the sign should be relied
// on. Two texts compare as texts even if both hold digits, so "10" and "9" are not ordered as 10
// and 9. A number on either side makes the comparison numeric where the text allows it.
std::optional<int> Compare(const COleVariant& a, const COleVariant& b) {
    if (IsNothing(a) || IsNothing(b))
        return std::nullopt;
    if (a.vt == VT_BSTR && b.vt == VT_BSTR)
        return exprtext::CompareNoCase(a.bstrVal, b.bstrVal);
    if (IsNumeric(a.vt) && IsNumeric(b.vt))
        return CompareNumbers(a, b);
    if (a.vt == VT_BSTR && IsNumeric(b.vt))
        return CompareTextWith(a, b);
    if (b.vt == VT_BSTR && IsNumeric(a.vt)) {
        auto c = CompareTextWith(b, a);
        // The operands were swapped for the call, so the sign is turned back.
        if (c)
            return -*c;
        return c;
    }
    if (a.vt == VT_BYTEARRAY && b.vt == VT_BYTEARRAY) {
        // Bytes are compared in order, and a shorter array that is a prefix of the longer one
        // comes first.
        int c = BytesView(a).compare(BytesView(b));
        return Sign(c);
    }
    if (a.vt == VT_BYTEARRAY && b.vt == VT_BSTR)
        return exprtext::CompareNoCase(BytesView(a), b.bstrVal);
    if (a.vt == VT_BSTR && b.vt == VT_BYTEARRAY)
        return exprtext::CompareNoCase(a.bstrVal, BytesView(b));
    return std::nullopt;
}

// The order of the tests matters: Null first, then joining two texts, then reading text as
// numbers, and only then the numeric types. Each path sets `out` or throws DivisionByZero.
void Arithmetic(Arith op, const COleVariant& a0, const COleVariant& b0, COleVariant& out) {
    if (IsNothing(a0) || IsNothing(b0)) {
        out = COleVariant::Null();
        return;
    }
    // With + two texts are joined, so "1" + "2" is "12", while "1" + 2 goes on below and is 3.
    if (op == Arith::Add && a0.vt == VT_BSTR && b0.vt == VT_BSTR) {
        out = COleVariant::Text(a0.bstrVal + b0.bstrVal);
        return;
    }
    // A text takes part as the number it reads as; one that is no number
    // makes the result Null rather than stopping a scan of the table.
    COleVariant ta, tb;
    // The pointers avoid copying operands that are numeric already; only a text is replaced, by a
    // Double held in ta or tb, which must live as long as the pointers.
    const COleVariant* a = &a0;
    const COleVariant* b = &b0;
    if (a->vt == VT_BSTR) {
        auto d = conv::ParseNumber(a->bstrVal);
        if (!d) {
            out = COleVariant::Null();
            return;
        }
        ta = COleVariant::R8(*d);
        a = &ta;
    }
    if (b->vt == VT_BSTR) {
        auto d = conv::ParseNumber(b->bstrVal);
        if (!d) {
            out = COleVariant::Null();
            return;
        }
        tb = COleVariant::R8(*d);
        b = &tb;
    }
    if (!IsNumeric(a->vt) || !IsNumeric(b->vt)) {
        out = COleVariant::Null();
        return;
    }
    const double x = *conv::ToDouble(*a), y = *conv::ToDouble(*b);
    const bool aInt = IsIntType(a->vt), bInt = IsIntType(b->vt);
    const bool aCy = a->vt == VT_CY, bCy = b->vt == VT_CY;
    switch (op) {
    case Arith::Add:
    case Arith::Sub: {
        const bool add = op == Arith::Add;
        // A date plus or minus a number stays a date, but the difference of two dates is a number
        // of days. Results outside the years 100 to 9999 become Null.
        if (a->vt == VT_DATE || b->vt == VT_DATE) {
            double r = add ? x + y : x - y;
            if (!add && a->vt == VT_DATE && b->vt == VT_DATE)
                SetDouble(out, r);
            else if (std::isfinite(r) && r >= -657434.0 && r < 2958466.0)
                out = COleVariant::Date(r);
            else
                out = COleVariant::Null();
            return;
        }
        // Operands have at most 32 bits, so the 64-bit sum or difference cannot overflow before
        // SetInt picks the type.
        if (aInt && bInt) {
            SetInt(out, add ? IntOf(*a) + IntOf(*b) : IntOf(*a) - IntOf(*b));
            return;
        }
        // The addition is exact in 1/10000 units. If the sum does not fit a currency value,
        // SetCurrency refuses and the Double line below takes over.
        if ((aCy || aInt) && (bCy || bInt) &&
            SetCurrency(out, add ? CyUnits(*a) + CyUnits(*b) : CyUnits(*a) - CyUnits(*b)))
            return;
        SetDouble(out, add ? x + y : x - y);
        return;
    }
    case Arith::Mul:
        if (aInt && bInt) {
            SetInt(out, IntOf(*a) * IntOf(*b));
            return;
        }
        // Just one factor is scaled, or the product would be 10000 times too large: currency 1.5
        // times 2 is 15000 * 2 = 30000 units, which is 3. Currency times currency does not come
        // here and gives a Double.
        if (((aCy && bInt) || (aInt && bCy)) &&
            SetCurrency(out, aCy ? CyUnits(*a) * IntOf(*b) : IntOf(*a) * CyUnits(*b)))
            return;
        SetDouble(out, x * y);
        return;
    case Arith::Div:
        // Tested before dividing, since a floating-point division would give infinity or NaN and
        // SetDouble would quietly turn it into Null.
        if (y == 0)
            throw DivisionByZero{};
        SetDouble(out, x / y);
        return;
    case Arith::IntDiv:
    case Arith::Mod: {
        // Both sides are rounded to whole numbers first, as VBA does.
        double rx = exprconv::RoundHalfEven(x), ry = exprconv::RoundHalfEven(y);
        if (ry == 0)
            throw DivisionByZero{};
        // The limit lies just under the largest 64-bit integer, so the casts below stay in range
        // and the quotient cannot overflow.
        if (std::fabs(rx) >= 9.2e18 || std::fabs(ry) >= 9.2e18) {
            out = COleVariant::Null();
            return;
        }
        auto ix = static_cast<std::int64_t>(rx), iy = static_cast<std::int64_t>(ry);
        SetInt(out, op == Arith::IntDiv ? ix / iy : ix % iy);
        return;
    }
    case Arith::Pow:
        // No division by zero is raised here: 0 ^ -1 is infinite and becomes Null through
        // SetDouble.
        SetDouble(out, std::pow(x, y));
        return;
    }
}

// The type is kept where the negated value fits it, except that Short, Byte and Boolean become
// Long. The Long -2147483648 has no positive Long and turns into a Double.
void Negate(const COleVariant& a, COleVariant& out) {
    switch (a.vt) {
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_BOOL:
        SetInt(out, -IntOf(a));
        return;
    case VT_R4:
        out = COleVariant::R4(-a.fltVal);
        return;
    case VT_R8:
        out = COleVariant::R8(-a.dblVal);
        return;
    case VT_CY:
        // The smallest currency value has no positive counterpart in 64 bits, so it leaves as a
        // Double.
        if (a.cyVal == INT64_MIN)
            out = COleVariant::R8(-static_cast<double>(a.cyVal) / 10000.0);
        else
            out = COleVariant::Currency(-a.cyVal);
        return;
    case VT_DATE:
        if (-a.date >= -657434.0 && -a.date < 2958466.0)
            out = COleVariant::Date(-a.date);
        else
            out = COleVariant::Null();
        return;
    case VT_DECIMAL: {
        // Flipping the sign flag keeps all digits, which a trip through Double would not.
        DECIMAL d = a.decVal;
        d.negative = !d.negative;
        out = COleVariant::Decimal(d);
        return;
    }
    case VT_BSTR: {
        auto d = conv::ParseNumber(a.bstrVal);
        if (d)
            out = COleVariant::R8(-*d);
        else
            out = COleVariant::Null();
        return;
    }
    default:
        out = COleVariant::Null();
        return;
    }
}

// Null does not spread as it does with +: the result is Null only if both sides are. A side that
// conv::ToText cannot turn into text adds nothing.
void Concat(const COleVariant& a, const COleVariant& b, COleVariant& out) {
    if (IsNothing(a) && IsNothing(b)) {
        out = COleVariant::Null();
        return;
    }
    CString s;
    if (a.vt == VT_BSTR)
        s = a.bstrVal;
    else if (auto t = conv::ToText(a))
        s = std::move(*t);
    if (b.vt == VT_BSTR)
        s += b.bstrVal;
    else if (auto t = conv::ToText(b))
        s += *t;
    out = COleVariant::Text(std::move(s));
}

// The default for nodes that produce values: the value is built first and then judged by Truth.
// Nodes derived from Logical go the other way round.
int Node::Test(const Row& row) const {
    COleVariant tmp;
    auto t = Truth(Eval(row, tmp));
    return t ? *t : -1;
}

namespace {

// Maps a Test result to a value: 1 to True, 0 to False, negative to Null. It returns the caller's
// own variant, so the reference lives as long as that does.
const COleVariant& SetTri(COleVariant& tmp, int t) {
    tmp = t < 0 ? COleVariant::Null() : COleVariant::Bool(t != 0);
    return tmp;
}

// A node whose value is a truth: Eval is built from Test.
class Logical : public Node {
public:
    // A derived class must override Test. The inherited Node::Test calls Eval, and Eval calls
    // Test, so without the override the two would call each other without end.
    const COleVariant& Eval(const Row& row, COleVariant& tmp) const final { return SetTri(tmp, Test(row)); }
    bool IsLogical() const final { return true; }
};

// A leaf has height 1, so a node over two leaves has height 2.
int HeightOf(std::initializer_list<const Node*> kids) {
    int h = 0;
    for (const Node* k : kids)
        h = std::max(h, k->height);
    return h + 1;
}

bool AllConstant(std::initializer_list<const Node*> kids) {
    return std::all_of(kids.begin(), kids.end(), [](const Node* k) { return k->constant; });
}

class Literal final : public Node {
public:
    explicit Literal(COleVariant v) : m_value(std::move(v)) { constant = true; }
    // Returns the stored value without using the scratch variant, so the reference is valid as
    // long as the tree.
    const COleVariant& Eval(const Row&, COleVariant&) const override { return m_value; }

private:
    COleVariant m_value;
};

// Stays non-constant, the default, so that Fold leaves it alone. A position past the end of the
// row, and a negative index after the cast to size_t, reads as Null.
class Field final : public Node {
public:
    explicit Field(int index) : m_index(static_cast<size_t>(index)) {}
    const COleVariant& Eval(const Row& row, COleVariant&) const override {
        return m_index < row.size() ? row[m_index] : NullValue();
    }

private:
    size_t m_index;
};

template <class Base> class UnaryOf : public Base {
public:
    // The members are read instead of the parameter `a`, which has been moved from and is empty by
    // now.
    explicit UnaryOf(NodePtr a) : m_a(std::move(a)) {
        this->height = HeightOf({m_a.get()});
        this->constant = m_a->constant;
    }

protected:
    NodePtr m_a;
};

class NegateNode final : public UnaryOf<Node> {
public:
    using UnaryOf::UnaryOf;
    const COleVariant& Eval(const Row& row, COleVariant& tmp) const override {
        // The child gets its own scratch, so its value is not overwritten while Negate writes to
        // tmp.
        COleVariant s;
        Negate(m_a->Eval(row, s), tmp);
        return tmp;
    }
};

class NotNode final : public UnaryOf<Logical> {
public:
    using UnaryOf::UnaryOf;
    int Test(const Row& row) const override {
        int t = m_a->Test(row);
        // Not Null is still Null; only a known truth is turned round.
        return t < 0 ? -1 : !t;
    }
};

class IsNullNode final : public UnaryOf<Logical> {
public:
    IsNullNode(NodePtr a, bool negate) : UnaryOf(std::move(a)), m_negate(negate) {}
    int Test(const Row& row) const override {
        COleVariant s;
        // The answer is 0 or 1, never Null, whatever the operand holds.
        return IsNothing(m_a->Eval(row, s)) != m_negate;
    }

private:
    bool m_negate;
};

template <class Base> class BinaryOf : public Base {
public:
    BinaryOf(NodePtr a, NodePtr b) : m_a(std::move(a)), m_b(std::move(b)) {
        this->height = HeightOf({m_a.get(), m_b.get()});
        this->constant = AllConstant({m_a.get(), m_b.get()});
    }

protected:
    NodePtr m_a, m_b;
};

class ArithNode final : public BinaryOf<Node> {
public:
    ArithNode(Arith op, NodePtr a, NodePtr b, int position)
        : BinaryOf(std::move(a), std::move(b)), m_op(op), m_position(position) {}
    const COleVariant& Eval(const Row& row, COleVariant& tmp) const override {
        // Each operand needs its own scratch: with a shared one the right side could overwrite the
        // left before both are used.
        COleVariant sa, sb;
        const COleVariant& a = m_a->Eval(row, sa);
        const COleVariant& b = m_b->Eval(row, sb);
        // The operands are evaluated before the try, so a fault from deeper in the tree passes by
        // with the position its own operator gave it. A fault of this operator starts at 0 and
        // gets the position here; the bare throw sends on the same, changed object.
        try {
            Arithmetic(m_op, a, b, tmp);
        } catch (DivisionByZero& fault) {
            if (fault.position == 0)
                fault.position = m_position;
            throw;
        }
        return tmp;
    }

private:
    Arith m_op;
    int m_position;
};

class ConcatNode final : public BinaryOf<Node> {
public:
    using BinaryOf::BinaryOf;
    const COleVariant& Eval(const Row& row, COleVariant& tmp) const override {
        COleVariant sa, sb;
        Concat(m_a->Eval(row, sa), m_b->Eval(row, sb), tmp);
        return tmp;
    }
};

bool Holds(CompareOp op, int c) {
    switch (op) {
    case CompareOp::Eq:
        return c == 0;
    case CompareOp::Ne:
        return c != 0;
    case CompareOp::Lt:
        return c < 0;
    case CompareOp::Gt:
        return c > 0;
    case CompareOp::Le:
        return c <= 0;
    case CompareOp::Ge:
        return c >= 0;
    }
    return false;
}

class CompareNode final : public BinaryOf<Logical> {
public:
    CompareNode(CompareOp op, NodePtr a, NodePtr b) : BinaryOf(std::move(a), std::move(b)), m_op(op) {}
    int Test(const Row& row) const override {
        COleVariant sa, sb;
        auto c = Compare(m_a->Eval(row, sa), m_b->Eval(row, sb));
        // Without an order the answer is Null for each operator, so both = and <> against Null
        // give -1.
        return c ? Holds(m_op, *c) : -1;
    }

private:
    CompareOp m_op;
};

// And and Or chains are kept flat, so a long list of alternatives does not
// make the tree deep.
class ChainNode final : public Logical {
public:
    ChainNode(LogicOp op, NodePtr a, NodePtr b) : m_op(op) {
        constant = true;
        height = 1;
        Add(std::move(a));
        Add(std::move(b));
    }
    // Also called on a finished chain by MakeLogic, so height and constant are brought up to date
    // with each item: one non-constant item makes the whole chain non-constant.
    void Add(NodePtr n) {
        height = std::max(height, n->height + 1);
        constant = constant && n->constant;
        m_items.push_back(std::move(n));
    }
    LogicOp Op() const { return m_op; }
    // Items are tested from left to right up to the first decisive one, and later items are not
    // evaluated. A division by zero behind that item is therefore not raised.
    int Test(const Row& row) const override {
        const int decisive = m_op == LogicOp::And ? 0 : 1; // False decides an And, True an Or
        bool sawNull = false;
        for (const auto& item : m_items) {
            int t = item->Test(row);
            if (t == decisive)
                return decisive;
            if (t < 0)
                sawNull = true;
        }
        // Null matters only if no item decided: False And Null is False, but True And Null is
        // Null.
        return sawNull ? -1 : !decisive;
    }

private:
    LogicOp m_op;
    std::vector<NodePtr> m_items;
};

class LogicNode final : public BinaryOf<Logical> {
public:
    LogicNode(LogicOp op, NodePtr a, NodePtr b) : BinaryOf(std::move(a), std::move(b)), m_op(op) {}
    int Test(const Row& row) const override {
        // Unlike a chain, both sides are evaluated every time, even where one would settle the
        // answer.
        int x = m_a->Test(row), y = m_b->Test(row);
        switch (m_op) {
        case LogicOp::Xor:
            return x < 0 || y < 0 ? -1 : x != y;
        case LogicOp::Eqv:
            return x < 0 || y < 0 ? -1 : x == y;
        case LogicOp::Imp:
            // Imp can be settled by one known side: False Imp Null and Null Imp True are both
            // True. True Imp Null stays Null.
            if (x == 0 || y == 1)
                return 1;
            return x == 1 && y == 0 ? 0 : -1;
        default:
            return -1;
        }
    }

private:
    LogicOp m_op;
};

class LikeNode final : public BinaryOf<Logical> {
public:
    LikeNode(NodePtr text, NodePtr pattern, bool negate)
        : BinaryOf(std::move(text), std::move(pattern)), m_negate(negate) {
        // A constant pattern is compiled once for all rows. If it is Null, nothing is compiled,
        // and Test finds the Null again and answers -1.
        if (m_b->constant) {
            COleVariant s;
            const COleVariant& p = m_b->Eval({}, s);
            if (auto t = conv::ToText(p); t && !IsNothing(p))
                m_compiled.emplace(*t);
        }
    }
    int Test(const Row& row) const override {
        COleVariant sa;
        const COleVariant& v = m_a->Eval(row, sa);
        // Holds the converted text for as long as `text` points into it, so it must be declared
        // outside the branches.
        std::optional<CString> converted;
        std::string_view text;
        if (v.vt == VT_BSTR)
            text = v.bstrVal;
        else if (!IsNothing(v) && (converted = conv::ToText(v)))
            text = *converted;
        else
            return -1;
        if (m_compiled)
            return m_compiled->Matches(text) != m_negate;
        // The pattern depends on the row, so it is evaluated and compiled anew for each one.
        COleVariant sb;
        const COleVariant& p = m_b->Eval(row, sb);
        auto pattern = IsNothing(p) ? std::nullopt : conv::ToText(p);
        if (!pattern)
            return -1;
        return exprtext::LikePattern(*pattern).Matches(text) != m_negate;
    }

private:
    bool m_negate;
    std::optional<exprtext::LikePattern> m_compiled;
};

class InNode final : public Logical {
public:
    InNode(NodePtr a, std::vector<NodePtr> list, bool negate)
        : m_a(std::move(a)), m_list(std::move(list)), m_negate(negate) {
        height = m_a->height + 1;
        constant = m_a->constant;
        for (const auto& n : m_list) {
            height = std::max(height, n->height + 1);
            constant = constant && n->constant;
        }
    }
    // Follows the rules of a chain of = joined by Or: a match wins even if Null stands earlier in
    // the list. 1 In (2, Null) is Null, since the unknown item might have matched, and Not In is
    // Null then too.
    int Test(const Row& row) const override {
        COleVariant sa;
        const COleVariant& v = m_a->Eval(row, sa);
        if (IsNothing(v))
            return -1;
        bool sawNull = false;
        for (const auto& n : m_list) {
            COleVariant s;
            auto c = Compare(v, n->Eval(row, s));
            if (!c)
                sawNull = true;
            else if (*c == 0)
                return !m_negate;
        }
        return sawNull ? -1 : m_negate;
    }

private:
    NodePtr m_a;
    std::vector<NodePtr> m_list;
    bool m_negate;
};

class BetweenNode final : public Logical {
public:
    BetweenNode(NodePtr a, NodePtr lo, NodePtr hi, bool negate)
        : m_a(std::move(a)), m_lo(std::move(lo)), m_hi(std::move(hi)), m_negate(negate) {
        height = HeightOf({m_a.get(), m_lo.get(), m_hi.get()});
        constant = AllConstant({m_a.get(), m_lo.get(), m_hi.get()});
    }
    // One failed bound settles the answer even if the other is Null: 5 Between 6 And Null is
    // False, while 5 Between 1 And Null is Null. Both bounds are inclusive.
    int Test(const Row& row) const override {
        COleVariant sa, sl, sh;
        const COleVariant& v = m_a->Eval(row, sa);
        auto lo = Compare(v, m_lo->Eval(row, sl));
        auto hi = Compare(v, m_hi->Eval(row, sh));
        // x >= lo And x <= hi, in three-valued logic
        if ((lo && *lo < 0) || (hi && *hi > 0))
            return m_negate;
        if (lo && hi)
            return !m_negate;
        return -1;
    }

private:
    NodePtr m_a, m_lo, m_hi;
    bool m_negate;
};

class IIfNode final : public Node {
public:
    IIfNode(NodePtr c, NodePtr a, NodePtr b) : m_c(std::move(c)), m_a(std::move(a)), m_b(std::move(b)) {
        height = HeightOf({m_c.get(), m_a.get(), m_b.get()});
        constant = AllConstant({m_c.get(), m_a.get(), m_b.get()});
    }
    const COleVariant& Eval(const Row& row, COleVariant& tmp) const override {
        COleVariant s;
        // A Null condition picks the last argument, the same as False.
        auto t = Truth(m_c->Eval(row, s));
        // Only the chosen branch is evaluated; it may fill in our tmp.
        return (t && *t ? m_a : m_b)->Eval(row, tmp);
    }

private:
    NodePtr m_c, m_a, m_b;
};

// Sizes the arrays in CallNode::Eval, which do not check it. It must be no smaller than the
// largest argument count in the function table, now the 4 of InStr.
constexpr int kMaxArgs = 4;

class CallNode final : public Node {
public:
    // A function that is not pure keeps its node from being folded, even without arguments;
    // otherwise the clock would be read once and frozen into the tree.
    CallNode(Function fn, bool pure, std::vector<NodePtr> args) : m_fn(fn), m_args(std::move(args)) {
        constant = pure;
        for (const auto& a : m_args) {
            height = std::max(height, a->height + 1);
            constant = constant && a->constant;
        }
    }
    // All arguments are evaluated before the call, so the second argument of Nz is computed even
    // when the first has a value. IIf has a node of its own for this reason.
    const COleVariant& Eval(const Row& row, COleVariant& tmp) const override {
        COleVariant scratch[kMaxArgs];
        const COleVariant* argv[kMaxArgs];
        const int argc = static_cast<int>(m_args.size());
        for (int i = 0; i < argc; ++i)
            argv[i] = &m_args[i]->Eval(row, scratch[i]);
        m_fn(argv, argc, tmp);
        return tmp;
    }

private:
    Function m_fn;
    std::vector<NodePtr> m_args;
};

} // namespace

NodePtr MakeLiteral(COleVariant value) {
    return std::make_unique<Literal>(std::move(value));
}
NodePtr MakeField(int index) {
    return std::make_unique<Field>(index);
}
NodePtr MakeNegate(NodePtr a) {
    return Fold(std::make_unique<NegateNode>(std::move(a)));
}
NodePtr MakeNot(NodePtr a) {
    return Fold(std::make_unique<NotNode>(std::move(a)));
}
NodePtr MakeArithmetic(Arith op, NodePtr a, NodePtr b, int position) {
    return Fold(std::make_unique<ArithNode>(op, std::move(a), std::move(b), position));
}
NodePtr MakeConcat(NodePtr a, NodePtr b) {
    return Fold(std::make_unique<ConcatNode>(std::move(a), std::move(b)));
}
NodePtr MakeCompare(CompareOp op, NodePtr a, NodePtr b) {
    return Fold(std::make_unique<CompareNode>(op, std::move(a), std::move(b)));
}
NodePtr MakeLogic(LogicOp op, NodePtr a, NodePtr b) {
    if (op == LogicOp::And || op == LogicOp::Or) {
        // Only a chain on the left is extended, which is how a Or b Or c arrives. A chain on the
        // right stays a nested item, with the same result but more height.
        if (auto* chain = dynamic_cast<ChainNode*>(a.get()); chain && chain->Op() == op) {
            chain->Add(std::move(b));
            return Fold(std::move(a));
        }
        return Fold(std::make_unique<ChainNode>(op, std::move(a), std::move(b)));
    }
    return Fold(std::make_unique<LogicNode>(op, std::move(a), std::move(b)));
}
NodePtr MakeIsNull(NodePtr a, bool negate) {
    return Fold(std::make_unique<IsNullNode>(std::move(a), negate));
}
NodePtr MakeLike(NodePtr text, NodePtr pattern, bool negate) {
    return Fold(std::make_unique<LikeNode>(std::move(text), std::move(pattern), negate));
}
NodePtr MakeIn(NodePtr a, std::vector<NodePtr> list, bool negate) {
    return Fold(std::make_unique<InNode>(std::move(a), std::move(list), negate));
}
NodePtr MakeBetween(NodePtr a, NodePtr lo, NodePtr hi, bool negate) {
    return Fold(std::make_unique<BetweenNode>(std::move(a), std::move(lo), std::move(hi), negate));
}
NodePtr MakeIIf(NodePtr c, NodePtr a, NodePtr b) {
    return Fold(std::make_unique<IIfNode>(std::move(c), std::move(a), std::move(b)));
}
NodePtr MakeCall(Function fn, bool pure, std::vector<NodePtr> args) {
    return Fold(std::make_unique<CallNode>(fn, pure, std::move(args)));
}

NodePtr Fold(NodePtr node) {
    // A literal is constant too and is returned as it is, which avoids building a copy of it.
    if (!node->constant || dynamic_cast<Literal*>(node.get()))
        return node;
    COleVariant tmp;
    try {
        // The empty row is enough because a constant node reads no field. The value may lie inside
        // the node itself, so MakeLiteral has to take its copy before the node is destroyed on
        // return.
        const COleVariant& v = node->Eval({}, tmp);
        return MakeLiteral(v);
    } catch (const DivisionByZero&) {
        // Only evaluation may fail: the part may stand in a branch of IIf
        // that is never taken.
        return node;
    }
}

} // namespace cond::detail
