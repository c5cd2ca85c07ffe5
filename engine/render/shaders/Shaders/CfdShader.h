#pragma once

// CFD scenes: the draw items of a scene (GPU buffers and the drawing state
// of one piece of the scene file each), the scene's light set, the
// renderable that carries them (kind 37) and the shader that draws every
// item whose draw type is switched on in the renderable's display mask.

#include "Render/IShader.h"
#include "RenderCore/IRenderer.h"
#include "RenderCore/Types.h"
#include "Shaders/ShaderSupport.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace CFD {

struct CFDLight {
    uint8_t spotEnabled = 0;
    float position[3] = {0, 0, 0};
    float ambient[4] = {0, 0, 0, 0};
    float diffuse[4] = {0, 0, 0, 0};
    float specular[4] = {0, 0, 0, 0};
    float spotDirection[3] = {0, 0, 1};
    float spotExponent = 1.0f;
    float spotCutoff = 90.0f;  // degrees
};

} // namespace CFD

namespace Render {

struct CFDLightSet {
    static constexpr double kEmpty = 3.4028234663852886e38;
    static constexpr size_t kMaxLights = 8;

    std::vector<CFD::CFDLight> lights;
    float materialAmbient[4] = {0, 0, 0, 0};
    float materialDiffuse[4] = {0, 0, 0, 0};
    float materialReserved[4] = {0, 0, 0, 0};
    float shininess = 1.0f;
    int32_t lightCount = 0;
    double boundsMin[3] = {kEmpty, kEmpty, kEmpty};
    double boundsMax[3] = {-kEmpty, -kEmpty, -kEmpty};
    int32_t fitMode = 0;
    int32_t perspective = 0;
    double viewScale = 0.0;
};

// What the ray caster of a volume item reads besides its textures: the
// grid box and size, the physical range of the normalised voxel values, the
// colour bar's range and out-of-range mode, and the opacity factor per step.
struct CFDVolumeParameters {
    double bounds[6] = {0, -1, 0, -1, 0, -1};
    int32_t dimensions[3] = {0, 0, 0};
    float valueMin = 0, valueMax = 0;
    double rangeMin = 0, rangeMax = 1;
    int32_t overlayMode = 1;
    float rayStep = 1.0f;
};

struct CFDDrawItem {
    enum Primitive : int32_t { Triangles = 1, IndexedLines = 2, LineList = 3 };

    int32_t objectIndex = -1;
    int32_t gid = -1;
    int32_t type = 0;
    uint32_t texture = 0;
    uint32_t indexBuffer = 0;
    uint32_t vertexBuffer = 0;
    uint32_t instanceMatrixBuffer = 0;
    uint32_t instanceColorBuffer = 0;
    int32_t indexCount = 0;
    int32_t vertexFloatCount = 0;
    int32_t instanceCount = 0;
    int32_t primitive = Triangles;
    float textureOffset[2] = {0, 0};
    double animationValue = 0;
    uint8_t screenSpace = 0;
    double screenMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint8_t streamed = 0;
    uint8_t lit = 0;
    float color2[4] = {0, 0, 0, 0};
    float color[4] = {0, 0, 0, 0};
    float specularColor[4] = {0, 0, 0, 0};
    uint32_t cullMode = 2;
    uint32_t blendMode = 0;
    uint8_t depthWrite = 1;
    float lineWidth = 1.0f;
    float offset = 0;
    float orthoOffset = 0;
    float perspectiveOffset = 0;
    const CFDLightSet* lightSet = nullptr;
    uint8_t visible = 1;
    // Floats per vertex of the item's buffer (fixed by its draw type).
    int32_t stride = 0;
    // Volume items: the voxel values (3D, red channel), the validity mask
    // (3D, red above 0 where a voxel counts) and the transfer function
    // (n x 1, colour and opacity along the first coordinate).
    uint32_t volumeTexture = 0;
    uint32_t maskTexture = 0;
    uint32_t colorTableTexture = 0;
    CFDVolumeParameters volume;
};

class RenderableCFD : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 37;
    RenderableCFD();
    bool isReady() const override { return (stateFlags & kReady) != 0; }
    ::Render::Mat44<double> getWorldMatrix() const override { return matrix; }
    // Whether an item is drawn: its type's bit in the display mask, and not
    // hidden by group.
    bool shows(const CFDDrawItem& item) const
    {
        return item.visible && ((displayMask >> (static_cast<uint32_t>(item.type) % 64)) & 1u) != 0;
    }

    std::vector<CFDDrawItem> drawItems;
    CFDLightSet lightSet;
    ::Render::Mat44<double> matrix;
    uint64_t displayMask = ~0ull;
    bool screenSpace = false;
};

