#pragma once

// The layer of type "Icons": named icon groups, the icon commands of the
// JSON command language, drawing in the order of the icons' z-indices, one
// label font for all groups, and "poiClicked" callbacks for picked icons.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LayerBase/HeightSampling.h"
#include "Tarv/IBaseLayer.h"

namespace Foundation {
class Font;
}

namespace Services {
class ICurrentLODService;
}

namespace MapObject {

class IconGroup;

// Icons follow the composite's height services (they sit on the surface
// found under them); a service that joins or leaves makes them sample again.
class IconLayer : public Tarv::IBaseLayer, public Compositing::HeightSamplingLayerListener {
public:
    using Handler = bool (IconLayer::*)(const Json::Value&, Json::Value&);

    explicit IconLayer(int32_t id);
    ~IconLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new IconLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;
    bool handleInput(const Tarv::LayerInputEvent& event) override;
    bool initialize() override;
    void onLayerRemoved(Tarv::IBaseLayer* layer) override;
    void onHeightSamplingChanged();
    void serviceAdded(Tarv::IBaseLayer*) override { onHeightSamplingChanged(); }
    void serviceRemoved(Tarv::IBaseLayer*) override { onHeightSamplingChanged(); }

    // --- commands ---
    bool addIconGroups(const Json::Value& params, Json::Value& reply);
    bool addIconGroup(const Json::Value& params, Json::Value& reply);
    bool getIconGroups(const Json::Value& params, Json::Value& reply);
    bool getIcons(const Json::Value& params, Json::Value& reply);
    bool addIcons(const Json::Value& params, Json::Value& reply);
    bool addIconsRemoveNotUpdated(const Json::Value& params, Json::Value& reply);
    bool addIcon(const Json::Value& params, Json::Value& reply);
    bool setObjectParameters(const Json::Value& params, Json::Value& reply);
    bool getObjectParameters(const Json::Value& params, Json::Value& reply);
    bool getIconScreenCoordinate(const Json::Value& params, Json::Value& reply);
    bool removeIcons(const Json::Value& params, Json::Value& reply);
    bool updateIconGroup(const Json::Value& params, Json::Value& reply);
    bool setGroupParameters(const Json::Value& params, Json::Value& reply);
    bool setFont(const Json::Value& params, Json::Value& reply);

    bool createOrUpdateIconFromJSON(const Json::Value& icon, Json::Value& reply, bool update);
    bool setGroupParameter(const Json::Value& params, Json::Value& reply);
    std::shared_ptr<IconGroup> getGroupByName(const std::string& name) const;
    std::shared_ptr<IconGroup> getGroupById(uint32_t id) const;

    std::map<std::string, Handler> commandTable;
    // The next group id, wider than the ids themselves: past the largest int
    // there is none left, and a new group is refused rather than given an id
    // that wraps round (and may be in use).
    int64_t nextGroupId = 0;
    std::map<uint32_t, std::shared_ptr<IconGroup>> groupsById;
    std::map<std::string, uint32_t> groupIdsByName;
    std::vector<std::shared_ptr<IconGroup>> drawOrder;
    Services::ICurrentLODService* lodService = nullptr;  // not owned
    std::shared_ptr<Foundation::Font> font;
    std::shared_ptr<Foundation::Font> pendingFont;

private:
    int32_t ownerId() const;
    void sortDrawOrder();
    void markDirty();
};

} // namespace MapObject
