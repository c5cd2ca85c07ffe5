#pragma once

// A cloud of point or spot lights of one type, packed into one byte array
// that is uploaded as an instance buffer. The light-cloud shader (renderable
// type 28) draws it in the light-accumulation and light-fog passes and
// places the lights with `modelMatrix` itself.
//
// Point-light record, 24 bytes: colour (RGBA8), position x, y, z, range,
// specular colour. Spot-light record, 40 bytes: colour, position, direction,
// range, cone angle (radians), specular colour. Little-endian words; a
// light's id is the index of its record.

#include <cstdint>
#include <stack>
#include <vector>

#include "Render/IShader.h"
#include "Render/RenderMath.h"

namespace Render {

class RenderableLightCloud : public Tarv::IRender::Renderable {
public:
    static constexpr int32_t kKind = 28;
    static constexpr uint32_t kPointRecord = 24, kSpotRecord = 40;
    enum LightType : int32_t { PointLights = 1, SpotLights = 2 };

    RenderableLightCloud(int32_t type, const double color[4], const double specular[4]);
    uint32_t recordSize() const { return type == PointLights ? kPointRecord : kSpotRecord; }
    uint32_t recordCount() const { return static_cast<uint32_t>(packedData.size() / recordSize()); }

    int32_t vertexBuffer = -1;
    int32_t lightCount = 0;
    Mat44<double> modelMatrix;
    int32_t type = PointLights;
    std::vector<uint8_t> packedData;
    bool dirty = false;
    double defaultColor[4];
    double defaultSpecularColor[4];
    std::stack<int32_t> freeIds;
    // Working storage of the version-1 light file reader.
    std::vector<float> stagedPositions, stagedDirections, stagedRanges, stagedCones;
    std::vector<uint32_t> stagedColors, stagedSpecular;
};

} // namespace Render
