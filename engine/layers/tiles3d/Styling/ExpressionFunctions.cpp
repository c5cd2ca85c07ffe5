#include "Styling/ExpressionFunctions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace EXPRNODE {

// ------------------------------------------------------ colours and vectors ---

namespace {

struct NamedColor {
    const char* name;
    uint32_t rgb;
};

// The CSS named colours, sorted by name.
const NamedColor kExprNamedColors[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
};

double exprColorComponent(uint32_t byte)
{
    return std::round(static_cast<double>(byte) / 255.0 * 1e6) / 1e6;
}

double exprHexPair(const char* two)
{
    const char text[3] = {two[0], two[1], '\0'};
    return static_cast<double>(std::strtol(text, nullptr, 16) & 0xFF) * 0.00392156862745098;
}

} // namespace

Color parseColorText(const std::string& text, double alpha)
{
    Color c;
    // Alpha beyond 0..1 is clamped, as rgba() clamps its channels: a packed
    // colour would otherwise carry it into the next byte.
    c.a = alpha < 0 ? 0.0 : alpha > 1 ? 1.0 : alpha;
    if (!text.empty() && text[0] == '#') {
        if (text.size() == 7) {
            c.r = exprHexPair(&text[1]);
            c.g = exprHexPair(&text[3]);
            c.b = exprHexPair(&text[5]);
        } else if (text.size() == 4) {
            const char pairs[6] = {text[1], text[1], text[2], text[2], text[3], text[3]};
            c.r = exprHexPair(&pairs[0]);
            c.g = exprHexPair(&pairs[2]);
            c.b = exprHexPair(&pairs[4]);
        }
        return c;
    }
    std::string lower(text);
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto end = std::end(kExprNamedColors);
    const auto found = std::lower_bound(std::begin(kExprNamedColors), end, lower,
                                        [](const NamedColor& e, const std::string& n) { return n.compare(e.name) > 0; });
    if (found != end && lower == found->name) {
        c.r = exprColorComponent((found->rgb >> 16) & 0xFF);
        c.g = exprColorComponent((found->rgb >> 8) & 0xFF);
        c.b = exprColorComponent(found->rgb & 0xFF);
    }
    return c;
}

double hueToRgb(double p, double q, double t)
{
    if (!(t >= 0))
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 0.16666666666666666)
        return p + (q - p) * 6 * t;
    if (t < 0.5)
        return q;
    if (t < 0.6666666666666666)
        return p + (q - p) * (0.6666666666666666 - t) * 6;
    return p;
}

