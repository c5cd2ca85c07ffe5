#pragma once

// The base of the camera input layers. An input layer draws nothing: it owns
// the camera state of one way of navigating, turns gestures and commands into
// changes of it and writes the composite's camera on every update. Several can
// sit in one composite; only the visible one drives the camera.

#include <cstdint>
#include <map>
#include <string>

#include "Foundation/Vector3.h"
#include "Tarv/IBaseLayer.h"

namespace Foundation {
class Camera;
}

namespace Compositing {
class HeightSamplingRegistry;
}

namespace Map {

class BaseMapInputLayer;
using Vec3 = Foundation::Vector3<double>;

// Gesture kinds of Tarv::LayerInputEvent.
enum InputKind : int32_t {
    DoubleTap = 2,
    Drag = 3,
    PinchZoom = 4,
    Rotation = 5,
    TurnDrag = 6,
    GestureEnd = 7,
    GestureStart = 8,
    ObjectHit = 10,
    LookDrag = 12,
};

inline float eventDx(const Tarv::LayerInputEvent& e) { return e.z; }
inline float eventDy(const Tarv::LayerInputEvent& e) { return e.w; }
inline float eventValue(const Tarv::LayerInputEvent& e) { return static_cast<float>(e.values[0]); }

// Right-handed rotation of v by angle (radians) about axis.
Vec3 rotateAbout(const Vec3& v, const Vec3& axis, double angle);

// The display box of a configure call, (minimum x, y, maximum x, y): rebuilt
// from empty by the "aabb-min-longitude"/"-latitude" corner and the
// "aabb-max-…" corner, each turned into box coordinates by convert; a corner
// that is missing or not numeric leaves that side open.
void readDisplayBox(const Json::Value& params, double box[4], Vec3 (*convert)(const BaseMapInputLayer&, const Vec3&),
                    const BaseMapInputLayer& layer);

class BaseMapInputLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (BaseMapInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit BaseMapInputLayer(int32_t id) : IBaseLayer(id) {}

    // The own table first, then the common layer table.
    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;

    // Takes over the position (and where kept, the direction) of a camera.
    virtual void adoptCamera(const Foundation::Camera& camera) = 0;
    // Visible exactly when inputType is this layer's type; answers that.
    bool setActiveInputType(int32_t inputType);

    // --- shared operations of the input layers ---
    // Composite projection <-> (longitude, latitude, height).
    Vec3 toGlobal(const Vec3& point) const;
    Vec3 toProjected(const Vec3& geo) const;
    // The local up direction: the normalised position on a geocentric
    // composite, else +Z.
    Vec3 upVectorAt(const Vec3& point) const;
    bool isGeocentric() const;
    // The composite's height-sampling registry; null outside a composite.
    Compositing::HeightSamplingRegistry* heightSampling() const;
    // (camera up, view direction) for a compass heading and a pitch from
    // straight down (radians) about the local up.
    static void orientationFromAngles(const Vec3& up, double yaw, double pitch, Vec3& cameraUp, Vec3& direction);

    int32_t type = 0;
    bool groundPending = true;

protected:
    // Lookup in a derived class's own table (searched before the base's).
    template <class Layer>
    bool dispatchOwn(const std::map<std::string, bool (Layer::*)(const Json::Value&, Json::Value&)>& table,
                     const std::string& name, const Json::Value& params, Json::Value& replies, bool& found)
    {
        found = table.count(name) != 0;
        return found && dispatchCommand<Layer>(name, params, replies, table, static_cast<Layer&>(*this));
    }

    // Window position of a global point with the composite camera: x, y from
    // the top of the viewport and depth z; -999, -999 outside the depth range.
    void screenCoordinate(const Vec3& projected, Json::Value& result) const;

    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetScreenCoordinateForPosition(const Json::Value& params, Json::Value& result);
    bool cmdConfigure(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> baseCommands_;
};

} // namespace Map
