#include "DynamicMesh/DynamicMeshLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Frustum.h"
#include "RenderCore/IDevice.h"
#include "Resource/DataRequest.h"
#include "Resource/Texture.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace DynamicMesh {

namespace {

const char* const kMeshOwner = "DynamicMeshLayer";
const char* const kWrongThread =
    "The command must be called from the same thread that called Tarv::kTerra::initialize initially and has a "
    "current OpenGL rendering context.";
constexpr uint32_t kDefaultColor = 180u | (104u << 8) | (255u << 16) | (255u << 24);
constexpr double kUnbounded = std::numeric_limits<double>::max();

Tarv::RenderCore::IDevice* currentDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

void destroyBuffer(uint32_t& id)
{
    if (id != 0)
        if (Tarv::RenderCore::IDevice* device = currentDevice())
            device->destroyBuffer(id);
    id = 0;
}

bool apiThread(Json::Value& result)
{
    if (Tarv::isApiThread())
        return true;
    Tarv::reportError(result, Tarv::LogError, "%s", kWrongThread);
    return false;
}

// Numbers of a JSON array as floats; false when the value is no array or
// holds something else than numbers.
bool readFloats(const Json::Value* v, std::vector<float>& out)
{
    out.clear();
    if (!v || !v->isArray())
        return false;
    out.reserve(v->size());
    for (const Json::Value& e : *v) {
        if (!e.isNumeric())
            return false;
        out.push_back(e.asFloat());
    }
    return true;
}

// Integers in [0, limit] of an array node; messages name the node.
bool readIndexArray(const Json::Value& params, Json::Value& result, const char* key, uint64_t limit,
                    std::vector<uint32_t>& out, const char* rangeMessage)
{
    out.clear();
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || v->isNull())
        return true;
    if (!v->isArray()) {
        Tarv::reportError(result, Tarv::LogError, "The '%s' node must be an array.", key);
        return false;
    }
    out.reserve(v->size());
    for (const Json::Value& e : *v) {
        const bool integral = e.isIntegral() || (e.isDouble() && std::floor(e.asDouble()) == e.asDouble());
        if (!integral || e.asDouble() < 0 || e.asDouble() > static_cast<double>(limit)) {
            Tarv::reportError(result, Tarv::LogError, "%s", rangeMessage);
            return false;
        }
        out.push_back(static_cast<uint32_t>(e.asDouble()));
    }
    return true;
}

// The colour table of "colortable": arrays of 3 or 4 numbers in [0, 1].
std::vector<uint32_t> readColorTable(const Json::Value& params, Json::Value& result)
{
    std::vector<uint32_t> table;
    const Json::Value* v = Tarv::findMember(params, "colortable");
    if (!v || !v->isArray())
        return table;
    for (const Json::Value& c : *v) {
        if (!c.isArray() || (c.size() != 3 && c.size() != 4)) {
            Tarv::reportError(result, Tarv::LogError,
                              "Invalid color node. Must have be a 3 or 4 component array with floating point vales.");
            return {};
        }
        float rgba[4] = {0, 0, 0, 1};
        for (Json::ArrayIndex k = 0; k < c.size(); ++k) {
            if (!c[k].isNumeric() || c[k].asDouble() < 0.0 || c[k].asDouble() > 1.0) {
                Tarv::reportError(result, Tarv::LogError, "Invalid color value. Must be in [0.0, 1.0].");
                return {};
            }
            rgba[k] = c[k].asFloat();
        }
        uint32_t packed = 0;
        for (int k = 0; k < 4; ++k)
            packed |= static_cast<uint32_t>(rgba[k] * 255.0f) << (8 * k);
        table.push_back(packed);
    }
    return table;
}

// Per-vertex colours from the table and "colorindices"; false on a count or
// range error (reported).
bool readColors(const Json::Value& params, Json::Value& result, const std::vector<uint32_t>& table, size_t count,
                std::vector<uint32_t>& out, bool& given)
{
    given = false;
    const Json::Value* v = Tarv::findMember(params, "colorindices");
    if (!v || !v->isArray() || v->empty())
        return true;
    if (v->size() != count) {
        Tarv::reportError(result, Tarv::LogError, "The number of color indices and vertices must match.");
        return false;
    }
    out.resize(count);
    for (Json::ArrayIndex i = 0; i < v->size(); ++i) {
        const Json::Value& e = (*v)[i];
        if (!e.isIntegral() || e.asInt64() < 0 || static_cast<uint64_t>(e.asInt64()) >= table.size()) {
            Tarv::reportError(result, Tarv::LogError, "Invalid color index. Out of range.");
            return false;
        }
        out[i] = table[static_cast<size_t>(e.asInt64())];
    }
    given = true;
    return true;
}

// Element ids, one per vertex, 24 bits each (markSelection then puts the
// layer's selection index into the top byte).
bool readElementIds(const Json::Value& params, Json::Value& result, size_t count, std::vector<uint32_t>& out,
                    bool& given)
{
    given = false;
    std::vector<uint32_t> ids;
    if (!readIndexArray(params, result, "elementids", 16777215, ids,
                        "The values in 'elementids' are incorrect. They must be in the range [0, 16777215]."))
        return false;
    const Json::Value* v = Tarv::findMember(params, "elementids");
    if (!v || v->isNull())
        return true;
    if (ids.size() != count) {
        Tarv::reportError(result, Tarv::LogError, "The number of element ids and vertices must match.");
        return false;
    }
    out = std::move(ids);
    given = true;
    return true;
}

