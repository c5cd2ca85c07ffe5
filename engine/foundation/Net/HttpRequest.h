#pragma once

#include "Utils/Cancelable.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace Utils {
class MemoryStream;
}
namespace Resource {
struct RequestOptions;
}

namespace Net {

// Fetches one URL (http or https), blocking; the body goes into `response`,
// the response headers are appended to options.responseHeaders. Returns the
// HTTP status of the last response, or -1 when cancelled, when the request
// could not be set up or no usable response arrived. `job` may be null; its
// cancel flag and callback abort the transfer within a second.
// `attemptsMade`, when given, receives the number of attempts sent.
int32_t httpRequest(const std::string& url, Utils::MemoryStream& response, Resource::RequestOptions& options,
                    Tarv::Utils::Cancelable* job, int32_t* attemptsMade = nullptr);

// Set once at engine start from httpUseCache and httpUseCookies.
void setGlobalOptions(bool useCache, bool useCookies);

// Hosts whose deflate bodies failed to decode are offered gzip only.
bool isGzipOnlyHost(const std::string& host);
void addGzipOnlyHost(const std::string& host);

// Request flags, named as the platform HTTP layer had them; they decide the
// transfer's settings (the cache flags have no effect without an HTTP cache).
enum RequestFlag : uint32_t {
    Secure = 1u << 0,
    IgnoreCertDateInvalid = 1u << 1,
    IgnoreCertCnInvalid = 1u << 2,
    PragmaNoCache = 1u << 3,
    KeepConnection = 1u << 4,
    CacheIfNetFail = 1u << 5,
    CacheAsync = 1u << 6,
    NoCacheWrite = 1u << 7,
};
uint32_t requestFlags(bool https, const Resource::RequestOptions& options);

// The running request's cancel hook: marks the transfer closed, which makes
// its progress check abort it.
class WriteCallBackData : public Tarv::Utils::CancelableCallback {
public:
    void cancel() override { closed.store(true); }
    std::atomic<bool> closed{false};
};

// --- response headers and cookies ---

// Lines of the raw header text: each line with a ':' gives (text before the
// first ':', text from two characters after it); other lines are skipped.
void parseResponseHeaders(const std::vector<std::string>& lines,
                          std::vector<std::pair<std::string, std::string>>& out);

struct CookieDeadline {
    int16_t day = -1;
    int16_t month = -1;  // 0 to 11
    int16_t year = -1;
    int16_t hour = -1;
    int16_t minute = -1;
    int16_t second = -1;

    bool found() const { return day != -1 || month != -1 || year != -1 || hour != -1; }
    bool isPast() const;
    bool isPastAt(const std::tm& now) const;
};

// Full English month name -> 0..11, also the common three-letter form; -1 otherwise.
int monthIndex(const std::string& text);
std::string trimBlanks(const std::string& text);
// The end date of one cookie text; hasDate false when it has none.
CookieDeadline cookieDeadline(const std::string& cookie, bool& hasDate);

// Stores every unexpired "Set-Cookie:" of a raw header text (CR LF lines) for the URL.
void storeCookies(const std::string& url, const std::string& rawHeaders);
// The cookie texts stored for a URL's host, oldest first.
std::vector<std::string> storedCookies(const std::string& url);
void clearCookies();

} // namespace Net
