#pragma once

#include "Shaders/MeshShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Render {
namespace OGL20 {

// Tile overlays (position-only meshes of shader type "tile_overlay"): a soft
// circular marker from the composite's "marker-position", "marker-radius" and
// "marker-color" render options, full colour at the centre fading to nothing
// at the radius.
class TerrainShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    TerrainShader();
    ~TerrainShader() override;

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
    int32_t markerPosition = -1, markerRadius = -1, markerColor = -1, viewProjMat = -1;
    double marker[3] = {0, 0, 0};
    float radius = 0.0f;
    float color[4] = {0, 1, 0, 1};
    WarnOnce warnings;

private:
    bool bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);
    const MeshBatch* batch_ = nullptr;
    uint32_t reason_ = 0;
};

} // namespace OGL20
} // namespace Render
