#include "Features/RenderStates.h"

#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "RenderCore/Types.h"
#include "context/IContext.h"

namespace Render {

namespace {

using Tarv::RenderCore::BlendModes;
using Tarv::RenderCore::CompareFunc;
using Tarv::RenderCore::StencilOp;

void blendByReason(Tarv::RenderCore::IRenderer& r, uint32_t reason)
{
    const bool blend = reason == RenderReason::NORMAL || reason == RenderReason::OVERLAY ||
                       reason == RenderReason::SCREENSPACEOVERLAY;
    r.setBlendMode(blend ? BlendModes::AlphaBlend : BlendModes::Replace);
}

void stencilOff(Tarv::RenderCore::IRenderer& r)
{
    r.setStencil(CompareFunc::Disabled, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFFFFFFFFu, 0xFFFFFFFFu,
                 0);
}

} // namespace

void FeatureRenderState::makeOverlayCopy()
{
    renderReasonMask = (renderReasonMask & ~0x803u) | RenderReason::OVERLAY;
}

void FeatureRenderState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    IContext* context = IContext::current();
    Tarv::RenderCore::IRenderer* r = context ? context->getRenderer() : nullptr;
    if (!r)
        return;
    switch (kind_) {
    case FLPush:
        r->setCullMode(Tarv::RenderCore::CullMode::None);
        stencilOff(*r);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        blendByReason(*r, reason);
        break;
    case FLPop:
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        stencilOff(*r);
        break;
    case TileSkirtsPush:
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        r->setStencil(CompareFunc::Equal, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFFFFFFFFu, 0xFFFFFFFFu,
                      0);
        blendByReason(*r, reason);
        break;
    case TileSkirtsPop:
    case FlatGeometryPush:
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        r->setStencil(CompareFunc::Equal, StencilOp::Keep, StencilOp::Keep, StencilOp::Increment, 0xFFFFFFFFu,
                      0xFFFFFFFFu, 0);
        break;
    case FlatGeometryPop:
        stencilOff(*r);
        break;
    case ClearStencil:
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            device->clear(Tarv::RenderCore::ClearFlags::Stencil, nullptr, 1.0f, 0, 0, 0, 0, 0);
        break;
    }
}

} // namespace Render
