#include "Device.h"

#include "D3D11StandIn.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace d3d11standin {

std::atomic<long> gLiveObjects{0};

void Journal::call(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(line);
}

void Journal::error(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(line);
    calls.push_back("ERROR " + line);
}

ChildBase::ChildBase(DeviceImpl* device) : device_(device), serial_(0)
{
    device_->AddRef();
    std::lock_guard<std::mutex> lock(device_->journal.mutex);
    serial_ = device_->journal.nextSerial++;
}

ChildBase::~ChildBase()
{
    device_->Release();
}

template <class I>
void Child<I>::GetDevice(ID3D11Device** device)
{
    if (!device)
        return;
    owner()->AddRef();
    *device = owner();
}

ResourceBase* resourceOf(ID3D11Resource* resource)
{
    return resource ? dynamic_cast<ResourceBase*>(resource) : nullptr;
}

ViewBase* viewOf(ID3D11View* view)
{
    return view ? dynamic_cast<ViewBase*>(view) : nullptr;
}

namespace {

std::string name(ID3D11DeviceChild* child)
{
    return "#" + std::to_string(serialOf(child));
}

// ---------------------------------------------------------------- resources ---

template <class I>
class Resource final : public Child<I>, public ResourceBase {
public:
    explicit Resource(DeviceImpl* device) : Child<I>(device) {}
    ID3D11Resource* asResource() override { return this; }
    void GetDesc(typename std::conditional<std::is_same<I, ID3D11Buffer>::value, D3D11_BUFFER_DESC,
                                           typename std::conditional<std::is_same<I, ID3D11Texture2D>::value,
                                                                     D3D11_TEXTURE2D_DESC,
                                                                     D3D11_TEXTURE3D_DESC>::type>::type* desc) override
    {
        if (desc)
            describe(*desc);
    }

private:
    void describe(D3D11_BUFFER_DESC& d) const { d = {width, usage, bindFlags, cpuAccess, miscFlags, 0}; }
    void describe(D3D11_TEXTURE2D_DESC& d) const
    {
        d = {width, height, mipLevels, arraySize, format, {1, 0}, usage, bindFlags, cpuAccess, miscFlags};
    }
    void describe(D3D11_TEXTURE3D_DESC& d) const
    {
        d = {width, height, depth, mipLevels, format, usage, bindFlags, cpuAccess, miscFlags};
    }
    void* query(REFIID riid) override
    {
        if (riid == IID_ID3D11Resource)
            return static_cast<ID3D11Resource*>(this);
        if ((std::is_same<I, ID3D11Buffer>::value && riid == IID_ID3D11Buffer) ||
            (std::is_same<I, ID3D11Texture2D>::value && riid == IID_ID3D11Texture2D) ||
            (std::is_same<I, ID3D11Texture3D>::value && riid == IID_ID3D11Texture3D))
            return static_cast<I*>(this);
        return Child<I>::query(riid);
    }
};

template <class I>
class View final : public Child<I>, public ViewBase {
public:
    explicit View(DeviceImpl* device) : Child<I>(device) {}
    void GetResource(ID3D11Resource** out) override
    {
        if (!out)
            return;
        *out = resource.get();
        if (*out)
            (*out)->AddRef();
    }
};

template <class I, class Desc>
class State final : public Child<I> {
public:
    State(DeviceImpl* device, const Desc& d) : Child<I>(device), desc(d) {}
    Desc desc;
};

class ShaderBase {
public:
    virtual ~ShaderBase() = default;
    uint32_t stage = 0;
    std::vector<uint8_t> bytecode;
};

template <class I>
class Shader final : public Child<I>, public ShaderBase {
public:
    explicit Shader(DeviceImpl* device) : Child<I>(device) {}
};

class InputLayout final : public Child<ID3D11InputLayout> {
public:
    explicit InputLayout(DeviceImpl* device) : Child<ID3D11InputLayout>(device) {}
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    std::vector<std::string> names;
};

// ------------------------------------------------------------------- DXGI ---

class Adapter final : public Com<IDXGIAdapter> {
public:
    Adapter(unsigned vendor, unsigned device) : vendor_(vendor), device_(device) {}
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override
    {
        if (!desc)
            return E_INVALIDARG;
        std::memset(desc, 0, sizeof(*desc));
        const wchar_t* text = L"Stand-in adapter (CPU memory)";
        std::wcsncpy(desc->Description, text, 127);
        desc->VendorId = vendor_;
        desc->DeviceId = device_;
        return S_OK;
    }

private:
    unsigned vendor_, device_;
};

class DxgiDevice final : public Com<IDXGIDevice> {
public:
    explicit DxgiDevice(DeviceImpl* device) : device_(device) { device_->AddRef(); }
    ~DxgiDevice() override { device_->Release(); }
    HRESULT GetAdapter(IDXGIAdapter** adapter) override
    {
        if (!adapter)
            return E_INVALIDARG;
        *adapter = nullptr;
        if (device_->adapterQueryFails)
            return E_FAIL;
        *adapter = new Adapter(device_->vendorId, device_->deviceId);
        return S_OK;
    }

private:
    void* query(REFIID riid) override
    {
        return riid == IID_IDXGIDevice ? static_cast<IDXGIDevice*>(this) : Com<IDXGIDevice>::query(riid);
    }
    DeviceImpl* device_;
};

// Full mip chain length of a size.
UINT fullChain(UINT w, UINT h, UINT d)
{
    UINT levels = 1;
    UINT m = std::max(w, std::max(h, d));
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

void layoutSubresources(ResourceBase& r)
{
    const uint32_t bytes = formatBytes(r.format);
    const bool block = isBlockFormat(r.format);
    r.subresources.clear();
    for (UINT slice = 0; slice < r.arraySize; ++slice)
        for (UINT mip = 0; mip < r.mipLevels; ++mip) {
            Subresource s;
            s.width = std::max<UINT>(1, r.width >> mip);
            s.height = std::max<UINT>(1, r.height >> mip);
            s.depth = std::max<UINT>(1, r.depth >> mip);
            if (block) {
                s.rowPitch = std::max<UINT>(1, (s.width + 3) / 4) * bytes;
                s.rows = std::max<UINT>(1, (s.height + 3) / 4);
            } else {
                s.rowPitch = s.width * bytes;
                s.rows = s.height;
            }
            s.slicePitch = s.rowPitch * s.rows;
            s.bytes.assign(static_cast<size_t>(s.slicePitch) * s.depth, 0);
            r.subresources.push_back(std::move(s));
        }
}

bool fillInitial(ResourceBase& r, const D3D11_SUBRESOURCE_DATA* initial)
{
    if (!initial)
        return true;
    for (size_t i = 0; i < r.subresources.size(); ++i) {
        Subresource& s = r.subresources[i];
        const D3D11_SUBRESOURCE_DATA& d = initial[i];
        if (!d.pSysMem)
            return false;
        if (r.kind == ResourceKind::Buffer) {
            std::memcpy(s.bytes.data(), d.pSysMem, s.bytes.size());
            continue;
        }
        if (d.SysMemPitch < s.rowPitch)
            return false;
        const uint8_t* src = static_cast<const uint8_t*>(d.pSysMem);
        for (uint32_t z = 0; z < s.depth; ++z)
            for (uint32_t row = 0; row < s.rows; ++row)
                std::memcpy(s.bytes.data() + z * s.slicePitch + row * s.rowPitch,
                            src + z * static_cast<size_t>(d.SysMemSlicePitch) + row * static_cast<size_t>(d.SysMemPitch),
                            s.rowPitch);
    }
    return true;
}

} // namespace

// ------------------------------------------------------------------ device ---

DeviceImpl::DeviceImpl()
{
    context_ = makeContext(this);
}

DeviceImpl::~DeviceImpl()
{
    destroyContext(context_);
}

HRESULT DeviceImpl::QueryInterface(REFIID riid, void** out)
{
    if (out && riid == IID_IDXGIDevice) {
        *out = static_cast<IDXGIDevice*>(new DxgiDevice(this));
        return S_OK;
    }
    return Com<ID3D11Device>::QueryInterface(riid, out);
}

HRESULT DeviceImpl::fail(const std::string& message, HRESULT result)
{
    journal.error(message);
    return result;
}

HRESULT DeviceImpl::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                 ID3D11Buffer** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateBuffer: null descriptor or output");
    if (desc->ByteWidth == 0 || desc->ByteWidth > (128u << 20))
        return fail("CreateBuffer: ByteWidth " + std::to_string(desc->ByteWidth) + " out of range");
    if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && (desc->ByteWidth % 16) != 0)
        return fail("CreateBuffer: constant buffer size not a multiple of 16");
    if (desc->Usage == D3D11_USAGE_IMMUTABLE && (!initial || !initial->pSysMem))
        return fail("CreateBuffer: immutable buffer without initial data");
    if (desc->Usage == D3D11_USAGE_DYNAMIC && !(desc->CPUAccessFlags & D3D11_CPU_ACCESS_WRITE))
        return fail("CreateBuffer: dynamic buffer without CPU write access");
    if (desc->Usage > D3D11_USAGE_STAGING)
        return fail("CreateBuffer: unknown usage");
    auto* b = new Resource<ID3D11Buffer>(this);
    b->kind = ResourceKind::Buffer;
    b->width = desc->ByteWidth;
    b->usage = desc->Usage;
    b->bindFlags = desc->BindFlags;
    b->cpuAccess = desc->CPUAccessFlags;
    b->miscFlags = desc->MiscFlags;
    Subresource s;
    s.width = s.rowPitch = s.slicePitch = desc->ByteWidth;
    s.bytes.assign(desc->ByteWidth, 0);
    b->subresources.push_back(std::move(s));
    if (!fillInitial(*b, initial)) {
        b->Release();
        return fail("CreateBuffer: initial data without memory");
    }
    journal.call("CreateBuffer " + name(b) + " " + std::to_string(desc->ByteWidth) + " bind " +
                 std::to_string(desc->BindFlags) + " usage " + std::to_string(desc->Usage));
    *out = b;
    return S_OK;
}

