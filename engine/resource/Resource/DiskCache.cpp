#include "Resource/DiskCache.h"

#include "Resource/FileSystem.h"
#include "Resource/StreamFiles.h"

#include "Foundation/Log.h"
#include "ResourceJobs/Job.h"
#include "Telemetry/Telemetry.h"
#include "Threading/Event.h"
#include "Threading/Thread.h"
#include "Utils/MemoryStream.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace Resource {

using Foundation::Log::Information;
using Foundation::Log::Warning;
using Foundation::Log::print;

namespace {

const char kMagic[4] = {'T', 'V', 'C', 'A'};
constexpr int32_t kDefaultLifetime = 86400;

void putU32(Utils::MemoryStream& out, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    out.append(bytes, 4);
}

void putU64(Utils::MemoryStream& out, uint64_t value)
{
    putU32(out, uint32_t(value));
    putU32(out, uint32_t(value >> 32));
}

void putText(Utils::MemoryStream& out, const std::string& text)
{
    putU32(out, static_cast<uint32_t>(text.size()));
    out.append(text.data(), text.size());
}

void putInfos(Utils::MemoryStream& out, const CacheInfos& infos)
{
    putU32(out, static_cast<uint32_t>(infos.version));
    putU32(out, infos.flags);
    putU64(out, static_cast<uint64_t>(infos.size));
    putU64(out, static_cast<uint64_t>(infos.lastModified));
    putU64(out, static_cast<uint64_t>(infos.expires));
}

bool getU32(Utils::MemoryStream& in, uint32_t& value)
{
    uint8_t b[4];
    if (!in.read(b, 4))
        return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool getU64(Utils::MemoryStream& in, uint64_t& value)
{
    uint32_t low = 0, high = 0;
    if (!getU32(in, low) || !getU32(in, high))
        return false;
    value = uint64_t(low) | uint64_t(high) << 32;
    return true;
}

// A length-prefixed text; the length is checked against the bytes left
// before anything is allocated. A length of 0 or less gives an empty text.
bool getText(Utils::MemoryStream& in, std::string& text)
{
    uint32_t raw = 0;
    if (!getU32(in, raw))
        return false;
    const int32_t length = static_cast<int32_t>(raw);
    text.clear();
    if (length <= 0)
        return true;
    const int64_t left = static_cast<int64_t>(in.size()) - in.tell();
    if (length > left)
        return false;
    text.resize(static_cast<size_t>(length));
    return in.read(&text[0], static_cast<uint64_t>(length));
}

bool getInfos(Utils::MemoryStream& in, CacheInfos& infos)
{
    uint32_t version = 0, flags = 0;
    uint64_t size = 0, lastModified = 0, expires = 0;
    if (!getU32(in, version) || !getU32(in, flags) || !getU64(in, size) || !getU64(in, lastModified) ||
        !getU64(in, expires))
        return false;
    infos.version = static_cast<int32_t>(version);
    infos.flags = flags;
    infos.size = static_cast<int64_t>(size);
    infos.lastModified = static_cast<int64_t>(lastModified);
    infos.expires = static_cast<int64_t>(expires);
    return true;
}

} // namespace

// --- index file ---

namespace CacheIndex {

namespace {

ReadResult readIndexFile(const Utils::MemoryStream& file, uint32_t version, std::vector<CacheIndexRecord>& records,
                         std::string& message, bool acceptVersion3, uint32_t& fileVersion)
{
    Utils::MemoryStream in = file;
    in.seek(0, 0);
    const auto fail = [&message](const char* field) {
        message = std::string("Failed to read in stream, cannot read ") + field + ".\n";
        return Truncated;
    };
    char magic[4];
    uint32_t requestedVersion = 0, sizeOfEntry = 0, entryCount = 0;
    fileVersion = 0;
    if (!in.read(magic, 4))
        return fail("magic");
    if (!getU32(in, fileVersion))
        return fail("&fileVersion");
    if (!getU32(in, requestedVersion))
        return fail("&requestedVersion");
    if (!getU32(in, sizeOfEntry))
        return fail("&sizeOfEntry");
    const bool version3 = acceptVersion3 && fileVersion == 3;
    if (std::memcmp(magic, kMagic, 4) != 0 || (fileVersion != kFileVersion && !version3) ||
        requestedVersion != version || (!version3 && sizeOfEntry != sizeof(CacheInfos)))
        return Foreign;
    if (!getU32(in, entryCount))
        return fail("&entryCount");
    for (uint32_t i = 0; i < entryCount; ++i) {
        CacheIndexRecord record;
        if (!getU32(in, record.crc))
            return fail("&crc");
        if (!getText(in, record.name))
            return fail("&fileName[0]");
        if (!getText(in, record.userName))
            return fail("&userName[0]");
        if (version3) {
            uint32_t size = 0, entryVersion = 0;
            if (!getU32(in, size))
                return fail("&v3size");
            if (!getU32(in, entryVersion))
                return fail("&entry.infos.version");
            record.infos.size = static_cast<int32_t>(size);
            record.infos.version = static_cast<int32_t>(entryVersion);
        } else {
            if (!getText(in, record.tag))
                return fail("&tag[0]");
            if (!getInfos(in, record.infos))
                return fail("&entry.infos");
        }
        records.push_back(std::move(record));
    }
    return Complete;
}

} // namespace

ReadResult read(const Utils::MemoryStream& file, uint32_t version, std::vector<CacheIndexRecord>& records,
                std::string& message)
{
    uint32_t fileVersion = 0;
    return readIndexFile(file, version, records, message, false, fileVersion);
}

ReadResult readWithVersion3(const Utils::MemoryStream& file, uint32_t version, std::vector<CacheIndexRecord>& records,
                            std::string& message, uint32_t& fileVersion)
{
    return readIndexFile(file, version, records, message, true, fileVersion);
}

void write(Utils::MemoryStream& file, uint32_t version, const std::vector<CacheIndexRecord>& records)
{
    file.clear();
    file.append(kMagic, 4);
    putU32(file, kFileVersion);
    putU32(file, version);
    putU32(file, sizeof(CacheInfos));
    putU32(file, static_cast<uint32_t>(records.size()));
    for (const CacheIndexRecord& record : records) {
        putU32(file, record.crc);
        putText(file, record.name);
        putText(file, record.userName);
        putText(file, record.tag);
        putInfos(file, record.infos);
    }
}

void load(std::vector<CacheIndexRecord>& records, std::map<int32_t, CacheEntry>& entries, std::list<uint32_t>& lru,
          int64_t& totalSize)
{
    // A size no cache entry can have (negative, beyond a terabyte) marks a
    // damaged record; it is dropped, and the total can never overflow.
    constexpr int64_t kMaxEntrySize = int64_t(1) << 40;
    for (CacheIndexRecord& record : records) {
        if (record.name.empty() || record.infos.size < 0 || record.infos.size > kMaxEntrySize ||
            totalSize > INT64_MAX - kMaxEntrySize)
            continue;
        const int32_t h = static_cast<int32_t>(record.crc);
        auto existing = entries.find(h);
        if (existing != entries.end()) {
            totalSize -= existing->second.infos.size;
            lru.erase(existing->second.position);
        }
        lru.push_back(record.crc);
        CacheEntry& entry = entries[h];
        entry.position = std::prev(lru.end());
        entry.name = std::move(record.name);
        entry.userName = std::move(record.userName);
        entry.tag = std::move(record.tag);
        entry.infos = record.infos;
        totalSize += entry.infos.size;
    }
}

std::vector<CacheIndexRecord> collect(const std::map<int32_t, CacheEntry>& entries, const std::list<uint32_t>& lru)
{
    std::vector<CacheIndexRecord> records;
    records.reserve(entries.size());
    for (uint32_t h : lru) {
        auto it = entries.find(static_cast<int32_t>(h));
        if (it == entries.end())
            continue;
        records.push_back({h, it->second.name, it->second.userName, it->second.tag, it->second.infos});
    }
    return records;
}

void makeSubfolders(const std::string& path)
{
    for (int i = 0; i < 32; ++i) {
        char name[4];
        std::snprintf(name, sizeof name, "%02X", i);
        Utils::createDirectory(path + name);
    }
}

} // namespace CacheIndex

// --- keys ---

std::string cacheKey(const std::string& url, bool stripDomainPrefix)
{
    if (stripDomainPrefix && url.size() > 3 && url.compare(0, 4, "http") == 0) {
        const size_t dot = url.find('.');
        const size_t firstSlash = url.find('/');
        size_t hostEnd = std::string::npos;
        if (firstSlash != std::string::npos && firstSlash + 2 < url.size())
            hostEnd = url.find('/', firstSlash + 2);
        if (dot != std::string::npos && hostEnd != std::string::npos && dot < hostEnd)
            return url.substr(dot + 1);
    }
    return url;
}

uint32_t cacheHash(const std::string& key, uint64_t rangeOffset, int64_t rangeLength, uint32_t salt)
{
    uLong crc = 0;  // zlib's start value: the register 0xFFFFFFFF
    if (rangeOffset != 0 || rangeLength != -1) {
        uint8_t range[16];
        const uint64_t length = static_cast<uint64_t>(rangeLength);
        for (int i = 0; i < 8; ++i) {
            range[i] = uint8_t(rangeOffset >> (8 * i));
            range[8 + i] = uint8_t(length >> (8 * i));
        }
        // The inverted register after the range becomes the register the
        // key continues from (zlib inverts on entry and on return).
        crc = ~crc32(0, range, 16) & 0xFFFFFFFFu;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size()));
    return static_cast<uint32_t>(crc) + salt;
}

