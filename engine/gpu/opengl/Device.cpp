#include "opengl/Device.h"
#include "RenderCore/TextureWrap.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>

// Compressed PVRTC enumerants, absent from desktop headers.
#ifndef GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG 0x8C01
#define GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#define GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG 0x8C03
#endif

namespace Tarv {
namespace RenderCore {
namespace OGL20 {

namespace {

bool isCompressed(TextureFormat f)
{
    switch (f) {
    case TextureFormat::DXT1:
    case TextureFormat::DXT1A:
    case TextureFormat::PVRTC_RGB_2BPP:
    case TextureFormat::PVRTC_RGB_4BPP:
    case TextureFormat::PVRTC_RGBA_2BPP:
    case TextureFormat::PVRTC_RGBA_4BPP:
    case TextureFormat::ETC1: return true;
    default: return false;
    }
}

bool isPowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

} // namespace

// ------------------------------------------------------------- lifecycle ---

Device::Device(std::unique_ptr<DriverInfo> driver)
    : driver_(driver ? std::move(driver) : std::make_unique<DriverInfo>())
{
}

Device::~Device()
{
    for (SharedProgram& p : sharedPrograms_)
        if (p.users > 0)
            glDeleteProgram(p.name);
    for (uint32_t id = 1; id <= frameBuffers_.size(); ++id)
        if (frameBuffers_[id - 1].live)
            destroyFrameBuffer(id);
    for (uint32_t id = 1; id <= buffers_.size(); ++id)
        if (buffers_[id - 1].valid)
            destroyBuffer(id);
    for (Pool& p : pools_)
        if (p.name != 0)
            glDeleteBuffers(1, &p.name);
    for (uint32_t id = 1; id <= textures_.size(); ++id)
        if (textures_[id - 1].state & 1)
            destroyTexture(id);
    if (poolPosition_ < 16)
        glDeleteTextures(16 - poolPosition_, namePool_ + poolPosition_);
    if (vertexArray_)
        glDeleteVertexArrays(1, &vertexArray_);
    for (unsigned& name : queries_)
        if (name != 0)
            glDeleteQueries(1, &name);
}

// Ids from callers are checked against the tables: a stale or foreign id must
// not index past them.
Device::Buffer* Device::buffer(uint32_t id, const char* operation)
{
    if (id == 0 || id > buffers_.size()) {
        logError("%s: invalid buffer id %u", operation, id);
        return nullptr;
    }
    return &buffers_[id - 1];
}

Device::Texture* Device::texture(uint32_t id, const char* operation)
{
    if (id == 0 || id > textures_.size() || !(textures_[id - 1].state & 1)) {
        logError("%s: invalid texture id %u", operation, id);
        setPendingError(GL_INVALID_VALUE);
        return nullptr;
    }
    return &textures_[id - 1];
}

Device::FrameBuffer* Device::frameBuffer(uint32_t id, const char* operation)
{
    if (id == 0 || id > frameBuffers_.size() || !frameBuffers_[id - 1].live) {
        logError("%s: invalid frame buffer id %u", operation, id);
        setPendingError(GL_INVALID_VALUE);
        return nullptr;
    }
    return &frameBuffers_[id - 1];
}

// --------------------------------------------------------------- buffers ---

void Device::bindArrayBuffer(unsigned name)
{
    if (cachedArrayBuffer_ != static_cast<long>(name)) {
        glBindBuffer(GL_ARRAY_BUFFER, name);
        cachedArrayBuffer_ = name;
    }
}

void Device::bindElementBuffer(unsigned name)
{
    if (cachedElementBuffer_ != static_cast<long>(name)) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
        cachedElementBuffer_ = name;
    }
}

namespace {

// Static buffers up to this size share pool buffers of kPoolCapacity bytes,
// each placed at a multiple of kPoolAlignment (any attribute or index type
// reads aligned there).
constexpr uint32_t kPooledLimit = 64 * 1024;
constexpr uint32_t kPoolCapacity = 1024 * 1024;
constexpr uint32_t kPoolAlignment = 16;

} // namespace

bool Device::placeInPool(unsigned target, uint32_t size, Buffer& b)
{
    if (size == 0 || size > kPooledLimit)
        return false;
    const uint32_t need = (size + kPoolAlignment - 1) / kPoolAlignment * kPoolAlignment;
    Pool* pool = nullptr;
    size_t range = 0;
    for (Pool& p : pools_) {
        if (p.name == 0 || p.target != target)
            continue;
        for (size_t r = 0; r < p.free.size() && !pool; ++r)
            if (p.free[r].size >= need) {
                pool = &p;
                range = r;
            }
        if (pool)
            break;
    }
    if (!pool) {
        auto slot = std::find_if(pools_.begin(), pools_.end(), [](const Pool& p) { return p.name == 0; });
        if (slot == pools_.end())
            slot = pools_.insert(pools_.end(), Pool{});
        pool = &*slot;
        *pool = Pool{};
        pool->target = target;
        glGenBuffers(1, &pool->name);
        if (target == GL_ARRAY_BUFFER)
            bindArrayBuffer(pool->name);
        else
            bindElementBuffer(pool->name);
        glBufferData(target, kPoolCapacity, nullptr, GL_STATIC_DRAW);
        pool->free.push_back({0, kPoolCapacity});
        range = 0;
    }
    Pool::Range& r = pool->free[range];
    b.target = target;
    b.name = pool->name;
    b.size = size;
    b.offset = r.offset;
    b.pool = static_cast<uint32_t>(pool - pools_.data()) + 1;
    r.offset += need;
    r.size -= need;
    if (r.size == 0)
        pool->free.erase(pool->free.begin() + static_cast<std::ptrdiff_t>(range));
    ++pool->live;
    return true;
}

void Device::releaseFromPool(const Buffer& b)
{
    Pool& pool = pools_[b.pool - 1];
    const uint32_t need = (b.size + kPoolAlignment - 1) / kPoolAlignment * kPoolAlignment;
    auto next = std::lower_bound(pool.free.begin(), pool.free.end(), b.offset,
                                 [](const Pool::Range& r, uint32_t offset) { return r.offset < offset; });
    next = pool.free.insert(next, {b.offset, need});
    if (next + 1 != pool.free.end() && next->offset + next->size == (next + 1)->offset) {
        next->size += (next + 1)->size;
        pool.free.erase(next + 1);
    }
    if (next != pool.free.begin() && (next - 1)->offset + (next - 1)->size == next->offset) {
        (next - 1)->size += next->size;
        pool.free.erase(next);
    }
    if (--pool.live != 0)
        return;
    // An empty pool goes unless it is the last of its target, which stays
    // for the next small buffer.
    const bool another = std::any_of(pools_.begin(), pools_.end(), [&](const Pool& p) {
        return p.name != 0 && p.target == pool.target && &p != &pool;
    });
    if (!another)
        return;
    forgetBufferName(pool.name);
    glDeleteBuffers(1, &pool.name);
    pool = Pool{};
}

void Device::forgetBufferName(unsigned name)
{
    if (cachedArrayBuffer_ == static_cast<long>(name))
        cachedArrayBuffer_ = -1;
    if (cachedElementBuffer_ == static_cast<long>(name))
        cachedElementBuffer_ = -1;
    // Deleting a buffer detaches it from the attribute arrays; its name may
    // come back for another.
    pointers_.known = false;
}

uint32_t Device::createBuffer(unsigned target, uint32_t size, const void* data, bool dynamic)
{
    Buffer b;
    const bool pooled = !dynamic && placeInPool(target, size, b);
    if (!pooled) {
        b.target = target;
        b.size = size;
        glGenBuffers(1, &b.name);
    }
    if (target == GL_ARRAY_BUFFER) {
        bindArrayBuffer(b.name);
    } else {
        bindElementBuffer(b.name);
        // The element binding changed behind the index buffer in use.
        dirty_ |= DirtyFlags::IndexBuffer;
    }
    if (!pooled)
        glBufferData(target, size, data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    else if (data)
        glBufferSubData(target, b.offset, size, data);
    b.valid = true;
    *bufferBytesCounter_ += size;
    const uint32_t id = allocate(buffers_, freeBuffers_, b);
    setBufferRecords(buffers_.data(), buffers_.size(), sizeof(Buffer));
    return id;
}

uint32_t Device::createVertexBuffer(uint32_t size, const void* data, bool dynamic)
{
    return createBuffer(GL_ARRAY_BUFFER, size, data, dynamic);
}

uint32_t Device::createIndexBuffer(uint32_t size, const void* data, bool dynamic)
{
    return createBuffer(GL_ELEMENT_ARRAY_BUFFER, size, data, dynamic);
}

void Device::updateBuffer(uint32_t id, uint32_t offset, uint32_t size, const void* data)
{
    Buffer* b = buffer(id, "updateBuffer");
    if (!b || !b->valid)
        return;
    if (static_cast<uint64_t>(offset) + size > b->size) {
        logError("updateBuffer: %u bytes at offset %u exceed the buffer's %u bytes", size, offset, b->size);
        return;
    }
    if (b->target == GL_ARRAY_BUFFER) {
        bindArrayBuffer(b->name);
    } else {
        bindElementBuffer(b->name);
        dirty_ |= DirtyFlags::IndexBuffer;
    }
    glBufferSubData(b->target, b->offset + offset, size, data);
}

void Device::destroyBuffer(uint32_t id)
{
    if (id == 0)
        return;
    Buffer* b = buffer(id, "destroyBuffer");
    if (!b)
        return;
    if (!b->valid) {
        logWarning("!!! trying to destroy a buffer that is not valid");
        return;
    }
    if (b->pool) {
        releaseFromPool(*b);
    } else {
        forgetBufferName(b->name);
        glDeleteBuffers(1, &b->name);
    }
    *bufferBytesCounter_ -= b->size;
    *b = Buffer{};
    freeBuffers_.push_back(id - 1);
}

// -------------------------------------------------------------- textures ---

unsigned Device::takeTextureName()
{
    if (poolPosition_ == 16) {
        glGenTextures(16, namePool_);
        poolPosition_ = 0;
    }
    return namePool_[poolPosition_++];
}

unsigned Device::glTarget(const Texture& t) const
{
    return t.target == TextureTarget::StereoPair ? GL_TEXTURE_2D : static_cast<unsigned>(t.target);
}

void Device::formatFor(TextureFormat format, int& internalFormat, int& pixelFormat, int& pixelType) const
{
    const bool coreSingle = profile_ == 1 && major_ >= 3;
    pixelType = GL_UNSIGNED_BYTE;
    switch (format) {
    case TextureFormat::RGBA8: internalFormat = pixelFormat = GL_RGBA; break;
    case TextureFormat::BGR8: internalFormat = pixelFormat = GL_RGB; break;
    case TextureFormat::RGB565:
        internalFormat = pixelFormat = GL_RGB;
        pixelType = GL_UNSIGNED_SHORT_5_6_5;
        break;
    case TextureFormat::DXT1: internalFormat = pixelFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT; break;
    case TextureFormat::DXT1A: internalFormat = pixelFormat = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT; break;
    case TextureFormat::PVRTC_RGB_2BPP: internalFormat = pixelFormat = GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG; break;
    case TextureFormat::PVRTC_RGB_4BPP: internalFormat = pixelFormat = GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG; break;
    case TextureFormat::PVRTC_RGBA_2BPP: internalFormat = pixelFormat = GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG; break;
    case TextureFormat::PVRTC_RGBA_4BPP: internalFormat = pixelFormat = GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG; break;
    case TextureFormat::ETC1: internalFormat = pixelFormat = 1; break;
    case TextureFormat::RGBA16F:
        internalFormat = GL_RGBA16F;
        pixelFormat = GL_RGBA;
        pixelType = GL_HALF_FLOAT;
        break;
    case TextureFormat::RGBA32F:
        internalFormat = GL_RGBA32F;
        pixelFormat = GL_RGBA;
        pixelType = GL_FLOAT;
        break;
    case TextureFormat::DepthStencil:
        internalFormat = pixelFormat = GL_DEPTH_STENCIL;
        pixelType = GL_UNSIGNED_INT_24_8;
        break;
    case TextureFormat::Alpha: internalFormat = pixelFormat = coreSingle ? GL_RED : GL_ALPHA; break;
    case TextureFormat::RGB16:
        internalFormat = GL_RGB16;
        pixelFormat = GL_RGB;
        pixelType = GL_UNSIGNED_SHORT;
        break;
    case TextureFormat::RGBA16:
        internalFormat = GL_RGBA16;
        pixelFormat = GL_RGBA;
        pixelType = GL_UNSIGNED_SHORT;
        break;
    case TextureFormat::RGBA4444:
        internalFormat = pixelFormat = GL_RGBA;
        pixelType = GL_UNSIGNED_SHORT_4_4_4_4;
        break;
    case TextureFormat::Luminance8: internalFormat = pixelFormat = coreSingle ? GL_RED : GL_LUMINANCE; break;
    case TextureFormat::Luminance16:
        internalFormat = coreSingle ? GL_RED : GL_LUMINANCE16;
        pixelFormat = coreSingle ? GL_RED : GL_LUMINANCE;
        pixelType = GL_UNSIGNED_SHORT;
        break;
    case TextureFormat::RG8:
        internalFormat = GL_RG8;
        pixelFormat = GL_RG;
        break;
    case TextureFormat::R32F:
        internalFormat = GL_R32F;
        pixelFormat = GL_RED;
        pixelType = GL_FLOAT;
        break;
    case TextureFormat::R16F:
        internalFormat = GL_R16F;
        pixelFormat = GL_RED;
        pixelType = GL_HALF_FLOAT;
        break;
    case TextureFormat::RGB32F:
        internalFormat = GL_RGB32F;
        pixelFormat = GL_RGB;
        pixelType = GL_FLOAT;
        break;
    default: internalFormat = pixelFormat = 0; break;
    }
}

void Device::applySampler(Texture& t)
{
    static const GLint plain[3] = {GL_LINEAR, GL_LINEAR, GL_NEAREST};
    static const GLint mip[3] = {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_NEAREST};
    static const GLint wraps[4] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};
    const unsigned target = glTarget(t);
    const int filter = std::min(t.samplerFlags & 3, 2);
    const bool mipmapped = (t.flags & TextureFlags::Mipmapped) != 0;
    GLint minFilter = mipmapped ? mip[filter] : plain[filter];
    GLint magFilter = plain[filter];
    if (t.flags & TextureFlags::ExplicitFilter) {
        const int mode = t.samplerMode;
        int bit = -1;
        for (int b = 4; b >= 0; --b)
            if (mode & (1 << b)) {
                bit = b;
                break;
            }
        static const GLint byBit[5] = {GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                       GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR};
        minFilter = bit < 0 ? GL_NEAREST : byBit[bit];
        if (bit >= 1 && !mipmapped)
            minFilter = plain[filter];
        magFilter = (mode & 0x40) ? GL_LINEAR : GL_NEAREST;
    }
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wraps[(t.samplerFlags >> 6) & 3]);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wraps[(t.samplerFlags >> 8) & 3]);
    if (caps_ & DeviceCaps::Textures3D)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, wraps[(t.samplerFlags >> 10) & 3]);
    if (t.samplerFlags & SamplerFlags::DepthCompare) {
        if (profile_ != 1)
            glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
        glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
        glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
}