HRESULT DeviceImpl::checkTexture(DXGI_FORMAT format, UINT bind, UINT usage, UINT misc, UINT width, UINT height,
                                 UINT mips, const char* what)
{
    const std::string w = what;
    if (formatBytes(format) == 0)
        return fail(w + ": unsupported format " + std::to_string(format));
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return fail(w + ": size " + std::to_string(width) + "x" + std::to_string(height) + " out of range");
    if ((bind & D3D11_BIND_DEPTH_STENCIL) && !isDepthFormat(format))
        return fail(w + ": depth-stencil binding on a colour format");
    if ((bind & D3D11_BIND_RENDER_TARGET) && (isDepthFormat(format) || isBlockFormat(format)))
        return fail(w + ": render-target binding on a format that cannot be rendered to");
    if (usage == D3D11_USAGE_STAGING && bind != 0)
        return fail(w + ": staging resources cannot be bound");
    if ((misc & D3D11_RESOURCE_MISC_GENERATE_MIPS) &&
        ((bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
             (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE) ||
         mips == 1))
        return fail(w + ": mip generation needs render-target and shader-resource binding and a mip chain");
    if (isBlockFormat(format) && ((width % 4) != 0 || (height % 4) != 0))
        return fail(w + ": block-compressed size must be a multiple of 4");
    return S_OK;
}

HRESULT DeviceImpl::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                    ID3D11Texture2D** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateTexture2D: null descriptor or output");
    const HRESULT hr = checkTexture(desc->Format, desc->BindFlags, desc->Usage, desc->MiscFlags, desc->Width,
                                    desc->Height, desc->MipLevels, "CreateTexture2D");
    if (FAILED(hr))
        return hr;
    if (desc->ArraySize == 0 || desc->ArraySize > 2048)
        return fail("CreateTexture2D: array size out of range");
    if ((desc->MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) &&
        ((desc->ArraySize % 6) != 0 || desc->Width != desc->Height))
        return fail("CreateTexture2D: a cube needs six square faces");
    if (desc->SampleDesc.Count != 1)
        return fail("CreateTexture2D: multisampling is not supported");
    const UINT chain = fullChain(desc->Width, desc->Height, 1);
    if (desc->MipLevels > chain)
        return fail("CreateTexture2D: more mip levels than the size has");
    if (desc->Usage == D3D11_USAGE_IMMUTABLE && !initial)
        return fail("CreateTexture2D: immutable texture without initial data");
    auto* t = new Resource<ID3D11Texture2D>(this);
    t->kind = ResourceKind::Texture2D;
    t->format = desc->Format;
    t->usage = desc->Usage;
    t->bindFlags = desc->BindFlags;
    t->cpuAccess = desc->CPUAccessFlags;
    t->miscFlags = desc->MiscFlags;
    t->width = desc->Width;
    t->height = desc->Height;
    t->mipLevels = desc->MipLevels ? desc->MipLevels : chain;
    t->arraySize = desc->ArraySize;
    layoutSubresources(*t);
    if (!fillInitial(*t, initial)) {
        t->Release();
        return fail("CreateTexture2D: initial data with a short pitch or no memory");
    }
    journal.call("CreateTexture2D " + name(t) + " " + std::to_string(desc->Width) + "x" +
                 std::to_string(desc->Height) + " " + formatName(desc->Format) + " mips " +
                 std::to_string(t->mipLevels) + " slices " + std::to_string(desc->ArraySize));
    *out = t;
    return S_OK;
}

