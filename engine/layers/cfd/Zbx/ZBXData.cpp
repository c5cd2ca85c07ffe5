#include "Zbx/ZBXData.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "Compositing/Composite.h"
#include "Projection/IProjection.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace {

template <typename T>
T zbxRead(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Index tables of the block types, triangles of point numbers.
const uint16_t kBlock20[] = {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7, 3, 2, 1, 3, 1, 0};
const uint16_t kBlock16[] = {0, 1, 6, 0, 6, 5, 1, 2, 7, 1, 7, 6, 2, 3, 8, 2, 8, 7,
                             3, 0, 5, 3, 5, 8, 1, 0, 4, 2, 1, 4, 3, 2, 4, 0, 3, 4};
const uint16_t kBlockA[] = {0, 1, 7, 0, 7, 6, 1, 2, 8, 1, 8, 7, 2, 3, 9, 2, 9, 8, 3, 0, 6, 3, 6, 9,
                            2, 1, 4, 0, 3, 5, 1, 0, 5, 1, 5, 4, 3, 2, 4, 3, 4, 5};
const uint16_t kBlockB[] = {1, 6, 0, 1, 7, 6, 2, 7, 1, 2, 8, 7, 3, 8, 2, 3, 9, 8, 0, 9, 3, 0, 6, 9,
                            2, 1, 4, 0, 3, 5, 1, 5, 4, 1, 0, 5, 5, 2, 4, 5, 3, 2};
const uint16_t kBlockC[] = {0, 1, 9, 0, 9, 8, 1, 2, 10, 1, 10, 9, 2, 3, 11, 2, 11, 10, 3, 0, 8, 3, 8, 11,
                            2, 1, 5, 2, 5, 4, 0, 3, 7, 4, 5, 6, 1, 0, 7, 1, 7, 6, 1, 6, 5, 3, 2, 4, 3, 4, 6, 3, 6, 7};
const uint16_t kBlockD[] = {0, 1, 9, 1, 9, 8, 1, 2, 10, 2, 10, 9, 2, 3, 11, 3, 11, 10, 3, 0, 8, 0, 8, 11,
                            1, 0, 7, 0, 7, 5, 2, 1, 5, 1, 5, 4, 3, 2, 4, 2, 4, 6, 0, 3, 6, 3, 6, 7, 4, 5, 7, 5, 7, 6};
const uint16_t kBlock17[] = {0, 1, 11, 0, 11, 10, 1, 2, 12, 1, 12, 11, 2, 3, 13, 2, 13, 12, 3, 0, 10, 3, 10, 13,
                             2, 1, 5, 2, 5, 4, 0, 3, 7, 0, 7, 8, 4, 5, 6, 8, 7, 9, 1, 0, 8, 1, 8, 9,
                             1, 9, 6, 1, 6, 5, 3, 2, 4, 3, 4, 6, 3, 6, 9, 3, 9, 7};

struct BlockKind {
    uint32_t type;
    uint32_t points;
    const uint16_t* table;
    size_t tableSize;
};

const BlockKind kBlockKinds[] = {
    {20, 8, kBlock20, sizeof kBlock20 / 2},  {16, 9, kBlock16, sizeof kBlock16 / 2},
    {14, 10, kBlockA, sizeof kBlockA / 2},   {23, 10, kBlockA, sizeof kBlockA / 2},
    {15, 10, kBlockB, sizeof kBlockB / 2},   {22, 12, kBlockC, sizeof kBlockC / 2},
    {24, 12, kBlockC, sizeof kBlockC / 2},   {41, 12, kBlockD, sizeof kBlockD / 2},
    {17, 14, kBlock17, sizeof kBlock17 / 2},
};

const BlockKind* blockKind(uint32_t type)
{
    for (const BlockKind& kind : kBlockKinds)
        if (kind.type == type)
            return &kind;
    return nullptr;
}

bool isSilentType(uint32_t type)
{
    for (uint32_t t : {10u, 11u, 13u, 18u, 19u, 33u, 39u, 43u, 44u})
        if (t == type)
            return true;
    return false;
}

// Converts points in place, one call for the chunk; without both
// projections the points stay as stored.
void convertPoints(Tarv::IProjection* source, Tarv::IProjection* target, std::vector<double>& points)
{
    if (source && target && source != target && !points.empty())
        source->transform(target, points.data(), true, static_cast<int32_t>(points.size() / 3), -1);
}

void appendVertices(const std::vector<double>& points, uint32_t colour, std::vector<uint32_t>& vertices)
{
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        const float xyz[3] = {static_cast<float>(points[i]), static_cast<float>(points[i + 1]),
                              static_cast<float>(points[i + 2])};
        uint32_t words[3];
        std::memcpy(words, xyz, sizeof words);
        vertices.insert(vertices.end(), {words[0], words[1], words[2], colour});
    }
}

