#include "d3d11/Renderer.h"

#include "d3d11/Device.h"

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {

namespace {

uint64_t setBits(uint64_t key, int shift, uint64_t width, uint64_t value)
{
    const uint64_t mask = ((1ull << width) - 1) << shift;
    return (key & ~mask) | ((value << shift) & mask);
}

uint64_t compareBits(CompareFunc func)
{
    return static_cast<uint64_t>(func) & 7;  // Always (8) is held as 0
}

} // namespace

Renderer::Renderer(Device* device) : IRenderer(device), d3dDevice_(device) {}

void Renderer::onDeviceInitialized()
{
    setCullMode(CullMode::None);
    setColorMask(true, true, true, true);
}

void Renderer::setCullMode(CullMode mode)
{
    d3dDevice_->applyRasterizerState(setBits(d3dDevice_->rasterizerKey(), 2, 2, static_cast<uint64_t>(mode)));
    if (mode != CullMode::None)
        cullMode_ = mode;
}

void Renderer::setColorMask(bool red, bool green, bool blue, bool alpha)
{
    const bool on = colorWriteSwitch_;
    const uint64_t mask = (red && on ? 1 : 0) | (green && on ? 2 : 0) | (blue && on ? 4 : 0) | (alpha && on ? 8 : 0);
    d3dDevice_->applyBlendState(setBits(d3dDevice_->blendKey(), 0, 4, mask));
}

void Renderer::setBlendFunc(BlendFactor source, BlendFactor destination)
{
    setBlendFuncSeparate(source, destination, 0, source, destination);
}

void Renderer::setBlendFuncSeparate(BlendFactor sourceColor, BlendFactor destinationColor, int,
                                    BlendFactor sourceAlpha, BlendFactor destinationAlpha)
{
    uint64_t key = d3dDevice_->blendKey();
    key = setBits(key, 4, 4, static_cast<uint64_t>(sourceColor));
    key = setBits(key, 8, 4, static_cast<uint64_t>(destinationColor));
    key = setBits(key, 12, 4, static_cast<uint64_t>(sourceAlpha));
    key = setBits(key, 16, 4, static_cast<uint64_t>(destinationAlpha));
    d3dDevice_->applyBlendState(key | 1ull << 20);
}

void Renderer::setBlendMode(BlendModes mode)
{
    switch (mode) {
    case BlendModes::Replace: setState(RenderSwitch::Blend, false); return;
    case BlendModes::AlphaBlend: setBlendFunc(BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha); return;
    case BlendModes::Additive: setBlendFunc(BlendFactor::One, BlendFactor::One); return;
    case BlendModes::AdditiveAlpha: setBlendFunc(BlendFactor::SrcAlpha, BlendFactor::One); return;
    case BlendModes::Multiply:
        setBlendFuncSeparate(BlendFactor::DstColor, BlendFactor::Zero, 0, BlendFactor::DstAlpha, BlendFactor::Zero);
        return;
    case BlendModes::Premultiplied: setBlendFunc(BlendFactor::One, BlendFactor::OneMinusSrcAlpha); return;
    case BlendModes::AlphaAccumulate:
        setBlendFuncSeparate(BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, 0, BlendFactor::One,
                             BlendFactor::One);
        return;
    }
    logWarning("DX11 Unhandled blend mode %d. Using BlendModes::Replace", static_cast<int>(mode));
    setState(RenderSwitch::Blend, false);
}

void Renderer::setDepthFunc(CompareFunc func)
{
    uint64_t key = d3dDevice_->depthStencilKey();
    if (func == CompareFunc::Disabled)
        key &= ~1ull;
    else
        key = setBits(key | 1, 2, 3, compareBits(func));
    d3dDevice_->applyDepthStencilState(key, d3dDevice_->stencilReference());
}

void Renderer::setDepthFuncAndWrite(CompareFunc func, bool write)
{
    uint64_t key = d3dDevice_->depthStencilKey();
    key = setBits(key, 0, 1, func != CompareFunc::Disabled ? 1 : 0);
    key = setBits(key, 1, 1, write ? 1 : 0);
    if (func != CompareFunc::Disabled)
        key = setBits(key, 2, 3, compareBits(func));
    d3dDevice_->applyDepthStencilState(key, d3dDevice_->stencilReference());
}

void Renderer::setStencil(CompareFunc func, StencilOp fail, StencilOp depthFail, StencilOp pass, uint32_t readMask,
                          uint32_t writeMask, int32_t reference)
{
    uint64_t key = d3dDevice_->depthStencilKey();
    key = setBits(key, 5, 1, func != CompareFunc::Disabled ? 1 : 0);
    key = setBits(key, 15, 3, compareBits(func));
    key = setBits(key, 9, 3, static_cast<uint64_t>(fail));
    key = setBits(key, 12, 3, static_cast<uint64_t>(depthFail));
    key = setBits(key, 6, 3, static_cast<uint64_t>(pass));
    key = setBits(key, 18, 8, readMask);
    key = setBits(key, 32, 8, writeMask);
    d3dDevice_->applyDepthStencilState(key, static_cast<uint32_t>(reference));
}

void Renderer::setStencilWriteMask(uint32_t mask)
{
    d3dDevice_->applyDepthStencilState(setBits(d3dDevice_->depthStencilKey(), 32, 8, mask),
                                       d3dDevice_->stencilReference());
}

void Renderer::setLineWidth(float width)
{
    d3dDevice_->setLineWidth(width);
}

void Renderer::setState(RenderSwitch state, bool on)
{
    Device& d = *d3dDevice_;
    switch (state) {
    case RenderSwitch::Blend: d.applyBlendState(setBits(d.blendKey(), 20, 1, on)); return;
    case RenderSwitch::CullFace: setCullMode(on ? cullMode_ : CullMode::None); return;
    case RenderSwitch::ScissorTest: d.applyRasterizerState(setBits(d.rasterizerKey(), 1, 1, on)); return;
    case RenderSwitch::DepthTest:
        d.applyDepthStencilState(setBits(d.depthStencilKey(), 0, 1, on), d.stencilReference());
        return;
    case RenderSwitch::DepthWrite:
        d.applyDepthStencilState(setBits(d.depthStencilKey(), 1, 1, on), d.stencilReference());
        return;
    case RenderSwitch::StencilTest:
        d.applyDepthStencilState(setBits(d.depthStencilKey(), 5, 1, on), d.stencilReference());
        return;
    case RenderSwitch::Wireframe: d.applyRasterizerState(setBits(d.rasterizerKey(), 0, 1, on)); return;
    }
    logWarning("Trying to set unsupported state %d\n", static_cast<int>(state));
}

bool Renderer::adjustProjection(double* m, bool orthographic)
{
    double& a = m[10];
    double& b = m[14];
    if (!orthographic) {
        const double farPlane = b / (a + 1), nearPlane = b / (a - 1);
        const double e = 1.0 / (farPlane - nearPlane);
        a = -(farPlane * e);
        b = -(farPlane * nearPlane * e);
    } else {
        const double nearPlane = (b + 1) / a;
        const double c = 1.0 / ((1 - b) * (-1 / a) - nearPlane);
        a = -c;
        b = -(c * nearPlane);
    }
    return true;
}

} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv
