#pragma once

// A thread that waits for side tasks as a pool's idle worker does, for the
// tests of the code that offers them. It counts the tasks it ran.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Threading/SideTask.h"

namespace ThreadingTest {

class SideTaskWorker {
public:
    SideTaskWorker()
    {
        registration_ = Threading::SideTasks::addPool([this] {
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++wakes_;
            }
            wake_.notify_all();
        });
        thread_ = std::thread([this] { serve(); });
    }
    ~SideTaskWorker()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        Threading::SideTasks::removePool(registration_);
    }
    SideTaskWorker(const SideTaskWorker&) = delete;
    SideTaskWorker& operator=(const SideTaskWorker&) = delete;

    // Tasks this worker claimed and ran.
    int ran() const { return ran_.load(); }
    // True once the worker waits (bounded by the given wall time).
    bool waitUntilIdle(std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!idle_.load()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    void serve()
    {
        for (;;) {
            // The wake-up counter is read under the lock, and the board is
            // never called under it (the board wakes pools under its own).
            Threading::SideTasks::changeIdle(1);
            idle_.store(true);
            bool stopping = false;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return stop_ || wakes_ != seen_; });
                seen_ = wakes_;
                stopping = stop_;
            }
            idle_.store(false);
            Threading::SideTasks::changeIdle(-1);
            if (stopping)
                return;
            while (std::shared_ptr<Threading::SideTask> task = Threading::SideTasks::take())
                if (task->run())
                    ++ran_;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    uint64_t wakes_ = 0, seen_ = 0;
    bool stop_ = false;
    std::atomic<bool> idle_{false};
    std::atomic<int> ran_{0};
    int registration_ = 0;
    std::thread thread_;
};

} // namespace ThreadingTest
