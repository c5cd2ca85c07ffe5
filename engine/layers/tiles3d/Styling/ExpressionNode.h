#pragma once

// The styling expression language's node: one record that is at once a tree
// node (operator, function, bracket, postfix container) and a value (number,
// boolean, array, vectors, string, null). Trees are built once per style,
// folded once, and then evaluated per feature; evaluation never throws and
// answers anything it cannot compute with an undefined node.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EXPRNODE {

enum Category : uint8_t {
    CategoryValue = 0,
    CategoryOperator = 1,
    CategoryFunction = 2,
    CategorySeparator = 3,
    CategoryExpression = 4,
    CategoryUndefined = 5,
};

enum ValueKind : uint8_t {
    KindNumber = 0,
    KindBoolean = 1,
    KindArray = 2,
    KindVec2 = 3,
    KindVec3 = 4,
    KindVec4 = 5,
    KindString = 6,
    KindNull = 7,
};

// Operator codes (category 1).
enum OperatorCode : uint8_t {
    OpPlus = 0,
    OpMinus = 1,
    OpUnaryPlus = 2,
    OpUnaryMinus = 3,
    OpMultiply = 4,
    OpDivide = 5,
    OpSmaller = 6,
    OpSmallerEq = 7,
    OpLarger = 8,
    OpLargerEq = 9,
    OpEquals = 10,
    OpNotEquals = 11,
    OpNot = 13,
    OpAnd = 14,
    OpConditionalStart = 15,
    OpConditional = 16,
    OpOr = 17,
    OpAccess = 18,
    OpMemberAccess = 19,
    OpModulus = 20,
    OpOpening = 21,
    OpClosing = 22,
    OpRegexTest = 24,
    OpRegexInvTest = 25,
};

// Function codes (category 2) that the node base itself looks at.
enum FunctionCode : uint8_t { FnArray = 3 };

// Regex flag mask carried in the character after a regex value's pattern.
enum RegexFlags : uint8_t { RegexGlobal = 1, RegexIgnoreCase = 2, RegexMultiline = 4, RegexUnicode = 8, RegexSticky = 16 };

class Node {
public:
    Node() = default;
    // A default node followed by assignValue: header and value, no operands.
    Node(const Node& other);
    Node& operator=(const Node& other);
    virtual ~Node();

    // Value constructors (category 0, marks clear).
    static Node number(double v);
    static Node boolean(bool v);
    static Node vector(uint8_t kind, double x, double y, double z = 0, double w = 0);
    static Node string(std::string text, bool regex = false);
    static Node null();
    static Node array(std::vector<Node> elements);

    // The node's value under the current variable bindings.
    void evaluate(Node& result, void* context) const;
    virtual void apply4(Node& result, const Node& a, const Node& b, const Node& c, const Node& d) const;
    virtual void apply3(Node& result, const Node& a, const Node& b, const Node& c) const;
    virtual void apply2(Node& result, const Node& a, const Node& b) const;
    virtual void apply1(Node& result, const Node& a) const;
    virtual void apply0(Node& result, void* context) const;
    virtual void evaluateArray(Node& result, void* context) const;
    virtual void foldArray(Node& result, void* context);
    // Constant folding of the subtree; may rewrite operand links and turn this
    // node into a value. A header copy in result means "not foldable".
    void fold(Node& result, void* context);
    // The node's own token, or the text form of a value.
    virtual std::string name() const;
    // The whole subtree as fully parenthesised GLSL-like text.
    virtual std::string print() const;

    static void assignValue(Node& destination, const Node& source);
    void setUndefined();

    bool isUndefined() const { return category == CategoryUndefined; }
    bool isValue() const { return category == CategoryValue; }
    bool is(uint8_t valueKind) const { return category == CategoryValue && kind == valueKind; }
    bool isVector() const { return category == CategoryValue && kind >= KindVec2 && kind <= KindVec4; }
    bool isRegex() const { return is(KindString) && operatorCode == 1; }
    bool isArrayLiteral() const { return category == CategoryFunction && kind == FnArray; }
    bool truth() const { return v[0] != 0.0; }
    // Components of a vector kind (2 to 4), 1 for a number, 0 otherwise.
    static int components(uint8_t valueKind);

    uint16_t operandCount = 0;
    uint8_t category = CategoryUndefined;
    uint8_t variableMark = 0;
    uint8_t nonConstant = 0;
    uint8_t operatorCode = 0;
    uint8_t kind = 0;
    std::shared_ptr<Node> operands[4];
    // Number (v[0]), boolean (v[0] 0 or 1), vectors (v[0..3]).
    double v[4] = {0, 0, 0, 0};
    // String content; a regex keeps its pattern followed by the flag mask.
    std::string text;
    // Array content: complete value nodes.
    std::vector<Node> elements;
};

using NodePtr = std::shared_ptr<Node>;

// A ${name} token: its value is whatever the caller last bound into it.
class Variable : public Node {
public:
    Variable();
    explicit Variable(const std::string& name);
    Variable(const Variable& other);
    Variable& operator=(const Variable& other) = default;
    std::string name() const override { return fullName; }
    // "${feature.height}" and "${feature['height']}" name the feature's own
    // property: the variable of the path after "feature" (an empty base
    // name when this one is no such path).
    Variable withinFeature() const;
    // The member path with quoted names in dotted form: "['zip']" gives
    // "zip", "['a'].b[0]" gives "a.b[0]"; index steps stay as written.
    // Empty when a quoted name is not closed.
    std::string dottedMemberPath() const;

    std::string fullName;
    std::string baseName;
    std::string memberPath;
    uint8_t hasMember = 0;
};

// A postfix program (category 4), or (category 0) a constant made by folding.
class ExpressionNode : public Node {
public:
    ExpressionNode();
    explicit ExpressionNode(const Node& constant);
    ~ExpressionNode() override;
    void apply0(Node& result, void* context) const override;
    std::string name() const override;

    std::vector<NodePtr> program;
};

// An array literal: function code 3, operandCount = element count.
class ArrayNode : public Node {
public:
    explicit ArrayNode(uint16_t count);
    void evaluateArray(Node& result, void* context) const override;
    void foldArray(Node& result, void* context) override;
    std::string name() const override;
    std::string print() const override;

    std::vector<NodePtr> elements;
};

// v.x (one operand, fixed component) or a[i] (two operands).
class MemberAccessNode : public Node {
public:
    MemberAccessNode(uint8_t component, uint16_t operands);
    void apply1(Node& result, const Node& a) const override;
    void apply2(Node& result, const Node& a, const Node& b) const override;
    std::string name() const override;
    std::string print() const override;

    uint8_t component = 0;
};

// A bracket token; only the parser sees it.
class Delimeter : public Node {
public:
    Delimeter(bool opening, uint8_t bracketKind);
    ~Delimeter() override;
    std::string name() const override;
    bool opening() const { return operatorCode == OpOpening; }

    NodePtr precedingToken;
};

class SeperatorNode : public Node {
public:
    SeperatorNode() { category = CategorySeparator; }
    std::string name() const override { return ", "; }
};

// "%f" text of a number as the language prints it ("NaN", "Infinity"),
// with a full stop whatever the process's locale: a host may run with a
// decimal comma, and these texts become GLSL.
std::string numberText(double value);
// The number a text begins with, as strtod reads it in the "C" locale (a
// style writes a full stop in any locale); *end as strtod sets it.
double numberFromText(const char* text, char** end);

} // namespace EXPRNODE
