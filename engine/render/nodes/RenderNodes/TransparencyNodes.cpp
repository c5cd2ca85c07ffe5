#include "RenderNodes/TransparencyNodes.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

namespace {

bool deviceHasDepthTextures()
{
    IContext* context = IContext::current();
    return context && context->getDevice() &&
           (context->getDevice()->getCaps() & Tarv::RenderCore::DeviceCaps::DepthTextures) != 0;
}

} // namespace

ValueInterface* TransparencyFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"num-depth-peel-passes", &passes},
                            {"projection-matrix", &projectionMatrix},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"depth-peel-bias", &bias},
                            {"filter-stack-simulation-shadow-mapping", &shadowMapping},
                            {"shadow-mapping-shadows", &shadows},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool TransparencyFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const bool wanted = passes.get() > 0;
    if (wanted == active || !deviceHasDepthTextures())
        return false;
    active = wanted;
    return true;
}

bool TransparencyFilter::isUnsupported()
{
    return !deviceHasDepthTextures();
}

void TransparencyFilter::render()
{
    IContext* context = IContext::current();
    // Without camera or list there is nothing to peel.
    if (!context || !renderServices || !camera.get() || !renderList.get())
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(Transparency);
    if (!filter)
        return;
    RenderOptions o;
    o.depthPeelBias = bias.get();
    o.numDepthPeelPasses = passes.get();
    o.shadowMapping = shadowMapping.get();
    o.shadowMappingShadows = shadows.get();
    const Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    filter->update(c, o, list, ClearInfo());
    const uint32_t colour = firstColorInput(*this);
    const uint32_t depth = firstDepthInput(*this);
    MainDepthRecord record;
    record.depthTexture = depth;
    record.projection = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    uint32_t flags = writesToNewTarget() ? 1u : 0u;
    reportToDebugger({colour, depth}, nullptr, static_cast<int>(outputFrameBuffer));
    filter->render(colour, &record, outputFrameBuffer, &flags);
}

void TransparencyFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "shadow-mapping-shadows"};
    out.intParameters = {"num-depth-peel-passes"};
    out.floatParameters = {"depth-peel-bias"};
    out.mustInputValues = {"projection-matrix", "camera", "render-list", "orthogonal-projection"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Sort scene transparency through depth-peeling.";
    out.roles = {"FullscreenFX", "SceneRender"};
    out.maxNotOne = {{"num-depth-peel-passes", "6"}};
    out.defaultNotZero = {{"depth-peel-bias", "0.000001"}};
    out.parameterHelpTexts = {{"num-depth-peel-passes", "Number of peeling layers."},
                              {"depth-peel-bias", "Minimal depth difference between peeling layers."}};
}

} // namespace FilterGraph
} // namespace Render
