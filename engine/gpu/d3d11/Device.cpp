#include "d3d11/DeviceRecords.h"
#include "RenderCore/TextureWrap.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {

namespace {

template <class T>
void releaseCom(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// The DXGI format of an engine texture format and its bytes per texel (for
// block formats per 4x4 block).
bool dxgiFormat(TextureFormat format, DXGI_FORMAT& dxgi, int32_t& bytes)
{
    switch (format) {
    case TextureFormat::RGBA8:
    case TextureFormat::BGR8: dxgi = DXGI_FORMAT_R8G8B8A8_UNORM; bytes = 4; return true;
    case TextureFormat::RGB565: dxgi = DXGI_FORMAT_B5G6R5_UNORM; bytes = 2; return true;
    case TextureFormat::DXT1:
    case TextureFormat::DXT1A: dxgi = DXGI_FORMAT_BC1_UNORM; bytes = 8; return true;
    case TextureFormat::RGBA16F: dxgi = DXGI_FORMAT_R16G16B16A16_FLOAT; bytes = 8; return true;
    case TextureFormat::RGBA32F: dxgi = DXGI_FORMAT_R32G32B32A32_FLOAT; bytes = 16; return true;
    case TextureFormat::DepthStencil: dxgi = DXGI_FORMAT_R24G8_TYPELESS; bytes = 1; return true;
    case TextureFormat::Alpha: dxgi = DXGI_FORMAT_A8_UNORM; bytes = 1; return true;
    case TextureFormat::RGB16:
    case TextureFormat::RGBA16: dxgi = DXGI_FORMAT_R16G16B16A16_UNORM; bytes = 8; return true;
    case TextureFormat::RGBA4444: dxgi = DXGI_FORMAT_B4G4R4A4_UNORM; bytes = 2; return true;
    case TextureFormat::Luminance8: dxgi = DXGI_FORMAT_R8_UNORM; bytes = 1; return true;
    case TextureFormat::Luminance16: dxgi = DXGI_FORMAT_R16_UNORM; bytes = 2; return true;
    case TextureFormat::RG8: dxgi = DXGI_FORMAT_R8G8_UNORM; bytes = 2; return true;
    case TextureFormat::R32F: dxgi = DXGI_FORMAT_R32_FLOAT; bytes = 4; return true;
    case TextureFormat::R16F: dxgi = DXGI_FORMAT_R16_FLOAT; bytes = 2; return true;
    case TextureFormat::RGB32F: dxgi = DXGI_FORMAT_R32G32B32_FLOAT; bytes = 12; return true;
    default: return false;
    }
}

int32_t rowPitchOf(TextureFormat format, int32_t bytes, int32_t width)
{
    return format == TextureFormat::DXT1 || format == TextureFormat::DXT1A ? bytes * (width / 4) : bytes * width;
}

uint32_t fullChain(int32_t w, int32_t h)
{
    uint32_t levels = 1;
    for (int32_t m = std::max(w, h); m > 1; m >>= 1)
        ++levels;
    return levels;
}

D3D11_TEXTURE_ADDRESS_MODE wrapMode(uint32_t bits)
{
    switch (bits & 3) {
    case 1: return D3D11_TEXTURE_ADDRESS_WRAP;
    case 2: return D3D11_TEXTURE_ADDRESS_BORDER;
    case 3: return D3D11_TEXTURE_ADDRESS_MIRROR;
    default: return D3D11_TEXTURE_ADDRESS_CLAMP;
    }
}

D3D11_FILTER modeFilter(uint16_t mode)
{
    int n = 0;
    for (int bit = 4; bit >= 0; --bit)
        if (mode & (1 << bit)) {
            n = bit + 1;
            break;
        }
    static const D3D11_FILTER nearest[6] = {
        D3D11_FILTER_MIN_MAG_MIP_POINT,         D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT,
        D3D11_FILTER_MIN_MAG_MIP_POINT,         D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT,
        D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR,  D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR};
    static const D3D11_FILTER linear[6] = {
        D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
        D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
        D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR,       D3D11_FILTER_MIN_MAG_MIP_LINEAR};
    return (mode & 0x40) ? linear[n] : nearest[n];
}

// The first sampler flags of a texture from its creation flags.
uint32_t initialSamplerFlags(uint32_t creation, bool threeD)
{
    uint32_t flags = TextureWrap::samplerBits(creation);
    if (threeD)
        return flags | ((creation & TextureFlags::Linear) ? 0 : 2);
    return flags | ((creation & TextureFlags::Linear) ? (creation & TextureFlags::Mipmapped) : 2);
}

// Cube faces arrive through successive uploads; the face counter is shared
// by the whole process.
int gCubeFace = 0;

} // namespace

uint32_t uniformSize(UniformType type, int64_t count)
{
    static const uint32_t kBytes[] = {4, 8, 12, 16, 64, 36, 4, 4, 16};
    const int t = static_cast<int>(type);
    if (t < 0 || t > 8 || count <= 0)
        return 0;
    return static_cast<uint32_t>(kBytes[t] * count);
}

// ------------------------------------------------------------- life cycle ---

Device::Device()
{
    inputLayouts_.reserve(32);
}

Device::~Device()
{
    if (context_) {
        context_->OMSetDepthStencilState(nullptr, 0);
        context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
        context_->RSSetState(nullptr);
        context_->IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0);
        context_->IASetInputLayout(nullptr);
        ID3D11Buffer* noBuffers[32] = {};
        const UINT zeros[32] = {};
        context_->IASetVertexBuffers(0, 32, noBuffers, zeros, zeros);
        ID3D11SamplerState* noSamplers[16] = {};
        context_->PSSetSamplers(0, 16, noSamplers);
        ID3D11ShaderResourceView* noViews[128] = {};
        context_->PSSetShaderResources(0, 128, noViews);
        context_->VSSetConstantBuffers(0, 14, noBuffers);
        context_->VSSetShader(nullptr, nullptr, 0);
        context_->PSSetShader(nullptr, nullptr, 0);
        context_->DSSetShader(nullptr, nullptr, 0);
        context_->HSSetShader(nullptr, nullptr, 0);
    }
    if (clearProgram_)
        destroyShader(clearProgram_);
    clearProgram_ = 0;
    blendState_ = nullptr;
    depthStencilState_ = nullptr;
    rasterizerState_ = nullptr;
    for (auto& e : blendStates_)
        releaseCom(e.second);
    for (auto& e : depthStencilStates_)
        releaseCom(e.second);
    for (auto& e : rasterizerStates_)
        releaseCom(e.second);
    blendStates_.clear();
    depthStencilStates_.clear();
    rasterizerStates_.clear();

