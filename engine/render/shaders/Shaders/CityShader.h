#pragma once

// The city test layer's mesh: one indexed triangle list of 16-byte vertices
// (x, y, z floats and four colour bytes), drawn with the pass's state as it
// stands (renderable kind 21); OpenGL contexts only.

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

} // namespace OGL20
} // namespace Render
