#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarv {

// Whatever a layer attaches to a load for the source that serves it (a host
// data request); sources tell the kinds apart by their dynamic type.
class Data {
public:
    virtual ~Data() = default;
};

} // namespace Tarv

namespace Resource {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The HTTP part of a load request.
struct RequestOptions {
    int32_t retries = 5;            // number of HTTP attempts
    std::string body;               // non-empty: POST
    std::string extra;              // carried along, not read here
    HeaderList requestHeaders;      // sent with the request
    HeaderList responseHeaders;     // appended by each HTTP response
    bool allowHttpCache = true;     // plain GETs may be answered from the HTTP cache
    bool ignoreCertificateErrors = false;
    std::string userAgent;
    std::string userName;
    std::string password;
};

// What to load and how; copied whenever it is handed over.
struct Request {
    enum Flags : uint8_t {
        StoreInCache = 1,
        NoShare = 2,
        Internal = 32,
        BypassCache = 64,
        Inflate = 128,  // the bytes are a compressed block, inflated before processing
    };

    std::string url;
    int32_t contextTag = 0;
    uint64_t rangeOffset = 0;
    int64_t rangeLength = -1;  // -1: to the end
    RequestOptions options;
    uint8_t flags = StoreInCache;
    std::string etag;
    int64_t lastModified = 0;
    int64_t expires = 0;
    uint8_t cacheFlags = 0;
    int32_t permanentCacheId = 0;
    int32_t permanentKey = -1;
    std::shared_ptr<Tarv::Data> userData;
};

} // namespace Resource
