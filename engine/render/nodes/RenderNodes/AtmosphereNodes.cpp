#include "RenderNodes/AtmosphereNodes.h"

#include "FilterGraph/RenderServices.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* FogFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-fog", &simulation},
                            {"shadow-mapping-direction", &direction},
                            {"cloud-quality", &cloudQuality},
                            {"volumetric-clouds", &volumetricClouds},
                            {"fog-density", &density},
                            {"fog-altitude", &altitude},
                            {"fog-height-falloff", &heightFalloff},
                            {"fog-color", &color},
                            {"geocentric", &geocentric},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"projection-matrix", &projectionMatrix},
                            {"composite", &composite},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool FogFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void FogFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !camera.get() || !renderList.get())
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    std::shared_ptr<IFullscreenFilter> fog = context->getFullscreenFilter(Fog);
    if (!fog)
        return;
    RenderOptions o;
    o.fog = true;
    o.shadowMappingDirection = fourFloats(direction.get(), Vec4<float>(0, 0, 1, 0));
    o.cloudQuality = cloudQuality.get();
    o.volumetricClouds = volumetricClouds.get();
    o.fogDensity = density.get();
    o.fogAltitude = altitude.get();
    o.fogHeightFalloff = heightFalloff.get();
    const Tarv::FilterGraph::Vec4<float>& c = color.get();
    o.fogColor = Vec4<float>(c.x, c.y, c.z, c.w);
    o.globeMode = geocentric.get();
    o.compositeId = composite.get();
    const Foundation::Camera cam = frameCamera(camera.get(), projectionMatrix.get());
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    const ClearInfo scratch;
    fog->update(cam, o, list, scratch);
    const uint32_t colour = firstColorInput(*this);
    const uint32_t depth = firstDepthInput(*this);
    MainDepthRecord record;
    record.depthTexture = depth;
    record.projection = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    uint32_t flags = writesToNewTarget() ? 1u : 0u;
    reportToDebugger({colour, depth}, nullptr, static_cast<int>(outputFrameBuffer));
    fog->render(colour, &record, outputFrameBuffer, &flags);
}

void FogFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "volumetric-clouds"};
    out.intParameters = {"cloud-quality"};
    out.floatParameters = {"fog-density", "fog-altitude", "fog-height-falloff"};
    out.rgbaParameters = {"fog-color"};
    out.floatArrayParameters = {"shadow-mapping-direction"};
    out.mustInputValues = {"camera",      "geocentric",        "shadow-mapping-direction", "composite",
                           "render-list", "projection-matrix", "orthogonal-projection"};
    out.inputTextures = {inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Applies fog, uniformly or faded by height.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"fog-density", "0.25"}, {"fog-altitude", "100.0"}};
    out.maxNotOne = {{"fog-altitude", ""}, {"fog-height-falloff", ""}};
    out.parameterHelpTexts = {
        {"fog-density", "Controls the relative density of the fog aerosols being simulated [0-1]."},
        {"fog-altitude", "Maximum altitude of the fog effect (meters above the sea level)."},
        {"fog-height-falloff", "Altitude [meter] where fog starts to fade off."}};
}

} // namespace FilterGraph
} // namespace Render
