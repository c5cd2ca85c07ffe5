#include "Model/GltfLoader.h"

#include "Model/GltfJson.h"
#include "Model/GltfSchema.h"
#include "Model/ModelUtils.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

namespace ModelLoader {

namespace {

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void readTextureInfo(const GltfJsonValue& v, Model::TextureInfo& info)
{
    info.index = jsonGetInt(v, "index", -1);
    info.texCoord = jsonGetInt(v, "texCoord", 0);
}

template <size_t N>
void readFactor(const GltfJsonValue& v, float (&out)[N])
{
    if (!v.IsArray())
        return;
    for (rapidjson::SizeType i = 0; i < v.Size() && i < N; ++i)
        out[i] = static_cast<float>(jsonToDouble(v[i], out[i]));
}

template <class T>
void readNumbers(const GltfJsonValue& v, std::vector<T>& out)
{
    if (!v.IsArray())
        return;
    out.reserve(v.Size());
    for (const GltfJsonValue& e : v.GetArray())
        out.push_back(static_cast<T>(jsonToDouble(e, 0.0)));
}

void readInts(const GltfJsonValue& v, std::vector<int32_t>& out)
{
    if (!v.IsArray())
        return;
    out.reserve(v.Size());
    for (const GltfJsonValue& e : v.GetArray())
        out.push_back(jsonToInt(e, -1));
}

const GltfJsonValue& member(const GltfJsonValue& v, const char* name)
{
    return gltfMember(v, name);
}

// A member name a reader asks for, with its length.
struct GltfMemberName {
    template <size_t L>
    constexpr GltfMemberName(const char (&s)[L]) : text(s), length(L - 1)
    {
    }
    const char* text;
    size_t length;
};

// The members of an object that a reader asks for, found in one walk over
// its members instead of a lookup per name (objects hold few members, and a
// reader asks for many that are absent). found[i] is the member named
// names[i], null when absent or when v is no object.
template <size_t N>
void findGltfMembers(const GltfJsonValue& v, const GltfMemberName (&names)[N], const GltfJsonValue* (&found)[N])
{
    std::fill(std::begin(found), std::end(found), nullptr);
    if (!v.IsObject())
        return;
    for (auto it = v.MemberBegin(), end = v.MemberEnd(); it != end; ++it) {
        const char* name = it->name.GetString();
        const size_t length = it->name.GetStringLength();
        for (size_t i = 0; i < N; ++i) {
            if (names[i].length == length && std::memcmp(names[i].text, name, length) == 0) {
                found[i] = &it->value;
                break;
            }
        }
    }
}

// What jsonGetInt, jsonGetString and member give for a member found (or not)
// by findGltfMembers.
int gltfIntOf(const GltfJsonValue* v, int fallback)
{
    return v ? jsonToInt(*v, fallback) : fallback;
}

std::string gltfStringOf(const GltfJsonValue* v, const std::string& fallback)
{
    return v ? jsonToString(*v, fallback) : fallback;
}

const GltfJsonValue& gltfValueOf(const GltfJsonValue* v)
{
    static const GltfJsonValue kNull;
    return v ? *v : kNull;
}

} // namespace

GltfLoader::GltfLoader()
{
    requiredSections = {"scenes", "nodes", "accessors", "buffers", "bufferViews"};
}

void GltfLoader::fail(const std::string& message)
{
    errors += message;
    failed = true;
}

int32_t GltfLoader::componentSize(int32_t componentType)
{
    switch (componentType) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return -1;
    }
}

int32_t GltfLoader::componentCount(int32_t count)
{
    switch (count) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 9:
    case 16: return count;
    default: return -1;
    }
}

bool GltfLoader::readGlb(const uint8_t* data, uint64_t size)
{
    if (!data || size < 20) {
        fail("The file is to small to be a glTF Binary.");
        return false;
    }
    if (std::memcmp(data, "glTF", 4) != 0) {
        fail("Not a glTF file.");
        return false;
    }
    const uint32_t glbVersion = readU32(data + 4);
    const uint64_t jsonLength = readU32(data + 12);
    const bool tooLong = jsonLength + 20 > size;
    bool bad = tooLong || jsonLength == 0;
    if (glbVersion == 1)
        bad = bad || readU32(data + 16) != 0;
    else
        bad = bad || std::memcmp(data + 16, "JSON", 4) != 0;
    if (bad) {
        fail("Invalid GLB header.");
        return false;
    }
    isGlb = true;
    const uint64_t body = glbVersion == 1 ? 20 + jsonLength : 28 + jsonLength;
    glbBody = body <= size ? data + body : data + size;
    glbBodySize = body <= size ? size - body : 0;
    const bool ok = readJson(data + 20, jsonLength);
    glbBody = nullptr;
    glbBodySize = 0;
    return ok;
}

bool GltfLoader::readGlb(const std::shared_ptr<std::vector<uint8_t>>& file)
{
    if (!file)
        return readGlb(nullptr, 0);
    glbFile = file;
    const bool ok = readGlb(file->data(), file->size());
    glbFile.reset();
    return ok;
}

void GltfLoader::readAsset(const GltfJsonValue& asset)
{
    version = jsonGetString(asset, "version", "1.0");
    generator = jsonGetString(asset, "generator", "");
    minVersion = jsonGetString(asset, "minVersion", "");
    copyright = jsonGetString(asset, "copyright", "");
    // The C library's conversion depends on the locale's decimal point; glTF
    // writes a full stop, so the number is read by hand.
    const char* p = version.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    double value = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        any = true;
    }
    if (*p == '.') {
        ++p;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9') {
            value += (*p++ - '0') * scale;
            scale *= 0.1;
            any = true;
        }
    }
    versionNumber = any ? value : 0.0;
}