// The footprint's points: directly behind the count (6 + 24 P bytes) or
// behind an eight-byte field (14 + 24 P); the body size tells them apart.
size_t footprintPointOffset(size_t bodySize, uint32_t count)
{
    const uint64_t points = 24ull * count;
    if (bodySize == 6 + points)
        return 6;
    if (bodySize >= 14 + points)
        return 14;
    if (bodySize >= 6 + points)
        return 6;
    return 0;
}

struct TessRecord {
    double xyz[3];
    int32_t number;  // -1 for a point the tessellator made
    uint8_t edge;
};

struct TopTessellation {
    std::vector<const TessRecord*> triangles;
    GLenum kind = GL_TRIANGLES;
    const TessRecord* pending[2] = {nullptr, nullptr};
    int pendingCount = 0;
    bool oddStrip = false;
    GLboolean edgeFlag = GL_TRUE;
    std::deque<TessRecord> created;
};

void GLAPIENTRY zbxTessBegin(GLenum kind, void* data)
{
    auto* t = static_cast<TopTessellation*>(data);
    t->kind = kind;
    t->pendingCount = 0;
    t->oddStrip = false;
}

void GLAPIENTRY zbxTessVertex(void* vertex, void* data)
{
    auto* t = static_cast<TopTessellation*>(data);
    const auto* record = static_cast<const TessRecord*>(vertex);
    if (t->pendingCount < 2) {
        t->pending[t->pendingCount++] = record;
        return;
    }
    if (t->kind == GL_TRIANGLE_STRIP) {
        if (!t->oddStrip)
            t->triangles.insert(t->triangles.end(), {t->pending[0], t->pending[1], record});
        else
            t->triangles.insert(t->triangles.end(), {t->pending[0], record, t->pending[1]});
        t->pending[0] = t->pending[1];
        t->pending[1] = record;
        t->oddStrip = !t->oddStrip;
    } else if (t->kind == GL_TRIANGLE_FAN) {
        t->triangles.insert(t->triangles.end(), {t->pending[0], t->pending[1], record});
        t->pending[1] = record;
    } else {
        t->triangles.insert(t->triangles.end(), {t->pending[0], t->pending[1], record});
        t->pendingCount = 0;
    }
}

void GLAPIENTRY zbxTessEdgeFlag(GLboolean flag, void* data)
{
    static_cast<TopTessellation*>(data)->edgeFlag = flag;
}

// Points where the outline crosses itself have no number in the file: they
// are made, and the triangles that use them are left out.
void GLAPIENTRY zbxTessCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data)
{
    auto* t = static_cast<TopTessellation*>(data);
    t->created.push_back({{coords[0], coords[1], coords[2]}, -1, 1});
    *out = &t->created.back();
}

void GLAPIENTRY zbxTessError(GLenum, void*) {}

} // namespace

ZBXData::ZBXData(Compositing::Composite* owner)
    : Resource::Handler(100), composite(owner), targetProjection(owner ? owner->projection : nullptr)
{
}

