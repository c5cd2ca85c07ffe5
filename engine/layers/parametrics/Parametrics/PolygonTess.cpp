#include "Parametrics/PolygonTess.h"

#include <GL/glu.h>

namespace Tarv {

namespace {

using GluCallback = void (*)();

GluCallback ptCallback(void (*f)(uint32_t, void*))
{
    return reinterpret_cast<GluCallback>(f);
}
GluCallback ptCallback(void (*f)(void*, void*))
{
    return reinterpret_cast<GluCallback>(f);
}
GluCallback ptCallback(void (*f)(void*))
{
    return reinterpret_cast<GluCallback>(f);
}
GluCallback ptCallback(void (*f)(const double*, void**, const float*, void**, void*))
{
    return reinterpret_cast<GluCallback>(f);
}

} // namespace

tessBase::~tessBase() = default;

TessVertex* tessBase::record(uint32_t serial) const
{
    if (serial >= nextSerial)
        return nullptr;
    return &blocks[serial / kBlockRecords][serial % kBlockRecords];
}

TessVertex* tessBase::makeRecord(const float p[3])
{
    if (blockFill == kBlockRecords) {
        blocks.emplace_back(new TessVertex[kBlockRecords]);
        currentBlock = blocks.back().get();
        blockFill = 0;
    }
    TessVertex* r = &currentBlock[blockFill++];
    r->serial = nextSerial++;
    r->x = p[0];
    r->y = p[1];
    r->z = p[2];
    return r;
}

TessVertex* tessBase::addVertexTo(const float p[3])
{
    TessVertex* r = makeRecord(p);
    GLdouble c[3] = {r->x, r->y, r->z};
    gluTessVertex(tess, c, r);
    return r;
}

void tessBase::configure(const float normal[3], int32_t windingRule, bool boundaryOnly)
{
    gluTessNormal(tess, normal[0], normal[1], normal[2]);
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, windingRule);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, boundaryOnly ? GL_TRUE : GL_FALSE);
    installCallbacks();
}

void tessBase::combineCallback(const double coords[3], void* [4], const float[4], void** out, void* tess)
{
    auto* self = static_cast<tessBase*>(tess);
    const float p[3] = {float(coords[0]), float(coords[1]), float(coords[2])};
    *out = self->makeRecord(p);
}

complexTess::complexTess()
{
    tess = gluNewTess();
}

complexTess::~complexTess()
{
    if (tess)
        gluDeleteTess(tess);
}

void complexTess::installCallbacks()
{
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, ptCallback(&complexTess::beginCallback));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, ptCallback(&complexTess::vertexCallback));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, ptCallback(&tessBase::combineCallback));
    gluTessCallback(tess, GLU_TESS_END_DATA, ptCallback(&complexTess::endCallback));
}

void complexTess::beginCallback(uint32_t type, void* tess)
{
    auto* self = static_cast<complexTess*>(tess);
    self->primitiveType = type;
    self->primitiveVertices.clear();
}

void complexTess::vertexCallback(void* record, void* tess)
{
    static_cast<complexTess*>(tess)->primitiveVertices.push_back(static_cast<TessVertex*>(record));
}

void complexTess::endCallback(void* tess)
{
    auto* self = static_cast<complexTess*>(tess);
    const auto& v = self->primitiveVertices;
    const size_t n = v.size();
    auto& out = self->triangles;
    switch (self->primitiveType) {
    case GL_TRIANGLES:
        out.insert(out.end(), v.begin(), v.end() - static_cast<long>(n % 3));
        break;
    case GL_TRIANGLE_STRIP:
        for (size_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0)
                out.insert(out.end(), {v[i], v[i + 1], v[i + 2]});
            else
                out.insert(out.end(), {v[i], v[i + 2], v[i + 1]});
        }
        break;
    case GL_TRIANGLE_FAN:
        for (size_t i = 1; i + 1 < n; ++i)
            out.insert(out.end(), {v[0], v[i], v[i + 1]});
        break;
    default:
        break;
    }
}

holesTess::holesTess()
{
    tess = gluNewTess();
}

holesTess::~holesTess()
{
    if (tess)
        gluDeleteTess(tess);
}

void holesTess::installCallbacks()
{
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, ptCallback(&holesTess::beginCallback));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, ptCallback(&holesTess::vertexCallback));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, ptCallback(&tessBase::combineCallback));
    gluTessCallback(tess, GLU_TESS_END_DATA, ptCallback(&holesTess::endCallback));
}

void holesTess::beginCallback(uint32_t, void* holes)
{
    gluTessBeginContour(static_cast<holesTess*>(holes)->outer->tess);
}

void holesTess::vertexCallback(void* record, void* holes)
{
    const auto* r = static_cast<TessVertex*>(record);
    const float p[3] = {r->x, r->y, r->z};
    static_cast<holesTess*>(holes)->outer->addVertex(p);
}

void holesTess::endCallback(void* holes)
{
    gluTessEndContour(static_cast<holesTess*>(holes)->outer->tess);
}

void tessellateContour(const float* points, size_t count, const float normal[3], complexTess& tess)
{
    if (!tess.tess)
        return;
    tess.configure(normal, kWindingNonZero, false);
    gluTessBeginPolygon(tess.tess, &tess);
    gluTessBeginContour(tess.tess);
    for (size_t i = 0; i < count; ++i)
        tess.addVertex(points + 3 * i);
    gluTessEndContour(tess.tess);
    gluTessEndPolygon(tess.tess);
}

void tessellateWithHoles(const std::vector<std::vector<float>>& loops, const float normal[3], complexTess& outer)
{
    if (loops.empty() || !outer.tess)
        return;
    holesTess holes;
    holes.outer = &outer;
    if (!holes.tess)
        return;
    outer.configure(normal, kWindingNonZero, false);
    const float reversed[3] = {-normal[0], -normal[1], -normal[2]};
    holes.configure(reversed, kWindingNonZero, true);
    size_t total = 0;
    for (const auto& loop : loops)
        total += loop.size() / 3;
    outer.primitiveVertices.reserve(total);
    outer.triangles.reserve(total);
    gluTessBeginPolygon(outer.tess, &outer);
    gluTessBeginContour(outer.tess);
    for (size_t i = 0; i + 2 < loops[0].size(); i += 3)
        outer.addVertex(&loops[0][i]);
    gluTessEndContour(outer.tess);
    for (size_t l = 1; l < loops.size(); ++l) {
        gluTessBeginPolygon(holes.tess, &holes);
        gluTessBeginContour(holes.tess);
        for (size_t i = 0; i + 2 < loops[l].size(); i += 3)
            holes.addVertex(&loops[l][i]);
        gluTessEndContour(holes.tess);
        gluTessEndPolygon(holes.tess);
    }
    gluTessEndPolygon(outer.tess);
}

} // namespace Tarv
