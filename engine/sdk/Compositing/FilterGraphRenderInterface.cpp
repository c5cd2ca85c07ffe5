#include "Compositing/FilterGraphRenderInterface.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Image/Bitmap.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "RenderCore/Types.h"
#include "Tarv/EngineLog.h"
#include "Utils/ChunkFile.h"
#include "context/IContext.h"

namespace Compositing {

namespace {

using Tarv::RenderCore::IDevice;
using Tarv::RenderCore::TextureFormat;

FilterGraphRenderInterface::ContextSource gContextSource = nullptr;

// Without a source of its own the interface serves the thread's current
// render context, the one the graph is rendered in.
Render::IContext* currentContext()
{
    return gContextSource ? gContextSource() : Render::IContext::current();
}

// Placeholder size of every new texture; the graph resizes the frame buffers
// to the context before a node draws.
constexpr int kTextureWidth = 1269;
constexpr int kTextureHeight = 667;
constexpr uint32_t kTextureFlags = 4;

const char* const kBgraCreate = "createTexture(TextureTypes::Tex2D, 1269, 667, TextureFormats::BGRA8)";
const char* const kDepthCreate = "createTexture(TextureTypes::Tex2D, 1269, 667, TextureFormats::DEPTH)";

// A dump asks for two pictures of every node: a folder that cannot take
// them is logged once, not once a picture, until a picture is written again.
std::atomic<bool> gDumpFailureLogged{false};

void writeDumpFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::string why;
    if (Utils::ChunkWriter::storeFile(path, bytes, &why)) {
        gDumpFailureLogged = false;
        return;
    }
    if (!gDumpFailureLogged.exchange(true))
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "(FilterGraph) Warning: frame buffer dump not written: %s (further dump pictures that "
                           "cannot be written are not logged until one is).",
                           why.c_str());
}

} // namespace

void FilterGraphRenderInterface::setContextSource(ContextSource source)
{
    gContextSource = source;
}

void FilterGraphRenderInterface::check(const char* format, ...)
{
    // Every caller passes the code it has just read (and so cleared) from the
    // device as the first value; reading the device again would find 0.
    va_list args;
    va_start(args, format);
    va_list first;
    va_copy(first, args);
    const int code = va_arg(first, int);
    va_end(first);
    if (code == 0) {
        va_end(args);
        return;
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Tarv::printMessage(Tarv::LogWarning, nullptr, "%s", text);
}

Tarv::RenderCore::IDevice* FilterGraphRenderInterface::getDevice()
{
    Render::IContext* context = currentContext();
    return context ? context->getDevice() : nullptr;
}

Tarv::RenderCore::IRenderer* FilterGraphRenderInterface::getRenderer()
{
    Render::IContext* context = currentContext();
    return context ? context->getRenderer() : nullptr;
}

int FilterGraphRenderInterface::getWidth()
{
    Render::IContext* context = currentContext();
    return context ? context->getWidth() : 0;
}

int FilterGraphRenderInterface::getHeight()
{
    Render::IContext* context = currentContext();
    return context ? context->getHeight() : 0;
}

void FilterGraphRenderInterface::setCanvas(int x, int y, int width, int height)
{
    canvas[0] = x;
    canvas[1] = y;
    canvas[2] = width;
    canvas[3] = height;
    if (Render::IContext* context = currentContext())
        context->setSize(width, height);
}

uint32_t FilterGraphRenderInterface::createShader(const char* vertexSource, const char* fragmentSource)
{
    IDevice* device = getDevice();
    const int32_t program =
        device && vertexSource && fragmentSource
            ? device->createShaderProgram(vertexSource, 0, Tarv::RenderCore::ShaderSourceKind::Legacy, fragmentSource,
                                          0, Tarv::RenderCore::ShaderSourceKind::Legacy, "")
            : 0;
    if (program == 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Failed to create shader.\n");
        errorFlag = true;
    }
    check("(FilterGraph) Warning: Device error %d after create shader.\n", getDeviceError());
    return static_cast<uint32_t>(program);
}

int FilterGraphRenderInterface::getShaderConstantLocation(uint32_t program, const char* name)
{
    IDevice* device = getDevice();
    const int location = device && name ? device->getUniformLocation(static_cast<int32_t>(program), name) : -1;
    if (location == -1) {
        Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Failed to locate shader constant '%s'.\n",
                           name ? name : "");
        errorFlag = true;
    }
    check("(FilterGraph) Warning: Device error %d after getShaderConstLoc(%d, %s).\n", getDeviceError(),
          static_cast<int>(program), name ? name : "");
    return location;
}

