#include "Parametrics/ParametricsLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "Parametrics/LeafRanges.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderOptions.h"
#include "Parametrics/SurfaceRecord.h"
#include "Parametrics/Tessellator.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace Parametrics {

namespace {

const char* const kLayerName = "ParametricsLayer";
const char* const kThreadError =
    "The command must be called from the same thread that called Tarv::kTerra::initialize initially and has a "
    "current OpenGL rendering context.";

Tarv::RenderCore::IDevice* plDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

void plDestroyBuffer(uint32_t& id)
{
    if (id != 0)
        if (Tarv::RenderCore::IDevice* device = plDevice())
            device->destroyBuffer(id);
    id = 0;
}

void plDestroyTexture(uint32_t& id)
{
    if (id != 0)
        if (Tarv::RenderCore::IDevice* device = plDevice())
            device->destroyTexture(id);
    id = 0;
}

bool plApiThread(Json::Value& result)
{
    if (Tarv::isApiThread())
        return true;
    Tarv::reportError(result, Tarv::LogError, "%s", kThreadError);
    return false;
}

bool plContains(const std::vector<uint64_t>& sorted, uint64_t id)
{
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

void plInsert(std::vector<uint64_t>& sorted, const std::vector<uint64_t>& ids)
{
    sorted.insert(sorted.end(), ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

void plRemove(std::vector<uint64_t>& sorted, const std::vector<uint64_t>& ids)
{
    for (uint64_t id : ids) {
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), id);
        if (it != sorted.end() && *it == id)
            sorted.erase(it);
    }
}

bool plFitsUInt64(const Json::Value& v)
{
    if (v.isUInt64())
        return true;
    return v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0 &&
           std::floor(v.asDouble()) == v.asDouble();
}

// The object ids of a command: an array of ids, {"ids": [...]}, or {"id": n}.
std::vector<uint64_t> readObjIds(const Json::Value& params, Json::Value& result)
{
    std::vector<uint64_t> ids;
    if (params.isArray()) {
        for (const Json::Value& v : params)
            if (plFitsUInt64(v))
                ids.push_back(v.asUInt64());
        return ids;
    }
    if (params.isObject()) {
        const Json::Value* list = Tarv::findMember(params, "ids");
        if (list && list->isArray())
            for (const Json::Value& v : *list)
                if (v.isInt64() || v.isUInt64())
                    ids.push_back(v.isUInt64() ? v.asUInt64() : static_cast<uint64_t>(v.asInt64()));
        if (ids.empty()) {
            int64_t id = -1;
            json_Int64_Opt(result, params, kLayerName, "readObjIds", "id", id);
            if (id >= 0)
                ids.push_back(static_cast<uint64_t>(id));
        }
    }
    return ids;
}

// "object-ids": only unsigned 64-bit values count.
std::vector<uint64_t> readObjectIdList(const Json::Value& params)
{
    std::vector<uint64_t> ids;
    const Json::Value* list = params.isObject() ? Tarv::findMember(params, "object-ids") : nullptr;
    if (list && list->isArray())
        for (const Json::Value& v : *list)
            if (plFitsUInt64(v))
                ids.push_back(v.asUInt64());
    return ids;
}

Json::Value plIdArray(const std::vector<uint64_t>& ids)
{
    Json::Value a(Json::arrayValue);
    for (uint64_t id : ids)
        a.append(Json::UInt64(id));
    return a;
}

Json::Value plBox(const float* lo, const float* hi)
{
    Json::Value box(Json::objectValue);
    for (int k = 0; k < 3; ++k) {
        box["min"].append(lo[k]);
        box["max"].append(hi[k]);
    }
    return box;
}

} // namespace

ParametricsLayer::ParametricsLayer(int32_t id) : IBaseLayer(id)
{
    layerInfo.layerId = id;
    prepareMaterials(descriptionMaterials);
}

ParametricsLayer::~ParametricsLayer()
{
    release();
}

Tarv::IBaseLayer* ParametricsLayer::create(int32_t id)
{
    return new ParametricsLayer(id);
}

bool ParametricsLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<ParametricsLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void ParametricsLayer::registerCommands()
{
    if (Tarv::RenderCore::IDevice* device = plDevice())
        smallMeshes = (device->getCaps() & Tarv::RenderCore::DeviceCaps::Direct3DFeature) != 0;
    commands_["configure"] = &ParametricsLayer::cmdConfigure;
    commands_["getBoundingBox"] = &ParametricsLayer::cmdGetBoundingBox;
    commands_["setMatrix"] = &ParametricsLayer::cmdSetMatrix;
    commands_["addToHighlight"] = &ParametricsLayer::cmdAddToHighlight;
    commands_["removeFromHighlight"] = &ParametricsLayer::cmdRemoveFromHighlight;
    commands_["clearHighlight"] = &ParametricsLayer::cmdClearHighlight;
    commands_["getHighlight"] = &ParametricsLayer::cmdGetHighlight;
    commands_["setHighlightColor"] = &ParametricsLayer::cmdSetHighlightColor;
    commands_["setSelectionColor"] = &ParametricsLayer::cmdSetSelectionColor;
    commands_["addToSelection"] = &ParametricsLayer::cmdAddToSelection;
    commands_["removeFromSelection"] = &ParametricsLayer::cmdRemoveFromSelection;
    commands_["clearSelection"] = &ParametricsLayer::cmdClearSelection;
    commands_["getSelection"] = &ParametricsLayer::cmdGetSelection;
    commands_["showObjects"] = &ParametricsLayer::cmdShowObjects;
    commands_["showAllObjects"] = &ParametricsLayer::cmdShowAllObjects;
    commands_["hideObjects"] = &ParametricsLayer::cmdHideObjects;
    commands_["getHiddenObjects"] = &ParametricsLayer::cmdGetHiddenObjects;
    commands_["setObjectIsolation"] = &ParametricsLayer::cmdSetObjectIsolation;
    commands_["getObjectIsolation"] = &ParametricsLayer::cmdGetObjectIsolation;
    commands_["defineMaterial"] = &ParametricsLayer::cmdDefineMaterial;
    commands_["updateDefinedMaterial"] = &ParametricsLayer::cmdUpdateDefinedMaterial;
    commands_["getDefinedMaterials"] = &ParametricsLayer::cmdGetDefinedMaterials;
    commands_["assignMaterialToObjects"] = &ParametricsLayer::cmdAssignMaterialToObjects;
    commands_["getAssignedMaterialToObjects"] = &ParametricsLayer::cmdGetAssignedMaterialToObjects;
    commands_["removeMaterialFromObjects"] = &ParametricsLayer::cmdRemoveMaterialFromObjects;
    commands_["removeAllMaterialsFromObjects"] = &ParametricsLayer::cmdRemoveAllMaterialsFromObjects;
    commands_["overrideBaseMaterials"] = &ParametricsLayer::cmdOverrideBaseMaterials;
    commands_["getOverrideBaseMaterial"] = &ParametricsLayer::cmdGetOverrideBaseMaterial;
    commands_["updateMaterial"] = &ParametricsLayer::cmdUpdateMaterial;
    commands_["getMaterials"] = &ParametricsLayer::cmdGetMaterials;
    commands_["getElementAtScreenPosition"] = &ParametricsLayer::cmdGetElementAtScreenPosition;
    commands_["setTessellationType"] = &ParametricsLayer::cmdSetTessellationType;
    commands_["setDynamicBatchData"] = &ParametricsLayer::cmdSetDynamicBatchData;
    commands_["add"] = &ParametricsLayer::cmdAdd;
    commands_["remove"] = &ParametricsLayer::cmdRemove;
    commands_["reload"] = &ParametricsLayer::cmdReload;
    commands_["resetLayerContent"] = &ParametricsLayer::cmdResetLayerContent;
    commands_["getLodScaleFactors"] = &ParametricsLayer::cmdGetLodScaleFactors;
    commands_["setStaticLodScaleFactor"] = &ParametricsLayer::cmdSetStaticLodScaleFactor;
    commands_["setPriorityThreshold"] = &ParametricsLayer::cmdSetPriorityThreshold;
    commands_["getFileVersion"] = &ParametricsLayer::cmdGetFileVersion;
    commands_["getMetas"] = &ParametricsLayer::cmdGetMetas;
    commands_["idFromString"] = &ParametricsLayer::cmdIdFromString;
    commands_["overrideObjectTransparency"] = &ParametricsLayer::cmdOverrideObjectTransparency;
    commands_["removeOverrideObjectTransparency"] = &ParametricsLayer::cmdRemoveOverrideObjectTransparency;
    commands_["getOverrideObjectTransparency"] = &ParametricsLayer::cmdGetOverrideObjectTransparency;
    commands_["overrideBaseTransparency"] = &ParametricsLayer::cmdOverrideBaseTransparency;
    commands_["getOverrideBaseTransparency"] = &ParametricsLayer::cmdGetOverrideBaseTransparency;
    commands_["stringFromId"] = &ParametricsLayer::cmdStringFromId;
    commands_["composeMatrix"] = &ParametricsLayer::cmdComposeMatrix;
    commands_["composeCamera"] = &ParametricsLayer::cmdComposeCamera;
    commands_["setLightParams"] = &ParametricsLayer::cmdSetLightParams;
    commands_["approximateCenterAndSize"] = &ParametricsLayer::cmdApproximateCenterAndSize;
    commands_["getBatchesForRenderId"] = &ParametricsLayer::cmdGetBatchesForRenderId;
}

void ParametricsLayer::markChanged()
{
    rangesDirty = true;
    if (mComposite)
        mComposite->markDirty();
}

// ---------------------------------------------------------------------------
// Loading, configuration, transform

bool ParametricsLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kLayerName, "configure", "continuous-rendering", continuousRendering);
    std::string shader;
    json_String_Opt(result, params, kLayerName, "configure", "shader-type", shader);
    if (shader == "Standard")
        shaderType = 0;
    else if (shader == "PBR")
        shaderType = 1;
    else if (!shader.empty())
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Unknown shader type: %s", shader.c_str());
    ignorePeerVerification = false;
    json_Bool_Opt(result, params, kLayerName, "configure", "ignore-peer-verification", ignorePeerVerification);
    json_String_Opt(result, params, kLayerName, "configure", "username", userName);
    json_String_Opt(result, params, kLayerName, "configure", "password", password);
    int64_t memory = int64_t(memoryMinimum);
    json_Int64_Opt(result, params, kLayerName, "configure", "gpu-scale-memory-min", memory);
    memoryMinimum = uint64_t(std::max<int64_t>(memory, 0));
    memory = int64_t(memoryMaximum);
    json_Int64_Opt(result, params, kLayerName, "configure", "gpu-scale-memory-max", memory);
    memoryMaximum = uint64_t(std::max<int64_t>(memory, 0));
    // The layer's projection; a configure without one removes it.
    std::string projectionName;
    json_String_Opt(result, params, kLayerName, "configure", "projection", projectionName);
    projection = projectionName.empty() ? nullptr : Convertion::getProjection(projectionName, true);
    // The level-of-detail table of the streamed model.
    const Json::Value* lods = Tarv::findMember(params, "lods");
    bool lodsAccepted = true;
    if (lods && lods->isArray()) {
        std::vector<LodLevel> table;
        for (const Json::Value& row : *lods) {
            if (!row.isObject())
                continue;
            LodLevel level;
            level.distance = float(row.get("distance", 0).isNumeric() ? row["distance"].asDouble() : 0);
            // The subdivision sizes every later tessellation: a count beyond
            // the bound would keep the loader threads (and a cancel waiting
            // for them) busy for minutes, so the whole table is refused.
            level.subdivision = 0;
            if (!json_Count_Opt(result, row, kLayerName, "configure", "sub-div", level.subdivision, 0,
                                kMaxLodSubdivision)) {
                lodsAccepted = false;
                break;
            }
            level.minArea = float(row.get("min-area", 0).isNumeric() ? row["min-area"].asDouble() : 0);
            table.push_back(level);
        }
        table.push_back(LodLevel());
        if (lodsAccepted && table != lodTable) {
            lodTable = table;
            for (const std::shared_ptr<LeafState>& slot : leafSlots)
                if (slot)
                    slot->releaseAll();
        }
    }
    std::string cull;
    json_String_Opt(result, params, kLayerName, "configure", "cull-mode", cull);
    if (!cull.empty())
        cullMode = (cull == "Front" || cull == "front") ? 1 : (cull == "Back" || cull == "back") ? 0 : 2;
    markChanged();
    return lodsAccepted;
}

