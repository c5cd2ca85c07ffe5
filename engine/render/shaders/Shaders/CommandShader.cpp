#include "Shaders/CommandShader.h"

#include "Foundation/Camera.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {

void RenderCommand::render(uint32_t reason, const Mat44<double>& matrix, const Foundation::Camera& camera,
                           uint32_t callerReason)
{
    if (reason & (RenderReason::DEPTHPASS | RenderReason::DEPTHNORMALPASS))
        return;
    if ((reason & RenderReason::SHADOWPASS) && !(commandFlags & InShadowPasses))
        return;
    Renderable::render(reason, matrix, camera, callerReason);
}

void Map2DPushState::render(uint32_t, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    IContext* context = IContext::current();
    Tarv::RenderCore::IRenderer* r = context ? context->getRenderer() : nullptr;
    if (!r)
        return;
    r->setCullMode(Tarv::RenderCore::CullMode::Back);
    r->setState(Tarv::RenderCore::RenderSwitch::CullFace, true);
    r->setState(Tarv::RenderCore::RenderSwitch::StencilTest, flag != 0);
}

void Map2DPopState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    using namespace Tarv::RenderCore;
    IContext* context = IContext::current();
    IRenderer* r = context ? context->getRenderer() : nullptr;
    if (!r)
        return;
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setStencilWriteMask(0xFFFFFFFFu);
    if (!flag || reason != RenderReason::COLORPASS) {
        r->setColorMask(true, true, true, true);
        return;
    }
    IDevice* device = context->getDevice();
    const StereoEye eye = device ? device->getStereoEye() : StereoEye::None;
    if (eye == StereoEye::Left)
        r->setColorMask(true, false, false, false);
    else if (eye == StereoEye::Right)
        r->setColorMask(false, true, true, false);
}

namespace OGL20 {

using namespace Tarv::RenderCore;

std::shared_ptr<Tarv::IRender::IShader> CommandShader::create()
{
    return std::make_shared<CommandShader>();
}

CommandShader::CommandShader()
{
    supportedReasons &= ~(RenderReason::DEPTHPASS | RenderReason::DEPTHNORMALPASS);
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

void CommandShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    // The device doubles the rectangle itself for double-density targets.
    const int32_t scale = device_ ? device_->getPixelScale() : 1;
    const double v[4] = {camera.viewportX, camera.viewportY, camera.viewportWidth, camera.viewportHeight};
    for (int i = 0; i < 4; ++i)
        clearRect[i] = static_cast<int32_t>(v[i]) * scale;
}

bool CommandShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderCommand::kKind;
}

void CommandShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                         const Mat44<double>&)
{
    auto* command = dynamic_cast<RenderCommand*>(&renderable);
    IContext* context = IContext::current();
    if (!command || !device_ || !context)
        return;
    IRenderer* r = context->getRenderer();
    const int32_t c = command->commandFlags;
    const bool depth = (c & RenderCommand::ClearDepth) != 0;
    const bool stencil = (c & RenderCommand::ClearStencil) != 0;
    uint32_t flags = 0;
    const float white[4] = {1, 1, 1, 1};
    const float* color = nullptr;
    if (depth && stencil) {
        r->setState(RenderSwitch::DepthWrite, true);
        r->setStencilWriteMask(255);
        flags = ClearFlags::Depth | ClearFlags::Stencil;
        // Without depth textures these passes keep depth packed in colour:
        // white is the far value.
        if ((reason & (RenderReason::DEPTHPASS | RenderReason::SHADOWPASS | RenderReason::DEPTHNORMALPASS)) &&
            !(device_->getCaps() & DeviceCaps::DepthTextures)) {
            flags |= ClearFlags::Color;
            color = white;
        }
    } else if (depth) {
        r->setState(RenderSwitch::DepthWrite, true);
        flags = ClearFlags::Depth;
    } else if (stencil) {
        r->setStencilWriteMask(255);
        flags = ClearFlags::Stencil;
    } else {
        return;
    }
    // The device marks a depth clear made inside a scene pass itself.
    device_->clear(flags, color, 1.0f, 0, clearRect[0], clearRect[1], clearRect[2], clearRect[3]);
}

} // namespace OGL20
} // namespace Render