    // The line buffer is not a leak: it goes with the device.
    const uint32_t lineBuffer = lineBufferOwner_ == this ? lineBuffer_ : 0;
    const std::vector<uint32_t> programs = programs_.live();
    for (uint32_t id : programs)
        destroyShader(static_cast<int32_t>(id));
    if (!programs.empty())
        logWarning("Freed %zd leaked shader objects on delete.", programs.size());
    size_t leakedBuffers = 0;
    for (uint32_t id : buffers_.live())
        if (id != lineBuffer) {
            destroyBuffer(id);
            ++leakedBuffers;
        }
    if (leakedBuffers)
        logWarning("Freed %zd leaked buffer objects on delete.", leakedBuffers);
    const std::vector<uint32_t> textures = textures_.live();
    for (uint32_t id : textures) {
        TextureObject& t = *textures_.get(id);
        releaseTexture(t);
        textures_.free(id);
    }
    if (!textures.empty())
        logWarning("Freed %zd leaked texture objects on delete.", textures.size());
    for (uint32_t id : frameBuffers_.live()) {
        FrameBufferObject& f = *frameBuffers_.get(id);
        releaseCom(f.target);
        releaseCom(f.depthTarget);
    }
    for (auto& map : inputLayouts_)
        for (auto& e : map)
            releaseCom(e.second);
    inputLayouts_.clear();
    if (context_) {
        context_->ClearState();
        context_->Flush();
    }
    if (lineBuffer)
        destroyBuffer(lineBuffer);
    lineBuffer_ = 0;
}

bool Device::attachHost(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11RenderTargetView* target,
                        ID3D11DepthStencilView* depthTarget)
{
    device_ = device;
    context_ = context;
    hostTarget_ = target;
    hostDepthTarget_ = depthTarget;
    initialize();
    syncHostViewport();
    return true;
}

bool Device::setHostTargets(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depthTarget)
{
    hostTarget_ = target;
    hostDepthTarget_ = depthTarget;
    syncHostViewport();
    return true;
}

bool Device::initialize()
{
    std::fill(std::begin(workarounds_), std::end(workarounds_), false);
    IDXGIDevice* dxgi = nullptr;
    if (device_ && SUCCEEDED(device_->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgi)))) {
        IDXGIAdapter* adapter = nullptr;
        if (SUCCEEDED(dxgi->GetAdapter(&adapter))) {
            DXGI_ADAPTER_DESC desc{};
            if (SUCCEEDED(adapter->GetDesc(&desc))) {
                workarounds_[1] = desc.VendorId == 0x8086 && desc.DeviceId == 0x0A16;
                workarounds_[3] = desc.VendorId == 0x10DE;
            }
            adapter->Release();
        }
        dxgi->Release();
    }
    featureLevel_ = 2;
    caps_ |= DeviceCaps::Direct3D | DeviceCaps::Instancing | DeviceCaps::DepthStencilTextures |
             DeviceCaps::NonPowerOfTwo | DeviceCaps::DepthTextures | DeviceCaps::FloatTextures |
             DeviceCaps::FloatColorBuffers | DeviceCaps::ShaderTextureLod | DeviceCaps::FragmentDepth |
             DeviceCaps::IntegerAttributes | DeviceCaps::FeatureLevel3A | DeviceCaps::FeatureLevel3B |
             DeviceCaps::Direct3DFeature;
    D3D11_FEATURE_DATA_D3D11_OPTIONS3 options{};
    vpAndRtArrayIndex_ = device_ &&
                         SUCCEEDED(device_->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS3, &options, sizeof(options))) &&
                         options.VPAndRTArrayIndexFromAnyShaderFeedingRasterizer != 0;
    blendKey_ = depthStencilKey_ = rasterizerKey_ = 0;
    defaultFrameBuffer_ = frameBuffers_.add(FrameBufferObject());
    currentFrameBuffer_ = defaultFrameBuffer_;
    if (lineBuffer_ && lineBufferOwner_)
        lineBufferOwner_->destroyBuffer(lineBuffer_);
    lineBuffer_ = createUniformBuffer(20);
    lineBufferOwner_ = this;
    return true;
}

void Device::syncHostViewport()
{
    UINT count = 1;
    D3D11_VIEWPORT vp{};
    int32_t w = 640, h = 480;
    if (context_) {
        context_->RSGetViewports(&count, &vp);
        if (count > 0) {
            w = static_cast<int32_t>(vp.Width);
            h = static_cast<int32_t>(vp.Height);
        }
    }
    viewport_[0] = scissor_[0] = 0;
    viewport_[1] = scissor_[1] = 0;
    viewport_[2] = scissor_[2] = w;
    viewport_[3] = scissor_[3] = h;
    if (FrameBufferObject* f = frameBuffers_.get(defaultFrameBuffer_)) {
        f->width = w;
        f->height = h;
    }
    setFrameBuffer(defaultFrameBuffer_);
    dirty_ |= DirtyFlags::Viewport | DirtyFlags::Scissor;
}

