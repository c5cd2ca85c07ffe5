#include "Device.h"

#include "D3D11StandIn.h"

#include <algorithm>
#include <cstring>

namespace d3d11standin {

namespace {

std::string id(ID3D11DeviceChild* child)
{
    return "#" + std::to_string(serialOf(child));
}

bool isPatchList(D3D11_PRIMITIVE_TOPOLOGY t)
{
    return t >= D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST;
}

// The immediate context: bindings with references of their own, and the
// operations on resource contents carried out in CPU memory.
class ContextImpl final : public Com<ID3D11DeviceContext> {
public:
    explicit ContextImpl(DeviceImpl* device) : device_(device) {}

    // The context has no count of its own: it lives and dies with its device.
    ULONG AddRef() override { return device_->AddRef(); }
    ULONG Release() override { return device_->Release(); }
    void GetDevice(ID3D11Device** device) override
    {
        if (!device)
            return;
        device_->AddRef();
        *device = device_;
    }

    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* data,
                           UINT rowPitch, UINT depthPitch) override;
    void CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y, UINT z,
                               ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box) override;
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    void GenerateMips(ID3D11ShaderResourceView* view) override;
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) override;

    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                            ID3D11DepthStencilView* depthView) override;
    void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depthView) override;
    void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) override
    {
        blend_.reset(state);
        log("OMSetBlendState " + id(state) + " " + std::to_string(sampleMask));
    }
    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT reference) override
    {
        depthStencil_.reset(state);
        log("OMSetDepthStencilState " + id(state) + " " + std::to_string(reference));
    }
    void RSSetState(ID3D11RasterizerState* state) override
    {
        rasterizer_.reset(state);
        log("RSSetState " + id(state));
    }
    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
    void RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) override;
    void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;

    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
    void IASetInputLayout(ID3D11InputLayout* layout) override
    {
        layout_.reset(layout);
        log("IASetInputLayout " + id(layout));
    }
    void IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets) override;
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override
    {
        topology_ = topology;
        log("IASetPrimitiveTopology " + std::to_string(topology));
    }

    void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT) override
    {
        vs_.reset(shader);
        log("VSSetShader " + id(shader));
    }
    void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT) override
    {
        ps_.reset(shader);
        log("PSSetShader " + id(shader));
    }
    void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const*, UINT) override
    {
        hs_.reset(shader);
        log("HSSetShader " + id(shader));
    }
    void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const*, UINT) override
    {
        ds_.reset(shader);
        log("DSSetShader " + id(shader));
    }
    void VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        setConstantBuffers("VSSetConstantBuffers", vsBuffers_, first, count, buffers);
    }
    void PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        setConstantBuffers("PSSetConstantBuffers", psBuffers_, first, count, buffers);
    }
    void HSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) override
    {
        setConstantBuffers("HSSetConstantBuffers", hsBuffers_, first, count, buffers);
    }
    void PSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) override;
    void PSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) override;

    void Draw(UINT vertexCount, UINT firstVertex) override
    {
        log("Draw " + std::to_string(vertexCount) + " " + std::to_string(firstVertex));
        checkDraw("Draw");
    }
    void DrawIndexed(UINT indexCount, UINT firstIndex, INT baseVertex) override
    {
        log("DrawIndexed " + std::to_string(indexCount) + " " + std::to_string(firstIndex) + " " +
            std::to_string(baseVertex));
        checkDraw("DrawIndexed");
        if (!indexBuffer_)
            device_->journal.error("DrawIndexed: no index buffer bound");
    }
    void DrawInstanced(UINT vertexCount, UINT instances, UINT firstVertex, UINT firstInstance) override
    {
        log("DrawInstanced " + std::to_string(vertexCount) + " " + std::to_string(instances) + " " +
            std::to_string(firstVertex) + " " + std::to_string(firstInstance));
        checkDraw("DrawInstanced");
    }
    void DrawIndexedInstanced(UINT indexCount, UINT instances, UINT firstIndex, INT baseVertex,
                              UINT firstInstance) override
    {
        log("DrawIndexedInstanced " + std::to_string(indexCount) + " " + std::to_string(instances) + " " +
            std::to_string(firstIndex) + " " + std::to_string(baseVertex) + " " + std::to_string(firstInstance));
        checkDraw("DrawIndexedInstanced");
    }
    void ClearState() override;
    void Flush() override { log("Flush"); }

