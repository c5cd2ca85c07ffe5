// The geometry of each surface kind: planes, cones and tori over the trimmed
// parameter grid, spheres, pipes, frusta, meshes, free curves and discs,
// B-spline surfaces, and the projection, sweep and ruled surfaces built from
// boundary curves.

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Parametrics/PolygonTess.h"
#include "Parametrics/Tessellator.h"

namespace Parametrics {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kChainEpsilon = 1.1920929e-7f;

float stF(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t stU(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void stVec(const uint8_t* p, float out[3])
{
    std::memcpy(out, p, 12);
}

float stDot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void stCross(const float a[3], const float b[3], float out[3])
{
    const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, 12);
}

float stLength(const float a[3])
{
    return std::sqrt(stDot(a, a));
}

// Unit vector; left as it is when its length is zero.
void stNormalise(float a[3])
{
    const float l = stLength(a);
    if (l > 0)
        for (int k = 0; k < 3; ++k)
            a[k] /= l;
}

bool stFinite(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

void stTransformPoint(const float m[16], const float p[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

float stDistance(const float* a, const float* b)
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return stLength(d);
}

// Closed when the first and last points lie within the chain epsilon (or
// their distance is not a number).
bool stClosed(const std::vector<float>& points)
{
    const size_t n = points.size() / 3;
    if (n < 2)
        return false;
    const float d = stDistance(&points[0], &points[3 * (n - 1)]);
    return !(d >= kChainEpsilon);
}

// Positions per row of a chain; drops the repeated last sample of closed
// sampled segments.
int64_t countChainPositions(PolylineLoop& chain)
{
    int64_t count = 0;
    for (PolylineSegment& s : chain.segments) {
        const int64_t n = int64_t(s.end) - int64_t(s.first);
        if (s.curved) {
            if (n >= 2 && !(stDistance(chain.point(s.first), chain.point(s.end - 1)) >= kChainEpsilon))
                --s.end;
            count += int64_t(s.end) - int64_t(s.first);
        } else if (n >= 1) {
            count += 2 * n - 2;
        }
    }
    return count;
}

// The chain in the position-list layout: every straight edge as its own
// pair, every sampled point once.
void stFlatten(const PolylineLoop& chain, std::vector<float>& out)
{
    for (const PolylineSegment& s : chain.segments) {
        if (s.curved) {
            for (uint64_t i = s.first; i < s.end; ++i)
                out.insert(out.end(), chain.point(i), chain.point(i) + 3);
        } else {
            for (uint64_t i = s.first; i + 1 < s.end; ++i) {
                out.insert(out.end(), chain.point(i), chain.point(i) + 3);
                out.insert(out.end(), chain.point(i + 1), chain.point(i + 1) + 3);
            }
        }
    }
}

void pointCentroid(const std::vector<float>& points, float out[3])
{
    out[0] = out[1] = out[2] = 0;
    const size_t n = points.size() / 3;
    if (n == 0)
        return;
    const float w = 1.0f / float(n);
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            out[k] += points[3 * i + k] * w;
}

// Triangulates one contour; corner positions three per triangle.
void stContourCorners(const std::vector<float>& points, const float normal[3], std::vector<float>& corners)
{
    corners.clear();
    if (points.size() < 9 || !stFinite(points))
        return;
    Tarv::complexTess tess;
    Tarv::tessellateContour(points.data(), points.size() / 3, normal, tess);
    for (const Tarv::TessVertex* v : tess.triangles)
        corners.insert(corners.end(), {v->x, v->y, v->z});
}

struct ConeParams {
    float ratio, sine, cosine;
};

void evaluateConeSurface(float p[3], float n[3], const Tarv::TessVertex& c, const void* user)
{
    const auto* cone = static_cast<const ConeParams*>(user);
    const float u = c.x, v = c.y;
    const float t = cone->sine / cone->cosine;
    const float k = 1 + v * t;
    p[0] = k * std::sin(u);
    p[1] = cone->ratio * k * std::cos(u);
    p[2] = v;
    // The true surface normal: the cross product of the two tangents, so
    // that a steep cone is not shaded like a cylinder.
    n[0] = cone->ratio * k * std::sin(u);
    n[1] = k * std::cos(u);
    n[2] = -cone->ratio * k * t;
}

struct TorusParams {
    float tube, ring;
};

void stTorusPoint(const TorusParams& t, float u, float v, float out[3])
{
    const float w = t.ring + t.tube * std::cos(v);
    out[0] = std::cos(u) * w;
    out[1] = t.tube * std::sin(v);
    out[2] = std::sin(u) * w;
}

void evaluateTorus(float p[3], float n[3], const Tarv::TessVertex& c, const void* user)
{
    const auto* t = static_cast<const TorusParams*>(user);
    float pv[3], pu[3];
    stTorusPoint(*t, c.x, c.y, p);
    stTorusPoint(*t, c.x, c.y + 0.01f, pv);
    stTorusPoint(*t, c.x + 0.01f, c.y, pu);
    const float a[3] = {pv[0] - p[0], pv[1] - p[1], pv[2] - p[2]};
    const float b[3] = {pu[0] - p[0], pu[1] - p[1], pu[2] - p[2]};
    stCross(a, b, n);
}

float loopWindingAngle(const PolylineLoop& loop, const float mi[16])
{
    const size_t n = loop.pointCount();
    float total = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* a = loop.point(i);
        const float* b = loop.point((i + 1) % n);
        const float xa = mi[0] * a[0] + mi[4] * a[1] + mi[8] * a[2] + mi[12];
        const float ya = mi[1] * a[0] + mi[5] * a[1] + mi[9] * a[2] + mi[13];
        const float xb = mi[0] * b[0] + mi[4] * b[1] + mi[8] * b[2] + mi[12];
        const float yb = mi[1] * b[0] + mi[5] * b[1] + mi[9] * b[2] + mi[13];
        const float ta = std::atan2(xa, ya), tb = std::atan2(xb, yb);
        total += tb - ta;
        const float s = xa * yb - xb * ya;
        if (s > 0 && ta < tb)
            total -= kTwoPi;
        if (s <= 0 && tb < ta)
            total += kTwoPi;
    }
    return total;
}

float projectLoopToCone(const PolylineLoop& loop, std::vector<float>& polygon, const float mi[16], float offset)
{
    const size_t n = loop.pointCount();
    for (size_t i = 0; i < n; ++i) {
        const float* a = loop.point(i);
        const float* b = loop.point((i + 1) % n);
        const float xa = mi[0] * a[0] + mi[4] * a[1] + mi[8] * a[2] + mi[12];
        const float ya = mi[1] * a[0] + mi[5] * a[1] + mi[9] * a[2] + mi[13];
        const float za = mi[2] * a[0] + mi[6] * a[1] + mi[10] * a[2] + mi[14];
        const float xb = mi[0] * b[0] + mi[4] * b[1] + mi[8] * b[2] + mi[12];
        const float yb = mi[1] * b[0] + mi[5] * b[1] + mi[9] * b[2] + mi[13];
        const float ta = std::atan2(xa, ya), tb = std::atan2(xb, yb);
        polygon.push_back(ta + offset);
        polygon.push_back(za);
        const double d = double(ta) - double(tb);
        if (d > M_PI)
            offset += kTwoPi;
        if (d < -M_PI)
            offset -= kTwoPi;
    }
    return offset;
}

void stReversePoints(PolylineLoop& loop)
{
    const size_t n = loop.pointCount();
    for (size_t i = 0; i < n / 2; ++i)
        for (int k = 0; k < 3; ++k)
            std::swap(loop.points[3 * i + k], loop.points[3 * (n - 1 - i) + k]);
}

// Emits a side wall: positions with G-scaled normals, then the triangles
// with the first and third corner swapped when G is -1.
struct WallOut {
    std::vector<float> positions, normals, tangents, texcoords;
    std::vector<uint32_t> indices;
};

} // namespace

// ---------------------------------------------------------------------------
// Trimmed grid

bool Tessellator::tessellateTrimmedGrid(std::vector<std::vector<float>>& polygons, const Mat4f model,
                                        const Mat4f texture, int nU, int nV, SurfaceEvaluator evaluator,
                                        const void* user)
{
    // Loops of fewer than three points enclose nothing (an empty one would
    // leave the grid's box unset and hand the tessellator infinite corners).
    polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                  [](const std::vector<float>& p) { return p.size() < 6; }),
                   polygons.end());
    if (polygons.empty())
        return true;
    for (const auto& p : polygons)
        if (!stFinite(p))
            return true;
    const int outer = largestLoopIndex(polygons);
    Tarv::complexTess tess;
    if (!tess.tess)
        return true;
    const float up[3] = {0, 0, 1};
    tess.configure(up, Tarv::kWindingAbsGeqTwo, false);
    float box[4];
    bounds2d(polygons[size_t(outer)], box);
    gluTessBeginPolygon(tess.tess, &tess);
    for (size_t i = 0; i < polygons.size(); ++i) {
        auto& poly = polygons[i];
        orientLoop(poly, int(i) == outer ? 1.0f : -1.0f);
        gluTessBeginContour(tess.tess);
        for (size_t k = 0; k + 1 < poly.size(); k += 2) {
            const float p[3] = {poly[k], poly[k + 1], 0};
            tess.addVertex(p);
        }
        gluTessEndContour(tess.tess);
    }
    const float su = (box[2] - box[0]) * (1.0f / float(nU)), sv = (box[3] - box[1]) * (1.0f / float(nV));
    for (int i = 0; nV > 0 && i < nU; ++i) {
        for (int j = 0; j < nV; ++j) {
            const float uA = float(i) * su + box[0], uB = float(i + 1) * su + box[0];
            const float vA = float(j) * sv + box[1], vB = float(j + 1) * sv + box[1];
            const float corners[4][3] = {{uA, vA, 0}, {uB, vA, 0}, {uB, vB, 0}, {uA, vB, 0}};
            gluTessBeginContour(tess.tess);
            for (const auto& c : corners)
                tess.addVertex(c);
            gluTessEndContour(tess.tess);
        }
    }
    gluTessEndPolygon(tess.tess);

