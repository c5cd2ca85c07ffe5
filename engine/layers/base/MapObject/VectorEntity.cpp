#include "MapObject/VectorEntity.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Render/MeshResource.h"
#include "Tarv/JsonReaders.h"

namespace MapObject {

namespace {

const char* const kVectorEntityOwner = "VectorLayer";

bool sameColor(const Animation::Vector4f& a, const Animation::Vector4f& b)
{
    return std::memcmp(a.v, b.v, sizeof a.v) == 0;
}

Json::Value colorJson(const Animation::Vector4f& c)
{
    Json::Value v(Json::objectValue);
    v["r"] = c.v[0];
    v["g"] = c.v[1];
    v["b"] = c.v[2];
    v["a"] = c.v[3];
    return v;
}

} // namespace

VectorEntity::VectorEntity(int32_t ownerCompositeId)
    : styleGroup(Animation::Group::create()), positionGroup(Animation::Group::create()), ownerId(ownerCompositeId)
{
}

VectorEntity::~VectorEntity()
{
    Animation::Manager& manager = Animation::Manager::instance();
    manager.stopGroup(styleGroup);
    manager.stopGroup(positionGroup);
}

const char* VectorEntity::typeName(int32_t type)
{
    switch (type) {
    case Lines: return "lines";
    case Circles: return "circles";
    case Poly: return "poly";
    default: return "";
    }
}

int32_t VectorEntity::typeFromName(const std::string& name)
{
    if (name == "lines")
        return Lines;
    if (name == "circles")
        return Circles;
    if (name == "poly")
        return Poly;
    return None;
}

void VectorEntity::parseColor(Animation::Vector4f& color, const Json::Value& value, Json::Value& reply)
{
    json_Float_Opt(reply, value, kVectorEntityOwner, "parseColor", "r", color.v[0]);
    json_Float_Opt(reply, value, kVectorEntityOwner, "parseColor", "g", color.v[1]);
    json_Float_Opt(reply, value, kVectorEntityOwner, "parseColor", "b", color.v[2]);
    json_Float_Opt(reply, value, kVectorEntityOwner, "parseColor", "a", color.v[3]);
}

bool VectorEntity::parse(const Json::Value& d, Json::Value& reply, VectorEntity* animateWith)
{
    Animation::Manager& manager = Animation::Manager::instance();
    int32_t time = 0;
    json_Int_Opt(reply, d, kVectorEntityOwner, "parse", "time", time);
    const bool animate = time >= 1 && animateWith != nullptr;
    const int32_t owner = animateWith ? animateWith->ownerId : ownerId;
    const std::shared_ptr<Animation::Group> group = animateWith ? animateWith->styleGroup : nullptr;

    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "closed", closed);

    Vec3 newScale = scale;
    json_Real_Opt(reply, d, kVectorEntityOwner, "parse", "scale-x", newScale.x);
    json_Real_Opt(reply, d, kVectorEntityOwner, "parse", "scale-y", newScale.y);
    json_Real_Opt(reply, d, kVectorEntityOwner, "parse", "scale-z", newScale.z);
    if (newScale != scale) {
        if (animate)
            manager.add(time, Animation::SinInterpolator<Vec3>::create(owner, scale, newScale, scale), group);
        else
            scale = newScale;
    }

    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "dynamic", dynamic);

    const struct {
        const char* key;
        Animation::Vector4f* color;
    } colors[] = {{"inner-color", &innerColor}, {"outer-color", &outerColor}};
    for (const auto& c : colors) {
        const Json::Value* member = Tarv::findMember(d, c.key);
        if (!member || !member->isObject())
            continue;
        Animation::Vector4f next = *c.color;
        parseColor(next, *member, reply);
        manager.cancelTarget(c.color);
        if (animate && !sameColor(next, *c.color))
            manager.add(time, Animation::SinInterpolator<Animation::Vector4f>::create(owner, *c.color, next, *c.color),
                        group);
        else
            *c.color = next;
    }

    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "fixed-scale", fixedScale);
    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "depth-test", depthTest);
    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "sample-height", sampleHeight);
    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "glow", glow);
    json_Bool_Opt(reply, d, kVectorEntityOwner, "parse", "overlay", overlay);

    const struct {
        const char* key;
        float* size;
    } sizes[] = {{"inner-size", &innerSize}, {"outer-size", &outerSize}};
    for (const auto& s : sizes) {
        const Json::Value* member = Tarv::findMember(d, s.key);
        if (!member || !member->isNumeric())
            continue;
        const float next = member->asFloat();
        manager.cancelTarget(s.size);
        if (animate && next != *s.size)
            manager.add(time, Animation::SinInterpolator<float>::create(owner, *s.size, next, *s.size), group);
        else
            *s.size = next;
    }
    return true;
}

