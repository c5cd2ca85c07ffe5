#pragma once

#include "Render/IShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {
namespace OGL20 {

// Plain line lists with a colour per vertex, three pixels wide (renderable
// kind 25); OpenGL contexts only.
class SimpleLineShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    SimpleLineShader();
    ~SimpleLineShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t objViewProjMat = -1;
    WarnOnce warnings;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
};

} // namespace OGL20
} // namespace Render
