#pragma once

// The shader of loaded 3D models: metallic-roughness shading with base colour,
// normal, metallic-roughness, occlusion and emissive textures, image-based
// light, one directional light, morph targets, batch ids and clip planes.
// A batch says what it uses through its variant key; the shader builds a set
// of four programs (normal, normal map, shadow map, selection) per key on
// first use and keeps it.

#include "Shaders/MeshShader.h"
#include "Shaders/ModelShaderParameters.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarv {
namespace RenderCore {
class IRenderer;
}
} // namespace Tarv

namespace Render {

class IContext;

// Bits of a model batch's variant key.
namespace ModelVariantKey {
enum : uint32_t {
    Positions = 0x1,
    Normals = 0x2,
    Tangents = 0x4,
    TexCoord0 = 0x8,
    BaseColorMap = 0x10,
    NormalMap = 0x20,
    MetalRoughnessMap = 0x40,
    OcclusionMap = 0x80,
    EmissiveMap = 0x100,
    AlphaCutoff = 0x200,
    FlatShading = 0x400,
    BatchIds = 0x1000,
    ClipPlanes = 0x2000,
    BrdfTexture = 0x4000,
    TargetPosition0 = 0x8000,   // .. 0x40000
    TargetNormal0 = 0x80000,    // .. 0x400000
    TargetTangent0 = 0x800000,  // .. 0x2000000
    CellIdTexture = 0x4000000,
    TexCoord1 = 0x8000000,
    // The bits that name vertex attributes.
    AttributeBits = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x3FF8000 | 0x8000000,
};
}

// A model layer's shading record: the shader's parameter block with the
// layer's own fields after it.
struct ModelShadingSettings : ModelShaderParameters {
    float lightStrength = 1.3f;
    bool selected = false;
    int32_t selectionIndex = 0;
};

// One clip plane of a batch: a point and a normal.
struct ModelClipPlane {
    double point[3] = {0, 0, 0};
    double normal[4] = {0, 0, 0, 0};
};

// What the model shader reads of one batch besides the mesh batch itself. A
// model batch points at it through its material's style pointer.
struct ModelBatchData {
    virtual ~ModelBatchData() = default;

    uint32_t variantKey = 0;
    int16_t programSetIndex = -1;
    int16_t declarationIndex = -1;
    float metallic = 0.0f;
    float roughness = 1.0f;
    std::vector<float> morphWeights;
    float emissive[3] = {0, 0, 0};
    uint32_t cellLookupTexture = 0;
    uint8_t selectionColor[4] = {0, 0, 0, 0};
    uint8_t secondPassColor[4] = {0, 0, 0, 0};
    int32_t selectedCell = -1;
    std::vector<ModelClipPlane> clipPlanes;
    bool clipKeepInside = false;
    // Textures per kind: base colour, normal, metallic-roughness, emissive,
    // occlusion, cell id; and whether each reads the second coordinate set.
    uint32_t textures[6] = {};
    int32_t texCoordSets[6] = {};
    uint32_t styleColorTexture = 0;
    const ModelShaderParameters* settings = nullptr;  // not owned; null: the defaults
};

namespace OGL20 {

class ModelShader : public IRenderableMeshShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    ModelShader();
    ~ModelShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    // A model batch's material flag: draw depth only, no colour.
    static constexpr uint32_t kNoColorWrite = 1;
    void bindInstanceBatch(uint32_t, int32_t, const MeshBatch&, const Mat44<double>&, const Mat44<double>&) override {}
    void drawInstance(const Mat44<double>&, const Matrix16f&, float, const InstanceItem&) override {}
    void endInstanceBatch() override {}

    // The key after the texture budget: BRDF added, textures dropped in the
    // order occlusion, BRDF, normal, metallic-roughness while the device has
    // too few units; flat shading keeps only what a flat program reads.
    static uint32_t selectSamplerBudget(uint32_t key, bool forceFlatShading, uint32_t maxTextureUnits,
                                        bool* overBudget = nullptr);
    // The #define lines the vertex (stage 0) or fragment (stage 1) text gets.
    static std::string definesFor(uint32_t key, int stage);

