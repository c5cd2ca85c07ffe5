#pragma once

// The loaders of the point-cloud layers: the tree file, one node file per
// selected node, and single point buffers. Each decodes on a resource worker
// thread into its own copies and puts its result on the device when the
// render thread activates it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "KVTR/Headers.h"
#include "KVTR/StreamTypes.h"
#include "KVTR/TreeHierarchy.h"
#include "PointCloud/AttributeInputs.h"
#include "PointCloud/ShaderConfig.h"
#include "PointCloud/ShaderGenerator.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/PointCloudShader.h"

namespace KVTR {

// Decoded points (the position as three elements of positionType at the
// start of each point, then the other attributes in their data types) into
// the render layout of a render attribute list. Positions become floats
// relative to their minimum; minimum and maximum out in data units (times the
// scale for integer positions). Source index i >= 3 is others[i - 3].
bool toRenderLayout(uint8_t positionType, const AttributeSpecList& others, const uint8_t* decoded, uint32_t count,
                    const double scale[3], const RenderAttributeList& render, uint32_t renderStride,
                    std::vector<uint8_t>& out, double minimum[3], double maximum[3]);

// Why raw points with these attributes have no position the raw reader
// takes (the log line), or null: a Morton code first, or three coordinates
// of roles X, Y and Z in this order and of one plain data type (U8 to F64).
const char* rawPositionRefusal(const AttributeSpecList& attributes);

// Why a node file could not be read for rendering: nothing given; the chunk
// is not a node or its size differs from the input; a version below 2; no
// attributes in the header; the node's cell or its bounds cannot be placed
// (positions that are not Morton codes); the data block does not decode.
enum class NodeReadFailure { None, Input, Chunk, Version, NoAttributes, Pivot, Bounds, Decode };

// Decodes a node file for rendering; the header and the render points out.
// nodeOffset: the world position of the points' local origin, their
// minimum (`rebaseToCellCorner` then moves it to the cell corner). The header's
// chunk size, version and attributes are filled as far as they were read.
NodeReadFailure decodeNodeForRender(const uint8_t* data, uint64_t size, const Tree& treeInfo,
                                    const RenderAttributeList& render, uint32_t renderStride, DataNodeHeader& header,
                                    std::vector<uint8_t>& points, double nodeOffset[3], double extent[3]);

// Moves decoded points whose position floats are relative to `origin` (the
// world position of their minimum, `extent` their size) to the node's cell
// corner, where the render layout places them: `origin` receives the
// corner (times the scale, plus `placement`) and every position float the
// difference, so that origin plus float stays where it was. False, with
// nothing changed, when the header's position has no cell (not a Morton
// code), the layout has no float position, or the cell does not hold the
// points (within one cell size).
bool rebaseToCellCorner(const DataNodeHeader& header, const double scale[3], const double placement[3],
                        const double extent[3], const RenderAttributeList& render, uint32_t renderStride,
                        uint32_t count, uint8_t* points, double origin[3]);

// Writes, into every render element that reads the coordinates before
// reprojection (source indices 253 to 255), `origin` plus the point's float
// position on that axis (the points' own coordinates, as floats).
void fillSourceCoordinates(const RenderAttributeList& render, uint32_t renderStride, uint32_t count, uint8_t* points,
                           const double origin[3]);

// Moves decoded points from `source` into `target` one by one: each position
// origin + float position goes through `matrix`, then through the projection
// transform (all points of the buffer in one call). On success the floats are
// relative to the new minimum, which `origin` receives; `extent` gets the
// new size. False (points untouched or partly moved, to be dropped) when a
// projection is missing or the transform fails for any point.
bool reprojectNodePoints(Tarv::IProjection* target, Tarv::IProjection* source, const Tarv::vmath::Mat44<double>& matrix,
                         const RenderAttributeList& render, uint32_t renderStride, uint32_t count, uint8_t* points,
                         double origin[3], double extent[3]);

class TreeLoader : public Resource::Handler {
public:
    explicit TreeLoader(std::string url, bool replace) : Resource::Handler(100), url(std::move(url)), replace(replace)
    {
        priority = 100000.0f;
    }
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool load(const uint8_t* data, uint64_t size);
    bool isReady() const { return loaded && activated; }

    std::string url;
    bool replace;
    std::shared_ptr<Tree> tree;
    std::atomic<bool> loaded{false};
    bool activated = false;
    // Set by the layer: joins the tree on the render thread; false refuses it.
    std::function<bool(TreeLoader&)> onActivate;
};

class PointLoader : public Resource::Handler {
public:
    PointLoader(std::shared_ptr<const Tree> tree, const Render::PointCloudShaderConfig& config, uint8_t level,
                uint32_t globalIndex, float priority);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    void onError() override;
    bool load(const uint8_t* data, uint64_t size);
    bool ready() const { return renderable.isReady(); }
    void releaseGPUResources() { renderable.releaseGPUResources(); }

