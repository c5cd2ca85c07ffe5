#pragma once

// "MapGeometry": the terrain settings layer of older configurations. The
// terrain now belongs to the "Map" layer; this layer only keeps the
// parameters of its last "configure", which the map layer's terrain applies
// when it finds the layer in its composite.

#include <json/value.h>

#include "Tarv/IBaseLayer.h"

namespace MapGeometry {

class MapGeometryLayerDeprecated : public Tarv::IBaseLayer {
public:
    explicit MapGeometryLayerDeprecated(int32_t id) : Tarv::IBaseLayer(id) {}
    static Tarv::IBaseLayer* create(int32_t id) { return new MapGeometryLayerDeprecated(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    bool initialize() override { return true; }

    Json::Value storedConfiguration;
};

} // namespace MapGeometry
