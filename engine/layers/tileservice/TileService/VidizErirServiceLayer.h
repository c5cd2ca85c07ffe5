#pragma once

// "VidizErirService": the engine's own tile files (".tarv") on the XYZ grid,
// optionally with two extra tiles that cap the poles the web-mercator grid
// does not reach (requested with level 0, addressed by their own URLs).

#include "TileService/OpenStreetMapServiceLayer.h"

namespace VidizErir {

class VidizErirServiceLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    enum CullMode : int32_t { CullBack = 0, CullFront = 1, CullNone = 2 };

    explicit VidizErirServiceLayer(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id) { return new VidizErirServiceLayer(id); }

    void registerCommands() override;
    void collectTiles(int32_t lod, const double rect[4], std::vector<Map2D::TileRequest>& list, int32_t border,
                      float inner, float outer) override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureVidizErir(const Json::Value& params, Json::Value& result);

    bool havePoles = false;
    std::string northPoleUrl, southPoleUrl;
    int32_t cullMode = CullNone;
};

} // namespace VidizErir
