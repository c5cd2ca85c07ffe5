#pragma once

// A material of a parametric model, the texture reference it carries, the
// older parameter set of the legacy material records and commands, and the
// material JSON object through which commands and material files describe a
// material.

#include <cstdint>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace Render {
class TextureResource;
}

namespace Parametrics {

enum class WrapMode : int32_t { None = 0, Repeat = 1, Clamp = 2, Mirror = 3 };
enum class TextureFilter : int32_t { Nearest = 0, Linear = 1 };

// A texture a material refers to; also an element of a model's texture
// lists. Copies share the loaded texture.
struct TextureRecord {
    std::string uri;
    bool anisotropicFiltering = false;
    bool mipmapping = true;
    WrapMode wrapS = WrapMode::Repeat;
    WrapMode wrapT = WrapMode::Repeat;
    TextureFilter magFilter = TextureFilter::Linear;
    TextureFilter minFilter = TextureFilter::Linear;
    std::shared_ptr<Render::TextureResource> texture;  // requested by the layer
    bool settled = false;                              // loaded or failed
};

struct Material {
    std::string name;
    float baseColor[3] = {1, 1, 1};
    TextureRecord baseColorTexture;
    int32_t textureIndex = -1;  // in the texture list that goes with the material's list
    float transparency = 0;     // 0 opaque, 1 invisible
    float emissiveColor[3] = {0, 0, 0};
    float specularColor[3] = {1, 1, 1};
    float reflection = 0;
    float finish = 1;  // specular power as a fraction of 64
    float roughness = 1;
    float metalness = 0;
    float pbrColor[3] = {1, 1, 1};
    float lineWidth = 1;
    float lineColor[3] = {1, 1, 1};
    // Kept from legacy parameters so that they read back unchanged.
    float legacyDiffuseAlpha = 1;
    float legacySpecularAlpha = 1;
    float legacyBaseSpecular[4] = {1, 1, 1, 1};
    float legacyAmbient[4] = {1, 1, 1, 1};
    float legacyTransparency = 1;
    float legacyWireframeAlpha = 1;
};

// The older material parameters: the records of legacy material chunks and
// the top-level keys of the material commands.
struct LegacyMaterialParameters {
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {1, 1, 1, 0};
    float baseSpecular[4] = {1, 1, 1, 1};
    float ambient[4] = {1, 1, 1, 1};
    float wireframe[4] = {1, 1, 1, 1};
    float transparency = 0;
    float exponent = 0;
    float factor = 0;
    float transmit = 0;
    float lineWidth = 1;
    uint32_t spare1 = 0, spare2 = 0;
    std::u16string textureName;
};

Material materialFromLegacy(const LegacyMaterialParameters& legacy);
LegacyMaterialParameters legacyFromMaterial(const Material& material);

// The legacy keys of the material commands ("diffuse", "specular",
// "ambient", "baseSpecular", "wireframe", "transparency", "exponent",
// "factor", "transmit") over the commands' defaults.
LegacyMaterialParameters readLegacyMaterialKeys(Json::Value& result, const Json::Value& params, const char* owner,
                                                const char* command);

// Overwrites the fields whose keys the object holds with a usable type;
// anything else is left as it was (wrong types with the readers' warnings).
void readMaterialJson(const Json::Value& object, Material& material, Json::Value& result, const char* owner,
                      const char* command);
void readTextureJson(const Json::Value& object, TextureRecord& texture, Json::Value& result, const char* owner,
                     const char* command);
Json::Value writeMaterialJson(const Material& material);

} // namespace Parametrics
