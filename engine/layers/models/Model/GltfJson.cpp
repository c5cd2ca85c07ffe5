#include "Model/GltfJson.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Utils/JsonFastRead.h"

namespace ModelLoader {

namespace {

// The nesting jsoncpp is allowed; deeper text goes to jsoncpp, which refuses it.
constexpr size_t kGltfJsonStackLimit = 200;

// Member names that glTF documents use again and again. A member with one of
// these names refers to the name here instead of holding a copy of its own,
// which jsoncpp would otherwise allocate twice per member while inserting it.
const char* const kGltfSharedMemberNames[] = {
    "BATCHID", "COLOR_0", "JOINTS_0", "KHR_materials_pbrSpecularGlossiness", "KHR_materials_unlit",
    "KHR_texture_transform", "NORMAL", "POSITION", "TANGENT", "TEXCOORD_0", "TEXCOORD_1", "WEIGHTS_0", "_BATCHID",
    "accessors", "alphaCutoff", "alphaMode", "animations", "aspectRatio", "asset", "attributes", "baseColorFactor",
    "baseColorTexture", "buffer", "bufferView", "bufferViews", "buffers", "byteLength", "byteOffset", "byteStride",
    "camera", "cameras", "channels", "children", "componentType", "copyright", "count", "diffuseFactor",
    "diffuseTexture", "doubleSided", "emissiveFactor", "emissiveTexture", "extensions", "extensionsRequired",
    "extensionsUsed", "extras", "generator", "glossinessFactor", "images", "index", "indices", "input",
    "interpolation", "inverseBindMatrices", "joints", "magFilter", "material", "materials", "matrix", "max", "mesh",
    "meshes", "metallicFactor", "metallicRoughnessTexture", "mimeType", "min", "minFilter", "minVersion", "mode",
    "name", "node", "nodes", "normalTexture", "normalized", "occlusionTexture", "offset", "orthographic", "output",
    "path", "pbrMetallicRoughness", "perspective", "primitives", "rotation", "roughnessFactor", "sampler",
    "samplers", "scale", "scene", "scenes", "skeleton", "skin", "skins", "source", "sparse", "specularFactor",
    "specularGlossinessTexture", "strength", "target", "targets", "texCoord", "textures", "translation", "type",
    "uri", "version", "weights", "wrapS", "wrapT", "xmag", "yfov", "ymag", "zfar", "znear",
};

// The shared copy of a member name, null when the name is not one of them.
// Looked up in an open-addressed table keyed by a hash of the name's length
// and its first and last bytes, so that a name costs one or two comparisons.
class GltfSharedMemberNames {
public:
    GltfSharedMemberNames()
    {
        for (const char* name : kGltfSharedMemberNames) {
            const size_t length = std::strlen(name);
            size_t slot = hash(name, length);
            while (names_[slot])
                slot = (slot + 1) & kMask;
            names_[slot] = name;
            lengths_[slot] = static_cast<uint8_t>(length);
        }
    }
    const char* find(const char* s, size_t length) const
    {
        if (length == 0 || length > 255)
            return nullptr;
        for (size_t slot = hash(s, length);; slot = (slot + 1) & kMask) {
            const char* name = names_[slot];
            if (!name)
                return nullptr;
            if (lengths_[slot] == length && std::memcmp(name, s, length) == 0)
                return name;
        }
    }

private:
    // Twice as many slots as names, a power of two, so runs stay short and
    // every search meets an empty slot.
    static constexpr size_t kSlots = 512;
    static constexpr size_t kMask = kSlots - 1;
    static_assert(std::size(kGltfSharedMemberNames) * 2 <= kSlots, "the table needs free slots");
    static size_t hash(const char* s, size_t length)
    {
        const uint32_t first = static_cast<uint8_t>(s[0]);
        const uint32_t last = static_cast<uint8_t>(s[length - 1]);
        const uint32_t middle = static_cast<uint8_t>(s[length / 2]);
        return ((static_cast<uint32_t>(length) * 0x9E3779B1u) ^ (first * 0x85EBCA77u) ^ (last * 0xC2B2AE3Du) ^
                (middle * 0x27D4EB2Fu)) >> 23 & kMask;
    }
    const char* names_[kSlots] = {};
    uint8_t lengths_[kSlots] = {};
};

const char* sharedGltfMemberName(const char* s, size_t length)
{
    static const GltfSharedMemberNames table;
    return table.find(s, length);
}

bool parseWithJsoncpp(const char* begin, const char* end, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    // Bounded nesting: a hostile file cannot exhaust the stack.
    builder["stackLimit"] = static_cast<Json::UInt>(kGltfJsonStackLimit);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(begin, end, &root, nullptr);
}

} // namespace

bool parseGltfJson(const char* begin, const char* end, Json::Value& root)
{
    Utils::JsonFastReadSettings settings;
    settings.stackLimit = kGltfJsonStackLimit;
    settings.sharedMemberName = sharedGltfMemberName;
    if (Utils::readJsonFast(begin, end, root, settings))
        return true;
    root = Json::Value();
    return parseWithJsoncpp(begin, end, root);
}

} // namespace ModelLoader
