#include "RenderNodes/CompositeNode.h"

#include "FilterGraph/Log.h"
#include "Foundation/Geodesy.h"
#include "FilterGraph/RenderServices.h"
#include "Render/ContextTypes.h"
#include "Render/IComposite.h"
#include "Render/IFullscreenFilter.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;
using Tarv::FilterGraph::ValueInterface;

namespace {

const char* const kSimulationFlags[] = {
    "filter-stack-simulation-dithering",
    "filter-stack-simulation-color-transform",
    "filter-stack-simulation-heatmap-transform",
    "filter-stack-simulation-anti-aliasing",
    "filter-stack-simulation-light-cloud",
    "filter-stack-simulation-shadow-mapping",
    "filter-stack-simulation-atmospheric-scattering",
    "filter-stack-simulation-view-shed",
    "filter-stack-simulation-edge-enhance",
    "filter-stack-simulation-prep-filter",
    "filter-stack-simulation-bloom-filter",
    "filter-stack-simulation-mend-gap",
    "filter-stack-simulation-godray",
    "filter-stack-simulation-blur",
    "filter-stack-simulation-dof",
    "filter-stack-simulation-fog",
    "filter-stack-simulation-ambient-occlusion",
    "filter-stack-simulation-hdr-filter",
    "filter-stack-simulation-video-filter",
    "filter-stack-simulation-edl-filter",
    "filter-stack-simulation-render-composite-color",
    "filter-stack-simulation-pointcloud-splat-result",
    "filter-stack-simulation-pointcloud-splat-accumulate",
    "filter-stack-simulation-render-composite-depth",
    "filter-stack-simulation-temporal-fsaa",
    "filter-stack-simulation-jitter-projection",
    "filter-stack-simulation-main-draw-filter",
    "filter-stack-simulation-layered-draw-filter",
    "filter-stack-simulation-layered-compare-filter",
    "filter-stack-simulation-compositor-needed",
};

const char* const kBoolSettings[] = {
    "first-render-in-frame", "blur-selection",     "stereoscopic",     "have-stereo-trans",
    "quad-buffer-stereo",    "show-sdk-version",   "render-scene-depth", "render-scene-normals",
    "video-filter-test",     "legacy-opengl-textures", "atmospheric-scattering", "volumetric-clouds",
    "shadow-mapping-shadows", "shadow-debug",      "shadow-from-0",    "shadow-from-1",
    "shadow-from-2",         "shadow-from-3",      "shadow-mapping-separate-depth", "shadow-mapping-deferred-light",
    "hdr-auto-update",       "hdr-forward",        "hdr-readback",     "hdr-refresh",      "cloud-animation",
    "orthogonal-projection",
};

const char* const kIntSettings[] = {"anti-aliasing-quality", "blur-passes", "cloud-quality", "num-depth-peel-passes",
                                    "color-table-id",        "temporal-fsaa-num-eyes", "transparent-layer-blend-mode",
                                    "occluder-depth-texture", "chroma-texture", "luma-texture", "android-texture"};

const char* const kFloatSettings[] = {
    "transparent-layer-alpha", "transparent-layer-hidden-feature-alpha", "jitter-size",
    "temporal-fsaa-movement-blend-weight", "blur-value", "bloom-strength", "godray-strength", "godray-attenuation",
    "camera-focus-distance", "camera-focus-width", "ambient-occlusion-size", "edge-enhance-threshold",
    "dithering-threshold", "dithering-range", "fog-density", "fog-altitude", "fog-height-falloff",
    "cloud-density", "cloud-height-scale", "cloud-altitude", "hdr-gamma", "hdr-tolerance-min", "hdr-tolerance-max",
    "depth-peel-bias", "shadow-mapping-size", "shadow-mapping-depthoffset", "earth-shadow-factor",
    "earth-ambient-factor", "light-cloud-fog",
};

const char* const kMatrixSettings[] = {"stereo-left-matrix", "stereo-right-matrix", "video-texture-matrix"};
const char* const kSetSettings[] = {"transparent-layers", "transparent-layer-feature-layers"};

bool anyColorTable(const RenderOptions& o)
{
    return !o.colorTable.empty();
}

} // namespace

