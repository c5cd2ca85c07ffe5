#include "FilterGraph/PrepFilterBase.h"

#include "FilterGraph/Log.h"
#include "RenderCore/IDevice.h"

#include <vector>

namespace Render {

using namespace Tarv::RenderCore;

bool sameSize(IDevice& device, uint32_t texture, uint32_t frameBuffer, int32_t targetWidth, int32_t targetHeight)
{
    if (texture == 0)
        return true;
    const int32_t w = frameBuffer ? device.getFrameBufferWidth(frameBuffer) : targetWidth;
    const int32_t h = frameBuffer ? device.getFrameBufferHeight(frameBuffer) : targetHeight;
    return device.getTextureWidth(texture) == w && device.getTextureHeight(texture) == h;
}

const char* PrepFilterBase::blurVertexSource()
{
    return "attribute vec4 vertPos;\n"
           "uniform vec4 texOffset;\n"
           "varying vec2 vTexCoord0;\n"
           "varying vec2 vTexCoord1;\n"
           "varying vec2 vTexCoord2;\n"
           "varying vec2 vTexCoord3;\n"
           "void main()\n"
           "{\n"
           "    vTexCoord0 = vertPos.xy + texOffset.xy * vec2( 1.0,  1.0);\n"
           "    vTexCoord1 = vertPos.xy + texOffset.xy * vec2( 1.0, -1.0);\n"
           "    vTexCoord2 = vertPos.xy + texOffset.xy * vec2(-1.0, -1.0);\n"
           "    vTexCoord3 = vertPos.xy + texOffset.xy * vec2(-1.0,  1.0);\n"
           "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
           "    vTexCoord0.y = 1.0 - vTexCoord0.y;\n"
           "    vTexCoord1.y = 1.0 - vTexCoord1.y;\n"
           "    vTexCoord2.y = 1.0 - vTexCoord2.y;\n"
           "    vTexCoord3.y = 1.0 - vTexCoord3.y;\n"
           "#endif\n"
           "    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
           "}\n";
}

const char* PrepFilterBase::blurFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D screenTex;\n"
           "varying vec2 vTexCoord0;\n"
           "varying vec2 vTexCoord1;\n"
           "varying vec2 vTexCoord2;\n"
           "varying vec2 vTexCoord3;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = 0.25 * texture2D(screenTex, vTexCoord0) + 0.25 * texture2D(screenTex, vTexCoord1) +\n"
           "                   0.25 * texture2D(screenTex, vTexCoord2) + 0.25 * texture2D(screenTex, vTexCoord3);\n"
           "}\n";
}

PrepFilterBase::PrepFilterBase(IDevice* d) : device(d)
{
    VertexElement element;
    element.name = "vertPos";
    element.type = VertexElementType::Float;
    element.count = 3;
    quadLayout = device->createVertexDeclaration(1, &element);
    device->getViewport(viewportX, viewportY, viewportWidth, viewportHeight);
    static const float kTriangle[9] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
    quadBuffer = device->createVertexBuffer(sizeof(kTriangle), kTriangle, false);
    noDepthTextures = (device->getCaps() & 0x800) == 0;

    const char* vs = blurVertexSource();
    const char* fs = blurFragmentSource();
    const int32_t program = device->createShaderGroupFromSource(vs, 0, fs, 0, ShaderSourceKind::Legacy, "PrepBlur");
    if (program <= 0) {
        Tarv::FilterGraph::logWarning("%s", device->getLastError().c_str());
    } else {
        blurProgram = static_cast<uint32_t>(program);
        device->useShader(program, 255);
        device->setSampler(device->getSamplerLocation(program, "screenTex"), 0);
        texOffsetLocation = device->getUniformLocation(program, "texOffset");
    }
    for (int i = 0; i < 2; ++i) {
        blurTextures[i] = device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::RGBA8,
                                                TextureFlags::Linear, 0);
        blurFrameBuffers[i] = device->createFrameBuffer(blurTextures[i], 0, 0);
    }
    if (!noDepthTextures)
        smallDepthTexture =
            device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::DepthStencil, 0, 0);
    whiteTexture = device->createTexture(TextureTarget::Texture2D, 16, 16, TextureFormat::RGBA8, 0, 0);
    if (whiteTexture) {
        const std::vector<unsigned char> white(16 * 16 * 4, 255);
        device->uploadTexture(whiteTexture, 0, white.data());
    }
}

