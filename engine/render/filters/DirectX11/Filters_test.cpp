// The Direct3D 11 prep and bloom filters inside a Direct3D 11 render context
// on the platform stand-in: target sizes, states and the bloom's passes.
#include "DirectX11/Filters.h"

#include "Foundation/Camera.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/ContextTables.h"
#include "d3d11/Context.h"
#include "d3d11/Device.h"

#include <D3D11StandIn.h>
#include <d3d11.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace Tarv::RenderCore;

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

class D3D11FiltersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMessages.clear();
        setLogCallbacks(collect, collect, collect);
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &hostDevice,
                          nullptr, &hostContext);
        D3D11_TEXTURE2D_DESC c = {64, 48, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_RENDER_TARGET, 0, 0};
        hostDevice->CreateTexture2D(&c, nullptr, &colour);
        hostDevice->CreateRenderTargetView(colour, nullptr, &target);
        const D3D11_VIEWPORT vp = {0, 0, 64, 48, 0, 1};
        hostContext->RSSetViewports(1, &vp);

        Render::ContextTables::registerPrepFilter("Render::DirectX11::PrepFilter",
                                                  &Render::DirectX11::PrepFilter::create);
        Render::ContextTables::registerFilter("Render::DirectX11::BloomFilter",
                                              &Render::DirectX11::BloomFilter::create);
        context = std::make_unique<Render::DirectX11::Context>(Render::ContextTextOptions());
        Render::ContextParameters p;
        p.type = 1;
        p.host[0] = reinterpret_cast<uintptr_t>(hostDevice);
        p.host[1] = reinterpret_cast<uintptr_t>(hostContext);
        p.host[2] = reinterpret_cast<uintptr_t>(target);
        context->activate();
        ASSERT_TRUE(context->initialize(p));
        context->setSize(64, 48);
        prep = dynamic_cast<Render::DirectX11::PrepFilter*>(context->prepFilter);
        bloom = dynamic_cast<Render::DirectX11::BloomFilter*>(context->filterTable()[Render::Bloom].get());
    }
    void TearDown() override
    {
        context->releaseDeviceResources();
        context.reset();
        Render::ContextTables::clearRegistrations();
        EXPECT_TRUE(d3d11standin::errors(hostDevice).empty()) << d3d11standin::errors(hostDevice).front();
        hostContext->ClearState();
        for (IUnknown* o : std::initializer_list<IUnknown*>{target, colour, hostContext, hostDevice})
            o->Release();
        setLogCallbacks(nullptr, nullptr, nullptr);
    }
    size_t count(const std::string& prefix) const
    {
        const auto log = d3d11standin::callLog(hostDevice);
        return std::count_if(log.begin(), log.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    }

    ID3D11Device* hostDevice = nullptr;
    ID3D11DeviceContext* hostContext = nullptr;
    ID3D11Texture2D* colour = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    std::unique_ptr<Render::DirectX11::Context> context;
    Render::DirectX11::PrepFilter* prep = nullptr;
    Render::DirectX11::BloomFilter* bloom = nullptr;
};

TEST_F(D3D11FiltersTest, TheTableHoldsTheDirect3DPrepAndBloom)
{
    ASSERT_NE(prep, nullptr);
    ASSERT_NE(bloom, nullptr);
    EXPECT_EQ(context->filterTable()[Render::Prep].get(), static_cast<Render::IFullscreenFilter*>(prep));
    EXPECT_EQ(bloom->getName(), "BloomFilter");
}

TEST_F(D3D11FiltersTest, TheMainFrameBufferIsSizedLikeAnyTarget)
{
    ASSERT_NE(prep, nullptr);
    IDevice* device = context->getDevice();
    const uint32_t texture = device->createTexture(TextureTarget::Texture2D, 40, 30, TextureFormat::RGBA8, 0, 0);
    context->mainFrameBuffer = device->createFrameBuffer(texture, 0, 0);
    prep->viewportX = 5;
    prep->viewportY = 6;
    int32_t v[4];
    prep->bindTarget(context->mainFrameBuffer);
    device->getViewport(v[0], v[1], v[2], v[3]);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{0, 0, 40, 30}));
    prep->bindTarget(0);
    device->getViewport(v[0], v[1], v[2], v[3]);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{5, 6, 64, 48}));
    device->setFrameBuffer(0);
    device->destroyFrameBuffer(context->mainFrameBuffer);
    context->mainFrameBuffer = 0;
    device->destroyTexture(texture);
}

