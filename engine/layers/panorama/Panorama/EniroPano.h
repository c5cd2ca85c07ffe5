#pragma once

// "EniroPano": cube panoramas whose navigation is a grid of cells of 0.01 x
// 0.01 degrees; each cell's JSON file lists the images taken inside it and is
// fetched the first time a position inside it is needed.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Panorama/CubePano.h"
#include "Panorama/PanoLayer.h"
#include "Panorama/PanoNavigation.h"
#include "ResourceJobs/Handler.h"

namespace Tarv {
class IProjection;
}

namespace Pano {

using EniroCellKey = std::pair<int32_t, int32_t>;  // column, row

// column = trunc(longitude x 100 + 18000), row = trunc((90 - latitude) x 100).
EniroCellKey eniroCellOf(double longitude, double latitude);
std::string eniroCellAddress(const std::string& basePath, const EniroCellKey& cell);

class EniroNavigation;

class EniroNavigationData : public Resource::Handler {
public:
    EniroNavigationData(EniroNavigation* navigation, EniroCellKey cell);
    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    int64_t memoryBytes() override { return 128; }
    void detach();

    const EniroCellKey cell;

private:
    std::mutex navigationLock_;
    EniroNavigation* navigation_;
};

class EniroNavigation : public PanoNavigation {
public:
    EniroNavigation(const std::string& basePath, int32_t ownerId);
    ~EniroNavigation() override;

    bool findNext(const double position[3], const double direction[3], double maxAngle, double minDistance,
                  double maxDistance, PanoNavigationRecord& out) override;
    bool findNearest(const double position[3], PanoNavigationRecord& out) override;
    // Fetches the cell of a position (composite projection) unless it is
    // known or being fetched.
    void requestCell(int32_t ownerId, const std::string& basePath, const double position[3],
                     Tarv::IProjection* projection);
    // One cell file (worker thread); false when it is no JSON or has no
    // "points" array.
    bool parseCell(const std::string& text, const EniroCellKey& cell);
    size_t cellCount();

private:
    Tarv::IProjection* projection_ = nullptr;
    std::mutex cellsLock_;
    std::map<EniroCellKey, std::vector<PanoNavigationRecord>> cells_;
    std::shared_ptr<EniroNavigationData> fetching_;
    std::string basePath_;
    int32_t ownerId_;
};

class EniroPano : public PanoLayer {
public:
    using Handler = bool (EniroPano::*)(const Json::Value& params, Json::Value& result);

    explicit EniroPano(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    std::shared_ptr<PanoTileService> createTileService(const std::string& url, const std::string& suffix,
                                                       double position[3]) override;

private:
    bool cmdEniroConfigure(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> ownCommands_;
};

} // namespace Pano
