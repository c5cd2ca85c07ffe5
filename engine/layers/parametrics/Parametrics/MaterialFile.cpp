#include "Parametrics/MaterialFile.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace Parametrics {

namespace {

const char* const kMaterialFileName = "loadMTRS";

Tarv::RenderCore::IDevice* mfDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

void mfReport(Json::Value& result, int level, const std::string& text)
{
    Tarv::reportError(result, level, "%s", text.c_str());
}

} // namespace

// ---------------------------------------------------------------------------
// Material file

void MaterialFileData::loadMTRS(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        std::fputs("Error loading material defition", stderr);
    Json::Value scratch;
    if (const Json::Value* scene = Tarv::findMember(root, "scene"); scene && scene->isObject()) {
        const Json::Value* shader = Tarv::findMember(*scene, "shader");
        if (shader && shader->isString()) {
            if (shader->asString() == "basic")
                shaderModel = ShaderModel::Basic;
            else if (shader->asString() == "pbr")
                shaderModel = ShaderModel::Pbr;
        }
        json_String_Opt(scratch, *scene, kMaterialFileName, kMaterialFileName, "environmentMap", environmentMap);
        json_String_Opt(scratch, *scene, kMaterialFileName, kMaterialFileName, "texCube", texCube);
    }
    materials.clear();
    if (const Json::Value* list = Tarv::findMember(root, "materials"); list && list->isArray())
        for (const Json::Value& entry : *list) {
            if (entry.isNull())
                continue;
            Material m;
            readMaterialJson(entry, m, scratch, kMaterialFileName, kMaterialFileName);
            materials.push_back(std::move(m));
        }
    textures.clear();
    if (const Json::Value* list = Tarv::findMember(root, "textures"); list && list->isArray())
        for (const Json::Value& entry : *list) {
            if (entry.isNull())
                continue;
            TextureRecord t;
            if (entry.isObject())
                readTextureJson(entry, t, scratch, kMaterialFileName, kMaterialFileName);
            textures.push_back(std::move(t));
        }
}

bool readLegacyMaterialRecords(const uint8_t* chunk, size_t length, std::vector<LegacyMaterialParameters>& out)
{
    out.clear();
    if (!chunk || length < 4)
        return length == 0;
    size_t at = 0;
    auto word = [&]() {
        uint32_t v;
        std::memcpy(&v, chunk + at, 4);
        at += 4;
        return v;
    };
    auto real = [&]() {
        float v;
        std::memcpy(&v, chunk + at, 4);
        at += 4;
        return v;
    };
    const uint32_t count = word();
    constexpr size_t kFixed = 5 * 16 + 7 * 4 + 4;
    out.reserve(std::min<size_t>(count, (length - at) / kFixed));
    for (uint32_t r = 0; r < count; ++r) {
        if (length - at < kFixed)
            return false;
        LegacyMaterialParameters l;
        for (float* colour : {l.diffuse, l.specular, l.baseSpecular, l.ambient, l.wireframe})
            for (int k = 0; k < 4; ++k)
                colour[k] = real();
        l.transparency = real();
        l.exponent = real();
        l.factor = real();
        l.transmit = real();
        l.lineWidth = real();
        l.spare1 = word();
        l.spare2 = word();
        const uint32_t units = word();
        if ((length - at) / 2 < units)
            return false;
        l.textureName.resize(units);
        for (uint32_t u = 0; u < units; ++u, at += 2)
            l.textureName[u] = char16_t(chunk[at] | chunk[at + 1] << 8);
        out.push_back(std::move(l));
    }
    return true;
}

std::string narrowTextureName(const std::u16string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char16_t unit : name)
        out.push_back(unit < 128 ? char(unit) : '_');
    return out;
}

