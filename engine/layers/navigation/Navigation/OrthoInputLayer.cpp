#include "Navigation/OrthoInputLayer.h"

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "Navigation/Interpolators.h"
#include "Projection/IProjection.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Map {

namespace {

const char* const kOrthoInputOwner = "OrthoInputLayer";
constexpr double kPi = 3.141592653589793;
constexpr double kCircumference = 40075016.68557849;

int64_t orthoInputNow()
{
    return Foundation::Clock::startMilliseconds;
}

} // namespace

double fractionalDegrees(double radians)
{
    return std::fmod(radians / (2 * kPi), 1.0) * 360;
}

double resolutionOfLod(int32_t lod)
{
    return kCircumference / std::pow(2.0, lod) / 256;
}

int32_t lodOfResolution(double resolution)
{
    const double lod = std::log(kCircumference / (resolution * 256)) * 1.4426950408889634;
    if (!std::isfinite(lod))
        return lod > 0 ? 64 : -64;
    return static_cast<int32_t>(std::max(-64.0, std::min(64.0, lod)));
}

OrthoInputLayer::OrthoInputLayer(int32_t id)
    : BaseMapInputLayer(id),
      moveGroup(Animation::Group::create()),
      pathGroup(Animation::Group::create()),
      tapGroup(Animation::Group::create()),
      rotateGroup(Animation::Group::create()),
      lastZoomInput(orthoInputNow()),
      lastUpdate(orthoInputNow())
{
    pan.deceleration = 2500;
    rotation.deceleration = 250;
    zoom.value = 1;
    animatedResolution = zoom.value;
}

OrthoInputLayer::~OrthoInputLayer()
{
    stopAnimations(true);
}

Tarv::IBaseLayer* OrthoInputLayer::create(int32_t id)
{
    return new OrthoInputLayer(id);
}

bool OrthoInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    bool found = false;
    const bool ok = dispatchOwn<OrthoInputLayer>(commands_, name, params, replies, found);
    return found ? ok : BaseMapInputLayer::executeCommand(name, params, replies);
}

void OrthoInputLayer::registerCommands()
{
    BaseMapInputLayer::registerCommands();
    commands_["setPosition"] = &OrthoInputLayer::cmdSetPosition;
    commands_["getPosition"] = &OrthoInputLayer::cmdGetPosition;
    commands_["setAnimation"] = &OrthoInputLayer::cmdSetAnimation;
    commands_["setRotation"] = &OrthoInputLayer::cmdSetRotation;
    commands_["getRotation"] = &OrthoInputLayer::cmdGetRotation;
    commands_["getPositionForScreenCoordinate"] = &OrthoInputLayer::cmdGetPositionForScreenCoordinate;
    commands_["getDisplayBoundingBox"] = &OrthoInputLayer::cmdGetDisplayBoundingBox;
    commands_["setDisplayBoundingBox"] = &OrthoInputLayer::cmdSetDisplayBoundingBox;
    commands_["configure"] = &OrthoInputLayer::cmdConfigure;
}

void OrthoInputLayer::release()
{
    stopAnimations(true);
}

void OrthoInputLayer::send(const char* action)
{
    if (!mComposite)
        return;
    Json::Value event(Json::objectValue);
    event["action"] = action;
    mComposite->sendCallback(event);
}

void OrthoInputLayer::redrawAll()
{
    if (mComposite)
        mComposite->markDirty();
}

Vec3 OrthoInputLayer::unprojectWindow(double x, double y) const
{
    Vec3 p(x, y, 0);
    if (mComposite)
        mComposite->camera.unproject(p);
    return p;
}

// --- animations ---

void OrthoInputLayer::stopAnimations(bool withRotation)
{
    Animation::Manager& manager = Animation::Manager::instance();
    manager.cancelTarget(&pan.position[0]);
    manager.cancelTarget(&pan.position[1]);
    manager.cancelTarget(&zoom.value);
    if (withRotation) {
        manager.cancelTarget(&rotation.angle);
        manager.stopGroup(rotateGroup);
    }
    zoom.easing = false;
    smoothZoom.easing = false;
    manager.stopGroup(moveGroup);
    manager.stopGroup(tapGroup);
    manager.stopGroup(pathGroup);
    pendingPath.reset();
    followDirection = false;
    animating = false;
    wasMoving = false;
}

