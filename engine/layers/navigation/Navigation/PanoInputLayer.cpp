#include "Navigation/PanoInputLayer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "LayerBase/HeightSampling.h"
#include "Navigation/Interpolators.h"
#include "Navigation/PanoAngles.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Pano {

namespace {

const char* const kPanoInputOwner = "PanoInputLayer";
constexpr double kPanoInputPi = 3.141592653589793;
constexpr double kPanoInputDegree = kPanoInputPi / 180;

// Great-circle distance (haversine, radius 6371000) of two global points.
double panoGreatCircle(const Vec3& a, const Vec3& b)
{
    const double la1 = a.y * kPanoInputDegree, la2 = b.y * kPanoInputDegree;
    const double dLat = la2 - la1, dLon = (b.x - a.x) * kPanoInputDegree;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(la1) * std::cos(la2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * 6371000 * std::asin(std::min(1.0, std::sqrt(h)));
}

bool panoNumber(const Json::Value& params, const char* key, double& out)
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || !v->isNumeric())
        return false;
    out = v->asDouble();
    return std::isfinite(out);
}

} // namespace

PanoInputLayer::PanoInputLayer(int32_t id) : BaseMapInputLayer(id)
{
    pan.deceleration = 5000;
    event_ = Json::Value(Json::objectValue);
}

PanoInputLayer::~PanoInputLayer()
{
    auto& manager = Animation::Manager::instance();
    if (moveGroup)
        manager.stopGroup(moveGroup);
    if (spinGroup)
        manager.stopGroup(spinGroup);
    manager.cancelTarget(&animatedGlobal);
    manager.cancelTarget(&animatedYaw);
    manager.cancelTarget(&animatedPitch);
    manager.cancelTarget(&animatedZoom);
}

Tarv::IBaseLayer* PanoInputLayer::create(int32_t id)
{
    return new PanoInputLayer(id);
}

double PanoInputLayer::yawDegrees() const
{
    return pan.position[0] / kPanoInputDegree;
}

double PanoInputLayer::pitchDegrees() const
{
    return pan.position[1] / kPanoInputDegree;
}

bool PanoInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<PanoInputLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void PanoInputLayer::registerCommands()
{
    commands_["setPitch"] = &PanoInputLayer::cmdSetPitch;
    commands_["setYaw"] = &PanoInputLayer::cmdSetYaw;
    commands_["setPosition"] = &PanoInputLayer::cmdSetPosition;
    commands_["getPosition"] = &PanoInputLayer::cmdGetPosition;
    commands_["startRotateAround"] = &PanoInputLayer::cmdStartRotateAround;
    commands_["getScreenCoordinateForPosition"] = &PanoInputLayer::cmdGetScreenCoordinateForPosition;
    commands_["getPositionForScreenCoordinate"] = &PanoInputLayer::cmdGetPositionForScreenCoordinate;
    commands_["setUtmZone"] = &PanoInputLayer::cmdSetUtmZone;
    commands_["setRotationOffset"] = &PanoInputLayer::cmdSetRotationOffset;
    commands_["setRotationMatrix"] = &PanoInputLayer::cmdSetRotationMatrix;
    commands_["configure"] = &PanoInputLayer::cmdConfigure;
    moveGroup = Animation::Group::create();
    spinGroup = Animation::Group::create();
    zoom = 60;
    minPitch = 10 * kPanoInputDegree;
    maxPitch = 170 * kPanoInputDegree;
    minZoom = 5;
    maxZoom = 90;
    clipDistance = 5000;
    fixedNearPlane = -1;
    yaw() = 0;
    pitch() = kPanoInputPi / 2;
    eye = Vec3(0, 0, 0);
    orientationFromAngles(upVectorAt(eye), yaw(), pitch(), cameraUp, lookTarget);
    lookTarget = eye + lookTarget;
}

