#include "Styling/FlatExpression.h"

#include <cstddef>
#include <string>

namespace EXPRNODE {

__attribute__((noinline)) void releaseVariableContent(Variable& variable)
{
    if (!variable.text.empty())
        variable.text.clear();
    if (!variable.elements.empty())
        variable.elements.clear();
}

namespace {

using FlatRegister = FlatProgram::Register;
using FlatStep = FlatProgram::Step;

// Step codes. The operators from kFlatSmaller on are computed on the
// registers for the operand kinds they know; arithmetic and equality of
// other kinds (vectors, string joins, arrays, null) fall back to the node's
// own code.
enum FlatCode : uint8_t {
    kFlatApply,     // the operator's or function's own code
    kFlatEvaluate,  // a subtree evaluated as a tree
    kFlatBranch,
    kFlatMove,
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
    kFlatSmallerConstant,  // the comparisons with a constant number on the right
    kFlatSmallerEqConstant,
    kFlatLargerConstant,
    kFlatLargerEqConstant,
    kFlatEqualsText,  // equality with a constant string
    kFlatNotEqualsText,
    kFlatClamp,  // clamp(x, lo, hi) of three numbers
    kFlatMix,    // mix(x, y, a) of numbers or vectors of one kind
    // A style program's own steps.
    kFlatStore,  // a define's value into its variable, whose register reloads
    kFlatTest,   // a condition that is not true goes on at next
    kFlatPick,   // a value of the kind in count is the choice: on at target
    kFlatStop,   // a show choice of false ends the run
    kFlatShow,   // a show tree's value: false ends the run, anything else shows
    // The comparisons with a constant number and the text equalities whose
    // operand is a variable, read from the variable (in node) itself.
    kFlatSmallerVariable,
    kFlatSmallerEqVariable,
    kFlatLargerVariable,
    kFlatLargerEqVariable,
    kFlatEqualsTextVariable,
    kFlatNotEqualsTextVariable,
    // A condition's comparison with a constant number and its test in one:
    // a number that compares true goes on, anything else at next.
    kFlatTestSmaller,
    kFlatTestSmallerEq,
    kFlatTestLarger,
    kFlatTestLargerEq,
    kFlatTestSmallerVariable,
    kFlatTestSmallerEqVariable,
    kFlatTestLargerVariable,
    kFlatTestLargerEqVariable,
    kFlatShowAnd,  // a show tree "a && b": false ends the run, anything else shows
    // A define that compares a variable with a constant number, stored as
    // it is computed (its variable in text).
    kFlatStoreSmaller,
    kFlatStoreSmallerEq,
    kFlatStoreLarger,
    kFlatStoreLargerEq,
    kFlatMixConstant,  // mix of two constant vectors of one kind
    // Arithmetic of a variable (in text) and a constant number.
    kFlatPlusVariable,
    kFlatMinusVariable,
    kFlatMultiplyVariable,
    kFlatDivideVariable,
    // A show tree "a && b" whose b compares a variable (in node) with a
    // constant number, computed in the step.
    kFlatShowAndSmaller,
    kFlatShowAndSmallerEq,
    kFlatShowAndLarger,
    kFlatShowAndLargerEq,
    kFlatEnd,  // the last step of a program that has any
};

bool flatIsStore(uint8_t code)
{
    return code == kFlatStore || (code >= kFlatStoreSmaller && code <= kFlatStoreLargerEq);
}

// The variable read in place of the register by a step of the kinds above.
bool flatReadsVariable(uint8_t code)
{
    return (code >= kFlatSmallerVariable && code <= kFlatNotEqualsTextVariable) ||
           (code >= kFlatTestSmallerVariable && code <= kFlatTestLargerEqVariable) ||
           (code >= kFlatStoreSmaller && code <= kFlatStoreLargerEq) ||
           (code >= kFlatPlusVariable && code <= kFlatDivideVariable);
}

// The function codes of clamp and mix.
constexpr uint8_t kFlatClampFunction = 30;
constexpr uint8_t kFlatMixFunction = 31;

uint8_t flatCodeOf(const Node& node)
{
    if (node.category == CategoryFunction && node.operandCount == 3)
        return node.kind == kFlatClampFunction ? kFlatClamp : node.kind == kFlatMixFunction ? kFlatMix : kFlatApply;
    if (node.category != CategoryOperator)
        return kFlatApply;
    if (node.operandCount == 1)
        return node.operatorCode == OpNot ? kFlatNot : node.operatorCode == OpUnaryMinus ? kFlatNegate : kFlatApply;
    if (node.operandCount != 2)
        return kFlatApply;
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
    default: return kFlatApply;
    }
}

// A value written in the tree itself (a variable is a value only while bound).
bool flatIsConstant(const Node* node)
{
    return node && node->category == CategoryValue && !dynamic_cast<const Variable*>(node);
}

bool flatIsVariable(const Node* node)
{
    return node && dynamic_cast<const Variable*>(node) != nullptr;
}

// A comparison or equality whose one operand is a constant reads that
// operand from the step: the same result with fewer checks.
void flatSpecialise(FlatStep& step, const Node& op)
{
    const Node* left = op.operands[0].get();
    const Node* right = op.operands[1].get();
    const uint8_t comparisons[] = {kFlatSmaller, kFlatSmallerEq, kFlatLarger, kFlatLargerEq};
    for (uint8_t i = 0; i < 4; ++i) {
        if (step.code == comparisons[i] && flatIsConstant(right) && right->kind == KindNumber) {
            step.code = static_cast<uint8_t>(kFlatSmallerConstant + i);
            step.constant = right->v[0];
            if (flatIsVariable(left)) {
                step.code = static_cast<uint8_t>(kFlatSmallerVariable + i);
                step.node = left;
            }
            return;
        }
    }
    if (step.code != kFlatEquals && step.code != kFlatNotEquals)
        return;
    const bool leftText = flatIsConstant(left) && left->kind == KindString;
    const bool rightText = flatIsConstant(right) && right->kind == KindString;
    if (!leftText && !rightText)
        return;
    // Equality is symmetric: the other operand goes first, the constant
    // string into the step.
    const Node* operand = rightText ? left : right;
    if (flatIsVariable(operand)) {
        step.code = step.code == kFlatEquals ? kFlatEqualsTextVariable : kFlatNotEqualsTextVariable;
        step.node = operand;
    } else {
        step.code = step.code == kFlatEquals ? kFlatEqualsText : kFlatNotEqualsText;
    }
    if (!rightText)
        step.args[0] = step.args[1];
    step.text = rightText ? right : left;
}

bool flatIsAnd(const Node* node)
{
    return node && node->category == CategoryOperator && node->operatorCode == OpAnd && node->operandCount == 2;
}

// Whether a step reads a register (before linking).
bool flatReads(const FlatStep& step, uint32_t reg)
{
    switch (step.code) {
    case kFlatEvaluate:
    case kFlatEnd: return false;
    case kFlatBranch:
    case kFlatMove:
    case kFlatStore:
    case kFlatTest:
    case kFlatPick:
    case kFlatStop:
    case kFlatShow:
    case kFlatTestSmaller:
    case kFlatTestSmallerEq:
    case kFlatTestLarger:
    case kFlatTestLargerEq: return step.args[0] == reg;
    case kFlatShowAnd: return step.args[0] == reg || step.args[1] == reg;
    case kFlatShowAndSmaller:
    case kFlatShowAndSmallerEq:
    case kFlatShowAndLarger:
    case kFlatShowAndLargerEq: return step.args[0] == reg;
    default:
        if (flatReadsVariable(step.code))
            return false;
        for (int k = 0; k < step.count && k < 4; ++k)
            if (step.args[k] == reg)
                return true;
        return false;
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

// The register of a value held by a node.
inline void flatHold(FlatRegister& r, const Node* node, bool variable)
{
    r.node = node;
    r.variable = variable;
    if (node->category == CategoryValue && (node->kind == KindNumber || node->kind == KindBoolean)) {
        r.tag = node->kind == KindNumber ? FlatProgram::TagNumber : FlatProgram::TagBoolean;
        r.v = node->v[0];
    } else {
        r.tag = node->category == CategoryUndefined ? FlatProgram::TagUndefined : FlatProgram::TagNode;
    }
}

inline void flatSet(FlatRegister& r, uint8_t tag, double v)
{
    r.tag = tag;
    r.v = v;
    r.node = nullptr;
    r.variable = false;
}

// The step at a byte offset of a linked step's jump.
inline const FlatStep* flatStepAt(const FlatStep* steps, uint32_t offset)
{
    return reinterpret_cast<const FlatStep*>(reinterpret_cast<const char*>(steps) + offset);
}

// The register at a byte offset of a linked step.
inline FlatRegister& flatAt(FlatRegister* regs, uint32_t offset)
{
    return *reinterpret_cast<FlatRegister*>(reinterpret_cast<char*>(regs) + offset);
}

// Field by field: a register is read as it was written, which keeps the
// processor from waiting on one wide load over several narrow stores.
inline void flatCopy(FlatRegister& out, const FlatRegister& in)
{
    out.v = in.v;
    out.node = in.node;
    out.tag = in.tag;
    out.variable = in.variable;
}

inline void flatUndefined(FlatRegister& r)
{
    r.tag = FlatProgram::TagUndefined;
    r.node = nullptr;
    r.variable = false;
}

// Read where it is: a missing operand, a constant, or a variable (which only
// ever holds a value or is undefined).
bool flatIsLeaf(const Node* node)
{
    return !node || node->category == CategoryValue || dynamic_cast<const Variable*>(node) != nullptr;
}

// Slots of a tree's steps that run a node's own code, to size the table
// before compiling.
size_t flatCountSlots(const Node* node)
{
    if (flatIsLeaf(node))
        return 0;
    if (node->isArrayLiteral() || node->operandCount == 0 || node->operandCount > 4)
        return 1;
    size_t slots = 1;
    for (int i = 0; i < node->operandCount; ++i)
        slots += flatCountSlots(node->operands[i].get());
    return slots;
}

} // namespace

FlatProgram::FlatProgram(const NodePtr& tree) : tree_(tree)
{
    // The steps' slots, the node of an in-place result, the undefined node.
    slots_.resize(flatCountSlots(tree.get()) + 2);
    for (Node& slot : slots_)
        slot.setUndefined();
    root_ = compile(tree.get());
    if (!steps_.empty())
        steps_.emplace_back().code = kFlatEnd;
    dropUnreadLoads();
    linkSteps();
}

FlatProgram::FlatProgram(const StyleTrees& style)
{
    size_t slots = 2;
    for (const StyleTrees::Define& define : style.defines)
        slots += flatCountSlots(define.tree.get());
    slots += flatCountSlots(style.show.get()) + flatCountSlots(style.color.get());
    for (const auto* conditions : {&style.showConditions, &style.colorConditions})
        for (const StyleTrees::Condition& c : *conditions)
            slots += flatCountSlots(c.condition.get()) + flatCountSlots(c.value.get());
    slots_.resize(slots);
    for (Node& slot : slots_)
        slot.setUndefined();

    // Each define's variable has its register before anything reads it, so
    // that storing the define's value reloads it for whatever follows.
    for (const StyleTrees::Define& define : style.defines)
        variableRegister(define.variable.get());
    for (const StyleTrees::Define& define : style.defines) {
        Step store;
        store.code = kFlatStore;
        const Node* tree = define.tree.get();
        if (tree && tree->category == CategoryOperator && tree->operandCount == 2) {
            Step probe;
            probe.code = flatCodeOf(*tree);
            flatSpecialise(probe, *tree);
            if (probe.code >= kFlatSmallerVariable && probe.code <= kFlatLargerEqVariable) {
                store.code = static_cast<uint8_t>(kFlatStoreSmaller + (probe.code - kFlatSmallerVariable));
                store.constant = probe.constant;
                store.node = probe.node;
                store.text = define.variable.get();
            }
        }
        if (store.code == kFlatStore) {
            store.args[0] = compile(tree);
            store.node = define.variable.get();
        }
        store.result = variableRegister(define.variable.get());
        steps_.push_back(store);
    }

    // One choice: the main tree, then each condition whose trees both
    // exist; what none of them gives is the fallback register's value. A
    // constant condition or value is decided here: a true condition needs
    // no test, a false one nothing at all; a constant of the choice's kind
    // is a move, and one reached without a test ends the choice.
    auto choose = [this](const NodePtr& main, const std::vector<StyleTrees::Condition>& conditions, uint8_t kind,
                         uint32_t out, uint32_t fallback) {
        auto constant = [](const Node* node) {
            return node && node->category == CategoryValue && !dynamic_cast<const Variable*>(node);
        };
        std::vector<size_t> picks, moves;
        bool reached = true;
        auto pick = [&](const Node* value, bool tested) {
            Step step;
            step.args[0] = compile(value);
            step.result = out;
            if (constant(value)) {
                if (value->kind != kind)
                    return;
                step.code = kFlatMove;
                steps_.push_back(step);
                moves.push_back(steps_.size() - 1);
                reached = tested;
                return;
            }
            step.code = kFlatPick;
            step.count = kind;
            steps_.push_back(step);
            picks.push_back(steps_.size() - 1);
        };
        if (main)
            pick(main.get(), false);
        for (const StyleTrees::Condition& c : conditions) {
            if (!reached)
                break;
            if (!c.condition || !c.value)
                continue;
            const Node* condition = c.condition.get();
            if (constant(condition)) {
                if (condition->kind == KindBoolean && condition->v[0] != 0.0)
                    pick(c.value.get(), false);
                continue;
            }
            std::vector<size_t> tests;
            compileTest(condition, tests);
            pick(c.value.get(), true);
            for (size_t at : tests)
                steps_[at].next = static_cast<uint32_t>(steps_.size());
        }
        if (reached) {
            Step move;
            move.code = kFlatMove;
            move.result = out;
            move.args[0] = fallback;
            move.next = static_cast<uint32_t>(steps_.size() + 1);
            steps_.push_back(move);
        }
        const auto end = static_cast<uint32_t>(steps_.size());
        for (size_t at : picks)
            steps_[at].target = end;
        for (size_t at : moves)
            steps_[at].next = end;
    };
    showOut_ = addRegister();
    const uint32_t shown = addRegister();
    flatSet(registers_[shown], TagBoolean, 1.0);
    Step stop;
    if (style.show && !flatIsConstant(style.show.get()) && style.showConditions.empty()) {
        // One show tree alone: its value decides in the step that stops.
        flatSet(registers_[showOut_], TagBoolean, 1.0);
        const Node* show = style.show.get();
        if (flatIsAnd(show)) {
            // "a && b" decides in the same step, as its value would; b's
            // comparison of a variable with a constant is made there too.
            stop.code = kFlatShowAnd;
            stop.args[0] = compile(show->operands[0].get());
            const Node* right = show->operands[1].get();
            if (right && right->category == CategoryOperator && right->operandCount == 2) {
                Step probe;
                probe.code = flatCodeOf(*right);
                flatSpecialise(probe, *right);
                if (probe.code >= kFlatSmallerVariable && probe.code <= kFlatLargerEqVariable) {
                    stop.code = static_cast<uint8_t>(kFlatShowAndSmaller + (probe.code - kFlatSmallerVariable));
                    stop.constant = probe.constant;
                    stop.node = probe.node;
                }
            }
            if (stop.code == kFlatShowAnd)
                stop.args[1] = compile(right);
        } else {
            stop.code = kFlatShow;
            stop.args[0] = compile(show);
        }
        stop.result = showOut_;
    } else {
        choose(style.show, style.showConditions, KindBoolean, showOut_, shown);
        stop.code = kFlatStop;
        stop.args[0] = showOut_;
    }
    steps_.push_back(stop);
    colorOut_ = addRegister();
    const uint32_t white = addRegister();
    flatUndefined(registers_[white]);
    choose(style.color, style.colorConditions, KindVec4, colorOut_, white);
    steps_.emplace_back().code = kFlatEnd;
    root_ = showOut_;
    dropUnreadLoads();
    linkSteps();
}

void FlatProgram::compileTest(const Node* condition, std::vector<size_t>& tests)
{
    // "a && b" is true only where both are: each is tested in turn, and
    // nothing after a failed test is computed (evaluation has no effects).
    if (flatIsAnd(condition)) {
        compileTest(condition->operands[0].get(), tests);
        compileTest(condition->operands[1].get(), tests);
        return;
    }
    Step test;
    test.code = kFlatTest;
    if (condition && condition->category == CategoryOperator && condition->operandCount == 2) {
        // A comparison with a constant number is tested where it is made.
        Step probe;
        probe.code = flatCodeOf(*condition);
        flatSpecialise(probe, *condition);
        if (probe.code >= kFlatSmallerConstant && probe.code <= kFlatLargerEqConstant)
            test.code = static_cast<uint8_t>(kFlatTestSmaller + (probe.code - kFlatSmallerConstant));
        else if (probe.code >= kFlatSmallerVariable && probe.code <= kFlatLargerEqVariable)
            test.code = static_cast<uint8_t>(kFlatTestSmallerVariable + (probe.code - kFlatSmallerVariable));
        if (test.code != kFlatTest) {
            test.constant = probe.constant;
            test.node = probe.node;
            test.args[0] = compile(condition->operands[0].get());
        }
    }
    if (test.code == kFlatTest)
        test.args[0] = compile(condition);
    steps_.push_back(test);
    tests.push_back(steps_.size() - 1);
}

void FlatProgram::dropUnreadLoads()
{
    // A variable that only steps reading it in place use, or a define's
    // variable whose value is stored before anything reads it, needs no
    // loading when the run starts.
    for (size_t i = 0; i < loads_.size();) {
        const uint32_t reg = loads_[i].reg;
        size_t at = 0;
        while (at < steps_.size() && !(flatIsStore(steps_[at].code) && steps_[at].result == reg) &&
               !flatReads(steps_[at], reg))
            ++at;
        const bool unread = at == steps_.size() && reg != root_;
        if (unread || (at < steps_.size() && flatIsStore(steps_[at].code) && !flatReads(steps_[at], reg)))
            loads_.erase(loads_.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void FlatProgram::linkSteps()
{
    // From register numbers to byte offsets into the table, which the run
    // adds to its base without scaling.
    for (Step& step : steps_) {
        step.result *= static_cast<uint32_t>(sizeof(Register));
        for (uint32_t& arg : step.args)
            arg *= static_cast<uint32_t>(sizeof(Register));
    }
    for (Load& load : loads_)
        load.reg *= static_cast<uint32_t>(sizeof(Register));
    // Jumps as byte offsets too.
    for (Step& step : steps_) {
        step.next *= static_cast<uint32_t>(sizeof(Step));
        step.target *= static_cast<uint32_t>(sizeof(Step));
    }
}

uint32_t FlatProgram::variableRegister(const Node* variable)
{
    // One register per variable: no step writes it but a define's store.
    for (const Load& load : loads_)
        if (load.variable == variable)
            return load.reg;
    const uint32_t r = addRegister();
    // A program of this variable alone hands the variable out as it is.
    registers_[r].node = variable;
    registers_[r].variable = true;
    loads_.push_back({r, variable});
    return r;
}

uint32_t FlatProgram::addRegister()
{
    registers_.emplace_back();
    return static_cast<uint32_t>(registers_.size() - 1);
}

uint32_t FlatProgram::compile(const Node* node)
{
    // A missing operand reads as undefined, a constant is loaded once, a
    // variable is read when the step that needs it runs.
    if (!node) {
        const uint32_t r = addRegister();
        registers_[r].node = &slots_.back();
        return r;
    }
    if (dynamic_cast<const Variable*>(node))
        return variableRegister(node);
    if (node->category == CategoryValue) {
        const uint32_t r = addRegister();
        flatHold(registers_[r], node, false);
        return r;
    }
    Step step;
    step.node = node;
    // Whatever evaluates without operands of its own (array literals,
    // postfix programs, functions without arguments) evaluates as a tree.
    if (node->isArrayLiteral() || node->operandCount == 0 || node->operandCount > 4) {
        step.code = kFlatEvaluate;
        step.slot = slotsUsed_++;
        step.result = addRegister();
        steps_.push_back(step);
        return step.result;
    }
    if (node->category == CategoryOperator && node->operatorCode == OpConditional && node->operandCount == 3) {
        // condition, Branch, true branch, Move, false branch, Move.
        const uint32_t condition = compile(node->operands[0].get());
        const uint32_t result = addRegister();
        step.code = kFlatBranch;
        step.args[0] = condition;
        step.result = result;
        steps_.push_back(step);
        const auto branch = static_cast<uint32_t>(steps_.size() - 1);
        Step move;
        move.code = kFlatMove;
        move.result = result;
        move.args[0] = compile(node->operands[1].get());
        steps_.push_back(move);
        const auto firstMove = static_cast<uint32_t>(steps_.size() - 1);
        steps_[branch].next = static_cast<uint32_t>(steps_.size());
        move.args[0] = compile(node->operands[2].get());
        steps_.push_back(move);
        const auto secondMove = static_cast<uint32_t>(steps_.size() - 1);
        const auto end = static_cast<uint32_t>(steps_.size());
        steps_[firstMove].next = end;
        steps_[secondMove].next = end;
        // A condition that is not a boolean leaves the conditional undefined.
        steps_[branch].target = end;
        return result;
    }
    step.count = static_cast<uint8_t>(node->operandCount);
    step.code = flatCodeOf(*node);
    for (int i = 0; i < step.count; ++i)
        step.args[i] = compile(node->operands[i].get());
    step.result = addRegister();
    step.slot = slotsUsed_++;
    if (step.count == 2)
        flatSpecialise(step, *node);
    const Node* left = node->operands[0].get();
    const Node* right = node->operands[1].get();
    if (step.code >= kFlatPlus && step.code <= kFlatDivide && flatIsVariable(left) && flatIsConstant(right) &&
        right->kind == KindNumber) {
        // The step's node stays the operator's, for other kinds of value.
        step.code = static_cast<uint8_t>(kFlatPlusVariable + (step.code - kFlatPlus));
        step.text = left;
    }
    const Node* mixFrom = node->operands[0].get();
    const Node* mixTo = node->operands[1].get();
    if (step.code == kFlatMix && flatIsConstant(mixFrom) && flatIsConstant(mixTo) && mixFrom->isVector() &&
        mixTo->kind == mixFrom->kind)
        step.code = kFlatMixConstant;
    steps_.push_back(step);
    return step.result;
}

const Node& FlatProgram::slowApply(const Step& step)
{
    Node& slot = slots_[step.slot];
    flatClear(slot);
    const Node* operands[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < step.count; ++k) {
        const Register& r = flatAt(registers_.data(), step.args[k]);
        if (r.tag == TagUndefined)
            return slot;
        if (r.node && !r.variable) {
            operands[k] = r.node;
        } else {
            // A variable's value as a copy; a number or boolean computed in
            // place as the new node it stands for.
            Node& copy = copies_[k];
            flatClear(copy);
            if (r.node) {
                Node::assignValue(copy, *r.node);
            } else {
                copy.category = CategoryValue;
                copy.kind = r.tag == TagNumber ? KindNumber : KindBoolean;
                copy.v[0] = r.v;
            }
            operands[k] = &copy;
        }
    }
    switch (step.count) {
    case 1: step.node->apply1(slot, *operands[0]); break;
    case 2: step.node->apply2(slot, *operands[0], *operands[1]); break;
    case 3: step.node->apply3(slot, *operands[0], *operands[1], *operands[2]); break;
    default: step.node->apply4(slot, *operands[0], *operands[1], *operands[2], *operands[3]); break;
    }
    return slot;
}

const Node& FlatProgram::runSteps()
{
    execute();
    const Register& r = registers_[root_];
    if (r.node)
        return *r.node;
    // A number, boolean or undefined computed in place, as a new node.
    Node& result = slots_[slots_.size() - 2];
    result.category = r.tag == TagUndefined ? CategoryUndefined : CategoryValue;
    result.kind = r.tag == TagNumber ? KindNumber : r.tag == TagBoolean ? KindBoolean : 0;
    result.v[0] = r.tag == TagUndefined ? 0.0 : r.v;
    return result;
}

// The steps' own code, by kind of step: each writes the step's result
// register (or picks the step to go on with) as execute's dispatch hands it
// over. Always inlined into execute, whose threaded dispatch would otherwise
// pay a call per step.
#define FLAT_STEP_CODE inline __attribute__((always_inline))

namespace {

// Comparisons of two numbers, and of a number with the step's constant.
template <class Compare>
FLAT_STEP_CODE void flatCompareStep(const FlatStep& s, FlatRegister* regs, Compare compare)
{
    const FlatRegister& x = flatAt(regs, s.args[0]);
    const FlatRegister& y = flatAt(regs, s.args[1]);
    if (x.tag == FlatProgram::TagNumber && y.tag == FlatProgram::TagNumber)
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, compare(x.v, y.v) ? 1.0 : 0.0);
    else
        flatUndefined(flatAt(regs, s.result));
}

template <class Compare>
FLAT_STEP_CODE void flatCompareConstantStep(const FlatStep& s, FlatRegister* regs, Compare compare)
{
    const FlatRegister& x = flatAt(regs, s.args[0]);
    if (x.tag == FlatProgram::TagNumber)
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, compare(x.v, s.constant) ? 1.0 : 0.0);
    else
        flatUndefined(flatAt(regs, s.result));
}

// A variable's value read in place, as its loaded register would give it.
inline bool flatVariableNumber(const Node& x)
{
    return x.category == CategoryValue && x.kind == KindNumber;
}

template <class Compare>
FLAT_STEP_CODE void flatCompareVariableStep(const FlatStep& s, FlatRegister* regs, Compare compare)
{
    const Node& x = *s.node;
    if (flatVariableNumber(x))
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, compare(x.v[0], s.constant) ? 1.0 : 0.0);
    else
        flatUndefined(flatAt(regs, s.result));
}

// The step's string operand (a register's or a variable's), null for
// anything else.
inline const Node* flatTextOperand(const FlatStep& s, FlatRegister* regs)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    return a.tag == FlatProgram::TagNode && a.node->category == CategoryValue && a.node->kind == KindString ? a.node
                                                                                                           : nullptr;
}

inline const Node* flatTextVariable(const FlatStep& s, FlatRegister*)
{
    return s.node->category == CategoryValue && s.node->kind == KindString ? s.node : nullptr;
}

template <class Operand>
FLAT_STEP_CODE void flatTextEqualityStep(const FlatStep& s, FlatRegister* regs, Operand operand, bool equals)
{
    // Only a string (or a regular expression, by its text) equals a string.
    if (const Node* a = operand(s, regs)) {
        const std::string& x = a->text;
        const std::string& y = s.text->text;
        bool equal = x.size() == y.size();
        if (equal && x.size() <= 16) {
            // Short texts (most property values) without a call.
            for (size_t i = 0; i < x.size() && equal; ++i)
                equal = x[i] == y[i];
        } else if (equal) {
            equal = x == y;
        }
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, equals == equal ? 1.0 : 0.0);
    } else {
        flatUndefined(flatAt(regs, s.result));
    }
}

// Logic of booleans.
FLAT_STEP_CODE void flatAndStep(const FlatStep& s, FlatRegister* regs)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    const FlatRegister& b = flatAt(regs, s.args[1]);
    if (a.tag == FlatProgram::TagBoolean && b.tag == FlatProgram::TagBoolean)
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, ((a.v != 0.0) & (b.v != 0.0)) ? 1.0 : 0.0);
    else
        flatUndefined(flatAt(regs, s.result));
}

