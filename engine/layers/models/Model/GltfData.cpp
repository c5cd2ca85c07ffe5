#include "Model/GltfData.h"
#include "Model/GltfSchema.h"
#include "Model/ModelUtils.h"

#include "Projection/IProjection.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/TextureWrap.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace Model {

using Loader = ModelLoader::GltfLoader;

namespace {

Tarv::RenderCore::IDevice* currentDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

// The decoder's reason for the image it just turned down, to follow the
// line that names the image; nothing when the bytes never reached it.
std::string gltfDecodeReason(bool decoderRan)
{
    const std::string& reason = Tarv::Bitmap::lastDecodeError();
    return decoderRan && !reason.empty() ? ": " + reason : std::string();
}

// Pixels as RGBA8 rows for the device, whatever the decoder produced.
bool toRgba(const Tarv::Bitmap& bitmap, std::vector<uint8_t>& out)
{
    const size_t n = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
    if (n == 0)
        return false;
    const int channels = bitmap.bitsPerPixel / 8;
    if (channels < 1 || channels > 4 || bitmap.pixels.size() < n * static_cast<size_t>(channels))
        return false;
    out.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &bitmap.pixels[i * static_cast<size_t>(channels)];
        uint8_t* q = &out[i * 4];
        switch (channels) {
        case 1: q[0] = q[1] = q[2] = p[0]; q[3] = 255; break;
        case 2: q[0] = q[1] = q[2] = p[0]; q[3] = p[1]; break;
        case 3: q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; q[3] = 255; break;
        default: std::memcpy(q, p, 4); break;
        }
    }
    return true;
}

// Texture kinds in batch order and the flag bit of each.
const uint32_t kTextureFlag[6] = {0x10, 0x20, 0x40, 0x100, 0x80, 0x4000000};

const TextureInfo& textureOfKind(const Material& m, int kind)
{
    switch (kind) {
    case 0: return m.baseColorTexture;
    case 1: return m.normalTexture;
    case 2: return m.metallicRoughnessTexture;
    case 3: return m.emissiveTexture;
    case 4: return m.occlusionTexture;
    default: return m.cellTexture;
    }
}

void applyMaterial(GltfData::PrimitiveRecord& r, const Material& m)
{
    r.cullMode = m.doubleSided ? 2 : 0;
    r.alphaTest = false;
    r.alphaCutoff = 1.0f;
    r.blended = 0;
    r.flags &= ~0x200u;
    if (m.alphaMode == Loader::MASK) {
        r.alphaTest = true;
        r.alphaCutoff = m.alphaCutoff;
        r.flags |= 0x200;
        r.blended = 1;
    } else if (m.alphaMode == Loader::BLEND) {
        r.blended = 1;
    }
    r.metallic = m.metallicFactor;
    r.roughness = m.roughnessFactor;
    std::copy(m.emissiveFactor, m.emissiveFactor + 3, r.emissive);
    std::copy(m.baseColorFactor, m.baseColorFactor + 4, r.baseColor);
    for (int k = 0; k < 6; ++k) {
        const TextureInfo& t = textureOfKind(m, k);
        if (t.index >= 0) {
            r.flags |= kTextureFlag[k];
            r.textureIndex[k] = static_cast<int16_t>(t.index);
            r.texCoord[k] = static_cast<int16_t>(t.texCoord);
        }
    }
    if (m.unlit)
        r.flags |= 0x400;
}

// Texture creation flags of a glTF sampler's two wrap modes; an unknown
// mode repeats, as glTF's default does.
uint32_t gltfWrapFlags(int32_t wrapS, int32_t wrapT)
{
    using namespace Tarv::RenderCore;
    auto code = [](int32_t mode) -> uint32_t {
        switch (mode) {
        case 33071: return TextureWrap::Clamp;
        case 33648: return TextureWrap::MirroredRepeat;
        default: return TextureWrap::Repeat;
        }
    };
    return TextureWrap::creationFlags(code(wrapS), code(wrapT));
}

uint32_t readIndexAt(const uint8_t* p, uint32_t componentType)
{
    if (componentType == 5121)
        return p[0];
    if (componentType == 5123) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// True when every index of the view is below `vertices`; one loop per index
// width, so the test runs without a branch on the type per index.
template <typename T>
bool gltfIndicesBelow(const uint8_t* base, uint32_t count, uint32_t stride, uint32_t vertices)
{
    // The largest index is kept in the indices' own width, so a vectorised
    // loop compares as many lanes as the width allows.
    T largest = 0;
    if (stride == sizeof(T)) {
        // Packed indices, the common case: one loop the compiler can vectorise.
        for (uint32_t i = 0; i < count; ++i) {
            T v;
            std::memcpy(&v, base + static_cast<size_t>(i) * sizeof(T), sizeof(T));
            largest = std::max<T>(largest, v);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            T v;
            std::memcpy(&v, base + static_cast<size_t>(i) * stride, sizeof(T));
            largest = std::max<T>(largest, v);
        }
    }
    return count == 0 || static_cast<uint32_t>(largest) < vertices;
}

bool gltfIndicesInRange(const uint8_t* base, uint32_t count, uint32_t stride, uint32_t componentType,
                        uint32_t vertices)
{
    if (componentType == 5121)
        return gltfIndicesBelow<uint8_t>(base, count, stride, vertices);
    if (componentType == 5123)
        return gltfIndicesBelow<uint16_t>(base, count, stride, vertices);
    return gltfIndicesBelow<uint32_t>(base, count, stride, vertices);
}

// One component of an accessor element as the shader sees it: integers
// that the accessor calls normalized map onto 0..1 (unsigned) or -1..1
// (signed), the others keep their value.
float gltfComponentValue(const uint8_t* p, uint32_t componentType, bool normalized)
{
    switch (componentType) {
    case 5120: {
        const int8_t v = static_cast<int8_t>(p[0]);
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case 5121: return normalized ? p[0] / 255.0f : p[0];
    case 5122: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case 5123: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? v / 65535.0f : v;
    }
    case 5125: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v);
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

const char* gltfComponentTypeName(uint32_t componentType)
{
    switch (componentType) {
    case 5120: return "BYTE";
    case 5121: return "UNSIGNED_BYTE";
    case 5122: return "SHORT";
    case 5123: return "UNSIGNED_SHORT";
    case 5125: return "UNSIGNED_INT";
    case 5126: return "FLOAT";
    default: return "unknown component type";
    }
}

// "VEC2 of normalized UNSIGNED_BYTE" and the like, for messages.
std::string gltfAccessorTypeText(uint32_t componentType, uint32_t components, bool normalized)
{
    static const char* const kShapes[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
    const std::string shape = components < 5 ? kShapes[components] : std::to_string(components) + " components";
    return shape + " of " + (normalized && componentType != 5126 ? "normalized " : "") +
           gltfComponentTypeName(componentType);
}

// Attribute names of the primitive record's slots 0 to 5.
const char* const kGltfSlotName[6] = {"POSITION", "NORMAL", "TEXCOORD_0", "TEXCOORD_1", "TANGENT", "_BATCHID"};

// Whether the model can draw an attribute slot of this accessor type: the
// types glTF 2.0 allows for it (texture coordinates also as normalized
// unsigned bytes and shorts; batch ids as any unsigned integer or float).
bool gltfSlotTakes(int slot, uint32_t componentType, uint32_t components, bool normalized)
{
    const bool isFloat = componentType == 5126;
    switch (slot) {
    case 0:
    case 1: return isFloat && components == 3;
    case 2:
    case 3: return components == 2 && (isFloat || ((componentType == 5121 || componentType == 5123) && normalized));
    case 4: return isFloat && components == 4;
    case 5:
        return components == 1 &&
               (isFloat || ((componentType == 5121 || componentType == 5123 || componentType == 5125) && !normalized));
    default: return isFloat && components == 3;  // morph target positions, normals and tangents
    }
}

// Floats the model expands one accessor into at most: an accessor without a
// buffer view costs nothing in the file, whatever count it claims.
constexpr uint64_t kGltfMaxExpandedFloats = uint64_t(1) << 24;

// What the data scans of a primitive looked at: the index view, the vertex
// count it is checked against and the position view. Instances of one mesh
// share their views, so each is scanned once.
using GltfScanKey = std::array<uint64_t, 11>;


// The box of a primitive's positions: the accessor's bounds, or its
// vertices read from the bytes.
Box gltfPositionBox(const GltfData::AttributeView& pos, const uint8_t* positions)
{
    Box box = emptyBox();
    if (pos.hasBounds) {
        growBox(box, pos.min);
        growBox(box, pos.max);
    } else if (positions) {
        for (uint32_t v = 0; v < pos.count; ++v) {
            float f[3];
            std::memcpy(f, positions + static_cast<size_t>(v) * pos.stride, 12);
            const double p[3] = {f[0], f[1], f[2]};
            growBox(box, p);
        }
    }
    return box;
}

} // namespace

// ------------------------------------------------------------ creation ---

std::shared_ptr<GltfData> GltfData::create(const std::string& url)
{
    if (Utils::endsWithNoCase(url, ".gltf"))
        return std::make_shared<GltfData>(false);
    if (Utils::endsWithNoCase(url, ".glb"))
        return std::make_shared<GltfData>(true);
    Tarv::printMessage(Tarv::LogError, "glTF", "The glTF loader can only load .gltf files");
    return nullptr;
}

GltfData::GltfData(bool binary_) : binary(binary_)
{
    kind = Gltf;
}

GltfData::~GltfData()
{
    releaseResources();
}

void GltfData::reportError(const std::string& text)
{
    // The owner may load many models: every message names the file, also
    // those that name only the mesh, node or buffer view at fault.
    std::string line = text;
    if (!url_.empty() && text.find(url_) == std::string::npos) {
        static const std::string kPrefix = "glTF: ";
        line = text.compare(0, kPrefix.size(), kPrefix) == 0 ? kPrefix + url_ + ": " + text.substr(kPrefix.size())
                                                              : url_ + ": " + text;
    }
    if (!loadError.empty())
        loadError += "\n";
    loadError += line;
    Tarv::printMessage(Tarv::LogError, "glTF", "%s", line.c_str());
}

// ------------------------------------------------------------ load step ---

int32_t GltfData::process(Resource::Job& job)
{
    // The file's bytes move out of the job into a holder the model may keep:
    // the buffer of a binary file then refers to its body there.
    auto file = std::make_shared<std::vector<uint8_t>>(std::move(job.data.bytes()));
    job.data.clear();
    if (process(file, job.request.url, &job))
        return Resource::Handler::Done;
    // A file that was read but cannot be used fails at once: no other source
    // would answer other bytes, and the owner hears of the failure.
    return job.isCancelled() ? int32_t(Resource::Handler::NextSource) : int32_t(Resource::Refused);
}

bool GltfData::process(const uint8_t* data, uint64_t size, const std::string& url, Resource::Job* job)
{
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0)
        binary = true;
    document = std::make_shared<Loader>();
    const bool read = binary ? document->readGlb(data, size) : document->readJson(data, size);
    return processDocument(read, url, job);
}

bool GltfData::process(const std::shared_ptr<std::vector<uint8_t>>& file, const std::string& url,
                       Resource::Job* job)
{
    const uint8_t* data = file ? file->data() : nullptr;
    const uint64_t size = file ? file->size() : 0;
    if (size >= 4 && std::memcmp(data, "glTF", 4) == 0)
        binary = true;
    document = std::make_shared<Loader>();
    const bool read = binary ? document->readGlb(file) : document->readJson(data, size);
    return processDocument(read, url, job);
}

bool GltfData::processDocument(bool read, const std::string& url, Resource::Job* job)
{
    const size_t slash = url.find_last_of("/\\");
    basePath = slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
    url_ = url;
    if (!read) {
        // The owner may load many models: the message names the one refused.
        const size_t first = document->errors.find_first_not_of('\n');
        reportError("glTF: " + url + ": " +
                    (first == std::string::npos ? document->errors : document->errors.substr(first)));
        return false;
    }
    if (pendingRtcCenter.size() == 3) {
        document->rtcCenter = pendingRtcCenter;
        pendingRtcCenter.clear();
    }
    reportUnusedFeatures();
    buildNodeInstances(zUp);
    buildTextureRefs();
    createBufferLoads(job);
    validateRecords();
    prepareVertexData();
    createImageLoads(job);
    if (validated_ && !reportIfNothingToDraw())
        return false;
    return !(job && job->isCancelled());
}

void GltfData::reportUnusedFeatures()
{
    const Loader& d = *document;
    bool vertexColours = false;
    for (const Loader::Mesh& mesh : d.meshes)
        for (const Loader::Primitive& p : mesh.primitives)
            vertexColours = vertexColours || p.attributes.count(Loader::COLOR_0) != 0;
    // Once per model: a file with thousands of coloured primitives says it once.
    if (vertexColours)
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTF: %s has vertex colours (COLOR_0), which are not drawn; its meshes show their "
                           "material colour",
                           url_.c_str());
    for (size_t n = 0; n < d.animations.size(); ++n)
        for (const Loader::AnimationSampler& sampler : d.animations[n].samplers)
            for (int32_t index : {sampler.input, sampler.output}) {
                if (index < 0 || static_cast<size_t>(index) >= d.accessors.size())
                    continue;
                const Loader::Accessor& a = d.accessors[static_cast<size_t>(index)];
                if (a.bufferView >= 0 && a.sparse.count == 0 && a.componentType == 5126)
                    continue;
                Tarv::printMessage(Tarv::LogWarning, "glTF",
                                   "glTF: %s: animation %d reads accessor %d, which is %s; its channels are not "
                                   "played",
                                   url_.c_str(), static_cast<int>(n), static_cast<int>(index),
                                   a.bufferView < 0      ? "without a buffer view"
                                   : a.sparse.count > 0 ? "sparse"
                                                        : "not of floats");
            }
    // Extensions a file uses without requiring them leave the model drawable
    // without them; what this reader does not apply is said once per model.
    std::string notApplied;
    for (const std::string& name : ModelLoader::unsupportedRequiredExtensions(d.extensionsUsed))
        if (name != "KHR_texture_transform")
            notApplied += (notApplied.empty() ? "" : ", ") + name;
    if (!notApplied.empty())
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTF: %s uses extensions this reader does not apply (%s); it is drawn without them",
                           url_.c_str(), notApplied.c_str());
    if (std::find(d.extensionsUsed.begin(), d.extensionsUsed.end(), "KHR_texture_transform") !=
        d.extensionsUsed.end())
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTF: %s uses KHR_texture_transform, which is not applied; its textures are drawn "
                           "without their offset, rotation and scale",
                           url_.c_str());
}

