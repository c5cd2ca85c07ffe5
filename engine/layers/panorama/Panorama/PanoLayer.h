#pragma once

// The base of every street-level panorama layer: it shows one panoramic image
// around the camera, changes to another with a timed cross-fade while the
// panorama camera ("PanoInput") moves there, tells which image lies under a
// screen point or nearest to a position from its navigation source, and can
// walk forward on its own. The kinds register under their own type names and
// supply createTileService.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <json/value.h>

#include "Panorama/Pano.h"
#include "Panorama/PanoNavigation.h"
#include "Panorama/PanoTileService.h"
#include "Tarv/IBaseLayer.h"

namespace Pano {

class Placeholder;

class PanoLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (PanoLayer::*)(const Json::Value& params, Json::Value& result);

    explicit PanoLayer(int32_t id);
    ~PanoLayer() override;

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;

    virtual void setImage(const std::string& url, double yaw, double pitch, double zoom, const double position[3],
                          bool animate, const std::string& suffix, bool fromJson);
    virtual std::shared_ptr<PanoTileService> createTileService(const std::string& url, const std::string& suffix,
                                                               double position[3])
    {
        return nullptr;
    }

    // The current image's position, in spherical Mercator metres when the
    // positions are longitude and latitude.
    void panoPosition(double out[3]) const;
    // Distance along a view ray (degrees; pitch from straight down).
    double depthAlong(double yaw, double pitch) const;
    // The image under a window point; yaw and pitch of the ray in degrees.
    bool screenToImage(double x, double y, PanoNavigationRecord& record, double& yaw, double& pitch);
    void stepForward();

    // Command handlers (the kinds' configure and setImage call these).
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetImage(const Json::Value& params, Json::Value& result);
    bool cmdMoveForward(const Json::Value& params, Json::Value& result);
    bool cmdGetImageAtScreenCoordinate(const Json::Value& params, Json::Value& result);
    bool cmdGetNearestImageAtPosition(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands;
    uint64_t blendingTime = 0;
    std::string navigationPath;
    std::shared_ptr<Pano> current;
    std::shared_ptr<Pano> next;
    double targetYaw = 0, targetPitch = 0;
    double targetPosition[3] = {0, 0, 0};
    bool transitionRunning = false;
    bool farMove = false;
    int64_t transitionStart = 0;
    std::shared_ptr<PanoDepthBuffer> dummyDepth;
    std::shared_ptr<PanoNavigation> navigation;
    std::shared_ptr<Placeholder> placeholder;
    Json::Value callbackValue;
    bool loadedNoticePending = false;
    bool fromJson = false;
    bool autoForward = false;
    std::string currentUrl;
    double eyeHeight = 2.0;
    bool coordinateInLatLong = false;
    PanoRootSet imageRoots;
    bool centerCamera = true;

protected:
    int32_t compositeId() const;
    // Sends {"command": "setPosition", ...} to the panorama camera.
    void moveCamera(const double position[3], double yaw, double pitch, double zoom, uint64_t timeMs);
    void sendLoaded();
    void sendTransitionStart();
    // The composite's up direction at a point.
    void upAt(const double point[3], double up[3]) const;
    static int64_t frameTime();
};

} // namespace Pano