ZBXData::~ZBXData() = default;

void ZBXData::tessellateTop(const double* points, size_t count, uint32_t base, std::vector<uint32_t>& out)
{
    if (count < 3)
        return;
    // The tessellator cannot work with points that are not numbers or lie
    // beyond any map: such a top is left open.
    for (size_t i = 0; i < 3 * count; ++i)
        if (!std::isfinite(points[i]) || std::fabs(points[i]) > 1e12)
            return;
    std::vector<TessRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(records[i].xyz, points + 3 * i, sizeof records[i].xyz);
        records[i].number = static_cast<int32_t>(i);
        records[i].edge = 1;
    }
    TopTessellation state;
    GLUtesselator* tess = gluNewTess();
    if (!tess)
        return;
    using Callback = void(GLAPIENTRY*)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(zbxTessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(zbxTessVertex));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(zbxTessEdgeFlag));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(zbxTessCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(zbxTessError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
    gluTessProperty(tess, GLU_TESS_TOLERANCE, 0);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, &state);
    gluTessBeginContour(tess);
    for (TessRecord& r : records)
        gluTessVertex(tess, r.xyz, &r);
    gluTessEndContour(tess);
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    for (size_t i = 0; i + 2 < state.triangles.size(); i += 3) {
        const TessRecord* a = state.triangles[i];
        const TessRecord* b = state.triangles[i + 1];
        const TessRecord* c = state.triangles[i + 2];
        if (a->number < 0 || b->number < 0 || c->number < 0)
            continue;
        out.insert(out.end(), {base + static_cast<uint32_t>(a->number), base + static_cast<uint32_t>(b->number),
                               base + static_cast<uint32_t>(c->number)});
    }
}

void ZBXData::generateBlock(const uint8_t* body, size_t bodySize, const ChunkHeader& header,
                            Tarv::IProjection* source, Tarv::IProjection* target, std::vector<uint32_t>& vertices,
                            std::vector<uint32_t>& out)
{
    const BlockKind* kind = blockKind(header.type);
    if (!kind || bodySize < 4 + 24ull * kind->points)
        return;
    std::vector<double> points(kind->points * 3);
    std::memcpy(points.data(), body + 4, points.size() * sizeof(double));
    convertPoints(source, target, points);
    const uint32_t base = static_cast<uint32_t>(vertices.size() / 4);
    appendVertices(points, header.color, vertices);
    for (size_t i = 0; i < kind->tableSize; ++i)
        out.push_back(base + kind->table[i]);
}

void ZBXData::generateFootprint(const uint8_t* body, size_t bodySize, const ChunkHeader& header,
                                Tarv::IProjection* source, Tarv::IProjection* target,
                                std::vector<uint32_t>& vertices, std::vector<uint32_t>& out)
{
    if (bodySize < 6)
        return;
    const uint32_t F = zbxRead<uint32_t>(body);
    const uint32_t P = zbxRead<uint16_t>(body + 4);
    const size_t offset = footprintPointOffset(bodySize, P);
    if (offset == 0)
        return;
    const uint32_t e = P / 2;
    const uint32_t base = static_cast<uint32_t>(vertices.size() / 4);
    std::vector<double> points(static_cast<size_t>(P) * 3);
    if (!points.empty())
        std::memcpy(points.data(), body + offset, points.size() * sizeof(double));
    // The top is triangulated in the file's own coordinates.
    tessellateTop(points.data(), e, base, out);
    convertPoints(source, target, points);
    appendVertices(points, header.color, vertices);
    if (F != 0 || e == 0)
        return;
    for (uint32_t j = 0; j < e; ++j) {
        const uint32_t u = j + e + 1 < P ? j + e + 1 : e;
        out.insert(out.end(), {base + j, base + (j + 1) % e, base + u, base + j, base + u, base + j + e});
    }
}