void OrthoInputLayer::finish()
{
    if (pendingPath) {
        Animation::Manager::instance().add(pendingPathDuration, pendingPath, pathGroup);
        pendingPath.reset();
        return;
    }
    send("animationFinished");
    animating = false;
}

void OrthoInputLayer::moveTo(const Vec3& point, double r, int64_t ms, bool jump)
{
    followDirection = false;
    stopAnimations(false);
    anchor = point;
    if (ms < 1 || !mComposite) {
        animatedCentre = point;
        pan.position[0] = point.x;
        pan.position[1] = point.y;
        animatedResolution = zoom.value = r;
        animating = true;
        finish();
        return;
    }
    const int32_t owner = mComposite->getId();
    Animation::Manager& manager = Animation::Manager::instance();
    manager.add(ms, Animation::SinInterpolator<double>::create(owner, pan.position[0], point.x, animatedCentre.x),
                moveGroup);
    manager.add(ms, Animation::SinInterpolator<double>::create(owner, pan.position[1], point.y, animatedCentre.y),
                moveGroup);
    const double distance = std::hypot(point.x - pan.position[0], point.y - pan.position[1]);
    if (jump && distance > 0) {
        const int32_t level = static_cast<int32_t>(std::log(kCircumference / distance) * 1.4426950408889634);
        const double bump = std::max(resolutionOfLod(level) - zoom.value, zoom.value);
        manager.add(ms, Animation::JumpInterpolator<double>::create(owner, zoom.value, r, bump, animatedResolution),
                    moveGroup);
    } else {
        // A jump to the place itself has no distance to leap over.
        manager.add(ms, Animation::SinInterpolator<double>::create(owner, zoom.value, r, animatedResolution),
                    moveGroup);
    }
}

void OrthoInputLayer::rotateTo(double d, int64_t ms)
{
    animatedRotation = rotation.angle;
    auto wrap = [](double degrees) {
        if (!std::isfinite(degrees))
            return 0.0;
        degrees = std::fmod(degrees, 360.0);
        return degrees < 0 ? degrees + 360 : degrees;
    };
    d = wrap(d);
    double current = wrap(rotation.angle * 180 / kPi);
    if (current - d > 180)
        current -= 360;
    else if (current - d < -180)
        current += 360;
    Animation::Manager& manager = Animation::Manager::instance();
    manager.cancelTarget(&rotation.angle);
    if (ms <= 0 || !mComposite) {
        animatedRotation = rotation.angle = d * kPi / 180;
        return;
    }
    manager.add(ms,
                Animation::SinInterpolator<double>::create(mComposite->getId(), current * kPi / 180, d * kPi / 180,
                                                           animatedRotation),
                rotateGroup);
}

// --- input ---

