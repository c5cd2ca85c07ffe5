#include "Resource/EngineSources.h"

#include <memory>
#include <mutex>

#include "Foundation/Log.h"
#include "Resource/ArchiveSource.h"
#include "Resource/FileSystem.h"
#include "Resource/IDataSource.h"
#include "ResourceJobs/Job.h"
#include "Resource/Manager.h"
#include "Resource/PermanentCache.h"
#include "Resource/Sources.h"
#include "Resource/WebSource.h"

namespace Resource {

namespace {

struct EngineState {
    std::mutex lock;
    SourceDiskCache* diskCache = nullptr;  // owned by the manager's sources
};

EngineState& state()
{
    static auto* s = new EngineState;
    return *s;
}

// The folder made and given with its separator, or empty when it cannot be.
std::string usableFolder(const std::string& path)
{
    if (path.empty())
        return std::string();
    Utils::createDirectories(path, true);
    return Utils::isDirectory(path) ? Utils::ensureTrailingSeparator(path) : std::string();
}

// The engine's start bounds the options already; this keeps a direct caller
// from starting an unbounded number of threads too.
int32_t atLeastOne(int32_t threads)
{
    return threads < 1 ? 1 : threads > 256 ? 256 : threads;
}

} // namespace

void EngineSources::start(const EngineSourceSettings& settings, std::vector<Tarv::IDataSource*> dataSources)
{
    stop();
    Manager::create(atLeastOne(settings.decompressThreads), settings.maxActivationPerFrame, settings.maxJobsInFlight);
    Manager& manager = *Manager::instance();

    manager.addAsyncSource(std::make_shared<SourceInternal>());
    manager.addSyncSource(new SourceDisk, 1);
    for (const VirtualSourceEntry& entry : settings.virtualSources)
        if (!entry.saveToCache)
            manager.addSyncSource(new SourceVirtual(entry.name, entry.id, false), atLeastOne(entry.threadCount));
    for (const std::string& folder : settings.diskSources)
        manager.addSyncSource(new SourceDiskFolder(folder), 1);

    SourceArchiveFile::setIgnoreURLParameters(settings.archiveIgnoreURLParameters);
    for (const auto& archive : settings.archives)
        SourceArchiveFile::registerArchive(archive.first, archive.second);
    for (const auto& alias : settings.archiveAliases)
        SourceArchiveFile::registerAlias(alias.first, alias.second);
    manager.addSyncSource(new SourceArchiveFile, 1);

    const bool anyCache = !settings.cache.path.empty() || !settings.permanentCachePath.empty();
    if (anyCache) {
        const std::string permanent = usableFolder(settings.permanentCachePath);
        if (!permanent.empty())
            manager.addSyncSource(new SourcePermanentCache(permanent, settings.permanentCacheVersion, settings.cache.salt,
                                                           settings.permanentCacheFlags | PermanentCacheStore::Enabled),
                                  1);
        CacheParameters cache = settings.cache;
        cache.path = usableFolder(cache.path);
        if (!cache.path.empty()) {
            cache.flags |= CacheParameters::Enabled;
            manager.defaultLifetimeSeconds = settings.cacheDefaultExpirySeconds;
            auto* source = new SourceDiskCache(cache, &manager.defaultLifetimeSeconds);
            manager.addSyncSource(source, atLeastOne(settings.cacheReaders));
            std::lock_guard<std::mutex> guard(state().lock);
            state().diskCache = source;
        }
        for (const VirtualSourceEntry& entry : settings.virtualSources)
            if (entry.saveToCache)
                manager.addSyncSource(new SourceVirtual(entry.name, entry.id, true), atLeastOne(entry.threadCount));
    }

    if (settings.webEnabled)
        manager.addSyncSource(new SourceWeb(settings.webUserAgent, settings.webRetries, settings.webCallbacks,
                                            &manager.defaultLifetimeSeconds),
                              atLeastOne(settings.webThreads));
    for (Tarv::IDataSource* source : dataSources)
        if (source) {
            auto* wrapped = new SourceUserDefined(source);
            manager.addUserDefinedSource(wrapped, atLeastOne(wrapped->threadCount()));
        }
    manager.start();
}

void EngineSources::stop()
{
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().diskCache = nullptr;
    }
    Manager::destroy();
    SourceArchiveFile::closeAll();
}

bool EngineSources::running()
{
    return Manager::instance() != nullptr;
}

bool EngineSources::addDataSource(Tarv::IDataSource* source)
{
    std::shared_ptr<Manager> manager = Manager::instance();
    if (!manager || !source)
        return false;
    auto* wrapped = new SourceUserDefined(source);
    manager->addUserDefinedSource(wrapped, atLeastOne(wrapped->threadCount()));
    return true;
}

ISource* EngineSources::diskCache()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().diskCache;
}

// Both hold the lock through the call, so a stop waits for them to finish.
bool EngineSources::loadCached(const std::string& key, std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(state().lock);
    ISource* source = state().diskCache;
    if (!source)
        return false;
    auto job = std::make_shared<Job>();
    job->request.url = key;
    if (!source->load(*job))
        return false;
    const auto& data = job->data.bytes();
    bytes.assign(data.begin(), data.end());
    return true;
}

void EngineSources::storeCached(const std::string& key, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(state().lock);
    ISource* source = state().diskCache;
    if (!source)
        return;
    auto job = std::make_shared<Job>();
    job->request.url = key;
    job->data.append(bytes.data(), bytes.size());
    source->store(*job);
}

} // namespace Resource
