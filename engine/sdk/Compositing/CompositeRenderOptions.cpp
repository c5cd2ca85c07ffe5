// The composite commands over its render options record, the clear colour
// and the global lights.
#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Projection/IProjection.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Compositing {

namespace {

const char* const kRenderOptionsOwner = "Composite";

// Reads the options of one command in the order the command lists them; in
// toggle mode a flag given as true flips and false clears, and a flag that is
// not a boolean stops the command.
class OptionReader {
public:
    OptionReader(Composite* composite, const Json::Value& params, Json::Value& result, const char* command, bool toggle)
        : c(composite), o(composite->renderOptions), p(params), r(result), cmd(command), toggling(toggle)
    {
    }

    bool flag(const char* key, bool& member)
    {
        if (!toggling) {
            json_Bool_Opt(r, p, kRenderOptionsOwner, cmd, key, member);
            return true;
        }
        const Json::Value* value = Tarv::findMember(p, key);
        if (!value || value->isNull())
            return true;
        bool given = false;
        if (!json_Bool(r, p, kRenderOptionsOwner, cmd, key, given))
            return false;
        member = given ? !member : false;
        return true;
    }
    void number(const char* key, float& member) { json_Float_Opt(r, p, kRenderOptionsOwner, cmd, key, member); }
    void integer(const char* key, int32_t& member) { json_Int_Opt(r, p, kRenderOptionsOwner, cmd, key, member); }
    void count(const char* key, uint32_t& member) { json_UInt_Opt(r, p, kRenderOptionsOwner, cmd, key, member); }
    void vector4(const char* key, Render::Vec4<float>& member) { json_Float4_Opt(r, p, kRenderOptionsOwner, cmd, key, &member.x); }
    void color(const char* key, Render::Vec4<float>& member) { json_Color(r, p, kRenderOptionsOwner, cmd, key, &member.x); }
    void direction(const char* key, Render::Vec4<float>& member)
    {
        const Json::Value* value = Tarv::findMember(p, key);
        if (!p.isObject() || !value || value->isNull())
            return;
        if (value->isArray()) {
            for (Json::ArrayIndex i = 0; i < 3 && i < value->size(); ++i)
                if ((*value)[i].isNumeric())
                    member[static_cast<int>(i)] = (*value)[i].asFloat();
        } else if (value->isObject()) {
            json_Float_Opt(r, *value, kRenderOptionsOwner, cmd, "x", member.x);
            json_Float_Opt(r, *value, kRenderOptionsOwner, cmd, "y", member.y);
            json_Float_Opt(r, *value, kRenderOptionsOwner, cmd, "z", member.z);
        } else {
            return;
        }
        member.w = 0;
    }
    // The sun's cascades: a map size above 0 and cascade scales that grow
    // strictly from above 0 (each cascade reaches beyond the one before),
    // else the cascades would have no extent or the lookup would divide by
    // an empty band. A refused value keeps the last good one.
    void shadowSize(const char* key, float& member)
    {
        float v = member;
        json_Float_Opt(r, p, kRenderOptionsOwner, cmd, key, v);
        if (Render::isUsableShadowMapSize(v))
            member = v;
        else
            refuse(key, "must be a number above 0");
    }
    void cascadeScales(const char* key, Render::Vec4<float>& member)
    {
        Render::Vec4<float> v = member;
        json_Float4_Opt(r, p, kRenderOptionsOwner, cmd, key, &v.x);
        if (Render::areUsableCascadeScales(v))
            member = v;
        else
            refuse(key, "must be four numbers above 0, each larger than the one before");
    }
    // A light direction of no length has no direction: refused.
    void lightDirection(const char* key, Render::Vec4<float>& member)
    {
        Render::Vec4<float> v = member;
        direction(key, v);
        if (Render::isUsableLightDirection(v))
            member = v;
        else
            refuse(key, "must be a direction of some length");
    }
    void refuse(const char* key, const char* why)
    {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Composite/%s : \"%s\" %s; the value is left as it was.", cmd,
                           key, why);
    }
    void idList(const char* key, std::set<int32_t>& member)
    {
        const Json::Value* value = Tarv::findMember(p, key);
        if (!value || !value->isArray())
            return;
        member.clear();
        // Elements that are no 32-bit integer are left out rather than converted.
        for (const Json::Value& element : *value)
            if (element.isInt())
                member.insert(element.asInt());
    }
    void three(const char* key, Render::Vec4<double>& member)
    {
        const Json::Value* value = Tarv::findMember(p, key);
        if (!value || !value->isArray())
            return;
        double v[3] = {member.x, member.y, member.z};
        json_RealArray_Opt(r, p, kRenderOptionsOwner, cmd, key, v, 3);
        member.x = v[0];
        member.y = v[1];
        member.z = v[2];
    }
    void matrix(const char* key, Tarv::vmath::Mat44<double>& member)
    {
        const Json::Value* value = Tarv::findMember(p, key);
        if (value && value->isArray() && value->size() == 16)
            json_RealArray_Opt(r, p, kRenderOptionsOwner, cmd, key, member.data(), 16);
    }
    void colorTable()
    {
        std::string format;
        json_String_Opt(r, p, kRenderOptionsOwner, cmd, "color-table-format", format);
        if (!format.empty()) {
            std::transform(format.begin(), format.end(), format.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            o.colorTableBits = format == "rgba16" ? 16 : 8;
        }
        const Json::Value* table = Tarv::findMember(p, "color-table");
        if (table && !table->isNull()) {
            if (table->isArray()) {
                // Only numbers convert; a table holding anything else is refused whole.
                bool numbers = true;
                for (const Json::Value& v : *table)
                    numbers = numbers && v.isNumeric();
                if (numbers) {
                    std::vector<JsonFloat4> entries;
                    json_Float4Array_Opt(r, p, kRenderOptionsOwner, cmd, "color-table", entries);
                    o.colorTable.clear();
                    for (const JsonFloat4& e : entries)
                        o.colorTable.push_back({e.v[0], e.v[1], e.v[2], e.v[3]});
                }
            }
            ++o.colorTableRevision;
        }
    }

    Composite* c;
    Render::RenderOptions& o;
    const Json::Value& p;
    Json::Value& r;
    const char* cmd;
    bool toggling;
};

// Clip planes given in longitude, latitude and a local east/north/up direction.
void convertClipPlanes(Composite* c, const bool supplied[8])
{
    Render::RenderOptions& o = c->renderOptions;
    if (!c->hasProjection() || !o.clipPlanesInLatLon)
        return;
    double previousUp[3] = {0, 0, 1};
    for (int i = 0; i < 8; ++i) {
        if (!supplied[i])
            continue;
        Render::RenderOptions::ClipPlane& plane = o.clipPlanes[i];
        double pos[3] = {plane.position.x, plane.position.y, plane.position.z};
        if (!c->projection->fromGlobal(pos, true, 1))
            continue;
        plane.position.x = pos[0];
        plane.position.y = pos[1];
        plane.position.z = pos[2];
        double up[3] = {pos[0], pos[1], pos[2]};
        const double length = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
        if (length > 0) {
            for (double& u : up)
                u /= length;
        } else {
            std::copy(previousUp, previousUp + 3, up);
        }
        std::copy(up, up + 3, previousUp);
        double east[3] = {-up[1], up[0], 0};
        const double eastLength = std::sqrt(east[0] * east[0] + east[1] * east[1]);
        if (eastLength > 0)
            for (double& e : east)
                e /= eastLength;
        const double north[3] = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                                 up[0] * east[1] - up[1] * east[0]};
        const double d[3] = {plane.direction.x, plane.direction.y, plane.direction.z};
        plane.direction.x = d[0] * east[0] + d[1] * north[0] + d[2] * up[0];
        plane.direction.y = d[0] * east[1] + d[1] * north[1] + d[2] * up[1];
        plane.direction.z = d[0] * east[2] + d[1] * north[2] + d[2] * up[2];
        plane.direction.w = 0;
    }
}