const std::set<std::string>& CompositeNode::publishedNames()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> n = {"camera",           "render-list",         "view-matrix",
                                   "projection-matrix", "reads-color-depth",   "composite-previous",
                                   "composite",         "camera-long-lat-altitude", "camera-ecef-sea-level",
                                   "color-table",       "edge-enhance-color",  "hdr-min",
                                   "hdr-max",           "hdr-offset",          "shadow-mapping-direction",
                                   "fog-color",         "transparent-layer-split-color", "view-sheds",          "view-sheds-cleanup",
                                   "projection-name",   "geocentric"};
        for (const char* s : kSimulationFlags)
            n.insert(s);
        for (const char* s : kBoolSettings)
            n.insert(s);
        for (const char* s : kIntSettings)
            n.insert(s);
        for (const char* s : kFloatSettings)
            n.insert(s);
        for (const char* s : kMatrixSettings)
            n.insert(s);
        for (const char* s : kSetSettings)
            n.insert(s);
        return n;
    }();
    return names;
}

CompositeNode::CompositeNode()
{
    for (const char* s : kSimulationFlags)
        bools_[s].reset(new Value<bool>(false));
    for (const char* s : kBoolSettings)
        bools_[s].reset(new Value<bool>(false));
    for (const char* s : kIntSettings)
        ints_[s].reset(new Value<int>(0));
    for (const char* s : kFloatSettings)
        floats_[s].reset(new Value<float>(0.0f));
    for (const char* s : kMatrixSettings)
        matrices_[s].reset(new Value<Mat44<double>>());
    for (const char* s : kSetSettings)
        sets_[s].reset(new Value<std::set<int>>());
    camera.set(&cameraCopy_);
    renderList.set(&listCopy_);
    mirror(RenderOptions(), cameraCopy_);
}

bool CompositeNode::setParameter(const std::string& name, int value)
{
    if (name != "composite")
        return false;
    composite.set(value);
    compositeCamera.set(value);
    return true;
}

ValueInterface* CompositeNode::getValue(const std::string& name)
{
    static const std::pair<const char*, Value<int> CompositeNode::*> intMembers[] = {
        {"composite", &CompositeNode::composite},
        {"composite-camera", &CompositeNode::compositeCamera},
        {"composite-previous", &CompositeNode::compositePrevious}};
    for (const auto& m : intMembers)
        if (name == m.first)
            return &(this->*m.second);
    if (name == "camera")
        return &camera;
    if (name == "render-list")
        return &renderList;
    if (name == "view-matrix")
        return &viewMatrix;
    if (name == "projection-matrix")
        return &projectionMatrix;
    if (name == "reads-color-depth")
        return &readsColorDepthValue;
    if (name == "view-sheds")
        return &viewSheds;
    if (name == "view-sheds-cleanup")
        return &viewShedsCleanup;
    if (name == "projection-name")
        return &projectionName;
    if (name == "geocentric")
        return &geocentric;
    if (name == "hot-res-hack-maximum")
        return &hotResHackMaximum;
    if (name == "hot-res-hack-multiplier")
        return &hotResHackMultiplier;
    if (name == "hot-res-hack-terrain-atitude")
        return &hotResHackTerrainAltitude;
    if (name == "camera-long-lat-altitude")
        return &cameraLongLatAltitude;
    if (name == "camera-ecef-sea-level")
        return &cameraEcefSeaLevel;
    if (ValueInterface* v = findSetting(name))
        return v;
    if (auto it = bools_.find(name); it != bools_.end())
        return it->second.get();
    if (auto it = ints_.find(name); it != ints_.end())
        return it->second.get();
    if (auto it = floats_.find(name); it != floats_.end())
        return it->second.get();
    if (auto it = matrices_.find(name); it != matrices_.end())
        return it->second.get();
    if (auto it = sets_.find(name); it != sets_.end())
        return it->second.get();
    return nullptr;
}

