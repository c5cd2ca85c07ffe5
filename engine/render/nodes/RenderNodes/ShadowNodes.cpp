#include "RenderNodes/ShadowNodes.h"

#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"


namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* ShadowDeferredFilter::findShared(const std::string& name)
{
    if (ValueInterface* v = findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                                             {"filter-stack-simulation-shadow-mapping", &simulation},
                                             {"shadow-mapping-shadows", &shadows},
                                             {"shadow-mapping-direction", &direction},
                                             {"shadow-mapping-cascade-scale", &cascadeScale},
                                             {"shadow-mapping-size", &size},
                                             {"shadow-mapping-depthoffset", &depthOffset},
                                             {"shadow-debug", &debug},
                                             {"shadow-from-0", &from0},
                                             {"shadow-from-1", &from1},
                                             {"shadow-from-2", &from2},
                                             {"shadow-from-3", &from3}}))
        return v;
    return findValue(name, {{"shadow-mapping-separate-depth", &separateDepth},
                            {"shadow-mapping-deferred-light", &deferredLight},
                            {"atmospheric-scattering", &atmosphericScattering},
                            {"earth-shadow-factor", &earthShadowFactor},
                            {"earth-ambient-factor", &earthAmbientFactor},
                            {"render-scene-depth", &renderSceneDepth},
                            {"render-scene-normals", &renderSceneNormals},
                            {"geocentric", &geocentric},
                            {"first-render-in-frame", &firstRenderInFrame},
                            {"orthogonal-projection", &orthogonalProjection},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"projection-matrix", &projectionMatrix}});
}

ValueInterface* ShadowDeferredFilter::getValue(const std::string& name)
{
    return findShared(name);
}

bool ShadowDeferredFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get() || simulation.get() == active)
        return false;
    active = simulation.get();
    if (!active) {
        // Switching off turns the pass off and clears its mask.
        IContext* context = IContext::current();
        if (context && camera.get() && renderList.get())
            if (auto f = context->getFullscreenFilter(Shadow)) {
                RenderOptions off;
                off.shadowMapping = false;
                f->update(*static_cast<const Foundation::Camera*>(camera.get()), off,
                          *static_cast<const RenderList*>(renderList.get()), context->clearRequest);
            }
    }
    return true;
}

RenderOptions ShadowDeferredFilter::shadowOptions() const
{
    RenderOptions o;
    o.shadowMapping = true;
    o.shadowMappingShadows = shadows.get();
    o.shadowMappingDirection = fourFloats(direction.get(), Vec4<float>(0, 0, 1, 0));
    o.shadowMappingDirection.w = 0.0f;
    o.shadowMappingCascadeScale = fourFloats(cascadeScale.get(), Vec4<float>(1, 4, 15, 30));
    o.shadowMappingSize = size.get();
    // A map size or cascade scale of 0 leaves the cascades without extent,
    // equal scales leave a band of no depth, a direction of no length points
    // nowhere: such settings are refused and the last good ones stay.
    const Render::Vec4<float>& d = o.shadowMappingDirection;
    const Render::Vec4<float>& c = o.shadowMappingCascadeScale;
    const bool sizeGood = Render::isUsableShadowMapSize(o.shadowMappingSize);
    const bool scaleGood = Render::areUsableCascadeScales(c);
    const bool directionGood = Render::isUsableLightDirection(d);
    if (sizeGood)
        goodSize = o.shadowMappingSize;
    else
        o.shadowMappingSize = goodSize;
    if (scaleGood)
        goodCascadeScale = c;
    else
        o.shadowMappingCascadeScale = goodCascadeScale;
    if (directionGood)
        goodDirection = d;
    else
        o.shadowMappingDirection = goodDirection;
    const bool good = sizeGood && scaleGood && directionGood;
    if (!good && !refusedLastTime)
        Tarv::FilterGraph::logError("(FilterGraph) Error: a shadow-mapping-size, shadow-mapping-cascade-scale or "
                                    "shadow-mapping-direction without extent or direction is refused; the last good "
                                    "one stays.\n");
    refusedLastTime = !good;
    o.shadowMappingDepthOffset = depthOffset.get();
    o.shadowDebug = debug.get();
    o.shadowFrom[0] = from0.get();
    o.shadowFrom[1] = from1.get();
    o.shadowFrom[2] = from2.get();
    o.shadowFrom[3] = from3.get();
    o.shadowMappingSeparateDepth = separateDepth.get();
    o.shadowMappingDeferredLight = deferredLight.get();
    o.atmosphericScattering = atmosphericScattering.get();
    o.earthShadowFactor = earthShadowFactor.get();
    o.earthAmbientFactor = earthAmbientFactor.get();
    o.reservedFlag28 = renderSceneDepth.get();
    o.globeMode = geocentric.get();
    o.firstRenderInFrame = firstRenderInFrame.get();
    return o;
}

void ShadowDeferredFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    std::shared_ptr<IFullscreenFilter> shadow = context->getFullscreenFilter(Shadow);
    if (!shadow)
        return;
    const uint32_t colour = firstColorInput(*this);
    const uint32_t depth = firstDepthInput(*this);
    MainDepthRecord record;
    record.depthTexture = depth;
    record.projection = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    uint32_t flags = writesToNewTarget() ? 1u : 0u;
    reportToDebugger({colour, depth}, nullptr, static_cast<int>(outputFrameBuffer));
    shadow->render(colour, &record, outputFrameBuffer, &flags);
}

void ShadowDeferredFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "shadow-mapping-shadows", "shadow-debug", "shadow-from-0",
                          "shadow-from-1", "shadow-from-2", "shadow-from-3", "shadow-mapping-separate-depth",
                          "shadow-mapping-deferred-light", "atmospheric-scattering", "render-scene-depth",
                          "render-scene-normals"};
    out.floatParameters = {"shadow-mapping-size", "shadow-mapping-depthoffset", "earth-shadow-factor",
                           "earth-ambient-factor"};
    out.floatArrayParameters = {"shadow-mapping-direction", "shadow-mapping-cascade-scale"};
    out.mustInputValues = {"camera", "shadow-mapping-direction", "render-list", "projection-matrix"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds deferred shadows. TBD later.";
    out.roles = {"FullscreenFX"};
}

ValueInterface* ShadowFilter::getValue(const std::string& name)
{
    if (ValueInterface* v = findShared(name))
        return v;
    return findValue(name, {{"layers-included", &layersIncluded}, {"layers-excluded", &layersExcluded}});
}

void ShadowFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices || !camera.get() || !renderList.get())
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    std::shared_ptr<IFullscreenFilter> shadow = context->getFullscreenFilter(Shadow);
    std::shared_ptr<IFullscreenFilter> prep = context->getFullscreenFilter(Prep);
    if (!shadow)
        return;
    const RenderOptions options = shadowOptions();
    const Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    const RenderList& all = *static_cast<const RenderList*>(renderList.get());
    if (context->prepFilter) {
        // The prepass of a shadowed frame also draws the scene normals.
        context->prepFilter->normalsWanted = true;
        context->prepFilter->renderDepth(c, all);
    }
    RenderList list = all;
    if (!layersIncluded.get().empty() || !layersExcluded.get().empty()) {
        RenderList narrowed;
        if (all.filterLayers(layersIncluded.get(), layersExcluded.get(), narrowed))
            list = narrowed;
    }
    if (prep)
        prep->update(c, options, list, context->clearRequest);
    shadow->update(c, options, list, context->clearRequest);
}

void ShadowFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "filter-stack-simulation-shadow-mapping",
                          "shadow-mapping-shadows", "shadow-debug", "shadow-from-0", "shadow-from-1",
                          "shadow-from-2", "shadow-from-3", "shadow-mapping-separate-depth",
                          "shadow-mapping-deferred-light", "atmospheric-scattering", "render-scene-depth",
                          "render-scene-normals"};
    out.floatParameters = {"shadow-mapping-size", "shadow-mapping-depthoffset", "earth-shadow-factor",
                           "earth-ambient-factor"};
    out.floatArrayParameters = {"shadow-mapping-direction", "shadow-mapping-cascade-scale"};
    out.intSetParameters = {"layers-included", "layers-excluded"};
    out.mustInputValues = {"camera",           "shadow-mapping-direction",
                           "render-list",      "projection-matrix", "orthogonal-projection",
                           "first-render-in-frame"};
    if (!withHelpText)
        return;
    out.helpText = "Pre render shadows. TBD later.";
    out.roles = {"Support"};
    out.minNotZero = {{"layers-included", ""}, {"layers-excluded", ""}};
    out.parameterHelpTexts = {{"layers-included", "Render only the layers in the included list."},
                              {"layers-excluded", "Render all layers except those in the excluded list."}};
}

} // namespace FilterGraph
} // namespace Render
