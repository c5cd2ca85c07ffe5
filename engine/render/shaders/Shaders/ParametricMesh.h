#pragma once

// The renderable of tessellated parametric surfaces (renderable type 31):
// parts of 24-byte vertices with 16-bit indices, drawn range by range with
// a material table texture; per-vertex object ids feed the two id passes.

#include <array>
#include <cstdint>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Render/RenderableMesh.h"

namespace Render {

// Base colour textures of a layer's parts and the layer's id.
struct ParametricLayerInfo {
    std::vector<uint32_t> baseColorTextures;
    int32_t layerId = 0;
    float delta = 0;
};

// One draw of a part: indices [first, end) with an optional material
// override (-1: the vertices' own materials) and opacity override (< 0: the
// material's).
struct ParametricDrawRange {
    int32_t materialId = -1;
    float opacity = -1;
    int32_t textureIndex = 0;
    uint32_t first = 0;
    uint32_t end = 0;
};

struct ParametricMeshPart {
    std::vector<ParametricDrawRange> ranges;
    uint32_t indexBuffer = 0;    // 16-bit indices
    uint32_t vertexBuffer = 0;   // 24-byte vertices
    uint32_t selectionIds[2] = {0, 0};  // 4 bytes per vertex: first and second id pass
    MeshMaterial material;
    const char* shaderType = nullptr;
    const ParametricLayerInfo* layerInfo = nullptr;
    uint32_t materialTable = 0;
    // The table that ranges with a material override index, when it is not
    // `materialTable` (a leaf drawn with its own colour palette); 0: the same.
    uint32_t overrideMaterialTable = 0;
    int32_t transformKey = -1;
    float boundsMin[3] = {0, 0, 0};
    float boundsMax[3] = {0, 0, 0};
};

class RenderableParametricMesh : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kType = 31;
    RenderableParametricMesh() { renderableType = kType; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    std::vector<ParametricMeshPart> parts;
    int32_t shadingModel = 0;  // 0 standard, 1 physically based
    uint32_t materialTable = 0;
    uint32_t impostorTarget = 0;
    Mat44<double> modelMatrix;
};

// Selected or highlighted triangles of one part: indices [first, end) in
// colour `state` of the renderable's list (0 selected, 1 highlighted, 2 both).
struct ParametricSelectionRange {
    int32_t state = 0;
    uint32_t first = 0;
    uint32_t end = 0;
};

struct ParametricSelectionMeshPart {
    std::vector<ParametricSelectionRange> ranges;
    uint32_t indexBuffer = 0;
    uint32_t vertexBuffer = 0;
    uint32_t selectionIds[2] = {0, 0};
    MeshMaterial material;  // cull mode and depth test are used
    const ParametricLayerInfo* layerInfo = nullptr;
    uint32_t materialTable = 0;
    int32_t transformKey = -1;
};

// The colours of selected, highlighted and both: red, green and yellow until
// the layer hands its pulsing colours over. A colour with a negative alpha
// takes its opacity from the material table.
using ParametricColour = std::array<float, 4>;
inline std::vector<ParametricColour> defaultParametricSelectionColours()
{
    return {ParametricColour{1, 0, 0, -1}, ParametricColour{0, 1, 0, -1}, ParametricColour{1, 1, 0, -1}};
}

// The highlighted copy of selected parametric surfaces (renderable type 33).
class RenderableParametricSelectionMesh : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kType = 33;
    RenderableParametricSelectionMesh() { renderableType = kType; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    std::vector<ParametricSelectionMeshPart> parts;
    std::vector<ParametricColour> colours = defaultParametricSelectionColours();
    Mat44<double> modelMatrix;
};

// One draw of edge lines: vertices [first, end) with a material and opacity
// override as for surfaces and a line width.
struct ParametricLineRange {
    int32_t materialId = -1;
    float opacity = -1;
    float width = 1;
    uint32_t first = 0;
    uint32_t end = 0;
};

// Selected or highlighted lines: vertices [first, end) in colour `state`.
struct ParametricSelectionLineRange {
    int32_t state = 0;
    float width = 1;
    uint32_t first = 0;
    uint32_t end = 0;
};

// What both kinds of edge-line renderables draw from: 16-byte vertices (the
// material word, then the position) and 4-byte id words per vertex for the
// two id passes.
struct ParametricLineBuffers {
    uint32_t vertexBuffer = 0;
    uint32_t selectionIds[2] = {0, 0};
    uint32_t vertexCount = 0;
    uint32_t materialTable = 0;
    uint32_t overrideMaterialTable = 0;  // as for mesh parts
    int32_t layerId = 0;
};

// Edge lines coloured from the material table (renderable type 29).
class RenderableParametricLines : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kType = 29;
    RenderableParametricLines() { renderableType = kType; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    ParametricLineBuffers buffers;
    std::vector<ParametricLineRange> ranges;
    Mat44<double> modelMatrix;
};

// Selected or highlighted edge lines (renderable type 30); without ranges
// every vertex is drawn once in the first colour.
class RenderableParametricSelectionLines : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kType = 30;
    RenderableParametricSelectionLines() { renderableType = kType; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    ParametricLineBuffers buffers;
    std::vector<ParametricSelectionLineRange> ranges;
    std::vector<ParametricColour> colours = defaultParametricSelectionColours();
    Mat44<double> modelMatrix;
};

// One mesh repeated by hardware instancing (renderable type 32): 20-byte
// vertices (material word, packed normal, position) and 68-byte instances
// (a column-major 4x4 float matrix, then the id word).
class RenderableParametricInstance : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kType = 32;
    RenderableParametricInstance() { renderableType = kType; }
    Mat44<double> getWorldMatrix() const override { return modelMatrix; }

    uint32_t vertexBuffer = 0;
    uint32_t instanceBuffer = 0;
    uint32_t indexBuffer = 0;  // 16-bit indices
    uint32_t indexCount = 0;
    uint32_t instanceCount = 0;
    uint32_t materialTable = 0;
    int32_t transformKey = -1;
    Mat44<double> modelMatrix;
};

} // namespace Render