bool equalVec3(const double a[3], const double b[3])
{
    for (int i = 0; i < 3; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

bool equalVec4(const double a[4], const double b[4])
{
    for (int i = 0; i < 4; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// ----------------------------------------------------------------- helpers ---

namespace {

// What assignValue(result, Node::vector(kind, x, y, z, w)) leaves in result,
// without the node in between.
void exprStoreVector(Node& result, uint8_t kind, double x, double y, double z = 0, double w = 0)
{
    if (result.category == CategoryValue) {
        result.text.clear();
        result.elements.clear();
    }
    result.category = CategoryValue;
    result.variableMark = 0;
    result.nonConstant = 0;
    result.kind = kind;
    switch (kind) {
    case KindNumber:
    case KindBoolean: result.v[0] = x; break;
    case KindVec2:
    case KindVec3:
    case KindVec4:
        result.v[0] = x;
        result.v[1] = y;
        result.v[2] = z;
        result.v[3] = w;
        break;
    case KindString: result.text.clear(); break;
    case KindArray: result.elements.clear(); break;
    default: break;
    }
    result.operatorCode = 0;
}

// Writes a number or vector of the operand's kind, fn applied per component.
template <class Fn>
void exprComponentwise(Node& result, const Node& a, Fn fn)
{
    const int n = Node::components(a.kind);
    if (!a.isValue() || n == 0) {
        result.setUndefined();
        return;
    }
    exprStoreVector(result, a.kind, 0, 0);
    for (int i = 0; i < n; ++i)
        result.v[i] = fn(a.v[i]);
}

// Both operands of one numeric kind, fn applied per component pair.
template <class Fn>
void exprComponentwise2(Node& result, const Node& a, const Node& b, Fn fn)
{
    const int n = Node::components(a.kind);
    if (!a.isValue() || !b.isValue() || n == 0 || a.kind != b.kind) {
        result.setUndefined();
        return;
    }
    exprStoreVector(result, a.kind, 0, 0);
    for (int i = 0; i < n; ++i)
        result.v[i] = fn(a.v[i], b.v[i]);
}

// Number with vector either way round, or two of one kind.
template <class Fn>
void exprScalarVector(Node& result, const Node& a, const Node& b, bool numberFirst, bool numberSecond, Fn fn)
{
    if (a.isVector() && b.is(KindNumber) && numberSecond) {
        exprStoreVector(result, a.kind, 0, 0);
        for (int i = 0; i < Node::components(a.kind); ++i)
            result.v[i] = fn(a.v[i], b.v[0]);
        return;
    }
    if (a.is(KindNumber) && b.isVector() && numberFirst) {
        exprStoreVector(result, b.kind, 0, 0);
        for (int i = 0; i < Node::components(b.kind); ++i)
            result.v[i] = fn(a.v[0], b.v[i]);
        return;
    }
    exprComponentwise2(result, a, b, fn);
}

int32_t exprToInt32(double x)
{
    if (std::isnan(x) || x >= 2147483648.0 || x <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(std::trunc(x));
}

double exprRemainder(double a, double b)
{
    const int32_t x = exprToInt32(a), y = exprToInt32(b);
    if (y == 0 || (x == INT32_MIN && y == -1))
        return std::nan("");
    return static_cast<double>(x % y);
}

void exprSetNumber(Node& result, double value)
{
    exprStoreVector(result, KindNumber, value, 0);
}

void exprSetBoolean(Node& result, bool value)
{
    exprStoreVector(result, KindBoolean, value ? 1.0 : 0.0, 0);
}

void exprSetVec4(Node& result, double r, double g, double b, double a)
{
    exprStoreVector(result, KindVec4, r, g, b, a);
}

// Equality of two values of one kind; false in ok when the kinds cannot be compared.
bool exprEquals(const Node& a, const Node& b, bool& ok)
{
    ok = a.isValue() && b.isValue() && a.kind == b.kind;
    if (!ok)
        return false;
    switch (a.kind) {
    case KindNumber:
    case KindBoolean: return a.v[0] == b.v[0];
    case KindVec2: return a.v[0] == b.v[0] && a.v[1] == b.v[1];
    case KindVec3: return equalVec3(a.v, b.v);
    case KindVec4: return equalVec4(a.v, b.v);
    case KindString: return a.text == b.text;
    default: ok = false; return false;
    }
}

// Search of a regex value's pattern in subject; false in ok when the pattern does not compile.
bool exprRegexSearch(const Node& regex, const std::string& subject, bool& ok, std::string* group1)
{
    ok = false;
    if (regex.text.empty())
        return false;
    const std::string pattern = regex.text.substr(0, regex.text.size() - 1);
    const auto mask = static_cast<uint8_t>(regex.text.back());
    try {
        auto flags = std::regex::ECMAScript;
        if (mask & RegexIgnoreCase)
            flags |= std::regex::icase;
        const std::regex re(pattern, flags);
        std::smatch match;
        const bool found = std::regex_search(subject, match, re);
        ok = true;
        if (group1) {
            group1->clear();
            if (found && re.mark_count() >= 1 && match[1].matched)
                *group1 = match[1].str();
        }
        return found;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// ----------------------------------------------------------- operator nodes ---

class OperatorNode : public Node {
public:
    OperatorNode(uint8_t code, uint16_t count, const char* token) : token_(token)
    {
        category = CategoryOperator;
        operatorCode = code;
        operandCount = count;
    }
    std::string name() const override { return category == CategoryValue ? Node::name() : token_; }

private:
    const char* token_;
};

class PlusNode : public OperatorNode {
public:
    explicit PlusNode(bool unary) : OperatorNode(unary ? OpUnaryPlus : OpPlus, unary ? 1 : 2, "+") {}
    void apply1(Node& result, const Node& a) const override { assignValue(result, a); }
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (a.is(KindString) && b.is(KindString)) {
            assignValue(result, Node::string(a.text + b.text));
            return;
        }
        exprComponentwise2(result, a, b, [](double x, double y) { return x + y; });
    }
};

class MinusNode : public OperatorNode {
public:
    explicit MinusNode(bool unary) : OperatorNode(unary ? OpUnaryMinus : OpMinus, unary ? 1 : 2, "-") {}
    void apply1(Node& result, const Node& a) const override
    {
        exprComponentwise(result, a, [](double x) { return -x; });
    }
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        exprComponentwise2(result, a, b, [](double x, double y) { return x - y; });
    }
};

class MultiplyNode : public OperatorNode {
public:
    MultiplyNode() : OperatorNode(OpMultiply, 2, "*") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        exprScalarVector(result, a, b, true, true, [](double x, double y) { return x * y; });
    }
};

class DivideNode : public OperatorNode {
public:
    DivideNode() : OperatorNode(OpDivide, 2, "/") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        exprScalarVector(result, a, b, true, true, [](double x, double y) { return x / y; });
    }
};

class ModulusNode : public OperatorNode {
public:
    ModulusNode() : OperatorNode(OpModulus, 2, "%") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        exprComponentwise2(result, a, b, exprRemainder);
    }
};

template <int Which>
class CompareNode : public OperatorNode {
public:
    CompareNode(uint8_t code, const char* token) : OperatorNode(code, 2, token) {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (!a.is(KindNumber) || !b.is(KindNumber)) {
            result.setUndefined();
            return;
        }
        const double x = a.v[0], y = b.v[0];
        exprSetBoolean(result, Which == 0 ? x < y : Which == 1 ? x <= y : Which == 2 ? x > y : x >= y);
    }
};

class SmallerNode : public CompareNode<0> {
public:
    SmallerNode() : CompareNode(OpSmaller, " < ") {}
};
class SmallerEqNode : public CompareNode<1> {
public:
    SmallerEqNode() : CompareNode(OpSmallerEq, " <= ") {}
};
class LargerNode : public CompareNode<2> {
public:
    LargerNode() : CompareNode(OpLarger, " > ") {}
};
class LargerEqNode : public CompareNode<3> {
public:
    LargerEqNode() : CompareNode(OpLargerEq, " >= ") {}
};

class EqualsNode : public OperatorNode {
public:
    EqualsNode() : OperatorNode(OpEquals, 2, " == ") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        bool ok = false;
        const bool equal = exprEquals(a, b, ok);
        if (ok)
            exprSetBoolean(result, equal);
        else
            result.setUndefined();
    }
};

// "!=" and "!==": the negation of "==" under the same kind rules.
class NotEqualsNode : public OperatorNode {
public:
    NotEqualsNode() : OperatorNode(OpNotEquals, 2, " != ") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        bool ok = false;
        const bool equal = exprEquals(a, b, ok);
        if (ok)
            exprSetBoolean(result, !equal);
        else
            result.setUndefined();
    }
};

class NotNode : public OperatorNode {
public:
    NotNode() : OperatorNode(OpNot, 1, " ! ") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindBoolean))
            exprSetBoolean(result, !a.truth());
        else
            result.setUndefined();
    }
};

