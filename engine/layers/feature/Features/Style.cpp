#include "Features/Style.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cfloat>
#include <cstring>

#include "Icons/IconGroup.h"
#include "Icons/IconLimits.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Features {

namespace {

const char* const kStyleOwner = "FeatureLayer";
const char* const kStyleCommand = "fromJson";
constexpr uint32_t kOverlayOnlyClear = 0x803u;  // NORMAL, DEPTHPASS, DEPTHNORMALPASS
constexpr uint32_t kOverlayReason = 0x10u;

void setColour(Colour& c, const float v[4])
{
    c = {v[0], v[1], v[2], v[3]};
}

void readStyleColour(Json::Value& w, const Json::Value& json, const char* key, Colour& c)
{
    float v[4] = {c.r, c.g, c.b, c.a};
    json_Color(w, json, kStyleOwner, kStyleCommand, key, v);
    setColour(c, v);
}

void readStyleFloat(Json::Value& w, const Json::Value& json, const char* key, float& out)
{
    json_Float_Opt(w, json, kStyleOwner, kStyleCommand, key, out);
}

void setFlag(uint64_t& word, uint64_t bit, bool on)
{
    word = on ? (word | bit) : (word & ~bit);
}

// Reads one boolean key into a flag bit, keeping the bit when the key is missing.
void readStyleBit(Json::Value& w, const Json::Value& json, const char* key, uint64_t& word, uint64_t bit)
{
    bool on = (word & bit) != 0;
    json_Bool_Opt(w, json, kStyleOwner, kStyleCommand, key, on);
    setFlag(word, bit, on);
}

template <class Record>
void copyToOverlay(Record (&states)[2])
{
    states[1].style = states[0].style;
    states[0].renderReasonMask = Tarv::IRender::Renderable::kDefaultReasons;
    states[1].renderReasonMask = (Tarv::IRender::Renderable::kDefaultReasons & ~kOverlayOnlyClear) | kOverlayReason;
}

void fillColourNodes(Render::FeatureStyle& s, const float nodes[7][4], const std::string& variableKey,
                     const Colour& plain)
{
    std::memcpy(s.colourNodes, nodes, sizeof(s.colourNodes));
    if (variableKey.empty()) {
        const float c[4] = {plain.r, plain.g, plain.b, plain.a};
        std::memcpy(s.colourNodes[0], c, sizeof(c));
        std::memcpy(s.colourNodes[1], c, sizeof(c));
    }
}

struct PatternName {
    const char* name;
    int32_t index;
};
const PatternName kPolygonPatterns[] = {
    {"horizontal-line", 1}, {"vertical-line", 2},   {"horizontal-dash", 3}, {"vertical-dash", 4},
    {"diagonal-line", 5},   {"diagonal-line-1", 5}, {"diagonal-line-2", 6}, {"diagonal-dash", 7},
    {"diagonal-dash-1", 7}, {"diagonal-dash-2", 8}, {"grid", 9},            {"square-grid", 9},
    {"square", 9},          {"check", 10},          {"square-check", 10},   {"chess", 10},
    {"diamond-grid", 11},   {"diamond-check", 12},  {"square-dots", 13},    {"diamond-dots", 14},
    {"triangles", 15},      {"circles", 16},
};

} // namespace

Style::Style()
{
    reset(-1);
}

int32_t Style::patternIndex(const std::string& name)
{
    for (const PatternName& p : kPolygonPatterns)
        if (name == p.name)
            return p.index;
    return 0;
}

bool Style::linePattern(const std::string& text, uint32_t& word)
{
    word = 0xFFFFFFFFu;
    if (text.empty() || text == "none")
        return true;
    if (text == "dashed") {
        word = 0xFF00FF00u;
        return true;
    }
    if (text == "dotted") {
        word = 0xC0C0C0C0u;
        return true;
    }
    if (text.size() == 32) {
        word = 0;
        for (int i = 0; i < 32; ++i)
            if (text[static_cast<size_t>(i)] != '0')
                word |= 1u << i;
        return true;
    }
    return false;
}