    float mi[16];
    if (!invertMatrix(model, mi))
        return true;
    std::vector<float> records;
    records.reserve(tess.triangles.size() * 8);
    for (const Tarv::TessVertex* c : tess.triangles) {
        float p[3], n[3], out[3], on[3];
        evaluator(p, n, *c, user);
        stTransformPoint(model, p, out);
        for (int r = 0; r < 3; ++r)
            on[r] = mi[4 * r] * n[0] + mi[4 * r + 1] * n[1] + mi[4 * r + 2] * n[2];
        stNormalise(on);
        const float s = texture[0] * c->x + texture[4] * c->y + texture[8] * c->z + texture[12];
        const float t = texture[1] * c->x + texture[5] * c->y + texture[9] * c->z + texture[13];
        records.insert(records.end(), {out[0], out[1], out[2], on[0], on[1], on[2], s, t});
    }
    std::vector<uint32_t> indices;
    weldVertices(records, 8, indices);
    const uint32_t base = vertexCounter();
    for (size_t i = 0; i + 7 < records.size(); i += 8) {
        emitVertex(&records[i]);
        emitNormal(records[i + 3], records[i + 4], records[i + 5]);
        emitTexCoord(records[i + 6], records[i + 7]);
    }
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        emitTriangle(base + indices[t], base + indices[t + 2], base + indices[t + 1]);
    return true;
}

// ---------------------------------------------------------------------------
// Cone

void Tessellator::tessellateConeApexFan(const PolylineLoop& loop, const float apex[3])
{
    const size_t n = loop.pointCount();
    std::vector<float> p(loop.points);
    for (size_t i = 0; i < n; ++i)
        p.insert(p.end(), apex, apex + 3);
    std::vector<uint32_t> tri;
    for (size_t i = 0; i < n; ++i)
        tri.insert(tri.end(), {uint32_t(i), uint32_t((i + 1) % n), uint32_t(n + i)});
    std::vector<float> normals(p.size(), 0.0f);
    for (size_t t = 0; t < tri.size(); t += 3) {
        const float* a = &p[3 * tri[t]];
        const float* b = &p[3 * tri[t + 1]];
        const float* c = &p[3 * tri[t + 2]];
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float f[3];
        stCross(u, v, f);
        for (int k = 0; k < 3; ++k)
            for (uint32_t idx : {tri[t], tri[t + 1], tri[t + 2]})
                normals[3 * idx + k] += f[k];
    }
    float previous[3] = {0, 0, 1};
    const uint32_t base = vertexCounter();
    for (size_t i = 0; i < 2 * n; ++i) {
        float* nn = &normals[3 * i];
        if (stLength(nn) > 0) {
            stNormalise(nn);
            std::memcpy(previous, nn, 12);
        } else {
            std::memcpy(nn, previous, 12);
        }
        emitVertex(&p[3 * i]);
        emitNormal(nn[0], nn[1], nn[2]);
    }
    for (size_t t = 0; t < tri.size(); t += 3)
        emitTriangle(base + tri[t], base + tri[t + 1], base + tri[t + 2]);
}