void PanoInputLayer::release()
{
    auto& manager = Animation::Manager::instance();
    if (moveGroup)
        manager.stopGroup(moveGroup);
    if (spinGroup)
        manager.stopGroup(spinGroup);
}

// --- input and update ------------------------------------------------------

bool PanoInputLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    if (!isVisible())
        return false;
    const double width = mComposite ? static_cast<double>(static_cast<int32_t>(mComposite->camera.viewportWidth)) : 0;
    switch (event.kind) {
    case Map::Drag:
        if (width > 0) {
            pan.drag(Map::eventDx(event), Map::eventDy(event), zoom * kPanoInputDegree / width);
            dragged = true;
        }
        break;
    case Map::PinchZoom:
        if (Map::eventValue(event) > 0)
            zoom /= Map::eventValue(event);
        break;
    case Map::GestureEnd:
        pan.release();
        break;
    case Map::GestureStart:
        pan.release();
        Animation::Manager::instance().cancelTarget(&animatedYaw);
        Animation::Manager::instance().cancelTarget(&animatedZoom);
        if (spinGroup)
            Animation::Manager::instance().stopGroup(spinGroup);
        break;
    default:
        break;
    }
    if (mComposite)
        mComposite->markDirty();
    return true;
}

void PanoInputLayer::applyAnimatedValues()
{
    eye = toProjected(animatedGlobal);
    if (!groundFixed)
        groundPending = true;
    zoom = animatedZoom;
    if (!dragged) {
        yaw() = animatedYaw;
        pitch() = animatedPitch;
    }
}

bool PanoInputLayer::sampleGround(const Vec3& point, double& height, int32_t& level)
{
    Compositing::HeightSamplingRegistry* registry = heightSampling();
    if (!registry)
        return false;
    double position[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
    Services::HeightSampleResult result;
    result.position = position;
    result.normal = normal;
    const double p[3] = {point.x, point.y, point.z};
    if (!registry->sampleHeight(p, result, 3, true))
        return false;
    height = toGlobal(Vec3(position[0], position[1], position[2])).z;
    level = result.level;
    return true;
}

void PanoInputLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!mComposite || !isVisible())
        return;
    if (moveGroup && (moveGroup->state & 1))
        applyAnimatedValues();
    if (moveGroup && (moveGroup->state & 2) && moveGroup->state != 0) {
        Json::Value finished(Json::objectValue);
        finished["action"] = "animationFinished";
        mComposite->sendCallback(finished);
        animating = false;
    }
    if (spinGroup && (spinGroup->state & 1))
        yaw() = animatedYaw;
    for (const auto& group : {moveGroup, spinGroup})
        if (group) {
            group->state = 0;
            group->added = 0;
        }
    const int64_t now = Foundation::Clock::startMilliseconds;
    frameInterval_ = lastUpdate_ == 0 ? 0 : now - lastUpdate_;
    lastUpdate_ = now;
    const double width = static_cast<double>(static_cast<int32_t>(mComposite->camera.viewportWidth));
    const double dt = std::min(1.0, std::max(0.0001, frameInterval_ / 1000.0));
    if (width > 0 && pan.step(dt, zoom * kPanoInputDegree / width))
        mComposite->markDirty();
    pitch() = std::min(maxPitch, std::max(minPitch, pitch()));
    zoom = std::min(maxZoom, std::max(minZoom, zoom));
    double yawDeg = yaw() / kPanoInputDegree;
    if (!std::isfinite(yawDeg))
        yawDeg = 0;
    yawDeg = std::fmod(yawDeg, 360.0);
    if (yawDeg < 0)
        yawDeg += 360;
    yaw() = yawDeg * kPanoInputDegree;
    Vec3 global = toGlobal(eye);
    if (groundPending && !animating) {
        double height = 0;
        int32_t level = 0;
        if (sampleGround(eye, height, level)) {
            groundHeight = height;
            if (level > 12) {
                global.z = heightAboveGround + groundHeight;
                eye = toProjected(global);
                groundPending = false;
            }
        }
    }
    if (!useRotationMatrix) {
        Vec3 view;
        orientationFromAngles(upVectorAt(eye), yaw(), pitch(), cameraUp, view);
        lookTarget = eye + view;
    }
    nearPlane = fixedNearPlane > 0 ? fixedNearPlane : std::max((global.z - groundHeight) * 0.0625, 1.0);
    if (isGeocentric() && global.z > 0) {
        const double r = global.z + 6378137.0;
        farPlane = std::sqrt(r * r - 6378137.0 * 6378137.0);
    } else {
        farPlane = std::max(global.z * 16, clipDistance);
    }
    Foundation::Camera& camera = mComposite->camera;
    camera.lookAt(eye, lookTarget, cameraUp);
    camera.setPerspective(zoom, nearPlane, farPlane);
    camera.update();
    sendCameraEvent();
}