// --- the store ---

class DiskCacheStore::Writer : public Threading::Runnable {
public:
    explicit Writer(DiskCacheStore& store) : store_(store) { event_.create(false, false); }
    int run(void*) override
    {
        const uint32_t interval = static_cast<uint32_t>(
            store_.parameters_.saveInterval <= 0 ? 1 : std::min<int64_t>(store_.parameters_.saveInterval, 0x7FFFFFFF));
        while (event_.waitFor(interval) == Threading::Platform::Event::TimedOut)
            store_.writeIndex();
        return 0;
    }
    void requestStop() override { event_.set(); }

private:
    DiskCacheStore& store_;
    Threading::Platform::Event event_;
};

DiskCacheStore::DiskCacheStore(const CacheParameters& parameters, int32_t* defaultLifetimeSeconds)
    : parameters_(parameters), defaultLifetimeSeconds_(defaultLifetimeSeconds)
{
    parameters_.path = Utils::ensureTrailingSeparator(parameters_.path);
    if (parameters_.maxSize < 0)
        parameters_.maxSize = 2147483647;
    if (parameters_.maxFiles < 0)
        parameters_.maxFiles = 2147483647;
    readIndex();
    collectGarbage();
    print(Information, "*** current cache size : %d.%d MB, number of files : %d ***",
          static_cast<int>(totalSize_ / 1048576), static_cast<int>(totalSize_ % 1048576), fileCount_);
    writer_ = std::make_shared<Writer>(*this);
    writerThread_ = std::make_unique<Threading::Thread>();
    writerThread_->start(writer_, nullptr);
    writerThread_->setName("Cache index writer");
}

