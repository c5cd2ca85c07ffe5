#pragma once

// Morton codes of node cells, the node key every node list is sorted by, and
// the type-specific loops that turn decoded positions and attributes into
// the floats of the render layout.

#include <cstdint>
#include <vector>

namespace KVTR {

struct NodeKey {
    uint64_t morton[3] = {0, 0, 0};   // word 0 = bits 0-63
    int32_t subTree = 0;
    uint8_t level = 0;
};

// Ordered by (sub-tree index, level, word 2, word 1, word 0), all unsigned.
bool nodeKeyLess(const NodeKey& a, const NodeKey& b);
bool nodeKeyEqual(const NodeKey& a, const NodeKey& b);

void mortonEncode192(uint64_t x, uint64_t y, uint64_t z, uint64_t out[3]);
void mortonDecode3(uint64_t w01, uint32_t w2, uint32_t& x, uint32_t& y, uint32_t& z);
NodeKey makeNodeKey(int32_t subTree, uint64_t x, uint64_t y, uint64_t z, uint8_t level);
// Clears the lowest 3 x (level + 1) bits of the code and raises the level;
// a key of level 63 comes back unchanged.
NodeKey parentKey(const NodeKey& key);

// Entries start with a NodeKey member named key.
template <class Entry>
typename std::vector<Entry>::const_iterator lowerBoundNodeKey(const std::vector<Entry>& list, const NodeKey& key)
{
    auto first = list.begin();
    auto count = list.size();
    while (count > 0) {
        const auto half = count / 2;
        auto middle = first + half;
        if (nodeKeyLess(middle->key, key)) {
            first = middle + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Position of the entry with that key, or -1.
template <class Entry>
long findNodeKey(const std::vector<Entry>& list, const NodeKey& key)
{
    const auto at = lowerBoundNodeKey(list, key);
    if (at != list.end() && nodeKeyEqual(at->key, key))
        return static_cast<long>(at - list.begin());
    return -1;
}

// Positions relative to their per-axis minimum, times the scale, as three
// floats at the destination offset; min and max (times the scale) out.
// type: an attribute type code (0-11; M192 reads the low 32 bits of every
// coordinate as M96 does). False for a count of 0 or an unknown type.
bool extractPositionOfType(uint8_t type, uint32_t destinationOffset, uint32_t destinationStride, uint32_t sourceStride,
                           const double scale[3], uint32_t count, const uint8_t* source, uint8_t* destination,
                           double minimum[3], double maximum[3]);
// dst += float(v * factor) for the element type (0-9).
void accumulateCorrection(uint8_t type, double factor, uint32_t destinationOffset, uint32_t destinationStride,
                          uint32_t sourceOffset, uint32_t sourceStride, uint32_t count, const uint8_t* source,
                          uint8_t* destination);
// dst = float(v) for I32, U32, F64, I64, U64 (and F32, copied).
bool convertAttributeToFloat(uint8_t type, uint32_t destinationOffset, uint32_t destinationStride,
                             uint32_t sourceOffset, uint32_t sourceStride, uint32_t count, const uint8_t* source,
                             uint8_t* destination);

} // namespace KVTR
