#pragma once

#include "Threading/CriticalSection.h"
#include "Threading/Event.h"

#include <atomic>
#include <chrono>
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

// A frame takes the scene's state (what a later frame compares to see
// whether anything changed) and then draws. The engine core counts each
// frame once it has taken that state; a worker that makes data visible
// marks the context before doing so, and again only if a frame took the
// state meanwhile (that frame may have drawn without the data). So a frame
// that waited for the data is not followed by one more for it.
void noteFrameTookState();
uint64_t framesThatTookState();

// When a stop gives up waiting, on a clock a test may replace.
struct StopDeadline {
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();
    static StopDeadline in(uint32_t milliseconds, Now now = &Clock::now)
    {
        return StopDeadline{now() + std::chrono::milliseconds(milliseconds), now};
    }
    bool passed() const { return now() >= at; }

    Clock::time_point at;
    Now now = &Clock::now;
};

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
    // A stop in two steps, so that many sources stop together: requestStop
    // returns at once, finishStop waits for the source at most until the
    // deadline.
    virtual void requestStop() {}
    virtual void finishStop(const StopDeadline&) { stop(); }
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
// Stopping waits a bounded time for the threads: one still inside a read
// then (a hung network file system, a device) is left to end on its own.
// What such a thread touches (the wrapped source, the queues) is shared with
// it and outlives this object; once left, it delivers nothing.
class AsyncSource : public IAsyncSource {
public:
    // How long stop waits for the I/O threads before it leaves them.
    static constexpr uint32_t kStopWaitMs = 2000;

    AsyncSource(ISource* source, int32_t threadCount);  // takes ownership
    ~AsyncSource() override;
    AsyncSource(const AsyncSource&) = delete;
    AsyncSource& operator=(const AsyncSource&) = delete;

    void deliverCompleted() override;
    void start() override;
    void stop() override;
    void requestStop() override;
    void finishStop(const StopDeadline& deadline) override;
    void enqueue(const JobPtr& job) override;
    void setCompletionCallback(CompletionCallback callback, void* user) override;
    void purgeCancelled() override;
    bool canLoad(Job& job) override;
    bool allowsRetry() override;
    bool isCache() override;
    bool isRemote() override;
    bool clearCache(int32_t id) override;
    void flush() override;
    bool cacheSize(int32_t id, uint64_t& bytes, uint64_t& entries) override;
    bool registerCache(int32_t id, const std::vector<Request>& requests) override;
    void setCache(const std::shared_ptr<IAsyncSource>& cache) override;
    void store(Job& job) override;
    std::string name() override;

    ISource* wrapped();
    // Counts for tests and diagnostics.
    size_t queuedCount();
    // I/O threads stop left inside a read, over all sources, still running.
    static int32_t abandonedThreads();

    class RunProc;
    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::vector<std::unique_ptr<Threading::Thread>> threads_;
};

// Asks all the sources to stop at once, then waits for them until the one
// deadline: a source whose threads end is not waited for further, and one
// still inside a read when the deadline has passed is left as its own stop
// leaves it.
void stopSources(const std::vector<std::shared_ptr<IAsyncSource>>& sources, const StopDeadline& deadline);

} // namespace Resource