bool OrthoInputLayer::handleInput(const Tarv::LayerInputEvent& e)
{
    if (!isVisible())
        return false;
    const double dx = eventDx(e), dy = eventDy(e), value = eventValue(e);
    switch (e.kind) {
    case DoubleTap: {
        zoom.easing = smoothZoom.easing = false;
        if (!mComposite)
            break;
        const Vec3 p = unprojectWindow(e.x, e.y);
        const int32_t owner = mComposite->getId();
        Animation::Manager& manager = Animation::Manager::instance();
        manager.add(doubleTapTime, Animation::SinInterpolator<double>::create(owner, pan.position[0], p.x, pan.position[0]),
                    tapGroup);
        manager.add(doubleTapTime, Animation::SinInterpolator<double>::create(owner, pan.position[1], p.y, pan.position[1]),
                    tapGroup);
        manager.add(doubleTapTime,
                    Animation::SinInterpolator<double>::create(owner, zoom.value, zoom.value / doubleTapFactor, zoom.value),
                    tapGroup);
        animating = true;
        break;
    }
    case Drag: {
        smoothZoom.easing = false;
        const double a = rotation.angle;
        const double wx = dx * std::cos(a) + dy * std::cos(a + kPi / 2);
        const double wy = dx * std::sin(a) + dy * std::sin(a + kPi / 2);
        pan.drag(wx, wy, zoom.value);
        break;
    }
    case PinchZoom: {
        double s = value;
        if (!(s > 0) || !std::isfinite(s))
            break;
        zoom.easing = smoothZoom.easing = false;
        anchor = unprojectWindow(e.x, e.y);
        Animation::Manager::instance().stopGroup(tapGroup);
        double updated = zoom.value / s;
        if (updated < minZoom) {
            updated = minZoom;
            s = 1;
        } else if (updated > maxZoom) {
            updated = maxZoom;
            s = 1;
        }
        if (snapToLod)
            zoom.accumulate(updated - zoom.value, 1);
        else
            zoom.value = updated;
        const double m = std::min(s - 1, 1.0);
        pan.position[0] += (anchor.x - pan.position[0]) * m;
        pan.position[1] += (anchor.y - pan.position[1]) * m;
        if (snapToLod || !smoothZoomEnabled)
            lastZoomInput = orthoInputNow();
        else
            smoothZoom.accumulate(4 * (s - 1), 0.1);
        break;
    }
    case Rotation:
        if (rotationEnable)
            rotation.drag(value, 1);
        break;
    case GestureEnd: {
        pan.release();
        bool eased = false;
        if (snapToLod)
            eased = zoom.release(true);
        else if (smoothZoomEnabled)
            eased = smoothZoom.release(false);
        if (eased)
            redrawAll();
        rotation.release();
        break;
    }
    case GestureStart:
        stopAnimations(true);
        rotation.release();
        zoom.easing = false;
        pan.release();
        if (!rotationEnable && rotation.angle != 0)
            rotateTo(0, 500);
        break;
    default:
        break;
    }
    redrawAll();
    return true;
}

// --- frame ---

void OrthoInputLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!mComposite)
        return;
    const int64_t t = orthoInputNow();
    if (t != lastUpdate) {
        frameInterval = t - lastUpdate;
        lastUpdate = t;
    }
    const double dt = std::min(std::max(static_cast<double>(frameInterval) / 1000, 0.0001), 1.0);
    if (moveGroup->state & 1) {
        pan.position[0] = animatedCentre.x;
        pan.position[1] = animatedCentre.y;
        zoom.value = animatedResolution;
        animating = true;
    }
    if (rotateGroup->state & 1) {
        rotation.angle = animatedRotation;
        animating = true;
    }
    if (pathGroup->state & 1) {
        const double sx = animatedCentre.x - pan.position[0], sy = animatedCentre.y - pan.position[1];
        if (followDirection && (sx != 0 || sy != 0))
            rotation.angle = 2 * kPi - (kPi - std::atan2(sy, sx) - kPi / 2);
        pan.position[0] = animatedCentre.x;
        pan.position[1] = animatedCentre.y;
        zoom.value = animatedResolution;
        animating = true;
    }
    if (tapGroup->added != 0 || moveGroup->added != 0)
        send("animationStarted");
    if ((moveGroup->state & 2) || (rotateGroup->state & 2) || (tapGroup->state & 2) || (pathGroup->state & 2))
        finish();
    for (const auto& group : {moveGroup, rotateGroup, tapGroup, pathGroup}) {
        group->state = 0;
        group->added = 0;
    }
    if (pan.step(dt, zoom.value))
        redrawAll();
    if (wasMoving && !pan.moving && !pan.tracking)
        send("animationFinished");
    wasMoving = pan.moving || pan.tracking;
    if (snapToLod) {
        if (zoom.step(dt))
            redrawAll();
    } else if (smoothZoomEnabled && smoothZoom.easing) {
        if (smoothZoom.step(dt))
            redrawAll();
        zoom.value = zoom.value / (smoothZoom.value + 1);
        const double m = std::min(smoothZoom.value, 1.0);
        pan.position[0] += (anchor.x - pan.position[0]) * m;
        pan.position[1] += (anchor.y - pan.position[1]) * m;
    }
    if (rotation.step(dt, 1))
        redrawAll();
    if (zoom.value < minZoom) {
        zoom.value = minZoom;
        smoothZoom.easing = false;
    } else if (zoom.value > maxZoom) {
        zoom.value = maxZoom;
        smoothZoom.easing = false;
    }
    applyCamera(mComposite->camera);
    cameraEventRule(mComposite->camera);
}

