#include "Parametrics/Material.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <limits>

#include "Parametrics/MaterialFile.h"
#include "Parametrics/ModelStream.h"
#include "Parametrics/TessTestSupport.h"
#include "Parametrics/TreeFileTestSupport.h"

namespace {

using namespace ParametricsTest;
using Parametrics::Material;

Material mtRead(const std::string& json, Json::Value* result = nullptr)
{
    Material m;
    Json::Value scratch;
    Parametrics::readMaterialJson(parseJson(json), m, result ? *result : scratch, "ParametricsLayer", "test");
    return m;
}

uint32_t mtTexel(const std::vector<uint32_t>& buffer, size_t row, size_t column)
{
    return buffer[row * 256 + column];
}

TEST(MaterialJson, KeysOverwriteOnlyWhatTheyName)
{
    // "url" wins over "uri"; wrap entries only when exactly named.
    Material m = mtRead(R"({"baseColorTexture": {"uri": "a.png", "url": "b.png", "wrap": ["Mirror", "None", "Clamp"],
                            "magFilter": "linear", "minFilter": "Nearest", "mipmapping": false}})");
    EXPECT_EQ(m.baseColorTexture.uri, "b.png");
    EXPECT_EQ(m.baseColorTexture.wrapS, Parametrics::WrapMode::Mirror);
    EXPECT_EQ(m.baseColorTexture.wrapT, Parametrics::WrapMode::None);
    EXPECT_EQ(m.baseColorTexture.magFilter, Parametrics::TextureFilter::Linear);  // lower case ignored
    EXPECT_EQ(m.baseColorTexture.minFilter, Parametrics::TextureFilter::Nearest);
    EXPECT_FALSE(m.baseColorTexture.mipmapping);
    EXPECT_EQ(m.textureIndex, -1);

    m = mtRead(R"({"baseColorTexture": {"wrap": ["Clamp"], "magFilter": 0}})");
    EXPECT_EQ(m.baseColorTexture.wrapS, Parametrics::WrapMode::Clamp);
    EXPECT_EQ(m.baseColorTexture.wrapT, Parametrics::WrapMode::Repeat);
    EXPECT_EQ(m.baseColorTexture.magFilter, Parametrics::TextureFilter::Linear);

    // Partial colour arrays; a nested object of the wrong kind is skipped.
    m = mtRead(R"({"baseColor": [0.5], "emissiveColor": [0.25, "x", 0.75], "basicMaterial": [1, 2],
                   "pbrMaterial": {"roughness": 0.4, "metalness": 1, "color": [0, 0, 1]},
                   "lineMaterial": {"width": 3, "color": [0.1, 0.2, 0.3]}, "name": "steel", "transparency": 0.5})");
    EXPECT_FLOAT_EQ(m.baseColor[0], 0.5f);
    EXPECT_FLOAT_EQ(m.baseColor[1], 1.0f);
    EXPECT_FLOAT_EQ(m.emissiveColor[0], 0.25f);
    EXPECT_FLOAT_EQ(m.emissiveColor[1], 0.0f);
    EXPECT_FLOAT_EQ(m.emissiveColor[2], 0.75f);
    EXPECT_FLOAT_EQ(m.finish, 1.0f);
    EXPECT_FLOAT_EQ(m.roughness, 0.4f);
    EXPECT_FLOAT_EQ(m.metalness, 1.0f);
    EXPECT_FLOAT_EQ(m.pbrColor[2], 1.0f);
    EXPECT_FLOAT_EQ(m.lineWidth, 3.0f);
    EXPECT_FLOAT_EQ(m.lineColor[2], 0.3f);
    EXPECT_EQ(m.name, "steel");
    EXPECT_FLOAT_EQ(m.transparency, 0.5f);

    // A wrong type keeps the value and warns.
    Json::Value result;
    m = mtRead(R"({"transparency": "half"})", &result);
    EXPECT_FLOAT_EQ(m.transparency, 0.0f);
    EXPECT_NE(result.toStyledString().find("Trying to read optional"), std::string::npos);

    // Written back: filters and wraps by name, the texture under "url".
    m.baseColorTexture.magFilter = Parametrics::TextureFilter::Linear;
    m.baseColorTexture.wrapS = Parametrics::WrapMode::Clamp;
    m.baseColorTexture.uri = "c.png";
    const Json::Value written = Parametrics::writeMaterialJson(m);
    EXPECT_EQ(written["baseColorTexture"]["magFilter"].asString(), "Linear");
    EXPECT_EQ(written["baseColorTexture"]["wrap"][0].asString(), "Clamp");
    EXPECT_EQ(written["baseColorTexture"]["url"].asString(), "c.png");
    EXPECT_FALSE(written["baseColorTexture"].isMember("uri"));
    EXPECT_EQ(written["basicMaterial"]["finish"].asDouble(), 1.0);
}