TEST_F(D3D11FiltersTest, AdditiveVolumeStatesSetCullingDepthAndBlendKeys)
{
    ASSERT_NE(prep, nullptr);
    auto* d = dynamic_cast<Tarv::RenderCore::DirectX11::Device*>(context->getDevice());
    prep->setBackFaceVolumeState();
    EXPECT_EQ((d->rasterizerKey() >> 2) & 3, 0u);              // back faces culled
    EXPECT_EQ(d->rasterizerKey() & 2, 0u);                     // scissor test off
    EXPECT_EQ((d->depthStencilKey() >> 2) & 7, 6u);            // greater
    EXPECT_EQ(d->depthStencilKey() & 2, 0u);                   // no depth writes
    EXPECT_EQ((d->blendKey() >> 4) & 0xFFFF, 0x0000u);         // one, one
    prep->setFrontFaceVolumeState();
    EXPECT_EQ((d->rasterizerKey() >> 2) & 3, 1u);
    EXPECT_EQ((d->depthStencilKey() >> 2) & 7, 4u);            // less
    EXPECT_EQ((d->blendKey() >> 8) & 0xF, 6u);                 // one minus source colour
    prep->setFullscreenPassState();
    EXPECT_EQ(d->blendKey() & (1u << 20), 0u);
    EXPECT_EQ(d->depthStencilKey() & 3, 0u);
}

TEST_F(D3D11FiltersTest, BloomCompilesOnlyWhenOnAndRunsItsPasses)
{
    ASSERT_NE(bloom, nullptr);
    Foundation::Camera camera;
    Render::RenderOptions options;
    bloom->update(camera, options, Render::RenderList(), Render::ClearInfo());
    EXPECT_FALSE(bloom->isEnabled());
    EXPECT_FALSE(bloom->compiled);
    options.bloomFilter = true;
    options.bloomStrength = 2.0f;
    const size_t shadersBefore = count("CreatePixelShader");
    bloom->update(camera, options, Render::RenderList(), Render::ClearInfo());
    ASSERT_TRUE(bloom->compiled);
    for (int32_t program : bloom->programs)
        EXPECT_GT(program, 0) << (gMessages.empty() ? "" : gMessages.back());
    EXPECT_EQ(count("CreatePixelShader"), shadersBefore + 3);

    prep->update(camera, options, Render::RenderList(), Render::ClearInfo());
    const uint32_t colorTexture = prep->blurTextures[1];
    uint32_t flags = 1;
    d3d11standin::clearCallLog(hostDevice);
    bloom->render(colorTexture, nullptr, 0, &flags);
    EXPECT_EQ(flags, 0u);  // combined with the colour input
    EXPECT_EQ(count("Draw 3 0"), 1u + 8u + 1u);  // bright pass, eight blur draws, the final draw
    auto* d = dynamic_cast<Tarv::RenderCore::DirectX11::Device*>(context->getDevice());
    EXPECT_EQ(d->blendKey() & (1u << 20), 0u);
    bloom->render(colorTexture, nullptr, 0, &flags);
    EXPECT_NE(d->blendKey() & (1u << 20), 0u);  // added onto the target
    EXPECT_EQ((d->blendKey() >> 4) & 0xFF, 0x00u);

    // The bright pass's constants reach its own buffers.
    const std::vector<std::string> log = d3d11standin::callLog(hostDevice);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& s) { return s.rfind("PSSetConstantBuffers 0 #", 0) == 0; }),
              log.end());
}

} // namespace
