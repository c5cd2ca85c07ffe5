#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Threading {

// A part of a running job that an idle worker may take over. Exactly one
// thread runs it: the first to claim it, a worker or the offering thread.
// The offering thread always ends with finish(), so the task is done when
// finish() returns, whether or not any worker came: nothing waits on a
// worker that is busy elsewhere.
class SideTask {
public:
    explicit SideTask(std::function<void()> work);
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // A worker's turn: claims and runs the work; false when another thread
    // had claimed it. The work must not throw.
    bool run();
    // The offering thread's end: takes the task back from the board, runs
    // the work when nobody claimed it, else waits until the worker that did
    // has finished it. True when another thread ran it.
    bool finish();

private:
    std::function<void()> work_;
    std::atomic<bool> claimed_{false};
    std::mutex lock_;
    std::condition_variable finished_;
    bool done_ = false;
};

// Where running jobs offer side tasks to the process's idle workers. A pool
// whose threads wait for work registers a wake-up and counts its threads
// while they wait; a woken thread takes the offered tasks before its own
// work. Offers are refused while no worker waits, so a busy process never
// queues side tasks: their owners simply do the work themselves.
namespace SideTasks {

// Queues the tasks and wakes the idle workers' pools; false, with nothing
// queued, when no worker waits. Several tasks go at once, all or none:
// workers that wake for the first would otherwise no longer count as
// waiting for the next.
bool offer(const std::vector<std::shared_ptr<SideTask>>& tasks);
// The oldest queued task, or null.
std::shared_ptr<SideTask> take();
// Takes the task off the queue if it is still there.
void withdraw(const SideTask* task);
// Whether tasks are queued.
bool pending();

// A pool's wake-up for its waiting threads; returns its registration.
int addPool(std::function<void()> wake);
void removePool(int registration);
// A pool's threads entering (+1) or leaving (-1) their wait for work.
void changeIdle(int delta);
int idleWorkers();

} // namespace SideTasks

} // namespace Threading
