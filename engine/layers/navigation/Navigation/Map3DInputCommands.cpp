// The commands of "Map3DInput": configuration, camera flights, box framing,
// ground height, turns, scripted paths and window <-> map conversions.
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "LayerBase/Animation.h"
#include "Navigation/Interpolators.h"
#include "Navigation/Map3DInputLayer.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Map3D {

namespace {

const char* const kOwner = "Map3DInputLayer";
constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180;

double mercator(double latitude)
{
    const double phi = std::min(std::max(latitude, -85.05112878), 85.05112878);
    return std::log(std::tan(phi * kPi / 360 + kPi / 4)) * (180 / kPi) * 111319.49079327358;
}

// Numbers of an array member, read without messages (others count as 0).
double number(const Json::Value& object, const char* key, double fallback = 0)
{
    const Json::Value* v = Tarv::findMember(object, key);
    return v && v->isNumeric() ? v->asDouble() : fallback;
}

// A value read "with default": taken as it is when present (the JSON library's
// conversion), the default otherwise.
double readWithDefault(const Json::Value& params, const char* key, double fallback)
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || v->isNull())
        return fallback;
    if (v->isNumeric() || v->isBool())
        return v->asDouble();
    return fallback;
}

bool readFlagWithDefault(const Json::Value& params, const char* key, bool fallback)
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || v->isNull())
        return fallback;
    if (v->isBool() || v->isNumeric())
        return v->asBool();
    return fallback;
}

} // namespace

bool Map3DInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    json_Int_Opt(result, params, kOwner, c, "type", type);
    json_Real_Opt(result, params, kOwner, c, "min-height", minHeight);
    minHeight = std::max(minHeight, 1e-7);
    json_Real_Opt(result, params, kOwner, c, "max-height", maxHeight);
    double degrees = pitchMax / kDegree;
    json_Real_Opt(result, params, kOwner, c, "max-pitch", degrees);
    pitchMax = degrees * kDegree;
    degrees = pitchMin / kDegree;
    json_Real_Opt(result, params, kOwner, c, "min-pitch", degrees);
    pitchMin = degrees * kDegree;
    json_Real_Opt(result, params, kOwner, c, "yaw-input-factor", yawInputFactor);
    json_Real_Opt(result, params, kOwner, c, "pitch-input-factor", pitchInputFactor);
    json_Bool_Opt(result, params, kOwner, c, "orthographic", orthographic);
    json_Real_Opt(result, params, kOwner, c, "ortho-near", orthoNear);
    json_Real_Opt(result, params, kOwner, c, "height-offset", heightOffset);
    json_Bool_Opt(result, params, kOwner, c, "follow-ground", followGround);
    json_Real_Opt(result, params, kOwner, c, "fixed-near-plane", fixedNearPlane);
    std::string sampler;
    json_String_Opt(result, params, kOwner, c, "height-sampler", sampler);
    if (sampler == "terrain")
        samplerMask = 1;
    else if (sampler == "all")
        samplerMask = 3;
    // Every configure rebuilds the box (longitude and latitude).
    Map::readDisplayBox(params, displayBox, [](const Map::BaseMapInputLayer&, const Vec3& geo) { return geo; }, *this);
    json_Bool_Opt(result, params, kOwner, c, "double-tap-zoom", doubleTapZoom);
    json_Real_Opt(result, params, kOwner, c, "double-tap-factor", doubleTapFactor);
    json_Int_Opt(result, params, kOwner, c, "double-tap-time", doubleTapTime);
    json_Real_Opt(result, params, kOwner, c, "field-of-view", fieldOfView);
    return true;
}

bool Map3DInputLayer::cmdSetPosition(const Json::Value& params, Json::Value& result)
{
    return flyTo(params, result);
}

