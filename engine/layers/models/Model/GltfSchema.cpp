#include "Model/GltfSchema.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ModelLoader {

namespace {

enum class SchemaKind { Number, Index, Text, Flag, Object, Numbers, Indices, Texts, Objects };

// The kinds of objects the check knows; each lists the members it checks.
enum SchemaPlace : int {
    kRoot, kAsset, kScene, kNode, kMesh, kPrimitive, kAccessor, kBuffer, kBufferView, kMaterial, kPbr,
    kTextureInfo, kTexture, kImage, kSampler, kAnimation, kChannel, kAnimationSampler, kSkin, kCamera,
    kAttributes, kChannelTarget, kSparse, kSparseIndices, kSparseValues, kNoPlace
};

struct SchemaRule {
    const char* name;
    SchemaKind kind;
    SchemaPlace place;  // of the object (or of each object in an array)
};

struct SchemaPlaceRules {
    SchemaPlace place;
    std::vector<SchemaRule> rules;
};

const std::vector<SchemaPlaceRules>& schemaTable()
{
    using K = SchemaKind;
    static const std::vector<SchemaPlaceRules> table = {
        {kRoot,
         {{"asset", K::Object, kAsset},          {"scene", K::Index, kNoPlace},
          {"scenes", K::Objects, kScene},        {"nodes", K::Objects, kNode},
          {"meshes", K::Objects, kMesh},         {"accessors", K::Objects, kAccessor},
          {"buffers", K::Objects, kBuffer},      {"bufferViews", K::Objects, kBufferView},
          {"materials", K::Objects, kMaterial},  {"textures", K::Objects, kTexture},
          {"images", K::Objects, kImage},        {"samplers", K::Objects, kSampler},
          {"animations", K::Objects, kAnimation}, {"skins", K::Objects, kSkin},
          {"cameras", K::Objects, kCamera},      {"extensionsUsed", K::Texts, kNoPlace},
          {"extensionsRequired", K::Texts, kNoPlace}}},
        {kAsset,
         {{"version", K::Text, kNoPlace},
          {"generator", K::Text, kNoPlace},
          {"copyright", K::Text, kNoPlace},
          {"minVersion", K::Text, kNoPlace}}},
        {kScene, {{"nodes", K::Indices, kNoPlace}}},
        {kNode,
         {{"camera", K::Index, kNoPlace},
          {"children", K::Indices, kNoPlace},
          {"skin", K::Index, kNoPlace},
          {"matrix", K::Numbers, kNoPlace},
          {"mesh", K::Index, kNoPlace},
          {"rotation", K::Numbers, kNoPlace},
          {"scale", K::Numbers, kNoPlace},
          {"translation", K::Numbers, kNoPlace},
          {"weights", K::Numbers, kNoPlace}}},
        {kMesh, {{"primitives", K::Objects, kPrimitive}, {"weights", K::Numbers, kNoPlace}}},
        {kPrimitive,
         {{"attributes", K::Object, kAttributes},
          {"indices", K::Index, kNoPlace},
          {"material", K::Index, kNoPlace},
          {"mode", K::Index, kNoPlace},
          {"targets", K::Objects, kAttributes}}},
        {kAccessor,
         {{"bufferView", K::Index, kNoPlace},
          {"byteOffset", K::Index, kNoPlace},
          {"componentType", K::Index, kNoPlace},
          {"normalized", K::Flag, kNoPlace},
          {"count", K::Index, kNoPlace},
          {"type", K::Text, kNoPlace},
          {"max", K::Numbers, kNoPlace},
          {"min", K::Numbers, kNoPlace},
          {"sparse", K::Object, kSparse}}},
        {kSparse,
         {{"count", K::Index, kNoPlace},
          {"indices", K::Object, kSparseIndices},
          {"values", K::Object, kSparseValues}}},
        {kSparseIndices,
         {{"bufferView", K::Index, kNoPlace},
          {"byteOffset", K::Index, kNoPlace},
          {"componentType", K::Index, kNoPlace}}},
        {kSparseValues, {{"bufferView", K::Index, kNoPlace}, {"byteOffset", K::Index, kNoPlace}}},
        {kBuffer, {{"uri", K::Text, kNoPlace}, {"byteLength", K::Index, kNoPlace}}},
        {kBufferView,
         {{"buffer", K::Index, kNoPlace},
          {"byteOffset", K::Index, kNoPlace},
          {"byteLength", K::Index, kNoPlace},
          {"byteStride", K::Index, kNoPlace},
          {"target", K::Index, kNoPlace}}},
        {kMaterial,
         {{"pbrMetallicRoughness", K::Object, kPbr},
          {"normalTexture", K::Object, kTextureInfo},
          {"occlusionTexture", K::Object, kTextureInfo},
          {"emissiveTexture", K::Object, kTextureInfo},
          {"emissiveFactor", K::Numbers, kNoPlace},
          {"alphaMode", K::Text, kNoPlace},
          {"alphaCutoff", K::Number, kNoPlace},
          {"doubleSided", K::Flag, kNoPlace}}},
        {kPbr,
         {{"baseColorFactor", K::Numbers, kNoPlace},
          {"baseColorTexture", K::Object, kTextureInfo},
          {"metallicFactor", K::Number, kNoPlace},
          {"roughnessFactor", K::Number, kNoPlace},
          {"metallicRoughnessTexture", K::Object, kTextureInfo}}},
        {kTextureInfo,
         {{"index", K::Index, kNoPlace},
          {"texCoord", K::Index, kNoPlace},
          {"scale", K::Number, kNoPlace},
          {"strength", K::Number, kNoPlace}}},
        {kTexture, {{"sampler", K::Index, kNoPlace}, {"source", K::Index, kNoPlace}}},
        {kImage, {{"uri", K::Text, kNoPlace}, {"mimeType", K::Text, kNoPlace}, {"bufferView", K::Index, kNoPlace}}},
        {kSampler,
         {{"magFilter", K::Index, kNoPlace},
          {"minFilter", K::Index, kNoPlace},
          {"wrapS", K::Index, kNoPlace},
          {"wrapT", K::Index, kNoPlace}}},
        {kAnimation, {{"channels", K::Objects, kChannel}, {"samplers", K::Objects, kAnimationSampler}}},
        {kChannel, {{"sampler", K::Index, kNoPlace}, {"target", K::Object, kChannelTarget}}},
        {kAnimationSampler,
         {{"input", K::Index, kNoPlace}, {"interpolation", K::Text, kNoPlace}, {"output", K::Index, kNoPlace}}},
        {kSkin,
         {{"inverseBindMatrices", K::Index, kNoPlace},
          {"skeleton", K::Index, kNoPlace},
          {"joints", K::Indices, kNoPlace}}},
        {kCamera, {{"type", K::Text, kNoPlace}}},
        {kChannelTarget, {{"node", K::Index, kNoPlace}, {"path", K::Text, kNoPlace}}},
    };
    return table;
}

const char* schemaKindText(SchemaKind kind)
{
    switch (kind) {
    case SchemaKind::Number: return "a number";
    case SchemaKind::Index: return "an integer of 0 or more";
    case SchemaKind::Text: return "a string";
    case SchemaKind::Flag: return "true or false";
    case SchemaKind::Object: return "an object";
    case SchemaKind::Numbers: return "an array of numbers";
    case SchemaKind::Indices: return "an array of integers of 0 or more";
    case SchemaKind::Texts: return "an array of strings";
    case SchemaKind::Objects: return "an array of objects";
    }
    return "";
}

bool schemaFits(const Json::Value& v, SchemaKind kind)
{
    auto all = [&v](bool (Json::Value::*test)() const) {
        if (!v.isArray())
            return false;
        for (const Json::Value& e : v)
            if (!(e.*test)())
                return false;
        return true;
    };
    switch (kind) {
    case SchemaKind::Number: return v.isNumeric() && !v.isBool();
    case SchemaKind::Index: return v.isUInt();
    case SchemaKind::Text: return v.isString();
    case SchemaKind::Flag: return v.isBool();
    case SchemaKind::Object: return v.isObject();
    case SchemaKind::Numbers: return all(&Json::Value::isDouble);
    case SchemaKind::Indices: return all(&Json::Value::isUInt);
    case SchemaKind::Texts: return all(&Json::Value::isString);
    case SchemaKind::Objects: return all(&Json::Value::isObject);
    }
    return true;
}

// Where a checked value lies in the document: a chain through the callers'
// frames, written out as text ("meshes[2].primitives[0].mode") only for the
// message of a fault, so a sound document allocates no path at all.
struct SchemaPath {
    const SchemaPath* parent = nullptr;
    const char* member = nullptr;  // the member's name; null for an array element or the root
    Json::ArrayIndex index = 0;