DiskCacheStore::~DiskCacheStore()
{
    close();
}

int32_t DiskCacheStore::defaultLifetime() const
{
    return defaultLifetimeSeconds_ ? *defaultLifetimeSeconds_ : kDefaultLifetime;
}

std::string DiskCacheStore::key(const std::string& url) const
{
    return cacheKey(url, (parameters_.flags & CacheParameters::StripDomainPrefix) != 0);
}

uint32_t DiskCacheStore::hash(const std::string& k, const Request& request) const
{
    return cacheHash(k, request.rangeOffset, request.rangeLength, parameters_.salt);
}

std::string DiskCacheStore::dataPath(uint32_t h) const
{
    char name[16];
    std::snprintf(name, sizeof name, "%02X%c%08X", h & 31, Utils::kSeparator, h);
    return parameters_.path + name;
}

void DiskCacheStore::makeSubfolders()
{
    CacheIndex::makeSubfolders(parameters_.path);
}

bool DiskCacheStore::readIndex()
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    bool result = false;
    Utils::MemoryStream file;
    if (!Utils::exists(indexPath()) || (parameters_.flags & CacheParameters::ForceClean)) {
        dirty_ = true;
        clear(true);
    } else if (!Utils::loadFile(file, indexPath())) {
        print(Warning, "Failed to read in stream, cannot read magic.\n");
    } else {
        std::vector<CacheIndexRecord> records;
        std::string message;
        const CacheIndex::ReadResult read = CacheIndex::read(file, parameters_.version, records, message);
        if (read == CacheIndex::Foreign) {
            dirty_ = true;
            clear(true);
        } else {
            if (read == CacheIndex::Truncated)
                print(Warning, "%s", message.c_str());
            CacheIndex::load(records, entries_, lru_, totalSize_);
            result = read == CacheIndex::Complete;
        }
    }
    fileCount_ = static_cast<int32_t>(lru_.size());
    makeSubfolders();
    return result;
}

