#include "Model/GltfJson.h"

#include <json/reader.h>
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

using GltfJsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>>;

// Hands the tokenizer's events on to the document that builds the values,
// with every number jsoncpp's way: an integer past 64 bits, a fraction or an
// exponent is decoded again from its text (the tokenizer's own conversion
// goes wrong for some texts), where it lies: it ends where the tokenizer
// stands and starts after the last byte before it that cannot belong to a
// number.
class GltfTreeEvents {
public:
    GltfTreeEvents(GltfJsonDocument& document, const rapidjson::MemoryStream& stream)
        : document_(document), stream_(stream)
    {
    }

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t u) { return document_.Uint64(u); }
    bool Double(double)
    {
        const char* stop = stream_.src_;
        const char* start = stop;
        while (start != stream_.begin_ && Utils::isJsonFastNumberByte(start[-1]))
            --start;
        Utils::JsonFastNumber n;
        if (start == stop || !Utils::decodeJsonFastNumber(start, stop, n))
            return false;
        switch (n.kind) {
        case Utils::JsonFastNumber::Int: return document_.Int64(n.i);
        case Utils::JsonFastNumber::Uint: return document_.Uint64(n.u);
        case Utils::JsonFastNumber::Real: return document_.Double(n.d);
        }
        return false;
    }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    // The tokenizer reuses its buffer: the document keeps a copy.
    bool String(const char* s, rapidjson::SizeType length, bool) { return document_.String(s, length, true); }
    bool Key(const char* s, rapidjson::SizeType length, bool) { return document_.Key(s, length, true); }
    bool StartObject() { return open() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return open() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth_;
        return document_.EndArray(elements);
    }

private:
    // The nesting jsoncpp allows: it refuses a value nested deeper than the
    // limit (the document itself at depth 1); a container at the limit is
    // left to it, since it takes one that stays empty.
    bool open()
    {
        if (depth_ + 1 >= kGltfJsonStackLimit)
            return false;
        ++depth_;
        return true;
    }

    GltfJsonDocument& document_;
    const rapidjson::MemoryStream& stream_;  // the text, read on by the tokenizer
    size_t depth_ = 0;
};

// As in Utils::readJsonFast: no comments, nothing read after the value, no
// recursion.
constexpr unsigned kGltfTreeParseFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;

// Reads the text into the document through the events above.
struct GltfTreeTokenizer {
    rapidjson::MemoryStream& stream;
    bool parsed = false;

    bool operator()(GltfJsonDocument& document)
    {
        GltfTreeEvents events(document, stream);
        rapidjson::Reader reader;
        parsed = !reader.Parse<kGltfTreeParseFlags>(stream, events).IsError();
        return parsed;
    }
};

// Whether the name a precedes the name b as jsoncpp orders the members of an
// object: by their bytes, a shorter name before a longer one it begins.
bool gltfNameBefore(const GltfJsonValue& a, const GltfJsonValue& b)
{
    const size_t la = a.GetStringLength(), lb = b.GetStringLength();
    const int c = std::memcmp(a.GetString(), b.GetString(), std::min(la, lb));
    return c < 0 || (c == 0 && la < lb);
}

// Gives every object of the tree its members as jsoncpp's map holds them:
// in the order of their names, the value given last for a repeated name.
// Objects already in order (most are short) only have their names compared.
// The recursion is as deep as the nesting the tokenizer allows.
void gltfOrderMembers(GltfJsonValue& v, std::vector<uint32_t>& order)
{
    if (v.IsArray()) {
        for (GltfJsonValue& e : v.GetArray())
            gltfOrderMembers(e, order);
        return;
    }
    if (!v.IsObject())
        return;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
        gltfOrderMembers(it->value, order);
    const auto first = v.MemberBegin();
    const size_t count = v.MemberCount();
    bool ordered = true;
    for (size_t k = 1; k < count && ordered; ++k)
        ordered = gltfNameBefore(first[k - 1].name, first[k].name);
    if (ordered)
        return;
    order.resize(count);
    for (size_t k = 0; k < count; ++k)
        order[k] = static_cast<uint32_t>(k);
    std::stable_sort(order.begin(), order.end(),
                     [first](uint32_t a, uint32_t b) { return gltfNameBefore(first[a].name, first[b].name); });
    std::vector<GltfJsonValue> names(count), values(count);
    for (size_t k = 0; k < count; ++k) {
        names[k] = first[k].name;  // moves
        values[k] = first[k].value;
    }
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
        // Of a run of one name, only its last (the value given last) stays.
        const bool repeated = k + 1 < count && !gltfNameBefore(names[order[k]], names[order[k + 1]]);
        if (repeated)
            continue;
        first[kept].name = names[order[k]];
        first[kept].value = values[order[k]];
        ++kept;
    }
    if (kept < count)
        v.EraseMember(first + static_cast<ptrdiff_t>(kept), v.MemberEnd());
}