bool GltfLoader::readJson(const uint8_t* data, uint64_t size)
{
    if (!data || size < 4) {
        fail("glTF file < 4 bytes");
        return false;
    }
    const char* begin = reinterpret_cast<const char*>(data);
    GltfJsonTree tree(size);
    if (!parseGltfDocument(begin, begin + size, tree)) {
        failParse(size);
        return false;
    }
    const GltfJsonValue& root = tree.root;
    if (!root.IsObject()) {
        fail("Root element of glTF file is not a JSON object");
        return false;
    }
    readAsset(member(root, "asset"));
    if (versionNumber < 1.0) {
        fail("glTF version < 1.0 is not supported.");
        return false;
    }
    if (versionNumber == 2.0) {
        for (const std::string& name : requiredSections)
            if (!member(root, name.c_str()).IsArray()) {
                fail("The glTF file does not contain " + name);
                return false;
            }
        // A member of the wrong type would otherwise be read as if absent.
        const std::string fault = findGltfTypeFault(root);
        if (!fault.empty()) {
            fail("The glTF file is not valid: " + fault);
            return false;
        }
    } else if (versionNumber < 2.0) {
        if (!readVersion1Tree(begin, begin + size, tree))
            return false;
    } else {
        fail("glTF version not supported: " + version);
    }
    return readSections(root);
}

void GltfLoader::failParse(uint64_t size)
{
    errors += "\ndataLen: " + std::to_string(size);
    fail("\nCannot parse glTF JSON");
}

bool GltfLoader::readVersion1Tree(const char* begin, const char* end, GltfJsonTree& tree)
{
    // The rewrite works on a jsoncpp tree of the same text.
    Json::Value old;
    bool parsed = false;
    try {
        parsed = parseGltfJson(begin, end, old);
    } catch (const std::exception&) {
    }
    if (!parsed) {
        failParse(static_cast<uint64_t>(end - begin));
        return false;
    }
    convertVersion1(old);
    gltfTreeFromJson(old, tree);
    return true;
}

bool GltfLoader::readSections(const GltfJsonValue& root)
{
    readExtensionLists(root);
    const std::vector<std::string> unsupported = unsupportedRequiredExtensions(extensionsRequired);
    if (!unsupported.empty()) {
        std::string names;
        for (const std::string& name : unsupported)
            names += (names.empty() ? "" : ", ") + name;
        fail("The glTF file requires extensions that are not supported: " + names);
        return false;
    }
    readBuffers(member(root, "buffers"));
    readBufferViews(member(root, "bufferViews"));
    readAccessors(member(root, "accessors"));
    readMeshes(member(root, "meshes"));
    readNodes(member(root, "nodes"));
    readScenes(member(root, "scenes"));
    readMaterials(member(root, "materials"));
    readImages(member(root, "images"));
    readTextures(member(root, "textures"));
    readAnimations(member(root, "animations"));
    readSkins(member(root, "skins"));
    readSamplers(member(root, "samplers"));
    readCameras(member(root, "cameras"));
    readRootExtensions(member(root, "extensions"));
    if (!readDefaultScene(root))
        return false;
    if (!hasBufferViewTargets)
        inferBufferViewTargets();
    return !failed;
}

bool GltfLoader::readDefaultScene(const GltfJsonValue& root)
{
    // A 1.0 file's named scene became "defaultScene" in its conversion.
    const GltfJsonValue& named = member(root, "scene");
    if (versionNumber != 2.0 || named.IsNull()) {
        defaultScene = jsonGetInt(root, "defaultScene", 0);
        return true;
    }
    // The scene a 2.0 file names is the one shown (files of several scenes
    // name one other than the first).
    if (!gltfIsInt(named) || gltfAsInt(named) < 0 || static_cast<size_t>(gltfAsInt(named)) >= scenes.size()) {
        const std::string text = gltfIsIntegral(named)
                                     ? (gltfIsInt64(named) ? std::to_string(gltfAsInt64(named)) : "beyond range")
                                 : gltfIsNumeric(named) ? std::to_string(gltfAsDouble(named))
                                                        : "(not a number)";
        fail("The glTF file is not valid: \"scene\" " + text + " names none of its " + std::to_string(scenes.size()) +
             " scenes");
        return false;
    }
    defaultScene = gltfAsInt(named);
    return true;
}

bool GltfLoader::readExtensionLists(const GltfJsonValue& root)
{
    for (const char* name : {"extensionsUsed", "extensionsRequired"}) {
        const GltfJsonValue& list = member(root, name);
        if (!list.IsArray())
            continue;
        std::vector<std::string>& out = name[10] == 'U' ? extensionsUsed : extensionsRequired;
        for (const GltfJsonValue& e : list.GetArray())
            out.push_back(gltfAsString(e));
    }
    return true;
}