bool DiskCacheStore::writeIndex()
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    if (!dirty_)
        return true;
    Utils::MemoryStream file;
    CacheIndex::write(file, parameters_.version, CacheIndex::collect(entries_, lru_));
    dirty_ = false;
    std::string why;
    if (!Utils::saveFile(file, indexPath(), &why)) {
        dirty_ = true;  // written again at the next chance
        if (!indexFailureLogged_.exchange(true))
            print(Warning, "%s (the cache index is written again at the next chance)", why.c_str());
        return false;
    }
    indexFailureLogged_ = false;
    return true;
}

void DiskCacheStore::noteEntryWrite(bool written, const std::string& why)
{
    if (written)
        entryFailureLogged_ = false;
    else if (!entryFailureLogged_.exchange(true))
        print(Warning, "%s (not cached; further cache files that cannot be written are not logged until one is)",
              why.c_str());
}

void DiskCacheStore::applyInfo(CacheEntry& entry, const Request& request)
{
    if (request.cacheFlags & CacheFlag::Valid) {
        entry.infos.expires = request.expires;
        entry.infos.lastModified = request.lastModified;
        entry.tag = request.etag;
        entry.infos.flags = (request.cacheFlags & CacheFlag::StaleAllowed) ? 0 : 1;
    } else {
        const int64_t now = nowSeconds();
        entry.infos.lastModified = now;
        entry.infos.expires = now + defaultLifetime();
        entry.infos.flags = 0;
        entry.tag.clear();
    }
}

bool DiskCacheStore::lookup(const std::string& url, Request& request)
{
    const std::string k = key(url);
    const int32_t h = static_cast<int32_t>(hash(k, request));
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    auto it = entries_.find(h);
    if (it == entries_.end()) {
        request.cacheFlags = 0;
        return false;
    }
    CacheEntry& entry = it->second;
    if (request.cacheFlags & CacheFlag::NotModified) {
        applyInfo(entry, request);
        dirty_ = true;
        return true;
    }
    if (entry.infos.expires < nowSeconds()) {
        request.etag = entry.tag;
        request.lastModified = entry.infos.lastModified;
        request.expires = entry.infos.expires;
        request.cacheFlags |= CacheFlag::Valid | CacheFlag::StaleCopy;
        if (entry.infos.flags & 1)
            request.cacheFlags &= static_cast<uint8_t>(~CacheFlag::StaleAllowed);
        else
            request.cacheFlags |= CacheFlag::StaleAllowed;
        return false;
    }
    return true;
}