uint32_t Device::createTexture(TextureTarget target, int32_t width, int32_t height, TextureFormat format,
                               uint32_t flags, uint16_t samplerMode)
{
    // Desktop OpenGL has no ETC1 format; the data would be uploaded as if it
    // were one and read back as garbage.
    if (format == TextureFormat::ETC1) {
        logError("createTexture: ETC1 textures are not supported by this device");
        setPendingError(GL_INVALID_ENUM);
        return 0;
    }
    if (width < 0 || height < 0) {
        logError("createTexture: negative size %dx%d", width, height);
        setPendingError(GL_INVALID_VALUE);
        return 0;
    }
    if (!fitsDevice("createTexture", width, height))
        return 0;
    Texture t;
    t.target = target;
    t.format = format;
    t.width = width;
    t.height = height;
    t.depth = 1;
    t.samplerMode = samplerMode;
    t.state = 1;
    t.nameCount = target == TextureTarget::StereoPair ? 2 : 1;
    const uint32_t mipRequest = (flags & TextureFlags::UploadedMips)
                                    ? (flags & TextureFlags::Mipmapped)
                                    : (flags & (TextureFlags::Mipmapped | TextureFlags::GenerateMipmaps));
    const bool generating = (caps_ & DeviceCaps::MipmapGeneration) && mipRequest;
    if (!generating)
        flags &= ~TextureFlags::GenerateMipmaps;
    int pixelFormat = 0, pixelType = 0;
    formatFor(format, t.internalFormat, pixelFormat, pixelType);
    if (isCompressed(format))
        flags |= TextureFlags::Compressed;
    t.flags = flags;
    for (int i = 0; i < t.nameCount; ++i)
        t.names[i] = takeTextureName();
    glBindTexture(glTarget(t), t.names[0]);
    if (profile_ == 1 && major_ >= 3) {
        if (format == TextureFormat::Alpha) {
            const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
            glTexParameteriv(glTarget(t), GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        } else if (format == TextureFormat::Luminance8 || format == TextureFormat::Luminance16) {
            const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ZERO};
            glTexParameteriv(glTarget(t), GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
    }
    t.samplerFlags = (flags & TextureFlags::Linear) ? static_cast<int32_t>(flags & 1) : 2;
    t.samplerFlags |= static_cast<int32_t>(TextureWrap::samplerBits(flags));
    applySampler(t);
    t.byteSize = t.nameCount * computeTextureSize(this, format, width, height, 1);
    if (generating && !(flags & TextureFlags::Compressed))
        t.byteSize += static_cast<uint64_t>(static_cast<double>(t.byteSize) * 0.33333334f);
    *textureBytesCounter_ += t.byteSize;
    return allocate(textures_, freeTextures_, t);
}

uint32_t Device::createTexture3D(TextureTarget target, int32_t width, int32_t height, int32_t depth,
                                 TextureFormat format, uint32_t flags)
{
    if (!(caps_ & DeviceCaps::Textures3D))
        return 0;
    Texture t;
    t.target = TextureTarget::Texture3D;
    t.format = format;
    t.width = width;
    t.height = height;
    t.depth = depth;
    t.state = 1;
    t.nameCount = 1;
    t.flags = flags & ~(TextureFlags::Mipmapped | TextureFlags::GenerateMipmaps);
    int pixelFormat = 0, pixelType = 0;
    formatFor(format, t.internalFormat, pixelFormat, pixelType);
    t.names[0] = takeTextureName();
    t.samplerFlags = (flags & TextureFlags::Linear) ? static_cast<int32_t>(flags & 1) : 2;
    t.samplerFlags |= static_cast<int32_t>(TextureWrap::samplerBits(flags));
    glBindTexture(GL_TEXTURE_3D, t.names[0]);
    applySampler(t);
    t.byteSize = computeTextureSize(this, format, width, height, depth);
    *textureBytesCounter_ += t.byteSize;
    return allocate(textures_, freeTextures_, t);
}

void Device::markMipmapped(Texture& t)
{
    t.flags |= TextureFlags::Mipmapped;
    t.samplerFlags |= (t.flags & TextureFlags::Linear) ? 1 : 2;
    applySampler(t);
}

void Device::uploadTexture(uint32_t id, int32_t level, const void* data)
{
    Texture* tp = texture(id, "uploadTexture");
    if (!tp || level < 0 || level > 30)
        return;
    Texture& t = *tp;
    const int w = std::max(1, t.width >> level), h = std::max(1, t.height >> level);
    int internalFormat = 0, pixelFormat = 0, pixelType = 0;
    formatFor(t.format, internalFormat, pixelFormat, pixelType);
    const bool compressed = (t.flags & TextureFlags::Compressed) != 0;
    if (!isPowerOfTwo(w) || !isPowerOfTwo(h) || compressed ||
        ((t.internalFormat == GL_RGB || t.internalFormat == GL_LUMINANCE) && (w < 3 || h < 3))) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    const GLsizei levelBytes = static_cast<GLsizei>(computeTextureSize(this, t.format, w, h, 1));
    auto upload2D = [&](unsigned faceTarget) {
        if (compressed)
            glCompressedTexImage2D(faceTarget, level, t.internalFormat, w, h, 0, levelBytes, data);
        else
            glTexImage2D(faceTarget, level, t.internalFormat, w, h, 0, pixelFormat, pixelType, data);
    };
    if (t.target == TextureTarget::Texture2D) {
        glBindTexture(GL_TEXTURE_2D, t.names[0]);
        upload2D(GL_TEXTURE_2D);
        if (!compressed) {
            if (t.flags & TextureFlags::GenerateMipmaps) {
                markMipmapped(t);
                if (level == 0)
                    glGenerateMipmap(GL_TEXTURE_2D);
            } else if (level != 0) {
                markMipmapped(t);
            }
        }
    } else if (t.target == TextureTarget::Texture3D) {
        if (caps_ & DeviceCaps::Textures3D) {
            glBindTexture(GL_TEXTURE_3D, t.names[0]);
            glTexImage3D(GL_TEXTURE_3D, 0, t.internalFormat, t.width, t.height, t.depth, 0, pixelFormat, pixelType,
                         data);
        }
    } else if (t.target == TextureTarget::TextureCube) {
        if (t.uploadCounter > 5)
            t.uploadCounter = 0;
        glBindTexture(GL_TEXTURE_CUBE_MAP, t.names[0]);
        upload2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + t.uploadCounter);
        if (!compressed && t.uploadCounter == 5) {
            const bool generate = (t.flags & TextureFlags::GenerateMipmaps) && level == 0;
            if (generate || ((t.flags & TextureFlags::UploadedMips) && w == 1 && h == 1)) {
                markMipmapped(t);
                if (t.flags & TextureFlags::GenerateMipmaps)
                    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
            }
        }
        ++t.uploadCounter;
    } else {  // StereoPair: uploads alternate between the two textures
        if (t.uploadCounter > 1)
            t.uploadCounter = 0;
        glBindTexture(GL_TEXTURE_2D, t.names[t.uploadCounter]);
        upload2D(GL_TEXTURE_2D);
        if (!compressed) {
            const bool generate = (t.flags & TextureFlags::GenerateMipmaps) && level == 0;
            if (generate || ((t.flags & TextureFlags::UploadedMips) && w == 1 && h == 1)) {
                markMipmapped(t);
                if (t.flags & TextureFlags::GenerateMipmaps)
                    glGenerateMipmap(GL_TEXTURE_2D);
            }
        }
        ++t.uploadCounter;
    }
}

bool Device::fitsDevice(const char* operation, int32_t width, int32_t height)
{
    if (maxTargetSide_ <= 0 || (width <= maxTargetSide_ && height <= maxTargetSide_))
        return true;
    logError("%s: %d x %d pixels is larger than the device allows (%d pixels a side)", operation, width, height,
             maxTargetSide_);
    setPendingError(GL_INVALID_VALUE);
    return false;
}

void Device::resizeTexture(uint32_t id, int32_t width, int32_t height)
{
    if (!fitsDevice("resizeTexture", width, height))
        return;
    if (Texture* t = texture(id, "resizeTexture")) {
        t->width = width;
        t->height = height;
    }
}

void Device::updateTextureRegion(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const void* data)
{
    Texture* tp = texture(id, "updateTextureRegion");
    if (!tp || tp->target == TextureTarget::StereoPair || tp->target == TextureTarget::Texture3D)
        return;
    Texture& t = *tp;
    int internalFormat = 0, pixelFormat = 0, pixelType = 0;
    formatFor(t.format, internalFormat, pixelFormat, pixelType);
    const bool compressed = (t.flags & TextureFlags::Compressed) != 0;
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height) || compressed ||
        (t.internalFormat == GL_RGB && (width < 3 || height < 3))) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    glBindTexture(glTarget(t), t.names[0]);
    auto update2D = [&](unsigned faceTarget) {
        if (compressed)
            glCompressedTexSubImage2D(faceTarget, level, x, y, width, height, pixelFormat,
                                      static_cast<GLsizei>(computeTextureSize(this, t.format, width, height, 1)),
                                      data);
        else
            glTexSubImage2D(faceTarget, level, x, y, width, height, pixelFormat, pixelType, data);
    };
    if (t.target == TextureTarget::Texture2D) {
        update2D(GL_TEXTURE_2D);
    } else {
        if (t.uploadCounter >= 6)
            t.uploadCounter = 0;
        update2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + t.uploadCounter);
        if (!compressed && t.uploadCounter == 5 && level == 0 && (t.flags & TextureFlags::GenerateMipmaps))
            t.flags |= TextureFlags::Mipmapped;
        ++t.uploadCounter;
    }
}