class AndNode : public OperatorNode {
public:
    AndNode() : OperatorNode(OpAnd, 2, " && ") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (a.is(KindBoolean) && b.is(KindBoolean))
            exprSetBoolean(result, a.truth() && b.truth());
        else
            result.setUndefined();
    }
};

class OrNode : public OperatorNode {
public:
    OrNode() : OperatorNode(OpOr, 2, " || ") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (a.is(KindBoolean) && b.is(KindBoolean))
            exprSetBoolean(result, a.truth() || b.truth());
        else
            result.setUndefined();
    }
};

class ConditionalNode : public OperatorNode {
public:
    ConditionalNode() : OperatorNode(OpConditional, 3, ":") {}
    void apply3(Node& result, const Node& c, const Node& a, const Node& b) const override
    {
        if (!c.is(KindBoolean)) {
            result.setUndefined();
            return;
        }
        assignValue(result, c.truth() ? a : b);
    }
};

class ConditionalStartNode : public OperatorNode {
public:
    ConditionalStartNode() : OperatorNode(OpConditionalStart, 0, "?") {}
};

class AccessNode : public OperatorNode {
public:
    AccessNode() : OperatorNode(OpAccess, 0, "") {}
};

template <bool Inverted>
class RegexMatchOperator : public OperatorNode {
public:
    RegexMatchOperator(uint8_t code, const char* token) : OperatorNode(code, 2, token) {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        const Node* regex = nullptr;
        const Node* subject = nullptr;
        if (a.isRegex()) {
            regex = &a;
            subject = &b;
        } else if (b.isRegex()) {
            regex = &b;
            subject = &a;
        }
        if (!regex || !subject->is(KindString)) {
            result.setUndefined();
            return;
        }
        bool ok = false;
        const bool found = exprRegexSearch(*regex, subject->text, ok, nullptr);
        if (ok)
            exprSetBoolean(result, Inverted ? !found : found);
        else
            result.setUndefined();
    }
};

class RegexOperatorTestNode : public RegexMatchOperator<false> {
public:
    RegexOperatorTestNode() : RegexMatchOperator(OpRegexTest, "=~") {}
};
class RegexpInvTestNode : public RegexMatchOperator<true> {
public:
    RegexpInvTestNode() : RegexMatchOperator(OpRegexInvTest, "!~") {}
};

