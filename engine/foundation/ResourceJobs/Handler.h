#pragma once

#include "ResourceJobs/Request.h"
#include "Threading/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Resource {

class Job;
class Manager;
class Handler;

// What the handler base, the download records and package files need of the
// resource manager, which lives above this library and installs itself here.
class ManagerLink {
public:
    virtual ~ManagerLink() = default;
    // Stores the owner id into the handler and queues a job.
    virtual std::shared_ptr<Job> load(const std::shared_ptr<Handler>& handler, int32_t ownerId,
                                      const Request& request) = 0;
    virtual std::shared_ptr<Job> findJob(const Handler* handler) = 0;
    virtual void cancel(const std::shared_ptr<Handler>& handler) = 0;
};

void setManagerLink(ManagerLink* link);
ManagerLink* managerLink();

// Base of every consumer of asynchronously loaded data. The manager drives the
// state and calls the virtual operations on fixed threads (process on a worker
// under stateLock, activate/deactivate/discard on the render thread).
class Handler {
public:
    enum State : int32_t { Idle = 0, Queued = 1, Loaded = 2, Activating = 3, Active = 4, Failed = 5 };
    // Results of process.
    enum Result : int32_t { NextSource = 0, Done = 1, RetryLater = 2 };

    explicit Handler(int32_t weight);
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    virtual int32_t process(Job& job);
    // Reports {"Error": {"url": ..., "errorcode": ...}} for the handler's job to its owner.
    virtual void onError();
    virtual void discard();
    virtual bool activate();
    virtual bool deactivate();
    virtual bool releaseOnRenderThread();
    virtual int32_t hint();  // 0 for texture and mesh data
    virtual bool retrySameSource(Job& job);
    virtual bool wantsActivation(Manager* manager, Job& job);
    // Called once every part the handler loaded on its own (its children)
    // has arrived, before activation: false with a reason fails the load as
    // data that cannot be used.
    virtual bool partsUsable(std::string* why);
    virtual int64_t memoryBytes();

    int32_t getState();
    void setState(int32_t state);

    float priority = 1.0f;
    int32_t weight;
    std::atomic<int32_t> ownerId{-1};
    std::atomic<int32_t> pendingChildren{0};
    std::shared_ptr<Handler> parent;
    Threading::CriticalSection stateLock;
    Threading::CriticalSection dataLock;

private:
    std::atomic<int32_t> state_{Idle};
};

// Keeps the received bytes.
class DownloadHandler : public Handler {
public:
    DownloadHandler() : Handler(100) {}
    int32_t process(Job& job) override;
    int64_t memoryBytes() override;

    std::vector<uint8_t> data;
};

// Shared records of a one-shot load: releasing the last reference while the
// handler is still held cancels its job.
class Download {
public:
    ~Download();
    std::shared_ptr<DownloadHandler> handler;
};

class SimpleQuery {
public:
    ~SimpleQuery();
    std::shared_ptr<Handler> handler;
};

std::shared_ptr<Download> download(int32_t ownerId, const Request& request);
std::shared_ptr<SimpleQuery> makeRequest(int32_t ownerId, const Request& request);

// The error message of the base onError, with the URL escaped for JSON; a
// "reason" member ("not found", "read, but not valid: ...") when one is given.
std::string errorMessage(const std::string& url, int32_t errorCode, const std::string& reason = std::string());

} // namespace Resource