TEST(MaterialJson, LegacyConversions)
{
    Parametrics::LegacyMaterialParameters l;
    const float red[4] = {1, 0, 0, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
    std::copy(red, red + 4, l.diffuse);
    std::copy(red, red + 4, l.specular);
    l.specular[1] = l.specular[2] = 1;  // lengths 1 and sqrt 3
    EXPECT_EQ(Parametrics::materialFromLegacy(l).metalness, 1.0f);
    std::copy(grey, grey + 4, l.specular);
    EXPECT_EQ(Parametrics::materialFromLegacy(l).metalness, 0.0f);
    for (auto [factor, roughness] : {std::pair<float, float>{0, 1}, {0.25f, 0.5f}, {0.35f, 0.3f}, {0.9f, 0.3f}}) {
        l.factor = factor;
        EXPECT_NEAR(Parametrics::materialFromLegacy(l).roughness, roughness, 1e-6) << factor;
    }

    const Parametrics::LegacyMaterialParameters back = Parametrics::legacyFromMaterial(Material());
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(back.diffuse[k], 1);
        EXPECT_EQ(back.specular[k], 1);
        EXPECT_EQ(back.wireframe[k], 1);
    }
    EXPECT_EQ(back.transparency, 1);
    EXPECT_EQ(back.exponent, 0);
    EXPECT_EQ(back.factor, 1);
    EXPECT_EQ(back.transmit, 0);
    EXPECT_EQ(back.lineWidth, 1);

    // The command keys' defaults: a magenta, opaque, fairly rough material.
    Json::Value result;
    const Material command = Parametrics::materialFromLegacy(
        Parametrics::readLegacyMaterialKeys(result, parseJson(R"({"material-id": 1})"), "ParametricsLayer", "t"));
    EXPECT_FLOAT_EQ(command.baseColor[1], 0.2f);
    EXPECT_FLOAT_EQ(command.baseColor[2], 0.8f);
    EXPECT_EQ(command.transparency, 0);
    EXPECT_FLOAT_EQ(command.roughness, 0.75f);
    EXPECT_EQ(command.metalness, 0);
    EXPECT_EQ(command.legacyTransparency, 1);
}

