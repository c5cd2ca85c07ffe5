// The styling expression language as a table (expression_cases.jsonl): each
// row compiles an expression the way a style does, binds the row's feature
// properties, evaluates, and compares the value (and, where given, the GLSL
// print of the folded tree). Style-level behaviour follows the table.

#include "Styling/ExpressionFunctions.h"
#include "Styling/StylingExpression.h"
#include "Tarv/EngineLog.h"
#include "Utils/CommaLocale.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::mutex gLogMutex;
std::vector<std::string> gLogLines;

void captureLog(int, const char* text)
{
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogLines.emplace_back(text);
}

struct LogCapture {
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLogLines.clear();
        Tarv::setLogCallback(captureLog);
    }
    ~LogCapture() { Tarv::setLogCallback(nullptr); }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        return gLogLines;
    }
};

struct Case {
    int line = 0;
    std::string expression;
    Json::Value feature;
    std::string expected;
    bool hasPrint = false;
    std::string print;
};

std::vector<Case> loadCases()
{
    std::vector<Case> cases;
    std::ifstream in(std::string(TILES3D_DATA) + "/expression_cases.jsonl");
    std::string text;
    int line = 0;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#')
            continue;
        Json::Value row;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &row, &errors) || !row.isArray() ||
            row.size() < 3) {
            ADD_FAILURE() << "expression_cases.jsonl:" << line << ": unreadable row: " << errors;
            continue;
        }
        Case c;
        c.line = line;
        c.expression = row[0].asString();
        c.feature = row[1];
        c.expected = row[2].asString();
        if (row.size() > 3) {
            c.hasPrint = true;
            c.print = row[3].asString();
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

double parseNumber(const std::string& text)
{
    if (text == "NaN")
        return std::nan("");
    if (text == "Infinity")
        return INFINITY;
    if (text == "-Infinity")
        return -INFINITY;
    // In the "C" locale also when a test runs in another.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    return value;
}

bool sameNumber(double expected, double actual)
{
    if (std::isnan(expected))
        return std::isnan(actual);
    if (std::isinf(expected))
        return expected == actual;
    if (expected == 0 && actual == 0)
        return std::signbit(expected) == std::signbit(actual);
    return std::fabs(expected - actual) <= 1e-6 * std::max(1.0, std::fabs(expected));
}

// Checks a value against its encoded form; returns a description of a mismatch.
std::string mismatch(const std::string& expected, const EXPRNODE::Node& value)
{
    using namespace EXPRNODE;
    auto describe = [&]() {
        if (value.isUndefined())
            return std::string("undefined");
        return "kind " + std::to_string(value.kind) + " " + value.name();
    };
    const size_t colon = expected.find(':');
    const std::string tag = expected.substr(0, colon);
    const std::string body = colon == std::string::npos ? std::string() : expected.substr(colon + 1);
    if (expected == "undefined" || tag == "invalid")
        return value.isUndefined() ? "" : "expected undefined, got " + describe();
    if (expected == "null")
        return value.is(KindNull) ? "" : "expected null, got " + describe();
    if (expected == "true" || expected == "false")
        return value.is(KindBoolean) && value.truth() == (expected == "true") ? "" : "got " + describe();
    if (tag == "n")
        return value.is(KindNumber) && sameNumber(parseNumber(body), value.v[0]) ? "" : "got " + describe();
    if (tag == "s")
        return value.is(KindString) && !value.isRegex() && value.text == body ? "" : "got " + describe();
    if (tag == "re") {
        const size_t slash = body.rfind('/');
        const std::string pattern = body.substr(0, slash);
        const int mask = std::atoi(body.substr(slash + 1).c_str());
        return value.isRegex() && value.text == pattern + static_cast<char>(mask) ? "" : "got " + describe();
    }
    if (tag == "a")
        return value.is(KindArray) && value.name() == body ? "" : "got " + describe();
    if (tag == "v2" || tag == "v3" || tag == "v4") {
        const uint8_t kind = tag == "v2" ? KindVec2 : tag == "v3" ? KindVec3 : KindVec4;
        if (!value.is(kind))
            return "got " + describe();
        std::stringstream parts(body);
        std::string part;
        for (int i = 0; std::getline(parts, part, ','); ++i)
            if (i > 3 || !sameNumber(parseNumber(part), value.v[i]))
                return "component " + std::to_string(i) + " differs, got " + describe();
        return "";
    }
    return "unknown expectation '" + expected + "'";
}

// Bit for bit the same value (numbers compared as bits, so NaN and -0 count).
bool exprSameValue(const EXPRNODE::Node& a, const EXPRNODE::Node& b)
{
    using namespace EXPRNODE;
    if (a.category != b.category)
        return false;
    if (!a.isValue())
        return true;
    if (a.kind != b.kind)
        return false;
    const int n = a.kind == KindBoolean ? 1 : Node::components(a.kind);
    if (std::memcmp(a.v, b.v, sizeof(double) * static_cast<size_t>(n)) != 0)
        return false;
    if (a.kind == KindString)
        return a.text == b.text && a.operatorCode == b.operatorCode;
    if (a.kind == KindArray) {
        if (a.elements.size() != b.elements.size())
            return false;
        for (size_t i = 0; i < a.elements.size(); ++i)
            if (!exprSameValue(a.elements[i], b.elements[i]))
                return false;
    }
    return true;
}

void expectEveryRowAsListed()
{
    const std::vector<Case> cases = loadCases();
    ASSERT_GE(cases.size(), 300u);
    for (const Case& c : cases) {
        SCOPED_TRACE("expression_cases.jsonl:" + std::to_string(c.line) + ": " + c.expression);
        LogCapture log;
        C3DTStyle::StylingExpression style;
        const auto tree = style.compileExpression(c.expression);
        ASSERT_TRUE(tree);
        // The flat program runs first on a feature without properties, so its
        // slots hold other values when it runs on the row's feature.
        EXPRNODE::FlatProgram flat(tree);
        style.bindJsonFeature(Json::Value(Json::objectValue));
        flat.run();
        style.bindJsonFeature(c.feature);
        EXPRNODE::Node value;
        tree->evaluate(value, nullptr);
        const std::string problem = mismatch(c.expected, value);
        EXPECT_TRUE(problem.empty()) << problem;
        const EXPRNODE::Node& flatValue = flat.run();
        EXPECT_TRUE(exprSameValue(flatValue, value)) << "flat program: " << flatValue.name();
        const std::vector<std::string> lines = log.lines();
        if (c.expected.rfind("invalid:", 0) == 0) {
            const std::string message = "Invalid expression at pos '" + c.expected.substr(8) + "' in: '" +
                                        c.expression + "'";
            EXPECT_EQ(lines.size(), 1u);
            if (!lines.empty())
                EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        if (c.hasPrint)
            EXPECT_EQ(tree->print(), c.print);
    }
}

TEST(ExpressionTable, EveryRowEvaluatesAsListed)
{
    expectEveryRowAsListed();
}

// A host may run with a decimal comma (Qt adopts the user's locale): styles
// still write numerals with a full stop, and every row reads, evaluates and
// prints as in the "C" locale.
TEST(ExpressionTable, EveryRowEvaluatesAsListedUnderACommaLocale)
{
    const TestSupport::CommaNumericLocale comma;
    ASSERT_TRUE(comma.active()) << comma.why();
    expectEveryRowAsListed();
}

// The CPU style path: defines, show and colour with their fallbacks.
TEST(StylingExpression, DocumentMembersAndFallbacks)
{
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = R"json({
        "defines": {"b": "${a} * 2", "a": "3"},
        "show": "${height} >= 10",
        "color": {"conditions": [["${height} > 100", "5"], ["${b} == 6", "color('#00ff00', 0.5)"],
                                 ["true", "color('red')"]]}
    })json";
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, nullptr));
    auto style = C3DTStyle::StylingExpression::fromDocument(document);
    ASSERT_EQ(style->defines.size(), 2u);

    Json::Value tall;
    tall["height"] = 150;
    style->bindJsonFeature(tall);
    style->evaluateDefines();
    EXPECT_TRUE(style->evaluateShow());
    // The first true condition gives a number: the CPU path moves on.
    EXPECT_EQ(style->evaluateColorPacked(), 0x7F00FF00u);

    Json::Value low;
    low["height"] = 5;
    style->bindJsonFeature(low);
    style->evaluateDefines();
    EXPECT_FALSE(style->evaluateShow());

    auto plain = C3DTStyle::StylingExpression::fromDocument(Json::Value(Json::objectValue));
    EXPECT_TRUE(plain->evaluateShow());
    EXPECT_EQ(plain->evaluateColorPacked(), 0xFFFFFFFFu);
}

