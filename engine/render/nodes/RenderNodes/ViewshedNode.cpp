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
    const bool changed = followSimulation(filterStackSimulation.get(), simulation.get(), active);
    if (!active)
        releaseSwitchedOff();
    return changed;
}

// An inactive node never updates the filter, yet viewsheds go away while it
// rests (the last one destroyed makes the list empty and the node inactive):
// their states are released here, so that the filter keeps none whose record
// is gone.
void ViewShedFilter::releaseSwitchedOff()
{
    const auto* gone = static_cast<const std::vector<const Viewshed::ViewshedRecord*>*>(viewShedsCleanup.get());
    IContext* context = IContext::current();
    if (!gone || gone->empty() || !context)
        return;
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(ViewShed);
    if (!filter)
        return;
    ViewshedFrame frame;
    frame.switchedOff = *gone;
    RenderOptions o;
    o.viewshedFrame = &frame;
    o.projectionName = projectionName.get();
    o.globeMode = geocentric.get();
    // No camera of the frame: the main depth map is drawn again once the
    // viewsheds come back.
    filter->update(Foundation::Camera(), o, RenderList(), ClearInfo());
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