void VectorEntity::writeDescription(Json::Value& out) const
{
    out["closed"] = closed;
    out["type"] = typeName(type);
    out["id"] = static_cast<Json::Int64>(id);
    out["group"] = name;
    out["inner-color"] = colorJson(innerColor);
    out["outer-color"] = colorJson(outerColor);
    out["fixed-scale"] = fixedScale;
    out["depth-test"] = depthTest;
    out["sample-height"] = sampleHeight;
    out["inner-size"] = innerSize;
    out["outer-size"] = outerSize;
    out["scale-x"] = scale.x;
    out["scale-y"] = scale.y;
    out["scale-z"] = scale.z;
    out["dynamic"] = dynamic;
    out["glow"] = glow;
    out["overlay"] = overlay;
}

void VectorEntity::copyStyle(const VectorEntity& from)
{
    name = from.name;
    innerColor = from.innerColor;
    outerColor = from.outerColor;
    closed = from.closed;
    innerSize = from.innerSize;
    outerSize = from.outerSize;
    fixedScale = from.fixedScale;
    depthTest = from.depthTest;
    sampleHeight = from.sampleHeight;
    heightOffset = from.heightOffset;
    scale = from.scale;
    dynamic = from.dynamic;
    glow = from.glow;
    overlay = from.overlay;
}

void VectorEntity::updateOrigin()
{
    if (!worldPoints.empty())
        origin = worldPoints.front();
    if (!rawPoints.empty())
        rawOrigin = rawPoints.front();
}

void VectorEntity::updateLocalPoints()
{
    if (worldPoints.empty())
        return;
    const size_t n = worldPoints.size();
    localPoints.resize(n);
    sampleLevels.resize(n, 0);
    pointHeights.resize(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Vec3 d = worldPoints[i] - origin;
        localPoints[i] = {d.x * scale.x, d.y * scale.y, d.z * scale.z};
    }
    needsRebuild = 1;
    if (dynamic)
        updateBounds();
}

void VectorEntity::resetBounds()
{
    const double big = std::numeric_limits<double>::max();
    bounds[0] = bounds[1] = bounds[2] = big;
    bounds[3] = bounds[4] = bounds[5] = -big;
}

void VectorEntity::updateBounds()
{
    if (localPoints.empty())
        return;
    const double w = std::max(innerSize, outerSize);
    Vec3 lo = localPoints.front(), hi = localPoints.front();
    for (const Vec3& p : localPoints) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    bounds[0] = lo.x + origin.x - w;
    bounds[1] = lo.y + origin.y - w;
    bounds[2] = lo.z + origin.z - w;
    bounds[3] = hi.x + origin.x + w;
    bounds[4] = hi.y + origin.y + w;
    bounds[5] = hi.z + origin.z + w;
    if (mesh && mesh->data)
        std::copy(bounds, bounds + 6, mesh->data->bounds);
}

void VectorEntity::checkAnimations()
{
    if (styleGroup->added != 0)
        animating = 1;
    if (styleGroup->state & 1)
        updateBounds();
    if (styleGroup->state & 2) {
        needsRebuild = 1;
        updateBounds();
        animating = 0;
    }
    if (positionGroup->added != 0)
        beginMove();
    if (positionGroup->state & 1)
        updateBounds();
    if (positionGroup->state & 2)
        finishMove();
    styleGroup->state = styleGroup->added = 0;
    positionGroup->state = positionGroup->added = 0;
}

void VectorEntity::beginMove()
{
    if (movePending)
        finishMove();
    movePending = 1;
    previousOrigin = origin;
    previousRawOrigin = rawOrigin;
}

void VectorEntity::finishMove()
{
    if (!movePending)
        return;
    needsRebuild = 1;
    heightsPending = sampleHeight ? 1 : 0;
    if (sampleHeight)
        std::fill(sampleLevels.begin(), sampleLevels.end(), 0u);
    applyMove();
    updateLocalPoints();
    updateBounds();
    movePending = 0;
}

void VectorEntity::applyMove()
{
    const Vec3 rawDelta = rawOrigin - previousRawOrigin;
    auto shift = [&rawDelta](std::vector<Vec3>& points) {
        for (Vec3& p : points) {
            p.x += rawDelta.x;
            p.y += rawDelta.y;
        }
    };
    shift(rawPoints);
    shift(rawCopy);
    for (std::vector<Vec3>& hole : holes)
        shift(hole);
    ++pointsVersion;
    const Vec3 delta = origin - previousOrigin;
    for (Vec3& p : worldPoints)
        p = p + delta;
    previousOrigin = origin;
    previousRawOrigin = rawOrigin;
}

void VectorEntity::invalidateHeights()
{
    needsRebuild = 1;
    heightsPending = sampleHeight ? 1 : 0;
    if (sampleHeight)
        std::fill(sampleLevels.begin(), sampleLevels.end(), 0u);
}

} // namespace MapObject