    enum Sampler {
        BaseColor, Normal, MetalRoughness, Emissive, Occlusion, CellId, BrdfLut, DiffuseEnv, SpecularEnv,
        ShadowMap, LightMap, StyleColors, CellLookup, ColorMap, SamplerCount
    };
    enum Uniform {
        ViewProjMat, Local, NormalTransform, PFactor, ZoomScale, MorphWeights, WorldViewMat, BaseColorFactor,
        BaseColorTexCord1, SelectedCell, CellIdTexCord1, NormalTexCord1, MetallicRoughnessTexCord1,
        OcclusionTexCord1, EmissiveTexCord1, EmissiveFactor, MipCount, EnvironmentOrientationMat, LightDirection,
        LightColor, MetallicRoughnessValues, Exposure, AlphaCutoffValue, ScreenSize, HasLightmap, HasShadowmap,
        SelectionColor, ClipMatrix0, ClipMatrix1, ClipInside, UniformCount
    };
    struct Program {
        int32_t id = 0;
        uint32_t key = 0;
        int32_t units[SamplerCount];
        int32_t uniforms[UniformCount];
        bool flat = false;
    };
    struct ProgramSet {
        Program programs[4];
    };

    size_t programSetCount() const { return programSets_.size(); }
    uint32_t maxTextureUnits = 8;

private:
    int getProgramSet(uint32_t key, bool forceFlat);
    int getVertexDeclaration(uint32_t key);
    Program buildProgram(uint32_t key, int kind);
    void bindStreams(const MeshBatch& batch, uint32_t key, int declaration);

    // One batch's draw: its program, data and settings, and the setters of
    // the program's uniforms and samplers.
    struct BatchDraw;
    const Program* selectBatchProgram(uint32_t reason, ModelBatchData& d, const ModelShaderParameters& s,
                                      int& programIndex);
    void setMaterialInputs(const BatchDraw& b);
    void setTransformUniforms(const BatchDraw& b, const Mat44<double>& world, const Mat44<double>& viewProjection);
    void setSelectionColor(const BatchDraw& b);
    void setClipUniforms(const BatchDraw& b, const Mat44<double>& world);
    void setShadingInputs(const BatchDraw& b);
    void setDeferredInputs(const BatchDraw& b, IContext* context);
    void applyMaterialOverride(const BatchDraw& b, Tarv::RenderCore::IRenderer* renderer);
    void drawBatchRange(const BatchDraw& b, Tarv::RenderCore::IRenderer* renderer);

    template <class V>
    struct FlatMap {
        std::vector<uint32_t> keys;
        std::vector<V> values;
        bool dirty = false;
        int lastIndex = -1;
        uint32_t lastKey = 0;
        const V* find(uint32_t key);
        void insert(uint32_t key, V value);
    };

    FlatMap<int> programCache_;
    std::vector<ProgramSet> programSets_;
    FlatMap<int> declarationCache_;
    std::vector<uint32_t> declarations_;
    uint32_t whiteTexture_ = 0;
    uint32_t blackTexture_ = 0;
    uint32_t frameBrdfTexture_ = 0, frameDiffuseEnvTexture_ = 0, frameSpecularEnvTexture_ = 0;
    float frameMipCount_ = 1.0f;
    float frameLightDirection_[3] = {0, 0, 1};
    float frameEnvironmentOrientation_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Mat44<double> viewMatrix_;
    Mat44<double> eyeTranslation_;
    double clipMatrix0_[16] = {};
    double clipMatrix1_[16] = {};
    float clipInside_ = 1.0f;
    float pFactor_ = 1.0f;
    float screenSize_[2] = {0, 0};
};

} // namespace OGL20
} // namespace Render
