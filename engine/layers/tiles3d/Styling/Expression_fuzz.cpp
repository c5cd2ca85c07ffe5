// Styling expressions from arbitrary text: compiled as colour, show, point
// size and define, evaluated for a feature, and printed as GLSL.

#include "Styling/StylingExpression.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    C3DTStyle::StylingExpression style;
    style.addDefine("d", text);
    style.setColor(text);
    style.setShow(text);
    style.setPointSize(text);
    style.addColorCondition(text, text);
    style.prepareShader();
    Json::Value feature(Json::objectValue);
    feature["a"] = 2.5;
    feature["s"] = "text";
    feature["b"] = true;
    feature["v"] = Json::Value(Json::arrayValue);
    feature["v"].append(1);
    feature["v"].append("x");
    style.bindJsonFeature(feature);
    style.evaluateDefines();
    style.evaluateShow();
    style.evaluateColorPacked();
    style.evaluatePointSize(1.0);
    return 0;
}