bool Map3DInputLayer::flyTo(const Json::Value& params, Json::Value& result)
{
    const char* c = "setPosition";
    stopFlights();
    jumpAngles = Vec3();
    const Vec3 cur = toGlobal(target);
    Vec3 dst = cur;
    const Json::Value* x = Tarv::findMember(params, "x");
    const Json::Value* y = Tarv::findMember(params, "y");
    if (x && y && !x->isNull() && !y->isNull()) {
        double p[3] = {0, 0, 0};
        if (!json_Real(result, params, kOwner, c, "x", p[0]) || !json_Real(result, params, kOwner, c, "y", p[1]))
            return false;
        json_Real_Opt(result, params, kOwner, c, "z", p[2]);
        dst = toGlobal(Vec3(p[0], p[1], p[2]));
    } else {
        double latitude = cur.y, longitude = cur.x;
        json_Real_Opt(result, params, kOwner, c, "latitude", latitude);
        json_Real_Opt(result, params, kOwner, c, "longitude", longitude);
        if (latitude > 90 || !(latitude >= -90) || longitude > 360 || !(longitude >= -360)) {
            Tarv::reportError(result, Tarv::LogError, "bad input... lat '%f' long '%f'", latitude, longitude);
            return false;
        }
        dst.x = longitude;
        dst.y = latitude;
    }
    if (!std::isfinite(dst.x) || !std::isfinite(dst.y) || !std::isfinite(dst.z)) {
        Tarv::reportError(result, Tarv::LogError, "bad input... lat '%f' long '%f'", dst.y, dst.x);
        return false;
    }
    if (coasting) {
        coasting = false;
        velocity[0] = velocity[1] = 0;
        endPan();
    }
    double goalHeading = heading;
    bool follow = false;
    if (const Json::Value* yaw = Tarv::findMember(params, "yaw"); yaw && yaw->isNumeric())
        goalHeading = yaw->asDouble() * kDegree;
    else
        follow = readFlagWithDefault(params, "follow-direction", false);
    const bool jump = readFlagWithDefault(params, "use-jump-animation", true);
    const double goalPitch = readWithDefault(params, "pitch", pitch / kDegree) * kDegree;
    dst.z = readWithDefault(params, "height", distance);
    const double goalRoll = readWithDefault(params, "roll", roll / kDegree) * kDegree;
    const double timeValue = readWithDefault(params, "time", 0);
    // Non-finite inputs would carry the camera off; a time below zero is none.
    if (!std::isfinite(goalHeading) || !std::isfinite(goalPitch) || !std::isfinite(goalRoll) ||
        !std::isfinite(dst.z) || !std::isfinite(timeValue)) {
        Tarv::reportError(result, Tarv::LogError, "bad input... lat '%f' long '%f'", dst.y, dst.x);
        return false;
    }
    const int64_t t = timeValue > 0 ? static_cast<int64_t>(std::min(timeValue, 4294967295.0)) : 0;
    bool linear = false;
    json_Bool_Opt(result, params, kOwner, c, "use-linear-interpolation", linear);
    if (const Json::Value* ground = Tarv::findMember(params, "ground-height"); ground && ground->isNumeric()) {
        autoGround = false;
        animateGroundHeight(ground->asDouble(), t);
        groundFixed = true;
    } else {
        groundFixed = false;
        autoGround = true;
    }
    if (heading - goalHeading > kPi)
        goalHeading += 2 * kPi;
    else if (heading - goalHeading < -kPi)
        goalHeading -= 2 * kPi;
    if (t == 0 || !mComposite) {
        setCamera(dst.x, dst.y, std::max(dst.z, minHeight), goalHeading, goalPitch, goalRoll);
        animating = false;
        return true;
    }
    const int32_t owner = mComposite->getId();
    Animation::Manager& manager = Animation::Manager::instance();
    if (jump) {
        const double dy = mercator(cur.y) - mercator(dst.y);
        const double dx = (std::min(std::max(cur.x, -180.0), 180.0) - std::min(std::max(dst.x, -180.0), 180.0)) *
                          111319.49079327358;
        const double dz = cur.z - dst.z;
        const double w = std::sqrt(dx * dx + dy * dy + dz * dz) - std::fabs(dst.z - toGlobal(eye).z);
        const double apex = std::max(w, 0.0) * 1.5;
        if (apex - dst.z >= 4 * dst.z) {
            double bearing = initialBearing(cur.y, cur.x, dst.y, dst.x);
            if (heading - bearing > kPi)
                bearing += 2 * kPi;
            else if (heading - bearing < -kPi)
                bearing -= 2 * kPi;
            const double finalHeading = follow ? bearing : goalHeading;
            jumpAngles = Vec3(heading, pitch, roll);
            manager.add(t,
                        Animation::SplineInterpolator<Vec3>::create(
                            owner,
                            {Vec3(heading, pitch, roll), Vec3(bearing, pitchMin, 0), Vec3(bearing, pitchMin, 0),
                             Vec3(finalHeading, goalPitch, goalRoll)},
                            jumpAngles, 4, false),
                        animationGroup);
            manager.add(t,
                        Animation::SplineInterpolator<Vec3>::create(
                            owner,
                            {Vec3(cur.x, cur.y, distance), Vec3(cur.x, cur.y, apex), Vec3(dst.x, dst.y, apex),
                             Vec3(dst.x, dst.y, dst.z)},
                            flightTarget, 4, !linear),
                        animationGroup);
            animating = true;
            return true;
        }
    }
    const Vec3 fromTarget(cur.x, cur.y, distance), toTarget(dst.x, dst.y, dst.z);
    if (linear) {
        manager.add(t, Animation::LinearInterpolator<double>::create(owner, heading, goalHeading, flightAngles.x),
                    animationGroup);
        manager.add(t, Animation::LinearInterpolator<double>::create(owner, pitch, goalPitch, flightAngles.y),
                    animationGroup);
        manager.add(t, Animation::LinearInterpolator<double>::create(owner, roll, goalRoll, flightAngles.z),
                    animationGroup);
        manager.add(t, Animation::LinearInterpolator<Vec3>::create(owner, fromTarget, toTarget, flightTarget),
                    animationGroup);
    } else {
        manager.add(t, Animation::SinInterpolator<double>::create(owner, heading, goalHeading, flightAngles.x),
                    animationGroup);
        manager.add(t, Animation::SinInterpolator<double>::create(owner, pitch, goalPitch, flightAngles.y),
                    animationGroup);
        manager.add(t, Animation::SinInterpolator<double>::create(owner, roll, goalRoll, flightAngles.z),
                    animationGroup);
        manager.add(t, Animation::SinInterpolator<Vec3>::create(owner, fromTarget, toTarget, flightTarget),
                    animationGroup);
    }
    animating = true;
    return true;
}

