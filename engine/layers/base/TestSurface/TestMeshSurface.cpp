#include "TestSurface/TestMeshSurface.h"

#include <cmath>
#include <limits>

#include "TestLayers/MeshLayer.h"

namespace LayerBase {

namespace {

struct V {
    double x, y, z;
};
V sub(const V& a, const V& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V cross(const V& a, const V& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const V& a, const V& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Moeller-Trumbore; t along the ray, or false.
bool hitTriangle(const V& o, const V& d, const V& a, const V& b, const V& c, double& t, V& normal)
{
    const V e1 = sub(b, a), e2 = sub(c, a);
    const V p = cross(d, e2);
    const double det = dot(e1, p);
    if (std::fabs(det) < 1e-12)
        return false;
    const double inv = 1.0 / det;
    const V s = sub(o, a);
    const double u = dot(s, p) * inv;
    if (u < 0 || u > 1)
        return false;
    const V q = cross(s, e1);
    const double v = dot(d, q) * inv;
    if (v < 0 || u + v > 1)
        return false;
    t = dot(e2, q) * inv;
    normal = cross(e1, e2);
    return t >= 0;
}

} // namespace

std::unique_ptr<Compositing::IHeightSamplingAdapter> TestMeshSurface::create()
{
    return std::make_unique<TestMeshSurface>();
}

bool TestMeshSurface::refresh(Tarv::IBaseLayer& layer)
{
    auto* mesh = dynamic_cast<TestLayers::MeshLayer*>(&layer);
    if (!mesh)
        return false;
    const std::vector<float>& now = mesh->positions();
    if (now != positions_)
        positions_ = now;
    return !positions_.empty();
}

bool TestMeshSurface::intersectRay(const double origin[3], const double direction[3],
                                   Services::HeightSampleResult& result)
{
    const V o{origin[0], origin[1], origin[2]}, d{direction[0], direction[1], direction[2]};
    double best = std::numeric_limits<double>::infinity();
    V bestNormal{0, 0, 1};
    for (size_t i = 0; i + 9 <= positions_.size(); i += 9) {
        const float* p = &positions_[i];
        double t;
        V n;
        if (hitTriangle(o, d, {p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]}, t, n) && t < best) {
            best = t;
            bestNormal = n;
        }
    }
    if (!(best < std::numeric_limits<double>::infinity()))
        return false;
    // The normal faces the ray's origin.
    if (dot(bestNormal, d) > 0)
        bestNormal = {-bestNormal.x, -bestNormal.y, -bestNormal.z};
    const double len = std::sqrt(dot(bestNormal, bestNormal));
    if (result.position) {
        result.position[0] = o.x + d.x * best;
        result.position[1] = o.y + d.y * best;
        result.position[2] = o.z + d.z * best;
    }
    if (result.normal && len > 0) {
        result.normal[0] = bestNormal.x / len;
        result.normal[1] = bestNormal.y / len;
        result.normal[2] = bestNormal.z / len;
    }
    result.level = kLevel;
    return true;
}

bool TestMeshSurface::sampleHeight(const double point[3], Services::HeightSampleResult& result)
{
    // Straight down from far above the point: the highest surface wins.
    const double origin[3] = {point[0], point[1], 1e7};
    const double down[3] = {0, 0, -1};
    return intersectRay(origin, down, result);
}

} // namespace LayerBase
