#include "Features/FeatureGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <tuple>

#include "Features/FeatureTiles.h"
#include "Tarv/EngineLog.h"

namespace Features {
namespace Geometry {

namespace {

BuildVertex geomPlainVertex(double lon, double lat)
{
    BuildVertex v;
    v.position[0] = lon;
    v.position[1] = lat;
    return v;
}

double geomCross2(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

void geomSub(const double a[3], const double b[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}

void geomCross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void geomNormalise(double v[3])
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
}

// A straight cut line in longitude and latitude between two Mercator points.
struct GeomCutLine {
    double a[2], b[2];
};

GeomCutLine geomLine(double x0, double y0, double x1, double y1)
{
    return {{Tiles::longitudeOf(x0), Tiles::latitudeOf(y0)}, {Tiles::longitudeOf(x1), Tiles::latitudeOf(y1)}};
}

} // namespace

void buildTileGrid(const std::vector<GridTile>& tiles, const SubdivideFactor& factor, std::vector<BuildPart>& parts,
                   std::vector<BuildVertex>& vertices)
{
    std::vector<int32_t> cells;
    size_t room = 0;
    for (const GridTile& t : tiles) {
        int32_t n = 1;
        if (!factor || !factor(t, n) || n < 1)
            n = 1;
        cells.push_back(n);
        room += static_cast<size_t>(n) * static_cast<size_t>(n);
    }
    parts.reserve(parts.size() + 2 * room);
    vertices.reserve(vertices.size() + 6 * room);
    for (size_t k = 0; k < tiles.size(); ++k) {
        double e[4];
        Tiles::mercatorBounds(tiles[k].x, tiles[k].y, tiles[k].lod, e);
        const int32_t n = cells[k];
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                const double lon0 = Tiles::longitudeOf(e[0] + (e[2] - e[0]) * i / n);
                const double lon1 = Tiles::longitudeOf(e[0] + (e[2] - e[0]) * (i + 1) / n);
                const double lat0 = Tiles::latitudeOf(e[1] + (e[3] - e[1]) * j / n);
                const double lat1 = Tiles::latitudeOf(e[1] + (e[3] - e[1]) * (j + 1) / n);
                const double corners[6][2] = {{lon0, lat0}, {lon1, lat0}, {lon1, lat1},
                                              {lon1, lat1}, {lon0, lat1}, {lon0, lat0}};
                for (int tri = 0; tri < 2; ++tri) {
                    parts.push_back({static_cast<int32_t>(vertices.size()), 3, 0});
                    for (int c = 0; c < 3; ++c)
                        vertices.push_back(geomPlainVertex(corners[tri * 3 + c][0], corners[tri * 3 + c][1]));
                }
            }
    }
}

void subdivideRings(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t& first, int32_t count,
                    const std::vector<GridTile>& tiles, const SubdivideFactor& factor)
{
    // The cut lines of all tiles: rows, columns and the two diagonal families.
    std::vector<GeomCutLine> lines;
    for (const GridTile& t : tiles) {
        int32_t n = 0;
        if (!factor || !factor(t, n)) {
            Tarv::printMessage(Tarv::LogError, "Features::Geometry::subdivideRings",
                               "Could not decide subdivide factors since there is no geometry service in the "
                               "FeatureLayer. Make sure you use a MapGeometry layer with height data when using the "
                               "\"subdivide\" parameter in feature styles.");
            n = 0;
        }
        double e[4];
        Tiles::mercatorBounds(t.x, t.y, t.lod, e);  // west, south, east, north
        for (int32_t k = 0; k < n; ++k) {
            const double f = static_cast<double>(k) / n;
            const double yk = e[1] + (e[3] - e[1]) * f, xk = e[0] + (e[2] - e[0]) * f;
            const double yk2 = e[3] + (e[1] - e[3]) * f, xk2 = e[2] + (e[0] - e[2]) * f;
            lines.push_back(geomLine(e[0], yk, e[2], yk));
            lines.push_back(geomLine(xk, e[1], xk, e[3]));
            lines.push_back(geomLine(xk, e[1], e[2], yk2));
            lines.push_back(geomLine(xk2, e[3], e[0], yk));
        }
    }
    const int32_t firstCut = static_cast<int32_t>(parts.size());
    for (int32_t p = first; p < first + count; ++p) {
        const BuildPart source = parts[static_cast<size_t>(p)];
        BuildPart out{static_cast<int32_t>(vertices.size()), 0, source.flags};
        if (source.count >= 2) {
            // An open line draws no edge from its last vertex back to the
            // first: that edge is not cut (its cuts would become a segment).
            const bool closed = (source.flags & PartClosed) != 0;
            for (int32_t j = 0; j < source.count; ++j) {
                const BuildVertex start = vertices[static_cast<size_t>(source.first + j)];
                if (!closed && j + 1 == source.count) {
                    vertices.push_back(start);
                    break;
                }
                const BuildVertex end = vertices[static_cast<size_t>(source.first + (j + 1) % source.count)];
                vertices.push_back(start);
                const double px = start.position[0], py = start.position[1];
                const double qx = end.position[0] - px, qy = end.position[1] - py;
                std::vector<double> cuts;
                for (const GeomCutLine& l : lines) {
                    const double bx = l.b[0] - l.a[0], by = l.b[1] - l.a[1];
                    const double denominator = geomCross2(qx, qy, bx, by);
                    if (std::fabs(denominator) < 1.1920928955078125e-7)
                        continue;
                    const double d = geomCross2(l.a[0] - px, l.a[1] - py, bx, by) / denominator;
                    if (d >= 0 && d <= 1)
                        cuts.push_back(d);
                }
                std::sort(cuts.begin(), cuts.end());
                cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
                for (double d : cuts) {
                    BuildVertex v = geomPlainVertex(px + d * qx, py + d * qy);
                    v.flags = static_cast<uint8_t>(start.flags & ~VertexCollected);
                    vertices.push_back(v);
                }
            }
        }
        out.count = static_cast<int32_t>(vertices.size()) - out.first;
        parts.push_back(out);
    }
    int32_t cleaned = firstCut;
    dropDuplicateVertices(parts, vertices, cleaned, count);
    first = cleaned;
}

void dropDuplicateVertices(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t& first,
                           int32_t count)
{
    const int32_t made = static_cast<int32_t>(parts.size());
    for (int32_t p = first; p < first + count; ++p) {
        const BuildPart source = parts[static_cast<size_t>(p)];
        BuildPart out{static_cast<int32_t>(vertices.size()), 0, source.flags};
        if (source.count < 2) {
            for (int32_t j = 0; j < source.count; ++j)
                vertices.push_back(vertices[static_cast<size_t>(source.first + j)]);
        } else {
            // The last vertex of an open line ends it: it stays.
            const bool closed = (source.flags & PartClosed) != 0;
            for (int32_t j = 0; j < source.count; ++j) {
                const BuildVertex& v = vertices[static_cast<size_t>(source.first + j)];
                const BuildVertex& next = vertices[static_cast<size_t>(source.first + (j + 1) % source.count)];
                bool differs = !closed && j + 1 == source.count;
                for (int a = 0; a < 3; ++a)
                    differs = differs || std::fabs(v.position[a] - next.position[a]) >= 1e-6;
                if (differs) {
                    const BuildVertex copy = v;  // the list may move as it grows
                    vertices.push_back(copy);
                }
            }
        }
        out.count = static_cast<int32_t>(vertices.size()) - out.first;
        parts.push_back(out);
    }
    first = made;
}

void copyRings(std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t& first, int32_t& count)
{
    const int32_t made = static_cast<int32_t>(parts.size());
    for (int32_t p = first; p < first + count; ++p) {
        const BuildPart source = parts[static_cast<size_t>(p)];
        BuildPart out{static_cast<int32_t>(vertices.size()), 0, source.flags};
        if (source.count > 1)
            for (int32_t j = 0; j < source.count; ++j) {
                const BuildVertex copy = vertices[static_cast<size_t>(source.first + j)];
                vertices.push_back(copy);
            }
        out.count = static_cast<int32_t>(vertices.size()) - out.first;
        parts.push_back(out);
    }
    if (count > 0)
        first = made;
}

void orientRings(const std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices, int32_t first, int32_t count,
                 const double up[3])
{
    for (int32_t p = first; p < first + count; ++p) {
        const BuildPart& part = parts[static_cast<size_t>(p)];
        if (part.count <= 2)
            continue;
        BuildVertex* v = vertices.data() + part.first;
        double sum = 0;
        for (int32_t k = 1; k + 1 < part.count; ++k) {
            double a[3], b[3], c[3];
            geomSub(v[k].position, v[0].position, a);
            geomSub(v[k + 1].position, v[0].position, b);
            geomCross(a, b, c);
            sum += up[0] * c[0] + up[1] * c[1] + up[2] * c[2];
        }
        const bool hole = (part.flags & PartHole) != 0;
        if ((sum >= 0) != hole)
            continue;
        std::reverse(v, v + part.count);
        // A mark names the edge that starts at its vertex: after the reversal
        // that edge starts at the vertex before it.
        const bool firstMark = (v[0].flags & VertexNoSegment) != 0;
        for (int32_t k = 0; k + 1 < part.count; ++k)
            v[k].flags = static_cast<uint8_t>((v[k].flags & ~VertexNoSegment) | (v[k + 1].flags & VertexNoSegment));
        v[part.count - 1].flags =
            static_cast<uint8_t>((v[part.count - 1].flags & ~VertexNoSegment) | (firstMark ? VertexNoSegment : 0));
    }
}

void appendFlatTriangles(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& vertices, int32_t first,
                         int32_t count, Positions& positions, Positions& normals)
{
    positions.reserve(positions.size() + 3 * static_cast<size_t>(std::max(count, 0)));
    normals.reserve(normals.size() + 3 * static_cast<size_t>(std::max(count, 0)));
    std::array<double, 3> normal = {0, 0, 0};
    bool haveNormal = false;
    for (int32_t p = first; p < first + count; ++p) {
        const BuildPart& part = parts[static_cast<size_t>(p)];
        if (part.count != 3)
            continue;
        const BuildVertex* v = vertices.data() + part.first;
        if (!haveNormal) {
            double a[3], b[3];
            geomSub(v[1].position, v[0].position, a);
            geomSub(v[2].position, v[0].position, b);
            geomCross(a, b, normal.data());
            geomNormalise(normal.data());
            haveNormal = true;
        }
        for (int c = 0; c < 3; ++c) {
            positions.push_back({v[c].position[0], v[c].position[1], v[c].position[2]});
            normals.push_back(normal);
        }
    }
}

void weldVertices(Positions& positions, Positions* normals, std::vector<uint32_t>& indices, uint32_t base)
{
    using Key = std::tuple<double, double, double, double, double, double>;
    std::map<Key, uint32_t> seen;
    uint32_t next = 0;
    indices.reserve(indices.size() + positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const std::array<double, 3> n = normals ? (*normals)[i] : std::array<double, 3>{0, 0, 0};
        const Key key{positions[i][0], positions[i][1], positions[i][2], n[0], n[1], n[2]};
        const auto found = seen.find(key);
        if (found != seen.end()) {
            indices.push_back(base + found->second);
            continue;
        }
        seen.emplace(key, next);
        positions[next] = positions[i];
        if (normals)
            (*normals)[next] = n;
        indices.push_back(base + next);
        ++next;
    }
    positions.resize(next);
    if (normals)
        normals->resize(next);
}

void buildEdgeAdjacency(int32_t base, const std::vector<uint32_t>& indices, std::vector<std::array<int32_t, 4>>& edges)
{
    const size_t triangles = indices.size() / 3;
    auto at = [&](size_t t, int c) { return static_cast<int32_t>(indices[t * 3 + static_cast<size_t>(c)]) + base; };
    for (size_t t = 0; t < triangles; ++t) {
        const int32_t v[3] = {at(t, 0), at(t, 1), at(t, 2)};
        const int32_t sides[3][3] = {{v[0], v[1], v[2]}, {v[1], v[2], v[0]}, {v[2], v[0], v[1]}};
        for (const auto& s : sides) {
            const bool known = std::any_of(edges.begin(), edges.end(), [&](const std::array<int32_t, 4>& e) {
                return (e[0] == s[0] && e[1] == s[1]) || (e[0] == s[1] && e[1] == s[0]);
            });
            if (known)
                continue;
            int32_t other = s[2];
            for (size_t u = t + 1; u < triangles; ++u) {
                const int32_t w[3] = {at(u, 0), at(u, 1), at(u, 2)};
                bool found = false;
                for (int c = 0; c < 3 && !found; ++c)
                    if (w[c] == s[1] && w[(c + 1) % 3] == s[0]) {
                        other = w[(c + 2) % 3];
                        found = true;
                    }
                if (found)
                    break;
            }
            edges.push_back({s[0], s[1], s[2], other});
        }
    }
}

void buildSkirts(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& vertices, int32_t first,
                 int32_t count, double length, Positions& positions)
{
    if (count <= 0 || length == 0)
        return;
    auto lower = [&](const BuildVertex& v, std::array<double, 3>& out) {
        double up[3] = {v.position[0], v.position[1], v.position[2]};
        geomNormalise(up);
        for (int a = 0; a < 3; ++a)
            out[a] = v.position[a] + length * v.normal[a] - (length / 64) * up[a];
    };
    for (int32_t p = first; p < first + count; ++p) {
        const BuildPart& part = parts[static_cast<size_t>(p)];
        for (int32_t j = 0; j < part.count; ++j) {
            const BuildVertex& a = vertices[static_cast<size_t>(part.first + j)];
            if (!(a.flags & VertexNoSegment))
                continue;
            const BuildVertex& b = vertices[static_cast<size_t>(part.first + (j + 1) % part.count)];
            std::array<double, 3> a2, b2;
            lower(a, a2);
            lower(b, b2);
            const std::array<double, 3> pa{a.position[0], a.position[1], a.position[2]};
            const std::array<double, 3> pb{b.position[0], b.position[1], b.position[2]};
            positions.insert(positions.end(), {a2, b2, pb, pb, pa, a2});
        }
    }
}

void buildWalls(const std::vector<BuildPart>& parts, const std::vector<BuildVertex>& vertices, int32_t firstA,
                int32_t countA, int32_t firstB, int32_t countB, Positions& positions, Positions& normals)
{
    if (countA != countB || countA <= 0)
        return;
    for (int32_t i = 0; i < countA; ++i) {
        const BuildPart& a = parts[static_cast<size_t>(firstA + i)];
        const BuildPart& b = parts[static_cast<size_t>(firstB + i)];
        for (int32_t j = 0; j < a.count; ++j) {
            const BuildVertex& a0 = vertices[static_cast<size_t>(a.first + j)];
            if (a0.flags & VertexNoSegment)
                continue;
            const int32_t k = (j + 1) % a.count;
            if (j >= b.count || k >= b.count)
                continue;
            const BuildVertex& a1 = vertices[static_cast<size_t>(a.first + k)];
            const BuildVertex& b0 = vertices[static_cast<size_t>(b.first + j)];
            const BuildVertex& b1 = vertices[static_cast<size_t>(b.first + k)];
            double u[3], w[3];
            std::array<double, 3> n;
            geomSub(a1.position, a0.position, u);
            geomSub(b1.position, a0.position, w);
            geomCross(u, w, n.data());
            geomNormalise(n.data());
            auto pos = [](const BuildVertex& v) { return std::array<double, 3>{v.position[0], v.position[1], v.position[2]}; };
            positions.insert(positions.end(), {pos(a0), pos(a1), pos(b1), pos(b1), pos(b0), pos(a0)});
            normals.insert(normals.end(), 6, n);
        }
    }
}

BuildVertex combineVertex(const double coordinates[3], const BuildVertex* const neighbours[4], const float weights[4])
{
    BuildVertex v;
    for (int a = 0; a < 3; ++a)
        v.position[a] = static_cast<double>(static_cast<float>(coordinates[a]));
    const BuildVertex* counted = nullptr;
    for (int k = 0; k < 4; ++k) {
        if (weights[k] == 0 || !neighbours[k])
            continue;
        for (int a = 0; a < 3; ++a)
            v.normal[a] += static_cast<double>(weights[k]) * neighbours[k]->normal[a];
        if (neighbours[k]->counter)
            counted = neighbours[k];
    }
    if (counted) {
        v.counter = counted->counter;
        v.number = ++*v.counter;
    }
    return v;
}

// ----------------------------------------------------------- antimeridian ---

namespace {

// Longitudes made continuous: each differs from the one before by at most
// 180 degrees. True when the run crosses the antimeridian: any moved, or
// the run leaves -180 to 180 on its own (170 to 190, as some exporters write
// a ring across it).
double antimeridianLongitudeSpan(const LonLatRun& run)
{
    double lo = INFINITY, hi = -INFINITY;
    for (const std::array<double, 3>& p : run) {
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
    }
    return run.empty() ? 0 : hi - lo;
}

bool antimeridianUnwrap(LonLatRun& run)
{
    bool moved = false, beyond = false;
    for (const std::array<double, 3>& p : run)
        beyond = beyond || p[0] > 180 || p[0] < -180;
    const LonLatRun given = run;
    for (size_t i = 1; i < run.size(); ++i) {
        const double before = run[i][0];
        if (!std::isfinite(before) || !std::isfinite(run[i - 1][0]))
            return false;
        while (run[i][0] - run[i - 1][0] > 180)
            run[i][0] -= 360;
        while (run[i][0] - run[i - 1][0] < -180)
            run[i][0] += 360;
        moved = moved || run[i][0] != before;
    }
    if (!run.empty() && !std::isfinite(run[0][0]))
        return false;
    // A run that its steps would fold onto one meridian is a band right
    // round the earth written by its corners (-180 to 180): kept as given.
    if (moved && antimeridianLongitudeSpan(run) < 1e-9 && antimeridianLongitudeSpan(given) >= 1e-9) {
        run = given;
        return beyond;
    }
    return moved || beyond;
}

// The point of a segment at longitude x (the segment crosses it).
std::array<double, 3> antimeridianCrossing(const std::array<double, 3>& a, const std::array<double, 3>& b, double x)
{
    const double t = b[0] == a[0] ? 0 : (x - a[0]) / (b[0] - a[0]);
    return {x, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Sutherland-Hodgman against one side of a meridian (keep x >= at when
// `above`, else x <= at). A point made where the ring leaves the side starts
// the edge along the meridian: it is marked.
void antimeridianClip(LonLatRun& ring, std::vector<bool>& marks, double at, bool above)
{
    if (ring.empty())
        return;
    LonLatRun out;
    std::vector<bool> outMarks;
    auto inside = [&](const std::array<double, 3>& p) { return above ? p[0] >= at : p[0] <= at; };
    for (size_t i = 0; i < ring.size(); ++i) {
        const std::array<double, 3>& s = ring[i];
        const std::array<double, 3>& e = ring[(i + 1) % ring.size()];
        const bool sIn = inside(s), eIn = inside(e);
        if (sIn) {
            out.push_back(s);
            outMarks.push_back(marks[i]);
        }
        if (sIn && !eIn) {
            out.push_back(antimeridianCrossing(s, e, at));
            outMarks.push_back(true);
        } else if (!sIn && eIn) {
            out.push_back(antimeridianCrossing(s, e, at));
            outMarks.push_back(marks[i]);
        }
    }
    ring.swap(out);
    marks.swap(outMarks);
}

} // namespace

bool cutLineAtAntimeridian(LonLatRun& run, std::vector<bool>& marks, bool closed)
{
    LonLatRun unwrapped = run;
    if (closed && !run.empty() && run.front() != run.back())
        unwrapped.push_back(run.front());
    if (unwrapped.size() < 2 || !antimeridianUnwrap(unwrapped))
        return false;
    std::vector<bool> inMarks = marks;
    inMarks.resize(unwrapped.size(), false);
    LonLatRun out;
    std::vector<bool> outMarks;
    // A multiple of 360 taken off the unwrapped longitudes: the first
    // position may itself lie beyond 180 degrees.
    const double x0 = unwrapped[0][0];
    double shift = x0 > 180 ? 360 * std::ceil((x0 - 180) / 360) : x0 < -180 ? -360 * std::ceil((-180 - x0) / 360) : 0;
    out.push_back({x0 - shift, unwrapped[0][1], unwrapped[0][2]});
    outMarks.push_back(inMarks[0]);
    for (size_t i = 1; i < unwrapped.size(); ++i) {
        const std::array<double, 3>& a = unwrapped[i - 1];
        const std::array<double, 3>& b = unwrapped[i];
        while (b[0] - shift > 180 || b[0] - shift < -180) {
            const double step = b[0] - shift > 180 ? 360 : -360;
            std::array<double, 3> cut = antimeridianCrossing(a, b, shift + step / 2);
            cut[0] -= shift;
            // The segment from here to the cut on the other side is none.
            out.push_back(cut);
            outMarks.push_back(true);
            shift += step;
            cut[0] -= step;
            out.push_back(cut);
            outMarks.push_back(inMarks[i - 1]);
        }
        out.push_back({b[0] - shift, b[1], b[2]});
        outMarks.push_back(inMarks[i]);
    }
    run.swap(out);
    marks.swap(outMarks);
    return true;
}

bool cutRingAtAntimeridian(const LonLatRun& ring, const std::vector<bool>& marks, std::vector<LonLatRun>& pieces,
                           std::vector<std::vector<bool>>& pieceMarks)
{
    pieces.clear();
    pieceMarks.clear();
    LonLatRun unwrapped = ring;
    if (unwrapped.size() > 1 && unwrapped.front() == unwrapped.back()) {
        unwrapped.pop_back();
    }
    LonLatRun closedRun = unwrapped;
    if (!closedRun.empty())
        closedRun.push_back(closedRun.front());
    if (closedRun.size() < 4 || !antimeridianUnwrap(closedRun))
        return false;
    // Around a pole the unwrapped ring does not come back to its start.
    if (std::fabs(closedRun.back()[0] - closedRun.front()[0]) > 180)
        return false;
    closedRun.pop_back();
    double lo = closedRun[0][0], hi = lo;
    for (const std::array<double, 3>& p : closedRun) {
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
    }
    std::vector<bool> ringMarks(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(marks.size(), closedRun.size())));
    ringMarks.resize(closedRun.size(), false);
    for (double band = std::floor((lo + 180) / 360); band * 360 - 180 < hi; band += 1) {
        const double left = band * 360 - 180, right = left + 360;
        LonLatRun piece = closedRun;
        std::vector<bool> pm = ringMarks;
        antimeridianClip(piece, pm, left, true);
        antimeridianClip(piece, pm, right, false);
        if (piece.size() < 3)
            continue;
        for (std::array<double, 3>& p : piece)
            p[0] -= band * 360;
        // Closed as the ring was given: its first position repeated.
        piece.push_back(piece.front());
        pm.push_back(pm.front());
        pieces.push_back(std::move(piece));
        pieceMarks.push_back(std::move(pm));
    }
    return true;
}

} // namespace Geometry
} // namespace Features
