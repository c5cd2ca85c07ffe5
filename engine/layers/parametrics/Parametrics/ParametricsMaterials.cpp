// The materials of the Parametrics layer: the commands that define, update,
// list and assign materials and override the base material, the texture
// slots of the materials' textures, and the binding of the model's material
// matrix to what the layer draws.

#include <json/value.h>

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Parametrics/ParametricsLayer.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace Parametrics {

namespace {

const char* const kMaterialLayerName = "ParametricsLayer";

// A non-negative integer (or a real without fraction) that fits 64 bits.
bool pmFitsUInt64(const Json::Value& v)
{
    if (v.isUInt64())
        return true;
    if (v.isInt64())
        return v.asInt64() >= 0;
    return v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0 &&
           std::floor(v.asDouble()) == v.asDouble();
}

// The "object-ids" array of the material commands: its non-negative whole
// numbers; none is an error.
bool pmReadObjectIds(const Json::Value& params, Json::Value& result, std::vector<uint64_t>& ids)
{
    const Json::Value* list = params.isObject() ? Tarv::findMember(params, "object-ids") : nullptr;
    if (list && list->isArray())
        for (const Json::Value& v : *list)
            if (pmFitsUInt64(v))
                ids.push_back(v.isUInt64() ? v.asUInt64() : uint64_t(v.asDouble()));
    if (ids.empty()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Please specify a non-zero list of object ids in an array called 'object-ids'.");
        return false;
    }
    return true;
}

// The mandatory unsigned reader: any number, refused when it is negative,
// has a fraction or does not fit 32 bits (instead of wrapping).
bool pmReadUInt(Json::Value& result, const Json::Value& params, const char* command, const char* key, uint32_t& out)
{
    if (!params.isObject()) {
        Tarv::reportError(result, Tarv::LogWarning,
                          "Trying to read parameter '%s' from an array instead of an object in the %s command %s.",
                          key, kMaterialLayerName, command);
        return false;
    }
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || v->isNull()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Missing parameter '%s' of type '%s' from the %s command %s. This parameter is mandatory.",
                          key, "Numeric", kMaterialLayerName, command);
        return false;
    }
    if (v->isNumeric() && !v->isBool()) {
        const double d = v->asDouble();
        if (d >= 0 && d <= 4294967295.0 && std::floor(d) == d) {
            out = uint32_t(d);
            return true;
        }
        Tarv::reportError(result, Tarv::LogError,
                          "Parameter '%s' must be an unsigned 32-bit integer in the %s command %s.", key,
                          kMaterialLayerName, command);
        return false;
    }
    Tarv::reportError(result, Tarv::LogError,
                      "Parameter '%s' is of type '%s' but must be of type '%s' in the %s command %s.", key,
                      json_TypeName(*v), "Numeric", kMaterialLayerName, command);
    return false;
}

// The material of defineMaterial and updateDefinedMaterial: the legacy keys
// without a "material" object, else a default material filled from it.
Material pmCommandMaterial(const Json::Value& params, Json::Value& result, const char* command)
{
    const Json::Value* object = Tarv::findMember(params, "material");
    if (!object || object->isNull())
        return materialFromLegacy(readLegacyMaterialKeys(result, params, kMaterialLayerName, command));
    Material m;
    readMaterialJson(*object, m, result, kMaterialLayerName, command);
    return m;
}

