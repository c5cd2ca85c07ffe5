// Capabilities documents from outside servers: both readers take any text;
// a document they accept drives the service layers through every map type,
// a few tiles of each level and their addresses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Projection/ProjectionRegistry.h"
#include "TileService/OGCWMSServiceLayer.h"
#include "TileService/OGCWMTSServiceLayer.h"

namespace {

void driveOgcLayer(OGC::OGCServiceLayer& layer, const std::shared_ptr<Resource::Handler>& parser)
{
    parser->setState(Resource::Handler::Active);
    layer.capabilitiesLoader = parser;
    layer.finishCapabilitiesLoad();
    const int32_t n = std::min(layer.mapTypeCount(), 16);
    for (int32_t i = 0; i < n; ++i) {
        if (!layer.hasMapType(i))
            continue;
        const int32_t top = std::min(layer.maxLod(), 4);
        for (int32_t lod = 0; lod <= top; ++lod) {
            Map2D::TileRequest tile;
            layer.tileAt(0.5 * (layer.extents[0] + layer.extents[3]), 0.5 * (layer.extents[1] + layer.extents[4]),
                         lod, tile);
            double lo[2], hi[2], box[4], uv[4], matrix[16];
            layer.tileBounds(tile, lo, hi);
            layer.tileGeometry(tile, box, uv, matrix);
            int32_t column = 0, row = 0;
            layer.maxTileIndex(lod, column, row);
            layer.minTileIndex(lod, column, row);
            std::string address;
            layer.requestAddress(tile, address);
        }
    }
    Json::Value replies(Json::arrayValue);
    layer.executeCommand("describeLayers", Json::Value(Json::objectValue), replies);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = (Convertion::initializeProjections(false, "", nullptr), true);
    (void)initialised;
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto wmts = std::make_shared<OGC::WMTSServerConfigParser>();
    wmts->requestedLayers = {"a", "L"};
    if (wmts->onLoad(text) == 1) {
        OGC::OGCWMTSServiceLayer layer(1);
        driveOgcLayer(layer, wmts);
    }
    auto wms = std::make_shared<OGC::WMSServerConfigParser>();
    wms->requestedLayers = {"a", "L"};
    if (wms->onLoad(text) == 1) {
        OGC::OGCWMSServiceLayer layer(2);
        driveOgcLayer(layer, wms);
    }
    return 0;
}