    std::string text() const
    {
        if (!parent)
            return std::string();
        std::string head = parent->text();
        if (member) {
            if (!head.empty())
                head += ".";
            head += member;
        } else {
            head += "[" + std::to_string(index) + "]";
        }
        return head;
    }
    // The text before a member name of the object at this path.
    std::string prefix() const
    {
        const std::string t = text();
        return t.empty() ? t : t + ".";
    }
};

std::string checkSchemaObject(const Json::Value& object, SchemaPlace place, const SchemaPath& path);

const Json::Value* schemaMember(const Json::Value& object, const char* name)
{
    return object.find(name, name + std::strlen(name));
}

std::string checkSchemaMember(const Json::Value& v, const SchemaRule& rule, const SchemaPath& path)
{
    if (!schemaFits(v, rule.kind))
        return path.text() + " must be " + schemaKindText(rule.kind) + ".";
    if (rule.place == kNoPlace)
        return std::string();
    if (rule.kind == SchemaKind::Object)
        return checkSchemaObject(v, rule.place, path);
    Json::ArrayIndex i = 0;
    for (const Json::Value& e : v) {
        const SchemaPath element{&path, nullptr, i++};
        std::string fault = checkSchemaObject(e, rule.place, element);
        if (!fault.empty())
            return fault;
    }
    return std::string();
}

std::string checkSchemaObject(const Json::Value& object, SchemaPlace place, const SchemaPath& path)
{
    // Members every glTF object may carry.
    if (const Json::Value* name = schemaMember(object, "name"))
        if (!name->isString())
            return path.prefix() + "name must be a string.";
    if (const Json::Value* extensions = schemaMember(object, "extensions")) {
        if (!extensions->isObject())
            return path.prefix() + "extensions must be an object.";
        for (auto it = extensions->begin(); it != extensions->end(); ++it)
            if (!it->isObject())
                return path.prefix() + "extensions." + it.name() + " must be an object.";
    }
    if (place == kAttributes) {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!it->isUInt())
                return path.prefix() + it.name() + " must be " + schemaKindText(SchemaKind::Index) + ".";
        return std::string();
    }
    for (const SchemaPlaceRules& entry : schemaTable()) {
        if (entry.place != place)
            continue;
        for (const SchemaRule& rule : entry.rules) {
            const Json::Value* v = schemaMember(object, rule.name);
            if (!v)
                continue;
            const SchemaPath member{&path, rule.name, 0};
            std::string fault = checkSchemaMember(*v, rule, member);
            if (!fault.empty())
                return fault;
        }
    }
    return std::string();
}

