#include "Parametrics/Tessellator.h"

#include "Foundation/Mat44.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Parametrics {

std::atomic<uint32_t> tessellationTypeMask{0xFFFFFFFFu};

namespace {

void tsNoVertex(void*, float, float, float, uint32_t) {}
void tsNoTriangle(void*, uint32_t, uint32_t, uint32_t) {}
void tsNoVector(void*, float, float, float) {}
void tsNoTexCoord(void*, float, float) {}

float tsLoadF(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t tsLoadU(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t tsFloatBits(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

uint8_t tsHashBucket(const float* p)
{
    uint32_t h = tsFloatBits(p[0]) ^ tsFloatBits(p[1]) ^ tsFloatBits(p[2]);
    h ^= h >> 8;
    h ^= h >> 16;
    return static_cast<uint8_t>(h & 0xFF);
}

} // namespace

Tessellator::Tessellator()
    : vertexFn_(&tsNoVertex), triangleFn_(&tsNoTriangle), normalFn_(&tsNoVector), tangentFn_(&tsNoVector),
      texCoordFn_(&tsNoTexCoord)
{
    for (int32_t& s : subdivision)
        s = 16;
}

void Tessellator::setMaterialKey(uint32_t materialId)
{
    currentMaterial_ = materialIndexOf(materialId);
}

uint32_t Tessellator::materialIndexOf(uint32_t key)
{
    if (rawMaterialIds)
        return key;
    auto it = colourMap_.find(key);
    if (it == colourMap_.end())
        it = colourMap_.emplace(key, static_cast<uint32_t>(colourMap_.size())).first;
    return it->second;
}

void Tessellator::setSubdivision(int32_t value)
{
    for (int32_t& s : subdivision)
        s = value;
}

void Tessellator::resetCounters()
{
    vertexCount_ = triangleCount_ = normalCount_ = 0;
}

void Tessellator::setVertexCallback(VertexFn f, void* context)
{
    vertexFn_ = f ? f : &tsNoVertex;
    vertexContext_ = context;
    vertexCount_ = 0;
}

void Tessellator::setTriangleCallback(TriangleFn f, void* context)
{
    triangleFn_ = f ? f : &tsNoTriangle;
    triangleContext_ = context;
    triangleCount_ = 0;
}

void Tessellator::setNormalCallback(Vector3Fn f, void* context)
{
    normalFn_ = f ? f : &tsNoVector;
    normalContext_ = context;
    normalCount_ = 0;
}

void Tessellator::setTangentCallback(Vector3Fn f, void* context)
{
    tangentFn_ = f ? f : &tsNoVector;
    tangentContext_ = context;
    tangentCount_ = 0;
}

void Tessellator::setTexCoordCallback(TexCoordFn f, void* context)
{
    texCoordFn_ = f ? f : &tsNoTexCoord;
    texCoordContext_ = context;
    texCoordCount_ = 0;
}

void Tessellator::emitVertex(const float p[3])
{
    vertexFn_(vertexContext_, p[0], p[1], p[2], currentMaterial_);
    ++vertexCount_;
}

void Tessellator::emitNormal(float x, float y, float z)
{
    normalFn_(normalContext_, x, y, z);
    ++normalCount_;
}

void Tessellator::emitTangent(float x, float y, float z)
{
    tangentFn_(tangentContext_, x, y, z);
    ++tangentCount_;
}

void Tessellator::emitTexCoord(float u, float v)
{
    texCoordFn_(texCoordContext_, u, v);
    ++texCoordCount_;
}

void Tessellator::emitTriangle(uint32_t a, uint32_t b, uint32_t c)
{
    triangleFn_(triangleContext_, a, b, c);
    ++triangleCount_;
}

bool Tessellator::tessellate(size_t entry)
{
    if (!blob_.base || entry >= blob_.entryCount())
        return false;
    const uint32_t code = blob_.entry(entry).type();
    if ((tessellationTypeMask.load(std::memory_order_relaxed) & (1u << (code % 32))) == 0)
        return true;
    switch (static_cast<SurfaceType>(code)) {
    case SurfaceType::Plane: return tessellatePlane(entry);
    case SurfaceType::Line:
    case SurfaceType::LineString:
    case SurfaceType::Complex:
    case SurfaceType::BSplineCurve: return tessellateCurve(entry);
    case SurfaceType::Ellipse: return tessellateEllipse(entry);
    case SurfaceType::Cone:
    case SurfaceType::FlaggedCone: return tessellateCone(entry);
    case SurfaceType::Projection: return tessellateProjection(entry);
    case SurfaceType::Sweep: return tessellateSweep(entry);
    case SurfaceType::BSplineSurface: return tessellateBSplineSurface(entry);
    case SurfaceType::Sphere: return tessellateSphere(entry);
    case SurfaceType::Torus: return tessellateTorus(entry);
    case SurfaceType::Pipe: return tessellatePipe(entry);
    case SurfaceType::Frustum: return tessellateFrustum(entry);
    case SurfaceType::Ruled: return tessellateRuled(entry);
    case SurfaceType::PolyMesh:
    case SurfaceType::PolyMeshTextured: return tessellateMesh(entry);
    default: return true;
    }
}

// ---------------------------------------------------------------------------
// Curves and loops

void Tessellator::collectCurves(size_t first, size_t last, std::vector<CurveEntry>& out) const
{
    last = std::min(last, blob_.entryCount());
    size_t i = first;
    while (i < last) {
        const HeaderEntry e = blob_.entry(i);
        const size_t next = static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize);
        switch (static_cast<SurfaceType>(e.type())) {
        case SurfaceType::Line:
        case SurfaceType::Ellipse:
        case SurfaceType::LineString:
        case SurfaceType::BSplineCurve:
        case SurfaceType::BSplineCurve2d:
            out.push_back({int32_t(e.type()), blob_.data(e)});
            i = next;
            break;
        case SurfaceType::Material:
        case SurfaceType::Complex:
            ++i;
            break;
        default:
            i = next;
            break;
        }
    }
}

void Tessellator::collectLoops(size_t surface, bool parameterSpace,
                               std::vector<std::vector<CurveEntry>>& loops) const
{
    loops.clear();
    const HeaderEntry s = blob_.entry(surface);
    const size_t end = static_cast<size_t>(s.subtreeEnd / kHeaderEntrySize);
    const uint32_t want = uint32_t(parameterSpace ? SurfaceType::Boundary2d : SurfaceType::Boundary);
    size_t i = surface + 1;
    while (i < end) {
        const HeaderEntry e = blob_.entry(i);
        if (e.type() != want)
            break;
        const size_t next = static_cast<size_t>(e.subtreeEnd / kHeaderEntrySize);
        std::vector<CurveEntry> curves;
        collectCurves(i + 1, next, curves);
        if (!curves.empty())
            loops.push_back(std::move(curves));
        i = next;
    }
}

size_t Tessellator::estimatePointCount(const std::vector<CurveEntry>& curves) const
{
    size_t n = 0;
    for (const CurveEntry& c : curves) {
        switch (static_cast<SurfaceType>(c.type)) {
        case SurfaceType::Line: n += 2; break;
        case SurfaceType::Ellipse: n += size_t(std::max(0, subdivision[4])); break;
        case SurfaceType::LineString: n += tsLoadU(c.data); break;
        case SurfaceType::BSplineCurve:
        case SurfaceType::BSplineCurve2d: n += size_t(std::max(0, subdivision[11])); break;
        default: break;
        }
    }
    return n;
}

void Tessellator::sampleCurveList(const std::vector<CurveEntry>& curves, PolylineLoop& out) const
{
    out.segments.reserve(out.segments.size() + curves.size());
    for (const CurveEntry& c : curves) {
        PolylineSegment s;
        s.type = c.type;
        s.first = out.pointCount();
        switch (static_cast<SurfaceType>(c.type)) {
        case SurfaceType::Line:
            for (int i = 0; i < 6; ++i)
                out.points.push_back(tsLoadF(c.data + 4 * i));
            break;
        case SurfaceType::LineString: {
            const uint32_t n = tsLoadU(c.data);
            for (uint32_t i = 0; i < 3 * n; ++i)
                out.points.push_back(tsLoadF(c.data + 4 + 4 * i));
            break;
        }
        case SurfaceType::Ellipse:
            s.curved = 1;
            sampleEllipse(c.data, out.points, subdivision[4]);
            break;
        case SurfaceType::BSplineCurve:
        case SurfaceType::BSplineCurve2d:
            s.curved = 1;
            sampleBSplineCurve(c.data, subdivision[21], out.points);
            break;
        default:
            continue;
        }
        s.end = out.pointCount();
        out.segments.push_back(s);
    }
}

void Tessellator::sampleCurveRange(size_t first, size_t last, PolylineLoop& out) const
{
    std::vector<CurveEntry> curves;
    collectCurves(first, last, curves);
    out.points.reserve(out.points.size() + 3 * estimatePointCount(curves));
    sampleCurveList(curves, out);
}

void Tessellator::sampleLoops(size_t surface, bool parameterSpace, std::vector<PolylineLoop>& out)
{
    collectLoops(surface, parameterSpace, loopScratch_);
    out.resize(loopScratch_.size());
    for (size_t i = 0; i < loopScratch_.size(); ++i) {
        out[i].clear();
        out[i].points.reserve(3 * estimatePointCount(loopScratch_[i]));
        sampleCurveList(loopScratch_[i], out[i]);
    }
}

bool sampleEllipse(const uint8_t* d, std::vector<float>& points, int32_t segments)
{
    float center[3], normal[3], major[3];
    for (int i = 0; i < 3; ++i) {
        center[i] = tsLoadF(d + 4 * i);
        normal[i] = tsLoadF(d + 12 + 4 * i);
        major[i] = tsLoadF(d + 24 + 4 * i);
    }
    const float ratio = tsLoadF(d + 36), start = tsLoadF(d + 40), end = tsLoadF(d + 44);
    const float a = std::sqrt(major[0] * major[0] + major[1] * major[1] + major[2] * major[2]);
    float m[3] = {0, 0, 0}, n[3] = {normal[0], normal[1], normal[2]};
    if (a > 0)
        for (int i = 0; i < 3; ++i)
            m[i] = major[i] / a;
    const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nl > 0)
        for (float& c : n)
            c /= nl;
    const float s[3] = {n[1] * m[2] - n[2] * m[1], n[2] * m[0] - n[0] * m[2], n[0] * m[1] - n[1] * m[0]};
    float w;
    int64_t nPrime = segments;
    if (end >= start) {
        w = end - start;
        nPrime = int64_t(segments) + 1;
    } else {
        w = end + 6.2831855f - start;
    }
    // More than one turn retraces the same ellipse (and would ask for an
    // unbounded number of points).
    if (!(w <= 6.2831855f))
        w = 6.2831855f;
    const double raw = double(float(nPrime) * w) * 0.15915494309189535;
    // Bounded so that a huge angle cannot ask for an unbounded sample count
    // (and bounded before the conversion: a start far above the end gives a
    // large negative sweep).
    const int64_t count =
        std::max<int64_t>(5, std::isfinite(raw) && raw > 0 ? int64_t(std::min(raw, double(1 << 16))) : 5);
    const float step = 1.0f / float(count - 1);
    for (int64_t i = 0; i < count; ++i) {
        const float theta = float(i) * step * w + start;
        const float c = a * std::cos(theta), sn = a * ratio * std::sin(theta);
        for (int k = 0; k < 3; ++k)
            points.push_back(center[k] + c * m[k] + sn * s[k]);
    }
    return w >= 6.28f;
}

float bsplineBasis(float t, int32_t j, int32_t k, const float* knots, int32_t span)
{
    if (k <= 1)
        return j == span ? 1.0f : 0.0f;
    float value = 0;
    const float d1 = knots[j + k - 1] - knots[j];
    if (d1 > 0)
        value += (t - knots[j]) / d1 * bsplineBasis(t, j, k - 1, knots, span);
    const float d2 = knots[j + k] - knots[j + 1];
    if (d2 > 0)
        value += (knots[j + k] - t) / d2 * bsplineBasis(t, j + 1, k - 1, knots, span);
    return value;
}

namespace {

// Span of the clamped parameter: the last index below `poleCount` whose knot
// is not above it.
int32_t tsSpan(float t, int32_t poleCount, const float* knots, float t0, float t1)
{
    const float lo = std::nextafter(t0, t1 > t0 ? t1 : t0 + 1.0f);
    const float hi = std::nextafter(t1, t0 < t1 ? t0 : t1 - 1.0f);
    float c = t;
    if (c < lo)
        c = lo;
    if (c > hi)
        c = hi;
    int32_t s = 0;
    for (int32_t i = 0; i < poleCount; ++i)
        if (knots[i] <= c)
            s = i;
    return s;
}

// Blends `components` floats of poles of `stride` floats with the basis at t.
// The basis is non-zero for at most `order` poles around the span, which
// keeps a high pole count linear.
void tsBlend(float* out, int components, float t, int32_t poleCount, int32_t order, const float* poles,
             int32_t stride, const float* knots, float t0, float t1, float* basis)
{
    const int32_t span = tsSpan(t, poleCount, knots, t0, t1);
    for (int c = 0; c < components; ++c)
        out[c] = 0;
    const int32_t from = std::max(0, span - order + 1), to = std::min(poleCount - 1, span);
    for (int32_t j = from; j <= to; ++j) {
        const float b = bsplineBasis(t, j, order, knots, span);
        if (basis)
            basis[j - from] = b;
        for (int c = 0; c < components; ++c)
            out[c] += b * poles[j * stride + c];
    }
}

} // namespace

void evaluateBSpline(float out[3], float t, int32_t poleCount, int32_t order, const float* poles, int32_t stride,
                     const float* knots, float t0, float t1)
{
    if (poleCount == 2) {
        for (int c = 0; c < 3; ++c)
            out[c] = (1 - t) * poles[c] + t * poles[stride + c];
        return;
    }
    tsBlend(out, 3, t, poleCount, order, poles, stride, knots, t0, t1, nullptr);
}

void evaluateBSpline4(float out[4], float t, int32_t poleCount, int32_t order, const float* poles,
                      const float* knots, float t0, float t1)
{
    if (poleCount == 2) {
        for (int c = 0; c < 4; ++c)
            out[c] = (1 - t) * poles[c] + t * poles[4 + c];
        return;
    }
    tsBlend(out, 4, t, poleCount, order, poles, 4, knots, t0, t1, nullptr);
}

void evaluateRationalBSpline(float out[3], float t, int32_t poleCount, int32_t order, const float* poles,
                             const float* knots, float t0, float t1)
{
    if (poleCount == 2) {
        for (int c = 0; c < 3; ++c)
            out[c] = (1 - t) * poles[c] + t * poles[4 + c];
        return;
    }
    const int32_t span = tsSpan(t, poleCount, knots, t0, t1);
    const int32_t from = std::max(0, span - order + 1), to = std::min(poleCount - 1, span);
    float sum = 0, acc[3] = {0, 0, 0};
    for (int32_t j = from; j <= to; ++j) {
        const float b = bsplineBasis(t, j, order, knots, span) * poles[4 * j + 3];
        sum += b;
        for (int c = 0; c < 3; ++c)
            acc[c] += b * poles[4 * j + c];
    }
    if (sum != 0) {
        for (int c = 0; c < 3; ++c)
            out[c] = acc[c] / sum;
        return;
    }
    for (int c = 0; c < 3; ++c)
        out[c] = 0;
    for (int32_t j = 0; j < poleCount; ++j)
        for (int c = 0; c < 3; ++c)
            out[c] += poles[4 * j + c] / float(poleCount);
}

void sampleBSplineCurve(const uint8_t* d, int32_t samples, std::vector<float>& points)
{
    const int32_t P = int32_t(tsLoadU(d)), K = int32_t(tsLoadU(d + 4));
    const bool rational = d[12] != 0;
    const int32_t k = d[13];
    const int32_t stride = rational ? 4 : 3;
    std::vector<float> poles(size_t(P) * stride), knots(static_cast<size_t>(K));
    std::memcpy(poles.data(), d + 16, poles.size() * 4);
    std::memcpy(knots.data(), d + 16 + poles.size() * 4, knots.size() * 4);
    float t0 = 0, t1 = 1;
    int32_t count = 2;
    if (P != 2) {
        t0 = knots[size_t(k - 1)];
        t1 = knots[size_t(K - k)];
        count = std::max(samples, P);
    }
    if (count < 2)
        count = 2;
    const float e = 1.0f / float(count - 1);
    for (int32_t i = 0; i < count; ++i) {
        float t = (1 - float(i) * e) * t0 + float(i) * e * t1;
        t = std::min(std::max(t, std::min(t0, t1)), std::max(t0, t1));
        float p[3];
        if (rational)
            evaluateRationalBSpline(p, t, P, k, poles.data(), knots.data(), t0, t1);
        else
            evaluateBSpline(p, t, P, k, poles.data(), 3, knots.data(), t0, t1);
        points.insert(points.end(), p, p + 3);
    }
}

// ---------------------------------------------------------------------------
// Geometry services

float polygonArea2(const std::vector<float>& p)
{
    const size_t n = p.size() / 2;
    if (n < 3)
        return 0;
    float sum = 0;
    for (size_t i = 1; i + 1 < n; ++i) {
        const float ax = p[2 * i] - p[0], ay = p[2 * i + 1] - p[1];
        const float bx = p[2 * i + 2] - p[0], by = p[2 * i + 3] - p[1];
        sum += ax * by - ay * bx;
    }
    return std::fabs(sum);
}

float polygonArea(const std::vector<float>& p)
{
    const size_t n = p.size() / 2;
    float sum = 0;
    for (size_t i = 1; i + 1 < n; ++i) {
        const float ax = p[2 * i] - p[0], ay = p[2 * i + 1] - p[1];
        const float bx = p[2 * i + 2] - p[0], by = p[2 * i + 3] - p[1];
        sum += ax * by - ay * bx;
    }
    return 0.5f * sum;
}

void bounds2d(const std::vector<float>& p, float out[4])
{
    out[0] = out[1] = 3.4028235e38f;
    out[2] = out[3] = -3.4028235e38f;
    for (size_t i = 0; i + 1 < p.size(); i += 2) {
        out[0] = std::min(out[0], p[i]);
        out[1] = std::min(out[1], p[i + 1]);
        out[2] = std::max(out[2], p[i]);
        out[3] = std::max(out[3], p[i + 1]);
    }
}

int largestLoopIndex(const std::vector<std::vector<float>>& polygons)
{
    int best = 0;
    float area = polygons.empty() ? 0 : std::fabs(polygonArea(polygons[0]));
    for (size_t i = 1; i < polygons.size(); ++i) {
        const float a = std::fabs(polygonArea(polygons[i]));
        if (a > area) {
            area = a;
            best = int(i);
        }
    }
    return best;
}

void orientLoop(std::vector<float>& p, float sign)
{
    if (2 * polygonArea(p) * sign >= 0)
        return;
    const size_t n = p.size() / 2;
    for (size_t i = 0; i < n / 2; ++i) {
        std::swap(p[2 * i], p[2 * (n - 1 - i)]);
        std::swap(p[2 * i + 1], p[2 * (n - 1 - i) + 1]);
    }
}

void loopAreaNormal(const float* p, size_t n, float out[3])
{
    out[0] = out[1] = out[2] = 0;
    if (n < 3)
        return;
    for (size_t i = 1; i + 1 < n; ++i) {
        const float a[3] = {p[3 * i] - p[0], p[3 * i + 1] - p[1], p[3 * i + 2] - p[2]};
        const float b[3] = {p[3 * i + 3] - p[0], p[3 * i + 4] - p[1], p[3 * i + 5] - p[2]};
        out[0] += a[1] * b[2] - a[2] * b[1];
        out[1] += a[2] * b[0] - a[0] * b[2];
        out[2] += a[0] * b[1] - a[1] * b[0];
    }
    const float l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (l > 0 && std::isfinite(l))
        for (int i = 0; i < 3; ++i)
            out[i] /= l;
}

void computeVertexNormals(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                          std::vector<float>& normals)
{
    normals.assign(positions.size(), 0.0f);
    const size_t count = positions.size() / 3;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const float* a = &positions[3 * i0];
        const float* b = &positions[3 * i1];
        const float* c = &positions[3 * i2];
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (uint32_t i : {i0, i1, i2})
            for (int k = 0; k < 3; ++k)
                normals[3 * i + k] += n[k];
    }
    for (size_t i = 0; i < count; ++i) {
        float* n = &normals[3 * i];
        const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (l > 0)
            for (int k = 0; k < 3; ++k)
                n[k] /= l;
    }
}

