#include "RenderNodes/CompositorNode.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* CompositorFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation-compositor-needed", &compositorNeeded},
                            {"filter-stack-simulation", &filterStackSimulation},
                            {"video-filter-test", &videoFilterTest},
                            {"chroma-texture", &chromaTexture},
                            {"luma-texture", &lumaTexture},
                            {"android-texture", &androidTexture},
                            {"reads-color-depth", &readsColorDepth}});
}

bool CompositorFilter::clearsWholeColor(int32_t flags)
{
    const int32_t channels = flags & (8 | 16 | 32 | 64);
    return ((flags & 1) && channels == 0) || channels == (8 | 16 | 32 | 64);
}

bool CompositorFilter::wanted(int32_t clearFlags)
{
    if (chromaTexture.get() != 0 && lumaTexture.get() != 0)
        return false;
    return !videoFilterTest.get() && androidTexture.get() == 0 && !clearsWholeColor(clearFlags) &&
           readsColorDepth.get() && compositorNeeded.get();
}

bool CompositorFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    IContext* context = IContext::current();
    const bool on = wanted(context ? context->clearRequest.flags : 0);
    if (on == active)
        return false;
    active = on;
    return true;
}

void CompositorFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices)
        return;
    const bool ownTarget = writesToNewTarget();
    beginFullscreenPass(ownTarget, false);
    std::shared_ptr<IFullscreenFilter> compositor = context->getFullscreenFilter(Compositor);
    if (!compositor)
        return;
    // A colour-reading pass before it: enabled unless its last update suppressed it.
    compositor->getInputKind(FilterInputKind::Color);
    compositor->isEnabled();
    const uint32_t colour = ownTarget ? firstColorInput(*this) : 0;
    MainDepthRecord depth;
    depth.depthTexture = firstDepthInput(*this);
    uint32_t flags = ownTarget ? 1u : 0u;
    reportToDebugger({colour, depth.depthTexture}, nullptr, static_cast<int>(outputFrameBuffer));
    context->getRenderer()->setColorMask(true, true, true, true);
    compositor->render(colour, &depth, outputFrameBuffer, &flags);
}

void CompositorFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "video-filter-test", "reads-color-depth"};
    out.intParameters = {"chroma-texture", "luma-texture", "android-texture"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Picks foreground pixels only to render onto next target, whether this filter is active or not is "
                   "automatically determined by other nodes.";
    out.roles = {"FullscreenFX", "SceneRender"};
}

} // namespace FilterGraph
} // namespace Render
