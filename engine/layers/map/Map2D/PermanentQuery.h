#pragma once

// One permanent-caching job of a 2D map layer: the box, the range of levels
// and the cursor of its tile walk, and for the job the layer drives itself
// the loads in flight and the counts reported to the host.

#include <cstdint>
#include <memory>
#include <vector>

namespace Resource {
class SimpleQuery;
}

namespace Map2D {

struct PermanentQuery {
    bool running = false;
    int64_t totalTiles = -1;
    double bbmin[2] = {0, 0};
    double bbmax[2] = {0, 0};
    int32_t id = 0;
    int32_t minLod = 0, maxLod = 0;
    int32_t cursor[3] = {0, 0, 0};  // next column, next row, level of the cursor
    int32_t currentLod = 0;
    int32_t service = -1;
    std::vector<std::shared_ptr<Resource::SimpleQuery>> inFlight;
    int32_t maxInFlight = 9;
    int32_t current = 0;
    int32_t currentAtLastMessage = 0;
    int32_t errors = 0;
    bool resumeFromCursor = false;
    bool allRequestsGenerated = false;
};

} // namespace Map2D