namespace {

// The layout of a mesh body; false when the body is shorter than its counts.
struct MeshLayout {
    uint32_t V = 0, A = 0, G = 0;
    size_t points = 0, faces = 0;
};

bool zbxMeshLayout(const uint8_t* body, size_t size, MeshLayout& m)
{
    if (size < 10)
        return false;
    m.V = zbxRead<uint16_t>(body + 8);
    m.points = 10;
    size_t pos = 10 + 24ull * m.V;
    if (pos + 4 > size)
        return false;
    m.A = zbxRead<uint16_t>(body + pos);
    const uint32_t K = zbxRead<uint16_t>(body + pos + 2);
    pos += 4 + 2ull * K;
    if (pos + 2 > size)
        return false;
    m.G = zbxRead<uint16_t>(body + pos);
    m.faces = pos + 2;
    return true;
}

} // namespace

void ZBXData::countMesh(const uint8_t* body, size_t bodySize, uint64_t& vertexTotal, uint64_t& indexTotal)
{
    MeshLayout m;
    if (!zbxMeshLayout(body, bodySize, m))
        return;
    vertexTotal += m.V;
    uint32_t corners = 0;
    size_t pos = m.faces;
    for (uint32_t g = 0; g < m.G && pos + 12 <= bodySize; ++g) {
        const uint32_t n = zbxRead<uint16_t>(body + pos + 10);
        corners += n - 2;  // reckoned in 16 bits below
        pos += 12 + 2ull * n;
    }
    indexTotal += static_cast<uint16_t>(3 * (2 * m.A + corners));
}

void ZBXData::generateMesh(const uint8_t* body, size_t bodySize, const ChunkHeader& header,
                           Tarv::IProjection* source, Tarv::IProjection* target, std::vector<uint32_t>& vertices,
                           std::vector<uint32_t>& out)
{
    MeshLayout m;
    if (!zbxMeshLayout(body, bodySize, m))
        return;
    const uint32_t base = static_cast<uint32_t>(vertices.size() / 4);
    std::vector<double> points(static_cast<size_t>(m.V) * 3);
    if (!points.empty())
        std::memcpy(points.data(), body + m.points, points.size() * sizeof(double));
    convertPoints(source, target, points);
    appendVertices(points, header.color, vertices);
    size_t pos = m.faces;
    for (uint32_t g = 0; g < m.G; ++g) {
        if (pos + 12 > bodySize)
            break;
        const uint32_t n = zbxRead<uint16_t>(body + pos + 10);
        if (pos + 12 + 2ull * n > bodySize)
            break;
        const uint8_t* c = body + pos + 12;
        pos += 12 + 2ull * n;
        bool inside = true;
        for (uint32_t k = 0; k < n; ++k)
            inside = inside && zbxRead<uint16_t>(c + 2 * k) < m.V;
        // A face naming a point the chunk does not have adds nothing.
        if (n < 3 || !inside)
            continue;
        const uint32_t c0 = zbxRead<uint16_t>(c);
        for (uint32_t j = 2; j < n; ++j)
            out.insert(out.end(), {base + c0, base + zbxRead<uint16_t>(c + 2 * (j - 1)), base + zbxRead<uint16_t>(c + 2 * j)});
    }
    if (2ull * m.A > m.V)
        return;
    for (uint32_t h = 0; h < m.A; ++h) {
        const uint32_t d = h + 1 < m.A ? h + 1 : 0;
        out.insert(out.end(),
                   {base + h, base + d, base + m.A + d, base + h, base + m.A + d, base + m.A + h});
    }
}

