#include "Map2D/Map2DGenericInputLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "LayerBase/Animation.h"
#include "Map2D/Map2DLayer.h"
#include "Navigation/Interpolators.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Map2D {

namespace {

const char* const kGenericOwner = "Map2DGenericInputLayer";
constexpr double kGenericPi = 3.141592653589793;

bool genericNumber(const Json::Value& params, const char* key)
{
    const Json::Value* v = Tarv::findMember(params, key);
    return v && v->isNumeric();
}

} // namespace

bool isGeographicProjectionName(const std::string& name)
{
    return name == "EPSG:4326" || name == "EPSG:4258" || name == "urn:ogc:def:crs:OGC:2:84" ||
           name.find("CRS84") != std::string::npos;
}

Map2DGenericInputLayer::Map2DGenericInputLayer(Map2DLayer& layer) : Map::OrthoInputLayer(layer.mId), owner(layer)
{
    mComposite = layer.mComposite;
    mType = "Map2DGenericInputLayer";
    registerCommands();
    minZoom = minZoomSetting;
    maxZoom = maxZoomSetting;
    // No zoom-callback delay: the camera reports once the view has settled.
    zoomCallbackDelay = -1;
    rotation.deceleration = 5.0;
    rotation.maxSpeed = 2.5;
    genericCommands_ = {
        {"configure", &Map2DGenericInputLayer::configureSub},
        {"configureSub", &Map2DGenericInputLayer::configureSub},
        {"setPosition", &Map2DGenericInputLayer::setPosition},
        {"getPosition", &Map2DGenericInputLayer::getPosition},
        {"setRotation", &Map2DGenericInputLayer::setRotation},
        {"setDisplayBoundingBox", &Map2DGenericInputLayer::setDisplayBoundingBox},
        {"getDisplayBoundingBox", &Map2DGenericInputLayer::getDisplayBoundingBox},
        {"getPositionForScreenCoordinate", &Map2DGenericInputLayer::getPositionForScreenCoordinate},
        {"getScreenCoordinateForPosition", &Map2DGenericInputLayer::getScreenCoordinateForPosition},
    };
}

bool Map2DGenericInputLayer::executeCommand(const std::string& name, const Json::Value& params,
                                            Json::Value& replies)
{
    const auto it = genericCommands_.find(name);
    if (it == genericCommands_.end()) {
        // A path that does not start from the current view replaces the running one.
        if (name == "setAnimation") {
            const Json::Value* fromCurrent = Tarv::findMember(params, "from-current");
            if (fromCurrent && fromCurrent->isBool() && !fromCurrent->asBool())
                Animation::Manager::instance().stopGroup(pathGroup);
        }
        return Map::OrthoInputLayer::executeCommand(name, params, replies);
    }
    Json::Value result;
    const bool ok = (this->*(it->second))(params, result);
    Tarv::appendResult(replies, result);
    return ok;
}

// --- levels of detail --------------------------------------------------------

double Map2DGenericInputLayer::resolutionForLod(int32_t lod) const
{
    return owner.getResolutionForLod(lod);
}

int32_t Map2DGenericInputLayer::lodForResolution(double resolution) const
{
    return owner.getLodForResolution(resolution);
}

void Map2DGenericInputLayer::applyZoomLimits()
{
    minZoom = minZoomSetting / metresPerUnit;
    maxZoom = maxZoomSetting / metresPerUnit;
}

// --- configuration -----------------------------------------------------------

