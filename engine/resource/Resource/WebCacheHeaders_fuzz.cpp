// Response headers come from any server: their cache metadata (ETag,
// Cache-Control, Expires, Date, Last-Modified) is read from any text. The
// first byte picks the status and the default lifetime; then one header a
// line, "Name: value".
#include "Resource/WebSource.h"

#include "ResourceJobs/Job.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int32_t kStatuses[4] = {200, 304, 206, 404};
constexpr int64_t kLifetimes[4] = {0, 86400, 15552000, 2147483647};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const int64_t now = Resource::parseHttpDate("Mon, 14 Dec 2026 12:00:00 GMT");
    const int32_t status = kStatuses[data[0] & 3];
    const int64_t lifetime = kLifetimes[(data[0] >> 2) & 3];

    Resource::Job job;
    Resource::Request& r = job.request;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            r.options.responseHeaders.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        at = end + 1;
    }
    job.sourceIndex = 3;
    Resource::SourceWeb::parseMetadata(job, status, now, lifetime);

    const bool stored = (r.flags & Resource::Request::StoreInCache) != 0;
    if (stored && status != 304) {
        // A response kept in the cache carries its metadata.
        if (!(r.cacheFlags & Resource::CacheFlag::Valid) || r.lastModified <= 0 || r.expires == 0)
            __builtin_trap();
        if (r.options.responseHeaders.empty() && r.expires != now + lifetime)
            __builtin_trap();
    }
    // Only a revalidation answer hands the load back to the cache.
    if (job.sourceIndex != 3 && status != 304)
        __builtin_trap();
    return 0;
}