// Position -> user id of the material id table (0 for none).
int32_t pmIdAt(const std::vector<MaterialIdEntry>& table, int32_t position)
{
    for (const MaterialIdEntry& e : table)
        if (e.position == position)
            return e.materialId;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The material set and its matrix

MaterialSet& ParametricsLayer::materials()
{
    return tree ? static_cast<MaterialSet&>(*tree) : descriptionMaterials;
}

const MaterialSet& ParametricsLayer::materials() const
{
    return tree ? static_cast<const MaterialSet&>(*tree) : descriptionMaterials;
}

void ParametricsLayer::prepareMaterials(MaterialSet& set)
{
    set.modelMaterialFallback = true;
    set.fallbackMaterial = defaultModelMaterial();
    // The free curves of a model without materials in a light grey that
    // stands out from dark and coloured surfaces alike.
    for (float& c : set.fallbackMaterial.lineColor)
        c = 0.784f;
}

void ParametricsLayer::bindMaterialMatrix()
{
    MaterialSet& set = materials();
    if (&set == &descriptionMaterials) {
        descriptionMaterials.transparencyEnabled = transparency;
        if (!descriptionMaterials.matrixLive()) {
            descriptionMaterials.activateMatrix();
            setupTextures();
        }
    }
    if (set.materialMatrix == boundMaterialMatrix)
        return;
    boundMaterialMatrix = set.materialMatrix;
    auto bind = [this](LeafDrawing& d) { d.setMaterialTable(boundMaterialMatrix); };
    for (const std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot && slot->current)
            bind(slot->current->drawing);
    if (exportMesh)
        exportMesh->materialTable = boundMaterialMatrix;
    if (mComposite)
        mComposite->markDirty();
}

// ---------------------------------------------------------------------------
// Texture slots

void ParametricsLayer::requestTexture(TextureRecord& record)
{
    if (record.texture) {
        record.settled = false;
        return;
    }
    int32_t options = 0;
    if (record.mipmapping)
        options |= Render::TextureOption::Mipmaps;
    if (record.wrapS == WrapMode::Repeat && record.wrapT == WrapMode::Repeat)
        options |= Render::TextureOption::Repeat;
    if (record.minFilter == TextureFilter::Nearest)
        options |= Render::TextureOption::Nearest;
    record.texture = std::make_shared<Render::TextureResource>(contextOwner(), record.uri, options);
}

int32_t ParametricsLayer::textureSlotOf(int32_t material) const
{
    const MaterialSet& set = materials();
    if (material < 0)
        return 0;
    const size_t g = size_t(material), base = set.definedBase();
    int32_t slot = 0;
    if (g < set.fileCount()) {
        const int32_t t = set.materialFile.materials[g].textureIndex;
        slot = t >= 0 ? 1 + t : 0;
    } else if (g >= base && g - base < set.definedMaterials.size()) {
        const int32_t t = set.definedMaterials[g - base].textureIndex;
        slot = t >= 0 ? 1 + int32_t(set.materialFile.textures.size()) + t : 0;
    }
    return size_t(slot) < textureSlots.size() ? slot : 0;
}

void ParametricsLayer::setupTextures()
{
    textureSlots.clear();
    if (whiteTexture == 0)
        if (Render::IContext* context = Render::IContext::current())
            if (Tarv::RenderCore::IDevice* device = context->getDevice()) {
                whiteTexture = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 1, 1,
                                                     Tarv::RenderCore::TextureFormat::RGBA8, 0, 0);
                const uint32_t white = 0xFFFFFFFFu;
                if (whiteTexture != 0)
                    device->uploadTexture(whiteTexture, 0, &white);
            }
    MaterialSet& set = materials();
    for (TextureRecord& record : set.materialFile.textures)
        requestTexture(record);
    textureSlots.assign(set.materialFile.textures.size() + set.runtimeTextures.size() + 1, whiteTexture);
    layerInfo.baseColorTextures = textureSlots;
}

int32_t ParametricsLayer::addRuntimeTexture(const TextureRecord& record)
{
    MaterialSet& set = materials();
    TextureRecord copy = record;
    requestTexture(copy);
    textureSlots.push_back(whiteTexture);
    layerInfo.baseColorTextures = textureSlots;
    set.runtimeTextures.push_back(std::move(copy));
    ++set.runtimeTexturesPending;
    return int32_t(set.runtimeTextures.size()) - 1;
}

void ParametricsLayer::checkTextures()
{
    MaterialSet& set = materials();
    bool changed = false;
    auto walk = [&](std::vector<TextureRecord>& list, int32_t& pending, size_t slotBase) {
        if (pending <= 0)
            return;
        int32_t i = 0;
        for (TextureRecord& record : list) {
            ++i;
            if (record.settled || !record.texture)
                continue;
            const std::shared_ptr<Render::TextureResourceData>& data = record.texture->data;
            if (data && data->textureId != 0) {
                record.settled = true;
                --pending;
                const size_t slot = slotBase + size_t(i);
                if (slot < textureSlots.size())
                    textureSlots[slot] = data->textureId;
                changed = true;
            } else if (!data || data->getState() == Resource::Handler::Failed) {
                Tarv::printMessage(Tarv::LogWarning, nullptr, "Parametrics: could not load texture(%i) : %s", i,
                                   record.uri.c_str());
                record.settled = true;
                --pending;
            }
        }
    };
    walk(set.materialFile.textures, set.fileTexturesPending, 0);
    walk(set.runtimeTextures, set.runtimeTexturesPending, set.materialFile.textures.size());
    if (changed) {
        layerInfo.baseColorTextures = textureSlots;
        if (mComposite)
            mComposite->markDirty();
    }
}

