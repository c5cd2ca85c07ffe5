#include "Network/HTTPRequestLayer.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <mutex>

#include "Compositing/Composite.h"
#include "ResourceJobs/Job.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Utils/Base64.h"

namespace NetworkUtils {

namespace {

const char* const kHttpOwner = "HTTPRequestLayer";

std::mutex& testLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

bool onApiThread(Json::Value& result)
{
    if (Tarv::isApiThread())
        return true;
    Tarv::reportError(result, Tarv::LogError,
                      "The command must be called from the same thread that called Tarv::kTerra::initialize "
                      "initially and has a current OpenGL rendering context.");
    return false;
}

std::string writeJson(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, value);
}

} // namespace

std::string urlEncode(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Handler

Json::Value HTTPRequestHandler::result(const char* status) const
{
    Json::Value out(Json::objectValue);
    out["command"] = "http-request-result";
    out["id"] = requestId;
    out["composite"] = compositeId;
    out["layer"] = layerId;
    out["status"] = status;
    return out;
}

void HTTPRequestHandler::report(const char* status)
{
    const std::string text = writeJson(result(status));
    Tarv::kTerra::queueCallback(compositeId, text);
    if (record && record->testMode.load()) {
        std::lock_guard<std::mutex> lock(testLock());
        record->results.emplace_back(requestId, text);
    }
}

int32_t HTTPRequestHandler::process(Resource::Job& job)
{
    std::lock_guard<Threading::CriticalSection> guard(dataLock);
    std::vector<uint8_t> body = job.data.bytes();
    if (body.empty()) {
        // An empty answer counts as a failure.
        if (!finished.exchange(true))
            report("error");
        return NextSource;
    }
    if (finished.exchange(true))
        return Done;
    const Json::Value ok = result("ok");
    if (record && record->testMode.load()) {
        Json::Value copy = ok;
        copy["returned-body"] = std::string(body.begin(), body.end());
        std::lock_guard<std::mutex> lock(testLock());
        record->results.emplace_back(requestId, writeJson(copy));
    }
    Tarv::kTerra::queueDataCallback(compositeId, writeJson(ok), std::move(body));
    return Done;
}

void HTTPRequestHandler::onError()
{
    std::lock_guard<Threading::CriticalSection> guard(dataLock);
    if (!finished.exchange(true))
        report("error");
}

void HTTPRequestHandler::discard()
{
    std::lock_guard<Threading::CriticalSection> guard(dataLock);
    if (finished.exchange(true))
        return;
    report("cancelled");
    if (record && record->testMode.load())
        Tarv::printMessage(Tarv::LogWarning, nullptr, "HTTP job %d was cancelled!!!", requestId);
}

// ---------------------------------------------------------------------------
// Layer

HTTPRequestLayer::HTTPRequestLayer(int32_t id) : IBaseLayer(id) {}

HTTPRequestLayer::~HTTPRequestLayer()
{
    cancelAllRequests();
}

Tarv::IBaseLayer* HTTPRequestLayer::create(int32_t id)
{
    return new HTTPRequestLayer(id);
}

bool HTTPRequestLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (name == "aqatreport" && commands_.count(name)) {
        // Every recorded result is one element of the reply.
        Json::Value results;
        const bool ok = cmdReport(params, results);
        if (results.isArray())
            for (const Json::Value& r : results)
                Tarv::appendResult(replies, r);
        return ok;
    }
    if (commands_.count(name))
        return dispatchCommand<HTTPRequestLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void HTTPRequestLayer::registerCommands()
{
    commands_["configure"] = &HTTPRequestLayer::cmdConfigure;
    commands_["get"] = &HTTPRequestLayer::cmdGet;
    commands_["post"] = &HTTPRequestLayer::cmdPost;
    commands_["aqatreport"] = &HTTPRequestLayer::cmdReport;
}

void HTTPRequestLayer::update(const Tarv::LayerUpdateArgs&)
{
    purgeFinishedRequests();
}

void HTTPRequestLayer::release()
{
    cancelAllRequests();
}

std::string HTTPRequestLayer::withQuery(const std::string& url, const Json::Value* parameters)
{
    if (!parameters || parameters->isNull())
        return url;
    std::string query;
    if (parameters->isObject())
        for (const std::string& name : parameters->getMemberNames()) {
            const Json::Value& v = (*parameters)[name];
            if (!query.empty())
                query += '&';
            query += urlEncode(name) + "=" + urlEncode(v.isString() ? v.asString() : writeJson(v));
        }
    return url + "?" + query;
}

int32_t HTTPRequestLayer::startRequest(int32_t requestId, const Resource::Request& request)
{
    auto handler = std::make_shared<HTTPRequestHandler>(requestId);
    handler->compositeId = mComposite ? mComposite->getId() : -1;
    handler->layerId = mId;
    handler->record = record;
    handler->ownerId.store(handler->compositeId);
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->load(handler, handler->compositeId, request);
    jobs.insert(handler);
    return requestId;
}

void HTTPRequestLayer::purgeFinishedRequests()
{
    if (jobs.empty())
        return;
    std::set<std::shared_ptr<HTTPRequestHandler>> keep;
    for (const auto& job : jobs) {
        if (!job->finished.load()) {
            keep.insert(job);
        } else if (Resource::ManagerLink* link = Resource::managerLink()) {
            link->cancel(job);
        }
    }
    jobs.swap(keep);
}

void HTTPRequestLayer::cancelAllRequests()
{
    for (const auto& job : jobs) {
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(job);
        // Waits until a result being written on a worker is done.
        job->dataLock.enter();
        job->dataLock.leave();
    }
    jobs.clear();
}

bool HTTPRequestLayer::idFree(int32_t requestId, const char* command, Json::Value& result) const
{
    for (const auto& job : jobs)
        if (job->requestId == requestId && !job->finished.load()) {
            Tarv::reportError(result, Tarv::LogError,
                              "%s %s: request id %d is still waiting for its result; a second request with the "
                              "same id is refused",
                              kHttpOwner, command, requestId);
            return false;
        }
    return true;
}

bool HTTPRequestLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    if (!onApiThread(result))
        return false;
    bool mode = record->testMode.load();
    json_Bool_Opt(result, params, kHttpOwner, "configure", "qa-test-mode", mode);
    record->testMode.store(mode);
    return true;
}

