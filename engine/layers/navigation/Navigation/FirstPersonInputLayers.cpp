#include "Navigation/FirstPersonInputLayers.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "LayerBase/HeightSampling.h"
#include "PerfLogger/PerfLogger.h"
#include "Tarv/JsonReaders.h"

namespace Animation {

using Vec3 = Foundation::Vector3<double>;

CatmullRomInterpolator::CatmullRomInterpolator(int32_t owner, std::vector<Vec3> points, Vec3& position,
                                               Vec3& tangent)
    : IInterpolator(owner), points_(std::move(points)), position_(&position), tangent_(&tangent)
{
    apply(0);
}

void CatmullRomInterpolator::apply(double p)
{
    if (points_.empty())
        return;
    const int64_t n = static_cast<int64_t>(points_.size()) - 1;
    const double s = static_cast<double>(n) * p;
    const int64_t i = static_cast<int64_t>(std::floor(s));
    double t = s - static_cast<double>(i);
    if (t > 1)
        t = 1;
    if (!(t >= 0))
        t = 0;
    const int64_t k = std::max<int64_t>(std::min(i, n), 0);
    const Vec3& p1 = points_[static_cast<size_t>(k)];
    const Vec3& p2 = points_[static_cast<size_t>(std::min(n, k + 1))];
    const Vec3& p3 = points_[static_cast<size_t>(std::min(n, k + 2))];
    const Vec3& p0 = std::min(i, n) < 1 ? points_[0] : points_[static_cast<size_t>(k - 1)];
    const Vec3 m1 = (p2 - p0) * 0.5, m2 = (p3 - p1) * 0.5;
    const double t2 = t * t, t3 = t2 * t;
    *position_ = p1 * (2 * t3 - 3 * t2 + 1) + p2 * (3 * t2 - 2 * t3) + m1 * (t3 - 2 * t2 + t) + m2 * (t3 - t2);
    *tangent_ = p1 * (6 * t2 - 6 * t) + p2 * (6 * t - 6 * t2) + m1 * (3 * t2 - 4 * t + 1) + m2 * (3 * t2 - 2 * t);
}

} // namespace Animation

