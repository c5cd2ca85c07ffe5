#pragma once

#include "Shaders/MeshShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Render {
namespace OGL20 {

// Coloured point sprites (vertex-coloured meshes whose batches are all of
// shader type "point"); the diameter in pixels comes from the batch's
// PointParameters (1 without them).
class PointShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    PointShader();
    ~PointShader() override;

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

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t viewProjMat = -1, worldMat = -1, pointSize = -1;
    WarnOnce warnings;

private:
    bool bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch, const Mat44<double>& viewProjection);
    const MeshBatch* batch_ = nullptr;
};

} // namespace OGL20
} // namespace Render