TEST(MaterialMatrix, PlacesAndPacksEveryMaterial)
{
    std::vector<Material> list(300);
    list[255].baseColor[0] = 0.5f;
    list[256].baseColor[1] = 0.5f;
    list[1].specularColor[0] = list[1].specularColor[1] = list[1].specularColor[2] = 0;
    list[2].specularColor[0] = 0.5f;
    list[2].specularColor[1] = list[2].specularColor[2] = 0;
    list[3].baseColor[0] = 2;
    list[3].baseColor[1] = -1;
    list[3].baseColor[2] = std::numeric_limits<float>::quiet_NaN();
    list[4].legacyTransparency = 0.25f;
    list[4].reflection = 0.5f;
    list[4].finish = 0.125f;
    list[4].transparency = 1;
    std::vector<const Material*> sequence;
    for (const Material& m : list)
        sequence.push_back(&m);
    const std::vector<uint32_t> matrix = Parametrics::packMaterialMatrix(sequence);
    ASSERT_EQ(matrix.size(), 65536u);
    // Index 255: column 255 of rows 0-6; 256: column 0 of rows 8-14; row 7 zero.
    EXPECT_EQ(mtTexel(matrix, 0, 255), Parametrics::packColor(0.5f, 1, 1, 1));
    EXPECT_EQ(mtTexel(matrix, 0, 255) & 0xFF, 127u);
    EXPECT_EQ(mtTexel(matrix, 8, 0) & 0xFF00, 127u << 8);
    EXPECT_EQ(mtTexel(matrix, 7, 255), 0u);
    EXPECT_EQ(mtTexel(matrix, 15, 0), 0u);
    EXPECT_NE(mtTexel(matrix, 14, 0), 0u);
    EXPECT_EQ(mtTexel(matrix, 8, 44), 0u);  // index 300 does not exist
    // Black specular packs as (1, 1, 1); a coloured one as it is.
    EXPECT_EQ(mtTexel(matrix, 1, 1), 0xFF010101u);
    EXPECT_EQ(mtTexel(matrix, 1, 2), 0xFF00007Fu);
    // Clamped above 1, below 0 and for NaN.
    EXPECT_EQ(mtTexel(matrix, 0, 3) & 0xFFFFFF, 0x0000FFu);
    // Row 5: legacy transparency, reflection, finish, transparency.
    EXPECT_EQ(mtTexel(matrix, 5, 4), 0xFF1F7F3Fu);
    // Row 4: roughness and metalness of a default material.
    EXPECT_EQ(mtTexel(matrix, 4, 0), 0xFF0000FFu);
}

TEST(MaterialMatrix, OnlyTheFirst8185MaterialsGetTexels)
{
    std::vector<Material> list(8192);
    std::vector<const Material*> sequence;
    for (const Material& m : list)
        sequence.push_back(&m);
    const std::vector<uint32_t> matrix = Parametrics::packMaterialMatrix(sequence);
    const size_t last = 8184, next = 8185;
    EXPECT_NE(mtTexel(matrix, 8 * (last / 256), last % 256), 0u);
    EXPECT_EQ(mtTexel(matrix, 8 * (next / 256), next % 256), 0u);
}

TEST(MaterialSet, AddsReplacesAndRefuses)
{
    Parametrics::MaterialSet set;
    set.materialFile.materials.resize(2);
    Json::Value result;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(set.addDefinedMaterial(Material(), result), k);
    Material named;
    named.transparency = 0.5f;
    EXPECT_EQ(set.addDefinedMaterial(named, result), 3);
    EXPECT_EQ(set.definedMaterials[3].name, "CustomMat_3");
    EXPECT_EQ(set.definedMaterials[3].transparency, 0);  // transparency is off for the model
    EXPECT_EQ(set.definedBase(), 2u);
    EXPECT_EQ(set.globalMaterial(5), &set.definedMaterials[3]);

    // A replacement keeps the transparency it asks for; bad positions change nothing.
    set.replaceDefinedMaterial(3, named, result);
    EXPECT_EQ(set.definedMaterials[3].transparency, 0.5f);
    EXPECT_TRUE(set.definedMaterials[3].name.empty());
    set.replaceDefinedMaterial(4, named, result);
    set.replaceDefinedMaterial(-1, named, result);
    set.replaceFileMaterial(2, named, result);
    const std::string messages = result.toStyledString();
    EXPECT_NE(messages.find("Invalid material id(4) for defined material."), std::string::npos);
    EXPECT_NE(messages.find("Invalid material id(-1) for defined material."), std::string::npos);
    EXPECT_NE(messages.find("Error updating material texture. Invalid material Id(2)"), std::string::npos);
    set.replaceFileMaterial(1, named, result);
    EXPECT_EQ(set.materialFile.materials[1].transparency, 0.5f);

    // 8192 materials, file and defined together, and no more.
    set.definedMaterials.resize(8192 - 2);
    Json::Value full;
    EXPECT_EQ(set.addDefinedMaterial(Material(), full), -1);
    EXPECT_EQ(set.definedMaterials.size(), 8190u);
    EXPECT_NE(full.toStyledString().find("Too many materials."), std::string::npos);

    // With transparency: a base transparency replaces the file's.
    set.transparencyEnabled = true;
    set.baseTransparency = 0.25f;
    set.applyTransparencyRule();
    EXPECT_EQ(set.materialFile.materials[0].transparency, 0.25f);
    set.transparencyEnabled = false;
    set.applyTransparencyRule();
    EXPECT_EQ(set.materialFile.materials[1].transparency, 0);
}