namespace Input {

using Map::rotateAbout;

namespace {

constexpr double kDegree = 3.141592653589793 / 180;

int64_t now()
{
    return Foundation::Clock::startMilliseconds;
}

// Limits to the maximum when not below it, then to the minimum when not above
// it, so a maximum below the minimum loses.
double clampLimits(double value, double lo, double hi)
{
    if (!(hi > value))
        value = hi;
    if (!(lo < value))
        value = lo;
    return value;
}

void writeCommon(const Json::Value& params, Json::Value& result, const char* owner, const char* command,
                 std::initializer_list<std::pair<const char*, double*>> fields)
{
    for (const auto& field : fields)
        json_Real_Opt(result, params, owner, command, field.first, *field.second);
}

} // namespace

// --- FPS ---

Tarv::IBaseLayer* FPSInputLayer::create(int32_t id)
{
    return new FPSInputLayer(id);
}

bool FPSInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<FPSInputLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void FPSInputLayer::registerCommands()
{
    commands_["setPosition"] = &FPSInputLayer::cmdSetPosition;
    commands_["getPosition"] = &FPSInputLayer::cmdGetPosition;
    commands_["configure"] = &FPSInputLayer::cmdConfigure;
    commands_["getConfigure"] = &FPSInputLayer::cmdGetConfigure;
    commands_["runSpline"] = &FPSInputLayer::cmdRunSpline;
}

bool FPSInputLayer::handleInput(const Tarv::LayerInputEvent& e)
{
    bool consumed = true;
    const double dx = Map::eventDx(e), dy = Map::eventDy(e), value = Map::eventValue(e);
    switch (e.kind) {
    case Map::TurnDrag:
        yaw -= dx * yawSpeedFactor;
        pitch -= dy * pitchSpeedFactor;
        break;
    case Map::Rotation:
        yaw -= static_cast<float>(value * 57.29578) * yawSpeedFactor;
        break;
    case Map::PinchZoom: {
        Vec3 g = position;
        if (mComposite) {
            const double in[3] = {position.x, position.y, position.z};
            double out[3];
            mComposite->projectedToGlobal(in, out);
            g = Vec3(out[0], out[1], out[2]);
        }
        const double step = (std::fabs(g.z) * 0.30000001192092896 + cameraSpeed) * (1 - value);
        position = position + forward * step;
        break;
    }
    case Map::Drag:
        position = position + forward * (dy * cameraSpeed) + right * (-dx * cameraSpeed);
        break;
    default:
        consumed = false;
    }
    pitch = clampLimits(pitch, pitchMin, pitchMax);
    if (consumed && mComposite)
        mComposite->markDirty();
    return consumed;
}

void FPSInputLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!mComposite)
        return;
    Foundation::Camera& camera = mComposite->camera;
    camera.setPerspective(cameraFov, cameraNear, cameraFar);
    if (running && spline) {
        double t = static_cast<double>(now() - runStart) * 0.001;
        if (pauseForLoad) {
            const double c = std::floor(t);
            t = std::fmod(c, 2.0) == 0 ? c / 2 : std::floor(t / 2) + (t - c);
        }
        double progress = runTime > 0 ? t / runTime * 1000 : 1;
        bool ended = false;
        if (progress > 0.9999) {
            running = false;
            ended = true;
            if (profileSpline)
                PerfLogger::counter(32, 0);
            progress = 0.9999;
        }
        spline->apply(progress);
        if (forward.length() > 0)
            forward = forward.normalized();
        lookAt = position + forward;
        camera.lookAt(position, lookAt, Vec3(0, 0, 1));
        camera.update();
        mComposite->markDirty();
        if (ended)
            anglesFromDirection(forward);
        return;
    }
    // q = pitch about y after yaw about z; the rows of its matrix are the axes.
    const double cy = std::cos(yaw * kDegree), sy = std::sin(yaw * kDegree);
    const double cp = std::cos(pitch * kDegree), sp = std::sin(pitch * kDegree);
    // R = Ry(pitch) * Rz(yaw)
    const double r[3][3] = {{cp * cy, -cp * sy, sp}, {sy, cy, 0}, {-sp * cy, sp * sy, cp}};
    forward = Vec3(r[0][0], r[0][1], r[0][2]);
    right = Vec3(r[1][0], r[1][1], r[1][2]);
    up = Vec3(r[2][0], r[2][1], r[2][2]);
    lookAt = position + forward;
    camera.lookAt(position, lookAt, up);
    camera.update();
}

void FPSInputLayer::anglesFromDirection(const Vec3& d)
{
    // forward = (cos p cos y, -cos p sin y, sin p) of the free-look model.
    const Vec3 f = d.normalized();
    pitch = std::asin(std::max(-1.0, std::min(1.0, f.z))) / kDegree;
    if (std::hypot(f.x, f.y) > 1e-12)
        yaw = std::atan2(-f.y, f.x) / kDegree;
}

bool FPSInputLayer::cmdSetPosition(const Json::Value& params, Json::Value& result)
{
    writeCommon(params, result, "FPSInputLayer", "setPosition",
                {{"x", &position.x}, {"y", &position.y}, {"z", &position.z}, {"yaw", &yaw}, {"pitch", &pitch}});
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool FPSInputLayer::cmdGetPosition(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "x") = position.x;
    Tarv::resultMember(result, "y") = position.y;
    Tarv::resultMember(result, "z") = position.z;
    Tarv::resultMember(result, "yaw") = yaw;
    Tarv::resultMember(result, "pitch") = pitch;
    return true;
}

