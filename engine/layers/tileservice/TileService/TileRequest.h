#pragma once

// One tile of a tiled image pyramid as the tile services describe it and the
// map layers fetch and keep it.

#include <cstdint>

namespace Map2D {

// lod << 56 | low 28 bits of the row << 28 | low 28 bits of the column; the
// level is sign-extended first, so level -1 sets the top eight bits.
inline uint64_t tileKey(int32_t x, int32_t y, int32_t lod)
{
    return (static_cast<uint64_t>(static_cast<int64_t>(lod)) << 56) |
           (static_cast<uint64_t>(static_cast<uint32_t>(y) & 0x0FFFFFFFu) << 28) |
           (static_cast<uint64_t>(static_cast<uint32_t>(x) & 0x0FFFFFFFu));
}

struct TileRequest {
    int32_t x = 0;    // column from the west
    int32_t y = 0;    // row, as the service counts it
    int32_t lod = 0;
    double box[4] = {0, 0, 0, 0};  // min x, min y, max x, max y in the service projection
    uint64_t key = 0;
    uint32_t mapType = 0;  // the service's map-type index
    float priority = 0;

    void setKey() { key = tileKey(x, y, lod); }
};

} // namespace Map2D
