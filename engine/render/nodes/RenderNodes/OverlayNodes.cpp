#include "RenderNodes/OverlayNodes.h"

#include "FilterGraph/RenderServices.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "RenderNodes/SceneNodes.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using namespace Tarv::RenderCore;
using Tarv::FilterGraph::FilterGraphNodeCapabilities;

namespace {

uint32_t reasonsOf(const void* list)
{
    const RenderList& l = *static_cast<const RenderList*>(list);
    return l.passFlags | l.renderableFlags;
}

bool decide(bool wanted, bool& active)
{
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

} // namespace

ValueInterface* OverlayDrawFilter::getValue(const std::string& name)
{
    return findValue(name, {{"camera", &camera},
                            {"render-list", &renderList},
                            {"projection-matrix", &projectionMatrix},
                            {"evaluate-active", &evaluateActiveFlag}});
}

bool OverlayDrawFilter::evaluateActive(bool& active)
{
    if (!evaluateActiveFlag.get())
        return false;
    // Without a list there is nothing to draw: the node goes inactive.
    if (!renderList.get())
        return decide(false, active);
    return decide((reasonsOf(renderList.get()) & RenderReason::OVERLAY) != 0, active);
}

void OverlayDrawFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderList.get() || !camera.get())
        return;
    if (writesToNewTarget())
        ColorPassThroughFilter::render();
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    Foundation::Camera c = *static_cast<const Foundation::Camera*>(camera.get());
    context->prepareMainDepth(outputFrameBuffer, c, list);
    setScenePassState(*context);
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    c.setProjectionMatrix(projectionMatrix.get());
    c.update();
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    context->renderRenderList(c, list, RenderReason::OVERLAY);
    r->setState(RenderSwitch::Wireframe, false);
}

bool OverlayDrawFilter::renderDepthInColor()
{
    IContext* context = IContext::current();
    if (!context || !renderList.get() || !camera.get())
        return true;
    setScenePassState(*context);
    context->getDevice()->setShaderVariant(1);
    context->getRenderer()->setColorWrite(true);
    reportToDebugger({}, "DepthInColor", static_cast<int>(depthInColorFrameBuffer));
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    context->renderRenderList(c, list, RenderReason::DEPTHPASS);
    context->getRenderer()->setColorWrite(true);
    context->getDevice()->setShaderVariant(0);
    return true;
}

bool ScreenSpaceOverlayDrawFilter::evaluateActive(bool& active)
{
    if (!renderList.get() || !camera.get())
        return decide(false, active);
    if (!evaluateActiveFlag.get())
        return false;
    return decide((reasonsOf(renderList.get()) & RenderReason::SCREENSPACEOVERLAY) != 0, active);
}

void ScreenSpaceOverlayDrawFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !renderList.get() || !camera.get())
        return;
    if (writesToNewTarget())
        ColorPassThroughFilter::render();
    IDevice* device = context->getDevice();
    IRenderer* r = context->getRenderer();
    int32_t x = 0, y = 0, w = 0, h = 0;
    const uint32_t defaultTarget = renderServices ? renderServices->getDefaultFrameBuffer() : 0;
    if (outputFrameBuffer == defaultTarget) {
        const CameraFacts facts = readCamera(*static_cast<const Foundation::Camera*>(camera.get()));
        x = static_cast<int32_t>(facts.viewport[0]);
        y = static_cast<int32_t>(facts.viewport[1]);
        w = static_cast<int32_t>(facts.viewport[2]);
        h = static_cast<int32_t>(facts.viewport[3]);
    } else {
        w = device->getFrameBufferWidth(outputFrameBuffer);
        h = device->getFrameBufferHeight(outputFrameBuffer);
    }
    device->setViewport(x, y, w, h);
    device->setScissor(x, y, w, h);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    device->clear(ClearFlags::Depth | ClearFlags::Stencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
    setScenePassState(*context);
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    const Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    context->renderRenderList(c, list, RenderReason::SCREENSPACEOVERLAY);
    r->setState(RenderSwitch::Wireframe, false);
}

void OverlayDrawFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"evaluate-active"};
    out.mustInputValues = {"camera", "render-list", "projection-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Render the currently active kTerra Composite with the given render-reason.";
    out.roles = {"SceneRender"};
    out.defaultNotZero = {{"evaluate-active", "true"}};
    out.parameterHelpTexts = {{"evaluate-active", "When set to true, then this node will be active only if there is "
                                                  "content populated to the render-reason."}};
}

void ScreenSpaceOverlayDrawFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"evaluate-active"};
    out.mustInputValues = {"camera", "render-list", "projection-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Render current active kTerra Composite in screen-space overlay mode.";
    out.roles = {"SceneRender"};
    out.defaultNotZero = {{"evaluate-active", "true"}};
    out.parameterHelpTexts = {
        {"evaluate-active", "When set to true, then this node will be active only if there is screen-space overlay "
                            "content."}};
}

} // namespace FilterGraph
} // namespace Render
