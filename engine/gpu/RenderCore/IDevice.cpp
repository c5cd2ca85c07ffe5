#include "RenderCore/IDevice.h"

#include "shaderconverter/ShaderConverter.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Tarv {
namespace RenderCore {

namespace {

LogCallback gInfo = nullptr;
LogCallback gWarning = nullptr;
LogCallback gError = nullptr;

// 0 until a device knows its limit; then the smallest limit seen.
std::atomic<int32_t> gProcessMaxTargetSide{0};

} // namespace

void forwardLog(LogCallback sink, const char* format, va_list args)
{
    if (!sink)
        return;
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    sink("%s", buffer);
}

void setLogCallbacks(LogCallback info, LogCallback warning, LogCallback error)
{
    gInfo = info;
    gWarning = warning;
    gError = error;
}

void logInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    forwardLog(gInfo, format, args);
    va_end(args);
}

void logWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    forwardLog(gWarning, format, args);
    va_end(args);
}

void logError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    forwardLog(gError, format, args);
    va_end(args);
}

int vertexElementTypeSize(VertexElementType type)
{
    switch (type) {
    case VertexElementType::Float: return 4;
    case VertexElementType::Byte:
    case VertexElementType::UnsignedByte:
    case VertexElementType::UnsignedByteNormalized: return 1;
    case VertexElementType::UnsignedShort:
    case VertexElementType::UnsignedShortNormalized:
    case VertexElementType::Short: return 2;
    case VertexElementType::UnsignedInt: return 4;
    }
    return 0;
}

int32_t computeVertexLayout(int32_t count, VertexElement* elements)
{
    uint64_t counters[kMaxStreams] = {};
    for (int32_t i = 0; i < count; ++i) {
        VertexElement& e = elements[i];
        // A stream outside the fixed set would index past the counters.
        if (e.stream < 0 || e.stream >= kMaxStreams) {
            logError("Vertex element %s uses stream %d, outside 0..15", e.name.c_str(), e.stream);
            e.offset = 0;
            continue;
        }
        e.offset = static_cast<int32_t>(counters[e.stream]);
        counters[e.stream] += static_cast<uint64_t>(e.count) * vertexElementTypeSize(e.type);
    }
    return static_cast<int32_t>(counters[0]);
}

uint64_t computeTextureSize(const IDevice*, TextureFormat format, int32_t width, int32_t height, int32_t depth)
{
    const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
    const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
    const uint64_t d = depth > 0 ? static_cast<uint64_t>(depth) : 0;
    const uint64_t texels = w * h * d;
    const uint64_t blocks = (w / 4 > 1 ? w / 4 : 1) * (h / 4 > 1 ? h / 4 : 1);
    switch (format) {
    case TextureFormat::RGBA8:
    case TextureFormat::DepthStencil:
    case TextureFormat::R32F: return 4 * texels;
    case TextureFormat::BGR8: return 3 * texels;
    case TextureFormat::RGB565:
    case TextureFormat::RGBA4444:
    case TextureFormat::Luminance16:
    case TextureFormat::RG8:
    case TextureFormat::R16F: return 2 * texels;
    case TextureFormat::RGBA16F:
    case TextureFormat::RGBA16: return 8 * texels;
    case TextureFormat::RGBA32F: return 16 * texels;
    case TextureFormat::Alpha:
    case TextureFormat::Luminance8: return texels;
    case TextureFormat::RGB16: return 6 * texels;
    case TextureFormat::RGB32F: return 12 * texels;
    case TextureFormat::DXT1:
    case TextureFormat::DXT1A: return blocks * 8;
    case TextureFormat::DXT3:
    case TextureFormat::DXT5: return blocks * 16;
    case TextureFormat::PVRTC_RGB_2BPP:
    case TextureFormat::PVRTC_RGBA_2BPP: return w * h * 4 / 16;
    case TextureFormat::PVRTC_RGB_4BPP:
    case TextureFormat::PVRTC_RGBA_4BPP: return w * h * 4 / 8;
    case TextureFormat::ETC1: return w * h / 2;
    default: return 0;
    }
}

int32_t IDevice::processMaxTargetSide()
{
    return gProcessMaxTargetSide.load();
}

