#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Threading/CriticalSection.h"
#include "Threading/Event.h"
#include "Threading/Runnable.h"
#include "Threading/Thread.h"

namespace Threading {

// A fixed number of worker threads taking jobs from one first-in, first-out
// queue. Any thread may submit; start and stop belong to the owner's thread.
class ThreadPool {
public:
    // The body of every worker: takes the oldest job, runs it, comes back.
    class ThreadPoolRunnable : public Runnable {
    public:
        explicit ThreadPoolRunnable(ThreadPool* pool) : pool_(pool) {}
        int run(void* user) override;
        // Forwards to the job the worker is running, if any.
        void requestStop() override;

    private:
        void setCurrent(std::shared_ptr<Runnable> job);

        ThreadPool* pool_;
        // Read by requestStop from the owner's thread while the worker swaps
        // it, hence the lock.
        std::mutex currentMutex_;
        std::shared_ptr<Runnable> current_;
    };

    explicit ThreadPool(int threadCount);
    // Stops the workers first when the owner did not (jobs still queued are
    // released unrun).
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the workers; does nothing while any worker exists.
    void start();
    // Appends a job; a stopped pool keeps it for its next start. A null job
    // is ignored.
    void submit(std::shared_ptr<Runnable> job);
    // Asks the running jobs to stop and returns when every worker has ended.
    // Jobs not yet taken stay queued.
    void stop();

    // The workers' wait: the oldest job, or empty once the pool stops.
    std::shared_ptr<Runnable> waitForJob();

    int threadCount() const { return threadCount_; }
    int workerCount() const { return static_cast<int>(workers_.size()); }
    // Jobs taken since the last start.
    int takenJobs();
    size_t queuedJobs();

private:
    std::deque<std::shared_ptr<Runnable>> queue_;
    std::vector<Thread> workers_;
    Platform::Event jobEvent_;
    // Read by the workers without the queue lock.
    std::atomic<bool> stopFlag_{false};
    CriticalSection queueLock_;
    int threadCount_;
    int takenJobs_ = 0;
};

} // namespace Threading