HRESULT DeviceImpl::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                    ID3D11Texture3D** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateTexture3D: null descriptor or output");
    const HRESULT hr = checkTexture(desc->Format, desc->BindFlags, desc->Usage, desc->MiscFlags, desc->Width,
                                    desc->Height, desc->MipLevels, "CreateTexture3D");
    if (FAILED(hr))
        return hr;
    if (desc->Depth == 0 || desc->Depth > 2048 || isDepthFormat(desc->Format) || isBlockFormat(desc->Format))
        return fail("CreateTexture3D: depth or format out of range");
    if (uint64_t(desc->Width) * desc->Height * desc->Depth * formatBytes(desc->Format) > (512ull << 20))
        return fail("CreateTexture3D: too large", E_OUTOFMEMORY);
    const UINT chain = fullChain(desc->Width, desc->Height, desc->Depth);
    if (desc->MipLevels > chain)
        return fail("CreateTexture3D: more mip levels than the size has");
    auto* t = new Resource<ID3D11Texture3D>(this);
    t->kind = ResourceKind::Texture3D;
    t->format = desc->Format;
    t->usage = desc->Usage;
    t->bindFlags = desc->BindFlags;
    t->cpuAccess = desc->CPUAccessFlags;
    t->miscFlags = desc->MiscFlags;
    t->width = desc->Width;
    t->height = desc->Height;
    t->depth = desc->Depth;
    t->mipLevels = desc->MipLevels ? desc->MipLevels : chain;
    layoutSubresources(*t);
    if (!fillInitial(*t, initial)) {
        t->Release();
        return fail("CreateTexture3D: initial data with a short pitch or no memory");
    }
    journal.call("CreateTexture3D " + name(t) + " " + std::to_string(desc->Width) + "x" +
                 std::to_string(desc->Height) + "x" + std::to_string(desc->Depth));
    *out = t;
    return S_OK;
}