private:
    void log(const std::string& line) { device_->journal.call(line); }
    void error(const std::string& line) { device_->journal.error(line); }
    // The subresource a call names, or null after reporting why not.
    Subresource* sub(const char* what, ID3D11Resource* resource, UINT index, ResourceBase** base = nullptr);
    void setConstantBuffers(const char* what, Ref<ID3D11Buffer>* slots, UINT first, UINT count,
                            ID3D11Buffer* const* buffers);
    void checkDraw(const char* what);

    DeviceImpl* device_;
    Ref<ID3D11RenderTargetView> targets_[8];
    Ref<ID3D11DepthStencilView> depthTarget_;
    Ref<ID3D11BlendState> blend_;
    Ref<ID3D11DepthStencilState> depthStencil_;
    Ref<ID3D11RasterizerState> rasterizer_;
    std::vector<D3D11_VIEWPORT> viewports_;
    std::vector<D3D11_RECT> scissors_;
    Ref<ID3D11Buffer> indexBuffer_;
    Ref<ID3D11InputLayout> layout_;
    Ref<ID3D11Buffer> vertexBuffers_[32];
    D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    Ref<ID3D11VertexShader> vs_;
    Ref<ID3D11PixelShader> ps_;
    Ref<ID3D11HullShader> hs_;
    Ref<ID3D11DomainShader> ds_;
    Ref<ID3D11Buffer> vsBuffers_[14], psBuffers_[14], hsBuffers_[14];
    Ref<ID3D11ShaderResourceView> psViews_[128];
    Ref<ID3D11SamplerState> psSamplers_[16];
};

Subresource* ContextImpl::sub(const char* what, ID3D11Resource* resource, UINT index, ResourceBase** base)
{
    ResourceBase* r = resourceOf(resource);
    if (!r) {
        error(std::string(what) + ": null resource");
        return nullptr;
    }
    if (index >= r->subresources.size()) {
        error(std::string(what) + ": subresource " + std::to_string(index) + " out of range");
        return nullptr;
    }
    if (base)
        *base = r;
    return &r->subresources[index];
}

HRESULT ContextImpl::Map(ID3D11Resource* resource, UINT index, D3D11_MAP type, UINT, D3D11_MAPPED_SUBRESOURCE* mapped)
{
    log("Map " + id(resource) + " " + std::to_string(index) + " " + std::to_string(type));
    ResourceBase* r = nullptr;
    Subresource* s = sub("Map", resource, index, &r);
    if (!s || !mapped)
        return E_INVALIDARG;
    const bool read = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
    const bool write = type != D3D11_MAP_READ;
    if ((read && !(r->cpuAccess & D3D11_CPU_ACCESS_READ)) || (write && !(r->cpuAccess & D3D11_CPU_ACCESS_WRITE)) ||
        (type == D3D11_MAP_WRITE_DISCARD && r->usage != D3D11_USAGE_DYNAMIC) || type < 1 || type > 5) {
        error("Map: the resource has no CPU access for this map type");
        return E_INVALIDARG;
    }
    if (s->mapped) {
        error("Map: subresource is already mapped");
        return E_INVALIDARG;
    }
    if (type == D3D11_MAP_WRITE_DISCARD)
        std::fill(s->bytes.begin(), s->bytes.end(), 0xCD);  // a fresh allocation: nothing of the old contents
    s->mapped = true;
    mapped->pData = s->bytes.data();
    mapped->RowPitch = s->rowPitch;
    mapped->DepthPitch = s->slicePitch;
    return S_OK;
}

void ContextImpl::Unmap(ID3D11Resource* resource, UINT index)
{
    log("Unmap " + id(resource) + " " + std::to_string(index));
    Subresource* s = sub("Unmap", resource, index);
    if (!s)
        return;
    if (!s->mapped)
        error("Unmap: subresource is not mapped");
    s->mapped = false;
}

