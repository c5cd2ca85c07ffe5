#include "PointCloud/ProjectionSettings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace KVTR {

namespace {

constexpr const char* kProjectionLayerName = "KVTR";
constexpr const char* kProjectionCommand = "setKVTRProjection";

} // namespace

bool setKVTRProjection(const Json::Value& params, Json::Value& reply, uint32_t& mode, Tarv::IProjection*& projection)
{
    if (!params.isObject())
        return true;
    std::string name;
    bool named = false;
    if (params.isMember("projection-epsg")) {
        int32_t epsg = 0;
        json_Int_Opt(reply, params, kProjectionLayerName, kProjectionCommand, "projection-epsg", epsg);
        if (epsg == 0) {
            projection = nullptr;
            return true;
        }
        if (epsg > 0) {
            name = "EPSG:" + std::to_string(epsg);
            named = true;
        }
    } else if (params.isMember("projection")) {
        json_String_Opt(reply, params, kProjectionLayerName, kProjectionCommand, "projection", name);
        named = params["projection"].isString() && !name.empty();
    }
    if (named) {
        Tarv::IProjection* found = Convertion::getProjection(name, true);
        if (!found) {
            std::string definition = name;
            if (params.isMember("projection-proj-string"))
                json_String_Opt(reply, params, kProjectionLayerName, kProjectionCommand, "projection-proj-string",
                                definition);
            Convertion::defineProjection(name, definition);
            found = Convertion::getProjection(name, false);
        }
        if (!found)
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "KVTR : could not find layer projection, please specify projection definition via a "
                               "proj string.");
        projection = found;
    }
    if (params.isMember("projection-mode")) {
        std::string text;
        json_String_Opt(reply, params, kProjectionLayerName, kProjectionCommand, "projection-mode", text);
        mode = text == "approximate" ? 1u : text == "precise" ? 2u : 0u;
    }
    return true;
}

void applyProjectionSettings(uint32_t mode, Tarv::IProjection* target, Tarv::IProjection* source,
                             Render::PointCloudRenderOptions& options, bool& changed)
{
    const bool differs =
        mode != options.projectionMode || target != options.targetProjection || source != options.sourceProjection;
    changed = (mode == 2 || options.projectionMode == 2) && differs;
    options.reprojectionMatrix = Tarv::vmath::Mat44<double>();
    options.projectionMode = mode;
    options.targetProjection = target;
    options.sourceProjection = source;
    options.preciseReprojection = mode == 2 && target && source && target != source && target->name != "NONE" &&
                                  source->name != "NONE";
}

void localProjectionMatrix(const double p[3], Tarv::IProjection* from, Tarv::IProjection* to,
                           Tarv::vmath::Mat44<double>& out)
{
    out = Tarv::vmath::Mat44<double>();
    if (!from || !to)
        return;
    double q[4][3];
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k)
            q[i][k] = p[k] + (i > 0 && k == i - 1 ? 1.0 : 0.0);
    }
    if (!from->transform(to, &q[0][0], true, 4, -1))
        return;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(q[i][k]))
                return;
    // Columns: the three difference vectors, then the image of p; followed by
    // the translation by -p.
    Tarv::vmath::Mat44<double> m;
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k)
            m.m[c * 4 + k] = q[c + 1][k] - q[0][k];
        m.m[c * 4 + 3] = 0;
    }
    for (int k = 0; k < 3; ++k)
        m.m[12 + k] = q[0][k];
    m.m[15] = 1;
    Tarv::vmath::Mat44<double> shift;
    shift.m[12] = -p[0];
    shift.m[13] = -p[1];
    shift.m[14] = -p[2];
    out = m * shift;
}

bool setScreenSelectionCone(const float focalPoint[2], const float cone[4], Render::PointCloudRenderOptions& options,
                            uint32_t transparency, bool& changed)
{
    options.coneFocalPoint[0] = focalPoint[0];
    options.coneFocalPoint[1] = focalPoint[1];
    options.coneDepthMin = cone[0];
    options.coneDepthMax = cone[1];
    options.coneRadiusAtMax = cone[2];
    options.coneRadiusAtMin = cone[3];
    const uint32_t flag = transparency ? 1u : 0u;
    changed = options.draw.screenSelectionTransparency != flag;
    options.draw.screenSelectionTransparency = flag;
    return true;
}