// ----------------------------------------------------------- function nodes ---

class FunctionNode : public Node {
public:
    FunctionNode(uint8_t code, const char* token) : token_(token)
    {
        category = CategoryFunction;
        kind = code;
    }
    std::string name() const override { return category == CategoryValue ? Node::name() : token_; }

private:
    const char* token_;
};

template <class Fn>
class UnaryMathNode : public FunctionNode {
public:
    UnaryMathNode(uint8_t code, const char* token) : FunctionNode(code, token) {}
    void apply1(Node& result, const Node& a) const override { exprComponentwise(result, a, Fn()); }
};

#define EXPRNODE_UNARY(Class, code, token, body)                                   \
    struct Class##Rule {                                                           \
        double operator()(double x) const { return body; }                         \
    };                                                                             \
    class Class : public UnaryMathNode<Class##Rule> {                              \
    public:                                                                        \
        Class() : UnaryMathNode(code, token) {}                                    \
    };

EXPRNODE_UNARY(AbsNode, 7, "abs", std::fabs(x))
EXPRNODE_UNARY(SqrtNode, 8, "sqrt", std::sqrt(x))
EXPRNODE_UNARY(CosNode, 9, "cos", std::cos(x))
EXPRNODE_UNARY(SinNode, 10, "sin", std::sin(x))
EXPRNODE_UNARY(TanNode, 11, "tan", std::tan(x))
EXPRNODE_UNARY(AcosNode, 12, "acos", std::acos(x))
EXPRNODE_UNARY(AsinNode, 13, "asin", std::asin(x))
EXPRNODE_UNARY(AtanNode, 14, "atan", std::atan(x))
EXPRNODE_UNARY(RadiansNode, 16, "radians", x * 0.017453292519943295)
EXPRNODE_UNARY(DegreesNode, 17, "degrees", x * 57.29577951308232)
EXPRNODE_UNARY(SignNode, 18, "sign", x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0)
EXPRNODE_UNARY(FloorNode, 19, "floor", std::floor(x))
EXPRNODE_UNARY(CeilNode, 20, "ceil", std::ceil(x))
EXPRNODE_UNARY(RoundNode, 21, "round", std::round(x))
EXPRNODE_UNARY(ExpNode, 22, "exp", std::exp(x))
EXPRNODE_UNARY(LogNode, 23, "log", std::log(x))
EXPRNODE_UNARY(Exp2Node, 24, "exp2", std::exp2(x))
EXPRNODE_UNARY(Log2Node, 25, "log2", std::log2(x))
EXPRNODE_UNARY(FractNode, 26, "fract", x - std::floor(x))
#undef EXPRNODE_UNARY

template <class Fn>
class BinaryMathNode : public FunctionNode {
public:
    BinaryMathNode(uint8_t code, const char* token) : FunctionNode(code, token) {}
    void apply2(Node& result, const Node& a, const Node& b) const override { exprComponentwise2(result, a, b, Fn()); }
};

#define EXPRNODE_BINARY(Class, code, token, body)                                  \
    struct Class##Rule {                                                           \
        double operator()(double x, double y) const { return body; }               \
    };                                                                             \
    class Class : public BinaryMathNode<Class##Rule> {                             \
    public:                                                                        \
        Class() : BinaryMathNode(code, token) {}                                   \
    };

EXPRNODE_BINARY(Atan2Node, 15, "atan2", std::atan2(x, y))
EXPRNODE_BINARY(PowNode, 27, "pow", std::pow(x, y))
EXPRNODE_BINARY(MinNode, 28, "min", y < x ? y : x)
EXPRNODE_BINARY(MaxNode, 29, "max", y > x ? y : x)
#undef EXPRNODE_BINARY

class ClampNode : public FunctionNode {
public:
    ClampNode() : FunctionNode(30, "clamp") {}
    void apply3(Node& result, const Node& x, const Node& lo, const Node& hi) const override
    {
        const int n = components(x.kind);
        if (n == 0 || lo.kind != x.kind || hi.kind != x.kind || !lo.isValue() || !hi.isValue()) {
            result.setUndefined();
            return;
        }
        exprStoreVector(result, x.kind, 0, 0);
        for (int i = 0; i < n; ++i)
            result.v[i] = x.v[i] < lo.v[i] ? lo.v[i] : std::min(x.v[i], hi.v[i]);
    }
};