bool Map2DGenericInputLayer::configureSub(const Json::Value& params, Json::Value& result)
{
    const char* c = "configureSub";
    if (const Json::Value* projection = Tarv::findMember(params, "projection"); projection && projection->isString())
        metresPerUnit = isGeographicProjectionName(projection->asString()) ? kDegreeMetres : 1.0;
    json_Real_Opt(result, params, kGenericOwner, c, "max-zoom", maxZoomSetting);
    json_Real_Opt(result, params, kGenericOwner, c, "min-zoom", minZoomSetting);
    json_Bool_Opt(result, params, kGenericOwner, c, "flip-y", flipY);
    int32_t minLod = -1, maxLod = -1;
    json_Int_Opt(result, params, kGenericOwner, c, "min-lod", minLod);
    json_Int_Opt(result, params, kGenericOwner, c, "max-lod", maxLod);
    if (minLod != -1)
        maxZoomSetting = resolutionForLod(minLod) + 0.01;
    if (maxLod != -1)
        minZoomSetting = resolutionForLod(maxLod) - 0.01;
    if (!(minZoomSetting > 0) || !(maxZoomSetting >= minZoomSetting)) {
        Tarv::reportError(result, Tarv::LogError,
                          "%s: the zoom limits must be positive with min-zoom not above max-zoom; the defaults "
                          "apply.",
                          kGenericOwner);
        minZoomSetting = static_cast<double>(0.05f);
        maxZoomSetting = 3.4028234663852886e38;
    }
    applyZoomLimits();
    json_Bool_Opt(result, params, kGenericOwner, c, "smooth-zoom", smoothZoomEnabled);
    if (Tarv::findMember(params, "snap-to-lod")) {
        json_Bool_Opt(result, params, kGenericOwner, c, "snap-to-lod", snapToLod);
        zoom.snapLevels.clear();
        if (snapToLod)
            for (int32_t level = owner.getMinLod(); level <= owner.getMaxLod(); ++level)
                zoom.snapLevels.push_back(resolutionForLod(level) - 0.001);
    }
    json_Bool_Opt(result, params, kGenericOwner, c, "rotation-enable", rotationEnable);
    json_Real_Opt(result, params, kGenericOwner, c, "screen-offset-x", screenOffset[0]);
    json_Real_Opt(result, params, kGenericOwner, c, "screen-offset-y", screenOffset[1]);
    json_Int_Opt(result, params, kGenericOwner, c, "double-tap-time", doubleTapTime);
    json_Real_Opt(result, params, kGenericOwner, c, "double-tap-factor", doubleTapFactor);
    if (!(doubleTapFactor > 0))
        doubleTapFactor = 5;
    if (Tarv::findMember(params, "zoom-callback-delay"))
        Tarv::reportError(result, Tarv::LogWarning,
                          "Zoom-callback-delay variable removed from Map2DGenericInputLayer. This JSON command has "
                          "no effect.");
    json_Bool_Opt(result, params, kGenericOwner, c, "callback-only-on-LOD-change", callbackOnlyOnLodChange);
    json_Real_Opt(result, params, kGenericOwner, c, "ground-height", groundHeight);

    // The display box: both corners are needed to change it.
    double candidate[4] = {3.4028234663852886e38, 3.4028234663852886e38, -3.4028234663852886e38,
                           -3.4028234663852886e38};
    const Tarv::IProjection* projection = mComposite ? mComposite->projection : nullptr;
    const bool usable = projection && projection->name != "NONE";
    auto corner = [&](const char* lonKey, const char* latKey, const char* xKey, const char* yKey) {
        double p[2];
        if (usable && genericNumber(params, lonKey) && genericNumber(params, latKey)) {
            const Map::Vec3 v = toProjected(
                Map::Vec3(Tarv::findMember(params, lonKey)->asDouble(), Tarv::findMember(params, latKey)->asDouble(), 0));
            p[0] = v.x;
            p[1] = v.y;
        } else if (genericNumber(params, xKey) && genericNumber(params, yKey)) {
            p[0] = Tarv::findMember(params, xKey)->asDouble();
            p[1] = Tarv::findMember(params, yKey)->asDouble();
        } else {
            return;
        }
        candidate[0] = std::min(candidate[0], p[0]);
        candidate[1] = std::min(candidate[1], p[1]);
        candidate[2] = std::max(candidate[2], p[0]);
        candidate[3] = std::max(candidate[3], p[1]);
    };
    corner("aabb-min-longitude", "aabb-min-latitude", "aabb-min-x", "aabb-min-y");
    corner("aabb-max-longitude", "aabb-max-latitude", "aabb-max-x", "aabb-max-y");
    if (!projection && genericNumber(params, "aabb-min-longitude") && genericNumber(params, "aabb-min-latitude") &&
        genericNumber(params, "aabb-max-longitude") && genericNumber(params, "aabb-max-latitude"))
        Tarv::reportError(result, Tarv::LogWarning,
                          "Trying to set longitude, latitude display bounds, but a projection has not been set on "
                          "the composite, skipping.");
    if (candidate[0] < candidate[2] && candidate[1] < candidate[3] && std::isfinite(candidate[0]) &&
        std::isfinite(candidate[1]) && std::isfinite(candidate[2]) && std::isfinite(candidate[3]))
        std::copy(candidate, candidate + 4, box);
    return true;
}

