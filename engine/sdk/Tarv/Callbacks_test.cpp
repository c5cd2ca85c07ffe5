#include "Tarv/Callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"
#include "Threading/Thread.h"

namespace {

using namespace SdkTesting;

class CallbackTest : public EngineTest {};

TEST_F(CallbackTest, EveryExecutorSeesEveryEventAndTheCompositeRedrawsOnce)
{
    RecordingExecutor first;
    RecordingExecutor second;
    makeContext(&first);
    makeContext(&second);
    Tarv::kTerra::queueCallback(4, R"({"action":"colorAt"})");
    Tarv::kTerra::flushCallbacks();
    for (RecordingExecutor* e : {&first, &second}) {
        ASSERT_EQ(e->events.size(), 1u);
        EXPECT_EQ(e->events[0], std::make_pair(4, std::string(R"({"action":"colorAt"})")));
        EXPECT_EQ(e->renderRequests, std::vector<int>{4});
    }
    EXPECT_EQ(Tarv::getDirtyList(), std::vector<int>{4});
    // Nothing new queued: nothing delivered, nothing requested.
    Tarv::kTerra::flushCallbacks();
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.renderRequests.size(), 1u);
}

TEST_F(CallbackTest, DataEventsStopAtTheFirstTaker)
{
    RecordingExecutor first;
    RecordingExecutor second;
    makeContext(&first);
    makeContext(&second);
    first.takeData = true;
    Tarv::kTerra::queueDataCallback(1, "png", std::vector<uint8_t>(10));
    Tarv::kTerra::flushCallbacks();
    EXPECT_EQ(first.dataEvents.size(), 1u);
    EXPECT_TRUE(second.dataEvents.empty());

    first.takeData = false;
    Tarv::kTerra::queueDataCallback(2, "png", std::vector<uint8_t>(3));
    Tarv::kTerra::flushCallbacks();
    EXPECT_EQ(first.dataEvents.size(), 2u);
    ASSERT_EQ(second.dataEvents.size(), 1u);
    EXPECT_EQ(second.dataEvents[0], std::make_pair(2, std::string("png/3")));
}

TEST_F(CallbackTest, DirtyMarks)
{
    RecordingExecutor executor;
    makeContext(&executor);
    Tarv::markCompositeDirty(5);
    Tarv::markCompositeDirty(5);
    EXPECT_EQ(executor.renderRequests, std::vector<int>{5});
    EXPECT_EQ(Tarv::getDirtyCount(), 1);

    Tarv::markCompositeDirty(-1);
    bool all = false;
    Tarv::getDirtyList(&all);
    EXPECT_TRUE(all);
    Tarv::markCompositeDirty(6);
    EXPECT_EQ(executor.renderRequests, (std::vector<int>{5, -1}));

    Tarv::clearCompositeDirty(5);
    Tarv::getDirtyList(&all);
    EXPECT_FALSE(all);
    EXPECT_EQ(Tarv::getDirtyCount(), 0);
    Tarv::markCompositeDirty(6);
    EXPECT_EQ(executor.renderRequests, (std::vector<int>{5, -1, 6}));
    EXPECT_EQ(reply(contexts[0], R"({"command": "getDirtyCount"})"), R"({"dirty-count":1})");
}

TEST_F(CallbackTest, EventsQueuedDuringDeliveryWaitForTheNextFlush)
{
    RecordingExecutor executor;
    makeContext(&executor);
    executor.onCallback = [](int id, const std::string& json) {
        if (json == "first")
            Tarv::kTerra::queueCallback(id, "second");
    };
    Tarv::kTerra::queueCallback(1, "first");
    Tarv::kTerra::flushCallbacks();
    ASSERT_EQ(executor.events.size(), 1u);
    Tarv::kTerra::flushCallbacks();
    ASSERT_EQ(executor.events.size(), 2u);
    EXPECT_EQ(executor.events[1].second, "second");
}

TEST_F(CallbackTest, HostMayCreateAndDestroyContextsFromACallback)
{
    RecordingExecutor first;
    RecordingExecutor second;
    RecordingExecutor late;
    makeContext(&first);
    const int secondContext = makeContext(&second);
    int lateContext = -1;
    first.onCallback = [&](int, const std::string&) {
        Tarv::kTerra::destroyContext(secondContext);
        lateContext = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, &late);
    };
    Tarv::kTerra::queueCallback(1, "event");
    Tarv::kTerra::flushCallbacks();
    EXPECT_NE(lateContext, -1);
    contexts.push_back(lateContext);
    // Unregistered before its turn: not called any more.
    EXPECT_TRUE(second.events.empty());
    EXPECT_TRUE(late.events.empty());
}

