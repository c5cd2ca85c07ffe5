// The disk cache's index file is read back from disk at every start.
#include "Resource/DiskCache.h"

#include "Utils/MemoryStream.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Utils::MemoryStream file;
    file.append(data, size);
    std::vector<Resource::CacheIndexRecord> records;
    std::string message;
    const auto result = Resource::CacheIndex::read(file, 1, records, message);
    if (result == Resource::CacheIndex::Complete) {
        // What was read writes back to a file that reads the same.
        Utils::MemoryStream again;
        Resource::CacheIndex::write(again, 1, records);
        std::vector<Resource::CacheIndexRecord> reread;
        if (Resource::CacheIndex::read(again, 1, reread, message) != Resource::CacheIndex::Complete ||
            reread.size() != records.size())
            std::abort();
    }
    // The permanent cache's reader also takes the older version 3 records.
    std::vector<Resource::CacheIndexRecord> older;
    uint32_t fileVersion = 0;
    Resource::CacheIndex::readWithVersion3(file, 1, older, message, fileVersion);
    return 0;
}