void Device::setTextureNativeHandle(uint32_t id, uint64_t handle)
{
    if (Texture* t = texture(id, "setTextureNativeHandle")) {
        t->names[0] = static_cast<unsigned>(handle);
        t->state |= 2;
    }
}

void Device::generateMipmaps(uint32_t id)
{
    if (Texture* t = texture(id, "generateMipmaps")) {
        glBindTexture(glTarget(*t), t->names[0]);
        glGenerateMipmap(glTarget(*t));
    }
}

void Device::destroyTexture(uint32_t id)
{
    if (id == 0 || id > textures_.size() || !(textures_[id - 1].state & 1))
        return;
    Texture& t = textures_[id - 1];
    t.state = 0;
    glDeleteTextures(t.nameCount, t.names);
    *textureBytesCounter_ -= t.byteSize;
    for (int unit = 0; unit < kMaxTextureUnits; ++unit)
        if (units_[unit].texture == id) {
            units_[unit] = {0, -1};
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(glTarget(t), 0);
        }
    t = Texture{};
    freeTextures_.push_back(id - 1);
}

uint64_t Device::getTextureNativeHandle(uint32_t id)
{
    const Texture* t = texture(id, "getTextureNativeHandle");
    return t ? t->names[0] : 0;
}

int32_t Device::getTextureWidth(uint32_t id)
{
    const Texture* t = texture(id, "getTextureWidth");
    return t ? t->width : 0;
}