bool Device::hasWorkaround(int kind)
{
    if (kind < 0 || kind > 5)
        return false;
    if (kind == 3 && workarounds_[3])
        ieeeStrictNext_ = true;
    return workarounds_[kind];
}

Device::TextureObject* Device::liveTexture(uint32_t id)
{
    TextureObject* t = textures_.get(id);
    if (!t && id != 0)
        setPendingError(E_INVALIDARG);
    return t;
}

Device::FrameBufferObject* Device::liveFrameBuffer(uint32_t id)
{
    FrameBufferObject* f = frameBuffers_.get(id);
    if (!f && id != 0)
        setPendingError(E_INVALIDARG);
    return f;
}

bool Device::succeeded(int32_t result)
{
    if (SUCCEEDED(result))
        return true;
    setPendingError(result);
    return false;
}

// ---------------------------------------------------------------- buffers ---

bool Device::createBufferObject(BufferObject& b, const void* data)
{
    D3D11_BUFFER_DESC desc = {b.length, D3D11_USAGE_DEFAULT, static_cast<UINT>(b.kind), 0, 0, 0};
    D3D11_SUBRESOURCE_DATA initial = {nullptr, 0, 0};
    if (b.usage == 1) {
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        b.cpuCopy.assign(b.length, 0);
        if (data) {
            std::memcpy(b.cpuCopy.data(), data, b.length);
            initial.pSysMem = b.cpuCopy.data();
        }
    } else if (b.usage == 0) {
        if (!data)
            return true;
        if (b.created) {
            logWarning("Trying to update static vertex buffer multiple times. Results are undefined.");
            return true;
        }
        desc.Usage = D3D11_USAGE_IMMUTABLE;
        initial.pSysMem = data;
    } else {
        logWarning("Unknown buffer type %d", b.usage);
        setPendingError(E_INVALIDARG);
        return false;
    }
    if (!device_ || !succeeded(device_->CreateBuffer(&desc, initial.pSysMem ? &initial : nullptr, &b.buffer)))
        return false;
    *bufferBytesCounter_ += b.length;
    b.created = true;
    return true;
}

uint32_t Device::makeBuffer(int32_t kind, uint32_t size, const void* data, bool dynamic)
{
    BufferObject b;
    b.kind = kind;
    b.usage = dynamic ? 1 : 0;
    b.length = size;
    if (!createBufferObject(b, data))
        return 0;
    return buffers_.add(std::move(b));
}

uint32_t Device::createVertexBuffer(uint32_t size, const void* data, bool dynamic)
{
    return makeBuffer(D3D11_BIND_VERTEX_BUFFER, size, data, dynamic);
}

uint32_t Device::createIndexBuffer(uint32_t size, const void* data, bool dynamic)
{
    return makeBuffer(D3D11_BIND_INDEX_BUFFER, size, data, dynamic);
}