FLAT_STEP_CODE void flatOrStep(const FlatStep& s, FlatRegister* regs)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    const FlatRegister& b = flatAt(regs, s.args[1]);
    if (a.tag == FlatProgram::TagBoolean && b.tag == FlatProgram::TagBoolean)
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, ((a.v != 0.0) | (b.v != 0.0)) ? 1.0 : 0.0);
    else
        flatUndefined(flatAt(regs, s.result));
}

FLAT_STEP_CODE void flatNotStep(const FlatStep& s, FlatRegister* regs)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    if (a.tag == FlatProgram::TagBoolean)
        flatSet(flatAt(regs, s.result), FlatProgram::TagBoolean, a.v == 0.0 ? 1.0 : 0.0);
    else
        flatUndefined(flatAt(regs, s.result));
}

// The jumps of conditionals and style choices: the step to go on with.
FLAT_STEP_CODE const FlatStep* flatTestStep(const FlatStep* s, const FlatStep* steps, FlatRegister* regs)
{
    // A condition that is not true goes on with the next condition.
    const FlatRegister& a = flatAt(regs, s->args[0]);
    return a.tag != FlatProgram::TagBoolean || a.v == 0.0 ? flatStepAt(steps, s->next) : s + 1;
}

FLAT_STEP_CODE const FlatStep* flatPickStep(const FlatStep* s, const FlatStep* steps, FlatRegister* regs)
{
    // A value of the choice's kind is the choice.
    const FlatRegister& a = flatAt(regs, s->args[0]);
    if (s->count == KindBoolean ? a.tag == FlatProgram::TagBoolean
                                : a.tag == FlatProgram::TagNode && a.node->category == CategoryValue &&
                                      a.node->kind == s->count) {
        flatCopy(flatAt(regs, s->result), a);
        return flatStepAt(steps, s->target);
    }
    return s + 1;
}

