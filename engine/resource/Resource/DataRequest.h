#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ResourceJobs/Request.h"

namespace Tarv {

// A request for data the host serves through its callback executors
// (ICallbackExecutor::loadData). A layer attaches it to a load; a virtual
// source of the resource manager hands it to the host and copies the bytes the
// host points `data` at. `size` is the byte count of `data`.
class DataRequest : public Data {
public:
    explicit DataRequest(std::string name_ = std::string()) : name(std::move(name_)) {}

    std::string name;
    int32_t ownerId = -1;  // the composite of the load; set by the source before each executor is asked
    int32_t layerId = -1;
    uint32_t type = 0;  // 1 texture, 2 feature tile, 3 feature data, 4 array
    int32_t id = -1;
    int32_t startX = 0, startY = 0, endX = 0, endY = 0;  // pixel rectangle of a raster tile, end exclusive
    int32_t flag = 0;
    int32_t outputWidth = 0, outputHeight = 0;
    const uint8_t* data = nullptr;  // filled by the host
    int32_t size = 0;               // filled by the host
    int32_t sourceId = -1;          // -1: any virtual source
    // A feature tile: its box (west, south, east, north in the layer's server
    // projection) and level.
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    int32_t lod = 0;
};

} // namespace Tarv

namespace Resource {

// How virtual sources reach the host's callback executors, which live in the
// engine core above this library; the core installs it at start-up.
class DataRequestServer {
public:
    virtual ~DataRequestServer() = default;
    // Offers the request to each executor in registration order, with the
    // owner id set before each, until one answers true; `take` then copies the
    // bytes and that executor releases them. The executor list stays locked
    // throughout. False when no executor answered (or there is none).
    virtual bool serve(Tarv::DataRequest& request, int32_t ownerId,
                       const std::function<bool(const Tarv::DataRequest&)>& take) = 0;
};

// Null: virtual sources serve nothing.
void setDataRequestServer(DataRequestServer* server);
DataRequestServer* dataRequestServer();

} // namespace Resource