void markSelection(std::vector<uint32_t>& ids, int32_t selectionIndex)
{
    for (uint32_t& id : ids)
        id = (id & 0xFFFFFFu) | (static_cast<uint32_t>(selectionIndex & 0xFF) << 24);
}

struct ColoredVertex {
    uint32_t color;
    float x, y, z;
};
struct TexturedVertex {
    float u, v;
    float x, y, z;
};
static_assert(sizeof(ColoredVertex) == 16, "coloured vertices are 16 bytes");
static_assert(sizeof(TexturedVertex) == 20, "textured vertices are 20 bytes");

} // namespace

uint32_t packColor(const float color[4])
{
    uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) {
        float c = color[k];
        if (!(c <= 1.0f))
            c = 1.0f;
        if (c < 0.0f)
            c = 0.0f;
        packed |= static_cast<uint32_t>(c * 255.99f) << (8 * k);
    }
    return packed;
}

// ---------------------------------------------------------------------------
// Construction, commands

DynamicMeshLayer::DynamicMeshLayer(int32_t id) : IBaseLayer(id)
{
    for (int a = 0; a < 3; ++a) {
        localBox[a] = worldBox[a] = -kUnbounded;
        localBox[a + 3] = worldBox[a + 3] = kUnbounded;
    }
    mesh.renderableType = 2;
    edges.primitive = Render::RenderableLineCloud::Lines;
    points.primitive = Render::RenderableLineCloud::Points;
}

DynamicMeshLayer::~DynamicMeshLayer()
{
    release();
}

Tarv::IBaseLayer* DynamicMeshLayer::create(int32_t id)
{
    return new DynamicMeshLayer(id);
}

bool DynamicMeshLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<DynamicMeshLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void DynamicMeshLayer::registerCommands()
{
    commands_["configure"] = &DynamicMeshLayer::cmdConfigure;
    commands_["setMesh"] = &DynamicMeshLayer::cmdSetMesh;
    commands_["modifyVertexRange"] = &DynamicMeshLayer::cmdModifyVertexRange;
    commands_["requestTextureLoad"] = &DynamicMeshLayer::cmdRequestTextureLoad;
    commands_["requestMeshLoad"] = &DynamicMeshLayer::cmdRequestMeshLoad;
    commands_["requestMeshUpdate"] = &DynamicMeshLayer::cmdRequestMeshUpdate;
    commands_["setRenderOptions"] = &DynamicMeshLayer::cmdSetRenderOptions;
    commands_["setMatrix"] = &DynamicMeshLayer::cmdSetMatrix;
    mUpdateInterval = 10;
    mLastUpdate = 10;
    blend = false;
    cullMode = 2;
}

void DynamicMeshLayer::readEye(const Json::Value& params, Json::Value& result, const char* command)
{
    if (!Tarv::findMember(params, "eye"))
        return;
    std::string eye;
    json_String_Opt(result, params, kMeshOwner, command, "eye", eye);
    options.flags &= ~(Render::LineCloudOptions::LeftEye | Render::LineCloudOptions::RightEye);
    if (eye == "left")
        options.flags |= Render::LineCloudOptions::LeftEye;
    else if (eye == "right")
        options.flags |= Render::LineCloudOptions::RightEye;
}

void DynamicMeshLayer::readDeprecatedSize(const Json::Value& params, Json::Value& result, const char* command,
                                          const char* key, float& out, bool warn)
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v)
        return;
    if (warn)
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Layer 'DynamicMeshLayer' command '%s' option '%s' is deprecated ( but still working ), "
                           "please use the \"setRenderOptions\" command instead.",
                           command, key);
    double value = v->isNumeric() ? v->asDouble() : -1;
    if (!(value >= 0))
        value = 1.0;
    out = static_cast<float>(value);
}

bool DynamicMeshLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    if (!apiThread(result))
        return false;
    json_Bool_Opt(result, params, kMeshOwner, "configure", "continuous-rendering", continuousRendering);
    json_Bool_Opt(result, params, kMeshOwner, "configure", "overlay-rendering", overlayRendering);
    json_Int_Opt(result, params, kMeshOwner, "configure", "source-id", sourceId);
    readEye(params, result, "configure");
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool DynamicMeshLayer::readTexture(const Json::Value& node, Json::Value& result, TextureRecord& out)
{
    const char* c = "readTexture";
    if (!json_String(result, node, kMeshOwner, c, "name", out.name))
        return false;
    json_String_Opt(result, node, kMeshOwner, c, "url", out.url);
    bool mipMap = true, repeat = false, filtering = true, padNpot = false;
    json_Bool_Opt(result, node, kMeshOwner, "readTextureFlagsJson", "mip-map", mipMap);
    json_Bool_Opt(result, node, kMeshOwner, "readTextureFlagsJson", "repeat", repeat);
    json_Bool_Opt(result, node, kMeshOwner, "readTextureFlagsJson", "filtering", filtering);
    json_Bool_Opt(result, node, kMeshOwner, "readTextureFlagsJson", "pad-npot", padNpot);
    out.flags = 0;
    if (mipMap)
        out.flags |= 0x40;
    if (repeat)
        out.flags |= 0x8;
    if (!filtering)
        out.flags |= 0x2;
    if (padNpot && !repeat)
        out.flags |= 0x1;
    json_Bool_Opt(result, node, kMeshOwner, c, "projected", out.projected);
    const Json::Value* t = Tarv::findMember(node, "transform");
    if (t && t->isArray() && t->size() == 16) {
        json_RealArray_Opt(result, node, kMeshOwner, c, "transform", out.transform, 16);
    } else if (out.projected) {
        Tarv::printMessage(Tarv::LogWarning, "DynamicMesh::DynamicMeshLayer::readTexture()",
                           "Adding projected texture with no transform defined");
    }
    return true;
}

