#include "Styling/ExpressionParser.h"

#include "Styling/ExpressionFunctions.h"
#include "Tarv/EngineLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace EXPRNODE {

namespace {

// Styles people write nest a few dozen levels; the tree walks recurse once a
// level.
constexpr uint32_t kMaxExpressionDepth = 1000;

struct Precedence {
    uint32_t level = 0;
    uint8_t rightAssociative = 0;
};

struct ParserTables {
    std::map<std::string, uint8_t> operatorCodes;
    std::map<uint8_t, Precedence> operatorPrecedence;
    std::map<std::string, uint8_t> keywordCodes;
};

ParserTables& exprTables()
{
    static ParserTables tables;
    return tables;
}

void exprFillTables()
{
    ParserTables& t = exprTables();
    t.operatorCodes = {{"+", 0},   {"-", 1},   {"+U", 2},  {"-U", 3},  {"*", 4},    {"/", 5},   {"<", 6},
                       {"<=", 7},  {">", 8},   {">=", 9},  {"==", 10}, {"===", 10}, {"!=", 11}, {"!==", 11},
                       {"!", 13},  {"&&", 14}, {"?", 15},  {":", 16},  {"||", 17},  {".", 18},  {"%", 20},
                       {"=~", 24}, {"!~", 25}};
    auto level = [&](std::initializer_list<uint8_t> codes, uint32_t l, uint8_t right) {
        for (uint8_t c : codes)
            t.operatorPrecedence[c] = {l, right};
    };
    level({21, 22, 18, 19}, 2, 0);
    level({2, 3, 13}, 3, 1);
    level({24, 25}, 4, 0);
    level({4, 5, 20}, 5, 0);
    level({0, 1}, 6, 0);
    level({6, 7, 8, 9}, 9, 0);
    level({10, 11}, 10, 0);
    level({14}, 14, 0);
    level({17}, 15, 0);
    level({15}, 16, 1);
    level({16}, 16, 1);
    t.keywordCodes = {{"color", 0},    {"rgb", 1},      {"rgba", 1},     {"hsl", 2},      {"hsla", 2},
                      {"vec2", 4},     {"vec3", 5},     {"vec4", 6},     {"abs", 7},      {"sqrt", 8},
                      {"cos", 9},      {"sin", 10},     {"tan", 11},     {"acos", 12},    {"asin", 13},
                      {"atan", 14},    {"atan2", 15},   {"radians", 16}, {"degrees", 17}, {"sign", 18},
                      {"floor", 19},   {"ceil", 20},    {"round", 21},   {"exp", 22},     {"log", 23},
                      {"exp2", 24},    {"log2", 25},    {"fract", 26},   {"pow", 27},     {"min", 28},
                      {"max", 29},     {"clamp", 30},   {"mix", 31},     {"length", 32},  {"distance", 33},
                      {"normalize", 34}, {"dot", 35},   {"cross", 36},   {"isNan", 37},   {"isFinite", 38},
                      {"regExp", 39},  {"test", 40},    {"exec", 41},    {"x", 42},       {"r", 42},
                      {"y", 43},       {"g", 43},       {"z", 44},       {"b", 44},       {"w", 45},
                      {"a", 45},       {"Boolean", 46}, {"Number", 47},  {"String", 48},  {"math.PI", 49},
                      {"PI", 49},      {"math.E", 50},  {"E", 50}};
}

enum CharClass : uint8_t {
    ClassOther = 0,
    ClassDigit = 2,
    ClassLetter = 3,
    ClassDollar = 4,
    ClassOperator = 5,
    ClassOpening = 6,
    ClassClosing = 7,
    ClassComma = 8,
    ClassPeriod = 9,
    ClassBlank = 10,
    ClassQuote = 11,
};

void exprRecordError(ParseState& state, size_t position)
{
    state.status = ParseState::Invalid;
    state.errorPosition = position;
}

bool exprIsOpening(const NodePtr& n)
{
    return n && n->category == CategoryOperator && n->operatorCode == OpOpening;
}

bool exprIsClosing(const NodePtr& n)
{
    return n && n->category == CategoryOperator && n->operatorCode == OpClosing;
}

uint8_t exprBracketKind(char c)
{
    return c == '(' || c == ')' ? 0 : c == '[' || c == ']' ? 1 : 2;
}

NodePtr exprUndefinedToken()
{
    return std::make_shared<Node>();
}

void exprReportInvalid(const ParseState& state, const std::string& text)
{
    Tarv::printMessage(Tarv::LogWarning, "StylingExpression", "Invalid expression at pos '%zi' in: '%s'",
                       static_cast<size_t>(state.errorPosition), text.c_str());
}

} // namespace

