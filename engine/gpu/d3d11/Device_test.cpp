#include "d3d11/Context.h"
#include "d3d11/Device.h"
#include "d3d11/Renderer.h"

#include "Foundation/Camera.h"
#include "Render/IShader.h"

#include <D3D11StandIn.h>
#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace Tarv::RenderCore;
using Tarv::RenderCore::DirectX11::Device;
using Tarv::RenderCore::DirectX11::Renderer;

std::vector<std::string> gMessages;
void collect(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    gMessages.emplace_back(buffer);
}

bool logged(const std::string& text)
{
    return std::any_of(gMessages.begin(), gMessages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// A host with its device, context and a 64x32 colour target with depth.
struct Host {
    Host(UINT w = 64, UINT h = 32)
    {
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, &context);
        D3D11_TEXTURE2D_DESC c = {w, h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_RENDER_TARGET, 0, 0};
        device->CreateTexture2D(&c, nullptr, &colour);
        device->CreateRenderTargetView(colour, nullptr, &target);
        D3D11_TEXTURE2D_DESC d = c;
        d.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
        d.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        device->CreateTexture2D(&d, nullptr, &depth);
        device->CreateDepthStencilView(depth, nullptr, &depthTarget);
        const D3D11_VIEWPORT vp = {0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
        context->RSSetViewports(1, &vp);
    }
    ~Host()
    {
        context->ClearState();
        for (IUnknown* o : std::initializer_list<IUnknown*>{depthTarget, depth, target, colour, context, device})
            o->Release();
    }
    std::vector<std::string> log() const { return d3d11standin::callLog(device); }
    size_t count(const std::string& prefix) const
    {
        const auto l = log();
        return std::count_if(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }
    // Bytes of a buffer or 2D texture subresource, through a staging copy.
    std::vector<uint8_t> read(ID3D11Resource* resource, UINT sub = 0, UINT w = 0, UINT h = 0, UINT bytes = 4)
    {
        std::vector<uint8_t> out;
        ID3D11Buffer* buffer = nullptr;
        if (SUCCEEDED(resource->QueryInterface(IID_ID3D11Buffer, reinterpret_cast<void**>(&buffer)))) {
            D3D11_BUFFER_DESC bd{};
            buffer->GetDesc(&bd);
            D3D11_BUFFER_DESC sd = {bd.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
            ID3D11Buffer* staging = nullptr;
            device->CreateBuffer(&sd, nullptr, &staging);
            context->CopyResource(staging, buffer);
            D3D11_MAPPED_SUBRESOURCE m{};
            context->Map(staging, 0, D3D11_MAP_READ, 0, &m);
            out.assign(static_cast<uint8_t*>(m.pData), static_cast<uint8_t*>(m.pData) + bd.ByteWidth);
            context->Unmap(staging, 0);
            staging->Release();
            buffer->Release();
            return out;
        }
        D3D11_TEXTURE2D_DESC sd = {w, h, 1, 1, bytes == 4 ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R16G16B16A16_UNORM,
                                   {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
        ID3D11Texture2D* staging = nullptr;
        device->CreateTexture2D(&sd, nullptr, &staging);
        context->CopySubresourceRegion(staging, 0, 0, 0, 0, resource, sub, nullptr);
        D3D11_MAPPED_SUBRESOURCE m{};
        context->Map(staging, 0, D3D11_MAP_READ, 0, &m);
        for (UINT y = 0; y < h; ++y)
            out.insert(out.end(), static_cast<uint8_t*>(m.pData) + y * m.RowPitch,
                       static_cast<uint8_t*>(m.pData) + y * m.RowPitch + w * bytes);
        context->Unmap(staging, 0);
        staging->Release();
        return out;
    }

    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11Texture2D* colour = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    ID3D11Texture2D* depth = nullptr;
    ID3D11DepthStencilView* depthTarget = nullptr;
};

class D3D11DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMessages.clear();
        setLogCallbacks(collect, collect, collect);
        baseline_ = d3d11standin::liveObjects();
        host = std::make_unique<Host>();
        device = std::make_unique<Device>();
        device->attachHost(host->device, host->context, host->target, host->depthTarget);
        renderer = std::make_unique<Renderer>(device.get());
        renderer->onDeviceInitialized();
        device->resetFrameState();
    }
    void TearDown() override
    {
        renderer.reset();
        device.reset();
        EXPECT_TRUE(d3d11standin::errors(host->device).empty()) << d3d11standin::errors(host->device).front();
        host.reset();
        EXPECT_EQ(d3d11standin::liveObjects(), baseline_);
        setLogCallbacks(nullptr, nullptr, nullptr);
    }

    std::unique_ptr<Host> host;
    std::unique_ptr<Device> device;
    std::unique_ptr<Renderer> renderer;
    long baseline_ = 0;
};

const char* kVertex = R"(
attribute vec3 position;
attribute vec2 uv;
uniform mat4 modelViewProjection;
uniform vec4 tint;
uniform float weights[4];
uniform float after;
varying vec2 vUv;
void main() { vUv = uv * weights[1] + after; gl_Position = modelViewProjection * vec4(position, 1.0) + tint; })";
const char* kFragment = R"(
uniform sampler2D image;
uniform vec4 tint;
varying vec2 vUv;
void main() { gl_FragColor = texture2D(image, vUv) * tint; })";

TEST_F(D3D11DeviceTest, BufferIdsRecycleAndUpdatesFollowTheirUsage)
{
    const uint8_t bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    const uint32_t a = device->createVertexBuffer(32, bytes, true);
    device->destroyBuffer(a);
    EXPECT_EQ(device->createVertexBuffer(32, bytes, true), a);
    device->destroyBuffer(a);
    device->destroyBuffer(a);
    EXPECT_TRUE(logged("Freeing already freed buffer object " + std::to_string(a)));

    const uint32_t dynamic = device->createVertexBuffer(32, bytes, true);
    const uint8_t patch[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    device->updateBuffer(dynamic, 16, 8, patch);
    std::vector<uint8_t> now = host->read(device->nativeBuffer(dynamic));
    EXPECT_EQ(now[15], 16);
    EXPECT_EQ(now[16], 0xAA);
    EXPECT_EQ(now[24], 25);  // the rest survives the discarding map

    const uint32_t stat = device->createIndexBuffer(32, nullptr, false);
    EXPECT_EQ(device->nativeBuffer(stat), nullptr);  // only a record until its first update
    device->updateBuffer(stat, 0, 32, bytes);
    EXPECT_EQ(host->read(device->nativeBuffer(stat))[31], 32);
    device->updateBuffer(stat, 0, 32, patch);
    EXPECT_TRUE(logged("Trying to repeatedly update STATIC buffer."));
    EXPECT_EQ(device->getStatistics().bufferBytes, 32u + 32u + 32u);  // with the 32-byte line buffer
    device->destroyBuffer(dynamic);
    device->destroyBuffer(stat);
}

TEST_F(D3D11DeviceTest, TexturesRefuseUnknownFormatsAndConvertThreeChannels)
{
    EXPECT_EQ(device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::DXT5, 0, 0), 0u);
    const uint32_t t = device->createTexture(TextureTarget::Texture2D, 2, 1, TextureFormat::BGR8, 0, 0);
    ASSERT_NE(t, 0u);
    const uint8_t texels[6] = {10, 20, 30, 40, 50, 60};
    device->uploadTexture(t, 0, texels);
    EXPECT_EQ(host->read(device->nativeTexture(t), 0, 2, 1),
              (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
    device->destroyTexture(t);
    EXPECT_EQ(device->getStatistics().textureBytes, 0u);
}

TEST_F(D3D11DeviceTest, CubeFacesArriveInUploadOrderAndMipsFollowTheSixth)
{
    const uint32_t cube =
        device->createTexture(TextureTarget::TextureCube, 2, 2, TextureFormat::RGBA8, TextureFlags::GenerateMipmaps, 0);
    ASSERT_NE(cube, 0u);
    for (uint8_t face = 0; face < 6; ++face) {
        std::vector<uint8_t> texels(16, static_cast<uint8_t>(10 * (face + 1)));
        device->uploadTexture(cube, 0, texels.data());
        EXPECT_EQ(host->count("GenerateMips"), face < 5 ? 0u : 1u);
    }
    // Two levels per face: face f is subresource 2f.
    for (UINT face = 0; face < 6; ++face) {
        EXPECT_EQ(host->read(device->nativeTexture(cube), face * 2, 2, 2)[0], 10 * (face + 1));
        EXPECT_EQ(host->read(device->nativeTexture(cube), face * 2 + 1, 1, 1)[0], 10 * (face + 1));
    }
    device->destroyTexture(cube);
}

TEST_F(D3D11DeviceTest, FrameBuffersReadBackBottomUpAndTrimmedTargetsAreCleared)
{
    EXPECT_EQ(device->createFrameBuffer(0, 0, 0), device->defaultFrameBuffer());
    device->destroyFrameBuffer(device->defaultFrameBuffer());
    EXPECT_EQ(device->getFrameBufferWidth(0), 64);

    const uint32_t colour = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
    const uint32_t fb = device->createFrameBuffer(colour, 0, FrameBufferFlags::DepthStencilRenderbuffer);
    EXPECT_EQ(device->getFrameBufferDepthTexture(fb), 0u);  // its own depth is never handed out
    device->setFrameBuffer(fb);
    std::vector<uint8_t> rows(4 * 4 * 4);
    for (size_t i = 0; i < rows.size(); i += 4)
        rows[i] = static_cast<uint8_t>(i / 16);  // red = row index, top row first
    device->uploadTexture(colour, 0, rows.data());
    uint8_t pixels[4 * 2 * 4];
    ASSERT_TRUE(device->readPixelsRGBA8(0, 0, 4, 2, pixels));
    EXPECT_EQ(pixels[0], 3);       // the first row read back is the lowest
    EXPECT_EQ(pixels[4 * 4], 2);
    EXPECT_FALSE(device->readPixelsRGBA8(2, 2, 4, 4, pixels));  // outside the target

    device->resizeFrameBuffer(fb, 32, 32, false);
    EXPECT_EQ(host->count("ClearRenderTargetView"), 0u);
    device->resizeFrameBuffer(fb, 64, 64, false);
    EXPECT_EQ(host->count("ClearRenderTargetView"), 1u);
    EXPECT_EQ(host->count("ClearDepthStencilView"), 1u);
    EXPECT_EQ(device->getFrameBuffer(), fb);  // it was current before
    EXPECT_EQ(host->read(device->nativeTexture(colour), 0, 64, 64)[3], 0);
    device->setFrameBuffer(0);
    device->destroyFrameBuffer(fb);
    device->destroyTexture(colour);
}

TEST_F(D3D11DeviceTest, RenderStatesAreMadeOncePerKey)
{
    const size_t before = host->count("CreateBlendState");
    renderer->setBlendMode(BlendModes::AlphaBlend);
    renderer->setState(RenderSwitch::Blend, false);
    renderer->setBlendMode(BlendModes::AlphaBlend);
    EXPECT_EQ(host->count("CreateBlendState"), before + 2);  // blending on, and off again
    renderer->setBlendMode(static_cast<BlendModes>(9));
    EXPECT_TRUE(logged("DX11 Unhandled blend mode 9. Using BlendModes::Replace"));
    EXPECT_EQ(device->blendKey() & (1u << 20), 0u);

    renderer->setCullMode(CullMode::Front);
    renderer->setState(RenderSwitch::CullFace, false);
    EXPECT_EQ((device->rasterizerKey() >> 2) & 3, 2u);
    renderer->setState(RenderSwitch::CullFace, true);
    EXPECT_EQ((device->rasterizerKey() >> 2) & 3, 1u);

    renderer->setColorWriteSwitch(false);
    renderer->setColorMask(true, true, true, true);
    EXPECT_EQ(device->blendKey() & 0xF, 0u);
    renderer->setColorWriteSwitch(true);

    double m[16] = {};
    m[10] = -101.0 / 99.0;  // OpenGL perspective with near 1, far 100
    m[14] = -200.0 / 99.0;
    renderer->adjustProjection(m, false);
    EXPECT_NEAR(m[10], -100.0 / 99.0, 1e-12);
    EXPECT_NEAR(m[14], -100.0 / 99.0, 1e-12);
}

TEST_F(D3D11DeviceTest, ProgramsCompileThroughTheConverterAndWriteUniformsIntoTheirBuffers)
{
    const int32_t p = device->createShaderProgram(kVertex, 0, ShaderSourceKind::Legacy, kFragment, 0,
                                                  ShaderSourceKind::Legacy, "test");
    ASSERT_GT(p, 0) << (gMessages.empty() ? "" : gMessages.back());
    const ShaderReflection& vs = device->getShaderReflection(p, ShaderStage::VERTEX);
    ASSERT_EQ(vs.constantBuffers.size(), 1u);
    std::map<std::string, UniformType> types;
    for (const auto& v : vs.constantBuffers[0].variables)
        types[v.name] = v.type;
    EXPECT_EQ(types["modelViewProjection"], UniformType::Mat4);
    EXPECT_EQ(types["tint"], UniformType::Vec4);
    EXPECT_EQ(types["weights"], UniformType::Float);
    EXPECT_EQ(device->getShaderReflection(p, ShaderStage::FRAGMENT).textures.at(0).name, "image");

    device->useShader(p, 3);
    const int32_t tint = device->getUniformLocation(p, "tint");
    EXPECT_NE(device->getUniformLocation(p, "tint"), tint);  // a new location each time
    EXPECT_EQ(device->getUniformLocation(p, "missing"), -1);
    const float colour[4] = {1, 2, 3, 4};
    device->setUniform(tint, UniformType::Vec4, colour, 1);
    const float weights[4] = {5, 6, 7, 8};
    device->setUniform(device->getUniformLocation(p, "weights"), UniformType::Float, weights, 4);
    ASSERT_TRUE(device->commitState(DirtyFlags::All));

    // The uniform buffers reach the context as VS/PS constant buffers; read them back.
    auto bytesOf = [&](const char* setter) {
        std::string line;
        for (const std::string& l : host->log())
            if (l.rfind(setter, 0) == 0)
                line = l;
        return line;
    };
    EXPECT_FALSE(bytesOf("VSSetConstantBuffers 0 #").empty());
    EXPECT_FALSE(bytesOf("PSSetConstantBuffers 0 #").empty());
    device->destroyShader(p);
}

TEST_F(D3D11DeviceTest, UniformsLandWhereReflectionPlacesThem)
{
    const char* vertex = R"(
struct S { float a; float4 b; };
S s[2];
float arr[4];
float4 after;
bool flags[3];
float4 tint;
float4 main(float3 position : POSITION) : SV_Position
{ return float4(position * arr[1] * s[1].a, flags[1] ? 1 : 0) + after + s[0].b + tint; })";
    const char* pixel = "float4 tint; float4 main() : SV_TARGET { return tint; }";
    const int32_t p = device->createShaderProgram(vertex, 0, ShaderSourceKind::Hlsl, pixel, 0, ShaderSourceKind::Hlsl,
                                                  "uniforms");
    ASSERT_GT(p, 0) << (gMessages.empty() ? "" : gMessages.back());
    std::map<std::string, ShaderReflection::Variable> vars;
    for (const auto& v : device->getShaderReflection(p, ShaderStage::VERTEX).constantBuffers.at(0).variables)
        vars[v.name] = v;
    for (const char* name : {"s[0].a", "s[0].b", "s[1].a", "s[1].b", "arr", "after", "flags", "tint"})
        EXPECT_EQ(vars.count(name), 1u) << name;
    EXPECT_EQ(vars["arr"].span, 64);
    EXPECT_EQ(vars["flags"].type, UniformType::Int);

    device->useShader(p, 3);
    const float values[4] = {1, 2, 3, 4};
    device->setUniform(device->getUniformLocation(p, "arr"), UniformType::Float, values, 4);
    const int32_t ones[3] = {1, 1, 1}, mixed[3] = {1, 0, 1};
    const int32_t flags = device->getUniformLocation(p, "flags");
    device->setUniform(flags, UniformType::Int, ones, 3);
    device->setUniform(flags, UniformType::Int, mixed, 3);
    const float tint[4] = {9, 8, 7, 6};
    device->setUniform(device->getUniformLocation(p, "tint"), UniformType::Vec4, tint, 1);
    ASSERT_TRUE(device->commitState(DirtyFlags::All));

    auto floatAt = [](const std::vector<uint8_t>& b, int64_t at) {
        float f;
        std::memcpy(&f, b.data() + at, 4);
        return f;
    };
    auto intAt = [](const std::vector<uint8_t>& b, int64_t at) {
        int32_t i;
        std::memcpy(&i, b.data() + at, 4);
        return i;
    };
    const std::vector<uint8_t> vs =
        host->read(device->nativeBuffer(device->constantBufferId(p, ShaderStage::VERTEX, 0)));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(floatAt(vs, vars["arr"].offset + 16 * i), values[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(intAt(vs, vars["flags"].offset + 16 * i), mixed[i]);
    EXPECT_EQ(floatAt(vs, vars["tint"].offset), 9.0f);
    // The same name in the pixel stage is written by the same call.
    const std::vector<uint8_t> ps =
        host->read(device->nativeBuffer(device->constantBufferId(p, ShaderStage::FRAGMENT, 0)));
    EXPECT_EQ(floatAt(ps, 12), 6.0f);
    device->destroyShader(p);
}

TEST_F(D3D11DeviceTest, CompileFailuresAndBytecodeBypassTheCacheAsTheyShould)
{
    struct MapCache final : ShaderConverter::Cache {
        std::map<std::string, std::vector<uint8_t>> entries;
        bool lookup(const std::string& key, std::vector<uint8_t>& out) override
        {
            auto it = entries.find(key);
            if (it == entries.end())
                return false;
            out = it->second;
            return true;
        }
        void store(const std::string& key, const std::vector<uint8_t>& bytes) override { entries[key] = bytes; }
    } cache;
    device->setShaderCache(&cache);
    const char* ps = "float4 main() : SV_TARGET { return float4(1, 0, 0, 1); }";
    const uint32_t a = device->createNativeShader(ShaderStage::FRAGMENT, ps, 0, "main", 0);
    const uint32_t b = device->createNativeShader(ShaderStage::FRAGMENT, ps, 0, "main", 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(cache.entries.size(), 1u);  // the second came from the cache
    EXPECT_TRUE(device->compileStage(static_cast<int32_t>(b), ShaderStage::FRAGMENT, ps, 0, "main", 0x2000));
    EXPECT_EQ(cache.entries.size(), 2u);  // other flags, other key

    const std::string bytecode = cache.entries.begin()->second.empty()
                                     ? std::string()
                                     : std::string(cache.entries.begin()->second.begin(),
                                                   cache.entries.begin()->second.end());
    const uint32_t c = device->createNativeShader(ShaderStage::FRAGMENT, bytecode.data(),
                                                  static_cast<uint32_t>(bytecode.size()), "main", 0);
    EXPECT_NE(c, 0u);
    EXPECT_EQ(cache.entries.size(), 2u);  // bytecode is never compiled or cached

    EXPECT_EQ(device->createNativeShader(ShaderStage::FRAGMENT, "float4 main() : SV_TARGET { return nope; }", 0,
                                         "main", 0),
              0u);
    EXPECT_TRUE(logged("ShaderStage::FRAGMENT\n"));
    EXPECT_EQ(device->createShaderProgram("void main() { gl_Position = undefinedThing; }", 0,
                                          ShaderSourceKind::Legacy, kFragment, 0, ShaderSourceKind::Legacy, "bad"),
              0);
    EXPECT_TRUE(logged("Failed to convert shader to HLSL\n"));
    for (uint32_t id : {a, b, c})
        device->destroyShader(static_cast<int32_t>(id));
    device->setShaderCache(nullptr);
}

TEST_F(D3D11DeviceTest, DrawsCommitStateAndCountWork)
{
    const int32_t p = device->createShaderProgram(kVertex, 0, ShaderSourceKind::Legacy, kFragment, 0,
                                                  ShaderSourceKind::Legacy, "draw");
    ASSERT_GT(p, 0);
    VertexElement elements[2];
    elements[0].name = "position";
    elements[0].count = 3;
    elements[1].name = "uv";
    elements[1].count = 2;
    computeVertexLayout(2, elements);
    const uint32_t declaration = device->createVertexDeclaration(2, elements);
    const uint32_t vb = device->createVertexBuffer(20 * 12, nullptr, true);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);  // nothing bound: nothing drawn
    EXPECT_EQ(host->count("Draw"), 0u);

    device->useShader(p, 3);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, vb, 0, 20);
    device->setViewport(0, 700, 64, 32);
    device->drawArrays(PrimitiveType::Triangles, 3, 9);
    EXPECT_TRUE(logged("Invalid viewport Y specified. Clamping\n"));
    EXPECT_EQ(host->log().back(), "Draw 6 3");
    EXPECT_EQ(host->count("CreateInputLayout"), 1u);
    device->drawArraysInstanced(PrimitiveType::Triangles, 3, 9, 5);
    EXPECT_EQ(device->getStatistics().triangles, 12u);
    EXPECT_EQ(device->getStatistics().drawCalls, 1u);
    device->drawArrays(PrimitiveType::TriangleFan, 0, 3);
    device->drawArrays(PrimitiveType::Lines, 0, 2);
    const auto log = host->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "IASetPrimitiveTopology 1"), log.end());
    EXPECT_EQ(log[log.size() - 2], "IASetPrimitiveTopology 2");  // one-pixel lines need no hull shader
    EXPECT_EQ(host->count("CreateInputLayout"), 1u);  // made once per declaration and program
    device->destroyBuffer(vb);
    device->destroyShader(p);
}

// The stand-in has no conditional rendering: its queries answer "visible"
// so that nothing is ever held back, and unknown ids answer "not known".
TEST_F(D3D11DeviceTest, OcclusionQueriesAnswerVisible)
{
    EXPECT_FALSE(device->getCaps() & DeviceCaps::ConditionalRender);
    const uint32_t q = device->createOcclusionQuery();
    ASSERT_NE(q, 0u);
    device->beginOcclusionQuery(q);
    device->endOcclusionQuery();
    EXPECT_EQ(device->occlusionQueryResult(q, false), 1);
    EXPECT_EQ(device->occlusionQueryResult(q + 1, true), -1);
    EXPECT_EQ(device->occlusionQueryResult(0, true), -1);
}

TEST_F(D3D11DeviceTest, WideLinesAndPointSpritesCompileTheirExpansionOncePerProgram)
{
    const char* vertex = R"(
attribute vec3 position;
attribute vec4 colour;
varying vec4 vColour;
void main() { vColour = colour; gl_PointSize = 4.0; gl_Position = vec4(position, 1.0); })";
    const char* fragment = "varying vec4 vColour;\nvoid main() { gl_FragColor = vColour; }";
    const int32_t lines = device->createShaderProgram(vertex, 0, ShaderSourceKind::Legacy, fragment, 0,
                                                      ShaderSourceKind::Legacy, "lines");
    const int32_t points = device->createShaderProgram(vertex, 0, ShaderSourceKind::Legacy, fragment, 0,
                                                       ShaderSourceKind::Legacy, "points");
    ASSERT_GT(lines, 0);
    ASSERT_GT(points, 0);
    VertexElement elements[2];
    elements[0].name = "position";
    elements[0].count = 3;
    elements[1].name = "colour";
    elements[1].count = 4;
    computeVertexLayout(2, elements);
    const uint32_t declaration = device->createVertexDeclaration(2, elements);
    device->setVertexDeclaration(declaration);
    auto topology = [&] {
        const auto log = host->log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->rfind("IASetPrimitiveTopology", 0) == 0)
                return *it;
        return std::string();
    };

    device->useShader(lines, 3);
    renderer->setLineWidth(3.0f);
    device->drawArrays(PrimitiveType::Lines, 0, 2);
    EXPECT_EQ(topology(), "IASetPrimitiveTopology 34") << (gMessages.empty() ? "" : gMessages.back());
    EXPECT_EQ(host->count("CreateHullShader"), 1u);
    device->drawArrays(PrimitiveType::Lines, 0, 2);
    EXPECT_EQ(host->count("CreateHullShader"), 1u);  // made once per program
    device->drawArrays(PrimitiveType::PointSprites, 0, 2);
    EXPECT_TRUE(logged("Cannot use the same shader for point sprites and lines with width. Disabling point size."));
    EXPECT_EQ(topology(), "IASetPrimitiveTopology 1");

    device->useShader(points, 3);
    device->drawArrays(PrimitiveType::PointSprites, 0, 2);
    EXPECT_EQ(topology(), "IASetPrimitiveTopology 33");
    device->drawArrays(PrimitiveType::Lines, 0, 2);
    EXPECT_TRUE(logged("Cannot use the same shader for point sprites and lines with width. Disabling line width."));
    EXPECT_EQ(topology(), "IASetPrimitiveTopology 2");
    device->destroyShader(lines);
    device->destroyShader(points);
}

