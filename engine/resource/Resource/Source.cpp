#include "Resource/Source.h"

#include "Foundation/Clock.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"
#include "Threading/Thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace Resource {

namespace {
std::atomic<ContextDirtyHook> gDirtyHook{nullptr};
thread_local bool tApiThread = false;
}

void setApiThread(bool isApi)
{
    tApiThread = isApi;
}

bool isApiThread()
{
    return tApiThread;
}

int64_t nowSeconds()
{
    return Foundation::Clock::utcEpochMilliseconds() / 1000;
}

void setContextDirtyHook(ContextDirtyHook hook)
{
    gDirtyHook.store(hook);
}

void markContextDirty(int32_t contextId, const char* reason)
{
    if (ContextDirtyHook hook = gDirtyHook.load())
        hook(contextId, reason);
}

namespace {
std::atomic<uint64_t> gFramesThatTookState{0};
}

void noteFrameTookState()
{
    gFramesThatTookState.fetch_add(1);
}

uint64_t framesThatTookState()
{
    return gFramesThatTookState.load();
}

// What the I/O threads work on. A thread holds it as long as it runs, so a
// thread that stop left inside a read finds it all still there.
struct AsyncSource::Core {
    explicit Core(ISource* wrapped) : source(wrapped) { requestEvent.create(false, false); }
    ~Core()
    {
        if (source)
            source->close();
        delete source;
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void moveIncoming();  // pendingLock held
    JobPtr pick();
    void ioLoop();

    std::shared_ptr<IAsyncSource> cache;
    std::atomic<bool> stopRequested{false};
    ISource* source;
    Threading::Platform::Event requestEvent;
    Threading::CriticalSection incomingLock;
    std::vector<JobPtr> incoming;
    Threading::CriticalSection pendingLock;
    std::vector<JobPtr> pending;
    Threading::CriticalSection completedLock;
    std::vector<JobPtr> completed;
    CompletionCallback completionCallback = nullptr;
    void* callbackUserData = nullptr;
    // Held (shared) by a thread from the end of its read through its
    // delivery; stop takes it to set `abandoned`, after which no thread
    // reaches the manager.
    std::shared_mutex deliveryLock;
    bool abandoned = false;
};

namespace {
std::atomic<int32_t> gAbandonedIoThreads{0};
}

class AsyncSource::RunProc : public Threading::Runnable {
public:
    explicit RunProc(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    int run(void*) override
    {
        core_->ioLoop();
        return 0;
    }
    void requestStop() override {}

private:
    std::shared_ptr<Core> core_;
};

AsyncSource::AsyncSource(ISource* source, int32_t threadCount) : core_(std::make_shared<Core>(source))
{
    for (int32_t i = 0; i < threadCount; ++i)
        threads_.push_back(std::make_unique<Threading::Thread>());
}

AsyncSource::~AsyncSource()
{
    stop();
}

bool AsyncSource::canLoad(Job& job) { return core_->source->canLoad(job); }
bool AsyncSource::allowsRetry() { return core_->source->allowsRetry(); }
bool AsyncSource::isCache() { return core_->source->isCache(); }
bool AsyncSource::isRemote() { return core_->source->isRemote(); }
bool AsyncSource::clearCache(int32_t id) { return core_->source->clearCache(id); }
void AsyncSource::flush() { core_->source->flush(); }
bool AsyncSource::cacheSize(int32_t id, uint64_t& bytes, uint64_t& entries)
{
    return core_->source->cacheSize(id, bytes, entries);
}
bool AsyncSource::registerCache(int32_t id, const std::vector<Request>& requests)
{
    return core_->source->registerCache(id, requests);
}
void AsyncSource::setCache(const std::shared_ptr<IAsyncSource>& cache) { core_->cache = cache; }
std::string AsyncSource::name() { return core_->source->name(); }
ISource* AsyncSource::wrapped() { return core_->source; }

int32_t AsyncSource::abandonedThreads()
{
    return gAbandonedIoThreads.load();
}

void AsyncSource::enqueue(const JobPtr& job)
{
    std::lock_guard<Threading::CriticalSection> lock(core_->incomingLock);
    core_->incoming.push_back(job);
    core_->requestEvent.set();
}

void AsyncSource::setCompletionCallback(CompletionCallback callback, void* user)
{
    core_->completionCallback = callback;
    core_->callbackUserData = user;
}

void AsyncSource::store(Job& job)
{
    if (core_->cache)
        core_->cache->store(job);
    else
        core_->source->store(job);
}

void AsyncSource::start()
{
    core_->stopRequested.store(false);
    for (auto& thread : threads_) {
        if (thread->hasThread())
            continue;
        thread->start(std::make_shared<RunProc>(core_), nullptr);
        thread->setName(core_->source->name() + " I/O thread");
    }
}

void AsyncSource::stop()
{
    requestStop();
    finishStop(StopDeadline::in(kStopWaitMs));
}

void AsyncSource::requestStop()
{
    core_->stopRequested.store(true);
    core_->requestEvent.set();
}

void AsyncSource::finishStop(const StopDeadline& deadline)
{
    Core& core = *core_;
    core.stopRequested.store(true);
    // A thread that finds nothing queued resets the event, which can swallow
    // the wake-up meant for another one: set it again until each has ended,
    // until the deadline for all of them.
    std::vector<std::unique_ptr<Threading::Thread>> stuck;
    for (auto& thread : threads_) {
        bool ended = false;
        do {
            core.requestEvent.set();
            ended = thread->join(10);
        } while (!ended && !deadline.passed());
        if (ended) {
            thread->stop();  // drops the runnable it holds
        } else {
            stuck.push_back(std::move(thread));
            thread = std::make_unique<Threading::Thread>();
        }
    }
    if (!stuck.empty()) {
        gAbandonedIoThreads += static_cast<int32_t>(stuck.size());
        {
            std::unique_lock<std::shared_mutex> delivery(core.deliveryLock);
            core.abandoned = true;
        }
        // The core (and the wrapped source inside whose read they are) goes
        // with the last of them; this source is not started again.
        for (auto& thread : stuck)
            thread->detach();
    }
    std::lock_guard<Threading::CriticalSection> pendingLock(core.pendingLock);
    core.moveIncoming();
    std::lock_guard<Threading::CriticalSection> completedLock(core.completedLock);
    core.completed.insert(core.completed.end(), core.pending.begin(), core.pending.end());
    core.pending.clear();
}

void stopSources(const std::vector<std::shared_ptr<IAsyncSource>>& sources, const StopDeadline& deadline)
{
    for (const auto& source : sources)
        source->requestStop();
    for (const auto& source : sources)
        source->finishStop(deadline);
}

void AsyncSource::Core::moveIncoming()
{
    std::vector<JobPtr> taken;
    {
        std::lock_guard<Threading::CriticalSection> lock(incomingLock);
        taken.swap(incoming);
    }
    pending.insert(pending.end(), taken.begin(), taken.end());
}

void AsyncSource::purgeCancelled()
{
    Core& core = *core_;
    std::lock_guard<Threading::CriticalSection> lock(core.pendingLock);
    core.moveIncoming();
    for (auto it = core.pending.begin(); it != core.pending.end();) {
        JobPtr job = *it;
        if (!job->isCancelled()) {
            ++it;
            continue;
        }
        if (job->handler) {
            // Barrier: a load of this handler running elsewhere ends first.
            job->handler->dataLock.enter();
            job->handler->dataLock.leave();
        }
        job->decompressing.store(false);
        it = core.pending.erase(it);
        std::lock_guard<Threading::CriticalSection> completedLock(core.completedLock);
        core.completed.push_back(job);
    }
}

void AsyncSource::deliverCompleted()
{
    std::vector<JobPtr> jobs;
    {
        std::lock_guard<Threading::CriticalSection> lock(core_->completedLock);
        jobs.swap(core_->completed);
    }
    // Called outside the lock: the callback takes the manager's locks.
    if (core_->completionCallback)
        for (const JobPtr& job : jobs)
            core_->completionCallback(job, core_->callbackUserData);
}

size_t AsyncSource::queuedCount()
{
    std::lock_guard<Threading::CriticalSection> lock(core_->pendingLock);
    std::lock_guard<Threading::CriticalSection> incomingLock(core_->incomingLock);
    return core_->pending.size() + core_->incoming.size();
}

JobPtr AsyncSource::Core::pick()
{
    std::lock_guard<Threading::CriticalSection> lock(pendingLock);
    moveIncoming();
    if (pending.empty()) {
        std::lock_guard<Threading::CriticalSection> incomingLockHeld(incomingLock);
        if (incoming.empty())
            requestEvent.reset();
        return nullptr;
    }
    size_t chosen = pending.size();
    float best = 0.0f;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i]->isCancelled()) {
            chosen = i;
            break;
        }
        const float priority = pending[i]->handler ? pending[i]->handler->priority : 0.0f;
        if (chosen == pending.size() || priority > best) {
            chosen = i;
            best = priority;
        }
    }
    JobPtr job = pending[chosen];
    pending[chosen] = pending.back();
    pending.pop_back();
    return job;
}