void numberedPlanes(OptionReader& in, bool supplied[8])
{
    char key[32];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(key, sizeof key, "clipplane%d.pos", i);
        in.three(key, in.o.clipPlanes[i].position);
        const Json::Value* pos = Tarv::findMember(in.p, key);
        supplied[i] = pos && !pos->isNull();
        std::snprintf(key, sizeof key, "clipplane%d.dir", i);
        in.three(key, in.o.clipPlanes[i].direction);
    }
}

// "time" and "value": the control value moves to value over time
// milliseconds, or lands at once when time is below 1. Every call first ends
// a running change where it stands.
void controlValue(Composite* c, OptionReader& in, bool signedTime)
{
    int64_t time = 0;
    if (signedTime) {
        json_Int64_Opt(in.r, in.p, kRenderOptionsOwner, in.cmd, "time", time);
    } else {
        uint64_t unsignedTime = 0;
        json_UInt64_Opt(in.r, in.p, kRenderOptionsOwner, in.cmd, "time", unsignedTime);
        time = static_cast<int64_t>(unsignedTime);
    }
    float value = in.o.controlValue;
    json_Float_Opt(in.r, in.p, kRenderOptionsOwner, in.cmd, "value", value);
    c->timedValues.stopGroup(TimedValues::RenderOptionGroup);
    if (time < 1)
        in.o.controlValue = value;
    else
        c->timedValues.start(&in.o.controlValue, value, time, TimedValues::RenderOptionGroup);
}