void OrthoInputLayer::applyCamera(Foundation::Camera& camera)
{
    const double W = static_cast<int32_t>(camera.viewportWidth), H = static_cast<int32_t>(camera.viewportHeight);
    double halfW = W * zoom.value * 0.5, halfH = H * zoom.value * 0.5;
    double& cx = pan.position[0];
    double& cy = pan.position[1];
    auto fit = [&]() {
        const double rx = W >= 1 ? (box[2] - box[0]) / W : 0, ry = H >= 1 ? (box[3] - box[1]) / H : 0;
        zoom.value = std::min(rx, ry);
        pan.velocity[0] = pan.velocity[1] = 0;
        cx = (box[0] + box[2]) / 2;
        cy = (box[1] + box[3]) / 2;
    };
    const bool bounded = box[0] > -std::numeric_limits<double>::max() || box[2] < std::numeric_limits<double>::max() ||
                         box[1] > -std::numeric_limits<double>::max() || box[3] < std::numeric_limits<double>::max();
    if (bounded) {
        if ((cx + halfW > box[2] && cx - halfW < box[0]) || (cy + halfH > box[3] && cy - halfH < box[1])) {
            fit();
        } else {
            bool fitted = false;
            if (cx - halfW < box[0]) {
                cx += box[0] - (cx - halfW);
                pan.velocity[0] *= -0.4;
                fitted = cx + halfW > box[2];
            } else if (cx + halfW > box[2]) {
                cx -= (cx + halfW) - box[2];
                pan.velocity[0] *= -0.4;
                fitted = cx - halfW < box[0];
            }
            if (!fitted) {
                if (cy - halfH < box[1]) {
                    cy += box[1] - (cy - halfH);
                    pan.velocity[1] *= -0.4;
                    fitted = cy + halfH > box[3];
                } else if (cy + halfH > box[3]) {
                    cy -= (cy + halfH) - box[3];
                    pan.velocity[1] *= -0.4;
                    fitted = cy - halfH < box[1];
                }
            }
            if (fitted)
                fit();
        }
        halfW = W * zoom.value * 0.5;
        halfH = H * zoom.value * 0.5;
    }
    const double D = std::sqrt(W * W + H * H) * zoom.value;
    camera.setOrthographic(-halfW, halfW, -halfH, halfH, -8848.0, 1.1 * D);
    camera.lookAt(Vec3(cx, cy, D), Vec3(cx, cy, 0),
                  Vec3(std::cos(rotation.angle + kPi / 2), std::sin(rotation.angle + kPi / 2), 0));
    camera.update();
}

void OrthoInputLayer::cameraEventRule(const Foundation::Camera& camera)
{
    const int32_t lod = lodOfResolution(zoom.value);
    if (centre() == lastCentre && lod == lastLod && rotation.angle == lastRotation)
        return;
    if (viewMoving())
        return;
    if (orthoInputNow() - lastZoomInput <= zoomCallbackDelay)
        return;
    buildCameraEvent(camera);
    lastCentre = centre();
    lastRotation = rotation.angle;
    lastLod = lod;
    if (mComposite)
        mComposite->sendCallback(cameraEvent);
}

bool OrthoInputLayer::viewMoving() const
{
    return pan.moving || pan.tracking || zoom.easing || rotation.moving || rotation.tracking || smoothZoom.easing ||
           smoothZoom.tracking || animating;
}

void OrthoInputLayer::viewCornerBox(const Foundation::Camera& camera, double lo[2], double hi[2])
{
    const double W = static_cast<int32_t>(camera.viewportWidth), H = static_cast<int32_t>(camera.viewportHeight);
    lo[0] = lo[1] = std::numeric_limits<double>::max();
    hi[0] = hi[1] = -std::numeric_limits<double>::max();
    for (const auto& corner : {std::pair<double, double>{0, 0}, {W, 0}, {0, H}, {W, H}}) {
        Vec3 p(corner.first, corner.second, 0);
        camera.unproject(p);
        lo[0] = std::min(lo[0], p.x);
        lo[1] = std::min(lo[1], p.y);
        hi[0] = std::max(hi[0], p.x);
        hi[1] = std::max(hi[1], p.y);
    }
}

