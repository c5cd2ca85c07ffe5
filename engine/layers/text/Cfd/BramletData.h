#pragma once

// Records of the CFD result display: the parsed content of one CFD scene
// file (BramletData) and the lighting state of a scene (Render::CFDLighting)
// that the scene's renderables take copies of. Parsing and drawing live with
// the CFD layer; these records only carry the data between them.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CGLObject;

namespace CFD {
class CFDLayer;
}

namespace Render {

// One light as the scene shader's light state reads it: 21 four-byte words,
// copied as raw data.
struct CFDLight {
    uint8_t spotEnabled = 0;
    uint8_t pad[3] = {0, 0, 0};
    float position[3] = {0, 0, 0};
    float ambientColor[4] = {0, 0, 0, 0};
    float diffuseColor[4] = {0, 0, 0, 0};
    float specularColor[4] = {0, 0, 0, 0};
    float spotDirection[3] = {0, 0, 0};
    float spotExponent = 0;
    float spotCutOffAngle = 0;  // degrees
};
static_assert(sizeof(CFDLight) == 21 * 4, "a light is 21 words");

struct CFDLighting {
    static constexpr double kLargestFloat = 3.4028234663852886e38;

    CFDLighting() = default;
    // Deep copy: the lights get storage of their own, sized to the source's.
    CFDLighting(const CFDLighting& other);
    CFDLighting& operator=(const CFDLighting& other);

    std::vector<CFDLight> lights;
    float ambientColor[4] = {0, 0, 0, 0};
    float diffuseColor[4] = {0, 0, 0, 0};
    float specularColor[4] = {0, 0, 0, 0};
    float specularExponent = 1.0f;
    int32_t lightCount = 0;
    // The result field's box; empty (minimum above maximum) by default.
    double boundsMin[3] = {kLargestFloat, kLargestFloat, kLargestFloat};
    double boundsMax[3] = {-kLargestFloat, -kLargestFloat, -kLargestFloat};
    int32_t environmentParam1 = 0;
    int32_t environmentParam2 = 0;
    double sceneScale = 0.0;
};

} // namespace Render

// One entry of a scene's object tree, as the scene parse fills it.
struct BramletTreeRecord {
    int32_t id = 0;
    int32_t parent = -1;
    std::string name;
};

struct BramletData {
    explicit BramletData(CFD::CFDLayer* layer);

    CFD::CFDLayer* layer;              // not owned
    std::list<CGLObject*> objects;     // not owned: the data handler deletes them
    std::list<CGLObject*> lightObjects;
    std::list<CGLObject*> textObjects;
    Render::CFDLighting lighting;
    int32_t environmentValue = 0;
    std::list<BramletTreeRecord> treeRecords;
    int32_t cycleCount = 0;
    int32_t dataSize = 0;
    int32_t keepTree = 0;
    int32_t cycleState = 0;
    int32_t encodingVersion = 0;
    bool hasTree = false;
    bool skipIndexing = false;
    const uint8_t* data = nullptr;  // not owned
    std::vector<int32_t> cycleOffsets;
    std::vector<int32_t> cycleIds;
    int32_t fileVersion = 0;
    int32_t fileDate = 0;
};