bool GltfLoader::readBuffers(const GltfJsonValue& section)
{
    bool stop = false;
    forEachElement(section, [&](const GltfJsonValue& e) {
        if (stop)
            return;
        Buffer b;
        b.uri = jsonGetString(e, "uri", "");
        b.byteLength = jsonGetInt(e, "byteLength", -1);
        const bool binaryChunk = isGlb && b.uri == "data:,";  // a 1.0 binary file's own body
        if (e.IsObject() && gltfFind(e, "uri") && !binaryChunk) {
            if (Utils::isDataUri(b.uri)) {
                // A data URI never names a file: one that cannot be decoded
                // leaves the buffer without data, and the file is broken.
                if (!Utils::decodeDataUri(b.data, b.uri, 0, false)) {
                    fail("The data URI of buffer " + std::to_string(buffers.size()) + " cannot be decoded.");
                    stop = true;
                    return;
                }
                // Bytes of another length than the buffer's are not used.
                if (b.data.size() != static_cast<uint64_t>(std::max(b.byteLength, 0)))
                    b.data.clear();
                b.hasData = true;
                b.uri.clear();
            }
            buffers.push_back(std::move(b));
            return;
        }
        b.uri.clear();
        if (!isGlb) {
            fail("Non-binary glTF buffer missing uri");
            stop = true;
            return;
        }
        if (b.byteLength <= 0)
            return;
        // The bytes stay inside the data that follows the JSON chunk: in a
        // kept file they are referred to where they lie, otherwise copied.
        // Only one buffer refers to them, so that no two buffers share bytes
        // that a reprojection moves in place; any further one gets a copy.
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(b.byteLength), glbBodySize);
        if (glbBody && n > 0 && glbFile) {
            b.file = std::move(glbFile);
            b.fileOffset = static_cast<uint64_t>(glbBody - b.file->data());
            b.fileLength = n;
        } else if (glbBody && n > 0) {
            b.data.assign(glbBody, glbBody + n);
        }
        b.hasData = true;
        buffers.push_back(std::move(b));
    });
    return !stop;
}

bool GltfLoader::readBufferViews(const GltfJsonValue& section)
{
    bufferViews.reserve(bufferViews.size() + gltfSize(section));
    forEachElement(section, [&](const GltfJsonValue& e) {
        BufferView v;
        v.buffer = jsonGetInt(e, "buffer", -1);
        v.byteLength = jsonGetInt(e, "byteLength", -1);
        v.byteOffset = jsonGetInt(e, "byteOffset", 0);
        v.byteStride = jsonGetInt(e, "byteStride", -1);
        v.target = jsonGetInt(e, "target", -1);
        if (v.target >= 0)
            hasBufferViewTargets = true;
        bufferViews.push_back(v);
    });
    return true;
}