void FilterGraphRenderInterface::setShaderSampler(uint32_t program, const char* name, int unit)
{
    IDevice* device = getDevice();
    if (!device || !name)
        return;
    device->setSampler(device->getSamplerLocation(static_cast<int32_t>(program), name), unit);
    check("(FilterGraph) Warning: Device error %d during call to setShaderSampler.\n", getDeviceError());
}

uint32_t FilterGraphRenderInterface::makeTexture(int format)
{
    IDevice* device = getDevice();
    if (!device)
        return 0;
    return device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, kTextureWidth, kTextureHeight,
                                 static_cast<TextureFormat>(format), kTextureFlags, 0);
}

uint32_t FilterGraphRenderInterface::createTexture(const std::string& kind, const std::set<std::string>& formats)
{
    if (kind == "DEPTH") {
        if (!supportsDepthTextures())
            return 0;
        const uint32_t texture = makeTexture(static_cast<int>(TextureFormat::DepthStencil));
        check("(FilterGraph) Warning: Device error %d during call to %s.\n", getDeviceError(), kDepthCreate);
        if (!texture)
            Tarv::printMessage(Tarv::LogWarning, nullptr, "(FilterGraph) Warning: Failed to create texture: %s.\n",
                               kDepthCreate);
        return texture;
    }
    if (kind == "RGBA") {
        const char* const k32 = "(FilterGraph) Warning: 32 bits per channel float texture not supported, will attempt 16 bits.\n";
        const char* const k16F =
            "(FilterGraph) Warning: 16 bits per channel float texture not supported, attempting 16 bit integer texture.\n";
        const char* const k16I =
            "(FilterGraph) Warning: 16 bits per channel integer texture not supported, attempting 8 bit integer texture.\n";
        struct Step {
            int format;
            const char* onFailure;
        };
        const Step chain32[] = {{15, k32}, {14, k16F}, {19, k16I}, {1, nullptr}};
        const Step chain16F[] = {{14, k16F}, {19, k16I}, {1, nullptr}};
        const Step chain16I[] = {{19, k16I}, {1, nullptr}};
        const struct {
            const char* option;
            const Step* steps;
            size_t count;
        } chains[] = {{"32F", chain32, 4}, {"16F", chain16F, 3}, {"16I", chain16I, 2}};
        for (const auto& chain : chains) {
            if (!formats.count(chain.option))
                continue;
            for (size_t i = 0; i < chain.count; ++i) {
                if (const uint32_t texture = makeTexture(chain.steps[i].format)) {
                    check("(FilterGraph) Warning: Device error %d during call to createTexture.\n", getDeviceError());
                    return texture;
                }
                if (chain.steps[i].onFailure)
                    Tarv::printMessage(Tarv::LogWarning, nullptr, "%s", chain.steps[i].onFailure);
            }
        }
        const uint32_t texture = makeTexture(1);
        check("(FilterGraph) Warning: Device error %d during call to %s.\n", getDeviceError(), kBgraCreate);
        if (texture)
            return texture;
        Tarv::printMessage(Tarv::LogWarning, nullptr, "(FilterGraph) Warning: Failed to create texture: %s.\n",
                           kBgraCreate);
    } else if (kind == "DEPTHRGBA") {
        const uint32_t texture = makeTexture(1);
        check("(FilterGraph) Warning: Device error %d during call to %s.\n", getDeviceError(), kBgraCreate);
        if (!texture)
            Tarv::printMessage(Tarv::LogWarning, nullptr, "(FilterGraph) Warning: Failed to create texture: %s.\n",
                               kBgraCreate);
        return texture;
    }
    check("(FilterGraph) Warning: Device error %d during call to createTexture.\n", getDeviceError());
    Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Texture type '%s' not supported by render interface.\n",
                       kind.c_str());
    errorFlag = true;
    return 0;
}