bool Map3DInputLayer::cmdGetPosition(const Json::Value&, Json::Value& result)
{
    if (!isVisible())
        return false;
    Tarv::resultMember(result, "longitude") = targetGeo.x;
    Tarv::resultMember(result, "latitude") = targetGeo.y;
    Tarv::resultMember(result, "height") = distance;
    Json::Value position(Json::objectValue);
    if (mComposite) {
        position["x"] = mComposite->camera.target.x;
        position["y"] = mComposite->camera.target.y;
        position["z"] = mComposite->camera.target.z;
    }
    Tarv::resultMember(result, "position") = position;
    Tarv::resultMember(result, "yaw") = heading / kDegree;
    Tarv::resultMember(result, "pitch") = pitch / kDegree;
    Tarv::resultMember(result, "roll") = roll / kDegree;
    Tarv::resultMember(result, "target-zoom") =
        mComposite ? (mComposite->camera.eye - mComposite->camera.target).length() : distance;
    Tarv::resultMember(result, "type") = mType;
    return true;
}

bool Map3DInputLayer::cmdGetDisplayBoundingBox(const Json::Value&, Json::Value& result)
{
    buildCameraEvent();
    for (const std::string& key : cameraEvent["options"].getMemberNames())
        Tarv::resultMember(result, key.c_str()) = cameraEvent["options"][key];
    return true;
}