void Device::updateBuffer(uint32_t id, uint32_t offset, uint32_t size, const void* data)
{
    BufferObject* b = buffers_.get(id);
    if (!b || !data)
        return;
    if (b->created) {
        if (b->usage == 1) {
            if (uint64_t(offset) + size > b->length) {
                logWarning("updateBuffer: %u bytes at %u run past the buffer's %u", size, offset, b->length);
                return;
            }
            std::memcpy(b->cpuCopy.data() + offset, data, size);
            D3D11_MAPPED_SUBRESOURCE mapped{};
            if (SUCCEEDED(context_->Map(b->buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
                std::memcpy(mapped.pData, b->cpuCopy.data(), b->length);
                context_->Unmap(b->buffer, 0);
            }
        } else if (b->usage == 0) {
            logWarning("Trying to repeatedly update STATIC buffer.");
        } else {
            logWarning("Unhandled buffer type %d", b->kind);
        }
        return;
    }
    if (b->usage == 0) {
        if (offset != 0 || size != b->length)
            logWarning("Trying partially init STATIC buffer.");
        b->length = size;
        createBufferObject(*b, data);
    } else {
        logWarning("Buffer is in invalid state for updateBufferData.");
    }
}

void Device::destroyBuffer(uint32_t id)
{
    if (id == 0)
        return;
    BufferObject* b = buffers_.get(id);
    if (!b) {
        logWarning("Freeing already freed buffer object %d", static_cast<int>(id));
        return;
    }
    releaseCom(b->buffer);
    if (b->created)
        *bufferBytesCounter_ -= b->length;
    buffers_.free(id);
}

uint32_t Device::createUniformBuffer(uint32_t size)
{
    BufferObject b;
    b.kind = D3D11_BIND_CONSTANT_BUFFER;
    b.length = (size + 15u) & ~15u;
    D3D11_BUFFER_DESC desc = {b.length, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    if (!device_)
        return 0;
    if (b.length == 0) {
        setPendingError(E_INVALIDARG);
        return 0;
    }
    if (!succeeded(device_->CreateBuffer(&desc, nullptr, &b.buffer)))
        return 0;
    b.created = true;
    *bufferBytesCounter_ += b.length;
    return buffers_.add(std::move(b));
}

void Device::updateUniformBuffer(uint32_t id, const void* data)
{
    BufferObject* b = buffers_.get(id);
    if (!b || b->kind != D3D11_BIND_CONSTANT_BUFFER || !data)
        return;
    context_->UpdateSubresource(b->buffer, 0, nullptr, data, 0, 0);
}

// --------------------------------------------------------------- textures ---

void Device::buildSampler(TextureObject& t)
{
    D3D11_SAMPLER_DESC d{};
    const uint32_t f = t.samplerFlags;
    d.MaxAnisotropy = 1;
    if (t.creationFlags & TextureFlags::ExplicitFilter) {
        d.Filter = modeFilter(t.samplerMode);
    } else if (f & SamplerFlags::AnisotropyMask) {
        d.Filter = D3D11_FILTER_ANISOTROPIC;
        d.MaxAnisotropy = (f & 0x20) ? 16 : (f & 0x10) ? 8 : (f & 0x08) ? 4 : 2;
    } else {
        switch (f & SamplerFlags::FilterMask) {
        case 0: d.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT; break;
        case 1: d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR; break;
        default: d.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT; break;
        }
    }
    d.AddressU = wrapMode(f >> SamplerFlags::WrapSShift);
    d.AddressV = wrapMode(f >> SamplerFlags::WrapTShift);
    d.AddressW = wrapMode(f >> SamplerFlags::WrapRShift);
    d.MaxLOD = FLT_MAX;
    ID3D11SamplerState* sampler = nullptr;
    if (device_)
        device_->CreateSamplerState(&d, &sampler);
    releaseCom(t.sampler);
    t.sampler = sampler;
}

void Device::releaseTexture(TextureObject& t)
{
    releaseCom(t.sampler);
    releaseCom(t.view);
    releaseCom(t.resource);
    *textureBytesCounter_ -= static_cast<uint64_t>(t.memory);
}

uint32_t Device::createTexture(TextureTarget target, int32_t width, int32_t height, TextureFormat format,
                               uint32_t flags, uint16_t samplerMode)
{
    if (target == TextureTarget::StereoPair) {
        logWarning("DX11 createTexture: Stereo textures not supported (yet).");
        target = TextureTarget::Texture2D;
    }
    TextureObject t;
    int32_t bytes = 0;
    if (!device_)
        return 0;
    if (!dxgiFormat(format, t.dxgiFormat, bytes) || width <= 0 || height <= 0) {
        setPendingError(E_INVALIDARG);
        return 0;
    }
    UINT support = 0;
    device_->CheckFormatSupport(t.dxgiFormat, &support);
    uint32_t counted = flags;
    if ((flags & TextureFlags::UploadedMips) || !(support & D3D11_FORMAT_SUPPORT_MIP_AUTOGEN))
        counted &= ~TextureFlags::GenerateMipmaps;
    const bool generate = (counted & 0x19) == TextureFlags::GenerateMipmaps;
    t.creationFlags = flags;
    if (format == TextureFormat::DXT1 || format == TextureFormat::DXT1A)
        t.creationFlags |= TextureFlags::Compressed;
    const bool cube = target == TextureTarget::TextureCube;
    D3D11_TEXTURE2D_DESC desc = {static_cast<UINT>(width), static_cast<UINT>(height), 1, cube ? 6u : 1u,
                                 t.dxgiFormat, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0,
                                 cube ? static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u};
    if (format == TextureFormat::DepthStencil) {
        desc.BindFlags = D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE;
    } else if (generate) {
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        desc.MiscFlags |= D3D11_RESOURCE_MISC_GENERATE_MIPS;
    } else {
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        if (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET)
            desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
    }
    if (generate || (flags & TextureFlags::UploadedMips)) {
        desc.MipLevels = 0;
        t.creationFlags |= TextureFlags::Mipmapped;
    }
    ID3D11Texture2D* texture = nullptr;
    if (!succeeded(device_->CreateTexture2D(&desc, nullptr, &texture)))
        return 0;
    t.resource = texture;
    t.mipCount = desc.MipLevels ? 1 : fullChain(width, height);
    t.bindFlags = desc.BindFlags;
    t.miscFlags = desc.MiscFlags;
    t.generatesMips = generate;
    t.viewFormat = format == TextureFormat::DepthStencil ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : t.dxgiFormat;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = t.viewFormat;
    view.ViewDimension = cube ? D3D11_SRV_DIMENSION_TEXTURECUBE : D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MostDetailedMip = 0;
    view.Texture2D.MipLevels = (t.creationFlags & TextureFlags::Mipmapped) ? UINT(-1) : 1;
    if (!succeeded(device_->CreateShaderResourceView(t.resource, &view, &t.view))) {
        releaseCom(t.resource);
        return 0;
    }
    t.target = static_cast<int32_t>(target);
    t.format = format;
    t.width = width;
    t.height = height;
    t.rowPitch = rowPitchOf(format, bytes, width);
    t.samplerMode = samplerMode;
    t.samplerFlags = initialSamplerFlags(t.creationFlags, false);
    buildSampler(t);
    uint64_t memory = computeTextureSize(this, format, width, height, 1);
    if ((t.creationFlags & TextureFlags::Mipmapped) && !(t.creationFlags & TextureFlags::Compressed))
        memory += static_cast<uint64_t>(static_cast<float>(memory) * 0.33333334f);
    t.memory = static_cast<int32_t>(std::min<uint64_t>(memory, INT32_MAX));
    *textureBytesCounter_ += static_cast<uint64_t>(t.memory);
    return textures_.add(std::move(t));
}

uint32_t Device::createTexture3D(TextureTarget target, int32_t width, int32_t height, int32_t depth,
                                 TextureFormat format, uint32_t flags)
{
    if (target != TextureTarget::Texture3D)
        return 0;
    if (flags & 0x49)
        logWarning("Mipmaps not supported on 3D textures.");
    TextureObject t;
    int32_t bytes = 0;
    if (!device_)
        return 0;
    if (!dxgiFormat(format, t.dxgiFormat, bytes) || width <= 0 || height <= 0 || depth <= 0) {
        setPendingError(E_INVALIDARG);
        return 0;
    }
    D3D11_TEXTURE3D_DESC desc = {static_cast<UINT>(width), static_cast<UINT>(height), static_cast<UINT>(depth), 1,
                                 t.dxgiFormat, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture3D* texture = nullptr;
    if (!succeeded(device_->CreateTexture3D(&desc, nullptr, &texture)))
        return 0;
    t.resource = texture;
    t.viewFormat = t.dxgiFormat;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = t.viewFormat;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    view.Texture3D.MipLevels = 1;
    if (!succeeded(device_->CreateShaderResourceView(t.resource, &view, &t.view))) {
        releaseCom(t.resource);
        return 0;
    }
    t.target = static_cast<int32_t>(target);
    t.format = format;
    t.width = width;
    t.height = height;
    t.depth = depth;
    t.rowPitch = rowPitchOf(format, bytes, width);
    t.creationFlags = flags;
    t.samplerFlags = initialSamplerFlags(flags, true);
    buildSampler(t);
    const uint64_t memory = computeTextureSize(this, format, width, height, 1) * static_cast<uint64_t>(depth);
    t.memory = static_cast<int32_t>(std::min<uint64_t>(memory, INT32_MAX));
    *textureBytesCounter_ += static_cast<uint64_t>(t.memory);
    return textures_.add(std::move(t));
}

namespace {

// Texels as the Direct3D format holds them: three channels widened to four,
// 4444 rotated into the B4G4R4A4 layout. Null when nothing changes.
std::vector<uint8_t> convertTexels(TextureFormat format, const void* data, int32_t width, int32_t height)
{
    std::vector<uint8_t> out;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (format == TextureFormat::BGR8) {
        const uint8_t* in = static_cast<const uint8_t*>(data);
        out.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&out[i * 4], in + i * 3, 3);
            out[i * 4 + 3] = 255;
        }
    } else if (format == TextureFormat::RGB16) {
        const uint8_t* in = static_cast<const uint8_t*>(data);
        out.resize(n * 8);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&out[i * 8], in + i * 6, 6);
            out[i * 8 + 6] = out[i * 8 + 7] = 0xFF;
        }
    } else if (format == TextureFormat::RGBA4444) {
        out.resize(n * 2);
        std::memcpy(out.data(), data, n * 2);
        for (size_t i = 0; i < n; ++i) {
            uint16_t v;
            std::memcpy(&v, &out[i * 2], 2);
            v = static_cast<uint16_t>(v << 12 | v >> 4);
            std::memcpy(&out[i * 2], &v, 2);
        }
    }
    return out;
}

} // namespace