class MixNode : public FunctionNode {
public:
    MixNode() : FunctionNode(31, "mix") {}
    void apply3(Node& result, const Node& x, const Node& y, const Node& a) const override
    {
        const int n = components(x.kind);
        const bool perComponent = a.isValue() && a.kind == x.kind;
        if (n == 0 || !y.isValue() || y.kind != x.kind || !(perComponent || a.is(KindNumber))) {
            result.setUndefined();
            return;
        }
        exprStoreVector(result, x.kind, 0, 0);
        for (int i = 0; i < n; ++i) {
            const double w = perComponent ? a.v[i] : a.v[0];
            result.v[i] = (y.v[i] - x.v[i]) * w + x.v[i];
        }
    }
};

class LengthNode : public FunctionNode {
public:
    LengthNode() : FunctionNode(32, "length") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber)) {
            exprSetNumber(result, std::fabs(a.v[0]));
            return;
        }
        if (!a.isVector()) {
            result.setUndefined();
            return;
        }
        double sum = 0;
        for (int i = 0; i < components(a.kind); ++i)
            sum += a.v[i] * a.v[i];
        exprSetNumber(result, sum == 0 ? 0.0 : std::sqrt(sum));
    }
};

class DistanceNode : public FunctionNode {
public:
    DistanceNode() : FunctionNode(33, "distance") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (!a.isValue() || !b.isValue() || a.kind != b.kind || components(a.kind) == 0) {
            result.setUndefined();
            return;
        }
        if (a.kind == KindNumber) {
            exprSetNumber(result, std::fabs(a.v[0] - b.v[0]));
            return;
        }
        double sum = 0;
        for (int i = 0; i < components(a.kind); ++i)
            sum += (a.v[i] - b.v[i]) * (a.v[i] - b.v[i]);
        exprSetNumber(result, sum == 0 ? 0.0 : std::sqrt(sum));
    }
};

class NormalizeNode : public FunctionNode {
public:
    NormalizeNode() : FunctionNode(34, "normalize") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber)) {
            exprSetNumber(result, 1.0);
            return;
        }
        if (!a.isVector()) {
            result.setUndefined();
            return;
        }
        double sum = 0;
        for (int i = 0; i < components(a.kind); ++i)
            sum += a.v[i] * a.v[i];
        const double scale = 1.0 / std::sqrt(sum);
        exprComponentwise(result, a, [scale](double x) { return x * scale; });
    }
};

class DotNode : public FunctionNode {
public:
    DotNode() : FunctionNode(35, "dot") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        const int n = components(a.kind);
        if (!a.isValue() || !b.isValue() || a.kind != b.kind || n == 0) {
            result.setUndefined();
            return;
        }
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += a.v[i] * b.v[i];
        exprSetNumber(result, sum);
    }
};

class CrossNode : public FunctionNode {
public:
    CrossNode() : FunctionNode(36, "cross") {}
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (!a.is(KindVec3) || !b.is(KindVec3)) {
            result.setUndefined();
            return;
        }
        exprStoreVector(result, KindVec3, a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
                                         a.v[0] * b.v[1] - a.v[1] * b.v[0]);
    }
};

class IsNanNode : public FunctionNode {
public:
    IsNanNode() : FunctionNode(37, "isNan") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber))
            exprSetBoolean(result, std::isnan(a.v[0]));
        else
            result.setUndefined();
    }
};

class IsFiniteNode : public FunctionNode {
public:
    IsFiniteNode() : FunctionNode(38, "isFinite") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber))
            exprSetBoolean(result, std::isfinite(a.v[0]));
        else
            result.setUndefined();
    }
};

class ColorNode : public FunctionNode {
public:
    ColorNode() : FunctionNode(0, "color") {}
    void apply0(Node& result, void*) const override
    {
        if (category == CategoryValue)
            assignValue(result, *this);
        else
            exprSetVec4(result, 1, 1, 1, 1);
    }
    void apply1(Node& result, const Node& text) const override
    {
        if (!text.is(KindString)) {
            result.setUndefined();
            return;
        }
        const Color c = parseColorText(text.text, 1.0);
        exprSetVec4(result, c.r, c.g, c.b, c.a);
    }
    void apply2(Node& result, const Node& text, const Node& alpha) const override
    {
        if (!text.is(KindString) || !alpha.is(KindNumber)) {
            result.setUndefined();
            return;
        }
        const Color c = parseColorText(text.text, alpha.v[0]);
        exprSetVec4(result, c.r, c.g, c.b, c.a);
    }
};

