#pragma once

#include "Threading/CriticalSection.h"
#include "Threading/Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Threading {
class Thread;
}

namespace Resource {

class Job;
struct Request;

using JobPtr = std::shared_ptr<Job>;
using CompletionCallback = void (*)(const JobPtr& job, void* user);

// Bits of a request's cacheFlags: the state of a cached copy.
namespace CacheFlag {
enum : uint8_t { Valid = 1, StaleCopy = 2, NotModified = 4, StaleAllowed = 8, NoStore = 16 };
}

// Calendar time in whole seconds, the scale of every cache time.
int64_t nowSeconds();

// Marks the calling thread as the engine's API (render) thread; the engine
// core sets it at start-up. Deactivations that need the render context wait
// for the pump when asked for on any other thread.
void setApiThread(bool isApi);
bool isApiThread();

// The engine core points this at its composite redraw marker; the resource
// system lives below the SDK and cannot call it directly. Null: nothing.
using ContextDirtyHook = void (*)(int32_t contextId, const char* reason);
void setContextDirtyHook(ContextDirtyHook hook);
void markContextDirty(int32_t contextId, const char* reason);

// A source written as blocking calls; an AsyncSource gives it I/O threads.
class ISource {
public:
    explicit ISource(std::string name) : name_(std::move(name)) {}
    virtual ~ISource() = default;
    virtual bool load(Job& job) = 0;
    virtual void store(Job& job) = 0;
    virtual void close() {}
    virtual void remove(Job&) {}
    virtual bool isRemote() { return false; }
    virtual bool allowsRetry() { return false; }
    virtual bool isCache() { return false; }
    virtual bool canLoad(Job&) { return true; }
    virtual bool clearCache(int32_t) { return true; }
    virtual void flush() {}
    virtual bool cacheSize(int32_t, uint64_t&, uint64_t&) { return true; }
    virtual bool registerCache(int32_t, const std::vector<Request>&) { return true; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// What the manager talks to.
class IAsyncSource {
public:
    virtual ~IAsyncSource() = default;
    virtual void deliverCompleted() = 0;
    virtual void start() {}
    virtual void stop() {}
    virtual void enqueue(const JobPtr& job) = 0;
    virtual void setCompletionCallback(CompletionCallback callback, void* user) = 0;
    virtual void purgeCancelled() = 0;
    virtual bool canLoad(Job&) { return true; }
    virtual bool allowsRetry() { return false; }
    virtual bool isCache() { return false; }
    virtual bool isRemote() { return false; }
    virtual bool clearCache(int32_t) { return true; }
    virtual void flush() {}
    virtual bool cacheSize(int32_t, uint64_t&, uint64_t&) { return true; }
    virtual bool registerCache(int32_t, const std::vector<Request>&) { return true; }
    virtual void setCache(const std::shared_ptr<IAsyncSource>&) {}
    virtual void store(Job&) {}
    virtual std::string name() = 0;
};

// One plain source behind a job queue and a fixed number of I/O threads.
class AsyncSource : public IAsyncSource {
public:
    AsyncSource(ISource* source, int32_t threadCount);  // takes ownership
    ~AsyncSource() override;
    AsyncSource(const AsyncSource&) = delete;
    AsyncSource& operator=(const AsyncSource&) = delete;

    void deliverCompleted() override;
    void start() override;
    void stop() override;
    void enqueue(const JobPtr& job) override;
    void setCompletionCallback(CompletionCallback callback, void* user) override;
    void purgeCancelled() override;
    bool canLoad(Job& job) override { return source_->canLoad(job); }
    bool allowsRetry() override { return source_->allowsRetry(); }
    bool isCache() override { return source_->isCache(); }
    bool isRemote() override { return source_->isRemote(); }
    bool clearCache(int32_t id) override { return source_->clearCache(id); }
    void flush() override { source_->flush(); }
    bool cacheSize(int32_t id, uint64_t& bytes, uint64_t& entries) override
    {
        return source_->cacheSize(id, bytes, entries);
    }
    bool registerCache(int32_t id, const std::vector<Request>& requests) override
    {
        return source_->registerCache(id, requests);
    }
    void setCache(const std::shared_ptr<IAsyncSource>& cache) override { cache_ = cache; }
    void store(Job& job) override;
    std::string name() override { return source_->name(); }

    ISource* wrapped() { return source_; }
    // Counts for tests and diagnostics.
    size_t queuedCount();

    class RunProc;

private:
    void ioLoop();
    void moveIncoming();  // pendingLock_ held
    JobPtr pick();

    std::shared_ptr<IAsyncSource> cache_;
    std::atomic<bool> stopRequested_{false};
    std::vector<std::unique_ptr<Threading::Thread>> threads_;
    ISource* source_;
    Threading::Platform::Event requestEvent_;
    Threading::CriticalSection incomingLock_;
    std::vector<JobPtr> incoming_;
    Threading::CriticalSection pendingLock_;
    std::vector<JobPtr> pending_;
    Threading::CriticalSection completedLock_;
    std::vector<JobPtr> completed_;
    CompletionCallback completionCallback_ = nullptr;
    void* callbackUserData_ = nullptr;
};

} // namespace Resource
