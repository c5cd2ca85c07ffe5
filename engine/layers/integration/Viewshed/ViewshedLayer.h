#pragma once

// "Viewshed": observers with a view frustum or a dome, distance bands with
// colours and line-of-sight settings. The layer draws nothing; every frame it
// hands its enabled viewsheds to its composite, whose viewshed pass shows
// what each observer sees. Hosts create, read, change (at once or animated),
// destroy and query viewsheds; animated changes are reported back with
// "viewshedUpdated".

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Render/ViewshedData.h"
#include "Tarv/IBaseLayer.h"

namespace Animation {
struct Group;
}

namespace Viewshed {

// A record with the animation group that drives its fields.
struct ViewshedEntry {
    ViewshedEntry();
    std::shared_ptr<Animation::Group> animationGroup;
    ViewshedRecord record;
};
// The attribute record as the commands read and report it.
using ViewshedAttributes = ViewshedEntry;

struct ViewshedPath {
    int32_t function = PathMin;
    std::vector<int32_t> keyframes;
};

class ViewshedLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (ViewshedLayer::*)(const Json::Value& params, Json::Value& result);

    explicit ViewshedLayer(int32_t id);
    ~ViewshedLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;

    static int32_t parseAnalysisType(const std::string& text);
    static int32_t parseBlending(const std::string& text);
    static int32_t parseInterpolation(const std::string& text);
    static int32_t parsePathFunction(const std::string& text);
    static const char* analysisTypeName(int32_t value);
    static const char* blendingName(int32_t value);
    static const char* interpolationName(int32_t value);

    // Reads the attributes of a command into a record; false (with the
    // reader's message) when they cannot be used.
    bool readViewshedAttributes(const Json::Value& params, Json::Value& result, ViewshedRecord& record);
    void sendViewshedUpdated(ViewshedEntry& entry, bool force);

    int32_t eventInterval = 30;
    std::unordered_map<int32_t, ViewshedEntry> viewsheds;
    // The next ids to give, wider than the ids themselves: past the largest
    // int there is none left, and a creation is refused rather than given an
    // id that wraps round (and may be in use).
    static constexpr int32_t kLastViewshedId = std::numeric_limits<int32_t>::max();
    int64_t nextViewshedId = 1;
    std::unordered_map<int32_t, ViewshedEntry> pathKeyframes;
    int64_t nextKeyframeId = 0;
    std::unordered_map<uint32_t, ViewshedPath> pathViewsheds;
    std::vector<const ViewshedRecord*> switchedOff;

private:
    bool cmdCreateViewshed(const Json::Value& params, Json::Value& result);
    bool cmdCreatePathViewshed(const Json::Value& params, Json::Value& result);
    bool cmdGetViewshed(const Json::Value& params, Json::Value& result);
    bool cmdGetViewsheds(const Json::Value& params, Json::Value& result);
    bool cmdUpdateViewshed(const Json::Value& params, Json::Value& result);
    bool cmdDestroyViewshed(const Json::Value& params, Json::Value& result);
    bool cmdQueryViewshedTile(const Json::Value& params, Json::Value& result);

    void animate(ViewshedEntry& live, const ViewshedRecord& target, int64_t durationMs);

    std::map<std::string, Handler> commands_;
    Json::Value eventViewshed_;
};

} // namespace Viewshed
