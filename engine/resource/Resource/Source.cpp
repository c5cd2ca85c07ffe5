#include "Resource/Source.h"

#include "Foundation/Clock.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"
#include "Threading/Thread.h"

#include <algorithm>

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

class AsyncSource::RunProc : public Threading::Runnable {
public:
    int run(void* user) override
    {
        static_cast<AsyncSource*>(user)->ioLoop();
        return 0;
    }
    void requestStop() override {}
};

AsyncSource::AsyncSource(ISource* source, int32_t threadCount) : source_(source)
{
    requestEvent_.create(false, false);
    for (int32_t i = 0; i < threadCount; ++i)
        threads_.push_back(std::make_unique<Threading::Thread>());
}

AsyncSource::~AsyncSource()
{
    stop();
    source_->close();
    delete source_;
}

void AsyncSource::enqueue(const JobPtr& job)
{
    std::lock_guard<Threading::CriticalSection> lock(incomingLock_);
    incoming_.push_back(job);
    requestEvent_.set();
}

void AsyncSource::setCompletionCallback(CompletionCallback callback, void* user)
{
    completionCallback_ = callback;
    callbackUserData_ = user;
}

void AsyncSource::store(Job& job)
{
    if (cache_)
        cache_->store(job);
    else
        source_->store(job);
}

void AsyncSource::start()
{
    stopRequested_.store(false);
    for (auto& thread : threads_) {
        if (thread->hasThread())
            continue;
        thread->start(std::make_shared<RunProc>(), this);
        thread->setName(source_->name() + " I/O thread");
    }
}

void AsyncSource::stop()
{
    stopRequested_.store(true);
    // A thread that finds nothing queued resets the event, which can swallow
    // the wake-up meant for another one: set it again until each has ended.
    for (auto& thread : threads_) {
        do {
            requestEvent_.set();
        } while (!thread->join(10));
        thread->stop();  // drops the runnable it holds
    }
    std::lock_guard<Threading::CriticalSection> pendingLock(pendingLock_);
    moveIncoming();
    std::lock_guard<Threading::CriticalSection> completedLock(completedLock_);
    completed_.insert(completed_.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

void AsyncSource::moveIncoming()
{
    std::vector<JobPtr> taken;
    {
        std::lock_guard<Threading::CriticalSection> lock(incomingLock_);
        taken.swap(incoming_);
    }
    pending_.insert(pending_.end(), taken.begin(), taken.end());
}

void AsyncSource::purgeCancelled()
{
    std::lock_guard<Threading::CriticalSection> lock(pendingLock_);
    moveIncoming();
    for (auto it = pending_.begin(); it != pending_.end();) {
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
        it = pending_.erase(it);
        std::lock_guard<Threading::CriticalSection> completedLock(completedLock_);
        completed_.push_back(job);
    }
}

void AsyncSource::deliverCompleted()
{
    std::vector<JobPtr> jobs;
    {
        std::lock_guard<Threading::CriticalSection> lock(completedLock_);
        jobs.swap(completed_);
    }
    // Called outside the lock: the callback takes the manager's locks.
    if (completionCallback_)
        for (const JobPtr& job : jobs)
            completionCallback_(job, callbackUserData_);
}

size_t AsyncSource::queuedCount()
{
    std::lock_guard<Threading::CriticalSection> lock(pendingLock_);
    std::lock_guard<Threading::CriticalSection> incomingLock(incomingLock_);
    return pending_.size() + incoming_.size();
}

JobPtr AsyncSource::pick()
{
    std::lock_guard<Threading::CriticalSection> lock(pendingLock_);
    moveIncoming();
    if (pending_.empty()) {
        std::lock_guard<Threading::CriticalSection> incomingLock(incomingLock_);
        if (incoming_.empty())
            requestEvent_.reset();
        return nullptr;
    }
    size_t chosen = pending_.size();
    float best = 0.0f;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i]->isCancelled()) {
            chosen = i;
            break;
        }
        const float priority = pending_[i]->handler ? pending_[i]->handler->priority : 0.0f;
        if (chosen == pending_.size() || priority > best) {
            chosen = i;
            best = priority;
        }
    }
    JobPtr job = pending_[chosen];
    pending_[chosen] = pending_.back();
    pending_.pop_back();
    return job;
}

void AsyncSource::ioLoop()
{
    for (;;) {
        requestEvent_.wait();
        if (stopRequested_.load())
            return;
        JobPtr job = pick();
        if (!job) {
            // pick() resets the event when nothing is queued; stop() raises
            // the flag before it sets the event, so a stop that came since
            // the check above is seen here and its wake-up is not lost.
            if (stopRequested_.load())
                return;
            continue;
        }
        Handler* handler = job->handler.get();
        if (handler) {
            // The read runs outside the handler's data lock, which a cancel
            // enters as its barrier: a read that blocks (a slow disk, a server
            // that stops answering) must never hold up a cancel. A source
            // fills only the job, which this thread keeps alive.
            const bool loaded = !job->isCancelled() && source_->load(*job);
            std::lock_guard<Threading::CriticalSection> dataLock(handler->dataLock);
            if (loaded && !job->isCancelled()) {
                handler->setState(Handler::Loaded);
                if (cache_ && (job->request.flags & Request::StoreInCache))
                    store(*job);
            }
        }
        if (completionCallback_)
            completionCallback_(job, callbackUserData_);
        if (handler)
            markContextDirty(handler->ownerId.load(), "Async complete");
    }
}

} // namespace Resource