void Style::reset(int32_t)
{
    priority = 0;
    flags = StyleFlags::kResetFlags;
    for (int i = 0; i < 7; ++i)
        for (int c = 0; c < 4; ++c)
            variableInner[i][c] = variableOuter[i][c] = c == 3 ? 1.0f : 0.0f;
    const float scales[6] = {1, 0, 0, 0, 0, 0};
    std::copy(scales, scales + 6, variableScales);
    lineInnerColor = lineOuterColor = pointInnerColor = pointOuterColor = Colour{};
    arcInnerColor = arcOuterColor = polyInnerColor = polyOuterColor = Colour{};
    lineInnerSize = lineOuterSize = pointInnerSize = pointOuterSize = 0;
    arcInnerSize = arcOuterSize = polyOuterSize = lineBlur = 0;
    lineMaxZoom = pointMaxZoom = arcMaxZoom = polyMaxZoom = rasterMaxZoom = polyTextureMaxZoom = FLT_MAX;
    lineMinZoom = pointMinZoom = arcMinZoom = polyMinZoom = rasterMinZoom = polyTextureMinZoom = -FLT_MAX;
    windingRule = 1;
    endCap = 1;
    lineMask = 0xFFFFFFFFu;
    maskOffset = 0;
    maskSize = 10;
    maskExpand = maskZoomScale = maskNoStepZoomScale = false;
    maskMinZoom = 0;
    maskMaxZoom = FLT_MAX;
    polyTextureSize = 1;
    polyTextureZoomScale = false;
    polyPatternIndex = -1;
    polyTextureUrl.clear();
    heightOffset = extrudeHeight = 0;
    extrudeScale = 1;
    subdivideCount = 12;
    iconStateCount = 1;
    iconSelectedState = iconHighlightedState = 0;
    bitmapAlignment = 17;
    bitmapXOffset = bitmapYOffset = 0;
    bitmapScale = meshScale = 1;
    textPointSize = 12;
    textWidthFactor = 1;
    const int32_t padding[4] = {0, 2, 0, 2};
    std::copy(padding, padding + 4, textPadding);
    textYOffset = 0;
    fontUrl.clear();
    iconUrl.clear();
    labelKey.clear();
    extrudeKey.clear();
    variableColorKey.clear();
    iconColor = textColor = Colour{1, 1, 1, 1};
    textShadowColor = Colour{0, 0, 0, 1};
    textShadowOversize[0] = textShadowOversize[1] = 0;
    textShadowOffset[0] = 2;
    textShadowOffset[1] = -2;
    textBackgroundColor = Colour{};
    fillStates(false);
}

void Style::readFlags(const Json::Value& json, Json::Value& w)
{
    using namespace StyleFlags;
    uint64_t f = flags;
    const struct {
        const char* key;
        uint64_t bit;
    } first[] = {{"snap-to-sea", SnapToSea},       {"snap-to-ground", SnapToGround}, {"billboard", Billboard},
                 {"force-points", ForcePoints},    {"force-lines", ForceLines},      {"force-polygons", ForcePolygons},
                 {"add-points", AddPoints},        {"add-lines", AddLines},          {"add-polygons", AddPolygons},
                 {"zoom-scale", ZoomScaleLine},    {"zoom-scale", ZoomScalePoly},    {"zoom-scale", ZoomScalePoint},
                 {"zoom-scale", ZoomScaleArc},     {"zoom-scale-line", ZoomScaleLine},
                 {"zoom-scale-poly", ZoomScalePoly}, {"zoom-scale-point", ZoomScalePoint},
                 {"zoom-scale-arc", ZoomScaleArc}, {"zoom-scale-rasters", ZoomScaleRasters},
                 {"snap-control-points", SnapControlPoints}, {"enable-shadow", EnableShadow},
                 {"subdivide", Subdivide},         {"poly-fill-priority", PolyFillPriority},
                 {"absolute-icon-size", AbsoluteIconSize}, {"lighting-fx", LightingFx},
                 {"lighting-fx-rasters", LightingFxRasters}, {"depth-write", DepthWrite},
                 {"depth-test", DepthTest},        {"stencil-test", StencilTest},
                 {"depth-write-rasters", DepthWriteRasters}, {"depth-test-rasters", DepthTestRasters},
                 {"flat-polygon-skirts", FlatPolygonSkirts}, {"orient-points", OrientPoints},
                 {"premultiply-icon-image", PremultiplyIconImage}};
    for (const auto& k : first)
        readStyleBit(w, json, k.key, f, k.bit);
    flags = f;
    if ((flags & Subdivide) && !(flags & (SnapToSea | SnapToGround))) {
        Tarv::printMessage(Tarv::LogWarning, "",
                           "FeatureStyle: Using \"subdivide\" = true without \"snap-to-sea\" = true or "
                           "\"snap-to-ground\" = true may lead to undesired behavior: Enabling \"snap-to-ground\".");
        flags |= SnapToGround;
    }
}