TEST_F(D3D11DeviceTest, PassThroughStructuresFollowTheVertexOutputs)
{
    ShaderReflection r;
    r.outputs = {{"SV_Position0", 3, 0, 15}, {"TEXCOORD15", 3, 1, 1}, {"TEXCOORD0", 3, 2, 15}};
    EXPECT_EQ(DirectX::passThroughStructures(r),
              "struct vs_output\n{\nfloat4 position : SV_Position0;\nfloat pSize : TEXCOORD15;\n"
              "float4 v2 : TEXCOORD0;\n};\nstruct passthrough\n{\nfloat4 v2 : TEXCOORD0;\n};\n"
              "void Passthrough(out passthrough output, in vs_output input)\n{\noutput.v2 = input.v2;\n}\n");
    r.outputs = {{"SV_Position0", 3, 0, 15}, {"TEXCOORD0", 3, 1, 3}};
    EXPECT_EQ(DirectX::inputStructure(r),
              "struct InputStruct\n{\nfloat4 position : SV_Position0;\nfloat2 shaderGenUnused1 : TEXCOORD0;\n};\n");
}

TEST_F(D3D11DeviceTest, TexturesGoToUnitsUntilTheProgramsBindingsAreKnown)
{
    const char* vertex = "float4 main(float3 p : POSITION, float2 uv : TEXCOORD12) : SV_Position { return float4(p, uv.x); }";
    const char* pixel = "Texture2D<float4> image : register(t5); SamplerState imageSampler : register(s5);\n"
                        "float4 main(float4 p : SV_Position) : SV_TARGET { return image.Load(int3(p.xy, 0)); }";
    const int32_t p = device->createShaderProgram(vertex, 0, ShaderSourceKind::Hlsl, pixel, 0, ShaderSourceKind::Hlsl,
                                                  "units");
    ASSERT_GT(p, 0) << (gMessages.empty() ? "" : gMessages.back());
    VertexElement elements[2];
    elements[0].name = "POSITION";
    elements[0].count = 3;
    elements[1].name = "TEXCOORD12";
    elements[1].count = 2;
    computeVertexLayout(2, elements);
    device->setVertexDeclaration(device->createVertexDeclaration(2, elements));
    const uint32_t t = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
    device->useShader(p, 3);
    device->setTexture(2, t);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    auto lastViews = [&] {
        std::string line;
        for (const std::string& l : host->log())
            if (l.rfind("PSSetShaderResources", 0) == 0)
                line = l;
        return line.substr(0, 23);
    };
    EXPECT_EQ(lastViews(), "PSSetShaderResources 2 ");
    EXPECT_EQ(host->count("CreateInputLayout"), 1u);  // "TEXCOORD12": semantic TEXCOORD, index 12
    device->setSampler(device->getSamplerLocation(p, "image"), 2);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    EXPECT_EQ(lastViews(), "PSSetShaderResources 5 ");
    device->setFrameBuffer(0);
    device->destroyTexture(t);
    device->destroyShader(p);
}

