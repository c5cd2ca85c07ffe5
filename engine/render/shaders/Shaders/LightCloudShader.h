#pragma once

// Light clouds (renderable type 28): many point or spot lights of one cloud
// drawn by one instanced draw of a low-polygon volume (a sphere or a capped
// cone) into the light-accumulation target (LIGHTACCUMULATION) or the
// air-light target (LIGHTFOG). The fragment programs rebuild each pixel's
// view-space position from the main depth and its normal from the normal-map
// target (or from the depth where no normal was written) and add the light's
// diffuse and specular share. Lights whose volume holds the camera cannot be
// rasterised as volumes; they are drawn by full-screen passes, 15 a pass.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

class RenderableLightCloud;

struct LightCloudProgram {
    int32_t program = 0;
    uint32_t declaration = 0;
    uint32_t instanceStride = 0;
    int32_t numLights = -1, lightShape = -1;
    int32_t objViewProjMat = -1, invViewProjMat = -1, objViewMat = -1, uScreenSize = -1, uPixelSize = -1,
            mLightFogRange = -1;
};

namespace OGL20 {

class LightCloudShader : public Tarv::IRender::IShader {
public:
    enum Mode : int { Volume = 0, VolumeFog = 1, FullScreen = 2, FullScreenFog = 3 };
    static constexpr int kLightsPerPass = 15;

    static std::shared_ptr<Tarv::IRender::IShader> create();
    LightCloudShader();
    ~LightCloudShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 28; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // The texts of a program (empty for other light types than 1 and 2).
    static std::string vertexText(int mode, int32_t lightType);
    static std::string fragmentText(int mode, int32_t lightType, bool noDerivatives);
    // The functions every fragment text begins with (depth and normal-buffer
    // reading, the light of a pixel, the fog shapes) and their uniforms.
    static const char* fragmentLibrary();
    // The volume meshes: unit sphere (14 x 14) and the spot cone (14 segments).
    static void sphereMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices);
    static void coneMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices);
    // The lights of a cloud whose volume holds the camera (view-space
    // distance of the centre below the threshold of the pass).
    static std::vector<uint32_t> cameraInsideLights(const RenderableLightCloud& cloud, const Mat44<double>& objView,
                                                    bool fog, float lightFogRange);
    // Full-screen draws made by the last draw call (for tests).
    int32_t fullScreenDraws() const { return fullScreenDraws_; }

private:
    LightCloudProgram& programFor(int mode, int32_t lightType);
    void setCommonUniforms(const LightCloudProgram& p, const Mat44<double>& objViewProj, const Mat44<double>& objView);
    void bindTextures();

    Tarv::RenderCore::IDevice* device_ = nullptr;
    Mat44<double> viewMatrix_;
    Mat44<double> projection_;
    float lightFogRange_ = 4.0f;
    std::map<int32_t, LightCloudProgram> programs_[4];
    uint32_t sphereVertices_ = 0, sphereIndices_ = 0, coneVertices_ = 0, coneIndices_ = 0;
    int32_t sphereVertexCount_ = 0, sphereIndexCount_ = 0, coneVertexCount_ = 0, coneIndexCount_ = 0;
    uint32_t screenTriangle_ = 0, screenTriangleReversed_ = 0;
    uint32_t screenTriangleDeclaration_ = 0, screenTriangleReversedDeclaration_ = 0;
    int32_t fullScreenDraws_ = 0;
};

} // namespace OGL20
} // namespace Render