HRESULT DeviceImpl::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** out)
{
    if (out)
        *out = nullptr;
    ResourceBase* r = resourceOf(resource);
    if (!r || !out)
        return fail("CreateShaderResourceView: null resource or output");
    if (!(r->bindFlags & D3D11_BIND_SHADER_RESOURCE))
        return fail("CreateShaderResourceView: resource not bound as shader resource");
    DXGI_FORMAT format = desc ? desc->Format : r->format;
    if (r->format == DXGI_FORMAT_R24G8_TYPELESS && format != DXGI_FORMAT_R24_UNORM_X8_TYPELESS)
        return fail("CreateShaderResourceView: typeless depth needs the R24_UNORM_X8_TYPELESS view format");
    if (formatBytes(format) != formatBytes(r->format))
        return fail("CreateShaderResourceView: view format does not match the resource");
    UINT first = 0, levels = r->mipLevels;
    if (desc) {
        first = desc->Texture2D.MostDetailedMip;
        levels = desc->Texture2D.MipLevels == UINT(-1) ? r->mipLevels - std::min(first, r->mipLevels)
                                                        : desc->Texture2D.MipLevels;
        const bool cube = desc->ViewDimension == D3D11_SRV_DIMENSION_TEXTURECUBE;
        const bool dim3 = desc->ViewDimension == D3D11_SRV_DIMENSION_TEXTURE3D;
        if (cube != ((r->miscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0) ||
            dim3 != (r->kind == ResourceKind::Texture3D))
            return fail("CreateShaderResourceView: view dimension does not match the resource");
    }
    if (first >= r->mipLevels || levels == 0 || first + levels > r->mipLevels)
        return fail("CreateShaderResourceView: mip range out of range");
    auto* v = new View<ID3D11ShaderResourceView>(this);
    v->resource.reset(resource);
    v->format = format;
    v->mostDetailedMip = first;
    v->mipLevels = levels;
    journal.call("CreateShaderResourceView " + name(v) + " of " + name(resource));
    *out = v;
    return S_OK;
}

HRESULT DeviceImpl::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** out)
{
    if (out)
        *out = nullptr;
    ResourceBase* r = resourceOf(resource);
    if (!r || !out)
        return fail("CreateRenderTargetView: null resource or output");
    if (!(r->bindFlags & D3D11_BIND_RENDER_TARGET))
        return fail("CreateRenderTargetView: resource not bound as render target");
    const UINT mip = desc ? desc->Texture2D.MipSlice : 0;
    if (mip >= r->mipLevels)
        return fail("CreateRenderTargetView: mip slice out of range");
    auto* v = new View<ID3D11RenderTargetView>(this);
    v->resource.reset(resource);
    v->format = desc && desc->Format ? desc->Format : r->format;
    v->mostDetailedMip = mip;
    journal.call("CreateRenderTargetView " + name(v) + " of " + name(resource));
    *out = v;
    return S_OK;
}