// A condition's comparison with a constant number: a number that compares
// true goes on with the step after, anything else with the next condition.
template <class Compare>
FLAT_STEP_CODE const FlatStep* flatTestCompareStep(const FlatStep* s, const FlatStep* steps, FlatRegister* regs,
                                                   Compare compare)
{
    const FlatRegister& x = flatAt(regs, s->args[0]);
    return x.tag == FlatProgram::TagNumber && compare(x.v, s->constant) ? s + 1 : flatStepAt(steps, s->next);
}

template <class Compare>
FLAT_STEP_CODE const FlatStep* flatTestCompareVariableStep(const FlatStep* s, const FlatStep* steps, Compare compare)
{
    const Node& x = *s->node;
    return flatVariableNumber(x) && compare(x.v[0], s->constant) ? s + 1 : flatStepAt(steps, s->next);
}

// A show tree "a && b": hidden where the conjunction is false, which needs
// both to be booleans.
FLAT_STEP_CODE bool flatShowAndStep(const FlatStep& s, FlatRegister* regs)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    const FlatRegister& b = flatAt(regs, s.args[1]);
    if (a.tag == FlatProgram::TagBoolean && b.tag == FlatProgram::TagBoolean && !((a.v != 0.0) & (b.v != 0.0))) {
        flatAt(regs, s.result).v = 0.0;
        return false;
    }
    flatAt(regs, s.result).v = 1.0;
    return true;
}

