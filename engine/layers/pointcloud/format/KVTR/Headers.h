#pragma once

// The 12-byte chunk header of every point-cloud and voxel file, and the
// header of a data node (the "APRN" chunk that opens every node file).

#include <cstdint>

#include "KVTR/Attributes.h"

namespace KVTR {

constexpr uint32_t kCurrentVersion = 22;

constexpr uint32_t makeTag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kTagTree = makeTag('A', 'P', 'R', 'T');
constexpr uint32_t kTagAttributes = makeTag('S', 'P', 'C', 'A');
constexpr uint32_t kTagHierarchy = makeTag('A', 'P', 'R', 'R');
constexpr uint32_t kTagNode = makeTag('A', 'P', 'R', 'N');
constexpr uint32_t kTagVoxelBlock = makeTag('K', 'V', 'V', 'B');
constexpr uint32_t kTagVoxelList = makeTag('K', 'V', 'V', 'L');

struct ChunkHeader {
    uint32_t tag = 0;
    // The whole chunk, counted from the first byte of this header.
    uint64_t size = 0;
};

struct DataNodeHeader {
    uint32_t version = 0;
    uint32_t reserved1 = 0;
    uint64_t pointCount = 0;
    uint64_t dataSize = 0;
    uint64_t cellX = 0, cellY = 0, cellZ = 0;
    double scale[3] = {0, 0, 0};
    double offset[3] = {0, 0, 0};
    uint32_t level = 0;
    uint32_t dataOffset = 0;
    uint32_t levelWord = 0;
    uint64_t boundsMin[3] = {0, 0, 0};
    uint64_t boundsMax[3] = {0, 0, 0};
    AttributeSpecList attributes;
};

// Copies tag and size; checks nothing but that 12 bytes are there (null
// otherwise). The caller compares the tag and the size.
const uint8_t* readChunkHeader(const uint8_t* position, const uint8_t* end, ChunkHeader& header);

// Parses a stored data node header (behind the chunk header) of any version
// and returns the position behind its attribute part; null when the bytes end
// early or the attribute count exceeds what the bytes can hold.
const uint8_t* parseDataNodeHeader(const uint8_t* position, const uint8_t* end, DataNodeHeader& header);

} // namespace KVTR
