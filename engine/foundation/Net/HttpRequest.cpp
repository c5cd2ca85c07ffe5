// The engine's HTTP client on libcurl: one easy handle per call, a shared
// connection cache, attempts, compressed bodies, credentials, cookies and
// cancellation through the progress callback.
#include "Net/HttpRequest.h"

#include "ResourceJobs/Request.h"
#include "Threading/CriticalSection.h"
#include "Utils/MemoryStream.h"

#include <atomic>
#include <mutex>
#include <set>

#include <curl/curl.h>

namespace Net {
namespace {

std::atomic<bool> gUseCache{false};
std::atomic<bool> gUseCookies{false};

struct GzipOnlyHosts {
    Threading::CriticalSection lock;
    std::set<std::string> hosts;
};

GzipOnlyHosts& gzipOnlyHosts()
{
    static GzipOnlyHosts* hosts = new GzipOnlyHosts;  // lives until the process ends
    return *hosts;
}

// The process-wide connection, DNS and TLS-session cache shared by every call.
struct Shared {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void shareLock(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<Shared*>(user)->locks[data].lock();
}

void shareUnlock(CURL*, curl_lock_data data, void* user)
{
    static_cast<Shared*>(user)->locks[data].unlock();
}

Shared* shared()
{
    static Shared* instance = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* s = new Shared;
        s->share = curl_share_init();
        if (s->share) {
            curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, shareLock);
            curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, shareUnlock);
            curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
            curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
        return s;
    }();
    return instance;
}

struct Transfer {
    Utils::MemoryStream* stream = nullptr;
    Tarv::Utils::Cancelable* job = nullptr;
    WriteCallBackData* callback = nullptr;
    std::vector<std::string> headerLines;  // of the last response only
};

bool aborted(const Transfer& t)
{
    return (t.job && t.job->isCancelled()) || (t.callback && t.callback->closed.load());
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    if (aborted(*t))
        return 0;
    t->stream->append(data, size * count);
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A new status line (after a redirect or an interim answer) starts the
    // header set afresh: only the final response's headers count.
    if (line.compare(0, 5, "HTTP/") == 0)
        t->headerLines.clear();
    if (!line.empty())
        t->headerLines.push_back(line);
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return aborted(*static_cast<Transfer*>(user)) ? 1 : 0;
}

// A header whose name or value holds a line break or NUL would smuggle extra
// header lines into the request; such pairs are not sent.
bool safeHeader(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find(':') != std::string::npos)
        return false;
    for (const std::string* s : {&name, &value})
        for (char c : *s)
            if (c == '\r' || c == '\n' || c == '\0')
                return false;
    return true;
}

bool crackUrl(const std::string& url, std::string& scheme, std::string& host)
{
    CURLU* u = curl_url();
    if (!u)
        return false;
    bool ok = false;
    char* s = nullptr;
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
        scheme = s;
        host = h;
        ok = scheme == "http" || scheme == "https";
    }
    curl_free(s);
    curl_free(h);
    curl_url_cleanup(u);
    return ok;
}

} // namespace

void setGlobalOptions(bool useCache, bool useCookies)
{
    gUseCache.store(useCache);
    gUseCookies.store(useCookies);
}

bool isGzipOnlyHost(const std::string& host)
{
    GzipOnlyHosts& g = gzipOnlyHosts();
    std::lock_guard<Threading::CriticalSection> lock(g.lock);
    return g.hosts.count(host) != 0;
}

void addGzipOnlyHost(const std::string& host)
{
    GzipOnlyHosts& g = gzipOnlyHosts();
    std::lock_guard<Threading::CriticalSection> lock(g.lock);
    g.hosts.insert(host);
}

uint32_t requestFlags(bool https, const Resource::RequestOptions& options)
{
    uint32_t flags = 0;
    if (https)
        flags |= Secure;
    if (options.ignoreCertificateErrors)
        flags |= IgnoreCertDateInvalid | IgnoreCertCnInvalid | PragmaNoCache;
    if (options.allowHttpCache && gUseCache.load() && options.requestHeaders.empty() && options.body.empty() &&
        options.userName.empty())
        flags |= KeepConnection | CacheIfNetFail | CacheAsync;
    else
        flags |= NoCacheWrite | KeepConnection;
    return flags;
}

