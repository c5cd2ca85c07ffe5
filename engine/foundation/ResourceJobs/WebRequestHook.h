#pragma once

#include "ResourceJobs/Request.h"

#include <cstdint>
#include <string>

namespace Utils {
class MemoryStream;
}

namespace Resource {

// The host's answer to a request notice.
struct WebRequestReply {
    bool hasModifiedUrl = false;
    std::string modifiedURL;
    bool hasExtraHeaders = false;
    HeaderList extraHeaders;

    // False (reply left empty) unless the text is a JSON object of the reply's shape.
    static bool parse(const std::string& text, WebRequestReply& out);
};

std::string writeWebRequestNotice(int32_t requestId, const std::string& url, const HeaderList& headers);
std::string writeWebResponseNotice(int32_t requestId, const std::string& url, int32_t status,
                                   const Utils::MemoryStream& body, const HeaderList& responseHeaders);

// Lets the host watch and adjust every web load (httpEnableCallbacks): a
// request notice before each attempt, whose reply may change the URL and add
// headers, and after it the changes undone and, for an error status, a
// response notice the host may answer by asking for the request again.
class WebRequestHook {
public:
    // How often one load may be repeated because the host asked for it; a
    // host that always asks would otherwise repeat the load forever.
    static constexpr int kMaxRepeats = 16;

    explicit WebRequestHook(Request* request);

    void notifyRequest();
    // True when a host handled the error response (the load is sent again).
    bool notifyResponse(int32_t status, const Utils::MemoryStream& body);

    int32_t requestId() const { return requestId_; }
    uint64_t addedHeaderCount() const { return addedHeaderCount_; }

private:
    Request* request_;
    int32_t requestId_;
    uint64_t addedHeaderCount_ = 0;
    std::string savedUrl_;
    int repeats_ = 0;
};

} // namespace Resource
