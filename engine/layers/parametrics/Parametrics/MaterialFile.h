#pragma once

// The materials of a loaded model: the material file of its tree (the JSON
// material chunk, or the legacy material records) with the six built-in
// materials after the file's own, the materials defined at run time, the
// texture lists, and the material matrix, one 256 x 256 RGBA texture in
// which every material takes seven texels of one column:
//
//   row 0  base colour, legacy diffuse alpha
//   row 1  specular colour (black written as 1/255 each), 255
//   row 2  emissive colour, 255
//   row 3  physically based albedo, 255
//   row 4  roughness, metalness, 0, 255
//   row 5  legacy transparency, reflection, finish, transparency
//   row 6  line colour, 255
//
// Material g lies in column g mod 256 of the row block 8 (g div 256).

#include <cstdint>
#include <string>
#include <vector>

#include "Parametrics/Material.h"

namespace Json {
class Value;
}

namespace Parametrics {

enum class ShaderModel : int32_t { Basic = 0, Pbr = 1 };

constexpr int32_t kMaterialMatrixSide = 256;
constexpr size_t kMaxTreeMaterials = 8192;     // file and defined together
constexpr size_t kMaterialMatrixCapacity = 8185;  // materials that get texels

struct MaterialFileData {
    ShaderModel shaderModel = ShaderModel::Basic;
    std::string environmentMap;
    std::string texCube;
    std::vector<Material> materials;
    std::vector<TextureRecord> textures;

    // Reads the material chunk's JSON text; text that does not parse gives a
    // line on standard error and whatever the reader made of it.
    void loadMTRS(const std::string& text);
    // Legacy records become the materials "Material_<i>", their texture
    // names entries of the texture list (shared by equal names).
    void setFromLegacy(const std::vector<LegacyMaterialParameters>& records);
    // The six built-in materials as legacy records: blue, cyan, magenta,
    // green, red, white.
    static std::vector<LegacyMaterialParameters> builtInMaterials();
    void appendBuiltInMaterials();
};

// The records of a legacy material chunk: u32 count, then per record five
// colours of four f32 (diffuse, specular, baseSpecular, ambient,
// wireframe), transparency, exponent, factor, transmit and line width as
// f32, two spare words, u32 n and n UTF-16 units of the texture name. False
// when a record runs past the chunk (the complete ones before it are kept).
bool readLegacyMaterialRecords(const uint8_t* chunk, size_t length, std::vector<LegacyMaterialParameters>& out);

// Whether a legacy texture name, narrowed to bytes (non-ASCII units become
// "_"), names the texture.
std::string narrowTextureName(const std::u16string& name);

// Packs one colour component: 0 below 0 (and for NaN), 255 above 1.
uint8_t packColorComponent(float x);
uint32_t packColor(float r, float g, float b, float a);
// Writes the seven texels of material g into a 256 x 256 buffer.
void writeMaterialTexels(size_t g, const Material& material, std::vector<uint32_t>& buffer);
// The matrix of a sequence of materials (those past the capacity get none).
std::vector<uint32_t> packMaterialMatrix(const std::vector<const Material*>& materials);

// The material part of a model: file materials (built-ins included), the
// defined ones after them, the texture lists and the matrix on the GPU.
class MaterialSet {
public:
    MaterialSet() = default;
    MaterialSet(const MaterialSet&) = delete;
    MaterialSet& operator=(const MaterialSet&) = delete;
    ~MaterialSet();

    size_t fileCount() const { return materialFile.materials.size(); }
    // The global index of the first defined material.
    size_t definedBase() const;
    // The material of a global index, or null.
    const Material* globalMaterial(size_t g) const;

    // Appends a defined material: its position in the defined list, or -1
    // (with the reason in result) when the model holds 8192 materials
    // already or the matrix could not be made.
    int32_t addDefinedMaterial(Material material, Json::Value& result);
    void replaceDefinedMaterial(int32_t position, const Material& material, Json::Value& result);
    void replaceFileMaterial(int32_t index, const Material& material, Json::Value& result);
    // After loading: without transparency every file material turns
    // opaque; with it, a base transparency (not -1) replaces theirs.
    void applyTransparencyRule();

    // Packs every material and uploads the matrix through the current
    // render context; true when done (also when the set is not on the GPU
    // yet: the matrix is made when it goes there).
    bool rebuildMaterialMatrix();
    // Puts the matrix on the GPU (render thread) and keeps it up to date.
    bool activateMatrix();
    void releaseMatrix();
    bool matrixLive() const { return live_; }

    uint32_t materialMatrix = 0;
    bool transparencyEnabled = false;
    float baseTransparency = -1;
    std::vector<Material> definedMaterials;
    MaterialFileData materialFile;
    int32_t fileTexturesPending = 0;
    std::vector<TextureRecord> runtimeTextures;
    int32_t runtimeTexturesPending = 0;
    // Stands in at index 0 while the model supplies no materials of its own.
    bool modelMaterialFallback = false;
    Material fallbackMaterial;

private:
    bool live_ = false;
};

// The grey a model without materials of its own is drawn with.
Material defaultModelMaterial();

} // namespace Parametrics
