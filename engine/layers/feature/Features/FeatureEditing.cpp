// Feature data operations of the editing, query and measurement commands:
// children, id matching, preparation, point appending and record copies,
// ring lists, positions, lengths and areas.
#include <json/value.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Features/FeatureData.h"
#include "Features/Style.h"
#include "Projection/IProjection.h"

namespace Features {

namespace {

constexpr double kEarthRadius = 6371000.0;
constexpr double kHalfDegree = 0.008726646259971648;  // pi / 360
constexpr double kDegree = 0.017453292519943295;      // pi / 180

// Great-circle distance of two (longitude, latitude, height) positions in
// degrees on the sphere of the earth radius; with haveZ the height
// difference is added in quadrature.
double greatCircleDistance(const double a[3], const double b[3], bool haveZ)
{
    const double s1 = std::sin((b[1] - a[1]) * kHalfDegree);
    const double s2 = std::sin((b[0] - a[0]) * kHalfDegree);
    const double h = s1 * s1 + std::cos(a[1] * kDegree) * std::cos(b[1] * kDegree) * s2 * s2;
    const double d = 2.0 * std::atan2(std::sqrt(h), std::sqrt(std::max(0.0, 1.0 - h))) * kEarthRadius;
    if (!haveZ)
        return d;
    const double dz = b[2] - a[2];
    return std::sqrt(d * d + dz * dz);
}

// Segments of a feature: (first, second) position indexes relative to firstPoint.
template <class Visit>
void forEachFeatureSegment(const Feature& f, Visit visit)
{
    const int32_t n = f.nPoints;
    if (n <= 0)
        return;
    const bool open = n <= 2 || ((f.flags & FeatureFlags::Polyline) && !(f.flags & FeatureFlags::Closed));
    const int32_t count = open ? n - 1 : n;
    for (int32_t i = 0; i < count; ++i)
        visit(i, i + 1 == n ? 0 : i + 1);
}

} // namespace

const Feature* FeatureData::child(const Feature& f, int32_t i) const
{
    if (f.childlistIndex < 0 || i < 0 || i >= f.nChildren)
        return nullptr;
    const size_t slot = static_cast<size_t>(f.childlistIndex) + static_cast<size_t>(i);
    if (slot >= mChildLists.size())
        return nullptr;
    const int32_t index = mChildLists[slot];
    if (index < 0 || static_cast<size_t>(index) >= mFeatures.size() || &mFeatures[static_cast<size_t>(index)] == &f)
        return nullptr;
    // A discarded feature (in a cycle, or nesting beyond the hierarchy's
    // levels) is not walked into: the walks of the feature's descendants
    // recurse, and a chain as deep as a file makes it would end the stack.
    if (mFeatures[static_cast<size_t>(index)].type == Discarded)
        return nullptr;
    return &mFeatures[static_cast<size_t>(index)];
}

Feature* FeatureData::child(const Feature& f, int32_t i)
{
    return const_cast<Feature*>(static_cast<const FeatureData*>(this)->child(f, i));
}

bool FeatureData::matches(const Feature& f, const std::string& id) const
{
    if (!(f.flags & FeatureFlags::Root) || f.type == Discarded || f.stringIDBufferIndex < 0 ||
        static_cast<size_t>(f.stringIDBufferIndex) >= mStringIDStr.size())
        return false;
    return std::strcmp(mStringIDStr.c_str() + f.stringIDBufferIndex, id.c_str()) == 0 &&
           std::strlen(mStringIDStr.c_str() + f.stringIDBufferIndex) == id.size();
}

void FeatureData::markRenderSet(uint16_t styleId)
{
    if (styleId == 0xFFFF)
        return;
    const auto it = mRenderSets.find(styleId);
    if (it != mRenderSets.end())
        it->second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
}

void FeatureData::prepareFeature(Feature& f)
{
    if (mSourceKind == DynamicGroup && f.prepareState == 0 && mPoints.empty())
        return;
    if (mOrigin[0] == 0 && mOrigin[1] == 0 && mOrigin[2] == 0)
        computeOrigin();
    while (f.prepareState != 3) {
        switch (f.prepareState) {
        case 0:
            applyFeatureStyle(f);  // sets state 1
            f.prepareState = 1;
            break;
        case 1: {
            FeatureRenderSet& set = mRenderSets[f.styleIndex];
            set.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
            if (!set.style && mOwner)
                set.style = mOwner->styleFor(f.styleIndex);
            f.prepareState = 2;
            break;
        }
        default:
            f.prepareState = 3;
            break;
        }
    }
}

void FeatureData::applyStateFlags(const std::set<std::string>& names, uint16_t inSet, uint16_t inClear,
                                  uint16_t outSet, uint16_t outClear)
{
    for (Feature& f : mFeatures) {
        if (f.styleIndex == 0xFFFF || f.stringIDBufferIndex <= 0)
            continue;
        const uint16_t old = f.flags;
        if (names.count(stringId(f)))
            f.flags = static_cast<uint16_t>((f.flags | inSet) & ~inClear);
        else
            f.flags = static_cast<uint16_t>((f.flags | outSet) & ~outClear);
        if (f.flags != old)
            markRenderSet(f.styleIndex);
    }
}

void FeatureData::releaseDynamicFeature(Feature& f)
{
    f.stringIDBufferIndex = 0;
    f.flags |= FeatureFlags::Hidden;
}

bool FeatureData::appendFeaturePoints(Feature& target, const std::vector<std::array<double, 3>>& entries)
{
    if (target.type == Polygon) {
        for (int32_t c = 0; c < target.nChildren; ++c)
            if (Feature* ring = child(target, c))
                if (appendFeaturePoints(*ring, entries)) {
                    if (target.prepareState != 0)
                        target.prepareState = 1;
                    target.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
                    return true;
                }
        return false;
    }
    for (const auto& p : entries)
        for (int a = 0; a < 3; ++a) {
            mBoundsMin[a] = std::min(mBoundsMin[a], p[a]);
            mBoundsMax[a] = std::max(mBoundsMax[a], p[a]);
        }
    // The points of all features stay contiguous in feature order.
    std::vector<std::array<double, 3>> points;
    std::vector<uint8_t> nodeFlags;
    points.swap(mPoints);
    nodeFlags.swap(mNodeFlags);
    mPoints.reserve(points.size() + entries.size());
    mNodeFlags.reserve(points.size() + entries.size());
    for (Feature& f : mFeatures) {
        const int32_t first = f.firstPoint;
        const int32_t count = f.nPoints;
        f.firstPoint = static_cast<int32_t>(mPoints.size());
        if (first >= 0)
            for (int32_t i = 0; i < count && static_cast<size_t>(first + i) < points.size(); ++i) {
                mPoints.push_back(points[static_cast<size_t>(first + i)]);
                const size_t k = static_cast<size_t>(first + i);
                mNodeFlags.push_back(k < nodeFlags.size() ? nodeFlags[k] : 0);
            }
        if (&f == &target) {
            for (const auto& p : entries) {
                mPoints.push_back(p);
                mNodeFlags.push_back(0);
            }
            f.nPoints += static_cast<int32_t>(entries.size());
            f.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
        }
        if (f.nPoints == 0)
            f.firstPoint = -1;
        markRenderSet(f.styleIndex);
    }
    return true;
}

void FeatureData::copyFeature(const Feature& source, const FeatureData& from, Feature& target, FeatureData& to)
{
    target = source;
    target.prepareState = 0;
    target.index = static_cast<int32_t>(&target - to.mFeatures.data());
    if (source.nPoints > 0 && source.firstPoint >= 0) {
        target.firstPoint = static_cast<int32_t>(to.mPoints.size());
        for (int32_t i = 0; i < source.nPoints; ++i) {
            const size_t k = static_cast<size_t>(source.firstPoint + i);
            to.mPoints.push_back(k < from.mPoints.size() ? from.mPoints[k] : std::array<double, 3>{0, 0, 0});
            to.mNodeFlags.push_back(k < from.mNodeFlags.size() ? from.mNodeFlags[k] : 0);
        }
    }
    if (source.textBufferIndex >= 0) {
        if (!to.mTextStr.empty())
            to.mTextStr.push_back('\0');
        target.textBufferIndex = static_cast<int32_t>(to.mTextStr.size());
        to.mTextStr += from.text(source);
    }
    if (source.nChildren > 0) {
        target.childlistIndex = static_cast<int32_t>(to.mChildLists.size());
        for (int32_t c = 0; c < source.nChildren; ++c)
            to.mChildLists.push_back(static_cast<int32_t>(to.mFeatures.size()) + c);
    }
    target.firstMetadata = static_cast<int32_t>(to.mMetaKeys.size());
    for (int32_t i = 0; i < source.nMetadata; ++i) {
        const size_t k = static_cast<size_t>(source.firstMetadata + i);
        if (k >= from.mMetaKeys.size())
            break;
        to.mMetaKeys.push_back(static_cast<int32_t>(to.mMetaStr.size()));
        to.mMetaStr += from.mMetaStr.c_str() + from.mMetaKeys[k];
        to.mMetaStr.push_back('\0');
        to.mMetaValues.push_back(static_cast<int32_t>(to.mMetaStr.size()));
        to.mMetaStr += from.mMetaStr.c_str() + from.mMetaValues[k];
        to.mMetaStr.push_back('\0');
    }
    if (source.stringIDBufferIndex >= 0) {
        target.stringIDBufferIndex = static_cast<int32_t>(to.mStringIDStr.size());
        to.mStringIDStr += from.stringId(source);
        to.mStringIDStr.push_back('\0');
    }
    target.styleIndex = 0xFFFF;
    target.firstIcon = -1;
    target.firstLabel = -1;
    target.pickId = 0;
}

// ------------------------------------------------------------ positions ---

void FeatureData::writeFeaturePoints(Json::Value& target, const Feature& f, Tarv::IProjection* projection,
                                     bool skipNonHoles, bool skipHoles, bool withNormals) const
{
    const bool hole = (f.flags & FeatureFlags::Hole) != 0;
    const bool skipped = (skipNonHoles && !hole) || (skipHoles && hole);
    if (!skipped && f.nPoints > 0 && f.firstPoint >= 0) {
        const bool pairs = (f.flags & FeatureFlags::NormalPairs) != 0;
        const int32_t step = pairs ? 2 : 1;
        Json::Value ring(Json::arrayValue);
        for (int32_t i = 0; i < f.nPoints; i += step) {
            const size_t k = static_cast<size_t>(f.firstPoint + i);
            if (k >= mPoints.size())
                break;
            double p[3] = {mPoints[k][0], mPoints[k][1], mPoints[k][2]};
            if (projection && mProjection)
                const_cast<Tarv::IProjection*>(mProjection)->transform(projection, p, true, 1, -1);
            Json::Value point(Json::objectValue);
            point["x"] = p[0];
            point["y"] = p[1];
            point["z"] = p[2];
            if (withNormals && pairs && k + 1 < mPoints.size()) {
                point["nx"] = mPoints[k + 1][0];
                point["ny"] = mPoints[k + 1][1];
                point["nz"] = mPoints[k + 1][2];
            }
            ring.append(point);
        }
        target.append(ring);
    }
    for (int32_t c = 0; c < f.nChildren; ++c)
        if (const Feature* ch = child(f, c))
            writeFeaturePoints(target, *ch, projection, skipNonHoles, skipHoles, withNormals);
}

void FeatureData::collectFeaturePositions(std::vector<std::array<double, 3>>& out, const Feature& f,
                                          Tarv::IProjection* target) const
{
    const int32_t step = ((f.type == Point || f.type == Text) && (f.flags & FeatureFlags::NormalPairs)) ? 2 : 1;
    if (f.firstPoint >= 0)
        for (int32_t i = 0; i < f.nPoints; i += step) {
            const size_t k = static_cast<size_t>(f.firstPoint + i);
            if (k >= mPoints.size())
                break;
            std::array<double, 3> p = mPoints[k];
            if (target && mProjection)
                mProjection->transform(target, p.data(), true, 1, -1);
            out.push_back(p);
        }
    for (int32_t c = 0; c < f.nChildren; ++c)
        if (const Feature* ch = child(f, c))
            collectFeaturePositions(out, *ch, target);
}

// ---------------------------------------------------------- measurements ---

double FeatureData::computeFeatureLength(const Feature& f, bool haveZ) const
{
    double sum = 0;
    if (f.firstPoint >= 0)
        forEachFeatureSegment(f, [&](int32_t i, int32_t j) {
            const size_t a = static_cast<size_t>(f.firstPoint + i), b = static_cast<size_t>(f.firstPoint + j);
            if (a >= mPoints.size() || b >= mPoints.size())
                return;
            double p[3] = {mPoints[a][0], mPoints[a][1], mPoints[a][2]};
            double q[3] = {mPoints[b][0], mPoints[b][1], mPoints[b][2]};
            if (mProjection) {
                mProjection->toGlobal(p, true, 1);
                mProjection->toGlobal(q, true, 1);
            }
            sum += greatCircleDistance(p, q, haveZ);
        });
    for (int32_t c = 0; c < f.nChildren; ++c)
        if (const Feature* ch = child(f, c))
            sum += computeFeatureLength(*ch, haveZ);
    return sum;
}

void FeatureData::appendSegmentLengths(Json::Value& target, const Feature& f, bool haveZ) const
{
    if (f.firstPoint >= 0)
        forEachFeatureSegment(f, [&](int32_t i, int32_t j) {
            const size_t a = static_cast<size_t>(f.firstPoint + i), b = static_cast<size_t>(f.firstPoint + j);
            if (a >= mPoints.size() || b >= mPoints.size())
                return;
            double p[3] = {mPoints[a][0], mPoints[a][1], mPoints[a][2]};
            double q[3] = {mPoints[b][0], mPoints[b][1], mPoints[b][2]};
            double length;
            if (mProjection && !mProjection->geographic) {
                if (mProjection->name == "NONE") {
                    length = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                                       (q[2] - p[2]) * (q[2] - p[2]));
                } else {
                    mProjection->toGlobal(p, true, 1);
                    mProjection->toGlobal(q, true, 1);
                    length = greatCircleDistance(p, q, haveZ);
                }
            } else {
                length = greatCircleDistance(p, q, haveZ);
            }
            target.append(length);
        });
    for (int32_t c = 0; c < f.nChildren; ++c)
        if (const Feature* ch = child(f, c))
            appendSegmentLengths(target, *ch, haveZ);
}

