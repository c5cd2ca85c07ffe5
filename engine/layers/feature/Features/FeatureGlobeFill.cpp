// Feature data on the globe: edges in longitude and latitude followed over
// the earth's curve instead of cut through it as chords, and large polygons
// filled in longitude and latitude, cut into grid cells, so that what lies
// inside a ring on the map lies inside it on the globe.
#include "Features/FeatureData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Features/Style.h"
#include "Filters/PolygonTessellator.h"
#include "Projection/IProjection.h"

namespace Features {

namespace {

// A fill's grid cell, and the longest piece of an edge, in degrees: the
// chord of a cell's diagonal lies 2.2 km below the surface, that of an edge
// piece 250 m.
constexpr double kGlobeCellDegrees = 3.0;
constexpr double kGlobeEdgeDegrees = 1.0;

using GlobeRun = std::vector<std::array<double, 3>>;

// Longitudes made continuous where a run jumps across the antimeridian
// (170 to -170 is a step of 20 degrees east), as exporters write crossings;
// a run those steps would fold onto one meridian is a band right round the
// earth written by its corners (-180 to 180) and is kept as given.
void globeUnwrap(GlobeRun& run)
{
    const GlobeRun given = run;
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = 1; i < run.size(); ++i) {
        if (!std::isfinite(run[i][0]) || !std::isfinite(run[i - 1][0]))
            return;
        while (run[i][0] - run[i - 1][0] > 180)
            run[i][0] -= 360;
        while (run[i][0] - run[i - 1][0] < -180)
            run[i][0] += 360;
    }
    for (const std::array<double, 3>& p : run) {
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
    }
    if (run.size() > 1 && hi - lo < 1e-9)
        run = given;
}

// Edges longer than the step get points in between, straight in longitude
// and latitude (the line a flat map draws). Inserted points carry the mark
// of their edge's start.
void globeDensify(GlobeRun& run, std::vector<bool>* marks, double step)
{
    GlobeRun out;
    std::vector<bool> outMarks;
    out.reserve(run.size());
    for (size_t i = 0; i < run.size(); ++i) {
        out.push_back(run[i]);
        const bool mark = marks && i < marks->size() && (*marks)[i];
        outMarks.push_back(mark);
        if (i + 1 == run.size())
            break;
        const std::array<double, 3>& a = run[i];
        const std::array<double, 3>& b = run[i + 1];
        const double span = std::max(std::fabs(b[0] - a[0]), std::fabs(b[1] - a[1]));
        if (!std::isfinite(span) || span <= step)
            continue;
        // At most a world's worth of pieces per edge (a corrupt span stops there).
        const int pieces = static_cast<int>(std::min(std::ceil(span / step), 720.0));
        for (int k = 1; k < pieces; ++k) {
            const double t = static_cast<double>(k) / pieces;
            out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
            outMarks.push_back(mark);
        }
    }
    run.swap(out);
    if (marks)
        marks->swap(outMarks);
}

double globeRingArea(const GlobeRun& ring)
{
    double twice = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const std::array<double, 3>& a = ring[i];
        const std::array<double, 3>& b = ring[(i + 1) % ring.size()];
        twice += a[0] * b[1] - b[0] * a[1];
    }
    return twice / 2;
}

// A ring in longitude and latitude ready to fill: continuous longitudes,
// without its closing repeat; a ring about a pole (its longitudes end a
// turn from where they began) is closed through that pole.
GlobeRun globeFillRing(GlobeRun ring)
{
    if (ring.size() > 1 && ring.front() != ring.back())
        ring.push_back(ring.front());
    globeUnwrap(ring);
    const double turn = ring.back()[0] - ring.front()[0];
    if (std::fabs(turn) < 1e-9) {
        ring.pop_back();
        return ring;
    }
    double latitudes = 0;
    for (const std::array<double, 3>& p : ring)
        latitudes += p[1];
    const double pole = latitudes < 0 ? -90 : 90;
    const double z = ring.back()[2];
    ring.push_back({ring.back()[0], pole, z});
    ring.push_back({ring.front()[0], pole, z});
    return ring;
}

Render::PolygonTessellator::Vertex globeTessVertex(double lon, double lat, double height)
{
    Render::PolygonTessellator::Vertex v;
    v.position[0] = lon;
    v.position[1] = lat;
    v.second[0] = height;
    return v;
}

} // namespace

bool FeatureData::onGlobeInDegrees() const
{
    const Tarv::IProjection* composite = mOwner ? mOwner->compositeProjection() : nullptr;
    return composite && composite->geocentric && mProjection && mProjection->geographic;
}