namespace {

// Walks the chunks from offset 10; stops where a chunk's framing would run
// past the data or is shorter than its own header.
template <typename Visit>
void zbxWalk(const uint8_t* data, size_t size, Visit visit)
{
    size_t pos = 10;
    while (pos < size) {
        if (size - pos < ZBXData::kChunkHeader)
            return;
        const uint8_t* chunk = data + pos;
        ZBXData::ChunkHeader h;
        h.type = zbxRead<uint32_t>(chunk);
        h.size = zbxRead<uint32_t>(chunk + 4);
        if (h.size < ZBXData::kChunkHeader || h.size > size - pos)
            return;
        h.color = zbxRead<uint32_t>(chunk + 22);
        const size_t l1 = zbxRead<uint16_t>(chunk + 34);
        if (36 + l1 + 2 > h.size)
            return;
        const size_t l2 = zbxRead<uint16_t>(chunk + 36 + l1);
        h.bodyOffset = 38 + l1 + l2;
        if (h.bodyOffset > h.size)
            return;
        visit(h, chunk + h.bodyOffset, h.size - h.bodyOffset);
        pos += h.size;
    }
}

} // namespace

bool ZBXData::read(const uint8_t* data, size_t size)
{
    if (!data || size < kMinimumSize || std::memcmp(data, "zorbinex", 8) != 0 || std::memcmp(data + 8, "03", 2) != 0)
        return false;
    countedVertices = 0;
    countedIndices = 0;
    zbxWalk(data, size, [this](const ChunkHeader& h, const uint8_t* body, size_t bodySize) {
        if (const BlockKind* kind = blockKind(h.type)) {
            countedVertices += kind->points;
            countedIndices += kind->tableSize;
        } else if (h.type == 21) {
            if (bodySize < 6)
                return;
            const uint32_t F = zbxRead<uint32_t>(body);
            const int32_t P = zbxRead<uint16_t>(body + 4);
            countedVertices += static_cast<uint32_t>(P);
            countedIndices += static_cast<uint16_t>(3 * (P / 2 - 2) + (F == 0 ? 6 * (P / 2) : 0));
        } else if (h.type == 50) {
            countMesh(body, bodySize, countedVertices, countedIndices);
        } else if (!isSilentType(h.type)) {
            Tarv::printMessage(Tarv::LogInfo, nullptr, "Unknown ZBX chunk: %d", static_cast<int>(h.type));
        }
    });
    Tarv::printMessage(Tarv::LogInfo, nullptr, "ZBXData: Done counting vertex count: %zu indices count %zu\n",
                       static_cast<size_t>(countedVertices), static_cast<size_t>(countedIndices));
    vertices.clear();
    indices.clear();
    // The totals only size the arrays; a lying file cannot make them reserve
    // more than its own bytes could describe.
    vertices.reserve(static_cast<size_t>(std::min<uint64_t>(4 * countedVertices, size)));
    indices.reserve(static_cast<size_t>(std::min<uint64_t>(countedIndices, size)));
    zbxWalk(data, size, [this](const ChunkHeader& h, const uint8_t* body, size_t bodySize) {
        if (blockKind(h.type))
            generateBlock(body, bodySize, h, sourceProjection, targetProjection, vertices, indices);
        else if (h.type == 21)
            generateFootprint(body, bodySize, h, sourceProjection, targetProjection, vertices, indices);
        else if (h.type == 50)
            generateMesh(body, bodySize, h, sourceProjection, targetProjection, vertices, indices);
    });
    return true;
}

int32_t ZBXData::process(Resource::Job& job)
{
    const std::vector<uint8_t>& bytes = job.data.bytes();
    return read(bytes.data(), bytes.size()) ? Done : NextSource;
}

bool ZBXData::activate()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    if (!indices.empty())
        indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 4), indices.data(), false);
    if (!vertices.empty())
        vertexBuffer = device->createVertexBuffer(static_cast<uint32_t>(vertices.size() * 4), vertices.data(), false);
    indexCount = static_cast<uint32_t>(indices.size());
    std::vector<uint32_t>().swap(indices);
    std::vector<uint32_t>().swap(vertices);
    if (composite)
        composite->markDirty();
    return true;
}

bool ZBXData::deactivate()
{
    // The buffers belong to whoever took them over (the city renderable).
    return true;
}

void ZBXData::onError()
{
    std::fputs("ZBXData: on error\n", stderr);
}
