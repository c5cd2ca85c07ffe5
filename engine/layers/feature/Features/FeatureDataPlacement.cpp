// Feature data: positions placed into the composite (its projection, the sea,
// the terrain), runs cut at the terrain grid, and the base geometry of server
// tiles on the terrain.
#include "Features/FeatureData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Features/FeatureGeometry.h"
#include "Features/FeatureTiles.h"
#include "Features/Style.h"
#include "Projection/IProjection.h"

namespace Features {

void FeatureData::mapToComposite(double point[3]) const
{
    if (mOwner)
        mOwner->toComposite(mProjection, point);
}

void FeatureData::placePoint(const Style* style, const double point[3], double out[3], double extra) const
{
    std::copy(point, point + 3, out);
    if (!style) {
        mapToComposite(out);
        return;
    }
    const double lift = static_cast<double>(style->heightOffset) + extra;
    if (style->flags & StyleFlags::SnapToSea) {
        out[2] = lift;
        mapToComposite(out);
        return;
    }
    if ((style->flags & StyleFlags::SnapToGround) && mOwner && mOwner->hasTerrain()) {
        std::vector<std::array<double, 3>> placed;
        placeRun(style, {{point[0], point[1], point[2]}}, placed, extra);
        std::copy(placed[0].begin(), placed[0].end(), out);
        return;
    }
    out[2] += lift;
    mapToComposite(out);
}

void FeatureData::placeRun(const Style* style, const std::vector<std::array<double, 3>>& run,
                           std::vector<std::array<double, 3>>& out, double extra) const
{
    out.resize(run.size());
    const bool ground = style && !(style->flags & StyleFlags::SnapToSea) && (style->flags & StyleFlags::SnapToGround) &&
                        mOwner && mOwner->hasTerrain();
    if (!ground) {
        for (size_t i = 0; i < run.size(); ++i)
            placePoint(style, run[i].data(), out[i].data(), extra);
        return;
    }
    // The whole run on the terrain; where the terrain has not loaded yet the
    // points wait at the lift above the ellipsoid.
    const double lift = static_cast<double>(style->heightOffset) + extra;
    std::vector<double> records(run.size() * 9, 0.0);
    for (size_t i = 0; i < run.size(); ++i) {
        records[9 * i] = run[i][0];
        records[9 * i + 1] = run[i][1];
        records[9 * i + 2] = lift;
    }
    const bool draped = !run.empty() && drapeRecords(records, lift, true);
    for (size_t i = 0; i < run.size(); ++i) {
        if (draped) {
            std::copy(records.begin() + static_cast<std::ptrdiff_t>(9 * i),
                      records.begin() + static_cast<std::ptrdiff_t>(9 * i + 3), out[i].begin());
            continue;
        }
        out[i] = {run[i][0], run[i][1], lift};
        mapToComposite(out[i].data());
    }
}

bool FeatureData::drapeRecords(std::vector<double>& records, double lift, bool tileLift) const
{
    const int32_t count = static_cast<int32_t>(records.size() / 9);
    if (!mOwner || count == 0)
        return false;
    if (mSourceKind == ServerTile) {
        // Server tiles lie on their own terrain tile, a little above it.
        const double above = tileLift ? serverTileLift() : 0.0;
        if (mOwner->drapeOnTerrain(mTile.x, mTile.y, mTile.lod, mProjection, records.data(), count, false, true,
                                   lift + above, true))
            return true;
        mHeightPending = true;
        return false;
    }
    const double box[6] = {mBoundsMin[0], mBoundsMin[1], mBoundsMin[2], mBoundsMax[0], mBoundsMax[1], mBoundsMax[2]};
    if (!mOwner->terrainCovers(mProjection, box))
        mHeightPending = true;
    return mOwner->drapeOnTerrain(mTile.x, mTile.y, mTile.lod, mProjection, records.data(), count, true, true, lift,
                                  true);
}

bool FeatureData::terrainArrived() const
{
    if (!mOwner)
        return false;
    if (mSourceKind == ServerTile)
        return mOwner->terrainTileReady(mTile.x, mTile.y, mTile.lod);
    const double box[6] = {mBoundsMin[0], mBoundsMin[1], mBoundsMin[2], mBoundsMax[0], mBoundsMax[1], mBoundsMax[2]};
    return mOwner->terrainCovers(mProjection, box);
}

void FeatureData::subdivideRun(const Style* style, std::vector<std::array<double, 3>>& run, std::vector<bool>& marks,
                               bool closed) const
{
    // Server tiles in longitude and latitude, with a style that asks for it.
    if (!style || !(style->flags & StyleFlags::Subdivide) || mSourceKind != ServerTile || !mOwner || run.size() < 2 ||
        !mProjection || !mProjection->geographic)
        return;
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    parts.push_back({0, static_cast<int32_t>(run.size()), closed ? Geometry::PartClosed : uint8_t(0)});
    for (size_t i = 0; i < run.size(); ++i) {
        BuildVertex v;
        std::copy(run[i].begin(), run[i].end(), v.position);
        v.flags = static_cast<uint8_t>(Geometry::VertexCollected | (marks[i] ? Geometry::VertexNoSegment : 0));
        vertices.push_back(v);
    }
    int32_t first = 0;
    const FeatureOwner* owner = mOwner;
    Geometry::subdivideRings(parts, vertices, first, 1, {Geometry::GridTile{mTile.x, mTile.y, mTile.lod}},
                             [owner](const Geometry::GridTile& t, int32_t& n) { return owner->subdivideFactor(t, n); });
    // Cut points take the height of their edge's start (the terrain places them).
    const BuildPart& cut = parts[static_cast<size_t>(first)];
    std::vector<std::array<double, 3>> out;
    std::vector<bool> outMarks;
    double height = run.front()[2];
    for (int32_t j = 0; j < cut.count; ++j) {
        const BuildVertex& v = vertices[static_cast<size_t>(cut.first + j)];
        if (v.flags & Geometry::VertexCollected)
            height = v.position[2];
        out.push_back({v.position[0], v.position[1], (v.flags & Geometry::VertexCollected) ? v.position[2] : height});
        outMarks.push_back((v.flags & Geometry::VertexNoSegment) != 0);
    }
    if (out.size() < 2)
        return;
    run.swap(out);
    marks.swap(outMarks);
}

double FeatureData::serverTileLift() const
{
    // Server tiles float a little above the terrain, more at coarse levels
    // (their features are coarser than its surface there).
    return mSourceKind == ServerTile ? std::sqrt(Tiles::kWorldWidth / std::ldexp(1.0, mTile.lod)) * 0.0078125 : 0.0;
}

void FeatureData::buildBaseGeometry()
{
    mBaseParts.clear();
    mBaseVertices.clear();
    mOutlinePositions.clear();
    mOutlineIndices.clear();
    mBaseSkirtVertices.clear();
    mBaseNeedsUpload = true;
    mBaseNeedsRebuild = false;
    // The grid lies in longitude and latitude: data in other coordinates
    // (or without an owner to map them) get none.
    // Only server tiles have a grid tile of their own.
    if (mSourceKind != ServerTile || !mOwner || !mProjection || !mProjection->geographic)
        return;
    const std::vector<Geometry::GridTile> tiles = {{mTile.x, mTile.y, mTile.lod}};
    const FeatureOwner* owner = mOwner;
    Geometry::buildTileGrid(tiles, [owner](const Geometry::GridTile& t, int32_t& n) { return owner->subdivideFactor(t, n); },
                            mBaseParts, mBaseVertices);
    // On the terrain where it has loaded (server tiles a little above it, as
    // their features), else at height 0; then relative to the origin.
    std::vector<double> records(mBaseVertices.size() * 9, 0.0);
    for (size_t i = 0; i < mBaseVertices.size(); ++i) {
        records[9 * i] = mBaseVertices[i].position[0];
        records[9 * i + 1] = mBaseVertices[i].position[1];
    }
    const bool draped = mOwner->hasTerrain() && drapeRecords(records, 0, true);
    for (size_t i = 0; i < mBaseVertices.size(); ++i) {
        BuildVertex& v = mBaseVertices[i];
        double p[3] = {v.position[0], v.position[1], 0};
        if (draped)
            std::copy(records.begin() + static_cast<std::ptrdiff_t>(9 * i),
                      records.begin() + static_cast<std::ptrdiff_t>(9 * i + 3), p);
        else
            mapToComposite(p);
        mOwner->upVector(p, v.normal);
        for (int a = 0; a < 3; ++a)
            v.position[a] = p[a] - mOrigin[a];
    }
    Geometry::Positions normals;
    Geometry::appendFlatTriangles(mBaseParts, mBaseVertices, 0, static_cast<int32_t>(mBaseParts.size()),
                                  mOutlinePositions, normals);
    Geometry::weldVertices(mOutlinePositions, &normals, mOutlineIndices, 0);
    // Skirts: for each edge the normals of its two triangles (the same
    // triangle's, reversed, at the border of the grid).
    std::vector<std::array<int32_t, 4>> edgeQuads;
    Geometry::buildEdgeAdjacency(0, mOutlineIndices, edgeQuads);
    mBaseSkirtVertices.reserve(edgeQuads.size() * 6);
    for (const auto& e : edgeQuads) {
        float q[4][3];
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a)
                q[k][a] = static_cast<float>(mOutlinePositions[static_cast<size_t>(e[static_cast<size_t>(k)])][static_cast<size_t>(a)]);
        auto cross = [](const float* u0, const float* u1, const float* w0, const float* w1, float out[3]) {
            const float u[3] = {u1[0] - u0[0], u1[1] - u0[1], u1[2] - u0[2]};
            const float w[3] = {w1[0] - w0[0], w1[1] - w0[1], w1[2] - w0[2]};
            out[0] = u[1] * w[2] - u[2] * w[1];
            out[1] = u[2] * w[0] - u[0] * w[2];
            out[2] = u[0] * w[1] - u[1] * w[0];
        };
        float na[3], nb[3];
        cross(q[0], q[1], q[0], q[2], na);  // (B - A) x (C - A)
        cross(q[1], q[0], q[1], q[3], nb);  // (A - B) x (D - B)
        const float* corners[6] = {q[0], q[1], q[1], q[1], q[0], q[0]};
        const float* normals[6] = {na, na, nb, nb, nb, na};
        for (int k = 0; k < 6; ++k) {
            BaseSkirtVertex v{};
            std::copy(corners[k], corners[k] + 3, v.position);
            std::copy(normals[k], normals[k] + 3, v.normal);
            mBaseSkirtVertices.push_back(v);
        }
    }
}

} // namespace Features