bool DiskCacheStore::readEntry(const std::string& url, const Request& request, Utils::MemoryStream& data)
{
    const std::string k = key(url);
    const uint32_t h = hash(k, request);
    std::string path;
    int64_t expected = -1;
    {
        std::lock_guard<Threading::CriticalSection> lock(lock_);
        auto it = entries_.find(static_cast<int32_t>(h));
        if (it != entries_.end()) {
            expected = it->second.infos.size;
            if (it->second.infos.version == request.contextTag && it->second.userName == request.options.userName &&
                it->second.name == k)
                path = dataPath(h);
        }
    }
    if (path.empty()) {
        removeEntry(h);
        return false;
    }
    Utils::MemoryStream read;
    const bool ok = Utils::loadFile(read, path) && static_cast<int64_t>(read.size()) == expected;
    if (!ok || (request.cacheFlags & CacheFlag::NoStore))
        removeEntry(h);
    if (ok)
        data = std::move(read);
    return ok;
}

bool DiskCacheStore::storeEntry(const std::string& url, const Request& request, const Utils::MemoryStream& data)
{
    const std::string k = key(url);
    const uint32_t h = hash(k, request);
    const int64_t size = static_cast<int64_t>(data.size());
    std::unique_lock<Threading::CriticalSection> lock(lock_);
    if (closed_)
        return true;
    auto it = entries_.find(static_cast<int32_t>(h));
    if (it == entries_.end()) {
        lock.unlock();
        std::string why;
        const bool written = Utils::saveFile(data, dataPath(h), &why);
        noteEntryWrite(written, why);
        lock.lock();
        if (written) {
            auto again = entries_.find(static_cast<int32_t>(h));
            if (again != entries_.end()) {
                // Another thread stored the same hash meanwhile: the last write wins.
                totalSize_ -= again->second.infos.size;
                lru_.erase(again->second.position);
                entries_.erase(again);
                --fileCount_;
            }
            totalSize_ += size;
            ++fileCount_;
            lru_.push_back(h);
            CacheEntry& entry = entries_[static_cast<int32_t>(h)];
            entry.position = std::prev(lru_.end());
            entry.infos.version = request.contextTag;
            entry.infos.size = size;
            entry.userName = request.options.userName;
            entry.name = k;
            applyInfo(entry, request);
        }
    } else {
        CacheEntry& entry = it->second;
        applyInfo(entry, request);
        lru_.erase(entry.position);
        lru_.push_back(h);
        entry.position = std::prev(lru_.end());
        if (!(entry.infos.version == request.contextTag && entry.name == k &&
              entry.userName == request.options.userName)) {
            lock.unlock();
            std::string why;
            const bool written = Utils::saveFile(data, dataPath(h), &why);
            noteEntryWrite(written, why);
            lock.lock();
            auto again = entries_.find(static_cast<int32_t>(h));
            if (written && again != entries_.end()) {
                again->second.infos.version = request.contextTag;
                again->second.name = k;
                again->second.userName = request.options.userName;
                totalSize_ += size - again->second.infos.size;
                again->second.infos.size = size;
            } else if (!written) {
                lock.unlock();
                removeEntry(h);
                lock.lock();
            }
        }
    }
    lock.unlock();
    collectGarbage();
    std::lock_guard<Threading::CriticalSection> relock(lock_);
    dirty_ = true;
    return true;
}

bool DiskCacheStore::removeEntry(uint32_t h)
{
    {
        std::lock_guard<Threading::CriticalSection> lock(lock_);
        auto it = entries_.find(static_cast<int32_t>(h));
        if (it == entries_.end())
            return false;
        --fileCount_;
        totalSize_ -= it->second.infos.size;
        lru_.erase(it->second.position);
        entries_.erase(it);
    }
    const std::string path = dataPath(h);
    if (Utils::exists(path))
        Utils::deleteFile(path);
    return true;
}