bool GltfLoader::readAccessors(const GltfJsonValue& section)
{
    static const std::pair<const char*, int32_t> kTypes[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                             {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
    accessors.reserve(accessors.size() + gltfSize(section));
    static const GltfMemberName kNames[] = {"bufferView", "byteOffset", "byteStride", "componentType", "count",
                                            "type",       "min",        "max",        "normalized",    "sparse"};
    forEachElement(section, [&](const GltfJsonValue& e) {
        const GltfJsonValue* found[std::size(kNames)];
        findGltfMembers(e, kNames, found);
        Accessor a;
        a.bufferView = gltfIntOf(found[0], -1);
        a.byteOffset = gltfIntOf(found[1], 0);
        a.byteStride = gltfIntOf(found[2], -1);
        a.componentType = gltfIntOf(found[3], -1);
        a.count = gltfIntOf(found[4], -1);
        const std::string type = gltfStringOf(found[5], "");
        for (const auto& t : kTypes)
            if (type == t.first)
                a.componentCount = t.second;
        if (a.componentCount < 0)
            warnings += "Invalid glTF accessor type " + type;
        const GltfJsonValue& mn = gltfValueOf(found[6]);
        const GltfJsonValue& mx = gltfValueOf(found[7]);
        if (mn.IsArray() && !mn.Empty())
            readNumbers(mn, a.min);
        if (mx.IsArray() && !mx.Empty())
            readNumbers(mx, a.max);
        a.normalized = found[8] && found[8]->IsBool() && found[8]->GetBool();
        readSparse(gltfValueOf(found[9]), a.sparse);
        accessors.push_back(std::move(a));
    });
    return true;
}

void GltfLoader::readSparse(const GltfJsonValue& sparse, Sparse& out)
{
    if (!sparse.IsObject())
        return;
    const GltfJsonValue& indices = member(sparse, "indices");
    const GltfJsonValue& values = member(sparse, "values");
    out.count = jsonGetInt(sparse, "count", 0);
    out.indicesBufferView = jsonGetInt(indices, "bufferView", -1);
    out.indicesByteOffset = jsonGetInt(indices, "byteOffset", 0);
    out.indicesComponentType = jsonGetInt(indices, "componentType", -1);
    out.valuesBufferView = jsonGetInt(values, "bufferView", -1);
    out.valuesByteOffset = jsonGetInt(values, "byteOffset", 0);
}

bool GltfLoader::readMeshes(const GltfJsonValue& section)
{
    // A later name of the same attribute wins (_BATCHID over BATCHID).
    static const GltfMemberName kAttributeNames[] = {"POSITION",   "NORMAL",  "TANGENT",  "TEXCOORD_0",
                                                     "TEXCOORD_1", "COLOR_0", "JOINTS_0", "WEIGHTS_0",
                                                     "BATCHID",    "_BATCHID"};
    static const int32_t kAttributes[] = {POSITION,   NORMAL,  TANGENT,  TEXCOORD_0, TEXCOORD_1,
                                          COLOR_0,    JOINTS_0, WEIGHTS_0, BATCHID,  BATCHID};
    static_assert(std::size(kAttributeNames) == std::size(kAttributes), "one attribute per name");
    static const GltfMemberName kPrimitiveNames[] = {"material", "mode", "indices", "attributes", "targets"};
    meshes.reserve(meshes.size() + gltfSize(section));
    forEachElement(section, [&](const GltfJsonValue& e) {
        Mesh mesh;
        mesh.name = jsonGetString(e, "name", "");
        const GltfJsonValue& prims = member(e, "primitives");
        if (prims.IsArray()) {
            for (const GltfJsonValue& p : prims.GetArray()) {
                const GltfJsonValue* found[std::size(kPrimitiveNames)];
                findGltfMembers(p, kPrimitiveNames, found);
                Primitive prim;
                prim.material = gltfIntOf(found[0], -1);
                prim.mode = gltfIntOf(found[1], 4);
                prim.indices = gltfIntOf(found[2], -1);
                const GltfJsonValue& attributes = gltfValueOf(found[3]);
                if (attributes.IsObject()) {
                    const GltfJsonValue* named[std::size(kAttributeNames)];
                    findGltfMembers(attributes, kAttributeNames, named);
                    for (size_t k = 0; k < std::size(kAttributes); ++k)
                        if (named[k])
                            prim.attributes[kAttributes[k]] = jsonToInt(*named[k], -1);
                }
                const GltfJsonValue& targets = gltfValueOf(found[4]);
                if (targets.IsArray())
                    for (const GltfJsonValue& t : targets.GetArray()) {
                        AttributeMap target;
                        for (const auto& a : {std::make_pair("NORMAL", NORMAL), std::make_pair("POSITION", POSITION),
                                              std::make_pair("TANGENT", TANGENT)})
                            if (const GltfJsonValue* found = gltfFind(t, a.first))
                                target[a.second] = jsonToInt(*found, -1);
                        prim.targets.push_back(std::move(target));
                    }
                mesh.primitives.push_back(std::move(prim));
            }
        }
        const GltfJsonValue& weights = member(e, "weights");
        if (weights.IsArray())
            readNumbers(weights, mesh.weights);
        else if (!mesh.primitives.empty())
            mesh.weights.assign(mesh.primitives.front().targets.size(), 0.0f);
        meshes.push_back(std::move(mesh));
    });
    return true;
}

bool GltfLoader::readNodes(const GltfJsonValue& section)
{
    // In the order of their names in kNames below.
    struct Transform {
        size_t count;
        std::vector<double> Node::*field;
        const char* message;
    };
    static const Transform kTransforms[] = {
        {16, &Node::matrix, "glTF transformation matrix has the wrong number of components"},
        {4, &Node::rotation, "glTF quaternion rotation has the wrong number of components"},
        {3, &Node::scale, "glTF scale vector has the wrong number of components"},
        {3, &Node::translation, "glTF translation vector has the wrong number of components"}};
    // The transforms' names first, in the order of kTransforms.
    static const GltfMemberName kNames[] = {"matrix", "rotation", "scale", "translation", "name",
                                            "camera", "skin",     "mesh",  "children",    "weights"};
    bool stop = false;
    nodes.reserve(nodes.size() + gltfSize(section));
    forEachElement(section, [&](const GltfJsonValue& e) {
        if (stop)
            return;
        const GltfJsonValue* found[std::size(kNames)];
        findGltfMembers(e, kNames, found);
        Node n;
        n.name = gltfStringOf(found[4], "");
        n.camera = gltfIntOf(found[5], -1);
        n.skin = gltfIntOf(found[6], -1);
        n.mesh = gltfIntOf(found[7], -1);
        readInts(gltfValueOf(found[8]), n.children);
        for (size_t k = 0; k < std::size(kTransforms); ++k) {
            const Transform& t = kTransforms[k];
            const GltfJsonValue& v = gltfValueOf(found[k]);
            if (!v.IsArray())
                continue;
            if (v.Size() != t.count) {
                warnings += t.message;
                stop = true;
                return;
            }
            readNumbers(v, n.*(t.field));
        }
        readNumbers(gltfValueOf(found[9]), n.weights);
        nodes.push_back(std::move(n));
    });
    return !stop;
}

bool GltfLoader::readScenes(const GltfJsonValue& section)
{
    forEachElement(section, [&](const GltfJsonValue& e) {
        Scene s;
        s.name = jsonGetString(e, "name", "");
        readInts(member(e, "nodes"), s.nodes);
        scenes.push_back(std::move(s));
    });
    return true;
}

bool GltfLoader::readMaterials(const GltfJsonValue& section)
{
    static const GltfMemberName kNames[] = {"name",           "pbrMetallicRoughness", "extensions",
                                            "normalTexture",  "occlusionTexture",     "emissiveTexture",
                                            "emissiveFactor", "alphaMode",            "doubleSided",
                                            "alphaCutoff"};
    materials.reserve(materials.size() + gltfSize(section));
    forEachElement(section, [&](const GltfJsonValue& e) {
        const GltfJsonValue* found[std::size(kNames)];
        findGltfMembers(e, kNames, found);
        Model::Material m;
        m.name = gltfStringOf(found[0], "");
        const bool pbr = found[1] != nullptr;
        if (pbr) {
            const GltfJsonValue& p = *found[1];
            m.metallicFactor = static_cast<float>(jsonGetDouble(p, "metallicFactor", 1.0));
            m.roughnessFactor = static_cast<float>(jsonGetDouble(p, "roughnessFactor", 1.0));
            readFactor(member(p, "baseColorFactor"), m.baseColorFactor);
            if (p.IsObject() && gltfFind(p, "baseColorTexture"))
                readTextureInfo(gltfMember(p, "baseColorTexture"), m.baseColorTexture);
            if (p.IsObject() && gltfFind(p, "metallicRoughnessTexture"))
                readTextureInfo(gltfMember(p, "metallicRoughnessTexture"), m.metallicRoughnessTexture);
        }
        const GltfJsonValue& ext = gltfValueOf(found[2]);
        if (ext.IsObject()) {
            if (!pbr && gltfFind(ext, "KHR_materials_pbrSpecularGlossiness")) {
                const GltfJsonValue& sg = gltfMember(ext, "KHR_materials_pbrSpecularGlossiness");
                m.metallicFactor = 0.0f;
                m.roughnessFactor = 1.0f;
                readFactor(member(sg, "diffuseFactor"), m.baseColorFactor);
                if (sg.IsObject() && gltfFind(sg, "diffuseTexture"))
                    readTextureInfo(gltfMember(sg, "diffuseTexture"), m.baseColorTexture);
            }
            if (!pbr && gltfFind(ext, "KHR_techniques_webgl")) {
                m.metallicFactor = 0.0f;
                m.roughnessFactor = 1.0f;
                const GltfJsonValue& values = member(gltfMember(ext, "KHR_techniques_webgl"), "values");
                if (values.IsObject() && gltfFind(values, "u_diffuse_tex"))
                    readTextureInfo(gltfMember(values, "u_diffuse_tex"), m.baseColorTexture);
            }
            if (gltfFind(ext, "KHR_materials_unlit"))
                m.unlit = true;
            if (gltfFind(ext, "GeoradarCellTexture"))
                readTextureInfo(gltfMember(ext, "GeoradarCellTexture"), m.cellTexture);
            if (gltfFind(ext, "cellTexture"))
                readTextureInfo(gltfMember(ext, "cellTexture"), m.cellTexture);
        }
        if (found[3]) {
            readTextureInfo(*found[3], m.normalTexture);
            m.normalScale = static_cast<float>(jsonGetDouble(*found[3], "scale", 1.0));
        }
        if (found[4]) {
            readTextureInfo(*found[4], m.occlusionTexture);
            m.occlusionStrength = static_cast<float>(jsonGetDouble(*found[4], "strength", 1.0));
        }
        if (found[5])
            readTextureInfo(*found[5], m.emissiveTexture);
        readFactor(gltfValueOf(found[6]), m.emissiveFactor);
        const std::string alpha = gltfStringOf(found[7], "OPAQUE");
        m.alphaMode = alpha == "MASK" ? MASK : alpha == "BLEND" ? BLEND : OPAQUE;
        m.doubleSided = gltfIntOf(found[8], 0) != 0;
        m.alphaCutoff = static_cast<float>(found[9] ? jsonToDouble(*found[9], 0.5) : 0.5);
        materials.push_back(std::move(m));
    });
    return true;
}

bool GltfLoader::readImages(const GltfJsonValue& section)
{
    forEachElement(section, [&](const GltfJsonValue& e) {
        Image img;
        img.uri = jsonGetString(e, "uri", "");
        img.mimeType = jsonGetString(e, "mimeType", "");
        img.bufferView = jsonGetInt(e, "bufferView", -1);
        img.isDataUri = Utils::isDataUri(img.uri);
        const GltfJsonValue& ext = member(e, "extensions");
        if (ext.IsObject() && gltfFind(ext, "KHR_binary_glTF")) {
            // The image lies in the binary body; the "uri" beside it is a
            // placeholder ("data:,") that names nothing.
            img.bufferView = jsonGetInt(gltfMember(ext, "KHR_binary_glTF"), "bufferView", 0);
            img.mimeType = jsonGetString(gltfMember(ext, "KHR_binary_glTF"), "mimeType", "");
            img.uri.clear();
            img.isDataUri = false;
        }
        images.push_back(std::move(img));
    });
    return true;
}

bool GltfLoader::readTextures(const GltfJsonValue& section)
{
    forEachElement(section, [&](const GltfJsonValue& e) {
        Texture t;
        t.sampler = static_cast<int16_t>(static_cast<uint16_t>(jsonGetInt(e, "sampler", -1)));
        t.source = static_cast<int16_t>(static_cast<uint16_t>(jsonGetInt(e, "source", -1)));
        t.name = jsonGetString(e, "name", "");
        textures.push_back(std::move(t));
    });
    return true;
}

bool GltfLoader::readSamplers(const GltfJsonValue& section)
{
    forEachElement(section, [&](const GltfJsonValue& e) {
        Sampler s;
        s.magFilter = jsonGetInt(e, "magFilter", 9729);
        s.minFilter = jsonGetInt(e, "minFilter", 9987);
        s.wrapS = jsonGetInt(e, "wrapS", 10497);
        s.wrapT = jsonGetInt(e, "wrapT", 10497);
        samplers.push_back(s);
    });
    return true;
}

bool GltfLoader::readSkins(const GltfJsonValue& section)
{
    forEachElement(section, [&](const GltfJsonValue& e) {
        Skin s;
        s.name = jsonGetString(e, "name", "");
        const GltfJsonValue& ibm = member(e, "inverseBindMatrices");
        s.inverseBindMatrices = gltfIsInt(ibm) ? gltfAsInt(ibm) : -1;
        const GltfJsonValue& skel = member(e, "skeleton");
        s.skeleton = gltfIsInt(skel) ? gltfAsInt(skel) : -1;
        readInts(member(e, "joints"), s.joints);
        skins.push_back(std::move(s));
    });
    return true;
}

bool GltfLoader::readAnimations(const GltfJsonValue& section)
{
    bool stop = false;
    forEachElement(section, [&](const GltfJsonValue& e) {
        if (stop)
            return;
        Animation a;
        a.name = jsonGetString(e, "name", "");
        const GltfJsonValue& channels = member(e, "channels");
        if (channels.IsArray())
            for (const GltfJsonValue& c : channels.GetArray()) {
                AnimationChannel ch;
                ch.sampler = jsonGetInt(c, "sampler", -1);
                if (!c.IsObject() || !gltfFind(c, "target")) {
                    warnings += "glTF animation channel does not contain a target";
                    stop = true;
                    return;
                }
                const GltfJsonValue& target = gltfMember(c, "target");
                ch.node = jsonGetInt(target, "node", -1);
                const std::string path = jsonGetString(target, "path", "");
                ch.path = path == "rotation" ? ROTATION
                          : path == "translation" ? TRANSLATION
                          : path == "scale" ? SCALE
                          : path == "weights" ? WEIGHTS
                                              : -1;
                a.channels.push_back(ch);
            }
        forEachElement(member(e, "samplers"), [&](const GltfJsonValue& s) {
            AnimationSampler as;
            as.input = jsonGetInt(s, "input", -1);
            as.output = jsonGetInt(s, "output", -1);
            const std::string interpolation = jsonGetString(s, "interpolation", "");
            as.interpolation = interpolation == "STEP" ? STEP : interpolation == "CUBICSPLINE" ? CUBICSPLINE : LINEAR;
            a.samplers.push_back(as);
        });
        for (const AnimationSampler& s : a.samplers) {
            if (s.input < 0 || static_cast<size_t>(s.input) >= accessors.size())
                continue;
            Accessor& in = accessors[static_cast<size_t>(s.input)];
            if (!in.min.empty() && !in.max.empty()) {
                a.startTime = std::min<double>(a.startTime, in.min.front());
                a.endTime = std::max<double>(a.endTime, in.max.front());
            } else {
                in.min.push_back(0.0f);
                in.max.push_back(10.0f);
            }
        }
        animations.push_back(std::move(a));
    });
    return !stop;
}

bool GltfLoader::readCameras(const GltfJsonValue& section)
{
    forEachElement(section, [&](const GltfJsonValue& e) {
        Camera c;
        c.type = jsonGetString(e, "type", "");
        if (e.IsObject() && gltfFind(e, "orthographic")) {
            const GltfJsonValue& o = gltfMember(e, "orthographic");
            c.orthographic.xmag = jsonGetDouble(o, "xmag", -1);
            c.orthographic.ymag = jsonGetDouble(o, "ymag", -1);
            c.orthographic.zfar = jsonGetDouble(o, "zfar", -1);
            c.orthographic.znear = jsonGetDouble(o, "znear", -1);
        }
        if (e.IsObject() && gltfFind(e, "perspective")) {
            const GltfJsonValue& p = gltfMember(e, "perspective");
            c.perspective.aspectRatio = jsonGetDouble(p, "aspectRatio", -1);
            c.perspective.verticalFieldOfView = jsonGetDouble(p, "yfov", -1);
            c.perspective.zfar = jsonGetDouble(p, "zfar", -1);
            c.perspective.znear = jsonGetDouble(p, "znear", -1);
        }
        cameras.push_back(c);
    });
    return true;
}

bool GltfLoader::readRootExtensions(const GltfJsonValue& ext)
{
    if (!ext.IsObject() || !gltfFind(ext, "CESIUM_RTC"))
        return true;
    rtcCenter.assign(3, 0.0);
    const GltfJsonValue& center = member(gltfMember(ext, "CESIUM_RTC"), "center");
    if (center.IsArray())
        for (rapidjson::SizeType i = 0; i < 3; ++i)
            rtcCenter[i] = i < center.Size() ? jsonToDouble(center[i], 0.0) : 0.0;
    return true;
}

void GltfLoader::inferBufferViewTargets()
{
    auto setTarget = [&](int32_t accessor, int32_t target) {
        if (accessor < 0 || static_cast<size_t>(accessor) >= accessors.size())
            return;
        const int32_t view = accessors[static_cast<size_t>(accessor)].bufferView;
        if (view < 0 || static_cast<size_t>(view) >= bufferViews.size())
            return;
        bufferViews[static_cast<size_t>(view)].target = target;
    };
    for (const Mesh& mesh : meshes)
        for (const Primitive& p : mesh.primitives) {
            if (p.indices >= 0)
                setTarget(p.indices, 34963);
            for (const auto& a : p.attributes)
                setTarget(a.second, 34962);
            for (const AttributeMap& t : p.targets)
                for (const auto& a : t)
                    if (a.first <= 2)
                        setTarget(a.second, 34962);
        }
}

// ------------------------------------------------------ 1.x conversion ---

namespace {

const Json::Value& member(const Json::Value& v, const char* name)
{
    static const Json::Value kNull;
    if (!v.isObject())
        return kNull;
    const Json::Value* found = v.find(name, name + std::strlen(name));
    return found ? *found : kNull;
}

// The 1.x identifiers of the sections and of the nodes, and the array
// positions they become.
struct GltfV1Ids {
    std::map<std::string, int32_t> ids;
    std::map<std::string, int32_t> nodeIds;

    int32_t lookup(const Json::Value& id) const
    {
        if (!id.isString())
            return 0;
        const auto it = ids.find(id.asString());
        return it == ids.end() ? 0 : it->second;
    }

    int32_t nodeLookup(const Json::Value& id) const
    {
        if (!id.isString())
            return 0;
        const auto it = nodeIds.find(id.asString());
        return it == nodeIds.end() ? 0 : it->second;
    }
};

Json::Value gltfV1TextOf(const Json::Value& object, const char* name)
{
    const Json::Value& v = member(object, name);
    return v.isString() ? v : Json::Value("");
}

template <typename F>
void gltfV1EachObject(Json::Value& root, const char* section, F&& f)
{
    Json::Value* s = root.isMember(section) ? &root[section] : nullptr;
    if (!s || !s->isObject())
        return;
    for (const std::string& name : s->getMemberNames())
        f((*s)[name]);
}

void gltfV1NumberSections(const Json::Value& root, GltfV1Ids& v1)
{
    static const char* const kSections[] = {"buffers", "bufferViews", "accessors", "materials", "skins", "cameras",
                                            "meshes",  "scenes",      "samplers",  "images",    "textures"};
    for (const char* section : kSections) {
        const Json::Value& s = member(root, section);
        if (!s.isObject())
            continue;
        int32_t n = 0;
        for (const std::string& name : s.getMemberNames())
            v1.ids[name] = n++;
    }
}

void gltfV1ConvertMeshReferences(Json::Value& root, const GltfV1Ids& v1)
{
    gltfV1EachObject(root, "bufferViews", [&](Json::Value& v) {
        if (v.isObject())
            v["buffer"] = v1.lookup(gltfV1TextOf(v, "buffer"));
    });
    gltfV1EachObject(root, "accessors", [&](Json::Value& a) {
        if (a.isObject())
            a["bufferView"] = v1.lookup(gltfV1TextOf(a, "bufferView"));
    });
    gltfV1EachObject(root, "meshes", [&](Json::Value& mesh) {
        if (!mesh.isObject() || !member(mesh, "primitives").isArray())
            return;
        for (Json::Value& p : mesh["primitives"]) {
            if (!p.isObject())
                continue;
            if (!gltfV1TextOf(p, "indices").asString().empty())
                p["indices"] = v1.lookup(p["indices"]);
            p["material"] = v1.lookup(gltfV1TextOf(p, "material"));
            if (member(p, "attributes").isObject()) {
                Json::Value& attributes = p["attributes"];
                for (const char* name : {"POSITION", "NORMAL", "TEXCOORD_0", "TEXCOORD_1", "COLOR_0", "JOINTS_0",
                                         "WEIGHTS_0", "BATCHID", "_BATCHID"})
                    if (attributes.isMember(name))
                        attributes[name] = v1.lookup(attributes[name]);
            }
        }
    });
}

// Nodes become an array; extra meshes of a node become child nodes.
void gltfV1ConvertNodes(Json::Value& root, GltfV1Ids& v1)
{
    const Json::Value& oldNodes = member(root, "nodes");
    std::vector<std::string> nodeNames;
    if (oldNodes.isObject())
        nodeNames = oldNodes.getMemberNames();
    for (size_t i = 0; i < nodeNames.size(); ++i)
        v1.nodeIds[nodeNames[i]] = static_cast<int32_t>(i);
    if (!oldNodes.isObject())
        return;
    Json::Value converted(Json::arrayValue);
    std::vector<Json::Value> extra;
    const int32_t count = static_cast<int32_t>(nodeNames.size());
    for (const std::string& name : nodeNames) {
        Json::Value node = oldNodes[name];
        if (!node.isObject()) {
            converted.append(node);
            continue;
        }
        for (const char* key : {"camera", "skin"}) {
            const Json::Value id = gltfV1TextOf(node, key);
            if (v1.ids.count(id.asString()))
                node[key] = v1.ids[id.asString()];
        }
        Json::Value children(Json::arrayValue);
        if (member(node, "children").isArray())
            for (const Json::Value& c : node["children"])
                children.append(v1.nodeLookup(c));
        if (member(node, "meshes").isArray()) {
            Json::Value meshes(Json::arrayValue);
            for (const Json::Value& m : node["meshes"])
                meshes.append(v1.lookup(m));
            node["meshes"] = meshes;
            if (meshes.size() >= 1)
                node["mesh"] = meshes[0];
            for (Json::ArrayIndex k = 1; k < meshes.size(); ++k) {
                Json::Value child(Json::objectValue);
                child["mesh"] = meshes[k];
                children.append(count + static_cast<int32_t>(extra.size()));
                extra.push_back(child);
            }
        }
        node["children"] = children;
        converted.append(node);
    }
    for (Json::Value& e : extra)
        converted.append(e);
    root["nodes"] = converted;
}

void gltfV1ConvertScenesAndTextures(Json::Value& root, const GltfV1Ids& v1)
{
    gltfV1EachObject(root, "scenes", [&](Json::Value& scene) {
        if (!scene.isObject())
            return;
        Json::Value list(Json::arrayValue);
        if (member(scene, "nodes").isArray())
            for (const Json::Value& n : scene["nodes"])
                list.append(v1.nodeLookup(n));
        scene["nodes"] = list;
    });
    if (member(root, "scene").isString())
        root["defaultScene"] = v1.lookup(root["scene"]);
    gltfV1EachObject(root, "textures", [&](Json::Value& t) {
        if (!t.isObject())
            return;
        for (const char* key : {"source", "sampler"})
            if (member(t, key).isString())
                t[key] = v1.lookup(t[key]);
    });
}

// The 1.x values of a material as the factors and base texture of a
// metallic-roughness one.
void gltfV1ReadMaterialValues(const Json::Value& values, const char* colourName, const GltfV1Ids& v1,
                              Json::Value& pbr)
{
    if (values["shininess"].isNumeric())
        pbr["metallicFactor"] = values["shininess"].asDouble() / 256.0;
    auto texture = [&](const Json::Value& id) {
        Json::Value t(Json::objectValue);
        t["index"] = v1.lookup(id);
        t["texCoord"] = 0;
        return t;
    };
    if (values["tex"].isString())
        pbr["baseColorTexture"] = texture(values["tex"]);
    if (values[colourName].isString()) {
        pbr["baseColorTexture"] = texture(values[colourName]);
    } else if (values[colourName].isArray()) {
        const Json::Value& d = values[colourName];
        for (Json::ArrayIndex i = 0; i < d.size(); ++i)
            pbr["baseColorFactor"][i] = d[i];
    }
    if (values["specular"].isArray()) {
        const Json::Value& s = values["specular"];
        const Json::ArrayIndex n = std::min<Json::ArrayIndex>(s.size(), 3);
        if (n > 0) {
            double sum = 0;
            for (Json::ArrayIndex i = 0; i < n; ++i)
                sum += Utils::jsonToDouble(s[i], 0.0);
            pbr["roughnessFactor"] = 1.0 - sum / n;
        }
    }
}

void gltfV1ConvertMaterial(Json::Value& m, const GltfV1Ids& v1)
{
    if (!m.isObject())
        return;
    Json::Value pbr(Json::objectValue);
    Json::Value base(Json::arrayValue);
    for (int i = 0; i < 4; ++i)
        base.append(1.0);
    pbr["baseColorFactor"] = base;
    pbr["metallicFactor"] = 0.0;
    pbr["roughnessFactor"] = 1.0;
    // A material of the common-materials extension keeps the same values
    // inside the extension; its constant technique is an unlit colour
    // given as "emission".
    const Json::Value* own = &member(m, "values");
    const Json::Value& common = member(member(m, "extensions"), "KHR_materials_common");
    const bool fromCommon = !(own->isObject() && !own->empty()) && common.isObject();
    const Json::Value& values = fromCommon ? member(common, "values") : *own;
    const bool constant = fromCommon && member(common, "technique") == Json::Value("CONSTANT");
    const char* const colourName = constant ? "emission" : "diffuse";
    if (values.isObject() && !values.empty())
        gltfV1ReadMaterialValues(values, colourName, v1, pbr);
    if (fromCommon) {
        if (constant)
            m["extensions"]["KHR_materials_unlit"] = Json::Value(Json::objectValue);
        if (member(common, "doubleSided").isBool())
            m["doubleSided"] = common["doubleSided"];
        if (member(common, "transparent") == Json::Value(true)) {
            m["alphaMode"] = "BLEND";
            const Json::Value& transparency = member(values, "transparency");
            if (transparency.isNumeric() && pbr["baseColorFactor"][3].isNumeric())
                pbr["baseColorFactor"][3] = pbr["baseColorFactor"][3].asDouble() * transparency.asDouble();
        }
    }
    m["pbrMetallicRoughness"] = pbr;
}

void gltfV1ConvertAnimation(Json::Value& anim, const GltfV1Ids& v1)
{
    if (!anim.isObject())
        return;
    // A channel names its sampler by identifier; the reader wants its
    // position among the animation's samplers in member order.
    std::map<std::string, int32_t> samplerIds;
    if (member(anim, "samplers").isObject()) {
        int32_t n = 0;
        for (const std::string& name : anim["samplers"].getMemberNames())
            samplerIds[name] = n++;
    }
    if (member(anim, "channels").isArray())
        for (Json::Value& c : anim["channels"]) {
            if (!c.isObject())
                continue;
            const Json::Value& target = member(c, "target");
            const int32_t node = v1.nodeLookup(gltfV1TextOf(target, "id"));
            if (target.isObject())
                c["target"]["node"] = node;
            else {
                Json::Value t(Json::objectValue);
                t["node"] = node;
                c["target"] = t;
            }
            if (member(c, "sampler").isString()) {
                const auto it = samplerIds.find(c["sampler"].asString());
                c["sampler"] = it == samplerIds.end() ? -1 : it->second;
            }
        }
    const Json::Value& parameters = member(anim, "parameters");
    if (member(anim, "samplers").isObject())
        for (const std::string& name : anim["samplers"].getMemberNames()) {
            Json::Value& s = anim["samplers"][name];
            if (!s.isObject())
                continue;
            for (const char* key : {"input", "output"}) {
                const Json::Value param = gltfV1TextOf(s, key);
                const Json::Value accessor = param.asString().empty() ? Json::Value("")
                                                                      : gltfV1TextOf(parameters, param.asCString());
                s[key] = v1.lookup(accessor);
            }
        }
}

} // namespace

void GltfLoader::convertVersion1(Json::Value& root)
{
    if (!root.isObject())
        return;
    GltfV1Ids v1;
    gltfV1NumberSections(root, v1);
    gltfV1ConvertMeshReferences(root, v1);
    gltfV1ConvertNodes(root, v1);
    gltfV1ConvertScenesAndTextures(root, v1);
    gltfV1EachObject(root, "materials", [&](Json::Value& m) { gltfV1ConvertMaterial(m, v1); });
    gltfV1EachObject(root, "images", [&](Json::Value& img) {
        if (!img.isObject() || !member(img, "extensions").isObject())
            return;
        Json::Value& ext = img["extensions"];
        if (ext.isMember("KHR_binary_glTF") && ext["KHR_binary_glTF"].isObject())
            ext["KHR_binary_glTF"]["bufferView"] = v1.lookup(gltfV1TextOf(ext["KHR_binary_glTF"], "bufferView"));
    });
    gltfV1EachObject(root, "animations", [&](Json::Value& anim) { gltfV1ConvertAnimation(anim, v1); });
}

} // namespace ModelLoader
