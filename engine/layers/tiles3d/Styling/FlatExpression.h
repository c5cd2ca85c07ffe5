#pragma once

// An expression tree compiled once into a flat list of steps over a table of
// small registers: operands come before the step that uses them, constants
// are loaded into their registers once, variables when a run starts, and the common operators on numbers, booleans and strings are
// computed on the registers without touching a node. Everything else runs
// the node's own code on a slot of its own. Running the steps gives exactly
// what evaluating the tree gives.
//
// A style's trees (defines, show and colour with their conditions) also
// compile together into one program: the defines store their values as
// they go, the show and colour choices jump past what they no longer need,
// and a hidden feature stops the run before its colour.

#include "Styling/ExpressionNode.h"

#include <cstdint>
#include <vector>

namespace EXPRNODE {

// A value's text and elements let go (kept out of line: a number stored
// over a number, the common case, never needs it).
void releaseVariableContent(Variable& variable);

// What storing Node::number(x) (or boolean, or null) into a variable leaves
// there, without the node in between.
inline void storeVariableScalar(Variable& variable, uint8_t kind, double x)
{
    if (variable.category == CategoryValue && (!variable.text.empty() || !variable.elements.empty()))
        releaseVariableContent(variable);
    variable.category = CategoryValue;
    variable.kind = kind;
    if (kind != KindNull)
        variable.v[0] = x;
    variable.operatorCode = 0;
    variable.variableMark = 1;
    variable.nonConstant = 1;
}

// Any value (or undefined) stored into a variable, keeping its marks.
inline void storeVariableValue(Variable& variable, const Node& value)
{
    Node::assignValue(variable, value);
    variable.variableMark = 1;
    variable.nonConstant = 1;
}

// The trees of a style that one feature's evaluation runs, in its order. A
// program made from them points into them: they must outlive it.
struct StyleTrees {
    struct Define {
        std::shared_ptr<Variable> variable;
        NodePtr tree;
    };
    struct Condition {
        NodePtr condition, value;
    };
    std::vector<Define> defines;
    NodePtr show;
    std::vector<Condition> showConditions;
    NodePtr color;
    std::vector<Condition> colorConditions;
};

class FlatProgram {
public:
    FlatProgram() : FlatProgram(NodePtr()) {}
    explicit FlatProgram(const NodePtr& tree);
    explicit FlatProgram(const StyleTrees& style);
    FlatProgram(FlatProgram&&) noexcept = default;
    FlatProgram& operator=(FlatProgram&&) noexcept = default;
    FlatProgram(const FlatProgram&) = delete;
    FlatProgram& operator=(const FlatProgram&) = delete;

    // The tree's value under the variables' current values, as
    // tree->evaluate(result, nullptr) gives it (undefined for no tree). The
    // reference stays valid until the next run or a change of a variable.
    const Node& run()
    {
        // A constant, a variable or nothing is its own value.
        return steps_.empty() ? *registers_[root_].node : runSteps();
    }
    const NodePtr& tree() const { return tree_; }

    // A program made from StyleTrees: stores each define's value into its
    // variable, then gives what the show choice gives (the show tree when
    // it is a boolean, else the value of the first true show condition that
    // is one, else true) and, for a shown feature, the colour the same way
    // (a vec4; the white fallback as null).
    bool runStyle(const double*& colour)
    {
        if (!execute())
            return false;
        const Register& c = registers_[colorOut_];
        colour = c.tag == TagNode ? c.node->v : nullptr;
        return true;
    }

    // A register: a number or boolean in place, undefined, or any other
    // value as the node that holds it.
    enum RegisterTag : uint8_t { TagNumber, TagBoolean, TagUndefined, TagNode };
    struct Register {
        double v = 0;
        // The node holding the value, null for a number or boolean computed
        // in place (or an undefined result of such a step).
        const Node* node = nullptr;
        uint8_t tag = TagUndefined;
        // The node is a variable: an operator's own code gets a copy of its
        // value, as evaluating a tree hands it over (a variable names itself
        // where a copy of its value prints the value).
        bool variable = false;
    };

    struct Step {
        // Where the run goes for this step's code (set on the first run).
        const void* address = nullptr;
        uint8_t code = 0;
        uint8_t count = 0;    // operands of an operator
        // The register written and the operands' registers: numbers while
        // the program is made, byte offsets into the table once it is.
        uint32_t result = 0;
        uint32_t args[4] = {0, 0, 0, 0};
        // Step numbers while the program is made, byte offsets once it is.
        uint32_t next = 0;    // Branch: the false branch; Move: the step after the conditional
        uint32_t target = 0;  // Branch: the step after the conditional
        uint32_t slot = 0;    // the node slot of a step that runs the node's own code
        // The tree node; for the steps that read a variable in place (not
        // arithmetic, whose node stays the operator's), that variable.
        const Node* node = nullptr;
        // The constant operand of a comparison with a number or of an
        // equality with a string (text); a define stored as it is compared
        // and arithmetic on a variable keep the variable in text.
        double constant = 0;
        const Node* text = nullptr;
    };

private:
    const Node& runSteps();
    // False where a style program's show choice hides the feature.
    bool execute();
    uint32_t compile(const Node* node);
    void compileTest(const Node* condition, std::vector<size_t>& tests);
    void dropUnreadLoads();
    void linkSteps();
    uint32_t variableRegister(const Node* variable);
    uint32_t addRegister();
    const Node& slowApply(const Step& step);
    // The steps of execute that need the slots or the operators' own code.
    const Step* branchStep(const Step* s, const Step* steps, Register* regs);
    void evaluateStep(const Step& s, Register* regs);
    void equalityStep(const Step& s, Register* regs);
    template <class Arithmetic>
    void arithmeticStep(const Step& s, Register* regs, Arithmetic arithmetic);
    template <class Arithmetic>
    void arithmeticVariableStep(const Step& s, Register* regs, Arithmetic arithmetic);
    void negateStep(const Step& s, Register* regs);
    void clampStep(const Step& s, Register* regs);
    void mixStep(const Step& s, Register* regs);
    void storeStep(const Step& s, Register* regs);
    template <class Compare>
    void storeCompareStep(const Step& s, Register* regs, Compare compare);
    void mixConstantStep(const Step& s, Register* regs);

    NodePtr tree_;
    std::vector<Step> steps_;
    // The variables' registers, loaded when the program starts (their
    // node and mark are set once: only a define's store writes them again,
    // with the same).
    struct Load {
        uint32_t reg;
        const Node* variable;
    };
    std::vector<Load> loads_;
    std::vector<Register> registers_;
    // One node per step that runs a node's own code, then the node handed
    // out for an in-place result, then a node that stays undefined. Sized
    // once, so the addresses in the registers hold (also when moved).
    std::vector<Node> slots_;
    uint32_t root_ = 0;
    uint32_t slotsUsed_ = 0;
    // A style program's chosen show and colour.
    uint32_t showOut_ = 0;
    uint32_t colorOut_ = 0;
    bool threaded_ = false;
    Node copies_[4];
};

} // namespace EXPRNODE