void PanoInputLayer::sendCameraEvent()
{
    if (!positioned || pan.moving || pan.tracking)
        return;
    if (yaw() == lastYaw_ && pitch() == lastPitch_ && eye.x == lastEyeX_ && eye.y == lastEyeY_ &&
        std::fabs(lastZoom_ - zoom) <= 2)
        return;
    const Vec3 global = toGlobal(eye);
    event_["action"] = "cameraPositionChange";
    Json::Value& options = event_["options"];
    options["zoom"] = zoom;
    options["horizontal-zoom"] = mComposite->camera.getHorizontalFov();
    options["yaw"] = std::fmod(yawDegrees() + rotationOffset, 360.0);
    options["pitch"] = pitchDegrees();
    options["longitude"] = global.x;
    options["latitude"] = global.y;
    options["height"] = global.z;
    mComposite->sendCallback(event_);
    lastZoom_ = zoom;
    lastYaw_ = yaw();
    lastPitch_ = pitch();
    lastEyeX_ = eye.x;
    lastEyeY_ = eye.y;
}

void PanoInputLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection*)
{
    // The composite converts its own points; the eye follows through the global form.
    if (mComposite)
        eye = toProjected(animatedGlobal);
}

void PanoInputLayer::adoptCamera(const Foundation::Camera& camera)
{
    auto& manager = Animation::Manager::instance();
    if (moveGroup)
        manager.stopGroup(moveGroup);
    if (spinGroup)
        manager.stopGroup(spinGroup);
    animating = false;
    Vec3 view = camera.target - camera.eye;
    if (view.length() > 0)
        view = view / view.length();
    double y = 0, p = 0;
    directionToAngles(view, upVectorAt(camera.target), y, p);
    animatedYaw = y;
    animatedPitch = p;
    animatedGlobal = toGlobal(camera.eye);
    animatedZoom = camera.fov;
    heightAboveGround = animatedGlobal.z;
    dragged = false;
    groundHeight = 0;
    double height = 0;
    int32_t level = 0;
    if (sampleGround(camera.eye, height, level) && level > 12) {
        groundHeight = height;
        heightAboveGround = animatedGlobal.z - groundHeight;
        groundPending = false;
    }
    applyAnimatedValues();
}

// --- commands --------------------------------------------------------------

bool PanoInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    json_Int_Opt(result, params, kPanoInputOwner, c, "type", type);
    json_Real_Opt(result, params, kPanoInputOwner, c, "max-zoom", maxZoom);
    json_Real_Opt(result, params, kPanoInputOwner, c, "min-zoom", minZoom);
    if (Tarv::findMember(params, "utm-zone"))
        Tarv::printMessage(Tarv::LogWarning, "Pano::PanoInputLayer::configure()",
                           "Setting utm-zone is deprecated and not supported. Use the standard setProjection "
                           "composite command.");
    double degrees = 0;
    if (panoNumber(params, "min-pitch", degrees))
        minPitch = degrees * kPanoInputDegree;
    if (panoNumber(params, "max-pitch", degrees))
        maxPitch = degrees * kPanoInputDegree;
    json_Real_Opt(result, params, kPanoInputOwner, c, "clip-distance", clipDistance);
    std::string sampler;
    json_String_Opt(result, params, kPanoInputOwner, c, "height-sampler", sampler);
    if (sampler == "terrain")
        heightSamplerMask = 1;
    else if (sampler == "all")
        heightSamplerMask = 3;
    json_Float_Opt(result, params, kPanoInputOwner, c, "fixed-near-plane", fixedNearPlane);
    return true;
}

