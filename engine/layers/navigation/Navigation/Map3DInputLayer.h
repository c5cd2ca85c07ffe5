#pragma once

// "Map3DInput": the camera of 3D maps and globes. The camera orbits a target
// on the ground (longitude, latitude, ground height) at a distance, turned by a
// heading (clockwise from north), a pitch (0 looks straight down) and a roll.
// Gestures pan over the ground (over the ellipsoid on a geocentric composite,
// over the plane otherwise), zoom toward the pointer, turn and tilt, and fling;
// commands fly the camera, frame a box, run scripted paths and convert between
// window and map coordinates. Every frame the target follows the sampled ground
// and the camera's clipping planes follow the eye height; the host hears of the
// camera through "cameraPositionChange" and of activities through paired events.

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "Navigation/BaseMapInputLayer.h"

namespace Animation {
struct Group;
}

namespace Map3D {

using Map::Vec3;

class Map3DInputLayer : public Map::BaseMapInputLayer {
public:
    // One kind of camera animation as the host hears of it: "…Started" when
    // the first of overlapping activities begins, "…Finished" when the last
    // one ends.
    class AnimationEvents {
    public:
        AnimationEvents(Map3DInputLayer& owner, const char* started, const char* finished);
        // True when the counter was 0 (the started event went out).
        bool countUp();
        // True when the counter reached 0 (the finished event went out).
        bool countDown();
        int32_t count() const { return state_.load(); }

    private:
        Map3DInputLayer& owner_;
        std::atomic<int32_t> state_{0};
        Json::Value started_;
        Json::Value finished_;
    };

    using Handler = bool (Map3DInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit Map3DInputLayer(int32_t id);
    ~Map3DInputLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    void adoptCamera(const Foundation::Camera& camera) override;

    // Places the camera from scratch (degrees for the position, radians for the angles).
    void setCamera(double longitude, double latitude, double distance, double heading, double pitch, double roll);
    void rotate(double dHeading, double dPitch, double dRoll);
    // Metres to the screen's right and top.
    void pan(double right, double forward);
    // Hit point, normal and distance of the ground under a window point.
    bool pickGround(double x, double y, bool onlyVisible, Vec3& hit, Vec3& normal, double& distance, uint32_t mask);
    void animateGroundHeight(double height, int64_t ms);
    void reportCameraPosition();
    void buildCameraEvent();

    // The composite's callback queue (the event pairs send through it).
    void send(const Json::Value& event);

    // --- state (fields of the navigation, radians unless named) ---
    double pitchMin = 0.00017453292519943296, pitchMax = 1.0471975511965976;
    double rollMin = -1.2217304763960306, rollMax = 1.2217304763960306;
    double minHeight = 20, maxHeight = std::numeric_limits<double>::max();
    double displayBox[4] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    double fieldOfView = 50;  // degrees
    bool doubleTapZoom = true;
    double doubleTapFactor = 5;
    int32_t doubleTapTime = 500;
    double yawInputFactor = 1, pitchInputFactor = 1;
    bool orthographic = false;
    double orthoNear = 0;
    double fixedNearPlane = -1;
    double heightOffset = 0;
    bool followGround = false;
    int32_t samplerMask = 3;
    Vec3 targetGeo;  // longitude, latitude (degrees), height
    Vec3 target, eye;
    double distance = 3e7;
    double heading = 0, pitch = 0, roll = 0;
    Vec3 leftAxis, headingLeftAxis, forwardAxis, cameraUp;
    double groundHeight = 0;
    bool groundFixed = false;
    bool autoGround = false;
    int32_t bestSamplePriority = 0;
    int32_t pending = 0;  // 1 pan, 2 zoom, 4 rotation
    double pendingPan[2] = {0, 0};
    double pendingHeading = 0, pendingPitch = 0;
    int64_t eventTime[9] = {};
    int64_t eventDelta[9] = {};
    bool seenSincePress[9] = {};
    int64_t lastUpdate = 0, frameDelta = 0;
    double dragAccum[2] = {0, 0};
    double velocity[2] = {0, 0};
    bool coasting = false;
    std::shared_ptr<Animation::Group> animationGroup, rotateGroup, groundGroup, pathGroup;
    bool animating = false, groundAnimating = false;
    Vec3 flightTarget;  // longitude, latitude, distance
    Vec3 flightAngles;  // heading, pitch, roll
    Vec3 jumpAngles;
    Vec3 pathTarget, pathAngles;
    Json::Value cameraEvent;
    struct {
        Vec3 target;
        double distance = 0, heading = 0, pitch = 0, roll = 0;
    } lastReported;
    AnimationEvents animationEvents, panEvents, groundEvents, pathEvents;

private:
    void updateFrame();
    void endPan();
    void applyPendingInput();
    void snapToGround();
    void applyToCamera(Foundation::Camera& camera);
    void clampToDisplayBox(Vec3& geo);
    // The pan direction turn of a flat projection (from the camera's up).
    double panAngle() const;
    void stopFlights();
    Foundation::Camera* camera() const;
    double cameraTargetDistance() const;
    bool sampleRay(const Vec3& origin, const Vec3& direction, uint32_t mask, bool onlyVisible, Vec3& hit,
                   Vec3& normal, int32_t* priority = nullptr);
    bool samplePoint(const Vec3& point, uint32_t mask, bool onlyVisible, Vec3& hit, int32_t& priority);
    bool hasHeightServices() const;
    // Camera flights of setPosition (also the double tap and box framing).
    bool flyTo(const Json::Value& params, Json::Value& result);

    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetDisplayBoundingBox(const Json::Value& params, Json::Value& result);
    bool cmdSetDisplayBoundingBox(const Json::Value& params, Json::Value& result);
    bool cmdSetGroundHeight(const Json::Value& params, Json::Value& result);
    bool cmdStartRotateAround(const Json::Value& params, Json::Value& result);
    bool cmdGetPositionForScreenCoordinate(const Json::Value& params, Json::Value& result);
    bool cmdGetScreenCoordinateForPosition(const Json::Value& params, Json::Value& result);
    bool cmdSetAnimation(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
};

// Where the ray meets the WGS84 ellipsoid; false when it misses or lies behind.
bool intersectEllipsoid(const Vec3& origin, const Vec3& direction, Vec3& hit);
// The initial great-circle bearing (radians clockwise from north) between two
// points in degrees.
double initialBearing(double lat1, double lon1, double lat2, double lon2);
// The longitude/latitude box (degrees) seen from a distance above a point:
// out = min latitude, max latitude, min longitude, max longitude.
void visibleBoxAround(double latitude, double longitude, double distance, double out[4]);
// (heading, pitch) of a view direction about the local up: the inverse of
// Map::BaseMapInputLayer::orientationFromAngles.
void directionToAngles(const Vec3& direction, const Vec3& up, double& heading, double& pitch);

} // namespace Map3D