bool ParametricsLayer::cmdSetMatrix(const Json::Value& params, Json::Value& result)
{
    // Element i of "matrix" goes into entry i of the column-major user
    // matrix; entries that the array does not give a number for keep theirs.
    double entries[16];
    std::copy(std::begin(userMatrix.m), std::end(userMatrix.m), entries);
    json_RealArray_Opt(result, params, kLayerName, "setMatrix", "matrix", entries, 16);
    if (!std::all_of(std::begin(entries), std::end(entries), [](double v) { return std::isfinite(v); })) {
        Tarv::reportError(result, Tarv::LogError,
                          "Parameter 'matrix' of the %s command setMatrix holds a value that is no number.",
                          kLayerName);
        return false;
    }
    std::copy(std::begin(entries), std::end(entries), std::begin(userMatrix.m));
    autoCenter = false;
    json_Bool_Opt(result, params, kLayerName, "setMatrix", "auto-center", autoCenter);
    updateMatrices();
    markChanged();
    return true;
}

bool ParametricsLayer::cmdSetTessellationType(const Json::Value& params, Json::Value& result)
{
    struct Key {
        const char* name;
        uint32_t bits;
    };
    static const Key keys[] = {{"pipe", 0x10000},    {"plane", 0x4},        {"cone", 0x1000020},
                               {"projection", 0x200}, {"Sweep", 0x400},      {"BSPSurface", 0x1000},
                               {"Sphere", 0x4000},   {"Torus", 0x8000},     {"Ruled", 0x80000},
                               {"PolyMesh", 0x100000}};
    const Json::Value* all = Tarv::findMember(params, "all");
    if (all && !all->isNull()) {
        bool on = false;
        if (!json_Bool(result, params, kLayerName, "setTessellationType", "all", on))
            return false;
        tessellationTypeMask = on ? 0xFFFFFFFFu : 0u;
    }
    for (const Key& k : keys) {
        const Json::Value* v = Tarv::findMember(params, k.name);
        if (!v || v->isNull())
            continue;
        bool on = false;
        if (!json_Bool(result, params, kLayerName, "setTessellationType", k.name, on))
            return false;
        if (on)
            tessellationTypeMask |= k.bits;
        else
            tessellationTypeMask &= ~k.bits;
    }
    return true;
}

