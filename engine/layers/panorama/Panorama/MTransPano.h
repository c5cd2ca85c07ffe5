#pragma once

// "Pano": panoramas whose images are folders holding a panorama definition
// ("config.zml") and the tile images it names, with the MTrans navigation
// service queried anew around every image shown.

#include <map>
#include <memory>
#include <string>

#include "Panorama/PanoLayer.h"

namespace Pano {

class MTransPano : public PanoLayer {
public:
    using Handler = bool (MTransPano::*)(const Json::Value& params, Json::Value& result);

    explicit MTransPano(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    std::shared_ptr<PanoTileService> createTileService(const std::string& url, const std::string& suffix,
                                                       double position[3]) override;

    std::shared_ptr<MTransNavigation> pendingNavigation;

private:
    std::map<std::string, Handler> ownCommands_;
};

} // namespace Pano