// ---------------------------------------------------------------------------
// Commands

const MaterialIdEntry* ParametricsLayer::findMaterialId(int32_t materialId) const
{
    const auto it = std::lower_bound(materialIdTable.begin(), materialIdTable.end(), materialId,
                                     [](const MaterialIdEntry& e, int32_t id) { return e.materialId < id; });
    return (it != materialIdTable.end() && it->materialId == materialId) ? &*it : nullptr;
}

bool ParametricsLayer::cmdDefineMaterial(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kMaterialLayerName, "defineMaterial", "material-id", id))
        return false;
    if (findMaterialId(id)) {
        Tarv::reportError(result, Tarv::LogError, "Material with the given id(%d) already exist.", id);
        return false;
    }
    Material material = pmCommandMaterial(params, result, "defineMaterial");
    MaterialSet& set = materials();
    if (!material.baseColorTexture.uri.empty())
        material.textureIndex = addRuntimeTexture(material.baseColorTexture);
    if (!set.transparencyEnabled && material.transparency != 0) {
        Tarv::reportError(result, Tarv::LogWarning,
                          "Transparency is not enabled for the layer. The transmit parameter will be set to 0.0,");
        material.transparency = 0;
    }
    const int32_t position = set.addDefinedMaterial(material, result);
    if (position < 0)
        return false;
    materialIdTable.push_back({id, position});
    std::stable_sort(materialIdTable.begin(), materialIdTable.end(),
                     [](const MaterialIdEntry& a, const MaterialIdEntry& b) { return a.materialId < b.materialId; });
    markChanged();
    return true;
}

bool ParametricsLayer::cmdUpdateDefinedMaterial(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kMaterialLayerName, "updateDefinedMaterial", "material-id", id))
        return false;
    const MaterialIdEntry* e = findMaterialId(id);
    if (!e) {
        Tarv::reportError(result, Tarv::LogError, "Material with id %d is not defined.", id);
        return false;
    }
    const int32_t position = e->position;
    Material material = pmCommandMaterial(params, result, "updateDefinedMaterial");
    MaterialSet& set = materials();
    const Material old = (position >= 0 && size_t(position) < set.definedMaterials.size())
                             ? set.definedMaterials[size_t(position)]
                             : Material();
    if (material.baseColorTexture.uri.empty()) {
        material.textureIndex = -1;
    } else if (material.baseColorTexture.uri == old.baseColorTexture.uri) {
        material.textureIndex = old.textureIndex;
        material.baseColorTexture.texture = old.baseColorTexture.texture;
    } else {
        material.textureIndex = addRuntimeTexture(material.baseColorTexture);
    }
    set.replaceDefinedMaterial(position, material, result);
    markChanged();
    return true;
}