TEST_F(D3D11DeviceTest, PartialClearDrawsInsideTheRectangleAndRestoresState)
{
    renderer->setBlendMode(BlendModes::AlphaBlend);
    renderer->setDepthFuncAndWrite(CompareFunc::Less, true);
    const uint64_t blend = device->blendKey(), depth = device->depthStencilKey(), raster = device->rasterizerKey();
    device->setScissor(1, 2, 3, 4);
    const float red[4] = {1, 0, 0, 1};
    device->clear(ClearFlags::Color, red, 1.0f, 0, 10, 10, 20, 5);
    const auto log = host->log();
    // Scissor from the bottom-left request: rows 32-15 .. 32-10.
    EXPECT_NE(std::find(log.begin(), log.end(), "RSSetScissorRects 10 17 30 22"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Draw 3 0"), log.end());
    EXPECT_EQ(device->blendKey(), blend);
    EXPECT_EQ(device->depthStencilKey(), depth);
    EXPECT_EQ(device->rasterizerKey(), raster);
    int32_t s[4];
    device->getViewport(s[0], s[1], s[2], s[3]);
    EXPECT_EQ(s[2], 64);

    // A whole-target clear is a real one: the host's texels change.
    renderer->setBlendMode(BlendModes::Replace);
    device->clear(ClearFlags::Color | ClearFlags::Depth, red, 1.0f, 0, 0, 0, 0, 0);
    EXPECT_EQ(host->read(host->colour, 0, 64, 32)[0], 255);
    renderer->setDepthFuncAndWrite(CompareFunc::Less, false);
    const size_t clears = host->count("ClearDepthStencilView");
    device->clear(ClearFlags::Depth, nullptr, 0.5f, 0, 0, 0, 0, 0);
    EXPECT_EQ(host->count("ClearDepthStencilView"), clears);  // depth writes off: nothing
}

TEST_F(D3D11DeviceTest, GroupShadersSwitchMembersWithTheVariant)
{
    const int32_t g = device->createGroupShader(kVertex, 0, kFragment, 0, ShaderSourceKind::Legacy, nullptr);
    ASSERT_LT(g, 0) << (gMessages.empty() ? "" : gMessages.back());
    device->useShader(g, 3);
    const std::string basePixel = host->log().back();
    device->pushShaderVariant(1);
    device->useShader(g, 3);
    const std::string depthPixel = host->log().back();
    EXPECT_NE(depthPixel, basePixel);
    EXPECT_EQ(device->popShaderVariant(), 0);
    const int32_t tint = device->getUniformLocation(g, "tint");
    EXPECT_EQ(tint, 0);
    const float colour[4] = {1, 1, 1, 1};
    device->useShader(g, 3);
    device->setUniform(tint, UniformType::Vec4, colour, 1);
    device->destroyShader(g);
    device->destroyShader(g);  // already empty: nothing happens
}

TEST_F(D3D11DeviceTest, StaleAndForeignIdsAndBadRegionsChangeNothing)
{
    const uint32_t t = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
    const uint8_t texels[64] = {};
    device->uploadTexture(t, 5, texels);  // one level only
    EXPECT_TRUE(logged("uploadTexture: level 5"));
    device->updateTextureRegion(t, 0, 3, 3, 2, 2, texels);  // runs past the edge
    EXPECT_TRUE(logged("updateTextureRegion: region outside level 0"));
    device->destroyTexture(t);
    for (uint32_t stale : {t, 999u, 0xFFFFFFFFu}) {
        device->uploadTexture(stale, 0, texels);
        device->updateTextureRegion(stale, 0, 0, 0, 1, 1, texels);
        device->resizeTexture(stale, 8, 8);
        device->destroyTexture(stale);
        device->updateBuffer(stale, 0, 4, texels);
        EXPECT_EQ(device->createFrameBuffer(stale, 0, 0), 0u);
        device->resizeFrameBuffer(stale, 64, 64, false);
        device->destroyFrameBuffer(stale);
        device->setFrameBuffer(stale);
        EXPECT_EQ(device->getFrameBuffer(), device->defaultFrameBuffer());
        EXPECT_EQ(device->getTextureWidth(stale), 0);
        device->useShader(static_cast<int32_t>(stale), 3);
        EXPECT_EQ(device->getUniformLocation(static_cast<int32_t>(stale), "x"), -1);
        device->destroyShader(static_cast<int32_t>(stale));
        device->setTexture(0, stale);
        device->blitFBODepth(stale, 0);
    }
    EXPECT_TRUE(logged("Device::blitFBODepth() - Trying to copy depth to or from an FBO without depth buffer attachment."));
    const uint32_t dynamic = device->createVertexBuffer(16, texels, true);
    device->updateBuffer(dynamic, 12, 8, texels);  // past the end
    EXPECT_TRUE(logged("updateBuffer: 8 bytes at 12 run past the buffer's 16"));
    device->destroyBuffer(dynamic);
}

// As on OpenGL, a failing call leaves a pending error code (the Direct3D
// result, or E_INVALIDARG for arguments the device refuses itself) that the
// first read hands out and clears; later failures do not overwrite it.
TEST_F(D3D11DeviceTest, FailedCallsLeaveThePendingErrorUntilRead)
{
    EXPECT_EQ(device->takePendingError(), 0);
    const uint32_t colour = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
    const uint32_t fb = device->createFrameBuffer(colour, 0, 0);
    ASSERT_NE(fb, 0u);
    device->setFrameBuffer(fb);
    device->resizeFrameBuffer(fb, 8, 8, true);
    device->setFrameBuffer(0);
    EXPECT_EQ(device->takePendingError(), 0) << "successful calls leave none";
    // A compressed texture is not a render target: the host device refuses the view.
    const uint32_t compressed = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::DXT1, 0, 0);
    ASSERT_NE(compressed, 0u);
    const uint8_t texels[64] = {};

    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"negative texture size", [&] { device->createTexture(TextureTarget::Texture2D, -1, 4, TextureFormat::RGBA8, 0, 0); }},
        {"refused format", [&] { device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::ETC1, 0, 0); }},
        {"unknown colour texture", [&] { EXPECT_EQ(device->createFrameBuffer(999, 0, 0), 0u); }},
        {"colour texture that is no render target", [&] { EXPECT_EQ(device->createFrameBuffer(compressed, 0, 0), 0u); }},
        {"unknown frame buffer", [&] { device->resizeFrameBuffer(999, 8, 8, true); }},
        {"binding an unknown frame buffer", [&] { device->setFrameBuffer(999); }},
        {"upload to an unknown texture", [&] { device->uploadTexture(999, 0, texels); }},
        {"upload past the last level", [&] { device->uploadTexture(colour, 3, texels); }},
        {"region outside the texture", [&] { device->updateTextureRegion(colour, 0, 7, 7, 2, 2, texels); }},
        {"empty uniform buffer", [&] { EXPECT_EQ(device->createUniformBuffer(0), 0u); }},
    };
    for (const auto& c : cases) {
        c.call();
        EXPECT_EQ(device->takePendingError(), E_INVALIDARG) << c.what;
        EXPECT_EQ(device->takePendingError(), 0) << c.what;
    }
    // The refused view is the one misuse that reached the host device.
    const std::vector<std::string> hostErrors = d3d11standin::errors(host->device);
    ASSERT_EQ(hostErrors.size(), 1u);
    EXPECT_NE(hostErrors[0].find("CreateRenderTargetView"), std::string::npos) << hostErrors[0];
    d3d11standin::clearCallLog(host->device);
    // 0 means none and is no error; the first failure is kept until read.
    device->setFrameBuffer(0);
    device->uploadTexture(0, 0, texels);
    EXPECT_EQ(device->takePendingError(), 0);
    device->createTexture(TextureTarget::Texture2D, 0, 4, TextureFormat::RGBA8, 0, 0);
    device->resizeFrameBuffer(999, 8, 8, true);
    EXPECT_NE(device->takePendingError(), 0);
    EXPECT_EQ(device->takePendingError(), 0);
    device->destroyFrameBuffer(fb);
    device->destroyTexture(compressed);
    device->destroyTexture(colour);
}