bool Tessellator::tessellateCone(size_t entry)
{
    const HeaderEntry e = blob_.entry(entry);
    const uint8_t* d = blob_.data(e);
    uint16_t material, flags;
    std::memcpy(&material, d, 2);
    std::memcpy(&flags, d + 2, 2);
    float center[3], normal[3], major[3];
    stVec(d + 4, center);
    stVec(d + 16, normal);
    stVec(d + 28, major);
    ConeParams cone{stF(d + 40), stF(d + 48), stF(d + 44)};
    setMaterialKey(material);
    if (e.subtreeEnd == (entry + 1) * kHeaderEntrySize)
        return false;
    const float r = std::sin(std::acos(cone.cosine));
    if (std::fabs(std::fabs(cone.sine) - std::fabs(r)) > 0.1f)
        cone.sine = r;
    if (!(std::fabs(cone.cosine) >= 0.01f) || std::fabs(cone.sine) == 1.0f)
        return false;
    std::vector<PolylineLoop> loops;
    sampleLoops(entry, false, loops);
    if (loops.empty())
        return false;
    const float majorLength = stLength(major);
    float side[3];
    stCross(normal, major, side);
    const float m[16] = {major[0], major[1], major[2], 0, side[0], side[1], side[2], 0,
                         normal[0] * majorLength, normal[1] * majorLength, normal[2] * majorLength, 0,
                         center[0], center[1], center[2], 1};
    float mi[16];
    // A zero radius or axis has no frame: nothing can be drawn.
    if (!invertMatrix(m, mi))
        return false;
    float tex[16] = {};
    tex[0] = kTwoPi;
    tex[5] = stLength(normal);
    tex[10] = 1;
    tex[15] = 1;
    int moved = 0;
    for (size_t i = 0; i < loops.size() && moved < 2; ++i) {
        if (std::fabs(loopWindingAngle(loops[i], mi)) > 6.28f) {
            std::swap(loops[i], loops[size_t(moved)]);
            ++moved;
        }
    }
    std::vector<std::vector<float>> polygons(1);
    const float t0 = projectLoopToCone(loops[0], polygons[0], mi, 0);
    size_t firstHole = 1;
    if (std::fabs(t0) >= 6.28f) {
        if (loops.size() < 2)
            return false;
        const float w1 = loopWindingAngle(loops[1], mi);
        if (std::fabs(w1) >= 6.28f) {
            if (w1 * t0 > 0)
                stReversePoints(loops[1]);
            projectLoopToCone(loops[1], polygons[0], mi, t0);
            firstHole = 2;
        } else {
            std::vector<std::vector<CurveEntry>> curves;
            collectLoops(entry, false, curves);
            if (curves.size() == 2 && curves[0].size() == 1 && curves[1].size() == 1) {
                const int ellipse = int32_t(SurfaceType::Ellipse), line = int32_t(SurfaceType::Line);
                const CurveEntry* lineCurve = nullptr;
                if (curves[0][0].type == ellipse && curves[1][0].type == line)
                    lineCurve = &curves[1][0];
                else if (curves[1][0].type == ellipse && curves[0][0].type == line)
                    lineCurve = &curves[0][0];
                if (lineCurve) {
                    // Loop 0 is the encircling ellipse after the reordering.
                    float apex[3];
                    stVec(lineCurve->data, apex);
                    tessellateConeApexFan(loops[0], apex);
                    return true;
                }
            }
            return false;
        }
    }
    for (size_t i = firstHole; i < loops.size(); ++i) {
        polygons.emplace_back();
        projectLoopToCone(loops[i], polygons.back(), mi, 0);
    }
    const size_t count = polygons.size();
    size_t largest = 0;
    float best = -1;
    for (size_t i = 0; i < count; ++i) {
        const float a = polygonArea2(polygons[i]);
        if (a > best) {
            best = a;
            largest = i;
        }
    }
    std::swap(polygons[0], polygons[largest]);
    float outerBox[4];
    bounds2d(polygons[0], outerBox);
    for (size_t i = 1; i < count; ++i) {
        float b[4];
        bounds2d(polygons[i], b);
        float shift = 0;
        if (b[0] < outerBox[0])
            shift = kTwoPi;
        else if (b[2] > outerBox[2])
            shift = -kTwoPi;
        if (shift != 0) {
            std::vector<float> copy = polygons[i];
            for (size_t k = 0; k < copy.size(); k += 2)
                copy[k] += shift;
            polygons.push_back(std::move(copy));
        }
    }
    const int nU = subdivision[5];
    const int nV = count == 1 ? 1 : subdivision[5];
    tessellateTrimmedGrid(polygons, m, tex, nU, nV, &evaluateConeSurface, &cone);
    if (flags != 0) {
        for (size_t l = 0; l < 2 && l < loops.size(); ++l) {
            const PolylineLoop& loop = loops[l];
            const float sign = l == 0 ? -1.0f : 1.0f;
            const uint32_t base = vertexCounter();
            const size_t n = loop.pointCount();
            for (size_t i = 0; i < n; ++i) {
                emitVertex(loop.point(i));
                emitNormal(sign * normal[0], sign * normal[1], sign * normal[2]);
            }
            for (size_t j = 1; j + 1 < n; ++j)
                emitTriangle(base, base + uint32_t(j) + 1, base + uint32_t(j));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Plane and torus

bool Tessellator::tessellatePlane(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    float normal[3], uvec[3];
    stVec(d + 4, normal);
    stVec(d + 16, uvec);
    setMaterialKey(stU(d));
    std::vector<PolylineLoop> loops;
    sampleLoops(entry, false, loops);
    if (loops.empty() || loops[0].pointCount() < 4)
        return false;
    for (const PolylineLoop& l : loops)
        if (!stFinite(l.points))
            return false;
    const uint32_t base = vertexCounter();
    if (loops.size() == 1 && loops[0].pointCount() <= 5) {
        const size_t n = loops[0].pointCount();
        for (size_t i = 0; i < n; ++i) {
            emitVertex(loops[0].point(i));
            emitNormal(normal[0], normal[1], normal[2]);
        }
        for (size_t k = 1; k + 2 < n; ++k)
            emitTriangle(base, base + uint32_t(k), base + uint32_t(k) + 1);
        return true;
    }
    float n[3];
    loopAreaNormal(loops[0].points.data(), loops[0].pointCount(), n);
    if (!(stLength(n) > 0))
        std::memcpy(n, normal, 12);
    std::vector<std::vector<float>> outlines;
    for (const PolylineLoop& l : loops)
        outlines.push_back(l.points);
    Tarv::complexTess outer;
    Tarv::tessellateWithHoles(outlines, n, outer);
    float v[3];
    stCross(uvec, normal, v);
    const float* p0 = loops[0].point(0);
    for (uint32_t s = 0; s < outer.recordCount(); ++s) {
        const Tarv::TessVertex* r = outer.record(s);
        const float p[3] = {r->x, r->y, r->z};
        const float rel[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
        emitVertex(p);
        emitNormal(normal[0], normal[1], normal[2]);
        emitTexCoord(stDot(rel, uvec), stDot(rel, v));
    }
    for (size_t t = 0; t + 2 < outer.triangles.size(); t += 3)
        emitTriangle(base + outer.triangles[t]->serial, base + outer.triangles[t + 1]->serial,
                     base + outer.triangles[t + 2]->serial);
    return true;
}

bool Tessellator::tessellateTorus(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    float center[3], axis[3], origin[3];
    stVec(d + 4, center);
    stVec(d + 16, axis);
    stVec(d + 28, origin);
    TorusParams torus{stF(d + 40), stF(d + 44)};
    setMaterialKey(stU(d));
    std::vector<std::vector<CurveEntry>> loops;
    collectLoops(entry, false, loops);
    // A tube of zero radius is a circle, not a surface.
    if (!(torus.tube > 0 && torus.tube < torus.ring) || !loops.empty())
        return false;
    float x[3];
    stCross(axis, origin, x);
    const float m[16] = {x[0], x[1], x[2], 0, axis[0], axis[1], axis[2], 0, origin[0], origin[1], origin[2], 0,
                         center[0], center[1], center[2], 1};
    float mi[16];
    if (!invertMatrix(m, mi))
        return false;
    float tex[16] = {};
    tex[0] = 0.15915494f;
    tex[5] = 0.15915494f;
    tex[10] = 1;
    tex[15] = 1;
    std::vector<std::vector<float>> domain = {{0, 0, kTwoPi, 0, kTwoPi, kTwoPi, 0, kTwoPi}};
    const int g = subdivision[15];
    const int g2 = torus.ring <= 6 * torus.tube ? g : g / 2;
    const int nu = std::max(6, int(kTwoPi * float(g) * 0.15915494f));
    const int nv = std::max(6, int(kTwoPi * float(g2) * 0.15915494f));
    return tessellateTrimmedGrid(domain, m, tex, nu, nv, &evaluateTorus, &torus);
}

// ---------------------------------------------------------------------------
// Free curves, discs, pipes, frusta, spheres, meshes

bool Tessellator::tessellateCurve(size_t entry)
{
    const HeaderEntry e = blob_.entry(entry);
    PolylineLoop loop;
    sampleCurveRange(entry, static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize), loop);
    const size_t p = loop.pointCount();
    for (size_t i = 0; i + 1 < p; ++i) {
        emitVertex(loop.point(i));
        emitVertex(loop.point(i + 1));
    }
    return true;
}

bool Tessellator::tessellateEllipse(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    const float start = stF(d + 40), end = stF(d + 44);
    if (double(std::fabs(end - start)) < 6.276902202765925)
        return tessellateCurve(entry);
    PolylineLoop loop;
    sampleCurveRange(entry, entry + 1, loop);
    float n[3];
    stVec(d + 12, n);
    stNormalise(n);
    const uint32_t base = vertexCounter();
    const size_t p = loop.pointCount();
    for (size_t i = 0; i < p; ++i) {
        emitVertex(loop.point(i));
        emitNormal(n[0], n[1], n[2]);
    }
    for (size_t j = 1; j + 1 < p; ++j)
        emitTriangle(base, base + uint32_t(j), base + uint32_t(j) + 1);
    return true;
}

bool Tessellator::tessellatePipe(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    float s[3], o[3], a[3];
    stVec(d + 4, s);
    stVec(d + 16, o);
    stVec(d + 28, a);
    const float radius = stF(d + 40), length = stF(d + 44);
    const bool capped = stU(d + 48) != 0;
    setMaterialKey(stU(d));
    // A pipe of no radius has no wall.
    if (!(radius > 0))
        return false;
    uint8_t circle[48];
    const float major[3] = {radius * o[0], radius * o[1], radius * o[2]};
    const float arc[3] = {1, 0, 6.28f};
    std::memcpy(circle, s, 12);
    std::memcpy(circle + 12, a, 12);
    std::memcpy(circle + 24, major, 12);
    std::memcpy(circle + 36, arc, 12);
    std::vector<float> pts;
    sampleEllipse(circle, pts, subdivision[16] + 1);
    pts.resize(pts.size() - 3);
    const size_t m = pts.size() / 3;
    const uint32_t b = vertexCounter();
    for (size_t i = 0; i < m; ++i) {
        const float* p = &pts[3 * i];
        float n[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
        stNormalise(n);
        const float* q = &pts[3 * ((i + 1) % m)];
        float t[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
        stNormalise(t);
        const float top[3] = {p[0] + length * a[0], p[1] + length * a[1], p[2] + length * a[2]};
        emitVertex(p);
        emitNormal(n[0], n[1], n[2]);
        emitTangent(t[0], t[1], t[2]);
        emitVertex(top);
        emitNormal(n[0], n[1], n[2]);
        emitTangent(t[0], t[1], t[2]);
    }
    for (size_t k = 0; k + 1 < m; ++k) {
        const uint32_t w = b + 2 * uint32_t(k);
        emitTriangle(w, w + 3, w + 1);
        emitTriangle(w, w + 2, w + 3);
    }
    const uint32_t last = b + 2 * uint32_t(m - 1);
    emitTriangle(last, b + 1, last + 1);
    emitTriangle(last, b, b + 1);
    if (capped) {
        const uint32_t c = vertexCounter();
        for (size_t i = 0; i < m; ++i) {
            const float* p = &pts[3 * i];
            const float top[3] = {p[0] + length * a[0], p[1] + length * a[1], p[2] + length * a[2]};
            emitVertex(p);
            emitNormal(a[0], a[1], a[2]);
            emitVertex(top);
            emitNormal(-a[0], -a[1], -a[2]);
        }
        for (size_t i = 0; i + 2 < m; ++i)
            emitTriangle(c, c + 2 * uint32_t(i) + 4, c + 2 * uint32_t(i) + 2);
        for (size_t i = 0; i + 2 < m; ++i)
            emitTriangle(c + 1, c + 2 * uint32_t(i) + 3, c + 2 * uint32_t(i) + 5);
    }
    return true;
}

bool Tessellator::tessellateFrustum(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    setMaterialKey(stU(d));
    struct Circle {
        float c[3], x[3], y[3], r;
    } A, B;
    for (Circle* k : {&A, &B}) {
        const uint8_t* q = d + 4 + (k == &B ? 40 : 0);
        stVec(q, k->c);
        stVec(q + 12, k->x);
        stVec(q + 24, k->y);
        k->r = stF(q + 36);
        stNormalise(k->x);
        stNormalise(k->y);
    }
    const bool capped = stU(d + 84) != 0;
    const int n = subdivision[18];
    if (n < 1)
        return true;
    auto at = [](const Circle& k, float alpha, float out[3]) {
        for (int i = 0; i < 3; ++i)
            out[i] = k.c[i] + k.r * (std::cos(alpha) * k.x[i] + std::sin(alpha) * k.y[i]);
    };
    const uint32_t b = vertexCounter();
    float prevA[3], prevB[3];
    at(A, 0, prevA);
    at(B, 0, prevB);
    for (int i = 1; i <= n; ++i) {
        const float alpha = float(i) * (1.0f / float(n)) * kTwoPi;
        float newA[3], newB[3];
        at(A, alpha, newA);
        at(B, alpha, newB);
        const float e1[3] = {prevA[0] - newA[0], prevA[1] - newA[1], prevA[2] - newA[2]};
        const float e2[3] = {prevA[0] - prevB[0], prevA[1] - prevB[1], prevA[2] - prevB[2]};
        float f[3];
        stCross(e1, e2, f);
        stNormalise(f);
        const float out[3] = {prevA[0] - A.c[0], prevA[1] - A.c[1], prevA[2] - A.c[2]};
        if (stDot(out, f) < 0)
            for (float& c : f)
                c = -c;
        emitVertex(prevA);
        emitNormal(f[0], f[1], f[2]);
        emitVertex(prevB);
        emitNormal(f[0], f[1], f[2]);
        std::memcpy(prevA, newA, 12);
        std::memcpy(prevB, newB, 12);
    }
    auto ak = [&](int k) { return b + 2 * uint32_t(k); };
    auto bk = [&](int k) { return b + 2 * uint32_t(k) + 1; };
    for (int k = 0; k + 1 < n; ++k) {
        emitTriangle(ak(k), bk(k + 1), bk(k));
        emitTriangle(ak(k), ak(k + 1), bk(k + 1));
    }
    emitTriangle(ak(n - 1), bk(0), bk(n - 1));
    emitTriangle(ak(n - 1), ak(0), bk(0));
    if (capped) {
        float axis[3] = {A.c[0] - B.c[0], A.c[1] - B.c[1], A.c[2] - B.c[2]};
        stNormalise(axis);
        const uint32_t c = vertexCounter();
        for (int j = 0; j < n; ++j) {
            const float alpha = float(j) * (1.0f / float(n)) * kTwoPi;
            float pa[3], pb[3];
            at(A, alpha, pa);
            at(B, alpha, pb);
            emitVertex(pa);
            emitNormal(axis[0], axis[1], axis[2]);
            emitVertex(pb);
            emitNormal(-axis[0], -axis[1], -axis[2]);
        }
        emitVertex(A.c);
        emitNormal(axis[0], axis[1], axis[2]);
        emitVertex(B.c);
        emitNormal(-axis[0], -axis[1], -axis[2]);
        const uint32_t ca = c + 2 * uint32_t(n), cb = ca + 1;
        for (int j = 0; j + 1 < n; ++j) {
            emitTriangle(ca, c + 2 * uint32_t(j + 1), c + 2 * uint32_t(j));
            emitTriangle(cb, c + 2 * uint32_t(j) + 1, c + 2 * uint32_t(j + 1) + 1);
        }
        emitTriangle(ca, c, c + 2 * uint32_t(n - 1));
        emitTriangle(cb, c + 2 * uint32_t(n - 1) + 1, c + 1);
    }
    return true;
}

bool Tessellator::tessellateSphere(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    float c[3], o[3], p[3];
    stVec(d + 4, c);
    const float radius = stF(d + 16);
    stVec(d + 20, o);
    stVec(d + 32, p);
    setMaterialKey(stU(d));
    std::vector<std::vector<CurveEntry>> loops;
    collectLoops(entry, false, loops);
    // Trimmed spheres are not drawn; a sphere of no radius is a point.
    if (!loops.empty() || !(radius > 0))
        return false;
    const int n = subdivision[14];
    const int q = n / 2;
    if (q < 2)
        return true;
    float op[3];
    stCross(o, p, op);
    const uint32_t b = vertexCounter();
    for (int i = 0; i < q; ++i) {
        const float theta = float(i) * (1.0f / float(q - 1)) * 3.1415927f;
        for (int j = 0; j < n; ++j) {
            const float phi = 2 * (float(j) * (1.0f / float(n)) * 3.1415927f);
            const float w[3] = {radius * std::sin(theta) * std::sin(phi), radius * std::sin(theta) * std::cos(phi),
                                radius * std::cos(theta)};
            const float pos[3] = {stDot(o, w) + c[0], stDot(p, w) + c[1], stDot(op, w) + c[2]};
            float nn[3] = {pos[0] - c[0], pos[1] - c[1], pos[2] - c[2]};
            stNormalise(nn);
            emitVertex(pos);
            emitNormal(nn[0], nn[1], nn[2]);
        }
    }
    for (int i = 0; i + 1 < q; ++i) {
        const uint32_t h = b + uint32_t(i * n), l = h + uint32_t(n);
        for (int j = 0; j < n; ++j) {
            const uint32_t m = uint32_t((j + 1) % n);
            emitTriangle(h + uint32_t(j), l + m, l + uint32_t(j));
            emitTriangle(h + uint32_t(j), h + m, l + m);
        }
    }
    return true;
}

bool Tessellator::tessellateMesh(size_t entry)
{
    const HeaderEntry e = blob_.entry(entry);
    const uint8_t* d = blob_.data(e);
    const bool textured = e.type() == uint32_t(SurfaceType::PolyMeshTextured);
    setMaterialKey(stU(d));
    const uint32_t indexCount = stU(d + 4), vertexCount = stU(d + 8);
    const size_t stride = textured ? 20 : 12;
    std::vector<float> work(size_t(vertexCount) * 8, 0.0f);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const uint8_t* v = d + 12 + i * stride;
        std::memcpy(&work[8 * i], v, 12);
        if (textured)
            std::memcpy(&work[8 * i + 3], v + 12, 8);
    }
    std::vector<uint32_t> indices(indexCount - indexCount % 3);
    const uint8_t* idx = d + 12 + size_t(vertexCount) * stride;
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = std::min(stU(idx + 4 * i), vertexCount ? vertexCount - 1 : 0);
    if (vertexCount == 0)
        indices.clear();
    computeMeshNormals(work, indices);
    const uint32_t b = vertexCounter();
    for (size_t i = 0; i + 7 < work.size(); i += 8) {
        emitVertex(&work[i]);
        emitNormal(work[i + 5], work[i + 6], work[i + 7]);
        if (textured)
            emitTexCoord(work[i + 3], work[i + 4]);
    }
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        emitTriangle(b + indices[t], b + indices[t + 1], b + indices[t + 2]);
    return true;
}

// ---------------------------------------------------------------------------
// B-spline surface

namespace {

void stSampleList(const float* K, uint32_t m, uint32_t o, float a, float b, uint32_t p, std::vector<float>& out)
{
    out.clear();
    auto sigma = [p](uint32_t i) { return float(i) * (1.0f / float(p + 1)); };
    if (a < K[o - 1]) {
        out.push_back(a);
        for (uint32_t i = 1; i <= p; ++i)
            out.push_back(sigma(i) * K[o - 1] + (1 - sigma(i)) * a);
    }
    for (uint32_t j = o - 1; j < m - o; ++j) {
        out.push_back(K[j]);
        for (uint32_t i = 1; i <= p; ++i)
            out.push_back((1 - sigma(i)) * K[j] + sigma(i) * K[j + 1]);
    }
    if (b > K[m - o]) {
        out.push_back(K[m - o]);
        for (uint32_t i = 1; i <= p; ++i)
            out.push_back((1 - sigma(i)) * K[m - o] + sigma(i) * b);
    }
    out.push_back(b);
}

} // namespace

bool Tessellator::tessellateBSplineSurface(size_t entry)
{
    const HeaderEntry e = blob_.entry(entry);
    const uint8_t* d = blob_.data(e);
    const uint32_t pu = stU(d + 4), pv = stU(d + 8), ku = stU(d + 12), kv = stU(d + 16);
    const uint32_t ou = d[24], ov = d[25];
    const bool rational = d[27] != 0;
    if (ku == 0 || kv == 0)
        return false;
    setMaterialKey(stU(d));
    const size_t stride = rational ? 4 : 3;
    std::vector<float> poles(size_t(pu) * pv * stride);
    std::memcpy(poles.data(), d + 28, poles.size() * 4);
    std::vector<float> uKnots(ku), vKnots(kv);
    std::memcpy(uKnots.data(), d + 28 + poles.size() * 4, size_t(ku) * 4);
    std::memcpy(vKnots.data(), d + 28 + poles.size() * 4 + size_t(ku) * 4, size_t(kv) * 4);
    int segU = subdivision[12], segV = subdivision[12];
    float u0 = uKnots[ou - 1], u1 = uKnots[ku - ou], v0 = vKnots[ov - 1], v1 = vKnots[kv - ov];
    std::vector<std::vector<CurveEntry>> loops;
    collectLoops(entry, true, loops);
    if (!loops.empty())
        return false;
    if (pu == 2)
        u0 = 0, u1 = 1, segU = 1;
    if (pv == 2)
        v0 = 0, v1 = 1, segV = 1;
    const uint32_t perU = uint32_t(std::max(segU, 0)) / pu, perV = uint32_t(std::max(segV, 0)) / pv;
    std::vector<float> us, vs;
    stSampleList(uKnots.data(), ku, ou, u0, u1, perU, us);
    stSampleList(vKnots.data(), kv, ov, v0, v1, perV, vs);
    const size_t NU = us.size() - 1, NV = vs.size() - 1, W = NV + 1;
    // Rational poles are blended in homogeneous form (weight times position)
    // so that the grid lies on the exact rational surface.
    std::vector<float> homogeneous;
    if (rational) {
        homogeneous.resize(poles.size());
        for (size_t i = 0; i < poles.size(); i += 4) {
            const float w = poles[i + 3];
            homogeneous[i] = poles[i] * w;
            homogeneous[i + 1] = poles[i + 1] * w;
            homogeneous[i + 2] = poles[i + 2] * w;
            homogeneous[i + 3] = w;
        }
    }
    std::vector<float> grid;
    grid.reserve(us.size() * vs.size() * 3);
    std::vector<float> rowPoints(size_t(pv) * 4);
    std::vector<float> rowPoles(size_t(pu) * stride);
    for (float u : us) {
        for (uint32_t j = 0; j < pv; ++j) {
            const float* row = (rational ? homogeneous.data() : poles.data()) + size_t(j) * pu * stride;
            if (rational)
                evaluateBSpline4(&rowPoints[4 * j], u, int32_t(pu), int32_t(ou), row, uKnots.data(), u0, u1);
            else
                evaluateBSpline(&rowPoints[4 * j], u, int32_t(pu), int32_t(ou), row, 3, uKnots.data(), u0, u1);
        }
        for (float v : vs) {
            float p[4];
            if (rational) {
                evaluateBSpline4(p, v, int32_t(pv), int32_t(ov), rowPoints.data(), vKnots.data(), v0, v1);
                if (p[3] != 0) {
                    for (int k = 0; k < 3; ++k)
                        p[k] /= p[3];
                } else {
                    p[0] = p[1] = p[2] = 0;
                    for (uint32_t j = 0; j < pv; ++j) {
                        const float* q = &rowPoints[4 * j];
                        const float w = q[3] != 0 ? q[3] : 1.0f;
                        for (int k = 0; k < 3; ++k)
                            p[k] += q[k] / w / float(pv);
                    }
                }
            } else {
                evaluateBSpline(p, v, int32_t(pv), int32_t(ov), rowPoints.data(), 4, vKnots.data(), v0, v1);
            }
            grid.insert(grid.end(), p, p + 3);
        }
    }
    // A net collapsed to one point has no surface.
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
        lo[k] = hi[k] = grid[size_t(k)];
    for (size_t i = 0; i < grid.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], grid[i + size_t(k)]);
            hi[k] = std::max(hi[k], grid[i + size_t(k)]);
        }
    if (!stFinite(grid) || (lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]))
        return false;
    std::vector<uint32_t> tri;
    tri.reserve(NU * NV * 6);
    for (size_t su = 0; su < NU; ++su)
        for (size_t sv = 0; sv < NV; ++sv) {
            const uint32_t a = uint32_t(W * su + sv), w = uint32_t(W);
            tri.insert(tri.end(), {a, a + w + 1, a + w, a, a + 1, a + w + 1});
        }
    std::vector<float> normals;
    computeVertexNormals(grid, tri, normals);
    const uint32_t base = vertexCounter();
    for (size_t i = 0; i < grid.size(); i += 3) {
        emitVertex(&grid[i]);
        emitNormal(normals[i], normals[i + 1], normals[i + 2]);
    }
    for (size_t t = 0; t < tri.size(); t += 3)
        emitTriangle(base + tri[t], base + tri[t + 1], base + tri[t + 2]);
    return true;
}

// ---------------------------------------------------------------------------
// Projection, sweep, ruled

namespace {

void stEmitWall(Tessellator& t, const std::vector<float>& positions, const std::vector<float>& normals, float g,
                const std::vector<float>* tangents, const std::vector<float>* texcoords,
                const std::vector<uint32_t>& indices)
{
    const uint32_t base = t.vertexCounter();
    for (size_t k = 0; k * 3 < positions.size(); ++k) {
        t.emitVertex(&positions[3 * k]);
        t.emitNormal(g * normals[3 * k], g * normals[3 * k + 1], g * normals[3 * k + 2]);
        if (tangents)
            t.emitTangent((*tangents)[3 * k], (*tangents)[3 * k + 1], (*tangents)[3 * k + 2]);
        if (texcoords)
            t.emitTexCoord((*texcoords)[2 * k], (*texcoords)[2 * k + 1]);
    }
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        if (g > 0)
            t.emitTriangle(base + indices[i], base + indices[i + 1], base + indices[i + 2]);
        else
            t.emitTriangle(base + indices[i + 2], base + indices[i + 1], base + indices[i]);
    }
}

void stEmitCap(Tessellator& t, const std::vector<float>& corners, const float normal[3], bool reversePattern)
{
    const uint32_t b = t.vertexCounter();
    for (size_t i = 0; i < corners.size(); i += 3) {
        t.emitVertex(&corners[i]);
        t.emitNormal(normal[0], normal[1], normal[2]);
    }
    for (uint32_t k = 0; 3 * k + 2 < corners.size() / 3; ++k) {
        if (reversePattern)
            t.emitTriangle(b + 3 * k, b + 3 * k + 2, b + 3 * k + 1);
        else
            t.emitTriangle(b + 3 * k, b + 3 * k + 1, b + 3 * k + 2);
    }
}

} // namespace

