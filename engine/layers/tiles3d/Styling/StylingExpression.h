#pragma once

// A compiled 3D Tiles style: "defines", "color", "show" and "pointSize" as
// folded expression trees sharing one variable per feature property. The CPU
// path binds a feature's properties and evaluates show and colour; the GPU
// path prints the expressions as a GLSL block for point vertex shaders.

#include "Styling/ExpressionNode.h"
#include "Styling/ExpressionParser.h"
#include "Styling/FlatExpression.h"

#include <json/value.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace C3DTStyle {

// 64-bit FNV-1a of a text.
uint64_t fnv1a(const std::string& text);

class StylingExpression {
public:
    using Tree = EXPRNODE::NodePtr;
    using Condition = std::pair<Tree, Tree>;

    StylingExpression();

    // A style from a style document, built as the layer's "setStyle" does
    // (active set, shader code prepared).
    static std::shared_ptr<StylingExpression> fromDocument(const Json::Value& document);

    void setColor(const std::string& text);
    void setShow(const std::string& text);
    void setPointSize(const std::string& text);
    void addColorCondition(const std::string& condition, const std::string& value);
    void addShowCondition(const std::string& condition, const std::string& value);
    void addPointSizeCondition(const std::string& condition, const std::string& value);
    Condition compileCondition(const std::string& condition, const std::string& value);
    void addDefine(const std::string& name, const std::string& text);
    void bindVariables(EXPRNODE::ExpressionNode& holder);
    // Parse, bind, build and fold one expression of this style.
    Tree compileExpression(const std::string& text);

    // Writes each property variable from a feature given as a JSON object
    // (member baseName, then memberPath inside it); missing members are null.
    void bindJsonFeature(const Json::Value& feature);

    // The property variables in byte order of their names; an index into
    // this list binds a feature's value without looking the name up again.
    // The list grows (and is renumbered) only when an expression is added.
    const std::vector<EXPRNODE::Variable*>& propertyList();
    // The index of the property variable with this full name, -1 when the
    // style does not use it.
    int propertyIndex(const std::string& name);
    // What storing Node::number(x) (or boolean, or null, or a string) into a
    // property variable leaves there, without the node in between.
    static void storeScalar(EXPRNODE::Variable& variable, uint8_t kind, double x);
    static void storeText(EXPRNODE::Variable& variable, const char* text, size_t length);
    // The same for a text that does not fit what is held, or a variable
    // that held an array.
    static void storeLongText(EXPRNODE::Variable& variable, const char* text, size_t length);
    // Called per feature and property: the first two are defined below,
    // where callers inline them.
    void bindNumber(size_t index, double value);
    void bindString(size_t index, const std::string& value);
    void bindNull(size_t index);
    void bindValue(size_t index, const EXPRNODE::Node& value);
    // A JSON value as an expression value (objects and missing values: null).
    static EXPRNODE::Node valueFromJson(const Json::Value& value);

    void evaluateDefines();
    bool evaluateShow();
    std::array<double, 4> evaluateColor();
    uint32_t evaluateColorPacked();
    // The point size, or fallback when no expression gives a number.
    double evaluatePointSize(double fallback);
    // Everything a feature's styling needs in one run of one program: the
    // defines, then show, then for a shown feature its colour. Gives what
    // evaluateDefines, evaluateShow and evaluateColor (or
    // evaluateColorPacked) give in turn; a hidden feature's colour is left
    // as it was.
    bool evaluateFeature(std::array<double, 4>& colour);
    bool evaluateFeaturePacked(uint32_t& colour);

    void prepareShader();
    void buildShaderCode();

    uint8_t active = 0;
    std::unordered_map<uint64_t, std::shared_ptr<EXPRNODE::Variable>> properties;
    std::string styleKey;
    std::vector<EXPRNODE::Variable> normalVariables;
    std::vector<EXPRNODE::Variable> attributeVariables;
    uint64_t id = 0;
    std::string shaderCode;
    std::vector<std::pair<std::shared_ptr<EXPRNODE::Variable>, Tree>> defines;
    std::vector<Condition> colorConditions;
    Tree color;
    std::vector<Condition> showConditions;
    Tree pointSize;
    std::vector<Condition> pointSizeConditions;
    Tree show;
    EXPRNODE::ParseState parseState;
    std::unordered_map<uint64_t, std::shared_ptr<EXPRNODE::Variable>> defineVariables;

private:
    // Each tree above runs as a flat program, compiled on its first run and
    // again whenever the tree is replaced.
    struct FlatCondition {
        EXPRNODE::FlatProgram condition, value;
    };
    static const EXPRNODE::Node& runTree(const Tree& tree, EXPRNODE::FlatProgram& flat)
    {
        if (flat.tree() != tree)
            flat = EXPRNODE::FlatProgram(tree);
        return flat.run();
    }
    static FlatCondition& flatFor(std::vector<FlatCondition>& flats, size_t count, size_t i);

