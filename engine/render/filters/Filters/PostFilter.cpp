#include "Filters/PostFilter.h"

#include "FilterGraph/Log.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

#define POST_VERTEX_BODY                                                                                          \
    "attribute vec2 vertPos;\n"                                                                                   \
    "varying vec2 vTexCoord;\n"                                                                                   \
    "void main() {\n"                                                                                             \
    "  vTexCoord = vertPos;\n"                                                                                    \
    "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"                                                                        \
    "  vTexCoord.y = 1.0 - vTexCoord.y;\n"                                                                        \
    "#endif\n"                                                                                                    \
    "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"                            \
    "}\n"

const char* const kPostVertex = POST_VERTEX_BODY;
const char* const kPostVertexComplete = "#version 120\n#pragma kterra_conditional_define_list\n" POST_VERTEX_BODY;
const char* const kReadDepth = "float readDepth(sampler2D t, vec2 uv) {\n"
                               "  vec4 s = texture2D(t, uv);\n"
                               "#ifdef SUPPORT_DEPTH_TEXTURE\n"
                               "  return s.x;\n"
                               "#else\n"
                               "  return dot(s, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));\n"
                               "#endif\n"
                               "}\n";

int32_t PostFilter::compile(const char* vertex, const char* fragment, const char* failure, bool complete,
                            bool asError)
{
    if (!device)
        return 0;
    const int32_t program = device->createShaderGroupFromSource(
        vertex, 0, fragment, 0, complete ? ShaderSourceKind::GLSL_VERBATIM : ShaderSourceKind::Legacy, getName().c_str());
    if (program <= 0) {
        if (failure) {
            if (asError)
                Tarv::FilterGraph::logError(failure, device->getLastError().c_str());
            else
                Tarv::FilterGraph::logWarning(failure, device->getLastError().c_str());
        }
        return 0;
    }
    device->useShader(program, 255);
    return program;
}

void PostFilter::destroyProgram(int32_t& program)
{
    if (program && device)
        device->destroyShader(program);
    program = 0;
}

void PostFilter::destroyTarget(uint32_t& frameBuffer, uint32_t& texture)
{
    if (!device)
        return;
    if (frameBuffer)
        device->destroyFrameBuffer(frameBuffer);
    if (texture)
        device->destroyTexture(texture);
    frameBuffer = texture = 0;
}

void PostFilter::createTarget(int32_t width, int32_t height, uint32_t& frameBuffer, uint32_t& texture,
                              TextureFormat format)
{
    if (!device)
        return;
    texture = device->createTexture(TextureTarget::Texture2D, width, height, format, TextureFlags::Linear, 0);
    frameBuffer = texture ? device->createFrameBuffer(texture, 0, 0) : 0;
}

int32_t PostFilter::uniform(int32_t program, const char* name)
{
    return program && device ? device->getUniformLocation(program, name) : -1;
}

void PostFilter::sampler(int32_t program, const char* name, int32_t unit)
{
    if (!program || !device)
        return;
    device->useShader(program, 255);
    device->setSampler(device->getSamplerLocation(program, name), unit);
}

void PostFilter::vec4(int32_t location, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    if (location >= 0)
        device->setUniform(location, UniformType::Vec4, v, 1);
}

void PostFilter::vec2(int32_t location, float x, float y)
{
    const float v[2] = {x, y};
    if (location >= 0)
        device->setUniform(location, UniformType::Vec2, v, 1);
}

void PostFilter::scalar(int32_t location, float value)
{
    if (location >= 0)
        device->setUniform(location, UniformType::Float, &value, 1);
}

void PostFilter::integer(int32_t location, int32_t value)
{
    if (location >= 0)
        device->setUniform(location, UniformType::Int, &value, 1);
}

void PostFilter::mat4(int32_t location, const Mat44<double>& m)
{
    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = static_cast<float>(m[i]);
    if (location >= 0)
        device->setUniform(location, UniformType::Mat4, f, 1);
}

void PostFilter::useProgram(int32_t program)
{
    device->useShader(program, 255);
}

void PostFilter::bindQuad()
{
    if (!prep)
        return;
    device->setVertexStream(0, prep->quadBuffer, 0, 12);
    device->setVertexDeclaration(prep->quadLayout);
}

void PostFilter::fullscreenState()
{
    if (prep)
        prep->setFullscreenPassState();
}

void PostFilter::bindTarget(uint32_t frameBuffer)
{
    if (prep)
        prep->bindTarget(frameBuffer);
    else if (context)
        context->setFrameBuffer(frameBuffer);
}

void PostFilter::targetSize(uint32_t target, int32_t& width, int32_t& height)
{
    if (target && device) {
        width = device->getFrameBufferWidth(target);
        height = device->getFrameBufferHeight(target);
    } else {
        width = context ? context->getWidth() : 0;
        height = context ? context->getHeight() : 0;
    }
    if (width <= 0)
        width = 1;
    if (height <= 0)
        height = 1;
}

int32_t PostFilter::sameMark(uint32_t texture, uint32_t target)
{
    if (!context)
        return 0;
    return sameSize(*device, texture, target, context->getWidth(), context->getHeight()) ? 2 : 0;
}

void PostFilter::draw()
{
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

IRenderer* PostFilter::renderer() const
{
    return context ? context->getRenderer() : nullptr;
}

PrepFilterBase* PostFilter::prepBase() const
{
    return dynamic_cast<PrepFilterBase*>(prep);
}

void PostFilter::passThrough(uint32_t colorTexture, uint32_t target, uint32_t* flags)
{
    PrepFilterBase* p = prepBase();
    if (!context || !takeCopyFlag(flags) || !p || !colorTexture)
        return;
    bindTarget(target);
    renderer()->setBlendMode(BlendModes::Replace);
    renderer()->setColorWrite(true);
    p->drawTexturedQuad(colorTexture);
}

bool PostFilter::takeCopyFlag(uint32_t* flags)
{
    if (!flags || !(*flags & 1u))
        return false;
    *flags &= ~1u;
    return true;
}

} // namespace OGL20
} // namespace Render
