#include "Styling/ExpressionNode.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace EXPRNODE {

// ------------------------------------------------------------------ values ---

Node::Node(const Node& other)
{
    assignValue(*this, other);
}

Node& Node::operator=(const Node& other)
{
    if (this != &other)
        assignValue(*this, other);
    return *this;
}

Node::~Node() = default;

Node Node::number(double value)
{
    Node n;
    n.category = CategoryValue;
    n.kind = KindNumber;
    n.v[0] = value;
    return n;
}

Node Node::boolean(bool value)
{
    Node n;
    n.category = CategoryValue;
    n.kind = KindBoolean;
    n.v[0] = value ? 1.0 : 0.0;
    return n;
}

Node Node::vector(uint8_t valueKind, double x, double y, double z, double w)
{
    Node n;
    n.category = CategoryValue;
    n.kind = valueKind;
    n.v[0] = x;
    n.v[1] = y;
    n.v[2] = z;
    n.v[3] = w;
    return n;
}

Node Node::string(std::string value, bool regex)
{
    Node n;
    n.category = CategoryValue;
    n.kind = KindString;
    n.operatorCode = regex ? 1 : 0;
    n.text = std::move(value);
    return n;
}

Node Node::null()
{
    Node n;
    n.category = CategoryValue;
    n.kind = KindNull;
    return n;
}

Node Node::array(std::vector<Node> values)
{
    Node n;
    n.category = CategoryValue;
    n.kind = KindArray;
    n.elements = std::move(values);
    return n;
}

int Node::components(uint8_t valueKind)
{
    switch (valueKind) {
    case KindNumber: return 1;
    case KindVec2: return 2;
    case KindVec3: return 3;
    case KindVec4: return 4;
    default: return 0;
    }
}

void Node::setUndefined()
{
    category = CategoryUndefined;
    variableMark = 0;
    nonConstant = 0;
    operatorCode = 0;
    kind = 0;
    text.clear();
    elements.clear();
}

void Node::assignValue(Node& destination, const Node& source)
{
    if (&destination == &source)
        return;
    if (destination.category == CategoryValue) {
        destination.text.clear();
        destination.elements.clear();
    }
    destination.category = source.category;
    destination.variableMark = source.variableMark;
    destination.nonConstant = source.nonConstant;
    if (source.category == CategoryOperator)
        destination.operatorCode = source.operatorCode;
    if (source.category != CategoryValue)
        return;
    destination.kind = source.kind;
    switch (source.kind) {
    case KindNumber:
    case KindBoolean: destination.v[0] = source.v[0]; break;
    case KindVec2:
    case KindVec3:
    case KindVec4:
        for (int i = 0; i < 4; ++i)
            destination.v[i] = source.v[i];
        break;
    case KindString:
        destination.text = source.text;
        destination.operatorCode = source.operatorCode;
        break;
    case KindArray: {
        // Copied element by element so that a source inside destination stays valid.
        std::vector<Node> copy(source.elements.begin(), source.elements.end());
        destination.elements.swap(copy);
        break;
    }
    default: break;
    }
    if (source.kind != KindString)
        destination.operatorCode = 0;
}

// -------------------------------------------------------------- evaluation ---

void Node::evaluate(Node& result, void* context) const
{
    if (category == CategoryValue) {
        assignValue(result, *this);
        return;
    }
    if (isArrayLiteral()) {
        evaluateArray(result, context);
        return;
    }
    Node a, b, c, d;
    auto operand = [&](int i, Node& out) {
        if (!operands[i])
            return false;
        operands[i]->evaluate(out, context);
        return !out.isUndefined();
    };
    switch (operandCount) {
    case 0: apply0(result, context); return;
    case 1:
        if (!operand(0, a))
            break;
        apply1(result, a);
        return;
    case 2:
        if (!operand(1, b) || !operand(0, a))
            break;
        apply2(result, a, b);
        return;
    case 3:
        if (category == CategoryOperator && operatorCode == OpConditional) {
            if (!operand(0, a) || !a.is(KindBoolean))
                break;
            const int branch = a.truth() ? 1 : 2;
            if (!operands[branch])
                break;
            operands[branch]->evaluate(result, context);
            return;
        }
        if (!operand(2, c) || !operand(1, b) || !operand(0, a))
            break;
        apply3(result, a, b, c);
        return;
    case 4:
        if (!operand(3, d) || !operand(2, c) || !operand(1, b) || !operand(0, a))
            break;
        apply4(result, a, b, c, d);
        return;
    default: break;
    }
    result.setUndefined();
}

void Node::apply4(Node& result, const Node&, const Node&, const Node&, const Node&) const
{
    result.setUndefined();
}

void Node::apply3(Node& result, const Node&, const Node&, const Node&) const
{
    result.setUndefined();
}

void Node::apply2(Node& result, const Node&, const Node&) const
{
    result.setUndefined();
}

void Node::apply1(Node& result, const Node&) const
{
    result.setUndefined();
}

void Node::apply0(Node& result, void*) const
{
    if (category == CategoryValue)
        assignValue(result, *this);
    else
        result.setUndefined();
}

void Node::evaluateArray(Node& result, void*) const
{
    result.setUndefined();
}

void Node::foldArray(Node& result, void*)
{
    result.setUndefined();
}

void Node::fold(Node& result, void* context)
{
    if (category == CategoryValue) {
        assignValue(result, *this);
        return;
    }
    if (isArrayLiteral()) {
        foldArray(result, context);
        return;
    }
    const int n = operandCount;
    if (n == 0) {
        Node value;
        apply0(value, context);
        assignValue(*this, value);
        if (value.isUndefined())
            setUndefined();
        assignValue(result, value);
        return;
    }
    if (n > 4) {
        result.setUndefined();
        return;
    }
    Node folded[4];
    for (int i = 0; i < n; ++i)
        if (!operands[i]) {
            result.setUndefined();
            return;
        }
    for (int i = 0; i < n; ++i) {
        operands[i]->fold(folded[i], context);
        if (folded[i].isUndefined()) {
            result.setUndefined();
            return;
        }
    }
    bool anyNonConstant = false, anyNotValue = false;
    for (int i = 0; i < n; ++i) {
        const bool constantValue = folded[i].isValue() && !folded[i].nonConstant;
        if (constantValue && operands[i]->category != CategoryValue)
            operands[i] = std::make_shared<Node>(folded[i]);
        anyNonConstant = anyNonConstant || folded[i].nonConstant;
        anyNotValue = anyNotValue || !folded[i].isValue();
    }
    if (category == CategoryOperator && operatorCode == OpConditional) {
        const Node& condition = folded[0];
        if (!condition.isValue() || condition.nonConstant) {
            nonConstant = 1;
            result = Node(*this);
            return;
        }
        if (!condition.is(KindBoolean)) {
            result.setUndefined();
            return;
        }
        assignValue(result, folded[condition.truth() ? 1 : 2]);
        return;
    }
    if (anyNonConstant) {
        nonConstant = 1;
        result = Node(*this);
        return;
    }
    if (anyNotValue) {
        result = Node(*this);
        return;
    }
    switch (n) {
    case 1: apply1(result, folded[0]); break;
    case 2: apply2(result, folded[0], folded[1]); break;
    case 3: apply3(result, folded[0], folded[1], folded[2]); break;
    default: apply4(result, folded[0], folded[1], folded[2], folded[3]); break;
    }
}

// ------------------------------------------------------------------- texts ---

namespace {

// printf's "%f" in the "C" locale (NaN and infinities as printf words them).
std::string exprFixedText(double value)
{
    if (!std::isfinite(value)) {
        char word[16];
        std::snprintf(word, sizeof word, "%f", value);
        return word;
    }
    char buffer[400]; // the largest double has 309 digits before the point
    const auto got = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, got.ptr);
}

} // namespace

std::string numberText(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return "Infinity";
    return exprFixedText(value);
}

double numberFromText(const char* text, char** end)
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, end, classic);
}

std::string Node::name() const
{
    if (category != CategoryValue)
        return std::string();
    switch (kind) {
    case KindNumber: return numberText(v[0]);
    case KindBoolean: return truth() ? "true" : "false";
    case KindArray: {
        std::string out = "[";
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i)
                out += ", ";
            out += elements[i].name();
        }
        return out + "]";
    }
    case KindVec2:
    case KindVec3:
    case KindVec4: {
        const int n = components(kind);
        std::string out = "vec" + std::to_string(n) + "(";
        for (int i = 0; i < n; ++i) {
            if (i)
                out += ",";
            out += exprFixedText(v[i]);
        }
        return out + ")";
    }
    case KindString: return "'" + text + "'";
    default: return std::string();
    }
}

namespace {

std::string exprPrintOperand(const NodePtr& operand)
{
    return operand ? operand->print() : std::string();
}

} // namespace

