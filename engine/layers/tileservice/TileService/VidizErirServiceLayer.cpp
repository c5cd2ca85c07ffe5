#include "TileService/VidizErirServiceLayer.h"

#include <cmath>

#include "Tarv/JsonReaders.h"

namespace VidizErir {

namespace {

constexpr const char* kVidizErirOwner = "VidizErirServiceLayer";

Map2D::TileRequest vidizPoleTile(int32_t lod, uint32_t mapType)
{
    using Map2D::Mercator::kHalfWidth;
    Map2D::TileRequest t;
    t.x = 0;
    t.y = 0;
    t.lod = lod;
    t.box[0] = -kHalfWidth;
    t.box[1] = -kHalfWidth;
    t.box[2] = kHalfWidth;
    t.box[3] = kHalfWidth;
    t.setKey();
    t.mapType = mapType;
    t.priority = 1000.0f;
    return t;
}

} // namespace

VidizErirServiceLayer::VidizErirServiceLayer(int32_t id) : OpenStreetMap::OpenStreetMapServiceLayer(id)
{
    registerCommands();
    extents[0] = extents[1] = -kUnbounded;
    extents[3] = extents[4] = kUnbounded;
    extents[2] = static_cast<double>(-0.01f);
    extents[5] = static_cast<double>(0.01f);
    setFlag(HaveGeometry, true);
    heightOffset = -2.0;
}

void VidizErirServiceLayer::registerCommands()
{
    OpenStreetMapServiceLayer::registerCommands();
    ownCommands["configure"] = static_cast<Handler>(&VidizErirServiceLayer::configureVidizErir);
}

bool VidizErirServiceLayer::configureVidizErir(const Json::Value& params, Json::Value& result)
{
    if (!configureOsm(params, result))
        return false;
    const char* cmd = "configure";
    json_Bool_Opt(result, params, kVidizErirOwner, cmd, "have-poles", havePoles);
    if (havePoles) {
        if (!json_String(result, params, kVidizErirOwner, cmd, "northpole", northPoleUrl) ||
            !json_String(result, params, kVidizErirOwner, cmd, "southpole", southPoleUrl))
            return false;
    }
    std::string cull;
    json_String_Opt(result, params, kVidizErirOwner, cmd, "cull-mode", cull);
    if (cull == "back")
        cullMode = CullBack;
    else if (cull == "front")
        cullMode = CullFront;
    return true;
}

void VidizErirServiceLayer::collectTiles(int32_t lod, const double rect[4], std::vector<Map2D::TileRequest>& list,
                                         int32_t border, float inner, float outer)
{
    IMap2DTileService::collectTiles(lod, rect, list, border, inner, outer);
    if (havePoles && lod == 0) {
        const uint32_t type = static_cast<uint32_t>(mapTypeIndex());
        list.push_back(vidizPoleTile(-1, type));
        list.push_back(vidizPoleTile(-2, type));
    }
}

void VidizErirServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    if (tile.lod == -1) {
        address = northPoleUrl;
        return;
    }
    if (tile.lod == -2) {
        address = southPoleUrl;
        return;
    }
    const int32_t n = tile.lod;
    int32_t y = tile.y;
    if (flipIndexY)
        y = static_cast<int32_t>(std::pow(2.0f, static_cast<float>(n)) - 1.0f) - tile.y;
    const std::string level = std::to_string(n), column = std::to_string(tile.x);
    address = serverUrlFor(tile) + level + "/" + column + "/map_" + level + "_" + column + "_" + std::to_string(y) +
              ".tarv";
}

} // namespace VidizErir
