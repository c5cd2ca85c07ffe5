#pragma once

// "ModelInput" (and "FaldenInput"): looking at a model. The orbit tool keeps
// the camera looking straight down on a target from a height (the radius) and
// turns the scene about a pivot by a yaw and a pitch, so gestures seem to turn
// the model in front of the viewer; a double tap on the model moves target and
// pivot to the tapped point. The element tool drags one element of the model,
// picked by a ray, across the axis plane through it that faces the camera most.

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "Foundation/Vector3.h"
#include "Tarv/IBaseLayer.h"

namespace Model {

class ModelLayer;
using Vec3 = Foundation::Vector3<double>;

class ModelInputLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (ModelInputLayer::*)(const Json::Value& params, Json::Value& result);

    explicit ModelInputLayer(int32_t id) : IBaseLayer(id) {}
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    bool initialize() override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    void onLayerAdded(Tarv::IBaseLayer* layer) override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;

    // Hit point, normal and element id of the model under a window point.
    bool pickModel(double x, double y, Vec3& hit, Vec3& normal, int64_t& element);

    int32_t tool = 0;  // 0 orbit, 1 element; others ignore input
    Vec3 target, pivot;
    double yaw = 0, pitch = 90;
    double radius = 1500, radiusMin = 1, radiusMax = 10000;
    double yawSpeedFactor = 0.5, pitchSpeedFactor = 0.5, radiusSpeedFactor = 1, rollSpeedFactor = 1;
    double pitchMin = 1, pitchMax = 179;
    Vec3 directionUp{0, 0, 1}, directionRight{1, 0, 0}, directionFront{0, 1, 0};
    Vec3 viewUp{0, 1, 0};
    double cameraNear = 1, cameraFar = 10000;
    double targetMin[3] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max()};
    double targetMax[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::max()};
    ModelLayer* modelLayer = nullptr;

    // The element drag, one for the whole process: two model input layers in
    // the element tool share it.
    struct DragState {
        int64_t element = -1;
        Vec3 normal{0, 0, 1};
        double offset = 0;
        bool dragging = false;
    };
    static DragState dragState;

private:
    bool elementInput(const Tarv::LayerInputEvent& event);

    bool cmdSetPosition(const Json::Value& params, Json::Value& result);
    bool cmdGetPosition(const Json::Value& params, Json::Value& result);
    bool cmdConfigure(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> commands_;
};

} // namespace Model
