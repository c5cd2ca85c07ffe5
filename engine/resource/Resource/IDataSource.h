#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Resource {
class CanceledJobHandler;
}

namespace Tarv {

// A host object that serves urls with given prefixes. The engine owns it once
// added; loadData, releaseData and cancelData may be called from several
// engine threads at once.
class IDataSource {
public:
    IDataSource(std::string name_, std::vector<std::string> urlPrefixes_, bool saveToCache_, int32_t threadCount_)
        : name(std::move(name_)), urlPrefixes(std::move(urlPrefixes_)), threadCount(threadCount_),
          saveToCache(saveToCache_)
    {
    }
    virtual ~IDataSource() = default;
    virtual bool loadData(const std::string& url, int32_t ownerId, const uint8_t** data, uint64_t* size) = 0;
    virtual void releaseData(const std::string& url, int32_t ownerId, const uint8_t* data) = 0;
    virtual void cancelData(const std::string& url, int32_t ownerId, Resource::CanceledJobHandler* handler) = 0;

    std::string name;
    std::vector<std::string> urlPrefixes;
    int32_t threadCount;
    bool saveToCache;
};

} // namespace Tarv
