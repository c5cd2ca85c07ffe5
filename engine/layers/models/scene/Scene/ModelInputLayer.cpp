#include "Scene/ModelInputLayer.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Model/ModelLayer.h"
#include "Navigation/BaseMapInputLayer.h"
#include "Tarv/JsonReaders.h"

namespace Model {

using Map::rotateAbout;

namespace {

const char* const kOwner = "ModelInputLayer";
constexpr double kDegree = 3.141592653589793 / 180;

// Raised to the minimum when not above it, then lowered to the maximum when
// the maximum is not above it (a maximum below the minimum wins).
double clampToBox(double v, double lo, double hi)
{
    if (!(v > lo))
        v = lo;
    if (!(hi > v))
        v = hi;
    return v;
}

void readVector(Json::Value& result, const Json::Value& params, const char* command, const char* key, Vec3& out)
{
    double v[3] = {out.x, out.y, out.z};
    JSON_Real3_Opt(result, params, kOwner, command, key, v);
    out = Vec3(v[0], v[1], v[2]);
}

} // namespace

ModelInputLayer::DragState ModelInputLayer::dragState;

Tarv::IBaseLayer* ModelInputLayer::create(int32_t id)
{
    return new ModelInputLayer(id);
}

bool ModelInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<ModelInputLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

bool ModelInputLayer::initialize()
{
    if (mComposite)
        for (size_t i = mComposite->layers.size(); i-- > 0;)
            if (mComposite->layers[i] != this)
                if (auto* model = dynamic_cast<ModelLayer*>(mComposite->layers[i]))
                    modelLayer = model;
    return true;
}

void ModelInputLayer::onLayerAdded(Tarv::IBaseLayer* layer)
{
    if (auto* model = dynamic_cast<ModelLayer*>(layer))
        modelLayer = model;
}

void ModelInputLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    if (dynamic_cast<ModelLayer*>(layer))
        modelLayer = nullptr;
}

void ModelInputLayer::registerCommands()
{
    commands_["setPosition"] = &ModelInputLayer::cmdSetPosition;
    commands_["getPosition"] = &ModelInputLayer::cmdGetPosition;
    commands_["configure"] = &ModelInputLayer::cmdConfigure;
}

bool ModelInputLayer::pickModel(double x, double y, Vec3& hit, Vec3& normal, int64_t& element)
{
    if (!modelLayer || !mComposite)
        return false;
    const Foundation::Camera& camera = mComposite->camera;
    Vec3 p(x, y, 0.9);
    if (!camera.unproject(p))
        return false;
    const Vec3 d = (p - camera.eye).normalized();
    const double origin[3] = {camera.eye.x, camera.eye.y, camera.eye.z}, direction[3] = {d.x, d.y, d.z};
    LayerHit found;
    if (!modelLayer->intersectRay(origin, direction, found, false))
        return false;
    hit = Vec3(found.point[0], found.point[1], found.point[2]);
    normal = Vec3(found.normal[0], found.normal[1], found.normal[2]);
    element = found.modelId;
    return true;
}

bool ModelInputLayer::handleInput(const Tarv::LayerInputEvent& e)
{
    if (tool == 1)
        return elementInput(e);
    if (tool != 0)
        return false;
    const double dx = Map::eventDx(e), dy = Map::eventDy(e), value = e.values[0];
    bool consumed = true;
    switch (e.kind) {
    case Map::DoubleTap: {
        Vec3 hit, normal;
        int64_t element = -1;
        consumed = pickModel(e.x, e.y, hit, normal, element);
        if (consumed)
            target = pivot = hit;
        break;
    }
    case Map::Drag: {
        const double k = mComposite ? (mComposite->camera.eye - target).length() : radius;
        target = target + directionRight * (dx * k) + viewUp * (dy * k);
        target = Vec3(clampToBox(target.x, targetMin[0], targetMax[0]), clampToBox(target.y, targetMin[1], targetMax[1]),
                      clampToBox(target.z, targetMin[2], targetMax[2]));
        break;
    }
    case Map::PinchZoom:
        if (value > 0 && std::isfinite(value))
            radius += (radius / value - radius) * radiusSpeedFactor;
        break;
    case Map::Rotation:
        yaw -= static_cast<float>(value * 57.29578);
        break;
    case Map::TurnDrag:
        yaw -= dx * yawSpeedFactor;
        pitch += dy * pitchSpeedFactor;
        break;
    default:
        consumed = false;
    }
    if (!(radiusMax > radius))
        radius = radiusMax;
    if (!(radiusMin < radius))
        radius = radiusMin;
    if (consumed && mComposite)
        mComposite->markDirty();
    return consumed;
}

