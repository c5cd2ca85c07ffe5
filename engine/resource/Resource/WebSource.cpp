#include "Resource/WebSource.h"

#include "Resource/FileSystem.h"

#include "Foundation/Clock.h"
#include "Net/HttpRequest.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/WebRequestHook.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Resource {

namespace {

std::atomic<bool> gOnline{true};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The engine's cache clock minus the real epoch: cache times are kept on the
// former, the calendar conversions below work on the latter.
int64_t clockShift()
{
    return Foundation::Clock::utcEpochMilliseconds() / 1000 - static_cast<int64_t>(std::time(nullptr));
}

} // namespace

void setInternetOnline(bool online)
{
    gOnline.store(online);
}

bool isInternetOnline()
{
    return gOnline.load();
}

int64_t parseHttpDate(const std::string& text)
{
    static const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string value = lower(text);
    char weekday[4] = {}, month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(value.c_str(), "%3[a-z], %d %3[a-z] %d %d:%d:%d gmt", weekday, &day, month, &year, &hour,
                    &minute, &second) < 7)
        return -1;
    if (year < 1900 || year > 9999)
        return -1;
    int monthIndex = 12;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0)
            monthIndex = i;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = monthIndex;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The date is GMT: converted as such, with no daylight-saving guess.
    const time_t seconds = timegm(&fields);
    if (seconds < 0)
        return -1;
    return static_cast<int64_t>(seconds) + clockShift();
}

std::string formatHttpDate(int64_t seconds)
{
    const time_t real = static_cast<time_t>(seconds - clockShift());
    std::tm fields{};
    char buffer[100];
    if (!gmtime_r(&real, &fields) || std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &fields) == 0)
        return "Thu, 1 Jan 1970 12:00:00 GMT";
    return buffer;
}

SourceWeb::SourceWeb(std::string userAgent, int32_t retries, bool callbacksEnabled,
                     const int32_t* defaultLifetimeSeconds)
    : ISource("Web"), userAgent_(std::move(userAgent)), retries_(retries), callbacksEnabled_(callbacksEnabled),
      defaultLifetimeSeconds_(defaultLifetimeSeconds)
{
}

bool SourceWeb::canLoad(Job& job)
{
    return job.request.url.compare(0, 4, "http") == 0 &&
           (isInternetOnline() || (job.request.cacheFlags & CacheFlag::StaleCopy));
}

bool SourceWeb::load(Job& job)
{
    Request& r = job.request;
    r.options.retries = retries_;
    if (!userAgent_.empty())
        r.options.userAgent = userAgent_;
    const int64_t now = nowSeconds();

    HeaderList& headers = r.options.requestHeaders;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const std::pair<std::string, std::string>& h) {
                                     return h.first == "If-None-Match" || h.first == "If-Modified-Since";
                                 }),
                  headers.end());

    if ((r.cacheFlags & CacheFlag::Valid) && (r.cacheFlags & CacheFlag::StaleCopy)) {
        if (!isInternetOnline()) {
            if (r.cacheFlags & CacheFlag::StaleAllowed) {
                r.expires = now;
                r.cacheFlags |= CacheFlag::NotModified;
                job.sourceIndex = 0;
            }
            return false;
        }
        if (!r.etag.empty())
            headers.emplace_back("If-None-Match", r.etag);
        else if (r.lastModified >= 0)
            headers.emplace_back("If-Modified-Since", formatHttpDate(r.lastModified));
    }

    const bool ranged = r.rangeOffset != 0 || r.rangeLength != -1;
    if (ranged) {
        // A range must hold at least one byte; any other length would make
        // the end wrap around to a huge number.
        if (r.rangeLength <= 0)
            return false;
        char value[64];
        std::snprintf(value, sizeof value, "bytes=%" PRIu64 "-%" PRIu64, r.rangeOffset,
                      r.rangeOffset + static_cast<uint64_t>(r.rangeLength) - 1);
        headers.emplace_back("Range", value);
    }

    int32_t status = -1;
    WebRequestHook hook(&r);
    for (;;) {
        r.options.responseHeaders.clear();
        if (callbacksEnabled_)
            hook.notifyRequest();
        status = Net::httpRequest(r.url, job.data, r.options, &job);
        job.errorCode = status;
        if (callbacksEnabled_ && hook.notifyResponse(status, job.data)) {
            job.data.clear();
            continue;
        }
        break;
    }

    bool rangeAccepted = false;
    if (ranged && status == 206) {
        for (const auto& header : r.options.responseHeaders) {
            const std::string name = lower(header.first);
            if (name == "content-type" && header.second.find("multipart/byteranges") != std::string::npos)
                break;
            if (name != "content-range")
                continue;
            const std::string value = lower(header.second);
            const size_t bytes = value.find("bytes ");
            if (bytes == std::string::npos)
                break;
            const std::string rest = value.substr(bytes + 6);
            const size_t slash = rest.find('/');
            if (slash == std::string::npos || slash == 0)
                break;
            unsigned long long first = 0, last = 0;
            if (std::sscanf(rest.substr(0, slash).c_str(), "%llu-%llu", &first, &last) != 2)
                continue;
            // A range reaching past the end of the file comes back cut at its
            // last byte; that is only trusted when the stated total says so.
            unsigned long long total = 0;
            char end = 0;
            const bool totalKnown =
                std::sscanf(rest.c_str() + slash + 1, "%llu%c", &total, &end) >= 1 && (end == 0 || end == ' ');
            const uint64_t wanted = static_cast<uint64_t>(r.rangeLength);
            const bool exact = last >= first && last - first + 1 == wanted;
            const bool cut = last >= first && last - first + 1 < wanted && totalKnown && last + 1 == total;
            rangeAccepted = first == r.rangeOffset && (exact || cut);
            break;
        }
    } else if (ranged && status == 200 && r.rangeOffset == 0) {
        // A server that ignores ranges sends the whole file; its start is
        // the range asked for, and a small file is all there is.
        if (job.data.size() > static_cast<uint64_t>(r.rangeLength))
            job.data.truncate(static_cast<uint64_t>(r.rangeLength));
        rangeAccepted = true;
    }

    if (r.permanentKey == -1 && (r.flags & Request::StoreInCache))
        parseMetadata(job, status, now, defaultLifetimeSeconds_ ? *defaultLifetimeSeconds_ : 86400);

    return ranged ? rangeAccepted : status == 200;
}