// Runs on an I/O thread, whose runnable holds the core.
void AsyncSource::Core::ioLoop()
{
    for (;;) {
        requestEvent.wait();
        if (stopRequested.load())
            return;
        JobPtr job = pick();
        if (!job) {
            // pick() resets the event when nothing is queued; stop() raises
            // the flag before it sets the event, so a stop that came since
            // the check above is seen here and its wake-up is not lost.
            if (stopRequested.load())
                return;
            continue;
        }
        Handler* handler = job->handler.get();
        // The read runs outside the handler's data lock, which a cancel
        // enters as its barrier: a read that blocks (a slow disk, a server
        // that stops answering) must never hold up a cancel. A source fills
        // only the job, which this thread keeps alive.
        const bool loaded = handler && !job->isCancelled() && source->load(*job);
        std::shared_lock<std::shared_mutex> delivery(deliveryLock);
        if (abandoned) {
            // Stop gave up on this read: the manager may be gone.
            --gAbandonedIoThreads;
            return;
        }
        // Marked before the bytes are handed on: once loaded, a pump on the
        // render thread may finish the resource at once, and a mark after
        // that would ask a frame that already showed it for another.
        if (handler)
            markContextDirty(handler->ownerId.load(), "Async complete");
        if (handler) {
            std::lock_guard<Threading::CriticalSection> dataLock(handler->dataLock);
            if (loaded && !job->isCancelled()) {
                handler->setState(Handler::Loaded);
                if (cache && (job->request.flags & Request::StoreInCache))
                    cache->store(*job);
            }
        }
        if (completionCallback)
            completionCallback(job, callbackUserData);
    }
}

} // namespace Resource