uint8_t classifyCharacter(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return ClassDigit;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
        return ClassLetter;
    switch (c) {
    case '$': return ClassDollar;
    case '!':
    case '%':
    case '&':
    case '*':
    case '+':
    case '-':
    case '/':
    case ':':
    case '<':
    case '=':
    case '>':
    case '?':
    case '|':
    case '~': return ClassOperator;
    case '(':
    case '[':
    case '{': return ClassOpening;
    case ')':
    case ']':
    case '}': return ClassClosing;
    case ',': return ClassComma;
    case '.': return ClassPeriod;
    case ' ': return ClassBlank;
    case '\'': return ClassQuote;
    default: return ClassOther;
    }
}

void initializeParser(ParseState& state)
{
    static std::once_flag filled;
    std::call_once(filled, exprFillTables);
    state.status = ParseState::Valid;
    state.errorPosition = 0;
}

NodePtr readToken(ParseState& state, const NodePtr& previous, const std::string& text, size_t& position,
                  size_t length)
{
    if (position >= length)
        return exprUndefinedToken();
    char c = text[position++];
    while (c == ' ' && position < length)
        c = text[position++];
    const uint8_t cls = classifyCharacter(static_cast<uint8_t>(c));
    switch (cls) {
    case ClassDigit: {
        std::string numeral(1, c);
        while (position < length) {
            const uint8_t k = classifyCharacter(static_cast<uint8_t>(text[position]));
            if (k != ClassDigit && k != ClassPeriod)
                break;
            numeral += text[position++];
        }
        errno = 0;
        const double value = numberFromText(numeral.c_str(), nullptr);
        if (errno == ERANGE) {
            // Outside the range of a double: reported like any invalid numeral.
            exprRecordError(state, position);
            return exprUndefinedToken();
        }
        return std::make_shared<Node>(Node::number(value));
    }
    case ClassLetter: {
        std::string word(1, c);
        while (position < length) {
            const uint8_t k = classifyCharacter(static_cast<uint8_t>(text[position]));
            if (k != ClassDigit && k != ClassLetter)
                break;
            word += text[position++];
        }
        if (word == "true" || word == "false")
            return std::make_shared<Node>(Node::boolean(word == "true"));
        if (word == "NaN")
            return std::make_shared<Node>(Node::number(std::numeric_limits<double>::quiet_NaN()));
        if (word == "Infinity")
            return std::make_shared<Node>(Node::number(std::numeric_limits<double>::infinity()));
        const auto found = exprTables().keywordCodes.find(word);
        if (found == exprTables().keywordCodes.end())
            return exprUndefinedToken();
        return createFunctionNode(found->second);
    }
    case ClassDollar: {
        if (position >= length || text[position] != '{') {
            exprRecordError(state, position < length ? position + 1 : position);
            return exprUndefinedToken();
        }
        ++position;
        const size_t start = position;
        std::string name;
        bool closed = false;
        while (position < length) {
            const char k = text[position];
            if (k == '}') {
                ++position;
                closed = true;
                break;
            }
            const uint8_t kc = classifyCharacter(static_cast<uint8_t>(k));
            if (kc == ClassOperator || kc == ClassComma || kc == ClassBlank) {
                state.status = ParseState::Invalid;
                closed = true;
                break;
            }
            name += k;
            ++position;
        }
        if (!closed)
            exprRecordError(state, start);
        return std::make_shared<Variable>(name);
    }
    case ClassQuote: {
        const size_t close = text.find('\'', position);
        if (close == std::string::npos || close >= length)
            return exprUndefinedToken();
        auto token = std::make_shared<Node>(Node::string(text.substr(position, close - position)));
        position = close + 1;
        return token;
    }
    case ClassOpening:
    case ClassClosing: return std::make_shared<Delimeter>(cls == ClassOpening, exprBracketKind(c));
    case ClassComma: return std::make_shared<SeperatorNode>();
    case ClassOperator:
    case ClassPeriod: {
        const size_t begin = position - 1;
        std::string op(1, c);
        const bool sign = c == '+' || c == '-';
        if (!previous) {
            if (sign)
                return createOperatorNode(c == '+' ? OpUnaryPlus : OpUnaryMinus);
            // A leading "!" is the logical not; other operators cannot begin an expression.
            if (c != '!')
                return exprUndefinedToken();
        } else if (sign && previous->category != CategoryValue && previous->category != CategoryFunction &&
                   !exprIsClosing(previous)) {
            return createOperatorNode(c == '+' ? OpUnaryPlus : OpUnaryMinus);
        }
        if (cls == ClassOperator) {
            while (position < length) {
                const char k = text[position];
                if (classifyCharacter(static_cast<uint8_t>(k)) != ClassOperator || k == '+' || k == '-' || k == '!')
                    break;
                op += k;
                ++position;
            }
        }
        const auto found = exprTables().operatorCodes.find(op);
        if (found == exprTables().operatorCodes.end()) {
            exprRecordError(state, begin);
            return exprUndefinedToken();
        }
        return createOperatorNode(found->second);
    }
    default: return exprUndefinedToken();
    }
}

