#pragma once

// "City": a test layer that shows one Zorbinex city mesh file as a single
// triangle mesh. "configure" starts the load (the file's coordinates are
// UTM zone 30 on WGS84, converted into the composite's projection when it
// has one); the frame after the upload the layer takes the GPU buffers over
// for its city renderable and draws it from then on.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Shaders/CityShader.h"
#include "Tarv/IBaseLayer.h"

class ZBXData;

class CityLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (CityLayer::*)(const Json::Value& params, Json::Value& result);
    // The mesh the layer loads; a host serves it through a data source.
    static constexpr const char* kMeshAddress = "CityDataSource://city.zbx";
    static constexpr const char* kSourceProjection = "EPSG:32630";
    static constexpr const char* kSourceDefinition = "+proj=utm +zone=30 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";

    explicit CityLayer(int32_t id);
    ~CityLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new CityLayer(id); }

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void render(const Tarv::LayerRenderArgs& args) override;

    bool configure(const Json::Value& params, Json::Value& result);

    const std::shared_ptr<ZBXData>& meshHandler() const { return meshHandler_; }
    const Render::RenderableCity& renderable() const { return *cityRenderable_; }

private:
    std::map<std::string, Handler> commands_;
    std::shared_ptr<ZBXData> meshHandler_;
    std::unique_ptr<Render::RenderableCity> cityRenderable_;
};
