#pragma once

#include "Foundation/Camera.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ShaderRecords.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Render {

// One corner of a label in a label mesh: the label's anchor relative to the
// mesh's model matrix, the corner's offset from it in the label's frame
// (before the shader's size and, when screen aligned, the camera's
// rotation), atlas coordinates and the texel window they are held to
// (clamp to edge within the label's cell), colour, pick id bytes and the
// label's state flags (1 selected, 2 highlighted, 4 hidden); textured 0
// draws the colour alone (a background), 1 the atlas coverage times it.
struct BillboardLabelVertex {
    float anchor[3];
    float offset[3];
    float uv[2];
    float window[4];
    float colour[4];
    uint8_t id[4];
    float flags;
    float textured;
};
static_assert(sizeof(BillboardLabelVertex) == 76, "label vertices have nineteen words");

// Many labels drawn by the billboard shader in few draw calls: its batches
// hold label vertices (BillboardLabelVertex, 32-bit indices) over a
// single-channel coverage atlas page each, their material style points at
// the labels' BillboardParameters. Size and zoom limits are read at the
// model matrix's origin.
class BillboardLabelMesh : public RenderableMesh, public Selectable {};

// Mesh shaders whose draws are bracketed by push, style and pop records.
class IBillboardShader : public IRenderableMeshShader {
public:
    virtual void pushState(const TintState& state, uint32_t reason) = 0;
    virtual void popState(uint32_t reason) = 0;
    virtual void setStyle(const BillboardStyle& style) = 0;
};

namespace OGL20 {

// Textured icon and symbol quads (batches of shader type "billboard"): a size
// that follows the camera distance within limits, optional turning towards
// the camera, selection and highlight tint, and the identifier colour in the
// SELECTION pass. The mesh must be a Selectable; the batch material's style
// points at its BillboardParameters.
class BillboardShader : public IBillboardShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    BillboardShader();
    ~BillboardShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    void bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                           const Mat44<double>& viewProjection, const Mat44<double>& subMeshTransform) override;
    void drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float opacity,
                      const InstanceItem& item) override;
    void endInstanceBatch() override {}
    void pushState(const TintState& state, uint32_t reason) override;
    void popState(uint32_t reason) override;
    void setStyle(const BillboardStyle& style) override;

    // "modelViewProj" for world matrix W scaled by s (turned to the camera
    // when screen aligned).
    static Mat44<double> billboardMatrix(const Mat44<double>& world, double scale, const Mat44<double>& view,
                                         const Mat44<double>& projection, bool screenAligned);

    int32_t program = 0, selectionProgram = 0, labelProgram = 0, labelSelectionProgram = 0;
    uint32_t declaration = 0, labelDeclaration = 0;
    struct Locations {
        int32_t modelViewProj = -1, norm = -1, materialIsAlphaTexture = -1, materialColor = -1, texMat = -1,
                useTexture = -1, selectColor = -1, selectBlendFactor = -1, highlightColor = -1,
                highlightBlendFactor = -1, flags = -1, featureID = -1;
    } colour, selection;
    struct LabelLocations {
        int32_t modelViewProj = -1, offsetMatrix = -1, selectColor = -1, selectBlendFactor = -1,
                highlightColor = -1, highlightBlendFactor = -1;
    } labelColour, labelSelection;
    bool screenAligned = false;
    WarnOnce warnings;

private:
    void drawLabels(uint32_t reason, BillboardLabelMesh& mesh, const Mat44<double>& world, const MeshBatch& batch);
    void upload(uint32_t reason, const Mat44<double>& world, double scale, const Matrix16f& texMat, uint32_t flags,
                uint32_t id);
    Foundation::Camera camera_;
    void uploadTint();
    TintState tint_;
    const MeshBatch* batch_ = nullptr;
    uint32_t reason_ = 0;
    bool castsShadow_ = true;
};

} // namespace OGL20

// The render-list records of a billboard group: push (program, tint, blend),
// style (depth switches, screen alignment) and pop (blending off).
class BillboardPushState : public Tarv::IRender::Renderable {
public:
    BillboardPushState();
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override;
    TintState tint;
};
class SetShaderStateBillboardStyle : public Tarv::IRender::Renderable {
public:
    SetShaderStateBillboardStyle();
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override;
    BillboardStyle style;
};
class BillboardPopState : public Tarv::IRender::Renderable {
public:
    BillboardPopState();
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override;
};

} // namespace Render