    std::shared_ptr<const Tree> tree;
    RenderAttributeList attributes;
    // The render layout of the node's points, for the tree's scale and the
    // node's level; the stride is its padded record size.
    DecompressionAttributeList layout;
    uint32_t stride = 0;
    Render::RenderableKVTR renderable;
    std::vector<uint8_t> points;
    DataNodeHeader header;
    // World position of the points' floats: the node's cell corner (in the
    // precise mode the minimum of the moved points).
    double nodeOffset[3] = {0, 0, 0};
    double boundsMin[3] = {0, 0, 0};
    double extent[3] = {0, 0, 0};   // of the node's points, from boundsMin
    float pointSpacing = 1.0f;
    int64_t loadTime = 0;
    // Why the last load turned the node's bytes down (empty when it did not).
    std::string refusal;
    // The node's address and why it failed, for the layer's report; written
    // before `failed` is set.
    std::string failure;
    std::atomic<bool> failed{false};
    // Copied from the layer's render options at construction: points are
    // moved into the target projection while they load.
    bool preciseReprojection = false;
    Tarv::IProjection* sourceProjection = nullptr;
    Tarv::IProjection* targetProjection = nullptr;
    Tarv::vmath::Mat44<double> reprojectionMatrix;
    // Asks the layer for a frame (set by the layer, cleared when it lets go).
    std::function<void()> onReady;
};

struct PointBufferDescription {
    int32_t bufferId = -1;
    std::string url;
    AttributeSpecList attributes;
    double pivot[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    int64_t dataOffset = 0;
    int64_t dataSize = -1;
    bool rawData = false;
    float fadingTime = 0;
};

class PointBufferLoader : public Resource::Handler {
public:
    PointBufferLoader(const PointBufferDescription& description, const AttributeInputSet& inputs,
                      const Render::PointCloudRenderOptions& options, bool configured);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    void onError() override;
    bool load(const uint8_t* data, uint64_t size);

    // Why a buffer's shader could not be set up: its attributes do not serve
    // the inputs, the inputs are not valid, or no render actions came of them.
    enum class ShaderFailure { None, Unresolved, Invalid, Actions };
    // Resolves the attribute inputs against the buffer's attributes and builds
    // its shader configuration (worker thread, own copies).
    bool configureShader(ShaderFailure* failure = nullptr);

    PointBufferDescription description;
    AttributeInputSet inputs;
    bool configured;
    Render::PointCloudShaderConfig config;
    PointCloudProgram program;
    Render::RenderableKVTR renderable;
    std::vector<uint8_t> points;
    uint32_t pointCount = 0;
    double offset[3] = {0, 0, 0};
    int64_t loadTime = 0;
    bool visible = true;
    // False while the buffer's shader cannot be set up for the layer's
    // attribute configuration: it stays, undrawn.
    bool displayable = true;
    bool resetPending = false;
    // Copied from the layer's render options at construction, read while the
    // buffer loads. The buffer layer keeps the points' own projection (the
    // layer's) as the target and the composite's as the source: in the
    // precise mode every point moves from the target into the source
    // projection, after the matrix.
    bool preciseReprojection = false;
    Tarv::IProjection* targetProjection = nullptr;
    Tarv::IProjection* sourceProjection = nullptr;
    Tarv::vmath::Mat44<double> reprojectionMatrix;
    std::atomic<bool> failed{false};
    // Why the last load refused the bytes (empty when it did not, or gave no
    // reason): the failed load's reason for the host.
    std::string error;
    std::function<void(PointBufferLoader&)> onReady;

private:
    bool refuse(const std::string& why);
    // The steps of load; each logs why it fails.
    bool readNodeAttributes(const ChunkHeader& chunk, const uint8_t* p, const uint8_t* end, uint64_t length,
                            const char* url);
    bool configureShaderForRead(bool raw, const char* url);
    bool readRawPoints(const uint8_t* bytes, uint64_t length, uint32_t stride, const char* url, double mn[3],
                       double mx[3]);
    bool readNodePoints(const uint8_t* bytes, uint64_t length, uint32_t stride, const char* url, DataNodeHeader& node,
                        double mn[3], double mx[3]);
    bool placePoints(bool raw, const DataNodeHeader& node, const double mn[3], const double mx[3], uint32_t stride);
};

} // namespace KVTR