// A switch of "blur-filter" fades the blur in or out over 500 ms from where
// the fade stands.
void fadeBlur(Composite* c, bool blurBefore)
{
    Render::RenderOptions& o = c->renderOptions;
    if (o.blurFilter == blurBefore)
        return;
    c->timedValues.cancelTarget(&o.blurFade);
    c->timedValues.start(&o.blurFade, o.blurFilter ? 1.0f : 0.0f, 500, TimedValues::SharedGroup);
}

void finish(Composite* c, const bool supplied[8])
{
    Render::RenderOptions& o = c->renderOptions;
    convertClipPlanes(c, supplied);
    o.bloomPassCount |= 1u;
    o.blurPassCount &= ~1u;
    c->markDirty();
}

Json::Value vec4Json(const Render::Vec4<float>& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    out["w"] = v.w;
    return out;
}

template <class T>
Json::Value vec3Json(const Render::Vec4<T>& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    return out;
}

} // namespace

bool setRenderOption(Composite* c, const Json::Value& params, Json::Value& result)
{
    OptionReader in(c, params, result, "setRenderOption", false);
    Render::RenderOptions& o = c->renderOptions;
    controlValue(c, in, false);
    const bool blurBefore = o.blurFilter;
    in.number("camera-focus-width", o.cameraFocusWidth);
    in.number("camera-focus-distance", o.cameraFocusDistance);
    in.flag("depth-of-field-filter", o.depthOfFieldFilter);
    in.flag("bloom-filter", o.bloomFilter);
    in.flag("blur-filter", o.blurFilter);
    in.flag("stereoscopic", o.stereoscopic);
    in.flag("quad-buffer-stereo", o.quadBufferStereo);
    in.flag("anti-aliasing", o.antiAliasing);
    in.integer("anti-aliasing-quality", o.antiAliasingQuality);
    in.flag("render-in-hololens", c->renderInHololens);
    in.flag("hdr-filter", o.hdrFilter);
    in.flag("hdr-forward", o.hdrForward);
    in.flag("hdr-auto-update", o.hdrAutoUpdate);
    o.hdrFilterCopy = o.hdrFilter;
    in.number("hdr-gamma", o.hdrGamma);
    in.vector4("hdr-offset", o.hdrOffset);
    in.vector4("hdr-min", o.hdrMin);
    in.vector4("hdr-max", o.hdrMax);
    in.number("hdr-tolerance-min", o.hdrToleranceMin);
    in.number("hdr-tolerance-max", o.hdrToleranceMax);
    in.flag("hdr-readback", o.hdrReadback);
    in.count("bloom-pass-count", o.bloomPassCount);
    in.count("blur-pass-count", o.blurPassCount);
    in.number("bloom-strength", o.bloomStrength);
    in.colorTable();
    in.flag("heatmap-transform", o.heatmapTransform);
    in.flag("color-transform", o.colorTransform);
    in.flag("color-transform-forward", o.colorTransformForward);
    in.flag("ambient-occlusion", o.ambientOcclusion);
    in.number("ambient-occlusion-size", o.ambientOcclusionSize);
    in.flag("pointcloud-lighting", o.pointcloudLighting);
    in.flag("pointcloud-blending", o.pointcloudBlending);
    in.flag("edge-enhance", o.edgeEnhance);
    in.number("edge-enhance-threshold", o.edgeEnhanceThreshold);
    in.color("edge-enhance-color", o.edgeEnhanceColor);
    in.flag("mend-gap-filter", o.mendGapFilter);
    in.flag("shadow-mapping", o.shadowMapping);
    in.flag("shadow-from-0", o.shadowFrom[0]);
    in.flag("shadow-from-1", o.shadowFrom[1]);
    in.flag("shadow-from-2", o.shadowFrom[2]);
    in.flag("shadow-from-3", o.shadowFrom[3]);
    in.flag("render-scene-depth", o.renderSceneDepth);
    in.flag("light-cloud", o.lightCloud);
    in.number("light-cloud-fog", o.lightFogRange);
    in.flag("shadow-debug", o.shadowDebug);
    in.shadowSize("shadow-mapping-size", o.shadowMappingSize);
    in.cascadeScales("shadow-mapping-cascade-scale", o.shadowMappingCascadeScale);
    in.lightDirection("shadow-mapping-direction", o.shadowMappingDirection);
    in.number("impostor-is-3d", o.impostorIs3d);
    in.number("shadow-mapping-depthoffset", o.shadowMappingDepthOffset);
    in.flag("shadow-mapping-shadows", o.shadowMappingShadows);
    in.flag("shadow-mapping-deferred-light", o.shadowMappingDeferredLight);
    in.flag("shadow-mapping-separate-depth", o.shadowMappingSeparateDepth);
    in.flag("dithering", o.dithering);
    in.number("dithering-threshold", o.ditheringThreshold);
    in.number("dithering-range", o.ditheringRange);
    in.flag("first-render-in-frame", o.firstRenderInFrame);
    in.flag("stereoscopic-viewcone-size-offset-enabled", o.stereoscopicViewconeSizeOffsetEnabled);
    in.direction("stereoscopic-viewcone-size-offset", o.stereoscopicViewconeSizeOffset);
    in.flag("sun-tracking", o.sunTracking);
    json_Int64_Opt(result, params, kRenderOptionsOwner, "setRenderOption", "sun-time", o.sunTime);
    in.flag("godray-filter", o.godrayFilter);
    in.number("godray-strength", o.godrayStrength);
    in.number("godray-attenuation", o.godrayAttenuation);
    in.flag("temporal-fsaa-filter", o.temporalFsaaFilter);
    in.number("temporal-fsaa-jitter-size", o.temporalFsaaJitterSize);
    in.integer("temporal-fsaa-num-eyes", o.temporalFsaaNumEyes);
    in.number("temporal-fsaa-movement-blend-weight", o.temporalFsaaMovementBlendWeight);
    in.flag("seamline-marking", o.seamlineMarking);
    in.number("earth-shadow-factor", o.earthShadowFactor);
    o.earthShadowFactor = o.earthShadowFactor > 0 ? 1.0f : 0.0f;
    in.number("earth-ambient-factor", o.earthAmbientFactor);
    in.flag("comparison-filter", o.comparisonFilter);
    in.number("transparent-layer-alpha", o.transparentLayerAlpha);
    in.number("transparent-layer-hidden-feature-alpha", o.transparentLayerHiddenFeatureAlpha);
    in.integer("transparent-layer-blend-mode", o.transparentLayerBlendMode);
    in.vector4("transparent-layer-split-color", o.transparentLayerSplitColor);
    in.idList("transparent-layers", o.transparentLayers);
    in.idList("transparent-layer-feature-layers", o.transparentLayerFeatureLayers);
    fadeBlur(c, blurBefore);
    in.three("marker-position", o.markerPosition);
    in.color("marker-color", o.markerColor);
    in.number("marker-radius", o.markerRadius);
    in.flag("video-filter-test", o.videoFilterTest);
    in.flag("legacy-opengl-textures", o.legacyOpenGLTextures);
    in.integer("occluder-depth-texture", o.occluderDepthTexture);
    in.integer("chroma-texture", o.chromaTexture);
    in.integer("luma-texture", o.lumaTexture);
    in.integer("android-texture", o.androidTexture);
    in.matrix("video-texture-matrix", o.videoTextureMatrix);

    const Json::Value* planes = Tarv::findMember(params, "clip-planes");
    const size_t planeCount = planes && planes->isArray() ? planes->size() : 0;
    in.flag("clip-inside", o.clipKeepInside);
    in.number("pixel-coverage-culling-size", o.pixelCoverageCullingSize);
    bool supplied[8] = {};
    if (planeCount > 0) {
        for (Render::RenderOptions::ClipPlane& plane : o.clipPlanes)
            plane = Render::RenderOptions::ClipPlane();
        for (size_t i = 0; i < std::min<size_t>(planeCount, 8); ++i) {
            const Json::Value& element = (*planes)[static_cast<Json::ArrayIndex>(i)];
            supplied[i] = true;
            if (!element.isObject())
                continue;
            OptionReader inner(c, element, result, "setRenderOption", false);
            inner.three("pos", o.clipPlanes[i].position);
            inner.three("dir", o.clipPlanes[i].direction);
        }
    } else {
        numberedPlanes(in, supplied);
    }
    in.flag("clipplanes-in-latlon", o.clipPlanesInLatLon);
    in.flag("xray-selection", o.xraySelection);
    in.flag("volumetric-clouds", o.volumetricClouds);
    in.flag("cloud-animation", o.cloudAnimation);
    in.number("cloud-altitude", o.cloudAltitude);
    in.number("cloud-density", o.cloudDensity);
    in.number("cloud-height-scale", o.cloudHeightScale);
    in.integer("cloud-quality", o.cloudQuality);
    o.cloudQuality = std::max(0, std::min(3, o.cloudQuality));
    in.flag("fog", o.fog);
    in.number("fog-density", o.fogDensity);
    in.number("fog-altitude", o.fogAltitude);
    in.color("fog-color", o.fogColor);
    in.number("fog-start", o.fogStart);
    in.number("fog-end", o.fogEnd);
    in.number("fog-height-falloff", o.fogHeightFalloff);
    in.flag("atmospheric-scattering", o.atmosphericScattering);
    in.flag("show-sdk-version", o.showSdkVersion);
    in.direction("epipolar-normal", o.epipolarNormal);
    in.matrix("epipolar-orientation", o.epipolarOrientation);
    in.integer("num-depth-peel-passes", o.numDepthPeelPasses);
    o.numDepthPeelPasses = std::max(0, std::min(6, o.numDepthPeelPasses));
    in.number("depth-peel-bias", o.depthPeelBias);
    in.integer("selectionInterval", o.selectionInterval);
    in.integer("selection-interval", o.selectionInterval);
    // The selection glow: a key of our own (the member has no option name, and
    // a view without a graph of its own could not switch the glow on).
    in.flag("blur-selection", o.blurSelection);
    finish(c, supplied);
    return true;
}