ValueInterface* CompositeNode::findSetting(const std::string& name)
{
    if (name == "color-table")
        return &colorTable;
    if (name == "edge-enhance-color")
        return &edgeEnhanceColor;
    if (name == "hdr-min")
        return &hdrMin;
    if (name == "hdr-max")
        return &hdrMax;
    if (name == "hdr-offset")
        return &hdrOffset;
    if (name == "shadow-mapping-direction")
        return &shadowMappingDirection;
    if (name == "fog-color")
        return &fogColor;
    if (name == "transparent-layer-split-color")
        return &splitColor;
    return nullptr;
}

template <class T>
Value<T>* CompositeNode::slotOf(std::map<std::string, std::unique_ptr<Value<T>>>& values, const char* name)
{
    ValueInterface*& cached = literalSlots_[name];
    if (!cached)
        cached = values.find(name)->second.get();
    return static_cast<Value<T>*>(cached);
}

void CompositeNode::setBool(const char* name, bool value)
{
    slotOf(bools_, name)->set(value);
}

bool CompositeNode::readsColorDepth(const RenderOptions& o)
{
    if (o.ambientOcclusion || o.antiAliasing || (o.atmosphericScattering && o.globeMode))
        return true;
    if (o.bloomFilter || o.blurFilter || o.volumetricClouds || o.heatmapTransform || o.colorTransform)
        return true;
    if (o.depthOfFieldFilter || o.dithering || o.edgeEnhance || o.fog || o.godrayFilter || o.hdrFilter)
        return true;
    if (!o.transparentLayers.empty() &&
        (o.comparisonFilter || (o.transparentLayerAlpha >= 0.0f && o.transparentLayerAlpha < 1.0f)))
        return true;
    if (o.lightCloud || o.mendGapFilter || o.shadowMapping || o.temporalFsaaFilter || o.numDepthPeelPasses > 0)
        return true;
    return false;
}

void CompositeNode::mirror(const RenderOptions& o, const Foundation::Camera& c)
{
    mirrorCameraAndViewSheds(o, c);
    mirrorSwitches(o);
    mirrorColors(o);
    mirrorNumbers(o, c);
    mirrorFilterSimulation(o);
}

void CompositeNode::mirrorCameraAndViewSheds(const RenderOptions& o, const Foundation::Camera& c)
{
    if (&c != &cameraCopy_)
        cameraCopy_ = c;
    camera.set(&cameraCopy_);
    viewMatrix.set(c.view);
    projectionMatrix.set(c.projection);
    viewShedsCopy_.clear();
    viewShedsCleanupCopy_.clear();
    if (o.viewshedFrame) {
        viewShedsCopy_ = o.viewshedFrame->active;
        viewShedsCleanupCopy_ = o.viewshedFrame->switchedOff;
    }
    if (viewSheds.get() != &viewShedsCopy_)
        viewSheds.set(&viewShedsCopy_);
    if (viewShedsCleanup.get() != &viewShedsCleanupCopy_)
        viewShedsCleanup.set(&viewShedsCleanupCopy_);
    if (projectionName.get() != o.projectionName)
        projectionName.set(o.projectionName);
    if (geocentric.get() != o.globeMode)
        geocentric.set(o.globeMode);
}

