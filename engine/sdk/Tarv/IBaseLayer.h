#pragma once

// The base every layer derives from, and the protocol in which its composite
// creates, configures, updates, draws, feeds input to and destroys it. Layer
// families live above the engine SDK and register their factories with the
// layer type registry (Compositing::LayerManager::addBuiltInLayerType).

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Render/RenderList.h"
#include "Tarv/InputEvent.h"

namespace Foundation {
class Camera;
}

namespace Compositing {
class Composite;
}

namespace Tarv {

class IProjection;

// What a layer's update sees of its composite's frame.
struct LayerUpdateArgs {
    const Foundation::Camera& camera;
    const int64_t* dateTime;  // ms since 1970 UTC, drives sun and lighting
    uint8_t rendererFlag;
};

// What a layer's render sees: it adds its renderables to the list.
struct LayerRenderArgs {
    const Foundation::Camera& camera;
    Render::RenderList& renderList;
    const int64_t* dateTime;
    uint8_t rendererFlag;
};

class IBaseLayer {
public:
    using CommandHandler = bool (IBaseLayer::*)(const Json::Value& params, Json::Value& result);

    explicit IBaseLayer(int32_t id) : mId(id) {}
    virtual ~IBaseLayer() = default;
    IBaseLayer(const IBaseLayer&) = delete;
    IBaseLayer& operator=(const IBaseLayer&) = delete;

    // Runs a handler of the base's table; false when the name is not there.
    virtual bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies);
    // Fills the layer's command table, once, right after a successful initialize.
    virtual void registerCommands() {}
    virtual void update(const LayerUpdateArgs&) {}
    virtual void render(const LayerRenderArgs&) {}
    // Gives up renderables, resource requests and listeners; the composite
    // calls it right before destroying the layer.
    virtual void release() {}
    // True when the layer consumed the event.
    virtual bool handleInput(const LayerInputEvent&) { return false; }
    virtual void setVisible(bool visible) { mVisible = visible; }
    virtual bool isVisible() const { return mVisible; }
    // False makes the composite discard the new layer.
    virtual bool initialize() { return true; }
    virtual void onLayerAdded(IBaseLayer*) {}
    virtual void onLayerRemoved(IBaseLayer*) {}
    virtual void onLayerPriorityChanged(IBaseLayer*) {}
    virtual void onVisibilityChanged() {}
    virtual void onProjectionChanged(IProjection* before, IProjection* after) {}

    // Element picks. A layer whose element ids need more than 24 bits draws
    // their bits 24..55 in a second id pass (render reason SELECTIONPASS2).
    virtual bool needsSecondSelectionPass() const { return false; }
    // Picks of occluded elements: hide these elements (ids without the
    // selection index) from the id passes until restoreSelectionElements;
    // true when any was hidden, which makes the pick draw again.
    virtual bool hideSelectionElements(const std::vector<uint64_t>& elementIds) { return false; }
    virtual void restoreSelectionElements() {}

    // The lookup-and-call step of executeCommand over any layer class's table:
    // a non-empty result is appended to replies as one element.
    template <class Layer>
    static bool dispatchCommand(const std::string& name, const Json::Value& params, Json::Value& replies,
                                const std::map<std::string, bool (Layer::*)(const Json::Value&, Json::Value&)>& table,
                                Layer& layer)
    {
        const auto it = table.find(name);
        if (it == table.end() || !it->second)
            return false;
        Json::Value result;
        const bool ok = (layer.*(it->second))(params, result);
        appendReply(replies, result);
        return ok;
    }

    // Forces the next update past the throttle and asks the composite for a frame.
    void requestUpdate();
    // The update throttle; only the composite's update pass calls it.
    bool shouldUpdate();
    int32_t& selectionIndex() { return mSelectionIndex; }

    std::map<std::string, CommandHandler> mCommands;
    Compositing::Composite* mComposite = nullptr;  // not owned
    int32_t mId;
    bool mVisible = true;
    int32_t mPriority = 0;
    std::string mType;
    std::string mName;
    int64_t mUpdateInterval = 0;  // ms; 0 updates every frame
    int64_t mLastUpdate = 0;
    bool mForceUpdate = false;
    bool mUpdateWhenInvisible = false;
    int32_t mSelectionIndex = -1;

private:
    static void appendReply(Json::Value& replies, const Json::Value& result);
};

} // namespace Tarv
