#pragma once

#include "Foundation/Camera.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ShaderRecords.h"
#include "Shaders/ShaderSupport.h"

#include <memory>

namespace Render {

// Text shaders: mesh shaders whose draws are bracketed by push, style and
// pop records of the text layers.
class ITextShader : public IRenderableMeshShader {
public:
    virtual void pushState(const TintState& state, uint32_t reason) = 0;
    virtual void popState(uint32_t reason) = 0;
    virtual void setStyle(const TextStyle& style, uint32_t reason) = 0;
    // The interned shader type the class draws ("text_slug", "text_atlas").
    virtual const char* textShaderType() const = 0;
};
class ISlugShader : public ITextShader {};
class IAtlasTextShader : public ITextShader {};

namespace OGL20 {

// What the curve-text and atlas-text classes share: the colour and selection
// programs, tint and style uniforms, the text matrix and the per-batch draw.
// Meshes must be Selectables; the batch material's style points at their
// TextParameters.
class TextShaderCommon {
public:
    struct Locations {
        int32_t vparam = -1, materialColor = -1, featureID = -1, flags = -1, meshAABB = -1;
        int32_t textBgColor = -1, shadowColor = -1, shadowOffset = -1, shadowOversize = -1;
        int32_t strikethroughSize = -1, strikethroughPosition = -1, underlineSize = -1, underlinePosition = -1;
        int32_t selectColor = -1, highlightColor = -1, selectBlendFactor = -1, highlightBlendFactor = -1;
    };

    // "vparam" for world matrix W and scale s: view-projection x W x diag(s, s, s, 1),
    // W's rotation turned to face the camera when screen aligned.
    static Mat44<double> textMatrix(const Mat44<double>& world, double scale, const Mat44<double>& view,
                                    const Mat44<double>& projection, bool screenAligned);

    int32_t program = 0, selectionProgram = 0;
    uint32_t declaration = 0;
    int32_t stride = 0;
    Locations colour, selection;
    WarnOnce warnings;

protected:
    bool compileBoth(Tarv::RenderCore::IDevice* device, const std::vector<ProgramSource>& sources,
                     const char* const samplers[], int samplerCount);
    void destroy(Tarv::RenderCore::IDevice* device);
    void push(Tarv::RenderCore::IDevice* device, const TintState& state, uint32_t reason);
    void style(Tarv::RenderCore::IDevice* device, const TextStyle& style, uint32_t reason, float shadowScale,
               bool setDepth);
    // Binds the pass's program and uploads the last pushed tint and style
    // (the records may have run before the shader was first initialised).
    void bindPass(Tarv::RenderCore::IDevice* device, uint32_t reason);
    void upload(Tarv::RenderCore::IDevice* device, uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                const MeshBatch& batch, const TextParameters& p);

    Foundation::Camera camera_;
    TintState tint_;
    TextStyle style_;
    float shadowScale_ = 1.0f;
};

// Glyphs drawn from their outline curves: the curve texture, the band lists
// split over two 8-bit textures, four sub-scanlines of analytic coverage.
class SlugShader : public ISlugShader, public TextShaderCommon {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    SlugShader();
    ~SlugShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    void bindInstanceBatch(uint32_t, int32_t, const MeshBatch&, const Mat44<double>&, const Mat44<double>&) override {}
    void drawInstance(const Mat44<double>&, const Matrix16f&, float, const InstanceItem&) override {}
    void endInstanceBatch() override {}
    void pushState(const TintState& state, uint32_t reason) override;
    void popState(uint32_t) override {}
    void setStyle(const TextStyle& style, uint32_t reason) override;
    const char* textShaderType() const override { return ShaderTypeName::textSlug; }
};

// Glyphs drawn from coverage pages of the render context's text atlas.
class TextAtlasShader : public IAtlasTextShader, public TextShaderCommon {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    static std::vector<ProgramSource> programSources();
    TextAtlasShader();
    ~TextAtlasShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    void bindInstanceBatch(uint32_t, int32_t, const MeshBatch&, const Mat44<double>&, const Mat44<double>&) override {}
    void drawInstance(const Mat44<double>&, const Matrix16f&, float, const InstanceItem&) override {}
    void endInstanceBatch() override {}
    void pushState(const TintState& state, uint32_t reason) override;
    void popState(uint32_t reason) override;
    void setStyle(const TextStyle& style, uint32_t reason) override;
    const char* textShaderType() const override { return ShaderTypeName::textAtlas; }
};

} // namespace OGL20

// The render-list records around a text mesh; each hands its values to the
// last text shader of the current context whose type is its own.
class TextRenderState : public Tarv::IRender::Renderable {
public:
    explicit TextRenderState(const char* shaderType, int32_t kind);
    bool isReady() const override { return true; }
    const char* shaderType;

protected:
    ITextShader* shader() const;
};
class TextPushState : public TextRenderState {
public:
    explicit TextPushState(const char* shaderType);
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override;
    float selectColor[4] = {0, 0, 0, 0};
    float highlightColor[4] = {0, 0, 0, 0};
    float selectBlendFactor = 0, highlightBlendFactor = 0;
};
class TextStyleState : public TextRenderState {
public:
    explicit TextStyleState(const char* shaderType);
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override;
    uint8_t depthTest = 1, depthWrite = 1;
    float shadowColor[4] = {0, 0, 0, 0};
    float shadowOffset[2] = {0, 0};
    float shadowOversize[2] = {0, 0};
    float textBgColor[4] = {0, 0, 0, 0};
    float strikethroughSize = 0, strikethroughPosition = 0, underlineSize = 0, underlinePosition = 0;
};
class TextPopState : public TextRenderState {
public:
    explicit TextPopState(const char* shaderType);
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override;
};

struct SlugMeshPushState : TextPushState {
    SlugMeshPushState() : TextPushState(ShaderTypeName::textSlug) {}
};
struct SetShaderStateSlugStyle : TextStyleState {
    SetShaderStateSlugStyle() : TextStyleState(ShaderTypeName::textSlug) {}
};
struct SlugMeshPopState : TextPopState {
    SlugMeshPopState() : TextPopState(ShaderTypeName::textSlug) {}
};
struct AtlasTextMeshPushState : TextPushState {
    AtlasTextMeshPushState() : TextPushState(ShaderTypeName::textAtlas) {}
};
struct SetShaderStateAtlasTextStyle : TextStyleState {
    SetShaderStateAtlasTextStyle() : TextStyleState(ShaderTypeName::textAtlas) {}
};
struct AtlasTextMeshPopState : TextPopState {
    AtlasTextMeshPopState() : TextPopState(ShaderTypeName::textAtlas) {}
};

} // namespace Render
