#pragma once

// Draws one parametric mesh repeated by hardware instancing (renderable type
// 32): every instance placed by its own 4x4 matrix, shaded like parametric
// surfaces by the frame's four lights and ambient light (no clipping).

#include <cstdint>
#include <memory>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Shaders/ShaderSupport.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {
namespace OGL20 {

class ParametricInstanceShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();

    ParametricInstanceShader();
    ~ParametricInstanceShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 32; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

private:
    Tarv::RenderCore::IDevice* device_ = nullptr;
    Mat44<double> view_;
    int32_t cachedTransformKey_ = -1;
    int32_t program_ = 0;
    uint32_t declaration_ = 0;
    int32_t viewMat_ = -1, localMat_ = -1, localViewMat_ = -1, localViewProjMat_ = -1, clip0_ = -1, clip1_ = -1,
            clipInside_ = -1, ambient_ = -1, materialOverride_ = -1, reflectionIntensity_ = -1,
            reflectionFresnel_ = -1, envTransform_ = -1, screenSize_ = -1, flipNormal_ = -1;
    int32_t lightDirLoc_[4] = {-1, -1, -1, -1};
    int32_t lightColourLoc_[4] = {-1, -1, -1, -1};
    uint32_t environmentMap_ = 0;
    float lightDirections_[4][4] = {};
};

} // namespace OGL20
} // namespace Render
