#include "ResourceJobs/Handler.h"

#include "Utils/JsonText.h"

#include "Foundation/CallbackHost.h"
#include "ResourceJobs/Job.h"

#include <cstdio>
#include <mutex>

namespace Resource {
namespace {

std::atomic<ManagerLink*> gManagerLink{nullptr};


} // namespace

void setManagerLink(ManagerLink* link)
{
    gManagerLink.store(link);
}

ManagerLink* managerLink()
{
    return gManagerLink.load();
}

Handler::Handler(int32_t weight_) : weight(weight_) {}

Handler::~Handler() = default;

int32_t Handler::process(Job&)
{
    return Done;
}

std::string errorMessage(const std::string& url, int32_t errorCode, const std::string& reason)
{
    // The layout of the historical printf format, but the URL is a proper JSON
    // string: a quote or backslash in it can no longer break the message.
    std::string text = "{\"Error\": {\"url\": ";
    Utils::appendJsonString(text, url);
    text += ",\"errorcode\": " + std::to_string(errorCode);
    if (!reason.empty()) {
        text += ",\"reason\": ";
        Utils::appendJsonString(text, reason);
    }
    return text + "}}";
}

void Handler::onError()
{
    ManagerLink* link = managerLink();
    if (!link)
        return;
    std::shared_ptr<Job> job = link->findJob(this);
    if (!job)
        return;
    if (Foundation::CallbackHost* host = Foundation::callbackHost())
        host->queueCallback(ownerId.load(), errorMessage(job->request.url, job->errorCode, job->failure));
}

void Handler::discard() {}
bool Handler::activate() { return true; }
bool Handler::deactivate() { return true; }
bool Handler::releaseOnRenderThread() { return false; }
int32_t Handler::hint() { return 1; }
bool Handler::retrySameSource(Job&) { return false; }
bool Handler::wantsActivation(Manager*, Job&) { return true; }
bool Handler::partsUsable(std::string*) { return true; }
int64_t Handler::memoryBytes() { return 128; }

int32_t Handler::getState()
{
    std::lock_guard<Threading::CriticalSection> lock(stateLock);
    return state_.load();
}

void Handler::setState(int32_t state)
{
    std::lock_guard<Threading::CriticalSection> lock(stateLock);
    state_.exchange(state);
}

int32_t DownloadHandler::process(Job& job)
{
    if (job.data.size() == 0)
        return NextSource;
    data = job.data.bytes();
    return Done;
}

int64_t DownloadHandler::memoryBytes()
{
    return static_cast<int64_t>(data.size());
}

Download::~Download()
{
    if (handler) {
        if (ManagerLink* link = managerLink())
            link->cancel(handler);
        handler.reset();
    }
}

SimpleQuery::~SimpleQuery()
{
    if (handler) {
        if (ManagerLink* link = managerLink())
            link->cancel(handler);
        handler.reset();
    }
}

std::shared_ptr<Download> download(int32_t ownerId, const Request& request)
{
    auto record = std::make_shared<Download>();
    record->handler = std::make_shared<DownloadHandler>();
    record->handler->ownerId.store(ownerId);
    if (ManagerLink* link = managerLink())
        link->load(record->handler, ownerId, request);
    return record;
}

std::shared_ptr<SimpleQuery> makeRequest(int32_t ownerId, const Request& request)
{
    auto record = std::make_shared<SimpleQuery>();
    record->handler = std::make_shared<Handler>(100);
    record->handler->ownerId.store(ownerId);
    if (ManagerLink* link = managerLink())
        link->load(record->handler, ownerId, request);
    return record;
}

} // namespace Resource
