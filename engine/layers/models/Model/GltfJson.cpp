#include "Model/GltfJson.h"

#include <json/reader.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Builds the jsoncpp tree from the tokenizer's events. Integers get the
// types jsoncpp's own reader gives them: up to 2^63 - 1 and every negative
// number an int value, larger ones an unsigned value.
class GltfJsonTreeBuilder {
public:
    explicit GltfJsonTreeBuilder(Json::Value& root) : root_(root) {}

    bool Null() { return put(Json::Value()); }
    bool Bool(bool b) { return put(Json::Value(b)); }
    bool Int(int i) { return put(Json::Value(i)); }
    bool Uint(unsigned u) { return put(Json::Value(static_cast<Json::Int64>(u))); }
    bool Int64(int64_t i) { return put(Json::Value(static_cast<Json::Int64>(i))); }
    bool Uint64(uint64_t u)
    {
        return put(u <= static_cast<uint64_t>(Json::Value::maxLargestInt) ? Json::Value(static_cast<Json::Int64>(u))
                                                                           : Json::Value(static_cast<Json::UInt64>(u)));
    }
    bool Double(double d) { return put(Json::Value(d)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType length, bool) { return put(Json::Value(s, s + length)); }
    bool Key(const char* s, rapidjson::SizeType length, bool)
    {
        sharedKey_ = sharedGltfMemberName(s, length);
        if (!sharedKey_)
            key_.assign(s, length);
        return true;
    }
    bool StartObject() { return open(Json::objectValue); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Json::arrayValue); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    Json::Value* place(Json::Value&& v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        const Open& top = stack_.back();
        if (top.array)
            return &top.value->append(std::move(v));
        // A repeated name replaces the earlier value, as in jsoncpp. Neither
        // value has comments or offsets, so the payloads alone change places.
        Json::Value& slot =
            sharedKey_ ? (*top.value)[Json::StaticString(sharedKey_)] : (*top.value)[key_];
        slot.swapPayload(v);
        return &slot;
    }
    bool put(Json::Value&& v)
    {
        place(std::move(v));
        return true;
    }
    bool open(Json::ValueType type)
    {
        // jsoncpp refuses a value nested deeper than the limit (the document
        // itself at depth 1); a container at the limit is left to it, since
        // it takes one that stays empty.
        if (stack_.size() + 1 >= kGltfJsonStackLimit)
            return false;
        Json::Value* value = place(Json::Value(type));
        stack_.push_back({value, type == Json::arrayValue});
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        return true;
    }

    // An open container and whether it is an array.
    struct Open {
        Json::Value* value;
        bool array;
    };

    Json::Value& root_;
    std::vector<Open> stack_;
    std::string key_;
    const char* sharedKey_ = nullptr;  // the key's shared copy, when it has one
};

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
    {
        // Correctly rounded numbers (as the C library's conversion gives
        // jsoncpp), comments, and nothing read after the document's value:
        // jsoncpp's defaults. No recursion, so no stack to exhaust.
        constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseCommentsFlag |
                                    rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
        Json::Value tree;
        GltfJsonTreeBuilder builder(tree);
        rapidjson::MemoryStream stream(begin, static_cast<size_t>(end - begin));
        rapidjson::Reader reader;
        if (!reader.Parse<kFlags>(stream, builder).IsError()) {
            root.swap(tree);
            return true;
        }
    }
    root = Json::Value();
    return parseWithJsoncpp(begin, end, root);
}

} // namespace ModelLoader
