#include "Threading/SideTask.h"
#include "Threading/SideTaskWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Threading::SideTask;
namespace SideTasks = Threading::SideTasks;

TEST(SideTask, WithoutAWaitingWorkerTheOwnerRunsItsTaskItself)
{
    int runs = 0;
    auto task = std::make_shared<SideTask>([&] { ++runs; });
    // No pool waits: the offer is refused and nothing is queued.
    EXPECT_FALSE(SideTasks::offer({task}));
    EXPECT_FALSE(SideTasks::pending());
    EXPECT_FALSE(task->finish());
    EXPECT_EQ(runs, 1);

    // A pool that says it waits but never comes: the queued task is taken
    // back and run by its owner, once; a late claim finds it done.
    int wakes = 0;
    const int pool = SideTasks::addPool([&] { ++wakes; });
    SideTasks::changeIdle(1);
    auto queued = std::make_shared<SideTask>([&] { ++runs; });
    EXPECT_TRUE(SideTasks::offer({queued}));
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(SideTasks::pending());
    EXPECT_FALSE(queued->finish());
    EXPECT_FALSE(SideTasks::pending());
    EXPECT_EQ(SideTasks::take(), nullptr);
    EXPECT_FALSE(queued->run());
    EXPECT_EQ(runs, 2);
    SideTasks::changeIdle(-1);
    SideTasks::removePool(pool);
    // A removed pool is not woken, and without pools nothing is queued.
    SideTasks::changeIdle(1);
    EXPECT_FALSE(SideTasks::offer({std::make_shared<SideTask>([] {})}));
    SideTasks::changeIdle(-1);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(SideTasks::idleWorkers(), 0);
}

TEST(SideTask, TheOwnerWaitsForTheWorkerThatClaimedItsTask)
{
    ThreadingTest::SideTaskWorker worker;
    ASSERT_TRUE(worker.waitUntilIdle(10s));
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, released = false;
    std::thread::id ranOn;
    std::atomic<bool> completed{false};
    auto task = std::make_shared<SideTask>([&] {
        std::unique_lock<std::mutex> hold(lock);
        started = true;
        ranOn = std::this_thread::get_id();
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
        completed = true;
    });
    ASSERT_TRUE(SideTasks::offer({task}));
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 10s, [&] { return started; }));
    }
    // The worker holds the task (until it is released below): finish()
    // must wait for it, not run it, nor return before it is done.
    auto owner = std::async(std::launch::async, [&] {
        const bool elsewhere = task->finish();
        return elsewhere && completed.load();
    });
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(owner.get());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(worker.ran(), 1);
}

} // namespace