std::string Node::print() const
{
    if (category == CategoryValue)
        return name();
    const std::string token = name();
    const bool isOperator = category == CategoryOperator;
    switch (operandCount) {
    case 0: return token;
    case 1:
        if (isOperator)
            return "(" + token + exprPrintOperand(operands[0]) + ")";
        return token + "(" + exprPrintOperand(operands[0]) + ")";
    case 2:
        if (isOperator)
            return "(" + exprPrintOperand(operands[0]) + token + exprPrintOperand(operands[1]) + ")";
        return token + "(" + exprPrintOperand(operands[0]) + ", " + exprPrintOperand(operands[1]) + ")";
    case 3:
        if (isOperator && operatorCode == OpConditional)
            return "(" + exprPrintOperand(operands[0]) + " ? " + exprPrintOperand(operands[1]) + " : " +
                   exprPrintOperand(operands[2]) + ")";
        return token + "(" + exprPrintOperand(operands[0]) + ", " + exprPrintOperand(operands[1]) + ", " +
               exprPrintOperand(operands[2]) + ")";
    case 4:
        return token + "(" + exprPrintOperand(operands[0]) + ", " + exprPrintOperand(operands[1]) + ", " +
               exprPrintOperand(operands[2]) + ", " + exprPrintOperand(operands[3]) + ")";
    default: return std::string();
    }
}

// ---------------------------------------------------------------- variable ---

Variable::Variable()
{
    category = CategoryValue;
    kind = KindBoolean;
    variableMark = 1;
    nonConstant = 1;
}

Variable::Variable(const std::string& name) : Variable()
{
    fullName = name;
    size_t i = 0;
    for (; i < name.size(); ++i) {
        if (name[i] == '.' || name[i] == '[')
            break;
        baseName += name[i];
    }
    if (i < name.size()) {
        hasMember = 1;
        memberPath = name.substr(name[i] == '.' ? i + 1 : i);
    }
}

Variable Variable::withinFeature() const
{
    if (baseName != "feature" || !hasMember || memberPath.empty())
        return Variable();
    if (memberPath[0] != '[')
        return Variable(memberPath);
    // ['name'] or ["name"], then the rest of the path.
    if (memberPath.size() < 4 || (memberPath[1] != '\'' && memberPath[1] != '"'))
        return Variable();
    const size_t close = memberPath.find(memberPath[1], 2);
    if (close == std::string::npos || close + 1 >= memberPath.size() || memberPath[close + 1] != ']' || close == 2)
        return Variable();
    return Variable(memberPath.substr(2, close - 2) + memberPath.substr(close + 2));
}

