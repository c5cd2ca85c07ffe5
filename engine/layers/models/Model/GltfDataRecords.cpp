// From a glTF mesh's primitives to the model's records: each accessor checked
// against its buffer view (and read on the CPU where the shader cannot take
// its bytes), the attributes, morph targets, indices and material of each
// primitive, and the textures' samplers. Decides which primitives and
// attributes are skipped, and says so.
#include "Model/GltfData.h"
#include "Model/GltfDataInternal.h"

#include "RenderCore/TextureWrap.h"
#include "Tarv/EngineLog.h"

#include <algorithm>
#include <cstring>

namespace Model {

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

namespace {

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
} // namespace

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

} // namespace Model
