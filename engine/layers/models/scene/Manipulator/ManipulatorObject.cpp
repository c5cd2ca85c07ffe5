#include "Manipulator/ManipulatorObject.h"

#include <json/value.h>

#include <limits>

#include "Tarv/JsonReaders.h"

namespace Manipulator {

namespace {

const char* const kObjectOwner = "Manipulator";

} // namespace

ManipulatorObject::ManipulatorObject(int32_t composite, int32_t layer) : compositeId(composite), layerId(layer)
{
    state.changed = true;
}

ManipulatorObject::~ManipulatorObject()
{
    modes.clear();
    state.resetHandles();
}

bool ManipulatorObject::configure(const Json::Value& params, Json::Value& reply)
{
    state.configure(params, reply);
    return true;
}

bool ManipulatorObject::setModesFromJSON(const Json::Value& params, Json::Value& reply)
{
    const Json::Value* type = Tarv::findMember(params, "type");
    if (!type)
        return false;
    std::vector<int32_t> types;
    if (type->isArray()) {
        for (const Json::Value& element : *type) {
            // Only names give modes; anything else gives none.
            if (element.isString())
                types.push_back(Mode::typeFromString(element.asString()));
        }
    } else {
        std::string name;
        if (!json_String(reply, params, kObjectOwner, "setModesFromJSON", "type", name))
            return false;
        types.push_back(Mode::typeFromString(name));
    }
    setModes(types);
    return true;
}

void ManipulatorObject::setModes(const std::vector<int32_t>& types)
{
    modes.clear();
    for (int32_t type : types)
        if (std::unique_ptr<Mode> mode = createMode(type, state))
            modes.push_back(std::move(mode));
    state.changed = true;
}

std::vector<int32_t> ManipulatorObject::getModeTypes() const
{
    std::vector<int32_t> types;
    for (const auto& mode : modes)
        types.push_back(mode->type());
    return types;
}

void ManipulatorObject::clearModes()
{
    modes.clear();
    state.resetHandles();
}

bool ManipulatorObject::press(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    double best = std::numeric_limits<double>::max();
    int32_t bestAxis = kNoAxis, bestType = None;
    for (const auto& mode : modes) {
        double distance = 0;
        int32_t axis = kNoAxis;
        if (mode->pick(event, composite, distance, axis) && distance > 0 && distance < best) {
            best = distance;
            bestAxis = axis;
            bestType = mode->type();
        }
    }
    if (bestAxis == kNoAxis)
        return false;
    state.select(bestAxis, bestType);
    state.currentModeType = bestType;
    return true;
}

bool ManipulatorObject::dragged(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    if (state.selectedAxis == kNoAxis)
        return false;
    bool answer = false;
    for (const auto& mode : modes)
        if (mode->type() == state.currentModeType)
            answer = mode->drag(event, composite);
    if (!answer)
        return false;
    state.changed = true;
    return true;
}

bool ManipulatorObject::released(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    for (const auto& mode : modes)
        mode->release(event, composite);
    if (state.selectedAxis == kNoAxis)
        return false;
    for (const auto& mode : modes)
        if (mode->type() == state.currentModeType)
            mode->endDrag();
    state.deselect(state.currentModeType);
    return true;
}

bool ManipulatorObject::handleInput(const Tarv::LayerInputEvent& event, Compositing::Composite& composite)
{
    switch (event.kind) {
    case 8:
        return press(event, composite);
    case 3:
        return dragged(event, composite);
    case 7:
        return released(event, composite);
    default:
        return false;
    }
}

bool ManipulatorObject::handleScreenInput(int32_t kind, float screenX, float screenY, float x, float y,
                                          Compositing::Composite& composite)
{
    Tarv::LayerInputEvent event;
    event.kind = 1;
    event.x = screenX;
    event.y = screenY;
    event.z = x;
    event.w = y;
    switch (kind) {
    case 1:
        return press(event, composite);
    case 2:
        return dragged(event, composite);
    case 3:
        return released(event, composite);
    default:
        return false;
    }
}

void ManipulatorObject::updateModes()
{
    for (const auto& mode : modes)
        mode->ensureBuilt(compositeId);
}

void ManipulatorObject::render(const Tarv::LayerRenderArgs& args)
{
    for (const auto& mode : modes)
        mode->render(args, layerId);
}

} // namespace Manipulator
