#pragma once

#include "Shaders/MeshShader.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Render {
namespace OGL20 {

// Lit meshes (vertex format 4) of shader type "light+cubemap": eye-space
// light along the object's -z axis, a Fresnel-weighted cube-map reflection
// and, with the composite's "value" option above 0, a cellular colour pattern
// from the 8-colour palette.
class CubeMappedShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    CubeMappedShader();
    ~CubeMappedShader() override;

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
    uint32_t declaration = 0, palette = 0;
    int32_t viewProjMat = -1, modelViewMat = -1, viewPosition = -1, controlVector = -1;
    WarnOnce warnings;

private:
    bool bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);
    Mat44<double> view_;
    const MeshBatch* batch_ = nullptr;
    Mat44<double> viewProjection_;
};

// Lit meshes of shader type "light+texture": a textured surface under a spot
// light at object-space (2, 1, 10) whose direction swings slowly; while it
// draws it keeps its composite rendering.
class DiffuseShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    DiffuseShader();
    ~DiffuseShader() override;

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

    // The light direction t seconds after initialisation.
    static void lightDirection(double seconds, float out[4]);

    int32_t program = 0;
    uint32_t declaration = 0;
    int32_t viewProjMat = -1, worldMat = -1, viewPosition = -1, controlVector = -1, texMat = -1;
    int64_t startMilliseconds = 0;
    int32_t compositeId = -1;
    WarnOnce warnings;

private:
    bool bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);
    const MeshBatch* batch_ = nullptr;
    Mat44<double> viewProjection_;
};

} // namespace OGL20
} // namespace Render