int32_t Device::getTextureHeight(uint32_t id)
{
    const Texture* t = texture(id, "getTextureHeight");
    return t ? t->height : 0;
}

TextureFormat Device::getTextureFormat(uint32_t id)
{
    const Texture* t = texture(id, "getTextureFormat");
    return t ? t->format : TextureFormat::Invalid;
}

// ---------------------------------------------------------- frame buffers ---

void Device::checkFrameBufferStatus()
{
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    const char* name = nullptr;
    switch (status) {
    case GL_FRAMEBUFFER_COMPLETE: return;
    case GL_FRAMEBUFFER_UNDEFINED: name = "GL_FRAMEBUFFER_UNDEFINED"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: name = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER: name = "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER: name = "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER"; break;
    case GL_FRAMEBUFFER_UNSUPPORTED: name = "GL_FRAMEBUFFER_UNSUPPORTED"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: name = "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE"; break;
    case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS: name = "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS"; break;
    default: name = "GL_FRAMEBUFFER_<UNKNOWN>"; break;
    }
    logInfo("%s", name);
}

void Device::attachColor(FrameBuffer& fb, Texture& t)
{
    int internalFormat = 0, pixelFormat = 0, pixelType = 0;
    formatFor(t.format, internalFormat, pixelFormat, pixelType);
    glBindTexture(glTarget(t), t.names[0]);
    const bool cube = t.target == TextureTarget::TextureCube;
    if (!(t.state & 2)) {
        if (cube)
            for (int face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, t.internalFormat, t.width, t.height, 0,
                             pixelFormat, pixelType, nullptr);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, t.internalFormat, t.width, t.height, 0, pixelFormat, pixelType, nullptr);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D,
                           t.names[0], 0);
    t.byteSize = computeTextureSize(this, t.format, t.width, t.height, 1);
    (void)fb;
}