void ContextImpl::UpdateSubresource(ID3D11Resource* resource, UINT index, const D3D11_BOX* box, const void* data,
                                    UINT rowPitch, UINT depthPitch)
{
    log("UpdateSubresource " + id(resource) + " " + std::to_string(index) +
        (box ? " box " + std::to_string(box->left) + " " + std::to_string(box->top) + " " +
                   std::to_string(box->right) + " " + std::to_string(box->bottom)
             : std::string()));
    ResourceBase* r = nullptr;
    Subresource* s = sub("UpdateSubresource", resource, index, &r);
    if (!s)
        return;
    if (!data) {
        error("UpdateSubresource: null data");
        return;
    }
    if (r->usage == D3D11_USAGE_IMMUTABLE || r->usage == D3D11_USAGE_DYNAMIC) {
        error("UpdateSubresource: the resource is immutable or dynamic");
        return;
    }
    if (s->mapped) {
        error("UpdateSubresource: subresource is mapped");
        return;
    }
    if (r->kind == ResourceKind::Buffer) {
        if (box && (r->bindFlags & D3D11_BIND_CONSTANT_BUFFER)) {
            error("UpdateSubresource: a constant buffer is updated whole");
            return;
        }
        const UINT left = box ? box->left : 0, right = box ? box->right : r->width;
        if (left > right || right > r->width) {
            error("UpdateSubresource: box outside the buffer");
            return;
        }
        std::memcpy(s->bytes.data() + left, data, right - left);
        return;
    }
    const bool block = isBlockFormat(r->format);
    const uint32_t bytes = formatBytes(r->format);
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, s->width, s->height, s->depth};
    if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back)
        return;  // an empty box updates nothing
    if (b.right > s->width || b.bottom > s->height || b.back > s->depth) {
        error("UpdateSubresource: box outside the subresource");
        return;
    }
    const UINT unit = block ? 4 : 1;
    const UINT x0 = b.left / unit, x1 = (b.right + unit - 1) / unit;
    const UINT y0 = b.top / unit, y1 = (b.bottom + unit - 1) / unit;
    const size_t rowBytes = static_cast<size_t>(x1 - x0) * bytes;
    if (rowPitch < rowBytes && (y1 - y0 > 1 || b.back - b.front > 1)) {
        error("UpdateSubresource: row pitch shorter than a row of the box");
        return;
    }
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (UINT z = b.front; z < b.back; ++z)
        for (UINT y = y0; y < y1; ++y)
            std::memcpy(s->bytes.data() + static_cast<size_t>(z) * s->slicePitch + static_cast<size_t>(y) * s->rowPitch +
                            static_cast<size_t>(x0) * bytes,
                        src + static_cast<size_t>(z - b.front) * depthPitch + static_cast<size_t>(y - y0) * rowPitch,
                        rowBytes);
}

void ContextImpl::CopySubresourceRegion(ID3D11Resource* destination, UINT dstIndex, UINT x, UINT y, UINT z,
                                        ID3D11Resource* source, UINT srcIndex, const D3D11_BOX* box)
{
    log("CopySubresourceRegion " + id(destination) + " " + std::to_string(dstIndex) + " " + std::to_string(x) + " " +
        std::to_string(y) + " " + id(source) + " " + std::to_string(srcIndex) +
        (box ? " box " + std::to_string(box->left) + " " + std::to_string(box->top) + " " +
                   std::to_string(box->right) + " " + std::to_string(box->bottom)
             : std::string()));
    ResourceBase *dr = nullptr, *sr = nullptr;
    Subresource* d = sub("CopySubresourceRegion", destination, dstIndex, &dr);
    Subresource* s = sub("CopySubresourceRegion", source, srcIndex, &sr);
    if (!d || !s)
        return;
    if (dr->kind != sr->kind || formatBytes(dr->format) != formatBytes(sr->format) ||
        isBlockFormat(dr->format) != isBlockFormat(sr->format)) {
        error("CopySubresourceRegion: resources of different kinds or formats");
        return;
    }
    if (dr->usage == D3D11_USAGE_IMMUTABLE || d->mapped || s->mapped || (dr == sr && dstIndex == srcIndex)) {
        error("CopySubresourceRegion: destination immutable, mapped or the same subresource");
        return;
    }
    if (dr->kind == ResourceKind::Buffer) {
        const UINT left = box ? box->left : 0, right = box ? box->right : sr->width;
        if (left > right || right > sr->width || x + (right - left) > dr->width) {
            error("CopySubresourceRegion: range outside a buffer");
            return;
        }
        std::memcpy(d->bytes.data() + x, s->bytes.data() + left, right - left);
        return;
    }
    D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, s->width, s->height, s->depth};
    if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back)
        return;
    if (b.right > s->width || b.bottom > s->height || b.back > s->depth || x + (b.right - b.left) > d->width ||
        y + (b.bottom - b.top) > d->height || z + (b.back - b.front) > d->depth) {
        error("CopySubresourceRegion: box outside the source or destination");
        return;
    }
    const uint32_t bytes = formatBytes(sr->format);
    const UINT unit = isBlockFormat(sr->format) ? 4 : 1;
    const size_t rowBytes = static_cast<size_t>((b.right - b.left + unit - 1) / unit) * bytes;
    for (UINT k = 0; k < b.back - b.front; ++k)
        for (UINT row = 0; row < (b.bottom - b.top + unit - 1) / unit; ++row)
            std::memcpy(d->bytes.data() + static_cast<size_t>(z + k) * d->slicePitch +
                            static_cast<size_t>(y / unit + row) * d->rowPitch + static_cast<size_t>(x / unit) * bytes,
                        s->bytes.data() + static_cast<size_t>(b.front + k) * s->slicePitch +
                            static_cast<size_t>(b.top / unit + row) * s->rowPitch +
                            static_cast<size_t>(b.left / unit) * bytes,
                        rowBytes);
}

