#pragma once

// Writes the GLSL program of a point-cloud shader configuration: attribute
// and uniform bundles, the vertex declaration of the render layout, the
// vertex shader from the render actions and the geometric filter, and the
// colour fragment shader (colour table, colour matrix, brightness/contrast).

#include <cstdint>
#include <string>
#include <vector>

#include "PointCloud/ShaderConfig.h"
#include "RenderCore/Types.h"
#include "Shaders/PointCloudShader.h"

namespace KVTR {

struct AttributeBundle {
    uint32_t first = 0, end = 0;
    uint8_t type = 0;
    std::string name;
};

struct UniformBundle {
    uint32_t first = 0, end = 0;
    std::string name;
    uint8_t kind = 0;
};

struct GeneratedProgram {
    bool ok = false;
    // The colour fragment text, and those of the depth pass (depth packed
    // into the colour) and of the depth-normal pass.
    std::string vertex, fragment, depthFragment, depthNormalFragment;
    // The selection pass: the node-id colour where the colour pass draws.
    std::string selectionFragment;
    // The per-point id pass: the point's index in its node, from the pick id
    // the layer's shared id buffer gives each point (vertex text and fragment
    // text; no vertex text when the layout has no room for the id).
    std::string pointSelectionFragment, pointIndexVertex;
    // The id passes of the file identifications (empty when the layer has no
    // selection index, resp. no file-point-id attribute): the vertex text with
    // the file-id or point-id action appended, and their fragment text, which
    // keeps the id the vertex stage wrote.
    std::string fileIdVertex, pointIdVertex, idFragment;
    std::vector<Tarv::RenderCore::VertexElement> elements;
    uint32_t stride = 0;
    std::vector<UniformBundle> floatBundles;
};

// The pieces of a point fragment shader.
namespace FragmentFeature {
enum : uint32_t {
    PointCoord = 0x2,
    DepthFunctions = 0x4,
    LinearizeRemapped = 0x8,
    LinearizeZeroToOne = 0x10,
    Transparency = 0x20,
    Disc = 0x40,
    SplatDepth = 0x80,
    DepthShading = 0x100,
    ColorTable = 0x200,
    ColorTableBlend = 0x400,
    Nrg = 0x800,
    Ndvi = 0x1000,
    ColorMatrix = 0x2000,
    BrightnessContrast = 0x4000,
    ScaleAlpha = 0x8000,
    SoftDepth = 0x10000,
    OpaqueAlpha = 0x20000,
    ZeroColour = 0x40000,
    WhiteColour = 0x80000,
    PackedDepth = 0x100000,
    // The node-id colour of the selection pass (uniform "nodeid").
    NodeIdColour = 0x400000,
    // The point's index in its node with the selection alpha (per-point ids;
    // the pass is named by reason SELECTIONPASS2 here).
    PointIdColour = 0x800000,
    // The id the vertex stage wrote into the colour (file and point ids).
    VertexIdColour = 0x1000000,
};
}

// The pieces a pass needs (reason NORMAL, DEPTHPASS, DEPTHNORMALPASS or
// SELECTION) from
// the colour flags, the point style and the transparency of the options.
uint32_t fragmentFeatures(const Render::PointCloudRenderOptions& options, uint32_t reason);
// The fragment text of a feature set (GLSL ES 1.00 words).
std::string assembleFragmentShader(uint32_t features, const GeometricFilter& filter);
std::string generateFragmentShader(const Render::PointCloudRenderOptions& options, uint32_t reason);

bool computeAttributeBundles(const RenderAttributeList& attributes, std::vector<AttributeBundle>& out);
std::vector<UniformBundle> computeUniformBundles(const std::vector<FloatVariable>& floats);
// The colour program with its depth, depth-normal and node-id fragments.
GeneratedProgram generateShaderProgram(const Render::PointCloudShaderConfig& config);

// The per-node uniforms of a configuration: float bundles after the node
// actions (with the node's fade value in the shuffle variable), ints, arrays,
// matrices, colour settings and the geometric filter.
bool nodeUniformValues(const Render::PointCloudShaderConfig& config, const std::vector<UniformBundle>& bundles,
                       const Render::RenderableKVTR& node, const Tarv::vmath::Mat44<double>& object,
                       const Tarv::vmath::Mat44<double>& cameraInverse, const Tarv::vmath::Mat44<double>& viewProjection,
                       std::vector<Render::PointCloudUniformValue>& out);

// The shader program of a configuration as the point-cloud shader draws it,
// and the node uniforms it needs.
struct PointCloudProgram {
    Render::PointCloudDrawState state;
    std::vector<UniformBundle> bundles;
    // Fills the state from the configuration (texts, layout) and points its
    // node uniforms at it; the configuration must outlive the state's use.
    // False when generation failed.
    bool generate(const Render::PointCloudShaderConfig& config);
};

} // namespace KVTR