bool GltfData::reportIfNothingToDraw()
{
    if (!nothingLeftToDraw())
        return true;
    // Announcing it as loaded would give the owner a model it can neither
    // see nor place (its box would be empty).
    reportError("glTF: every primitive of " + url_ + " was skipped; the model has nothing to draw");
    return false;
}

bool GltfData::partsUsable(std::string* why)
{
    if (!document || validated_)
        return true;  // checked when the file was read
    validateRecords();
    prepareVertexData();
    if (!validated_ || reportIfNothingToDraw())
        return true;
    *why = "every primitive was skipped; the model has nothing to draw";
    return false;
}

bool GltfData::nothingLeftToDraw() const
{
    if (declaredPrimitives_ == 0)
        return false;
    for (const NodeInstance& instance : nodeInstances)
        if (!instance.primitives.empty())
            return false;
    return true;
}

void GltfData::buildNodeInstances(bool zUpOn)
{
    nodeInstances.clear();
    declaredPrimitives_ = 0;
    const Loader& d = *document;
    if (d.scenes.empty() || d.defaultScene < 0 || static_cast<size_t>(d.defaultScene) >= d.scenes.size())
        return;
    nodeInstances.resize(d.nodes.size());
    std::vector<char> onPath(d.nodes.size(), 0);
    for (int32_t top : d.scenes[static_cast<size_t>(d.defaultScene)].nodes) {
        Mat4d start = identity4d();
        if (zUpOn) {
            const double from[3] = {0, 1, 0}, to[3] = {0, 0, 1};
            start = toDouble(rotationBetween(from, to));
        }
        if (document->rtcCenter.size() == 3) {
            start = multiply(translation(document->rtcCenter[0], document->rtcCenter[1], document->rtcCenter[2]),
                             start);
            document->rtcCenter.clear();
        }
        visitNodeTree(start, top, onPath);
    }
}

// Files nest nodes as deep as their writer likes (a chain of thousands is
// valid glTF), so the tree is walked with a path of its own, not the loader
// thread's stack.
void GltfData::visitNodeTree(const Mat4d& start, int32_t top, std::vector<char>& onPath)
{
    const Loader& d = *document;
    struct PathStep {
        int32_t node;
        size_t nextChild;
    };
    std::vector<PathStep> path;
    if (visitNode(start, top, onPath))
        path.push_back({top, 0});
    while (!path.empty()) {
        const PathStep step = path.back();
        const std::vector<int32_t>& children = d.nodes[static_cast<size_t>(step.node)].children;
        if (step.nextChild >= children.size()) {
            onPath[static_cast<size_t>(step.node)] = 0;
            path.pop_back();
            continue;
        }
        ++path.back().nextChild;
        const int32_t child = children[step.nextChild];
        // The parent is on the path, so no visit below it rewrites its matrix.
        if (visitNode(nodeInstances[static_cast<size_t>(step.node)].worldMatrix, child, onPath))
            path.push_back({child, 0});
    }
}

bool GltfData::visitNode(const Mat4d& parent, int32_t index, std::vector<char>& onPath)
{
    const Loader& d = *document;
    if (index < 0 || static_cast<size_t>(index) >= d.nodes.size()) {
        reportError("glTF: node " + std::to_string(index) + " does not exist; the reference is skipped");
        return false;
    }
    if (onPath[static_cast<size_t>(index)]) {
        reportError("glTF: node " + std::to_string(index) + " is its own ancestor; the cycle is cut there");
        return false;
    }
    const Loader::Node& node = d.nodes[static_cast<size_t>(index)];
    NodeInstance& instance = nodeInstances[static_cast<size_t>(index)];
    instance.primitives.clear();
    instance.morphWeights.clear();
    if (node.mesh >= 0) {
        if (static_cast<size_t>(node.mesh) < d.meshes.size()) {
            buildPrimitiveRecords(node.mesh, instance.primitives);
            instance.morphWeights = d.meshes[static_cast<size_t>(node.mesh)].weights;
        } else {
            reportError("glTF: node " + std::to_string(index) + " names mesh " + std::to_string(node.mesh) +
                        ", which does not exist");
        }
    }
    Mat4d local = identity4d();
    if (node.matrix.size() == 16) {
        std::copy(node.matrix.begin(), node.matrix.end(), local.begin());
    } else {
        Mat4d t = identity4d(), r = identity4d(), s = identity4d();
        if (node.translation.size() == 3)
            t = translation(node.translation[0], node.translation[1], node.translation[2]);
        if (node.rotation.size() == 4)
            r = fromQuaternion(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]);
        if (node.scale.size() == 3)
            s = scaling(node.scale[0], node.scale[1], node.scale[2]);
        local = multiply(t, multiply(r, s));
    }
    instance.worldMatrix = multiply(parent, local);
    onPath[static_cast<size_t>(index)] = 1;
    return true;
}