class RgbNode : public FunctionNode {
public:
    RgbNode() : FunctionNode(1, "rgb") {}
    std::string name() const override
    {
        if (category == CategoryValue)
            return Node::name();
        return operandCount == 3 ? "rgb" : "rgba";
    }
    void apply3(Node& result, const Node& r, const Node& g, const Node& b) const override
    {
        if (!r.is(KindNumber) || !g.is(KindNumber) || !b.is(KindNumber)) {
            result.setUndefined();
            return;
        }
        // Channels beyond 0..255 are clamped, not carried into the next byte.
        constexpr double k = 0.00392156862745098;
        auto channel = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
        exprSetVec4(result, channel(r.v[0]) * k, channel(g.v[0]) * k, channel(b.v[0]) * k, 1.0);
    }
    void apply4(Node& result, const Node& r, const Node& g, const Node& b, const Node& a) const override
    {
        if (!a.is(KindNumber)) {
            result.setUndefined();
            return;
        }
        apply3(result, r, g, b);
        if (!result.isUndefined())
            result.v[3] = a.v[0] < 0 ? 0.0 : a.v[0] > 1 ? 1.0 : a.v[0];
    }
};

class HslNode : public FunctionNode {
public:
    HslNode() : FunctionNode(2, "hsl") {}
    void apply3(Node& result, const Node& h, const Node& s, const Node& l) const override
    {
        if (!h.is(KindNumber) || !s.is(KindNumber) || !l.is(KindNumber)) {
            result.setUndefined();
            return;
        }
        const double L = l.v[0], S = s.v[0], H = h.v[0];
        const double q = L < 0.5 ? L * (1 + S) : L + S - L * S;
        const double p = 2 * L - q;
        exprSetVec4(result, hueToRgb(p, q, H + 0.3333333333333333), hueToRgb(p, q, H),
                    hueToRgb(p, q, H - 0.3333333333333333), 1.0);
    }
    void apply4(Node& result, const Node& h, const Node& s, const Node& l, const Node& a) const override
    {
        if (!a.is(KindNumber)) {
            result.setUndefined();
            return;
        }
        apply3(result, h, s, l);
        if (!result.isUndefined())
            result.v[3] = a.v[0] < 0 ? 0.0 : a.v[0] > 1 ? 1.0 : a.v[0];
    }
};

class Vec2Node : public FunctionNode {
public:
    Vec2Node() : FunctionNode(4, "vec2") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber))
            exprStoreVector(result, KindVec2, a.v[0], a.v[0]);
        else if (a.isVector())
            exprStoreVector(result, KindVec2, a.v[0], a.v[1]);
        else
            result.setUndefined();
    }
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (a.is(KindNumber) && b.is(KindNumber))
            exprStoreVector(result, KindVec2, a.v[0], b.v[0]);
        else
            result.setUndefined();
    }
};

class Vec3Node : public FunctionNode {
public:
    Vec3Node() : FunctionNode(5, "vec3") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber))
            exprStoreVector(result, KindVec3, a.v[0], a.v[0], a.v[0]);
        else if (a.is(KindVec3) || a.is(KindVec4))
            exprStoreVector(result, KindVec3, a.v[0], a.v[1], a.v[2]);
        else
            result.setUndefined();
    }
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (a.is(KindNumber) && b.is(KindVec2))
            exprStoreVector(result, KindVec3, a.v[0], b.v[0], b.v[1]);
        else if (a.is(KindVec2) && b.is(KindNumber))
            exprStoreVector(result, KindVec3, a.v[0], a.v[1], b.v[0]);
        else
            result.setUndefined();
    }
    void apply3(Node& result, const Node& a, const Node& b, const Node& c) const override
    {
        if (a.is(KindNumber) && b.is(KindNumber) && c.is(KindNumber))
            exprStoreVector(result, KindVec3, a.v[0], b.v[0], c.v[0]);
        else
            result.setUndefined();
    }
};

class Vec4Node : public FunctionNode {
public:
    Vec4Node() : FunctionNode(6, "vec4") {}
    void apply1(Node& result, const Node& a) const override
    {
        if (a.is(KindNumber))
            exprSetVec4(result, a.v[0], a.v[0], a.v[0], a.v[0]);
        else if (a.is(KindVec4))
            exprSetVec4(result, a.v[0], a.v[1], a.v[2], a.v[3]);
        else
            result.setUndefined();
    }
    void apply2(Node& result, const Node& a, const Node& b) const override
    {
        if (a.is(KindNumber) && b.is(KindVec3))
            exprSetVec4(result, a.v[0], b.v[0], b.v[1], b.v[2]);
        else if (a.is(KindVec3) && b.is(KindNumber))
            exprSetVec4(result, a.v[0], a.v[1], a.v[2], b.v[0]);
        else
            result.setUndefined();
    }
    void apply3(Node& result, const Node& a, const Node& b, const Node& c) const override
    {
        if (a.is(KindVec2) && b.is(KindNumber) && c.is(KindNumber))
            exprSetVec4(result, a.v[0], a.v[1], b.v[0], c.v[0]);
        else if (a.is(KindNumber) && b.is(KindVec2) && c.is(KindNumber))
            exprSetVec4(result, a.v[0], b.v[0], b.v[1], c.v[0]);
        else if (a.is(KindNumber) && b.is(KindNumber) && c.is(KindVec2))
            exprSetVec4(result, a.v[0], b.v[0], c.v[0], c.v[1]);
        else
            result.setUndefined();
    }
    void apply4(Node& result, const Node& a, const Node& b, const Node& c, const Node& d) const override
    {
        if (a.is(KindNumber) && b.is(KindNumber) && c.is(KindNumber) && d.is(KindNumber))
            exprSetVec4(result, a.v[0], b.v[0], c.v[0], d.v[0]);
        else
            result.setUndefined();
    }
};