void IDevice::setMaxTargetSide(int32_t side)
{
    maxTargetSide_ = side > 0 ? side : 0;
    if (side <= 0)
        return;
    int32_t known = gProcessMaxTargetSide.load();
    while ((known == 0 || side < known) && !gProcessMaxTargetSide.compare_exchange_weak(known, side)) {
    }
}

IDevice::IDevice()
{
    declarations_.reserve(32);
    ShaderConverter::initialize();
    shaderCacheSlot_ = new ShaderConverter::Cache*(nullptr);
}

IDevice::~IDevice()
{
    delete shaderCacheSlot_;
}

void IDevice::drawArraysInstanced(PrimitiveType, int32_t, int32_t, int32_t)
{
    logWarning("Draw instanced is not implemented on this platform");
}

void IDevice::drawIndexedInstanced(PrimitiveType, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    logWarning("Draw Index instanced is not implemented on this platform");
}

void IDevice::drawRun(const RunSetup& setup, const RunDraw* draws, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const RunDraw& d = draws[i];
        setIndexBuffer(d.indexBuffer, d.sixteenBitIndices);
        setVertexStream(0, d.vertexBuffer, 0, setup.stride);
        setUniform(setup.matrixLocation, UniformType::Mat4, d.matrix, 1);
        if (setup.textureMatrixLocation != -1)
            setUniform(setup.textureMatrixLocation, UniformType::Mat4, d.textureMatrix, 1);
        if (d.indexBuffer)
            drawIndexed(setup.primitive, d.first, d.count);
        else
            drawArrays(setup.primitive, d.first, d.first + d.count);
    }
}

uint32_t IDevice::createVertexDeclaration(int32_t count, const VertexElement* elements)
{
    if (count > kMaxVertexElements || count < 0)
        return 0;
    for (size_t id = 0; id < declarations_.size(); ++id) {
        const VertexDeclaration& d = declarations_[id];
        if (d.count != count)
            continue;
        bool same = true;
        for (int32_t i = 0; i < count && same; ++i) {
            const VertexElement& a = d.elements[i];
            const VertexElement& b = elements[i];
            same = a.name == b.name && a.type == b.type && a.stream == b.stream && a.count == b.count &&
                   a.offset == b.offset;
        }
        if (same)
            return static_cast<uint32_t>(id + 1);
    }
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (elements[i].name == elements[j].name) {
                logError("Vertex declaration contains duplicate names (%s), append SemanticIndex to the name to "
                         "prevent this problem.",
                         elements[i].name.c_str());
                return 0;
            }
    VertexDeclaration d;
    d.count = count;
    for (int32_t i = 0; i < count; ++i)
        d.elements[i] = elements[i];
    declarations_.push_back(d);
    declarationCount_ = static_cast<uint32_t>(declarations_.size());
    return declarationCount_;
}

bool IDevice::takePendingFlag()
{
    const bool was = pendingFlag_;
    pendingFlag_ = false;
    return was;
}

const ShaderReflection& IDevice::getShaderReflection(int32_t, ShaderStage)
{
    static const ShaderReflection empty{};
    return empty;
}

void IDevice::setFrameBuffer(uint32_t id, int32_t a, int32_t b)
{
    currentFrameBuffer_ = id;
    bindFrameBuffer(id, a, b);
}

int32_t IDevice::createShaderGroupFromSource(const char* vertexSource, uint32_t vertexLength,
                                             const char* fragmentSource, uint32_t fragmentLength,
                                             ShaderSourceKind kind, const char* name)
{
    return createShaderProgram(vertexSource, vertexLength, kind, fragmentSource, fragmentLength, kind, name);
}

void IDevice::setShaderCache(ShaderConverter::Cache* cache)
{
    *shaderCacheSlot_ = cache;
}

void IDevice::trimFrameBuffers()
{
    for (uint32_t id = 1; id <= getFrameBufferCount(); ++id) {
        const uint32_t flags = getFrameBufferFlags(id);
        if (!(flags & FrameBufferFlags::Transient))
            continue;
        if (flags & FrameBufferFlags::Used)
            setFrameBufferFlags(id, flags & ~FrameBufferFlags::Used);
        else
            resizeFrameBuffer(id, 64, 64, true);
    }
}

void IDevice::refuseStream(int stream)
{
    logError("setVertexStream: stream %d outside 0..15", stream);
}

void IDevice::refuseTextureUnit(int unit)
{
    logError("setTexture: unit %d outside 0..15", unit);
}

} // namespace RenderCore
} // namespace Tarv