namespace OGL20 {

class BramletMeshShader : public Tarv::IRender::IShader {
public:
    // The program families. Each is compiled twice from the shared texts: a
    // normal variant (with its depth-pack and normal-buffer variants) and a
    // shadow-map variant. Family 14 has no programs and no draw type uses it.
    enum Family : int {
        SkyFamily = 0,
        Poly = 1,
        PolyTextured = 2,
        PolyOutline = 3,
        PolyWater = 4,
        PolyScreenspace = 5,
        PolyScreenspaceTextured = 6,
        Poly2 = 7,
        Poly2Textured = 8,
        Poly2Outline = 9,
        Poly2Water = 10,
        Lines = 11,
        Lines3 = 12,
        Lines4 = 13,
        NoPrograms = 14,
        Ptc3Instanced = 15,
        Ptc3InstancedUnlit = 16,
        Ptc3OutlineInstanced = 17,
        Ptc3DotInstanced = 18,
        PntXmark = 19,
        FamilyCount = 20
    };
    enum Variant : int { NormalVariant = 0, ShadowVariant = 1, VariantCount = 2 };
    // Vertex layouts; a family uses its own or another family's.
    enum Declaration : int {
        SurfaceLayout,
        TexturedSurfaceLayout,
        PositionNormalLayout,
        AnimatedSurfaceLayout,
        AnimatedTexturedSurfaceLayout,
        AnimatedOutlineLayout,
        PositionLayout,
        ColouredPositionLayout,
        InstancedLayout,
        InstancedColouredLayout,
        DotInstancedLayout
    };
    // The uniforms a family looks up besides the matrices and "u_flipNormal".
    enum UniformFlag : uint32_t {
        TextureTranslateUniform = 1u << 0,
        AnimationRateUniform = 1u << 1,
        UniformColorUniform = 1u << 2,
        ViewPositionUniform = 1u << 3,
        LinesCullModeUniform = 1u << 4,
        ZOffsetUniform = 1u << 5,
        LightUniforms = 1u << 6,
    };
    struct FamilyRow {
        int family;
        const char* logName;          // "Bramlet <logName> Shader %s"
        const char* vertexDefines;    // space-separated, each defined to 1
        const char* fragmentDefines;  // LIGHTINGMODE_TWOSIDE is defined without a value
        bool unlitNormalMap;          // normal-buffer variant marks pixels as not lit
        Declaration declaration;
        uint32_t uniforms;
    };
    // The family table, indexed by family.
    static const FamilyRow* familyTable();

    // How a draw type draws: its family, the layout and stride of its first
    // stream, its primitive and the passes it stays out of.
    struct TypeRule {
        int type;
        int family;
        int declarationFamily;  // whose vertex layout the type binds
        Tarv::RenderCore::PrimitiveType primitive;
        uint32_t skippedReasons;
        bool cameraProjection;  // keeps the camera's projection in screen-space passes
    };
    // The rule of a draw type; null for types that draw nothing.
    static const TypeRule* typeRule(int type);
    // Whether a draw type draws in a pass.
    static bool drawsIn(int type, uint32_t reason);
    // The depth state of the background (type 1): it keeps the depth test
    // and writes its depth only in the depth-and-normal pass.
    struct DepthState {
        Tarv::RenderCore::CompareFunc func;
        bool write;
    };
    static DepthState backgroundDepth(uint32_t reason);
    // The program family an item of a draw type uses: its rule's, except
    // that particles (type 7) without their lit flag use the unlit one.
    // -1 for types without programs.
    static int familyOf(int type, bool lit);
    // "u_linesCullMode" of an outline item: 0 in depth-type passes, else by
    // its cull mode (0 back: 1, 1 front: -1, 2 none: 0, anything else 1).
    static int32_t linesCullMode(uint32_t reason, uint32_t cullMode);

    struct ProgramRecord {
        int32_t id = 0;
        uint32_t declaration = 0;
        int32_t modelView = -1, projection = -1, flipNormal = -1, uniformColor = -1, textureTranslate = -1,
                animationRate = -1, viewPosition = -1, linesCullMode = -1, zOffset = -1, lightCount = -1,
                lightPosition = -1, lightAmbient = -1, lightDiffuse = -1, lightSpecular = -1, spotDirection = -1,
                spotParameters = -1, materialAmbient = -1, materialDiffuse = -1, materialSpecular = -1,
                shininess = -1, texture = -1;
    };

    static std::shared_ptr<Tarv::IRender::IShader> create();
    // The two sources of every family with programs, in family order: the
    // normal variant, then the shadow-map variant.
    static std::vector<ProgramSource> programSources();
    BramletMeshShader();
    ~BramletMeshShader() override;

    bool initialize() override;
    void beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options) override;
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    // The two programs of volume items: the box drawn as normalised box
    // coordinates (ray entry and exit points) and the ray caster.
    struct VolumeProgram {
        int32_t id = 0;
        uint32_t declaration = 0;
        int32_t modelView = -1, projection = -1, bounds[6] = {-1, -1, -1, -1, -1, -1};
        int32_t inverseProjView = -1, textureSize = -1, step = -1, rangeMin = -1, rangeMax = -1, valueMin = -1,
                valueMax = -1, overlayMode = -1, viewWidth = -1, viewHeight = -1;
    };
    static std::vector<ProgramSource> volumeProgramSources();
    // Compiles whichever volume program is missing; true when both exist.
    bool ensureVolumePrograms();

    ProgramRecord programs[FamilyCount][VariantCount];
    VolumeProgram boundsProgram, rayProgram;
    WarnOnce warnings;

private:
    void drawItem(uint32_t reason, const RenderableCFD& renderable, const CFDDrawItem& item,
                  const Mat44<double>& world);
    void applyPassState(uint32_t reason, const CFDDrawItem& item);
    void uploadLights(const ProgramRecord& p, const CFDLightSet& set, const CFDDrawItem& item);
    void drawVolume(uint32_t reason, const CFDDrawItem& item, const Mat44<double>& world);
    void releaseVolumeTargets();
    Mat44<double> screenProjection(const CFDLightSet& set) const;

    Tarv::RenderCore::IDevice* device_ = nullptr;
    Mat44<double> view_;
    Mat44<double> projection_;
    int32_t viewportWidth_ = 1;
    int32_t viewportHeight_ = 1;
    bool perspective_ = false;
    // Offscreen targets of the volume passes, sized to the render size.
    uint32_t frontColor_ = 0, frontDepth_ = 0, frontTarget_ = 0;
    uint32_t backColor_ = 0, backDepth_ = 0, backTarget_ = 0;
    uint32_t copyColor_ = 0, copyDepth_ = 0, copyTarget_ = 0;
    int32_t lastWidth_ = 0, lastHeight_ = 0;
};

} // namespace OGL20
} // namespace Render