HRESULT DeviceImpl::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** out)
{
    if (out)
        *out = nullptr;
    ResourceBase* r = resourceOf(resource);
    if (!r || !out)
        return fail("CreateDepthStencilView: null resource or output");
    if (!(r->bindFlags & D3D11_BIND_DEPTH_STENCIL))
        return fail("CreateDepthStencilView: resource not bound as depth stencil");
    const DXGI_FORMAT format = desc ? desc->Format : r->format;
    if (format != DXGI_FORMAT_D24_UNORM_S8_UINT)
        return fail("CreateDepthStencilView: the view format must be D24_UNORM_S8_UINT");
    const UINT mip = desc ? desc->Texture2D.MipSlice : 0;
    if (mip >= r->mipLevels)
        return fail("CreateDepthStencilView: mip slice out of range");
    auto* v = new View<ID3D11DepthStencilView>(this);
    v->resource.reset(resource);
    v->format = format;
    v->mostDetailedMip = mip;
    journal.call("CreateDepthStencilView " + name(v) + " of " + name(resource));
    *out = v;
    return S_OK;
}

HRESULT DeviceImpl::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                      SIZE_T length, ID3D11InputLayout** out)
{
    if (out)
        *out = nullptr;
    if (!out || (count && !elements) || count > 32)
        return fail("CreateInputLayout: bad element list");
    std::vector<SignatureEntry> inputs;
    if (!inputSignature(bytecode, length, inputs))
        return fail("CreateInputLayout: the bytecode cannot be read");
    auto same = [](const std::string& a, const char* b) {
        if (!b || a.size() != std::strlen(b))
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (UINT i = 0; i < count; ++i)
        if (!elements[i].SemanticName || formatBytes(elements[i].Format) == 0 || elements[i].InputSlot >= 32)
            return fail("CreateInputLayout: element " + std::to_string(i) + " is invalid");
    for (const SignatureEntry& in : inputs) {
        if (in.systemValue)
            continue;
        bool found = false;
        for (UINT i = 0; i < count && !found; ++i)
            found = same(in.semantic, elements[i].SemanticName) && elements[i].SemanticIndex == in.index;
        if (!found)
            return fail("CreateInputLayout: the shader reads " + in.semantic + std::to_string(in.index) +
                        ", which the layout does not supply");
    }
    auto* layout = new InputLayout(this);
    for (UINT i = 0; i < count; ++i) {
        layout->names.emplace_back(elements[i].SemanticName);
        layout->elements.push_back(elements[i]);
    }
    for (UINT i = 0; i < count; ++i)
        layout->elements[i].SemanticName = layout->names[i].c_str();
    std::string line = "CreateInputLayout " + name(layout);
    for (UINT i = 0; i < count; ++i)
        line += " " + layout->names[i] + std::to_string(elements[i].SemanticIndex);
    journal.call(line);
    *out = layout;
    return S_OK;
}

template <class I>
HRESULT DeviceImpl::createShader(const void* bytecode, SIZE_T length, uint32_t stage, const char* what, I** out)
{
    if (out)
        *out = nullptr;
    if (!out || !bytecode)
        return fail(std::string(what) + ": null bytecode or output");
    Bytecode code;
    std::string why;
    if (!readBytecode(bytecode, length, code, &why))
        return fail(std::string(what) + ": " + why);
    if (code.stage != stage)
        return fail(std::string(what) + ": bytecode of another stage");
    auto* s = new Shader<I>(this);
    s->stage = stage;
    s->bytecode.assign(static_cast<const uint8_t*>(bytecode), static_cast<const uint8_t*>(bytecode) + length);
    journal.call(std::string(what) + " " + name(s) + " " + code.entryPoint);
    *out = s;
    return S_OK;
}

HRESULT DeviceImpl::CreateVertexShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11VertexShader** out)
{
    return createShader(b, n, 0, "CreateVertexShader", out);
}
HRESULT DeviceImpl::CreatePixelShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11PixelShader** out)
{
    return createShader(b, n, 1, "CreatePixelShader", out);
}
HRESULT DeviceImpl::CreateComputeShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11ComputeShader** out)
{
    return createShader(b, n, 2, "CreateComputeShader", out);
}
HRESULT DeviceImpl::CreateGeometryShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11GeometryShader** out)
{
    return createShader(b, n, 3, "CreateGeometryShader", out);
}
HRESULT DeviceImpl::CreateHullShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11HullShader** out)
{
    return createShader(b, n, 4, "CreateHullShader", out);
}
HRESULT DeviceImpl::CreateDomainShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11DomainShader** out)
{
    return createShader(b, n, 5, "CreateDomainShader", out);
}