bool FPSInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    writeCommon(params, result, "FPSInputLayer", "configure",
                {{"yaw-speed-factor", &yawSpeedFactor}, {"pitch-speed-factor", &pitchSpeedFactor},
                 {"roll-speed-factor", &rollSpeedFactor}, {"pitch-min", &pitchMin}, {"pitch-max", &pitchMax},
                 {"camera-near", &cameraNear}, {"camera-far", &cameraFar}, {"camera-fov", &cameraFov},
                 {"camera-speed", &cameraSpeed}});
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool FPSInputLayer::cmdGetConfigure(const Json::Value&, Json::Value& result)
{
    const std::pair<const char*, double> values[] = {
        {"yaw-speed-factor", yawSpeedFactor}, {"pitch-speed-factor", pitchSpeedFactor},
        {"roll-speed-factor", rollSpeedFactor}, {"pitch-min", pitchMin}, {"pitch-max", pitchMax},
        {"camera-near", cameraNear}, {"camera-far", cameraFar}, {"camera-fov", cameraFov},
        {"camera-speed", cameraSpeed}};
    for (const auto& v : values)
        Tarv::resultMember(result, v.first) = v.second;
    return true;
}

bool FPSInputLayer::cmdRunSpline(const Json::Value& params, Json::Value& result)
{
    runTime = 10000;
    pauseForLoad = profileSpline = false;
    json_Real_Opt(result, params, "FPSInputLayer", "runSpline", "runTime", runTime);
    json_Bool_Opt(result, params, "FPSInputLayer", "runSpline", "pauseForLoad", pauseForLoad);
    json_Bool_Opt(result, params, "FPSInputLayer", "runSpline", "profileSpline", profileSpline);
    const Json::Value* points = Tarv::findMember(params, "ctrl-pnt");
    // A run needs a path: at least one control point, each an array of numbers.
    if (!points || !points->isArray() || points->empty() || !std::isfinite(runTime))
        return false;
    std::vector<Vec3> controls;
    for (const Json::Value& item : *points) {
        if (!item.isArray())
            return false;
        auto coordinate = [&](Json::ArrayIndex i) { return item.size() > i && item[i].isNumeric() ? item[i].asDouble() : 0.0; };
        controls.emplace_back(coordinate(0), coordinate(1), coordinate(2));
    }
    spline = std::make_shared<Animation::CatmullRomInterpolator>(-1, std::move(controls), position, forward);
    runStart = now();
    running = true;
    if (profileSpline)
        PerfLogger::counter(31, 0);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

// --- FPP3D ---

Tarv::IBaseLayer* FPP3DInputLayer::create(int32_t id)
{
    return new FPP3DInputLayer(id);
}

bool FPP3DInputLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    bool found = false;
    const bool ok = dispatchOwn<FPP3DInputLayer>(commands_, name, params, replies, found);
    return found ? ok : BaseMapInputLayer::executeCommand(name, params, replies);
}

void FPP3DInputLayer::registerCommands()
{
    commands_["configure"] = &FPP3DInputLayer::cmdConfigure;
    commands_["setPosition"] = &FPP3DInputLayer::cmdSetPosition;
    commands_["getPosition"] = &FPP3DInputLayer::cmdGetPosition;
}

bool FPP3DInputLayer::handleInput(const Tarv::LayerInputEvent& e)
{
    const double above = position.length() - groundRadius;
    const double dx = Map::eventDx(e), dy = Map::eventDy(e), value = Map::eventValue(e);
    bool consumed = true;
    switch (e.kind) {
    case Map::PinchZoom:
        position = position + up * ((above * 0.10000000149011612 + zoomSpeed) * (1 - value));
        break;
    case Map::LookDrag:
        yaw -= dx * yawSpeed;
        pitch -= (invertMouse ? -dy : dy) * pitchSpeed;
        pitch = std::min(std::max(pitch, -90.0), 90.0);
        break;
    case Map::Drag: {
        const double s = above * 0.009999999776482582 + moveSpeed;
        position = position + horizontalForward * (dy * s) + right * (dx * s);
        break;
    }
    default:
        consumed = false;
    }
    keepAboveGround();
    if (consumed && mComposite)
        mComposite->markDirty();
    return consumed;
}