bool ParametricsLayer::cmdUpdateMaterial(const Json::Value& params, Json::Value& result)
{
    if (!treeActive())
        return false;
    uint32_t id = 0;
    if (!pmReadUInt(result, params, "updateMaterial", "material-id", id))
        return false;
    if (id >= tree->fileCount()) {
        Tarv::reportError(result, Tarv::LogError, "Material with the given id(%d) does not exist.", int32_t(id));
        return false;
    }
    Material copy = tree->materialFile.materials[id];
    const int32_t textureIndex = copy.textureIndex;
    const std::shared_ptr<Render::TextureResource> texture = copy.baseColorTexture.texture;
    readMaterialJson(params, copy, result, kMaterialLayerName, "updateMaterial");
    copy.textureIndex = textureIndex;
    copy.baseColorTexture.texture = texture;
    tree->replaceFileMaterial(int32_t(id), copy, result);
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetDefinedMaterials(const Json::Value&, Json::Value& result)
{
    const MaterialSet& set = materials();
    for (size_t p = 0; p < set.definedMaterials.size(); ++p) {
        const LegacyMaterialParameters l = legacyFromMaterial(set.definedMaterials[p]);
        Json::Value item(Json::objectValue);
        item["material-id"] = pmIdAt(materialIdTable, int32_t(p));
        auto four = [](const float* v) {
            Json::Value a(Json::arrayValue);
            for (int k = 0; k < 4; ++k)
                a.append(double(v[k]));
            return a;
        };
        item["diffuse"] = four(l.diffuse);
        item["specular"] = four(l.specular);
        item["ambient"] = four(l.ambient);
        item["baseSpecular"] = four(l.baseSpecular);
        item["wireframe"] = four(l.wireframe);
        item["transparency"] = double(l.transparency);
        item["exponent"] = double(l.exponent);
        item["factor"] = double(l.factor);
        item["transmit"] = double(l.transmit);
        Tarv::resultMember(result, "defined-materials").append(item);
    }
    return true;
}

bool ParametricsLayer::cmdGetMaterials(const Json::Value& params, Json::Value& result)
{
    if (!treeActive())
        return false;
    std::string type;
    json_String_Opt(result, params, kMaterialLayerName, "getMaterials", "get-type", type);
    std::vector<Material> list;
    const bool defined = type == "defined-materials";
    if (type == "materials") {
        list = tree->materialFile.materials;
        if (list.size() > 6)
            list.resize(list.size() - 6);
    } else if (defined) {
        list = tree->definedMaterials;
    } else {
        return true;
    }
    Json::Value& out = Tarv::resultMember(result, type.c_str());
    out = Json::Value(Json::arrayValue);
    for (size_t p = 0; p < list.size(); ++p) {
        Json::Value item = writeMaterialJson(list[p]);
        if (defined)
            for (const MaterialIdEntry& e : materialIdTable)
                if (e.position == int32_t(p)) {
                    item["material-id"] = e.materialId;
                    break;
                }
        out.append(item);
    }
    return true;
}

bool ParametricsLayer::cmdAssignMaterialToObjects(const Json::Value& params, Json::Value& result)
{
    int32_t id = 0;
    if (!json_Int(result, params, kMaterialLayerName, "assignMaterialToObjects", "material-id", id))
        return false;
    const MaterialIdEntry* e = findMaterialId(id);
    if (!e) {
        Tarv::reportError(result, Tarv::LogError, "Material with id %d is not defined.", id);
        return false;
    }
    std::vector<uint64_t> ids;
    if (!pmReadObjectIds(params, result, ids))
        return false;
    for (uint64_t object : ids)
        objectMaterialTable[object] = e->position;
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetAssignedMaterialToObjects(const Json::Value&, Json::Value& result)
{
    Json::Value& list = Tarv::resultMember(result, "assigned-objects");
    list = Json::Value(Json::arrayValue);
    for (const auto& entry : objectMaterialTable) {
        Json::Value item(Json::objectValue);
        item["object-id"] = Json::UInt64(entry.first);
        item["material-id"] = pmIdAt(materialIdTable, entry.second);
        list.append(item);
    }
    return true;
}

bool ParametricsLayer::cmdRemoveMaterialFromObjects(const Json::Value& params, Json::Value& result)
{
    std::vector<uint64_t> ids;
    if (!pmReadObjectIds(params, result, ids))
        return false;
    for (uint64_t object : ids)
        objectMaterialTable.erase(object);
    markChanged();
    return true;
}

bool ParametricsLayer::cmdRemoveAllMaterialsFromObjects(const Json::Value&, Json::Value&)
{
    objectMaterialTable.clear();
    markChanged();
    return true;
}

bool ParametricsLayer::cmdOverrideBaseMaterials(const Json::Value& params, Json::Value& result)
{
    // Nothing changes unless the whole request is good: a refused request
    // must not switch the override on for whatever material it pointed at.
    bool enable = false;
    if (!json_Bool(result, params, kMaterialLayerName, "overrideBaseMaterials", "enable", enable))
        return false;
    if (enable) {
        int32_t id = 0;
        if (!json_Int(result, params, kMaterialLayerName, "overrideBaseMaterials", "material-id", id))
            return false;
        const MaterialIdEntry* e = findMaterialId(id);
        if (!e) {
            Tarv::reportError(result, Tarv::LogError, "Material with id %d is not defined.", id);
            return false;
        }
        baseMaterialOverridePosition = e->position;
    }
    baseMaterialOverrideEnabled = enable;
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetOverrideBaseMaterial(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "override-enable") = baseMaterialOverrideEnabled;
    for (const MaterialIdEntry& e : materialIdTable)
        if (e.position == baseMaterialOverridePosition) {
            Tarv::resultMember(result, "override-material-id") = e.materialId;
            break;
        }
    return true;
}

} // namespace Parametrics
