#pragma once

// "OrthoInput": the camera of a 2D map seen straight from above. It keeps the
// map centre (composite projection), the resolution in projection units per
// pixel ("zoom" in keys and replies) and the view rotation; gestures move them
// with fling and easing, commands run moves, flights along a path and
// rotations, an optional box keeps the view inside, and the host hears
// "cameraPositionChange", "animationStarted" and "animationFinished".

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
class IInterpolator;
}

namespace Map {

// The 256-pixel tile pyramid of the equatorial circumference.
double resolutionOfLod(int32_t lod);
int32_t lodOfResolution(double resolution);
// A rotation in radians as degrees of its fraction of a whole turn.
double fractionalDegrees(double radians);

class OrthoInputLayer : public BaseMapInputLayer {
public:
    using Handler = bool (OrthoInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit OrthoInputLayer(int32_t id);
    ~OrthoInputLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after) override;
    void adoptCamera(const Foundation::Camera& camera) override;

    void moveTo(const Vec3& point, double resolution, int64_t ms, bool jump);
    void rotateTo(double degrees, int64_t ms);
    void stopAnimations(bool withRotation);

    double resolution() const { return zoom.value; }
    Vec3 centre() const { return Vec3(pan.position[0], pan.position[1], 0); }

    PanInertia pan;
    ZoomMomentum zoom;
    ZoomMomentum smoothZoom;
    AngleInertia rotation;
    Vec3 anchor;
    Vec3 animatedCentre;
    double animatedResolution = 0;
    double animatedRotation = 0;
    double minZoom = 0.05, maxZoom = std::numeric_limits<double>::max();
    double box[4] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    int32_t doubleTapTime = 500;
    double doubleTapFactor = 5;
    int64_t zoomCallbackDelay = 500;
    bool smoothZoomEnabled = false, snapToLod = false, rotationEnable = false, followDirection = false;
    bool animating = false, wasMoving = false;
    std::shared_ptr<Animation::Group> moveGroup, pathGroup, tapGroup, rotateGroup;
    std::shared_ptr<Animation::IInterpolator> pendingPath;
    int64_t pendingPathDuration = 0;
    Vec3 lastCentre{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 0};
    double lastRotation = 0;
    int32_t lastLod = -1;
    int64_t lastZoomInput = 0;
    int64_t lastUpdate = 0, frameInterval = 0;
    Json::Value cameraEvent;

protected:
    void finish();
    void send(const char* action);
    // Writes the composite camera from centre, resolution and rotation.
    virtual void applyCamera(Foundation::Camera& camera);
    // Sends "cameraPositionChange" once the view has changed and settled.
    virtual void cameraEventRule(const Foundation::Camera& camera);
    virtual void buildCameraEvent(const Foundation::Camera& camera);
    // While a gesture, an easing or an animation still moves the view.
    bool viewMoving() const;
    // The bounding box (minimum x, y; maximum x, y) of the view's four
    // window corners on the map plane, in composite coordinates.
    static void viewCornerBox(const Foundation::Camera& camera, double lo[2], double hi[2]);
    Vec3 unprojectWindow(double x, double y) const;
    void redrawAll();

private:

    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);
    bool cmdSetAnimation(const Json::Value& params, Json::Value& result);
    bool cmdSetRotation(const Json::Value& params, Json::Value& result);
    bool cmdGetRotation(const Json::Value& params, Json::Value& result);
    bool cmdGetPositionForScreenCoordinate(const Json::Value& params, Json::Value& result);
    bool cmdGetDisplayBoundingBox(const Json::Value& params, Json::Value& result);
    bool cmdSetDisplayBoundingBox(const Json::Value& params, Json::Value& result);
    bool cmdConfigure(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
};

} // namespace Map