// --- moves -------------------------------------------------------------------

void Map2DGenericInputLayer::moveCamera(const Map::Vec3& point, double r, int64_t ms, bool jump, bool linear)
{
    followDirection = false;
    stopAnimations(false);
    rotation.velocity = 0;
    rotation.moving = false;
    anchor = point;
    if (ms <= 0 || !mComposite) {
        animatedCentre = point;
        pan.position[0] = point.x;
        pan.position[1] = point.y;
        animatedResolution = zoom.value = r;
        animating = true;
        finish();
        return;
    }
    const int32_t id = mComposite->getId();
    Animation::Manager& manager = Animation::Manager::instance();
    for (int axis = 0; axis < 2; ++axis) {
        const double to = axis == 0 ? point.x : point.y;
        double& target = axis == 0 ? animatedCentre.x : animatedCentre.y;
        if (linear)
            manager.add(ms, Animation::LinearInterpolator<double>::create(id, pan.position[axis], to, target), moveGroup);
        else
            manager.add(ms, Animation::SinInterpolator<double>::create(id, pan.position[axis], to, target), moveGroup);
    }
    const double distance = std::hypot(point.x - pan.position[0], point.y - pan.position[1]);
    if (jump && distance > 0) {
        const double bump = std::fabs(resolutionForLod(lodForResolution(distance / 256)) - zoom.value);
        manager.add(ms, Animation::JumpInterpolator<double>::create(id, zoom.value, r, bump, animatedResolution),
                    moveGroup);
    } else if (linear) {
        manager.add(ms, Animation::LinearInterpolator<double>::create(id, zoom.value, r, animatedResolution),
                    moveGroup);
    } else {
        manager.add(ms, Animation::SinInterpolator<double>::create(id, zoom.value, r, animatedResolution), moveGroup);
    }
    redrawAll();
}

void Map2DGenericInputLayer::rotateCamera(double degrees, int64_t ms, bool linear)
{
    rotation.velocity = 0;
    rotation.moving = false;
    Animation::Manager& manager = Animation::Manager::instance();
    manager.stopGroup(rotateGroup);
    manager.cancelTarget(&rotation.angle);
    auto wrap = [](double d) {
        d = std::fmod(d, 360.0);
        return d < 0 ? d + 360 : d;
    };
    const double to = wrap(degrees);
    double from = wrap(rotation.angle * 180 / kGenericPi);
    if (from - to > 180)
        from -= 360;
    else if (from - to < -180)
        from += 360;
    if (ms <= 0 || !mComposite) {
        animatedRotation = rotation.angle = to * kGenericPi / 180;
        animating = true;
        finish();
    } else {
        animatedRotation = from * kGenericPi / 180;
        rotation.angle = animatedRotation;
        const int32_t id = mComposite->getId();
        if (linear)
            manager.add(ms, Animation::LinearInterpolator<double>::create(id, from * kGenericPi / 180, to * kGenericPi / 180,
                                                                          animatedRotation),
                        rotateGroup);
        else
            manager.add(ms, Animation::SinInterpolator<double>::create(id, from * kGenericPi / 180, to * kGenericPi / 180,
                                                                       animatedRotation),
                        rotateGroup);
        animating = true;
    }
    redrawAll();
}

// --- commands ----------------------------------------------------------------