void Device::attachDepth(FrameBuffer& fb, Texture& t)
{
    int internalFormat = 0, pixelFormat = 0, pixelType = 0;
    formatFor(t.format, internalFormat, pixelFormat, pixelType);
    glBindTexture(glTarget(t), t.names[0]);
    const bool cube = t.target == TextureTarget::TextureCube;
    if (!(t.state & 2)) {
        if (cube)
            for (int face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, t.internalFormat, t.width, t.height, 0,
                             pixelFormat, pixelType, nullptr);
        else
            glTexImage2D(GL_TEXTURE_2D, 0, t.internalFormat, t.width, t.height, 0, pixelFormat, pixelType, nullptr);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                           cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D, t.names[0], 0);
    t.byteSize = computeTextureSize(this, t.format, t.width, t.height, 1);
    if (!cube)
        t.samplerFlags = -1;
    (void)fb;
}

namespace {
void nearestClamp(unsigned target)
{
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}
} // namespace

uint32_t Device::createFrameBuffer(uint32_t colorTexture, uint32_t depthTexture, uint32_t flags)
{
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    FrameBuffer fb;
    fb.live = true;
    fb.flags = flags;
    if (colorTexture || depthTexture) {
        Texture* color = colorTexture ? texture(colorTexture, "createFrameBuffer") : nullptr;
        Texture* depth = depthTexture ? texture(depthTexture, "createFrameBuffer") : nullptr;
        if ((colorTexture && !color) || (depthTexture && !depth))
            return 0;
        glGenFramebuffers(1, &fb.name);
        glBindFramebuffer(GL_FRAMEBUFFER, fb.name);
        if (color) {
            attachColor(fb, *color);
            applySampler(*color);
            fb.colorTexture = colorTexture;
            fb.width = color->width;
            fb.height = color->height;
        } else {
            glDrawBuffer(GL_NONE);
        }
        if (depth) {
            attachDepth(fb, *depth);
            nearestClamp(glTarget(*depth));
            fb.depthTexture = depthTexture;
            fb.width = depth->width;
            fb.height = depth->height;
        } else if (flags & FrameBufferFlags::DepthStencilRenderbuffer) {
            glGenRenderbuffers(1, &fb.depthRenderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, fb.depthRenderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, fb.width, fb.height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      fb.depthRenderbuffer);
        }
        checkFrameBufferStatus();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
    } else {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        fb.name = static_cast<unsigned>(bound);
        fb.width = viewport[2];
        fb.height = viewport[3];
        if (bound == 0) {
            glGenRenderbuffers(1, &fb.depthRenderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, fb.depthRenderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, fb.width, fb.height);
            glGenRenderbuffers(1, &fb.colorRenderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, fb.colorRenderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, fb.width, fb.height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      fb.depthRenderbuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fb.colorRenderbuffer);
        }
    }
    return allocate(frameBuffers_, freeFrameBuffers_, fb);
}

