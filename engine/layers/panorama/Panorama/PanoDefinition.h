#pragma once

// The panorama definition: one XML document per image giving its position and
// orientation, the range of its depth image and the tree of its spherical
// tiles; and the .zml container it is usually stored in (u32 uncompressed
// size, u32 payload size, then an LZMA or zlib payload).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Pano {

// Largest definition text a container may unpack to.
constexpr uint64_t kMaxDefinitionBytes = 16ull * 1024 * 1024;

// True when the address names a .zml container (".zml" anywhere, so a query
// string may follow).
bool isZmlAddress(const std::string& address);

// Unpacks a .zml container into its XML text. False, with a message, for a
// header shorter than its two sizes, a payload shorter than stated, an
// uncompressed size above kMaxDefinitionBytes, or a payload that does not
// decode (a truncated or corrupt LZMA or zlib stream).
bool unwrapZml(const uint8_t* data, size_t size, std::string& text, std::string& message);

// One tile element of the definition, with its attributes as read.
struct DefinitionTile {
    std::string bmfile;
    int32_t side = 0, level = 0, xindex = 0, yindex = 0;
    double startx = 0, starty = 0, width = 0, height = 0;  // degrees; startx as stored in the document
    int32_t bmwidth = 0, bmheight = 0;
    double u = 1.0, v = 1.0;
    std::vector<DefinitionTile> children;
};

struct PanoDefinition {
    int32_t zone = 0;
    float eastings = 0, northings = 0, elevation = 0;
    float lat = 0, lon = 0, yaw = 0, pitch = 0, roll = 0;
    float imageHeading = 180.0f;  // tile longitudes and depth columns turn by imageHeading - 180
    float far = 200.0f, near = 10.0f;
    bool hasPosition = false;
    std::vector<DefinitionTile> roots;  // exactly two
};

// Reads a definition text (parsed in place, so taken by value). False, with a
// message, for an empty text, malformed XML, no "image" element or a tile
// tree without exactly two root tiles.
bool parseDefinition(std::string text, PanoDefinition& definition, std::string& message);

} // namespace Pano
