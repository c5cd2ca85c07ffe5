// The answer the frame skip relies on: whether callbacks wait for delivery.
// Its own small program so that ThreadSanitizer runs it too.
#include "Tarv/Callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Tarv/ICallbackExecutor.h"

namespace {

class PendingCountingExecutor : public Tarv::ICallbackExecutor {
public:
    void callback(int, const std::string&) override { ++delivered; }
    bool dataCallback(int, const std::string&, const std::vector<uint8_t>&) override
    {
        ++delivered;
        return true;
    }
    void requestRendering(int) override {}
    int delivered = 0;  // API thread only
};

class CallbacksPendingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tarv::kTerra::flushCallbacks();
        ASSERT_TRUE(Tarv::kTerra::addCallbackExecutor(&executor));
        // Everything waits for a redraw already: delivering asks the host
        // for nothing more.
        Tarv::markCompositeDirty(-1);
    }
    void TearDown() override
    {
        Tarv::kTerra::flushCallbacks();
        Tarv::kTerra::removeCallbackExecutor(&executor);
        Tarv::resetDirtyList();
    }
    PendingCountingExecutor executor;
};

TEST_F(CallbacksPendingTest, EitherQueueCountsUntilTheFlushTakesIt)
{
    EXPECT_FALSE(Tarv::callbacksPending());
    Tarv::kTerra::queueCallback(3, "{}");
    Tarv::kTerra::queueDataCallback(3, "{}", std::vector<uint8_t>{1, 2});
    EXPECT_TRUE(Tarv::callbacksPending());
    Tarv::kTerra::flushCallbacks();
    EXPECT_FALSE(Tarv::callbacksPending());
    EXPECT_EQ(executor.delivered, 2);

    Tarv::kTerra::queueDataCallback(3, "{}", std::vector<uint8_t>{});
    EXPECT_TRUE(Tarv::callbacksPending()) << "a data callback alone";
    Tarv::kTerra::flushCallbacks();
    EXPECT_FALSE(Tarv::callbacksPending());
    EXPECT_EQ(executor.delivered, 3);
}

// Worker threads queue while the API thread asks and flushes, as frames do.
// Whenever the answer is "nothing waits", every callback queued before the
// question was delivered by an earlier flush: the frame skipped then misses
// none.
TEST_F(CallbacksPendingTest, NoCallbackQueuedBeforeTheQuestionIsMissed)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::atomic<int> queuedSoFar{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([t, &queuedSoFar] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 2)
                    Tarv::kTerra::queueCallback(t, "{}");
                else
                    Tarv::kTerra::queueDataCallback(t, "{}", std::vector<uint8_t>{});
                queuedSoFar.fetch_add(1, std::memory_order_release);
            }
        });
    int answeredNone = 0;
    for (;;) {
        const int before = queuedSoFar.load(std::memory_order_acquire);
        if (!Tarv::callbacksPending()) {
            ++answeredNone;
            ASSERT_GE(executor.delivered, before);
            if (before == kThreads * kEach)
                break;
        }
        Tarv::kTerra::flushCallbacks();
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(executor.delivered, kThreads * kEach);
    EXPECT_GT(answeredNone, 0);
}

} // namespace