int32_t httpRequest(const std::string& url, Utils::MemoryStream& response, Resource::RequestOptions& options,
                    Tarv::Utils::Cancelable* job, int32_t* attemptsMade)
{
    if (attemptsMade)
        *attemptsMade = 0;
    Shared* s = shared();
    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;
    std::string scheme, host;
    if ((job && job->isCancelled()) || !crackUrl(url, scheme, host)) {
        curl_easy_cleanup(curl);
        return -1;
    }
    const uint32_t flags = requestFlags(scheme == "https", options);

    int32_t status = -1;
    bool readOk = false;
    bool cancelled = false;
    int32_t attempts = 0;
    for (int32_t attempt = 0; !readOk && attempt < options.retries;) {
        const bool gzipOnly = isGzipOnlyHost(host);
        WriteCallBackData callback;
        Transfer transfer;
        transfer.stream = &response;
        transfer.job = job;
        transfer.callback = &callback;
        if (job)
            job->setCancelCallback(&callback);
        if (job && job->isCancelled()) {
            cancelled = true;
            if (job)
                job->setCancelCallback(nullptr);
            break;
        }
        response.clear();

        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_SHARE, s->share);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Outside URLs reach this function: never let them switch to other
        // protocols, also not through a redirect.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        if (!options.userAgent.empty())
            curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, gzipOnly ? "gzip" : "gzip, deflate");
        if (flags & (IgnoreCertDateInvalid | IgnoreCertCnInvalid)) {
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (!options.userName.empty() || !options.password.empty()) {
            if (!options.userName.empty())
                curl_easy_setopt(curl, CURLOPT_USERNAME, options.userName.c_str());
            if (!options.password.empty())
                curl_easy_setopt(curl, CURLOPT_PASSWORD, options.password.c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        }
        curl_slist* headers = nullptr;
        for (const auto& h : options.requestHeaders)
            if (safeHeader(h.first, h.second))
                headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
        if (flags & PragmaNoCache)
            headers = curl_slist_append(headers, "Pragma: no-cache");
        if (gUseCookies.load()) {
            std::string cookieLine;
            for (const std::string& c : storedCookies(url)) {
                const std::string pair = trimBlanks(c.substr(0, c.find(';')));
                if (pair.empty() || !safeHeader("Cookie", pair))
                    continue;
                cookieLine += (cookieLine.empty() ? "" : "; ") + pair;
            }
            if (!cookieLine.empty())
                headers = curl_slist_append(headers, ("Cookie: " + cookieLine).c_str());
        }
        if (headers)
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (!options.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(options.body.size()));
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

        ++attempts;
        const CURLcode rc = curl_easy_perform(curl);
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_slist_free_all(headers);

        bool repeatSameIndex = false;
        if (aborted(transfer) || rc == CURLE_ABORTED_BY_CALLBACK) {
            cancelled = true;
        } else if (code > 0) {
            status = int32_t(code);
            readOk = rc == CURLE_OK;
            if (rc == CURLE_BAD_CONTENT_ENCODING && !gzipOnly) {
                // The host's deflate bodies do not decode: offer gzip only,
                // from now on, and run this attempt again.
                addGzipOnlyHost(host);
                status = 0;
                repeatSameIndex = true;
            }
        }

        // Clean-up of the attempt: cookies, response headers, cancel hook.
        if (!cancelled && gUseCookies.load()) {
            std::string raw;
            for (const std::string& line : transfer.headerLines)
                raw += line + "\r\n";
            storeCookies(url, raw);
        }
        parseResponseHeaders(transfer.headerLines, options.responseHeaders);
        if (job)
            job->setCancelCallback(nullptr);
        response.truncate(response.size());  // position back to the start

        if (cancelled)
            break;
        if (repeatSameIndex)
            continue;
        ++attempt;
        // A body that broke off after the status is no answer: try again, and
        // report failure rather than a truncated body under its status.
        if (status >= 100 && readOk)
            break;
    }
    curl_easy_cleanup(curl);
    if (attemptsMade)
        *attemptsMade = attempts;
    if (cancelled || !readOk)
        return -1;
    return status;
}

} // namespace Net
