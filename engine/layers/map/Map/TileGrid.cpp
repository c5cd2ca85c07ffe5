#include "Map/TileGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Projection/IProjection.h"

namespace Map {

bool needsConversion(Tarv::IProjection* from, Tarv::IProjection* to)
{
    return from && to && from != to && to->name != "NONE" && from->name != "NONE";
}

int32_t gridCellsFor(Tarv::IProjection* from, Tarv::IProjection* to, int32_t lod, bool placedVertices)
{
    if (!placedVertices && !needsConversion(from, to))
        return 1;
    return lod < 4 ? 16 : 8;
}

bool buildTileGrid(const TileGridInput& in, TileGrid& grid)
{
    const int32_t n = std::clamp(in.cells, 1, 64);
    const size_t count = static_cast<size_t>(n + 1) * static_cast<size_t>(n + 1);
    const bool placed = static_cast<bool>(in.placeVertex);
    const bool convert = !placed && needsConversion(in.from, in.to);
    std::vector<double> points(count * 3);
    const double dx = (in.extent[2] - in.extent[0]) / n, dy = (in.extent[3] - in.extent[1]) / n;
    const double* m = in.matrix;
    for (int32_t i = 0; i <= n; ++i)
        for (int32_t j = 0; j <= n; ++j) {
            const double x = in.extent[0] + i * dx, y = in.extent[1] + j * dy;
            double* p = &points[(static_cast<size_t>(i) * (n + 1) + j) * 3];
            if (placed) {
                const double framePoint[3] = {x, y, 0};
                if (!in.placeVertex(framePoint, p))
                    return false;
                continue;
            }
            p[0] = m[0] * x + m[4] * y + m[12];
            p[1] = m[1] * x + m[5] * y + m[13];
            p[2] = m[2] * x + m[6] * y + m[14] + in.height;
        }
    if (convert && !in.from->transform(in.to, points.data(), true, static_cast<int32_t>(count), -1))
        return false;
    for (double v : points)
        if (!std::isfinite(v))
            return false;
    if (in.flatZ && !placed)
        for (size_t k = 0; k < count; ++k)
            points[k * 3 + 2] = in.flatHeight;

    double* b = grid.bounds;
    if (placed) {
        // The stored values are the service's (directions along viewing
        // rays), not places: the bounds are the footprint it gave.
        std::copy(in.placedBounds, in.placedBounds + 6, b);
        grid.origin[0] = grid.origin[1] = grid.origin[2] = 0;
    } else {
        const double big = std::numeric_limits<double>::max();
        b[0] = b[1] = b[2] = big;
        b[3] = b[4] = b[5] = -big;
        for (size_t k = 0; k < count; ++k)
            for (int a = 0; a < 3; ++a) {
                b[a] = std::min(b[a], points[k * 3 + a]);
                b[a + 3] = std::max(b[a + 3], points[k * 3 + a]);
            }
        // The origin: the grid's first corner, so tiles far from the world origin keep their precision.
        grid.origin[0] = points[0];
        grid.origin[1] = points[1];
        grid.origin[2] = in.flatZ ? 0.0 : points[2];
    }

    grid.vertices.resize(count * 5);
    const double ds = (in.uv[2] - in.uv[0]) / n, dt = (in.uv[3] - in.uv[1]) / n;
    for (int32_t i = 0; i <= n; ++i)
        for (int32_t j = 0; j <= n; ++j) {
            const size_t k = static_cast<size_t>(i) * (n + 1) + j;
            float* v = &grid.vertices[k * 5];
            v[0] = static_cast<float>(in.uv[0] + i * ds);
            v[1] = static_cast<float>(in.uv[1] + j * dt);
            v[2] = static_cast<float>(points[k * 3] - grid.origin[0]);
            v[3] = static_cast<float>(points[k * 3 + 1] - grid.origin[1]);
            v[4] = static_cast<float>(points[k * 3 + 2] - grid.origin[2]);
        }

    // The winding follows the orientation of the frame matrix.
    const double det2 = m[0] * m[5] - m[4] * m[1];
    grid.indices.clear();
    grid.indices.reserve(static_cast<size_t>(6 * n * n));
    grid.positions.clear();
    grid.minIndex = 0xFFFFFFFFu;
    grid.maxIndex = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const uint16_t a = static_cast<uint16_t>(i * (n + 1) + j);
            const uint16_t bb = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>((i + 1) * (n + 1) + j + 1);
            const uint16_t d = static_cast<uint16_t>((i + 1) * (n + 1) + j);
            const uint16_t tri[6] = {a, c, bb, a, d, c};
            const uint16_t triNeg[6] = {a, bb, c, a, c, d};
            const uint16_t* t = det2 >= 0 ? tri : triNeg;
            for (int q = 0; q < 6; ++q) {
                grid.indices.push_back(t[q]);
                if (!placed)
                    for (int a3 = 0; a3 < 3; ++a3)
                        grid.positions.push_back(points[static_cast<size_t>(t[q]) * 3 + a3]);
            }
            grid.minIndex = std::min<uint32_t>(grid.minIndex, a);
            grid.maxIndex = std::max<uint32_t>(grid.maxIndex, c);
        }
    return true;
}

} // namespace Map