bool Tessellator::tessellateProjection(size_t entry)
{
    const HeaderEntry e = blob_.entry(entry);
    const uint8_t* d = blob_.data(e);
    setMaterialKey(stU(d));
    const uint32_t flags = stU(d + 4);
    float D[3];
    stVec(d + 8, D);
    PolylineLoop chain;
    sampleCurveRange(entry + 1, static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize), chain);
    if (chain.points.empty() || !stFinite(chain.points))
        return false;
    const bool closed = stClosed(chain.points);
    float B[3];
    loopAreaNormal(chain.points.data(), chain.pointCount(), B);
    const float G = stDot(B, D) > 0 ? -1.0f : 1.0f;
    if (chain.pointCount() < 2)
        return false;
    const std::vector<float> allPoints = chain.points;
    const int64_t I = countChainPositions(chain);
    if (I < 1)
        return false;
    std::vector<float> pos;
    pos.reserve(size_t(I) * 6);
    for (const PolylineSegment& s : chain.segments) {
        auto pair = [&](const float* p) {
            pos.insert(pos.end(), p, p + 3);
            pos.insert(pos.end(), {p[0] + D[0], p[1] + D[1], p[2] + D[2]});
        };
        if (s.curved) {
            for (uint64_t i = s.first; i < s.end; ++i)
                pair(chain.point(i));
        } else {
            for (uint64_t i = s.first; i + 1 < s.end; ++i) {
                pair(chain.point(i));
                pair(chain.point(i + 1));
            }
        }
    }
    std::vector<uint32_t> idx;
    idx.reserve(size_t(I) * 6 + 6);
    for (uint32_t j = 0; j + 1 < uint32_t(I); ++j)
        idx.insert(idx.end(), {2 * j, 2 * j + 1, 2 * j + 3, 2 * j, 2 * j + 3, 2 * j + 2});
    const uint32_t last = 2 * uint32_t(I) - 2;
    if (closed)
        idx.insert(idx.end(), {last, last + 1, 1, last, 1, 0});
    if (flags & 1) {
        std::vector<float> corners;
        stContourCorners(allPoints, D, corners);
        float T[3] = {0, 0, 0};
        float far = 0;
        for (size_t i = 3; i < corners.size(); i += 3) {
            const float dist = stDistance(&corners[i], &corners[0]);
            if (dist > far) {
                far = dist;
                for (int k = 0; k < 3; ++k)
                    T[k] = corners[i + size_t(k)] - corners[size_t(k)];
            }
        }
        stNormalise(T);
        const float bottom[3] = {G * D[0], G * D[1], G * D[2]};
        stEmitCap(*this, corners, bottom, true);
        std::vector<float> top;
        for (size_t i = corners.size(); i >= 3; i -= 3)
            top.insert(top.end(), {corners[i - 3] + D[0], corners[i - 2] + D[1], corners[i - 1] + D[2]});
        const float topNormal[3] = {-bottom[0], -bottom[1], -bottom[2]};
        stEmitCap(*this, top, topNormal, true);
    }
    std::vector<float> normals;
    computeVertexNormals(pos, idx, normals);
    std::vector<float> tangents(pos.size()), tex(pos.size() / 3 * 2);
    for (size_t k = 0; k < pos.size() / 3; ++k) {
        float t[3];
        stCross(D, &normals[3 * k], t);
        stNormalise(t);
        std::memcpy(&tangents[3 * k], t, 12);
        tex[2 * k] = float(k & ~size_t(1)) / float(I);
        tex[2 * k + 1] = float(k % 2);
    }
    stEmitWall(*this, pos, normals, G, &tangents, &tex, idx);
    return true;
}

