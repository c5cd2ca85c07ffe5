#pragma once

// The orthographic top-down camera of a 2D map layer: the ortho camera
// (centre, resolution, rotation, gestures with fling and easing, fly-to,
// paths, bounds, the camera callbacks) owned by the layer instead of being a
// layer of its own. The layer hands it its input, frames and camera commands.

#include "Navigation/OrthoInputLayer.h"

namespace Map2D {

class Map2DLayer;

class Map2DGenericInputLayer : public Map::OrthoInputLayer {
public:
    explicit Map2DGenericInputLayer(Map2DLayer& owner);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    // Window coordinates of a map point: {"x", "y", "z"} (-999 for points outside the depth range).
    bool getScreenCoordinateForPosition(const Json::Value& params, Json::Value& result);

    Map2DLayer& owner;
};

} // namespace Map2D