bool DynamicMeshLayer::readTextures(const Json::Value& params, Json::Value& result, std::vector<TextureRecord>& out,
                                    std::map<std::string, int32_t>& index)
{
    out.clear();
    index.clear();
    const Json::Value* v = Tarv::findMember(params, "textures");
    if (!v || v->isNull())
        return true;
    if (!v->isArray()) {
        Tarv::reportError(result, Tarv::LogError, "The 'textures' node must be an array.");
        return false;
    }
    if (v->size() < 1 || v->size() > 16) {
        Tarv::reportError(result, Tarv::LogError, "The number of textures must be in the range [1, 16].");
        return false;
    }
    for (Json::ArrayIndex i = 0; i < v->size(); ++i) {
        TextureRecord record;
        if (!readTexture((*v)[i], result, record))
            return false;
        if (index.count(record.name)) {
            Tarv::reportError(result, Tarv::LogError, "Each texture node must have a unique 'name' identifier.");
            return false;
        }
        index[record.name] = static_cast<int32_t>(i);
        out.push_back(std::move(record));
    }
    return true;
}

bool DynamicMeshLayer::cmdSetMesh(const Json::Value& params, Json::Value& result)
{
    if (!apiThread(result))
        return false;
    if (const Json::Value* box = Tarv::findMember(params, "aabb"))
        if (box->isArray() && box->size() == 6) {
            double b[6] = {0, 0, 0, 0, 0, 0};
            json_RealArray_Opt(result, params, kMeshOwner, "setMesh", "aabb", b, 6);
            setBox(b);
        }
    readDeprecatedSize(params, result, "setMesh", "linewidth", options.lineWidth, true);
    readDeprecatedSize(params, result, "setMesh", "pointsize", options.pointSize, true);
    const std::vector<uint32_t> table = readColorTable(params, result);
    std::vector<float> vertices, texcoords;
    if (!readFloats(Tarv::findMember(params, "vertices"), vertices) || vertices.empty()) {
        Tarv::reportError(result, Tarv::LogError, "'vertices' must be an non-empty array.");
        return false;
    }
    const size_t n = vertices.size() / 3;
    readFloats(Tarv::findMember(params, "texcoords"), texcoords);
    if (!texcoords.empty() && texcoords.size() / 2 != n) {
        Tarv::reportError(result, Tarv::LogError, "The number of texture coordinates and vertices must match.");
        return false;
    }
    std::vector<uint32_t> colors;
    bool colorsGiven = false;
    if (!readColors(params, result, table, n, colors, colorsGiven))
        return false;
    if (!colorsGiven)
        colors.assign(n, kDefaultColor);
    std::vector<uint32_t> triangles, lines, pointList;
    const uint64_t last = n == 0 ? 0 : n - 1;
    if (!readIndexArray(params, result, "triangleindices", last, triangles,
                        "The values in 'triangleindices' are incorrect. They must be in the range [0, numVertices-1].") ||
        !readIndexArray(params, result, "edgeindices", last, lines,
                        "The values in 'edgeindices' are incorrect. They must be in the range [0, numVertices-1].") ||
        !readIndexArray(params, result, "pointindices", last, pointList,
                        "The values in 'pointindices' are incorrect. They must be in the range [0, numVertices-1]."))
        return false;
    // Whole primitives only: a trailing partial triangle or edge would read
    // past the list on the device.
    triangles.resize(triangles.size() - triangles.size() % 3);
    lines.resize(lines.size() - lines.size() % 2);
    std::vector<uint32_t> ids;
    bool idsGiven = false;
    if (!readElementIds(params, result, n, ids, idsGiven))
        return false;
    if (idsGiven) {
        for (size_t e = 0; e + 1 < lines.size(); e += 2)
            if (ids[lines[e]] != ids[lines[e + 1]]) {
                Tarv::reportError(result, Tarv::LogError, "Edge number %zd has non-matching element ids %d and %d.",
                                  e / 2, static_cast<int>(ids[lines[e]]), static_cast<int>(ids[lines[e + 1]]));
                return false;
            }
        for (size_t t = 0; t + 2 < triangles.size(); t += 3)
            if (ids[triangles[t]] != ids[triangles[t + 1]] || ids[triangles[t]] != ids[triangles[t + 2]]) {
                Tarv::reportError(result, Tarv::LogError, "Triangle number %zd has non-matching element ids %d, %d, %d.",
                                  t / 3, static_cast<int>(ids[triangles[t]]), static_cast<int>(ids[triangles[t + 1]]),
                                  static_cast<int>(ids[triangles[t + 2]]));
                return false;
            }
        markSelection(ids, mSelectionIndex);
    }
    std::vector<TextureRecord> newTextures;
    std::map<std::string, int32_t> newIndex;
    if (!readTextures(params, result, newTextures, newIndex))
        return false;
    std::vector<uint32_t> textureIds32;
    std::vector<uint16_t> textureIds;
    const Json::Value* tid = Tarv::findMember(params, "triangletextureids");
    if (tid && !tid->isNull()) {
        if (!tid->isArray()) {
            Tarv::reportError(result, Tarv::LogError, "The 'triangletextureids' node must be an array.");
            return false;
        }
        if (!readIndexArray(params, result, "triangletextureids",
                            newTextures.empty() ? 0 : newTextures.size() - 1, textureIds32,
                            "The elements in 'triangletextures' must have values in the range [0, numTextures-1].") ||
            (newTextures.empty() && !textureIds32.empty())) {
            if (newTextures.empty() && !textureIds32.empty())
                Tarv::reportError(result, Tarv::LogError,
                                  "The elements in 'triangletextures' must have values in the range [0, numTextures-1].");
            return false;
        }
        textureIds.assign(textureIds32.begin(), textureIds32.end());
        if (texcoords.empty())
            texcoords.assign(n * 2, 0.0f);
    }
    setMeshData(vertices, texcoords, colors, textureIds, triangles, lines, pointList, std::move(newTextures),
                std::move(newIndex), idsGiven ? ids : std::vector<uint32_t>());
    for (const TextureRecord& record : textures)
        loadTexture(record);
    return true;
}

