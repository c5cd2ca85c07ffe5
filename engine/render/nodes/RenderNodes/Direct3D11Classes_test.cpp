// Every shader class the engine ships, made by a Direct3D 11 render context on
// the platform stand-in: its GLSL converts to HLSL, compiles and reflects to
// the uniforms its OpenGL form has.
#include "RenderNodes/RenderClasses.h"

#include "RenderCore/IDevice.h"
#include "Shaders/DefaultShader.h"
#include "context/ContextTables.h"
#include "d3d11/Context.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <D3D11StandIn.h>
#include <d3d11.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gErrors;
void collectError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char buffer[8192];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    gErrors.emplace_back(buffer);
}
void ignore(const char*, ...) {}

// A Direct3D 11 render context on a stand-in host device.
struct D3D11Host {
    D3D11Host()
    {
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, &context);
        Render::ContextParameters p;
        p.type = 1;
        p.host[0] = reinterpret_cast<uintptr_t>(device);
        p.host[1] = reinterpret_cast<uintptr_t>(context);
        renderContext = std::make_unique<Render::DirectX11::Context>(Render::ContextTextOptions());
        renderContext->activate();
        ok = renderContext->initialize(p);
    }
    ~D3D11Host()
    {
        renderContext->releaseDeviceResources();
        renderContext.reset();
        context->ClearState();
        context->Release();
        device->Release();
    }
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    std::unique_ptr<Render::DirectX11::Context> renderContext;
    bool ok = false;
};

TEST(Direct3D11ShaderClasses, EveryRegisteredShaderInitialisesWithoutErrors)
{
    Render::registerRenderClasses();
    gErrors.clear();
    Tarv::RenderCore::setLogCallbacks(ignore, ignore, collectError);
    {
        D3D11Host host;
        ASSERT_TRUE(host.ok);
        int made = 0;
        for (const auto& shader : host.renderContext->shaderList()) {
            if (!shader || dynamic_cast<Render::StandInShader*>(shader.get()))
                continue;
            ++made;
            EXPECT_TRUE(shader->initialize());
        }
        EXPECT_GT(made, 0);
        EXPECT_TRUE(gErrors.empty()) << gErrors.front();
        EXPECT_TRUE(d3d11standin::errors(host.device).empty());
    }
    Tarv::RenderCore::setLogCallbacks(nullptr, nullptr, nullptr);
}

class Direct3D11ShaderUniforms : public OrqTesting::GLTest {};

// The default shader asks both devices for the same uniform names: each one
// the OpenGL program has must be found in the HLSL program's reflection.
TEST_F(Direct3D11ShaderUniforms, DefaultShaderFindsTheUniformsOfItsOpenGLPrograms)
{
    if (IsSkipped())
        return;
    Render::registerRenderClasses();
    using Render::OGL20::DefaultShader;
    auto locations = [](const DefaultShader& s) {
        std::vector<bool> found;
        for (int f = 0; f < DefaultShader::FamilyCount; ++f)
            for (int p = 0; p < 3; ++p) {
                const DefaultShader::Uniforms& u = s.uniforms[f][p];
                for (int32_t l : {u.viewProjMat, u.worldMat, u.texMat, u.projTex, u.materialColor,
                                  u.materialEraseAlpha, u.materialIsAlphaTexture, u.materialSampleTexture,
                                  u.materialAlphaTest, u.viewPosition, u.firstDepthPeelPass, u.depthPeelBias,
                                  u.screenSize})
                    found.push_back(l >= 0);
            }
        return found;
    };
    std::vector<bool> gl, d3d;
    {
        Render::OGL20::Context context{Render::ContextTextOptions()};
        context.activate();
        ASSERT_TRUE(context.initialize(Render::ContextParameters()));
        auto shader = std::dynamic_pointer_cast<DefaultShader>(context.shaderList().at(0));
        ASSERT_NE(shader, nullptr);
        ASSERT_TRUE(shader->initialize());
        gl = locations(*shader);
        shader.reset();  // the shader gives its programs back to the live device
        context.releaseDeviceResources();
    }
    {
        D3D11Host host;
        ASSERT_TRUE(host.ok);
        auto shader = std::dynamic_pointer_cast<DefaultShader>(host.renderContext->shaderList().at(0));
        ASSERT_NE(shader, nullptr);
        ASSERT_TRUE(shader->initialize());
        d3d = locations(*shader);
    }
    ASSERT_EQ(gl.size(), d3d.size());
    int used = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
        if (gl[i])
            ++used;
        EXPECT_TRUE(!gl[i] || d3d[i]) << "uniform " << i % 13 << " of program " << i / 13;
    }
    EXPECT_GT(used, 10);
}

} // namespace