bool Map2DGenericInputLayer::setPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "setPosition";
    Map::Vec3 start = centre();
    if (Tarv::findMember(params, "x") && Tarv::findMember(params, "y")) {
        if (!json_Real(result, params, kGenericOwner, c, "x", start.x) ||
            !json_Real(result, params, kGenericOwner, c, "y", start.y))
            return false;
    } else {
        Map::Vec3 g = toGlobal(start);
        json_Real_Opt(result, params, kGenericOwner, c, "longitude", g.x);
        json_Real_Opt(result, params, kGenericOwner, c, "latitude", g.y);
        g.z = 0;
        start = toProjected(g);
    }
    start.z = 0;
    double requested = zoom.value;
    json_Float_Opt(result, params, kGenericOwner, c, "zoom", requested);
    int32_t lod = -1;
    json_Int_Opt(result, params, kGenericOwner, c, "lod", lod);
    uint32_t time = 0;
    json_UInt_Opt(result, params, kGenericOwner, c, "time", time);
    bool jump = true, linear = false;
    json_Bool_Opt(result, params, kGenericOwner, c, "use-jump-animation", jump);
    json_Bool_Opt(result, params, kGenericOwner, c, "use-linear-animation", linear);
    const double target = lod >= 0 ? resolutionForLod(lod) - 0.001 : requested;
    if (!std::isfinite(start.x) || !std::isfinite(start.y) || !(target > 0) || !std::isfinite(target)) {
        Tarv::reportError(result, Tarv::LogError, "%s: the position or zoom is not a finite positive number.",
                          kGenericOwner);
        return false;
    }
    moveCamera(start, target, time, jump, linear);
    return true;
}

bool Map2DGenericInputLayer::getPosition(const Json::Value&, Json::Value& result)
{
    const Map::Vec3 c = centre();
    Tarv::resultMember(result, "x") = c.x;
    Tarv::resultMember(result, "y") = c.y;
    const Map::Vec3 g = toGlobal(c);
    if (std::fabs(g.x) < 1000 && std::fabs(g.y) < 1000) {
        Tarv::resultMember(result, "longitude") = g.x;
        Tarv::resultMember(result, "latitude") = g.y;
    }
    Tarv::resultMember(result, "zoom") = zoom.value;
    Tarv::resultMember(result, "lod") = lodForResolution(zoom.value);
    return true;
}

bool Map2DGenericInputLayer::setRotation(const Json::Value& params, Json::Value& result)
{
    const char* c = "setRotation";
    double degrees = 0;
    if (!json_Real(result, params, kGenericOwner, c, "value", degrees))
        return false;
    if (!std::isfinite(degrees)) {
        Tarv::reportError(result, Tarv::LogError, "%s: the rotation is not a finite number.", kGenericOwner);
        return false;
    }
    uint32_t time = 0;
    bool linear = false;
    json_UInt_Opt(result, params, kGenericOwner, c, "time", time);
    json_Bool_Opt(result, params, kGenericOwner, c, "use-linear-animation", linear);
    rotateCamera(degrees, time, linear);
    return true;
}

