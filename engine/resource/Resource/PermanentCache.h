#pragma once

#include "Resource/DiskCache.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Utils {
// Digits of `value` in `base` (2 to 36, lower-case letters); empty otherwise.
std::string itoa(int32_t value, int32_t base);
}

namespace Resource {

// Where the host puts the file of a request: "<id>/<hh>/<hash>" below the
// permanent cache's base folder.
std::string permanentPath(const Request& request, uint32_t salt);

// One permanent-cache id: entries placed by the host ahead of time that never expire.
class PermanentCacheStore {
public:
    enum Flags : uint32_t { Enabled = 1, ForceClean = 2, IgnoreURLParameters = 4 };

    // `fromIndex`: read the folder's index (a store made by registration does not).
    PermanentCacheStore(const CacheParameters& parameters, bool fromIndex);
    ~PermanentCacheStore();

    bool readIndex();
    bool writeIndex();
    bool contains(const Request& request);
    bool readEntry(const std::string& url, const Request& request, Utils::MemoryStream& data);
    void registerRequests(const std::vector<Request>& requests);
    bool removeEntry(uint32_t hash);
    void clear(bool rewrite);
    void close();

    void usage(uint64_t& bytes, uint64_t& count);
    std::string dataPath(uint32_t hash) const;
    bool dirty();

private:
    std::string cutKey(const std::string& key) const;

    CacheParameters parameters_;
    std::map<int32_t, CacheEntry> entries_;
    int64_t totalSize_ = 0;
    int32_t fileCount_ = 0;
    std::list<uint32_t> lru_;
    std::recursive_mutex lock_;
    bool dirty_ = false;
    bool closed_ = false;
    // An index that cannot be written is logged with why once, until one is.
    std::atomic<bool> indexFailureLogged_{false};
};

class SourcePermanentCache : public ISource {
public:
    // `flags` as PermanentCacheStore::Flags; nothing is served unless Enabled
    // is set and the base folder exists.
    SourcePermanentCache(const std::string& basePath, uint32_t version, uint32_t salt, uint32_t flags);
    ~SourcePermanentCache() override;

    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
    void close() override;
    bool clearCache(int32_t id) override;
    void flush() override;
    bool cacheSize(int32_t id, uint64_t& bytes, uint64_t& entries) override;
    bool registerCache(int32_t id, const std::vector<Request>& requests) override;

    std::vector<int32_t> storeIds();

private:
    CacheParameters parametersFor(int32_t id) const;

    std::recursive_mutex lock_;
    std::map<int32_t, std::unique_ptr<PermanentCacheStore>> stores_;
    std::string basePath_;
    uint32_t version_;
    uint32_t salt_;
    uint32_t flags_;
};

} // namespace Resource