bool readGltfTreeFast(const char* begin, const char* end, GltfJsonTree& tree)
{
    rapidjson::MemoryStream stream(begin, static_cast<size_t>(end - begin));
    GltfJsonDocument document(&tree.pool);
    GltfTreeTokenizer tokenizer{stream};
    document.Populate(tokenizer);
    if (!tokenizer.parsed)
        return false;
    // A document that is a number with a leading zero ("01") ends after the
    // zero here, while jsoncpp reads on through the digits.
    const size_t after = stream.Tell();
    if (document.IsNumber() && after < stream.size_ && begin[after] >= '0' && begin[after] <= '9')
        return false;
    std::vector<uint32_t> order;
    gltfOrderMembers(document, order);
    tree.root.Swap(document);
    return true;
}

GltfJsonValue gltfValueFromJson(const Json::Value& v, rapidjson::MemoryPoolAllocator<>& pool)
{
    switch (v.type()) {
    case Json::nullValue: return GltfJsonValue();
    case Json::booleanValue: return GltfJsonValue(v.asBool());
    case Json::intValue: return GltfJsonValue(static_cast<int64_t>(v.asInt64()));
    case Json::uintValue:
        // An unsigned value within int64 answers every query as the int.
        return v.asUInt64() <= static_cast<Json::UInt64>(std::numeric_limits<int64_t>::max())
                   ? GltfJsonValue(static_cast<int64_t>(v.asUInt64()))
                   : GltfJsonValue(static_cast<uint64_t>(v.asUInt64()));
    case Json::realValue: return GltfJsonValue(v.asDouble());
    case Json::stringValue: {
        const char* b = nullptr;
        const char* e = nullptr;
        v.getString(&b, &e);
        return GltfJsonValue(b, static_cast<rapidjson::SizeType>(e - b), pool);
    }
    case Json::arrayValue: {
        GltfJsonValue array(rapidjson::kArrayType);
        array.Reserve(v.size(), pool);
        for (const Json::Value& e : v) {
            GltfJsonValue element = gltfValueFromJson(e, pool);
            array.PushBack(element, pool);
        }
        return array;
    }
    case Json::objectValue: {
        // jsoncpp keeps members unique and in the order of their names.
        GltfJsonValue object(rapidjson::kObjectType);
        for (auto it = v.begin(); it != v.end(); ++it) {
            const char* nameEnd = nullptr;
            const char* name = it.memberName(&nameEnd);
            GltfJsonValue key(name ? name : "", static_cast<rapidjson::SizeType>(name ? nameEnd - name : 0), pool);
            GltfJsonValue value = gltfValueFromJson(*it, pool);
            object.AddMember(key, value, pool);
        }
        return object;
    }
    }
    return GltfJsonValue();
}

} // namespace