void weldVertices(std::vector<float>& records, size_t stride, std::vector<uint32_t>& indices)
{
    const size_t count = records.size() / stride;
    std::vector<float> kept;
    kept.reserve(records.size());
    std::vector<std::vector<uint32_t>> buckets(256);
    indices.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const float* r = &records[i * stride];
        auto& bucket = buckets[tsHashBucket(r)];
        uint32_t found = UINT32_MAX;
        for (uint32_t k : bucket)
            if (std::memcmp(&kept[k * stride], r, stride * sizeof(float)) == 0) {
                found = k;
                break;
            }
        if (found == UINT32_MAX) {
            found = static_cast<uint32_t>(kept.size() / stride);
            kept.insert(kept.end(), r, r + stride);
            bucket.push_back(found);
        }
        indices[i] = found;
    }
    records.swap(kept);
}

void computeMeshNormals(std::vector<float>& vertices, std::vector<uint32_t>& indices)
{
    const size_t stride = 8;
    // Weld by position.
    std::vector<float> original = vertices;
    std::vector<float> welded;
    std::vector<std::vector<uint32_t>> buckets(256);
    const size_t count = vertices.size() / stride;
    std::vector<uint32_t> weldOf(count);
    for (size_t i = 0; i < count; ++i) {
        const float* v = &original[i * stride];
        auto& bucket = buckets[tsHashBucket(v)];
        uint32_t found = UINT32_MAX;
        for (uint32_t k : bucket)
            if (std::memcmp(&welded[k * stride], v, 12) == 0) {
                found = k;
                break;
            }
        if (found == UINT32_MAX) {
            found = static_cast<uint32_t>(welded.size() / stride);
            welded.insert(welded.end(), v, v + stride);
            bucket.push_back(found);
        }
        weldOf[i] = found;
    }
    const size_t triangles = indices.size() / 3;
    // Corners, face normals, and the corners of each welded vertex.
    std::vector<float> corners(triangles * 3 * stride);
    std::vector<float> faces(triangles * 3);
    std::vector<std::vector<uint32_t>> cornersOf(welded.size() / stride);
    for (size_t t = 0; t < triangles; ++t) {
        for (int c = 0; c < 3; ++c) {
            const uint32_t idx = indices[3 * t + c];
            std::memcpy(&corners[(3 * t + c) * stride], &original[idx * stride], stride * sizeof(float));
            cornersOf[weldOf[idx]].push_back(static_cast<uint32_t>(3 * t + c));
        }
        const float* a = &corners[(3 * t) * stride];
        const float* b = &corners[(3 * t + 1) * stride];
        const float* c = &corners[(3 * t + 2) * stride];
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        faces[3 * t] = u[1] * v[2] - u[2] * v[1];
        faces[3 * t + 1] = u[2] * v[0] - u[0] * v[2];
        faces[3 * t + 2] = u[0] * v[1] - u[1] * v[0];
    }
    auto unit = [&](size_t t, float out[3]) {
        const float* f = &faces[3 * t];
        const float l = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        for (int k = 0; k < 3; ++k)
            out[k] = l > 0 ? f[k] / l : 0.0f;
        return l > 0;
    };
    for (size_t t = 0; t < triangles; ++t) {
        float nt[3];
        const bool valid = unit(t, nt);
        for (int c = 0; c < 3; ++c) {
            const uint32_t corner = static_cast<uint32_t>(3 * t + c);
            float sum[3] = {0, 0, 0};
            if (valid) {
                const uint32_t w = weldOf[indices[corner]];
                for (uint32_t other : cornersOf[w]) {
                    const size_t u = other / 3;
                    float nu[3];
                    if (!unit(u, nu) || nu[0] * nt[0] + nu[1] * nt[1] + nu[2] * nt[2] <= 0.866f)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += faces[3 * u + k];
                }
            }
            const float l = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            float* n = &corners[corner * stride + 5];
            if (l > 0) {
                for (int k = 0; k < 3; ++k)
                    n[k] = sum[k] / l;
            } else if (!valid) {
                // A degenerate triangle has no normal to share: it keeps
                // a fixed up vector so that no corner carries garbage.
                n[0] = 0, n[1] = 0, n[2] = 1;
            }
        }
    }
    weldVertices(corners, stride, indices);
    vertices.swap(corners);
}

void rotateByQuaternion(const float q[4], const float v[3], float out[3])
{
    const float dqv = q[0] * v[0] + q[1] * v[1] + q[2] * v[2];
    const float qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    const float cr[3] = {q[1] * v[2] - q[2] * v[1], q[2] * v[0] - q[0] * v[2], q[0] * v[1] - q[1] * v[0]};
    for (int k = 0; k < 3; ++k)
        out[k] = 2 * dqv * q[k] + (q[3] * q[3] - qq) * v[k] + 2 * q[3] * cr[k];
}

bool invertMatrix(const float mf[16], float out[16])
{
    Tarv::vmath::Mat44<double> a, inverse;
    std::copy(mf, mf + 16, a.m);
    if (!std::isfinite(a.determinant()) || !a.getInverse(inverse))
        return false;
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(inverse.m[i]))
            return false;
        out[i] = float(inverse.m[i]);
    }
    return true;
}

} // namespace Parametrics
