#pragma once

// "HTTPRequestLayer" (also "HTTPRequest"): lets the host send HTTP GET and
// POST requests through the engine's commands and get each result back as an
// "http-request-result" callback ("ok" with the body as the data payload,
// "error" or "cancelled"). Requests go through the resource manager's web
// source, so they share its client, threads and retries. A test mode records
// every result for the "aqatreport" command. The layer draws nothing.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Request.h"
#include "Tarv/IBaseLayer.h"

namespace NetworkUtils {

class HTTPRequestLayer;

// The test mode flag and the recorded results of one layer, shared with its
// requests so that a late result never reaches a layer that is gone.
struct HTTPTestRecord {
    std::atomic<bool> testMode{false};
    std::vector<std::pair<int32_t, std::string>> results;  // under the process-wide test lock
};

// Letters, digits and "-._~" stay; every other byte becomes %XX (upper case).
std::string urlEncode(const std::string& text);

// One request; reports exactly one result.
class HTTPRequestHandler : public Resource::Handler {
public:
    explicit HTTPRequestHandler(int32_t requestId) : Resource::Handler(100), requestId(requestId) {}

    int32_t process(Resource::Job& job) override;  // the load step
    void onError() override;                       // the failure step
    void discard() override;                       // the cancel step

    std::atomic<bool> finished{false};
    int32_t compositeId = -1;
    int32_t layerId = -1;
    int32_t requestId;
    std::shared_ptr<HTTPTestRecord> record;

private:
    Json::Value result(const char* status) const;
    void report(const char* status);
};

class HTTPRequestLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (HTTPRequestLayer::*)(const Json::Value& params, Json::Value& result);

    explicit HTTPRequestLayer(int32_t id);
    ~HTTPRequestLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void release() override;

    int32_t startRequest(int32_t requestId, const Resource::Request& request);
    void purgeFinishedRequests();
    void cancelAllRequests();
    // The URL with "?" and the encoded "parameters" appended, when given.
    static std::string withQuery(const std::string& url, const Json::Value* parameters);
    std::shared_ptr<HTTPTestRecord> record = std::make_shared<HTTPTestRecord>();
    std::set<std::shared_ptr<HTTPRequestHandler>> jobs;

private:
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdGet(const Json::Value& params, Json::Value& result);
    bool cmdPost(const Json::Value& params, Json::Value& result);
    bool cmdReport(const Json::Value& params, Json::Value& result);
    // False, with an error naming the id, while a request under `requestId`
    // has not reported its result: its answer must reach one request alone.
    bool idFree(int32_t requestId, const char* command, Json::Value& result) const;

    std::map<std::string, Handler> commands_;
};

} // namespace NetworkUtils
