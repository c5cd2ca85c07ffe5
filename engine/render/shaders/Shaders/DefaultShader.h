#pragma once

#include "Shaders/MeshShader.h"

#include <memory>
#include <vector>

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
    // What drawStateRun made of one entry of a run the last time it took
    // it: the draw of a plain one-batch mesh, or where the run stops. It
    // stands while the entry holds the same mesh with the same revision
    // word (batches and matrices as they were) and the run is the one it
    // was kept for; the placement while the view-projection's stamp holds.
    struct alignas(64) RunRecord {
        enum Outcome : uint8_t { None, Skip, Draw, Stop };
        const Tarv::IRender::Renderable* renderable = nullptr;  // compared, never followed
        uint64_t revision = 0;
        uint64_t stamp = 0;  // of the view-projection the product was made with
        const float* textureMatrix = nullptr;  // the batch's
        uint32_t vertexBuffer = 0, indexBuffer = 0;
        int32_t first = 0, count = 0;
        Outcome outcome = None;
        bool sixteenBitIndices = false;
        Matrix16f product{};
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
    void rememberRun(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch);
    // Whether drawStateRun may draw the renderable as the pass would have
    // this shader draw it, up to the mesh's own data (no outer transform
    // and batches that continue the run): what it asks of every entry
    // before the entry's record.
    bool continuesStateRunUpToMesh(const Tarv::IRender::Renderable& r, int32_t shaderIndex) const;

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

    // The records of a run of one list: the entries from `first` on, by
    // their index from there. Kept for a few runs at once (a frame's depth
    // and main passes, a couple of lists), the one used longest ago made
    // over for a run none holds.
    struct RunRecords {
        const void* list = nullptr;  // compared, never followed
        size_t first = 0;
        uint32_t reason = 0;
        int32_t shaderIndex = -1;
        int eye = 0;
        int32_t vertexFormat = -1;
        uint32_t diffuseTexture = 0, secondTexture = 0;
        uint8_t projectTexture = 0;
        MeshMaterial material;
        uint64_t used = 0;
        std::vector<RunRecord> records;
    };
    static constexpr size_t kRunRecordSets = 4;
    RunRecords runRecords_[kRunRecordSets];
    uint64_t runRecordsUse_ = 0;
    // The records of the run, made over when the run's state is no longer
    // the one they were made under.
    RunRecords& recordsOfRun(const Tarv::IRender::StateRun& run, int eye);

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