void CompositeNode::mirrorSwitches(const RenderOptions& o)
{
    setBool("first-render-in-frame", o.firstRenderInFrame);
    setBool("blur-selection", o.blurSelection);
    setBool("stereoscopic", o.stereoscopic);
    setBool("have-stereo-trans", o.stereoTransformationSet);
    setBool("quad-buffer-stereo", o.quadBufferStereo);
    setBool("show-sdk-version", o.showSdkVersion);
    setBool("render-scene-depth", o.renderSceneDepth);
    setBool("video-filter-test", o.videoFilterTest);
    setBool("legacy-opengl-textures", o.legacyOpenGLTextures);
    setBool("atmospheric-scattering", o.atmosphericScattering);
    setBool("volumetric-clouds", o.volumetricClouds);
    setBool("shadow-mapping-shadows", o.shadowMappingShadows);
    setBool("shadow-debug", o.shadowDebug);
    static const char* const shadowFrom[] = {"shadow-from-0", "shadow-from-1", "shadow-from-2", "shadow-from-3"};
    for (int i = 0; i < 4; ++i)
        setBool(shadowFrom[i], o.shadowFrom[i]);
    setBool("shadow-mapping-separate-depth", o.shadowMappingSeparateDepth);
    setBool("shadow-mapping-deferred-light", o.shadowMappingDeferredLight);
    setBool("hdr-auto-update", o.hdrAutoUpdate);
    setBool("hdr-forward", o.hdrForward);
    setBool("hdr-readback", o.hdrReadback);
    setBool("hdr-refresh", o.hdrFilterCopy);
}

void CompositeNode::mirrorColors(const RenderOptions& o)
{
    std::vector<Tarv::FilterGraph::Vec4<float>> table;
    table.reserve(o.colorTable.size());
    for (const Vec4<float>& e : o.colorTable)
        table.emplace_back(e.x, e.y, e.z, e.w);
    colorTable.set(table);
    const Vec4<float>& e = o.edgeEnhanceColor;
    edgeEnhanceColor.set(Tarv::FilterGraph::Vec4<float>(e.x, e.y, e.z, e.w));
    auto four = [](const Vec4<float>& v) { return std::vector<float>{v.x, v.y, v.z, v.w}; };
    hdrMin.set(four(o.hdrMin));
    hdrMax.set(four(o.hdrMax));
    hdrOffset.set(four(o.hdrOffset));
    shadowMappingDirection.set(four(o.shadowMappingDirection));
    const Vec4<float>& f = o.fogColor;
    fogColor.set(Tarv::FilterGraph::Vec4<float>(f.x, f.y, f.z, f.w));
    const Vec4<float>& split = o.transparentLayerSplitColor;
    splitColor.set(Tarv::FilterGraph::Vec4<float>(split.x, split.y, split.z, split.w));
}