bool Map2DGenericInputLayer::setDisplayBoundingBox(const Json::Value& params, Json::Value& result)
{
    const char* c = "setDisplayBoundingBox";
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (Tarv::findMember(params, "aabb-min-x") && Tarv::findMember(params, "aabb-min-y") &&
        Tarv::findMember(params, "aabb-max-x") && Tarv::findMember(params, "aabb-max-y")) {
        if (!json_Real(result, params, kGenericOwner, c, "aabb-min-x", x0) ||
            !json_Real(result, params, kGenericOwner, c, "aabb-min-y", y0) ||
            !json_Real(result, params, kGenericOwner, c, "aabb-max-x", x1) ||
            !json_Real(result, params, kGenericOwner, c, "aabb-max-y", y1))
            return false;
    } else {
        double lon0 = 0, lat0 = 0, lon1 = 0, lat1 = 0;
        if (!json_Real(result, params, kGenericOwner, c, "aabb-min-longitude", lon0) ||
            !json_Real(result, params, kGenericOwner, c, "aabb-min-latitude", lat0) ||
            !json_Real(result, params, kGenericOwner, c, "aabb-max-longitude", lon1) ||
            !json_Real(result, params, kGenericOwner, c, "aabb-max-latitude", lat1))
            return false;
        const Map::Vec3 a = toProjected(Map::Vec3(lon0, lat0, 0)), b = toProjected(Map::Vec3(lon1, lat1, 0));
        x0 = std::min(a.x, b.x);
        x1 = std::max(a.x, b.x);
        y0 = std::min(a.y, b.y);
        y1 = std::max(a.y, b.y);
    }
    uint32_t time = 0;
    bool jump = true, linear = false;
    json_UInt_Opt(result, params, kGenericOwner, c, "time", time);
    json_Bool_Opt(result, params, kGenericOwner, c, "use-jump-animation", jump);
    json_Bool_Opt(result, params, kGenericOwner, c, "use-linear-animation", linear);
    double w = x1 - x0, h = y1 - y0;
    if (rotation.angle != 0) {
        // The unrotated extent that holds the box turned by the view.
        double a = std::fmod(std::fabs(rotation.angle), kGenericPi);
        if (a > kGenericPi / 2)
            a = kGenericPi - a;
        const double s = std::sin(a), co = std::cos(a);
        const double rw = s * h + co * w, rh = s * w + co * h;
        w = rw;
        h = rh;
    }
    const Foundation::Camera* camera = mComposite ? &mComposite->camera : nullptr;
    const double W = camera ? static_cast<int32_t>(camera->viewportWidth) : 0;
    const double H = camera ? static_cast<int32_t>(camera->viewportHeight) : 0;
    if (W == 0 || H == 0)
        Tarv::reportError(result, Tarv::LogWarning,
                          "you have to set the composite windows size before using setDisplayBoundBox");
    const double rx = W >= 1 ? w / W : 0, ry = H >= 1 ? h / H : 0;
    const double r = std::max(rx, ry);
    if (!(r > 0) || !std::isfinite(r) || !std::isfinite(x0 + x1 + y0 + y1)) {
        Tarv::reportError(result, Tarv::LogError, "%s: the box gives no finite positive resolution.", kGenericOwner);
        return false;
    }
    const Map::Vec3 middle((x0 + x1) / 2 + r * screenOffset[0], (y0 + y1) / 2 + r * screenOffset[1], 0);
    moveCamera(middle, r, time, jump, linear);
    if (mComposite) {
        applyCamera(mComposite->camera);
        buildCameraEvent(mComposite->camera);
        mComposite->markDirty();
    }
    return true;
}

bool Map2DGenericInputLayer::getDisplayBoundingBox(const Json::Value&, Json::Value& result)
{
    if (!mComposite)
        return false;
    applyCamera(mComposite->camera);
    buildCameraEvent(mComposite->camera);
    const Json::Value& options = cameraEvent["options"];
    for (const std::string& key : options.getMemberNames())
        Tarv::resultMember(result, key.c_str()) = options[key];
    return true;
}

bool Map2DGenericInputLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& result)
{
    const char* c = "getPositionForScreenCoordinate";
    double x = 0, y = 0;
    if (!json_Real(result, params, kGenericOwner, c, "x", x) || !json_Real(result, params, kGenericOwner, c, "y", y))
        return false;
    std::string projectionName;
    json_String_Opt(result, params, kGenericOwner, c, "projection", projectionName);
    if (!mComposite)
        return false;
    Map::Vec3 p = unprojectWindow(x, y);
    p.z = 0;
    const Map::Vec3 g = toGlobal(p);
    Map::Vec3 out = p;
    if (!projectionName.empty()) {
        Tarv::IProjection* target = Convertion::getProjection(projectionName, false);
        if (!target) {
            Tarv::reportError(result, Tarv::LogError, "%s: unknown projection '%s'.", kGenericOwner,
                              projectionName.c_str());
            return false;
        }
        double q[3] = {g.x, g.y, g.z};
        target->fromGlobal(q, true, 1);
        out = Map::Vec3(q[0], q[1], q[2]);
    }
    Tarv::resultMember(result, "x") = out.x;
    Tarv::resultMember(result, "y") = out.y;
    Tarv::resultMember(result, "z") = out.z;
    Tarv::resultMember(result, "longitude") = g.x;
    Tarv::resultMember(result, "latitude") = g.y;
    Tarv::resultMember(result, "height") = g.z;
    return true;
}

