#pragma once

// A layer that draws nothing and offers a level of detail the host sets
// ("setLevel" {"level": n}): icon, object and vector layers after it cluster
// and thin out as they would over a map at that zoom level. Useful for views
// without a map layer.

#include "Compositing/CurrentLODService.h"
#include "Tarv/IBaseLayer.h"

namespace MapObject {

class LevelOfDetailLayer : public Tarv::IBaseLayer, public Services::ICurrentLODService {
public:
    explicit LevelOfDetailLayer(int32_t id) : Tarv::IBaseLayer(id) {}
    static Tarv::IBaseLayer* create(int32_t id) { return new LevelOfDetailLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    int32_t getCurrentLOD() const override { return level_; }

private:
    int32_t level_ = 0;
};

} // namespace MapObject
