#include "Parametrics/ModelGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Parametrics/Tessellator.h"
#include "Tarv/EngineLog.h"

namespace Parametrics {

namespace {

// A part is addressed by 16-bit indices; some devices keep the top values.
constexpr size_t kMaxPartVertices = 65536;
constexpr size_t kReducedPartVertices = 65533;

// One record's output before it moves into a part.
struct RecordScratch {
    std::vector<SurfaceVertex> vertices;
    std::vector<uint32_t> triangles;
    const float* transform = nullptr;  // instance placement, column-major
    float normalMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    void clear()
    {
        vertices.clear();
        triangles.clear();
    }
};

uint32_t mgMaterialWord(uint32_t material)
{
    return (material & 0xFF) | (((material >> 8) & 0xFF) << 8) | 0xFF000000u;
}

void mgVertex(void* c, float x, float y, float z, uint32_t material)
{
    auto* s = static_cast<RecordScratch*>(c);
    SurfaceVertex v;
    v.material = mgMaterialWord(material);
    if (s->transform) {
        const float* m = s->transform;
        v.x = m[0] * x + m[4] * y + m[8] * z + m[12];
        v.y = m[1] * x + m[5] * y + m[9] * z + m[13];
        v.z = m[2] * x + m[6] * y + m[10] * z + m[14];
    } else {
        v.x = x, v.y = y, v.z = z;
    }
    s->vertices.push_back(v);
}

void mgNormal(void* c, float x, float y, float z)
{
    auto* s = static_cast<RecordScratch*>(c);
    if (s->vertices.empty())
        return;
    if (s->transform) {
        const float* n = s->normalMatrix;
        const float t[3] = {n[0] * x + n[3] * y + n[6] * z, n[1] * x + n[4] * y + n[7] * z,
                            n[2] * x + n[5] * y + n[8] * z};
        x = t[0], y = t[1], z = t[2];
    }
    const float l = std::sqrt(x * x + y * y + z * z);
    if (l > 0)
        x /= l, y /= l, z /= l;
    s->vertices.back().normal = packNormal(x, y, z);
}

void mgTexCoord(void* c, float u, float v)
{
    auto* s = static_cast<RecordScratch*>(c);
    if (s->vertices.empty())
        return;
    auto toShort = [](float f) {
        const float scaled = std::round(f * 256.0f);
        return static_cast<uint16_t>(static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, scaled))));
    };
    s->vertices.back().texture = uint32_t(toShort(u)) | (uint32_t(toShort(v)) << 16);
}

void mgTriangle(void* c, uint32_t a, uint32_t b, uint32_t d)
{
    auto* s = static_cast<RecordScratch*>(c);
    s->triangles.insert(s->triangles.end(), {a, b, d});
}

constexpr uint32_t kNoInstanceMaterial = 0xFFFFFFFFu;
// The debug colours of a leaf whose keys are colours (0xAABBGGRR).
constexpr uint32_t kDebugSurfaceColour = 0xFF00FF00u;
constexpr uint32_t kDebugMeshColour = 0xFF0000FFu;

class GeometryBuilder {
public:
    GeometryBuilder(const SurfaceBlob& blob, int32_t subdivision, bool rawMaterialIds, bool colourKeys,
                    bool reducedIndexRange, const LeafReadOptions& options, ModelGeometry& out)
        : blob_(&blob), out_(out), options_(options), colourKeys_(colourKeys && !rawMaterialIds),
          rawMaterialIds_(rawMaterialIds), partLimit_(reducedIndexRange ? kReducedPartVertices : kMaxPartVertices)
    {
        tess_.rawMaterialIds = rawMaterialIds;
        tess_.setBlob(blob);
        tess_.setSubdivision(subdivision);
        tess_.setVertexCallback(&mgVertex, &scratch_);
        tess_.setNormalCallback(&mgNormal, &scratch_);
        tess_.setTexCoordCallback(&mgTexCoord, &scratch_);
        tess_.setTriangleCallback(&mgTriangle, &scratch_);
    }

