#include "Panorama/PanoLayer.h"

#include <json/writer.h>

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "Navigation/PanoAngles.h"
#include "Panorama/Placeholder.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/kTerra.h"

namespace Pano {

namespace {

const char* const kPanoLayerOwner = "PanoLayer";
constexpr double kPanoRadiansToDegrees = 57.29577951308232;

std::string withSlash(const std::string& root)
{
    return !root.empty() && root.back() == '/' ? root : root + "/";
}

} // namespace

PanoLayer::PanoLayer(int32_t id) : IBaseLayer(id), transitionStart(frameTime()) {}

PanoLayer::~PanoLayer() = default;

int64_t PanoLayer::frameTime()
{
    return Foundation::Clock::startMilliseconds;
}

int32_t PanoLayer::compositeId() const
{
    return mComposite ? mComposite->getId() : -1;
}

bool PanoLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands.count(name))
        return dispatchCommand<PanoLayer>(name, params, replies, commands, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void PanoLayer::registerCommands()
{
    commands["configure"] = &PanoLayer::cmdConfigure;
    commands["setImage"] = &PanoLayer::cmdSetImage;
    commands["moveForward"] = &PanoLayer::cmdMoveForward;
    commands["getImageAtScreenCoordinate"] = &PanoLayer::cmdGetImageAtScreenCoordinate;
    commands["getNearestImageAtPosition"] = &PanoLayer::cmdGetNearestImageAtPosition;
    blendingTime = 1000;
}

// --- commands --------------------------------------------------------------

bool PanoLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure_check";
    const Json::Value* roots = Tarv::findMember(params, "imageroots");
    if (roots && roots->isArray()) {
        imageRoots.roots.clear();
        for (const Json::Value& element : *roots)
            if (element.isString())
                imageRoots.roots.push_back(withSlash(element.asString()));
    } else if (const Json::Value* root = Tarv::findMember(params, "imageroot"); root && root->isString()) {
        imageRoots.roots.assign(1, withSlash(root->asString()));
    }
    json_Bool_Opt(result, params, kPanoLayerOwner, c, "coordinateInLatLong", coordinateInLatLong);
    json_String_Opt(result, params, kPanoLayerOwner, c, "navigationpath", navigationPath);
    json_UInt64_Opt(result, params, kPanoLayerOwner, c, "blending-time", blendingTime);
    transitionRunning = false;
    std::string texture;
    json_String_Opt(result, params, kPanoLayerOwner, c, "default-texture", texture);
    if (!texture.empty()) {
        if (placeholder)
            cancelPanoResource(placeholder);
        placeholder = std::make_shared<Placeholder>(texture);
        placeholder->priority = 10000;
        loadPanoResource(placeholder, compositeId(), texture);
    }
    json_Bool_Opt(result, params, kPanoLayerOwner, c, "center-camera", centerCamera);
    std::string depthMap;
    json_String_Opt(result, params, kPanoLayerOwner, c, "dummydepthmap", depthMap);
    // Without an image root there is no fallback depth image.
    if (!depthMap.empty() && !imageRoots.roots.empty()) {
        if (dummyDepth)
            cancelPanoResource(dummyDepth);
        dummyDepth = std::make_shared<PanoDepthBuffer>(5, 200, 0);
        loadPanoResource(dummyDepth, compositeId(), imageRoots.roots.front() + depthMap);
    }
    return true;
}

bool PanoLayer::cmdSetImage(const Json::Value& params, Json::Value& result)
{
    const char* c = "setImage";
    std::string url;
    if (!json_String(result, params, kPanoLayerOwner, c, "url", url))
        return false;
    if (url.empty()) {
        Tarv::reportError(result, Tarv::LogError, "The parameter 'url' of the setImage command is empty.");
        return false;
    }
    double longitude = 0, latitude = 0, position[3] = {0, 0, 0}, height = eyeHeight;
    json_Real_Opt(result, params, kPanoLayerOwner, c, "longitude", longitude);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "latitude", latitude);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "x", position[0]);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "y", position[1]);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "z", position[2]);
    if (longitude != 0 && latitude != 0) {
        json_Real_Opt(result, params, kPanoLayerOwner, c, "height", height);
        const double global[3] = {longitude, latitude, 0};
        if (mComposite)
            mComposite->globalToProjected(global, position);
        else
            std::copy(global, global + 3, position);
        position[2] = height;
    }
    bool animate = true;
    double yaw = -999, pitch = -999, zoom = 70;
    std::string suffix;
    json_Bool_Opt(result, params, kPanoLayerOwner, c, "animate", animate);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "yaw", yaw);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "pitch", pitch);
    json_Real_Opt(result, params, kPanoLayerOwner, c, "zoom", zoom);
    json_String_Opt(result, params, kPanoLayerOwner, c, "suffix", suffix);
    setImage(url, yaw, pitch, zoom, position, animate, suffix, true);
    return true;
}