namespace {

float featureTriangleArea(const float a[3], const float b[3], const float c[3])
{
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return l > 0 ? 0.5f * l : 0.0f;
}

} // namespace

// The area of the triangles that draw the feature's fill, in composite units.
double FeatureData::computeFeatureArea(Feature& f)
{
    prepareFeature(f);
    if (f.type == Collection || f.type == Composite) {
        double sum = 0;
        for (int32_t c = 0; c < f.nChildren; ++c)
            if (Feature* ch = child(f, c))
                if (isCompositeType(ch->type))
                    sum += computeFeatureArea(*ch);
        if (f.type == Collection)
            return sum;
    }
    std::vector<std::vector<Render::PolygonTessellator::Vertex>> contours;
    double normal[3];
    if (!polygonContours(f, contours, normal))
        return 0;
    Render::PolygonTessellator tessellator;
    const auto it = mRenderSets.find(f.styleIndex);
    const Style* style = it == mRenderSets.end() ? nullptr : it->second.style.get();
    tessellator.windingRule = style ? style->windingRule : 1;
    tessellator.tessellate(normal, contours);
    if (tessellator.error)
        return 0;
    double area = 0;
    for (size_t t = 0; t + 2 < tessellator.output.size(); t += 3) {
        float c[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                c[k][a] = static_cast<float>(tessellator.output[t + static_cast<size_t>(k)].position[a]);
        area += featureTriangleArea(c[0], c[1], c[2]);
    }
    return area;
}

} // namespace Features
