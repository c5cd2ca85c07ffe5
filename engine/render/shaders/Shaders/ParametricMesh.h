#pragma once

// The renderable of tessellated parametric surfaces (renderable type 31):
// parts of 24-byte vertices with 16-bit indices, drawn range by range with
// a material table texture; per-vertex object ids feed the two id passes.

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

} // namespace Render
