// The records checked once the buffers' bytes are there (views inside their
// buffers, values read on the CPU, indices below the vertex count, finite
// positions), then given the vertex data they still lack (batch ids as
// texel coordinates, smooth normals). Decides which primitives a file's
// bytes leave out.
#include "Model/GltfData.h"
#include "Model/GltfDataInternal.h"
#include "Model/ModelUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

namespace Model {

namespace {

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
// What the data scans of a primitive looked at: the index view, the vertex
// count it is checked against and the position view. Instances of one mesh
// share their views, so each is scanned once.
using GltfScanKey = std::array<uint64_t, 11>;

} // namespace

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

} // namespace Model
