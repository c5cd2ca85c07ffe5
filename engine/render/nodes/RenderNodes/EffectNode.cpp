#include "RenderNodes/EffectNode.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

bool followSimulation(bool simulation, bool simulated, bool& active)
{
    if (!simulation || simulated == active)
        return false;
    active = simulated;
    return true;
}

ValueInterface* findValue(const std::string& name,
                          std::initializer_list<std::pair<const char*, ValueInterface*>> values)
{
    for (const auto& v : values)
        if (name == v.first)
            return v.second;
    return nullptr;
}

Foundation::Camera frameCamera(const void* camera, const Mat44<double>& projection)
{
    if (!camera)
        return Foundation::Camera();
    Foundation::Camera c = *static_cast<const Foundation::Camera*>(camera);
    c.setProjectionMatrix(projection);
    c.update();
    return c;
}

Mat44<double> adaptedProjection(const Mat44<double>& projection, bool orthographic)
{
    Mat44<double> m = projection;
    if (IContext* context = IContext::current())
        if (Tarv::RenderCore::IRenderer* r = context->getRenderer())
            r->adjustProjection(m.data(), orthographic);
    return m;
}

uint32_t firstColorInput(const Tarv::FilterGraph::FilterGraphNode& node)
{
    return node.inputColorTextures.empty() ? 0 : node.inputColorTextures.front();
}

uint32_t firstDepthInput(const Tarv::FilterGraph::FilterGraphNode& node)
{
    return node.inputDepthTextures.empty() ? 0 : node.inputDepthTextures.front();
}

void runFilter(Tarv::FilterGraph::FullscreenFilterBase& node, const FilterRun& run)
{
    IContext* context = IContext::current();
    if (!context)
        return;
    const bool copyInput = run.ownTarget && node.writesToNewTarget();
    if (run.beginPass && node.renderServices)
        node.beginFullscreenPass(copyInput, false);
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(run.filterType);
    if (!filter)
        return;
    // The clear settings of the effect passes are a scratch record they do not read.
    const ClearInfo scratch;
    filter->update(run.camera, run.options, RenderList(), scratch);
    MainDepthRecord depth;
    depth.depthTexture = run.depthInput;
    depth.projection = run.matrix;
    uint32_t flags = copyInput ? 1u : 0u;
    std::vector<uint32_t> listed;
    if (run.ownTarget) {
        listed.push_back(run.colorInput);
        if (run.passDepth)
            listed.push_back(run.depthInput);
    }
    if (run.reportNothing)
        listed.clear();
    node.reportToDebugger(listed, nullptr, static_cast<int>(node.outputFrameBuffer));
    if (run.colorWrites)
        context->getRenderer()->setColorWrite(true);
    filter->render(run.colorInput, &depth, run.ownTarget ? node.outputFrameBuffer : 0u, &flags);
}

Vec4<float> fourFloats(const std::vector<float>& values, const Vec4<float>& fallback)
{
    Vec4<float> v = fallback;
    for (size_t i = 0; i < 4 && i < values.size(); ++i)
        v[static_cast<int>(i)] = values[i];
    return v;
}

Tarv::FilterGraph::TextureRequest inputTexture(const char* kind, std::set<std::string> flags)
{
    Tarv::FilterGraph::TextureRequest r;
    r.kind = kind;
    r.flags = std::move(flags);
    return r;
}

} // namespace FilterGraph
} // namespace Render