bool Tessellator::tessellateSweep(size_t entry)
{
    const HeaderEntry e = blob_.entry(entry);
    const uint8_t* d = blob_.data(e);
    setMaterialKey(stU(d));
    float C[3], A[3];
    stVec(d + 4, C);
    stVec(d + 16, A);
    const float angle = stF(d + 28);
    const uint32_t flags = stU(d + 32);
    std::vector<CurveEntry> curves;
    collectCurves(entry + 1, static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize), curves);
    PolylineLoop profile;
    sampleCurveList(curves, profile);
    // An axis of no length, or too few rows for an open sweep, gives no
    // rotation to sweep by.
    if (profile.points.empty() || !stFinite(profile.points) || !(stLength(A) > 0) || !std::isfinite(angle))
        return false;
    const bool closed = stClosed(profile.points);
    stNormalise(A);
    const int v = subdivision[10];
    const bool open = angle < 6.28f;
    const int steps = open ? v - 1 : v;
    if (v < 2 || steps < 1)
        return false;
    const std::vector<float> profilePoints = profile.points;
    const int64_t P = countChainPositions(profile);
    if (P < 1)
        return false;
    std::vector<float> flat;
    stFlatten(profile, flat);
    // Direction of the sweep at the farthest point from the axis.
    float W[3] = {A[0], A[1], A[2]};
    float best = 0;
    for (size_t i = 0; i < profilePoints.size(); i += 3) {
        const float q[3] = {profilePoints[i] - C[0], profilePoints[i + 1] - C[1], profilePoints[i + 2] - C[2]};
        float c[3];
        stCross(A, q, c);
        const float l2 = stDot(c, c);
        if (l2 > best) {
            best = l2;
            std::memcpy(W, c, 12);
        }
    }
    stNormalise(W);
    std::vector<float> pos, dirs, f0, f1;
    pos.reserve(size_t(P) * size_t(v) * 3);
    for (int r = 0; r < v; ++r) {
        const float theta = float(r) * angle / float(steps);
        const float q[4] = {A[0] * std::sin(theta / 2), A[1] * std::sin(theta / 2), A[2] * std::sin(theta / 2),
                            std::cos(theta / 2)};
        float dir[3];
        rotateByQuaternion(q, W, dir);
        for (size_t i = 0; i < flat.size(); i += 3) {
            const float rel[3] = {flat[i] - C[0], flat[i + 1] - C[1], flat[i + 2] - C[2]};
            float out[3];
            rotateByQuaternion(q, rel, out);
            pos.insert(pos.end(), {out[0] + C[0], out[1] + C[1], out[2] + C[2]});
            dirs.insert(dirs.end(), dir, dir + 3);
        }
        const size_t rowStart = size_t(r) * size_t(P) * 3;
        f0.insert(f0.end(), &pos[rowStart], &pos[rowStart] + 3);
        f1.insert(f1.end(), &pos[pos.size() - 3], &pos[pos.size() - 3] + 3);
    }
    std::vector<uint32_t> idx;
    idx.reserve(size_t(P) * size_t(v) * 6);
    const uint32_t p32 = uint32_t(P);
    for (int r = 0; r < steps; ++r) {
        const uint32_t a = p32 * uint32_t(r), b = p32 * uint32_t((r + 1) % v);
        for (uint32_t i = 0; i + 1 < p32; ++i)
            idx.insert(idx.end(), {a + i, a + i + 1, b + i + 1, a + i, b + i + 1, b + i});
        if (closed)
            idx.insert(idx.end(), {a + p32 - 1, a, b, a + p32 - 1, b, b + p32 - 1});
    }
    std::vector<float> normals;
    computeVertexNormals(pos, idx, normals);
    float M[3];
    pointCentroid(profilePoints, M);
    const float rel[3] = {profilePoints[0] - M[0], profilePoints[1] - M[1], profilePoints[2] - M[2]};
    const float G = stDot(rel, &normals[0]) > 0 ? 1.0f : -1.0f;
    std::vector<float> tangents(pos.size());
    for (size_t k = 0; k < pos.size(); k += 3) {
        if (open)
            stCross(&normals[k], &dirs[k], &tangents[k]);
        else
            std::memcpy(&tangents[k], &dirs[k], 12);
    }
    stEmitWall(*this, pos, normals, G, &tangents, nullptr, idx);
    if (flags & 1) {
        std::vector<float> outlines[2];
        if (closed) {
            outlines[0].assign(pos.begin(), pos.begin() + P * 3);
            outlines[1].assign(pos.end() - P * 3, pos.end());
        } else {
            outlines[0] = f0;
            outlines[1] = f1;
        }
        for (int o = 0; o < 2; ++o) {
            const std::vector<float>& out = outlines[o];
            if (out.size() < 12)
                continue;
            const float a[3] = {out[9] - out[3], out[10] - out[4], out[11] - out[5]};
            const float b[3] = {out[0] - out[3], out[1] - out[4], out[2] - out[5]};
            float c[3];
            stCross(a, b, c);
            stNormalise(c);
            const float s = o == 0 ? G : -G;
            for (float& x : c)
                x *= s;
            stNormalise(c);
            std::vector<float> corners;
            stContourCorners(out, c, corners);
            stEmitCap(*this, corners, c, false);
        }
    }
    return true;
}