TokenList tokenize(ParseState& state, const std::string& text)
{
    state.status = ParseState::Valid;
    state.text = text;
    TokenList tokens;
    TokenList brackets;
    NodePtr previous;
    size_t position = 0;
    const size_t length = text.size();
    while (position < length) {
        NodePtr token = readToken(state, previous, text, position, length);
        if (exprIsOpening(token)) {
            static_cast<Delimeter&>(*token).precedingToken = tokens.empty() ? nullptr : tokens.back();
            brackets.push_back(token);
        } else if (exprIsClosing(token)) {
            if (brackets.empty()) {
                exprRecordError(state, position);
            } else {
                const NodePtr open = brackets.back();
                brackets.pop_back();
                if (open->kind != token->kind)
                    exprRecordError(state, position);
                // Empty brackets hold no item: "color()" is a call without operands, "[]" an empty array.
                if (!tokens.empty() && tokens.back() == open)
                    open->operandCount = 0;
            }
        }
        if (token->category == CategoryUndefined) {
            exprRecordError(state, position);
            break;
        }
        tokens.push_back(token);
        previous = token;
        while (position < length && text[position] == ' ')
            ++position;
    }
    if (!brackets.empty())
        exprRecordError(state, position);
    if (state.status == ParseState::Invalid) {
        exprReportInvalid(state, text);
        tokens.clear();
    }
    return tokens;
}

namespace {

bool exprKeepsOnOutput(const NodePtr& entry)
{
    return entry->operandCount > 0 || entry->category == CategoryFunction;
}

Precedence exprPrecedenceOf(const NodePtr& n)
{
    const auto found = exprTables().operatorPrecedence.find(n->operatorCode);
    return found == exprTables().operatorPrecedence.end() ? Precedence{} : found->second;
}

void exprShuntOrdinary(const NodePtr& token, TokenList& operators, TokenList& output)
{
    // The ":" of a conditional closes the branch opened by its "?": what lies
    // above that "?" is complete, and the "?" itself has done its part. As
    // ":" groups to the right, "a ? x : b ? y : z" is "a ? x : (b ? y : z)".
    if (token->category == CategoryOperator && token->operatorCode == OpConditional) {
        while (!operators.empty()) {
            const NodePtr& top = operators.back();
            if (top->category == CategoryOperator && exprIsOpening(top))
                break;
            const bool question = top->category == CategoryOperator && top->operatorCode == OpConditionalStart;
            NodePtr popped = top;
            operators.pop_back();
            if (question)
                break;
            if (exprKeepsOnOutput(popped))
                output.push_back(popped);
        }
        operators.push_back(token);
        return;
    }
    const uint32_t p = exprPrecedenceOf(token).level;
    while (!operators.empty()) {
        const NodePtr& top = operators.back();
        if (top->category == CategoryOperator) {
            if (exprIsOpening(top))
                break;
            const Precedence e = exprPrecedenceOf(top);
            if (!e.rightAssociative && p < e.level)
                break;
            if (e.rightAssociative && p <= e.level)
                break;
        }
        NodePtr popped = top;
        operators.pop_back();
        if (exprKeepsOnOutput(popped))
            output.push_back(popped);
    }
    operators.push_back(token);
}

} // namespace

