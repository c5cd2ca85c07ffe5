#pragma once

// What the OGC WMTS and WMS service layers share: the capabilities load
// (download through the resource manager with a parser as its handler, the
// "...-getcapabilities" callback when it ends), one map type per capability
// layer with its own reload state and draw order, and the map-type order by
// priority.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TileService/IMap2DTileService.h"
#include "TileService/OgcCommon.h"

namespace Resource {
class Handler;
}

namespace OGC {

class OGCServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit OGCServiceLayer(int32_t id);
    ~OGCServiceLayer() override;

    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;
    int32_t mapTypeCount() const override;
    int32_t assignMapTypeIndex(int32_t counter) override;
    int32_t mapTypeIndex() const override { return mapTypeBase + currentLayerIndex; }
    int32_t reloadState() const override;
    void setReloadState(int32_t value) override;
    void setDrawOrder(int32_t index) override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;

    // Takes a completed or failed capabilities load over (run every update).
    void finishCapabilitiesLoad();
    bool capabilitiesLoaded() const { return capabilities != nullptr; }

    std::shared_ptr<Resource::Handler> capabilitiesLoader;
    std::shared_ptr<Resource::Handler> capabilities;
    int32_t currentLayerIndex = 0;
    std::vector<std::pair<int32_t, int32_t>> mapTypeOrder;  // (layer index, priority)
    int32_t mapTypeBase = 0;

protected:
    // The base configure, then "url" (mandatory, not empty) prepared for the
    // query with "service=<service>&"; false when either fails.
    bool beginCapabilitiesRequest(const Json::Value& params, Json::Value& result, const char* owner,
                                  const char* command, const char* service, std::string& address);
    // Makes address the service's only server address, cancels a running load
    // and starts loading capabilitiesUrl with the parser.
    void startCapabilitiesLoad(const std::shared_ptr<Resource::Handler>& parser, const std::string& address,
                               const std::string& capabilitiesUrl);
    // Layer index of map type i (none: -1).
    int32_t layerIndexOfMapType(int32_t i) const;

    virtual int32_t capabilityLayerCount() const = 0;
    // The record of capability layer index (null when there is none).
    virtual CapabilityLayerState* layerState(int32_t index) const = 0;
    CapabilityLayerState* currentLayerState() const { return layerState(currentLayerIndex); }
    virtual const char* capabilitiesAction() const = 0;
    // Drops what the service keeps of the records of the capabilities being
    // replaced (they are freed with them).
    virtual void forgetCapabilityRecords() {}
};

// Splits at every "," (pieces are not trimmed).
std::vector<std::string> splitLayerList(const std::string& text);

} // namespace OGC