bool PanoLayer::cmdMoveForward(const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kPanoLayerOwner, "moveForward", "enable", autoForward);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool PanoLayer::cmdGetImageAtScreenCoordinate(const Json::Value& params, Json::Value& result)
{
    const char* c = "getImageAtScreenCoordinate";
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kPanoLayerOwner, c, "x", x) || !json_Int(result, params, kPanoLayerOwner, c, "y", y))
        return false;
    PanoNavigationRecord record;
    double yaw = 0, pitch = 0;
    if (!screenToImage(x, y, record, yaw, pitch))
        return false;
    Tarv::resultMember(result, "url") = record.url;
    Tarv::resultMember(result, "yaw") = yaw;
    Tarv::resultMember(result, "pitch") = pitch;
    Json::Value position(Json::objectValue);
    position["x"] = record.x;
    position["y"] = record.y;
    position["z"] = record.z;
    Tarv::resultMember(result, "position") = position;
    Tarv::resultMember(result, "suffix") = record.params;
    return true;
}

bool PanoLayer::cmdGetNearestImageAtPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "getNearestImageAtPosition";
    double point[3] = {0, 0, 0};
    if (!json_Real(result, params, kPanoLayerOwner, c, "x", point[0]) ||
        !json_Real(result, params, kPanoLayerOwner, c, "y", point[1]))
        return false;
    json_Real_Opt(result, params, kPanoLayerOwner, c, "z", point[2]);
    if (navigationPath.empty() || !navigation || !navigation->isLoaded())
        return false;
    PanoNavigationRecord record;
    if (!navigation->findNearest(point, record))
        return false;
    Tarv::resultMember(result, "url") = record.url;
    Json::Value position(Json::objectValue);
    position["x"] = record.x;
    position["y"] = record.y;
    position["z"] = record.z;
    Tarv::resultMember(result, "position") = position;
    return true;
}

// --- images ----------------------------------------------------------------

void PanoLayer::setImage(const std::string& url, double yaw, double pitch, double zoom, const double where[3],
                         bool animate, const std::string& suffix, bool json)
{
    if (url == currentUrl)
        return;
    // A kind may place the image itself (createTileService hands the position back).
    double position[3] = {where[0], where[1], where[2]};
    if (animate && current) {
        if (next)
            return;
        std::shared_ptr<PanoTileService> service = createTileService(url, suffix, position);
        if (!service)
            return;
        next = std::make_shared<Pano>(service, compositeId(), position, 500);
        currentUrl = url;
        loadedNoticePending = true;
        fromJson = json;
        current->freeze();
        targetYaw = yaw;
        targetPitch = pitch;
        std::copy(position, position + 3, targetPosition);
        return;
    }
    next.reset();
    transitionRunning = false;
    std::shared_ptr<PanoTileService> service = createTileService(url, suffix, position);
    if (!service)
        return;
    current = std::make_shared<Pano>(service, compositeId(), position, 500);
    currentUrl = url;
    loadedNoticePending = true;
    fromJson = json;
    if (centerCamera)
        moveCamera(position, yaw, pitch, zoom, 0);
}