bool toggleRenderOption(Composite* c, const Json::Value& params, Json::Value& result)
{
    OptionReader in(c, params, result, "toggleRenderOption", true);
    Render::RenderOptions& o = c->renderOptions;
    controlValue(c, in, true);
    const bool blurBefore = o.blurFilter;
    in.number("camera-focus-width", o.cameraFocusWidth);
    in.number("camera-focus-distance", o.cameraFocusDistance);
    if (!in.flag("depth-of-field-filter", o.depthOfFieldFilter) || !in.flag("bloom-filter", o.bloomFilter) ||
        !in.flag("blur-filter", o.blurFilter) || !in.flag("stereoscopic", o.stereoscopic) ||
        !in.flag("anti-aliasing", o.antiAliasing))
        return false;
    in.integer("anti-aliasing-quality", o.antiAliasingQuality);
    if (!in.flag("hdr-filter", o.hdrFilter) || !in.flag("hdr-forward", o.hdrForward) ||
        !in.flag("hdr-auto-update", o.hdrAutoUpdate))
        return false;
    o.hdrFilterCopy = o.hdrFilter;
    in.number("hdr-gamma", o.hdrGamma);
    in.vector4("hdr-offset", o.hdrOffset);
    in.vector4("hdr-min", o.hdrMin);
    in.vector4("hdr-max", o.hdrMax);
    in.number("hdr-tolerance-min", o.hdrToleranceMin);
    in.number("hdr-tolerance-max", o.hdrToleranceMax);
    in.count("bloom-pass-count", o.bloomPassCount);
    in.count("blur-pass-count", o.blurPassCount);
    in.number("bloom-strength", o.bloomStrength);
    in.colorTable();
    if (!in.flag("heatmap-transform", o.heatmapTransform) || !in.flag("color-transform", o.colorTransform) ||
        !in.flag("ambient-occlusion", o.ambientOcclusion))
        return false;
    in.number("ambient-occlusion-size", o.ambientOcclusionSize);
    if (!in.flag("pointcloud-lighting", o.pointcloudLighting) || !in.flag("pointcloud-blending", o.pointcloudBlending) ||
        !in.flag("edge-enhance", o.edgeEnhance))
        return false;
    in.number("edge-enhance-threshold", o.edgeEnhanceThreshold);
    in.color("edge-enhance-color", o.edgeEnhanceColor);
    if (!in.flag("shadow-mapping", o.shadowMapping) || !in.flag("shadow-from-0", o.shadowFrom[0]) ||
        !in.flag("shadow-from-1", o.shadowFrom[1]) || !in.flag("shadow-from-2", o.shadowFrom[2]) ||
        !in.flag("shadow-from-3", o.shadowFrom[3]) || !in.flag("render-scene-depth", o.renderSceneDepth) ||
        !in.flag("light-cloud", o.lightCloud))
        return false;
    in.number("light-cloud-fog", o.lightFogRange);
    if (!in.flag("shadow-debug", o.shadowDebug))
        return false;
    in.shadowSize("shadow-mapping-size", o.shadowMappingSize);
    in.cascadeScales("shadow-mapping-cascade-scale", o.shadowMappingCascadeScale);
    in.lightDirection("shadow-mapping-direction", o.shadowMappingDirection);
    in.number("shadow-mapping-depthoffset", o.shadowMappingDepthOffset);
    if (!in.flag("shadow-mapping-shadows", o.shadowMappingShadows) || !in.flag("dithering", o.dithering))
        return false;
    in.number("dithering-threshold", o.ditheringThreshold);
    in.number("dithering-range", o.ditheringRange);
    if (!in.flag("mend-gap-filter", o.mendGapFilter) || !in.flag("sun-tracking", o.sunTracking))
        return false;
    uint64_t sunTime = static_cast<uint64_t>(o.sunTime);
    json_UInt64_Opt(result, params, kRenderOptionsOwner, "toggleRenderOption", "sun-time", sunTime);
    o.sunTime = static_cast<int64_t>(sunTime);
    if (!in.flag("godray-filter", o.godrayFilter))
        return false;
    in.number("godray-strength", o.godrayStrength);
    in.number("godray-attenuation", o.godrayAttenuation);
    if (!in.flag("temporal-fsaa-filter", o.temporalFsaaFilter))
        return false;
    in.number("temporal-fsaa-jitter-size", o.temporalFsaaJitterSize);
    in.integer("temporal-fsaa-num-eyes", o.temporalFsaaNumEyes);
    in.number("temporal-fsaa-movement-blend-weight", o.temporalFsaaMovementBlendWeight);
    if (!in.flag("seamline-marking", o.seamlineMarking))
        return false;
    in.number("earth-shadow-factor", o.earthShadowFactor);
    o.earthShadowFactor = o.earthShadowFactor > 0 ? 1.0f : 0.0f;
    in.number("earth-ambient-factor", o.earthAmbientFactor);
    if (!in.flag("comparison-filter", o.comparisonFilter))
        return false;
    in.number("transparent-layer-alpha", o.transparentLayerAlpha);
    in.number("transparent-layer-hidden-feature-alpha", o.transparentLayerHiddenFeatureAlpha);
    in.integer("transparent-layer-blend-mode", o.transparentLayerBlendMode);
    in.vector4("transparent-layer-split-color", o.transparentLayerSplitColor);
    in.idList("transparent-layers", o.transparentLayers);
    in.idList("transparent-layer-feature-layers", o.transparentLayerFeatureLayers);
    fadeBlur(c, blurBefore);
    in.three("marker-position", o.markerPosition);
    in.color("marker-color", o.markerColor);
    in.number("marker-radius", o.markerRadius);
    if (!in.flag("video-filter-test", o.videoFilterTest))
        return false;
    in.integer("occluder-depth-texture", o.occluderDepthTexture);
    in.integer("chroma-texture", o.chromaTexture);
    in.integer("luma-texture", o.lumaTexture);
    in.integer("android-texture", o.androidTexture);
    bool supplied[8] = {};
    numberedPlanes(in, supplied);
    if (!in.flag("clipplanes-in-latlon", o.clipPlanesInLatLon) || !in.flag("xray-selection", o.xraySelection) ||
        !in.flag("atmospheric-scattering", o.atmosphericScattering) ||
        !in.flag("volumetric-clouds", o.volumetricClouds) || !in.flag("cloud-animation", o.cloudAnimation))
        return false;
    in.number("cloud-altitude", o.cloudAltitude);
    in.number("cloud-density", o.cloudDensity);
    in.number("cloud-height-scale", o.cloudHeightScale);
    in.integer("cloud-quality", o.cloudQuality);
    o.cloudQuality = std::max(0, std::min(3, o.cloudQuality));
    if (!in.flag("fog", o.fog))
        return false;
    in.number("fog-density", o.fogDensity);
    in.number("fog-height-scale", o.fogHeightScale);
    in.number("fog-altitude", o.fogAltitude);
    in.color("fog-color", o.fogColor);
    if (!in.flag("show-sdk-version", o.showSdkVersion))
        return false;
    in.number("fog-start", o.fogStart);
    in.number("fog-end", o.fogEnd);
    in.number("fog-height-falloff", o.fogHeightFalloff);
    in.integer("num-depth-peel-passes", o.numDepthPeelPasses);
    o.numDepthPeelPasses = std::max(0, std::min(6, o.numDepthPeelPasses));
    in.number("depth-peel-bias", o.depthPeelBias);
    in.integer("selectionInterval", o.selectionInterval);
    in.integer("selection-interval", o.selectionInterval);
    if (!in.flag("blur-selection", o.blurSelection))
        return false;
    finish(c, supplied);
    return true;
}