void Device::uploadTexture(uint32_t id, int32_t level, const void* data)
{
    TextureObject* t = liveTexture(id);
    if (!t || !data)
        return;
    if (t->target == static_cast<int32_t>(TextureTarget::Texture3D)) {
        if (t->format == TextureFormat::BGR8) {
            logWarning("Can't update RGB 3D textures");
            setPendingError(E_INVALIDARG);
        } else if (level != 0) {
            logWarning("Only mip 0 of 3D textures can be updated");
            setPendingError(E_INVALIDARG);
        } else {
            context_->UpdateSubresource(t->resource, 0, nullptr, data, static_cast<UINT>(t->rowPitch),
                                        static_cast<UINT>(t->rowPitch * t->height));
        }
        return;
    }
    if (level < 0 || static_cast<uint32_t>(level) >= t->mipCount) {
        logWarning("uploadTexture: level %d outside the texture's %u levels", level, t->mipCount);
        setPendingError(E_INVALIDARG);
        return;
    }
    const int32_t w = std::max(1, t->width >> level), h = std::max(1, t->height >> level);
    const std::vector<uint8_t> converted = convertTexels(t->format, data, w, h);
    const void* texels = converted.empty() ? data : converted.data();
    const UINT pitch = static_cast<UINT>(std::max(1, t->rowPitch >> level));
    const bool cube = t->target == static_cast<int32_t>(TextureTarget::TextureCube);
    UINT subresource = static_cast<UINT>(level);
    if (cube) {
        if (gCubeFace >= 6)
            gCubeFace = 0;
        subresource = static_cast<UINT>(level) + static_cast<UINT>(gCubeFace) * t->mipCount;
    }
    context_->UpdateSubresource(t->resource, subresource, nullptr, texels, pitch, 0);
    if (cube)
        ++gCubeFace;
    // Generating needs a texture made for it; flag 8 alone may stand where the
    // format could not generate.
    if ((t->creationFlags & TextureFlags::GenerateMipmaps) && (!cube || gCubeFace == 6)) {
        if (t->generatesMips)
            context_->GenerateMips(t->view);
        t->creationFlags |= TextureFlags::Mipmapped;
    }
}

