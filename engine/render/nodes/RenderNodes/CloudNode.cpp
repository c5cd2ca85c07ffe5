#include "RenderNodes/CloudNode.h"

#include "FilterGraph/RenderServices.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* CloudFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"volumetric-clouds", &volumetricClouds},
                            {"cloud-animation", &cloudAnimation},
                            {"geocentric", &geocentric},
                            {"cloud-quality", &cloudQuality},
                            {"cloud-density", &cloudDensity},
                            {"cloud-height-scale", &cloudHeightScale},
                            {"earth-shadow-factor", &earthShadowFactor},
                            {"earth-ambient-factor", &earthAmbientFactor},
                            {"cloud-altitude", &cloudAltitude},
                            {"shadow-mapping-direction", &direction},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"projection-matrix", &projectionMatrix},
                            {"composite", &composite},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool CloudFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), volumetricClouds.get(), active);
}

RenderOptions CloudFilter::cloudOptions() const
{
    RenderOptions o;
    o.volumetricClouds = true;
    o.cloudAnimation = cloudAnimation.get();
    o.globeMode = geocentric.get();
    o.cloudQuality = cloudQuality.get();
    o.cloudDensity = cloudDensity.get();
    o.cloudHeightScale = cloudHeightScale.get();
    o.earthShadowFactor = earthShadowFactor.get();
    o.earthAmbientFactor = earthAmbientFactor.get();
    o.cloudAltitude = cloudAltitude.get();
    o.shadowMappingDirection = fourFloats(direction.get(), Vec4<float>(0, 0, 1, 0));
    o.compositeId = composite.get();
    return o;
}

void CloudFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices || !camera.get() || !renderList.get())
        return;
    const bool ownTarget = writesToNewTarget();
    beginFullscreenPass(ownTarget, false);
    std::shared_ptr<IFullscreenFilter> clouds = context->getFullscreenFilter(Cloud);
    if (!clouds)
        return;
    const Foundation::Camera cam = frameCamera(camera.get(), projectionMatrix.get());
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    const ClearInfo scratch;
    clouds->update(cam, cloudOptions(), list, scratch);
    // Drawing in place the pass blends over the image already there.
    const uint32_t colour = ownTarget ? firstColorInput(*this) : 0;
    MainDepthRecord record;
    record.depthTexture = firstDepthInput(*this);
    record.projection = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    uint32_t flags = ownTarget ? 1u : 0u;
    reportToDebugger({colour, record.depthTexture}, nullptr, static_cast<int>(outputFrameBuffer));
    clouds->render(colour, &record, outputFrameBuffer, &flags);
}

void CloudFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "volumetric-clouds", "cloud-animation", "geocentric"};
    out.intParameters = {"cloud-quality"};
    out.floatParameters = {"cloud-density", "cloud-height-scale", "earth-shadow-factor", "earth-ambient-factor",
                           "cloud-altitude"};
    out.floatArrayParameters = {"shadow-mapping-direction"};
    out.mustInputValues = {"camera",      "geocentric",        "shadow-mapping-direction", "composite",
                           "render-list", "projection-matrix", "orthogonal-projection"};
    out.inputTextures = {inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds a volumetric cloud effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"cloud-animation", "true"}, {"cloud-altitude", "2000.0"}};
    out.maxNotOne = {{"cloud-altitude", ""}, {"cloud-quality", "3"}};
    out.parameterHelpTexts = {
        {"cloud-quality", "Clouds render at target resolution / (5 - cloud-quality)."},
        {"cloud-altitude", "Altitude in meters of the cloud layer above the sea level."},
        {"cloud-density", "Density of the cloud layer."}};
}

} // namespace FilterGraph
} // namespace Render
