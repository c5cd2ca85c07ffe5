#pragma once

// A material of a parametric model and the material table the shaders read:
// one column per material, rows diffuse, specular, emissive, base colour,
// metallic-roughness, parameters and edge-line colour.

#include <cstdint>
#include <vector>

namespace Json {
class Value;
}

namespace Parametrics {

struct Material {
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    float specular[4] = {0.25f, 0.25f, 0.25f, 1};
    float ambient[4] = {0.5f, 0.5f, 0.5f, 1};
    float emissive[4] = {0, 0, 0, 1};
    float edge[4] = {0.125f, 0.125f, 0.125f, 1};
    float exponent = 0.125f;          // specular power as a fraction of 64
    float transparency = 0;           // 0 opaque
    float legacyTransparency = 1;
    float baseSpecular[4] = {1, 1, 1, 1};
    float finish = 1;
    float roughness = 0.5f;
    float metallic = 0;
};

// The legacy material keys ("diffuse", "specular", "ambient", "baseSpecular",
// "wireframe", "transparency", "exponent", "factor", "transmit") with their
// defaults; "transmit" becomes the material's transparency.
Material materialFromLegacy(Json::Value& result, const Json::Value& params, const char* command);
Json::Value materialToLegacyJson(const Material& m);

constexpr int32_t kMaterialTableSize = 256;  // texels per side
constexpr int32_t kMaxMaterials = kMaterialTableSize * (kMaterialTableSize / 8);

// RGBA8 texels of the table, kMaterialTableSize squared; materials past the
// table's capacity are left out.
std::vector<uint8_t> buildMaterialTable(const std::vector<Material>& materials);

} // namespace Parametrics