void OrthoInputLayer::buildCameraEvent(const Foundation::Camera& camera)
{
    cameraEvent = Json::Value(Json::objectValue);
    cameraEvent["action"] = "cameraPositionChange";
    Json::Value& options = cameraEvent["options"];
    const Vec3 eye = toGlobal(camera.eye);
    options["longitude"] = eye.x;
    options["latitude"] = eye.y;
    options["x"] = camera.eye.x;
    options["y"] = camera.eye.y;
    options["lod"] = lodOfResolution(zoom.value);
    options["zoom"] = zoom.value;
    options["rotation"] = fractionalDegrees(rotation.angle);
    double lo[2], hi[2];
    viewCornerBox(camera, lo, hi);
    const Vec3 min = toGlobal(Vec3(lo[0], lo[1], 0)), max = toGlobal(Vec3(hi[0], hi[1], 0));
    options["aabb-min-longitude"] = min.x;
    options["aabb-min-latitude"] = min.y;
    options["aabb-max-longitude"] = max.x;
    options["aabb-max-latitude"] = max.y;
}

void OrthoInputLayer::onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after)
{
    double p[3] = {pan.position[0], pan.position[1], 0};
    if (before)
        before->toGlobal(p, false, 1);
    if (after)
        after->fromGlobal(p, false, 1);
    followDirection = false;
    stopAnimations(false);
    anchor = animatedCentre = Vec3(p[0], p[1], 0);
    pan.position[0] = p[0];
    pan.position[1] = p[1];
    animatedResolution = zoom.value;
    animating = true;
    finish();
}

void OrthoInputLayer::adoptCamera(const Foundation::Camera& camera)
{
    stopAnimations(true);
    rotation.release();
    zoom.easing = false;
    pan.release();
    Vec3 g = toGlobal(camera.target);
    g.z = 0;
    const Vec3 p = toProjected(g);
    const double r = (camera.eye - p).length();
    anchor = animatedCentre = p;
    pan.position[0] = p.x;
    pan.position[1] = p.y;
    animatedResolution = zoom.value = r;
    animating = true;
    finish();
}

// --- commands ---

bool OrthoInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    json_Int_Opt(result, params, kOrthoInputOwner, c, "type", type);
    json_Real_Opt(result, params, kOrthoInputOwner, c, "max-zoom", maxZoom);
    json_Real_Opt(result, params, kOrthoInputOwner, c, "min-zoom", minZoom);
    int32_t minLod = -1, maxLod = -1;
    json_Int_Opt(result, params, kOrthoInputOwner, c, "min-lod", minLod);
    json_Int_Opt(result, params, kOrthoInputOwner, c, "max-lod", maxLod);
    if (minLod != -1)
        maxZoom = resolutionOfLod(minLod) + 0.01;
    if (maxLod != -1)
        minZoom = resolutionOfLod(maxLod) - 0.01;
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "smooth-zoom", smoothZoomEnabled);
    bool snap = snapToLod;
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "snap-to-lod", snap);
    if (Tarv::findMember(params, "snap-to-lod")) {
        snapToLod = snap;
        zoom.snapLevels.clear();
        if (snap)
            for (int32_t level = 0; level <= 20; ++level)
                zoom.snapLevels.push_back(resolutionOfLod(level) - 0.001);
    }
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "rotation-enable", rotationEnable);
    json_Int_Opt(result, params, kOrthoInputOwner, c, "double-tap-time", doubleTapTime);
    json_Real_Opt(result, params, kOrthoInputOwner, c, "double-tap-factor", doubleTapFactor);
    if (!(doubleTapFactor > 0))
        doubleTapFactor = 5;
    json_Int64_Opt(result, params, kOrthoInputOwner, c, "zoom-callback-delay", zoomCallbackDelay);
    // Every configure rebuilds the box, its corners in the composite projection.
    readDisplayBox(params, box, [](const BaseMapInputLayer& layer, const Vec3& geo) { return layer.toProjected(geo); },
                   *this);
    return true;
}