template <class Compare>
FLAT_STEP_CODE bool flatShowAndCompareStep(const FlatStep& s, FlatRegister* regs, Compare compare)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    const Node& x = *s.node;
    if (a.tag == FlatProgram::TagBoolean && flatVariableNumber(x) &&
        !((a.v != 0.0) & compare(x.v[0], s.constant))) {
        flatAt(regs, s.result).v = 0.0;
        return false;
    }
    flatAt(regs, s.result).v = 1.0;
    return true;
}

// What a choice of the tree alone and the true fallback gives: false ends
// the run.
FLAT_STEP_CODE bool flatShowStep(const FlatStep& s, FlatRegister* regs)
{
    const FlatRegister& a = flatAt(regs, s.args[0]);
    if (a.tag == FlatProgram::TagBoolean && a.v == 0.0) {
        flatAt(regs, s.result).v = 0.0;
        return false;
    }
    flatAt(regs, s.result).v = 1.0;
    return true;
}

} // namespace

FLAT_STEP_CODE const FlatProgram::Step* FlatProgram::branchStep(const Step* s, const Step* steps, Register* regs)
{
    const Register& a = flatAt(regs, s->args[0]);
    if (a.tag != TagBoolean) {
        // A condition that is not a boolean leaves the conditional undefined.
        Register& out = flatAt(regs, s->result);
        out.tag = TagUndefined;
        out.node = &slots_.back();
        out.variable = false;
        return flatStepAt(steps, s->target);
    }
    return a.v == 0.0 ? flatStepAt(steps, s->next) : s + 1;
}