bool getRenderOption(Composite* c, const Json::Value&, Json::Value& result)
{
    const Render::RenderOptions& o = c->renderOptions;
    Json::Value out(Json::objectValue);
    out["camera-focus-width"] = o.cameraFocusWidth;
    out["camera-focus-distance"] = o.cameraFocusDistance;
    out["depth-of-field-filter"] = o.depthOfFieldFilter;
    out["bloom-filter"] = o.bloomFilter;
    out["blur-filter"] = o.blurFilter;
    out["hdr-filter"] = o.hdrFilter;
    out["anti-aliasing"] = o.antiAliasing;
    out["anti-aliasing-quality"] = o.antiAliasingQuality;
    out["pointcloud-lighting"] = o.pointcloudLighting;
    out["pointcloud-blending"] = o.pointcloudBlending;
    out["hdr-forward"] = o.hdrForward;
    out["hdr-auto-update"] = o.hdrAutoUpdate;
    out["hdr-gamma"] = o.hdrGamma;
    out["hdr-offset"] = vec4Json(o.hdrOffset);
    out["hdr-min"] = vec4Json(o.hdrMin);
    out["hdr-max"] = vec4Json(o.hdrMax);
    out["hdr-tolerance-min"] = o.hdrToleranceMin;
    out["hdr-tolerance-max"] = o.hdrToleranceMax;
    out["hdr-readback"] = o.hdrReadback;
    out["heatmap-transform"] = o.heatmapTransform;
    out["color-transform"] = o.colorTransform;
    out["color-transform-forward"] = o.colorTransformForward;
    out["bloom-pass-count"] = o.bloomPassCount;
    out["blur-pass-count"] = o.blurPassCount;
    out["bloom-strength"] = o.bloomStrength;
    out["ambient-occlusion"] = o.ambientOcclusion;
    out["ambient-occlusion-size"] = o.ambientOcclusionSize;
    out["edge-enhance"] = o.edgeEnhance;
    out["edge-enhance-threshold"] = o.edgeEnhanceThreshold;
    out["edge-enhance-color"] = vec4Json(o.edgeEnhanceColor);
    out["shadow-mapping"] = o.shadowMapping;
    for (int i = 0; i < 4; ++i)
        out["shadow-from-" + std::to_string(i)] = o.shadowFrom[i];
    out["render-scene-depth"] = o.renderSceneDepth;
    out["early-out-depth"] = o.earlyOutDepth;
    out["light-cloud"] = o.lightCloud;
    out["light-cloud-fog"] = o.lightFogRange;
    out["shadow-debug"] = o.shadowDebug;
    out["shadow-mapping-size"] = o.shadowMappingSize;
    out["shadow-mapping-cascade-scale"] = vec4Json(o.shadowMappingCascadeScale);
    out["shadow-mapping-direction"] = vec3Json(o.shadowMappingDirection);
    out["shadow-mapping-depthoffset"] = o.shadowMappingDepthOffset;
    out["shadow-mapping-shadows"] = o.shadowMappingShadows;
    out["shadow-mapping-separate-depth"] = o.shadowMappingSeparateDepth;
    out["dithering"] = o.dithering;
    out["dithering-threshold"] = o.ditheringThreshold;
    out["dithering-range"] = o.ditheringRange;
    out["mend-gap-filter"] = o.mendGapFilter;
    out["seamline-marking"] = o.seamlineMarking;
    out["sun-time"] = static_cast<Json::Int64>(o.sunTime);
    out["sun-tracking"] = static_cast<Json::Int64>(o.sunTracking ? 1 : 0);
    out["earth-shadow-factor"] = o.earthShadowFactor;
    out["earth-ambient-factor"] = o.earthAmbientFactor;
    out["godray-filter"] = o.godrayFilter;
    out["godray-strength"] = o.godrayStrength;
    out["godray-attenuation"] = o.godrayAttenuation;
    out["temporal-fsaa-filter"] = o.temporalFsaaFilter;
    out["temporal-fsaa-jitter-size"] = o.temporalFsaaJitterSize;
    out["temporal-fsaa-num-eyes"] = o.temporalFsaaNumEyes;
    out["temporal-fsaa-movement-blend-weight"] = o.temporalFsaaMovementBlendWeight;
    out["xray-selection"] = o.xraySelection;
    for (int i = 0; i < 8; ++i) {
        out["clipplane" + std::to_string(i) + ".pos"] = vec3Json(o.clipPlanes[i].position);
        out["clipplane" + std::to_string(i) + ".dir"] = vec3Json(o.clipPlanes[i].direction);
    }
    out["clipplanes-in-latlon"] = o.clipPlanesInLatLon;
    out["clip-inside"] = o.clipKeepInside;
    out["volumetric-clouds"] = o.volumetricClouds;
    out["cloud-altitude"] = o.cloudAltitude;
    out["cloud-density"] = o.cloudDensity;
    out["cloud-height-scale"] = o.cloudHeightScale;
    out["cloud-quality"] = o.cloudQuality;
    out["cloud-animation"] = o.cloudAnimation;
    out["fog"] = o.fog;
    out["fog-density"] = o.fogDensity;
    out["fog-height-scale"] = o.fogHeightScale;
    out["fog-altitude"] = o.fogAltitude;
    out["fog-color"] = vec4Json(o.fogColor);
    out["fog-start"] = o.fogStart;
    out["fog-end"] = o.fogEnd;
    out["fog-height-falloff"] = o.fogHeightFalloff;
    out["show-sdk-version"] = o.showSdkVersion;
    out["pixel-coverage-culling-size"] = o.pixelCoverageCullingSize;
    out["blur-selection"] = o.blurSelection;
    result = out;
    return true;
}