bool PanoInputLayer::cmdSetPitch(const Json::Value& params, Json::Value& result)
{
    double value = 0;
    if (!json_Real(result, params, kPanoInputOwner, "setPitch", "pitch", value) || !std::isfinite(value))
        return false;
    pitch() = value * kPanoInputDegree;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool PanoInputLayer::cmdSetYaw(const Json::Value& params, Json::Value& result)
{
    double value = 0;
    if (!json_Real(result, params, kPanoInputOwner, "setYaw", "yaw", value) || !std::isfinite(value))
        return false;
    yaw() = value * kPanoInputDegree;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool PanoInputLayer::cmdSetPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "setPosition";
    positioned = true;
    dragged = false;
    auto& manager = Animation::Manager::instance();
    manager.stopGroup(moveGroup);
    manager.stopGroup(spinGroup);
    const Vec3 start = toGlobal(eye);
    Vec3 target = start;
    double value = 0;
    const bool haveLat = Tarv::findMember(params, "latitude") != nullptr,
               haveLon = Tarv::findMember(params, "longitude") != nullptr,
               haveHeight = Tarv::findMember(params, "height") != nullptr;
    if (!haveLat && !haveLon && !haveHeight) {
        Vec3 projected = eye;
        bool any = false;
        if (panoNumber(params, "x", value)) {
            projected.x = value;
            any = true;
        }
        if (panoNumber(params, "y", value)) {
            projected.y = value;
            any = true;
        }
        if (panoNumber(params, "z", value)) {
            projected.z = value;
            any = true;
        }
        if (any) {
            target = toGlobal(projected);
            heightAboveGround = target.z;
            groundPending = true;
            groundFixed = false;
            target.z = heightAboveGround + groundHeight;
        }
    } else {
        if (panoNumber(params, "latitude", value))
            target.y = value;
        if (panoNumber(params, "longitude", value))
            target.x = value;
        if (panoNumber(params, "height", value))
            heightAboveGround = value;
        target.z = groundHeight + heightAboveGround;
        groundPending = true;
        groundFixed = false;
    }
    if (panoNumber(params, "ground-height", value)) {
        groundHeight = value;
        target.z = heightAboveGround + groundHeight;
        groundPending = false;
        groundFixed = true;
    }
    double toYaw = yaw(), toPitch = pitch(), toZoom = zoom;
    if (panoNumber(params, "yaw", value)) {
        double y = std::fmod(value + rotationOffset, 360.0);
        const double d = y - yawDegrees();
        if (d > 180)
            y -= 360;
        else if (d < -180)
            y += 360;
        toYaw = y * kPanoInputDegree;
    }
    if (panoNumber(params, "pitch", value))
        toPitch = value * kPanoInputDegree;
    if (panoNumber(params, "zoom", value))
        toZoom = value;
    uint64_t time = 0;
    json_UInt64_Opt(result, params, kPanoInputOwner, c, "time", time);
    animating = false;
    if (time < 1) {
        animatedGlobal = target;
        animatedYaw = toYaw;
        animatedPitch = toPitch;
        animatedZoom = toZoom;
        applyAnimatedValues();
    } else {
        std::vector<Vec3> path = {start};
        const double distance = panoGreatCircle(start, target);
        if (mComposite && mComposite->hasProjection() && distance > 10000)
            path.push_back(Vec3(start.x, start.y, distance));
        path.push_back(target);
        const int32_t owner = mComposite ? mComposite->getId() : -1;
        const int32_t order = static_cast<int32_t>(std::min<size_t>(3, path.size()));
        manager.add(static_cast<int64_t>(time),
                    Animation::SplineInterpolator<Vec3>::create(owner, path, animatedGlobal, order, false), moveGroup);
        animatedYaw = yaw();
        animatedPitch = pitch();
        animatedZoom = zoom;
        manager.add(static_cast<int64_t>(time),
                    Animation::SinInterpolator<double>::create(owner, yaw(), toYaw, animatedYaw), moveGroup);
        manager.add(static_cast<int64_t>(time),
                    Animation::SinInterpolator<double>::create(owner, pitch(), toPitch, animatedPitch), moveGroup);
        manager.add(static_cast<int64_t>(time),
                    Animation::SinInterpolator<double>::create(owner, zoom, toZoom, animatedZoom), moveGroup);
        animating = true;
    }
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool PanoInputLayer::cmdGetPosition(const Json::Value&, Json::Value& result)
{
    if (!isVisible())
        return false;
    const Vec3 global = toGlobal(eye);
    Tarv::resultMember(result, "longitude") = global.x;
    Tarv::resultMember(result, "latitude") = global.y;
    Tarv::resultMember(result, "height") = global.z;
    Tarv::resultMember(result, "zoom") = zoom;
    Tarv::resultMember(result, "yaw") = yawDegrees();
    Tarv::resultMember(result, "pitch") = pitchDegrees();
    Tarv::resultMember(result, "type") = mType;
    return true;
}

bool PanoInputLayer::cmdStartRotateAround(const Json::Value& params, Json::Value& result)
{
    uint64_t time = 1000;
    double rotation = 360;
    json_UInt64_Opt(result, params, kPanoInputOwner, "startRotateAround", "time", time);
    json_Real_Opt(result, params, kPanoInputOwner, "startRotateAround", "rotation", rotation);
    auto& manager = Animation::Manager::instance();
    manager.stopGroup(moveGroup);
    animatedYaw = yaw();
    manager.add(static_cast<int64_t>(time),
                Animation::LinearInterpolator<double>::create(mComposite ? mComposite->getId() : -1, yaw(),
                                                              yaw() + rotation * kPanoInputDegree, animatedYaw),
                spinGroup);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool PanoInputLayer::cmdGetScreenCoordinateForPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "getScreenCoordinateForPosition";
    if (Tarv::findMember(params, "longitude") && Tarv::findMember(params, "latitude")) {
        double longitude = 0, latitude = 0, height = 0;
        json_Real_Opt(result, params, kPanoInputOwner, c, "longitude", longitude);
        json_Real_Opt(result, params, kPanoInputOwner, c, "latitude", latitude);
        json_Real_Opt(result, params, kPanoInputOwner, c, "height", height);
        screenCoordinate(toProjected(Vec3(longitude, latitude, height)), result);
        return true;
    }
    Vec3 p(0, 0, 0);
    if (!json_Real(result, params, kPanoInputOwner, c, "x", p.x) || !json_Real(result, params, kPanoInputOwner, c, "y", p.y))
        return false;
    json_Real_Opt(result, params, kPanoInputOwner, c, "z", p.z);
    screenCoordinate(p, result);
    return true;
}

bool PanoInputLayer::cmdGetPositionForScreenCoordinate(const Json::Value& params, Json::Value& result)
{
    const char* c = "getPositionForScreenCoordinate";
    double x = 0, y = 0;
    if (!json_Real(result, params, kPanoInputOwner, c, "x", x) || !json_Real(result, params, kPanoInputOwner, c, "y", y))
        return false;
    Compositing::HeightSamplingRegistry* registry = heightSampling();
    if (!registry || !registry->hasServices() || !mComposite)
        return false;
    double point[3], direction[3];
    if (!mComposite->unprojectScreenPoint(x, y, 0.9, point, direction, false))
        return false;
    const Foundation::Vector3<double>& cameraEye = mComposite->camera.eye;
    const double origin[3] = {cameraEye.x, cameraEye.y, cameraEye.z};
    const double ray[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
    double hit[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
    Services::HeightSampleResult sample;
    sample.position = hit;
    sample.normal = normal;
    if (!registry->intersectRay(origin, ray, sample, static_cast<uint32_t>(heightSamplerMask), true))
        return false;
    Vec3 n(normal[0], normal[1], normal[2]);
    if (n.length() > 0)
        n = n / n.length();
    const Vec3 p = Vec3(hit[0], hit[1], hit[2]) + n * 0.1;
    Vec3 global = toGlobal(p);
    if (global.z < 0)
        global.z = 0;
    Tarv::resultMember(result, "x") = p.x;
    Tarv::resultMember(result, "y") = p.y;
    Tarv::resultMember(result, "z") = p.z;
    Tarv::resultMember(result, "longitude") = global.x;
    Tarv::resultMember(result, "latitude") = global.y;
    Tarv::resultMember(result, "height") = global.z;
    Tarv::resultMember(result, "nx") = n.x;
    Tarv::resultMember(result, "ny") = n.y;
    Tarv::resultMember(result, "nz") = n.z;
    Tarv::resultMember(result, "distance") = (Vec3(hit[0], hit[1], hit[2]) - cameraEye).length();
    Tarv::resultMember(result, "layer-id") = sample.element >= 0 ? sample.element : -1;
    return true;
}

bool PanoInputLayer::cmdSetUtmZone(const Json::Value&, Json::Value& result)
{
    Tarv::printMessage(Tarv::LogError, "Pano::PanoInputLayer::setUtmZone()",
                       "setting utm zone is deprecated. Please use setProjection, composite command instead");
    return false;
}

bool PanoInputLayer::cmdSetRotationOffset(const Json::Value& params, Json::Value& result)
{
    double value = 0;
    if (!json_Real(result, params, kPanoInputOwner, "setRotationOffset", "yaw", value) || !std::isfinite(value))
        return false;
    rotationOffset = value;
    return true;
}

bool PanoInputLayer::cmdSetRotationMatrix(const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kPanoInputOwner, "setRotationMatrix", "enable", useRotationMatrix);
    if (!useRotationMatrix) {
        if (mComposite)
            mComposite->markDirty();
        return true;
    }
    const Json::Value* rotation = Tarv::findMember(params, "rotation");
    bool valid = rotation && rotation->isArray() && rotation->size() == 16;
    double m[16] = {};
    for (Json::ArrayIndex i = 0; valid && i < 16; ++i) {
        valid = (*rotation)[i].isNumeric() && std::isfinite((*rotation)[i].asDouble());
        if (valid)
            m[i] = (*rotation)[i].asDouble();
    }
    if (!valid) {
        Tarv::printMessage(Tarv::LogWarning, "Pano::PanoInputLayer::setRotationMatrix()",
                           "setRotationMatrix : invalid rotation matrix.");
        return false;
    }
    auto point = [&m](double x, double y, double z) {
        return Vec3(m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                    m[2] * x + m[6] * y + m[10] * z + m[14]);
    };
    Vec3 up = point(0, 1, 0), view = point(0, 0, -1);
    const Vec3 u = upVectorAt(eye);
    if (isGeocentric()) {
        Vec3 east(-u.y, u.x, 0);
        east = east.length() > 0 ? east / east.length() : Vec3(1, 0, 0);
        Vec3 north = u.cross(east);
        north = north / north.length();
        auto local = [&](const Vec3& v) { return east * v.x + north * v.y + u * v.z; };
        up = local(up);
        view = local(view);
    }
    cameraUp = up;
    double y = 0, p = 0;
    directionToAngles(view, u, y, p);
    yaw() = y;
    pitch() = p;
    dragged = true;
    lookTarget = eye + view;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

} // namespace Pano