FLAT_STEP_CODE void FlatProgram::evaluateStep(const Step& s, Register* regs)
{
    Node& slot = slots_[s.slot];
    flatClear(slot);
    s.node->evaluate(slot, nullptr);
    flatHold(flatAt(regs, s.result), &slot, false);
}

FLAT_STEP_CODE void FlatProgram::equalityStep(const Step& s, Register* regs)
{
    const Register& a = flatAt(regs, s.args[0]);
    const Register& b = flatAt(regs, s.args[1]);
    Register& out = flatAt(regs, s.result);
    bool equal;
    if (a.tag == TagUndefined || b.tag == TagUndefined) {
        flatUndefined(out);
    } else if (a.tag != TagNode || b.tag != TagNode) {
        // A number or boolean equals only its own kind.
        if (a.tag != b.tag) {
            flatUndefined(out);
        } else {
            equal = a.v == b.v;
            flatSet(out, TagBoolean, (s.code == kFlatEquals) == equal ? 1.0 : 0.0);
        }
    } else {
        const Node& x = *a.node;
        const Node& y = *b.node;
        if (!x.isValue() || !y.isValue() || x.kind != y.kind) {
            flatUndefined(out);
        } else if (x.kind != KindString) {
            flatHold(out, &slowApply(s), false);
        } else {
            equal = x.text == y.text;
            flatSet(out, TagBoolean, (s.code == kFlatEquals) == equal ? 1.0 : 0.0);
        }
    }
}

