#include "RenderNodes/LightNodes.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* LightDeferredFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-light-cloud", &simulation},
                            {"light-cloud-fog", &lightCloudFog},
                            {"shadow-debug", &shadowDebug},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"view-matrix", &viewMatrix},
                            {"projection-matrix", &projectionMatrix}});
}

bool LightDeferredFilter::isUnsupported()
{
    IContext* context = IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    return !device || (device->getCaps() & Tarv::RenderCore::DeviceCaps::Instancing) == 0;
}

RenderOptions LightDeferredFilter::lightOptions(bool on) const
{
    RenderOptions o;
    o.lightCloud = on;
    o.lightFogRange = lightCloudFog.get();
    o.shadowDebug = shadowDebug.get();
    return o;
}

Foundation::Camera LightDeferredFilter::lightCamera() const
{
    if (!camera.get())
        return Foundation::Camera();
    Foundation::Camera c = *static_cast<const Foundation::Camera*>(camera.get());
    c.setViewMatrix(viewMatrix.get());
    c.setProjectionMatrix(projectionMatrix.get());
    c.update();
    return c;
}

bool LightDeferredFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get() || simulation.get() == active)
        return false;
    active = simulation.get();
    if (!active) {
        // Switching off clears the light targets once.
        IContext* context = IContext::current();
        if (context && camera.get() && renderList.get())
            if (auto f = context->getFullscreenFilter(Light))
                f->update(*static_cast<const Foundation::Camera*>(camera.get()), lightOptions(false),
                          *static_cast<const RenderList*>(renderList.get()), context->clearRequest);
    }
    return true;
}

void LightDeferredFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices)
        return;
    std::shared_ptr<IFullscreenFilter> light = context->getFullscreenFilter(Light);
    if (!light)
        return;
    const bool ownTarget = writesToNewTarget();
    const uint32_t colour = firstColorInput(*this);
    MainDepthRecord depth;
    uint32_t flags = ownTarget ? 1u : 0u;
    if (ownTarget)
        reportToDebugger({colour}, nullptr, static_cast<int>(outputFrameBuffer));
    else
        reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    light->render(colour, &depth, outputFrameBuffer, &flags);
}

void LightFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices || !camera.get() || !renderList.get())
        return;
    std::shared_ptr<IFullscreenFilter> light = context->getFullscreenFilter(Light);
    if (!light)
        return;
    const Foundation::Camera c = lightCamera();
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    light->update(c, lightOptions(true), *static_cast<const RenderList*>(renderList.get()), context->clearRequest);
}

namespace {

void describeLightNode(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.floatParameters = {"light-cloud-fog"};
    if (!withHelpText)
        return;
    out.defaultNotZero = {{"light-cloud-fog", "4.0"}};
    out.maxNotOne = {{"light-cloud-fog", ""}};
    out.parameterHelpTexts = {{"light-cloud-fog", "Range in meters for 'fog'-light volumetric shapes."}};
}

} // namespace

void LightFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "filter-stack-simulation-light-cloud", "shadow-debug"};
    out.mustInputValues = {"camera", "render-list", "view-matrix", "projection-matrix", "shadow-debug"};
    describeLightNode(out, withHelpText);
    if (!withHelpText)
        return;
    out.helpText = "Renders light sources for minimal deferred lighting.";
    out.roles = {"Support"};
}

void LightDeferredFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "shadow-debug"};
    out.mustInputValues = {"camera", "render-list", "view-matrix", "projection-matrix"};
    describeLightNode(out, withHelpText);
    if (!withHelpText)
        return;
    out.helpText = "Applies minimal deferred lighting.";
    out.roles = {"FullscreenFX"};
}

} // namespace FilterGraph
} // namespace Render
