#pragma once

// The parameters of a legend as the "update" command reads them and as a
// legend keeps its current state: every field but the id optional, a value
// with a flag saying whether it was given.

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Cae/CaeCommands.h"

namespace CAE {

enum LegendOrientation : int32_t { Vertical = 0, Horizontal = 1 };
enum LegendRenderSpace : int32_t { ScreenSpace = 0, WorldSpace = 1 };
enum LegendAnchor : int32_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
enum LegendHorizontalAlignment : int32_t { HNone = 0, HCenter = 1, HLeft = 2, HRight = 3 };
enum LegendVerticalAlignment : int32_t { VNone = 0, VCenter = 1, VTop = 2, VBottom = 3, VBaseline = 4 };

struct LegendLabelParameters {
    int32_t id = -1;
    Optional<std::string> text;
    Optional<float> pointSize;
    Optional<Color4> textColor;
    bool anchorSet = false;
    float anchor[2] = {0, 0};
    Optional<int32_t> horizontalAlignment;
    Optional<int32_t> verticalAlignment;
    Optional<float> meshScale;
    Optional<int32_t> renderSpace;
    Optional<bool> visible;
    Optional<Color4> shadowColor;
    bool shadowOffsetSet = false;
    float shadowOffset[2] = {1, 1};
    bool shadowOversizeSet = false;
    float shadowOversize[2] = {0, 0};
    Optional<Color4> backgroundColor;
    Optional<float> rotation;  // degrees
};

struct LegendParameters {
    int32_t id = -1;
    bool viewportSet = false;
    float viewport[2] = {1000, 1000};
    bool positionSet = false;
    Optional<float> x{0.05f, true}, y{0.333f, true}, width{0.02f, true}, height{0.333f, true};
    Optional<int32_t> orientation;
    Optional<int32_t> renderSpace;
    Optional<int32_t> anchor;
    Optional<std::string> font;
    bool colorsSet = false;
    std::vector<uint32_t> colors;  // bytes red, green, blue, alpha
    bool labelsSet = false;
    std::vector<LegendLabelParameters> labels;
    Optional<float> min, max;
    Optional<uint8_t> minorTicks, majorTicks;
    Optional<bool> visible;

    // The values every new legend starts with.
    static LegendParameters creationDefaults(int32_t id);
};

// Reads the keys of "update"; false (nothing to apply) when "legend-id" or
// the id of a label is missing. Warnings of the readers go into result.
bool readLegendParameters(const Json::Value& params, Json::Value& result, LegendParameters& out);

} // namespace CAE
