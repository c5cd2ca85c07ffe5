#pragma once

// The top-down camera of a 2D map layer: centre, resolution and rotation with
// the gestures, fling, easing, moves and paths of the ortho map camera, owned
// by the layer instead of being a layer of its own. The layer hands it its
// configuration, input, frames and camera commands. Its levels of detail are
// the map layer's (those of its tile services), its limits may be given in
// metres for a map in degrees, and its view may be offset on the screen.

#include "Navigation/OrthoInputLayer.h"

namespace Map2D {

class Map2DLayer;

class Map2DGenericInputLayer : public Map::OrthoInputLayer {
public:
    using GenericHandler = bool (Map2DGenericInputLayer::*)(const Json::Value& params, Json::Value& result);
    static constexpr double kDegreeMetres = 111319.26815429199;

    explicit Map2DGenericInputLayer(Map2DLayer& owner);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;

    // The map layer's configuration, as far as it concerns the camera.
    bool configureSub(const Json::Value& params, Json::Value& result);
    bool setPosition(const Json::Value& params, Json::Value& result);
    bool getPosition(const Json::Value& params, Json::Value& result);
    bool setRotation(const Json::Value& params, Json::Value& result);
    bool setDisplayBoundingBox(const Json::Value& params, Json::Value& result);
    bool getDisplayBoundingBox(const Json::Value& params, Json::Value& result);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& result);
    // Window coordinates of a map point: {"x", "y", "z"} (-999 for points outside the depth range).
    bool getScreenCoordinateForPosition(const Json::Value& params, Json::Value& result);

    // Moves to a centre and resolution over ms (at once for 0 or less).
    void moveCamera(const Map::Vec3& point, double resolution, int64_t ms, bool jump, bool linear);
    void rotateCamera(double degrees, int64_t ms, bool linear);
    double resolutionForLod(int32_t lod) const;
    int32_t lodForResolution(double resolution) const;

    Map2DLayer& owner;
    // The limits as configured (metres per pixel); the ortho camera's
    // minZoom and maxZoom hold them in projection units.
    double minZoomSetting = static_cast<double>(0.05f);
    double maxZoomSetting = 3.4028234663852886e38;
    double metresPerUnit = 1.0;
    bool flipY = true;
    bool callbackOnlyOnLodChange = true;
    double screenOffset[2] = {0, 0};
    double groundHeight = -1000;
    double lastResolution = 0;

protected:
    void applyCamera(Foundation::Camera& camera) override;
    void cameraEventRule(const Foundation::Camera& camera) override;
    void buildCameraEvent(const Foundation::Camera& camera) override;

private:
    void applyZoomLimits();
    std::map<std::string, GenericHandler> genericCommands_;
};

// Whether a projection name is one of longitude and latitude in degrees.
bool isGeographicProjectionName(const std::string& name);

} // namespace Map2D
