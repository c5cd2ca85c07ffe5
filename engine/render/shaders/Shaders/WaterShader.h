#pragma once

#include "Shaders/MeshShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Render {
namespace OGL20 {

// Water surfaces (textured meshes whose batches are all of shader type
// "water"): two animated normal maps blended by the first layer's opacity, a
// Fresnel-weighted cube-map reflection in a local horizon frame, and the
// alpha from an outline texture (second layer), never below 0.1.
class WaterShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    WaterShader();
    ~WaterShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    void bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                           const Mat44<double>& viewProjection, const Mat44<double>& subMeshTransform) override;
    void drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float opacity,
                      const InstanceItem& item) override;
    void endInstanceBatch() override;

    // Columns t, u, b of the horizon frame at camera position p (u = p / |p|).
    static Matrix16f horizonFrame(const double p[3]);

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t horizonTrans = -1, lerpVal = -1, viewProjMat = -1, worldMat = -1, viewPosition = -1;
    WarnOnce warnings;

private:
    bool bind(const MeshBatch& batch);
    const MeshBatch* batch_ = nullptr;
    Mat44<double> viewProjection_;
};

} // namespace OGL20
} // namespace Render
