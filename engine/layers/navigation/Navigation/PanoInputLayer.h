#pragma once

// "PanoInput": the camera of a street-level panorama viewer. The eye stands
// at a position some height above the ground and looks around: dragging
// turns the view (with fling), pinching changes the field of view, commands
// place the eye, turn it, spin it or fix its orientation by a matrix. Every
// update writes a perspective camera and reports "cameraPositionChange".

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "Navigation/BaseMapInputLayer.h"
#include "Navigation/GestureTrackers.h"

namespace Animation {
struct Group;
}

namespace Pano {

using Map::Vec3;

class PanoInputLayer : public Map::BaseMapInputLayer {
public:
    using Handler = bool (PanoInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit PanoInputLayer(int32_t id);
    ~PanoInputLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    void adoptCamera(const Foundation::Camera& camera) override;

    double yawDegrees() const;
    double pitchDegrees() const;

    Map::PanInertia pan;
    Vec3 eye{0, 0, 0};
    Vec3 lookTarget{0, 1, 0};
    Vec3 cameraUp{0, 0, 1};
    double zoom = 0;
    Vec3 animatedGlobal{0, 0, 0};
    double animatedYaw = 0, animatedPitch = 0, animatedZoom = 0;
    double minPitch = 0, maxPitch = 0, minZoom = 0, maxZoom = 0, clipDistance = 0;
    float fixedNearPlane = -1;
    double groundHeight = 0, heightAboveGround = 0;
    bool groundFixed = false;
    int32_t heightSamplerMask = 1;
    double rotationOffset = 0;
    bool animating = false, dragged = false, positioned = false, useRotationMatrix = false;
    std::shared_ptr<Animation::Group> moveGroup, spinGroup;
    double nearPlane = 1, farPlane = 5000;

private:
    // yaw and pitch in radians live in pan.position.
    double& yaw() { return pan.position[0]; }
    double& pitch() { return pan.position[1]; }
    void applyAnimatedValues();
    bool sampleGround(const Vec3& point, double& height, int32_t& level);
    void sendCameraEvent();

    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetPitch(const Json::Value& params, Json::Value& result);
    bool cmdSetYaw(const Json::Value& params, Json::Value& result);
    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);
    bool cmdStartRotateAround(const Json::Value& params, Json::Value& result);
    bool cmdGetScreenCoordinateForPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPositionForScreenCoordinate(const Json::Value& params, Json::Value& result);
    bool cmdSetUtmZone(const Json::Value& params, Json::Value& result);
    bool cmdSetRotationOffset(const Json::Value& params, Json::Value& result);
    bool cmdSetRotationMatrix(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
    double lastYaw_ = std::numeric_limits<double>::max(), lastPitch_ = std::numeric_limits<double>::max();
    double lastEyeX_ = 0, lastEyeY_ = 0, lastZoom_ = std::numeric_limits<double>::max();
    int64_t lastUpdate_ = 0, frameInterval_ = 0;
    Json::Value event_;
};

} // namespace Pano