void Device::updateTextureRegion(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const void* data)
{
    TextureObject* t = liveTexture(id);
    if (!t || !data || width <= 0 || height <= 0)
        return;
    if (t->target != static_cast<int32_t>(TextureTarget::Texture2D)) {
        logWarning("Can't update non-2D texture\n");
        setPendingError(E_INVALIDARG);
        return;
    }
    if (t->format == TextureFormat::BGR8) {
        logWarning("Can't do partial updates of BGR8 textures");
        setPendingError(E_INVALIDARG);
        return;
    }
    const int32_t lw = std::max(1, t->width >> level), lh = std::max(1, t->height >> level);
    if (level < 0 || static_cast<uint32_t>(level) >= t->mipCount || x < 0 || y < 0 || x + width > lw ||
        y + height > lh) {
        logWarning("updateTextureRegion: region outside level %d of the texture", level);
        setPendingError(E_INVALIDARG);
        return;
    }
    // The texels are converted as uploadTexture converts them, so a region
    // update of RGB16 or 4444 data lands in the texture's own layout.
    const std::vector<uint8_t> converted = convertTexels(t->format, data, width, height);
    const D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(y), 0, static_cast<UINT>(x + width),
                           static_cast<UINT>(y + height), 1};
    const UINT pitch = static_cast<UINT>(int64_t(width) * t->rowPitch / t->width);
    context_->UpdateSubresource(t->resource, static_cast<UINT>(level), &box,
                                converted.empty() ? data : converted.data(), pitch, 0);
}

bool Device::createTextureResource(TextureObject& t, int32_t width, int32_t height, uint32_t, bool, bool)
{
    DXGI_FORMAT format = t.dxgiFormat;
    int32_t bytes = 0;
    dxgiFormat(t.format, format, bytes);
    if (t.format == TextureFormat::Alpha) {
        format = DXGI_FORMAT_R8G8B8A8_UNORM;
        bytes = 4;
    }
    const bool chain = (t.creationFlags & 0x19) == TextureFlags::GenerateMipmaps;
    D3D11_TEXTURE2D_DESC desc = {static_cast<UINT>(width), static_cast<UINT>(height), chain ? 0u : 1u, 1, format,
                                 {1, 0}, D3D11_USAGE_DEFAULT,
                                 t.format == TextureFormat::DepthStencil
                                     ? static_cast<UINT>(D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE)
                                     : static_cast<UINT>(D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE),
                                 0, chain ? static_cast<UINT>(D3D11_RESOURCE_MISC_GENERATE_MIPS) : 0u};
    ID3D11Texture2D* texture = nullptr;
    if (width <= 0 || height <= 0) {
        setPendingError(E_INVALIDARG);
        return false;
    }
    if (!succeeded(device_->CreateTexture2D(&desc, nullptr, &texture)))
        return false;
    const DXGI_FORMAT viewFormat =
        t.format == TextureFormat::DepthStencil ? DXGI_FORMAT_R24_UNORM_X8_TYPELESS : format;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = viewFormat;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = chain ? UINT(-1) : 1;
    ID3D11ShaderResourceView* srv = nullptr;
    if (!succeeded(device_->CreateShaderResourceView(texture, &view, &srv))) {
        texture->Release();
        return false;
    }
    releaseCom(t.view);
    releaseCom(t.resource);
    t.resource = texture;
    t.view = srv;
    t.dxgiFormat = format;
    t.viewFormat = viewFormat;
    t.mipCount = chain ? fullChain(width, height) : 1;
    t.generatesMips = chain;
    t.bindFlags = desc.BindFlags;
    t.miscFlags = desc.MiscFlags;
    t.target = static_cast<int32_t>(TextureTarget::Texture2D);
    t.samplerMode = 0;
    t.width = width;
    t.height = height;
    t.rowPitch = rowPitchOf(t.format, bytes, width);
    t.samplerFlags = initialSamplerFlags(t.creationFlags, false);
    buildSampler(t);
    return true;
}

void Device::resizeTexture(uint32_t id, int32_t width, int32_t height)
{
    TextureObject* t = liveTexture(id);
    if (!t)
        return;
    if (width <= 0 || height <= 0 || t->target == static_cast<int32_t>(TextureTarget::Texture3D)) {
        setPendingError(E_INVALIDARG);
        return;
    }
    const int32_t pitch = static_cast<int32_t>((int64_t(t->rowPitch) * width + t->width - 1) / t->width);
    const bool cube = t->target == static_cast<int32_t>(TextureTarget::TextureCube);
    D3D11_TEXTURE2D_DESC desc = {static_cast<UINT>(width), static_cast<UINT>(height),
                                 t->mipCount > 1 ? 0u : 1u, cube ? 6u : 1u, t->dxgiFormat, {1, 0},
                                 D3D11_USAGE_DEFAULT, t->bindFlags, 0, t->miscFlags};
    ID3D11Texture2D* texture = nullptr;
    if (!succeeded(device_->CreateTexture2D(&desc, nullptr, &texture)))
        return;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = t->viewFormat;
    view.ViewDimension = cube ? D3D11_SRV_DIMENSION_TEXTURECUBE : D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = t->mipCount > 1 ? UINT(-1) : 1;
    ID3D11ShaderResourceView* srv = nullptr;
    if (!succeeded(device_->CreateShaderResourceView(texture, &view, &srv))) {
        texture->Release();
        return;
    }
    releaseCom(t->view);
    releaseCom(t->resource);
    t->resource = texture;
    t->view = srv;
    t->rowPitch = pitch;
    t->width = width;
    t->height = height;
    if (t->mipCount > 1)
        t->mipCount = fullChain(width, height);
}

void Device::destroyTexture(uint32_t id)
{
    TextureObject* t = textures_.get(id);
    if (!t)
        return;
    releaseTexture(*t);
    textures_.free(id);
}

int32_t Device::getTextureWidth(uint32_t id)
{
    TextureObject* t = textures_.get(id);
    return t ? t->width : 0;
}

int32_t Device::getTextureHeight(uint32_t id)
{
    TextureObject* t = textures_.get(id);
    return t ? t->height : 0;
}

TextureFormat Device::getTextureFormat(uint32_t id)
{
    TextureObject* t = textures_.get(id);
    return t ? t->format : TextureFormat::Invalid;
}