bool GltfData::makeView(int32_t accessorIndex, AttributeView& view, const char* what, int32_t mesh)
{
    const Loader& d = *document;
    auto fail = [&](const std::string& why) {
        reportError("glTF: the " + std::string(what) + " accessor " + std::to_string(accessorIndex) + " of mesh " +
                    std::to_string(mesh) + " " + why + "; the primitive is skipped");
        return false;
    };
    if (accessorIndex < 0 || static_cast<size_t>(accessorIndex) >= d.accessors.size())
        return fail("does not exist");
    const Loader::Accessor& a = d.accessors[static_cast<size_t>(accessorIndex)];
    const int32_t size = Loader::componentSize(a.componentType);
    const int32_t count = Loader::componentCount(a.componentCount);
    if (size < 0 || count < 0 || a.count < 0 || a.byteOffset < 0)
        return fail("has an invalid type, count or offset");
    const int64_t element = static_cast<int64_t>(size) * count;
    view.accessor = accessorIndex;
    view.normalized = a.normalized;
    view.count = static_cast<uint32_t>(a.count);
    view.components = static_cast<uint32_t>(count);
    view.componentType = static_cast<uint32_t>(a.componentType);
    view.elementSize = static_cast<uint32_t>(element);
    if (a.bufferView < 0 || a.sparse.count > 0) {
        // Zeros, or a buffer view's elements, with sparse values over them:
        // read on the CPU once the buffers are there (resolveOnCpu).
        if (static_cast<uint64_t>(a.count) * static_cast<uint64_t>(count) > kGltfMaxExpandedFloats)
            return fail("has more elements than the model expands (" + std::to_string(a.count) + ")");
        view.onCpu = true;
        view.buffer = ~0u;
        view.bufferView = ~0u;
        return true;
    }
    if (static_cast<size_t>(a.bufferView) >= d.bufferViews.size())
        return fail("names buffer view " + std::to_string(a.bufferView) + ", which does not exist");
    const Loader::BufferView& v = d.bufferViews[static_cast<size_t>(a.bufferView)];
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= d.buffers.size())
        return fail("lies in buffer " + std::to_string(v.buffer) + ", which does not exist");
    if (v.byteOffset < 0)
        return fail("has an invalid type, count or offset");
    int64_t stride = std::max<int64_t>(element, v.byteStride > 0 ? v.byteStride : a.byteStride);
    const int64_t byteLength = stride * a.count;
    const int64_t offset = static_cast<int64_t>(v.byteOffset) + a.byteOffset;
    // The data must lie inside the view; the view is checked against its
    // buffer once the buffer's bytes are there.
    const int64_t extent = a.count == 0 ? 0 : static_cast<int64_t>(a.byteOffset) + stride * (a.count - 1) + element;
    if (v.byteLength < 0 || extent > v.byteLength || byteLength > 0x7FFFFFFF || offset > 0x7FFFFFFF)
        return fail("runs past the end of its buffer view");
    view.offset = static_cast<uint32_t>(offset);
    view.accessorOffset = static_cast<uint32_t>(a.byteOffset);
    view.stride = static_cast<uint32_t>(stride);
    view.byteLength = static_cast<uint32_t>(byteLength);
    view.buffer = static_cast<uint32_t>(v.buffer);
    view.bufferView = static_cast<uint32_t>(a.bufferView);
    return true;
}

bool GltfData::resolveOnCpu(AttributeView& view, std::string& why) const
{
    const Loader& d = *document;
    const Loader::Accessor& a = d.accessors[static_cast<size_t>(view.accessor)];
    const uint32_t components = view.components;
    const uint32_t size = view.elementSize / components;
    // The bytes of a buffer view from `offset` on, when `length` of them lie
    // inside the view and the view inside its buffer.
    auto viewSpan = [&](int32_t index, int64_t offset, int64_t length) -> const uint8_t* {
        if (index < 0 || static_cast<size_t>(index) >= d.bufferViews.size() || offset < 0)
            return nullptr;
        const Loader::BufferView& v = d.bufferViews[static_cast<size_t>(index)];
        if (v.buffer < 0 || v.byteOffset < 0 || v.byteLength < 0 || offset + length > v.byteLength ||
            static_cast<uint64_t>(v.byteOffset) + static_cast<uint64_t>(v.byteLength) >
                bufferSize(static_cast<uint32_t>(v.buffer)))
            return nullptr;
        return buffers[static_cast<size_t>(v.buffer)]->bytes.data() + v.byteOffset + offset;
    };
    // The elements' bytes are found in the buffers before anything is
    // allocated for them: a count the buffers do not hold costs nothing.
    const uint8_t* base = nullptr;
    int64_t stride = 0;
    if (a.bufferView >= 0 && view.count > 0) {
        const Loader::BufferView* bv = static_cast<size_t>(a.bufferView) < d.bufferViews.size()
                                           ? &d.bufferViews[static_cast<size_t>(a.bufferView)]
                                           : nullptr;
        const int64_t given = bv && bv->byteStride > 0 ? bv->byteStride : a.byteStride;
        stride = std::max<int64_t>(view.elementSize, given);
        base = bv ? viewSpan(a.bufferView, a.byteOffset, stride * (view.count - 1) + view.elementSize) : nullptr;
        if (!base) {
            why = "runs past the end of its buffer view";
            return false;
        }
    }
    std::vector<float> values(static_cast<size_t>(view.count) * components, 0.0f);
    if (base) {
        for (uint32_t i = 0; i < view.count; ++i)
            for (uint32_t c = 0; c < components; ++c)
                values[static_cast<size_t>(i) * components + c] = gltfComponentValue(
                    base + static_cast<size_t>(i) * static_cast<size_t>(stride) + c * size, view.componentType,
                    view.normalized);
    }
    const Loader::Sparse& sparse = a.sparse;
    if (sparse.count > 0) {
        const int32_t indexSize = sparse.indicesComponentType == 5121   ? 1
                                  : sparse.indicesComponentType == 5123 ? 2
                                  : sparse.indicesComponentType == 5125 ? 4
                                                                        : 0;
        if (indexSize == 0 || sparse.count > a.count) {
            why = "has sparse indices of an invalid type or count";
            return false;
        }
        const uint8_t* indices =
            viewSpan(sparse.indicesBufferView, sparse.indicesByteOffset, int64_t(sparse.count) * indexSize);
        const uint8_t* replaced =
            viewSpan(sparse.valuesBufferView, sparse.valuesByteOffset, int64_t(sparse.count) * view.elementSize);
        if (!indices || !replaced) {
            why = "has sparse indices or values outside their buffer views";
            return false;
        }
        for (int32_t k = 0; k < sparse.count; ++k) {
            const uint32_t target = readIndexAt(indices + static_cast<size_t>(k) * indexSize,
                                                static_cast<uint32_t>(sparse.indicesComponentType));
            if (target >= view.count) {
                why = "has a sparse index past its last element";
                return false;
            }
            for (uint32_t c = 0; c < components; ++c)
                values[static_cast<size_t>(target) * components + c] =
                    gltfComponentValue(replaced + static_cast<size_t>(k) * view.elementSize + c * size,
                                       view.componentType, view.normalized);
        }
    }
    view.cpuData = std::move(values);
    view.componentType = 5126;
    view.elementSize = components * 4;
    view.stride = components * 4;
    view.byteLength = view.count * view.stride;
    view.offset = 0;
    view.accessorOffset = 0;
    return true;
}

void GltfData::refuseAttribute(const char* name, const AttributeView& view, int32_t mesh)
{
    Tarv::printMessage(Tarv::LogWarning, "glTF",
                       "glTF: %s: the %s accessor %d of mesh %d is %s, which the model cannot draw; the attribute "
                       "is not used",
                       url_.c_str(), name, view.accessor, mesh,
                       gltfAccessorTypeText(view.componentType, view.components, view.normalized).c_str());
}

void GltfData::buildPrimitiveRecords(int32_t meshIndex, std::vector<PrimitiveRecord>& out)
{
    const Loader& d = *document;
    const Loader::Mesh& mesh = d.meshes[static_cast<size_t>(meshIndex)];
    declaredPrimitives_ += mesh.primitives.size();
    out.reserve(out.size() + mesh.primitives.size());
    for (size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
        const Loader::Primitive& prim = mesh.primitives[pi];
        if (prim.mode != 4) {
            Tarv::printMessage(Tarv::LogError, "glTF", "The glTF loader only supports triangle meshes.");
            static const char* const kModeNames[] = {"points", "lines", "line loop", "line strip",
                                                     "triangles", "triangle strip", "triangle fan"};
            const char* modeName = prim.mode >= 0 && prim.mode < 7 ? kModeNames[prim.mode] : "no glTF mode";
            Tarv::printMessage(Tarv::LogError, "glTF",
                               "glTF: %s: primitive %zu of mesh %d has mode %d (%s), not triangles; it is skipped",
                               url_.c_str(), pi, meshIndex, static_cast<int>(prim.mode), modeName);
            continue;
        }
        PrimitiveRecord r;
        r.mesh = meshIndex;
        r.primitive = static_cast<int32_t>(pi);
        uint32_t refusedSets = 0;  // texture-coordinate sets refused for their type
        if (!readPrimitiveAttributes(prim, meshIndex, r, refusedSets))
            continue;
        if (!readMorphTargets(prim, meshIndex, r))
            continue;
        if (!streamsCoverPositions(r, meshIndex))
            continue;
        if (!readPrimitiveIndices(prim, meshIndex, r))
            continue;
        applyPrimitiveMaterial(prim, r, refusedSets);
        out.push_back(std::move(r));
    }
}