std::string Variable::dottedMemberPath() const
{
    std::string out;
    size_t i = 0;
    while (i < memberPath.size()) {
        const char c = memberPath[i];
        if (c == '[' && i + 1 < memberPath.size() && (memberPath[i + 1] == '\'' || memberPath[i + 1] == '"')) {
            const size_t close = memberPath.find(memberPath[i + 1], i + 2);
            if (close == std::string::npos || close + 1 >= memberPath.size() || memberPath[close + 1] != ']')
                return std::string();
            if (!out.empty())
                out += '.';
            out.append(memberPath, i + 2, close - i - 2);
            i = close + 2;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

Variable::Variable(const Variable& other)
    : Node(other), fullName(other.fullName), baseName(other.baseName), memberPath(other.memberPath),
      hasMember(other.hasMember)
{
}

// ------------------------------------------------------ postfix container ---

ExpressionNode::ExpressionNode()
{
    category = CategoryExpression;
}

ExpressionNode::ExpressionNode(const Node& constant)
{
    assignValue(*this, constant);
}

ExpressionNode::~ExpressionNode() = default;

std::string ExpressionNode::name() const
{
    return category == CategoryValue ? Node::name() : std::string();
}

void ExpressionNode::apply0(Node& result, void* context) const
{
    if (category != CategoryExpression) {
        Node::apply0(result, context);
        return;
    }
    std::vector<Node> stack;
    stack.reserve(program.size());
    for (const NodePtr& entry : program) {
        if (!entry) {
            result.setUndefined();
            return;
        }
        const size_t n = entry->operandCount;
        if (entry->isArrayLiteral()) {
            if (stack.size() < n) {
                result.setUndefined();
                return;
            }
            std::vector<Node> values(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
            stack.resize(stack.size() - n);
            stack.push_back(Node::array(std::move(values)));
            continue;
        }
        if (n == 0) {
            if (entry->isValue()) {
                stack.push_back(*entry);
            } else {
                Node value;
                entry->apply0(value, context);
                stack.push_back(std::move(value));
            }
            continue;
        }
        if (n > 4 || stack.size() < n) {
            result.setUndefined();
            return;
        }
        Node* args = &stack[stack.size() - n];
        const bool conditional = entry->category == CategoryOperator && entry->operatorCode == OpConditional;
        bool undefinedOperand = false;
        for (size_t i = 0; i < n; ++i)
            if (args[i].isUndefined() && !(conditional && i > 0))
                undefinedOperand = true;
        Node value;
        if (!undefinedOperand) {
            switch (n) {
            case 1: entry->apply1(value, args[0]); break;
            case 2: entry->apply2(value, args[0], args[1]); break;
            case 3: entry->apply3(value, args[0], args[1], args[2]); break;
            default: entry->apply4(value, args[0], args[1], args[2], args[3]); break;
            }
        }
        stack.resize(stack.size() - n);
        stack.push_back(std::move(value));
    }
    if (stack.size() == 1)
        assignValue(result, stack.front());
    else
        result.setUndefined();
}

// ----------------------------------------------------------- array literal ---

ArrayNode::ArrayNode(uint16_t count)
{
    category = CategoryFunction;
    kind = FnArray;
    operandCount = count;
}

void ArrayNode::evaluateArray(Node& result, void* context) const
{
    std::vector<Node> values(elements.size());
    for (size_t i = elements.size(); i-- > 0;) {
        if (!elements[i]) {
            result.setUndefined();
            return;
        }
        elements[i]->evaluate(values[i], context);
    }
    Node::assignValue(result, Node::array(std::move(values)));
}

void ArrayNode::foldArray(Node& result, void* context)
{
    nonConstant = 0;
    for (size_t i = elements.size(); i-- > 0;) {
        if (!elements[i]) {
            result.setUndefined();
            return;
        }
        Node folded;
        elements[i]->fold(folded, context);
        if (folded.isUndefined()) {
            result.setUndefined();
            return;
        }
        if (folded.nonConstant)
            nonConstant = 1;
        else if (folded.isValue() && elements[i]->category != CategoryValue)
            elements[i] = std::make_shared<Node>(folded);
    }
    if (nonConstant) {
        result = Node(*this);
        return;
    }
    evaluateArray(result, context);
}

std::string ArrayNode::name() const
{
    return category == CategoryValue ? Node::name() : std::string();
}

std::string ArrayNode::print() const
{
    if (category == CategoryValue)
        return Node::print();
    std::string out = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i)
            out += ", ";
        out += exprPrintOperand(elements[i]);
    }
    return out + "]";
}

// ----------------------------------------------------------- member access ---

MemberAccessNode::MemberAccessNode(uint8_t c, uint16_t count) : component(c)
{
    category = CategoryOperator;
    operatorCode = OpMemberAccess;
    operandCount = count;
}

void MemberAccessNode::apply1(Node& result, const Node& a) const
{
    if (a.is(KindNumber) && component == 0) {
        assignValue(result, Node::number(a.v[0]));
        return;
    }
    if (a.isVector() && component < components(a.kind)) {
        assignValue(result, Node::number(a.v[component]));
        return;
    }
    result.setUndefined();
}

void MemberAccessNode::apply2(Node& result, const Node& a, const Node& b) const
{
    if (!b.is(KindNumber) || std::isnan(b.v[0])) {
        result.setUndefined();
        return;
    }
    const double index = std::trunc(b.v[0]);
    if (a.is(KindArray) && index >= 0 && index < static_cast<double>(a.elements.size())) {
        const Node element = a.elements[static_cast<size_t>(index)];
        assignValue(result, element);
        return;
    }
    if (a.isVector() && index >= 0 && index < components(a.kind)) {
        assignValue(result, Node::number(a.v[static_cast<int>(index)]));
        return;
    }
    result.setUndefined();
}

std::string MemberAccessNode::name() const
{
    if (category == CategoryValue)
        return Node::name();
    return "[" + std::to_string(component) + "]";
}

std::string MemberAccessNode::print() const
{
    if (category == CategoryValue)
        return name();
    if (operandCount == 1)
        return "(" + exprPrintOperand(operands[0]) + name() + ")";
    if (operandCount == 2) {
        const std::string index = exprPrintOperand(operands[1]);
        const char* begin = index.c_str();
        char* end = nullptr;
        const long value = std::strtol(begin, &end, 10);
        // An index that is not a plain integer (a variable, say) is kept as written.
        const std::string shown = (end != begin && value >= INT32_MIN && value <= INT32_MAX)
                                      ? std::to_string(value)
                                      : index;
        return "(" + exprPrintOperand(operands[0]) + "[" + shown + "])";
    }
    return Node::print();
}

// ---------------------------------------------------------------- brackets ---

Delimeter::Delimeter(bool isOpening, uint8_t bracketKind)
{
    category = CategoryOperator;
    operatorCode = isOpening ? OpOpening : OpClosing;
    kind = bracketKind;
    operandCount = 1;
}

Delimeter::~Delimeter() = default;

std::string Delimeter::name() const
{
    static const char* const kOpen[] = {"(", "[", "{"};
    static const char* const kClose[] = {")", "]", "}"};
    if (kind > 2)
        return std::string();
    if (operatorCode == OpOpening)
        return kOpen[kind];
    if (operatorCode == OpClosing)
        return kClose[kind];
    return std::string();
}

} // namespace EXPRNODE
