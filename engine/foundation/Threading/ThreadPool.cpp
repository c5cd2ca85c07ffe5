#include "Threading/ThreadPool.h"

namespace Threading {

void ThreadPool::ThreadPoolRunnable::setCurrent(std::shared_ptr<Runnable> job)
{
    std::shared_ptr<Runnable> old;
    {
        std::lock_guard<std::mutex> lock(currentMutex_);
        old = std::move(current_);
        current_ = std::move(job);
    }
    // `old` is released here, outside the lock: a job's destructor may be slow.
}

int ThreadPool::ThreadPoolRunnable::run(void* user)
{
    for (;;) {
        setCurrent(nullptr);
        std::shared_ptr<Runnable> job = pool_->waitForJob();
        if (!job)
            return 0;
        setCurrent(job);
        job->run(user);
        // The job stays current (and alive) until the worker comes back for the next.
    }
}

void ThreadPool::ThreadPoolRunnable::requestStop()
{
    std::shared_ptr<Runnable> job;
    {
        std::lock_guard<std::mutex> lock(currentMutex_);
        job = current_;
    }
    if (job)
        job->requestStop();
}

ThreadPool::ThreadPool(int threadCount) : threadCount_(threadCount < 0 ? 0 : threadCount)
{
    jobEvent_.create(true, false);
    queueLock_.initialize();
}

ThreadPool::~ThreadPool()
{
    stop();
    queueLock_.destroy();
    jobEvent_.close();
    workers_.clear();
    queue_.clear();
}

void ThreadPool::start()
{
    if (!workers_.empty())
        return;
    stopFlag_ = false;
    {
        std::lock_guard<CriticalSection> lock(queueLock_);
        takenJobs_ = 0;
    }
    jobEvent_.reset();
    workers_.resize(static_cast<size_t>(threadCount_));
    for (int i = 0; i < threadCount_; ++i)
        workers_[static_cast<size_t>(i)].start(std::make_shared<ThreadPoolRunnable>(this), nullptr);
}

void ThreadPool::submit(std::shared_ptr<Runnable> job)
{
    if (!job)
        return;
    {
        std::lock_guard<CriticalSection> lock(queueLock_);
        queue_.push_back(std::move(job));
    }
    jobEvent_.set();
}

std::shared_ptr<Runnable> ThreadPool::waitForJob()
{
    while (!stopFlag_) {
        std::shared_ptr<Runnable> job;
        {
            std::lock_guard<CriticalSection> lock(queueLock_);
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                ++takenJobs_;
            }
        }
        if (job)
            return job;
        jobEvent_.wait();  // any wake-up only leads back to the queue
    }
    return nullptr;
}

void ThreadPool::stop()
{
    if (workers_.empty())
        return;
    stopFlag_ = true;
    for (Thread& worker : workers_) {
        jobEvent_.set();
        if (const std::shared_ptr<Runnable>& body = worker.runnable())
            body->requestStop();
        worker.join(0);
    }
    // A worker inside a long job is polled until the job returns; the event is
    // set on every poll because the wake-ups of idle workers may have merged.
    for (Thread& worker : workers_) {
        do {
            jobEvent_.set();
        } while (!worker.join(10));
    }
    workers_.clear();
}

int ThreadPool::takenJobs()
{
    std::lock_guard<CriticalSection> lock(queueLock_);
    return takenJobs_;
}

size_t ThreadPool::queuedJobs()
{
    std::lock_guard<CriticalSection> lock(queueLock_);
    return queue_.size();
}

} // namespace Threading