    void run()
    {
        if (colourKeys_)
            tess_.setMaterialKey(0);
        walk(0, blob_->entryCount(), 0, false);
        if (colourKeys_)
            out_.colourMap = tess_.colourMap();
    }

private:
    void walk(size_t first, size_t last, uint64_t object, bool insideTemplate)
    {
        size_t i = first;
        while (i < last) {
            const HeaderEntry e = blob_->entry(i);
            const size_t next = static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize);
            // What an instance places is the instance's object throughout.
            const uint64_t id = e.renderId() && !scratch_.transform ? e.renderId() : object;
            switch (static_cast<SurfaceType>(e.type())) {
            case SurfaceType::Object:
                walk(i + 1, next, scratch_.transform ? object : e.renderId(), insideTemplate);
                i = next;
                break;
            case SurfaceType::Material: {
                uint32_t key;
                std::memcpy(&key, blob_->data(e), 4);
                tess_.setMaterialKey(key);
                ++i;
                break;
            }
            case SurfaceType::Template:
                if (!insideTemplate)
                    templates_[e.renderId()] = i;
                i = next;
                break;
            case SurfaceType::Instance:
            case SurfaceType::GlobalInstance:
                if (!insideTemplate)
                    instance(e, id, static_cast<SurfaceType>(e.type()) == SurfaceType::GlobalInstance);
                i = next;
                break;
            case SurfaceType::Boundary:
            case SurfaceType::Boundary2d:
                i = next;
                break;
            default:
                record(i, e, id);
                i = next;
                break;
            }
        }
    }

    // The first template of the shared templates with this render id (the
    // search passes into objects, not into other templates): its entry. The
    // shared templates are indexed once per leaf, at the first global
    // instance.
    bool findGlobalTemplate(uint64_t renderId, size_t& at)
    {
        const SurfaceBlob* shared = options_.globalTemplates;
        if (!shared || !shared->base)
            return false;
        if (!globalTemplatesIndexed_) {
            globalTemplatesIndexed_ = true;
            for (size_t i = 0; i < shared->entryCount();) {
                const HeaderEntry e = shared->entry(i);
                if (e.type() == 0)
                    break;
                if (static_cast<SurfaceType>(e.type()) == SurfaceType::Template) {
                    globalTemplates_.emplace(e.renderId(), i);
                    i = std::max(i + 1, static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize));
                } else {
                    ++i;
                }
            }
        }
        const auto it = globalTemplates_.find(renderId);
        if (it == globalTemplates_.end())
            return false;
        at = it->second;
        return true;
    }

    void instance(const HeaderEntry& e, uint64_t id, bool global)
    {
        const uint8_t* d = blob_->data(e);
        float m[16];
        std::memcpy(m, d, 64);
        int32_t templateId;
        std::memcpy(&templateId, d + 64, 4);
        uint32_t material;
        std::memcpy(&material, d + 68, 4);
        if (templateId < 0)
            return;
        const SurfaceBlob* source = blob_;
        size_t at = 0;
        if (global) {
            if (!findGlobalTemplate(uint64_t(templateId), at))
                return;
            source = options_.globalTemplates;
        } else {
            const auto it = templates_.find(uint64_t(templateId));
            if (it == templates_.end())
                return;
            at = it->second;
        }
        float inverse[16];
        if (!invertMatrix(m, inverse))
            return;
        // Normals go through the inverse transpose of the upper 3 x 3.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scratch_.normalMatrix[c * 3 + r] = inverse[r * 4 + c];
        scratch_.transform = m;
        // A local instance without a material of a list keeps the
        // template's; as a colour or plain key it is one like any other.
        overrideMaterial_ = material != kNoInstanceMaterial || (!global && !rawMaterialIds_);
        if (overrideMaterial_)
            instanceMaterial_ = mgMaterialWord(tess_.materialIndexOf(material));
        if (source != blob_)
            tess_.setBlob(*source);
        const SurfaceBlob* own = blob_;
        blob_ = source;
        const HeaderEntry t = blob_->entry(at);
        walk(at + 1, static_cast<size_t>(t.subtreeEnd / kHeaderEntrySize), id, true);
        blob_ = own;
        if (source != own)
            tess_.setBlob(*own);
        scratch_.transform = nullptr;
        overrideMaterial_ = false;
    }

    void record(size_t index, const HeaderEntry& e, uint64_t objectId)
    {
        scratch_.clear();
        tess_.resetCounters();
        if (!tess_.tessellate(index))
            ++out_.refusedRecords;
        if (scratch_.vertices.empty())
            return;
        if (overrideMaterial_) {
            for (SurfaceVertex& v : scratch_.vertices)
                v.material = instanceMaterial_;
        } else if (options_.debugColouring && !scratch_.transform) {
            const auto type = static_cast<SurfaceType>(e.type());
            const bool mesh = type == SurfaceType::PolyMesh || type == SurfaceType::PolyMeshTextured;
            const uint32_t index = rawMaterialIds_ ? options_.debugMaterialBase + (mesh ? 4 : 3)
                                                   : tess_.materialIndexOf(mesh ? kDebugMeshColour
                                                                                : kDebugSurfaceColour);
            for (SurfaceVertex& v : scratch_.vertices)
                v.material = mgMaterialWord(index);
        }
        if (scratch_.triangles.empty()) {
            lines(objectId);
            return;
        }
        if (scratch_.vertices.size() > partLimit_) {
            appendInChunks(objectId);
            return;
        }
        appendToParts(scratch_.vertices, scratch_.triangles, objectId);
    }

    // Output of one record that alone is more than a part holds: its
    // triangles in order, each chunk taking the vertices its triangles use,
    // a chunk closed before a triangle could take it past the part's limit.
    void appendInChunks(uint64_t objectId)
    {
        const std::vector<SurfaceVertex>& source = scratch_.vertices;
        const uint32_t count = static_cast<uint32_t>(source.size());
        std::vector<int64_t> remap(source.size(), -1);
        std::vector<SurfaceVertex> vertices;
        std::vector<uint32_t> triangles;
        auto flush = [&]() {
            if (!triangles.empty())
                appendToParts(vertices, triangles, objectId);
            std::fill(remap.begin(), remap.end(), -1);
            vertices.clear();
            triangles.clear();
        };
        for (size_t t = 0; t + 2 < scratch_.triangles.size(); t += 3) {
            if (vertices.size() + 3 > partLimit_)
                flush();
            for (size_t c = 0; c < 3; ++c) {
                const uint32_t d = std::min(scratch_.triangles[t + c], count - 1);
                if (remap[d] < 0) {
                    remap[d] = static_cast<int64_t>(vertices.size());
                    vertices.push_back(source[d]);
                }
                triangles.push_back(static_cast<uint32_t>(remap[d]));
            }
        }
        flush();
    }

    void appendToParts(const std::vector<SurfaceVertex>& vertices, const std::vector<uint32_t>& triangles,
                       uint64_t objectId)
    {
        if (out_.parts.empty() || out_.parts.back().vertices.size() + vertices.size() > partLimit_)
            out_.parts.emplace_back();
        MeshPart& part = out_.parts.back();
        const uint32_t base = static_cast<uint32_t>(part.vertices.size());
        const uint32_t first = static_cast<uint32_t>(part.indices.size());
        for (const SurfaceVertex& v : vertices) {
            part.vertices.push_back(v);
            part.vertexObjects.push_back(objectId);
            grow(part.boundsMin, part.boundsMax, v);
            auto& b = out_.objectBounds.emplace(objectId, std::array<float, 6>{3.4e38f, 3.4e38f, 3.4e38f, -3.4e38f,
                                                                                 -3.4e38f, -3.4e38f})
                          .first->second;
            grow(&b[0], &b[3], v);
        }
        const uint32_t count = static_cast<uint32_t>(vertices.size());
        for (uint32_t index16 : triangles)
            part.indices.push_back(static_cast<uint16_t>(base + std::min(index16, count - 1)));
        out_.triangles += triangles.size() / 3;
        const uint32_t end = static_cast<uint32_t>(part.indices.size());
        if (!part.ranges.empty() && part.ranges.back().objectId == objectId && part.ranges.back().end == first)
            part.ranges.back().end = end;
        else
            part.ranges.push_back({objectId, first, end});
    }

    void lines(uint64_t objectId)
    {
        for (const SurfaceVertex& v : scratch_.vertices) {
            LineVertex l;
            l.material = v.material;
            l.x = v.x, l.y = v.y, l.z = v.z;
            out_.lines.push_back(l);
            out_.lineObjects.push_back(objectId);
            auto& b = out_.objectBounds.emplace(objectId, std::array<float, 6>{3.4e38f, 3.4e38f, 3.4e38f, -3.4e38f,
                                                                                 -3.4e38f, -3.4e38f})
                          .first->second;
            grow(&b[0], &b[3], v);
        }
    }

    static void grow(float* lo, float* hi, const SurfaceVertex& v)
    {
        const float p[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }

    const SurfaceBlob* blob_;  // the leaf's, or the shared templates' while one is placed
    ModelGeometry& out_;
    const LeafReadOptions& options_;
    Tessellator tess_;
    RecordScratch scratch_;
    std::map<uint64_t, size_t> templates_;
    // The shared templates' first entry per render id, made at the first
    // global instance.
    std::map<uint64_t, size_t> globalTemplates_;
    bool globalTemplatesIndexed_ = false;
    bool colourKeys_;
    bool rawMaterialIds_;
    size_t partLimit_;
    bool overrideMaterial_ = false;  // while an instance with a material is placed
    uint32_t instanceMaterial_ = 0;
};

} // namespace