void DiskCacheStore::collectGarbage()
{
    std::unique_lock<Threading::CriticalSection> lock(lock_);
    const int64_t sizeLimit = parameters_.maxSize * 9 / 10;
    const int32_t filesLimit = static_cast<int32_t>(int64_t(parameters_.maxFiles) * 9 / 10);
    // Hysteresis: nothing happens below the limits; once over one, the
    // oldest entries go until both are at 90 %.
    if (totalSize_ <= parameters_.maxSize && fileCount_ <= parameters_.maxFiles)
        return;
    print(Information, "<!> cache garbage collect (%lld/%lld), (%d/%d)", static_cast<long long>(sizeLimit),
              static_cast<long long>(parameters_.maxSize), filesLimit, parameters_.maxFiles);
    while ((totalSize_ > sizeLimit || fileCount_ > filesLimit) && !lru_.empty()) {
        const uint32_t oldest = lru_.front();
        lock.unlock();
        const bool removed = removeEntry(oldest);
        lock.lock();
        if (!removed)
            lru_.remove(oldest);
    }
}

void DiskCacheStore::clear(bool rewrite)
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    // Only what this cache made: a cache folder pointed at a folder with other
    // contents (a home folder, say) keeps them.
    for (int i = 0; i < 32; ++i) {
        char name[4];
        std::snprintf(name, sizeof name, "%02X", i);
        const std::string folder = parameters_.path + name;
        if (Utils::isDirectory(folder))
            Utils::removeDirectoryTree(folder);
    }
    if (Utils::exists(indexPath()))
        Utils::deleteFile(indexPath());
    entries_.clear();
    lru_.clear();
    totalSize_ = 0;
    fileCount_ = 0;
    if (rewrite) {
        Utils::createDirectory(parameters_.path);
        makeSubfolders();
        dirty_ = true;
        writeIndex();
    }
}

void DiskCacheStore::close()
{
    if (writerThread_) {
        writerThread_->stop();
        writerThread_.reset();
        writer_.reset();
    }
    {
        std::lock_guard<Threading::CriticalSection> lock(lock_);
        if (closed_)
            return;
    }
    if (!writeIndex())
        print(Warning, "failed to write cache index file, this will be reconstructed at the next initialization.");
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    closed_ = true;
    entries_.clear();
    lru_.clear();
}

int64_t DiskCacheStore::totalSize()
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    return totalSize_;
}

int32_t DiskCacheStore::fileCount()
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    return fileCount_;
}

std::vector<uint32_t> DiskCacheStore::lruOrder()
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    return std::vector<uint32_t>(lru_.begin(), lru_.end());
}

bool DiskCacheStore::dirty()
{
    std::lock_guard<Threading::CriticalSection> lock(lock_);
    return dirty_;
}

// --- the source ---

SourceDiskCache::SourceDiskCache(const CacheParameters& parameters, int32_t* defaultLifetimeSeconds)
    : ISource("Disk cache")
{
    if ((parameters.flags & CacheParameters::Enabled) && Utils::isDirectory(parameters.path))
        store_ = std::make_unique<DiskCacheStore>(parameters, defaultLifetimeSeconds);
}

SourceDiskCache::~SourceDiskCache()
{
    close();
}

bool SourceDiskCache::canLoad(Job& job)
{
    const Telemetry::Zone zone("SourceDiskCache_canLoad");
    if (!store_ || (job.request.flags & Request::BypassCache))
        return false;
    return store_->lookup(job.request.url, job.request);
}

bool SourceDiskCache::load(Job& job)
{
    if (!store_ || !store_->lookup(job.request.url, job.request))
        return false;
    return store_->readEntry(job.request.url, job.request, job.data);
}

void SourceDiskCache::store(Job& job)
{
    if (store_)
        store_->storeEntry(job.request.url, job.request, job.data);
}

void SourceDiskCache::close()
{
    if (store_) {
        store_->close();
        store_.reset();
    }
}

void SourceDiskCache::remove(Job& job)
{
    if (!store_)
        return;
    store_->removeEntry(store_->hash(store_->key(job.request.url), job.request));
}

} // namespace Resource
