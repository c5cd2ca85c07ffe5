// The Direct3D 11 back end through the engine entry: a host hands in its
// device, context and targets (here those of the platform stand-in) and a
// composite's frame lands in the host's render target.

#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"

#include <D3D11StandIn.h>
#include <d3d11.h>

#include <cstring>
#include <vector>

namespace {

using SdkTesting::EngineTest;

// The host's device with a 64 x 48 colour target, depth and viewport.
struct Host {
    Host()
    {
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, &context);
        D3D11_TEXTURE2D_DESC c = {64, 48, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
        device->CreateTexture2D(&c, nullptr, &colour);
        device->CreateRenderTargetView(colour, nullptr, &target);
        D3D11_TEXTURE2D_DESC d = c;
        d.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
        d.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        device->CreateTexture2D(&d, nullptr, &depth);
        device->CreateDepthStencilView(depth, nullptr, &depthTarget);
        const D3D11_VIEWPORT vp = {0, 0, 64, 48, 0, 1};
        context->RSSetViewports(1, &vp);
    }
    ~Host()
    {
        context->ClearState();
        for (IUnknown* o : std::initializer_list<IUnknown*>{depthTarget, depth, target, colour, context, device})
            o->Release();
    }
    Tarv::kTerra::ContextParameters parameters() const
    {
        Tarv::kTerra::ContextParameters p;
        p.rendererType = 1;
        p.hostValues[0] = reinterpret_cast<uintptr_t>(device);
        p.hostValues[1] = reinterpret_cast<uintptr_t>(context);
        p.hostValues[2] = reinterpret_cast<uintptr_t>(target);
        p.hostValues[3] = reinterpret_cast<uintptr_t>(depthTarget);
        return p;
    }
    // The texel at (x, y) counted from the top, as the host would read it.
    std::vector<uint8_t> texel(UINT x, UINT y)
    {
        D3D11_TEXTURE2D_DESC sd = {1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0,
                                   D3D11_CPU_ACCESS_READ, 0};
        ID3D11Texture2D* staging = nullptr;
        device->CreateTexture2D(&sd, nullptr, &staging);
        const D3D11_BOX box = {x, y, 0, x + 1, y + 1, 1};
        context->CopySubresourceRegion(staging, 0, 0, 0, 0, colour, 0, &box);
        D3D11_MAPPED_SUBRESOURCE m{};
        context->Map(staging, 0, D3D11_MAP_READ, 0, &m);
        std::vector<uint8_t> out(static_cast<uint8_t*>(m.pData), static_cast<uint8_t*>(m.pData) + 4);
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

class Direct3D11EngineTest : public EngineTest {
protected:
    Host host;
};

TEST_F(Direct3D11EngineTest, CompositeClearColourLandsInTheHostTarget)
{
    SdkTesting::RecordingExecutor executor;
    const int id = Tarv::kTerra::createContext(host.parameters(), &executor);
    ASSERT_NE(id, -1);
    contexts.push_back(id);
    EXPECT_TRUE(log.contains(Tarv::LogInfo, "Using Direct3D11 renderer"));
    std::string reply;
    ASSERT_TRUE(Tarv::kTerra::execute(id, R"([{"command": "createComposite", "composite": 1},
        {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
        {"command": "configure", "composite": 1, "clear-r": 0.25, "clear-g": 0.5, "clear-b": 0.75, "clear-a": 1}])",
                                      reply));
    ASSERT_TRUE(Tarv::kTerra::render(id, Tarv::ALL));
    EXPECT_EQ(host.texel(3, 7), (std::vector<uint8_t>{64, 128, 191, 255}));
    EXPECT_EQ(host.texel(63, 47), (std::vector<uint8_t>{64, 128, 191, 255}));
    Tarv::kTerra::execute(id, R"({"command": "destroyComposite", "composite": -1})", reply);
    // The engine left nothing bound or misused on the host's device.
    EXPECT_TRUE(d3d11standin::errors(host.device).empty()) << d3d11standin::errors(host.device).front();
}

TEST_F(Direct3D11EngineTest, AContextWithoutAHostDeviceCompilesNothing)
{
    Tarv::kTerra::ContextParameters p;
    p.rendererType = 1;
    const int id = Tarv::kTerra::createContext(p, nullptr);
    ASSERT_NE(id, -1);  // the missing device shows when the first program is compiled
    contexts.push_back(id);
    std::string reply;
    Tarv::kTerra::execute(id, R"({"command": "createComposite", "composite": 2})", reply);
    Tarv::kTerra::render(id, Tarv::ALL);
    Tarv::kTerra::execute(id, R"({"command": "destroyComposite", "composite": -1})", reply);
}

} // namespace
