#include "Compositing/TileCache.h"

#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"

#include <algorithm>

namespace Map::Tile {

CacheableItem::~CacheableItem()
{
    if (!handler)
        return;
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->cancel(std::shared_ptr<Resource::Handler>(handler));
    handler.reset();
}

int64_t CacheableItem::memorySize() const
{
    return (handler ? handler->memoryBytes() : 0) + 32;
}

void CacheableItem::setHandler(std::shared_ptr<Resource::Handler> h, int32_t contextId)
{
    handler = std::move(h);
    if (handler)
        handler->ownerId.exchange(contextId);
}

void CacheableItem::load(std::shared_ptr<Resource::Handler> h, int32_t contextId, const Resource::Request& request)
{
    handler = std::move(h);
    if (!handler)
        return;
    Resource::ManagerLink* link = Resource::managerLink();
    if (!link)
        return;
    // The manager may serve the load with a handler it already holds.
    if (std::shared_ptr<Resource::Job> job = link->load(handler, contextId, request); job && job->handler)
        handler = job->handler;
}

bool CacheableItem::isActive() const
{
    return handler && handler->getState() == Resource::Handler::Active;
}

bool CacheableItem::isLoaded() const
{
    return usable && isActive();
}

} // namespace Map::Tile

namespace Utils {

TileKeyCache::TileKeyCache(uint64_t minimumEntries, uint64_t maximumEntries)
    : minimumEntries_(minimumEntries), maximumEntries_(maximumEntries)
{
}

TileKeyCache::ItemPtr TileKeyCache::find(const Key& key)
{
    std::vector<ItemPtr> evicted;
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    // The entry in use becomes the most recent, so that trimming spares it.
    recency_.splice(recency_.end(), recency_, it->second.second);
    ItemPtr item = it->second.first;
    if (++lookups_ % 64 == 0)
        trimLocked(evicted);
    return item;
}

TileKeyCache::ItemPtr TileKeyCache::peek(const Key& key) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.first;
}

void TileKeyCache::insert(const Key& key, ItemPtr item)
{
    std::vector<ItemPtr> evicted;  // released after the lock: their handlers go to the manager
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(key);
    if (it != entries_.end()) {
        evicted.push_back(std::move(it->second.first));
        it->second.first = std::move(item);
        recency_.splice(recency_.end(), recency_, it->second.second);
        return;
    }
    recency_.push_back(key);
    entries_.emplace(key, std::make_pair(std::move(item), std::prev(recency_.end())));
    trimLocked(evicted);
}

void TileKeyCache::erase(const Key& key)
{
    ItemPtr item;
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return;
    item = std::move(it->second.first);
    recency_.erase(it->second.second);
    entries_.erase(it);
}

void TileKeyCache::clear()
{
    std::map<Key, std::pair<ItemPtr, std::list<Key>::iterator>> old;
    std::lock_guard<std::mutex> hold(lock_);
    old.swap(entries_);
    recency_.clear();
}

size_t TileKeyCache::size() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

std::vector<TileKeyCache::Key> TileKeyCache::recency() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return std::vector<Key>(recency_.begin(), recency_.end());
}

uint64_t TileKeyCache::minimumEntries() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return minimumEntries_;
}

uint64_t TileKeyCache::maximumEntries() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return maximumEntries_;
}

void TileKeyCache::setMaximumEntries(uint64_t count)
{
    std::lock_guard<std::mutex> hold(lock_);
    maximumEntries_ = count;
}

void TileKeyCache::setMaximumCost(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    maximumCost_ = bytes;
}

void TileKeyCache::trimLocked(std::vector<ItemPtr>& evicted)
{
    uint64_t cost = 0;
    if (maximumCost_ != 0)
        for (const auto& e : entries_)
            cost += e.second.first ? static_cast<uint64_t>(e.second.first->memorySize()) : 32;
    while (entries_.size() > minimumEntries_ && !recency_.empty() &&
           (entries_.size() > maximumEntries_ || (maximumCost_ != 0 && cost > maximumCost_))) {
        const auto it = entries_.find(recency_.front());
        if (maximumCost_ != 0 && it->second.first)
            cost -= std::min<uint64_t>(cost, static_cast<uint64_t>(it->second.first->memorySize()));
        evicted.push_back(std::move(it->second.first));
        entries_.erase(it);
        recency_.pop_front();
    }
}

} // namespace Utils
