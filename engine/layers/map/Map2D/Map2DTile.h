#pragma once

// One 2D map tile: a tile request of a service tied to the handler that holds
// its image. A reload loads a second handler beside the shown one and swaps
// it in once it is active, so a refreshed tile never goes blank.

#include <cstdint>
#include <memory>

#include "Map2D/Map2DTileData.h"
#include "TileService/TileRequest.h"

namespace Tarv {
class IProjection;
}

namespace Map2D {

class IMap2DTileService;

struct TileLoadSettings {
    int32_t compositeId = -1;
    Tarv::IProjection* compositeProjection = nullptr;
    uint64_t blendTime = 500;
    bool filtering = true;
    bool depthTest = false;
    float depth = 0;
};

class Map2DTile {
public:
    Map2DTile(IMap2DTileService& service, const TileRequest& request, const TileLoadSettings& settings);
    ~Map2DTile();
    Map2DTile(const Map2DTile&) = delete;
    Map2DTile& operator=(const Map2DTile&) = delete;

    // Loads again: into the pending data when the shown data is active (it
    // stays until the new data is), else in place of the data still loading.
    void reload(IMap2DTileService& service, const TileRequest& request, const TileLoadSettings& settings);
    bool isBlendComplete();
    void finishBlend();
    bool coversPoint(const double point[3]);
    // Per render: swaps in finished pending data, paints new annotations into
    // the mask, applies the service's render options when they changed.
    void update();
    bool isActive() const { return data && data->getState() == Resource::Handler::Active; }

    TileRequest request;
    std::shared_ptr<Map2DTileData> data;
    std::shared_ptr<Map2DTileData> pendingData;
    IMap2DTileService* service;  // not owned
    int32_t appliedOptionsVersion = -1;
    int32_t appliedAnnotationSerial = -1;
    int32_t lastUsedFrame = -1;

private:
    std::shared_ptr<Map2DTileData> createData(IMap2DTileService& service, const TileRequest& request,
                                              const TileLoadSettings& settings);
};

using Map2DTilePtr = std::shared_ptr<Map2DTile>;

} // namespace Map2D