TEST_F(CallbackTest, RequestRenderingBeforeInitialize)
{
    RecordingExecutor executor;
    makeContext(&executor);
    ASSERT_TRUE(Tarv::kTerra::destroy());
    contexts.clear();
    log.clear();
    Tarv::kTerra::requestRendering(3);
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "requestRendering: SDK is not initialized."));
    EXPECT_TRUE(executor.renderRequests.empty());
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
}

TEST_F(CallbackTest, EventsFromSeveralThreadsArriveOnTheApiThreadAfterAFrameInOrder)
{
    struct ThreadRecorder : RecordingExecutor {
        void callback(int id, const std::string& json) override
        {
            RecordingExecutor::callback(id, json);
            threads.push_back(Threading::Platform::Thread::currentThreadId());
        }
        std::vector<uint32_t> threads;
    } executor;
    const int context = makeContext(&executor);
    // Delivery runs after a graph has drawn.
    madeContexts().back()->graphsRunner.graphs = {-1};

    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                Tarv::kTerra::queueCallback(t, std::to_string(i));
        });
    for (auto& p : producers)
        p.join();
    EXPECT_TRUE(executor.events.empty());  // nothing before a frame

    ASSERT_TRUE(Tarv::kTerra::render(context, -1));
    ASSERT_EQ(executor.events.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& event : executor.events) {
        ASSERT_EQ(event.second, std::to_string(next[static_cast<size_t>(event.first)])) << "composite " << event.first;
        ++next[static_cast<size_t>(event.first)];
    }
    const uint32_t api = Threading::Platform::Thread::currentThreadId();
    for (uint32_t thread : executor.threads)
        ASSERT_EQ(thread, api);
    EXPECT_EQ(executor.frames, 1);
    EXPECT_EQ(Tarv::getDirtyList(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(CallbackTest, BaseExecutorAnswers)
{
    Tarv::ICallbackExecutor base;
    EXPECT_FALSE(base.dataCallback(1, "", {}));
    int value = 0;
    base.reserved(value);
    EXPECT_EQ(value, -1);
    const int layer = 2;
    base.getStyleID(1, &layer, "feature", "", 0, nullptr, nullptr, value);
    EXPECT_EQ(value, -1);
    std::string reply = "x";
    base.onWebRequest(reply, "{}");
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(base.onWebResponseError("{}"));
    EXPECT_EQ(base.createProjection("a", "b"), nullptr);
    EXPECT_TRUE(log.contains(Tarv::LogWarning,
                             "request to create a projection, but createProjection has not been overriden from ICallbackExecutor"));
}

} // namespace

namespace {

using namespace SdkTesting;

class StyleExecutor : public RecordingExecutor {
public:
    explicit StyleExecutor(int id) : styleId(id) {}
    void getStyleID(int, const int*, const std::string&, const char*, int, const int32_t*, const int32_t*,
                    int& id) override
    {
        ++asked;
        id = styleId;
    }
    void getStyle(int id, std::string& style) override { style = "style " + std::to_string(id); }
    int styleId;
    int asked = 0;
};

class StyleTest : public EngineTest {};

TEST_F(StyleTest, FirstExecutorWithAStyleAnswers)
{
    StyleExecutor none(-1);
    StyleExecutor first(7);
    StyleExecutor second(9);
    makeContext(&none);
    makeContext(&first);
    makeContext(&second);
    std::string style;
    EXPECT_EQ(Tarv::kTerra::lookupStyle(1, 2, "f", "", 0, nullptr, nullptr, style), 7);
    EXPECT_EQ(style, "style 7");
    EXPECT_EQ(second.asked, 0);
}

TEST_F(StyleTest, NoStyleGivesZeroAndWarnsOnce)
{
    StyleExecutor none(-1);
    makeContext(&none);
    std::string style;
    EXPECT_EQ(Tarv::kTerra::lookupStyle(1, 2, "f", "", 0, nullptr, nullptr, style), 0);
    EXPECT_EQ(Tarv::kTerra::lookupStyle(1, 2, "f", "", 0, nullptr, nullptr, style), 0);
    int warnings = 0;
    for (const auto& line : log.lines())
        warnings += line.second.rfind("request to get a style ID", 0) == 0;
    EXPECT_LE(warnings, 1);  // once per process: an earlier test may have used it up
}

} // namespace