bool HTTPRequestLayer::cmdGet(const Json::Value& params, Json::Value& result)
{
    if (!onApiThread(result))
        return false;
    std::string url, user, password;
    if (!json_String(result, params, kHttpOwner, "get", "url", url))
        return false;
    const Json::Value* parameters = Tarv::findMember(params, "parameters");
    json_String_Opt(result, params, kHttpOwner, "get", "username", user);
    json_String_Opt(result, params, kHttpOwner, "get", "password", password);
    int32_t id = 0;
    if (!json_Int(result, params, kHttpOwner, "get", "id", id))
        return false;
    bool bypass = false;
    json_Bool_Opt(result, params, kHttpOwner, "get", "bypass-cache", bypass);
    Resource::Request request;
    request.url = withQuery(url, parameters);
    request.flags = static_cast<uint8_t>((request.flags & ~Resource::Request::StoreInCache) | Resource::Request::NoShare);
    if (bypass) {
        request.flags |= Resource::Request::BypassCache;
        request.options.allowHttpCache = false;
    }
    request.options.userName = user;
    request.options.password = password;
    if (!idFree(id, "get", result))
        return false;
    startRequest(id, request);
    return true;
}

bool HTTPRequestLayer::cmdPost(const Json::Value& params, Json::Value& result)
{
    if (!onApiThread(result))
        return false;
    std::string url;
    if (!json_String(result, params, kHttpOwner, "post", "url", url))
        return false;
    int32_t id = 0;
    if (!json_Int(result, params, kHttpOwner, "post", "id", id))
        return false;
    const Json::Value* parameters = Tarv::findMember(params, "parameters");
    bool base64 = false;
    json_Bool_Opt(result, params, kHttpOwner, "post", "post-data-base64-encoded", base64);
    std::string body;
    if (base64) {
        std::string encoded;
        if (!json_String(result, params, kHttpOwner, "post", "post-data", encoded))
            return false;
        body = Utils::base64Decode(encoded);
    } else if (const Json::Value* data = Tarv::findMember(params, "post-data")) {
        if (data->isString())
            body = data->asString();
        else if (!data->isNull())
            body = writeJson(*data);
    }
    std::string user, password;
    json_String_Opt(result, params, kHttpOwner, "post", "username", user);
    json_String_Opt(result, params, kHttpOwner, "post", "password", password);
    Resource::Request request;
    request.url = withQuery(url, parameters);
    request.flags = static_cast<uint8_t>((request.flags & ~Resource::Request::StoreInCache) | Resource::Request::NoShare |
                                         Resource::Request::BypassCache);
    request.options.allowHttpCache = false;
    request.options.body = body;
    request.options.userName = user;
    request.options.password = password;
    if (!idFree(id, "post", result))
        return false;
    startRequest(id, request);
    return true;
}

bool HTTPRequestLayer::cmdReport(const Json::Value&, Json::Value& result)
{
    if (!record->testMode.load())
        return true;
    std::vector<std::pair<int32_t, std::string>> results;
    {
        std::lock_guard<std::mutex> lock(testLock());
        results.swap(record->results);
    }
    if (results.empty())
        return true;
    std::sort(results.begin(), results.end());
    result = Json::Value(Json::arrayValue);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const auto& entry : results) {
        Json::Value value;
        std::string errors;
        const std::string& text = entry.second;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            value = Json::Value(Json::objectValue);
            value["job-status"] = text;
        }
        result.append(value);
    }
    return true;
}

} // namespace NetworkUtils