bool Map3DInputLayer::cmdSetDisplayBoundingBox(const Json::Value& params, Json::Value& result)
{
    const char* c = "setDisplayBoundingBox";
    double minLon = 0, minLat = 0, maxLon = 0, maxLat = 0;
    if (!json_Real(result, params, kOwner, c, "aabb-min-longitude", minLon) ||
        !json_Real(result, params, kOwner, c, "aabb-min-latitude", minLat) ||
        !json_Real(result, params, kOwner, c, "aabb-max-longitude", maxLon) ||
        !json_Real(result, params, kOwner, c, "aabb-max-latitude", maxLat))
        return false;
    if (maxLat - minLat > 180 || maxLon - minLon > 180)
        return false;
    uint32_t time = 0;
    json_UInt_Opt(result, params, kOwner, c, "time", time);
    bool jump = true;
    json_Bool_Opt(result, params, kOwner, c, "use-jump-animation", jump);
    const double cLon = (minLon + maxLon) / 2, cLat = (minLat + maxLat) / 2;
    const Vec3 s = toProjected(Vec3(cLon, minLat, 0)), n = toProjected(Vec3(cLon, maxLat, 0));
    const Vec3 w = toProjected(Vec3(minLon, cLat, 0)), e = toProjected(Vec3(maxLon, cLat, 0));
    const Vec3 centre = toGlobal(s + (n - s) / 2.0);
    const Foundation::Camera* cam = mComposite ? &mComposite->camera : nullptr;
    const double vertical = cam ? cam->fov : fieldOfView;
    const double horizontal = cam ? cam->getHorizontalFov() : fieldOfView;
    const double h1 = ((n - s).length() / 2) / std::tan(vertical * kPi / 360) + centre.z;
    const double h2 = ((e - w).length() / 2) / std::tan(horizontal * kPi / 360) + centre.z;
    const double height = std::min(std::max(std::max(h1, h2), minHeight), maxHeight);
    Json::Value flight(Json::objectValue);
    flight["latitude"] = centre.y;
    flight["longitude"] = centre.x;
    flight["height"] = height;
    flight["pitch"] = pitchMin / kDegree;
    flight["yaw"] = 0;
    flight["roll"] = 0;
    flight["use-jump-animation"] = jump;
    if (time > 0)
        flight["time"] = time;
    Json::Value ignored;
    flyTo(flight, ignored);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool Map3DInputLayer::cmdSetGroundHeight(const Json::Value& params, Json::Value& result)
{
    double height = 0;
    if (!json_Real(result, params, kOwner, "setGroundHeight", "ground-height", height))
        return false;
    int32_t time = 500;
    json_Int_Opt(result, params, kOwner, "setGroundHeight", "time", time);
    animateGroundHeight(height, time);
    groundFixed = true;
    return true;
}

bool Map3DInputLayer::cmdStartRotateAround(const Json::Value& params, Json::Value&)
{
    const double time = readWithDefault(params, "time", 1000);
    const double rotation = readWithDefault(params, "rotation", 360);
    if (!mComposite || !std::isfinite(time) || !std::isfinite(rotation))
        return false;
    Animation::Manager& manager = Animation::Manager::instance();
    manager.stopGroup(animationGroup);
    manager.add(time > 0 ? static_cast<int64_t>(std::min(time, 4294967295.0)) : 0,
                Animation::LinearInterpolator<double>::create(mComposite->getId(), heading,
                                                              heading + rotation * kDegree, flightAngles.x),
                rotateGroup);
    return true;
}

bool Map3DInputLayer::cmdGetPositionForScreenCoordinate(const Json::Value& params, Json::Value& result)
{
    const char* c = "getPositionForScreenCoordinate";
    double x = 0, y = 0;
    if (!json_Real(result, params, kOwner, c, "x", x) || !json_Real(result, params, kOwner, c, "y", y))
        return false;
    bool onlyVisible = true;
    json_Bool_Opt(result, params, kOwner, c, "only-visible", onlyVisible);
    std::string projection;
    json_String_Opt(result, params, kOwner, c, "projection", projection);
    Vec3 hit, normal;
    double hitDistance = 0;
    if (!pickGround(x, y, onlyVisible, hit, normal, hitDistance, static_cast<uint32_t>(samplerMask)))
        return false;
    const Vec3 n = normal.normalized();
    Vec3 p = hit + n * 0.1;
    const Vec3 g = toGlobal(p);
    if (!projection.empty()) {
        // Through longitude and latitude into the named system; a name that
        // cannot be found or made keeps the composite's coordinates.
        if (Tarv::IProjection* named = Convertion::getProjection(projection, true)) {
            double q[3] = {g.x, g.y, g.z};
            if (named->fromGlobal(q, true, 1))
                p = Vec3(q[0], q[1], q[2]);
        }
    }
    Tarv::resultMember(result, "x") = p.x;
    Tarv::resultMember(result, "y") = p.y;
    Tarv::resultMember(result, "z") = p.z;
    Tarv::resultMember(result, "longitude") = g.x;
    Tarv::resultMember(result, "latitude") = g.y;
    Tarv::resultMember(result, "height") = std::max(g.z, 0.0);
    Tarv::resultMember(result, "nx") = n.x;
    Tarv::resultMember(result, "ny") = n.y;
    Tarv::resultMember(result, "nz") = n.z;
    Tarv::resultMember(result, "distance") = hitDistance;
    return true;
}

bool Map3DInputLayer::cmdGetScreenCoordinateForPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "getScreenCoordinateForPosition";
    Vec3 point;
    if (Tarv::findMember(params, "longitude") && Tarv::findMember(params, "latitude")) {
        if (!json_Real(result, params, kOwner, c, "longitude", point.x) ||
            !json_Real(result, params, kOwner, c, "latitude", point.y))
            return false;
        json_Real_Opt(result, params, kOwner, c, "height", point.z);
        point = toProjected(point);
    } else {
        if (!json_Real(result, params, kOwner, c, "x", point.x) || !json_Real(result, params, kOwner, c, "y", point.y))
            return false;
        json_Real_Opt(result, params, kOwner, c, "z", point.z);
    }
    screenCoordinate(point, result);
    return true;
}

