#include "Model/GltfJson.h"

#include <json/reader.h>

#include <algorithm>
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
const char* sharedGltfMemberName(const char* s, size_t length)
{
    static const std::vector<std::string_view> sorted = [] {
        std::vector<std::string_view> names(std::begin(kGltfSharedMemberNames), std::end(kGltfSharedMemberNames));
        std::sort(names.begin(), names.end());
        return names;
    }();
    const std::string_view name(s, length);
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), name);
    return found != sorted.end() && *found == name ? found->data() : nullptr;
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