bool GltfData::readPrimitiveAttributes(const Loader::Primitive& prim, int32_t meshIndex, PrimitiveRecord& r,
                                       uint32_t& refusedSets)
{
    const Loader& d = *document;
    bool ok = true;
    for (const auto& attribute : prim.attributes) {
        AttributeView view;
        int slot = -1;
        uint32_t flag = 0;
        switch (attribute.first) {
        case Loader::POSITION: slot = 0; flag = 0x1; break;
        case Loader::NORMAL: slot = 1; flag = 0x2; break;
        case Loader::TEXCOORD_0: slot = 2; flag = 0x8; break;
        case Loader::TEXCOORD_1: slot = 3; flag = 0x8000000; break;
        case Loader::TANGENT: slot = 4; flag = 0x4; break;
        case Loader::BATCHID: slot = 5; flag = 0x1000; break;
        default: continue;
        }
        if (!makeView(attribute.second, view, "attribute", meshIndex)) {
            ok = false;
            break;
        }
        if (!gltfSlotTakes(slot, view.componentType, view.components, view.normalized)) {
            refuseAttribute(kGltfSlotName[slot], view, meshIndex);
            if (slot == 2 || slot == 3)
                refusedSets |= 1u << (slot - 2);
            continue;
        }
        // The shader reads floats: integers are converted once loaded.
        if (view.componentType != 5126)
            view.onCpu = true;
        const Loader::Accessor& a = d.accessors[static_cast<size_t>(attribute.second)];
        if (slot == 0 && a.min.size() == 3 && a.max.size() == 3) {
            view.hasBounds = true;
            for (int k = 0; k < 3; ++k) {
                view.min[k] = a.min[static_cast<size_t>(k)];
                view.max[k] = a.max[static_cast<size_t>(k)];
            }
        }
        if (slot == 5 && a.min.size() == 1 && !a.max.empty()) {
            view.hasBounds = true;
            view.min[0] = a.min[0];
            view.max[0] = a.max[0];
        }
        r.attributes[slot] = std::move(view);
        r.flags |= flag;
    }
    if (!ok)
        return false;
    if (!(r.flags & 0x1)) {
        reportError("glTF: a primitive of mesh " + std::to_string(meshIndex) +
                    " has no usable POSITION; it is skipped");
        return false;
    }
    return true;
}

bool GltfData::readMorphTargets(const Loader::Primitive& prim, int32_t meshIndex, PrimitiveRecord& r)
{
    bool ok = true;
    if (prim.targets.size() > 4)
        Tarv::printMessage(Tarv::LogWarning, "glTF",
                           "glTFLoader: the maximum number of morph targets is currently 4. Targets after 4 "
                           "will be ignored.");
    for (size_t n = 0; n < prim.targets.size() && n < 4 && ok; ++n) {
        for (const auto& t : prim.targets[n]) {
            int slot = -1;
            uint32_t flag = 0;
            if (t.first == Loader::POSITION) {
                slot = 6 + static_cast<int>(n);
                flag = 0x8000u << n;
            } else if (t.first == Loader::NORMAL) {
                slot = 10 + static_cast<int>(n);
                flag = 0x80000u << n;
            } else if (t.first == Loader::TANGENT && n <= 2) {
                slot = 14 + static_cast<int>(n);
                flag = 0x800000u << n;
            } else {
                continue;
            }
            AttributeView view;
            if (!makeView(t.second, view, "morph target", meshIndex)) {
                ok = false;
                break;
            }
            if (!gltfSlotTakes(slot, view.componentType, view.components, view.normalized)) {
                refuseAttribute(t.first == Loader::POSITION ? "morph target POSITION"
                                : t.first == Loader::NORMAL ? "morph target NORMAL"
                                                            : "morph target TANGENT",
                                view, meshIndex);
                continue;
            }
            if (view.count != r.attributes[0].count)
                continue;
            r.attributes[slot] = std::move(view);
            r.flags |= flag;
        }
    }
    return ok;
}

bool GltfData::streamsCoverPositions(const PrimitiveRecord& r, int32_t meshIndex)
{
    // Every vertex stream must hold as many vertices as the positions.
    for (int slot = 1; slot < 17; ++slot)
        if (r.attributes[slot].count != 0 && r.attributes[slot].count < r.attributes[0].count) {
            reportError("glTF: a vertex attribute of mesh " + std::to_string(meshIndex) +
                        " has fewer elements than its positions; the primitive is skipped");
            return false;
        }
    return true;
}

bool GltfData::readPrimitiveIndices(const Loader::Primitive& prim, int32_t meshIndex, PrimitiveRecord& r)
{
    if (prim.indices < 0) {
        r.indices.count = r.attributes[0].count;
        r.indices.byteLength = 0;
        return true;
    }
    if (!makeView(prim.indices, r.indices, "index", meshIndex))
        return false;
    if (r.indices.onCpu) {
        reportError("glTF: the index accessor " + std::to_string(prim.indices) + " of mesh " +
                    std::to_string(meshIndex) +
                    " has no buffer view or has sparse values, which indices cannot take here; "
                    "the primitive is skipped");
        return false;
    }
    const uint32_t t = r.indices.componentType;
    if ((t != 5121 && t != 5123 && t != 5125) || r.indices.components != 1) {
        reportError("glTF: the index accessor of mesh " + std::to_string(meshIndex) +
                    " is not of an unsigned integer scalar type; the primitive is skipped");
        return false;
    }
    r.indices.byteLength = static_cast<uint32_t>(Loader::componentSize(static_cast<int32_t>(t))) * r.indices.count;
    return true;
}

void GltfData::applyPrimitiveMaterial(const Loader::Primitive& prim, PrimitiveRecord& r, uint32_t refusedSets)
{
    const Loader& d = *document;
    const Material* material = &d.defaultMaterial;
    if (prim.material >= 0 && static_cast<size_t>(prim.material) < d.materials.size())
        material = &d.materials[static_cast<size_t>(prim.material)];
    r.materialIndex = material == &d.defaultMaterial ? -1 : prim.material;
    applyMaterial(r, *material);
    // A texture read through coordinates that were refused would show
    // one texel stretched over the primitive: it is left off instead.
    for (int k = 0; k < 6 && refusedSets; ++k)
        if ((r.flags & kTextureFlag[k]) && r.texCoord[k] >= 0 && r.texCoord[k] < 2 &&
            (refusedSets & (1u << r.texCoord[k]))) {
            r.flags &= ~kTextureFlag[k];
            r.textureIndex[k] = -1;
        }
}

uint64_t GltfData::bufferSize(uint32_t buffer) const
{
    if (buffer < buffers.size() && buffers[buffer])
        return buffers[buffer]->bytes.size();
    return 0;
}

const uint8_t* GltfData::viewBytes(const AttributeView& view) const
{
    if (!view.cpuData.empty())
        return reinterpret_cast<const uint8_t*>(view.cpuData.data());
    if (view.buffer >= buffers.size() || !buffers[view.buffer] || buffers[view.buffer]->bytes.empty())
        return nullptr;
    return buffers[view.buffer]->bytes.data() + view.offset;
}

bool GltfData::validateRecords()
{
    if (validated_)
        return true;
    for (const auto& b : buffers)
        if (!b || (b->getState() != Resource::Handler::Active && b->bytes.size() != static_cast<size_t>(
                                                                      std::max(b->expectedLength, 0))))
            return false;
    const Loader& d = *document;
    auto viewFits = [&](const AttributeView& v) {
        if (v.count == 0 || v.byteLength == 0 || v.onCpu)
            return true;
        const Loader::BufferView& bv = d.bufferViews[v.bufferView];
        const uint64_t size = bufferSize(v.buffer);
        const uint64_t viewEnd = static_cast<uint64_t>(bv.byteOffset) + static_cast<uint64_t>(bv.byteLength);
        const uint64_t dataEnd = static_cast<uint64_t>(v.offset) + static_cast<uint64_t>(v.stride) * (v.count - 1) +
                                 v.elementSize;
        return viewEnd <= size && dataEnd <= size;
    };
    std::map<GltfScanKey, const char*> scanned;  // the fault of a scanned pair, null for none
    // Accessors read on the CPU, with the fault that stopped one.
    std::map<int32_t, std::pair<AttributeView, std::string>> resolved;
    for (size_t n = 0; n < nodeInstances.size(); ++n) {
        auto& prims = nodeInstances[n].primitives;
        for (size_t p = 0; p < prims.size();) {
            PrimitiveRecord& r = prims[p];
            bool ok = true;
            for (const AttributeView& v : r.attributes)
                ok = ok && viewFits(v);
            if (r.indices.byteLength != 0)
                ok = ok && viewFits(r.indices);
            std::string why = "refers to data outside its buffer";
            for (int slot = 0; slot < 17 && ok; ++slot) {
                AttributeView& v = r.attributes[slot];
                if (!v.onCpu || !v.cpuData.empty() || v.count == 0)
                    continue;
                // Instances of one mesh share their accessors: each is read once.
                auto known = resolved.find(v.accessor);
                if (known == resolved.end()) {
                    std::string fault;
                    AttributeView copy = v;
                    if (!resolveOnCpu(copy, fault))
                        copy.cpuData.clear();
                    known = resolved.emplace(v.accessor, std::make_pair(std::move(copy), fault)).first;
                }
                if (!known->second.second.empty()) {
                    ok = false;
                    why = "has a vertex accessor (" + std::to_string(v.accessor) + ") that " + known->second.second;
                    break;
                }
                v = known->second.first;
            }
            if (ok) {
                AttributeView& pos = r.attributes[0];
                // Bounds that are not finite are not used; the box comes from the positions then.
                const auto finite = [](const double* v) {
                    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
                };
                if (pos.hasBounds && !(finite(pos.max) && finite(pos.min)))
                    pos.hasBounds = false;
                const AttributeView& idx = r.indices;
                // Positions are known by where their bytes lie: views into a
                // buffer and values read on the CPU alike.
                const GltfScanKey key = {idx.byteLength != 0 ? idx.buffer : ~0u,
                                         idx.offset,
                                         idx.stride,
                                         idx.count,
                                         idx.componentType,
                                         reinterpret_cast<uintptr_t>(viewBytes(pos)),
                                         0,
                                         pos.stride,
                                         pos.count,
                                         pos.componentType,
                                         pos.components};
                auto known = scanned.find(key);
                if (known == scanned.end()) {
                    const char* fault = nullptr;
                    const uint8_t* base = idx.byteLength != 0 ? viewBytes(idx) : nullptr;
                    if (base && !gltfIndicesInRange(base, idx.count, idx.stride, idx.componentType, pos.count))
                        fault = "has an index past its last vertex";
                    else if (!positionsAreFinite(pos))
                        fault = "has positions that are not finite numbers";
                    known = scanned.emplace(key, fault).first;
                }
                if (known->second) {
                    ok = false;
                    why = known->second;
                }
            }
            if (ok) {
                ++p;
                continue;
            }
            reportError("glTF: primitive " + std::to_string(r.primitive) + " of mesh " + std::to_string(r.mesh) +
                        " " + why + "; it is skipped");
            prims.erase(prims.begin() + static_cast<std::ptrdiff_t>(p));
        }
    }
    // Buffer views that the device gets whole must lie inside their buffers.
    for (const Loader::BufferView& bv : d.bufferViews) {
        if (bv.target != 34962 && bv.target != 34963)
            continue;
        const uint64_t end = static_cast<uint64_t>(std::max(bv.byteOffset, 0)) +
                             static_cast<uint64_t>(std::max(bv.byteLength, 0));
        if (bv.buffer < 0 || end > bufferSize(static_cast<uint32_t>(bv.buffer))) {
            reportError("glTF: a buffer view runs past the end of its buffer; it is not used");
        }
    }
    validated_ = true;
    return true;
}

