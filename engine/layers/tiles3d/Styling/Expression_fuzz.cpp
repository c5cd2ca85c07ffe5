// Styling expressions from arbitrary text: compiled as colour, show, point
// size and define, evaluated for a feature, and printed as GLSL. The one-run
// evaluation of a second copy of the style must give what the separate
// calls give.

#include "Styling/StylingExpression.h"

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void fuzzMakeStyle(C3DTStyle::StylingExpression& style, const std::string& text)
{
    style.addDefine("d", text);
    style.setColor(text);
    style.setShow(text);
    style.setPointSize(text);
    style.addColorCondition(text, text);
    style.addShowCondition(text, "true");
    style.prepareShader();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    C3DTStyle::StylingExpression style, whole;
    fuzzMakeStyle(style, text);
    fuzzMakeStyle(whole, text);
    Json::Value feature(Json::objectValue);
    feature["a"] = 2.5;
    feature["s"] = "text";
    feature["b"] = true;
    feature["v"] = Json::Value(Json::arrayValue);
    feature["v"].append(1);
    feature["v"].append("x");
    style.bindJsonFeature(feature);
    whole.bindJsonFeature(feature);
    style.evaluateDefines();
    const bool shown = style.evaluateShow();
    const std::array<double, 4> colour = style.evaluateColor();
    style.evaluateColorPacked();
    style.evaluatePointSize(1.0);
    std::array<double, 4> wholeColour = {0, 0, 0, 0};
    if (whole.evaluateFeature(wholeColour) != shown ||
        (shown && std::memcmp(colour.data(), wholeColour.data(), sizeof(colour)) != 0))
        std::abort();
    return 0;
}
