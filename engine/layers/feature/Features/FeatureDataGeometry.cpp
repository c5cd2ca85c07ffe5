// Feature data: the geometry built per style (points, arcs, line bands,
// polygons through the tessellator, skirts and extrusions), labels and icons.
#include "Features/FeatureData.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Features/FeatureGeometry.h"
#include "Features/FeatureTiles.h"
#include "Features/Style.h"
#include "Features/StyleTable.h"
#include "Filters/PolygonTessellator.h"
#include "Tarv/EngineLog.h"

namespace Features {

namespace {

void packFeaturePickId(uint32_t id, uint8_t out[4])
{
    out[0] = static_cast<uint8_t>(id);
    out[1] = static_cast<uint8_t>(id >> 8);
    out[2] = static_cast<uint8_t>(id >> 16);
    out[3] = static_cast<uint8_t>(id >> 24);
}

} // namespace

// --------------------------------------------------------------- geometry ---

uint32_t FeatureData::buildPickId(const Feature& f) const
{
    return mBuildRoot ? mBuildRoot->pickId : f.pickId;
}

uint32_t FeatureData::vertexState(const Feature& feature) const
{
    // Everything under a top-level feature shows that feature's state.
    const Feature& f = mBuildRoot ? *mBuildRoot : feature;
    uint32_t state = 0;
    if (f.flags & FeatureFlags::Selected)
        state |= 1;
    if (f.flags & FeatureFlags::Highlighted)
        state |= 2;
    if (f.flags & FeatureFlags::Hidden)
        state |= 4;
    return state;
}

void FeatureData::rebuildGeometry(const std::atomic<bool>* cancel)
{
    // Cleared before the build: terrain that arrives while it runs is seen by
    // the owner's next look, which rebuilds once more.
    mHeightPending = false;
    buildBaseGeometry();
    for (auto& entry : mRenderSets) {
        FeatureRenderSet& set = entry.second;
        set.pointGeometry.clear();
        set.arcGeometry.clear();
        set.lineGeometry.clear();
        set.outlineGeometry.clear();
        set.polygonGeometry.clear();
        set.extrudedGeometry.clear();
        set.skirtGeometry.clear();
        set.labels.clear();
        set.icons.clear();
    }
    reserveTextLabels();
    for (Feature& f : mFeatures) {
        if (cancel && cancel->load())
            return;
        f.firstLabel = -1;
        if (!(f.flags & FeatureFlags::Root) || f.type == Discarded || f.styleIndex == 0xFFFF ||
            (f.flags & FeatureFlags::Hidden))
            continue;
        if (f.pickId == 0 && f.stringIDBufferIndex > 0 && mOwner)
            f.pickId = mOwner->idRegistry().acquire(mOwner->ownerSelectionIndex(), stringId(f));
        FeatureRenderSet& set = mRenderSets[f.styleIndex];
        mBuildRoot = &f;
        buildFeature(f, set, false);
        buildIcons(f, set);
        mBuildRoot = nullptr;
        buildLabels(f, set);
    }
    for (auto& entry : mRenderSets)
        entry.second.flags = (entry.second.flags & ~FeatureRenderSet::NeedsRebuild) | FeatureRenderSet::NeedsUpload;
}

// Room in each render set for a label per text feature it will hold, so that
// many texts added at once fill their sets without growing them step by step.
void FeatureData::reserveTextLabels()
{
    std::vector<uint32_t> texts;
    for (const Feature& f : mFeatures) {
        if (f.type != Text || !(f.flags & FeatureFlags::Root) || f.styleIndex == 0xFFFF ||
            (f.flags & FeatureFlags::Hidden))
            continue;
        if (f.styleIndex >= texts.size())
            texts.resize(size_t(f.styleIndex) + 1, 0);
        ++texts[f.styleIndex];
    }
    for (size_t style = 0; style < texts.size(); ++style)
        if (texts[style] > 0)
            mRenderSets[static_cast<uint16_t>(style)].labels.reserve(texts[style]);
}

// Label records of a feature: one per position of points and texts, one at
// the centre of every other kind; the text is the style's label-key value, or
// a text feature's own text. Each is anchored like an icon: at its position,
// facing north in the local ground plane (or along a point's normal).
void FeatureData::buildLabels(Feature& f, FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (!style)
        return;
    std::string label;
    if (!style->labelKey.empty())
        getMetadataValue(f, style->labelKey, label);
    if (label.empty() && f.type == Text)
        label = text(f);
    if (label.empty())
        return;
    int32_t n = 1;
    const bool pointLike = f.type == Point || f.type == Text;
    const bool pairs = pointLike ? positionCount(f, n) : false;
    if (pointLike && (n <= 0 || f.firstPoint < 0))
        return;
    f.firstLabel = static_cast<int32_t>(set.labels.size());
    for (int32_t i = 0; i < n; ++i) {
        double point[3];
        const double* normal = nullptr;
        if (pointLike) {
            const size_t at = static_cast<size_t>(f.firstPoint + (pairs ? 2 * i : i));
            if (at >= mPoints.size())
                break;
            std::copy(mPoints[at].begin(), mPoints[at].end(), point);
            if (pairs && at + 1 < mPoints.size()) {
                const auto& q = mPoints[at + 1];
                if (q[0] != 0 || q[1] != 0 || q[2] != 0)
                    normal = q.data();
            }
        } else {
            std::copy(f.centre, f.centre + 3, point);
        }
        LabelRecord record;
        record.text = label;
        record.alignment = f.textAlignment;
        record.feature = f.index;
        record.rotation = f.rotation;
        record.pickId = buildPickId(f);
        record.selection = vertexState(f) & 3u;
        computeAnchorFrame(*style, point, normal, record.position, record.forward, record.up);
        set.labels.push_back(std::move(record));
    }
}

// Icons of a feature and its descendants: one per position of points and
// texts, one at the first position of lines and arcs drawn as points.
void FeatureData::buildIcons(Feature& f, FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    f.firstIcon = -1;
    if (!style || style->iconUrl.empty() || f.type == Discarded)
        return;
    int32_t n = 0;
    const bool pairs = positionCount(f, n);
    const bool pointLike = f.type == Point || f.type == Text;
    const bool forced = (f.type == Line || f.type == Arc) && (style->flags & StyleFlags::ForcePoints);
    if (n > 0 && f.firstPoint >= 0 && (pointLike || forced)) {
        f.flags |= FeatureFlags::HasIcon;
        if (!pointLike)
            n = 1;
        const Feature& root = mBuildRoot ? *mBuildRoot : f;
        for (int32_t i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(f.firstPoint + (pairs ? 2 * i : i));
            if (at >= mPoints.size())
                break;
            if (i == 0)
                f.firstIcon = static_cast<int32_t>(set.icons.size());
            FeatureIconRecord record;
            record.item.id = buildPickId(f);
            record.item.flags = vertexState(f);
            record.state = (root.flags & FeatureFlags::Selected)      ? style->iconSelectedState
                           : (root.flags & FeatureFlags::Highlighted) ? style->iconHighlightedState
                                                                      : 0;
            const double point[3] = {mPoints[at][0], mPoints[at][1], mPoints[at][2]};
            double position[3], forward[3], up[3];
            const double* normal = nullptr;
            if (pairs && at + 1 < mPoints.size()) {
                const auto& q = mPoints[at + 1];
                if (q[0] != 0 || q[1] != 0 || q[2] != 0)
                    normal = q.data();
            }
            computeAnchorFrame(*style, point, normal, position, forward, up);
            record.item.transform = (style->flags & StyleFlags::Billboard)
                                        ? featureBillboardFrame(position, f.rotation)
                                        : featureAnchorFrame(position, forward, up, f.rotation);
            set.icons.push_back(record);
        }
    }
    if (isCompositeType(f.type) && f.childlistIndex >= 0)
        for (int32_t c = 0; c < f.nChildren; ++c) {
            const size_t k = static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)]);
            if (k < mFeatures.size() && &mFeatures[k] != &f)
                buildIcons(mFeatures[k], set);
        }
}

