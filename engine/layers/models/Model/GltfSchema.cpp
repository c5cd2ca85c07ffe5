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

bool schemaFits(const GltfJsonValue& v, SchemaKind kind)
{
    auto all = [&v](bool (*test)(const GltfJsonValue&)) {
        if (!v.IsArray())
            return false;
        for (const GltfJsonValue& e : v.GetArray())
            if (!test(e))
                return false;
        return true;
    };
    switch (kind) {
    case SchemaKind::Number: return gltfIsNumeric(v);
    case SchemaKind::Index: return gltfIsUInt(v);
    case SchemaKind::Text: return v.IsString();
    case SchemaKind::Flag: return v.IsBool();
    case SchemaKind::Object: return v.IsObject();
    case SchemaKind::Numbers: return all(&gltfIsNumeric);
    case SchemaKind::Indices: return all(&gltfIsUInt);
    case SchemaKind::Texts: return all([](const GltfJsonValue& e) { return e.IsString(); });
    case SchemaKind::Objects: return all([](const GltfJsonValue& e) { return e.IsObject(); });
    }
    return true;
}

// Where a checked value lies in the document: a chain through the callers'
// frames, written out as text ("meshes[2].primitives[0].mode") only for the
// message of a fault, so a sound document allocates no path at all.
struct SchemaPath {
    const SchemaPath* parent = nullptr;
    const char* member = nullptr;  // the member's name; null for an array element or the root
    size_t index = 0;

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

std::string checkSchemaObject(const GltfJsonValue& object, SchemaPlace place, const SchemaPath& path);

std::string checkSchemaMember(const GltfJsonValue& v, const SchemaRule& rule, const SchemaPath& path)
{
    if (!schemaFits(v, rule.kind))
        return path.text() + " must be " + schemaKindText(rule.kind) + ".";
    if (rule.place == kNoPlace)
        return std::string();
    if (rule.kind == SchemaKind::Object)
        return checkSchemaObject(v, rule.place, path);
    size_t i = 0;
    for (const GltfJsonValue& e : v.GetArray()) {
        const SchemaPath element{&path, nullptr, i++};
        std::string fault = checkSchemaObject(e, rule.place, element);
        if (!fault.empty())
            return fault;
    }
    return std::string();
}

std::string checkSchemaObject(const GltfJsonValue& object, SchemaPlace place, const SchemaPath& path)
{
    // Members every glTF object may carry.
    if (const GltfJsonValue* name = gltfFind(object, "name"))
        if (!name->IsString())
            return path.prefix() + "name must be a string.";
    if (const GltfJsonValue* extensions = gltfFind(object, "extensions")) {
        if (!extensions->IsObject())
            return path.prefix() + "extensions must be an object.";
        for (auto it = extensions->MemberBegin(); it != extensions->MemberEnd(); ++it)
            if (!it->value.IsObject())
                return path.prefix() + "extensions." + gltfNameOf(it->name) + " must be an object.";
    }
    if (place == kAttributes) {
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
            if (!gltfIsUInt(it->value))
                return path.prefix() + gltfNameOf(it->name) + " must be " + schemaKindText(SchemaKind::Index) + ".";
        return std::string();
    }
    for (const SchemaPlaceRules& entry : schemaTable()) {
        if (entry.place != place)
            continue;
        for (const SchemaRule& rule : entry.rules) {
            const GltfJsonValue* v = gltfFind(object, rule.name);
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

bool schemaObjectSound(const GltfJsonValue& object, SchemaPlace place);

bool schemaMemberSound(const GltfJsonValue& v, const SchemaRule& rule)
{
    if (!schemaFits(v, rule.kind))
        return false;
    if (rule.place == kNoPlace)
        return true;
    if (rule.kind == SchemaKind::Object)
        return schemaObjectSound(v, rule.place);
    for (const GltfJsonValue& e : v.GetArray())
        if (!schemaObjectSound(e, rule.place))
            return false;
    return true;
}

// Whether checkSchemaObject finds nothing at this object, decided in one walk
// over its members instead of a lookup per rule. It answers the same checks,
// so a sound document never needs the slower walk that names the fault.
bool schemaObjectSound(const GltfJsonValue& object, SchemaPlace place)
{
    const std::vector<SchemaSizedRule>& rules = schemaRulesOf(place);
    for (auto it = object.MemberBegin(), last = object.MemberEnd(); it != last; ++it) {
        const char* begin = it->name.GetString();
        const size_t length = it->name.GetStringLength();
        const GltfJsonValue& v = it->value;
        // Attributes hold indices only; a name or extensions member there is
        // a fault whatever it holds (checked as a glTF member first, then as
        // an attribute).
        if (place == kAttributes) {
            if (!gltfIsUInt(v) || schemaNameIs(begin, length, "name") || schemaNameIs(begin, length, "extensions"))
                return false;
            continue;
        }
        if (schemaNameIs(begin, length, "name")) {
            if (!v.IsString())
                return false;
            continue;
        }
        if (schemaNameIs(begin, length, "extensions")) {
            if (!v.IsObject())
                return false;
            for (auto e = v.MemberBegin(); e != v.MemberEnd(); ++e)
                if (!e->value.IsObject())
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

std::string findGltfTypeFault(const GltfJsonValue& root)
{
    if (!root.IsObject() || schemaObjectSound(root, kRoot))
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
