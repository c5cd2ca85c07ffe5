#pragma once

// Writes a point-cloud folder as the layers read it: "tree.kvtr" (header,
// attributes, hierarchy) and one node file per octree node, from generated
// points whose attributes follow their position (so pictures are easy to
// check): R follows x, G follows y, intensity follows x, classification is
// the quadrant, "height" follows y.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "KVTR/Attributes.h"

namespace PointCloudTest {

struct CloudSpec {
    uint64_t pointCount = 20000;
    uint32_t maxLevel = 10;        // the cloud spans 2^maxLevel grid steps per axis
    uint32_t nodeSize = 4096;      // points per node at most
    double scale = 0.01;           // grid step in world units
    double origin[3] = {0, 0, 0};
    uint32_t seed = 7;
    uint32_t zSteps = 8;           // z spread in grid steps (a thin slab)
    bool arithmetic = false;       // arithmetic-coded node blocks instead of byte planes
    bool identifiers = false;      // two more U32 attributes: "file" and "point" (below)
    std::string comment = "{\"generator\": \"PointCloudTest\"}";  // the tree header's metadata text
};

struct GeneratedPoint {
    uint32_t x, y, z;              // grid steps from the cloud's corner
    uint8_t r, g, b;
    uint16_t intensity;
    uint8_t classification;
    float height;
    uint32_t file;                 // kFileIdBase + the quadrant
    uint32_t pointId;              // kPointIdBase + the point's index in generation order
};

constexpr uint32_t kFileIdBase = 0x123400;
constexpr uint32_t kPointIdBase = 0x5A000000;

struct WrittenNode {
    uint32_t level;
    uint64_t cell[3];              // biased grid position (node paths)
    uint32_t points;
    std::string path;
};

struct WrittenCloud {
    std::vector<GeneratedPoint> points;
    std::vector<WrittenNode> nodes;
    KVTR::AttributeSpecList attributes;
};

// The attribute list of generated clouds (with "file" and "point" when asked).
KVTR::AttributeSpecList cloudAttributes(bool identifiers = false);
// False (with a reason) when the folder cannot be written.
bool writeCloud(const std::filesystem::path& folder, const CloudSpec& spec, WrittenCloud& out, std::string& error);
// The bytes of the tree file and of one node file, for fuzz corpora.
std::vector<uint8_t> treeFileBytes(const CloudSpec& spec, WrittenCloud& out);

} // namespace PointCloudTest