// Matrices, layer sets, counts and factors by name, and the colour table's
// identity.
void CompositeNode::mirrorNumbers(const RenderOptions& o, const Foundation::Camera& c)
{
    setBool("cloud-animation", o.cloudAnimation);
    setBool("orthogonal-projection", c.isOrthographic());
    slotOf(matrices_, "stereo-left-matrix")->set(o.leftEyeTransformation);
    slotOf(matrices_, "stereo-right-matrix")->set(o.rightEyeTransformation);
    slotOf(matrices_, "video-texture-matrix")->set(o.videoTextureMatrix);
    slotOf(sets_, "transparent-layers")->set(o.transparentLayers);
    slotOf(sets_, "transparent-layer-feature-layers")->set(o.transparentLayerFeatureLayers);
    const std::pair<const char*, int> ints[] = {{"anti-aliasing-quality", o.antiAliasingQuality},
                                                {"blur-passes", static_cast<int>(o.blurPassCount)},
                                                {"cloud-quality", o.cloudQuality},
                                                {"num-depth-peel-passes", o.numDepthPeelPasses},
                                                {"temporal-fsaa-num-eyes", o.temporalFsaaNumEyes},
                                                {"transparent-layer-blend-mode", o.transparentLayerBlendMode},
                                                {"occluder-depth-texture", o.occluderDepthTexture},
                                                {"chroma-texture", o.chromaTexture},
                                                {"luma-texture", o.lumaTexture},
                                                {"android-texture", o.androidTexture}};
    for (const auto& i : ints)
        slotOf(ints_, i.first)->set(i.second);
    const std::pair<const char*, float> floats[] = {
        {"transparent-layer-alpha", o.transparentLayerAlpha},
        {"transparent-layer-hidden-feature-alpha", o.transparentLayerHiddenFeatureAlpha},
        {"jitter-size", o.temporalFsaaJitterSize},
        {"temporal-fsaa-movement-blend-weight", o.temporalFsaaMovementBlendWeight},
        {"blur-value", o.controlValue},
        {"bloom-strength", o.bloomStrength},
        {"godray-strength", o.godrayStrength},
        {"godray-attenuation", o.godrayAttenuation},
        {"camera-focus-distance", o.cameraFocusDistance},
        {"camera-focus-width", o.cameraFocusWidth},
        {"ambient-occlusion-size", o.ambientOcclusionSize},
        {"edge-enhance-threshold", o.edgeEnhanceThreshold},
        {"dithering-threshold", o.ditheringThreshold},
        {"dithering-range", o.ditheringRange},
        {"fog-density", o.fogDensity},
        {"fog-altitude", o.fogAltitude},
        {"fog-height-falloff", o.fogHeightFalloff},
        {"cloud-density", o.cloudDensity},
        {"cloud-height-scale", o.cloudHeightScale},
        {"cloud-altitude", o.cloudAltitude},
        {"hdr-gamma", o.hdrGamma},
        {"hdr-tolerance-min", o.hdrToleranceMin},
        {"hdr-tolerance-max", o.hdrToleranceMax},
        {"depth-peel-bias", o.depthPeelBias},
        {"shadow-mapping-size", o.shadowMappingSize},
        {"shadow-mapping-depthoffset", o.shadowMappingDepthOffset},
        {"earth-shadow-factor", o.earthShadowFactor},
        {"earth-ambient-factor", o.earthAmbientFactor},
        {"light-cloud-fog", o.lightFogRange}};
    for (const auto& f : floats)
        slotOf(floats_, f.first)->set(f.second);
    // The colour table's identity: its revision, counted from 1 so that the
    // first table differs from the table nodes start with (id 0, empty).
    if (o.colorTableRevision >= 0 && slotOf(ints_, "color-table-id")->get() != o.colorTableRevision + 1)
        slotOf(ints_, "color-table-id")->set(o.colorTableRevision + 1);
}