void Device::resizeFrameBuffer(uint32_t id, int32_t width, int32_t height, bool keepBinding)
{
    FrameBuffer* fbp = frameBuffer(id, "resizeFrameBuffer");
    if (!fbp || !fitsDevice("resizeFrameBuffer", width, height))
        return;
    FrameBuffer& fb = *fbp;
    fb.flags |= FrameBufferFlags::Used;
    if (fb.width == width && fb.height == height)
        return;
    fb.width = width;
    fb.height = height;
    if (!fb.colorTexture && !fb.depthTexture)
        return;
    GLint remembered = 0;
    if (!keepBinding)
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &remembered);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.name);
    if (Texture* color = fb.colorTexture ? texture(fb.colorTexture, "resizeFrameBuffer") : nullptr) {
        *textureBytesCounter_ -= color->byteSize;
        color->width = width;
        color->height = height;
        attachColor(fb, *color);
        *textureBytesCounter_ += color->byteSize;
        applySampler(*color);
    }
    if (Texture* depth = fb.depthTexture ? texture(fb.depthTexture, "resizeFrameBuffer") : nullptr) {
        *textureBytesCounter_ -= depth->byteSize;
        depth->width = width;
        depth->height = height;
        attachDepth(fb, *depth);
        *textureBytesCounter_ += depth->byteSize;
        nearestClamp(glTarget(*depth));
    } else if (fb.flags & FrameBufferFlags::DepthStencilRenderbuffer) {
        glBindRenderbuffer(GL_RENDERBUFFER, fb.depthRenderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, fb.depthRenderbuffer);
    }
    checkFrameBufferStatus();
    if (width == 64 && height == 64) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    if (!keepBinding)
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(remembered));
}