TEST(D3D11DeviceWithoutHost, CompilingFailsWithTheHostMessage)
{
    gMessages.clear();
    setLogCallbacks(collect, collect, collect);
    {
        Device device;
        EXPECT_EQ(device.createNativeShader(ShaderStage::FRAGMENT, "float4 main() : SV_TARGET { return 1; }", 0,
                                            "main", 0),
                  0u);
    }
    EXPECT_TRUE(logged("mDevice has not been initialized on app side."));
    setLogCallbacks(nullptr, nullptr, nullptr);
}

TEST_F(D3D11DeviceTest, DestroyingWithLiveTexturesReportsThem)
{
    device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
    device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::Alpha, 0, 0);
    device.reset();
    EXPECT_TRUE(logged("Freed 2 leaked texture objects on delete."));
}

} // namespace

namespace {

using Render::DirectX11::Context;

struct CountingRenderable final : Tarv::IRender::Renderable {
    std::vector<std::pair<uint32_t, bool>> draws;  // reason, identity matrix
    void render(uint32_t reason, const Render::Mat44<double>& matrix, const Foundation::Camera&, uint32_t) override
    {
        draws.emplace_back(reason, matrix == Render::Mat44<double>());
    }
};

class D3D11ContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Render::ContextParameters p;
        p.type = 1;
        p.host[0] = reinterpret_cast<uintptr_t>(host.device);
        p.host[1] = reinterpret_cast<uintptr_t>(host.context);
        p.host[2] = reinterpret_cast<uintptr_t>(host.target);
        p.host[3] = reinterpret_cast<uintptr_t>(host.depthTarget);
        context = std::make_unique<Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(p));
        context->setSize(100, 100);
    }
    void TearDown() override
    {
        context->releaseDeviceResources();
        context.reset();
    }
    Host host;
    std::unique_ptr<Context> context;
};

