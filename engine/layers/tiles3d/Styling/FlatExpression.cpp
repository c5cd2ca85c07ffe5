#include "Styling/FlatExpression.h"

namespace EXPRNODE {

namespace {

// The in-place computations: operators whose result for these operand kinds
// is a plain number or boolean.
enum FlatFast : uint8_t {
    kFlatNone = 0,
    kFlatSmaller,
    kFlatSmallerEq,
    kFlatLarger,
    kFlatLargerEq,
    kFlatEquals,
    kFlatNotEquals,
    kFlatAnd,
    kFlatOr,
    kFlatNot,
    kFlatPlus,
    kFlatMinus,
    kFlatMultiply,
    kFlatDivide,
    kFlatNegate,
};

uint8_t flatFastOf(const Node& node)
{
    if (node.category != CategoryOperator)
        return kFlatNone;
    if (node.operandCount == 1)
        return node.operatorCode == OpNot ? kFlatNot : node.operatorCode == OpUnaryMinus ? kFlatNegate : kFlatNone;
    if (node.operandCount != 2)
        return kFlatNone;
    switch (node.operatorCode) {
    case OpSmaller: return kFlatSmaller;
    case OpSmallerEq: return kFlatSmallerEq;
    case OpLarger: return kFlatLarger;
    case OpLargerEq: return kFlatLargerEq;
    case OpEquals: return kFlatEquals;
    case OpNotEquals: return kFlatNotEquals;
    case OpAnd: return kFlatAnd;
    case OpOr: return kFlatOr;
    case OpPlus: return kFlatPlus;
    case OpMinus: return kFlatMinus;
    case OpMultiply: return kFlatMultiply;
    case OpDivide: return kFlatDivide;
    default: return kFlatNone;
    }
}

// A slot made as a new node is: what evaluating into a fresh node starts from.
inline void flatClear(Node& slot)
{
    slot.category = CategoryUndefined;
    slot.variableMark = 0;
    slot.nonConstant = 0;
    slot.operatorCode = 0;
    slot.kind = 0;
    slot.v[0] = slot.v[1] = slot.v[2] = slot.v[3] = 0;
    slot.text.clear();
    slot.elements.clear();
}

inline void flatSetBoolean(Node& slot, bool value)
{
    slot.category = CategoryValue;
    slot.kind = KindBoolean;
    slot.v[0] = value ? 1.0 : 0.0;
}

inline void flatSetNumber(Node& slot, double value)
{
    slot.category = CategoryValue;
    slot.kind = KindNumber;
    slot.v[0] = value;
}

// The operator computed in place; false when these operands need the node's
// own code (vectors, string joins, kinds that do not compare).
inline bool flatCompute(uint8_t fast, Node& slot, const Node& a, const Node* b)
{
    switch (fast) {
    case kFlatNot:
        if (a.is(KindBoolean))
            flatSetBoolean(slot, !a.truth());
        return true;
    case kFlatNegate:
        if (!a.is(KindNumber))
            return false;
        flatSetNumber(slot, -a.v[0]);
        return true;
    case kFlatSmaller:
    case kFlatSmallerEq:
    case kFlatLarger:
    case kFlatLargerEq:
        if (a.is(KindNumber) && b->is(KindNumber)) {
            const double x = a.v[0], y = b->v[0];
            flatSetBoolean(slot, fast == kFlatSmaller     ? x < y
                                 : fast == kFlatSmallerEq ? x <= y
                                 : fast == kFlatLarger    ? x > y
                                                          : x >= y);
        }
        return true;
    case kFlatEquals:
    case kFlatNotEquals: {
        if (!a.isValue() || !b->isValue() || a.kind != b->kind)
            return true;  // kinds that cannot be compared: undefined
        bool equal;
        if (a.kind == KindNumber || a.kind == KindBoolean)
            equal = a.v[0] == b->v[0];
        else if (a.kind == KindString)
            equal = a.text == b->text;
        else
            return false;
        flatSetBoolean(slot, fast == kFlatEquals ? equal : !equal);
        return true;
    }
    case kFlatAnd:
    case kFlatOr:
        if (a.is(KindBoolean) && b->is(KindBoolean))
            flatSetBoolean(slot, fast == kFlatAnd ? a.truth() && b->truth() : a.truth() || b->truth());
        return true;
    case kFlatPlus:
    case kFlatMinus:
    case kFlatMultiply:
    case kFlatDivide: {
        if (!a.is(KindNumber) || !b->is(KindNumber))
            return false;
        const double x = a.v[0], y = b->v[0];
        flatSetNumber(slot, fast == kFlatPlus ? x + y : fast == kFlatMinus ? x - y : fast == kFlatMultiply ? x * y : x / y);
        return true;
    }
    default: return false;
    }
}

} // namespace

namespace {

// Read where it is: a missing operand, a constant, or a variable (which only
// ever holds a value or is undefined).
bool flatIsLeaf(const Node* node)
{
    return !node || node->category == CategoryValue || dynamic_cast<const Variable*>(node) != nullptr;
}

// Steps and leaves of a tree, to size the tables before compiling.
void flatCount(const Node* node, size_t& steps, size_t& leaves)
{
    if (flatIsLeaf(node)) {
        ++leaves;
        return;
    }
    if (node->isArrayLiteral() || node->operandCount == 0 || node->operandCount > 4) {
        ++steps;
        return;
    }
    const bool conditional = node->category == CategoryOperator && node->operatorCode == OpConditional &&
                             node->operandCount == 3;
    steps += conditional ? 3 : 1;
    for (int i = 0; i < node->operandCount; ++i)
        flatCount(node->operands[i].get(), steps, leaves);
}

} // namespace

FlatProgram::FlatProgram(const NodePtr& tree) : tree_(tree)
{
    size_t steps = 0, leaves = 0;
    flatCount(tree.get(), steps, leaves);
    steps_.reserve(steps);
    // One slot per step, and after them the value of a missing operand
    // (kept in the table so that a moved program still points at it).
    slots_.resize(steps + 1);
    slots_.back().setUndefined();
    values_.assign(steps + leaves, nullptr);
    root_ = compile(tree.get());
    // An operator's value is always its own slot; only a conditional's entry
    // changes while running.
    for (size_t i = 0; i < steps_.size(); ++i)
        values_[i] = &slots_[i];
}

uint32_t FlatProgram::add(const Step& step)
{
    steps_.push_back(step);
    return static_cast<uint32_t>(steps_.size() - 1);
}

const Node* const* FlatProgram::compile(const Node* node)
{
    // Constants and variables are read where they are: a variable holds a
    // value or is undefined, and a constant never changes. A missing operand
    // reads as undefined.
    if (flatIsLeaf(node)) {
        const Node*& entry = values_[slots_.size() - 1 + leaves_++];
        entry = node ? node : &slots_.back();
        if (dynamic_cast<const Variable*>(node))
            variables_.push_back(node);
        return &entry;
    }
    Step step;
    step.node = node;
    // Whatever evaluates without operands of its own (array literals,
    // postfix programs, functions without arguments) evaluates as a tree.
    if (node->isArrayLiteral() || node->operandCount == 0 || node->operandCount > 4) {
        step.kind = Evaluate;
        return &values_[add(step)];
    }
    if (node->category == CategoryOperator && node->operatorCode == OpConditional && node->operandCount == 3) {
        // condition, Branch, true branch, Move, false branch, Move.
        step.kind = Branch;
        step.args[0] = compile(node->operands[0].get());
        const uint32_t branch = add(step);
        Step move;
        move.kind = Move;
        move.target = branch;
        move.args[0] = compile(node->operands[1].get());
        const uint32_t firstMove = add(move);
        steps_[branch].next = static_cast<uint32_t>(steps_.size());
        move.args[0] = compile(node->operands[2].get());
        const uint32_t secondMove = add(move);
        const auto end = static_cast<uint32_t>(steps_.size());
        steps_[firstMove].next = end;
        steps_[secondMove].next = end;
        // A condition that is not a boolean leaves the conditional undefined.
        steps_[branch].target = end;
        return &values_[branch];
    }
    step.kind = Apply;
    step.count = static_cast<uint8_t>(node->operandCount);
    step.fast = flatFastOf(*node);
    for (int i = 0; i < step.count; ++i)
        step.args[i] = compile(node->operands[i].get());
    return &values_[add(step)];
}

const Node& FlatProgram::run()
{
    const size_t n = steps_.size();
    size_t i = 0;
    while (i < n) {
        Step& s = steps_[i];
        Node& slot = slots_[i];
        switch (s.kind) {
        case Apply: {
            ++i;
            const Node* a = *s.args[0];
            const Node* b = s.count > 1 ? *s.args[1] : nullptr;
            bool defined = !a->isUndefined() && (!b || !b->isUndefined());
            for (int k = 2; k < s.count; ++k)
                defined = defined && !(*s.args[k])->isUndefined();
            if (s.fast) {
                // The slot as a new node is, as far as these results show.
                if (s.dirty) {
                    flatClear(slot);
                    s.dirty = false;
                }
                slot.category = CategoryUndefined;
                slot.kind = 0;
                slot.v[0] = 0;
                if (!defined || flatCompute(s.fast, slot, *a, b))
                    break;
            }
            flatClear(slot);
            s.dirty = true;
            if (!defined)
                break;
            const Node* operands[4] = {a, b, s.count > 2 ? *s.args[2] : nullptr, s.count > 3 ? *s.args[3] : nullptr};
            for (int k = 0; k < s.count; ++k)
                for (const Node* variable : variables_)
                    if (operands[k] == variable) {
                        flatClear(copies_[k]);
                        Node::assignValue(copies_[k], *variable);
                        operands[k] = &copies_[k];
                        break;
                    }
            a = operands[0];
            b = operands[1];
            switch (s.count) {
            case 1: s.node->apply1(slot, *a); break;
            case 2: s.node->apply2(slot, *a, *b); break;
            case 3: s.node->apply3(slot, *a, *b, *operands[2]); break;
            default: s.node->apply4(slot, *a, *b, *operands[2], *operands[3]); break;
            }
            break;
        }
        case Evaluate:
            flatClear(slot);
            s.node->evaluate(slot, nullptr);
            ++i;
            break;
        case Branch: {
            const Node* condition = *s.args[0];
            if (!condition->is(KindBoolean)) {
                flatClear(slot);
                values_[i] = &slot;
                i = s.target;
            } else {
                i = condition->truth() ? i + 1 : s.next;
            }
            break;
        }
        case Move:
            values_[s.target] = *s.args[0];
            i = s.next;
            break;
        }
    }
    return **root_;
}

} // namespace EXPRNODE