// Reads the descriptions as the data file writer would and discards what it
// built: the layer draws only what its model's leaves hold, so a loaded
// layer is unchanged. A layer without leaf slots has no model to go with
// them and refuses.
bool ParametricsLayer::cmdSetDynamicBatchData(const Json::Value& params, Json::Value& result)
{
    if (!plApiThread(result))
        return false;
    if (leafSlots.empty()) {
        Tarv::reportError(result, Tarv::LogError, "%s", "ParametricsLayer empty");
        return false;
    }
    const Json::Value* types = Tarv::findMember(params, "g-types");
    if (types && types->isArray()) {
        SurfaceRecordWriter builder;
        try {
            builder.readJson(*types);
        } catch (const std::exception& e) {
            // A value of the wrong kind: the JSON library's conversion failed.
            Tarv::reportError(result, Tarv::LogError, "%s command setDynamicBatchData: surface description: %s",
                              kLayerName, e.what());
            return false;
        }
        // Joined into one description as a data file holds it, then dropped.
        builder.toBlob();
    }
    return true;
}

bool ParametricsLayer::cmdGetBoundingBox(const Json::Value& params, Json::Value& result)
{
    int64_t id = -1;
    json_Int64_Opt(result, params, kLayerName, "getBoundingBox", "id", id);
    if (id < 0) {
        // The streamed model: every leaf box of the tree; before the tree is
        // active an incomplete, empty box.
        double lo[3], hi[3];
        const bool complete = treeBounds(lo, hi);
        Tarv::resultMember(result, "complete") = complete;
        for (int k = 0; k < 3; ++k) {
            Tarv::resultMember(result, "min").append(lo[k]);
            Tarv::resultMember(result, "max").append(hi[k]);
        }
        return complete;
    }
    // The box of the transformed corners, over the loaded leaves (under the
    // tree's matrix) that hold the object.
    float lo[3] = {3.4e38f, 3.4e38f, 3.4e38f}, hi[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
    bool found = false;
    auto extend = [&](const float* box, const Matrix& m) {
        found = true;
        for (int c = 0; c < 8; ++c) {
            const double p[3] = {(c & 1) ? box[3] : box[0], (c & 2) ? box[4] : box[1], (c & 4) ? box[5] : box[2]};
            for (int r = 0; r < 3; ++r) {
                const float v = float(m.m[r] * p[0] + m.m[4 + r] * p[1] + m.m[8 + r] * p[2] + m.m[12 + r]);
                lo[r] = std::min(lo[r], v);
                hi[r] = std::max(hi[r], v);
            }
        }
    };
    auto objectIn = [&](const ModelGeometry& g, const Matrix& m) {
        const auto it = g.objectBounds.find(static_cast<uint64_t>(id));
        if (it != g.objectBounds.end())
            extend(it->second.data(), m);
    };
    if (treeActive())
        for (const std::shared_ptr<LeafState>& slot : leafSlots)
            if (slot && slot->current && slot->current->active() && slot->current->handler->geometry)
                objectIn(*slot->current->handler->geometry, tree->data.modelMatrix);
    if (!found)
        return false;
    Tarv::resultMember(result, "complete") = true;
    Tarv::resultMember(result, "aabb") = plBox(lo, hi);
    return true;
}

// ---------------------------------------------------------------------------
// Display state

namespace {

constexpr const char* kIsolationActive =
    "The object isolation mode is enabled. Hide/show of objects will not have any effect until the isolation mode "
    "is turned off.";

// The old form of an id command, a bare array: refused by the highlight
// commands, still read (with a warning) by the others.
void plArrayFormWarning(const char* command, bool refused)
{
    if (refused)
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The Parametrics layer command syntax '%s: [ .. ]' is invalid. Please put the ids in the "
                           "member array called 'ids' instead.",
                           command);
    else
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The Parametrics layer command syntax '%s: [ .. ]' is deprecated ( but still working ) as "
                           "of 2020.03. Please put the objects in the new member array called 'ids' instead.",
                           command);
}

} // namespace