TEST_F(D3D11ContextTest, TablesHoldTheDirect3DColumn)
{
    ASSERT_EQ(context->shaderList().size(), 35u);
    auto& filters = context->filterTable();
    ASSERT_EQ(filters.size(), 39u);
    for (const auto& f : filters)
        EXPECT_NE(f, nullptr);
    EXPECT_EQ(filters[Render::ViewShed]->getName(), "DisabledFilter");
    EXPECT_EQ(static_cast<Render::IFullscreenFilter*>(context->prepFilter), filters[Render::Prep].get());
    EXPECT_EQ(context->getDevice()->getFrameBufferWidth(0), 64);  // the host's viewport
}

TEST_F(D3D11ContextTest, ShaderPassRewritesTheProjectionOfACopyAndPicksTheOverlayMatrixPerPass)
{
    Foundation::Camera camera;
    camera.setPerspective(60, 1, 100);
    camera.update();
    const double glA = camera.projection.m[10];
    CountingRenderable both;
    both.renderReasonMask = Render::RenderReason::COLORPASS | Render::RenderReason::SCREENSPACEOVERLAY;
    CountingRenderable other;
    other.renderReasonMask = Render::RenderReason::DEPTHPASS;
    const Render::RenderList list = {{&both}, {&other}};
    context->renderShaderPass(camera, list, 0);
    context->renderShaderPass(camera, list, Render::RenderReason::SCREENSPACEOVERLAY);
    ASSERT_EQ(both.draws.size(), 2u);
    EXPECT_EQ(both.draws[0], std::make_pair(1u, false));
    EXPECT_EQ(both.draws[1], std::make_pair(0x200u, true));
    EXPECT_TRUE(other.draws.empty());
    EXPECT_EQ(camera.projection.m[10], glA);  // the caller's camera keeps its OpenGL projection
    EXPECT_NEAR(context->viewProjection.matrix().m[10], -100.0 / 99.0, 1e-9);
}