void FeatureData::followGlobe(std::vector<std::array<double, 3>>& run, std::vector<bool>& marks, bool closed) const
{
    if (!onGlobeInDegrees() || run.size() < 2)
        return;
    if (closed && run.front() != run.back()) {
        run.push_back(run.front());
        marks.resize(run.size() - 1, false);
        marks.push_back(marks.front());
    }
    globeUnwrap(run);
    globeDensify(run, &marks, kGlobeEdgeDegrees);
}

bool FeatureData::globeFillCorners(const Feature& f, const Style* style, int32_t windingRule,
                                   std::vector<float>& corners) const
{
    if (!onGlobeInDegrees())
        return false;
    const std::vector<const Feature*> rings = polygonRings(f);
    // The rings in longitude and latitude, outer ones counter-clockwise and
    // holes clockwise, their heights carried along.
    std::vector<std::vector<Render::PolygonTessellator::Vertex>> contours;
    double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    double height = 0;
    for (const Feature* ring : rings) {
        int32_t n = 0;
        const bool pairs = positionCount(*ring, n);
        if (n < 3 || ring->firstPoint < 0)
            continue;
        GlobeRun run;
        for (int32_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(ring->firstPoint + (pairs ? 2 * i : i));
            if (k >= mPoints.size())
                return false;
            const std::array<double, 3>& p = mPoints[k];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return false;
            run.push_back(p);
        }
        run = globeFillRing(std::move(run));
        if (run.size() < 3)
            continue;
        if (contours.empty())
            height = run.front()[2];
        globeDensify(run, nullptr, kGlobeEdgeDegrees);
        if ((globeRingArea(run) < 0) != ((ring->flags & FeatureFlags::Hole) != 0))
            std::reverse(run.begin(), run.end());
        std::vector<Render::PolygonTessellator::Vertex> contour;
        for (const std::array<double, 3>& p : run) {
            contour.push_back(globeTessVertex(p[0], p[1], p[2]));
            contour.back().index = static_cast<int32_t>(contour.size() - 1);
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        contours.push_back(std::move(contour));
    }
    // Small polygons keep the fill of their corners: their chords lie close
    // enough to the surface. Spans beyond a few turns are no places (and
    // would make grids without end).
    if (contours.empty() || (hi[0] - lo[0] <= kGlobeCellDegrees && hi[1] - lo[1] <= kGlobeCellDegrees) ||
        hi[0] - lo[0] > 1080 || hi[1] - lo[1] > 360)
        return false;
    const double up[3] = {0, 0, 1};
    // The region the rings enclose under the style's rule, as its boundary...
    Render::PolygonTessellator boundary;
    boundary.windingRule = windingRule;
    boundary.boundaryOnly = true;
    boundary.tessellate(up, contours);
    if (boundary.error)
        return true;
    std::vector<std::vector<Render::PolygonTessellator::Vertex>> cut;
    for (size_t k = 0; k < boundary.primitiveStarts.size(); ++k) {
        const size_t from = static_cast<size_t>(boundary.primitiveStarts[k]);
        const size_t to = k + 1 < boundary.primitiveStarts.size() ? static_cast<size_t>(boundary.primitiveStarts[k + 1])
                                                                  : boundary.output.size();
        if (from < to && to <= boundary.output.size())
            cut.emplace_back(boundary.output.begin() + static_cast<std::ptrdiff_t>(from),
                             boundary.output.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // ...with the cells of a grid fixed on the earth (so neighbouring
    // polygons are cut alike): what both a cell and the region cover is kept.
    const double step = kGlobeCellDegrees;
    const double west = std::floor(lo[0] / step) * step, south = std::floor(lo[1] / step) * step;
    for (double x = west; x < hi[0]; x += step)
        for (double y = south; y < hi[1]; y += step) {
            cut.push_back({globeTessVertex(x, y, height), globeTessVertex(x + step, y, height),
                           globeTessVertex(x + step, y + step, height), globeTessVertex(x, y + step, height)});
            for (size_t i = 0; i < 4; ++i)
                cut.back()[i].index = static_cast<int32_t>(i);
        }
    Render::PolygonTessellator fill;
    fill.windingRule = Render::PolygonTessellator::AbsGeqTwo;
    fill.tessellate(up, cut);
    if (fill.error)
        return true;
    // Onto the globe: the same places as the longitudes within one turn.
    GlobeRun run;
    run.reserve(fill.output.size());
    for (const Render::PolygonTessellator::Vertex& v : fill.output) {
        const double lon = v.position[0] - 360 * std::round(v.position[0] / 360);
        run.push_back({lon, std::max(-90.0, std::min(90.0, v.position[1])), v.second[0]});
    }
    std::vector<std::array<double, 3>> placed;
    placeRun(style, run, placed);
    corners.clear();
    corners.reserve(placed.size() * 3);
    for (const std::array<double, 3>& p : placed)
        for (int a = 0; a < 3; ++a)
            corners.push_back(static_cast<float>(p[a] - mOrigin[a]));
    return true;
}

} // namespace Features