bool parseGltfDocument(const char* begin, const char* end, GltfJsonTree& tree)
{
    tree.root.SetNull();
    if (readGltfTreeFast(begin, end, tree))
        return true;
    tree.root.SetNull();
    Json::Value root;
    try {
        if (!parseWithJsoncpp(begin, end, root))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    gltfTreeFromJson(root, tree);
    return true;
}

void gltfTreeFromJson(const Json::Value& root, GltfJsonTree& tree)
{
    tree.root = gltfValueFromJson(root, tree.pool);
}

bool gltfIsNumeric(const GltfJsonValue& v)
{
    return v.IsNumber();
}

namespace {

bool gltfIsWhole(double d)
{
    double whole = 0;
    return std::modf(d, &whole) == 0.0;
}

} // namespace

bool gltfIsInt(const GltfJsonValue& v)
{
    if (v.IsDouble()) {
        const double d = v.GetDouble();
        return d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() && gltfIsWhole(d);
    }
    return v.IsInt();
}

bool gltfIsUInt(const GltfJsonValue& v)
{
    if (v.IsDouble()) {
        const double d = v.GetDouble();
        return d >= 0 && d <= std::numeric_limits<unsigned>::max() && gltfIsWhole(d);
    }
    return v.IsUint();
}

bool gltfIsInt64(const GltfJsonValue& v)
{
    if (v.IsDouble()) {
        // 2^63 - 1 rounds up to 2^63 as a double: the limit is exclusive.
        const double d = v.GetDouble();
        return d >= static_cast<double>(std::numeric_limits<int64_t>::min()) &&
               d < static_cast<double>(std::numeric_limits<int64_t>::max()) && gltfIsWhole(d);
    }
    return v.IsInt64();
}

bool gltfIsIntegral(const GltfJsonValue& v)
{
    if (v.IsDouble()) {
        const double d = v.GetDouble();
        return d >= static_cast<double>(std::numeric_limits<int64_t>::min()) && d < 18446744073709551616.0 &&
               gltfIsWhole(d);
    }
    return v.IsNumber();
}

int gltfAsInt(const GltfJsonValue& v)
{
    return v.IsDouble() ? static_cast<int>(v.GetDouble()) : static_cast<int>(v.GetInt64());
}

int64_t gltfAsInt64(const GltfJsonValue& v)
{
    return v.IsDouble() ? static_cast<int64_t>(v.GetDouble()) : v.GetInt64();
}

double gltfAsDouble(const GltfJsonValue& v)
{
    if (v.IsBool())
        return v.GetBool() ? 1.0 : 0.0;
    if (!v.IsNumber())
        return 0.0;
    if (v.IsDouble())
        return v.GetDouble();
    return v.IsInt64() ? static_cast<double>(v.GetInt64()) : static_cast<double>(v.GetUint64());
}

std::string gltfAsString(const GltfJsonValue& v)
{
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

std::string gltfNameOf(const GltfJsonValue& name)
{
    return gltfAsString(name);
}

size_t gltfSize(const GltfJsonValue& v)
{
    return v.IsArray() ? v.Size() : v.IsObject() ? v.MemberCount() : 0;
}

const GltfJsonValue* gltfFind(const GltfJsonValue& v, const char* name, size_t length)
{
    if (!v.IsObject())
        return nullptr;
    for (auto it = v.MemberBegin(), last = v.MemberEnd(); it != last; ++it)
        if (it->name.GetStringLength() == length && std::memcmp(it->name.GetString(), name, length) == 0)
            return &it->value;
    return nullptr;
}

const GltfJsonValue& gltfMember(const GltfJsonValue& v, const char* name)
{
    static const GltfJsonValue kNull;
    const GltfJsonValue* found = gltfFind(v, name);
    return found ? *found : kNull;
}

int jsonToInt(const GltfJsonValue& value, int fallback)
{
    if (value.IsNull())
        return 0;
    if (value.IsBool())
        return value.GetBool() ? 1 : 0;
    if (gltfIsInt(value))
        return gltfAsInt(value);
    if (value.IsNumber()) {
        const double d = gltfAsDouble(value);
        if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0)
            return static_cast<int>(d);
    }
    return fallback;
}

double jsonToDouble(const GltfJsonValue& value, double fallback)
{
    if (value.IsNull())
        return 0.0;
    return value.IsNumber() ? gltfAsDouble(value) : fallback;
}

std::string jsonToString(const GltfJsonValue& value, const std::string& fallback)
{
    if (value.IsNull())
        return std::string();
    return value.IsString() ? gltfAsString(value) : fallback;
}

int jsonGetInt(const GltfJsonValue& object, const char* name, int fallback)
{
    const GltfJsonValue* v = gltfFind(object, name);
    return v ? jsonToInt(*v, fallback) : fallback;
}

double jsonGetDouble(const GltfJsonValue& object, const char* name, double fallback)
{
    const GltfJsonValue* v = gltfFind(object, name);
    return v ? jsonToDouble(*v, fallback) : fallback;
}

std::string jsonGetString(const GltfJsonValue& object, const char* name, const std::string& fallback)
{
    const GltfJsonValue* v = gltfFind(object, name);
    return v ? jsonToString(*v, fallback) : fallback;
}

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
