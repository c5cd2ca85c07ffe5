#include "Filters/OverlayFilters.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

std::shared_ptr<IFullscreenFilter> OverlayDrawFilter::create()
{
    return std::make_shared<OverlayDrawFilter>();
}

void OverlayDrawFilter::update(const Foundation::Camera& c, const RenderOptions& o, const RenderList& l,
                               const ClearInfo&)
{
    enabled = ((l.passFlags | l.renderableFlags) & RenderReason::OVERLAY) != 0;
    if (!enabled)
        return;
    options = o;
    camera = c;
    list = l;
    const CameraFacts facts = readCamera(c);
    for (int i = 0; i < 4; ++i)
        viewport[i] = static_cast<int32_t>(facts.viewport[i]);
}

void OverlayDrawFilter::bindWithViewport(uint32_t target)
{
    context->setFrameBuffer(target);
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (target == 0 || target == context->mainFrameBuffer) {
        x = viewport[0];
        y = viewport[1];
        w = viewport[2];
        h = viewport[3];
    } else {
        w = device->getFrameBufferWidth(target);
        h = device->getFrameBufferHeight(target);
    }
    device->setViewport(x, y, w, h);
    device->setScissor(x, y, w, h);
}

void OverlayDrawFilter::render(uint32_t, MainDepthRecord*, uint32_t target, uint32_t*)
{
    if (!enabled || !context || !device)
        return;
    bindWithViewport(target);
    // Overlay items are hidden behind the scene: its depth goes into the target first.
    context->prepareMainDepth(target, camera, list);
    bindWithViewport(target);
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
    r->setState(RenderSwitch::DepthTest, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setColorMask(true, true, true, true);
    context->renderRenderList(camera, list, RenderReason::OVERLAY);
    r->setState(RenderSwitch::Wireframe, false);
}

std::shared_ptr<IFullscreenFilter> ScreenSpaceOverlayDrawFilter::create()
{
    return std::make_shared<ScreenSpaceOverlayDrawFilter>();
}

void ScreenSpaceOverlayDrawFilter::update(const Foundation::Camera& c, const RenderOptions& o, const RenderList& l,
                                          const ClearInfo& info)
{
    enabled = ((l.passFlags | l.renderableFlags) & RenderReason::SCREENSPACEOVERLAY) != 0;
    if (!enabled)
        return;
    camera = c;
    list = l;
    options = o;
    clear = info;
    const CameraFacts facts = readCamera(c);
    for (int i = 0; i < 4; ++i)
        viewport[i] = static_cast<int32_t>(facts.viewport[i]);
}

void ScreenSpaceOverlayDrawFilter::render(uint32_t, MainDepthRecord*, uint32_t target, uint32_t*)
{
    if (!enabled || !context || !device)
        return;
    bindWithViewport(target);
    IRenderer* r = context->getRenderer();
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    device->clear(ClearFlags::Depth | ClearFlags::Stencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
    r->setColorMask(true, true, true, true);
    if (options.stereoscopic) {
        for (StereoEye eye : {StereoEye::Left, StereoEye::Right}) {
            device->setStereoEye(eye, options.quadBufferStereo);
            device->clear(ClearFlags::Depth | ClearFlags::Stencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
            context->renderRenderList(camera, list, RenderReason::SCREENSPACEOVERLAY);
        }
        device->resetStereo(options.quadBufferStereo);
    } else {
        context->renderRenderList(camera, list, RenderReason::SCREENSPACEOVERLAY);
    }
    r->setState(RenderSwitch::Wireframe, false);
}

} // namespace OGL20
} // namespace Render