void SourceWeb::parseMetadata(Job& job, int32_t status, int64_t now, int64_t defaultLifetime)
{
    Request& r = job.request;
    std::string etag;
    int64_t lastModified = now, expires = 0, dateHeader = 0, expiresHeader = 0;
    bool staleAllowed = true;
    const auto clearStore = [&r] { r.flags &= static_cast<uint8_t>(~Request::StoreInCache); };

    if (r.options.responseHeaders.empty()) {
        expires = now + defaultLifetime;
    } else {
        for (const auto& header : r.options.responseHeaders) {
            const std::string name = lower(header.first);
            if (name == "etag") {
                etag = header.second;
            } else if (name == "cache-control") {
                for (const std::string& part : Utils::split(lower(header.second), ",")) {
                    int maxAge = 0;
                    if (std::sscanf(part.c_str(), " max-age=%d", &maxAge) == 1) {
                        if (maxAge >= 0)
                            expires = now + maxAge;
                    } else if (part.find("no-cache") != std::string::npos) {
                        expires = now;
                    } else if (part.find("no-store") != std::string::npos) {
                        if (status == 304) {
                            r.cacheFlags |= CacheFlag::NotModified | CacheFlag::NoStore;
                            job.sourceIndex = 0;
                        }
                        clearStore();
                    } else if (part.find("must-revalidate") != std::string::npos) {
                        staleAllowed = false;
                    }
                }
            } else if (name == "last-modified") {
                const int64_t t = parseHttpDate(header.second);
                if (t > 0)
                    lastModified = t;
            } else if (name == "expires") {
                const int64_t t = parseHttpDate(header.second);
                if (t > 0)
                    expiresHeader = t;
            } else if (name == "date") {
                const int64_t t = parseHttpDate(header.second);
                if (t > 0)
                    dateHeader = t;
            }
        }
    }
    if (expires == 0) {
        if (expiresHeader == 0 || dateHeader == 0)
            expires = now + defaultLifetime;
        else if (expiresHeader > dateHeader)
            expires = expiresHeader;
        else
            clearStore();
    }
    if (!(r.flags & Request::StoreInCache))
        return;
    if (status == 304) {
        r.expires = expires;
        r.cacheFlags |= CacheFlag::NotModified;
        job.sourceIndex = 0;
        return;
    }
    r.etag = etag;
    r.lastModified = lastModified;
    r.expires = expires;
    r.cacheFlags |= CacheFlag::Valid;
    if (staleAllowed)
        r.cacheFlags |= CacheFlag::StaleAllowed;
    else
        r.cacheFlags &= static_cast<uint8_t>(~CacheFlag::StaleAllowed);
}

} // namespace Resource