// Arithmetic: numbers in place, other kinds through the operator's own code.
template <class Arithmetic>
FLAT_STEP_CODE void FlatProgram::arithmeticStep(const Step& s, Register* regs, Arithmetic arithmetic)
{
    const Register& x = flatAt(regs, s.args[0]);
    const Register& y = flatAt(regs, s.args[1]);
    if (x.tag == TagNumber && y.tag == TagNumber)
        flatSet(flatAt(regs, s.result), TagNumber, arithmetic(x.v, y.v));
    else if (x.tag == TagUndefined || y.tag == TagUndefined)
        flatUndefined(flatAt(regs, s.result));
    else
        flatHold(flatAt(regs, s.result), &slowApply(s), false);
}

template <class Arithmetic>
FLAT_STEP_CODE void FlatProgram::arithmeticVariableStep(const Step& s, Register* regs, Arithmetic arithmetic)
{
    // A number read in place; anything else loads the variable's register,
    // unread until now, and goes the general way.
    const Node& x = *s.text;
    const Register& y = flatAt(regs, s.args[1]);
    if (flatVariableNumber(x)) {
        flatSet(flatAt(regs, s.result), TagNumber, arithmetic(x.v[0], y.v));
        return;
    }
    flatHold(flatAt(regs, s.args[0]), &x, true);
    arithmeticStep(s, regs, arithmetic);
}

FLAT_STEP_CODE void FlatProgram::negateStep(const Step& s, Register* regs)
{
    const Register& a = flatAt(regs, s.args[0]);
    if (a.tag == TagNumber)
        flatSet(flatAt(regs, s.result), TagNumber, -a.v);
    else if (a.tag == TagUndefined)
        flatUndefined(flatAt(regs, s.result));
    else
        flatHold(flatAt(regs, s.result), &slowApply(s), false);
}

FLAT_STEP_CODE void FlatProgram::clampStep(const Step& s, Register* regs)
{
    // Three numbers as the function computes them; anything else through it.
    const Register& x = flatAt(regs, s.args[0]);
    const Register& lo = flatAt(regs, s.args[1]);
    const Register& hi = flatAt(regs, s.args[2]);
    if (x.tag == TagNumber && lo.tag == TagNumber && hi.tag == TagNumber)
        flatSet(flatAt(regs, s.result), TagNumber, x.v < lo.v ? lo.v : (hi.v < x.v ? hi.v : x.v));
    else if (x.tag == TagUndefined || lo.tag == TagUndefined || hi.tag == TagUndefined)
        flatUndefined(flatAt(regs, s.result));
    else
        flatHold(flatAt(regs, s.result), &slowApply(s), false);
}

FLAT_STEP_CODE void FlatProgram::mixStep(const Step& s, Register* regs)
{
    // Numbers in place; vectors of one kind (the weight a number or a vector
    // of that kind) into the step's slot as the function leaves it.
    const Register& x = flatAt(regs, s.args[0]);
    const Register& y = flatAt(regs, s.args[1]);
    const Register& a = flatAt(regs, s.args[2]);
    if (x.tag == TagNumber && y.tag == TagNumber && a.tag == TagNumber) {
        flatSet(flatAt(regs, s.result), TagNumber, (y.v - x.v) * a.v + x.v);
    } else if (x.tag == TagNode && y.tag == TagNode && (a.tag == TagNumber || a.tag == TagNode) &&
               x.node->isVector() && y.node->category == CategoryValue && y.node->kind == x.node->kind &&
               (a.tag == TagNumber || (a.node->category == CategoryValue && a.node->kind == x.node->kind))) {
        const uint8_t kind = x.node->kind;
        const double* xv = x.node->v;
        const double* yv = y.node->v;
        const double* w = a.tag == TagNumber ? nullptr : a.node->v;
        Node& slot = slots_[s.slot];
        slot.category = CategoryValue;
        slot.variableMark = 0;
        slot.nonConstant = 0;
        slot.operatorCode = 0;
        slot.kind = kind;
        const int n = kind - KindVec2 + 2;
        for (int i = 0; i < 4; ++i)
            slot.v[i] = i < n ? (yv[i] - xv[i]) * (w ? w[i] : a.v) + xv[i] : 0.0;
        Register& out = flatAt(regs, s.result);
        out.tag = TagNode;
        out.node = &slot;
        out.variable = false;
    } else if (x.tag == TagUndefined || y.tag == TagUndefined || a.tag == TagUndefined) {
        flatUndefined(flatAt(regs, s.result));
    } else {
        flatHold(flatAt(regs, s.result), &slowApply(s), false);
    }
}