void FeatureData::computeAnchorFrame(const Style& style, const double point[3], const double* normalOverride,
                                     double position[3], double forward[3], double up[3]) const
{
    placePoint(&style, point, position);
    // North: the same displacement northwards as the bare point has.
    double p[3] = {point[0], point[1], point[2]}, north[3] = {point[0], point[1] + 0.10000000149011612, point[2]};
    mapToComposite(p);
    mapToComposite(north);
    for (int a = 0; a < 3; ++a)
        north[a] = position[a] + (north[a] - p[a]);
    double len = 0;
    for (int a = 0; a < 3; ++a) {
        forward[a] = north[a] - position[a];
        len += forward[a] * forward[a];
    }
    len = std::sqrt(len);
    for (int a = 0; a < 3; ++a)
        forward[a] = len > 0 ? forward[a] / len : (a == 1 ? 1.0 : 0.0);
    up[0] = up[1] = 0;
    up[2] = 1;
    if (mOwner)
        mOwner->upVector(position, up);
    if (normalOverride) {
        const bool same = static_cast<float>(normalOverride[0]) == static_cast<float>(up[0]) &&
                          static_cast<float>(normalOverride[1]) == static_cast<float>(up[1]) &&
                          static_cast<float>(normalOverride[2]) == static_cast<float>(up[2]);
        if (!same) {
            std::copy(up, up + 3, forward);
            std::copy(normalOverride, normalOverride + 3, up);
        }
    }
}