bool ParametricsLayer::cmdHideObjects(const Json::Value& params, Json::Value& result)
{
    if (display.isolationMode)
        Tarv::printMessage(Tarv::LogWarning, nullptr, "%s", kIsolationActive);
    if (params.isArray())
        plArrayFormWarning("hideObjects", false);
    const std::vector<uint64_t> ids = readObjIds(params, result);
    if (ids.empty())
        return false;
    plInsert(display.hiddenIds, ids);
    markChanged();
    return true;
}

bool ParametricsLayer::cmdShowObjects(const Json::Value& params, Json::Value& result)
{
    if (display.isolationMode)
        Tarv::printMessage(Tarv::LogWarning, nullptr, "%s", kIsolationActive);
    if (params.isArray())
        plArrayFormWarning("showObjects", false);
    const std::vector<uint64_t> ids = readObjIds(params, result);
    if (ids.empty())
        return false;
    plRemove(display.hiddenIds, ids);
    markChanged();
    return true;
}

bool ParametricsLayer::cmdShowAllObjects(const Json::Value&, Json::Value&)
{
    if (display.isolationMode)
        Tarv::printMessage(Tarv::LogWarning, nullptr, "%s", kIsolationActive);
    display.hiddenIds.clear();
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetHiddenObjects(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "hidden-object-ids") = plIdArray(display.hiddenIds);
    return true;
}

bool ParametricsLayer::cmdSetObjectIsolation(const Json::Value& params, Json::Value& result)
{
    bool enable = false;
    display.isolationIds.clear();
    if (!json_Bool(result, params, kLayerName, "setObjectIsolation", "isolation-mode", enable))
        return false;
    display.isolationMode = enable;
    if (enable)
        display.isolationIds = readObjectIdList(params);
    std::sort(display.isolationIds.begin(), display.isolationIds.end());
    display.isolationIds.erase(std::unique(display.isolationIds.begin(), display.isolationIds.end()),
                               display.isolationIds.end());
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetObjectIsolation(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "isolation-mode") = display.isolationMode;
    Tarv::resultMember(result, "isolation-object-ids") = plIdArray(display.isolationIds);
    return true;
}

bool ParametricsLayer::cmdAddToSelection(const Json::Value& params, Json::Value& result)
{
    if (params.isArray())
        plArrayFormWarning("addToSelection", false);
    plInsert(display.selectionIds, readObjIds(params, result));
    markChanged();
    return !display.selectionIds.empty();
}

bool ParametricsLayer::cmdRemoveFromSelection(const Json::Value& params, Json::Value& result)
{
    if (display.selectionIds.empty())
        return false;
    if (params.isArray())
        plArrayFormWarning("removeFromSelection", false);
    plRemove(display.selectionIds, readObjIds(params, result));
    markChanged();
    return true;
}

bool ParametricsLayer::cmdClearSelection(const Json::Value&, Json::Value&)
{
    display.selectionIds.clear();
    markChanged();
    return true;
}

// The ids alone, as a bare array (nothing is answered when it is empty).
bool ParametricsLayer::cmdGetSelection(const Json::Value&, Json::Value& result)
{
    result = plIdArray(display.selectionIds);
    return true;
}

bool ParametricsLayer::cmdAddToHighlight(const Json::Value& params, Json::Value& result)
{
    if (params.isArray()) {
        plArrayFormWarning("addToHighlight", true);
        return false;
    }
    plInsert(display.highlightIds, readObjIds(params, result));
    markChanged();
    return !display.highlightIds.empty();
}

bool ParametricsLayer::cmdRemoveFromHighlight(const Json::Value& params, Json::Value& result)
{
    if (display.highlightIds.empty())
        return false;
    if (params.isArray()) {
        plArrayFormWarning("removeFromHighlight", true);
        return false;
    }
    plRemove(display.highlightIds, readObjIds(params, result));
    markChanged();
    return true;
}