bool Map3DInputLayer::cmdSetAnimation(const Json::Value& params, Json::Value& result)
{
    const char* c = "setAnimation";
    bool relative = false, fromCurrent = true;
    json_Bool_Opt(result, params, kOwner, c, "relative-coords", relative);
    json_Bool_Opt(result, params, kOwner, c, "from-current", fromCurrent);
    uint32_t time = 5000;
    json_UInt_Opt(result, params, kOwner, c, "time", time);
    const Vec3 currentPosition(targetGeo.x, targetGeo.y, distance);
    const Vec3 currentAngles(heading, pitch, roll);
    const Vec3 positionOffset = relative ? currentPosition : Vec3();
    const Vec3 angleOffset = relative ? currentAngles : Vec3();
    std::vector<Vec3> positions, angles;
    if (fromCurrent) {
        positions.push_back(currentPosition);
        angles.push_back(currentAngles);
    }
    const Json::Value* points = Tarv::findMember(params, "points");
    const bool hasPoints = points && points->isArray();
    if (hasPoints)
        for (const Json::Value& p : *points)
            positions.push_back(Vec3(number(p, "longitude"), number(p, "latitude"), number(p, "height")) +
                                positionOffset);
    const Json::Value* orientation = Tarv::findMember(params, "orientation");
    const bool hasOrientation = orientation && orientation->isArray();
    if (hasOrientation)
        for (const Json::Value& o : *orientation)
            angles.push_back(Vec3(number(o, "yaw"), number(o, "pitch"), number(o, "roll")) * kDegree + angleOffset);
    for (const Vec3& v : positions)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return false;
    Animation::Manager& manager = Animation::Manager::instance();
    manager.stopGroup(pathGroup);
    const int32_t owner = mComposite ? mComposite->getId() : 0;
    auto animate = [&](const std::vector<Vec3>& list, Vec3& variable) {
        if (list.size() == 2)
            manager.add(time, Animation::LinearInterpolator<Vec3>::create(owner, list[0], list[1], variable),
                        pathGroup);
        else
            manager.add(time, Animation::SplineInterpolator<Vec3>::create(owner, list, variable, 4, false),
                        pathGroup);
    };
    auto setNow = [&]() {
        setCamera(pathTarget.x, pathTarget.y, pathTarget.z, pathAngles.x, pathAngles.y, pathAngles.z);
    };
    if (time >= 10 && mComposite) {
        bool applyNow = false;
        if (hasPoints && !positions.empty()) {
            if (positions.size() == 1) {
                pathTarget = positions[0];
                applyNow = true;
            } else {
                animate(positions, pathTarget);
            }
        } else {
            // Without points (or an empty list) the path stays where it is.
            pathTarget = currentPosition;
            applyNow = true;
        }
        if ((hasOrientation || fromCurrent) && !angles.empty()) {
            if (angles.size() == 1) {
                pathAngles = angles[0];
                setNow();
            } else {
                animate(angles, pathAngles);
                if (applyNow)
                    setNow();
            }
        } else {
            pathAngles = currentAngles;
            setNow();
        }
    } else {
        pathTarget = positions.empty() ? currentPosition : positions.back();
        pathAngles = angles.empty() ? currentAngles : angles.back();
        setNow();
    }
    return true;
}

} // namespace Map3D
