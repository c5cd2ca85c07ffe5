// The texts that arrive from servers and hosts: raw response header lines,
// cookie texts with their dates, and web-request replies.
#include "Net/HttpRequest.h"
#include "ResourceJobs/WebRequestHook.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    std::vector<std::pair<std::string, std::string>> pairs;
    Net::parseResponseHeaders(lines, pairs);
    bool hasDate = false;
    const Net::CookieDeadline d = Net::cookieDeadline(text, hasDate);
    (void)d.isPast();
    Net::storeCookies("http://127.0.0.1/", text);
    Net::clearCookies();
    Resource::WebRequestReply reply;
    Resource::WebRequestReply::parse(text, reply);
    return 0;
}