void shuntOperator(ParseState&, const NodePtr& token, TokenList& operators, TokenList& output)
{
    if (exprIsOpening(token) && token->kind == 0) {
        operators.push_back(token);
        return;
    }
    if (!exprIsClosing(token)) {
        exprShuntOrdinary(token, operators, output);
        return;
    }
    while (!operators.empty()) {
        NodePtr entry = operators.back();
        operators.pop_back();
        if (!exprIsOpening(entry)) {
            if (exprKeepsOnOutput(entry))
                output.push_back(entry);
            continue;
        }
        if (entry->kind == 1) {
            const NodePtr& preceding = static_cast<Delimeter&>(*entry).precedingToken;
            if (entry->operandCount == 1 && preceding &&
                (preceding->category == CategoryValue || exprIsClosing(preceding))) {
                exprShuntOrdinary(std::make_shared<MemberAccessNode>(0, 2), operators, output);
            } else {
                output.push_back(std::make_shared<ArrayNode>(entry->operandCount));
            }
        } else if (!operators.empty() && operators.back()->category == CategoryFunction) {
            operators.back()->operandCount = static_cast<uint16_t>(operators.back()->operandCount + entry->operandCount);
        }
        break;
    }
}

std::shared_ptr<ExpressionNode> toPostfix(ParseState& state, const TokenList& tokens)
{
    auto holder = std::make_shared<ExpressionNode>();
    TokenList operators;
    TokenList& output = holder->program;
    for (const NodePtr& token : tokens) {
        switch (token->category) {
        case CategoryValue: output.push_back(token); break;
        case CategoryOperator: shuntOperator(state, token, operators, output); break;
        case CategoryFunction: operators.push_back(token); break;
        case CategorySeparator: {
            while (!operators.empty() && !exprIsOpening(operators.back())) {
                NodePtr entry = operators.back();
                operators.pop_back();
                if (exprKeepsOnOutput(entry))
                    output.push_back(entry);
            }
            if (!operators.empty())
                operators.back()->operandCount = static_cast<uint16_t>(operators.back()->operandCount + 1);
            break;
        }
        default: break;
        }
    }
    while (!operators.empty()) {
        NodePtr entry = operators.back();
        operators.pop_back();
        if (exprKeepsOnOutput(entry))
            output.push_back(entry);
    }
    return holder;
}

std::shared_ptr<ExpressionNode> parse(ParseState& state, const std::string& text)
{
    return toPostfix(state, tokenize(state, text));
}

NodePtr buildTree(ParseState& state, const std::shared_ptr<ExpressionNode>& holder)
{
    TokenList stack;
    // The depth of each tree on the stack: evaluating, folding and freeing
    // a tree recurse once a level.
    std::vector<uint32_t> depths;
    bool short_ = false;
    for (const NodePtr& entry : holder->program) {
        const size_t n = entry->operandCount;
        if (!entry->isArrayLiteral() && n > 4)
            continue;
        if (stack.size() < n) {
            short_ = true;
            break;
        }
        const uint32_t depth = 1 + (n ? *std::max_element(depths.end() - static_cast<std::ptrdiff_t>(n), depths.end())
                                      : 0u);
        if (depth > kMaxExpressionDepth) {
            exprRecordError(state, state.text.size());
            Tarv::printMessage(Tarv::LogWarning, "StylingExpression",
                               "The expression nests deeper than %u levels, which is not evaluated (%zu characters, "
                               "beginning '%.40s')",
                               kMaxExpressionDepth, state.text.size(), state.text.c_str());
            return std::make_shared<ExpressionNode>();
        }
        if (entry->isArrayLiteral()) {
            auto& array = static_cast<ArrayNode&>(*entry);
            array.elements.assign(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
        } else {
            for (size_t i = 0; i < n; ++i)
                entry->operands[i] = stack[stack.size() - n + i];
        }
        stack.resize(stack.size() - n);
        depths.resize(depths.size() - n);
        stack.push_back(entry);
        depths.push_back(depth);
    }
    if (short_) {
        // An operator or function without its operands (for example "1 + ${a} +").
        exprRecordError(state, state.text.size());
        exprReportInvalid(state, state.text);
        return std::make_shared<ExpressionNode>();
    }
    if (stack.size() == 1)
        return stack.front();
    return std::make_shared<ExpressionNode>();
}

NodePtr foldTree(ParseState&, NodePtr top)
{
    if (!top)
        return std::make_shared<ExpressionNode>();
    Node value;
    top->fold(value, nullptr);
    if (value.isUndefined()) {
        if (top->variableMark) {
            // A variable is shared by every tree of a style: never rewrite it.
            return std::make_shared<ExpressionNode>();
        }
        top->setUndefined();
        for (auto& operand : top->operands)
            operand.reset();
        return top;
    }
    if (value.isValue() && !value.nonConstant)
        return std::make_shared<ExpressionNode>(value);
    return top;
}

} // namespace EXPRNODE