// Which passes the filter stack would run for these options.
void CompositeNode::mirrorFilterSimulation(const RenderOptions& o)
{
    IContext* context = IContext::current();
    const uint64_t caps = context && context->getDevice() ? context->getDevice()->getCaps() : 0;
    const bool transparent = !o.transparentLayers.empty();
    setBool("filter-stack-simulation-dithering", o.dithering);
    setBool("filter-stack-simulation-color-transform", o.colorTransform && !o.colorTransformForward && anyColorTable(o));
    setBool("filter-stack-simulation-heatmap-transform", o.heatmapTransform && anyColorTable(o));
    setBool("filter-stack-simulation-anti-aliasing", o.antiAliasing);
    setBool("filter-stack-simulation-light-cloud", o.lightCloud && (caps & 0x40));
    setBool("filter-stack-simulation-shadow-mapping", o.shadowMapping);
    setBool("filter-stack-simulation-atmospheric-scattering", o.atmosphericScattering && o.globeMode);
    setBool("filter-stack-simulation-view-shed", !viewShedsCopy_.empty());
    setBool("filter-stack-simulation-edge-enhance", o.edgeEnhance);
    setBool("filter-stack-simulation-prep-filter", o.bloomFilter || o.depthOfFieldFilter || o.godrayFilter);
    setBool("filter-stack-simulation-bloom-filter", o.bloomFilter);
    setBool("filter-stack-simulation-mend-gap", o.mendGapFilter);
    setBool("filter-stack-simulation-godray", o.godrayFilter);
    setBool("filter-stack-simulation-blur", o.blurFilter && o.controlValue > 0.0f);
    setBool("filter-stack-simulation-dof", o.depthOfFieldFilter);
    setBool("filter-stack-simulation-fog", o.fog);
    setBool("filter-stack-simulation-ambient-occlusion", o.ambientOcclusion && o.ambientOcclusionSize > 0.0f);
    setBool("filter-stack-simulation-hdr-filter", o.hdrFilter);
    const bool clearsColor = context && (context->clearRequest.flags & 1);
    setBool("filter-stack-simulation-video-filter",
            !clearsColor && (o.videoFilterTest || (o.chromaTexture && o.lumaTexture) || o.androidTexture));
    // Eye-dome lighting and splatting of point clouds.
    setBool("filter-stack-simulation-edl-filter", o.pointcloudLighting);
    setBool("filter-stack-simulation-render-composite-color", o.pointcloudLighting && !o.pointcloudBlending);
    setBool("filter-stack-simulation-pointcloud-splat-result", o.pointcloudBlending);
    setBool("filter-stack-simulation-pointcloud-splat-accumulate", o.pointcloudBlending);
    setBool("filter-stack-simulation-render-composite-depth", o.pointcloudBlending);
    setBool("filter-stack-simulation-temporal-fsaa", o.temporalFsaaFilter);
    setBool("filter-stack-simulation-jitter-projection", o.temporalFsaaFilter);
    // The layered draw pass takes opacities below 1 only; at 1 or more the
    // scene is drawn as usual (rather than by a pass that draws nothing).
    const bool layeredDraw =
        transparent && o.transparentLayerAlpha > 0.0f && o.transparentLayerAlpha < 1.0f && !o.comparisonFilter;
    const bool layeredCompare = transparent && o.transparentLayerAlpha > 0.0f && o.comparisonFilter;
    setBool("filter-stack-simulation-main-draw-filter", !layeredDraw && !layeredCompare);
    setBool("filter-stack-simulation-layered-draw-filter", layeredDraw);
    setBool("filter-stack-simulation-layered-compare-filter", layeredCompare);
}

void CompositeNode::prepare()
{
    // The shadow and light passes start switched off.
    IContext* context = IContext::current();
    if (!context)
        return;
    RenderOptions off;
    off.shadowMapping = false;
    off.lightCloud = false;
    const Foundation::Camera defaults;
    for (int32_t type : {Shadow, Light})
        if (auto f = context->getFullscreenFilter(type))
            f->update(defaults, off, RenderList(), context->clearRequest);
}

double CompositeNode::enlargedWidth(double height, double terrainAltitude, double multiplier, double maximum)
{
    return std::max(2000.0, std::min((height - terrainAltitude) * multiplier, maximum));
}

// The normal update (the layers update and fill the list), or, with the
// enlarged viewport asked for, the same with a camera whose viewport grows
// with the height above the terrain.
void CompositeNode::updateComposite(Tarv::IComposite& c)
{
    const double maximum = hotResHackMaximum.get();
    if (!(maximum > 0.0)) {
        c.updateAndRender();
        return;
    }
    const double eye[3] = {c.camera.eye.x, c.camera.eye.y, c.camera.eye.z};
    double global[3] = {0, 0, 0};
    c.projectedToGlobal(eye, global);
    const double w = enlargedWidth(global[2], hotResHackTerrainAltitude.get(), hotResHackMultiplier.get(), maximum);
    int32_t vx, vy, vw, vh;
    c.getViewport(vx, vy, vw, vh);
    const Foundation::Camera own = c.camera;
    Foundation::Camera enlarged = own;
    enlarged.setViewport(0, 0, static_cast<int32_t>(w), vw > 0 ? static_cast<int32_t>(w * vh / vw) : 0);
    c.camera = enlarged;
    c.updateAndRender();
    c.camera = own;
}