HRESULT DeviceImpl::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateSamplerState: null descriptor or output");
    if (desc->MaxAnisotropy > 16 || desc->AddressU < 1 || desc->AddressU > 5 || desc->AddressV < 1 ||
        desc->AddressV > 5 || desc->AddressW < 1 || desc->AddressW > 5)
        return fail("CreateSamplerState: address mode or anisotropy out of range");
    auto* s = new State<ID3D11SamplerState, D3D11_SAMPLER_DESC>(this, *desc);
    journal.call("CreateSamplerState " + name(s) + " filter " + std::to_string(desc->Filter) + " address " +
                 std::to_string(desc->AddressU) + " " + std::to_string(desc->AddressV) + " " +
                 std::to_string(desc->AddressW) + " anisotropy " + std::to_string(desc->MaxAnisotropy));
    *out = s;
    return S_OK;
}

HRESULT DeviceImpl::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateBlendState: null descriptor or output");
    const D3D11_RENDER_TARGET_BLEND_DESC& t = desc->RenderTarget[0];
    if (t.SrcBlend < 1 || t.SrcBlend > 10 || t.DestBlend < 1 || t.DestBlend > 10 || t.SrcBlendAlpha < 1 ||
        t.SrcBlendAlpha > 10 || t.DestBlendAlpha < 1 || t.DestBlendAlpha > 10)
        return fail("CreateBlendState: blend factor out of range");
    if (t.SrcBlendAlpha == D3D11_BLEND_SRC_COLOR || t.SrcBlendAlpha == D3D11_BLEND_INV_SRC_COLOR ||
        t.DestBlendAlpha == D3D11_BLEND_DEST_COLOR || t.DestBlendAlpha == D3D11_BLEND_INV_DEST_COLOR ||
        t.SrcBlendAlpha == D3D11_BLEND_DEST_COLOR || t.DestBlendAlpha == D3D11_BLEND_SRC_COLOR)
        return fail("CreateBlendState: colour factor used for alpha");
    auto* s = new State<ID3D11BlendState, D3D11_BLEND_DESC>(this, *desc);
    journal.call("CreateBlendState " + name(s) + " enable " + std::to_string(t.BlendEnable) + " src " +
                 std::to_string(t.SrcBlend) + " dst " + std::to_string(t.DestBlend) + " srcA " +
                 std::to_string(t.SrcBlendAlpha) + " dstA " + std::to_string(t.DestBlendAlpha) + " mask " +
                 std::to_string(t.RenderTargetWriteMask));
    *out = s;
    return S_OK;
}