TEST_F(D3D11ContextTest, BoxCullingUsesTheZeroToOneDepthRange)
{
    Render::Mat44<double> identity;
    const float behindLo[3] = {-0.5f, -0.5f, -2.0f}, behindHi[3] = {0.5f, 0.5f, 0.0f};
    EXPECT_TRUE(context->isBoxCulled(identity, behindLo, behindHi, true));
    const float straddleHi[3] = {0.5f, 0.5f, 0.1f};
    EXPECT_FALSE(context->isBoxCulled(identity, behindLo, straddleHi, true));  // near: spared

    // A flat box of 1/16 x 1/16 clip units spans 3.125 pixels on 100: E = 6.25,
    // culled at the threshold 2.625 (3.125 <= 3.125); twice the box is drawn.
    context->pixelCoverageCullingSize = 2.625f;
    const float lo[3] = {0.0f, 0.0f, 0.5f}, hi5[3] = {0.0625f, 0.0625f, 0.5f}, hi6[3] = {0.125f, 0.125f, 0.5f};
    EXPECT_TRUE(context->isBoxCulled(identity, lo, hi5, false));
    EXPECT_FALSE(context->isBoxCulled(identity, lo, hi6, false));
    EXPECT_FALSE(context->isBoxCulled(identity, lo, hi5, true));  // near the camera: spared
    Render::Mat44<double> far = identity;
    context->pixelCoverageCullingSize = -1.0f;
    EXPECT_FALSE(context->isBoxCulled(far, lo, hi5, false));
}

