#pragma once

// The stored voxel formats: the "KVVB" hierarchy block of one sub-tree (a
// compressed octree of voxel nodes with leaf values and a colour block) and
// the "KVVL" list of all sub-trees of a data set.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <string>
#include <vector>

#include "KVTR/Attributes.h"

namespace Voxel {

struct VoxelBlockHeader {
    uint32_t reserved = 0;
    uint32_t nodeCount = 0;
    uint32_t leafValueCount = 0;
    int32_t fileIndex = -1;
    uint64_t position[3] = {0, 0, 0};
    uint64_t reserved2 = 0;
    uint64_t dataOffset = 0;
    uint64_t reserved3[6] = {};
    double offset[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    uint8_t topLevel = 0;
    uint8_t bottomLevel = 0;
    uint8_t startLevel = 0;
    uint8_t positionType = 0;
    uint8_t colourMode = 0;
    uint32_t levelCounts[65] = {};
};

constexpr size_t kBlockHeaderBytes = 417;

// 12 bytes: the node stream writes its four bytes at offsets 4 to 7.
struct VoxelNode {
    // With children: distance to the first child's index; without: leaf value.
    uint32_t link = 0;
    uint8_t childMask = 0;
    uint8_t nodeBytes[3] = {0, 0, 0};
    // The child mask as traversal sees it: branches switched off are cleared.
    uint8_t storedMask = 0;
};
static_assert(sizeof(VoxelNode) == 12, "voxel node records are 12 bytes");

// Colours of a sub-tree: a 3D texture of 2X by 2Y by 2Z texels of four bytes.
struct ColourTable {
    uint32_t dimensions[3] = {0, 0, 0};
    uint32_t byteLength = 0;
    std::vector<uint8_t> bytes;
};

// Reads a "KVVB" chunk from its chunk header on; null on a wrong tag, a zero
// node or value count, a stream that does not decode, links that leave the
// node array, more leaves than values, a colour block whose bytes do not fill
// its texture, or any field beyond `end`; `reason` then says which.
const uint8_t* parseHierarchyBlock(const uint8_t* position, const uint8_t* end, VoxelBlockHeader& header,
                                   std::vector<VoxelNode>& nodes, ColourTable& colours,
                                   std::string* reason = nullptr);

// Links the nodes (level counts from the top level down) and hands out the
// leaf values depth first; false when the counts do not add up to the nodes,
// a child lies beyond the array, or the values run out.
bool linkVoxelNodes(std::vector<VoxelNode>& nodes, const uint32_t levelCounts[65], uint32_t topLevel,
                    const std::vector<uint32_t>& values);

class SubTreeList {
public:
    struct Entry {
        int32_t fileIndex = 0;
        int32_t topTreeFileIndex = -1;
        uint64_t kept = 0;
        int64_t bounds[6] = {0, 0, 0, 0, 0, 0};
    };

    // Reads a "KVVL" chunk, replacing the entries; null on a wrong tag or
    // bytes that end early.
    // Null when the bytes are no whole list; `reason` then says what is wrong.
    const uint8_t* parse(const uint8_t* position, const uint8_t* end, std::string* reason = nullptr);

    int32_t indexOf(int32_t fileIndex) const;
    int32_t fileIndex(size_t i) const { return i < entries.size() ? entries[i].fileIndex : -1; }
    int32_t topTreeFileIndex(size_t i) const { return i < entries.size() ? entries[i].topTreeFileIndex : -1; }
    size_t size() const { return entries.size(); }
    void clear();

    uint8_t positionType = 0;
    uint8_t byteBeforeType = 0;
    uint64_t firstTriple[3] = {0, 0, 0};
    uint64_t secondTriple[3] = {0, 0, 0};
    KVTR::AttributeSpecList attributes;
    std::vector<Entry> entries;

private:
    std::unordered_map<int32_t, int32_t> positions_;
};

bool parseSubTreeList(const uint8_t* data, size_t size, SubTreeList& list, std::string* reason = nullptr);

// A biased grid position in world units (without offset): M96 (10) reads the
// low 32 bits with bit 31 flipped as signed, otherwise bit 63 is flipped.
void positionToWorld(uint8_t positionType, const double scale[3], const uint64_t position[3], double world[3]);
int64_t unbias(uint8_t positionType, uint64_t value);

} // namespace Voxel