bool GltfData::positionsAreFinite(const AttributeView& pos) const
{
    const uint8_t* base = viewBytes(pos);
    if (!base || pos.componentType != 5126)
        return true;
    // A float is not finite when its exponent bits are all set; the whole view
    // is tested without stopping early, which lets the loop run unbranched.
    const uint32_t components = std::min<uint32_t>(pos.components, 3);
    uint32_t bad = 0;
    if (pos.stride == components * 4) {
        // Packed positions: one run of floats.
        const size_t floats = static_cast<size_t>(pos.count) * components;
        for (size_t k = 0; k < floats; ++k) {
            uint32_t bits;
            std::memcpy(&bits, base + k * 4, 4);
            bad |= static_cast<uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
        }
        return bad == 0;
    }
    for (uint32_t i = 0; i < pos.count; ++i) {
        const uint8_t* v = base + static_cast<size_t>(i) * pos.stride;
        for (uint32_t c = 0; c < components; ++c) {
            uint32_t bits;
            std::memcpy(&bits, v + c * 4, 4);
            bad |= static_cast<uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
        }
    }
    return bad == 0;
}

void GltfData::prepareVertexData()
{
    if (!validated_)
        return;
    for (NodeInstance& instance : nodeInstances)
        for (PrimitiveRecord& r : instance.primitives) {
            AttributeView& ids = r.attributes[5];
            if ((r.flags & 0x1000) && viewBytes(ids)) {
                const double m = batchIdTexels > 0 ? batchIdTexels - 1.0 : ids.hasBounds ? ids.max[0] : 1.0;
                const double f = 1.0 / (m + 1.0);
                uint8_t* base = const_cast<uint8_t*>(viewBytes(ids));
                if (ids.componentType == 5126) {
                    for (uint32_t i = 0; i < ids.count; ++i) {
                        float v;
                        std::memcpy(&v, base + static_cast<size_t>(i) * ids.stride, 4);
                        v = static_cast<float>(v * f + f * 0.5);
                        std::memcpy(base + static_cast<size_t>(i) * ids.stride, &v, 4);
                    }
                }
            }
            if (!(r.flags & 0x2) && r.indices.byteLength != 0 && viewBytes(r.attributes[0]) &&
                viewBytes(r.indices)) {
                const AttributeView& pos = r.attributes[0];
                const uint32_t triangles = r.indices.count / 3;
                std::vector<uint32_t> idx(r.indices.count);
                const uint8_t* ib = viewBytes(r.indices);
                for (uint32_t i = 0; i < r.indices.count; ++i)
                    idx[i] = readIndexAt(ib + static_cast<size_t>(i) * r.indices.stride, r.indices.componentType);
                // Positions are read at their stride; the stride is a whole
                // number of floats for float data.
                std::vector<float> packed(static_cast<size_t>(pos.count) * 3);
                const uint8_t* pb = viewBytes(pos);
                for (uint32_t v = 0; v < pos.count; ++v)
                    std::memcpy(&packed[v * 3], pb + static_cast<size_t>(v) * pos.stride, 12);
                AttributeView& normal = r.attributes[1];
                computeSmoothNormals(idx.data(), packed.data(), normal.cpuData, triangles, pos.count, 3);
                normal.count = pos.count;
                normal.stride = 12;
                normal.byteLength = pos.count * 12;
                normal.components = 3;
                normal.componentType = 5126;
                normal.accessorOffset = 0;
                r.flags |= 0x2;
            }
        }
}

void GltfData::buildTextureRefs()
{
    textureRefs.clear();
    const Loader& d = *document;
    for (const Loader::Texture& t : d.textures) {
        TextureRef ref;
        ref.image = static_cast<uint16_t>(t.source);
        // The wrap mode of each axis reaches the texture; glTF repeats by default.
        if (t.sampler < 0 || static_cast<size_t>(t.sampler) >= d.samplers.size()) {
            ref.options = static_cast<uint16_t>(12 | gltfWrapFlags(10497, 10497));
            ref.filters = 0;
        } else {
            const Loader::Sampler& s = d.samplers[static_cast<size_t>(t.sampler)];
            ref.options = static_cast<uint16_t>(32 | gltfWrapFlags(s.wrapS, s.wrapT));
            if (s.minFilter >= 9984 && s.minFilter <= 9987)
                ref.options |= 8;
            ref.filters = s.magFilter == 9728 ? 32 : s.magFilter == 9729 ? 64 : 0;
            switch (s.minFilter) {
            case 9729: ref.filters |= 1; break;
            case 9984: ref.filters |= 2; break;
            case 9985: ref.filters |= 4; break;
            case 9986: ref.filters |= 8; break;
            case 9987: ref.filters |= 16; break;
            default: break;
            }
        }
        textureRefs.push_back(ref);
    }
}

void GltfData::createBufferLoads(Resource::Job* job)
{
    buffers.clear();
    Resource::ManagerLink* link = Resource::managerLink();
    for (Loader::Buffer& b : document->buffers) {
        auto data = std::make_shared<BufferData>();
        data->expectedLength = b.byteLength;
        if (b.hasData && b.file) {
            data->bytes.share(std::move(b.file), b.fileOffset, b.fileLength);
            data->setState(Resource::Handler::Active);
        } else if (b.hasData) {
            data->bytes = std::move(b.data);
            data->setState(Resource::Handler::Active);
        } else if (job && link) {
            Resource::Request request;
            request.url = Utils::joinUriPath(basePath, b.uri);
            request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
            data->priority = priority;
            Resource::setParent(data, shared_from_this());
            link->load(data, ownerId.load(), request);
        }
        buffers.push_back(data);
    }
}

void GltfData::createImageLoads(Resource::Job* job)
{
    images.clear();
    pendingImages.clear();
    Resource::ManagerLink* link = Resource::managerLink();
    const Loader& d = *document;
    for (size_t i = 0; i < d.images.size(); ++i) {
        const Loader::Image& img = d.images[i];
        auto bitmap = std::make_shared<ModelBitmap>();
        if (img.isDataUri) {
            std::vector<uint8_t> bytes;
            const bool read = Utils::decodeDataUri(bytes, img.uri, 0, false) && bytes.size() <= 0xFFFFFFFFu;
            const bool decoded = read && bitmap->decode(bytes.data(), static_cast<uint32_t>(bytes.size()));
            // As for images in buffer views: a texture lost without a word
            // would leave the model drawn untextured.
            if (!decoded) {
                const size_t typeEnd = img.uri.find_first_of(";,");
                reportError("glTF: image " + std::to_string(i) + " of " + url_ + " (a data URI of " +
                            (typeEnd == std::string::npos || typeEnd <= 5 ? std::string("no media type")
                                                                          : img.uri.substr(5, typeEnd - 5)) +
                            ") could not be decoded" + gltfDecodeReason(read));
            }
            bitmap->setState(Resource::Handler::Active);
        } else if (img.bufferView >= 0) {
            if (static_cast<size_t>(img.bufferView) < d.bufferViews.size()) {
                const Loader::BufferView& v = d.bufferViews[static_cast<size_t>(img.bufferView)];
                const uint64_t end = static_cast<uint64_t>(std::max(v.byteOffset, 0)) +
                                     static_cast<uint64_t>(std::max(v.byteLength, 0));
                if (v.buffer >= 0 && end <= bufferSize(static_cast<uint32_t>(v.buffer)) && v.byteLength > 0) {
                    // A model drawn black without a word would hide the fault.
                    if (!bitmap->decode(buffers[static_cast<size_t>(v.buffer)]->bytes.data() + v.byteOffset,
                                        static_cast<uint32_t>(v.byteLength)))
                        reportError("glTF: image " + std::to_string(i) + " in buffer view " +
                                    std::to_string(img.bufferView) + " of " + url_ + " could not be decoded" +
                                    gltfDecodeReason(true));
                } else
                    reportError("glTF: image " + std::to_string(i) + " in buffer view " +
                                std::to_string(img.bufferView) + " of " + url_ + " lies outside its buffer");
            } else
                reportError("glTF: image " + std::to_string(i) + " of " + url_ + " names buffer view " +
                            std::to_string(img.bufferView) + ", which does not exist");
            bitmap->setState(Resource::Handler::Active);
        } else if (img.uri.empty()) {
            // Without a source it would wait for ever, its textures sampled
            // as black; as an image without pixels they are left out.
            reportError("glTF: image " + std::to_string(i) + " of " + url_ +
                        " has neither a uri nor a buffer view; its textures are left out");
            bitmap->setState(Resource::Handler::Active);
        } else if (job && link && !img.uri.empty()) {
            Resource::Request request;
            request.url = Utils::joinUriPath(basePath, img.uri);
            request.flags = static_cast<uint8_t>(request.flags | Resource::Request::NoShare);
            bitmap->priority = priority;
            link->load(bitmap, ownerId.load(), request);
        }
        images.push_back(bitmap);
        pendingImages.push_back(static_cast<int32_t>(i));
    }
}

