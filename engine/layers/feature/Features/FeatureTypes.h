#pragma once

// The records shared by feature data, the blob reader and writer, the GeoJSON
// import and the feature layer: one feature as it lives in the flat arrays of
// its data, its kinds and flag bits, and the tile a data object belongs to.

#include <cstdint>

namespace Features {

enum FeatureType : uint8_t {
    Point = 0,
    Line = 1,
    Arc = 2,
    Text = 3,
    Composite = 4,
    Polygon = 5,
    Collection = 6,
    Discarded = 7,
};

inline bool isCompositeType(uint8_t type)
{
    return type == Composite || type == Polygon || type == Collection;
}

namespace FeatureFlags {
enum : uint16_t {
    Root = 0x01,
    Polyline = 0x02,
    Closed = 0x04,
    Hole = 0x08,
    CentreValid = 0x10,
    NormalPairs = 0x20,
    Hidden = 0x40,
    Selected = 0x80,
    HasIcon = 0x100,
    Highlighted = 0x200,
};
}

namespace TextAlignment {
enum : uint8_t {
    AlignHCentre = 0x01,
    AlignRight = 0x02,
    AlignLeft = 0x04,
    AlignVCentre = 0x08,
    AlignBottom = 0x10,
    AlignTop = 0x20,
    AlignBaseline = 0x40,
};
}

struct Feature {
    int32_t index = 0;
    int32_t nPoints = 0;
    int32_t firstPoint = -1;
    int32_t textBufferIndex = -1;
    float rotation = 0;
    float radius = 0;
    double arcNormal[3] = {0, 0, 0};
    double centre[3] = {0, 0, 0};
    double groundSample[3] = {0, 0, 0};
    uint16_t nChildren = 0;
    int32_t childlistIndex = -1;
    uint16_t nMetadata = 0;
    int32_t firstMetadata = 0;
    int32_t stringIDBufferIndex = -1;
    uint32_t pickId = 0;
    uint8_t layer = 255;
    uint8_t type = Point;
    uint16_t flags = 0;
    uint8_t textAlignment = 9;
    uint16_t styleIndex = 0xFFFF;
    uint8_t prepareState = 0;
    float extrudeHeight = 0;
    uint8_t rampSegment = 0;
    float rampFraction = 0;
    int32_t firstIcon = -1;
    int32_t firstLabel = -1;
};

// A tile of the global web-mercator quadtree (or the cell of a dynamic group).
struct TileRecord {
    int32_t x = 0;
    int32_t y = 0;
    int32_t lod = 0;
    double west = 0, south = 0, east = 0, north = 0;
    uint64_t key = 0;
    uint64_t extra = 0;

    static uint64_t packKey(int32_t x, int32_t y, int32_t lod)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(lod)) << 56) |
               ((static_cast<uint64_t>(static_cast<uint32_t>(y)) & 0x0FFFFFFFu) << 28) |
               (static_cast<uint64_t>(static_cast<uint32_t>(x)) & 0x0FFFFFFFu);
    }
};

// The string id every data object's id buffer begins with; offset 0 names a
// feature that was deleted lazily.
constexpr const char* kLazyDeletedId = "lazy-deleted-feature-859fb02e-a154-4b66-af9f-4b6cab03a61d";
constexpr int32_t kLazyDeletedIdBytes = 58;  // with its NUL

} // namespace Features