void MaterialFileData::setFromLegacy(const std::vector<LegacyMaterialParameters>& records)
{
    materials.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Material m = materialFromLegacy(records[i]);
        m.name = "Material_" + std::to_string(i);
        if (!records[i].textureName.empty()) {
            const std::string uri = narrowTextureName(records[i].textureName);
            const auto found = std::find_if(textures.begin(), textures.end(),
                                            [&](const TextureRecord& t) { return t.uri == uri; });
            m.textureIndex = int32_t(found - textures.begin());
            if (found == textures.end()) {
                TextureRecord t;
                t.uri = uri;
                textures.push_back(std::move(t));
            }
        }
        materials[i] = std::move(m);
    }
}

std::vector<LegacyMaterialParameters> MaterialFileData::builtInMaterials()
{
    static const float kDiffuse[6][3] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
    std::vector<LegacyMaterialParameters> out(6);
    for (size_t k = 0; k < 6; ++k) {
        LegacyMaterialParameters& l = out[k];
        const float specular[4] = {1, 1, 1, 0.5f};
        std::copy(specular, specular + 4, l.specular);
        l.factor = 0.25f;
        std::copy(kDiffuse[k], kDiffuse[k] + 3, l.diffuse);
        l.diffuse[3] = 0;
    }
    return out;
}

void MaterialFileData::appendBuiltInMaterials()
{
    for (const LegacyMaterialParameters& l : builtInMaterials())
        materials.push_back(materialFromLegacy(l));
}

// ---------------------------------------------------------------------------
// Matrix packing

uint8_t packColorComponent(float x)
{
    const float y = x > 1 ? 1.0f : (x > 0 ? x : 0.0f);  // NaN fails both tests: 0
    return static_cast<uint8_t>(std::trunc(y * 255.99f));
}

uint32_t packColor(float r, float g, float b, float a)
{
    return uint32_t(packColorComponent(r)) | uint32_t(packColorComponent(g)) << 8 |
           uint32_t(packColorComponent(b)) << 16 | uint32_t(packColorComponent(a)) << 24;
}

void writeMaterialTexels(size_t g, const Material& m, std::vector<uint32_t>& buffer)
{
    const size_t side = kMaterialMatrixSide;
    buffer.resize(side * side, 0);
    const size_t column = g % side, row = 8 * (g / side);
    if (row + 7 > side)
        return;
    auto put = [&](size_t k, uint32_t texel) { buffer[(row + k) * side + column] = texel; };
    constexpr float kLeast = 0.0039064027f;
    float specular[3] = {m.specularColor[0], m.specularColor[1], m.specularColor[2]};
    if (!(specular[0] > kLeast) && !(specular[1] > kLeast) && !(specular[2] > kLeast))
        specular[0] = specular[1] = specular[2] = kLeast;
    put(0, packColor(m.baseColor[0], m.baseColor[1], m.baseColor[2], m.legacyDiffuseAlpha));
    put(1, packColor(specular[0], specular[1], specular[2], 1));
    put(2, packColor(m.emissiveColor[0], m.emissiveColor[1], m.emissiveColor[2], 1));
    put(3, packColor(m.pbrColor[0], m.pbrColor[1], m.pbrColor[2], 1));
    put(4, packColor(m.roughness, m.metalness, 0, 1));
    put(5, packColor(m.legacyTransparency, m.reflection, m.finish, m.transparency));
    put(6, packColor(m.lineColor[0], m.lineColor[1], m.lineColor[2], 1));
}

std::vector<uint32_t> packMaterialMatrix(const std::vector<const Material*>& materials)
{
    std::vector<uint32_t> buffer(size_t(kMaterialMatrixSide) * kMaterialMatrixSide, 0);
    const size_t count = std::min(materials.size(), kMaterialMatrixCapacity);
    for (size_t g = 0; g < count; ++g)
        writeMaterialTexels(g, *materials[g], buffer);
    return buffer;
}

Material defaultModelMaterial()
{
    Material m;
    for (int k = 0; k < 3; ++k) {
        m.baseColor[k] = m.pbrColor[k] = 0.8f;
        m.specularColor[k] = 0.25f;
        m.lineColor[k] = 0.125f;
    }
    m.finish = 0.125f;
    m.roughness = 0.5f;
    m.legacyTransparency = 0;
    return m;
}

