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

// The scattering sky (renderable kind 15): an inside-out cube at the far
// plane coloured by single Rayleigh and Mie scattering in a thin shell (ground
// radius 10, top 10.25); from 10.2 up only the sun's glow.
class SkyShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    SkyShader();
    ~SkyShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    int32_t scatteringProgram = 0, sunProgram = 0;
    uint32_t declaration = 0, cubeVertices = 0, cubeIndices = 0;
    struct Locations {
        int32_t sunDirection = -1, cameraPos = -1, viewMat = -1, horizonMat = -1, projMat = -1;
    } scattering, sun;
    Matrix16f horizon = identity16f();
    float sunInHorizon[4] = {0, 1, 0, 0};
    MeshMaterial material;
    WarnOnce warnings;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
    Mat44<double> view_, projection_;
};

} // namespace OGL20
} // namespace Render