void CompositeNode::update(const double&)
{
    const int32_t id = composite.get();
    Tarv::IComposite* target = Render::findComposite(id);
    if (!target) {
        if (found_)
            Tarv::FilterGraph::logWarning(
                "(FilterGraph) Warning: Cannot find Composite id %d when kterra-composite node shall call Composite "
                "update.\n",
                id);
        found_ = false;
        listCopy_.clear();
        mirror(RenderOptions(), Foundation::Camera());
        return;
    }
    found_ = true;
    const RenderOptions options = target->getRenderOptions();
    if (options.firstRenderInFrame) {
        const int32_t cameraId = compositeCamera.get();
        if (cameraId != id) {
            if (Tarv::IComposite* source = Render::findComposite(cameraId)) {
                updateComposite(*source);
                target->camera = source->camera;
            } else {
                Tarv::FilterGraph::logWarning(
                    "(FilterGraph) Warning: Cannot find Composite id %d when kterra-composite node shall call "
                    "Composite update with camera from this composite.\n",
                    cameraId);
            }
        }
        updateComposite(*target);
    }
    target->applyViewportAndClear(listCopy_);
    mirror(target->getRenderOptions(), target->camera);
    if (target->isGeocentric()) {
        const double ecef[3] = {target->camera.eye.x, target->camera.eye.y, target->camera.eye.z};
        double g[3];
        Foundation::Geodesy::ecefToGeodetic(ecef, g);
        cameraLongLatAltitude.set({g[0], g[1], g[2]});
        const double seaLevel[3] = {std::clamp(g[0], -180.0, 180.0), std::clamp(g[1], -90.0, 90.0), 0.0};
        double below[3];
        Foundation::Geodesy::geodeticToEcef(seaLevel, below);
        cameraEcefSeaLevel.set({below[0], below[1], below[2]});
    }
    int32_t x, y, w, h;
    target->getViewport(x, y, w, h);
    if (renderServices)
        renderServices->setCanvas(x, y, w, h);
    const bool reads = readsColorDepth(target->getRenderOptions());
    if (!readsKnown_ || reads != rememberedReads_) {
        readsColorDepthValue.set(reads);
        rememberedReads_ = reads;
        readsKnown_ = true;
    }
    compositePrevious.set(-1);
}