bool ParametricsLayer::cmdClearHighlight(const Json::Value&, Json::Value&)
{
    display.highlightIds.clear();
    markChanged();
    return true;
}

bool ParametricsLayer::cmdGetHighlight(const Json::Value&, Json::Value& result)
{
    result = plIdArray(display.highlightIds);
    return true;
}

namespace {

// Reads colour A, colour B and the pulse rate of a colour command into the
// composite's render options; missing keys keep their values.
void plReadPulseColours(Json::Value& result, const Json::Value& params, const char* command, const char* keyA,
                        const char* keyB, const char* keyRate, Render::Vec4<float>& a, Render::Vec4<float>& b,
                        float& rate)
{
    for (Render::Vec4<float>* colour : {&a, &b}) {
        float v[4] = {colour->x, colour->y, colour->z, colour->w};
        json_Float4_Opt(result, params, kLayerName, command, colour == &a ? keyA : keyB, v);
        *colour = Render::Vec4<float>(v[0], v[1], v[2], v[3]);
    }
    json_Float_Opt(result, params, kLayerName, command, keyRate, rate);
}

} // namespace

// The colours are the composite's: every layer of it shares them.
bool ParametricsLayer::cmdSetHighlightColor(const Json::Value& params, Json::Value& result)
{
    if (!mComposite)
        return true;
    Render::RenderOptions& o = mComposite->getRenderOptions();
    plReadPulseColours(result, params, "setHighlightColor", "highlight-colorA", "highlight-colorB",
                       "highlight-pulse-rate", o.color133, o.color134, o.value135);
    mComposite->markDirty();
    return true;
}

bool ParametricsLayer::cmdSetSelectionColor(const Json::Value& params, Json::Value& result)
{
    if (!mComposite)
        return true;
    Render::RenderOptions& o = mComposite->getRenderOptions();
    plReadPulseColours(result, params, "setSelectionColor", "selection-colorA", "selection-colorB",
                       "selection-pulse-rate", o.color136, o.color137, o.value138);
    mComposite->markDirty();
    return true;
}

// ---------------------------------------------------------------------------
// GPU side

void ParametricsLayer::releaseDrawing(LeafDrawing& drawing)
{
    // The opaque mesh and lines own the buffers; the other six share them.
    for (Render::ParametricMeshPart& part : drawing.mesh.parts) {
        plDestroyBuffer(part.vertexBuffer);
        plDestroyBuffer(part.indexBuffer);
        plDestroyBuffer(part.selectionIds[0]);
        plDestroyBuffer(part.selectionIds[1]);
    }
    plDestroyBuffer(drawing.lines.buffers.vertexBuffer);
    plDestroyBuffer(drawing.lines.buffers.selectionIds[0]);
    plDestroyBuffer(drawing.lines.buffers.selectionIds[1]);
    drawing.mesh.parts.clear();
    drawing.transparentMesh.parts.clear();
    drawing.selectionMesh.parts.clear();
    drawing.transparentSelectionMesh.parts.clear();
    for (Render::RenderableParametricLines* l : {&drawing.lines, &drawing.transparentLines}) {
        l->buffers = Render::ParametricLineBuffers();
        l->ranges.clear();
    }
    for (Render::RenderableParametricSelectionLines* l : {&drawing.selectionLines, &drawing.transparentSelectionLines}) {
        l->buffers = Render::ParametricLineBuffers();
        l->ranges.clear();
    }
    drawing.lineRanges.clear();
    plDestroyTexture(drawing.paletteTexture);
    drawing.uploaded = false;
}

