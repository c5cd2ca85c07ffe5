#pragma once

// "Legend": colour legends over a composite's view, each a colour bar with
// label texts, identified by an id the host chooses.

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Legend/LegendParameters.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class RenderableLegend;
}

namespace CAE {

class LegendTextStore;

class LegendLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (LegendLayer::*)(const Json::Value& params, Json::Value& result);

    explicit LegendLayer(int32_t id);
    ~LegendLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new LegendLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    bool createLegend(int32_t id);
    bool updateLegend(const LegendParameters& parameters);
    bool removeLegend(int32_t id);
    bool showLegend(int32_t id);
    bool hideLegend(int32_t id);
    bool showAllLegends();
    bool hideAllLegends();
    bool hasLegend(int32_t id) const { return findLegend(id) != nullptr; }
    std::shared_ptr<Render::RenderableLegend> findLegend(int32_t id) const;
    const std::vector<std::shared_ptr<Render::RenderableLegend>>& legends() const { return legends_; }

private:
    bool create(const Json::Value& params, Json::Value& result);
    bool update(const Json::Value& params, Json::Value& result);
    bool remove(const Json::Value& params, Json::Value& result);
    bool show(const Json::Value& params, Json::Value& result);
    bool hide(const Json::Value& params, Json::Value& result);
    bool showAll(const Json::Value& params, Json::Value& result);
    bool hideAll(const Json::Value& params, Json::Value& result);
    bool readId(const Json::Value& params, Json::Value& result, const char* command, int32_t& id);

    std::map<std::string, Handler> commands_;
    std::vector<std::shared_ptr<Render::RenderableLegend>> legends_;
    std::unique_ptr<LegendTextStore> store_;
};

} // namespace CAE
