#pragma once

// One manipulator: its state and its ordered modes. Routes press, drag and
// release to the modes, updates and draws them.

#include <cstdint>
#include <memory>
#include <vector>

#include "Manipulator/ManipulatorModes.h"
#include "Manipulator/ManipulatorState.h"

namespace Manipulator {

class ManipulatorObject {
public:
    ManipulatorObject(int32_t compositeId, int32_t layerId);
    ~ManipulatorObject();

    bool configure(const Json::Value& params, Json::Value& reply);
    // Modes from "type" (a name or an array of names); false when "type" is
    // missing or unreadable, the modes then stay as they were.
    bool setModesFromJSON(const Json::Value& params, Json::Value& reply);
    void setModes(const std::vector<int32_t>& types);
    std::vector<int32_t> getModeTypes() const;
    void clearModes();
    // Kinds: 8 press, 3 drag, 7 release; true when consumed.
    bool handleInput(const Tarv::LayerInputEvent& event, Compositing::Composite& composite);
    // 1 press, 2 drag, 3 release, with the window point and the movement.
    bool handleScreenInput(int32_t kind, float screenX, float screenY, float x, float y,
                           Compositing::Composite& composite);
    void updateModes();
    void render(const Tarv::LayerRenderArgs& args);

    int32_t compositeId;
    int32_t layerId;
    ManipulatorState state;
    std::vector<std::unique_ptr<Mode>> modes;

private:
    bool press(const Tarv::LayerInputEvent& event, Compositing::Composite& composite);
    bool dragged(const Tarv::LayerInputEvent& event, Compositing::Composite& composite);
    bool released(const Tarv::LayerInputEvent& event, Compositing::Composite& composite);
};

} // namespace Manipulator
