#include "Threading/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records its run into a shared log; optionally blocks until released or
// asked to stop.
class Job : public Threading::Runnable {
public:
    Job(int id, std::vector<int>* log, std::mutex* logMutex, bool blocking = false)
        : id_(id), log_(log), logMutex_(logMutex), blocking_(blocking)
    {
        gate.create(false, false);
        started.create(false, false);
    }
    int run(void*) override
    {
        {
            std::lock_guard<std::mutex> lock(*logMutex_);
            log_->push_back(id_);
        }
        running = true;
        started.set();
        if (blocking_)
            gate.wait();
        running = false;
        finished = true;
        return 0;
    }
    void requestStop() override
    {
        stopRequests++;
        gate.set();
    }

    Threading::Platform::Event gate;
    Threading::Platform::Event started;
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    std::atomic<int> stopRequests{0};

private:
    int id_;
    std::vector<int>* log_;
    std::mutex* logMutex_;
    bool blocking_;
};

// Waits (bounded) until the predicate holds.
bool poolEventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

struct ThreadPoolTest : ::testing::Test {
    std::vector<int> log;
    std::mutex logMutex;
    std::shared_ptr<Job> job(int id, bool blocking = false)
    {
        return std::make_shared<Job>(id, &log, &logMutex, blocking);
    }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }
};

TEST_F(ThreadPoolTest, OneWorkerRunsJobsInSubmissionOrderOneAtATime)
{
    Threading::ThreadPool pool(1);
    pool.start();
    auto first = job(1, true);
    pool.submit(first);
    pool.submit(job(2));
    pool.submit(job(3));
    ASSERT_EQ(first->started.waitFor(5000), Threading::Platform::Event::Signalled);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(snapshot(), std::vector<int>{1});  // the others wait behind the running job
    first->gate.set();
    ASSERT_TRUE(poolEventually([&] { return snapshot().size() == 3; }));
    EXPECT_EQ(snapshot(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pool.takenJobs(), 3);
    pool.stop();
    EXPECT_EQ(pool.workerCount(), 0);
}

TEST_F(ThreadPoolTest, ManyWorkersRunEveryJobOnce)
{
    Threading::ThreadPool pool(4);
    pool.start();
    EXPECT_EQ(pool.workerCount(), 4);
    constexpr int kJobs = 500;
    for (int i = 0; i < kJobs; ++i)
        pool.submit(job(i));
    ASSERT_TRUE(poolEventually([&] { return snapshot().size() == kJobs; }));
    pool.stop();
    std::vector<int> seen = snapshot();
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST_F(ThreadPoolTest, StoppingAnIdlePoolReturnsPromptly)
{
    Threading::ThreadPool pool(3);
    pool.start();
    std::this_thread::sleep_for(10ms);  // let the workers reach their wait
    auto begin = std::chrono::steady_clock::now();
    pool.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(pool.workerCount(), 0);
    pool.stop();  // a second stop has nothing to do
}

TEST_F(ThreadPoolTest, StopAsksTheRunningJobToStopAndWaitsForIt)
{
    Threading::ThreadPool pool(1);
    pool.start();
    auto running = job(1, true);
    pool.submit(running);
    ASSERT_EQ(running->started.waitFor(5000), Threading::Platform::Event::Signalled);
    pool.stop();
    EXPECT_GE(running->stopRequests.load(), 1);
    EXPECT_TRUE(running->finished);
}

TEST_F(ThreadPoolTest, StopWaitsForAJobThatIgnoresTheRequest)
{
    // A job that does not listen to requestStop: stop polls until it returns.
    struct Stubborn : Threading::Runnable {
        std::atomic<bool> inside{false}, done{false};
        int run(void*) override
        {
            inside = true;
            std::this_thread::sleep_for(60ms);
            done = true;
            return 0;
        }
        void requestStop() override {}
    };
    Threading::ThreadPool pool(2);
    pool.start();
    auto slow = std::make_shared<Stubborn>();
    pool.submit(slow);
    ASSERT_TRUE(poolEventually([&] { return slow->inside.load(); }));
    pool.stop();
    EXPECT_TRUE(slow->done);
}

TEST_F(ThreadPoolTest, QueuedJobsSurviveStopAndRunAfterTheNextStart)
{
    Threading::ThreadPool pool(1);
    pool.start();
    auto blocker = job(1, true);
    pool.submit(blocker);
    ASSERT_EQ(blocker->started.waitFor(5000), Threading::Platform::Event::Signalled);
    auto waiting = job(2);
    pool.submit(waiting);
    pool.stop();  // releases the blocker through requestStop
    EXPECT_FALSE(waiting->finished);
    EXPECT_EQ(pool.queuedJobs(), 1u);

    EXPECT_EQ(pool.takenJobs(), 1);
    pool.start();
    ASSERT_TRUE(poolEventually([&] { return waiting->finished.load(); }));
    EXPECT_EQ(pool.takenJobs(), 1) << "the counter restarts with the pool";
    pool.stop();
}

TEST_F(ThreadPoolTest, JobsSubmittedToAStoppedPoolWaitAndTheDestructorReleasesThemUnrun)
{
    auto never = job(1);
    {
        Threading::ThreadPool pool(2);
        pool.submit(never);
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(pool.queuedJobs(), 1u);
        EXPECT_EQ(never.use_count(), 2);
    }
    EXPECT_EQ(never.use_count(), 1);
    EXPECT_FALSE(never->finished);
}

TEST_F(ThreadPoolTest, SecondStartOnARunningPoolDoesNothing)
{
    Threading::ThreadPool pool(2);
    pool.start();
    pool.submit(job(1));
    ASSERT_TRUE(poolEventually([&] { return pool.takenJobs() == 1; }));
    pool.start();
    EXPECT_EQ(pool.workerCount(), 2);
    EXPECT_EQ(pool.takenJobs(), 1) << "a real restart would have cleared the counter";
    pool.stop();
}

TEST_F(ThreadPoolTest, DestroyingARunningPoolStopsItFirst)
{
    auto running = job(1, true);
    {
        Threading::ThreadPool pool(2);
        pool.start();
        pool.submit(running);
        ASSERT_EQ(running->started.waitFor(5000), Threading::Platform::Event::Signalled);
    }
    EXPECT_TRUE(running->finished);
    EXPECT_EQ(running.use_count(), 1);
}

TEST_F(ThreadPoolTest, NullJobIsIgnored)
{
    Threading::ThreadPool pool(1);
    pool.submit(nullptr);
    EXPECT_EQ(pool.queuedJobs(), 0u);
}

} // namespace
