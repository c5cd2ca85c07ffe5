#pragma once

// Instanced drawing of voxel octree nodes: every node is one instance of a
// 27-vertex box template that the vertex program folds around the node's
// present sub-cubes (a 2 x 2 x 2 block of voxels); colours come from a 3D
// texture holding a 2 x 2 x 2 texel block per node.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Shaders/PointCloudShader.h"
#include "Shaders/ShaderSupport.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

// What a voxel layer shares with the renderables of all its sub-trees.
struct VoxelRenderState {
    // From the data's coordinates to the layer's (column-major).
    Mat44<double> matrix;
    // GLSL of the layer's geometric filter (three pieces joined by "@"),
    // empty without a filter; it also keys the shader's program cache.
    std::string filterCode;
    // The pieces the voxel program is built from when filterCode is not
    // empty: the filter's uniforms and functions, its call and its colour
    // mixing (with the names "posName", "colorName" and "boolName" standing
    // for the program's variables), and whether it hides the sub-cubes
    // outside or inside its volumes.
    std::string filterFunctions;
    std::string filterMain;
    std::string filterColour;
    bool filterHidesOutside = false;
    bool filterHidesInside = false;
    // The filter's uniform values for one sub-tree: object maps the
    // sub-tree's coordinates to the world, cameraInverse device coordinates
    // to the world. False when a value could not be computed.
    std::function<bool(const Mat44<double>& object, const Mat44<double>& cameraInverse,
                       std::vector<PointCloudUniformValue>& out)>
        filterUniforms;
};

// One per-node record of the instance stream (12 bytes).
struct VoxelInstance {
    uint16_t x, y, z;   // cell coordinates at the node's depth, relative to the top cell
    uint16_t depth;     // 0 = the top node
    uint8_t texel[3];   // texel-block coordinates in the colour texture
    uint8_t mask;       // bit j: child octant j is drawn
};
static_assert(sizeof(VoxelInstance) == 12, "voxel instances are 12 bytes");

// One loaded voxel sub-tree on the device (renderable kind 41).
class RenderableInstancedVoxel : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 41;
    RenderableInstancedVoxel() { renderableType = kKind; }

    const VoxelRenderState* state = nullptr;
    int32_t instanceCount = 0;
    uint32_t colourTexture = 0;
    float texelScale[3] = {0, 0, 0};
    double origin[3] = {0, 0, 0};
    double extent = 0;
    uint32_t instanceCapacity = 0;
    uint32_t instanceBuffer = 0;
};

namespace OGL20 {

class InstancedVoxelShader : public Tarv::IRender::IShader {
public:
    struct VoxelProgram {
        int32_t program = 0;   // 0 not built yet (group shader ids have bit 31 set)
        bool failed = false;    // a failed build is not tried again
        int32_t projectionMatrix = -1, modelViewMatrix = -1, invTexSize = -1, originAndSize = -1;
        int32_t colorMap = -1;
        // The filter's arrays (colours, translations, parameters); -1 when
        // the program has no filter or does not use the array.
        int32_t filterColours = -1, filterTranslations = -1, filterPlanes = -1;
    };

    static std::shared_ptr<Tarv::IRender::IShader> create();
    InstancedVoxelShader();
    ~InstancedVoxelShader() override;

    bool initialize() override;
    void beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& r) override
    {
        return r.renderableType == RenderableInstancedVoxel::kKind;
    }
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

    VoxelProgram& programFor(const std::string& filterKey);
    void buildProgram(VoxelProgram& entry, const VoxelRenderState& state);

    // The program texts as a desktop GLSL 3.30 device gets them.
    static std::vector<ProgramSource> programSources();
    // The vertex and fragment texts for a device and a layer's filter (an
    // unfiltered program when the state has no filter code).
    static std::string vertexText(Tarv::RenderCore::IDevice& device, const VoxelRenderState* state = nullptr);
    static std::string fragmentText(Tarv::RenderCore::IDevice& device, const VoxelRenderState* state = nullptr);
    // The function "geometricFilterFunc" the vertex text calls for each
    // sub-cube of a node (empty without filter code).
    static std::string filterFunctionText(const VoxelRenderState& state);

private:
    bool uploadFilter(const VoxelProgram& entry, const VoxelRenderState& state, const Mat44<double>& frame,
                      const Mat44<double>& objectViewProjection);

    Tarv::RenderCore::IDevice* device_ = nullptr;
    uint32_t declaration_ = 0;
    uint32_t templateVertexBuffer_ = 0;
    uint32_t templateIndexBuffer_ = 0;
    std::map<std::string, VoxelProgram> programs_;
    WarnOnce warnings_;
};

} // namespace OGL20
} // namespace Render