void ParametricsLayer::uploadDrawing(LeafDrawing& drawing, const Matrix& matrix)
{
    Tarv::RenderCore::IDevice* device = plDevice();
    if (!device || !drawing.geometry)
        return;
    releaseDrawing(drawing);
    const ModelGeometry& geometry = *drawing.geometry;
    const uint32_t selection = static_cast<uint32_t>(mSelectionIndex & 0xFF) << 24;
    layerInfo.layerId = mSelectionIndex & 0xFF;
    if (geometry.hasColourPalette()) {
        drawing.paletteTexture = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 256, 256,
                                                       Tarv::RenderCore::TextureFormat::RGBA8, 0, 0);
        if (drawing.paletteTexture != 0)
            device->uploadTexture(drawing.paletteTexture, 0, buildColourPalette(geometry.colourMap).data());
    }
    for (const MeshPart& src : geometry.parts) {
        Render::ParametricMeshPart part;
        part.vertexBuffer = device->createVertexBuffer(uint32_t(src.vertices.size() * sizeof(SurfaceVertex)),
                                                       src.vertices.data(), false);
        part.indexBuffer = device->createIndexBuffer(uint32_t(src.indices.size() * sizeof(uint16_t)),
                                                     src.indices.data(), false);
        std::vector<uint32_t> first(src.vertexObjects.size()), second(src.vertexObjects.size());
        for (size_t i = 0; i < src.vertexObjects.size(); ++i) {
            first[i] = selection | uint32_t(src.vertexObjects[i] & 0xFFFFFF);
            second[i] = uint32_t(src.vertexObjects[i] >> 24);
        }
        part.selectionIds[0] = device->createVertexBuffer(uint32_t(first.size() * 4), first.data(), false);
        part.selectionIds[1] = device->createVertexBuffer(uint32_t(second.size() * 4), second.data(), false);
        part.material.cullMode = cullMode;
        part.material.shaderType = Render::ShaderTypeName::parametricMesh;
        part.shaderType = Render::ShaderTypeName::parametricMesh;
        part.layerInfo = &layerInfo;
        part.materialTable = materials().materialMatrix;
        part.transformKey = -1;
        std::copy(src.boundsMin, src.boundsMin + 3, part.boundsMin);
        std::copy(src.boundsMax, src.boundsMax + 3, part.boundsMax);
        drawing.mesh.parts.push_back(part);
        // The transparent copy blends.
        part.material.blendMode = 1;
        drawing.transparentMesh.parts.push_back(part);
        Render::ParametricSelectionMeshPart selected;
        selected.indexBuffer = part.indexBuffer;
        selected.vertexBuffer = part.vertexBuffer;
        selected.selectionIds[0] = part.selectionIds[0];
        selected.selectionIds[1] = part.selectionIds[1];
        selected.material.cullMode = cullMode;
        selected.layerInfo = &layerInfo;
        selected.materialTable = materials().materialMatrix;
        drawing.selectionMesh.parts.push_back(selected);
        selected.material.blendMode = 1;
        drawing.transparentSelectionMesh.parts.push_back(selected);
    }
    drawing.mesh.materialTable = drawing.transparentMesh.materialTable = materials().materialMatrix;
    if (!geometry.lines.empty()) {
        Render::ParametricLineBuffers buffers;
        buffers.vertexBuffer = device->createVertexBuffer(uint32_t(geometry.lines.size() * sizeof(LineVertex)),
                                                          geometry.lines.data(), false);
        std::vector<uint32_t> first(geometry.lines.size(), selection), second(geometry.lines.size(), 0);
        for (size_t i = 0; i < geometry.lineObjects.size() && i < first.size(); ++i) {
            first[i] = selection | uint32_t(geometry.lineObjects[i] & 0xFFFFFF);
            second[i] = uint32_t(geometry.lineObjects[i] >> 24);
        }
        buffers.selectionIds[0] = device->createVertexBuffer(uint32_t(first.size() * 4), first.data(), false);
        buffers.selectionIds[1] = device->createVertexBuffer(uint32_t(second.size() * 4), second.data(), false);
        buffers.vertexCount = uint32_t(geometry.lines.size());
        buffers.materialTable = materials().materialMatrix;
        buffers.layerId = mSelectionIndex & 0xFF;
        drawing.lines.buffers = drawing.transparentLines.buffers = buffers;
        drawing.selectionLines.buffers = drawing.transparentSelectionLines.buffers = buffers;
        // Runs of whole segments of one object.
        const size_t count = geometry.lines.size() & ~size_t(1);
        for (size_t i = 0; i < count; i += 2) {
            const uint64_t id = i < geometry.lineObjects.size() ? geometry.lineObjects[i] & 0xFFFFFFFFFFFFull : 0;
            if (!drawing.lineRanges.empty() && drawing.lineRanges.back().objectId == id &&
                drawing.lineRanges.back().end == i) {
                drawing.lineRanges.back().end = uint32_t(i + 2);
                continue;
            }
            ObjectRange run;
            run.objectId = id;
            run.first = uint32_t(i);
            run.end = uint32_t(i + 2);
            drawing.lineRanges.push_back(run);
        }
    }
    drawing.setModelMatrix(matrix);
    drawing.setMaterialTable(materials().materialMatrix);
    drawing.uploaded = true;
    rebuildRangesOf(drawing);
}

const Material* ParametricsLayer::globalMaterial(int32_t index) const
{
    return index < 0 ? nullptr : materials().globalMaterial(size_t(index));
}

bool ParametricsLayer::isTransparentMaterial(int32_t index) const
{
    const Material* m = globalMaterial(index);
    return m && m->transparency > 0.05f;
}

ParametricsLayer::RangeLook ParametricsLayer::lookOf(uint64_t objectId, bool ownTransparent) const
{
    RangeLook look;
    const auto assigned = objectMaterialTable.find(objectId);
    if (assigned != objectMaterialTable.end()) {
        look.material = fileMaterialCount() + assigned->second;
        look.transparent = isTransparentMaterial(look.material);
        return look;
    }
    const auto it = std::lower_bound(objectTransparencies.begin(), objectTransparencies.end(),
                                     std::make_pair(objectId, -std::numeric_limits<float>::infinity()));
    if (it != objectTransparencies.end() && it->first == objectId) {
        look.opacity = 1 - std::min(1.0f, std::max(0.0f, it->second));
        look.transparent = look.opacity != 1.0f;
        return look;
    }
    if (baseMaterialOverrideEnabled) {
        look.material = fileMaterialCount() + baseMaterialOverridePosition;
        look.transparent = isTransparentMaterial(look.material);
        return look;
    }
    if (baseTransparencyOverride && baseTransparency >= 0) {
        look.opacity = 1 - std::min(1.0f, baseTransparency);
        look.transparent = look.opacity != 1.0f;
        return look;
    }
    look.transparent = ownTransparent;
    return look;
}

bool ParametricsLayer::isObjectDrawn(uint64_t id) const
{
    if (plContains(pickHidden, id))
        return false;
    if (display.isolationMode)
        return plContains(display.isolationIds, id);
    return !plContains(display.hiddenIds, id);
}

