#pragma once

// The web-mercator tiling that server tiles and dynamic groups live on, the
// URL and POST-body forms of feature tile requests, and the layer's
// least-recently-used cache of server tiles with its count and byte limits.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <tuple>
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

// Server tiles by (x, y, LOD): the least recently used go first when the
// count or byte limits are passed, but never below the minimum count.
class TileKeyCache {
public:
    using Key = std::tuple<int32_t, int32_t, int32_t>;
    struct Item {
        std::shared_ptr<FeatureData> data;
        int64_t bytes = 0;  // filled by the size function when it is not set
        uint8_t created = 1;
    };
    using SizeOf = int64_t (*)(const Item& item);

    explicit TileKeyCache(SizeOf sizeOf = nullptr) : sizeOf_(sizeOf) {}

    std::shared_ptr<Item> find(const Key& key);
    std::shared_ptr<Item> peek(const Key& key) const;
    void insert(const Key& key, std::shared_ptr<Item> item);
    void remove(const Key& key);
    void clear();
    int64_t totalSize() const;
    size_t size() const;
    // Keys from least to most recently used.
    std::vector<Key> recency() const;

    uint64_t minimumEntries = 20;
    uint64_t maximumEntries = 500;
    int64_t maximumBytes = 500000000;

private:
    void evict();
    int64_t itemSize(const Item& item) const;

    SizeOf sizeOf_;
    std::list<Key> recency_;
    std::map<Key, std::pair<std::shared_ptr<Item>, std::list<Key>::iterator>> entries_;
    mutable std::shared_mutex lock_;
    static std::atomic<uint64_t> findCounter_;
};

} // namespace Features