// ---------------------------------------------------------------------------
// Material set

MaterialSet::~MaterialSet()
{
    releaseMatrix();
}

size_t MaterialSet::definedBase() const
{
    if (fileCount() > 0)
        return fileCount();
    return modelMaterialFallback ? 1 : 0;
}

const Material* MaterialSet::globalMaterial(size_t g) const
{
    const size_t base = definedBase();
    if (g < base)
        return fileCount() > 0 ? &materialFile.materials[g] : &fallbackMaterial;
    g -= base;
    return g < definedMaterials.size() ? &definedMaterials[g] : nullptr;
}

int32_t MaterialSet::addDefinedMaterial(Material material, Json::Value& result)
{
    if (fileCount() + definedMaterials.size() >= kMaxTreeMaterials) {
        mfReport(result, Tarv::LogError, "Too many materials.");
        return -1;
    }
    const int32_t position = int32_t(definedMaterials.size());
    if (material.name.empty())
        material.name = "CustomMat_" + std::to_string(position);
    if (!transparencyEnabled)
        material.transparency = 0;
    definedMaterials.push_back(std::move(material));
    if (!rebuildMaterialMatrix()) {
        mfReport(result, Tarv::LogError, "Error generating material texture.");
        return -1;
    }
    return position;
}

void MaterialSet::replaceDefinedMaterial(int32_t position, const Material& material, Json::Value& result)
{
    if (position < 0 || size_t(position) >= definedMaterials.size()) {
        Tarv::reportError(result, Tarv::LogWarning, "Invalid material id(%i) for defined material.", position);
        return;
    }
    definedMaterials[size_t(position)] = material;
    if (!rebuildMaterialMatrix())
        mfReport(result, Tarv::LogError, "Error generating material texture.");
}

void MaterialSet::replaceFileMaterial(int32_t index, const Material& material, Json::Value& result)
{
    if (index < 0 || size_t(index) >= fileCount()) {
        Tarv::reportError(result, Tarv::LogError, "Error updating material texture. Invalid material Id(%i)", index);
        return;
    }
    materialFile.materials[size_t(index)] = material;
    if (!rebuildMaterialMatrix())
        mfReport(result, Tarv::LogError, "Error updating material texture.");
}

void MaterialSet::applyTransparencyRule()
{
    for (Material& m : materialFile.materials) {
        if (!transparencyEnabled)
            m.transparency = 0;
        else if (baseTransparency != -1)
            m.transparency = baseTransparency;
    }
}

bool MaterialSet::rebuildMaterialMatrix()
{
    if (!live_)
        return true;
    std::vector<const Material*> sequence;
    for (size_t g = 0;; ++g) {
        const Material* m = globalMaterial(g);
        if (!m)
            break;
        sequence.push_back(m);
    }
    Tarv::RenderCore::IDevice* device = mfDevice();
    if (sequence.empty()) {
        if (materialMatrix != 0 && device)
            device->destroyTexture(materialMatrix);
        materialMatrix = 0;
        return true;
    }
    if (!device)
        return false;
    if (materialMatrix == 0)
        materialMatrix = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, kMaterialMatrixSide,
                                               kMaterialMatrixSide, Tarv::RenderCore::TextureFormat::RGBA8,
                                               Tarv::RenderCore::TextureFlags::ExplicitFilter, 0);
    if (materialMatrix == 0)
        return false;
    const std::vector<uint32_t> buffer = packMaterialMatrix(sequence);
    device->uploadTexture(materialMatrix, 0, buffer.data());
    return true;
}

bool MaterialSet::activateMatrix()
{
    live_ = true;
    return rebuildMaterialMatrix();
}

void MaterialSet::releaseMatrix()
{
    live_ = false;
    if (materialMatrix != 0)
        if (Tarv::RenderCore::IDevice* device = mfDevice())
            device->destroyTexture(materialMatrix);
    materialMatrix = 0;
}

} // namespace Parametrics