bool ModelInputLayer::elementInput(const Tarv::LayerInputEvent& e)
{
    DragState& drag = dragState;
    if (e.kind == Map::GestureStart) {
        Vec3 hit, normal;
        int64_t element = -1;
        if (pickModel(e.x, e.y, hit, normal, element) && mComposite && modelLayer) {
            drag.element = element;
            // The axis plane that faces the camera most: the largest component
            // of the viewing axis (the view matrix's third row).
            const double* m = mComposite->camera.view.m;
            const double v[3] = {std::fabs(m[2]), std::fabs(m[6]), std::fabs(m[10])};
            if (v[0] > v[1] && v[0] > v[2])
                drag.normal = Vec3(1, 0, 0);
            else if (v[1] > v[0] && v[1] > v[2])
                drag.normal = Vec3(0, 1, 0);
            else if (v[2] > v[0] && v[2] > v[1])
                drag.normal = Vec3(0, 0, 1);
            Json::Value params(Json::objectValue), reply;
            params["id"] = static_cast<Json::Int64>(element);
            modelLayer->getPosition(params, reply);
            const Json::Value& p = reply.isArray() && !reply.empty() ? reply[reply.size() - 1] : reply;
            const Vec3 position(p.get("x", hit.x).asDouble(), p.get("y", hit.y).asDouble(),
                                p.get("z", hit.z).asDouble());
            drag.offset = drag.normal.dot(position);
            drag.dragging = true;
        }
    } else if (e.kind == Map::Drag && drag.dragging && mComposite && modelLayer) {
        const Foundation::Camera& camera = mComposite->camera;
        Vec3 a(e.x, e.y, 1e-6), b(e.x, e.y, 0.99999999);
        if (camera.unproject(a) && camera.unproject(b)) {
            const double denominator = drag.normal.dot(b - a);
            const double u = denominator != 0 ? (drag.offset - drag.normal.dot(a)) / denominator : -1;
            const Vec3 q = u >= 0 && u <= 1 ? a + (b - a) * u : b;
            Json::Value params(Json::objectValue), reply;
            params["id"] = static_cast<Json::Int64>(drag.element);
            params["x"] = q.x;
            params["y"] = q.y;
            params["z"] = q.z;
            modelLayer->setPosition(params, reply);
        }
    } else if (e.kind == Map::GestureEnd) {
        drag.dragging = false;
    }
    return false;
}

void ModelInputLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (tool != 0 || !mComposite)
        return;
    // q1 turns about up by the yaw, then q2 about right by -pitch.
    auto turn = [&](const Vec3& v) {
        return rotateAbout(rotateAbout(v, directionUp, yaw * kDegree), directionRight, -pitch * kDegree);
    };
    viewUp = rotateAbout(directionFront, directionRight, -pitch * kDegree);
    // M = T(pivot) R(q) T(-pivot), column vectors.
    Tarv::vmath::Mat44<double> m;
    const Vec3 ex = turn(Vec3(1, 0, 0)), ey = turn(Vec3(0, 1, 0)), ez = turn(Vec3(0, 0, 1));
    const Vec3 axes[3] = {ex, ey, ez};
    for (int c = 0; c < 3; ++c) {
        m.m[c * 4 + 0] = axes[c].x;
        m.m[c * 4 + 1] = axes[c].y;
        m.m[c * 4 + 2] = axes[c].z;
    }
    const Vec3 moved = pivot - turn(pivot);
    m.m[12] = moved.x;
    m.m[13] = moved.y;
    m.m[14] = moved.z;
    Foundation::Camera& camera = mComposite->camera;
    camera.lookAt(target + Vec3(0, 0, radius), target, Vec3(0, 1, 0));
    camera.setPerspective(60, cameraNear, cameraFar);
    camera.setViewMatrix(camera.view * m);
    camera.update();
}

bool ModelInputLayer::cmdSetPosition(const Json::Value& params, Json::Value& result)
{
    const char* c = "setPosition";
    for (const auto& field : {std::pair<const char*, double*>{"x", &target.x}, {"y", &target.y}, {"z", &target.z},
                              {"px", &pivot.x}, {"py", &pivot.y}, {"pz", &pivot.z}, {"yaw", &yaw},
                              {"pitch", &pitch}, {"radius", &radius}})
        json_Real_Opt(result, params, kOwner, c, field.first, *field.second);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool ModelInputLayer::cmdGetPosition(const Json::Value&, Json::Value& result)
{
    const std::pair<const char*, double> values[] = {{"x", target.x}, {"y", target.y},   {"z", target.z},
                                                     {"px", pivot.x}, {"py", pivot.y},   {"pz", pivot.z},
                                                     {"yaw", yaw},    {"pitch", pitch}, {"radius", radius}};
    for (const auto& v : values)
        Tarv::resultMember(result, v.first) = v.second;
    return true;
}

bool ModelInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    for (const auto& field : {std::pair<const char*, double*>{"yaw-speed-factor", &yawSpeedFactor},
                              {"pitch-speed-factor", &pitchSpeedFactor},
                              {"radius-speed-factor", &radiusSpeedFactor},
                              {"roll-speed-factor", &rollSpeedFactor},
                              {"pitch-min", &pitchMin},
                              {"pitch-max", &pitchMax},
                              {"radius-min", &radiusMin},
                              {"radius-max", &radiusMax},
                              {"camera-near", &cameraNear},
                              {"camera-far", &cameraFar},
                              {"x-min", &targetMin[0]},
                              {"y-min", &targetMin[1]},
                              {"z-min", &targetMin[2]},
                              {"x-max", &targetMax[0]},
                              {"y-max", &targetMax[1]},
                              {"z-max", &targetMax[2]}})
        json_Real_Opt(result, params, kOwner, c, field.first, *field.second);
    json_Int_Opt(result, params, kOwner, c, "tool", tool);
    readVector(result, params, c, "direction-up", directionUp);
    readVector(result, params, c, "direction-right", directionRight);
    readVector(result, params, c, "direction-front", directionFront);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

} // namespace Model