// ------------------------------------------------------- render thread ---

bool GltfData::activate()
{
    if (!skipMeshBuild)
        buildMeshes();
    return true;
}

// The device buffers of one buildMeshes pass: the buffer views' own and
// those of values read on the CPU.
struct GltfData::MeshUploads {
    MeshUploads(Tarv::RenderCore::IDevice* device, const std::vector<uint32_t>& viewDeviceBuffers,
                std::vector<uint32_t>& deviceBuffers)
        : device(device), viewDeviceBuffers(viewDeviceBuffers), deviceBuffers(deviceBuffers)
    {
    }

    uint32_t viewBuffer(const AttributeView& view) const
    {
        return view.bufferView < viewDeviceBuffers.size() ? viewDeviceBuffers[view.bufferView] : 0;
    }

    uint32_t upload(const void* data, size_t bytes, bool index)
    {
        if (!device || bytes == 0)
            return 0;
        const uint32_t id = index ? device->createIndexBuffer(static_cast<uint32_t>(bytes), data, false)
                                  : device->createVertexBuffer(static_cast<uint32_t>(bytes), data, false);
        if (id)
            deviceBuffers.push_back(id);
        return id;
    }

    uint32_t uploadValues(const AttributeView& view)
    {
        auto known = view.onCpu ? accessorBuffers.find(view.accessor) : accessorBuffers.end();
        if (known != accessorBuffers.end() && *known->second.first == view.cpuData)
            return known->second.second;
        const uint32_t id = upload(view.cpuData.data(), view.cpuData.size() * 4, false);
        if (view.onCpu && known == accessorBuffers.end())
            accessorBuffers.emplace(view.accessor, std::make_pair(&view.cpuData, id));
        return id;
    }

    // A vertex stream from the view's buffer view, or from the values read
    // on the CPU in a buffer of their own.
    void bindStream(Render::MeshBatch& batch, int stream, const AttributeView& view)
    {
        if (!view.cpuData.empty()) {
            batch.vertexBuffers[stream] = uploadValues(view);
            batch.streamOffsets[stream] = 0;
        } else {
            batch.vertexBuffers[stream] = viewBuffer(view);
            batch.streamOffsets[stream] = static_cast<int32_t>(view.accessorOffset);
        }
        batch.streamStrides[stream] = static_cast<int32_t>(view.stride);
    }

    Tarv::RenderCore::IDevice* device;
    const std::vector<uint32_t>& viewDeviceBuffers;
    std::vector<uint32_t>& deviceBuffers;
    // Values read on the CPU go to the device once per accessor while the
    // instances of a mesh hold the same values (a reprojection moves each
    // instance's positions on its own).
    std::map<int32_t, std::pair<const std::vector<float>*, uint32_t>> accessorBuffers;
};

void GltfData::buildMeshes()
{
    if (!document)
        return;
    if (!validated_) {
        validateRecords();
        prepareVertexData();
        if (!validated_)
            return;
    }
    Tarv::RenderCore::IDevice* device = currentDevice();
    const size_t n = nodeInstances.size();
    meshes.assign(n, nullptr);
    meshBounds.assign(n, emptyBox());
    MeshUploads uploads(device, viewDeviceBuffers_, deviceBuffers);
    createViewDeviceBuffers(uploads);
    for (size_t i = 0; i < n; ++i)
        meshes[i] = buildNodeMesh(i, uploads);
    updateBounds();
    meshFlags.assign(meshes.size(), false);
    update();
    if (perBatchTextures) {
        basePath.clear();
        releaseSourceData();
        nodeInstances.clear();
    }
}

void GltfData::createViewDeviceBuffers(MeshUploads& uploads)
{
    Tarv::RenderCore::IDevice* device = uploads.device;
    const Loader& d = *document;
    // One device buffer per buffer view, of the kind its target names.
    viewDeviceBuffers_.assign(d.bufferViews.size(), 0);
    for (size_t v = 0; v < d.bufferViews.size() && device; ++v) {
        const Loader::BufferView& bv = d.bufferViews[v];
        if (bv.target != 34962 && bv.target != 34963)
            continue;
        const uint64_t end = static_cast<uint64_t>(std::max(bv.byteOffset, 0)) +
                             static_cast<uint64_t>(std::max(bv.byteLength, 0));
        if (bv.buffer < 0 || bv.byteLength <= 0 || end > bufferSize(static_cast<uint32_t>(bv.buffer)))
            continue;
        const uint8_t* bytes = buffers[static_cast<size_t>(bv.buffer)]->bytes.data() + bv.byteOffset;
        const uint32_t id = bv.target == 34962
                                ? device->createVertexBuffer(static_cast<uint32_t>(bv.byteLength), bytes, false)
                                : device->createIndexBuffer(static_cast<uint32_t>(bv.byteLength), bytes, false);
        viewDeviceBuffers_[v] = id;
        if (id)
            deviceBuffers.push_back(id);
    }
}

std::shared_ptr<GltfRenderableMesh> GltfData::buildNodeMesh(size_t i, MeshUploads& uploads)
{
    auto mesh = std::make_shared<GltfRenderableMesh>();
    mesh->renderableType = 0;
    for (int k = 0; k < 16; ++k)
        mesh->editModelMatrix().m[k] = nodeInstances[i].worldMatrix[static_cast<size_t>(k)];
    mesh->setParentMatrix(Render::Mat44<double>());
    for (PrimitiveRecord& r : nodeInstances[i].primitives)
        addPrimitiveBatch(i, r, uploads, *mesh);
    const Box& b = meshBounds[i];
    for (int k = 0; k < 6; ++k)
        mesh->bounds[k] = b[static_cast<size_t>(k)];
    if (!mesh->batches.empty())
        mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
    return mesh;
}

void GltfData::addPrimitiveBatch(size_t i, PrimitiveRecord& r, MeshUploads& uploads, GltfRenderableMesh& mesh)
{
    Render::MeshBatch batch;
    std::unique_ptr<GltfBatchInfo> info = makeBatchInfo(i, r);
    GltfRenderableMesh::BatchGeometry geometry;
    const AttributeView& pos = r.attributes[0];
    const uint8_t* positions = viewBytes(pos);
    bindBatchIndices(r, batch, geometry, uploads);
    batch.vertexEnd = pos.count;
    // Positions and their box.
    uploads.bindStream(batch, 0, pos);
    const Box box = gltfPositionBox(pos, positions);
    const std::vector<float> normalsForTangents = bindNormalsAndTexCoords(r, batch, uploads);
    bindTangents(r, batch, normalsForTangents, positions, uploads);
    bindMorphTargetsAndBatchIds(r, batch, uploads);
    if (clipPlanesEnabled) {
        info->clipPlanesOn = true;
        r.flags |= 0x2000;
    }
    info->variantKey = r.flags;
    setBatchMaterial(r, batch, *info);
    batch.material.style = info.get();
    if (!isEmptyBox(box)) {
        for (int k = 0; k < 3; ++k) {
            batch.boundsMin[k] = static_cast<float>(box[static_cast<size_t>(k)]);
            batch.boundsMax[k] = static_cast<float>(box[static_cast<size_t>(k) + 3]);
        }
        double lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
        growBox(meshBounds[i], lo);
        growBox(meshBounds[i], hi);
    }
    geometry.box = box;
    geometry.count = batch.count;
    geometry.positions = positions;
    geometry.positionStride = pos.stride;
    geometry.vertexCount = pos.count;
    geometry.cullMode = r.cullMode;
    if (r.flags & 0x8) {
        geometry.texCoords = viewBytes(r.attributes[2]);
        geometry.texCoordStride = r.attributes[2].stride;
    }
    mesh.batchGeometry.push_back(geometry);
    mesh.batches.push_back(batch);
    batchInfos_.push_back(std::move(info));
}

std::unique_ptr<GltfBatchInfo> GltfData::makeBatchInfo(size_t i, const PrimitiveRecord& r) const
{
    auto info = std::make_unique<GltfBatchInfo>();
    info->variantKey = r.flags;
    info->morphWeights = nodeInstances[i].morphWeights;
    info->modelId = static_cast<int32_t>(modelId);
    info->meshIndex = static_cast<int32_t>(i);
    info->materialIndex = r.materialIndex;
    info->metallic = r.metallic;
    info->roughness = r.roughness;
    std::copy(r.emissive, r.emissive + 3, info->emissive);
    info->settings = shadingRecord;
    return info;
}