uint32_t FilterGraphRenderInterface::createFrameBuffer(uint32_t color, uint32_t depth, bool withDepthBuffer)
{
    IDevice* device = getDevice();
    const bool ownDepth = depth == 0 && withDepthBuffer;
    const uint32_t flags = ownDepth ? uint32_t{Tarv::RenderCore::FrameBufferFlags::DepthStencilRenderbuffer} : 0u;
    const uint32_t frameBuffer = device ? device->createFrameBuffer(color, depth, flags) : 0;
    if (frameBuffer == 0) {
        Tarv::printMessage(Tarv::LogError, nullptr, "(FilterGraph) Error: Failed to create frame buffer object.\n");
        errorFlag = true;
    }
    check("(FilterGraph) Warning: Device error %d during call to createFrameBuffer(%d, %d, %d).\n", getDeviceError(),
          static_cast<int>(color), static_cast<int>(depth), ownDepth ? 1 : 0);
    return frameBuffer;
}

int FilterGraphRenderInterface::getDeviceError()
{
    IDevice* device = getDevice();
    return device ? device->takePendingError() : 0;
}

bool FilterGraphRenderInterface::prefersColorWithDepth()
{
    // Answers whether depth textures may be a node's only input: the
    // Direct3D device wants colour there.
    IDevice* device = getDevice();
    return !(device && (device->getCaps() & Tarv::RenderCore::DeviceCaps::Direct3D));
}

bool FilterGraphRenderInterface::supportsDepthTextures()
{
    IDevice* device = getDevice();
    return device && (device->getCaps() & Tarv::RenderCore::DeviceCaps::DepthTextures);
}

void FilterGraphRenderInterface::setFrameBuffer(uint32_t frameBuffer)
{
    Render::IContext* context = currentContext();
    IDevice* device = getDevice();
    if (!context || !device)
        return;
    context->setFrameBuffer(frameBuffer);
    check("(FilterGraph) Warning: Device error %d after setFrameBuffer(%d)\n", getDeviceError(),
          static_cast<int>(frameBuffer));
    if (frameBuffer != 0 && frameBuffer != getDefaultFrameBuffer()) {
        const int w = device->getFrameBufferWidth(frameBuffer);
        const int h = device->getFrameBufferHeight(frameBuffer);
        device->setViewport(0, 0, w, h);
        check("(FilterGraph) Warning: Device error %d after setViewport(0, 0, %d, %d)\n", getDeviceError(), w, h);
        device->setScissor(0, 0, w, h);
        check("(FilterGraph) Warning: Device error %d after setScissor(0, 0, %d, %d)\n", getDeviceError(), w, h);
    } else {
        device->setViewport(canvas[0], canvas[1], canvas[2], canvas[3]);
        check("(FilterGraph) Warning: Device error %d after setViewport(%d, %d, %d, %d)\n", getDeviceError(), canvas[0],
              canvas[1], canvas[2], canvas[3]);
        device->setScissor(canvas[0], canvas[1], canvas[2], canvas[3]);
        check("(FilterGraph) Warning: Device error %d after setScissor(%d, %d, %d, %d)\n", getDeviceError(), canvas[0],
              canvas[1], canvas[2], canvas[3]);
    }
}

uint32_t FilterGraphRenderInterface::getFrameBufferColorTexture(uint32_t frameBuffer)
{
    IDevice* device = getDevice();
    return frameBuffer == 0 || !device ? 0 : device->getFrameBufferColorTexture(frameBuffer);
}

uint32_t FilterGraphRenderInterface::getFrameBufferDepthTexture(uint32_t frameBuffer)
{
    IDevice* device = getDevice();
    return frameBuffer == 0 || !device ? 0 : device->getFrameBufferDepthTexture(frameBuffer);
}

uint32_t FilterGraphRenderInterface::getDefaultFrameBuffer()
{
    Render::IContext* context = currentContext();
    return context ? context->currentTarget : 0;
}

void FilterGraphRenderInterface::destroyTexture(uint32_t id)
{
    if (IDevice* device = getDevice()) {
        device->destroyTexture(id);
        check("(FilterGraph) Warning: Device error %d during call to destroyTexture(%d).\n", getDeviceError(),
              static_cast<int>(id));
    }
}

