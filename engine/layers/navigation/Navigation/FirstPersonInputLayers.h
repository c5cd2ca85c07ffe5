#pragma once

// Cameras at the viewer's own position. "FPSInput" flies freely (position,
// yaw, pitch) and can run a scripted flight along a Catmull-Rom curve through
// control points, looking along the curve. "FPP3DInput" walks over a globe:
// yaw about the local vertical, pitch about the local horizontal, and after
// every gesture it keeps at least a minimum height above the sampled ground.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LayerBase/Animation.h"
#include "Navigation/BaseMapInputLayer.h"

namespace Animation {

// A uniform Catmull-Rom curve through the points; writes the position and
// the tangent. The ends repeat the first and last points.
class CatmullRomInterpolator : public IInterpolator {
public:
    CatmullRomInterpolator(int32_t owner, std::vector<Foundation::Vector3<double>> points,
                           Foundation::Vector3<double>& position, Foundation::Vector3<double>& tangent);
    void apply(double progress) override;
    bool drives(const void* variable) const override { return variable == position_; }

private:
    std::vector<Foundation::Vector3<double>> points_;
    Foundation::Vector3<double>* position_;
    Foundation::Vector3<double>* tangent_;
};

} // namespace Animation

namespace Input {

using Map::Vec3;

class FPSInputLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (FPSInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit FPSInputLayer(int32_t id) : IBaseLayer(id) {}
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;

    Vec3 position;
    double yaw = 0, pitch = 90;
    double pitchMin = 1, pitchMax = 179;
    double yawSpeedFactor = 0.5, pitchSpeedFactor = 0.5, rollSpeedFactor = 1;
    double cameraNear = 1, cameraFar = 10000, cameraFov = 60;
    double cameraSpeed = 1;
    Vec3 forward{0, 1, 0}, right{1, 0, 0}, up{0, 0, 1};
    Vec3 lookAt;
    std::shared_ptr<Animation::CatmullRomInterpolator> spline;
    bool running = false, pauseForLoad = false, profileSpline = false;
    int64_t runStart = 0;
    double runTime = 10000;

private:
    // Yaw and pitch from a view direction, so free look goes on from it.
    void anglesFromDirection(const Vec3& direction);

    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdGetConfigure(const Json::Value& params, Json::Value& result);
    bool cmdRunSpline(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
};

class FPP3DInputLayer : public Map::BaseMapInputLayer {
public:
    using Handler = bool (FPP3DInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit FPP3DInputLayer(int32_t id) : BaseMapInputLayer(id) {}
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    // Only the layer's own three commands; the base's are not offered.
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void adoptCamera(const Foundation::Camera&) override {}

    Vec3 position;
    double yaw = 0, pitch = 0;  // degrees
    double minimumHeight = 1.7999999523162842;
    bool stickToMinimumHeight = false;
    bool invertMouse = false;
    double moveSpeed = 0.7, zoomSpeed = 1, pitchSpeed = 1, yawSpeed = 1;
    double nearPlane = 1, farPlane = 1000000, fieldOfView = 45;
    double groundRadius = 6369100;
    Vec3 up{0, 0, 1}, horizontalForward{0, 1, 0}, right{1, 0, 0}, cameraUp, viewDirection, lookAt;

private:
    void keepAboveGround();

    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
};

} // namespace Input