void ContextImpl::CopyResource(ID3D11Resource* destination, ID3D11Resource* source)
{
    log("CopyResource " + id(destination) + " " + id(source));
    ResourceBase* d = resourceOf(destination);
    ResourceBase* s = resourceOf(source);
    if (!d || !s || d == s) {
        error("CopyResource: null or identical resources");
        return;
    }
    if (d->kind != s->kind || d->width != s->width || d->height != s->height || d->depth != s->depth ||
        d->mipLevels != s->mipLevels || d->arraySize != s->arraySize ||
        formatBytes(d->format) != formatBytes(s->format) || isBlockFormat(d->format) != isBlockFormat(s->format)) {
        error("CopyResource: resources differ in kind, size or format");
        return;
    }
    if (d->usage == D3D11_USAGE_IMMUTABLE) {
        error("CopyResource: destination is immutable");
        return;
    }
    for (size_t i = 0; i < d->subresources.size(); ++i)
        d->subresources[i].bytes = s->subresources[i].bytes;
}

void ContextImpl::GenerateMips(ID3D11ShaderResourceView* view)
{
    log("GenerateMips " + id(view));
    ViewBase* v = viewOf(view);
    ResourceBase* r = v ? resourceOf(v->resource.get()) : nullptr;
    if (!r || !(r->miscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) || r->kind != ResourceKind::Texture2D) {
        error("GenerateMips: the resource was not made for mip generation");
        return;
    }
    const uint32_t bytes = formatBytes(r->format);
    for (UINT slice = 0; slice < r->arraySize; ++slice)
        for (UINT mip = v->mostDetailedMip + 1; mip < v->mostDetailedMip + v->mipLevels; ++mip) {
            const Subresource& src = r->subresources[slice * r->mipLevels + mip - 1];
            Subresource& dst = r->subresources[slice * r->mipLevels + mip];
            for (UINT y = 0; y < dst.height; ++y)
                for (UINT x = 0; x < dst.width; ++x) {
                    float sum[4] = {0, 0, 0, 0};
                    for (UINT k = 0; k < 4; ++k) {
                        const UINT sx = std::min(2 * x + (k & 1), src.width - 1);
                        const UINT sy = std::min(2 * y + (k >> 1), src.height - 1);
                        float t[4];
                        decodeTexel(r->format, src.bytes.data() + sy * src.rowPitch + sx * bytes, t);
                        for (int c = 0; c < 4; ++c)
                            sum[c] += t[c] * 0.25f;
                    }
                    encodeTexel(r->format, sum, dst.bytes.data() + y * dst.rowPitch + x * bytes);
                }
        }
}

void ContextImpl::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4])
{
    const float c[4] = {color ? color[0] : 0.0f, color ? color[1] : 0.0f, color ? color[2] : 0.0f,
                        color ? color[3] : 0.0f};
    log("ClearRenderTargetView " + id(view) + " " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
        std::to_string(c[2]) + " " + std::to_string(c[3]));
    ViewBase* v = viewOf(view);
    ResourceBase* r = v ? resourceOf(v->resource.get()) : nullptr;
    if (!r || !color) {
        error("ClearRenderTargetView: null view or colour");
        return;
    }
    const uint32_t bytes = formatBytes(v->format);
    uint8_t texel[16] = {};
    if (!encodeTexel(v->format, c, texel)) {
        error("ClearRenderTargetView: format cannot be cleared");
        return;
    }
    for (UINT slice = 0; slice < r->arraySize; ++slice) {
        Subresource& s = r->subresources[slice * r->mipLevels + v->mostDetailedMip];
        for (size_t at = 0; at + bytes <= s.bytes.size(); at += bytes)
            std::memcpy(s.bytes.data() + at, texel, bytes);
    }
}