void FilterGraphRenderInterface::destroyFrameBuffer(uint32_t id)
{
    if (IDevice* device = getDevice()) {
        device->destroyFrameBuffer(id);
        check("(FilterGraph) Warning: Device error %d during call to destroyFrameBuffer(%d).\n", getDeviceError(),
              static_cast<int>(id));
    }
}

void FilterGraphRenderInterface::setSizeMultiplier(int multiplier)
{
    if (IDevice* device = getDevice())
        device->setPixelScale(multiplier);
}

void FilterGraphRenderInterface::clearFrameBuffer(uint32_t frameBuffer, bool color, bool depth, bool white)
{
    setFrameBuffer(frameBuffer);
    IDevice* device = getDevice();
    if (!device)
        return;
    if (Tarv::RenderCore::IRenderer* renderer = getRenderer())
        renderer->setDepthFuncAndWrite(Tarv::RenderCore::CompareFunc::Disabled, true);
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t mask = 0;
    const float* clearColor = nullptr;
    if (frameBuffer == 0) {
        mask = 6;
    } else if (white) {
        mask = 7;
        clearColor = kWhite;
    } else if (depth) {
        mask = color ? 7 : 6;
    } else if (color) {
        mask = 1;
    }
    if (mask != 0)
        device->clear(mask, clearColor, 1.0f, 0, 0, 0, 0, 0);
    check("(FilterGraph) Warning: Device error %d after clearing fbo\n", getDeviceError());
}

void FilterGraphRenderInterface::resizeToCanvas(uint32_t frameBuffer)
{
    IDevice* device = getDevice();
    if (!device || frameBuffer == 0 || frameBuffer == getDefaultFrameBuffer())
        return;
    const int w = getWidth();
    const int h = getHeight();
    device->resizeFrameBuffer(frameBuffer, w, h, true);
    check("(FilterGraph) Warning: Device error %d after resizeFrameBuffer(%d, %d, %d, true)\n", getDeviceError(),
          static_cast<int>(frameBuffer), w, h);
}

bool FilterGraphRenderInterface::textureMatchesTarget(uint32_t texture, uint32_t frameBuffer)
{
    if (texture == 0)
        return true;
    IDevice* device = getDevice();
    if (!device)
        return false;
    int w = getWidth();
    int h = getHeight();
    if (frameBuffer != 0) {
        w = device->getFrameBufferWidth(frameBuffer);
        h = device->getFrameBufferHeight(frameBuffer);
    }
    return device->getTextureWidth(texture) == w && device->getTextureHeight(texture) == h;
}

void FilterGraphRenderInterface::saveFrameBufferPng(const std::string& rgbPath, const std::string& alphaPath)
{
    IDevice* device = getDevice();
    const int w = getWidth();
    const int h = getHeight();
    if (!device || w <= 0 || h <= 0)
        return;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    if (!device->readPixelsRGBA8(0, 0, w, h, pixels.data()))
        return;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u);
    // The read-back is bottom-up, the file top-down.
    auto fill = [&](bool alpha) {
        for (int row = 0; row < h; ++row) {
            const uint8_t* src = pixels.data() + static_cast<size_t>(h - 1 - row) * static_cast<size_t>(w) * 4u;
            uint8_t* dst = rgb.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 3u;
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    dst[x * 3 + c] = alpha ? src[x * 4 + 3] : src[x * 4 + c];
        }
    };
    std::vector<uint8_t> png;
    if (!rgbPath.empty()) {
        fill(false);
        if (Tarv::Bitmap::writePNG(rgb.data(), w, h, 3, png))
            writeDumpFile(rgbPath, png);
    }
    if (!alphaPath.empty()) {
        fill(true);
        png.clear();
        if (Tarv::Bitmap::writePNG(rgb.data(), w, h, 3, png))
            writeDumpFile(alphaPath, png);
    }
}

void FilterGraphRenderInterface::beginDebugGroup(std::vector<uint32_t>, int, bool, std::string, std::string, int)
{
    // The context's annotation hook does nothing; there is nothing to forward to.
}

} // namespace Compositing
