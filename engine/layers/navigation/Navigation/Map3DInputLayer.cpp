#include "Navigation/Map3DInputLayer.h"

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "LayerBase/HeightSampling.h"
#include "Tarv/JsonReaders.h"

namespace Map3D {

using Map::rotateAbout;

namespace {

constexpr double kMap3DInputPi = 3.141592653589793;
constexpr double kMap3DInputDegree = kMap3DInputPi / 180;
constexpr double kEpsilonF = 1.1920928955078125e-7;
constexpr double kEarthA = 6378137.0;
constexpr double kEarthB = 6356752.314245;

int64_t now()
{
    return Foundation::Clock::startMilliseconds;
}

Vec3 referenceFor(const Vec3& up)
{
    return (up - Vec3(0, 0, 1)).length() < kEpsilonF ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
}

double clampTo(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

} // namespace

// --- free helpers ---

bool intersectEllipsoid(const Vec3& o, const Vec3& d, Vec3& hit)
{
    const double a2 = kEarthA * kEarthA, b2 = kEarthB * kEarthB;
    const double A = (d.x * d.x + d.y * d.y) * b2 + d.z * d.z * a2;
    const double B = (d.x * o.x + d.y * o.y) * b2 + d.z * o.z * a2;
    const double C = (o.x * o.x + o.y * o.y - a2) * b2 + o.z * o.z * a2;
    const double discriminant = B * B - A * C;
    if (A == 0 || discriminant < 0)
        return false;
    const double t = -(B + std::sqrt(discriminant)) / A;
    if (!(t > 0))
        return false;
    hit = o + d * t;
    return true;
}

double initialBearing(double lat1, double lon1, double lat2, double lon2)
{
    const double p1 = lat1 * kMap3DInputDegree, p2 = lat2 * kMap3DInputDegree, dl = (lon2 - lon1) * kMap3DInputDegree;
    return std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
}

void visibleBoxAround(double latitude, double longitude, double d, double out[4])
{
    const double phi = latitude * kMap3DInputDegree;
    const double a2 = 40680631590769.0, b2 = 40408299984659.16;
    const double c = std::cos(phi), s = std::sin(phi);
    const double R = std::sqrt(((a2 * c) * (a2 * c) + (b2 * s) * (b2 * s)) /
                               ((kEarthA * c) * (kEarthA * c) + (kEarthB * s) * (kEarthB * s)));
    const double dLat = d / R / kMap3DInputDegree;
    const double dLon = d / (R * c) / kMap3DInputDegree;
    out[0] = latitude - dLat;
    out[1] = latitude + dLat;
    out[2] = longitude - dLon;
    out[3] = longitude + dLon;
    if (!(out[0] >= -90))
        out[0] = -90;
    if (out[1] > 90)
        out[1] = 90;
    if (!(out[2] >= -180))
        out[2] = -180;
    if (out[3] > 180)
        out[3] = 180;
}

void directionToAngles(const Vec3& direction, const Vec3& up, double& headingOut, double& pitchOut)
{
    const Vec3 u = up.normalized();
    const Vec3 d = direction.normalized();
    pitchOut = std::acos(clampTo(-d.dot(u), -1.0, 1.0));
    const Vec3 west = u.cross(referenceFor(u)).normalized();
    const Vec3 north = west.cross(u).normalized();
    const Vec3 horizontal = d - u * d.dot(u);
    // Straight down: the heading is not defined by the direction; north.
    headingOut = horizontal.length() < 1e-12 ? 0.0 : std::atan2(horizontal.dot(-west), horizontal.dot(north));
}

// --- animation events ---

Map3DInputLayer::AnimationEvents::AnimationEvents(Map3DInputLayer& owner, const char* started, const char* finished)
    : owner_(owner)
{
    started_["action"] = started;
    finished_["action"] = finished;
}

bool Map3DInputLayer::AnimationEvents::countUp()
{
    if (state_.fetch_add(1) == 0) {
        owner_.send(started_);
        return true;
    }
    return false;
}

bool Map3DInputLayer::AnimationEvents::countDown()
{
    const int32_t left = state_.fetch_sub(1) - 1;
    if (left == 0) {
        owner_.send(finished_);
        return true;
    }
    if (left < 0)
        state_.store(0);
    return false;
}

// --- the layer ---

Map3DInputLayer::Map3DInputLayer(int32_t id)
    : BaseMapInputLayer(id),
      lastUpdate(now()),
      animationEvents(*this, "animationStarted", "animationFinished"),
      panEvents(*this, "panStarted", "panFinished"),
      groundEvents(*this, "groundStarted", "groundFinished"),
      pathEvents(*this, "splineStarted", "splineFinished")
{
    for (int64_t& t : eventTime)
        t = now();
}

Map3DInputLayer::~Map3DInputLayer()
{
    stopFlights();
    Animation::Manager& manager = Animation::Manager::instance();
    for (const auto& group : {groundGroup, pathGroup})
        if (group)
            manager.stopGroup(group);
}

Tarv::IBaseLayer* Map3DInputLayer::create(int32_t id)
{
    return new Map3DInputLayer(id);
}

bool Map3DInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    bool found = false;
    const bool ok = dispatchOwn<Map3DInputLayer>(commands_, name, params, replies, found);
    return found ? ok : BaseMapInputLayer::executeCommand(name, params, replies);
}

void Map3DInputLayer::registerCommands()
{
    BaseMapInputLayer::registerCommands();
    commands_["setPosition"] = &Map3DInputLayer::cmdSetPosition;
    commands_["getPosition"] = &Map3DInputLayer::cmdGetPosition;
    commands_["getDisplayBoundingBox"] = &Map3DInputLayer::cmdGetDisplayBoundingBox;
    commands_["startRotateAround"] = &Map3DInputLayer::cmdStartRotateAround;
    commands_["getPositionForScreenCoordinate"] = &Map3DInputLayer::cmdGetPositionForScreenCoordinate;
    commands_["setDisplayBoundingBox"] = &Map3DInputLayer::cmdSetDisplayBoundingBox;
    commands_["configure"] = &Map3DInputLayer::cmdConfigure;
    commands_["setGroundHeight"] = &Map3DInputLayer::cmdSetGroundHeight;
    commands_["getScreenCoordinateForPosition"] = &Map3DInputLayer::cmdGetScreenCoordinateForPosition;
    commands_["setAnimation"] = &Map3DInputLayer::cmdSetAnimation;
    animationGroup = Animation::Group::create();
    rotateGroup = Animation::Group::create();
    groundGroup = Animation::Group::create();
    pathGroup = Animation::Group::create();
    setCamera(0, 0, 3e7, 0, 0, 0);
    std::fill(std::begin(seenSincePress), std::end(seenSincePress), false);
    samplerMask = 3;
    bestSamplePriority = 0;
}

void Map3DInputLayer::release()
{
    Animation::Manager& manager = Animation::Manager::instance();
    if (animationGroup)
        manager.stopGroup(animationGroup);
    if (groundGroup)
        manager.stopGroup(groundGroup);
}

void Map3DInputLayer::send(const Json::Value& event)
{
    if (mComposite)
        mComposite->sendCallback(event);
}

Foundation::Camera* Map3DInputLayer::camera() const
{
    return mComposite ? &mComposite->camera : nullptr;
}

double Map3DInputLayer::cameraTargetDistance() const
{
    const Foundation::Camera* c = camera();
    return c ? (c->eye - c->target).length() : distance;
}

void Map3DInputLayer::stopFlights()
{
    Animation::Manager& manager = Animation::Manager::instance();
    if (animationGroup)
        manager.stopGroup(animationGroup);
    if (rotateGroup)
        manager.stopGroup(rotateGroup);
}

// --- camera model ---

void Map3DInputLayer::setCamera(double longitude, double latitude, double d, double h, double p, double r)
{
    targetGeo = Vec3(longitude, latitude, groundHeight);
    clampToDisplayBox(targetGeo);
    target = toProjected(targetGeo);
    distance = d;
    const Vec3 n = upVectorAt(target);
    leftAxis = n.cross(referenceFor(n)).normalized();
    cameraUp = leftAxis.cross(n).normalized();
    forwardAxis = cameraUp;
    headingLeftAxis = leftAxis;
    eye = target + n * d;
    heading = pitch = roll = 0;
    rotate(h, p, r);
    if (mComposite)
        mComposite->markDirty();
    groundPending = true;
}

void Map3DInputLayer::rotate(double dh, double dp, double dr)
{
    const Vec3 n = upVectorAt(target);
    heading = std::fmod((heading + dh) / (2 * kMap3DInputPi), 1.0) * 2 * kMap3DInputPi;
    if (pitch + dp > pitchMax)
        dp = pitchMax - pitch;
    else if (!(pitch + dp >= pitchMin))
        dp = pitchMin - pitch;
    const Vec3 pitchAxis = leftAxis;
    pitch += dp;
    if (roll + dr > rollMax)
        dr = rollMax - roll;
    else if (!(roll + dr >= rollMin))
        dr = rollMin - roll;
    roll += dr;
    // Roll first, then pitch, then heading.
    auto turn = [&](const Vec3& v) {
        return rotateAbout(rotateAbout(rotateAbout(v, Vec3(1, 0, 0), -dr), pitchAxis, -dp), n, -dh);
    };
    eye = target + turn(eye - target);
    leftAxis = turn(leftAxis);
    headingLeftAxis = rotateAbout(headingLeftAxis, n, -dh);
    updateFrame();
}

void Map3DInputLayer::updateFrame()
{
    const Vec3 ne = upVectorAt(eye);
    forwardAxis = headingLeftAxis.cross(ne);
    cameraUp = leftAxis.cross((eye - target).normalized()).normalized();
}

double Map3DInputLayer::panAngle() const
{
    const Vec3 u = camera() ? camera()->up : cameraUp;
    return std::atan2(u.y, u.x) - kMap3DInputPi / 2;
}

void Map3DInputLayer::pan(double a, double b)
{
    if (isGeocentric()) {
        const double rho = target.length();
        if (rho > 0) {
            // Turned about the forward axis, then the left axis: both along the surface.
            auto turn = [&](const Vec3& v) {
                return rotateAbout(rotateAbout(v, headingLeftAxis, b / rho), forwardAxis, a / rho);
            };
            leftAxis = turn(leftAxis);
            const Vec3 newHeadingLeft = turn(headingLeftAxis);
            eye = turn(eye);
            target = turn(target);
            headingLeftAxis = newHeadingLeft;
        }
    } else {
        const Vec3 offset = rotateAbout(Vec3(a, b, 0), upVectorAt(target), panAngle());
        eye = eye + offset;
        target = target + offset;
    }
    updateFrame();
}

void Map3DInputLayer::clampToDisplayBox(Vec3& geo)
{
    if (geo.x >= displayBox[0] && geo.x <= displayBox[2] && geo.y >= displayBox[1] && geo.y <= displayBox[3])
        return;
    geo.x = clampTo(geo.x, displayBox[0], displayBox[2]);
    geo.y = clampTo(geo.y, displayBox[1], displayBox[3]);
    const double speed = std::hypot(velocity[0], velocity[1]);
    if (speed != 0) {
        Vec3 v = toProjected(geo) - target;
        v = rotateAbout(v, upVectorAt(target), -panAngle());
        const double length = std::hypot(v.x, v.y);
        if (length > 0) {
            velocity[0] = v.x / length * speed * 0.4;
            velocity[1] = v.y / length * speed * 0.4;
        }
    }
}

// --- input ---

bool Map3DInputLayer::handleInput(const Tarv::LayerInputEvent& e)
{
    if (!isVisible())
        return false;
    bool result = false;
    const int32_t kind = e.kind;
    const int64_t t = now();
    if (kind >= 0 && kind <= 8 && !seenSincePress[kind]) {
        seenSincePress[kind] = true;
        if (t != eventTime[kind]) {
            eventDelta[kind] = t - eventTime[kind];
            eventTime[kind] = t;
        }
        stopFlights();
        animating = false;
        bestSamplePriority = 0;
        autoGround = false;
        groundFixed = false;
        result = true;
    }
    const double dx = Map::eventDx(e), dy = Map::eventDy(e);
    switch (kind) {
    case Map::Drag:
        if (dx != 0 || dy != 0) {
            const double k = (camera() ? (camera()->eye - target).length() : distance);
            pendingPan[0] += dx * k;
            pendingPan[1] += dy * k;
            dragAccum[0] += dx * k;
            dragAccum[1] += dy * k;
            pending |= 1;
            groundPending = true;
        }
        return true;
    case Map::PinchZoom: {
        const double f = Map::eventValue(e);
        if (!(f > 0) || !std::isfinite(f))
            return true;
        const double k = cameraTargetDistance();
        const Foundation::Camera* c = camera();
        const double vx = c ? static_cast<int32_t>(c->viewportX) : 0, vy = c ? static_cast<int32_t>(c->viewportY) : 0;
        const double w = c ? static_cast<int32_t>(c->viewportWidth) : 0, h = c ? static_cast<int32_t>(c->viewportHeight) : 0;
        const double px = e.x - vx - w * 0.5, py = e.y - vy - h * 0.5;
        const double m = std::min(f - 1, 1.0);
        pan(px * k * m, py * k * m);
        distance = clampTo(distance / f, minHeight, maxHeight);
        pending |= 2;
        groundPending = true;
        return true;
    }
    case Map::Rotation:
        pendingHeading -= Map::eventValue(e) * yawInputFactor;
        pending |= 4;
        return true;
    case Map::TurnDrag:
        pendingHeading -= static_cast<float>(dx * 0.017453292) * yawInputFactor;
        pendingPitch += static_cast<float>(dy * 0.017453292) * pitchInputFactor;
        pending |= 4;
        return true;
    case Map::GestureEnd:
        if (seenSincePress[Map::Drag]) {
            const double window = static_cast<double>(t - eventTime[Map::Drag]) * 0.001;
            if (window > 0.01 && window < 0.2) {
                velocity[0] = dragAccum[0] * (0.5 / window);
                velocity[1] = dragAccum[1] * (0.5 / window);
            }
        }
        if (!(std::hypot(velocity[0], velocity[1]) > 0.01))
            endPan();
        groundPending = true;
        return true;
    case Map::GestureStart:
        std::fill(std::begin(seenSincePress), std::end(seenSincePress), false);
        dragAccum[0] = dragAccum[1] = 0;
        velocity[0] = velocity[1] = 0;
        if (!coasting && panEvents.countUp())
            reportCameraPosition();
        coasting = false;
        groundPending = true;
        return true;
    case Map::DoubleTap:
        if (!doubleTapZoom)
            return result;
        {
            Vec3 hit, normal;
            double hitDistance = 0;
            if (pickGround(e.x, e.y, true, hit, normal, hitDistance, static_cast<uint32_t>(samplerMask))) {
                const Vec3 g = toGlobal(hit);
                Json::Value params(Json::objectValue);
                params["latitude"] = g.y;
                params["longitude"] = g.x;
                params["height"] = clampTo(distance / doubleTapFactor, minHeight, maxHeight);
                params["use-jump-animation"] = false;
                params["time"] = doubleTapTime;
                Json::Value ignored;
                flyTo(params, ignored);
            }
        }
        return true;
    default:
        return result;
    }
}

void Map3DInputLayer::endPan()
{
    if (panEvents.countDown())
        reportCameraPosition();
    groundPending = true;
}

// --- frame ---

void Map3DInputLayer::update(const Tarv::LayerUpdateArgs&)
{
    Foundation::Camera* cam = camera();
    if (!cam)
        return;
    bool report = pending != 0;
    struct Watch {
        std::shared_ptr<Animation::Group>& group;
        AnimationEvents& events;
    };
    for (Watch w : {Watch{animationGroup, animationEvents}, Watch{rotateGroup, animationEvents},
                    Watch{groundGroup, groundEvents}, Watch{pathGroup, pathEvents}})
        if (w.group && w.group->added != 0)
            report = w.events.countUp() || report;
    if (pathGroup->state & 1)
        setCamera(pathTarget.x, pathTarget.y, pathTarget.z, pathAngles.x, pathAngles.y, pathAngles.z);
    if (animationGroup->state & 1) {
        if (jumpAngles.length() > 0)
            flightAngles = jumpAngles;
        bestSamplePriority = 0;
        setCamera(flightTarget.x, flightTarget.y, flightTarget.z, flightAngles.x, flightAngles.y, flightAngles.z);
    }
    if (rotateGroup->state & 1) {
        pendingHeading += flightAngles.x - heading;
        pending |= 4;
    }
    if (rotateGroup->state & 2)
        report = animationEvents.countDown() || report;
    if (animationGroup->state & 2) {
        groundPending = true;
        animating = false;
        bestSamplePriority = 0;
        report = animationEvents.countDown() || report;
    }
    if (pathGroup->state & 2)
        report = pathEvents.countDown() || report;
    if (groundGroup->state & 2) {
        groundAnimating = false;
        report = groundEvents.countDown() || report;
    }
    if (report)
        reportCameraPosition();
    for (const auto& group : {animationGroup, rotateGroup, groundGroup, pathGroup}) {
        group->state = 0;
        group->added = 0;
    }
    const int64_t t = now();
    if (t != lastUpdate) {
        frameDelta = t - lastUpdate;
        lastUpdate = t;
    }
    applyPendingInput();
    applyToCamera(*cam);
}

void Map3DInputLayer::applyPendingInput()
{
    if (pending & 2)
        eye = eye == target ? target : target + (eye - target).normalized() * distance;
    if (pending & 1) {
        pan(pendingPan[0], pendingPan[1]);
        pendingPan[0] = pendingPan[1] = 0;
    }
    if (pending & 4) {
        rotate(pendingHeading, pendingPitch, 0);
        pendingHeading = pendingPitch = 0;
    }
    const double speed = std::hypot(velocity[0], velocity[1]);
    if (speed > 0.01) {
        coasting = true;
        const double dt = clampTo(static_cast<double>(frameDelta) * 0.001, 0.0001, 1.0);
        const double step[2] = {velocity[0] * dt * 1.5, velocity[1] * dt * 1.5};
        velocity[0] -= step[0] * 1.5;
        velocity[1] -= step[1] * 1.5;
        const double k = camera() ? (camera()->eye - target).length() : distance;
        const double newSpeed = std::hypot(velocity[0], velocity[1]);
        if (newSpeed > speed || newSpeed < k * 0.25)
            velocity[0] = velocity[1] = 0;
        pan(step[0], step[1]);
        if (mComposite)
            mComposite->markDirty();
    } else if (coasting) {
        velocity[0] = velocity[1] = 0;
        endPan();
        coasting = false;
    }
    pending = 0;
}

bool Map3DInputLayer::hasHeightServices() const
{
    Compositing::HeightSamplingRegistry* registry = heightSampling();
    return registry && registry->hasServices();
}

bool Map3DInputLayer::sampleRay(const Vec3& origin, const Vec3& direction, uint32_t mask, bool onlyVisible, Vec3& hit,
                                Vec3& normal, int32_t* priority)
{
    Compositing::HeightSamplingRegistry* registry = heightSampling();
    if (!registry)
        return false;
    double position[3] = {0, 0, 0}, n[3] = {0, 0, 1};
    Services::HeightSampleResult result;
    result.position = position;
    result.normal = n;
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    if (!registry->intersectRay(o, d, result, mask, onlyVisible))
        return false;
    hit = Vec3(position[0], position[1], position[2]);
    normal = Vec3(n[0], n[1], n[2]);
    if (priority)
        *priority = result.level;
    return true;
}

bool Map3DInputLayer::samplePoint(const Vec3& point, uint32_t mask, bool onlyVisible, Vec3& hit, int32_t& priority)
{
    Compositing::HeightSamplingRegistry* registry = heightSampling();
    if (!registry)
        return false;
    double position[3] = {0, 0, 0}, n[3] = {0, 0, 1};
    Services::HeightSampleResult result;
    result.position = position;
    result.normal = n;
    const double p[3] = {point.x, point.y, point.z};
    if (!registry->sampleHeight(p, result, mask, onlyVisible))
        return false;
    hit = Vec3(position[0], position[1], position[2]);
    priority = result.level;
    return true;
}

void Map3DInputLayer::snapToGround()
{
    targetGeo = toGlobal(target);
    Vec3 offset = target - eye;
    if ((groundPending || autoGround) && !groundAnimating && !animating && !groundFixed && hasHeightServices()) {
        bool done = false;
        if (!followGround && !autoGround) {
            Vec3 hit, normal;
            if (sampleRay(eye, offset, static_cast<uint32_t>(samplerMask), true, hit, normal) &&
                normal.dot(offset) < 0) {
                const double hg = toGlobal(hit).z;
                if (hg > heightOffset) {
                    target = hit;
                    targetGeo = toGlobal(hit);
                    animateGroundHeight(hg + heightOffset, 0);
                    offset = target - eye;
                    distance = offset.length();
                    const double limited = clampTo(distance, minHeight, maxHeight);
                    if (limited != distance && distance > 0) {
                        offset = offset * (limited / distance);
                        distance = limited;
                    }
                    done = true;
                }
            }
        }
        if (!done) {
            const Vec3 s = toProjected(Vec3(targetGeo.x, targetGeo.y, 0));
            Vec3 hit;
            int32_t priority = 0;
            if (samplePoint(s, static_cast<uint32_t>(samplerMask), true, hit, priority) &&
                static_cast<uint32_t>(priority) >= static_cast<uint32_t>(bestSamplePriority)) {
                bestSamplePriority = priority;
                double g = heightOffset;
                if (hit.length() >= s.length())
                    g = (hit - s).length() + heightOffset;
                animateGroundHeight(g, static_cast<int64_t>(std::min(std::fabs(g - groundHeight) * 20, 500.0)));
            }
        }
    }
    if (!isGeocentric() && mComposite && mComposite->hasProjection())
        clampToDisplayBox(targetGeo);
    targetGeo.z = groundHeight;
    target = toProjected(targetGeo);
    eye = target - offset;
}

void Map3DInputLayer::animateGroundHeight(double height, int64_t ms)
{
    Animation::Manager& manager = Animation::Manager::instance();
    if (groundGroup)
        manager.stopGroup(groundGroup);
    groundAnimating = false;
    if (height != groundHeight) {
        if (ms <= 0 || !groundGroup || !mComposite) {
            groundHeight = height;
        } else {
            manager.add(ms, Animation::SinInterpolator<double>::create(mComposite->getId(), groundHeight, height,
                                                                     groundHeight),
                        groundGroup);
            groundAnimating = true;
        }
    }
    groundPending = false;
}

void Map3DInputLayer::applyToCamera(Foundation::Camera& cam)
{
    snapToGround();
    cam.lookAt(eye, target, cameraUp);
    const double e = toGlobal(eye).z;
    double above = e - groundHeight;
    if (!groundFixed) {
        Vec3 hit;
        int32_t priority = 0;
        if (samplePoint(cam.target, 1, true, hit, priority))
            above = e - toGlobal(hit).z;
    }
    double farPlane = std::max(16 * above, 10000.0);
    if (isGeocentric() && e > 0)
        farPlane = std::sqrt((e + kEarthA) * (e + kEarthA) - kEarthA * kEarthA);
    if (orthographic) {
        const double s = std::tan(fieldOfView * kMap3DInputPi / 360) * distance;
        cam.setOrthographic(-s * cam.aspect, s * cam.aspect, -s, s, orthoNear, farPlane);
    } else {
        const double nearPlane = fixedNearPlane > 0 ? fixedNearPlane : std::max(above * 0.125, 1.0);
        cam.setPerspective(fieldOfView, nearPlane, farPlane);
    }
    cam.update();
    if (animating || groundAnimating || velocity[0] != 0 || velocity[1] != 0)
        return;
    if ((target - lastReported.target).length() > 0.2 * distance ||
        std::fabs(lastReported.distance - distance) > 0.1 * distance ||
        std::fabs(lastReported.heading - heading) > 0.2 || std::fabs(lastReported.pitch - pitch) > 0.2)
        reportCameraPosition();
}

void Map3DInputLayer::reportCameraPosition()
{
    buildCameraEvent();
    lastReported.target = target;
    lastReported.distance = distance;
    lastReported.heading = heading;
    lastReported.pitch = pitch;
    lastReported.roll = roll;
    send(cameraEvent);
}

void Map3DInputLayer::buildCameraEvent()
{
    cameraEvent = Json::Value(Json::objectValue);
    cameraEvent["action"] = "cameraPositionChange";
    Json::Value& options = cameraEvent["options"];
    options["longitude"] = targetGeo.x;
    options["latitude"] = targetGeo.y;
    options["height"] = distance;
    options["yaw"] = heading / kMap3DInputDegree;
    options["pitch"] = pitch / kMap3DInputDegree;
    options["roll"] = roll / kMap3DInputDegree;
    options["target-zoom"] = cameraTargetDistance();
    double box[4];  // min lat, max lat, min lon, max lon
    bool corners = false;
    const Foundation::Camera* cam = camera();
    if (cam && pitch < 0.5235987755982988 && distance < kEarthA) {
        const double w = static_cast<int32_t>(cam->viewportWidth), h = static_cast<int32_t>(cam->viewportHeight);
        const double points[4][2] = {{0, h}, {w, h}, {0, 0}, {w, 0}};
        corners = true;
        box[0] = box[2] = std::numeric_limits<double>::max();
        box[1] = box[3] = -std::numeric_limits<double>::max();
        for (const auto& p : points) {
            Vec3 hit, normal;
            double d = 0;
            if (!pickGround(p[0], p[1], false, hit, normal, d, static_cast<uint32_t>(samplerMask))) {
                corners = false;
                break;
            }
            const Vec3 g = toGlobal(hit);
            box[0] = std::min(box[0], g.y);
            box[1] = std::max(box[1], g.y);
            box[2] = std::min(box[2], g.x);
            box[3] = std::max(box[3], g.x);
        }
    }
    if (!corners)
        visibleBoxAround(targetGeo.y, targetGeo.x, std::min(distance, kEarthA), box);
    options["aabb-min-latitude"] = box[0];
    options["aabb-max-latitude"] = box[1];
    options["aabb-min-longitude"] = box[2];
    options["aabb-max-longitude"] = box[3];
}

bool Map3DInputLayer::pickGround(double x, double y, bool onlyVisible, Vec3& hit, Vec3& normal, double& hitDistance,
                                 uint32_t mask)
{
    const Foundation::Camera* cam = camera();
    if (!cam || !hasHeightServices())
        return false;
    Vec3 p(x, y, 0.9);
    if (!cam->unproject(p))
        return false;
    const Vec3 d = (p - cam->eye).normalized();
    if (!sampleRay(cam->eye, d, mask, onlyVisible, hit, normal))
        return false;
    hitDistance = (hit - cam->eye).length();
    return true;
}

void Map3DInputLayer::adoptCamera(const Foundation::Camera& cam)
{
    std::fill(std::begin(seenSincePress), std::end(seenSincePress), false);
    stopFlights();
    animating = false;
    const Vec3 e = cam.eye, t = cam.target;
    Vec3 d = (t - e).normalized();
    const Vec3 n = upVectorAt(t);
    double h = 0, p = 0;
    directionToAngles(d, n, h, p);
    if (p < pitchMin || p > pitchMax) {
        p = clampTo(p, pitchMin, pitchMax);
        Vec3 up;
        orientationFromAngles(n, h, p, up, d);
    }
    Vec3 g, normal;
    if (!sampleRay(e, d, 3, true, g, normal)) {
        Vec3 hit;
        if (isGeocentric() && intersectEllipsoid(e, d, hit)) {
            g = hit;
            groundHeight = 0;
        } else if (!isGeocentric() && std::fabs(d.z) >= 9.99999993922529e-9 && -e.z / d.z >= 0) {
            g = e + d * (-e.z / d.z);
            groundHeight = 0;
        } else {
            g = t;
            groundHeight = std::max(groundHeight, toGlobal(t).z);
        }
    }
    const Vec3 geo = toGlobal(g);
    setCamera(geo.x, geo.y, (e - g).length(), h, p, roll);
}

void Map3DInputLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection*)
{
    // The target was converted with the projection in place before the change.
    const Vec3 g = targetGeo;
    setCamera(g.x, g.y, distance, heading, pitch, roll);
}

} // namespace Map3D