void PanoLayer::moveCamera(const double position[3], double yaw, double pitch, double zoom, uint64_t timeMs)
{
    if (!mComposite)
        return;
    Json::Value command(Json::objectValue);
    command["command"] = "setPosition";
    command["composite"] = mComposite->getId();
    command["layer"] = -1;
    command["x"] = position[0];
    command["y"] = position[1];
    if (position[2] > eyeHeight) {
        command["ground-height"] = position[2] - eyeHeight;
        command["z"] = eyeHeight;
    } else {
        command["z"] = position[2];
        command["ground-height"] = 0.0;
    }
    if (yaw > -360)
        command["yaw"] = yaw;
    if (pitch > -90)
        command["pitch"] = pitch;
    command["zoom"] = zoom;
    command["time"] = static_cast<Json::UInt64>(timeMs);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string reply;
    Tarv::kTerra::execute(mComposite->getContextId(), Json::writeString(builder, command), reply);
}

void PanoLayer::sendLoaded()
{
    if (!mComposite)
        return;
    const Foundation::Camera& camera = mComposite->camera;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double global[3];
    mComposite->projectedToGlobal(eye, global);
    callbackValue = Json::Value(Json::objectValue);
    callbackValue["action"] = "panoLoaded";
    Json::Value& options = callbackValue["options"];
    options["url"] = currentUrl;
    options["longitude"] = global[0];
    options["latitude"] = global[1];
    options["height"] = global[2];
    options["zoom"] = camera.fov;
    options["from-json-setimage"] = fromJson;
    mComposite->sendCallback(callbackValue);
}

void PanoLayer::sendTransitionStart()
{
    if (!mComposite || !next || !next->service())
        return;
    double global[3];
    mComposite->projectedToGlobal(targetPosition, global);
    Json::Value event(Json::objectValue);
    event["action"] = "panoTransitionStart";
    Json::Value& options = event["options"];
    options["url"] = next->service()->rootFor(PanoTileRequest());
    options["longitude"] = global[0];
    options["latitude"] = global[1];
    options["height"] = global[2] > eyeHeight ? global[2] : -1.0;
    options["from-json-setimage"] = fromJson;
    mComposite->sendCallback(event);
}

void PanoLayer::update(const Tarv::LayerUpdateArgs& args)
{
    const double eye[3] = {args.camera.eye.x, args.camera.eye.y, args.camera.eye.z};
    for (const std::shared_ptr<Pano>& image : {next, current}) {
        if (!image)
            continue;
        if (farMove)
            image->setPosition(eye);
        image->update(args.camera);
    }
}

void PanoLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (!mComposite)
        return;
    const double eye[3] = {args.camera.eye.x, args.camera.eye.y, args.camera.eye.z};
    if (next) {
        if (next->hasTiles() && !transitionRunning && centerCamera) {
            const double* at = current ? current->getPosition() : targetPosition;
            const double dx = targetPosition[0] - at[0], dy = targetPosition[1] - at[1],
                         dz = targetPosition[2] - at[2];
            farMove = std::sqrt(dx * dx + dy * dy + dz * dz) > 100;
            const double zoom = std::max(args.camera.fov, 70.0);
            moveCamera(targetPosition, targetYaw, targetPitch, zoom, blendingTime);
            sendTransitionStart();
            transitionRunning = true;
            transitionStart = frameTime();
            if (current)
                current->beginFadeOut(blendingTime);
        }
        if (transitionRunning) {
            if (farMove) {
                next->setPosition(eye);
                if (current)
                    current->setPosition(eye);
            }
            if (frameTime() - transitionStart > static_cast<int64_t>(blendingTime)) {
                if (farMove) {
                    next->setPosition(targetPosition);
                    farMove = false;
                }
                current = next;
                next.reset();
                transitionRunning = false;
            } else {
                next->render(args.renderList, mId);
                mComposite->markDirty();
            }
        }
    }
    if (autoForward && !next && current)
        stepForward();
    if (current) {
        if (current->hasTiles()) {
            if (loadedNoticePending && !next) {
                loadedNoticePending = false;
                sendLoaded();
                current->update(args.camera);
            }
            current->render(args.renderList, mId);
        } else if (placeholder && placeholder->ready) {
            // No redraw is asked for here: arriving tiles ask for their own
            // frame, and an image whose tiles never come would otherwise keep
            // the composite drawing for ever.
            placeholder->setPosition(current->getPosition());
            args.renderList.add(placeholder.get(), mId, 1.0f, 0);
        }
    }
}