void FeatureData::buildFeature(const Feature& f, FeatureRenderSet& set, bool insidePolygon)
{
    switch (f.type) {
    case Point:
        buildPoints(f, set);
        return;
    case Line: {
        int32_t n = 0;
        positionCount(f, n);
        const bool closed = (f.flags & FeatureFlags::Closed) != 0;
        buildLine(f, set.style.get(), f.firstPoint, n, closed,
                  insidePolygon && closed ? set.outlineGeometry : set.lineGeometry);
        return;
    }
    case Composite:
    case Polygon:
    case Collection: {
        if (f.childlistIndex < 0 || f.nChildren == 0)
            return;
        bool rings = true;
        for (int32_t c = 0; c < f.nChildren && rings; ++c) {
            const Feature& child = mFeatures[static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)])];
            rings = child.type == Line && (child.flags & FeatureFlags::Closed);
        }
        if (rings || f.type == Polygon)
            buildPolygon(f, set);
        for (int32_t c = 0; c < f.nChildren; ++c) {
            const Feature& child = mFeatures[static_cast<size_t>(mChildLists[static_cast<size_t>(f.childlistIndex + c)])];
            if (&child != &f && child.type != Discarded && !isCompositeType(child.type))
                buildFeature(child, set, rings || f.type == Polygon);
            else if (&child != &f && isCompositeType(child.type) && child.type != Discarded)
                buildFeature(child, set, false);
        }
        return;
    }
    case Arc:
        buildArcs(f, set);
        return;
    default:
        return;  // texts are drawn as labels
    }
}

// One quad per pair of positions (start, end) around the arc's circle; the
// arc shader cuts the arc out of it. The last odd position is dropped.
void FeatureData::buildArcs(const Feature& f, FeatureRenderSet& set)
{
    const Style* style = set.style.get();
    if (style && (style->flags & (StyleFlags::ForcePoints | StyleFlags::ForceLines | StyleFlags::ForcePolygons)))
        return;
    if (f.firstPoint < 0 || f.radius == 0)
        return;
    const uint8_t corners[4] = {0, 1, 4, 5};
    for (int32_t i = 0; i + 1 < f.nPoints; i += 2) {
        const size_t k = static_cast<size_t>(f.firstPoint + i);
        if (k + 1 >= mPoints.size())
            break;
        double a[3], b[3];
        placePoint(style, mPoints[k].data(), a);
        placePoint(style, mPoints[k + 1].data(), b);
        GeometryChunk<ArcVertex>& chunk = set.arcGeometry.room(4);
        const uint16_t base = static_cast<uint16_t>(chunk.vertices.size());
        for (uint8_t corner : corners) {
            ArcVertex v{};
            for (int c = 0; c < 3; ++c) {
                v.a[c] = static_cast<float>(a[c] - mOrigin[c]);
                v.b[c] = static_cast<float>(b[c] - mOrigin[c]);
                v.normal[c] = static_cast<float>(f.arcNormal[c]);
            }
            packFeaturePickId(buildPickId(f), v.id);
            v.attribs[0] = f.rampSegment;
            v.attribs[2] = corner;
            v.attribs[3] = 1;
            v.radius = f.radius;
            chunk.vertices.push_back(v);
            chunk.states.push_back(vertexState(f));
            chunk.owners.push_back(f.index);
        }
        for (uint16_t c : {0, 1, 3, 0, 3, 2})
            chunk.indices.push_back(static_cast<uint16_t>(base + c));
    }
}

void FeatureData::buildPoints(const Feature& f, FeatureRenderSet& set)
{
    int32_t n = 0;
    const bool pairs = positionCount(f, n);
    const uint8_t corners[4] = {0, 1, 4, 5};
    for (int32_t i = 0; i < n; ++i) {
        const auto& p = mPoints[static_cast<size_t>(f.firstPoint + (pairs ? 2 * i : i))];
        double c[3];
        placePoint(set.style.get(), p.data(), c);
        GeometryChunk<PointVertex>& chunk = set.pointGeometry.room(4);
        const uint16_t base = static_cast<uint16_t>(chunk.vertices.size());
        for (uint8_t corner : corners) {
            PointVertex v{};
            for (int a = 0; a < 3; ++a)
                v.position[a] = static_cast<float>(c[a] - mOrigin[a]);
            v.normal[2] = 1;
            packFeaturePickId(buildPickId(f), v.id);
            v.attribs[2] = corner;
            chunk.vertices.push_back(v);
            chunk.states.push_back(vertexState(f));
        }
        for (uint16_t k : {0, 1, 3, 0, 3, 2})
            chunk.indices.push_back(static_cast<uint16_t>(base + k));
    }
}

