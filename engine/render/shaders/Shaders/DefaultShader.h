#pragma once

#include "Shaders/MeshShader.h"

#include <memory>

namespace Render {
namespace OGL20 {

// The first entry of every shader list and the fallback for mesh renderables
// of kinds 0 to 7: textured (0), compact textured (1), vertex-coloured (2) and
// lit (4) meshes, each with a normal, a depth-peeling (TRANSPARENCY) and a
// selection program. Kinds 3, 5, 6 and 7 are accepted and not drawn.
class DefaultShader final : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    DefaultShader();
    ~DefaultShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    // The batches drawn here rather than one by one through drawBatch: a
    // run of alike meshes spends most of its time in this loop.
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    // The meshes that continue the run, their draws handed to the device
    // in blocks: no call per draw but the device's own.
    size_t drawStateRun(const Tarv::IRender::StateRun& run) override;
    // Everything but curve text, whose vertices only the curve-text shader reads.
    bool acceptsBatch(const MeshMaterial& material) override { return material.shaderType != ShaderTypeName::textSlug; }
    void bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                           const Mat44<double>& viewProjection, const Mat44<double>& subMeshTransform) override;
    void drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float opacity,
                      const InstanceItem& item) override;
    void endInstanceBatch() override;

    enum Family { Textured = 0, CompactTextured = 1, Colored = 2, Lit = 3, FamilyCount = 4 };
    // -1 for a vertex format this class has no program for.
    static int familyOf(int32_t vertexFormat);
    // 2 SELECTION, 1 TRANSPARENCY, 0 any other reason.
    static int passOf(uint32_t reason);

    struct Uniforms {
        int32_t viewProjMat = -1, worldMat = -1, texMat = -1, projTex = -1, materialColor = -1;
        int32_t materialEraseAlpha = -1, materialIsAlphaTexture = -1, materialSampleTexture = -1;
        int32_t materialAlphaTest = -1, viewPosition = -1;
        int32_t firstDepthPeelPass = -1, depthPeelBias = -1, screenSize = -1;
    };
    int32_t programs[FamilyCount][3] = {};
    uint32_t declarations[FamilyCount][3] = {};
    Uniforms uniforms[FamilyCount][3];
    uint32_t paletteTexture = 0;

private:
    // Binds buffers, declaration, program and per-batch uniforms; false when
    // the format has no program here.
    bool bindBatchState(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);
    void setMaterialUniforms(const Uniforms& u, const MeshMaterial& material);
    void setDepthPeelUniforms(const Uniforms& u, int peelUnit, int opaqueUnit);
    void drawRange(const MeshBatch& batch);
    // placed: the floats of viewProjection x world.
    void drawOneBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world, const Matrix16f& placed,
                      const MeshBatch& batch);
    // drawOneBatch for a batch that does not continue a run.
    [[gnu::noinline]] void drawBatchAnew(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                                         const Matrix16f& placed, const MeshBatch& batch);
    // Whether the device still holds the state this shader bound for an
    // alike batch just before, so that the batch needs only its buffers,
    // matrices and range.
    bool continuesRun(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch) const;
    // The part of continuesRun that is the batch's own: no layers, and the
    // textures and material state of the run.
    bool takesRunState(const MeshBatch& batch) const;
    // Binds only the batch's buffers when it continues the run; false
    // otherwise.
    bool continueRun(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);
    // Whether drawStateRun may draw the renderable as the pass would have
    // this shader draw it.
    bool continuesStateRun(const Tarv::IRender::Renderable& r, int32_t shaderIndex) const;
    void rememberRun(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);

    // What the state of the run's last full bind depended on.
    struct RunState {
        uint32_t reason = 0;
        int32_t vertexFormat = -1;
        int family = -1;
        const Uniforms* uniforms = nullptr;  // of the family's plain-pass program
        uint32_t stride = 0;  // of stream 0 in the format
        uint32_t diffuseTexture = 0, secondTexture = 0;
        uint8_t projectTexture = 0;
        MeshMaterial material;
    } run_;

    struct InstanceDraw {
        const MeshBatch* batch = nullptr;
        int32_t vertexFormat = 0;
        Mat44<double> viewProjection;
        Mat44<double> subMeshTransform;
        uint32_t reason = 0;
    } instance_;
};

} // namespace OGL20
} // namespace Render