bool Tessellator::tessellateRuled(size_t entry)
{
    const uint8_t* d = blob_.data(blob_.entry(entry));
    setMaterialKey(stU(d));
    const bool capped = stU(d + 4) != 0;
    std::vector<PolylineLoop> loops;
    sampleLoops(entry, false, loops);
    if (loops.size() != 2)
        return false;
    std::vector<float> A, B;
    stFlatten(loops[0], A);
    stFlatten(loops[1], B);
    if (!stFinite(A) || !stFinite(B))
        return false;
    const size_t na = A.size() / 3, nb = B.size() / 3;
    const size_t m = std::max(na, nb);
    if (m < 2 || na < 1 || nb < 1)
        return false;
    const bool closed = stClosed(A) || stClosed(B);
    float N[3];
    loopAreaNormal(A.data(), na, N);
    const float ab[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    const float G = stDot(N, ab) > 0 ? -1.0f : 1.0f;
    std::vector<float> pos;
    pos.reserve(m * 6);
    float fa = 0, fb = 0;
    for (size_t i = 0; i < m; ++i) {
        const size_t ia = std::min(na - 1, size_t(fa)), ib = std::min(nb - 1, size_t(fb));
        pos.insert(pos.end(), &A[3 * ia], &A[3 * ia] + 3);
        pos.insert(pos.end(), &B[3 * ib], &B[3 * ib] + 3);
        fa += float(na) * (1.0f / float(m));
        fb += float(nb) * (1.0f / float(m));
    }
    std::vector<uint32_t> idx;
    for (uint32_t i = 0; i + 1 < uint32_t(m); ++i)
        idx.insert(idx.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 3, 2 * i + 1, 2 * i + 2});
    const uint32_t m2 = 2 * uint32_t(m);
    if (closed)
        idx.insert(idx.end(), {m2 - 2, 0, m2 - 1, 1, m2 - 1, 0});
    std::vector<float> normals;
    computeVertexNormals(pos, idx, normals);
    std::vector<float> tangents(pos.size(), 0.0f);
    for (size_t k = 0; k < 2 * m; ++k) {
        const size_t back = (k + 2) % (2 * m);
        const float dd[3] = {pos[3 * k] - pos[3 * back], pos[3 * k + 1] - pos[3 * back + 1],
                             pos[3 * k + 2] - pos[3 * back + 2]};
        float t1[3], t2[3];
        stCross(&normals[3 * k], dd, t1);
        stCross(t1, &normals[3 * k], t2);
        stNormalise(t2);
        std::memcpy(&tangents[3 * k], t2, 12);
    }
    stEmitWall(*this, pos, normals, G, &tangents, nullptr, idx);
    if (capped && na >= 2 && nb >= 2) {
        const float e1[3] = {A[3] - A[0], A[4] - A[1], A[5] - A[2]};
        const float w[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const float e2[3] = {B[3] - B[0], B[4] - B[1], B[5] - B[2]};
        const float u[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
        float c1[3], c2[3], tmp[3];
        stCross(e1, w, tmp);
        stCross(tmp, e1, c1);
        stNormalise(c1);
        stCross(e2, u, tmp);
        stCross(tmp, e2, c2);
        stNormalise(c2);
        for (int k = 0; k < 3; ++k) {
            c1[k] *= G;
            c2[k] *= G;
        }
        std::vector<float> corners;
        stContourCorners(loops[0].points, c1, corners);
        stEmitCap(*this, corners, c1, false);
        stContourCorners(loops[1].points, c2, corners);
        stEmitCap(*this, corners, c2, false);
    }
    return true;
}

} // namespace Parametrics