void Style::readNumbers(const Json::Value& json, Json::Value& w)
{
    readStyleFloat(w, json, "subdivide-count", subdivideCount);
    readStyleFloat(w, json, "extrude-height", extrudeHeight);
    readStyleFloat(w, json, "extrude-scale", extrudeScale);
    // The generic keys first: point, arc, line (inner size, inner colour,
    // outer size, outer colour), then polygon (inner colour, outer size and
    // colour); the specific keys follow and win.
    struct Kind {
        float* innerSize;
        Colour* innerColor;
        float* outerSize;
        Colour* outerColor;
        const char* prefix;
    } kinds[] = {{&pointInnerSize, &pointInnerColor, &pointOuterSize, &pointOuterColor, "point"},
                 {&arcInnerSize, &arcInnerColor, &arcOuterSize, &arcOuterColor, "arc"},
                 {&lineInnerSize, &lineInnerColor, &lineOuterSize, &lineOuterColor, "line"}};
    for (Kind& k : kinds) {
        readStyleFloat(w, json, "inner-size", *k.innerSize);
        readStyleColour(w, json, "inner-color", *k.innerColor);
        readStyleFloat(w, json, "outer-size", *k.outerSize);
        readStyleColour(w, json, "outer-color", *k.outerColor);
    }
    readStyleColour(w, json, "inner-color", polyInnerColor);
    readStyleFloat(w, json, "outer-size", polyOuterSize);
    readStyleColour(w, json, "outer-color", polyOuterColor);
    for (Kind& k : kinds) {
        const std::string p = k.prefix;
        readStyleFloat(w, json, (p + "-inner-size").c_str(), *k.innerSize);
        readStyleColour(w, json, (p + "-inner-color").c_str(), *k.innerColor);
        readStyleFloat(w, json, (p + "-outer-size").c_str(), *k.outerSize);
        readStyleColour(w, json, (p + "-outer-color").c_str(), *k.outerColor);
    }
    readStyleFloat(w, json, "line-blur-factor", lineBlur);
    readStyleColour(w, json, "poly-inner-color", polyInnerColor);
    readStyleColour(w, json, "poly-outer-color", polyOuterColor);
    readStyleFloat(w, json, "poly-outer-size", polyOuterSize);
    lineBlur = lineBlur > 0 ? std::min(lineBlur, 1.0f) : 0.0f;
}

void Style::readPolygonPattern(const Json::Value& json, Json::Value& w)
{
    std::string pattern;
    for (const char* key : {"poly-mask-pattern", "poly-texture-url", "poly-texture"})
        json_String_Opt(w, json, kStyleOwner, kStyleCommand, key, pattern);
    if (pattern.empty()) {
        if (json.isObject() && json.isMember("poly-texture") && !json["poly-texture"].isNull()) {
            polyPatternIndex = -1;
            polyTextureUrl.clear();
        }
        return;
    }
    if (pattern == "none") {
        polyPatternIndex = -1;
        polyTextureUrl.clear();
        return;
    }
    const int32_t index = patternIndex(pattern);
    if (index > 0) {
        polyPatternIndex = index;
        return;
    }
    polyPatternIndex = -2;
    polyTextureUrl = pattern;
}