bool setClearColor(Composite* c, const Json::Value& params, Json::Value& result)
{
    Tarv::printMessage(Tarv::LogWarning, nullptr,
                       "setClearColor is deprecated ( but still working ), please use \"configure\" instead.");
    json_Float_Opt(result, params, kRenderOptionsOwner, "setClearColor", "r", c->clearValues[0]);
    json_Float_Opt(result, params, kRenderOptionsOwner, "setClearColor", "g", c->clearValues[1]);
    json_Float_Opt(result, params, kRenderOptionsOwner, "setClearColor", "b", c->clearValues[2]);
    json_Float_Opt(result, params, kRenderOptionsOwner, "setClearColor", "a", c->clearValues[3]);
    auto manager = CompositeManager::instance();
    if (manager && !c->clearColor)
        --manager->nonClearingComposites;
    json_Bool_Opt(result, params, kRenderOptionsOwner, "setClearColor", "clear", c->clearColor);
    if (manager && !c->clearColor)
        ++manager->nonClearingComposites;
    return true;
}

bool setGlobalLights(Composite* c, const Json::Value& params, Json::Value& result)
{
    Render::RenderOptions& o = c->getRenderOptions();
    char key[32];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(key, sizeof key, "light%d-direction", i);
        json_Float4_Opt(result, params, kRenderOptionsOwner, "setGlobalLights", key, &o.lights[i].direction.x);
        std::snprintf(key, sizeof key, "light%d-color", i);
        json_Float4_Opt(result, params, kRenderOptionsOwner, "setGlobalLights", key, &o.lights[i].color.x);
    }
    json_Float4_Opt(result, params, kRenderOptionsOwner, "setGlobalLights", "ambient-color", &o.ambientLightColour.x);
    json_Float_Opt(result, params, kRenderOptionsOwner, "setGlobalLights", "IBL-exposure", o.iblExposure);
    json_Float_Opt(result, params, kRenderOptionsOwner, "setGlobalLights", "reflection-mapping-fresnel", o.refractionIndexRatio);
    json_Float_Opt(result, params, kRenderOptionsOwner, "setGlobalLights", "reflection-mapping-intensity",
                   o.reflectionMappingIntensity);
    if (o.reflectionMappingIntensity < 0)
        o.reflectionMappingIntensity = 0;
    return true;
}

} // namespace Compositing
