#include "Threading/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Threading/Event.h"

namespace {

using Threading::kInfinite;

// Runs until released through its gate or asked to stop.
class GatedRunnable : public Threading::Runnable {
public:
    GatedRunnable() { gate.create(false, false); }
    int run(void* user) override
    {
        seenUser = user;
        runs++;
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
        seenId = Threading::Platform::Thread::currentThreadId();
        gate.wait();
        return 0;
    }
    void requestStop() override
    {
        stopRequested = true;
        gate.set();
    }
    Threading::Platform::Event gate;
    std::atomic<int> runs{0};
    std::atomic<bool> stopRequested{false};
    void* seenUser = nullptr;
    std::string seenName;
    uint32_t seenId = 0;
};

TEST(Thread, JoinWithoutThreadSucceedsAtOnce)
{
    Threading::Platform::Thread t;
    EXPECT_TRUE(t.join(0));
    EXPECT_TRUE(t.join(kInfinite));
    EXPECT_EQ(t.threadId(), 0u);
}

TEST(Thread, TimedJoinReportsRunningThenEnded)
{
    auto body = std::make_shared<GatedRunnable>();
    Threading::Platform::Thread t;
    int user = 7;
    ASSERT_TRUE(t.start(body, &user));
    EXPECT_NE(t.threadId(), 0u);
    EXPECT_FALSE(t.join(0));
    EXPECT_FALSE(t.join(20));
    EXPECT_TRUE(t.hasThread());
    body->gate.set();
    EXPECT_TRUE(t.join(kInfinite));
    EXPECT_FALSE(t.hasThread());
    EXPECT_EQ(body->seenUser, &user);
    EXPECT_EQ(body->seenId, t.threadId());
    // the running reference was dropped by the successful join
    EXPECT_EQ(body.use_count(), 1);
}

TEST(Thread, StartWhileRunningIsRefusedAndReleasesRunnable)
{
    auto first = std::make_shared<GatedRunnable>();
    auto second = std::make_shared<GatedRunnable>();
    Threading::Platform::Thread t;
    ASSERT_TRUE(t.start(first, nullptr));
    EXPECT_FALSE(t.start(second, nullptr));
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(second->runs, 0);
    first->gate.set();
    ASSERT_TRUE(t.join(kInfinite));
    // once the earlier thread ended, start runs a new one
    ASSERT_TRUE(t.start(second, nullptr));
    second->gate.set();
    EXPECT_TRUE(t.join(kInfinite));
    EXPECT_EQ(second->runs, 1);
}

TEST(Thread, RestartAfterEndWithoutJoin)
{
    auto body = std::make_shared<GatedRunnable>();
    body->gate.set();  // first run returns at once (manual reset gate stays set)
    Threading::Platform::Thread t;
    ASSERT_TRUE(t.start(body, nullptr));
    while (!t.join(0) && body->runs == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // give the body time to finish, then start again without an explicit join
    for (int i = 0; i < 1000 && !t.join(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(t.start(body, nullptr));
    EXPECT_TRUE(t.join(kInfinite));
    EXPECT_EQ(body->runs, 2);
}

TEST(Thread, DestructorWaitsForRun)
{
    std::atomic<bool> finished{false};
    struct Slow : Threading::Runnable {
        std::atomic<bool>* done;
        int run(void*) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            *done = true;
            return 0;
        }
        void requestStop() override {}
    };
    auto body = std::make_shared<Slow>();
    body->done = &finished;
    {
        Threading::Platform::Thread t;
        ASSERT_TRUE(t.start(body, nullptr));
    }
    EXPECT_TRUE(finished);
}

TEST(Thread, StopRequestsStopAndJoins)
{
    auto body = std::make_shared<GatedRunnable>();
    Threading::Thread t;
    ASSERT_TRUE(t.start(body, nullptr));
    EXPECT_EQ(t.runnable(), body);
    t.stop(5);  // polling owner
    EXPECT_TRUE(body->stopRequested);
    EXPECT_FALSE(t.hasThread());
    EXPECT_EQ(t.runnable(), nullptr);
    EXPECT_EQ(body.use_count(), 1);
}

TEST(Thread, NamesAreCutTo15BytesOnCharacterBoundary)
{
    struct Case {
        std::string given, expected;
    };
    const Case cases[] = {
        {"Worker", "Worker"},
        {"ResourceDecompressor", "ResourceDecompr"},
        {"Abcdefghijklmn\xC3\xA4x", "Abcdefghijklmn"},  // 'ä' would straddle byte 15
    };
    for (const Case& c : cases) {
        auto body = std::make_shared<GatedRunnable>();
        Threading::Platform::Thread t;
        t.setName(c.given);
        ASSERT_TRUE(t.start(body, nullptr));
        body->gate.set();
        ASSERT_TRUE(t.join(kInfinite));
        EXPECT_EQ(body->seenName, c.expected) << c.given;
    }
}

TEST(Thread, MovingARunningThreadKeepsItJoinable)
{
    // The thread pool keeps threads by value in a growing vector.
    auto body = std::make_shared<GatedRunnable>();
    std::vector<Threading::Thread> threads(1);
    ASSERT_TRUE(threads[0].start(body, nullptr));
    for (int i = 0; i < 16; ++i)
        threads.emplace_back();
    body->gate.set();
    EXPECT_TRUE(threads[0].join(kInfinite));
    EXPECT_EQ(body->runs, 1);
}

TEST(Thread, ExceptionInBodyDoesNotEscape)
{
    struct Throws : Threading::Runnable {
        int run(void*) override { throw std::runtime_error("boom"); }
        void requestStop() override {}
    };
    Threading::Platform::Thread t;
    ASSERT_TRUE(t.start(std::make_shared<Throws>(), nullptr));
    EXPECT_TRUE(t.join(kInfinite));
}

} // namespace