bool OrthoInputLayer::cmdSetPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "setPosition";
    const int32_t lod0 = lodOfResolution(zoom.value);
    Vec3 start = centre();
    const Json::Value* x = Tarv::findMember(params, "x");
    const Json::Value* y = Tarv::findMember(params, "y");
    if ((!x || x->isNull()) && (!y || y->isNull())) {
        Vec3 g = toGlobal(start);
        json_Real_Opt(result, params, kOrthoInputOwner, c, "longitude", g.x);
        json_Real_Opt(result, params, kOrthoInputOwner, c, "latitude", g.y);
        g.z = 0;
        start = toProjected(g);
        start.z = 0;
    } else {
        json_Real_Opt(result, params, kOrthoInputOwner, c, "x", start.x);
        json_Real_Opt(result, params, kOrthoInputOwner, c, "y", start.y);
    }
    int32_t lod = lod0;
    json_Int_Opt(result, params, kOrthoInputOwner, c, "lod", lod);
    double requested = zoom.value;
    json_Float_Opt(result, params, kOrthoInputOwner, c, "zoom", requested);
    uint32_t time = 0;
    json_UInt_Opt(result, params, kOrthoInputOwner, c, "time", time);
    bool jump = true;
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "use-jump-animation", jump);
    const double target = lod != lod0 ? resolutionOfLod(lod) - 0.001 : requested;
    if (!std::isfinite(start.x) || !std::isfinite(start.y) || !(target > 0) || !std::isfinite(target)) {
        Tarv::reportError(result, Tarv::LogError, "%s: the position or zoom is not a finite positive number.", kOrthoInputOwner);
        return false;
    }
    moveTo(start, target, time, jump);
    return true;
}

bool OrthoInputLayer::cmdGetPosition(const Json::Value&, Json::Value& result)
{
    if (!isVisible())
        return false;
    const Vec3 g = toGlobal(centre());
    Tarv::resultMember(result, "longitude") = g.x;
    Tarv::resultMember(result, "latitude") = g.y;
    Tarv::resultMember(result, "zoom") = zoom.value;
    Tarv::resultMember(result, "lod") = lodOfResolution(zoom.value);
    Tarv::resultMember(result, "type") = mType;
    return true;
}

bool OrthoInputLayer::cmdSetAnimation(const Json::Value& params, Json::Value& result)
{
    const char* c = "setAnimation";
    const Json::Value* points = Tarv::findMember(params, "points");
    if (!points || !points->isArray()) {
        Tarv::reportError(result, Tarv::LogError, "'points' must be an array.");
        return false;
    }
    if (points->size() < 2) {
        Tarv::reportError(result, Tarv::LogWarning, "setAnimation with less than 2 points is disabled. Skipping...");
        return false;
    }
    bool internal = false, fromCurrent = true, follow = true;
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "internal-coords", internal);
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "from-current", fromCurrent);
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "follow-direction", follow);
    uint32_t time = 500;
    json_UInt_Opt(result, params, kOrthoInputOwner, c, "time", time);
    if (time < 1) {
        Tarv::reportError(result, Tarv::LogWarning, "animation lasting less than one millisecond");
        return false;
    }
    std::vector<Vec3> path;
    for (const Json::Value& p : *points) {
        auto member = [&](const char* key) {
            const Json::Value* v = Tarv::findMember(p, key);
            return v && v->isNumeric() ? v->asDouble() : 0.0;
        };
        Vec3 point(member("x"), member("y"), member("z"));
        if (!internal)
            point = toProjected(point);
        if (!std::isfinite(point.x) || !std::isfinite(point.y))
            return false;
        path.emplace_back(point.x, point.y, 0);
    }
    double length = 0;
    for (size_t i = 1; i < path.size(); ++i)
        length += (path[i] - path[i - 1]).length();
    const int32_t owner = mComposite ? mComposite->getId() : 0;
    auto spline = Animation::SplineInterpolator<Vec3>::create(owner, path, animatedCentre, 4, false);
    if (fromCurrent) {
        moveTo(path[0], (1000.0 / time) * length / 256, 500, true);
        if (follow)
            rotateTo((2 * kPi - (kPi - std::atan2(path[1].y - path[0].y, path[1].x - path[0].x) - kPi / 2)) * 180 / kPi,
                     500);
        // The start point went into the animated centre; the approach runs first.
        animatedCentre = centre();
        pendingPath = spline;
        pendingPathDuration = time;
    } else {
        Animation::Manager::instance().add(time, spline, pathGroup);
        animatedResolution = zoom.value;
    }
    followDirection = follow;
    redrawAll();
    return true;
}

