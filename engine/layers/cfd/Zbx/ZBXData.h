#pragma once

// The Zorbinex city mesh file: the tag "zorbinex03", then chunks of one
// building-like object each (a block with one of several roof shapes, an
// extruded footprint or a free mesh) with a colour. ZBXData reads the whole
// file in two passes (count, then fill) into one vertex array of 16-byte
// vertices (x, y, z as floats in the composite's projection, then the
// chunk's four colour bytes) and one 32-bit triangle index array, and
// uploads both on activation. Nothing is read past the data: a chunk whose
// framing runs past it ends the walk, and bodies that are shorter than their
// counts, or faces naming points the chunk does not have, add nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ResourceJobs/Handler.h"

namespace Tarv {
class IProjection;
} // namespace Tarv
namespace Compositing {
class Composite;
} // namespace Compositing

class ZBXData : public Resource::Handler {
public:
    static constexpr size_t kMinimumSize = 42;
    static constexpr size_t kChunkHeader = 38;  // up to the first skipped block's length

    // The header of one chunk as the generators see it.
    struct ChunkHeader {
        uint32_t type = 0;
        uint32_t size = 0;
        uint32_t color = 0;       // the four colour bytes as stored
        size_t bodyOffset = 0;    // from the chunk's first byte
    };

    explicit ZBXData(Compositing::Composite* composite);
    ~ZBXData() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    void onError() override;

    // The two passes over a whole file; false when it is rejected (shorter
    // than 42 bytes or another tag).
    bool read(const uint8_t* data, size_t size);

    static void generateBlock(const uint8_t* body, size_t bodySize, const ChunkHeader& header,
                              Tarv::IProjection* source, Tarv::IProjection* target, std::vector<uint32_t>& vertices,
                              std::vector<uint32_t>& indices);
    static void generateFootprint(const uint8_t* body, size_t bodySize, const ChunkHeader& header,
                                  Tarv::IProjection* source, Tarv::IProjection* target,
                                  std::vector<uint32_t>& vertices, std::vector<uint32_t>& indices);
    static void generateMesh(const uint8_t* body, size_t bodySize, const ChunkHeader& header,
                             Tarv::IProjection* source, Tarv::IProjection* target, std::vector<uint32_t>& vertices,
                             std::vector<uint32_t>& indices);
    static void countMesh(const uint8_t* body, size_t bodySize, uint64_t& vertexTotal, uint64_t& indexTotal);
    // Triangulates the first `count` points (x, y, z doubles) as one closed
    // polygon and appends base + point number for every triangle corner.
    static void tessellateTop(const double* points, size_t count, uint32_t base, std::vector<uint32_t>& indices);

    Compositing::Composite* composite;
    Tarv::IProjection* sourceProjection = nullptr;
    Tarv::IProjection* targetProjection = nullptr;
    std::vector<uint32_t> vertices;  // four words per vertex
    std::vector<uint32_t> indices;
    uint32_t indexBuffer = 0;
    uint32_t vertexBuffer = 0;
    uint32_t indexCount = 0;
    // Totals of the counting pass of the last read.
    uint64_t countedVertices = 0;
    uint64_t countedIndices = 0;
};