void PanoLayer::release()
{
    cancelPanoResource(dummyDepth);
    cancelPanoResource(placeholder);
    if (placeholder)
        placeholder->releaseGPUResources();
}

// --- queries ---------------------------------------------------------------

void PanoLayer::panoPosition(double out[3]) const
{
    out[0] = out[1] = out[2] = 0;
    if (!current)
        return;
    const double* p = current->getPosition();
    if (!coordinateInLatLong) {
        std::copy(p, p + 3, out);
        return;
    }
    const double lon = std::max(-180.0, std::min(180.0, p[0]));
    const double lat = std::max(-85.05112878, std::min(85.05112878, p[1]));
    out[0] = lon * 111319.49079327358;
    out[1] = std::log(std::tan(lat * 3.141592653589793 / 360 + 3.141592653589793 / 4)) * 57.29577951308232 *
             111319.49079327358;
    out[2] = p[2];
}

double PanoLayer::depthAlong(double yaw, double pitch) const
{
    if (current && current->service()) {
        const double d = current->service()->depthAlong(yaw, pitch);
        if (d >= 0)
            return d;
    }
    if (dummyDepth)
        return dummyDepth->depthAt(yaw, pitch);
    return pitch * 0.25;
}

void PanoLayer::upAt(const double point[3], double up[3]) const
{
    up[0] = 0;
    up[1] = 0;
    up[2] = 1;
    if (mComposite && mComposite->isGeocentric()) {
        const double length = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
        if (length > 0)
            for (int i = 0; i < 3; ++i)
                up[i] = point[i] / length;
    }
}

bool PanoLayer::screenToImage(double x, double y, PanoNavigationRecord& record, double& yaw, double& pitch)
{
    if (navigationPath.empty() || !navigation || !navigation->isLoaded() || !mComposite)
        return false;
    double point[3], direction[3];
    if (!mComposite->unprojectScreenPoint(x, y, 0, point, direction, false))
        return false;
    const Foundation::Camera& camera = mComposite->camera;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double up[3];
    upAt(eye, up);
    using V = Foundation::Vector3<double>;
    directionToAngles(V(direction[0], direction[1], direction[2]), V(up[0], up[1], up[2]), yaw, pitch);
    yaw *= kPanoRadiansToDegrees;
    pitch *= kPanoRadiansToDegrees;
    double origin[3];
    panoPosition(origin);
    const double along = depthAlong(yaw, pitch);
    const double target[3] = {origin[0] + direction[0] * along, origin[1] + direction[1] * along,
                              origin[2] + direction[2] * along};
    return navigation->findNearest(target, record);
}

void PanoLayer::stepForward()
{
    if (next || !current || navigationPath.empty() || !navigation || !navigation->isLoaded() || !mComposite)
        return;
    const Foundation::Camera& camera = mComposite->camera;
    const Foundation::Vector3<double> direction = camera.target - camera.eye;
    const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    double up[3];
    upAt(eye, up);
    double yaw = 0, pitch = 0;
    directionToAngles(direction, Foundation::Vector3<double>(up[0], up[1], up[2]), yaw, pitch);
    yaw *= kPanoRadiansToDegrees;
    pitch *= kPanoRadiansToDegrees;
    const double maxDistance = depthAlong(yaw, pitch);
    double origin[3];
    panoPosition(origin);
    const double d[3] = {direction.x, direction.y, direction.z};
    PanoNavigationRecord record;
    if (!navigation->findNext(origin, d, 0.5235987755982988, 3.0, maxDistance, record))
        return;
    const double global[3] = {record.longitude, record.latitude, eyeHeight};
    double position[3];
    mComposite->globalToProjected(global, position);
    setImage(record.url, yaw, pitch, 70, position, true, record.params, false);
}

bool PanoLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    if (event.kind != 2 || next || !current)
        return false;
    autoForward = false;
    PanoNavigationRecord record;
    double yaw = 0, pitch = 0;
    if (screenToImage(event.x, event.y, record, yaw, pitch)) {
        const double position[3] = {record.x, record.y, record.z};
        setImage(record.url, yaw, pitch, 70, position, true, record.params, false);
    }
    return true;
}

} // namespace Pano
