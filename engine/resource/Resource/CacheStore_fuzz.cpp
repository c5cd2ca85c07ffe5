// A cache folder is left by an earlier run, or by anybody with access to it:
// any bytes as its index file, read by the disk cache and by the permanent
// cache as they start, then every indexed entry looked up and read back.
// The folder is in memory: the stores sync what they write.
#include "Resource/DiskCache.h"
#include "Resource/PermanentCache.h"

#include "ResourceJobs/Job.h"
#include "Utils/MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kEntriesTried = 8;

const std::string& folder()
{
    static const std::string path = "/dev/shm/orq-cache-fuzz-" + std::to_string(getpid()) + "/";
    return path;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    return written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    const std::string& dir = folder();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!writeFile(dir + ".cache", data, size))
        return 0;
    Utils::MemoryStream index;
    index.append(data, size);
    std::vector<Resource::CacheIndexRecord> records;
    std::string message;
    uint32_t fileVersion = 0;
    Resource::CacheIndex::readWithVersion3(index, 1, records, message, fileVersion);

    Resource::CacheParameters parameters;
    parameters.path = dir;
    parameters.version = 1;
    parameters.maxSize = 1 << 20;
    parameters.maxFiles = 64;
    parameters.flags = Resource::CacheParameters::Enabled;
    {
        Resource::DiskCacheStore store(parameters);
        for (size_t i = 0; i < records.size() && i < kEntriesTried; ++i) {
            const Resource::CacheIndexRecord& record = records[i];
            Resource::Request request;
            request.contextTag = record.infos.version;
            request.options.userName = record.userName;
            store.lookup(record.name, request);
            // An entry file of the first 16 bytes, whatever the index says.
            const std::string path = store.dataPath(store.hash(store.key(record.name), request));
            writeFile(path, data, size < 16 ? size : 16);
            Utils::MemoryStream read;
            if (store.readEntry(record.name, request, read) && read.size() > 16)
                __builtin_trap();
        }
        if (store.totalSize() < 0 || store.fileCount() < 0)
            __builtin_trap();
        store.close();
    }

    writeFile(dir + ".cache", data, size);
    {
        Resource::PermanentCacheStore store(parameters, true);
        for (size_t i = 0; i < records.size() && i < kEntriesTried; ++i) {
            Resource::Request request;
            request.url = records[i].name;
            request.permanentKey = static_cast<int32_t>(records[i].crc);
            if (store.contains(request)) {
                Utils::MemoryStream read;
                store.readEntry(request.url, request, read);
            }
        }
        uint64_t bytes = 0, count = 0;
        store.usage(bytes, count);
        store.close();
    }
    std::filesystem::remove_all(dir);
    return 0;
}