void ParametricsLayer::rebuildRangesOf(LeafDrawing& drawing)
{
    if (!drawing.geometry || !drawing.uploaded)
        return;
    const ModelGeometry& geometry = *drawing.geometry;
    // The global material index a vertex's material word names.
    // A leaf with its own palette has no material of its own in the model's
    // lists: its keys are colours.
    const bool palette = geometry.hasColourPalette();
    auto ownMaterial = [palette](uint32_t word) {
        return palette ? -1 : int32_t(word & 0xFF) + int32_t((word >> 8) & 0xFF) * 256;
    };
    for (auto* mesh : {&drawing.mesh, &drawing.transparentMesh})
        for (Render::ParametricMeshPart& part : mesh->parts)
            part.ranges.clear();
    for (auto* mesh : {&drawing.selectionMesh, &drawing.transparentSelectionMesh})
        for (Render::ParametricSelectionMeshPart& part : mesh->parts)
            part.ranges.clear();
    const size_t count = std::min(drawing.mesh.parts.size(), geometry.parts.size());
    for (size_t p = 0; p < count && p < drawing.transparentMesh.parts.size() &&
                       p < drawing.selectionMesh.parts.size() && p < drawing.transparentSelectionMesh.parts.size();
         ++p) {
        const MeshPart& src = geometry.parts[p];
        for (const ObjectRange& r : src.ranges) {
            if (r.first >= r.end || !isObjectDrawn(r.objectId))
                continue;
            bool ownTransparent = false;
            int32_t ownSlot = 0;
            // Palette colours are opaque and untextured.
            if (!palette && r.first < src.indices.size() && src.indices[r.first] < src.vertices.size()) {
                const int32_t own = ownMaterial(src.vertices[src.indices[r.first]].material);
                ownTransparent = isTransparentMaterial(own);
                ownSlot = textureSlotOf(own);
            }
            const int32_t state = selectionStateOf(plContains(display.highlightIds, r.objectId),
                                                   plContains(display.selectionIds, r.objectId));
            if (state >= 0) {
                Render::ParametricSelectionMeshPart& target = ownTransparent
                                                                  ? drawing.transparentSelectionMesh.parts[p]
                                                                  : drawing.selectionMesh.parts[p];
                addSelectionRange(target.ranges, {state, r.first, r.end});
                continue;
            }
            const RangeLook look = lookOf(r.objectId, ownTransparent);
            Render::ParametricDrawRange range;
            range.materialId = look.material;
            range.opacity = look.opacity;
            // An assigned or base material without a texture keeps the
            // texture of the object's own material.
            const int32_t lookSlot = look.material >= 0 ? textureSlotOf(look.material) : 0;
            range.textureIndex = lookSlot != 0 ? lookSlot : ownSlot;
            range.first = r.first;
            range.end = r.end;
            addMeshDrawRange((look.transparent ? drawing.transparentMesh : drawing.mesh).parts[p].ranges, range);
        }
    }
    for (auto* l : {&drawing.lines, &drawing.transparentLines})
        l->ranges.clear();
    for (auto* l : {&drawing.selectionLines, &drawing.transparentSelectionLines})
        l->ranges.clear();
    for (const ObjectRange& r : drawing.lineRanges) {
        if (r.first >= r.end || !isObjectDrawn(r.objectId))
            continue;
        const int32_t own = r.first < geometry.lines.size() ? ownMaterial(geometry.lines[r.first].material) : -1;
        const bool ownTransparent = isTransparentMaterial(own);
        // A line always takes the width of its own material, also when
        // another material is assigned; one pixel without a usable width.
        const Material* ownLine = globalMaterial(own);
        const float width = ownLine && ownLine->lineWidth > 0 ? ownLine->lineWidth : 1.0f;
        const int32_t state = selectionStateOf(plContains(display.highlightIds, r.objectId),
                                               plContains(display.selectionIds, r.objectId));
        if (state >= 0) {
            addSelectionLineRange((ownTransparent ? drawing.transparentSelectionLines : drawing.selectionLines).ranges,
                                  {state, width, r.first, r.end});
            continue;
        }
        const RangeLook look = lookOf(r.objectId, ownTransparent);
        addLineDrawRange((look.transparent ? drawing.transparentLines : drawing.lines).ranges,
                         {look.material, look.opacity, width, r.first, r.end});
    }
    auto meshReady = [](auto& mesh) {
        bool any = false;
        for (const auto& part : mesh.parts)
            any = any || !part.ranges.empty();
        if (any)
            mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
        else
            mesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    };
    meshReady(drawing.mesh);
    meshReady(drawing.transparentMesh);
    meshReady(drawing.selectionMesh);
    meshReady(drawing.transparentSelectionMesh);
    auto linesReady = [](auto& lines) {
        if (!lines.ranges.empty() && lines.buffers.vertexBuffer != 0)
            lines.stateFlags |= Tarv::IRender::Renderable::kReady;
        else
            lines.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    };
    linesReady(drawing.lines);
    linesReady(drawing.transparentLines);
    linesReady(drawing.selectionLines);
    linesReady(drawing.transparentSelectionLines);
}

void ParametricsLayer::rebuildDrawRanges()
{
    for (const std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot && slot->current && slot->current->drawing.uploaded)
            rebuildRangesOf(slot->current->drawing);
    rangesDirty = false;
}

bool ParametricsLayer::needsSecondSelectionPass() const
{
    auto wide = [](const std::shared_ptr<const ModelGeometry>& geometry) {
        if (geometry)
            for (const auto& entry : geometry->objectBounds)
                if (entry.first > 0xFFFFFF)
                    return true;
        return false;
    };
    for (const std::shared_ptr<LeafState>& slot : leafSlots)
        if (slot && slot->current && wide(slot->current->drawing.geometry))
            return true;
    return false;
}

bool ParametricsLayer::hideSelectionElements(const std::vector<uint64_t>& elementIds)
{
    std::vector<uint64_t> ids;
    for (uint64_t id : elementIds)
        ids.push_back(id & 0xFFFFFFFFFFFFull);
    plInsert(pickHidden, ids);
    rebuildDrawRanges();
    return !ids.empty();
}

void ParametricsLayer::restoreSelectionElements()
{
    pickHidden.clear();
    rebuildDrawRanges();
}

void ParametricsLayer::update(const Tarv::LayerUpdateArgs& args)
{
    bindMaterialMatrix();
    updateStreaming(args);
    bindMaterialMatrix();  // a reload may have brought another model's
    checkTextures();
    if (rangesDirty)
        rebuildDrawRanges();
}