// ----------------------------------------------------------- frame buffers ---

uint32_t Device::createFrameBuffer(uint32_t colorTexture, uint32_t depthTexture, uint32_t flags)
{
    if (colorTexture == 0 && depthTexture == 0 && flags == 0)
        return defaultFrameBuffer_;
    if (!device_)
        return 0;
    FrameBufferObject f;
    f.flags = flags;
    if (colorTexture) {
        TextureObject* c = liveTexture(colorTexture);
        if (!c || !succeeded(device_->CreateRenderTargetView(c->resource, nullptr, &f.target))) {
            logWarning("createFrameBuffer: texture %u cannot be rendered to", colorTexture);
            return 0;
        }
        f.colorTexture = colorTexture;
        f.width = c->width;
        f.height = c->height;
    }
    const bool ownDepth = !depthTexture && (flags & FrameBufferFlags::DepthStencilRenderbuffer);
    if (ownDepth)
        depthTexture = createTexture(TextureTarget::Texture2D, f.width, f.height, TextureFormat::DepthStencil, 0, 0);
    if (depthTexture) {
        TextureObject* d = liveTexture(depthTexture);
        D3D11_DEPTH_STENCIL_VIEW_DESC dv = {DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
        if (!d || !succeeded(device_->CreateDepthStencilView(d->resource, &dv, &f.depthTarget))) {
            logWarning("createFrameBuffer: texture %u cannot hold depth", depthTexture);
            if (ownDepth)
                destroyTexture(depthTexture);
            releaseCom(f.target);
            return 0;
        }
        f.depthTexture = depthTexture;
        if (!colorTexture) {
            // Without a colour texture the depth texture gives the size.
            f.width = d->width;
            f.height = d->height;
        }
    }
    return frameBuffers_.add(std::move(f));
}

void Device::resizeFrameBuffer(uint32_t id, int32_t width, int32_t height, bool keepBinding)
{
    FrameBufferObject* f = liveFrameBuffer(id);
    if (!f || id == defaultFrameBuffer_)
        return;
    f->flags |= FrameBufferFlags::Used;
    if (f->width == width && f->height == height)
        return;
    f->width = width;
    f->height = height;
    for (uint32_t texture : {f->colorTexture, f->depthTexture})
        if (TextureObject* t = textures_.get(texture))
            if (t->width != width || t->height != height)
                createTextureResource(*t, width, height, 1, false, true);
    if (TextureObject* c = textures_.get(f->colorTexture)) {
        releaseCom(f->target);
        succeeded(device_->CreateRenderTargetView(c->resource, nullptr, &f->target));
    }
    if (TextureObject* d = textures_.get(f->depthTexture)) {
        releaseCom(f->depthTarget);
        D3D11_DEPTH_STENCIL_VIEW_DESC dv = {DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
        succeeded(device_->CreateDepthStencilView(d->resource, &dv, &f->depthTarget));
    }
    if (width == 64 && height == 64) {
        // Trimmed targets are left clean.
        const uint32_t previous = currentFrameBuffer_;
        setFrameBuffer(id);
        applyBlendState(blendKey_ | 0xF);
        applyDepthStencilState(depthStencilKey_ | 0x2, stencilReference_);
        const float transparent[4] = {0, 0, 0, 0};
        clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, transparent, 1.0f, 0, 0, 0, 0, 0);
        if (!keepBinding)
            setFrameBuffer(previous);
    }
}

void Device::destroyFrameBuffer(uint32_t id)
{
    if (id == 0 || id == defaultFrameBuffer_)
        return;
    FrameBufferObject* f = frameBuffers_.get(id);
    if (!f)
        return;
    if (f->flags & FrameBufferFlags::DepthStencilRenderbuffer)
        destroyTexture(f->depthTexture);
    releaseCom(f->target);
    releaseCom(f->depthTarget);
    frameBuffers_.free(id);
    if (currentFrameBuffer_ == id)
        currentFrameBuffer_ = defaultFrameBuffer_;
}

ID3D11Buffer* Device::nativeBuffer(uint32_t id)
{
    BufferObject* b = buffers_.get(id);
    return b ? b->buffer : nullptr;
}

ID3D11Resource* Device::nativeTexture(uint32_t id)
{
    TextureObject* t = textures_.get(id);
    return t ? t->resource : nullptr;
}

uint32_t Device::getFrameBufferCount()
{
    return static_cast<uint32_t>(frameBuffers_.records.size());
}

int32_t Device::getFrameBufferWidth(uint32_t id)
{
    FrameBufferObject* f = frameBuffers_.get(id ? id : defaultFrameBuffer_);
    return f ? f->width : 0;
}

int32_t Device::getFrameBufferHeight(uint32_t id)
{
    FrameBufferObject* f = frameBuffers_.get(id ? id : defaultFrameBuffer_);
    return f ? f->height : 0;
}

uint32_t Device::getFrameBufferColorTexture(uint32_t id)
{
    FrameBufferObject* f = frameBuffers_.get(id);
    return f ? f->colorTexture : 0;
}

uint32_t Device::getFrameBufferDepthTexture(uint32_t id)
{
    FrameBufferObject* f = frameBuffers_.get(id);
    return f && !(f->flags & FrameBufferFlags::DepthStencilRenderbuffer) ? f->depthTexture : 0;
}

uint32_t Device::getFrameBufferFlags(uint32_t id)
{
    FrameBufferObject* f = frameBuffers_.get(id);
    return f ? f->flags : 0;
}

void Device::setFrameBufferFlags(uint32_t id, uint32_t flags)
{
    if (FrameBufferObject* f = frameBuffers_.get(id))
        f->flags = flags;
}

// ------------------------------------------------------- frames, binding ---

void Device::unbindPixelResources()
{
    bool views = false, samplers = false;
    for (int i = 0; i < 16; ++i) {
        if (boundViews_[i]) {
            boundViews_[i] = nullptr;
            views = true;
        }
        if (boundSamplers_[i]) {
            boundSamplers_[i] = nullptr;
            samplers = true;
        }
    }
    if (context_) {
        ID3D11ShaderResourceView* noViews[16] = {};
        ID3D11SamplerState* noSamplers[16] = {};
        if (views)
            context_->PSSetShaderResources(0, 16, noViews);
        if (samplers)
            context_->PSSetSamplers(0, 16, noSamplers);
    }
    changedUnits_ = 0;
}

void Device::bindFrameBuffer(uint32_t id, int32_t, int32_t)
{
    if (!liveFrameBuffer(id))
        id = defaultFrameBuffer_;
    FrameBufferObject* f = frameBuffers_.get(id);
    if (!f || !context_)
        return;
    unbindPixelResources();
    for (int u = 0; u < kMaxTextureUnits; ++u) {
        if (!units_[u].texture)
            continue;
        changedUnits_ |= 1u << u;
        dirty_ |= DirtyFlags::Textures;
        // A unit reading this frame buffer's target would read what it writes.
        if (units_[u].texture == f->colorTexture || units_[u].texture == f->depthTexture)
            units_[u] = TextureBinding();
    }
    context_->OMSetRenderTargets(f->target ? 1 : 0, &f->target, f->depthTarget);
    dirty_ |= DirtyFlags::Viewport | DirtyFlags::Scissor;
    currentFrameBuffer_ = id;
}

void Device::resetFrameState()
{
    if (FrameBufferObject* f = frameBuffers_.get(defaultFrameBuffer_)) {
        if (f->depthTarget != hostDepthTarget_) {
            if (hostDepthTarget_)
                hostDepthTarget_->AddRef();
            releaseCom(f->depthTarget);
            f->depthTarget = hostDepthTarget_;
        }
        if (f->target != hostTarget_) {
            if (hostTarget_)
                hostTarget_->AddRef();
            releaseCom(f->target);
            f->target = hostTarget_;
        }
    }
    setFrameBuffer(defaultFrameBuffer_);
    stats_.drawCalls = stats_.indexedDrawCalls = stats_.triangles = 0;
}

void Device::invalidateStateCache()
{
    if (FrameBufferObject* f = frameBuffers_.get(defaultFrameBuffer_)) {
        releaseCom(f->target);
        releaseCom(f->depthTarget);
    }
    unbindPixelResources();
}

// --------------------------------------------------------------- read-back ---

namespace {

// The colour resource of a frame buffer as a texture, with a reference of the caller's own.
ID3D11Texture2D* colourSource(ID3D11RenderTargetView* view)
{
    if (!view)
        return nullptr;
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    if (!resource)
        return nullptr;
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture));
    resource->Release();
    return texture;
}