void FeatureData::buildLine(const Feature& f, const Style* style, int32_t first, int32_t count, bool closed,
                            GeometryList<LineVertex>& out)
{
    // Positions in composite coordinates relative to the origin, repeated
    // neighbours dropped (a zero-length segment has no direction).
    std::vector<std::array<float, 3>> p;
    // Per kept position: no segment starts there (the node flag of the last
    // of its repeats, which is where the next segment starts).
    std::vector<bool> noSegment;
    p.reserve(static_cast<size_t>(count) + 1);
    const int32_t step = (f.flags & FeatureFlags::NormalPairs) ? 2 : 1;
    std::vector<std::array<double, 3>> run;
    std::vector<bool> marks;
    for (int32_t i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(first + i * step);
        run.push_back(mPoints[k]);
        marks.push_back(k < mNodeFlags.size() && (mNodeFlags[k] & kNodeNoSegment));
    }
    // A ring cut at the antimeridian comes back closed in unwrapped
    // longitudes: its last position may lie 360 degrees from its first (a
    // ring around a pole), and the two are the same place, so no closing
    // segment is added across the map.
    const bool cut = flatGeographic() && Geometry::cutLineAtAntimeridian(run, marks, closed);
    subdivideRun(style, run, marks, closed);
    followGlobe(run, marks, closed);
    std::vector<std::array<double, 3>> placed;
    placeRun(style, run, placed);
    for (size_t i = 0; i < run.size(); ++i) {
        const double* c = placed[i].data();
        const std::array<float, 3> local = {static_cast<float>(c[0] - mOrigin[0]), static_cast<float>(c[1] - mOrigin[1]),
                                            static_cast<float>(c[2] - mOrigin[2])};
        const bool mark = marks[i];
        if (p.empty() || p.back() != local) {
            p.push_back(local);
            noSegment.push_back(mark);
        } else {
            noSegment.back() = mark;
        }
    }
    if (closed && !cut && p.size() > 2 && p.front() != p.back()) {
        p.push_back(p.front());
        noSegment.push_back(false);
    }
    if (p.size() < 2)
        return;
    const size_t n = p.size();
    const uint32_t state = vertexState(f);
    float accumulated = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const float length = std::sqrt((p[i + 1][0] - p[i][0]) * (p[i + 1][0] - p[i][0]) +
                                       (p[i + 1][1] - p[i][1]) * (p[i + 1][1] - p[i][1]) +
                                       (p[i + 1][2] - p[i][2]) * (p[i + 1][2] - p[i][2]));
        if (noSegment[i]) {
            accumulated += length;
            continue;
        }
        GeometryChunk<LineVertex>& chunk = out.room(4);
        const uint16_t base = static_cast<uint16_t>(chunk.vertices.size());
        // Start of the segment: joint with the previous one, or a cap.
        const bool start = i == 0 || noSegment[i - 1], end = i + 2 == n || noSegment[i + 1];
        auto vertex = [&](const std::array<float, 3>& pre, const std::array<float, 3>& a, const std::array<float, 3>& b,
                          uint8_t corner, float acc) {
            LineVertex v{};
            std::copy(pre.begin(), pre.end(), v.previous);
            std::copy(a.begin(), a.end(), v.a);
            std::copy(b.begin(), b.end(), v.b);
            packFeaturePickId(buildPickId(f), v.id);
            v.accumulatedLength = acc;
            v.attribs[2] = corner;
            v.normal[0] = 128;
            v.normal[1] = 128;
            v.normal[2] = 255;
            chunk.vertices.push_back(v);
            chunk.states.push_back(state);
        };
        const std::array<float, 3>& pre = start ? p[i] : p[i - 1];
        vertex(pre, p[i], p[i + 1], start ? 0 : 2, accumulated);
        vertex(pre, p[i], p[i + 1], start ? 1 : 3, accumulated);
        accumulated += length;
        const std::array<float, 3>& next = end ? p[i + 1] : p[i + 2];
        vertex(p[i], p[i + 1], next, static_cast<uint8_t>((end ? 4 : 2) | 16), accumulated);
        vertex(p[i], p[i + 1], next, static_cast<uint8_t>((end ? 5 : 3) | 16), accumulated);
        for (uint16_t k : {0, 1, 3, 0, 3, 2})
            chunk.indices.push_back(static_cast<uint16_t>(base + k));
    }
}

