#include "Navigation/BaseMapInputLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "LayerBase/HeightSampling.h"
#include "LayerBase/Rotation.h"
#include "Tarv/JsonReaders.h"

namespace Map {

namespace {

const char* const kOwner = "BaseMapInputLayer";

} // namespace

bool BaseMapInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    bool found = false;
    const bool ok = dispatchOwn<BaseMapInputLayer>(baseCommands_, name, params, replies, found);
    return found ? ok : IBaseLayer::executeCommand(name, params, replies);
}

void BaseMapInputLayer::registerCommands()
{
    baseCommands_["setPosition"] = &BaseMapInputLayer::cmdSetPosition;
    baseCommands_["getPosition"] = &BaseMapInputLayer::cmdGetPosition;
    baseCommands_["getScreenCoordinateForPosition"] = &BaseMapInputLayer::cmdGetScreenCoordinateForPosition;
    baseCommands_["configure"] = &BaseMapInputLayer::cmdConfigure;
}

bool BaseMapInputLayer::setActiveInputType(int32_t inputType)
{
    setVisible(inputType == type);
    return isVisible();
}

Vec3 BaseMapInputLayer::toGlobal(const Vec3& point) const
{
    if (!mComposite)
        return point;
    const double in[3] = {point.x, point.y, point.z};
    double out[3] = {point.x, point.y, point.z};
    mComposite->projectedToGlobal(in, out);
    return {out[0], out[1], out[2]};
}

Vec3 BaseMapInputLayer::toProjected(const Vec3& geo) const
{
    if (!mComposite)
        return geo;
    const double in[3] = {geo.x, geo.y, geo.z};
    double out[3] = {geo.x, geo.y, geo.z};
    mComposite->globalToProjected(in, out);
    return {out[0], out[1], out[2]};
}

bool BaseMapInputLayer::isGeocentric() const
{
    return mComposite && mComposite->isGeocentric();
}

Vec3 BaseMapInputLayer::upVectorAt(const Vec3& point) const
{
    if (isGeocentric() && point.length() > 0)
        return point.normalized();
    return {0, 0, 1};
}

Compositing::HeightSamplingRegistry* BaseMapInputLayer::heightSampling() const
{
    return mComposite ? &Compositing::HeightSamplingRegistry::of(*mComposite) : nullptr;
}

Vec3 rotateAbout(const Vec3& v, const Vec3& axis, double angle)
{
    return Foundation::Quaternion<double>::fromAxisAngle(axis, angle).rotate(v);
}

void readDisplayBox(const Json::Value& params, double box[4], Vec3 (*convert)(const BaseMapInputLayer&, const Vec3&),
                    const BaseMapInputLayer& layer)
{
    const double big = std::numeric_limits<double>::max();
    box[0] = box[1] = 3.4028234663852886e38;
    box[2] = box[3] = -3.4028234663852886e38;
    auto extend = [&](double x, double y) {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
    };
    auto corner = [&](const char* lonKey, const char* latKey, double open) {
        const Json::Value* lon = Tarv::findMember(params, lonKey);
        const Json::Value* lat = Tarv::findMember(params, latKey);
        if (lon && lat && lon->isNumeric() && lat->isNumeric()) {
            const Vec3 p = convert(layer, Vec3(lon->asDouble(), lat->asDouble(), 0));
            extend(p.x, p.y);
        } else {
            extend(open, open);
        }
    };
    corner("aabb-min-longitude", "aabb-min-latitude", -big);
    corner("aabb-max-longitude", "aabb-max-latitude", big);
}

void BaseMapInputLayer::orientationFromAngles(const Vec3& up, double yaw, double pitch, Vec3& cameraUp,
                                              Vec3& direction)
{
    const Vec3 z(0, 0, 1);
    const Vec3 reference = (up - z).length() < 1.1920928955078125e-7 ? Vec3(0, 1, 0) : z;
    const Vec3 west = up.cross(reference).normalized();
    const Vec3 north = west.cross(up).normalized();
    // The pitch about west first, then the yaw about up.
    auto turn = [&](const Vec3& v) { return rotateAbout(rotateAbout(v, west, -pitch), up, -yaw); };
    cameraUp = turn(north);
    direction = turn(west).cross(cameraUp);
}

void BaseMapInputLayer::screenCoordinate(const Vec3& projected, Json::Value& result) const
{
    Vec3 window = projected;
    double depth = NAN;
    if (mComposite && mComposite->camera.project(window))
        depth = window.z;
    if (!(depth >= 0 && depth <= 1)) {
        Tarv::resultMember(result, "x") = -999;
        Tarv::resultMember(result, "y") = -999;
    } else {
        Tarv::resultMember(result, "x") = window.x;
        Tarv::resultMember(result, "y") =
            static_cast<double>(static_cast<int32_t>(mComposite->camera.viewportHeight)) - window.y;
    }
    Tarv::resultMember(result, "z") = std::isnan(depth) ? Json::Value() : Json::Value(depth);
}

bool BaseMapInputLayer::cmdSetPosition(const Json::Value&, Json::Value&)
{
    return true;
}

bool BaseMapInputLayer::cmdGetPosition(const Json::Value&, Json::Value&)
{
    return true;
}

bool BaseMapInputLayer::cmdGetScreenCoordinateForPosition(const Json::Value& params, Json::Value& result)
{
    double longitude = 0, latitude = 0, height = 0;
    const char* command = "getScreenCoordinateForPosition";
    if (!json_Real(result, params, kOwner, command, "longitude", longitude) ||
        !json_Real(result, params, kOwner, command, "latitude", latitude) ||
        !json_Real(result, params, kOwner, command, "height", height))
        return false;
    screenCoordinate(toProjected({longitude, latitude, height}), result);
    return true;
}

bool BaseMapInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    json_Int_Opt(result, params, kOwner, "configure", "type", type);
    return true;
}

} // namespace Map