uint32_t packNormal(float x, float y, float z)
{
    auto byte = [](float v) {
        const float b = (std::max(-1.0f, std::min(1.0f, std::isfinite(v) ? v : 0.0f)) * 0.5f + 0.5f) * 255.0f;
        return static_cast<uint32_t>(std::lround(b));
    };
    return byte(x) | (byte(y) << 8) | (byte(z) << 16) | 0xFF000000u;
}

bool ModelGeometry::bounds(float out[6]) const
{
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        out[k] = 3.4e38f;
        out[k + 3] = -3.4e38f;
    }
    for (const auto& entry : objectBounds) {
        any = true;
        for (int k = 0; k < 3; ++k) {
            out[k] = std::min(out[k], entry.second[size_t(k)]);
            out[k + 3] = std::max(out[k + 3], entry.second[size_t(k) + 3]);
        }
    }
    return any;
}

void buildModelGeometry(const SurfaceBlob& blob, int32_t subdivision, ModelGeometry& out, bool rawMaterialIds,
                        bool colourKeys, bool reducedIndexRange, const LeafReadOptions& options)
{
    out = ModelGeometry{};
    if (!blob.base) {
        if (colourKeys && !rawMaterialIds)
            out.colourMap = {{0u, 0u}};
        return;
    }
    GeometryBuilder(blob, subdivision, rawMaterialIds, colourKeys, reducedIndexRange, options, out).run();
}

std::vector<uint8_t> buildColourPalette(const std::map<uint32_t, uint32_t>& colourMap)
{
    std::vector<uint8_t> palette(kColourPaletteBytes, 0);
    size_t written = 0;
    for (const auto& entry : colourMap) {
        if (written++ == 256)
            break;
        const uint32_t c = entry.first, column = entry.second;
        if (column > 255)
            continue;
        const uint8_t r = uint8_t(c), g = uint8_t(c >> 8), b = uint8_t(c >> 16), a = uint8_t(c >> 24);
        const uint8_t rows[6][4] = {{r, g, b, a}, {255, 255, 255, 255}, {0, 0, 0, 255},
                                    {r, g, b, 255}, {255, 255, 255, 255}, {a, 32, 32, 0}};
        for (size_t row = 0; row < 6; ++row)
            std::memcpy(&palette[1024 * row + 4 * column], rows[row], 4);
    }
    return palette;
}

} // namespace Parametrics