void GltfData::bindBatchIndices(const PrimitiveRecord& r, Render::MeshBatch& batch,
                                GltfRenderableMesh::BatchGeometry& geometry, MeshUploads& uploads) const
{
    if (r.indices.byteLength == 0) {
        batch.count = r.indices.count;
        return;
    }
    batch.count = r.indices.count;
    geometry.indexType = static_cast<int32_t>(r.indices.componentType);
    geometry.indices = viewBytes(r.indices);
    if (r.indices.componentType == 5121) {
        std::vector<uint16_t> wide(r.indices.count);
        const uint8_t* src = viewBytes(r.indices);
        for (uint32_t k = 0; k < r.indices.count; ++k)
            wide[k] = src[static_cast<size_t>(k) * r.indices.stride];
        batch.indexBuffer = uploads.upload(wide.data(), wide.size() * 2, true);
        batch.firstIndex = 0;
        batch.indexType = 1;
    } else if (r.indices.stride == r.indices.elementSize) {
        batch.indexBuffer = uploads.viewBuffer(r.indices);
        batch.firstIndex = r.indices.accessorOffset / r.indices.elementSize;
        batch.indexType = r.indices.componentType == 5125 ? 2 : 1;
    } else {
        // A strided index view: packed into a buffer of its own.
        std::vector<uint32_t> packed(r.indices.count);
        const uint8_t* src = viewBytes(r.indices);
        for (uint32_t k = 0; k < r.indices.count; ++k)
            packed[k] = readIndexAt(src + static_cast<size_t>(k) * r.indices.stride, r.indices.componentType);
        batch.indexBuffer = uploads.upload(packed.data(), packed.size() * 4, true);
        batch.firstIndex = 0;
        batch.indexType = 2;
    }
    if (geometry.indices && r.indices.stride != r.indices.elementSize)
        geometry.indices = nullptr;
}

std::vector<float> GltfData::bindNormalsAndTexCoords(PrimitiveRecord& r, Render::MeshBatch& batch,
                                                     MeshUploads& uploads) const
{
    const AttributeView& pos = r.attributes[0];
    // Normals.
    AttributeView& normal = r.attributes[1];
    if (r.flags & 0x2)
        uploads.bindStream(batch, 1, normal);
    std::vector<float> normalsForTangents = normal.cpuData;
    if (normalsForTangents.empty() && (r.flags & 0x2) && viewBytes(normal)) {
        normalsForTangents.resize(static_cast<size_t>(pos.count) * 3);
        for (uint32_t v = 0; v < pos.count; ++v)
            std::memcpy(&normalsForTangents[v * 3], viewBytes(normal) + static_cast<size_t>(v) * normal.stride, 12);
    }
    normal.cpuData.clear();
    // Texture coordinates.
    for (int set = 0; set < 2; ++set) {
        const uint32_t flag = set == 0 ? 0x8 : 0x8000000;
        if (!(r.flags & flag))
            continue;
        uploads.bindStream(batch, 2 + set, r.attributes[2 + set]);
    }
    return normalsForTangents;
}

// Tangents: given, or computed for normal-mapped primitives.
void GltfData::bindTangents(PrimitiveRecord& r, Render::MeshBatch& batch, const std::vector<float>& normalsForTangents,
                            const uint8_t* positions, MeshUploads& uploads) const
{
    const AttributeView& pos = r.attributes[0];
    if (r.flags & 0x4) {
        uploads.bindStream(batch, 4, r.attributes[4]);
    } else if (r.indices.byteLength != 0 && (r.flags & 0x8) && (r.flags & 0x20) && !normalsForTangents.empty() &&
               positions) {
        const AttributeView& uv = r.attributes[2];
        std::vector<float> p(static_cast<size_t>(pos.count) * 3), t(static_cast<size_t>(pos.count) * 2);
        for (uint32_t v = 0; v < pos.count; ++v) {
            std::memcpy(&p[v * 3], positions + static_cast<size_t>(v) * pos.stride, 12);
            std::memcpy(&t[v * 2], viewBytes(uv) + static_cast<size_t>(v) * uv.stride, 8);
        }
        std::vector<uint32_t> idx(r.indices.count);
        for (uint32_t k = 0; k < r.indices.count; ++k)
            idx[k] = readIndexAt(viewBytes(r.indices) + static_cast<size_t>(k) * r.indices.stride,
                                 r.indices.componentType);
        std::vector<float> tangents;
        computeTangents(idx.data(), p.data(), normalsForTangents.data(), tangents, t.data(), r.indices.count / 3,
                        pos.count);
        batch.vertexBuffers[4] = uploads.upload(tangents.data(), tangents.size() * 4, false);
        batch.streamStrides[4] = 16;
        r.flags |= 0x4;
    }
}

void GltfData::bindMorphTargetsAndBatchIds(PrimitiveRecord& r, Render::MeshBatch& batch, MeshUploads& uploads) const
{
    // Morph targets.
    for (int slot = 6; slot < 16; ++slot) {
        const AttributeView& m = r.attributes[slot];
        if (m.count == 0)
            continue;
        uploads.bindStream(batch, slot, m);
    }
    r.flags &= ~(0x800000u << 2);  // no seventeenth stream
    // Batch ids.
    if (r.flags & 0x1000) {
        AttributeView& ids = r.attributes[5];
        if (ids.componentType == 5126) {
            if (!ids.cpuData.empty())
                batch.vertexBuffers[5] = uploads.upload(ids.cpuData.data(), ids.cpuData.size() * 4, false);
            else if (viewBytes(ids))
                batch.vertexBuffers[5] = uploads.upload(viewBytes(ids), ids.byteLength, false);
            batch.streamStrides[5] = static_cast<int32_t>(ids.stride);
            ids.cpuData.clear();
        } else {
            r.flags &= ~0x1000u;
        }
    }
}

void GltfData::setBatchMaterial(const PrimitiveRecord& r, Render::MeshBatch& batch, GltfBatchInfo& info) const
{
    batch.material.shaderType = Render::ShaderTypeName::model;
    batch.material.cullMode = r.cullMode;
    batch.material.blendMode = r.blended;
    batch.material.alphaTest = r.alphaTest;
    batch.material.alphaCutoff = r.alphaCutoff;
    batch.material.depthWrite = writeDepth;
    if (!writeColor)
        batch.material.flags |= Render::OGL20::ModelShader::kNoColorWrite;
    batch.material.depthTest = true;
    std::copy(r.baseColor, r.baseColor + 4, batch.material.color);
    for (int k = 0; k < 6; ++k)
        if (r.flags & kTextureFlag[k]) {
            info.textures[k] = 0;
            info.textureIndices[k] = r.textureIndex[k];
            if (r.flags & 0x8000000)
                info.texCoordSets[k] = r.texCoord[k];
        }
}

void GltfData::update()
{
    if (pendingImages.empty())
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    bool created = false, lost = false;
    for (size_t p = 0; p < pendingImages.size();) {
        const int32_t k = pendingImages[p];
        std::shared_ptr<ModelBitmap> bitmap =
            static_cast<size_t>(k) < images.size() ? images[static_cast<size_t>(k)] : nullptr;
        if (bitmap && bitmap->getState() == Resource::Handler::Failed) {
            // The file itself is named where its load failed.
            reportError("glTF: image " + std::to_string(k) + " of " + url_ +
                        " could not be loaded; its textures are left out and the materials keep their colour "
                        "factors");
            loseImage(k);
            lost = true;
            pendingImages.erase(pendingImages.begin() + static_cast<std::ptrdiff_t>(p));
            continue;
        }
        if (!bitmap || bitmap->getState() != Resource::Handler::Active) {
            ++p;
            continue;
        }
        std::vector<uint8_t> rgba;
        const bool usable = device && toRgba(*bitmap, rgba);
        if (device && !usable) {
            // Named where it was decoded.
            loseImage(k);
            lost = true;
        }
        for (TextureRef& ref : textureRefs) {
            if (ref.image != static_cast<uint16_t>(k) || !usable || ref.device != 0)
                continue;
            const uint32_t id = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, bitmap->width,
                                                      bitmap->height, Tarv::RenderCore::TextureFormat::RGBA8,
                                                      ref.options, ref.filters);
            if (id) {
                device->uploadTexture(id, 0, rgba.data());
                if (ref.options & 8)
                    device->generateMipmaps(id);
                ref.device = static_cast<uint16_t>(id);
                created = true;
            }
        }
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(bitmap);
        bitmap->clear(false);
        pendingImages.erase(pendingImages.begin() + static_cast<std::ptrdiff_t>(p));
    }
    if (pendingImages.empty())
        images.clear();
    if (created || lost)
        bindTextures();
}

void GltfData::loseImage(int32_t image)
{
    for (TextureRef& ref : textureRefs)
        if (ref.image == static_cast<uint16_t>(image) && ref.device == 0)
            ref.lost = true;
}

void GltfData::bindTextures()
{
    for (auto& info : batchInfos_) {
        for (int k = 0; k < 6; ++k) {
            if (!(info->variantKey & kTextureFlag[k]))
                continue;
            int32_t t = info->textureIndices[k];
            if (!perBatchTextures && document && info->materialIndex >= 0 &&
                static_cast<size_t>(info->materialIndex) < document->materials.size())
                t = textureOfKind(document->materials[static_cast<size_t>(info->materialIndex)], k).index;
            if (t < 0 || static_cast<size_t>(t) >= textureRefs.size())
                continue;
            if (textureRefs[static_cast<size_t>(t)].lost) {
                // Sampled without its image the texture would read black
                // whatever the factor; left out, the factor is the colour.
                info->variantKey &= ~kTextureFlag[k];
                info->textures[k] = 0;
                info->programSetIndex = -1;
                info->declarationIndex = -1;
                continue;
            }
            info->textures[k] = textureRefs[static_cast<size_t>(t)].device;
        }
    }
}