HRESULT DeviceImpl::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateDepthStencilState: null descriptor or output");
    auto bad = [](const D3D11_DEPTH_STENCILOP_DESC& f) {
        return f.StencilFailOp < 1 || f.StencilFailOp > 8 || f.StencilDepthFailOp < 1 || f.StencilDepthFailOp > 8 ||
               f.StencilPassOp < 1 || f.StencilPassOp > 8 || f.StencilFunc < 1 || f.StencilFunc > 8;
    };
    if (desc->DepthFunc < 1 || desc->DepthFunc > 8 || desc->DepthWriteMask > 1 || bad(desc->FrontFace) ||
        bad(desc->BackFace))
        return fail("CreateDepthStencilState: value out of range");
    auto* s = new State<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>(this, *desc);
    journal.call("CreateDepthStencilState " + name(s) + " depth " + std::to_string(desc->DepthEnable) + " write " +
                 std::to_string(desc->DepthWriteMask) + " func " + std::to_string(desc->DepthFunc) + " stencil " +
                 std::to_string(desc->StencilEnable) + " pass " + std::to_string(desc->FrontFace.StencilPassOp) +
                 " sfunc " + std::to_string(desc->FrontFace.StencilFunc) + " wmask " +
                 std::to_string(desc->StencilWriteMask));
    *out = s;
    return S_OK;
}