class RegexNode : public FunctionNode {
public:
    RegexNode() : FunctionNode(39, "regex") {}
    void apply0(Node& result, void*) const override
    {
        if (category == CategoryValue)
            assignValue(result, *this);
        else
            assignValue(result, Node::string(std::string("(?:") + ")" + '\0', true));
    }
    void apply1(Node& result, const Node& pattern) const override
    {
        if (!pattern.is(KindString)) {
            result.setUndefined();
            return;
        }
        assignValue(result, Node::string(pattern.text + '\0', true));
    }
    void apply2(Node& result, const Node& pattern, const Node& flags) const override
    {
        if (!pattern.is(KindString) || !flags.is(KindString)) {
            result.setUndefined();
            return;
        }
        uint8_t mask = 0;
        for (char c : flags.text)
            mask |= c == 'g' ? RegexGlobal : c == 'i' ? RegexIgnoreCase : c == 'm' ? RegexMultiline
                    : c == 'u' ? RegexUnicode : c == 'y' ? RegexSticky : 0;
        assignValue(result, Node::string(pattern.text + static_cast<char>(mask), true));
    }
};

class RegexTestNode : public FunctionNode {
public:
    RegexTestNode() : FunctionNode(40, ".test") { operandCount = 1; }
    void apply2(Node& result, const Node& regex, const Node& subject) const override
    {
        if (!regex.isRegex() || !subject.is(KindString)) {
            result.setUndefined();
            return;
        }
        bool ok = false;
        const bool found = exprRegexSearch(regex, subject.text, ok, nullptr);
        if (ok)
            exprSetBoolean(result, found);
        else
            result.setUndefined();
    }
};

class RegexpExecNode : public FunctionNode {
public:
    RegexpExecNode() : FunctionNode(41, ".exec") { operandCount = 1; }
    void apply2(Node& result, const Node& regex, const Node& subject) const override
    {
        if (!regex.isRegex() || !subject.is(KindString)) {
            result.setUndefined();
            return;
        }
        bool ok = false;
        std::string group;
        exprRegexSearch(regex, subject.text, ok, &group);
        if (ok)
            assignValue(result, Node::string(group));
        else
            result.setUndefined();
    }
};

class BooleanConversionNode : public FunctionNode {
public:
    BooleanConversionNode() : FunctionNode(46, "Boolean") {}
    void apply1(Node& result, const Node& a) const override
    {
        switch (a.kind) {
        case KindNumber: exprSetBoolean(result, !(a.v[0] == 0 || std::isnan(a.v[0]))); return;
        case KindBoolean: exprSetBoolean(result, a.truth()); return;
        case KindString: exprSetBoolean(result, !a.text.empty()); return;
        case KindNull: exprSetBoolean(result, false); return;
        default: exprSetBoolean(result, true); return;
        }
    }
};

class NumberConversionNode : public FunctionNode {
public:
    NumberConversionNode() : FunctionNode(47, "Number") {}
    void apply1(Node& result, const Node& a) const override
    {
        switch (a.kind) {
        case KindNumber: exprSetNumber(result, a.v[0]); return;
        case KindBoolean: exprSetNumber(result, a.truth() ? 1.0 : 0.0); return;
        case KindNull: exprSetNumber(result, 0.0); return;
        case KindString: {
            const char* begin = a.text.c_str();
            char* end = nullptr;
            const double value = numberFromText(begin, &end);
            exprSetNumber(result, end == begin ? std::nan("") : value);
            return;
        }
        default: exprSetNumber(result, std::nan("")); return;
        }
    }
};