bool DynamicMeshLayer::cmdModifyVertexRange(const Json::Value& params, Json::Value& result)
{
    if (!apiThread(result))
        return false;
    int32_t offset = 0;
    if (!json_Int(result, params, kMeshOwner, "modifyVertexRange", "offset", offset))
        return false;
    std::vector<float> vertices, texcoords;
    if (!readFloats(Tarv::findMember(params, "vertices"), vertices) || vertices.empty()) {
        Tarv::reportError(result, Tarv::LogError, "'vertices' must be an array.");
        return false;
    }
    const size_t n = vertices.size() / 3;
    // The run must lie inside the mesh (and inside the kept colours).
    if (offset < 0 || static_cast<uint64_t>(offset) + n > vertexCount) {
        Tarv::reportError(result, Tarv::LogError,
                          "The vertex range [%d, %d) lies outside the mesh of %u vertices.", offset,
                          static_cast<int>(offset + static_cast<int64_t>(n)), vertexCount);
        return false;
    }
    readFloats(Tarv::findMember(params, "texcoords"), texcoords);
    if (!texcoords.empty() && texcoords.size() / 2 != n) {
        Tarv::reportError(result, Tarv::LogError, "The number of texture coordinates and vertices must match.");
        return false;
    }
    const std::vector<uint32_t> table = readColorTable(params, result);
    if (!table.empty()) {
        std::vector<uint32_t> colors;
        bool given = false;
        if (!readColors(params, result, table, n, colors, given))
            return false;
        if (given) {
            if (vertexColors.size() < static_cast<size_t>(offset) + n)
                vertexColors.resize(static_cast<size_t>(offset) + n, kDefaultColor);
            std::copy(colors.begin(), colors.end(), vertexColors.begin() + offset);
        }
    }
    std::vector<uint32_t> ids;
    bool idsGiven = false;
    if (!readElementIds(params, result, n, ids, idsGiven))
        return false;
    if (idsGiven)
        markSelection(ids, mSelectionIndex);
    updateVertexRange(static_cast<uint32_t>(offset), vertices, texcoords, idsGiven ? &ids : nullptr);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool DynamicMeshLayer::cmdRequestTextureLoad(const Json::Value& params, Json::Value& result)
{
    if (!apiThread(result))
        return false;
    TextureRecord record;
    if (!readTexture(params, result, record))
        return false;
    const auto it = textureIndex.find(record.name);
    if (it == textureIndex.end() || it->second < 0 || static_cast<size_t>(it->second) >= textures.size()) {
        Tarv::reportError(result, Tarv::LogError, "The texture 'name' is invalid.");
        return false;
    }
    // A new image for the record: the geometry and the record's own
    // projection stay.
    TextureRecord load = textures[static_cast<size_t>(it->second)];
    load.url = record.url;
    load.flags = record.flags;
    loadTexture(load);
    return true;
}

bool DynamicMeshLayer::readArrays(const Json::Value& params, Json::Value& result, const char* command, bool isUpdate)
{
    const Json::Value* arrays = Tarv::findMember(params, "arrays");
    if (!arrays || !arrays->isArray())
        return true;
    for (const Json::Value& entry : *arrays) {
        std::string name, url;
        if (!json_String(result, entry, kMeshOwner, command, "name", name))
            return false;
        json_String_Opt(result, entry, kMeshOwner, command, "url", url);
        requestArrayLoad(name, url, isUpdate);
    }
    return true;
}

bool DynamicMeshLayer::cmdRequestMeshLoad(const Json::Value& params, Json::Value& result)
{
    readDeprecatedSize(params, result, "requestMeshLoad", "linewidth", options.lineWidth, true);
    if (const Json::Value* box = Tarv::findMember(params, "aabb"))
        if (box->isArray() && box->size() == 6) {
            double b[6] = {0, 0, 0, 0, 0, 0};
            json_RealArray_Opt(result, params, kMeshOwner, "requestMeshLoad", "aabb", b, 6);
            setBox(b);
        }
    readDeprecatedSize(params, result, "requestMeshLoad", "pointsize", options.pointSize, true);
    if (Tarv::findMember(params, "textures")) {
        std::vector<TextureRecord> list;
        std::map<std::string, int32_t> index;
        if (!readTextures(params, result, list, index))
            return false;
        textures = std::move(list);
        textureIndex = std::move(index);
        for (const TextureRecord& record : textures)
            loadTexture(record);
    }
    if (!readArrays(params, result, "requestMeshLoad", false))
        return false;
    if (pendingLoads.count("coloredvertices") && pendingLoads.count("triangleindices"))
        coloredTrianglesMode = true;
    else if (pendingLoads.count("texturedvertices") && pendingLoads.count("triangleindices"))
        texturedMode = true;
    resetBuffersPending = true;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool DynamicMeshLayer::cmdRequestMeshUpdate(const Json::Value& params, Json::Value& result)
{
    if (!pendingUpdates.empty()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Arrays update is still pending");
        return false;
    }
    if (!Tarv::findMember(params, "arrays"))
        return true;
    if (!readArrays(params, result, "requestMeshUpdate", true))
        return false;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool DynamicMeshLayer::cmdSetRenderOptions(const Json::Value& params, Json::Value& result)
{
    const char* c = "setRenderOptions";
    json_FloatArray_Opt(result, params, kMeshOwner, c, "color-matrix", options.colorMatrix, 16);
    const auto flag = [&](const char* key, uint32_t bit, bool inverted) {
        if (!Tarv::findMember(params, key))
            return;
        bool on = (options.flags & bit) != 0;
        if (inverted)
            on = !on;
        json_Bool_Opt(result, params, kMeshOwner, c, key, on);
        if (inverted)
            on = !on;
        if (on)
            options.flags |= bit;
        else
            options.flags &= ~bit;
    };
    flag("ndvi", Render::LineCloudOptions::Ndvi, false);
    flag("nrg", Render::LineCloudOptions::Nrg, false);
    flag("use-alpha", Render::LineCloudOptions::IgnoreAlpha, true);
    flag("scale-alpha", Render::LineCloudOptions::ScaleAlpha, false);
    json_Float_Opt(result, params, kMeshOwner, c, "contrast", options.contrast);
    json_Float_Opt(result, params, kMeshOwner, c, "brightness", options.brightness);
    if (options.contrast != 1.0f || options.brightness != 0.0f)
        options.flags |= Render::LineCloudOptions::ContrastBrightness;
    else
        options.flags &= ~static_cast<uint32_t>(Render::LineCloudOptions::ContrastBrightness);
    readDeprecatedSize(params, result, c, "linewidth", options.lineWidth, false);
    readDeprecatedSize(params, result, c, "pointsize", options.pointSize, false);
    json_Bool_Opt(result, params, kMeshOwner, c, "size-in-pixels", options.sizeInPixels);
    if (Tarv::findMember(params, "min") && Tarv::findMember(params, "max")) {
        float mn[4] = {0, 0, 0, 0}, mx[4] = {1, 1, 1, 1};
        json_Float4_Opt(result, params, kMeshOwner, c, "min", mn);
        json_Float4_Opt(result, params, kMeshOwner, c, "max", mx);
        for (int k = 0; k < 4; ++k) {
            // An empty range keeps the identity rather than dividing by zero.
            const float range = mx[k] - mn[k];
            options.valueScale[k] = range != 0 ? 1.0f / range : 1.0f;
            options.valueOffset[k] = -mn[k] * options.valueScale[k];
        }
    } else {
        json_Float4_Opt(result, params, kMeshOwner, c, "scale", options.valueScale);
        json_Float4_Opt(result, params, kMeshOwner, c, "offset", options.valueOffset);
    }
    readEye(params, result, c);
    json_Bool_Opt(result, params, kMeshOwner, c, "color-transform", options.colorTransform);
    if (const Json::Value* table = Tarv::findMember(params, "color-table")) {
        options.colorTable.clear();
        if (table->isArray())
            for (Json::ArrayIndex i = 0; i + 3 < table->size(); i += 4) {
                float rgba[4];
                for (Json::ArrayIndex k = 0; k < 4; ++k)
                    rgba[k] = (*table)[i + k].isNumeric() ? (*table)[i + k].asFloat() : 0.0f;
                options.colorTable.push_back(packColor(rgba));
            }
        options.colorTableChanged = true;
        const size_t n = options.colorTable.size();
        if (n > 0)
            for (int k = 0; k < 4; ++k) {
                options.colorTableScale[k] = static_cast<float>(n - 1) / static_cast<float>(n);
                options.colorTableOffset[k] = 0.5f / static_cast<float>(n);
            }
    }
    json_Bool_Opt(result, params, kMeshOwner, c, "write-depth", writeDepth);
    json_Bool_Opt(result, params, kMeshOwner, c, "blend", blend);
    if (Tarv::findMember(params, "transform")) {
        Matrix m = transform;
        json_RealArray_Opt(result, params, kMeshOwner, c, "transform", m.m, 16);
        setTransform(m);
    }
    if (const Json::Value* type = Tarv::findMember(params, "point-type")) {
        const std::string text = type->isString() ? type->asString() : std::string("?");
        if (text == "GLPoint")
            options.pointType = 0;
        else if (text == "Disc")
            options.pointType = 1;
        else if (text == "Sphere")
            options.pointType = 2;
        else if (!text.empty()) {
            Tarv::reportError(result, Tarv::LogError, "Invalid 'point-type'. ");
            return false;
        }
    }
    if (Tarv::findMember(params, "cull-mode")) {
        std::string mode;
        if (!json_String(result, params, kMeshOwner, c, "cull-mode", mode))
            return false;
        cullMode = mode == "front" ? 1 : mode == "back" ? 0 : 2;
    }
    syncLineClouds();
    for (Render::MeshBatch& b : mesh.batches)
        applyMaterialState(b);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool DynamicMeshLayer::cmdSetMatrix(const Json::Value& params, Json::Value& result)
{
    Matrix m = transform;
    json_RealArray_Opt(result, params, kMeshOwner, "setMatrix", "matrix", m.m, 16);
    setTransform(m);
    return true;
}

// ---------------------------------------------------------------------------
// Box and transform

void DynamicMeshLayer::setBox(const double box[6])
{
    std::copy(box, box + 6, localBox);
    cullByBox = true;
    updateBoundingBox();
}

void DynamicMeshLayer::setTransform(const Matrix& matrix)
{
    transform = matrix;
    mesh.setModelMatrix(matrix);
    edges.modelMatrix = matrix;
    points.modelMatrix = matrix;
    updateBoundingBox();
}

void DynamicMeshLayer::updateBoundingBox()
{
    if (!cullByBox) {
        for (int a = 0; a < 3; ++a) {
            worldBox[a] = -kUnbounded;
            worldBox[a + 3] = kUnbounded;
        }
        return;
    }
    for (int a = 0; a < 3; ++a) {
        worldBox[a] = kUnbounded;
        worldBox[a + 3] = -kUnbounded;
    }
    const Matrix& m = transform;
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {localBox[(corner & 1) ? 3 : 0], localBox[(corner & 2) ? 4 : 1],
                             localBox[(corner & 4) ? 5 : 2]};
        for (int a = 0; a < 3; ++a) {
            const double v = m[a] * p[0] + m[4 + a] * p[1] + m[8 + a] * p[2] + m[12 + a];
            worldBox[a] = std::min(worldBox[a], v);
            worldBox[a + 3] = std::max(worldBox[a + 3], v);
        }
    }
}

bool DynamicMeshLayer::outOfView(const Foundation::Camera& camera) const
{
    if (!cullByBox)
        return false;
    Foundation::Frustum frustum;
    frustum.update(camera.viewProjection, camera.inverseViewProjection);
    const Foundation::AABB3<double> box({worldBox[0], worldBox[1], worldBox[2]}, {worldBox[3], worldBox[4], worldBox[5]});
    return !frustum.intersectsBox(box);
}

// ---------------------------------------------------------------------------
// Building

void DynamicMeshLayer::applyMaterialState(Render::MeshBatch& b) const
{
    b.material.blendMode = blend ? 1 : 0;
    b.material.depthWrite = writeDepth;
    b.material.cullMode = cullMode;
    b.material.flags &= ~(Render::MeshMaterial::FirstEyeOnly | Render::MeshMaterial::SecondEyeOnly);
    if (options.flags & Render::LineCloudOptions::LeftEye)
        b.material.flags |= Render::MeshMaterial::FirstEyeOnly;
    if (options.flags & Render::LineCloudOptions::RightEye)
        b.material.flags |= Render::MeshMaterial::SecondEyeOnly;
}

void DynamicMeshLayer::buildTexturedBatches(const std::vector<uint32_t>& indices, const std::vector<uint32_t>* ids)
{
    Tarv::RenderCore::IDevice* device = currentDevice();
    mesh.renderableType = 0;
    for (size_t i = 0; i < textures.size(); ++i) {
        std::vector<uint32_t> own;
        const size_t triangles = indices.size() / 3;
        for (size_t t = 0; t < triangles; ++t)
            if (!ids || (t < ids->size() && (*ids)[t] == i))
                own.insert(own.end(), indices.begin() + 3 * t, indices.begin() + 3 * t + 3);
        Render::MeshBatch batch;
        batch.projectTexture = textures[i].projected ? 1 : 0;
        for (int k = 0; k < 16; ++k)
            batch.textureMatrix[k] = static_cast<float>(textures[i].transform[k]);
        batch.vertexBuffers[0] = texturedVertexBuffer;
        batch.vertexBuffers[1] = elementIdBuffer;
        batch.streamStrides[0] = 20;
        batch.indexType = 2;
        if (device && !own.empty())
            batch.indexBuffer =
                device->createIndexBuffer(static_cast<uint32_t>(own.size() * 4), own.data(), false);
        batch.count = batch.indexBuffer ? static_cast<uint32_t>(own.size()) : 0;
        batch.vertexEnd = vertexCount;
        applyMaterialState(batch);
        mesh.batches.push_back(batch);
    }
    refreshTextureBatches();
}

void DynamicMeshLayer::buildColoredBatch(const std::vector<uint32_t>& indices)
{
    Tarv::RenderCore::IDevice* device = currentDevice();
    mesh.renderableType = 2;
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = coloredVertexBuffer;
    batch.vertexBuffers[1] = elementIdBuffer;
    batch.streamStrides[0] = 16;
    batch.indexType = 2;
    if (device && !indices.empty())
        batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 4), indices.data(), false);
    batch.count = batch.indexBuffer ? static_cast<uint32_t>(indices.size()) : 0;
    batch.vertexEnd = vertexCount;
    applyMaterialState(batch);
    mesh.batches.push_back(batch);
}

void DynamicMeshLayer::setMeshData(const std::vector<float>& vertices, const std::vector<float>& texcoords,
                                   const std::vector<uint32_t>& colors, const std::vector<uint16_t>& triangleTextureIds,
                                   const std::vector<uint32_t>& triangleIndices,
                                   const std::vector<uint32_t>& edgeIndices,
                                   const std::vector<uint32_t>& pointIndices, std::vector<TextureRecord> newTextures,
                                   std::map<std::string, int32_t> newTextureIndex,
                                   const std::vector<uint32_t>& elementIds)
{
    release();
    vertexCount = static_cast<uint32_t>(vertices.size() / 3);
    if (vertexCount == 0) {
        Tarv::printMessage(Tarv::LogError, kMeshOwner, "no vertices");
        return;
    }
    vertexColors = colors;
    vertexColors.resize(vertexCount, kDefaultColor);
    textures = std::move(newTextures);
    textureIndex = std::move(newTextureIndex);
    texturedMode = !triangleIndices.empty() && !triangleTextureIds.empty();
    coloredTrianglesMode = !triangleIndices.empty() && !texturedMode;
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (!elementIds.empty() && device)
        elementIdBuffer =
            device->createVertexBuffer(static_cast<uint32_t>(elementIds.size() * 4), elementIds.data(), false);
    mesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    if (texturedMode) {
        std::vector<TexturedVertex> tv(vertexCount);
        for (uint32_t i = 0; i < vertexCount; ++i)
            tv[i] = {2 * i + 1 < texcoords.size() ? texcoords[2 * i] : 0.0f,
                     2 * i + 1 < texcoords.size() ? texcoords[2 * i + 1] : 0.0f, vertices[3 * i], vertices[3 * i + 1],
                     vertices[3 * i + 2]};
        if (device)
            texturedVertexBuffer =
                device->createVertexBuffer(static_cast<uint32_t>(tv.size() * sizeof(TexturedVertex)), tv.data(), false);
        const std::vector<uint32_t> ids(triangleTextureIds.begin(), triangleTextureIds.end());
        buildTexturedBatches(triangleIndices, &ids);
    }
    if (coloredTrianglesMode || !edgeIndices.empty() || !pointIndices.empty()) {
        std::vector<ColoredVertex> cv(vertexCount);
        for (uint32_t i = 0; i < vertexCount; ++i)
            cv[i] = {vertexColors[i], vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]};
        if (device)
            coloredVertexBuffer =
                device->createVertexBuffer(static_cast<uint32_t>(cv.size() * sizeof(ColoredVertex)), cv.data(), true);
    }
    if (coloredTrianglesMode) {
        buildColoredBatch(triangleIndices);
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    edges.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    if (!edgeIndices.empty() && device) {
        edges.indexBuffer =
            device->createIndexBuffer(static_cast<uint32_t>(edgeIndices.size() * 4), edgeIndices.data(), false);
        edges.indexCount = static_cast<uint32_t>(edgeIndices.size());
        edges.vertexBuffer = coloredVertexBuffer;
        edges.elementIdBuffer = elementIdBuffer;
        edges.vertexCount = vertexCount;
        edges.vertexArrayType = 0;
        edges.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    points.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    if (!pointIndices.empty() && device) {
        points.indexBuffer =
            device->createIndexBuffer(static_cast<uint32_t>(pointIndices.size() * 4), pointIndices.data(), false);
        points.indexCount = static_cast<uint32_t>(pointIndices.size());
        points.vertexBuffer = coloredVertexBuffer;
        points.elementIdBuffer = elementIdBuffer;
        points.vertexCount = vertexCount;
        points.vertexArrayType = 0;
        points.stateFlags |= Tarv::IRender::Renderable::kReady;
    }
    setTransform(transform);
    syncLineClouds();
}

void DynamicMeshLayer::updateVertexRange(uint32_t offset, const std::vector<float>& vertices,
                                         const std::vector<float>& texcoords, const std::vector<uint32_t>* elementIds)
{
    const uint32_t count = static_cast<uint32_t>(vertices.size() / 3);
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (!device || count == 0)
        return;
    if (texturedMode && !mesh.batches.empty() && texturedVertexBuffer) {
        std::vector<TexturedVertex> tv(count);
        for (uint32_t i = 0; i < count; ++i)
            tv[i] = {2 * i + 1 < texcoords.size() ? texcoords[2 * i] : 0.0f,
                     2 * i + 1 < texcoords.size() ? texcoords[2 * i + 1] : 0.0f, vertices[3 * i], vertices[3 * i + 1],
                     vertices[3 * i + 2]};
        device->updateBuffer(texturedVertexBuffer, offset * 20, count * 20, tv.data());
    }
    if (!coloredTrianglesMode && !edges.isReady() && !points.isReady())
        return;
    if (coloredVertexBuffer) {
        std::vector<ColoredVertex> cv(count);
        for (uint32_t i = 0; i < count; ++i)
            cv[i] = {offset + i < vertexColors.size() ? vertexColors[offset + i] : kDefaultColor, vertices[3 * i],
                     vertices[3 * i + 1], vertices[3 * i + 2]};
        device->updateBuffer(coloredVertexBuffer, offset * 16, count * 16, cv.data());
    }
    if (elementIds && elementIdBuffer)
        device->updateBuffer(elementIdBuffer, offset * 4, count * 4, elementIds->data());
}

// ---------------------------------------------------------------------------
// Textures and colour table

void DynamicMeshLayer::loadTexture(const TextureRecord& record)
{
    const auto it = textureIndex.find(record.name);
    if (it == textureIndex.end())
        return;
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    Resource::Request request;
    if (record.url.empty()) {
        auto data = std::make_shared<Tarv::DataRequest>(record.name);
        data->type = 1;
        data->sourceId = sourceId;
        data->ownerId = mComposite ? mComposite->getContextId() : -1;
        data->layerId = mId;
        request.url = record.name;
        request.userData = data;
    } else {
        request.url = record.url;
    }
    auto texture = std::make_shared<Render::TextureResource>(owner, request, 0, static_cast<int32_t>(record.flags));
    if (texture->data) {
        const bool hidden = mComposite && outOfView(mComposite->camera);
        texture->data->priority = hidden ? 1.0f : 10000000.0f;
    }
    texture->request();
    pendingTextures[it->second] = std::move(texture);
}

void DynamicMeshLayer::refreshTextureBatches()
{
    for (size_t j = 0; j < textures.size() && j < mesh.batches.size(); ++j) {
        const TextureRecord& record = textures[j];
        if (!record.texture || !record.texture->data)
            continue;
        Render::TextureResourceData& data = *record.texture->data;
        const bool active = data.getState() == Resource::Handler::Active;
        Render::MeshBatch& batch = mesh.batches[j];
        batch.diffuseTexture = active ? data.textureId : 0;
        for (int k = 0; k < 16; ++k)
            batch.textureMatrix[k] = static_cast<float>(record.transform[k]);
        if (active && data.padToPowerOfTwo && data.expectedWidth > 0 && data.expectedHeight > 0 &&
            data.image.width > 0 && data.image.height > 0) {
            const float sx = static_cast<float>(data.expectedWidth) / static_cast<float>(data.image.width);
            const float sy = static_cast<float>(data.expectedHeight) / static_cast<float>(data.image.height);
            for (int r = 0; r < 4; ++r) {
                batch.textureMatrix[r] *= sx;
                batch.textureMatrix[4 + r] *= sy;
            }
        }
    }
}

void DynamicMeshLayer::uploadColorTable()
{
    if (!options.colorTableChanged)
        return;
    options.colorTableChanged = false;
    const size_t n = options.colorTable.size();
    if (n == 0)
        return;
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (!device)
        return;
    if (!colorTableTexture) {
        const uint32_t id = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, static_cast<int32_t>(n), 1,
                                                  Tarv::RenderCore::TextureFormat::RGBA8, 1, 0);
        colorTableTexture = std::make_shared<Render::TextureResource>(mComposite ? mComposite->getId() : -1, id);
    }
    const uint32_t id = colorTableTexture->data ? colorTableTexture->data->textureId : 0;
    options.colorTableTexture = id;
    if (id == 0)
        return;
    device->resizeTexture(id, static_cast<int32_t>(n), 1);
    device->uploadTexture(id, 0, options.colorTable.data());
}

void DynamicMeshLayer::syncLineClouds()
{
    for (Render::RenderableLineCloud* cloud : {&edges, &points}) {
        cloud->options = options;
        cloud->blend = blend;
        cloud->depthWrite = writeDepth;
    }
}

// ---------------------------------------------------------------------------
// Frame

void DynamicMeshLayer::update(const Tarv::LayerUpdateArgs& args)
{
    if (outOfView(args.camera))
        return;
    for (auto it = pendingTextures.begin(); it != pendingTextures.end();) {
        const auto& texture = it->second;
        if (texture && texture->data && texture->data->getState() == Resource::Handler::Active) {
            if (it->first >= 0 && static_cast<size_t>(it->first) < textures.size())
                textures[static_cast<size_t>(it->first)].texture = texture;
            it = pendingTextures.erase(it);
        } else {
            ++it;
        }
    }
    refreshTextureBatches();
    if (pendingTextures.empty() && !mesh.batches.empty())
        mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    uploadColorTable();
    std::string applied;
    if (applyPendingArrays(applied) && mComposite) {
        Json::Value event(Json::objectValue);
        event["action"] = "loadingInformation";
        event["loadingComplete"]["name"] = applied;
        event["loadingComplete"]["id"] = mId;
        mComposite->sendCallback(event);
    }
}

void DynamicMeshLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (outOfView(args.camera))
        return;
    if (loading && !resetBuffersPending)
        return;  // a mesh half way through its arrays is never shown
    const uint32_t selection = Render::RenderReason::SELECTION;
    if (mesh.isReady() && !mesh.batches.empty()) {
        uint32_t pass = Render::RenderReason::NORMAL;
        if (overlayRendering)
            pass = Render::RenderReason::SCREENSPACEOVERLAY;
        else if (mComposite && mComposite->getRenderOptions().numDepthPeelPasses > 0)
            pass = Render::RenderReason::TRANSPARENCY;
        mesh.renderReasonMask = selection | pass;
        args.renderList.add(&mesh, mId, 1.0f, 0);
    }
    for (Render::RenderableLineCloud* cloud : {&edges, &points}) {
        if (!cloud->isReady())
            continue;
        cloud->renderReasonMask =
            selection | (overlayRendering ? Render::RenderReason::SCREENSPACEOVERLAY : Render::RenderReason::NORMAL);
        cloud->options = options;
        args.renderList.add(cloud, mId, 1.0f, 0);
    }
    if (continuousRendering && mComposite)
        mComposite->markDirty();
}

void DynamicMeshLayer::releaseBuffers()
{
    if (coloredVertexBuffer != elementIdBuffer)
        destroyBuffer(coloredVertexBuffer);
    if (alphaBuffer != elementIdBuffer)
        destroyBuffer(alphaBuffer);
    coloredVertexBuffer = alphaBuffer = 0;
    for (Render::RenderableLineCloud* cloud : {&edges, &points}) {
        cloud->vertexBuffer = 0;
        cloud->alphaBuffer = 0;
        cloud->elementIdBuffer = 0;
        cloud->stateFlags &= ~Tarv::IRender::Renderable::kReady;
        destroyBuffer(cloud->indexBuffer);
        cloud->indexCount = 0;
    }
    destroyBuffer(elementIdBuffer);
    destroyBuffer(texturedVertexBuffer);
    for (Render::MeshBatch& b : mesh.batches)
        destroyBuffer(b.indexBuffer);
    mesh.batches.clear();
    mesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
}

void DynamicMeshLayer::release()
{
    releaseBuffers();
    textures.clear();
    textureIndex.clear();
}

} // namespace DynamicMesh
