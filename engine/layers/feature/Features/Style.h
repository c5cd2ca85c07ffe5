#pragma once

// One feature style: flag word, sizes and colours of points, arcs, lines and
// polygons, dash masks, polygon fill pattern, icon and text settings, and the
// style render states (two copies each: normal passes and overlay pass) that
// hand these values to the feature shaders. Filled from JSON by merging: a
// missing key keeps the current value.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Shaders/BillboardShader.h"
#include "Shaders/FeatureShaders.h"
#include "Shaders/TextShaders.h"

namespace Render {
class TextureResource;
}

namespace Features {

class FeatureIcon;

namespace StyleFlags {
enum : uint64_t {
    SnapToSea = 1ull << 0,
    SnapToGround = 1ull << 1,
    Billboard = 1ull << 2,
    ForcePoints = 1ull << 3,
    ForceLines = 1ull << 4,
    ForcePolygons = 1ull << 5,
    AddPoints = 1ull << 6,
    AddLines = 1ull << 7,
    AddPolygons = 1ull << 8,
    ZoomScaleLine = 1ull << 9,
    ZoomScaleRasters = 1ull << 10,
    ZoomScalePoly = 1ull << 11,
    ZoomScalePoint = 1ull << 12,
    SnapControlPoints = 1ull << 13,
    EnableShadow = 1ull << 14,
    Subdivide = 1ull << 18,
    PolyFillPriority = 1ull << 19,
    HasHeightOffset = 1ull << 20,
    AbsoluteIconSize = 1ull << 21,
    LightingFx = 1ull << 22,
    LightingFxRasters = 1ull << 23,
    DepthWrite = 1ull << 24,
    DepthTest = 1ull << 25,
    DepthWriteRasters = 1ull << 26,
    DepthTestRasters = 1ull << 27,
    FlatPolygonSkirts = 1ull << 28,
    ZoomScaleArc = 1ull << 30,
    OrientPoints = 1ull << 31,
    PremultiplyIconImage = 1ull << 32,
    StencilTest = 1ull << 33,
};
constexpr uint64_t kResetFlags =
    SnapControlPoints | EnableShadow | LightingFx | DepthWrite | DepthTest | FlatPolygonSkirts | StencilTest;
} // namespace StyleFlags

struct Colour {
    float r = 0, g = 0, b = 0, a = 0;
};

class Style {
public:
    Style();

    void reset(int32_t contextId);
    // reports, when given, receives what the parameter readers found wrong
    // ({"warning": text} and {"error": text}); they log it either way.
    void fromJson(const Json::Value& json, int32_t contextId, bool widthIsRadius, int32_t defaultPriority,
                  Json::Value* reports = nullptr);

    // The polygon pattern index of a built-in pattern name; 0 when unknown.
    static int32_t patternIndex(const std::string& name);
    // The line mask word of a pattern text; false (solid) for unknown texts.
    static bool linePattern(const std::string& text, uint32_t& word);
    // The device texture of the fill image once it is active; 0 before, or
    // when the style names no image.
    uint32_t polyTextureHandle() const;
    // True while the fill image is still on its way (not active, not failed).
    bool polyTextureLoading() const;

    int32_t priority = 0;
    uint64_t flags = StyleFlags::kResetFlags;
    float variableInner[7][4];
    float variableOuter[7][4];
    float variableScales[6];

    Colour lineInnerColor, lineOuterColor;
    float lineInnerSize = 0, lineOuterSize = 0, lineMaxZoom = 0, lineMinZoom = 0, lineBlur = 0;
    Colour pointInnerColor, pointOuterColor;
    float pointInnerSize = 0, pointOuterSize = 0, pointMaxZoom = 0, pointMinZoom = 0;
    Colour arcInnerColor, arcOuterColor;
    float arcInnerSize = 0, arcOuterSize = 0, arcMaxZoom = 0, arcMinZoom = 0;
    Colour polyInnerColor, polyOuterColor;
    float polyOuterSize = 0, polyMaxZoom = 0, polyMinZoom = 0;
    int32_t windingRule = 1;
    float heightOffset = 0, extrudeHeight = 0, extrudeScale = 1;
    int32_t endCap = 1;
    uint32_t lineMask = 0xFFFFFFFFu;
    float maskOffset = 0, maskSize = 10;
    bool maskExpand = false, maskZoomScale = false, maskNoStepZoomScale = false;
    float maskMinZoom = 0, maskMaxZoom = 0;
    float polyTextureSize = 1;
    bool polyTextureZoomScale = false;
    float polyTextureMinZoom = 0, polyTextureMaxZoom = 0;
    int32_t polyPatternIndex = -1;
    std::string polyTextureUrl;
    // The image of "poly-texture" (pattern index -2) and the address it was
    // requested for; the layer requests it on the render thread.
    std::shared_ptr<Render::TextureResource> polyTexture;
    std::string polyTextureRequested;
    float rasterMaxZoom = 0, rasterMinZoom = 0, subdivideCount = 12;
    std::string fontUrl, iconUrl;
    int32_t iconStateCount = 1, iconSelectedState = 0, iconHighlightedState = 0;
    int32_t bitmapAlignment = 17;
    double bitmapXOffset = 0, bitmapYOffset = 0;
    float bitmapScale = 1, meshScale = 1;
    int32_t textPointSize = 12;
    float textWidthFactor = 1;
    int32_t textPadding[4] = {0, 2, 0, 2};
    float textYOffset = 0;
    std::string labelKey, extrudeKey, variableColorKey;
    Colour iconColor, textColor, textShadowColor;
    float textShadowOversize[2] = {0, 0}, textShadowOffset[2] = {2, -2};
    Colour textBackgroundColor;
    bool legacyText = false, slugText = true, slugFallbackText = false;

    // Style states, [0] normal passes, [1] overlay pass.
    Render::SetShaderStatePointStyle pointInner[2], pointOuter[2];
    Render::SetShaderStateArcStyle arcInner[2], arcOuter[2];
    Render::SetShaderStateLineStyle lineInner[2], lineOuter[2], polygonOutline[2];
    Render::SetShaderStateBillboardStyle billboardState[2];
    Render::SetShaderStateAtlasTextStyle atlasTextState[2];
    Render::SetShaderStateSlugStyle slugTextState[2];
    // The icon made from "icon" and its settings (the layer makes it on the
    // render thread, and makes it again when they change).
    std::shared_ptr<FeatureIcon> icon;

private:
    void readFlags(const Json::Value& json, Json::Value& warnings);
    void readNumbers(const Json::Value& json, Json::Value& warnings);
    void readPolygonPattern(const Json::Value& json, Json::Value& warnings);
    void readBitmapAlignment(const Json::Value& json, Json::Value& warnings);
    void fillStates(bool widthIsRadius);
};

} // namespace Features