namespace {

// The normal of the first non-degenerate corner of the contours, turned to
// the side of the fallback (up); the fallback when there is none.
void featurePolygonNormal(const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                          const double fallback[3], double normal[3])
{
    // Newell's normal of the first ring with an area: robust against
    // collinear first corners and concave rings.
    for (const auto& contour : contours) {
        double n[3] = {0, 0, 0};
        for (size_t i = 0; i < contour.size(); ++i) {
            const double* a = contour[i].position;
            const double* b = contour[(i + 1) % contour.size()].position;
            n[0] += (a[1] - b[1]) * (a[2] + b[2]);
            n[1] += (a[2] - b[2]) * (a[0] + b[0]);
            n[2] += (a[0] - b[0]) * (a[1] + b[1]);
        }
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (l > 0) {
            const double s = (n[0] * fallback[0] + n[1] * fallback[1] + n[2] * fallback[2]) < 0 ? -1 : 1;
            for (int k = 0; k < 3; ++k)
                normal[k] = s * n[k] / l;
            return;
        }
    }
    std::copy(fallback, fallback + 3, normal);
}

} // namespace

std::vector<const Feature*> FeatureData::polygonRings(const Feature& f) const
{
    std::vector<const Feature*> rings;
    if (f.type == Line && !(f.flags & FeatureFlags::Polyline))
        rings.push_back(&f);
    for (int32_t c = 0; c < f.nChildren; ++c)
        if (const Feature* ring = child(f, c))
            if (ring->type == Line)
                rings.push_back(ring);
    return rings;
}

bool FeatureData::polygonContours(const Feature& f,
                                  std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                                  double normal[3], const Style* style) const
{
    contours.clear();
    const std::vector<const Feature*> rings = polygonRings(f);
    std::vector<bool> holes;
    const bool flat = flatGeographic();
    std::vector<std::vector<std::array<double, 3>>> pieces;
    std::vector<std::vector<bool>> pieceMarks;
    for (const Feature* ring : rings) {
        if (ring->nPoints < 3 || ring->firstPoint < 0)
            continue;
        int32_t n = 0;
        const bool pairs = positionCount(*ring, n);
        std::vector<std::array<double, 3>> whole;
        std::vector<bool> wholeMarks;
        for (int32_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(ring->firstPoint + (pairs ? 2 * i : i));
            if (k >= mPoints.size())
                return false;
            whole.push_back(mPoints[k]);
            wholeMarks.push_back(k < mNodeFlags.size() && (mNodeFlags[k] & kNodeNoSegment));
        }
        // A ring across the antimeridian of a flat map: its pieces on either side.
        if (!flat || !Geometry::cutRingAtAntimeridian(whole, wholeMarks, pieces, pieceMarks)) {
            pieces.assign(1, std::move(whole));
            pieceMarks.assign(1, std::move(wholeMarks));
        }
        for (size_t piece = 0; piece < pieces.size(); ++piece) {
            std::vector<std::array<double, 3>>& run = pieces[piece];
            std::vector<bool>& marks = pieceMarks[piece];
            std::vector<Render::PolygonTessellator::Vertex> contour;
            subdivideRun(style, run, marks, true);
            std::vector<std::array<double, 3>> placed;
            if (style)
                placeRun(style, run, placed);
            for (size_t i = 0; i < run.size(); ++i) {
                double p[3];
                if (style)
                    std::copy(placed[i].begin(), placed[i].end(), p);
                else
                    placePoint(style, run[i].data(), p);
                // The GLU tessellator is not safe with values it cannot order.
                for (double v : p)
                    if (!std::isfinite(v) || std::fabs(v) > 1e15)
                        return false;
                // Positions end as floats relative to the origin: tessellate
                // those values (tiny and denormal ones become 0, which GLU
                // orders safely) and refuse what does not fit a float.
                Render::PolygonTessellator::Vertex v;
                for (int a = 0; a < 3; ++a) {
                    const float local = static_cast<float>(p[a] - mOrigin[a]);
                    if (!std::isfinite(local))
                        return false;
                    v.position[a] = std::fabs(local) < 1e-30f ? 0.0 : static_cast<double>(local);
                }
                v.index = static_cast<int32_t>(contour.size());
                if (marks[i])
                    v.flags |= kNodeNoSegment;
                contour.push_back(v);
            }
            // The closing position repeats the first: GLU needs it once.
            if (contour.size() > 3) {
                const auto& a = contour.front().position;
                const auto& b = contour.back().position;
                if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                    contour.pop_back();
            }
            contours.push_back(std::move(contour));
            holes.push_back((ring->flags & FeatureFlags::Hole) != 0);
        }
    }
    if (contours.empty())
        return false;
    double up[3] = {0, 0, 1};
    if (mOwner)
        mOwner->upVector(mOrigin, up);
    featurePolygonNormal(contours, up, normal);
    // Outer rings counter-clockwise about the normal, holes clockwise; the
    // no-segment marks stay with their edges.
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    for (size_t i = 0; i < contours.size(); ++i) {
        parts.push_back({static_cast<int32_t>(vertices.size()), static_cast<int32_t>(contours[i].size()),
                         static_cast<uint8_t>(Geometry::PartClosed | (holes[i] ? Geometry::PartHole : 0))});
        for (const Render::PolygonTessellator::Vertex& c : contours[i]) {
            BuildVertex v;
            std::copy(c.position, c.position + 3, v.position);
            v.flags = static_cast<uint8_t>(Geometry::VertexCollected |
                                           ((c.flags & kNodeNoSegment) ? Geometry::VertexNoSegment : 0));
            vertices.push_back(v);
        }
    }
    Geometry::orientRings(parts, vertices, 0, static_cast<int32_t>(parts.size()), normal);
    for (size_t i = 0; i < contours.size(); ++i)
        for (size_t k = 0; k < contours[i].size(); ++k) {
            const BuildVertex& v = vertices[static_cast<size_t>(parts[i].first) + k];
            Render::PolygonTessellator::Vertex& c = contours[i][k];
            std::copy(v.position, v.position + 3, c.position);
            c.flags = static_cast<uint8_t>((c.flags & ~kNodeNoSegment) |
                                           ((v.flags & Geometry::VertexNoSegment) ? kNodeNoSegment : 0));
            c.index = static_cast<int32_t>(k);
        }
    return true;
}