// A rule with the length of its member name, so names of other lengths are
// passed over without comparing their text.
struct SchemaSizedRule {
    const SchemaRule* rule;
    size_t length;
};

// The rules of each place, indexed by the place.
const std::vector<SchemaSizedRule>& schemaRulesOf(SchemaPlace place)
{
    static const std::vector<std::vector<SchemaSizedRule>> byPlace = [] {
        std::vector<std::vector<SchemaSizedRule>> out(kNoPlace + 1);
        for (const SchemaPlaceRules& entry : schemaTable())
            for (const SchemaRule& rule : entry.rules)
                out[entry.place].push_back({&rule, std::strlen(rule.name)});
        return out;
    }();
    return byPlace[place];
}

template <size_t N>
bool schemaNameIs(const char* begin, size_t length, const char (&name)[N])
{
    return length == N - 1 && std::memcmp(begin, name, N - 1) == 0;
}

bool schemaObjectSound(const Json::Value& object, SchemaPlace place);

bool schemaMemberSound(const Json::Value& v, const SchemaRule& rule)
{
    if (!schemaFits(v, rule.kind))
        return false;
    if (rule.place == kNoPlace)
        return true;
    if (rule.kind == SchemaKind::Object)
        return schemaObjectSound(v, rule.place);
    for (const Json::Value& e : v)
        if (!schemaObjectSound(e, rule.place))
            return false;
    return true;
}

// Whether checkSchemaObject finds nothing at this object, decided in one walk
// over its members instead of a lookup per rule. It answers the same checks,
// so a sound document never needs the slower walk that names the fault.
bool schemaObjectSound(const Json::Value& object, SchemaPlace place)
{
    const std::vector<SchemaSizedRule>& rules = schemaRulesOf(place);
    for (auto it = object.begin(), last = object.end(); it != last; ++it) {
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        if (!begin)
            continue;
        const size_t length = static_cast<size_t>(end - begin);
        const Json::Value& v = *it;
        // Attributes hold indices only; a name or extensions member there is
        // a fault whatever it holds (checked as a glTF member first, then as
        // an attribute).
        if (place == kAttributes) {
            if (!v.isUInt() || schemaNameIs(begin, length, "name") || schemaNameIs(begin, length, "extensions"))
                return false;
            continue;
        }
        if (schemaNameIs(begin, length, "name")) {
            if (!v.isString())
                return false;
            continue;
        }
        if (schemaNameIs(begin, length, "extensions")) {
            if (!v.isObject())
                return false;
            for (const Json::Value& e : v)
                if (!e.isObject())
                    return false;
            continue;
        }
        for (const SchemaSizedRule& sized : rules) {
            if (sized.length == length && std::memcmp(begin, sized.rule->name, length) == 0) {
                if (!schemaMemberSound(v, *sized.rule))
                    return false;
                break;
            }
        }
    }
    return true;
}

} // namespace

std::string findGltfTypeFault(const Json::Value& root)
{
    if (!root.isObject() || schemaObjectSound(root, kRoot))
        return std::string();
    return checkSchemaObject(root, kRoot, SchemaPath{});
}

std::vector<std::string> unsupportedRequiredExtensions(const std::vector<std::string>& required)
{
    // What this reader honours: the glTF 1.0 binary container, the material
    // forms it reads, and the relative-to-centre offset of tiles.
    static const char* const kSupported[] = {"KHR_binary_glTF",     "KHR_materials_common",
                                             "KHR_materials_pbrSpecularGlossiness",
                                             "KHR_materials_unlit", "KHR_techniques_webgl", "CESIUM_RTC"};
    std::vector<std::string> missing;
    for (const std::string& name : required) {
        const bool known = std::any_of(std::begin(kSupported), std::end(kSupported),
                                       [&name](const char* s) { return name == s; });
        if (!known && std::find(missing.begin(), missing.end(), name) == missing.end())
            missing.push_back(name);
    }
    return missing;
}

} // namespace ModelLoader