FLAT_STEP_CODE void FlatProgram::storeStep(const Step& s, Register* regs)
{
    // As storing the value a define's own program hands out.
    const Register& a = flatAt(regs, s.args[0]);
    auto& variable = *const_cast<Variable*>(static_cast<const Variable*>(s.node));
    Register& out = flatAt(regs, s.result);
    if (a.tag == TagNumber || a.tag == TagBoolean) {
        // The register as loading the variable would leave it.
        const uint8_t tag = a.tag;
        const double v = a.v;
        storeVariableScalar(variable, tag == TagNumber ? KindNumber : KindBoolean, v);
        out.tag = tag;
        out.v = v;
        out.node = &variable;
        out.variable = true;
    } else {
        storeVariableValue(variable, a.node ? *a.node : slots_.back());
        flatHold(out, &variable, true);
    }
}

template <class Compare>
FLAT_STEP_CODE void FlatProgram::storeCompareStep(const Step& s, Register* regs, Compare compare)
{
    // As storing what the comparison's step would hand over; the variable
    // compared is read before the define's own is written (they may be one).
    const Node& x = *s.node;
    auto& variable = *const_cast<Variable*>(static_cast<const Variable*>(s.text));
    Register& out = flatAt(regs, s.result);
    if (flatVariableNumber(x)) {
        const double v = compare(x.v[0], s.constant) ? 1.0 : 0.0;
        storeVariableScalar(variable, KindBoolean, v);
        out.tag = TagBoolean;
        out.v = v;
    } else {
        storeVariableValue(variable, slots_.back());
        flatHold(out, &variable, true);
    }
}

FLAT_STEP_CODE void FlatProgram::mixConstantStep(const Step& s, Register* regs)
{
    // Two constant vectors of one kind and a number weight, as the general
    // step computes them; any other weight goes the general way.
    const Register& a = flatAt(regs, s.args[2]);
    if (a.tag != TagNumber) {
        mixStep(s, regs);
        return;
    }
    const Node& x = *flatAt(regs, s.args[0]).node;
    const Node& y = *flatAt(regs, s.args[1]).node;
    Node& slot = slots_[s.slot];
    slot.category = CategoryValue;
    slot.variableMark = 0;
    slot.nonConstant = 0;
    slot.operatorCode = 0;
    slot.kind = x.kind;
    const int n = x.kind - KindVec2 + 2;
    for (int i = 0; i < 4; ++i)
        slot.v[i] = i < n ? (y.v[i] - x.v[i]) * a.v + x.v[i] : 0.0;
    Register& out = flatAt(regs, s.result);
    out.tag = TagNode;
    out.node = &slot;
    out.variable = false;
}

#undef FLAT_STEP_CODE

