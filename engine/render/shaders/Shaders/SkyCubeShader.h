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

class RenderableCubeMapBlend;

namespace OGL20 {

// The sky box (renderable kind 13): two cube maps blended on a cube pinned to
// the far plane; below the horizon optionally an endless water plane (the sky
// reflected through animated normal maps) or an endless textured ground.
class SkyCubeShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    SkyCubeShader();
    ~SkyCubeShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // Water animation over n textures with a 5000 ms cycle: the current
    // texture index k and the fraction towards the next at time t.
    static void waterFrame(int64_t milliseconds, int n, int& k, float& fraction);

    enum Program { Sky, Reflection, ReflectionDeferred, Ground, GroundDeferred, ProgramCount };
    int32_t programs[ProgramCount] = {};
    struct Locations {
        int32_t lerpVal = -1, firstTrans = -1, secondTrans = -1, viewMat = -1, projMat = -1, waterDistance = -1,
                cameraPos = -1, patternScale = -1, cameraMat = -1, groundDistance = -1, lightingValue = -1;
    } locations[ProgramCount];
    uint32_t declaration = 0, cubeVertices = 0, cubeIndices = 0;
    Matrix16f horizon = identity16f();
    float cameraHeight = 0.0f;
    float lightingValue[4] = {0, 0, 0, 0};
    MeshMaterial material;
    WarnOnce warnings;

private:
    void drawSky(const RenderableCubeMapBlend& r);
    void drawGround(uint32_t reason, const RenderableCubeMapBlend& r);
    void drawWater(uint32_t reason, const RenderableCubeMapBlend& r);
    void bindCube();
    Tarv::RenderCore::IDevice* device_ = nullptr;
    Mat44<double> view_, inverseView_, projection_;
    double eye_[3] = {0, 0, 0};
};

} // namespace OGL20
} // namespace Render