namespace {

// A corner of a fill triangle, by its exact float position.
struct FillCornerKey {
    float p[3];
    bool operator==(const FillCornerKey& o) const { return std::memcmp(p, o.p, sizeof(p)) == 0; }
};
struct FillCornerHash {
    size_t operator()(const FillCornerKey& k) const
    {
        uint32_t bits[3];
        std::memcpy(bits, k.p, sizeof(bits));
        return (size_t(bits[0]) * 73856093u) ^ (size_t(bits[1]) * 19349663u) ^ (size_t(bits[2]) * 83492791u);
    }
};

PolygonVertex featurePolygonVertex(const double p[3], uint32_t pickId, const Feature& f)
{
    PolygonVertex v{};
    for (int a = 0; a < 3; ++a)
        v.origin[a] = static_cast<float>(p[a]);
    v.normal[0] = 128;
    v.normal[1] = 128;
    v.normal[2] = 255;
    packFeaturePickId(pickId, v.id);
    v.attribs[0] = f.rampSegment;
    v.attribs[1] = static_cast<uint8_t>(std::max(0.0f, std::min(1.0f, f.rampFraction)) * 255.0f);
    return v;
}

} // namespace

// Triangulates the rings of a polygon feature: flat fills, or with an
// extrusion height a roof at that height over walls under every ring edge.
void FeatureData::buildPolygon(const Feature& f, FeatureRenderSet& set)
{
    std::vector<std::vector<Render::PolygonTessellator::Vertex>> contours;
    double normal[3];
    const Style* style = set.style.get();
    if (!polygonContours(f, contours, normal, style))
        return;
    Render::PolygonTessellator tessellator;
    tessellator.windingRule = style ? style->windingRule : 1;
    const Feature& top = mBuildRoot ? *mBuildRoot : f;
    const bool extruded = top.extrudeHeight * (style ? style->extrudeScale : 1.0f) != 0;
    std::vector<float> corners;
    bool globeFill = false;
    if (style && (style->flags & StyleFlags::Subdivide) && mSourceKind == ServerTile && !extruded &&
        !mBaseParts.empty() && mOwner && mOwner->hasTerrain()) {
        // Draped over the base grid: the filled region (its boundary under
        // the style's rule) is cut along the grid's triangles, so that the
        // fill follows the terrain inside each one; only what both a grid
        // triangle and the region cover is kept. Without a terrain there is
        // nothing to follow (and rings are not cut either): filled as usual.
        Render::PolygonTessellator boundary;
        boundary.windingRule = tessellator.windingRule;
        boundary.boundaryOnly = true;
        boundary.tessellate(normal, contours);
        if (boundary.error)
            return;
        std::vector<std::vector<Render::PolygonTessellator::Vertex>> draped;
        for (size_t k = 0; k < boundary.primitiveStarts.size(); ++k) {
            const size_t from = static_cast<size_t>(boundary.primitiveStarts[k]);
            const size_t to = k + 1 < boundary.primitiveStarts.size()
                                  ? static_cast<size_t>(boundary.primitiveStarts[k + 1])
                                  : boundary.output.size();
            if (from < to && to <= boundary.output.size())
                draped.emplace_back(boundary.output.begin() + static_cast<std::ptrdiff_t>(from),
                                    boundary.output.begin() + static_cast<std::ptrdiff_t>(to));
        }
        // The grid at the height of the feature's positions above the terrain.
        const double lift = static_cast<double>(style->heightOffset);
        for (const BuildPart& part : mBaseParts) {
            std::vector<Render::PolygonTessellator::Vertex> cell;
            for (int32_t j = 0; j < part.count; ++j) {
                const BuildVertex& b = mBaseVertices[static_cast<size_t>(part.first + j)];
                Render::PolygonTessellator::Vertex v;
                for (int a = 0; a < 3; ++a)
                    v.position[a] = b.position[a] + b.normal[a] * lift;
                v.index = j;
                cell.push_back(v);
            }
            draped.push_back(std::move(cell));
        }
        tessellator.windingRule = Render::PolygonTessellator::AbsGeqTwo;
        tessellator.tessellate(normal, draped);
    } else if (extruded || !globeFillCorners(f, style, tessellator.windingRule, corners)) {
        tessellator.tessellate(normal, contours);
    } else {
        globeFill = true;
    }
    if (tessellator.error)
        return;
    if (!globeFill) {
        corners.reserve(tessellator.output.size() * 3);
        for (const auto& v : tessellator.output)
            for (int a = 0; a < 3; ++a)
                corners.push_back(static_cast<float>(v.position[a]));
    }
    const size_t triangles = corners.size() / 9;
    // Styles bind to the top-level feature: its height (and centre) hold for
    // the polygons nested in it.
    const Feature& root = mBuildRoot ? *mBuildRoot : f;
    const float height = root.extrudeHeight * (style ? style->extrudeScale : 1.0f);
    if (height != 0 && std::isfinite(height)) {
        // On terrain the roof lies flat at the ground under the feature's
        // centre plus the offset and the height, whatever the ground under
        // each corner.
        double ground[3];
        bool flatRoof = false;
        if (style && (style->flags & StyleFlags::SnapToGround) && !(style->flags & StyleFlags::SnapToSea) && mOwner &&
            mOwner->hasTerrain()) {
            std::vector<double> record = {root.centre[0], root.centre[1], 0, 0, 0, 0, 0, 0, 0};
            flatRoof = drapeRecords(record, 0, false);
            std::copy(record.begin(), record.begin() + 3, ground);
        }
        buildExtrusion(f, set, corners, contours, height, flatRoof ? ground : nullptr,
                       style ? static_cast<double>(style->heightOffset) : 0.0);
        return;
    }
    if (style && (style->flags & StyleFlags::FlatPolygonSkirts) && triangles > 0)
        buildSkirts(f, set, contours);
    const uint32_t state = vertexState(f);
    const uint32_t pickId = buildPickId(f);
    // Triangles that share a corner share its vertex: the vertex stage runs
    // once per corner of the fill instead of three times per triangle.
    std::unordered_map<FillCornerKey, uint16_t, FillCornerHash> shared;
    const GeometryChunk<PolygonVertex>* current = nullptr;
    for (size_t t = 0; t < triangles; ++t) {
        GeometryChunk<PolygonVertex>& chunk = set.polygonGeometry.room(3);
        if (&chunk != current) {
            shared.clear();
            current = &chunk;
        }
        for (size_t k = 0; k < 3; ++k) {
            const float* c = &corners[(t * 3 + k) * 3];
            const FillCornerKey key{{c[0], c[1], c[2]}};
            const auto found = shared.find(key);
            if (found != shared.end()) {
                chunk.indices.push_back(found->second);
                continue;
            }
            const double p[3] = {c[0], c[1], c[2]};
            const uint16_t index = static_cast<uint16_t>(chunk.vertices.size());
            shared.emplace(key, index);
            chunk.indices.push_back(index);
            chunk.vertices.push_back(featurePolygonVertex(p, pickId, f));
            chunk.states.push_back(state);
            chunk.owners.push_back(f.index);
        }
    }
}