bool OrthoInputLayer::cmdSetRotation(const Json::Value& params, Json::Value& result)
{
    double degrees = 0;
    if (!json_Real(result, params, kOrthoInputOwner, "setRotation", "value", degrees))
        return false;
    uint32_t time = 0;
    json_UInt_Opt(result, params, kOrthoInputOwner, "setRotation", "time", time);
    rotateTo(degrees, time);
    // An immediate turn is a finished one: the camera reports it at once.
    if (time == 0)
        animating = false;
    else
        animating = true;
    redrawAll();
    return true;
}

bool OrthoInputLayer::cmdGetRotation(const Json::Value&, Json::Value& result)
{
    if (!isVisible())
        return false;
    Tarv::resultMember(result, "value") = fractionalDegrees(rotation.angle);
    return true;
}

bool OrthoInputLayer::cmdGetPositionForScreenCoordinate(const Json::Value& params, Json::Value& result)
{
    double x = 0, y = 0;
    if (!json_Real(result, params, kOrthoInputOwner, "getPositionForScreenCoordinate", "x", x) ||
        !json_Real(result, params, kOrthoInputOwner, "getPositionForScreenCoordinate", "y", y))
        return false;
    const Vec3 g = toGlobal(unprojectWindow(x, y));
    Tarv::resultMember(result, "longitude") = g.x;
    Tarv::resultMember(result, "latitude") = g.y;
    return true;
}

bool OrthoInputLayer::cmdGetDisplayBoundingBox(const Json::Value&, Json::Value& result)
{
    if (cameraEvent.isNull())
        return false;
    for (const std::string& key : cameraEvent["options"].getMemberNames())
        Tarv::resultMember(result, key.c_str()) = cameraEvent["options"][key];
    return true;
}

bool OrthoInputLayer::cmdSetDisplayBoundingBox(const Json::Value& params, Json::Value& result)
{
    const char* c = "setDisplayBoundingBox";
    double minLon = 0, minLat = 0, maxLon = 0, maxLat = 0;
    if (!json_Real(result, params, kOrthoInputOwner, c, "aabb-min-longitude", minLon) ||
        !json_Real(result, params, kOrthoInputOwner, c, "aabb-min-latitude", minLat) ||
        !json_Real(result, params, kOrthoInputOwner, c, "aabb-max-longitude", maxLon) ||
        !json_Real(result, params, kOrthoInputOwner, c, "aabb-max-latitude", maxLat))
        return false;
    uint32_t time = 0;
    json_UInt_Opt(result, params, kOrthoInputOwner, c, "time", time);
    bool jump = true;
    json_Bool_Opt(result, params, kOrthoInputOwner, c, "use-jump-animation", jump);
    const Vec3 a = toProjected(Vec3(minLon, minLat, 0)), b = toProjected(Vec3(maxLon, maxLat, 0));
    const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    double w = x1 - x0, h = y1 - y0;
    if (rotation.angle != 0) {
        // The unrotated view that holds the rotated box.
        const double r = std::fmod(std::fabs(rotation.angle), kPi / 2);
        const double cs = std::cos(r), sn = std::sin(r);
        const double rw = w * cs + h * sn, rh = w * sn + h * cs;
        w = rw;
        h = rh;
    }
    const Foundation::Camera* camera = mComposite ? &mComposite->camera : nullptr;
    const double W = camera ? static_cast<int32_t>(camera->viewportWidth) : 0;
    const double H = camera ? static_cast<int32_t>(camera->viewportHeight) : 0;
    const double rx = W >= 1 ? w / W : 0, ry = H >= 1 ? h / H : 0;
    const double r = std::max(rx, ry);
    if (!(r > 0) || !std::isfinite(r) || !std::isfinite(x0 + x1 + y0 + y1))
        return false;
    moveTo(Vec3((x0 + x1) / 2, (y0 + y1) / 2, 0), r, time, jump);
    if (mComposite) {
        applyCamera(mComposite->camera);
        buildCameraEvent(mComposite->camera);
        mComposite->markDirty();
    }
    return true;
}

} // namespace Map