void Device::setFrameBufferCubeFace(uint32_t id, int face)
{
    FrameBuffer* fb = frameBuffer(id, "setFrameBufferCubeFace");
    if (!fb || !fb->depthTexture || face < 0 || face > 5)
        return;
    const Texture* color = fb->colorTexture ? texture(fb->colorTexture, "setFrameBufferCubeFace") : nullptr;
    const Texture* depth = texture(fb->depthTexture, "setFrameBufferCubeFace");
    if (color && color->target == TextureTarget::TextureCube)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                               color->names[0], 0);
    if (depth && depth->target == TextureTarget::TextureCube)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face,
                               depth->names[0], 0);
}

void Device::destroyFrameBuffer(uint32_t id)
{
    if (id == 0)
        return;
    FrameBuffer* fbp = frameBuffer(id, "destroyFrameBuffer");
    if (!fbp)
        return;
    FrameBuffer& fb = *fbp;
    if (fb.colorTexture || fb.depthTexture) {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        if (static_cast<unsigned>(bound) == fb.name)
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (fb.flags & FrameBufferFlags::DepthStencilRenderbuffer)
            glDeleteRenderbuffers(1, &fb.depthRenderbuffer);
        glDeleteFramebuffers(1, &fb.name);
    } else {
        // Renderbuffers made for a wrapped default frame buffer are ours.
        if (fb.depthRenderbuffer)
            glDeleteRenderbuffers(1, &fb.depthRenderbuffer);
        if (fb.colorRenderbuffer)
            glDeleteRenderbuffers(1, &fb.colorRenderbuffer);
    }
    fb = FrameBuffer{};
    freeFrameBuffers_.push_back(id - 1);
}