namespace {

// The contours as closed build parts (positions relative to the origin), with
// their no-segment marks.
void featureContourParts(const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                         const double up[3], std::vector<BuildPart>& parts, std::vector<BuildVertex>& vertices)
{
    for (const auto& contour : contours) {
        parts.push_back({static_cast<int32_t>(vertices.size()), static_cast<int32_t>(contour.size()),
                         Geometry::PartClosed});
        for (const auto& c : contour) {
            BuildVertex v;
            std::copy(c.position, c.position + 3, v.position);
            std::copy(up, up + 3, v.normal);
            v.flags = static_cast<uint8_t>(Geometry::VertexCollected |
                                           ((c.flags & FeatureData::kNodeNoSegment) ? Geometry::VertexNoSegment : 0));
            vertices.push_back(v);
        }
    }
}

} // namespace

void FeatureData::buildSkirts(const Feature& f, FeatureRenderSet& set,
                              const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours)
{
    // Loaded and dynamic data hang 100 units; a server tile the size of its
    // cells at its level.
    const double depth = mSourceKind == ServerTile ? std::sqrt(40075016.68557849 / std::ldexp(1.0, mTile.lod)) : 100.0;
    double up[3] = {0, 0, 1};
    if (mOwner)
        mOwner->upVector(mOrigin, up);
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    featureContourParts(contours, up, parts, vertices);
    Geometry::Positions quads;
    Geometry::buildSkirts(parts, vertices, 0, static_cast<int32_t>(parts.size()), -depth, quads);
    const uint32_t state = vertexState(f);
    // Six positions per skirt: two triangles.
    for (size_t q = 0; q + 5 < quads.size(); q += 6) {
        GeometryChunk<PolygonVertex>& chunk = set.skirtGeometry.room(6);
        for (size_t k = 0; k < 6; ++k) {
            chunk.indices.push_back(static_cast<uint16_t>(chunk.vertices.size()));
            PolygonVertex v = featurePolygonVertex(quads[q + k].data(), buildPickId(f), f);
            // Unshaded: skirts carry no face normal.
            v.normal[0] = v.normal[1] = v.normal[2] = 128;
            chunk.vertices.push_back(v);
            chunk.states.push_back(state);
            chunk.owners.push_back(f.index);
        }
    }
}