bool GltfData::deactivate()
{
    if (Resource::ManagerLink* link = Resource::managerLink()) {
        for (auto& b : buffers)
            if (b)
                link->cancel(b);
        for (auto& i : images)
            if (i)
                link->cancel(i);
    }
    buffers.clear();
    images.clear();
    document.reset();
    return true;
}

void GltfData::releaseSourceData()
{
    if (Resource::ManagerLink* link = Resource::managerLink())
        for (auto& b : buffers)
            if (b)
                link->cancel(b);
    buffers.clear();
    document.reset();
    for (auto& mesh : meshes)
        if (auto* g = dynamic_cast<GltfRenderableMesh*>(mesh.get()))
            g->batchGeometry.clear();
}

void GltfData::releaseResources()
{
    Tarv::RenderCore::IDevice* device = currentDevice();
    if (device) {
        for (uint32_t id : deviceBuffers)
            device->destroyBuffer(id);
        for (TextureRef& ref : textureRefs)
            if (ref.device)
                device->destroyTexture(ref.device);
    }
    deviceBuffers.clear();
    textureRefs.clear();
    for (auto& mesh : meshes)
        if (mesh)
            mesh->batches.clear();
    meshes.clear();
    batchInfos_.clear();
    for (auto& b : buffers)
        if (b)
            b->setState(Resource::Handler::Idle);
    for (auto& i : images)
        if (i)
            i->setState(Resource::Handler::Idle);
    buffers.clear();
    images.clear();
}

// ------------------------------------------------------------- queries ---

uint64_t GltfData::geometryMemoryUsage()
{
    if (!document)
        return 0;
    uint64_t sum = 0;
    for (const Loader::BufferView& v : document->bufferViews)
        if ((v.target == 34962 || v.target == 34963) && v.byteLength > 0)
            sum += static_cast<uint64_t>(v.byteLength);
    // Values read on the CPU (sparse, converted) get device buffers of their own.
    for (const NodeInstance& instance : nodeInstances)
        for (const PrimitiveRecord& r : instance.primitives)
            for (const AttributeView& view : r.attributes)
                if (view.onCpu)
                    sum += view.cpuData.size() * sizeof(float);
    return sum;
}

uint64_t GltfData::textureMemoryUsage()
{
    uint64_t sum = 0;
    for (const auto& i : images)
        if (i)
            sum += static_cast<uint64_t>(i->width * 5.333333333333333 * i->height);
    return sum;
}

void GltfData::describeAsset(Json::Value& object)
{
    object["type"] = "gltf";
    if (!document)
        return;
    object["version"] = document->version;
    object["generator"] = document->generator;
    object["minVersion"] = document->minVersion;
    object["copyright"] = document->copyright;
    if (document->animations.empty()) {
        object["animations"] = Json::Value();
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const Loader::Animation& a : document->animations) {
        Json::Value e(Json::objectValue);
        e["name"] = a.name;
        e["start"] = a.startTime;
        e["stop"] = a.endTime;
        list.append(e);
    }
    object["animations"] = list;
}

std::vector<Material> GltfData::getMaterials()
{
    if (perBatchTextures || !document)
        return {};
    return document->materials;
}

std::vector<uint64_t> GltfData::getTextures()
{
    std::vector<uint64_t> out;
    for (const TextureRef& r : textureRefs)
        out.push_back(static_cast<uint64_t>(r.options) | (static_cast<uint64_t>(r.filters) << 16) |
                      (static_cast<uint64_t>(r.image) << 32) | (static_cast<uint64_t>(r.device) << 48));
    return out;
}

void GltfData::updateMaterial(int index, Material material)
{
    if (perBatchTextures || !document || index < 0 || static_cast<size_t>(index) >= document->materials.size())
        return;
    document->materials[static_cast<size_t>(index)] = material;
    for (auto& mesh : meshes) {
        if (!mesh)
            continue;
        for (Render::MeshBatch& batch : mesh->batches) {
            auto* info = static_cast<GltfBatchInfo*>(const_cast<void*>(batch.material.style));
            if (!info || info->materialIndex != index)
                continue;
            const uint32_t before = info->variantKey;
            std::copy(material.baseColorFactor, material.baseColorFactor + 4, batch.material.color);
            info->metallic = material.metallicFactor;
            info->roughness = material.roughnessFactor;
            std::copy(material.emissiveFactor, material.emissiveFactor + 3, info->emissive);
            batch.material.alphaTest = material.alphaMode == Loader::MASK;
            batch.material.blendMode = material.alphaMode == Loader::OPAQUE ? 0 : 1;
            if (material.alphaMode == Loader::MASK)
                info->variantKey |= 0x200;
            else
                info->variantKey &= ~0x200u;
            batch.material.alphaCutoff = material.alphaCutoff;
            batch.material.cullMode = material.doubleSided ? 2 : 0;
            for (int k = 0; k < 6; ++k) {
                const TextureInfo& t = textureOfKind(material, k);
                const bool lost = t.index >= 0 && static_cast<size_t>(t.index) < textureRefs.size() &&
                                  textureRefs[static_cast<size_t>(t.index)].lost;
                if (t.index < 0 || lost) {
                    info->variantKey &= ~kTextureFlag[k];
                    continue;
                }
                info->variantKey |= kTextureFlag[k];
                info->textures[k] = static_cast<size_t>(t.index) < textureRefs.size()
                                        ? textureRefs[static_cast<size_t>(t.index)].device
                                        : 0;
            }
            if (material.unlit)
                info->variantKey |= 0x400;
            else
                info->variantKey &= ~0x400u;
            if (info->variantKey != before) {
                info->programSetIndex = -1;
                info->declarationIndex = -1;
            }
        }
    }
}

void GltfData::reproject(Tarv::IProjection* source, Tarv::IProjection* target, const Mat4d& transform)
{
    if (!source || !target)
        return;
    auto convert = [&](double p[3]) { source->transform(target, p, true, 1, -1); };
    // A view that two nodes share is moved once, by its first node.
    std::vector<const uint8_t*> done;
    for (NodeInstance& instance : nodeInstances) {
        const Mat4d m = multiply(transform, instance.worldMatrix);
        double origin[3] = {m[12], m[13], m[14]};
        convert(origin);
        auto place = [&](const double in[3], double out[3]) {
            transformPoint(m, in, out);
            convert(out);
            for (int k = 0; k < 3; ++k)
                out[k] -= origin[k];
        };
        for (PrimitiveRecord& r : instance.primitives) {
            AttributeView& pos = r.attributes[0];
            uint8_t* bytes = const_cast<uint8_t*>(viewBytes(pos));
            if (!(r.flags & 0x1) || !bytes)
                continue;
            if (std::find(done.begin(), done.end(), bytes) != done.end())
                continue;
            done.push_back(bytes);
            Box box = emptyBox();
            for (uint32_t v = 0; v < pos.count; ++v) {
                float f[3];
                std::memcpy(f, bytes + static_cast<size_t>(v) * pos.stride, 12);
                const double p[3] = {f[0], f[1], f[2]};
                double q[3];
                place(p, q);
                growBox(box, q);
                for (int k = 0; k < 3; ++k)
                    f[k] = static_cast<float>(q[k]);
                std::memcpy(bytes + static_cast<size_t>(v) * pos.stride, f, 12);
            }
            if (pos.hasBounds) {
                Box moved = emptyBox();
                for (int corner = 0; corner < 8; ++corner) {
                    const double c[3] = {(corner & 1) ? pos.max[0] : pos.min[0], (corner & 2) ? pos.max[1] : pos.min[1],
                                         (corner & 4) ? pos.max[2] : pos.min[2]};
                    double q[3];
                    place(c, q);
                    growBox(moved, q);
                }
                box = moved;
            }
            for (int k = 0; k < 3; ++k) {
                pos.min[k] = box[static_cast<size_t>(k)];
                pos.max[k] = box[static_cast<size_t>(k) + 3];
            }
            pos.hasBounds = true;
            // Normals follow the new positions.
            AttributeView& normal = r.attributes[1];
            if ((r.flags & 0x2) && r.indices.byteLength != 0 && viewBytes(r.indices)) {
                std::vector<uint32_t> idx(r.indices.count);
                for (uint32_t i = 0; i < r.indices.count; ++i)
                    idx[i] = readIndexAt(viewBytes(r.indices) + static_cast<size_t>(i) * r.indices.stride,
                                         r.indices.componentType);
                std::vector<float> packed(static_cast<size_t>(pos.count) * 3), normals;
                for (uint32_t v = 0; v < pos.count; ++v)
                    std::memcpy(&packed[v * 3], bytes + static_cast<size_t>(v) * pos.stride, 12);
                computeSmoothNormals(idx.data(), packed.data(), normals, r.indices.count / 3, pos.count, 3);
                uint8_t* nb = const_cast<uint8_t*>(viewBytes(normal));
                if (!normal.cpuData.empty())
                    normal.cpuData = normals;
                else if (nb && normal.componentType == 5126)
                    for (uint32_t v = 0; v < pos.count && v < normal.count; ++v)
                        std::memcpy(nb + static_cast<size_t>(v) * normal.stride, &normals[v * 3], 12);
            }
        }
        instance.worldMatrix = translation(origin[0], origin[1], origin[2]);
    }
}

} // namespace Model
