#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Resource/DiskCache.h"

namespace Tarv {
class IDataSource;
}

namespace Resource {

struct VirtualSourceEntry {
    std::string name;
    int32_t id = -1;
    int32_t threadCount = 1;
    bool saveToCache = false;
};

// What the engine's start-up builds its resource manager and sources from.
struct EngineSourceSettings {
    int32_t decompressThreads = 1;
    int32_t maxActivationPerFrame = 2;
    int32_t maxJobsInFlight = 10;

    std::vector<VirtualSourceEntry> virtualSources;
    std::vector<std::string> diskSources;
    std::vector<std::pair<std::string, std::string>> archives;        // name, path
    std::vector<std::pair<std::string, std::string>> archiveAliases;  // alias, archive name
    bool archiveIgnoreURLParameters = false;

    // Disk cache: none when `cache.path` is empty or the folder cannot be made.
    CacheParameters cache{std::string(), 1, 0, 200ll * 1048576, 20000, 60000,
                          CacheParameters::StripDomainPrefix};
    int32_t cacheReaders = 4;
    int32_t cacheDefaultExpirySeconds = 15552000;
    // Permanent cache: none when the path is empty or the folder cannot be made.
    std::string permanentCachePath;
    uint32_t permanentCacheVersion = 1;
    uint32_t permanentCacheFlags = 0;  // PermanentCacheStore::ForceClean, IgnoreURLParameters

    bool webEnabled = true;
    std::string webUserAgent;
    int32_t webRetries = 5;
    bool webCallbacks = false;
    int32_t webThreads = 4;
};

// The engine's resource manager: created, filled with its sources in the
// order that decides which source gets a url several could serve, and
// started. Host data sources given before the start are registered last,
// those given afterwards at once.
class EngineSources {
public:
    // Takes ownership of the pending host data sources.
    static void start(const EngineSourceSettings& settings, std::vector<Tarv::IDataSource*> dataSources);
    // Stops and destroys the manager and with it every source (caches write
    // their index). Nothing happens when none runs.
    static void stop();
    static bool running();
    // Wraps and registers a host data source on the running manager; false
    // (ownership stays with the caller) when none runs.
    static bool addDataSource(Tarv::IDataSource* source);
    // The disk-cache source while one is registered, else null.
    static ISource* diskCache();
    // Synchronous reads and writes of the disk cache under a key text (the
    // compiled-shader store); false / dropped when there is no disk cache.
    static bool loadCached(const std::string& key, std::vector<uint8_t>& bytes);
    static void storeCached(const std::string& key, const std::vector<uint8_t>& bytes);
};

} // namespace Resource