void ContextImpl::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil)
{
    log("ClearDepthStencilView " + id(view) + " " + std::to_string(flags) + " " + std::to_string(depth) + " " +
        std::to_string(stencil));
    ViewBase* v = viewOf(view);
    ResourceBase* r = v ? resourceOf(v->resource.get()) : nullptr;
    if (!r) {
        error("ClearDepthStencilView: null view");
        return;
    }
    if (flags == 0 || flags > 3 || depth < 0.0f || depth > 1.0f) {
        error("ClearDepthStencilView: flags or depth out of range");
        return;
    }
    const uint32_t d24 = static_cast<uint32_t>(depth * 16777215.0f + 0.5f);
    for (UINT slice = 0; slice < r->arraySize; ++slice) {
        Subresource& s = r->subresources[slice * r->mipLevels + v->mostDetailedMip];
        for (size_t at = 0; at + 4 <= s.bytes.size(); at += 4) {
            uint32_t t;
            std::memcpy(&t, s.bytes.data() + at, 4);
            if (flags & D3D11_CLEAR_DEPTH)
                t = (t & 0xFF000000u) | d24;
            if (flags & D3D11_CLEAR_STENCIL)
                t = (t & 0x00FFFFFFu) | static_cast<uint32_t>(stencil) << 24;
            std::memcpy(s.bytes.data() + at, &t, 4);
        }
    }
}

void ContextImpl::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                     ID3D11DepthStencilView* depthView)
{
    std::string line = "OMSetRenderTargets";
    if (count > 8) {
        error("OMSetRenderTargets: more than 8 targets");
        return;
    }
    for (UINT i = 0; i < 8; ++i) {
        targets_[i].reset(i < count && views ? views[i] : nullptr);
        if (i < count)
            line += " " + id(targets_[i].get());
    }
    depthTarget_.reset(depthView);
    log(line + " depth " + id(depthView));
    // Every bound target must have the size of the others.
    UINT w = 0, h = 0;
    auto check = [&](ID3D11View* view) {
        ViewBase* v = viewOf(view);
        ResourceBase* r = v ? resourceOf(v->resource.get()) : nullptr;
        if (!r)
            return;
        const Subresource& s = r->subresources[v->mostDetailedMip];
        if (w == 0) {
            w = s.width;
            h = s.height;
        } else if (w != s.width || h != s.height) {
            error("OMSetRenderTargets: targets of different sizes");
        }
    };
    for (auto& t : targets_)
        check(t.get());
    check(depthTarget_.get());
}

void ContextImpl::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depthView)
{
    for (UINT i = 0; views && i < count && i < 8; ++i) {
        views[i] = targets_[i].get();
        if (views[i])
            views[i]->AddRef();
    }
    if (depthView) {
        *depthView = depthTarget_.get();
        if (*depthView)
            (*depthView)->AddRef();
    }
}

void ContextImpl::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports)
{
    if (count > 16 || (count && !viewports)) {
        error("RSSetViewports: bad viewport list");
        return;
    }
    viewports_.assign(viewports, viewports + count);
    std::string line = "RSSetViewports";
    for (const D3D11_VIEWPORT& v : viewports_)
        line += " " + std::to_string(static_cast<int>(v.TopLeftX)) + " " + std::to_string(static_cast<int>(v.TopLeftY)) +
                " " + std::to_string(static_cast<int>(v.Width)) + " " + std::to_string(static_cast<int>(v.Height));
    log(line);
}

void ContextImpl::RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports)
{
    if (!count)
        return;
    if (!viewports) {
        *count = static_cast<UINT>(viewports_.size());
        return;
    }
    const UINT n = std::min<UINT>(*count, static_cast<UINT>(viewports_.size()));
    for (UINT i = 0; i < n; ++i)
        viewports[i] = viewports_[i];
    *count = n;
}

void ContextImpl::RSSetScissorRects(UINT count, const D3D11_RECT* rects)
{
    if (count > 16 || (count && !rects)) {
        error("RSSetScissorRects: bad rectangle list");
        return;
    }
    scissors_.assign(rects, rects + count);
    std::string line = "RSSetScissorRects";
    for (const D3D11_RECT& r : scissors_)
        line += " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                std::to_string(r.bottom);
    log(line);
}

