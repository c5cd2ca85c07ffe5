#pragma once

#include "Shaders/MeshShader.h"
#include "Shaders/ShaderSupport.h"

#include <map>
#include <memory>

namespace Render {

struct Map2DTileSettings;

namespace OGL20 {

// Map tiles: textured meshes whose batches are all of shader type "map2d" or
// "highdynamicrange". What a tile asks for beyond a plain textured draw
// (colour matrix, look-up table, contrast and brightness maps, grey scale,
// colour scale, mask, seam lines, UV clip, epipolar re-projection) comes from
// the Map2DTileSettings record its material's style points at; the fragment
// text is assembled from pieces by a feature flag set and one program is
// compiled and cached per flag set. DEPTHNORMALPASS writes the tile normals
// in the normal-buffer encoding.
class Map2DShader : public IRenderableMeshShader {
public:
    // Feature flags of a program.
    enum Feature : uint32_t {
        ColorScale = 0x4,
        GreyFromRed = 0x8,
        Mask = 0x20,
        ContrastMap = 0x80,
        BrightnessMap = 0x100,
        ColorTable = 0x200,
        HdrConversion = 0x400,
        ChannelRotation = 0x800,
        Ndvi = 0x1000,
        MaterialAlpha = 0x2000,
        SeamLines = 0x8000,
        MaskFill = 0x10000,
        Luminance16Mask = 0x20000,
        UvClip = 0x40000,
        Epipolar = 0x100000,
        Interleaved = 0x200000,
        Base = 0x84001,
    };
    // Material flag bits read by this shader.
    enum MaterialBit : uint32_t {
        WriteAlpha = 0x1,
        RotateChannels = 0x2,
        NdviBit = 0x4,
        MaterialAlphaBit = 0x8,
        EpipolarBit = 0x80,
        UvClipBit = 0x100,
        HdrPassBit = 0x800,
    };

    struct Program {
        uint32_t declaration = 0;
        int32_t id = 0;
        int32_t tableUnit = -1, brightnessUnit = -1, contrastUnit = -1;
        int32_t viewProjMat = -1, texMat = -1, subTextureMatrix = -1, colorMatrix = -1, materialColor = -1;
        int32_t hdrOffset = -1, hdrScale = -1, hdrGamma = -1, ctScale = -1, ctOffset = -1, cbScaleBias = -1;
        int32_t right = -1, up = -1, epn = -1, epd = -1, relativePos = -1, uvMinMax = -1, seamlineColor = -1;
        int32_t colorScale = -1, colorOffset = -1;
    };

    static std::shared_ptr<Tarv::IRender::IShader> create();
    // A representative set of the assembled programs (every piece appears).
    static std::vector<ProgramSource> programSources();
    // The fragment and vertex texts of one flag set.
    static std::string fragmentText(uint32_t flags);
    static std::string vertexText(uint32_t flags);

    Map2DShader();
    ~Map2DShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool acceptsBatch(const MeshMaterial& material) override;
    void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                   const Mat44<double>& viewProjection, const MeshBatch& batch) override;
    void bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                           const Mat44<double>& viewProjection, const Mat44<double>& subMeshTransform) override;
    void drawInstance(const Mat44<double>&, const Matrix16f&, float, const InstanceItem&) override {}
    void endInstanceBatch() override;

    uint32_t computeFlags(uint32_t reason, const MeshBatch& batch, uint32_t extra) const;
    const Program& getProgram(uint32_t flags);
    size_t cachedPrograms() const { return programs_.size(); }
    uint32_t sharedTableTexture() const { return tableTexture_; }
    const float* sharedTableScale() const { return tableScale_; }
    const float* sharedTableOffset() const { return tableOffset_; }

    WarnOnce warnings;

private:
    Program buildProgram(uint32_t flags);
    const Program* applyProgram(uint32_t reason, const MeshBatch& batch, uint32_t extra);
    void setMatrices(const Program& program, const Mat44<double>& mvp, const MeshBatch& batch);
    void drawIndexedOrArrays(const MeshBatch& batch);
    void updateSharedTable(const RenderOptions& options);

    std::map<uint32_t, Program> programs_;
    uint32_t interleavedDeclaration_ = 0, splitDeclaration_ = 0, normalDeclaration_ = 0;
    int32_t normalProgram_ = 0, normalViewProjMat_ = -1, normalNormalMat_ = -1;

    Mat44<double> view_;
    bool seamlines_ = false, hdr_ = false, colorTableOn_ = false, anaglyph_ = false;
    float epn_[3] = {0, 0, 1};

    uint32_t tableTexture_ = 0;
    int32_t tableBits_ = 0;
    int32_t tableRevision_ = -2;
    float tableScale_[4] = {1, 1, 1, 1}, tableOffset_[4] = {0, 0, 0, 0};

    uint32_t lastDepthVertexBuffer_ = 0xFFFFFFFFu;
    const MeshBatch* instanceBatch_ = nullptr;
};

} // namespace OGL20
} // namespace Render