// A tree file of one leaf with the given material chunks.
Collision::TreeFileData mtTree(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks)
{
    std::vector<uint8_t> file = tfContainer();
    const float box[6] = {0, 0, 0, 1, 1, 1};
    tfChunk(file, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    for (const auto& c : chunks)
        tfChunk(file, c.first, c.second);
    Collision::TreeFileData tree;
    EXPECT_TRUE(Collision::readTreeFile(file.data(), file.size(), tree));
    return tree;
}

std::vector<uint8_t> mtText(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(MaterialFile, JsonChunkGivesTheFileMaterialsThenTheBuiltIns)
{
    const uint32_t mtrs = Parametrics::chunkTag('M', 'T', 'R', 'S'), mtrl = Parametrics::chunkTag('M', 'T', 'R', 'L');
    std::vector<uint8_t> legacy;
    tfPut32(legacy, 1);
    const float diffuse[4] = {1, 0, 0, 1};
    tfLegacyRecord(legacy, diffuse, 0, u"x.png");
    const Collision::TreeFileData tree = mtTree(
        {{mtrl, legacy},
         {mtrs, mtText(R"({"scene": {"shader": "pbr", "environmentMap": "env.ktx"},
                           "materials": [{"name": "a", "baseColor": [1, 0, 0]}, null, 7, {"name": "b"}],
                           "textures": [{"uri": "t.png", "wrap": ["Clamp", "Clamp"]}, null]})")}});
    const Parametrics::MaterialFileData& file = tree.materialFile;
    EXPECT_EQ(tree.fileMaterialCount, 3u);  // null skipped; 7 a default material; legacy records dropped
    ASSERT_EQ(file.materials.size(), 9u);
    EXPECT_EQ(file.materials[0].name, "a");
    EXPECT_EQ(file.materials[1].name, "");
    EXPECT_EQ(file.materials[2].name, "b");
    for (size_t k = 3; k < 9; ++k)
        EXPECT_TRUE(file.materials[k].name.empty());
    // Built-ins: blue first, white last, diffuse alpha 0, finish 0.25.
    EXPECT_EQ(file.materials[3].baseColor[2], 1);
    EXPECT_EQ(file.materials[3].baseColor[0], 0);
    EXPECT_EQ(file.materials[8].baseColor[0], 1);
    EXPECT_EQ(file.materials[8].legacyDiffuseAlpha, 0);
    EXPECT_EQ(file.materials[8].finish, 0.25f);
    EXPECT_EQ(file.materials[8].legacySpecularAlpha, 0.5f);
    EXPECT_EQ(file.shaderModel, Parametrics::ShaderModel::Pbr);
    EXPECT_EQ(file.environmentMap, "env.ktx");
    ASSERT_EQ(file.textures.size(), 1u);
    EXPECT_EQ(file.textures[0].wrapT, Parametrics::WrapMode::Clamp);

    // Another shader word leaves the model; text that does not parse gives
    // no materials (and so no built-ins).
    const Collision::TreeFileData odd = mtTree({{mtrs, mtText(R"({"scene": {"shader": "PBR"}})")}});
    EXPECT_EQ(odd.materialFile.shaderModel, Parametrics::ShaderModel::Basic);
    EXPECT_TRUE(odd.materialFile.materials.empty());
    testing::internal::CaptureStderr();
    const Collision::TreeFileData broken = mtTree({{mtrs, mtText(R"({"scene": {"shader": )")}});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error loading material defition"), std::string::npos);
    EXPECT_EQ(broken.fileMaterialCount, 0u);
    EXPECT_TRUE(broken.materialFile.materials.empty());
}

TEST(MaterialFile, LegacyRecordsAreNamedAndShareTextures)
{
    std::vector<uint8_t> legacy;
    tfPut32(legacy, 3);
    const float red[4] = {1, 0, 0, 0.5f}, green[4] = {0, 1, 0, 1};
    tfLegacyRecord(legacy, red, 0.25f, u"w\u00e4ll.png");
    tfLegacyRecord(legacy, green, 0, u"");
    tfLegacyRecord(legacy, green, 0, u"w_ll.png");  // the narrowed form of the first name
    const Collision::TreeFileData tree = mtTree({{Parametrics::chunkTag('M', 'T', 'R', 'L'), legacy}});
    const Parametrics::MaterialFileData& file = tree.materialFile;
    EXPECT_EQ(tree.fileMaterialCount, 3u);
    ASSERT_EQ(file.materials.size(), 9u);
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ(file.materials[k].name, "Material_" + std::to_string(k));
    EXPECT_EQ(file.materials[0].legacyDiffuseAlpha, 0.5f);
    EXPECT_EQ(file.materials[0].transparency, 0.25f);
    EXPECT_EQ(file.materials[0].lineWidth, 2.0f);
    ASSERT_EQ(file.textures.size(), 1u);
    EXPECT_EQ(file.textures[0].uri, "w_ll.png");
    EXPECT_EQ(file.materials[0].textureIndex, 0);
    EXPECT_EQ(file.materials[1].textureIndex, -1);
    EXPECT_EQ(file.materials[2].textureIndex, 0);
    EXPECT_EQ(file.materials[8].baseColor[1], 1);  // white built-in
}

TEST(MaterialFile, LegacyRecordsThatRunPastTheirChunkAreDropped)
{
    std::vector<uint8_t> legacy;
    tfPut32(legacy, 2);
    const float red[4] = {1, 0, 0, 1};
    tfLegacyRecord(legacy, red, 0, u"abc");
    std::vector<Parametrics::LegacyMaterialParameters> records;
    EXPECT_FALSE(Parametrics::readLegacyMaterialRecords(legacy.data(), legacy.size(), records));
    EXPECT_EQ(records.size(), 1u);  // the complete first record stays
    // A name longer than the chunk, and a count far beyond it.
    std::vector<uint8_t> longName;
    tfPut32(longName, 1);
    tfLegacyRecord(longName, red, 0, u"");
    longName[longName.size() - 4] = 0xFF;
    longName[longName.size() - 1] = 0x7F;
    EXPECT_FALSE(Parametrics::readLegacyMaterialRecords(longName.data(), longName.size(), records));
    EXPECT_TRUE(records.empty());
    std::vector<uint8_t> many;
    tfPut32(many, 0xFFFFFFFFu);
    EXPECT_FALSE(Parametrics::readLegacyMaterialRecords(many.data(), many.size(), records));
    EXPECT_TRUE(records.empty());
    // A tree whose material chunk is broken still loads, without materials.
    const Collision::TreeFileData tree = mtTree({{Parametrics::chunkTag('M', 'T', 'R', 'L'), many}});
    EXPECT_TRUE(tree.materialFile.materials.empty());
}

} // namespace
