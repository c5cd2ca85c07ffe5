#pragma once

// The records the shader classes read: renderables that are not meshes (sky,
// sky box, impostor, feature geometry, skirts, simple lines), the picking
// interface, the per-material parameter records reached through
// MeshMaterial::style, and the state and style records through which the
// feature, billboard and text layers set shader state from their render list.
// The layers fill and own them; the shaders only read.

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Render/RenderableMesh.h"
#include "context/IContext.h"

#include <cstdint>
#include <vector>

namespace Render {

// Renderable type codes the shaders choose by.
namespace RenderableKind {
enum : int32_t {
    CubeMapBlend = 13,
    Sky = 15,
    Polylines = 17,
    Polygons = 18,
    Points = 24,
    SimpleLines = 25,
    Arcs = 38,
    Impostor = 39,
    Skirts = 40,
};
}

// Picking: the identifier is written as the colour (bytes 0..3 as r, g, b, a)
// in the SELECTION pass; flags bit 0 selected, 1 highlighted, 2 hidden.
class Selectable {
public:
    virtual ~Selectable() = default;
    uint32_t selectableId = 0;
    uint32_t selectableFlags = 0;
};

// ------------------------------------------------------- material records ---

struct PointParameters {
    float pointSize = 1.0f;  // diameter in pixels
};

struct BillboardParameters {
    float size = 1.0f;
    float instanceSize = 1.0f;
    uint8_t castsShadow = 1;
    float minZoomScale = 0.0f;
    float maxZoomScale = 1e30f;
};

struct TextParameters {
    float size = 1.0f;
    uint8_t screenAligned = 0;
    uint8_t depthTest = 1;
    uint8_t depthWrite = 1;
    uint8_t castsShadow = 0;
    float minZoomScale = 0.0f;
    float maxZoomScale = 1e30f;
};

// What a map tile asks of the map 2D shader beyond a plain textured draw.
struct Map2DTileSettings {
    Matrix16f colorMatrix = identity16f();
    float right[3] = {1, 0, 0};
    float up[3] = {0, 1, 0};
    float relativePos[3] = {0, 0, 0};
    float epd = 0.0f;
    float seamlineColor[4] = {1, 0, 0, 1};
    uint8_t useSharedColorTable = 0;
    uint32_t colorTableTexture = 0;
    float colorTableScale[4] = {1, 1, 1, 1};
    float colorTableOffset[4] = {0, 0, 0, 0};
    std::vector<float> colorTable;  // the tile's own entries, four floats each
    uint32_t contrastTexture = 0;
    uint32_t brightnessTexture = 0;
    float contrastScale = 1, contrastBias = 0, brightnessScale = 1, brightnessBias = 0;
    uint8_t grayscale = 0;
    uint8_t applyColorScale = 0;
    float colorScale[4] = {1, 1, 1, 1};
    float colorOffset[4] = {0, 0, 0, 0};
    uint8_t maskFill = 0;
    float uvClip[4] = {0, 1, 0, 1};  // s minimum, s maximum, t minimum, t maximum
};

// ------------------------------------------------------------ renderables ---

// Two sky cube maps blended on a cube at the far plane; below the horizon an
// endless water or ground plane.
class RenderableCubeMapBlend : public Tarv::IRender::Renderable {
public:
    RenderableCubeMapBlend() { renderableType = RenderableKind::CubeMapBlend; }
    uint32_t firstCube = 0, secondCube = 0;
    std::vector<uint32_t> waterTextures;
    std::vector<uint32_t> groundTextures;
    float blendFactor = 0.0f;
    uint8_t rotateFirstCube = 1, rotateSecondCube = 1;
    uint8_t waterPlane = 0, groundPlane = 0, planeTexturesReady = 0, shadowsOnWater = 0;
    float waterLevel = 10.0f;
    float groundLevel = -0.15f;
    float groundPatternScale = 1.0f;
    float groundBlendScale = 1.0f;
    float waterScale[2] = {0.015625f, 0.015625f};
};

// The scattering sky; heights in units where the ground radius is 10.
class RenderableSky : public Tarv::IRender::Renderable {
public:
    RenderableSky() { renderableType = RenderableKind::Sky; }
    float cameraHeight = 10.0f;
};

class RenderableImpostor : public Tarv::IRender::Renderable {
public:
    RenderableImpostor() { renderableType = RenderableKind::Impostor; }
    uint32_t raymarchCube = 0;
    uint32_t foregroundCube = 0, foregroundNormalCube = 0;
    uint32_t backgroundCube = 0, backgroundNormalCube = 0;
    uint32_t ownTarget = 0;
    uint8_t hidden = 0;
    double position[3] = {0, 0, 0};
    float nearFar[2] = {1, 100};
    int32_t size = 300;
    int32_t updateCounter = 0;
    float resolutionFactor = 0.5f;
    Mat44<double> localMatrix;
};

// One GPU batch of feature geometry.
struct FeatureBufferSet {
    int32_t vertexBuffer = -1;
    int32_t flagsBuffer = -1;
    int32_t vertexCount = 0;
    int32_t indexBuffer = 0;
    int32_t indexCount = 0;
    int32_t indexType = 1;  // 1: 16-bit indices
};

// Points (24), polylines (17) and arcs (38) of vector features.
class RenderableFeatureGeometry : public Tarv::IRender::Renderable {
public:
    explicit RenderableFeatureGeometry(int32_t kind) { renderableType = kind; }
    double origin[3] = {0, 0, 0};
    std::vector<FeatureBufferSet> bufferSets;
};

class RenderablePolygons : public Tarv::IRender::Renderable {
public:
    RenderablePolygons() { renderableType = RenderableKind::Polygons; }
    double origin[3] = {0, 0, 0};
    float colors[7][4] = {};
    float selectColor[4] = {1, 1, 0, 1};
    float selectBlendFactor = 0.5f;
    float highlightColor[4] = {0, 1, 1, 1};
    float highlightBlendFactor = 0.5f;
    uint8_t castsShadow = 1;
    Mat44<double> textureProjection;
    uint32_t texture = 0;
    const uint32_t* defaultTexture = nullptr;
    float textureScaleMin = 0.0f, textureScaleMax = 1e30f;
    float textureSize = 1.0f;  // metres
    uint8_t depthWrite = 1;
    std::vector<FeatureBufferSet> bufferSets;
};

class RenderableSkirts : public Tarv::IRender::Renderable {
public:
    RenderableSkirts() { renderableType = RenderableKind::Skirts; }
    uint32_t vertexBuffer = 0;
    int32_t vertexCount = 0;
    float flatWorld = 1.0f;
    double origin[3] = {0, 0, 0};
};

class RenderableSimpleLines : public Tarv::IRender::Renderable {
public:
    RenderableSimpleLines() { renderableType = RenderableKind::SimpleLines; }
    int32_t vertexBuffer = -1;
    int32_t vertexCount = 0;
    Mat44<double> transform;
};

// ------------------------------------------------- state and style records ---

// Selection and highlight tint of a feature, billboard or text group.
struct TintState {
    float selectColor[4] = {1, 1, 0, 1};
    float highlightColor[4] = {0, 1, 1, 1};
    float selectBlendFactor = 0.5f;
    float highlightBlendFactor = 0.5f;
};

struct FeatureState {
    float isFlat = 1.0f;
    float cameraAltitude = 0.0f;
    TintState tint;
};

struct FeatureStyle {
    uint8_t flags[3] = {1, 1, 1};  // arcs, points: depth test, depth write; lines: depth test, stencil, depth write
    float sizeInfo[3] = {1, 0, 1e30f};  // size, minimum and maximum zoom scale
    float colourNodes[7][4] = {};
    bool billboard = false;
    uint32_t endCaps = 0;
    float blurFactor = 0.0f;
    uint32_t pattern = 0xFFFFFFFFu;  // bit t: dash slot t is drawn
    float patternOffset = 0.0f, patternSize = 1.0f;
    bool patternScale = false, patternStepScale = false, patternAlignCentre = false;
    float patternMinScale = 0.0f, patternMaxScale = 1e30f;
};

struct BillboardStyle {
    int32_t screenAligned = 0;
    uint8_t depthTest = 1;
    uint8_t depthWrite = 1;
};

struct TextStyle {
    uint8_t depthTest = 1;
    uint8_t depthWrite = 1;
    float shadowColor[4] = {0, 0, 0, 0};
    float shadowOffset[2] = {0, 0};
    float shadowOversize[2] = {0, 0};
    float backgroundColor[4] = {0, 0, 0, 0};
    float strikethroughSize = 0, strikethroughPosition = 0, underlineSize = 0, underlinePosition = 0;
};

// Shaders that take state and style from records in the render list.
class IFeatureShader : public Tarv::IRender::IShader {
public:
    virtual void setState(const FeatureState& state, uint32_t reason) = 0;
    virtual void setStyle(const FeatureStyle& style, uint32_t reason) = 0;
};
class IFeaturePointShader : public IFeatureShader {};
class IFeatureLineShader : public IFeatureShader {};
class IFeatureArcShader : public IFeatureShader {};

// The last shader of the current context's list that is a Shader (the
// state and style records find their shader this way), with its programs
// made: a record may come before the shader's first draw. Null when none.
template <class Shader>
Shader* findShader(uint32_t reason, const Foundation::Camera& camera)
{
    IContext* context = IContext::current();
    if (!context)
        return nullptr;
    Shader* found = nullptr;
    size_t index = 0;
    const auto& list = context->shaderList();
    for (size_t i = 0; i < list.size(); ++i)
        if (auto* s = dynamic_cast<Shader*>(list[i].get())) {
            found = s;
            index = i;
        }
    if (found)
        context->prepareShader(index, static_cast<int32_t>(reason), camera);
    return found;
}

// Kinds of the record entries; no shader accepts them.
namespace RecordKind {
enum : int32_t { FeatureState = 1001, FeatureStyle = 1002, PushState = 1003, PopState = 1004, Style = 1005 };
}

} // namespace Render