// One run of the whole style per feature gives what the separate calls give
// in turn: show, colour and the defines' values, over features that carry
// the properties, miss them or hold the wrong kinds; and the run follows a
// style changed after it first ran.
TEST(StylingExpression, FeatureRunAgreesWithSeparateCalls)
{
    const char* const styles[] = {
        R"j({"defines": {"tall": "${height} > 50"}, "show": "${kind} !== 'shed' && ${year} >= 1920",
            "color": {"conditions": [["${tall} && ${year} > 2000", "color('red')"],
                                     ["${tall}", "rgba(255, 128, 0, 0.8)"],
                                     ["true", "mix(color('white'), color('#0000ff'), ${height} / 120)"]]}})j",
        R"j({"defines": {"b": "${a} * 2", "a": "3"}, "show": "${height} >= 10",
            "color": {"conditions": [["${height} > 100", "5"], ["${b} == 6", "color('#00ff00', 0.5)"],
                                     ["true", "color('red')"]]}})j",
        R"j({"show": {"conditions": [["${kind} === 'shed'", "false"], ["${height} > 10", "${height}"],
                                    ["${year}", "false"], ["true", "${year} < 1990"]]},
            "color": "${height} > 50 ? color('red') : 7"})j",
        R"j({"defines": {"height": "${height} * 2", "twice": "${height} + ${twice}"}, "show": "${height}",
            "color": "vec4(${height} / 300, ${twice} > 100 ? 1 : 0, 0.5, 1)"})j",
        R"j({"defines": {"label": "${kind} + '!'", "pair": "[${height}, 2]"}, "show": "${label} === 'house!' || ${missing} > 3",
            "color": {"conditions": [["${kind}", "color('red')"], ["regExp('^t').test(${kind})", "color('green')"],
                                     ["${pair}[0] > 10", "${pair}[0] > 100 ? rgb(1, 2, 3) : color('blue')"]]}})j",
        R"j({"defines": {"bad": "${height} >"}, "show": "${missing} > 3 || ${bad}",
            "color": {"conditions": [["${height} >", "color('red')"], ["", "color('blue')"],
                                                               ["false", "color('red')"], ["1", "color('red')"]]}})j",
        R"j({"show": false, "color": "color('red')"})j",
        R"j({})j",
        // A define compared with a constant and stored under the variable it
        // reads; a show conjunction of a quotient (NaN at 0 / 0) and a text;
        // conditions whose conjunction holds a number, a variable arithmetic
        // given text, and constant colours mixed by a number or by a text.
        R"j({"defines": {"year": "${year} >= 2000", "tall": "${height} > 50"},
            "show": "${height} / ${height} >= 1 && ${kind} !== 'tower'",
            "color": {"conditions": [["${kind} === 'shed' && ${tall}", "color('red')"],
                                     ["${height} && ${year}", "color('blue')"],
                                     ["${height} * 2 < 100 && ${year} === false", "mix(color('white'), color('black'), ${height} / 150)"],
                                     ["true", "mix(color('white'), color('black'), ${kind})"]]}})j",
    };
    const char* const features[] = {
        R"j({"height": 150, "year": 2010, "kind": "tower"})j", R"j({"height": 60, "year": 1950, "kind": "house"})j",
        R"j({"height": 5, "year": 1930, "kind": "shed"})j",    R"j({})j",
        R"j({"height": "tall", "year": true, "kind": 3})j",     R"j({"height": [1, 2], "kind": null})j",
        R"j({"height": 0, "year": 2005, "kind": "house"})j",   R"j({"height": 80, "year": 1990, "kind": "shed"})j",
        R"j({"height": 20, "year": 1905, "kind": "house"})j",  R"j({"height": 70, "year": "2010", "kind": "house"})j",
    };
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    auto parseJson = [&](const char* text) {
        Json::Value value;
        EXPECT_TRUE(reader->parse(text, text + std::strlen(text), &value, nullptr)) << text;
        return value;
    };
    auto sameColour = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
        return std::memcmp(a.data(), b.data(), sizeof(double) * 4) == 0;
    };
    LogCapture log;
    for (const char* styleText : styles) {
        const Json::Value document = parseJson(styleText);
        auto separate = C3DTStyle::StylingExpression::fromDocument(document);
        auto whole = C3DTStyle::StylingExpression::fromDocument(document);
        auto packed = C3DTStyle::StylingExpression::fromDocument(document);
        // Twice over the features: the second round starts from what the
        // first left in the defines; the last round after a change of colour.
        for (int round = 0; round < 3; ++round) {
            if (round == 2)
                for (auto* style : {separate.get(), whole.get(), packed.get()})
                    style->setColor("${height} > 100 ? color('#123456') : vec4(0.25, 0.5, 0.75, 1)");
            for (const char* featureText : features) {
                SCOPED_TRACE(std::string(styleText) + " / " + featureText + " / round " + std::to_string(round));
                const Json::Value feature = parseJson(featureText);
                for (auto* style : {separate.get(), whole.get(), packed.get()})
                    style->bindJsonFeature(feature);
                separate->evaluateDefines();
                const bool shown = separate->evaluateShow();
                std::array<double, 4> colour = {-1, -1, -1, -1};
                uint32_t colourPacked = 0x12345678u;
                EXPECT_EQ(whole->evaluateFeature(colour), shown);
                EXPECT_EQ(packed->evaluateFeaturePacked(colourPacked), shown);
                if (shown) {
                    EXPECT_TRUE(sameColour(colour, separate->evaluateColor()));
                    EXPECT_EQ(colourPacked, separate->evaluateColorPacked());
                } else {
                    EXPECT_TRUE(sameColour(colour, {-1, -1, -1, -1}));
                    EXPECT_EQ(colourPacked, 0x12345678u);
                }
                for (size_t i = 0; i < separate->defines.size(); ++i) {
                    EXPECT_TRUE(exprSameValue(*whole->defines[i].first, *separate->defines[i].first))
                        << separate->defines[i].first->fullName << ": " << whole->defines[i].first->name();
                    EXPECT_TRUE(exprSameValue(*packed->defines[i].first, *separate->defines[i].first));
                }
            }
        }
    }
}