    // Where bindJsonFeature finds each property: its own path, and the path
    // inside "feature" for "${feature.name}".
    struct JsonBinding {
        EXPRNODE::Variable* variable;
        EXPRNODE::Variable inner;
    };
    std::vector<EXPRNODE::Variable*> propertyList_;
    std::vector<JsonBinding> jsonBindings_;

    // The one program of evaluateFeature, made again after any of the
    // setters and adders above changed the trees (which only they write;
    // debug builds check that the program was made from the trees as they
    // are).
    const double* runStyleProgram(bool& shown);
    void makeStyleProgram();
    bool styleProgramCurrent() const;
    EXPRNODE::StyleTrees flatStyleTrees_;
    EXPRNODE::FlatProgram flatStyle_;
    bool flatStyleMade_ = false;
    uint64_t treeChanges_ = 0;
    uint64_t flatStyleChanges_ = 0;

    std::vector<EXPRNODE::FlatProgram> flatDefines_;
    EXPRNODE::FlatProgram flatShow_, flatColor_, flatPointSize_;
    std::vector<FlatCondition> flatShowConditions_, flatColorConditions_, flatPointSizeConditions_;
};

inline void StylingExpression::storeScalar(EXPRNODE::Variable& variable, uint8_t kind, double x)
{
    EXPRNODE::storeVariableScalar(variable, kind, x);
}

inline void StylingExpression::storeText(EXPRNODE::Variable& variable, const char* text, size_t length)
{
    std::string& held = variable.text;
    const size_t size = held.size();
    if (length > 16 || length > held.capacity() ||
        (variable.category == EXPRNODE::CategoryValue && !variable.elements.empty())) {
        storeLongText(variable, text, length);
        return;
    }
    // Short texts (most property values) that fit what is held: the bytes
    // read first (the text may lie in the one held), the length set in
    // place, the bytes written, all without a call per feature.
    uint64_t head = 0, tail = 0;
    if (length >= 8) {
        std::memcpy(&head, text, 8);
        std::memcpy(&tail, text + length - 8, 8);
    } else if (length >= 4) {
        uint32_t h4, t4;
        std::memcpy(&h4, text, 4);
        std::memcpy(&t4, text + length - 4, 4);
        head = h4;
        tail = t4;
    } else if (length != 0) {
        head = static_cast<unsigned char>(text[0]) | static_cast<unsigned char>(text[length / 2]) << 8 |
               static_cast<unsigned char>(text[length - 1]) << 16;
    }
    if (length <= size)
        held.erase(length);
    else
        for (size_t i = size; i < length; ++i)
            held.push_back('\0');
    char* const out = &held[0];
    if (length >= 8) {
        std::memcpy(out, &head, 8);
        std::memcpy(out + length - 8, &tail, 8);
    } else if (length >= 4) {
        const auto h4 = static_cast<uint32_t>(head), t4 = static_cast<uint32_t>(tail);
        std::memcpy(out, &h4, 4);
        std::memcpy(out + length - 4, &t4, 4);
    } else if (length != 0) {
        out[0] = static_cast<char>(head);
        out[length / 2] = static_cast<char>(head >> 8);
        out[length - 1] = static_cast<char>(head >> 16);
    }
    variable.category = EXPRNODE::CategoryValue;
    variable.kind = EXPRNODE::KindString;
    variable.operatorCode = 0;
    variable.variableMark = 1;
    variable.nonConstant = 1;
}

inline void StylingExpression::bindNumber(size_t index, double value)
{
    storeScalar(*propertyList_.at(index), EXPRNODE::KindNumber, value);
}

inline void StylingExpression::bindString(size_t index, const std::string& value)
{
    storeText(*propertyList_.at(index), value.data(), value.size());
}

} // namespace C3DTStyle
