#pragma once
// The compiled form of an expression: a tree of nodes, field references
// bound to their positions. A node hands back a reference to the row's own
// value or to a literal where it can, so that comparing a field with a
// constant copies nothing.
#include "Like.h"
#include "platform/OleVariant.h"

#include <memory>
#include <optional>
#include <vector>

namespace cond::detail {

using Row = std::vector<COleVariant>;

class Node {
public:
    virtual ~Node() = default;
    // The value for one row: a reference to the row, to the node's own
    // data or to `tmp`, which the node may fill in.
    virtual const COleVariant& Eval(const Row& row, COleVariant& tmp) const = 0;
    // The value's truth: 1 true, 0 false, -1 Null or no truth value.
    // Logical nodes answer without building a value.
    virtual int Test(const Row& row) const;
    // Always Boolean or Null, so that Test is the whole answer.
    virtual bool IsLogical() const { return false; }

    bool constant = false; // depends neither on the row nor on the clock
    int height = 1;        // of the subtree; bounds the evaluation's recursion
};
using NodePtr = std::unique_ptr<Node>;

// Value rules shared by the nodes and the functions. Null and Empty are
// both "no value".
bool IsNothing(const COleVariant& v);
std::optional<bool> Truth(const COleVariant& v);
// nullopt when either side is Null or the two cannot be compared.
std::optional<int> Compare(const COleVariant& a, const COleVariant& b);

// A division (/, \ or Mod) by zero, which Jet reports as an error rather
// than a value. Arithmetic throws it; the operator's node adds where it
// stands in the expression (1-based), and the condition turns it into the
// CDaoException that names the expression.
struct DivisionByZero {
    int position = 0;
};

enum class Arith : char { Add = '+', Sub = '-', Mul = '*', Div = '/', IntDiv = '\\', Mod = '%', Pow = '^' };
void Arithmetic(Arith op, const COleVariant& a, const COleVariant& b, COleVariant& out);
void Negate(const COleVariant& a, COleVariant& out);
void Concat(const COleVariant& a, const COleVariant& b, COleVariant& out);

enum class CompareOp { Eq, Ne, Lt, Gt, Le, Ge };
enum class LogicOp { And, Or, Xor, Eqv, Imp };

NodePtr MakeLiteral(COleVariant value);
NodePtr MakeField(int index);
NodePtr MakeNegate(NodePtr a);
NodePtr MakeNot(NodePtr a);
NodePtr MakeArithmetic(Arith op, NodePtr a, NodePtr b, int position = 0);
NodePtr MakeConcat(NodePtr a, NodePtr b);
NodePtr MakeCompare(CompareOp op, NodePtr a, NodePtr b);
NodePtr MakeLogic(LogicOp op, NodePtr a, NodePtr b);
NodePtr MakeIsNull(NodePtr a, bool negate);
NodePtr MakeLike(NodePtr text, NodePtr pattern, bool negate);
NodePtr MakeIn(NodePtr a, std::vector<NodePtr> list, bool negate);
NodePtr MakeBetween(NodePtr a, NodePtr lo, NodePtr hi, bool negate);
NodePtr MakeIIf(NodePtr c, NodePtr a, NodePtr b);

using Function = void (*)(const COleVariant* const* argv, int argc, COleVariant& out);
NodePtr MakeCall(Function fn, bool pure, std::vector<NodePtr> args);

// A constant subtree becomes the literal of its value.
NodePtr Fold(NodePtr node);

} // namespace cond::detail
