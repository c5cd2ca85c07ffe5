#include "RenderNodes/ViewshedNode.h"

#include "Render/ViewshedData.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* ViewShedFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-view-shed", &simulation},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"view-matrix", &viewMatrix},
                            {"projection-matrix", &projectionMatrix},
                            {"view-sheds", &viewSheds},
                            {"view-sheds-cleanup", &viewShedsCleanup},
                            {"projection-name", &projectionName},
                            {"geocentric", &geocentric}});
}

bool ViewShedFilter::isUnsupported()
{
    if (unsupported != -1)
        return unsupported == 1;
    IContext* context = IContext::current();
    if (!context)
        return false;
    auto filter = context->getFullscreenFilter(ViewShed);
    unsupported = (!filter || filter->getName() == "DisabledFilter") ? 1 : 0;
    return unsupported == 1;
}

bool ViewShedFilter::evaluateActive(bool& active)
{
    if (isUnsupported()) {
        const bool changed = active;
        active = false;
        return changed;
    }
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void ViewShedFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !camera.get() || !renderList.get() || !viewSheds.get() || isUnsupported())
        return;
    // A node with a target of its own starts from a copy of its colour
    // input; the viewsheds are laid over what the target holds.
    if (writesToNewTarget())
        ColorPassThroughFilter::render();
    beginFullscreenPass(false, false);
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(ViewShed);
    if (!filter)
        return;
    ViewshedFrame frame;
    frame.active = *static_cast<const std::vector<Viewshed::ViewshedRecord*>*>(viewSheds.get());
    if (viewShedsCleanup.get())
        frame.switchedOff = *static_cast<const std::vector<const Viewshed::ViewshedRecord*>*>(viewShedsCleanup.get());
    RenderOptions o;
    o.viewshedFrame = &frame;
    o.projectionName = projectionName.get();
    o.globeMode = geocentric.get();
    Foundation::Camera cam = frameCamera(camera.get(), projectionMatrix.get());
    cam.setViewMatrix(viewMatrix.get());
    cam.update();
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    const ClearInfo scratch;
    filter->update(cam, o, list, scratch);
    MainDepthRecord record;
    uint32_t flags = 0;
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    filter->render(0, &record, outputFrameBuffer, &flags);
}

void ViewShedFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.mustInputValues = {"geocentric",        "camera",     "render-list",        "view-matrix",
                           "projection-matrix", "view-sheds", "view-sheds-cleanup", "projection-name"};
    if (!withHelpText)
        return;
    out.helpText = "Display view-sheds in scene.";
    out.roles = {"SceneRender"};
}

} // namespace FilterGraph
} // namespace Render
