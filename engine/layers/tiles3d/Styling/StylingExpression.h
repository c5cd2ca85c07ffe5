#pragma once

// A compiled 3D Tiles style: "defines", "color", "show" and "pointSize" as
// folded expression trees sharing one variable per feature property. The CPU
// path binds a feature's properties and evaluates show and colour; the GPU
// path prints the expressions as a GLSL block for point vertex shaders.

#include "Styling/ExpressionNode.h"
#include "Styling/ExpressionParser.h"

#include <json/value.h>

#include <array>
#include <cstdint>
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
    // A JSON value as an expression value (objects and missing values: null).
    static EXPRNODE::Node valueFromJson(const Json::Value& value);

    void evaluateDefines();
    bool evaluateShow();
    std::array<double, 4> evaluateColor();
    uint32_t evaluateColorPacked();
    // The point size, or fallback when no expression gives a number.
    double evaluatePointSize(double fallback);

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
};

} // namespace C3DTStyle