void FPP3DInputLayer::keepAboveGround()
{
    Compositing::HeightSamplingRegistry* registry = heightSampling();
    if (!registry)
        return;
    double hit[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
    Services::HeightSampleResult result;
    result.position = hit;
    result.normal = normal;
    const double p[3] = {position.x, position.y, position.z};
    if (!registry->sampleHeight(p, result, 3, true))
        return;
    const Vec3 h(hit[0], hit[1], hit[2]);
    if (position.length() < minimumHeight + h.length() || stickToMinimumHeight)
        position = h + h.normalized() * minimumHeight;
    groundRadius = h.length();
}

void FPP3DInputLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!mComposite)
        return;
    up = upVectorAt(position);
    // The third row of the yaw rotation's matrix, crossed with up.
    const Vec3 row2(rotateAbout(Vec3(1, 0, 0), up, yaw * kDegree).z, rotateAbout(Vec3(0, 1, 0), up, yaw * kDegree).z,
                    rotateAbout(Vec3(0, 0, 1), up, yaw * kDegree).z);
    horizontalForward = up.cross(row2).normalized();
    right = horizontalForward.cross(up).normalized();
    cameraUp = rotateAbout(up, right, pitch * kDegree);
    viewDirection = cameraUp.cross(right).normalized();
    lookAt = position + viewDirection;
    Foundation::Camera& camera = mComposite->camera;
    camera.setPerspective(fieldOfView, nearPlane, farPlane);
    camera.lookAt(position, lookAt, cameraUp);
    camera.update();
}

bool FPP3DInputLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* owner = "FPP3DInputLayer";
    json_Int_Opt(result, params, owner, "configure", "type", type);
    json_Bool_Opt(result, params, owner, "configure", "stick-to-minimum-height", stickToMinimumHeight);
    writeCommon(params, result, owner, "configure",
                {{"minimum-height", &minimumHeight}, {"near-plane", &nearPlane}, {"far-plane", &farPlane},
                 {"move-speed", &moveSpeed}, {"zoom-speed", &zoomSpeed}, {"pitch-speed", &pitchSpeed},
                 {"yaw-speed", &yawSpeed}});
    json_Bool_Opt(result, params, owner, "configure", "invert-mouse", invertMouse);
    return true;
}

bool FPP3DInputLayer::cmdSetPosition(const Json::Value& params, Json::Value& result)
{
    const Vec3 current = toGlobal(position);
    const Json::Value* lat = Tarv::findMember(params, "latitude");
    const Json::Value* lon = Tarv::findMember(params, "longitude");
    const Json::Value* height = Tarv::findMember(params, "height");
    if ((lat && !lat->isNull()) || (lon && !lon->isNull()) || (height && !height->isNull())) {
        auto read = [](const Json::Value* v, double fallback) { return v && v->isNumeric() ? v->asDouble() : fallback; };
        const Vec3 geo(read(lon, current.x), read(lat, current.y), read(height, current.z));
        if (!std::isfinite(geo.x) || !std::isfinite(geo.y) || !std::isfinite(geo.z))
            return false;
        position = toProjected(geo);
    }
    writeCommon(params, result, "FPP3DInputLayer", "setPosition", {{"yaw", &yaw}, {"pitch", &pitch}});
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool FPP3DInputLayer::cmdGetPosition(const Json::Value&, Json::Value& result)
{
    const Vec3 g = toGlobal(position);
    Tarv::resultMember(result, "latitude") = g.y;
    Tarv::resultMember(result, "longitude") = g.x;
    Tarv::resultMember(result, "height") = g.z;
    return true;
}

} // namespace Input
