#pragma once

// An expression tree compiled once into a flat list of steps: operands come
// before the step that uses them, constants and variables are read where
// they are (never copied), every intermediate value has a slot of its own,
// and the common operators on numbers, booleans and strings are computed in
// place. Running the steps gives exactly what evaluating the tree gives.

#include "Styling/ExpressionNode.h"

#include <cstdint>
#include <vector>

namespace EXPRNODE {

class FlatProgram {
public:
    FlatProgram() : FlatProgram(NodePtr()) {}
    explicit FlatProgram(const NodePtr& tree);
    FlatProgram(FlatProgram&&) noexcept = default;
    FlatProgram& operator=(FlatProgram&&) noexcept = default;
    FlatProgram(const FlatProgram&) = delete;
    FlatProgram& operator=(const FlatProgram&) = delete;

    // The tree's value under the variables' current values, as
    // tree->evaluate(result, nullptr) gives it (undefined for no tree). The
    // reference stays valid until the next run or a change of a variable.
    const Node& run();
    const NodePtr& tree() const { return tree_; }

private:
    enum StepKind : uint8_t { Apply, Evaluate, Branch, Move };
    struct Step {
        const Node* node = nullptr;
        StepKind kind = Apply;
        uint8_t fast = 0;   // an in-place computation of the operator, 0 for none
        uint8_t count = 0;  // operands of an Apply step
        bool dirty = true;  // the slot was last written by the node's own code
        // Where each operand's value is found: a slot's entry in values_, or
        // the entry of a constant or variable read where it is.
        const Node* const* args[4] = {nullptr, nullptr, nullptr, nullptr};
        uint32_t next = 0;   // Branch: the false branch; Move: the step after the conditional
        uint32_t target = 0; // Branch: the step after the conditional; Move: the Branch step it sets
    };

    // The entry that holds the node's value once its steps have run.
    const Node* const* compile(const Node* node);
    uint32_t add(const Step& step);

    NodePtr tree_;
    std::vector<Step> steps_;
    std::vector<Node> slots_;
    // One entry per step (its value) followed by one per constant, variable
    // or missing operand; sized once, so the addresses in the steps hold.
    std::vector<const Node*> values_;
    size_t leaves_ = 0;
    const Node* const* root_ = nullptr;
    // The variables the program reads. An operator's own code gets a copy of
    // a variable's value, as evaluating a tree hands it over (a variable
    // names itself where a copy of its value prints the value).
    std::vector<const Node*> variables_;
    Node copies_[4];
};

} // namespace EXPRNODE