TEST_F(D3D11ContextTest, NewHostTargetsTakeEffectAtTheNextFrame)
{
    Host other(16, 8);
    Render::ContextParameters p = context->parameters;
    p.host[2] = reinterpret_cast<uintptr_t>(other.target);
    p.host[3] = 0;
    d3d11standin::clearCallLog(host.device);
    EXPECT_TRUE(context->updateHostTarget(p));
    EXPECT_EQ(context->parameters.host[0], reinterpret_cast<uintptr_t>(host.device));
    Foundation::Camera camera;
    context->beginComposite(camera, Render::RenderOptions());
    const std::string bound = "OMSetRenderTargets #" + std::to_string(d3d11standin::serialOf(other.target)) + " depth #0";
    const auto log = host.log();
    EXPECT_NE(std::find(log.begin(), log.end(), bound), log.end());
    context->endComposite(camera);
    context->restoreHostState();
}

TEST_F(D3D11ContextTest, CompositeClearColourReadsBackThroughTheHostTarget)
{
    Foundation::Camera camera;
    context->beginComposite(camera, Render::RenderOptions());
    const float colour[4] = {0.0f, 0.5f, 1.0f, 1.0f};
    context->getDevice()->clear(ClearFlags::Color | ClearFlags::Depth, colour, 1.0f, 0, 0, 0, 0, 0);
    uint8_t pixel[4] = {};
    ASSERT_TRUE(context->getDevice()->readPixelsRGBA8(3, 3, 1, 1, pixel));
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 128);
    EXPECT_EQ(pixel[2], 255);
    context->endComposite(camera);
    context->restoreHostState();
    EXPECT_TRUE(d3d11standin::errors(host.device).empty());
}

} // namespace