TEST(StylingExpression, PackedColourTruncatesWithoutClamping)
{
    C3DTStyle::StylingExpression style;
    style.setColor("vec4(1, 0.5, 0, 1)");
    EXPECT_EQ(style.evaluateColorPacked(), 0xFF007FFFu);
    style.setColor("vec4(1.5, NaN, -1, 1)");
    EXPECT_EQ(style.evaluateColorPacked(), 0xFF01007Eu);
    // Large channels give the low byte of their truncation, within 32 bits
    // and beyond; beyond 64 bits nothing.
    style.setColor("vec4(-5000000, 3000000, 0.2, 1)");
    EXPECT_EQ(style.evaluateColorPacked(), 0xFF334040u);
    style.setColor("vec4(10000000, -5000000, 0.2, 1)");
    EXPECT_EQ(style.evaluateColorPacked(), 0xFF334080u);
    style.setColor("vec4(100000000000000000, 0, 0, 1)");
    EXPECT_EQ(style.evaluateColorPacked(), 0xFF000000u);
}

TEST(StylingExpression, ShaderVariablesKeysAndCode)
{
    C3DTStyle::StylingExpression first, second;
    EXPECT_EQ(second.id, first.id + 1);
    first.setShow("${Intensity} > 0.5");
    first.setColor("${Intensity} > 0.5 ? vec4(1, 0, 0, 1) : vec4(0, 0, 1, 1)");
    first.addPointSizeCondition("${Classification} == 2", "4");
    first.setPointSize("length(${NORMAL}) + (${POSITION}.x) + (${COLOR}.r)");
    first.prepareShader();
    EXPECT_EQ(first.styleKey, ":style" + std::to_string(first.id));
    ASSERT_EQ(first.attributeVariables.size(), 2u);
    EXPECT_EQ(first.attributeVariables[0].fullName, "Classification");
    EXPECT_EQ(first.attributeVariables[1].fullName, "Intensity");
    ASSERT_EQ(first.normalVariables.size(), 1u);
    EXPECT_EQ(first.shaderCode,
              "\tbool showPoint = true;\n"
              "\tshowPoint = (Intensity > 0.500000);\n"
              "\tif(showPoint == false)\n"
              "\t{\n\t\tgl_PointSize = 0.;\n"
              "\t\t gl_Position = vec4(2.,0.,0.,1.);\n"
              "\t }\n"
              "\tcolour = ((Intensity > 0.500000) ? vec4(1.000000,0.000000,0.000000,1.000000) : "
              "vec4(0.000000,0.000000,1.000000,1.000000));\n"
              "\tgl_PointSize = ((length(NORMAL)+(POSITION[0]))+(COLOR[0]));\n"
              "\tif((Classification == 2.000000))\n"
              "\t\tgl_PointSize = 4.000000;\n");
}

TEST(StylingExpression, DefineOfGreaterNameSharesTheVariable)
{
    C3DTStyle::StylingExpression style;
    style.addDefine("a", "${b} + 1");
    style.addDefine("b", "3");
    const auto tree = style.compileExpression("${a}");
    Json::Value feature;
    feature["b"] = 10;
    style.bindJsonFeature(feature);
    style.evaluateDefines();
    EXPRNODE::Node value;
    tree->evaluate(value, nullptr);
    EXPECT_TRUE(value.is(EXPRNODE::KindNumber));
    EXPECT_EQ(value.v[0], 11);
}

// A define holding a vector read by the steps that read variables in place:
// what they cannot compute goes the general way, as the tree does.
TEST(StylingExpression, FlatStepsOnVectorVariablesAgreeWithTheTree)
{
    C3DTStyle::StylingExpression style;
    style.addDefine("v", "vec2(${h}, 1)");
    Json::Value feature;
    feature["h"] = 3;
    for (const char* text : {"${v} * 2", "${v} / 2 + 1", "${v} > 1", "${v} - 1 === vec2(2, 0)", "${v} !== 'a'"}) {
        SCOPED_TRACE(text);
        const auto tree = style.compileExpression(text);
        EXPRNODE::FlatProgram flat(tree);
        style.bindJsonFeature(feature);
        style.evaluateDefines();
        EXPRNODE::Node value;
        tree->evaluate(value, nullptr);
        EXPECT_TRUE(exprSameValue(flat.run(), value)) << flat.run().name() << " / " << value.name();
    }
    const auto twice = style.compileExpression("${v} * 2");
    EXPRNODE::FlatProgram flat(twice);
    EXPECT_TRUE(flat.run().is(EXPRNODE::KindVec2));
    EXPECT_EQ(flat.run().v[0], 6);
}

// Texts bound by index one after another, longer and shorter, within and
// beyond the held capacity, and from inside the text held.
TEST(StylingExpression, BoundTextsReplaceWhatWasHeld)
{
    C3DTStyle::StylingExpression style;
    style.setShow("${kind} === 'x'");
    const int kind = style.propertyIndex("kind");
    ASSERT_GE(kind, 0);
    const EXPRNODE::Variable& variable = *style.propertyList()[static_cast<size_t>(kind)];
    const char* const texts[] = {"abc", "", "x", "ab", "house", "shed", "tower1", "abcdefgh", "abcdefghijklmno",
                                 "abc", "abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop", "tower"};
    for (const char* text : texts) {
        style.bindString(static_cast<size_t>(kind), text);
        EXPECT_EQ(variable.text, text);
        EXPECT_TRUE(variable.is(EXPRNODE::KindString));
        EXPECT_EQ(style.evaluateShow(), std::string(text) == "x");
    }
    EXPRNODE::Variable& held = *style.propertyList()[static_cast<size_t>(kind)];
    style.bindString(static_cast<size_t>(kind), "abcdefghij");
    C3DTStyle::StylingExpression::storeText(held, held.text.data() + 2, 7);
    EXPECT_EQ(held.text, "cdefghi");
    C3DTStyle::StylingExpression::storeText(held, held.text.data(), held.text.size());
    EXPECT_EQ(held.text, "cdefghi");
    C3DTStyle::StylingExpression::storeText(held, held.text.data() + 1, 3);
    EXPECT_EQ(held.text, "def");
}