void CompositeNode::render()
{
    if (!found_) {
        mirror(RenderOptions(), Foundation::Camera());
        return;
    }
    const int32_t id = composite.get();
    Tarv::IComposite* target = Render::findComposite(id);
    IContext* context = IContext::current();
    if (!target || !context)
        return;
    target->camera.update();
    // The first bound source's value when one is bound, else the own value
    // (which the update sets, so it must not hide the bound source).
    int32_t previous = compositePrevious.value;
    if (!compositePrevious.sources.empty())
        if (const auto* upstream = dynamic_cast<const Value<int>*>(compositePrevious.sources.front()))
            previous = upstream->get();
    const bool starts = previous != id;
    if (starts) {
        if (previous == -1) {
            setBool("filter-stack-simulation-compositor-needed", false);
        } else {
            bool needed = true;
            if (Tarv::IComposite* before = Render::findComposite(previous)) {
                before->performColorAt();
                int32_t a[4], b[4];
                before->getViewport(a[0], a[1], a[2], a[3]);
                target->getViewport(b[0], b[1], b[2], b[3]);
                // Continuing on the picture before it in place is only safe
                // while no pass of this chain reads the chain's colour or depth:
                // those passes would treat that picture as this composite's
                // background and cover it.
                needed = !(!inputColorTextures.empty() && std::equal(a, a + 4, b)) || readsColorDepthValue.get();
            }
            setBool("filter-stack-simulation-compositor-needed", needed);
        }
    }
    target->applyViewportAndClear(listCopy_);
    renderList.set(&listCopy_);
    RenderOptions options = target->getRenderOptions();
    context->renderOptions = options;
    context->beginComposite(target->camera, options);
    for (auto& f : context->filterTable())
        if (f)
            f->onRenderOptionsSet();
    mirror(options, target->camera);
    int32_t x, y, w, h;
    target->getViewport(x, y, w, h);
    if (renderServices)
        renderServices->setCanvas(x, y, w, h);
    reportToDebugger({}, nullptr, -1);
    if (starts) {
        options.bloomFilter = options.bloomFilter || options.depthOfFieldFilter || options.godrayFilter;
        options.depthOfFieldFilter = false;
        options.godrayFilter = false;
        if (auto prep = context->getFullscreenFilter(Prep)) {
            prep->update(cameraCopy_, options, listCopy_, context->clearRequest);
            if (context->prepFilter && slotOf(bools_, "render-scene-normals")->get()) {
                context->prepFilter->normalsWanted = true;
                context->prepFilter->renderDepth(cameraCopy_, listCopy_);
            }
        }
        for (int32_t type : {DepthReadBack, Selection})
            if (auto f = context->getFullscreenFilter(type))
                f->update(target->camera, target->getRenderOptions(), listCopy_, context->clearRequest);
    }
    context->currentTarget = 0;
    context->mainDepthPrepared = false;
    compositePrevious.set(id);
}

void CompositeNode::renderDepthReadback()
{
    if (!found_)
        return;
    Tarv::IComposite* target = Render::findComposite(composite.get());
    IContext* context = IContext::current();
    if (!target || !context)
        return;
    target->applyViewportAndClear(listCopy_);
    renderList.set(&listCopy_);
    const RenderOptions options = target->getRenderOptions();
    context->renderOptions = options;
    context->beginComposite(target->camera, options);
    mirror(options, target->camera);
    for (int32_t type : {Prep, DepthReadBack, Selection})
        if (auto f = context->getFullscreenFilter(type))
            f->update(target->camera, options, listCopy_, context->clearRequest);
    context->currentTarget = 0;
}

bool CompositeNode::getSegmentRegion(int& x, int& y, int& width, int& height, bool& changed)
{
    Tarv::IComposite* target = Render::findComposite(composite.get());
    if (!target)
        return false;
    int32_t v[4];
    target->getViewport(v[0], v[1], v[2], v[3]);
    changed = !std::equal(v, v + 4, lastViewport_);
    std::copy(v, v + 4, lastViewport_);
    x = v[0];
    y = v[1];
    width = v[2];
    height = v[3];
    return true;
}

void CompositeNodeFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.intParameters = {"composite", "composite-camera"};
    out.doubleParameters = {"hot-res-hack-maximum", "hot-res-hack-terrain-atitude", "hot-res-hack-multiplier"};
    out.mustOutputValues = CompositeNode::publishedNames();
    out.mustOutputValues.erase("anti-aliasing-quality");
    out.mustOutputValues.erase("occluder-depth-texture");
    // Bound to the composite node before it in a chain of composites.
    out.mustInputValues = {"composite-previous"};
    if (!withHelpText)
        return;
    out.helpText = "Updates and activates a kTerra Composite for render.";
    out.roles = {"Support"};
    out.defaultNotZero = {{"composite", "1"}, {"composite-camera", "1"}};
    out.minNotZero = {{"composite", ""}, {"composite-camera", ""}};
    out.maxNotOne = {{"composite", ""}, {"composite-camera", ""}};
    out.parameterHelpTexts = {
        {"composite", "Specifies target kTerra Composite to update and activate for rendering."},
        {"composite-camera", "Camera will be copied from this composite to the target composite before target "
                             "composite gets an update call."}};
}

} // namespace FilterGraph
} // namespace Render
