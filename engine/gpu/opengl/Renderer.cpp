#include "opengl/Renderer.h"

#include "opengl/Device.h"

#include <GL/glew.h>

namespace Tarv {
namespace RenderCore {
namespace OGL20 {

namespace {

GLenum glFactor(BlendFactor f)
{
    static const GLenum table[10] = {GL_ONE,
                                     GL_ZERO,
                                     GL_SRC_COLOR,
                                     GL_SRC_ALPHA,
                                     GL_DST_COLOR,
                                     GL_DST_ALPHA,
                                     GL_ONE_MINUS_SRC_COLOR,
                                     GL_ONE_MINUS_SRC_ALPHA,
                                     GL_ONE_MINUS_DST_COLOR,
                                     GL_ONE_MINUS_DST_ALPHA};
    const int i = static_cast<int>(f);
    return i >= 0 && i < 10 ? table[i] : GL_ONE;
}

} // namespace

unsigned glCompareFunc(CompareFunc func)
{
    switch (func) {
    case CompareFunc::Never: return GL_NEVER;
    case CompareFunc::Equal: return GL_EQUAL;
    case CompareFunc::NotEqual: return GL_NOTEQUAL;
    case CompareFunc::Less: return GL_LESS;
    case CompareFunc::LessEqual: return GL_LEQUAL;
    case CompareFunc::Greater: return GL_GREATER;
    case CompareFunc::GreaterEqual: return GL_GEQUAL;
    case CompareFunc::Disabled:
    case CompareFunc::Always: return GL_ALWAYS;
    }
    return GL_INVALID_ENUM;
}

unsigned glStencilOpFor(StencilOp op)
{
    switch (op) {
    case StencilOp::Keep: return GL_KEEP;
    case StencilOp::Zero: return GL_ZERO;
    case StencilOp::Replace: return GL_REPLACE;
    case StencilOp::Increment: return GL_INCR;
    case StencilOp::Decrement: return GL_DECR;
    case StencilOp::Invert: return GL_INVERT;
    }
    return GL_INVALID_ENUM;
}

Renderer::Renderer(Device* device) : IRenderer(device) {}

void Renderer::setCullMode(CullMode mode)
{
    ++stateChanges_;
    switch (mode) {
    case CullMode::Back:
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
        break;
    case CullMode::Front:
        glCullFace(GL_FRONT);
        glEnable(GL_CULL_FACE);
        break;
    case CullMode::None: glDisable(GL_CULL_FACE); break;
    }
}

void Renderer::setColorMask(bool red, bool green, bool blue, bool alpha)
{
    const bool s = colorWriteSwitch_;
    glColorMask(red && s, green && s, blue && s, alpha && s);
}

void Renderer::setBlendFunc(BlendFactor source, BlendFactor destination)
{
    ++stateChanges_;
    glBlendFunc(glFactor(source), glFactor(destination));
    glEnable(GL_BLEND);
}

void Renderer::setBlendMode(BlendModes mode)
{
    ++stateChanges_;
    switch (mode) {
    case BlendModes::Replace: glDisable(GL_BLEND); return;
    case BlendModes::AlphaBlend: setBlendFunc(BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha); return;
    case BlendModes::Additive: setBlendFunc(BlendFactor::One, BlendFactor::One); return;
    case BlendModes::AdditiveAlpha: setBlendFunc(BlendFactor::SrcAlpha, BlendFactor::One); return;
    case BlendModes::Multiply: setBlendFunc(BlendFactor::DstColor, BlendFactor::Zero); return;
    case BlendModes::Premultiplied: setBlendFunc(BlendFactor::One, BlendFactor::OneMinusSrcAlpha); return;
    case BlendModes::AlphaAccumulate:
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
        glEnable(GL_BLEND);
        return;
    }
    logWarning("%s Unhandled blend mode", "Tarv::RenderCore::OGL20::Renderer::setBlendMode");
    glDisable(GL_BLEND);
}

void Renderer::setDepthFunc(CompareFunc func)
{
    ++stateChanges_;
    if (func == CompareFunc::Disabled) {
        glDisable(GL_DEPTH_TEST);
        return;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(glCompareFunc(func));
}

void Renderer::setDepthFuncAndWrite(CompareFunc func, bool write)
{
    ++stateChanges_;
    setDepthFunc(func);
    glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void Renderer::setStencil(CompareFunc func, StencilOp fail, StencilOp depthFail, StencilOp pass, uint32_t readMask,
                          uint32_t writeMask, int32_t reference)
{
    ++stateChanges_;
    if (func == CompareFunc::Disabled) {
        glDisable(GL_STENCIL_TEST);
    } else {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(glCompareFunc(func), reference, readMask);
    }
    glStencilMask(writeMask);
    glStencilOp(glStencilOpFor(fail), glStencilOpFor(depthFail), glStencilOpFor(pass));
}

void Renderer::setStencilWriteMask(uint32_t mask)
{
    ++stateChanges_;
    glStencilMask(mask);
}

void Renderer::setLineWidth(float width)
{
    glLineWidth(width);
}

void Renderer::setState(RenderSwitch state, bool on)
{
    ++stateChanges_;
    auto toggle = [on](GLenum cap) { on ? glEnable(cap) : glDisable(cap); };
    switch (state) {
    case RenderSwitch::Blend: toggle(GL_BLEND); break;
    case RenderSwitch::CullFace: toggle(GL_CULL_FACE); break;
    case RenderSwitch::ScissorTest: toggle(GL_SCISSOR_TEST); break;
    case RenderSwitch::DepthTest: toggle(GL_DEPTH_TEST); break;
    case RenderSwitch::StencilTest: toggle(GL_STENCIL_TEST); break;
    case RenderSwitch::DepthWrite: glDepthMask(on ? GL_TRUE : GL_FALSE); break;
    case RenderSwitch::Wireframe: glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); break;
    }
}

} // namespace OGL20
} // namespace RenderCore
} // namespace Tarv
