#pragma once

// Draws tessellated parametric surfaces (renderable type 31): the lit colour
// pass with the material table in two shading models (standard, and
// physically based with image-based light), clipping by the eight user planes
// (per box on the CPU, per fragment where a part crosses a plane), and the
// two id passes of element picks; a renderable with an impostor target is
// shaded from the material coordinates of its impostor's picture instead.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Shaders/ShaderSupport.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
class IRenderer;
}
} // namespace Tarv

namespace Render {

struct ParametricMeshPart;
class RenderableParametricMesh;

namespace OGL20 {

class ParametricMeshShader : public Tarv::IRender::IShader {
public:
    static std::shared_ptr<Tarv::IRender::IShader> create();
    // One source per record, in record order: the lit colour program
    // without and with the clip test and its impostor pass, the same three
    // lit by the deferred light and shadow; then pairs without and with the
    // clip test: the depth-peeling layer, the same lit by the deferred light
    // and shadow, the layer's normals, the shadow map, depth and normals;
    // then the id program. programSources lists the standard set, then the
    // physically based one as a device with cube-map level sampling
    // compiles it.
    static std::vector<ProgramSource> programSources();
    // The base colour texture sits on unit 8: only devices with more than
    // 8 texture units sample it.
    static std::vector<ProgramSource> setSources(int set, uint64_t deviceCaps, bool baseColorTexture = true);
    // The define lines in front of every fragment text of a set: none for
    // the standard set, USE_PBR (and a stand-in for cube-map level sampling
    // where the device has none) for the physically based one.
    static std::string setPrefix(int set, uint64_t deviceCaps);
    // The texts the other parametric shader classes share: the id-colour
    // pair of the two selection passes, the packed-depth fragment of their
    // depth variant (clip-tested like them) and the surface fragment.
    static const char* selectionVertexText();
    static const char* selectionFragmentText();
    static std::string depthPackFragmentText();
    static const char* surfaceFragmentText();

    ParametricMeshShader();
    ~ParametricMeshShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 31; }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // The clip matrices of a frame: planes 0-3 as the rows of the first,
    // 4-7 of the second; inactive planes (0, 0, 0, -1); all zero when no
    // plane is active. Returns whether any plane is active.
    static bool clipMatrices(const RenderOptions& options, Mat44<double> out[2]);
    // 0 nothing clipped, 1 clipped away, 2 crossing, for a box against the
    // clip matrices already multiplied by the world matrix.
    static int classifyBox(const float planes[2][16], const float boxMin[3], const float boxMax[3],
                           float clipInside);
    // A material's cull mode on the renderer: 2 turns culling off, the others
    // cull that side.
    static void applyCullMode(Tarv::RenderCore::IRenderer& r, int32_t cullMode);

    struct Program {
        int32_t program = 0;
        int32_t localViewMat = -1, localViewProjMat = -1, viewMat = -1, clip0 = -1, clip1 = -1, clipInside = -1,
                flipNormal = -1, materialOverride = -1, ambient = -1, layerId = -1, baseColorTexture = -1,
                firstPeelPass = -1, peelBias = -1, screenSize = -1, overrideAlphaOut = -1;
        int32_t peelUnit = 2, opaqueUnit = 3;
        bool deferred = false;  // reads the deferred light and shadow textures
        // Image-based light of the physically based set.
        int32_t iblExposure = -1, mipCount = -1, environmentTransform = -1;
        // The environment mirrored by the standard set.
        int32_t reflectionIntensity = -1, reflectionFresnel = -1;
        // Transform key of the part whose matrices this program holds; -1
        // after each beginFrame, so a pass's first part always uploads.
        int32_t cachedTransformKey = -1;
        // The impostor pass: the inverse projection of its screen positions.
        int32_t invProjection = -1;
        int32_t lightDir[4] = {-1, -1, -1, -1};
        int32_t lightColour[4] = {-1, -1, -1, -1};
    };

private:
    void drawPart(uint32_t reason, const RenderableParametricMesh& mesh, const Mat44<double>& world,
                  const Mat44<double>& viewProjection, const ParametricMeshPart& part);
    // The steps of a part's draw. The clip variant: -1 when the planes clip
    // the whole part away, 1 when they cross it, else 0.
    int partClipVariant(const ParametricMeshPart& part, const Mat44<double> (&localClip)[2]) const;
    void drawPartIds(uint32_t reason, const ParametricMeshPart& part, const Mat44<double>& localViewProj,
                     const Mat44<double> (&localClip)[2]);
    // The record of a pass and what it draws.
    struct PartPass {
        int record = kSurface;
        bool peeling = false, depthOnly = false, overrideAlpha = false;
    };
    PartPass partPassOf(uint32_t reason, bool deferred) const;
    void applyPartRenderState(const PartPass& pass, const ParametricMeshPart& part);
    void bindPartProgram(const PartPass& pass, Program& p, const ParametricMeshPart& part);
    void uploadPartTransforms(Program& p, const ParametricMeshPart& part, const Mat44<double>& world,
                              const Mat44<double>& localViewProj, const Mat44<double> (&localClip)[2]);
    void setPartFrameInputs(const Program& p, const ParametricMeshPart& part);
    void drawPartRanges(const Program& p, const RenderableParametricMesh& mesh, const ParametricMeshPart& part);
    void locate(Program& p, const ProgramSource& source, bool impostor);
    void uploadLightDirections(const Program& p, const Mat44<double>& localView);
    // Shades the whole screen from the impostor's picture (bound on unit 4)
    // and the frame's normals (unit 5) with the given record.
    void finalizeImpostor(uint32_t materialTable, const Program& p, const Mat44<double>& world,
                          const Mat44<double>& viewProjection);

