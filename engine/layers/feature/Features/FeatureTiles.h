#pragma once

// The web-mercator tiling that server tiles and dynamic groups live on, the
// URL and POST-body forms of feature tile requests. The layer keeps its server
// tiles in the composite's tile-key cache (Compositing/TileCache.h).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Features/FeatureTypes.h"

namespace Features {

class FeatureData;

namespace Tiles {
constexpr double kWorldWidth = 40075016.68557849;
constexpr double kHalfWorld = 20037508.342789244;
// Mercator metres to degrees (clamped to the mercator square).
double longitudeOf(double metres);
double latitudeOf(double metres);
// The LOD-12 tile of a geographic point, with its box in degrees and its key.
TileRecord tileOfPoint(double longitude, double latitude);
// The mercator box of a tile: west, south, east, north.
void mercatorBounds(int32_t x, int32_t y, int32_t lod, double out[4]);

// The filters of a LOD: its own list, else the nearest lower LOD's, down to
// LOD 1 (LOD 0 only for LOD-0 tiles); null when none.
const std::vector<std::string>* filtersFor(const std::map<int32_t, std::vector<std::string>>& filters, int32_t lod);
// "Tarv" query type: address/get?bbox=w,s,e,n&compress=true&nv=4&wv=2[&filters=...].
std::string tarvTileUrl(const std::string& address, const double box[4], const std::vector<std::string>* filters);
// "osm" query type: the address is a template of exactly three "%d" (LOD, x,
// y in that order) and no other conversion; anything else gives an empty URL.
std::string templateTileUrl(const std::string& address, int32_t lod, int32_t x, int32_t y);
// The WFS POST body: "%BBMINX" ... "%BBMAXY" from the first "%BB" on, and
// "%TYPENAMEQUERIES" from the typename template per filter.
std::string wfsBody(const std::string& queryTemplate, const std::string& typenameTemplate, const double min[2],
                    const double max[2], const std::vector<std::string>* filters);
} // namespace Tiles

} // namespace Features