void ParametricsLayer::render(const Tarv::LayerRenderArgs& args)
{
    const uint32_t passes =
        Render::RenderReason::NORMAL | Render::RenderReason::SELECTION | Render::RenderReason::SELECTIONPASS2;
    // The pulsing colours of selected, highlighted and both.
    Render::ParametricColour selected = {1, 0, 0, -1}, highlighted = {0, 1, 0, -1};
    bool pulses = false;
    if (mComposite) {
        const Render::RenderOptions& o = mComposite->getRenderOptions();
        const int64_t now = Foundation::Clock::nowMilliseconds();
        const float sa[4] = {o.color136.x, o.color136.y, o.color136.z, o.color136.w};
        const float sb[4] = {o.color137.x, o.color137.y, o.color137.z, o.color137.w};
        const float ha[4] = {o.color133.x, o.color133.y, o.color133.z, o.color133.w};
        const float hb[4] = {o.color134.x, o.color134.y, o.color134.z, o.color134.w};
        selected = pulseColour(sa, sb, o.value138, now);
        highlighted = pulseColour(ha, hb, o.value135, now);
        // Either kind keeps the composite drawing while its colours pulse.
        pulses = (o.value138 > 0 && !std::equal(sa, sa + 4, sb)) || (o.value135 > 0 && !std::equal(ha, ha + 4, hb));
    }
    Render::ParametricColour combined;
    for (size_t c = 0; c < 4; ++c)
        combined[c] = (selected[c] + highlighted[c]) / 2;
    const std::vector<Render::ParametricColour> pulseColours = {selected, highlighted, combined};
    // With depth peeling the transparency filter draws the see-through
    // surfaces layer by layer, in the right order whatever their sort.
    bool peeling = false;
    if (mComposite && mComposite->getRenderOptions().numDepthPeelPasses > 0)
        if (Tarv::RenderCore::IDevice* device = plDevice())
            peeling = (device->getCaps() & Tarv::RenderCore::DeviceCaps::DepthTextures) != 0;
    // The surfaces take part in every geometry pass (colour, depth, depth
    // and normals, shadow map, ids). Peeled see-through surfaces leave the
    // colour, depth and normal passes of the opaque scene to the peel layers
    // and draw their own normals and depth for the light and shadow passes
    // that run over each layer; unpeeled, they are drawn like the opaque
    // ones, blended.
    namespace Reason = Render::RenderReason;
    const uint32_t meshPasses = Tarv::IRender::Renderable::kDefaultReasons;
    const uint32_t peelPasses = Reason::TRANSPARENCY | Reason::TRANSPARENCYDEPTHNORMALPASS;
    const uint32_t opaquePasses = Reason::NORMAL | Reason::DEPTHPASS | Reason::DEPTHNORMALPASS;
    const uint32_t transparentPasses =
        peeling ? (meshPasses | peelPasses) & ~opaquePasses : (meshPasses | opaquePasses) & ~peelPasses;
    bool pulseShown = false;
    // Opaque geometry sorts front to back (-1/d), transparent back to front
    // (1/d); selected opaque objects come first, selected transparent ones
    // last.
    auto draw = [&](LeafDrawing& d, float distance) {
        d.setPulseColours(pulseColours);
        const float near = distance > 0 ? -1 / distance : -std::numeric_limits<float>::infinity();
        const float far = distance > 0 ? 1 / distance : std::numeric_limits<float>::infinity();
        struct Entry {
            Tarv::IRender::Renderable* renderable;
            float key;
            bool pulse;
        } entries[] = {{&d.lines, near, false},
                       {&d.transparentLines, far, false},
                       {&d.selectionLines, -123456.0f, true},
                       {&d.transparentSelectionLines, 123456.0f, true},
                       {&d.mesh, near, false},
                       {&d.transparentMesh, far, false},
                       {&d.selectionMesh, -123456.0f, true},
                       {&d.transparentSelectionMesh, 123456.0f, true}};
        d.mesh.shadingModel = d.transparentMesh.shadingModel = shaderType;
        for (const Entry& e : entries) {
            if (!e.renderable->isReady() || d.mesh.materialTable == 0)
                continue;
            e.renderable->renderReasonMask = e.renderable == &d.transparentMesh ? transparentPasses
                                             : e.renderable == &d.mesh            ? meshPasses
                                                                                  : passes;
            args.renderList.add(e.renderable, mId, e.key, 0);
            pulseShown = pulseShown || e.pulse;
        }
    };
    // Streamed leaves in view.
    if (tree)
        for (const std::shared_ptr<LeafState>& slot : leafSlots) {
            if (!slot || !slot->current || !slot->current->drawing.uploaded)
                continue;
            const std::shared_ptr<const ModelGeometry>& g = slot->current->drawing.geometry;
            float b[6];
            if (!g || !g->bounds(b))
                continue;
            std::array<double, 6> box = {b[0], b[1], b[2], b[3], b[4], b[5]};
            if (!isBoxVisible(box))
                continue;
            draw(slot->current->drawing, float(boxDistance(box, cameraInModel)));
        }
    if (exportMesh)
        args.renderList.add(exportMesh.get(), mId, 0.0f, 0);
    if (mComposite && (continuousRendering || (pulseShown && pulses)))
        mComposite->markDirty();
}

void ParametricsLayer::release()
{
    releaseLeaves();
    setExportMeshMode(0);
    descriptionMaterials.releaseMatrix();
    boundMaterialMatrix = 0;
    textureSlots.clear();
    layerInfo.baseColorTextures.clear();
    plDestroyTexture(whiteTexture);
}

} // namespace Parametrics
