#include "RenderNodes/DebugDrawNode.h"

#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* DebugDrawFilter::getValue(const std::string& name)
{
    return findValue(name,
                     {{"camera", &camera}, {"view-matrix", &viewMatrix}, {"projection-matrix", &projectionMatrix}});
}

void DebugDrawFilter::render()
{
    IContext* context = IContext::current();
    if (!context)
        return;
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(DebugDraw);
    // An empty queue, or no camera to draw it with: nothing to do.
    if (!filter || !filter->isEnabled() || !camera.get())
        return;
    // The camera keeps its own view; the node's projection is applied.
    const Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    filter->update(c, RenderOptions(), RenderList(), context->clearRequest);
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    MainDepthRecord record;
    uint32_t flags = 0;
    filter->render(0, &record, 0, &flags);
}

void DebugDrawFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.mustInputValues = {"camera", "view-matrix", "projection-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Renders debug information onto target.";
    out.roles = {"SceneRender"};
}

} // namespace FilterGraph
} // namespace Render