bool Map2DGenericInputLayer::getScreenCoordinateForPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "getScreenCoordinateForPosition";
    double p[3] = {0, 0, 0};
    if (genericNumber(params, "longitude") && genericNumber(params, "latitude")) {
        json_Real_Opt(result, params, kGenericOwner, c, "longitude", p[0]);
        json_Real_Opt(result, params, kGenericOwner, c, "latitude", p[1]);
        json_Real_Opt(result, params, kGenericOwner, c, "height", p[2]);
        if (mComposite)
            mComposite->globalToProjected(p, p);
    } else {
        if (!json_Real(result, params, kGenericOwner, c, "x", p[0]) ||
            !json_Real(result, params, kGenericOwner, c, "y", p[1]))
            return false;
        json_Real_Opt(result, params, kGenericOwner, c, "z", p[2]);
    }
    if (!mComposite)
        return false;
    Foundation::Vector3<double> w(p[0], p[1], p[2]);
    const bool projected = mComposite->camera.project(w);
    const bool inside = projected && w.z >= 0 && w.z <= 1;
    const double y = flipY ? static_cast<int32_t>(mComposite->camera.viewportHeight) - w.y : w.y;
    Tarv::resultMember(result, "x") = inside ? w.x : -999.0;
    Tarv::resultMember(result, "y") = inside ? y : -999.0;
    Tarv::resultMember(result, "z") = inside ? w.z : -999.0;
    return true;
}

// --- frame -------------------------------------------------------------------

void Map2DGenericInputLayer::applyCamera(Foundation::Camera& camera)
{
    // The view shows the centre shifted by the screen offset at the current resolution.
    const double a = rotation.angle, r = zoom.value;
    const double sx = r * (screenOffset[0] * std::cos(a) - screenOffset[1] * std::sin(a));
    const double sy = r * (screenOffset[0] * std::sin(a) + screenOffset[1] * std::cos(a));
    pan.position[0] -= sx;
    pan.position[1] -= sy;
    Map::OrthoInputLayer::applyCamera(camera);
    pan.position[0] += sx;
    pan.position[1] += sy;
}

void Map2DGenericInputLayer::cameraEventRule(const Foundation::Camera& camera)
{
    const int32_t lod = lodForResolution(zoom.value);
    bool same = centre() == lastCentre && lod == lastLod && rotation.angle == lastRotation;
    // Zooming within a level reports too unless only level changes count.
    if (!callbackOnlyOnLodChange)
        same = same && zoom.value == lastResolution;
    if (same)
        return;
    if (viewMoving())
        return;
    buildCameraEvent(camera);
    lastCentre = centre();
    lastRotation = rotation.angle;
    lastLod = lod;
    lastResolution = zoom.value;
    if (mComposite)
        mComposite->sendCallback(cameraEvent);
}

void Map2DGenericInputLayer::buildCameraEvent(const Foundation::Camera& camera)
{
    cameraEvent = Json::Value(Json::objectValue);
    cameraEvent["action"] = "cameraPositionChange";
    Json::Value& options = cameraEvent["options"];
    const Map::Vec3 eye = toGlobal(camera.eye);
    options["longitude"] = eye.x;
    options["latitude"] = eye.y;
    options["z"] = lodForResolution(zoom.value);
    options["zoom"] = zoom.value;
    options["rotation"] = Map::fractionalDegrees(rotation.angle);
    double lo[2], hi[2];
    viewCornerBox(camera, lo, hi);
    options["aabb-min-x"] = lo[0];
    options["aabb-min-y"] = lo[1];
    options["aabb-max-x"] = hi[0];
    options["aabb-max-y"] = hi[1];
    const Map::Vec3 min = toGlobal(Map::Vec3(lo[0], lo[1], 0)), max = toGlobal(Map::Vec3(hi[0], hi[1], 0));
    options["aabb-min-longitude"] = min.x;
    options["aabb-min-latitude"] = min.y;
    options["aabb-max-longitude"] = max.x;
    options["aabb-max-latitude"] = max.y;
}

} // namespace Map2D