PrepFilterBase::~PrepFilterBase()
{
    if (copyProgram)
        device->destroyShader(static_cast<int32_t>(copyProgram));
    if (blurProgram)
        device->destroyShader(static_cast<int32_t>(blurProgram));
    device->destroyTexture(smallDepthTexture);
    for (int i = 0; i < 2; ++i) {
        device->destroyFrameBuffer(blurFrameBuffers[i]);
        device->destroyTexture(blurTextures[i]);
    }
    device->destroyTexture(whiteTexture);
    if (quadBuffer)
        device->destroyBuffer(quadBuffer);
}

int PrepFilterBase::renderPass(uint32_t source, uint32_t targetA, uint32_t targetB, uint32_t textureA,
                               uint32_t textureB, int passes)
{
    device->useShader(static_cast<int32_t>(blurProgram), 255);
    device->setVertexStream(0, quadBuffer, 0, 12);
    device->setVertexDeclaration(quadLayout);
    auto draw = [&](uint32_t texture, float texels) {
        const float w = static_cast<float>(device->getTextureWidth(texture));
        const float h = static_cast<float>(device->getTextureHeight(texture));
        const float offset[4] = {w > 0 ? texels / w : 0.0f, h > 0 ? texels / h : 0.0f, w, h};
        device->setUniform(texOffsetLocation, UniformType::Vec4, offset, 1);
        device->setTexture(0, texture);
        device->drawArrays(PrimitiveType::Triangles, 0, 3);
    };
    bindTarget(targetB);
    const float clearColor[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color, clearColor, 1.0f, 0, 0, 0, 0, 0);
    draw(source, 0.5f);
    for (int i = 0; i < passes; ++i) {
        const bool even = i % 2 == 0;
        bindTarget(even ? targetA : targetB);
        draw(even ? textureB : textureA, static_cast<float>(i) + 0.5f);
    }
    return passes % 2 == 0 ? 1 : 0;
}

void PrepFilterBase::render(uint32_t colorTexture, MainDepthRecord*, uint32_t, uint32_t*)
{
    for (int i = 0; i < 2; ++i)
        device->resizeFrameBuffer(blurFrameBuffers[i], viewportWidth / 2, viewportHeight / 2, true);
    setFullscreenPassState();
    device->setVertexStream(0, quadBuffer, 0, 12);
    device->setVertexDeclaration(quadLayout);
    renderPass(colorTexture, blurFrameBuffers[0], blurFrameBuffers[1], blurTextures[0], blurTextures[1], 1);
}

void PrepFilterBase::drawTexturedQuad(uint32_t texture)
{
    if (!copyProgram) {
        const char* vs = "attribute vec4 vertPos;\n"
                         "varying vec2 vTexCoord;\n"
                         "void main()\n"
                         "{\n"
                         "    vTexCoord = vertPos.xy;\n"
                         "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                         "    vTexCoord.y = 1.0 - vTexCoord.y;\n"
                         "#endif\n"
                         "    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                         "}\n";
        const char* fs = "#define highp\n"
                         "uniform sampler2D colTex;\n"
                         "varying vec2 vTexCoord;\n"
                         "void main() { gl_FragColor = texture2D(colTex, vTexCoord); }\n";
        const int32_t program = device->createShaderGroupFromSource(vs, 0, fs, 0, ShaderSourceKind::Legacy, "PrepCopy");
        if (program <= 0)
            return;
        copyProgram = static_cast<uint32_t>(program);
        device->useShader(program, 255);
        device->setSampler(device->getSamplerLocation(program, "colTex"), 0);
    }
    device->setVertexStream(0, quadBuffer, 0, 12);
    device->setVertexDeclaration(quadLayout);
    setFullscreenPassState();
    device->useShader(static_cast<int32_t>(copyProgram), 255);
    device->setTexture(0, texture, 2);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

} // namespace Render
