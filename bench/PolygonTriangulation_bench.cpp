// Polygon triangulation of the vector layer (GLU tessellator with the vertex
// table and strip/fan unrolling) per outline vertex, against the GLU
// tessellator called directly with callbacks that only count vertices.
#include <benchmark/benchmark.h>

#include <GL/glu.h>

#include <cmath>
#include <vector>

#include "MapObject/VectorGenerators.h"

namespace {

// A star-shaped outline (concave) of n vertices with a hole of n / 4.
std::vector<MapObject::Vec3> star(size_t n, double r0, double r1)
{
    std::vector<MapObject::Vec3> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double a = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
        const double r = (i % 2) ? r0 : r1;
        v[i] = {r * std::cos(a), r * std::sin(a), 0};
    }
    return v;
}

void BM_TriangulatePolygon(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<MapObject::Vec3> outline = star(n, 80, 100);
    const std::vector<std::vector<MapObject::Vec3>> holes = {star(n / 4, 10, 20)};
    for (auto _ : state) {
        MapObject::PolygonTriangulation t;
        MapObject::VectorEntityGeneratorPoly::triangulate(t, outline, holes, {0, 0, 1});
        benchmark::DoNotOptimize(t.indices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (n + n / 4)));
}

void GLAPIENTRY countVertex(void*, void* data)
{
    ++*static_cast<size_t*>(data);
}

void BM_GluTessellatorAlone(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<MapObject::Vec3> outline = star(n, 80, 100);
    const std::vector<MapObject::Vec3> hole = star(n / 4, 10, 20);
    using Callback = void(GLAPIENTRY*)();
    for (auto _ : state) {
        size_t count = 0;
        GLUtesselator* tess = gluNewTess();
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&countVertex));
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        gluTessNormal(tess, 0, 0, 1);
        std::vector<double> coords;
        coords.reserve((outline.size() + hole.size()) * 3);
        for (const auto& p : outline)
            coords.insert(coords.end(), {p.x, p.y, p.z});
        for (auto it = hole.rbegin(); it != hole.rend(); ++it)
            coords.insert(coords.end(), {it->x, it->y, it->z});
        gluTessBeginPolygon(tess, &count);
        gluTessBeginContour(tess);
        for (size_t i = 0; i < outline.size(); ++i)
            gluTessVertex(tess, &coords[i * 3], &coords[i * 3]);
        gluTessEndContour(tess);
        gluTessBeginContour(tess);
        for (size_t i = outline.size(); i < outline.size() + hole.size(); ++i)
            gluTessVertex(tess, &coords[i * 3], &coords[i * 3]);
        gluTessEndContour(tess);
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (n + n / 4)));
}

BENCHMARK(BM_TriangulatePolygon)->RangeMultiplier(8)->Range(16, 16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GluTessellatorAlone)->RangeMultiplier(8)->Range(16, 16384)->Unit(benchmark::kMicrosecond);

} // namespace
