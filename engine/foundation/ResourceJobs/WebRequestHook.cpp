#include "ResourceJobs/WebRequestHook.h"

#include "Utils/JsonText.h"

#include "Foundation/CallbackHost.h"
#include "Utils/Base64.h"
#include "Utils/MemoryStream.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include <json/json.h>

namespace Resource {
namespace {

std::atomic<int32_t> gRequestIds{0};


// An object of string values, nested one level (four blanks per level).
std::string headerObject(const HeaderList& headers)
{
    // a name present more than once: the later value wins
    std::map<std::string, std::string> merged;
    for (const auto& h : headers)
        merged[h.first] = h.second;
    if (merged.empty())
        return "{}";
    std::string out = "{\n";
    size_t i = 0;
    for (const auto& h : merged)
        out += "        " + Utils::jsonString(h.first) + " : " + Utils::jsonString(h.second) + (++i < merged.size() ? ",\n" : "\n");
    return out + "    }";
}

} // namespace

bool WebRequestReply::parse(const std::string& text, WebRequestReply& out)
{
    out = WebRequestReply();
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;  // a reply with trailing text is not a reply
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
            return false;
    } catch (const std::exception&) {
        return false;
    }
    WebRequestReply reply;
    if (root.isMember("modifiedURL")) {
        if (!root["modifiedURL"].isString())
            return false;
        reply.hasModifiedUrl = true;
        reply.modifiedURL = root["modifiedURL"].asString();
    }
    if (root.isMember("extraHeaders")) {
        const Json::Value& headers = root["extraHeaders"];
        if (!headers.isObject())
            return false;
        reply.hasExtraHeaders = true;
        for (const std::string& name : headers.getMemberNames()) {
            const Json::Value& v = headers[name];
            if (!(v.isString() || v.isNumeric() || v.isBool()))
                return false;
            reply.extraHeaders.emplace_back(name, v.asString());
        }
    }
    out = reply;
    return true;
}

std::string writeWebRequestNotice(int32_t requestId, const std::string& url, const HeaderList& headers)
{
    return "{\n    \"requestID\" : " + std::to_string(requestId) + ",\n    \"url\" : " + Utils::jsonString(url) +
           ",\n    \"headers\" : " + headerObject(headers) + "\n}";
}

std::string writeWebResponseNotice(int32_t requestId, const std::string& url, int32_t status,
                                   const Utils::MemoryStream& body, const HeaderList& responseHeaders)
{
    const uint32_t length = uint32_t(body.size());  // the low 32 bits of the size
    const std::string encoded = body.size() ? Utils::base64Encode(body.data(), length) : std::string();
    return "{\n    \"requestID\" : " + std::to_string(requestId) + ",\n    \"url\" : " + Utils::jsonString(url) +
           ",\n    \"responseCode\" : " + std::to_string(status) + ",\n    \"response\" : " + Utils::jsonString(encoded) +
           ",\n    \"responseHeaders\" : " + headerObject(responseHeaders) + "\n}";
}

WebRequestHook::WebRequestHook(Request* request) : request_(request), requestId_(++gRequestIds) {}

void WebRequestHook::notifyRequest()
{
    const std::string notice = writeWebRequestNotice(requestId_, request_->url, request_->options.requestHeaders);
    addedHeaderCount_ = 0;
    Foundation::CallbackHost* host = Foundation::callbackHost();
    if (!host)
        return;
    bool replaced = false;
    host->onWebRequest(notice, [this, &replaced](const std::string& text) {
        if (text.empty())
            return;
        WebRequestReply reply;
        if (!WebRequestReply::parse(text, reply))
            return;
        if (reply.hasExtraHeaders) {
            for (const auto& h : reply.extraHeaders)
                request_->options.requestHeaders.push_back(h);
            addedHeaderCount_ += reply.extraHeaders.size();
        }
        if (reply.hasModifiedUrl && !reply.modifiedURL.empty()) {
            // Keep the URL from before the first replacement of this round, so
            // that undoing restores it even when several executors replace it.
            if (!replaced)
                savedUrl_ = request_->url;
            replaced = true;
            request_->url = reply.modifiedURL;
        }
    });
}

bool WebRequestHook::notifyResponse(int32_t status, const Utils::MemoryStream& body)
{
    if (!savedUrl_.empty())
        request_->url = savedUrl_;
    HeaderList& headers = request_->options.requestHeaders;
    headers.resize(headers.size() - std::min<size_t>(headers.size(), addedHeaderCount_));
    addedHeaderCount_ = 0;
    if (status < 400)
        return false;
    Foundation::CallbackHost* host = Foundation::callbackHost();
    if (!host || repeats_ >= kMaxRepeats)
        return false;
    const std::string notice =
        writeWebResponseNotice(requestId_, request_->url, status, body, request_->options.responseHeaders);
    if (!host->onWebResponseError(notice))
        return false;
    ++repeats_;
    return true;
}

} // namespace Resource