void FeatureData::buildExtrusion(const Feature& f, FeatureRenderSet& set, const std::vector<float>& corners,
                                 const std::vector<std::vector<Render::PolygonTessellator::Vertex>>& contours,
                                 float height, const double* ground, double offset)
{
    double up[3] = {0, 0, 1};
    if (mOwner)
        mOwner->upVector(mOrigin, up);
    // The top of a position relative to the origin: raised by the height, or
    // with a ground point to the ground's height plus offset and height.
    auto top = [&](const double* p, double out[3]) {
        double rise = height;
        if (ground) {
            double below = 0;  // how far the position lies below the ground point plus offset
            for (int a = 0; a < 3; ++a)
                below += (ground[a] - (p[a] + mOrigin[a])) * up[a];
            rise = below + offset + height;
        }
        for (int a = 0; a < 3; ++a)
            out[a] = p[a] + up[a] * rise;
    };
    const uint32_t state = vertexState(f);
    // Each triangle carries its face normal (fourth byte 255: shaded).
    auto emit = [&](const double* const p[3], bool roof) {
        GeometryChunk<PolygonVertex>& chunk = set.extrudedGeometry.room(3);
        const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(l > 0))
            return;
        if (roof && n[0] * up[0] + n[1] * up[1] + n[2] * up[2] < 0)
            for (double& c : n)
                c = -c;
        for (int k = 0; k < 3; ++k) {
            chunk.indices.push_back(static_cast<uint16_t>(chunk.vertices.size()));
            PolygonVertex v = featurePolygonVertex(p[k], buildPickId(f), f);
            for (int a = 0; a < 3; ++a)
                v.normal[a] = static_cast<uint8_t>(std::lround(n[a] / l * 127.0 + 128.0));
            v.normal[3] = 255;
            chunk.vertices.push_back(v);
            chunk.states.push_back(state);
            chunk.owners.push_back(f.index);
        }
    };
    // Roof: the fill raised by the height.
    for (size_t t = 0; t + 8 < corners.size(); t += 9) {
        double p[3][3];
        for (int k = 0; k < 3; ++k) {
            const double c[3] = {corners[t + 3 * k], corners[t + 3 * k + 1], corners[t + 3 * k + 2]};
            top(c, p[k]);
        }
        const double* tri[3] = {p[0], p[1], p[2]};
        emit(tri, true);
    }
    // Walls: the contours and their copies at the top, two triangles under
    // every ring edge (the last one closing the ring) that has a segment.
    std::vector<BuildPart> parts;
    std::vector<BuildVertex> vertices;
    featureContourParts(contours, up, parts, vertices);
    const int32_t firstGround = 0, groundCount = static_cast<int32_t>(parts.size());
    int32_t firstTop = firstGround, topCount = groundCount;
    Geometry::copyRings(parts, vertices, firstTop, topCount);
    for (int32_t p = firstTop; p < firstTop + topCount; ++p) {
        const BuildPart& part = parts[static_cast<size_t>(p)];
        for (int32_t j = 0; j < part.count; ++j) {
            BuildVertex& v = vertices[static_cast<size_t>(part.first + j)];
            const double ground[3] = {v.position[0], v.position[1], v.position[2]};
            top(ground, v.position);
        }
    }
    Geometry::Positions walls, wallNormals;
    Geometry::buildWalls(parts, vertices, firstGround, groundCount, firstTop, topCount, walls, wallNormals);
    for (size_t t = 0; t + 2 < walls.size(); t += 3) {
        const double* tri[3] = {walls[t].data(), walls[t + 1].data(), walls[t + 2].data()};
        emit(tri, false);
    }
}

} // namespace Features
