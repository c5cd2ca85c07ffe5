#pragma once

// Stand-ins for the resource manager and the host's callback queue, which
// live above this library.
#include "Foundation/CallbackHost.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ResourceTest {

struct Load {
    std::shared_ptr<Resource::Handler> handler;
    int32_t ownerId;
    Resource::Request request;
    std::shared_ptr<Resource::Job> job;
};

class FakeManager : public Resource::ManagerLink {
public:
    FakeManager() { Resource::setManagerLink(this); }
    ~FakeManager() override { Resource::setManagerLink(nullptr); }

    std::shared_ptr<Resource::Job> load(const std::shared_ptr<Resource::Handler>& handler, int32_t ownerId,
                                        const Resource::Request& request) override
    {
        handler->ownerId.store(ownerId);
        handler->setState(Resource::Handler::Queued);
        auto job = std::make_shared<Resource::Job>();
        job->handler = handler;
        job->request = request;
        loads.push_back({handler, ownerId, request, job});
        return job;
    }
    std::shared_ptr<Resource::Job> findJob(const Resource::Handler* handler) override
    {
        for (Load& l : loads)
            if (l.handler.get() == handler && !l.job->isCancelled())
                return l.job;
        return nullptr;
    }
    void cancel(const std::shared_ptr<Resource::Handler>& handler) override { cancelled.push_back(handler.get()); }

    // Delivers bytes to a load the way a source and a worker would.
    void deliver(size_t index, const std::vector<uint8_t>& bytes)
    {
        Load& l = loads.at(index);
        l.job->data.clear();
        l.job->data.append(bytes.data(), bytes.size());
        if (l.request.flags & Resource::Request::Inflate)
            l.job->inflateData();
        l.handler->setState(Resource::Handler::Loaded);
        const int32_t result = l.handler->process(*l.job);
        l.handler->setState(result == Resource::Handler::Done ? Resource::Handler::Active : Resource::Handler::Failed);
    }

    std::vector<Load> loads;
    std::vector<Resource::Handler*> cancelled;
};

class FakeHost : public Foundation::CallbackHost {
public:
    FakeHost() { Foundation::setCallbackHost(this); }
    ~FakeHost() override { Foundation::setCallbackHost(nullptr); }

    Tarv::IProjection* createProjection(const std::string&, const std::string&, Tarv::ICallbackExecutor**) override
    {
        return nullptr;
    }
    void destroyProjection(Tarv::ICallbackExecutor*, Tarv::IProjection*) override {}
    void onWebRequest(const std::string& notice, const std::function<void(const std::string&)>& reply) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestNotices.push_back(notice);
        for (const std::string& r : replies)
            reply(r);
    }
    bool onWebResponseError(const std::string& notice) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        responseNotices.push_back(notice);
        return handleErrors > 0 ? (--handleErrors, true) : false;
    }
    void queueCallback(int32_t ownerId, const std::string& message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        callbacks.push_back({ownerId, message});
    }

    std::mutex mutex;
    std::vector<std::string> replies;
    int handleErrors = 0;
    std::vector<std::string> requestNotices;
    std::vector<std::string> responseNotices;
    std::vector<std::pair<int32_t, std::string>> callbacks;
};

} // namespace ResourceTest