void Device::bindFrameBuffer(uint32_t id, int32_t, int32_t)
{
    if (id == 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    if (FrameBuffer* fb = frameBuffer(id, "bindFrameBuffer"))
        glBindFramebuffer(GL_FRAMEBUFFER, fb->name);
}

void Device::bindReadFrameBuffer(uint32_t id)
{
    if (id == 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return;
    }
    if (FrameBuffer* fb = frameBuffer(id, "bindReadFrameBuffer"))
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb->name);
}

uint32_t Device::getFrameBufferFlags(uint32_t id)
{
    if (id == 0)
        return 0;
    const FrameBuffer* fb = frameBuffer(id, "getFrameBufferFlags");
    return fb ? fb->flags : 0;
}

void Device::setFrameBufferFlags(uint32_t id, uint32_t flags)
{
    if (id == 0)
        return;
    if (FrameBuffer* fb = frameBuffer(id, "setFrameBufferFlags"))
        fb->flags = flags;
}

int32_t Device::getFrameBufferWidth(uint32_t id)
{
    if (id == 0) {
        logWarning("Width of default fbo on OpenGL is undefined.");
        return 1;
    }
    const FrameBuffer* fb = frameBuffer(id, "getFrameBufferWidth");
    return fb ? fb->width : 0;
}

int32_t Device::getFrameBufferHeight(uint32_t id)
{
    if (id == 0) {
        logWarning("Height of default fbo on OpenGL is undefined.");
        return 1;
    }
    const FrameBuffer* fb = frameBuffer(id, "getFrameBufferHeight");
    return fb ? fb->height : 0;
}

uint32_t Device::getFrameBufferDepthTexture(uint32_t id)
{
    if (id == 0)
        return 0;
    const FrameBuffer* fb = frameBuffer(id, "getFrameBufferDepthTexture");
    if (!fb || (fb->flags & FrameBufferFlags::DepthStencilRenderbuffer))
        return 0;
    return fb->depthTexture;
}

uint32_t Device::getFrameBufferColorTexture(uint32_t id)
{
    if (id == 0)
        return 0;
    const FrameBuffer* fb = frameBuffer(id, "getFrameBufferColorTexture");
    return fb ? fb->colorTexture : 0;
}

uint32_t Device::findFrameBuffer(uint64_t handle)
{
    for (size_t i = 0; i < frameBuffers_.size(); ++i)
        if (frameBuffers_[i].live && frameBuffers_[i].name == handle)
            return static_cast<uint32_t>(i + 1);
    return 0;
}

void Device::blitFBOColor(uint32_t source, uint32_t destination, int sx0, int sy0, int sx1, int sy1, int dx0,
                          int dy0, int dx1, int dy1)
{
    const FrameBuffer* s = source ? frameBuffer(source, "blitFBOColor") : nullptr;
    const FrameBuffer* d = destination ? frameBuffer(destination, "blitFBOColor") : nullptr;
    if ((source && !s) || (destination && !d))
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d ? d->name : 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s ? s->name : 0);
    glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void Device::blitFBODepth(uint32_t source, uint32_t destination)
{
    const FrameBuffer* s = source ? frameBuffer(source, "blitFBODepth") : nullptr;
    const FrameBuffer* d = destination ? frameBuffer(destination, "blitFBODepth") : nullptr;
    if ((source && !s) || (destination && !d))
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d ? d->name : 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s ? s->name : 0);
    int w = 0, h = 0;
    if (s) {
        w = s->width;
        h = s->height;
    } else {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        w = viewport[2];
        h = viewport[3];
    }
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

} // namespace OGL20
} // namespace RenderCore
} // namespace Tarv