bool readScreenSelectionCone(const Json::Value& params, Json::Value& reply, const char* layerName, float focalPoint[2],
                             float cone[4], bool& transparency)
{
    const char* command = "setScreenSelection";
    const Json::Value* type = Tarv::findMember(params, "type");
    if (!type || type->isNull())
        return Tarv::printMessage(Tarv::LogError, nullptr, "%s: missing setScreenSelection type", layerName), false;
    std::string typeText;
    if (!json_String(reply, params, layerName, command, "type", typeText))
        return false;
    if (typeText != "cone")
        return Tarv::printMessage(Tarv::LogError, nullptr, "%s: only type \"cone\" allowed in setScreenSelection",
                                  layerName),
               false;
    const Json::Value* f = Tarv::findMember(params, "focal-point");
    if (!f || f->isNull())
        return Tarv::printMessage(Tarv::LogError, nullptr, "%s: missing focal-point parameter in setScreenSelection",
                                  layerName),
               false;
    if (f->isObject()) {
        double x = 0, y = 0;
        if (!json_Real(reply, *f, layerName, command, "x", x) || !json_Real(reply, *f, layerName, command, "y", y))
            return false;
        focalPoint[0] = float(x);
        focalPoint[1] = float(y);
    } else if (f->isArray() && f->size() == 2) {
        for (Json::ArrayIndex i = 0; i < 2; ++i)
            focalPoint[i] = (*f)[i].isNumeric() ? (*f)[i].asFloat() : 0.0f;
    } else {
        Tarv::reportError(reply, Tarv::LogError,
                          "The parameter '%s' does not contain the correct number of items to be a vector2 in the %s "
                          "command %s. This value is mandatory.",
                          "(\"focal-point\")", layerName, command);
        return false;
    }
    const char* keys[4] = {"depth-min", "depth-max", "radius-at-max", "radius-at-min"};
    for (int i = 0; i < 4; ++i)
        json_Float_Opt(reply, params, layerName, command, keys[i], cone[i]);
    json_Bool_Opt(reply, params, layerName, command, "transparency", transparency);
    return true;
}

bool setKVTRRenderOptions(const Json::Value& params, Json::Value& reply, float& pointSize, float& targetPointSize,
                          float& pointScale, Render::PointCloudRenderOptions& options, RenderOptionsChange& change)
{
    change = RenderOptionsChange();
    if (!params.isObject())
        return true;
    constexpr const char* command = "setKVTRRenderOptions";
    Render::PointCloudDrawOptions& draw = options.draw;
    if (params.isMember("point-size") && params["point-size"].isNumeric()) {
        float size = 0;
        if (!json_Float(reply, params, kProjectionLayerName, command, "point-size", size))
            return false;
        pointSize = targetPointSize = size;
    }
    if (params.isMember("max-point-size") && params["max-point-size"].isNumeric()) {
        const float v = params["max-point-size"].asFloat();
        draw.maxPointSize = !(v > 0) ? 5.0f : v < 1 ? 1.0f : v;
    }
    json_Float_Opt(reply, params, kProjectionLayerName, command, "point-scale", pointScale);
    if (!(pointScale > 0))
        pointScale = std::numeric_limits<float>::min();
    if (params.isMember("point-mode") && params["point-mode"].isString()) {
        const std::string mode = params["point-mode"].asString();
        if (mode == "fixed-screen")
            draw.pointMode = 0;
        else if (mode == "fixed-world")
            draw.pointMode = 1;
        else if (mode == "dynamic-world") {
            draw.pointMode = 2;
            draw.dynamicPointSize = 0;
        } else
            Tarv::printMessage(Tarv::LogWarning, nullptr, "PointCloudLayer : setRenderOptions : unknown point-mode");
        change.shaderChanged = true;
    }
    if (params.isMember("point-style") && params["point-style"].isString()) {
        const std::string style = params["point-style"].asString();
        draw.pointStyle = style == "GLPoint" ? 0 : style == "Disc" ? 1 : style == "Sphere" ? 2 : draw.pointStyle;
        change.shaderChanged = true;
    }
    if (params.isMember("pre-transform")) {
        json_RealArray_Opt(reply, params, kProjectionLayerName, command, "pre-transform", draw.preTransform.m, 16);
        (options.projectionMode == 2 ? change.preTransformPrecise : change.preTransformOther) = true;
    }
    for (const char* key : {"post-transform", "user-transform", "matrix"})
        if (params.isMember(key))
            json_RealArray_Opt(reply, params, kProjectionLayerName, command, key, draw.postTransform.m, 16);
    float alpha = -1;
    json_Float_Opt(reply, params, kProjectionLayerName, command, "alpha", alpha);
    if (alpha >= 0 && alpha <= 1)
        draw.alpha = alpha;
    auto readFlag = [&](const char* key, std::initializer_list<uint8_t*> targets) {
        if (!params.isMember(key))
            return;
        bool flag = false;
        json_Bool_Opt(reply, params, kProjectionLayerName, command, key, flag);
        for (uint8_t* target : targets)
            *target = flag ? 1 : 0;
    };
    readFlag("depth-test", {&draw.clearDepthBefore, &draw.clearDepthAfter});
    readFlag("clear-depth-before", {&draw.clearDepthBefore});
    readFlag("clear-depth-after", {&draw.clearDepthAfter});
    readFlag("clear-depth", {&draw.clearDepthAfter});
    readFlag("additive-blending", {&draw.additiveBlending});
    return true;
}

float stepToward(float value, float target, float step)
{
    if (value >= target)
        return value == target ? value : std::max(value - step, target);
    return std::min(value + step, target);
}

} // namespace KVTR
