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

class RenderableImpostor;

namespace OGL20 {

// An impostor (renderable kind 39): a scene captured into cube maps around a
// point, shown again from nearby by ray marching through the captured depth
// at reduced resolution and presenting the hit's colour (or, in normal
// passes, its re-encoded normal) with the hit's depth.
class ImpostorShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    ImpostorShader();
    ~ImpostorShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // Adapts the pair to the device (GLSL ES 3 rewrite) and compiles it.
    static int32_t compileProgram(std::string vertex, std::string fragment, bool normalMapVariant);

    enum Program { RayMarch, Present, NormalPresent, ProgramCount };
    int32_t programs[ProgramCount] = {};
    struct Locations {
        int32_t viewMat = -1, localMat = -1, projMat = -1, cubeCenter = -1, size = -1, impostorIs3D = -1,
                cubeNearFar = -1, deferLighting = -1, fragViewMat = -1, fragProjMat = -1, fragLocalMat = -1, texSize = -1, cubeWorld[6] = {-1, -1, -1, -1, -1, -1};
    } locations[ProgramCount];
    uint32_t declaration = 0, cubeVertices = 0, cubeIndices = 0;
    uint32_t rayMarchTexture = 0, rayMarchFrameBuffer = 0;
    float target3d = 1.0f, factor3d = 1.0f;
    int32_t lastCounter = -1;
    bool skip = false;
    WarnOnce warnings;

private:
    void rayMarch(const RenderableImpostor& impostor, float halfSize);
    void present(uint32_t reason, const RenderableImpostor& impostor, Program program, float halfSize);
    void setPlacement(const Locations& l, const RenderableImpostor& impostor, float halfSize);
    void bindCube();
    Tarv::RenderCore::IDevice* device_ = nullptr;
    Mat44<double> view_, inverseView_, projection_;
    int32_t viewport_[4] = {0, 0, 1, 1};
};

} // namespace OGL20
} // namespace Render