TEST(ExpressionValues, CopiesAreDeepAndAssignmentsRelease)
{
    using EXPRNODE::Node;
    Node array = Node::array({Node::number(1), Node::string("x")});
    Node copy(array);
    copy.elements[1].text = "changed";
    EXPECT_EQ(array.elements[1].text, "x");
    Node target = Node::string("text");
    Node::assignValue(target, Node::null());
    EXPECT_TRUE(target.is(EXPRNODE::KindNull));
    EXPECT_TRUE(target.text.empty());
    Node undefinedCopy{Node()};
    EXPECT_TRUE(undefinedCopy.isUndefined());

    EXPRNODE::Variable member("a[0].b");
    EXPECT_EQ(member.baseName, "a");
    EXPECT_EQ(member.memberPath, "[0].b");
    EXPRNODE::Variable dotted("a.b.c");
    EXPECT_EQ(dotted.memberPath, "b.c");
    EXPECT_EQ(EXPRNODE::Variable("abc").hasMember, 0);
}

TEST(ExpressionColours, TextsHuesAndVectorEquality)
{
    using EXPRNODE::parseColorText;
    EXPECT_DOUBLE_EQ(parseColorText("aliceblue", 1).g, 0.972549);
    EXPECT_EQ(parseColorText("RED", 0.5).r, 1.0);
    EXPECT_EQ(parseColorText("RED", 0.5).g, 0.0);
    EXPECT_EQ(parseColorText("reddish", 0.5).g, 1.0);
    EXPECT_EQ(parseColorText("reddish", 0.5).a, 0.5);
    EXPECT_EQ(parseColorText("#80808", 1).r, 1.0);
    EXPECT_EQ(parseColorText("#F00", 1).g, 0.0);
    EXPECT_DOUBLE_EQ(parseColorText("grey", 1).r, parseColorText("gray", 1).r);
    EXPECT_DOUBLE_EQ(parseColorText("rebeccapurple", 1).b, 0.6);
    EXPECT_NEAR(EXPRNODE::hueToRgb(0, 1, 0.5), 1.0, 1e-12);
    EXPECT_NEAR(EXPRNODE::hueToRgb(0, 1, 0.6), 0.4, 1e-12);
    EXPECT_EQ(EXPRNODE::hueToRgb(0, 1, -0.25), 0.0);
    const double a[3] = {NAN, 0, 0}, z[3] = {0, 0, 0}, nz[3] = {-0.0, 0, 0};
    EXPECT_FALSE(EXPRNODE::equalVec3(a, a));
    EXPECT_TRUE(EXPRNODE::equalVec3(z, nz));
}

} // namespace

// A style as long as a host may send: "${a} + 1 + 1 ..." of 100,000 terms
// is a tree 100,000 deep, which evaluating, folding and freeing would walk
// on the stack. Beyond a depth named in the log the expression is refused
// (it shows everything, as an invalid one does); one of 500 terms evaluates.
TEST(StylingExpression, ExpressionsNestedTooDeepAreRefused)
{
    auto styleOf = [](int terms) {
        std::string show = "${a}";
        for (int i = 0; i < terms; ++i)
            show += " + 1";
        Json::Value document;
        document["show"] = show + " > 10";
        return C3DTStyle::StylingExpression::fromDocument(document);
    };
    Json::Value feature;
    feature["a"] = 0;
    {
        LogCapture log;
        auto deep = styleOf(100000);
        deep->bindJsonFeature(feature);
        EXPECT_TRUE(deep->evaluateShow());
        bool named = false;
        for (const std::string& line : log.lines())
            named = named || line.find("nests deeper than 1000 levels") != std::string::npos;
        EXPECT_TRUE(named);
    }
    auto fine = styleOf(500);
    fine->bindJsonFeature(feature);
    EXPECT_TRUE(fine->evaluateShow());
    feature["a"] = -495;
    fine->bindJsonFeature(feature);
    EXPECT_FALSE(fine->evaluateShow());
}