void ContextImpl::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset)
{
    log("IASetIndexBuffer " + id(buffer) + " " + formatName(format) + " " + std::to_string(offset));
    ResourceBase* r = resourceOf(buffer);
    if (buffer && ((r->bindFlags & D3D11_BIND_INDEX_BUFFER) == 0 ||
                   (format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT))) {
        error("IASetIndexBuffer: not an index buffer or not a 16/32-bit index format");
        return;
    }
    indexBuffer_.reset(buffer);
}

void ContextImpl::IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                     const UINT* offsets)
{
    std::string line = "IASetVertexBuffers " + std::to_string(first) + " " + std::to_string(count);
    if (first + count > 32 || (count && (!buffers || !strides || !offsets))) {
        error("IASetVertexBuffers: slots out of range");
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        ResourceBase* r = resourceOf(buffers[i]);
        if (r && !(r->bindFlags & D3D11_BIND_VERTEX_BUFFER))
            error("IASetVertexBuffers: buffer without vertex binding");
        vertexBuffers_[first + i].reset(buffers[i]);
        line += " " + id(buffers[i]) + " " + std::to_string(strides[i]) + " " + std::to_string(offsets[i]);
    }
    log(line);
}

void ContextImpl::setConstantBuffers(const char* what, Ref<ID3D11Buffer>* slots, UINT first, UINT count,
                                     ID3D11Buffer* const* buffers)
{
    std::string line = std::string(what) + " " + std::to_string(first);
    if (first + count > 14 || (count && !buffers)) {
        error(std::string(what) + ": slots out of range");
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        ResourceBase* r = resourceOf(buffers[i]);
        if (r && !(r->bindFlags & D3D11_BIND_CONSTANT_BUFFER))
            error(std::string(what) + ": buffer without constant-buffer binding");
        slots[first + i].reset(buffers[i]);
        line += " " + id(buffers[i]);
    }
    log(line);
}

void ContextImpl::PSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views)
{
    std::string line = "PSSetShaderResources " + std::to_string(first);
    if (first + count > 128 || (count && !views)) {
        error("PSSetShaderResources: slots out of range");
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        psViews_[first + i].reset(views[i]);
        line += " " + id(views[i]);
    }
    log(line);
}

void ContextImpl::PSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers)
{
    std::string line = "PSSetSamplers " + std::to_string(first);
    if (first + count > 16 || (count && !samplers)) {
        error("PSSetSamplers: slots out of range");
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        psSamplers_[first + i].reset(samplers[i]);
        line += " " + id(samplers[i]);
    }
    log(line);
}

void ContextImpl::checkDraw(const char* what)
{
    const std::string w = what;
    if (!vs_)
        error(w + ": no vertex shader bound");
    if (isPatchList(topology_) != (hs_ && ds_))
        error(w + ": patch topologies need hull and domain shaders, other topologies none");
    if (topology_ == D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED)
        error(w + ": no primitive topology set");
    // A texture cannot be read and written by the same draw.
    for (auto& view : psViews_) {
        ViewBase* v = viewOf(view.get());
        if (!v)
            continue;
        for (auto& t : targets_)
            if (ViewBase* tv = viewOf(t.get()))
                if (tv->resource.get() == v->resource.get())
                    error(w + ": a bound render target is also bound as shader resource");
        if (ViewBase* dv = viewOf(depthTarget_.get()))
            if (dv->resource.get() == v->resource.get())
                error(w + ": the bound depth target is also bound as shader resource");
    }
}

void ContextImpl::ClearState()
{
    log("ClearState");
    for (auto& t : targets_)
        t.reset(nullptr);
    depthTarget_.reset(nullptr);
    blend_.reset(nullptr);
    depthStencil_.reset(nullptr);
    rasterizer_.reset(nullptr);
    viewports_.clear();
    scissors_.clear();
    indexBuffer_.reset(nullptr);
    layout_.reset(nullptr);
    for (auto& b : vertexBuffers_)
        b.reset(nullptr);
    topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    vs_.reset(nullptr);
    ps_.reset(nullptr);
    hs_.reset(nullptr);
    ds_.reset(nullptr);
    for (auto* set : {vsBuffers_, psBuffers_, hsBuffers_})
        for (int i = 0; i < 14; ++i)
            set[i].reset(nullptr);
    for (auto& v : psViews_)
        v.reset(nullptr);
    for (auto& s : psSamplers_)
        s.reset(nullptr);
}

} // namespace

ID3D11DeviceContext* makeContext(DeviceImpl* device)
{
    return new ContextImpl(device);
}

void destroyContext(ID3D11DeviceContext* context)
{
    delete static_cast<ContextImpl*>(context);
}

} // namespace d3d11standin
