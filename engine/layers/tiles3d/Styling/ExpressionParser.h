#pragma once

// The front end of the styling expression language: text to tokens, tokens to
// a postfix program (shunting yard), the program to an operand tree, and the
// tree folded. Invalid input is reported once as a warning line and yields an
// empty program; nothing throws.

#include "Styling/ExpressionNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EXPRNODE {

struct ParseState {
    enum : uint8_t { Valid = 2, Invalid = 4 };
    uint8_t status = Valid;
    uint64_t errorPosition = 0;
    // The text being compiled, for the message of a tree that lacks operands.
    std::string text;
};

using TokenList = std::vector<NodePtr>;

void initializeParser(ParseState& state);
std::shared_ptr<ExpressionNode> parse(ParseState& state, const std::string& text);
TokenList tokenize(ParseState& state, const std::string& text);
NodePtr readToken(ParseState& state, const NodePtr& previous, const std::string& text, size_t& position,
                  size_t length);
std::shared_ptr<ExpressionNode> toPostfix(ParseState& state, const TokenList& tokens);
void shuntOperator(ParseState& state, const NodePtr& token, TokenList& operators, TokenList& output);
NodePtr buildTree(ParseState& state, const std::shared_ptr<ExpressionNode>& holder);
NodePtr foldTree(ParseState& state, NodePtr top);
uint8_t classifyCharacter(uint8_t character);

} // namespace EXPRNODE