HRESULT DeviceImpl::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out)
{
    if (out)
        *out = nullptr;
    if (!desc || !out)
        return fail("CreateRasterizerState: null descriptor or output");
    if (desc->FillMode < 2 || desc->FillMode > 3 || desc->CullMode < 1 || desc->CullMode > 3)
        return fail("CreateRasterizerState: value out of range");
    auto* s = new State<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>(this, *desc);
    journal.call("CreateRasterizerState " + name(s) + " fill " + std::to_string(desc->FillMode) + " cull " +
                 std::to_string(desc->CullMode) + " scissor " + std::to_string(desc->ScissorEnable));
    *out = s;
    return S_OK;
}

HRESULT DeviceImpl::CheckFormatSupport(DXGI_FORMAT format, UINT* support)
{
    if (!support)
        return E_INVALIDARG;
    *support = 0;
    if (formatBytes(format) == 0)
        return E_FAIL;
    UINT s = D3D11_FORMAT_SUPPORT_TEXTURE2D;
    if (isDepthFormat(format))
        s |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
    else if (!isBlockFormat(format)) {
        s |= D3D11_FORMAT_SUPPORT_RENDER_TARGET;
        if (!isIntegerFormat(format))
            s |= D3D11_FORMAT_SUPPORT_MIP_AUTOGEN;
    }
    *support = s;
    return S_OK;
}

HRESULT DeviceImpl::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size)
{
    if (feature != D3D11_FEATURE_D3D11_OPTIONS3 || !data || size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS3))
        return E_INVALIDARG;
    static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS3*>(data)->VPAndRTArrayIndexFromAnyShaderFeedingRasterizer =
        options3 ? 1 : 0;
    return S_OK;
}

void DeviceImpl::GetImmediateContext(ID3D11DeviceContext** context)
{
    if (!context)
        return;
    context_->AddRef();
    *context = context_;
}

} // namespace d3d11standin

// ------------------------------------------------------------ entry points ---

using namespace d3d11standin;

HRESULT D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context)
{
    if (device)
        *device = nullptr;
    if (context)
        *context = nullptr;
    auto* d = new DeviceImpl();
    if (level)
        *level = D3D_FEATURE_LEVEL_11_0;
    if (context)
        d->GetImmediateContext(context);
    if (device)
        *device = d;
    else
        d->Release();
    return S_OK;
}

namespace d3d11standin {

namespace {
DeviceImpl* impl(ID3D11Device* device)
{
    return device ? static_cast<DeviceImpl*>(device) : nullptr;
}
} // namespace

std::vector<std::string> callLog(ID3D11Device* device)
{
    DeviceImpl* d = impl(device);
    if (!d)
        return {};
    std::lock_guard<std::mutex> lock(d->journal.mutex);
    return d->journal.calls;
}

void clearCallLog(ID3D11Device* device)
{
    if (DeviceImpl* d = impl(device)) {
        std::lock_guard<std::mutex> lock(d->journal.mutex);
        d->journal.calls.clear();
        d->journal.errors.clear();
    }
}

std::vector<std::string> errors(ID3D11Device* device)
{
    DeviceImpl* d = impl(device);
    if (!d)
        return {};
    std::lock_guard<std::mutex> lock(d->journal.mutex);
    return d->journal.errors;
}

unsigned serialOf(ID3D11DeviceChild* child)
{
    if (!child)
        return 0;
    if (auto* c = dynamic_cast<ChildBase*>(child))
        return c->serial();
    return 0;
}

void setAdapter(ID3D11Device* device, unsigned vendorId, unsigned deviceId)
{
    if (DeviceImpl* d = impl(device)) {
        d->vendorId = vendorId;
        d->deviceId = deviceId;
    }
}

void setOptions3(ID3D11Device* device, bool on)
{
    if (DeviceImpl* d = impl(device))
        d->options3 = on;
}

void setAdapterQueryFails(ID3D11Device* device, bool fails)
{
    if (DeviceImpl* d = impl(device))
        d->adapterQueryFails = fails;
}

long liveObjects()
{
    return gLiveObjects.load();
}

} // namespace d3d11standin