uint32_t Style::polyTextureHandle() const
{
    if (polyPatternIndex != -2 || !polyTexture || !polyTexture->data ||
        polyTexture->data->getState() != Resource::Handler::Active)
        return 0;
    return polyTexture->data->textureId;
}

bool Style::polyTextureLoading() const
{
    if (polyPatternIndex != -2 || !polyTexture || !polyTexture->data)
        return false;
    const int32_t state = polyTexture->data->getState();
    return state != Resource::Handler::Active && state != Resource::Handler::Failed;
}

void Style::fromJson(const Json::Value& json, int32_t contextId, bool widthIsRadius, int32_t defaultPriority,
                     Json::Value* reports)
{
    Json::Value unreported;  // the readers log their complaints in any case
    Json::Value& w = reports ? *reports : unreported;
    if (json.isNull())
        reset(contextId);
    priority = defaultPriority;
    json_Int_Opt(w, json, kStyleOwner, kStyleCommand, "priority", priority);
    readFlags(json, w);
    readNumbers(json, w);
    if (json.isObject()) {
        auto readNodes = [&](const char* key, float (&nodes)[7][4]) {
            const Json::Value* v = Tarv::findMember(json, key);
            if (!v || !v->isArray())
                return;
            for (Json::ArrayIndex i = 0; i < v->size() && i < 7; ++i) {
                const Json::Value& e = (*v)[i];
                if (!e.isObject())
                    continue;
                const char* keys[8] = {"w", "x", "y", "z", "a", "r", "g", "b"};
                const int slot[8] = {3, 0, 1, 2, 3, 0, 1, 2};
                for (int k = 0; k < 8; ++k)
                    if (e[keys[k]].isNumeric())
                        nodes[i][slot[k]] = e[keys[k]].asFloat();
            }
        };
        readNodes("variable-inner-colors", variableInner);
        readNodes("variable-outer-colors", variableOuter);
    }
    json_FloatArray_Opt(w, json, kStyleOwner, kStyleCommand, "variable-color-scales", variableScales, 6);
    readStyleFloat(w, json, "height-offset", heightOffset);
    if (!(flags & StyleFlags::HasHeightOffset))
        setFlag(flags, StyleFlags::HasHeightOffset,
                json.isObject() && json.isMember("height-offset") && !json["height-offset"].isNull());
    float maxZoom = FLT_MAX, minZoom = -FLT_MAX;
    const bool hasMax = json.isObject() && json.isMember("max-zoom-scale");
    const bool hasMin = json.isObject() && json.isMember("min-zoom-scale");
    readStyleFloat(w, json, "max-zoom-scale", maxZoom);
    readStyleFloat(w, json, "min-zoom-scale", minZoom);
    if (hasMax)
        lineMaxZoom = polyMaxZoom = pointMaxZoom = arcMaxZoom = maxZoom;
    if (hasMin)
        lineMinZoom = polyMinZoom = pointMinZoom = arcMinZoom = minZoom;
    readStyleFloat(w, json, "line-max-zoom-scale", lineMaxZoom);
    readStyleFloat(w, json, "line-min-zoom-scale", lineMinZoom);
    readStyleFloat(w, json, "poly-max-zoom-scale", polyMaxZoom);
    readStyleFloat(w, json, "poly-min-zoom-scale", polyMinZoom);
    json_Int_Opt(w, json, kStyleOwner, kStyleCommand, "poly-winding-rule", windingRule);
    readStyleFloat(w, json, "point-max-zoom-scale", pointMaxZoom);
    readStyleFloat(w, json, "point-min-zoom-scale", pointMinZoom);
    readStyleFloat(w, json, "arc-max-zoom-scale", arcMaxZoom);
    readStyleFloat(w, json, "arc-min-zoom-scale", arcMinZoom);
    readStyleFloat(w, json, "max-zoom-scale-rasters", rasterMaxZoom);
    readStyleFloat(w, json, "min-zoom-scale-rasters", rasterMinZoom);
    readBitmapAlignment(json, w);
    json_Real_Opt(w, json, kStyleOwner, kStyleCommand, "bitmap-x-offset", bitmapXOffset);
    json_Real_Opt(w, json, kStyleOwner, kStyleCommand, "bitmap-y-offset", bitmapYOffset);
    // One texture matrix per state: a count beyond the bound is refused.
    json_Count_Opt(w, json, kStyleOwner, kStyleCommand, "icon-state-count", iconStateCount, 0,
                   MapObject::kMaxIconStates);
    json_Int_Opt(w, json, kStyleOwner, kStyleCommand, "icon-selected-state", iconSelectedState);
    json_Int_Opt(w, json, kStyleOwner, kStyleCommand, "icon-highlighted-state", iconHighlightedState);
    readStyleFloat(w, json, "bitmap-scale", bitmapScale);
    readStyleFloat(w, json, "mesh-scale", meshScale);
    if (json.isObject() && json["text-point-size"].isNumeric() && std::isfinite(json["text-point-size"].asDouble()))
        textPointSize = static_cast<int32_t>(std::clamp(json["text-point-size"].asDouble(), -2147483647.0, 2147483647.0));
    readStyleFloat(w, json, "text-width-factor", textWidthFactor);
    if (json.isObject() && json["text-manual-padding"].isArray()) {
        // Integral numbers only (2.0 counts); four or more replace the padding.
        std::vector<int32_t> collected;
        for (const Json::Value& v : json["text-manual-padding"])
            if (v.isNumeric() && std::isfinite(v.asDouble()) && std::floor(v.asDouble()) == v.asDouble() &&
                std::fabs(v.asDouble()) < 2147483647.0)
                collected.push_back(static_cast<int32_t>(v.asDouble()));
        if (collected.size() >= 4)
            std::copy(collected.begin(), collected.begin() + 4, textPadding);
    }
    readStyleFloat(w, json, "text-y-offset", textYOffset);
    // Shadow oversize and offset: [x, y] (numbers only) or {"x", "y"}.
    for (const auto& pair : {std::make_pair("text-shadow-oversize", textShadowOversize),
                             std::make_pair("text-shadow-offset", textShadowOffset)}) {
        if (!json.isObject() || !json.isMember(pair.first) || json[pair.first].isNull())
            continue;
        const Json::Value& v = json[pair.first];
        for (Json::ArrayIndex k = 0; k < 2; ++k) {
            const Json::Value& e = v.isArray() ? v[k] : v.isObject() ? v[k == 0 ? "x" : "y"] : Json::Value();
            if (e.isNumeric())
                pair.second[k] = e.asFloat();
        }
    }
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "label-key", labelKey);
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "extrude-key", extrudeKey);
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "variable-color-key", variableColorKey);
    std::string endCapStyle;
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "end-cap-style", endCapStyle);
    if (endCapStyle == "round")
        endCap = 1;
    else if (endCapStyle == "none")
        endCap = 0;
    std::string mask;
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "line-mask-pattern", mask);
    if (!linePattern(mask, lineMask))
        Tarv::printMessage(Tarv::LogWarning, "Features::Style::fromJson()", "Unrecognized line mask pattern: %s",
                           mask.c_str());
    readStyleFloat(w, json, "line-mask-offset", maskOffset);
    readStyleFloat(w, json, "line-mask-size", maskSize);
    json_Bool_Opt(w, json, kStyleOwner, kStyleCommand, "line-mask-expand", maskExpand);
    json_Bool_Opt(w, json, kStyleOwner, kStyleCommand, "line-mask-zoom-scale", maskZoomScale);
    json_Bool_Opt(w, json, kStyleOwner, kStyleCommand, "line-mask-nostep-zoom-scale", maskNoStepZoomScale);
    readStyleFloat(w, json, "line-mask-min-zoom-scale", maskMinZoom);
    readStyleFloat(w, json, "line-mask-max-zoom-scale", maskMaxZoom);
    readStyleFloat(w, json, "poly-texture-size", polyTextureSize);
    readStyleFloat(w, json, "poly-texture-scale", polyTextureSize);
    json_Bool_Opt(w, json, kStyleOwner, kStyleCommand, "poly-texture-zoom-scale", polyTextureZoomScale);
    readStyleFloat(w, json, "poly-texture-min-zoom-scale", polyTextureMinZoom);
    readStyleFloat(w, json, "poly-texture-max-zoom-scale", polyTextureMaxZoom);
    readPolygonPattern(json, w);
    auto premultiplied = [&](const char* key, Colour& c) {
        if (!json.isObject() || !json.isMember(key))
            return;
        readStyleColour(w, json, key, c);
        c.r *= c.a;
        c.g *= c.a;
        c.b *= c.a;
    };
    premultiplied("icon-color", iconColor);
    premultiplied("text-color", textColor);
    premultiplied("text-shadow-color", textShadowColor);
    premultiplied("text-background-color", textBackgroundColor);
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "font", fontUrl);
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "icon", iconUrl);
    fillStates(widthIsRadius);
}

void Style::fillStates(bool widthIsRadius)
{
    using namespace StyleFlags;
    const float half = widthIsRadius ? 1.0f : 0.5f;
    auto common = [&](Render::FeatureStyle& s, float size, uint64_t zoomBit, float minZoom, float maxZoom) {
        s.sizeInfo[0] = size * half;
        const bool zoom = (flags & zoomBit) != 0;
        s.sizeInfo[1] = zoom ? minZoom : 1.0f;
        s.sizeInfo[2] = zoom ? maxZoom : 1.0f;
        s.billboard = (flags & Billboard) != 0;
    };
    auto pointLike = [&](Render::FeatureStyle& s) {
        s.flags[0] = (flags & DepthTest) ? 1 : 0;
        s.flags[1] = (flags & DepthWrite) ? 1 : 0;
    };
    auto lineLike = [&](Render::FeatureStyle& s) {
        s.flags[0] = (flags & DepthTest) ? 1 : 0;
        s.flags[1] = (flags & StencilTest) ? 1 : 0;
        s.flags[2] = (flags & DepthWrite) ? 1 : 0;
        s.endCaps = static_cast<uint32_t>(endCap);
    };
    Render::FeatureStyle& pi = pointInner[0].style;
    common(pi, pointInnerSize, ZoomScalePoint, pointMinZoom, pointMaxZoom);
    pointLike(pi);
    fillColourNodes(pi, variableInner, variableColorKey, pointInnerColor);
    Render::FeatureStyle& po = pointOuter[0].style;
    common(po, pointOuterSize, ZoomScalePoint, pointMinZoom, pointMaxZoom);
    pointLike(po);
    fillColourNodes(po, variableOuter, variableColorKey, pointOuterColor);
    Render::FeatureStyle& ai = arcInner[0].style;
    common(ai, arcInnerSize, ZoomScaleArc, arcMinZoom, arcMaxZoom);
    pointLike(ai);
    ai.endCaps = static_cast<uint32_t>(endCap);
    fillColourNodes(ai, variableInner, variableColorKey, arcInnerColor);
    Render::FeatureStyle& ao = arcOuter[0].style;
    common(ao, arcOuterSize, ZoomScaleArc, arcMinZoom, arcMaxZoom);
    pointLike(ao);
    ao.endCaps = static_cast<uint32_t>(endCap);
    fillColourNodes(ao, variableOuter, variableColorKey, arcOuterColor);
    auto dashes = [&](Render::FeatureStyle& s) {
        s.blurFactor = lineBlur;
        s.pattern = lineMask;
        s.patternOffset = maskOffset;
        s.patternSize = maskSize;
        s.patternScale = maskNoStepZoomScale;
        s.patternStepScale = maskZoomScale;
        s.patternMinScale = maskMinZoom;
        s.patternMaxScale = maskMaxZoom;
        s.patternAlignCentre = maskExpand;
    };
    Render::FeatureStyle& li = lineInner[0].style;
    common(li, lineInnerSize, ZoomScaleLine, lineMinZoom, lineMaxZoom);
    lineLike(li);
    dashes(li);
    fillColourNodes(li, variableInner, variableColorKey, lineInnerColor);
    Render::FeatureStyle& lo = lineOuter[0].style;
    common(lo, lineOuterSize, ZoomScaleLine, lineMinZoom, lineMaxZoom);
    lineLike(lo);
    dashes(lo);
    fillColourNodes(lo, variableOuter, variableColorKey, lineOuterColor);
    Render::FeatureStyle& pl = polygonOutline[0].style;
    common(pl, polyOuterSize, ZoomScalePoly, polyMinZoom, polyMaxZoom);
    lineLike(pl);
    pl.blurFactor = 0;
    pl.pattern = 0xFFFFFFFFu;
    pl.patternOffset = 0;
    pl.patternSize = 1;
    pl.patternScale = pl.patternStepScale = pl.patternAlignCentre = false;
    pl.patternMinScale = 0;
    pl.patternMaxScale = 1;
    fillColourNodes(pl, variableOuter, variableColorKey, polyOuterColor);
    copyToOverlay(pointInner);
    copyToOverlay(pointOuter);
    copyToOverlay(arcInner);
    copyToOverlay(arcOuter);
    copyToOverlay(lineInner);
    copyToOverlay(lineOuter);
    copyToOverlay(polygonOutline);
    for (int h = 0; h < 2; ++h) {
        Render::BillboardStyle& b = billboardState[h].style;
        b.screenAligned = (flags & Billboard) ? 1 : 0;
        b.depthTest = (flags & DepthTestRasters) ? 1 : 0;
        b.depthWrite = (flags & DepthWriteRasters) ? 1 : 0;
        // Label text styles: shadow offsets count in pixels of the bitmap
        // text; curve and atlas text measure them in ems.
        const float em = static_cast<float>(std::max(1, textPointSize)) * (bitmapScale > 0 ? bitmapScale : 1.0f);
        for (Render::TextStyleState* t :
             {static_cast<Render::TextStyleState*>(&atlasTextState[h]),
              static_cast<Render::TextStyleState*>(&slugTextState[h])}) {
            t->depthTest = b.depthTest;
            t->depthWrite = b.depthWrite;
            const float shadow[4] = {textShadowColor.r, textShadowColor.g, textShadowColor.b, textShadowColor.a};
            std::copy(shadow, shadow + 4, t->shadowColor);
            const float background[4] = {textBackgroundColor.r, textBackgroundColor.g, textBackgroundColor.b,
                                         textBackgroundColor.a};
            std::copy(background, background + 4, t->textBgColor);
            for (int a = 0; a < 2; ++a) {
                t->shadowOffset[a] = textShadowOffset[a] / em;
                t->shadowOversize[a] = textShadowOversize[a] / em;
            }
        }
    }
}

// "bitmap-x-align" and "bitmap-y-align": each text may name a horizontal and
// a vertical word; the alignment is the union of what both name, completed
// with top and hcenter when a direction is left open.
void Style::readBitmapAlignment(const Json::Value& json, Json::Value& w)
{
    const int32_t a = bitmapAlignment;
    std::string current = (a & 2) ? "left " : (a & 4) ? "right " : (a & 1) ? "hcenter " : "";
    current += (a & 8) ? "vcenter " : (a & 32) ? "bottom " : (a & 16) ? "top " : "";
    std::string xAlign = current, yAlign = current;
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "bitmap-x-align", xAlign);
    json_String_Opt(w, json, kStyleOwner, kStyleCommand, "bitmap-y-align", yAlign);
    int32_t bits = MapObject::IconGroup::parseAlignment(xAlign) | MapObject::IconGroup::parseAlignment(yAlign);
    if (!(bits & (8 | 16 | 32 | 64)))
        bits |= 16;
    if (!(bits & (1 | 2 | 4)))
        bits |= 1;
    bitmapAlignment = bits;
}

} // namespace Features