    // The unit of the ranges' base colour textures.
    static constexpr int kBaseColorUnit = 8;
    // The previous layer's and the opaque scene's depth while peeling.
    static constexpr int kPeelDepthUnit = 2;
    static constexpr int kOpaqueDepthUnit = 3;
    // The deferred light accumulation and shadow mask of lit layers.
    static constexpr int kLightAccUnit = 2;
    static constexpr int kShadowUnit = 3;
    // The irradiance cube, the specular cube and the BRDF lookup texture of
    // the physically based set.
    static constexpr int kIrradianceUnit = 1;  // the standard set's environment cube
    static constexpr int kSpecularEnvUnit = 6;
    static constexpr int kBrdfUnit = 7;
    // The impostor's picture and the frame's normals in the impostor pass.
    static constexpr int kImpostorDataUnit = 4;
    static constexpr int kNormalsUnit = 5;

    Tarv::RenderCore::IDevice* device_ = nullptr;
    uint32_t whiteTexture_ = 0;  // bound where a range has no texture
    uint32_t blackTexture_ = 0;  // no deferred light or shadow
    // Grey and white squares of 8 x 8 texels, bound on the base colour unit
    // in the impostor pass (whose programs sample no base colour texture:
    // the picture has no texture coordinates, only screen positions).
    uint32_t checkerTexture_ = 0;
    // One triangle over the unit square of "vertPos", for the impostor pass.
    uint32_t fullscreenDeclaration_ = 0;
    uint32_t fullscreenVertexBuffer_ = 0;
    // The first of each pair of records (without, then with the clip test),
    // and the impostor records of the lit colour programs.
    static constexpr int kSurface = 0;
    static constexpr int kImpostor = 2;
    static constexpr int kLitSurface = 3;
    static constexpr int kLitImpostor = 5;
    static constexpr int kPeel = 6;
    static constexpr int kLitPeel = 8;
    static constexpr int kPeelNormals = 10;
    static constexpr int kShadowMap = 12;
    static constexpr int kDepthNormals = 14;
    // Per shading model (0 standard, 1 physically based): the sixteen
    // records and the id program.
    Program records_[2][16];
    Program selection_[2];
    int currentSet_ = 0;
    // The frame's irradiance cube, specular cube and BRDF lookup texture,
    // the specular cube's level count and the exposure of the image light.
    uint32_t environment_[3] = {0, 0, 0};
    float environmentMips_ = 1;
    float iblExposure_ = 1;
    float environmentOrientation_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The standard set's environment cube (unit 1), the weight of its
    // reflection and the head-on reflectance of the Fresnel term.
    uint32_t environmentMap_ = 0;
    float reflectionIntensity_ = 0;
    float reflectionFresnel_ = 0;
    uint32_t declaration_ = 0;
    uint32_t selectionDeclaration_ = 0;
    float flipNormal_[3] = {1, 1, 1};
    Mat44<double> view_;
    Mat44<double> inverseProjection_;
    Mat44<double> clip_[2];
    bool anyClip_ = false;
    float clipInside_ = 1;
    // "xray-selection": the colour pass leaves out parts without a material.
    bool xraySelection_ = false;
    float lightDirections_[4][4] = {};
    float lightColours_[4][4] = {};
    float ambient_[4] = {0.2f, 0.2f, 0.2f, 0};
    WarnOnce warnings_;
};

} // namespace OGL20
} // namespace Render