bool copyRowsBottomUp(ID3D11DeviceContext* context, ID3D11Texture2D* staging, int width, int height, int bytes,
                      void* destination)
{
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped)))
        return false;
    const size_t row = static_cast<size_t>(width) * bytes;
    for (int i = 0; i < height; ++i)
        std::memcpy(static_cast<uint8_t*>(destination) + static_cast<size_t>(height - 1 - i) * row,
                    static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(i) * mapped.RowPitch, row);
    context->Unmap(staging, 0);
    return true;
}

} // namespace

bool Device::readPixelsRGBA8(int x, int y, int width, int height, void* destination)
{
    FrameBufferObject* f = frameBuffers_.get(currentFrameBuffer_);
    if (!f || !destination || width <= 0 || height <= 0 || !device_)
        return false;
    // Outside the frame buffer nothing would be copied: refuse instead of
    // handing back stale memory.
    if (x < 0 || y < 0 || x + width > f->width || y + height > f->height)
        return false;
    ID3D11Texture2D* source = colourSource(f->target);
    if (!source)
        return false;
    D3D11_TEXTURE2D_DESC desc = {static_cast<UINT>(width), static_cast<UINT>(height), 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM,
                                 {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    ID3D11Texture2D* staging = nullptr;
    bool ok = false;
    if (SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &staging))) {
        const int H = f->height;
        const D3D11_BOX box = {static_cast<UINT>(x), static_cast<UINT>(H - y - height), 0, static_cast<UINT>(x + width),
                               static_cast<UINT>(H - y), 1};
        context_->CopySubresourceRegion(staging, 0, 0, 0, 0, source, 0, &box);
        ok = copyRowsBottomUp(context_, staging, width, height, 4, destination);
        staging->Release();
    }
    source->Release();
    return ok;
}

bool Device::readPixelsRGBA16(int, int, int width, int height, void* destination)
{
    FrameBufferObject* f = frameBuffers_.get(currentFrameBuffer_);
    if (!f || !destination || width <= 0 || height <= 0 || !device_)
        return false;
    ID3D11Texture2D* source = colourSource(f->target);
    if (!source)
        return false;
    D3D11_TEXTURE2D_DESC desc = {static_cast<UINT>(width), static_cast<UINT>(height), 1, 1,
                                 DXGI_FORMAT_R16G16B16A16_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0,
                                 D3D11_CPU_ACCESS_READ, 0};
    ID3D11Texture2D* staging = nullptr;
    bool ok = false;
    if (SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &staging))) {
        context_->CopyResource(staging, source);
        ok = copyRowsBottomUp(context_, staging, width, height, 8, destination);
        staging->Release();
    }
    source->Release();
    return ok;
}

} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv
