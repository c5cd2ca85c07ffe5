#include "d3d11/DeviceRecords.h"

#include <algorithm>
#include <cstring>

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {

namespace {

const uint64_t kBlendMarker = 1ull << 21;
const uint64_t kDepthStencilMarker = 1ull << 40;
const uint64_t kRasterizerMarker = 1ull << 4;

D3D11_BLEND colourFactor(uint32_t f)
{
    static const D3D11_BLEND t[10] = {D3D11_BLEND_ONE,           D3D11_BLEND_ZERO,         D3D11_BLEND_SRC_COLOR,
                                      D3D11_BLEND_SRC_ALPHA,     D3D11_BLEND_DEST_COLOR,   D3D11_BLEND_DEST_ALPHA,
                                      D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_INV_DEST_COLOR,
                                      D3D11_BLEND_INV_DEST_ALPHA};
    return f < 10 ? t[f] : D3D11_BLEND_ONE;
}

D3D11_BLEND alphaFactor(uint32_t f)
{
    static const D3D11_BLEND t[10] = {D3D11_BLEND_ONE,           D3D11_BLEND_ZERO,          D3D11_BLEND_SRC_ALPHA,
                                      D3D11_BLEND_SRC_ALPHA,     D3D11_BLEND_DEST_ALPHA,    D3D11_BLEND_DEST_ALPHA,
                                      D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_INV_DEST_ALPHA,
                                      D3D11_BLEND_INV_DEST_ALPHA};
    return f < 10 ? t[f] : D3D11_BLEND_ONE;
}

D3D11_COMPARISON_FUNC compare(uint32_t c)
{
    switch (c) {
    case 0: return D3D11_COMPARISON_ALWAYS;  // Disabled and Always (8) are both held as 0
    case 1: return D3D11_COMPARISON_NEVER;
    case 2: return D3D11_COMPARISON_EQUAL;
    case 3: return D3D11_COMPARISON_NOT_EQUAL;
    case 4: return D3D11_COMPARISON_LESS;
    case 5: return D3D11_COMPARISON_LESS_EQUAL;
    case 6: return D3D11_COMPARISON_GREATER;
    case 7: return D3D11_COMPARISON_GREATER_EQUAL;
    default: return D3D11_COMPARISON_LESS_EQUAL;
    }
}

D3D11_STENCIL_OP stencilOp(uint32_t op)
{
    switch (op) {
    case 1: return D3D11_STENCIL_OP_ZERO;
    case 2: return D3D11_STENCIL_OP_REPLACE;
    case 3: return D3D11_STENCIL_OP_INCR;
    case 4: return D3D11_STENCIL_OP_DECR;
    case 5: return D3D11_STENCIL_OP_INVERT;
    default: return D3D11_STENCIL_OP_KEEP;
    }
}

} // namespace

// ---------------------------------------------------------- state objects ---

void Device::applyBlendState(uint64_t key)
{
    key |= kBlendMarker;
    if (key != blendKey_) {
        auto it = blendStates_.find(key);
        if (it == blendStates_.end()) {
            D3D11_BLEND_DESC d{};
            D3D11_RENDER_TARGET_BLEND_DESC& t = d.RenderTarget[0];
            t.BlendEnable = (key >> 20) & 1;
            t.SrcBlend = colourFactor((key >> 4) & 0xF);
            t.DestBlend = colourFactor((key >> 8) & 0xF);
            t.SrcBlendAlpha = alphaFactor((key >> 12) & 0xF);
            t.DestBlendAlpha = alphaFactor((key >> 16) & 0xF);
            t.BlendOp = t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
            t.RenderTargetWriteMask = static_cast<UINT8>(key & 0xF);
            for (int i = 1; i < 8; ++i)
                d.RenderTarget[i] = t;
            ID3D11BlendState* state = nullptr;
            if (device_)
                device_->CreateBlendState(&d, &state);
            it = blendStates_.emplace(key, state).first;
        }
        blendKey_ = key;
        blendState_ = it->second;
    }
    if (context_)
        context_->OMSetBlendState(blendState_, nullptr, 0xFFFFFFFFu);
}

void Device::applyDepthStencilState(uint64_t key, uint32_t reference)
{
    key |= kDepthStencilMarker;
    if (key != depthStencilKey_) {
        auto it = depthStencilStates_.find(key);
        if (it == depthStencilStates_.end()) {
            D3D11_DEPTH_STENCIL_DESC d{};
            d.DepthEnable = key & 1;
            d.DepthWriteMask = (key & 2) ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
            d.DepthFunc = compare((key >> 2) & 7);
            d.StencilEnable = (key >> 5) & 1;
            d.StencilReadMask = static_cast<UINT8>((key >> 18) & 0xFF);
            d.StencilWriteMask = static_cast<UINT8>((key >> 32) & 0xFF);
            d.FrontFace.StencilFailOp = stencilOp((key >> 9) & 7);
            d.FrontFace.StencilDepthFailOp = stencilOp((key >> 12) & 7);
            d.FrontFace.StencilPassOp = stencilOp((key >> 6) & 7);
            d.FrontFace.StencilFunc = compare((key >> 15) & 7);
            d.BackFace = d.FrontFace;
            ID3D11DepthStencilState* state = nullptr;
            if (device_)
                device_->CreateDepthStencilState(&d, &state);
            it = depthStencilStates_.emplace(key, state).first;
        }
        depthStencilKey_ = key;
        depthStencilState_ = it->second;
    }
    stencilReference_ = reference;
    if (context_)
        context_->OMSetDepthStencilState(depthStencilState_, reference);
}

void Device::applyRasterizerState(uint64_t key)
{
    key |= kRasterizerMarker;
    if (key != rasterizerKey_) {
        auto it = rasterizerStates_.find(key);
        if (it == rasterizerStates_.end()) {
            D3D11_RASTERIZER_DESC d{};
            d.FillMode = (key & 1) ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID;
            const uint32_t cull = (key >> 2) & 3;
            d.CullMode = cull == 0 ? D3D11_CULL_BACK : cull == 1 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
            d.FrontCounterClockwise = 1;
            d.DepthClipEnable = 1;
            d.ScissorEnable = (key >> 1) & 1;
            ID3D11RasterizerState* state = nullptr;
            if (device_)
                device_->CreateRasterizerState(&d, &state);
            it = rasterizerStates_.emplace(key, state).first;
        }
        rasterizerKey_ = key;
        rasterizerState_ = it->second;
    }
    if (context_)
        context_->RSSetState(rasterizerState_);
}

// ----------------------------------------------------- viewport, scissor ---

void Device::getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height)
{
    x = viewport_[0];
    y = viewport_[1];
    width = viewport_[2];
    height = viewport_[3];
}

void Device::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    viewport_[0] = x;
    viewport_[1] = y;
    viewport_[2] = width;
    viewport_[3] = height;
    dirty_ |= DirtyFlags::Viewport;
}

void Device::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    scissor_[0] = x;
    scissor_[1] = y;
    scissor_[2] = width;
    scissor_[3] = height;
    dirty_ |= DirtyFlags::Scissor;
}

// ------------------------------------------------------------ state commit ---

void Device::commitTextures()
{
    Program* p = program(boundProgram_);
    auto bind = [this](uint32_t textureId, int32_t samplerOverride, int32_t point) {
        if (point < 0 || point >= 80)
            return;
        ID3D11ShaderResourceView* view = nullptr;
        ID3D11SamplerState* sampler = nullptr;
        if (TextureObject* t = textures_.get(textureId)) {
            if (samplerOverride != -1) {
                t->samplerFlags = static_cast<uint32_t>(samplerOverride);
                buildSampler(*t);
            }
            view = t->view;
            sampler = t->sampler;
        }
        if (boundViews_[point] != view) {
            context_->PSSetShaderResources(static_cast<UINT>(point), 1, &view);
            boundViews_[point] = view;
        }
        if (boundSamplers_[point] != sampler) {
            context_->PSSetSamplers(static_cast<UINT>(point), 1, &sampler);
            boundSamplers_[point] = sampler;
        }
    };
    if (p && p->uniforms) {
        for (const Program::TextureReference& ref : p->uniforms->textures[1]) {
            const int32_t unit = ref.unit;
            const TextureBinding binding = unit >= 0 && unit < kMaxTextureUnits ? units_[unit] : TextureBinding();
            bind(binding.texture, binding.samplerOverride, ref.binding.bindPoint);
        }
        return;
    }
    for (int u = 0; u < kMaxTextureUnits; ++u)
        if (changedUnits_ & (1u << u))
            bind(units_[u].texture, units_[u].samplerOverride, u);
    changedUnits_ = 0;
}

void Device::commitConstantBuffers()
{
    Program* p = program(boundProgram_);
    if (!p || !p->uniforms)
        return;
    for (int s : {0, 1}) {
        auto& buffers = p->uniforms->buffers[s];
        for (size_t i = 0; i < buffers.size() && i < 14; ++i) {
            Program::BufferState& b = buffers[i];
            if (b.dirty) {
                updateUniformBuffer(b.bufferId, b.shadow.data());
                b.dirty = false;
            }
            BufferObject* o = buffers_.get(b.bufferId);
            ID3D11Buffer* buffer = o ? o->buffer : nullptr;
            if (s == 0)
                context_->VSSetConstantBuffers(static_cast<UINT>(i), 1, &buffer);
            else
                context_->PSSetConstantBuffers(static_cast<UINT>(i), 1, &buffer);
        }
    }
}

bool Device::commitState(uint32_t mask)
{
    const uint32_t pending = mask & dirty_;
    if (pending == 0)
        return true;
    if (!boundProgram_ || !context_)
        return false;
    FrameBufferObject* f = frameBuffers_.get(currentFrameBuffer_);
    const int32_t W = f ? f->width : 0, H = f ? f->height : 0;
    if (pending & DirtyFlags::Viewport) {
        D3D11_VIEWPORT vp = {static_cast<float>(viewport_[0]),
                             static_cast<float>(H - viewport_[1] - viewport_[3]),
                             static_cast<float>(viewport_[2]),
                             static_cast<float>(viewport_[3]),
                             0.0f,
                             1.0f};
        if (vp.TopLeftX < 0) {
            logWarning("Invalid viewport X specified. Clamping\n");
            vp.TopLeftX = 0;
        }
        if (vp.TopLeftY < 0) {
            logWarning("Invalid viewport Y specified. Clamping\n");
            vp.TopLeftY = 0;
        }
        context_->RSSetViewports(1, &vp);
    }
    if (pending & DirtyFlags::Scissor) {
        auto clampTo = [](int32_t v, int32_t limit) { return std::min(std::max(v, 0), limit); };
        const D3D11_RECT r = {clampTo(scissor_[0], W), clampTo(H - scissor_[1] - scissor_[3], H),
                              clampTo(scissor_[0] + scissor_[2], W), clampTo(H - scissor_[1], H)};
        context_->RSSetScissorRects(1, &r);
    }
    if (pending & DirtyFlags::IndexBuffer) {
        BufferObject* b = buffers_.get(currentIndexBuffer_);
        context_->IASetIndexBuffer(b ? b->buffer : nullptr,
                                   indexWidth_ == 1 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT, 0);
    }
    if (pending & DirtyFlags::VertexLayout) {
        if (!currentDeclaration_) {
            context_->IASetInputLayout(nullptr);
        } else if (currentDeclaration_ != layoutDeclaration_ || boundProgram_ != layoutProgram_) {
            context_->IASetInputLayout(inputLayoutFor(currentDeclaration_, boundProgram_));
            layoutDeclaration_ = currentDeclaration_;
            layoutProgram_ = boundProgram_;
        }
        const uint32_t streams = streamMask_;
        streamMask_ = 0;
        for (int first = 0; first < kMaxStreams;) {
            if (!(streams & (1u << first))) {
                ++first;
                continue;
            }
            int last = first;
            while (last + 1 < kMaxStreams && (streams & (1u << (last + 1))))
                ++last;
            ID3D11Buffer* buffers[kMaxStreams] = {};
            UINT strides[kMaxStreams] = {}, offsets[kMaxStreams] = {};
            for (int s = first; s <= last; ++s) {
                BufferObject* b = buffers_.get(streams_[s].buffer);
                buffers[s - first] = b ? b->buffer : nullptr;
                strides[s - first] = b ? streams_[s].stride : 0;
                offsets[s - first] = b ? streams_[s].offset : 0;
            }
            context_->IASetVertexBuffers(static_cast<UINT>(first), static_cast<UINT>(last - first + 1), buffers,
                                         strides, offsets);
            first = last + 1;
        }
    }
    if (pending & DirtyFlags::Textures)
        commitTextures();
    if (pending & DirtyFlags::ConstantBuffers)
        commitConstantBuffers();
    dirty_ &= ~pending;
    return true;
}

// ------------------------------------------------------------------ draws ---

void Device::setTopology(PrimitiveType primitive)
{
    context_->HSSetShader(nullptr, nullptr, 0);
    context_->DSSetShader(nullptr, nullptr, 0);
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
    switch (primitive) {
    case PrimitiveType::Points: break;
    case PrimitiveType::Lines:
        topology = tryWideLines() ? D3D11_PRIMITIVE_TOPOLOGY_2_CONTROL_POINT_PATCHLIST
                                  : D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
        break;
    case PrimitiveType::LineStrip: topology = D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP; break;
    case PrimitiveType::Triangles: topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST; break;
    case PrimitiveType::TriangleStrip: topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP; break;
    case PrimitiveType::PointSprites:
        topology = tryPointSprites() ? D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST
                                     : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
        break;
    default: break;  // line loops and fans have no Direct3D topology
    }
    context_->IASetPrimitiveTopology(topology);
}

void Device::drawArrays(PrimitiveType primitive, int32_t first, int32_t end)
{
    if (!commitState(DirtyFlags::All) || end < first || first < 0)
        return;
    setTopology(primitive);
    const uint32_t n = static_cast<uint32_t>(end - first);
    ++*drawCallCounter_;
    *triangleCounter_ += n / 3;
    context_->Draw(n, static_cast<UINT>(first));
}

void Device::drawIndexed(PrimitiveType primitive, int32_t first, int32_t count)
{
    if (!commitState(DirtyFlags::All) || count < 0 || first < 0)
        return;
    setTopology(primitive);
    ++*indexedDrawCounter_;
    *triangleCounter_ += static_cast<uint32_t>(count) / 3;
    context_->DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(first), 0);
}

void Device::drawArraysInstanced(PrimitiveType primitive, int32_t first, int32_t end, int32_t instances)
{
    if (!commitState(DirtyFlags::All) || end < first || first < 0 || instances < 0)
        return;
    setTopology(primitive);
    const uint32_t n = static_cast<uint32_t>(end - first);
    *triangleCounter_ += static_cast<uint32_t>(instances) * (n / 3);
    context_->DrawInstanced(n, static_cast<UINT>(instances), static_cast<UINT>(first), 0);
}

void Device::drawIndexedInstanced(PrimitiveType primitive, int32_t first, int32_t count, int32_t, int32_t,
                                  int32_t instances)
{
    if (!commitState(DirtyFlags::All) || count < 0 || first < 0 || instances < 0)
        return;
    setTopology(primitive);
    context_->DrawIndexedInstanced(static_cast<UINT>(count), static_cast<UINT>(instances), static_cast<UINT>(first), 0,
                                   0);
}

// ------------------------------------------------------------------ clear ---

void Device::clear(uint32_t flags, const float* color, float depth, int32_t stencil, int32_t x, int32_t y,
                   int32_t width, int32_t height)
{
    if (!context_)
        return;
    const float transparent[4] = {0, 0, 0, 0};
    if (!color)
        color = transparent;
    if (!(depthStencilKey_ & 0x2))
        flags &= ~ClearFlags::Depth;
    if (((depthStencilKey_ >> 32) & 0xFF) == 0)
        flags &= ~ClearFlags::Stencil;
    FrameBufferObject* f = frameBuffers_.get(currentFrameBuffer_);
    if (!f || !flags)
        return;
    const int32_t W = f->width, H = f->height;
    const bool scissorOn = (rasterizerKey_ & 0x2) != 0;
    const bool whole = x == 0 && y == 0 && (width == 0 || width == W) && (height == 0 || height == H);
    if (whole && !scissorOn && (!(flags & ClearFlags::Color) || (blendKey_ & 0xF) == 0xF) &&
        (!(flags & ClearFlags::Stencil) || ((depthStencilKey_ >> 32) & 0xFF) == 0xFF)) {
        if ((flags & (ClearFlags::Depth | ClearFlags::Stencil)) && f->depthTarget)
            context_->ClearDepthStencilView(f->depthTarget, (flags >> 1) & 3, depth, static_cast<UINT8>(stencil));
        if ((flags & ClearFlags::Color) && f->target)
            context_->ClearRenderTargetView(f->target, color);
        return;
    }
    if (!clearProgram_) {
        clearProgram_ = createShaderProgram(
            "uniform float clearDepth; void main(in uint VertID : SV_VertexID, out float4 Pos : SV_Position) { float2 "
            "Tex = float2(uint2(VertID, VertID << 1) & 2); Pos = float4(lerp(float2(-1, 1), float2(1, -1), Tex), "
            "clearDepth, 1); }",
            0, ShaderSourceKind::Hlsl, "uniform float4 clearColor; float4 main() : SV_TARGET { return clearColor; }",
            0, ShaderSourceKind::Hlsl, "clear");
        if (!clearProgram_)
            return;
        clearDepthLocation_ = getUniformLocation(clearProgram_, "clearDepth");
        clearColorLocation_ = getUniformLocation(clearProgram_, "clearColor");
        clearDeclaration_ = createVertexDeclaration(0, nullptr);
    }
    int32_t left = 0, bottom = 0, right = W, top = H;
    if (scissorOn) {
        if (scissor_[0] > 0)
            left = scissor_[0];
        if (scissor_[1] > 0)
            bottom = scissor_[1];
        right = std::min(scissor_[0] + scissor_[2], W);
        top = std::min(scissor_[1] + scissor_[3], H);
    }
    bool scissorForClear = scissorOn;
    if (!whole) {
        left = std::max(x, left);
        bottom = std::max(y, bottom);
        right = std::min(x + width, right);
        top = std::min(y + height, top);
        scissorForClear = true;
    }
    const int32_t savedScissor[4] = {scissor_[0], scissor_[1], scissor_[2], scissor_[3]};
    if (scissorForClear)
        setScissor(left, bottom, std::max(0, right - left), std::max(0, top - bottom));

    const uint64_t savedBlend = blendKey_, savedDepth = depthStencilKey_, savedRaster = rasterizerKey_;
    const uint32_t savedReference = stencilReference_;
    uint64_t blend = savedBlend & ~(1ull << 20);
    if (!(flags & ClearFlags::Color))
        blend &= ~0xFull;
    uint64_t depthKey = savedDepth;
    if (flags & ClearFlags::Depth)
        depthKey = (depthKey | 0x1) & ~(0x7ull << 2);  // test on, comparison always
    else
        depthKey &= ~0x1ull;
    uint32_t reference = savedReference;
    if (flags & ClearFlags::Stencil) {
        depthKey |= 1ull << 5;
        depthKey = (depthKey & ~(0x1FFull << 6)) | (2ull << 6) | (2ull << 9) | (2ull << 12);
        reference = static_cast<uint32_t>(stencil);
    } else {
        depthKey &= ~(1ull << 5);
    }
    uint64_t raster = (savedRaster & ~(0x3ull << 2)) | (2ull << 2);
    raster = scissorForClear ? raster | 0x2 : raster & ~0x2ull;
    applyBlendState(blend);
    applyDepthStencilState(depthKey, reference);
    applyRasterizerState(raster);

    const int32_t savedProgram = requestedProgram_;
    const uint32_t savedStages = boundStages_;
    const uint32_t savedDeclaration = currentDeclaration_;
    useShader(clearProgram_, 255);
    setVertexDeclaration(clearDeclaration_);
    setUniform(clearColorLocation_, UniformType::Vec4, color, 1);
    setUniform(clearDepthLocation_, UniformType::Float, &depth, 1);
    commitState(DirtyFlags::VertexLayout | DirtyFlags::Scissor | DirtyFlags::ConstantBuffers);
    context_->HSSetShader(nullptr, nullptr, 0);
    context_->DSSetShader(nullptr, nullptr, 0);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const D3D11_VIEWPORT full = {0, 0, static_cast<float>(W), static_cast<float>(H), 0, 1};
    context_->RSSetViewports(1, &full);
    dirty_ |= DirtyFlags::Viewport;
    context_->Draw(3, 0);

    applyBlendState(savedBlend);
    applyDepthStencilState(savedDepth, savedReference);
    applyRasterizerState(savedRaster);
    if (savedStages != 0)
        useShader(savedProgram, savedStages);
    setVertexDeclaration(savedDeclaration);
    setScissor(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
}

void Device::blitFBODepth(uint32_t source, uint32_t target)
{
    FrameBufferObject* s = frameBuffers_.get(source ? source : defaultFrameBuffer_);
    FrameBufferObject* t = frameBuffers_.get(target ? target : defaultFrameBuffer_);
    if (!s || !t || !s->depthTarget || !t->depthTarget) {
        logError("Device::blitFBODepth() - Trying to copy depth to or from an FBO without depth buffer attachment.");
        return;
    }
    ID3D11Resource *from = nullptr, *to = nullptr;
    s->depthTarget->GetResource(&from);
    t->depthTarget->GetResource(&to);
    // A depth buffer copied onto itself is already what it should be.
    if (from && to && from != to)
        context_->CopyResource(to, from);
    if (from)
        from->Release();
    if (to)
        to->Release();
}

} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv
