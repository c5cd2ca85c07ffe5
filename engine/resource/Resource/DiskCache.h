#pragma once

#include "Resource/Source.h"
#include "Threading/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Utils {
class MemoryStream;
}
namespace Threading {
class Thread;
}

namespace Resource {

struct Request;

struct CacheParameters {
    enum Flags : uint32_t { Enabled = 1, ForceClean = 2, StripDomainPrefix = 4 };
    std::string path;  // the cache folder, ending with the separator
    uint32_t version = 1;
    uint32_t salt = 0;
    int64_t maxSize = 200ll * 1048576;
    int32_t maxFiles = 20000;
    int64_t saveInterval = 60000;  // milliseconds
    uint32_t flags = Enabled | StripDomainPrefix;
};

// Exactly the 32 bytes of an entry's metadata in the index file.
struct CacheInfos {
    int32_t version = 0;  // the contextTag of the request that stored it
    uint32_t flags = 0;   // bit 0: must revalidate
    int64_t size = 0;
    int64_t lastModified = 0;
    int64_t expires = 0;
};
static_assert(sizeof(CacheInfos) == 32, "the index file's entry metadata is 32 bytes");

struct CacheEntry {
    std::list<uint32_t>::iterator position;
    std::string name;
    std::string userName;
    std::string tag;
    CacheInfos infos;
};

// The index file's records, separate from the store so readers and writers
// of the format can be checked on bytes alone.
struct CacheIndexRecord {
    uint32_t crc = 0;
    std::string name;
    std::string userName;
    std::string tag;
    CacheInfos infos;
};
namespace CacheIndex {
enum ReadResult : int32_t { Complete = 0, Foreign = 1, Truncated = 2 };
constexpr uint32_t kFileVersion = 4;
// Reads a whole index file. Foreign: wrong magic, file version, entry size or
// cache version (the cache is to be emptied); Truncated: the records read
// before a failed read are in `records`, and `message` says which field.
ReadResult read(const Utils::MemoryStream& file, uint32_t version, std::vector<CacheIndexRecord>& records,
                std::string& message);
// The permanent cache also reads the older file version 3 (records without
// tag and times, any entry size); `fileVersion` tells which one was read.
ReadResult readWithVersion3(const Utils::MemoryStream& file, uint32_t version, std::vector<CacheIndexRecord>& records,
                            std::string& message, uint32_t& fileVersion);
void write(Utils::MemoryStream& file, uint32_t version, const std::vector<CacheIndexRecord>& records);

// Both stores keep their entries alike. `load` moves read records into them
// in file order, which is the LRU order (oldest first): nameless records are
// skipped and a later record of a hash replaces the earlier one.
void load(std::vector<CacheIndexRecord>& records, std::map<int32_t, CacheEntry>& entries, std::list<uint32_t>& lru,
          int64_t& totalSize);
// The records to write, in LRU order.
std::vector<CacheIndexRecord> collect(const std::map<int32_t, CacheEntry>& entries, const std::list<uint32_t>& lru);
// The 32 subfolders "00".."1F" below the cache folder `path`.
void makeSubfolders(const std::string& path);
} // namespace CacheIndex

// The key of a url: with stripDomainPrefix, an http(s) url loses its scheme
// and first host label ("http://a.host/x" -> "host/x").
std::string cacheKey(const std::string& url, bool stripDomainPrefix);
// CRC-32 of the key, after the byte range when there is one, plus the salt.
uint32_t cacheHash(const std::string& key, uint64_t rangeOffset, int64_t rangeLength, uint32_t salt);

class DiskCacheStore {
public:
    explicit DiskCacheStore(const CacheParameters& parameters, int32_t* defaultLifetimeSeconds = nullptr);
    ~DiskCacheStore();
    DiskCacheStore(const DiskCacheStore&) = delete;
    DiskCacheStore& operator=(const DiskCacheStore&) = delete;

    bool readIndex();
    bool writeIndex();
    bool lookup(const std::string& url, Request& request);
    bool readEntry(const std::string& url, const Request& request, Utils::MemoryStream& data);
    bool storeEntry(const std::string& url, const Request& request, const Utils::MemoryStream& data);
    bool removeEntry(uint32_t hash);
    void collectGarbage();
    void clear(bool rewrite);
    void close();

    std::string key(const std::string& url) const;
    uint32_t hash(const std::string& key, const Request& request) const;
    std::string dataPath(uint32_t hash) const;
    std::string indexPath() const { return parameters_.path + ".cache"; }

    int64_t totalSize();
    int32_t fileCount();
    std::vector<uint32_t> lruOrder();
    bool dirty();

private:
    void applyInfo(CacheEntry& entry, const Request& request);
    // Logs the first of a run of cache files that could not be written.
    void noteEntryWrite(bool written, const std::string& why);
    void makeSubfolders();
    int32_t defaultLifetime() const;
    class Writer;

    CacheParameters parameters_;
    std::map<int32_t, CacheEntry> entries_;  // ordered by the hash as a signed number
    int64_t totalSize_ = 0;
    int32_t fileCount_ = 0;
    std::list<uint32_t> lru_;
    Threading::CriticalSection lock_;
    std::unique_ptr<Threading::Thread> writerThread_;
    std::shared_ptr<Writer> writer_;
    bool dirty_ = false;
    bool closed_ = false;
    // A file of the cache that cannot be written (a full disk, a folder it
    // may not write) is logged with why once, not at every later tile or
    // periodic index write, until one is written again.
    std::atomic<bool> entryFailureLogged_{false};
    std::atomic<bool> indexFailureLogged_{false};
    int32_t* defaultLifetimeSeconds_;
};

// The manager's store target: copies of loaded resources in a local folder.
class SourceDiskCache : public ISource {
public:
    // Disabled (every question answers false) unless the Enabled flag is set
    // and the folder exists. `defaultLifetimeSeconds` (may be null, then one
    // day) is read whenever a response said nothing about its lifetime.
    explicit SourceDiskCache(const CacheParameters& parameters, int32_t* defaultLifetimeSeconds = nullptr);
    ~SourceDiskCache() override;

    bool load(Job& job) override;
    void store(Job& job) override;
    void close() override;
    void remove(Job& job) override;
    bool isCache() override { return true; }
    bool canLoad(Job& job) override;

    DiskCacheStore* diskStore() { return store_.get(); }

private:
    std::unique_ptr<DiskCacheStore> store_;
};

} // namespace Resource
