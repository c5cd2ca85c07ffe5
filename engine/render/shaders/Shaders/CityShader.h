#pragma once

// The city test layer's mesh: one indexed triangle list of 16-byte vertices
// (x, y, z floats and four colour bytes), drawn with the pass's state as it
// stands (renderable kind 21); and its textured form (kind 22), whose
// 20-byte vertices add two unsigned 16-bit texture coordinates (0 to 65535
// for 0 to 1) and which carries its texture.
// OpenGL contexts only.

#include "Render/IShader.h"
#include "Shaders/ShaderSupport.h"

#include <cstdint>
#include <memory>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

class RenderableCity : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 21;
    RenderableCity() { renderableType = kKind; }
    ~RenderableCity() override = default;
    // Destroys the buffers this renderable held, then takes the new ones.
    void setBuffers(int32_t index, int32_t count, int32_t vertex);
    void releaseGPUResources() override;
    bool isReady() const override { return true; }

    int32_t indexBuffer = -1;
    int32_t indexCount = -1;
    int32_t vertexBuffer = -1;
};

class RenderableCityTextured : public RenderableCity {
public:
    static constexpr int32_t kKind = 22;
    static constexpr uint32_t kVertexBytes = 20;
    RenderableCityTextured() { renderableType = kKind; }
    // Destroys the texture this renderable held, then takes the new one.
    void setTexture(uint32_t id);
    void releaseGPUResources() override;

    uint32_t texture = 0;
};

namespace OGL20 {

class CityShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    CityShader();
    ~CityShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t mvp = -1;
    WarnOnce warnings;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

// Textured city meshes: the texture colour, mixed towards the vertex colour
// by "colBlend" (left at 0: the texture alone).
class CityTexShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    CityTexShader();
    ~CityTexShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t mvp = -1;
    int32_t colBlend = -1;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

} // namespace OGL20
} // namespace Render