bool FlatProgram::execute()
{
    Register* const regs = registers_.data();
    const Step* const steps = steps_.data();
    // Nothing writes a variable while the program runs but a define's store:
    // each is read once, its register's node and mark set when it was made.
    for (const Load& load : loads_) {
        Register& r = flatAt(regs, load.reg);
        const Node& x = *load.variable;
        if (x.category == CategoryValue && (x.kind == KindNumber || x.kind == KindBoolean)) {
            r.tag = x.kind == KindNumber ? TagNumber : TagBoolean;
            r.v = x.v[0];
        } else {
            r.tag = x.category == CategoryUndefined ? TagUndefined : TagNode;
        }
    }

    // Each step jumps straight to the next step's code (one jump per kind of
    // step, which the processor tells apart better than one shared switch).
    static const void* const kCode[] = {
        &&apply,   &&evaluate, &&branch,   &&move,  &&smaller, &&smallerEq, &&larger, &&largerEq,
        &&equals,  &&notEquals, &&andOp,   &&orOp,  &&notOp,   &&plus,      &&minus,  &&multiply,
        &&divide,  &&negate,   &&smallerK, &&smallerEqK, &&largerK, &&largerEqK, &&equalsText, &&notEqualsText,
        &&clamp,   &&mix,      &&store,    &&test,  &&pick,    &&stop,      &&showOp,
        &&smallerV, &&smallerEqV, &&largerV, &&largerEqV, &&equalsTextV, &&notEqualsTextV,
        &&testSmaller, &&testSmallerEq, &&testLarger, &&testLargerEq,
        &&testSmallerV, &&testSmallerEqV, &&testLargerV, &&testLargerEqV, &&showAnd,
        &&storeSmaller, &&storeSmallerEq, &&storeLarger, &&storeLargerEq, &&mixConstant,
        &&plusV, &&minusV, &&multiplyV, &&divideV,
        &&showAndSmaller, &&showAndSmallerEq, &&showAndLarger, &&showAndLargerEq,
        &&end,
    };
    static_assert(sizeof(kCode) / sizeof(kCode[0]) == kFlatEnd + 1, "a code for every step");
    if (!threaded_) {
        // Each step names its code's address, set on the first run (the
        // addresses are known only here).
        for (Step& step : steps_)
            step.address = kCode[step.code];
        threaded_ = true;
    }
    const Step* s = steps;
#define FLAT_DISPATCH() goto* s->address
// A step that writes its result and goes on with the next; a step that
// picks the step to go on with.
#define FLAT_STEP(code) { code; ++s; FLAT_DISPATCH(); }
#define FLAT_GO(step) { s = (step); FLAT_DISPATCH(); }

    FLAT_DISPATCH();
apply:
    FLAT_STEP(flatHold(flatAt(regs, s->result), &slowApply(*s), false))
evaluate:
    FLAT_STEP(evaluateStep(*s, regs))
branch:
    FLAT_GO(branchStep(s, steps, regs))
move:
    flatCopy(flatAt(regs, s->result), flatAt(regs, s->args[0]));
    s = flatStepAt(steps, s->next);
    FLAT_DISPATCH();
smaller:
    FLAT_STEP(flatCompareStep(*s, regs, [](double x, double y) { return x < y; }))
smallerEq:
    FLAT_STEP(flatCompareStep(*s, regs, [](double x, double y) { return x <= y; }))
larger:
    FLAT_STEP(flatCompareStep(*s, regs, [](double x, double y) { return x > y; }))
largerEq:
    FLAT_STEP(flatCompareStep(*s, regs, [](double x, double y) { return x >= y; }))
equals:
notEquals:
    FLAT_STEP(equalityStep(*s, regs))
andOp:
    FLAT_STEP(flatAndStep(*s, regs))
orOp:
    FLAT_STEP(flatOrStep(*s, regs))
notOp:
    FLAT_STEP(flatNotStep(*s, regs))
plus:
    FLAT_STEP(arithmeticStep(*s, regs, [](double x, double y) { return x + y; }))
minus:
    FLAT_STEP(arithmeticStep(*s, regs, [](double x, double y) { return x - y; }))
multiply:
    FLAT_STEP(arithmeticStep(*s, regs, [](double x, double y) { return x * y; }))
divide:
    FLAT_STEP(arithmeticStep(*s, regs, [](double x, double y) { return x / y; }))
negate:
    FLAT_STEP(negateStep(*s, regs))
smallerK:
    FLAT_STEP(flatCompareConstantStep(*s, regs, [](double x, double k) { return x < k; }))
smallerEqK:
    FLAT_STEP(flatCompareConstantStep(*s, regs, [](double x, double k) { return x <= k; }))
largerK:
    FLAT_STEP(flatCompareConstantStep(*s, regs, [](double x, double k) { return x > k; }))
largerEqK:
    FLAT_STEP(flatCompareConstantStep(*s, regs, [](double x, double k) { return x >= k; }))
equalsText:
    FLAT_STEP(flatTextEqualityStep(*s, regs, flatTextOperand, true))
notEqualsText:
    FLAT_STEP(flatTextEqualityStep(*s, regs, flatTextOperand, false))
smallerV:
    FLAT_STEP(flatCompareVariableStep(*s, regs, [](double x, double k) { return x < k; }))
smallerEqV:
    FLAT_STEP(flatCompareVariableStep(*s, regs, [](double x, double k) { return x <= k; }))
largerV:
    FLAT_STEP(flatCompareVariableStep(*s, regs, [](double x, double k) { return x > k; }))
largerEqV:
    FLAT_STEP(flatCompareVariableStep(*s, regs, [](double x, double k) { return x >= k; }))
equalsTextV:
    FLAT_STEP(flatTextEqualityStep(*s, regs, flatTextVariable, true))
notEqualsTextV:
    FLAT_STEP(flatTextEqualityStep(*s, regs, flatTextVariable, false))
testSmaller:
    FLAT_GO(flatTestCompareStep(s, steps, regs, [](double x, double k) { return x < k; }))
testSmallerEq:
    FLAT_GO(flatTestCompareStep(s, steps, regs, [](double x, double k) { return x <= k; }))
testLarger:
    FLAT_GO(flatTestCompareStep(s, steps, regs, [](double x, double k) { return x > k; }))
testLargerEq:
    FLAT_GO(flatTestCompareStep(s, steps, regs, [](double x, double k) { return x >= k; }))
testSmallerV:
    FLAT_GO(flatTestCompareVariableStep(s, steps, [](double x, double k) { return x < k; }))
testSmallerEqV:
    FLAT_GO(flatTestCompareVariableStep(s, steps, [](double x, double k) { return x <= k; }))
testLargerV:
    FLAT_GO(flatTestCompareVariableStep(s, steps, [](double x, double k) { return x > k; }))
testLargerEqV:
    FLAT_GO(flatTestCompareVariableStep(s, steps, [](double x, double k) { return x >= k; }))
storeSmaller:
    FLAT_STEP(storeCompareStep(*s, regs, [](double x, double k) { return x < k; }))
storeSmallerEq:
    FLAT_STEP(storeCompareStep(*s, regs, [](double x, double k) { return x <= k; }))
storeLarger:
    FLAT_STEP(storeCompareStep(*s, regs, [](double x, double k) { return x > k; }))
storeLargerEq:
    FLAT_STEP(storeCompareStep(*s, regs, [](double x, double k) { return x >= k; }))
mixConstant:
    FLAT_STEP(mixConstantStep(*s, regs))
plusV:
    FLAT_STEP(arithmeticVariableStep(*s, regs, [](double x, double y) { return x + y; }))
minusV:
    FLAT_STEP(arithmeticVariableStep(*s, regs, [](double x, double y) { return x - y; }))
multiplyV:
    FLAT_STEP(arithmeticVariableStep(*s, regs, [](double x, double y) { return x * y; }))
divideV:
    FLAT_STEP(arithmeticVariableStep(*s, regs, [](double x, double y) { return x / y; }))
showAnd:
    if (!flatShowAndStep(*s, regs))
        return false;
    ++s;
    FLAT_DISPATCH();
#define FLAT_SHOW_AND(compare)                                                                                         \
    {                                                                                                                  \
        if (!flatShowAndCompareStep(*s, regs, compare))                                                                \
            return false;                                                                                              \
        ++s;                                                                                                           \
        FLAT_DISPATCH();                                                                                               \
    }
showAndSmaller:
    FLAT_SHOW_AND([](double x, double k) { return x < k; })
showAndSmallerEq:
    FLAT_SHOW_AND([](double x, double k) { return x <= k; })
showAndLarger:
    FLAT_SHOW_AND([](double x, double k) { return x > k; })
showAndLargerEq:
    FLAT_SHOW_AND([](double x, double k) { return x >= k; })
#undef FLAT_SHOW_AND
clamp:
    FLAT_STEP(clampStep(*s, regs))
mix:
    FLAT_STEP(mixStep(*s, regs))
store:
    FLAT_STEP(storeStep(*s, regs))
test:
    FLAT_GO(flatTestStep(s, steps, regs))
pick:
    FLAT_GO(flatPickStep(s, steps, regs))
stop:
    // A hidden feature needs no colour.
    if (flatAt(regs, s->args[0]).v == 0.0)
        return false;
    ++s;
    FLAT_DISPATCH();
showOp:
    if (!flatShowStep(*s, regs))
        return false;
    ++s;
    FLAT_DISPATCH();
end:
    return true;
#undef FLAT_GO
#undef FLAT_STEP
#undef FLAT_DISPATCH
}

} // namespace EXPRNODE