class StringConversionNode : public FunctionNode {
public:
    StringConversionNode() : FunctionNode(48, "String") {}
    void apply1(Node& result, const Node& a) const override { assignValue(result, Node::string(a.name())); }
};

// ----------------------------------------------------------------- factories ---

NodePtr createOperatorNode(uint8_t code)
{
    switch (code) {
    case OpPlus: return std::make_shared<PlusNode>(false);
    case OpMinus: return std::make_shared<MinusNode>(false);
    case OpUnaryPlus: return std::make_shared<PlusNode>(true);
    case OpUnaryMinus: return std::make_shared<MinusNode>(true);
    case OpMultiply: return std::make_shared<MultiplyNode>();
    case OpDivide: return std::make_shared<DivideNode>();
    case OpSmaller: return std::make_shared<SmallerNode>();
    case OpSmallerEq: return std::make_shared<SmallerEqNode>();
    case OpLarger: return std::make_shared<LargerNode>();
    case OpLargerEq: return std::make_shared<LargerEqNode>();
    case OpEquals: return std::make_shared<EqualsNode>();
    case OpNotEquals: return std::make_shared<NotEqualsNode>();
    case OpNot: return std::make_shared<NotNode>();
    case OpAnd: return std::make_shared<AndNode>();
    case OpConditionalStart: return std::make_shared<ConditionalStartNode>();
    case OpConditional: return std::make_shared<ConditionalNode>();
    case OpOr: return std::make_shared<OrNode>();
    case OpAccess: return std::make_shared<AccessNode>();
    case OpModulus: return std::make_shared<ModulusNode>();
    case OpRegexTest: return std::make_shared<RegexOperatorTestNode>();
    case OpRegexInvTest: return std::make_shared<RegexpInvTestNode>();
    default: return std::make_shared<Node>();
    }
}

NodePtr createFunctionNode(uint8_t code)
{
    switch (code) {
    case 0: return std::make_shared<ColorNode>();
    case 1: return std::make_shared<RgbNode>();
    case 2: return std::make_shared<HslNode>();
    case 3: return std::make_shared<ArrayNode>(0);
    case 4: return std::make_shared<Vec2Node>();
    case 5: return std::make_shared<Vec3Node>();
    case 6: return std::make_shared<Vec4Node>();
    case 7: return std::make_shared<AbsNode>();
    case 8: return std::make_shared<SqrtNode>();
    case 9: return std::make_shared<CosNode>();
    case 10: return std::make_shared<SinNode>();
    case 11: return std::make_shared<TanNode>();
    case 12: return std::make_shared<AcosNode>();
    case 13: return std::make_shared<AsinNode>();
    case 14: return std::make_shared<AtanNode>();
    case 15: return std::make_shared<Atan2Node>();
    case 16: return std::make_shared<RadiansNode>();
    case 17: return std::make_shared<DegreesNode>();
    case 18: return std::make_shared<SignNode>();
    case 19: return std::make_shared<FloorNode>();
    case 20: return std::make_shared<CeilNode>();
    case 21: return std::make_shared<RoundNode>();
    case 22: return std::make_shared<ExpNode>();
    case 23: return std::make_shared<LogNode>();
    case 24: return std::make_shared<Exp2Node>();
    case 25: return std::make_shared<Log2Node>();
    case 26: return std::make_shared<FractNode>();
    case 27: return std::make_shared<PowNode>();
    case 28: return std::make_shared<MinNode>();
    case 29: return std::make_shared<MaxNode>();
    case 30: return std::make_shared<ClampNode>();
    case 31: return std::make_shared<MixNode>();
    case 32: return std::make_shared<LengthNode>();
    case 33: return std::make_shared<DistanceNode>();
    case 34: return std::make_shared<NormalizeNode>();
    case 35: return std::make_shared<DotNode>();
    case 36: return std::make_shared<CrossNode>();
    case 37: return std::make_shared<IsNanNode>();
    case 38: return std::make_shared<IsFiniteNode>();
    case 39: return std::make_shared<RegexNode>();
    case 40: return std::make_shared<RegexTestNode>();
    case 41: return std::make_shared<RegexpExecNode>();
    case 42:
    case 43:
    case 44:
    case 45: return std::make_shared<MemberAccessNode>(static_cast<uint8_t>(code - 42), 1);
    case 46: return std::make_shared<BooleanConversionNode>();
    case 47: return std::make_shared<NumberConversionNode>();
    case 48: return std::make_shared<StringConversionNode>();
    case 49: return std::make_shared<Node>(Node::number(3.141592653589793));
    case 50: return std::make_shared<Node>(Node::number(2.718281828459045));
    default: return std::make_shared<Node>();
    }
}

} // namespace EXPRNODE
