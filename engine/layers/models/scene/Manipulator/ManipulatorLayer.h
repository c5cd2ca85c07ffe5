#pragma once

// "Manipulator": named interactive gizmos with which a user moves, turns or
// scales something in the scene. The layer creates and configures them from
// commands, passes pointer input and the frame to them, draws them, and tells
// the host when one moved ("manipulatorChanged") or when a handle was taken
// or let go ("manipulatorSelectionChanged").

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "Manipulator/ManipulatorObject.h"
#include "Tarv/IBaseLayer.h"

namespace Manipulator {

class ManipulatorLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (ManipulatorLayer::*)(const Json::Value& params, Json::Value& result);

    explicit ManipulatorLayer(int32_t id);
    ~ManipulatorLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;

    // {"transforms": [...], "layer-id": id}; false without manipulators.
    bool writeState(Json::Value& out) const;
    ManipulatorObject* find(const std::string& name);

    std::unordered_map<std::string, std::unique_ptr<ManipulatorObject>> manipulators;

private:
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetManipulatorPosition(const Json::Value& params, Json::Value& result);
    bool cmdSetManipulatorOrientation(const Json::Value& params, Json::Value& result);
    bool cmdAddCustomManipulator(const Json::Value& params, Json::Value& result);
    bool cmdAddManipulator(const Json::Value& params, Json::Value& result);
    bool cmdUpdateManipulator(const Json::Value& params, Json::Value& result);
    bool cmdDestroyManipulator(const Json::Value& params, Json::Value& result);
    bool cmdSetVisible(const Json::Value& params, Json::Value& result);
    bool cmdSetAxisVisible(const Json::Value& params, Json::Value& result);
    bool cmdShowDebugInfo(const Json::Value& params, Json::Value& result);
    bool cmdChangeManipulator(const Json::Value& params, Json::Value& result);
    bool cmdSetMovementLimiter(const Json::Value& params, Json::Value& result);
    bool cmdRemoveMovementLimiter(const Json::Value& params, Json::Value& result);
    bool cmdGetManipulatorState(const Json::Value& params, Json::Value& result);

    bool getPositionFromJson(const Json::Value& params, Json::Value& result, Vec3& position);
    bool getOrientationFromJson(const Json::Value& params, Json::Value& result, Mat& orientation, bool& changed);
    ManipulatorObject& obtain(const std::string& name, bool& existed);
    void applyAxisVisibility(ManipulatorObject& manipulator, const Json::Value& entries);
    void writeTransform(const std::string& name, const ManipulatorObject& manipulator, Json::Value& out) const;
    void markChanged();

    std::map<std::string, Handler> commands_;
};

} // namespace Manipulator
