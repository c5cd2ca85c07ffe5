#pragma once

// What the layers that fetch tiles by Web Mercator tile key keep their tiles
// in: a cache from tile key to a shared cacheable item (the tile's resource
// handler and a usable flag). The composite's shared tile selection reads the
// caches of all such layers to decide which tiles are loaded everywhere.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Resource {
class Handler;
struct Request;
}

namespace Map::Tile {

// x from the west, y from the north, level; ordered by x, then y, then lod.
struct TileKey {
    int32_t x = 0, y = 0, lod = 0;
    bool operator<(const TileKey& o) const
    {
        return x != o.x ? x < o.x : y != o.y ? y < o.y : lod < o.lod;
    }
    bool operator==(const TileKey& o) const { return x == o.x && y == o.y && lod == o.lod; }
    bool operator!=(const TileKey& o) const { return !(*this == o); }
};

// One tile as a consumer's cache holds it. Dropping the last reference hands
// the handler back to the resource manager, which cancels its load or frees
// its device data.
class CacheableItem {
public:
    CacheableItem() = default;
    explicit CacheableItem(std::shared_ptr<Resource::Handler> h) : handler(std::move(h)) {}
    virtual ~CacheableItem();
    CacheableItem(const CacheableItem&) = delete;
    CacheableItem& operator=(const CacheableItem&) = delete;

    // The handler's memory plus the item itself.
    virtual int64_t memorySize() const;

    // Keeps the handler and makes contextId its owner.
    void setHandler(std::shared_ptr<Resource::Handler> h, int32_t contextId);
    // Keeps the handler and submits it to the resource manager; the handler
    // the manager answers is the one kept.
    void load(std::shared_ptr<Resource::Handler> h, int32_t contextId, const Resource::Request& request);
    // Active (drawable) and usable.
    bool isLoaded() const;
    // Active, usable or not.
    bool isActive() const;

    std::shared_ptr<Resource::Handler> handler;
    bool usable = true;
};

} // namespace Map::Tile

namespace Utils {

// Thread-safe tile-key cache with a recency order: lookups and inserts make an
// entry the most recent, and inserts evict the least recent entries while the
// count is above the maximum (or the total memory above the maximum cost),
// never below the minimum count.
class TileKeyCache {
public:
    using Key = Map::Tile::TileKey;
    using ItemPtr = std::shared_ptr<Map::Tile::CacheableItem>;

    TileKeyCache(uint64_t minimumEntries = 20, uint64_t maximumEntries = 350);

    // Counts as a use; every 64th lookup also trims the cache.
    ItemPtr find(const Key& key);
    // Looks without touching the recency order.
    ItemPtr peek(const Key& key) const;
    void insert(const Key& key, ItemPtr item);
    void erase(const Key& key);
    void clear();
    size_t size() const;
    // Keys from the least to the most recently used.
    std::vector<Key> recency() const;

    uint64_t minimumEntries() const;
    uint64_t maximumEntries() const;
    void setMaximumEntries(uint64_t count);
    // 0: no cost limit.
    void setMaximumCost(uint64_t bytes);

private:
    // Released items go to evicted, to be dropped after the lock.
    void trimLocked(std::vector<ItemPtr>& evicted);

    mutable std::mutex lock_;
    std::list<Key> recency_;
    std::map<Key, std::pair<ItemPtr, std::list<Key>::iterator>> entries_;
    uint64_t minimumEntries_;
    uint64_t maximumEntries_;
    uint64_t maximumCost_ = 0;
    uint64_t lookups_ = 0;
};

} // namespace Utils
