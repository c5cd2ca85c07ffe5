#include "Resource/PermanentCache.h"

#include "Resource/FileSystem.h"
#include "Resource/StreamFiles.h"

#include "Foundation/Log.h"
#include "ResourceJobs/Job.h"
#include "Utils/MemoryStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Utils {

std::string itoa(int32_t value, int32_t base)
{
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36)
        return std::string();
    std::string out;
    int32_t rest = value;
    do {
        out += kDigits[35 + rest % base];
        rest /= base;
    } while (rest != 0);
    if (value < 0)
        out += '-';
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace Utils

namespace Resource {

using Foundation::Log::Information;
using Foundation::Log::Warning;
using Foundation::Log::print;

namespace {

std::string hashPath(uint32_t h)
{
    char name[16];
    std::snprintf(name, sizeof name, "%02X%c%08X", h & 31, Utils::kSeparator, h);
    return name;
}

} // namespace

std::string permanentPath(const Request& request, uint32_t salt)
{
    const uint32_t h = request.permanentKey != -1
                           ? static_cast<uint32_t>(request.permanentKey)
                           : cacheHash(cacheKey(request.url, true), request.rangeOffset, request.rangeLength, salt);
    return Utils::itoa(request.permanentCacheId, 10) + Utils::kSeparator + hashPath(h);
}

// --- store ---

PermanentCacheStore::PermanentCacheStore(const CacheParameters& parameters, bool fromIndex) : parameters_(parameters)
{
    parameters_.path = Utils::ensureTrailingSeparator(parameters_.path);
    if (fromIndex) {
        readIndex();
        print(Information, "*** current permanent cache size : %d.%d MB, number of files : %d ***",
              static_cast<int>(totalSize_ / 1048576), static_cast<int>(totalSize_ % 1048576), fileCount_);
    }
}

PermanentCacheStore::~PermanentCacheStore()
{
    close();
}

std::string PermanentCacheStore::dataPath(uint32_t h) const
{
    return parameters_.path + hashPath(h);
}

std::string PermanentCacheStore::cutKey(const std::string& key) const
{
    if (!(parameters_.flags & IgnoreURLParameters))
        return key;
    return key.substr(0, key.find('?'));
}

bool PermanentCacheStore::readIndex()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const std::string index = parameters_.path + ".cache";
    bool result = false;
    Utils::MemoryStream file;
    if (!Utils::exists(index) || (parameters_.flags & ForceClean)) {
        clear(true);
    } else if (!Utils::loadFile(file, index)) {
        print(Warning, "Failed to read in stream, cannot read magic.\n");
    } else {
        std::vector<CacheIndexRecord> records;
        std::string message;
        uint32_t fileVersion = 0;
        const CacheIndex::ReadResult read =
            CacheIndex::readWithVersion3(file, parameters_.version, records, message, fileVersion);
        if (read == CacheIndex::Foreign) {
            clear(true);
        } else {
            if (read == CacheIndex::Truncated)
                print(Warning, "%s", message.c_str());
            CacheIndex::load(records, entries_, lru_, totalSize_);
            result = read == CacheIndex::Complete;
            dirty_ = result && fileVersion == 3;  // rewritten as the current version
        }
    }
    fileCount_ = static_cast<int32_t>(lru_.size());
    CacheIndex::makeSubfolders(parameters_.path);
    return result;
}

bool PermanentCacheStore::writeIndex()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!dirty_)
        return true;
    Utils::MemoryStream file;
    CacheIndex::write(file, parameters_.version, CacheIndex::collect(entries_, lru_));
    std::string why;
    if (!Utils::saveFile(file, parameters_.path + ".cache", &why)) {
        if (!indexFailureLogged_.exchange(true))
            print(Warning, "%s (the permanent cache index is written again at the next chance)", why.c_str());
        return false;
    }
    indexFailureLogged_ = false;
    dirty_ = false;
    return true;
}

bool PermanentCacheStore::contains(const Request& request)
{
    const std::string key = cacheKey(request.url, true);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (request.permanentKey != -1) {
        auto it = entries_.find(request.permanentKey);
        if (it != entries_.end() && cutKey(key) == cutKey(it->second.name))
            return true;
    }
    const uint32_t h = cacheHash(key, request.rangeOffset, request.rangeLength, parameters_.salt);
    return entries_.count(static_cast<int32_t>(h)) != 0;
}

bool PermanentCacheStore::readEntry(const std::string& url, const Request& request, Utils::MemoryStream& data)
{
    const std::string key = cacheKey(url, true);
    uint32_t h = cacheHash(key, request.rangeOffset, request.rangeLength, parameters_.salt);
    bool match = false;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (request.permanentKey == -1) {
            auto it = entries_.find(static_cast<int32_t>(h));
            match = it != entries_.end() && it->second.infos.version == request.contextTag &&
                    it->second.userName == request.options.userName && it->second.name == key;
        } else {
            auto it = entries_.find(request.permanentKey);
            match = it != entries_.end() && it->second.infos.version == static_cast<int32_t>(parameters_.version) &&
                    cutKey(key) == cutKey(it->second.name);
            if (match)
                h = static_cast<uint32_t>(request.permanentKey);
        }
    }
    if (match && Utils::loadFile(data, dataPath(h)))
        return true;
    removeEntry(h);
    return false;
}

void PermanentCacheStore::registerRequests(const std::vector<Request>& requests)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    int32_t created = 0;
    for (const Request& request : requests) {
        std::string key = cacheKey(request.url, true);
        if ((parameters_.flags & IgnoreURLParameters) && request.permanentKey != -1)
            key = cutKey(key);
        const uint32_t h = request.permanentKey != -1
                               ? static_cast<uint32_t>(request.permanentKey)
                               : cacheHash(key, request.rangeOffset, request.rangeLength, parameters_.salt);
        if (entries_.count(static_cast<int32_t>(h))) {
            print(Warning, "trying to register permanent cache file that already exists: %s", key.c_str());
            continue;
        }
        lru_.push_back(h);
        CacheEntry& entry = entries_[static_cast<int32_t>(h)];
        entry.position = std::prev(lru_.end());
        entry.name = key;
        entry.infos = CacheInfos{};
        entry.infos.version = static_cast<int32_t>(parameters_.version);
        ++created;
    }
    fileCount_ += created;
    dirty_ = true;
}

bool PermanentCacheStore::removeEntry(uint32_t h)
{
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        auto it = entries_.find(static_cast<int32_t>(h));
        if (it == entries_.end())
            return false;
        --fileCount_;
        totalSize_ -= it->second.infos.size;
        lru_.erase(it->second.position);
        entries_.erase(it);
    }
    if (Utils::exists(dataPath(h)))
        Utils::deleteFile(dataPath(h));
    return true;
}

void PermanentCacheStore::clear(bool rewrite)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Only what the cache holds: its index and its 32 subfolders.
    for (int i = 0; i < 32; ++i) {
        char name[4];
        std::snprintf(name, sizeof name, "%02X", i);
        if (Utils::isDirectory(parameters_.path + name))
            Utils::removeDirectoryTree(parameters_.path + name);
    }
    if (Utils::exists(parameters_.path + ".cache"))
        Utils::deleteFile(parameters_.path + ".cache");
    entries_.clear();
    lru_.clear();
    totalSize_ = 0;
    fileCount_ = 0;
    if (rewrite) {
        dirty_ = true;
        writeIndex();
    }
}

void PermanentCacheStore::close()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (closed_)
        return;
    if (!writeIndex())
        print(Warning, "failed to write permanent cache index file");
    closed_ = true;
    entries_.clear();
    lru_.clear();
}

void PermanentCacheStore::usage(uint64_t& bytes, uint64_t& count)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const auto& entry : entries_)
        bytes += static_cast<uint64_t>(entry.second.infos.size);
    count += entries_.size();
}

bool PermanentCacheStore::dirty()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return dirty_;
}

// --- source ---

SourcePermanentCache::SourcePermanentCache(const std::string& basePath, uint32_t version, uint32_t salt,
                                           uint32_t flags)
    : ISource("Permanent Disk cache"), basePath_(Utils::ensureTrailingSeparator(basePath)), version_(version),
      salt_(salt), flags_(flags)
{
    if (!(flags_ & PermanentCacheStore::Enabled) || !Utils::isDirectory(basePath_))
        return;
    std::vector<Utils::DirectoryEntry> entries;
    if (!Utils::listDirectory(basePath_, entries))
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Utils::DirectoryEntry& a, const Utils::DirectoryEntry& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        if (entry.isFile || !Utils::exists(basePath_ + entry.name + Utils::kSeparator + ".cache"))
            continue;
        const int32_t id = std::atoi(entry.name.c_str());
        CacheParameters parameters = parametersFor(id);
        parameters.path = basePath_ + entry.name + Utils::kSeparator;
        stores_[id] = std::make_unique<PermanentCacheStore>(parameters, true);
    }
}

SourcePermanentCache::~SourcePermanentCache()
{
    close();
}

CacheParameters SourcePermanentCache::parametersFor(int32_t id) const
{
    CacheParameters parameters;
    parameters.path = basePath_ + Utils::itoa(id, 10) + Utils::kSeparator;
    parameters.version = version_;
    parameters.salt = salt_;
    parameters.flags = flags_;
    return parameters;
}

bool SourcePermanentCache::canLoad(Job& job)
{
    if (job.request.flags & Request::BypassCache)
        return false;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto& store : stores_)
        if (store.second->contains(job.request))
            return true;
    return false;
}

bool SourcePermanentCache::load(Job& job)
{
    PermanentCacheStore* found = nullptr;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto& store : stores_)
        if (store.second->contains(job.request)) {
            found = store.second.get();
            break;
        }
    return found && found->readEntry(job.request.url, job.request, job.data);
}

void SourcePermanentCache::close()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    stores_.clear();  // each store writes its index as it closes
}

bool SourcePermanentCache::clearCache(int32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (id == -1) {
        stores_.clear();
        return true;
    }
    return stores_.erase(id) != 0;
}

void SourcePermanentCache::flush()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto& store : stores_)
        store.second->writeIndex();
}

bool SourcePermanentCache::cacheSize(int32_t id, uint64_t& bytes, uint64_t& entries)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (id == -1) {
        for (auto& store : stores_)
            store.second->usage(bytes, entries);
        return true;
    }
    auto it = stores_.find(id);
    if (it == stores_.end())
        return false;
    it->second->usage(bytes, entries);
    return true;
}

bool SourcePermanentCache::registerCache(int32_t id, const std::vector<Request>& requests)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto& store = stores_[id];
    if (!store)
        store = std::make_unique<PermanentCacheStore>(parametersFor(id), false);
    store->registerRequests(requests);
    return true;
}

std::vector<int32_t> SourcePermanentCache::storeIds()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    std::vector<int32_t> ids;
    for (auto& store : stores_)
        ids.push_back(store.first);
    return ids;
}

} // namespace Resource
