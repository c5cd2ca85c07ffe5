#include "Resource/Manager.h"
#include "ResourceTest/TestSupport.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Threading/SideTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Resource;
using namespace ResourceTest;

namespace {

std::vector<std::string> gDirty;
std::mutex gDirtyMutex;
void recordDirty(int32_t, const char* reason)
{
    std::lock_guard<std::mutex> lock(gDirtyMutex);
    gDirty.push_back(reason ? reason : "");
}

// A clock for stopping that moves on by a fixed step each time it is read,
// so that how long a stop waited is counted, not timed.
constexpr int64_t kStopClockStepMs = 25;
std::atomic<int64_t> gStopClockMs{0};
template <int64_t kStepMs = kStopClockStepMs>
StopDeadline::Clock::time_point steppingStopClock()
{
    return StopDeadline::Clock::time_point(std::chrono::milliseconds(gStopClockMs += kStepMs));
}

// Serves one address and stays inside its read until released.
class HangingSource : public ISource {
public:
    HangingSource(std::string url, const std::atomic<bool>& release)
        : ISource("Hanging"), url_(std::move(url)), release_(release)
    {
    }
    bool canLoad(Job& job) override { return job.request.url == url_; }
    bool load(Job&) override
    {
        entered = true;
        while (!release_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    void store(Job&) override {}
    std::atomic<bool> entered{false};

private:
    std::string url_;
    const std::atomic<bool>& release_;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        setContextDirtyHook(&recordDirty);
        {
            std::lock_guard<std::mutex> lock(gDirtyMutex);
            gDirty.clear();
        }
        Manager::create(2, 2, 10);
        manager = Manager::instance().get();
    }
    void TearDown() override
    {
        Manager::destroy();
        setContextDirtyHook(nullptr);
    }
    MapSource* addMap(int threads = 1)
    {
        auto* source = new MapSource();
        manager->addSyncSource(source, threads);
        return source;
    }
    // A read of "stuck" for owner 4 that blocks until `release` is set; when
    // this returns, the read has begun.
    struct StuckRead {
        std::atomic<bool> entered{false}, release{false};
        std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
    };
    void startStuckRead(StuckRead& stuck)
    {
        MapSource* source = addMap();
        source->data["stuck"] = "x";
        source->onLoad = [&stuck](Job&) {
            stuck.entered = true;
            while (!stuck.release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        manager->start();
        manager->loadWithHandler(stuck.handler, 4, request("stuck"));
        ASSERT_TRUE(pumpUntil(*manager, [&] { return stuck.entered.load(); }));
    }
    Manager* manager = nullptr;
};

TEST_F(ManagerTest, LoadsThroughSourceDecompressAndActivation)
{
    MapSource* source = addMap();
    source->data["a"] = "bytes";
    manager->start();
    auto handler = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(handler, 3, request("a")), handler);
    EXPECT_EQ(handler->getState(), Handler::Queued);
    EXPECT_EQ(handler->ownerId.load(), 3);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(handler->getState(), Handler::Active);
    EXPECT_EQ(std::string(handler->bytes.begin(), handler->bytes.end()), "bytes");
    EXPECT_EQ(handler->activations.load(), 1);
    EXPECT_EQ(manager->inFlight(), 0);
}

TEST_F(ManagerTest, FailedSourceMovesToNextAndNoSourceEndsFailed)
{
    MapSource* first = addMap();
    MapSource* second = addMap();
    second->data["b"] = "x";
    manager->start();
    auto served = std::make_shared<CountingHandler>();
    auto missing = std::make_shared<CountingHandler>();
    manager->loadWithHandler(served, 1, request("b"));
    manager->loadWithHandler(missing, 1, request("nowhere"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(served->getState(), Handler::Active);
    EXPECT_EQ(missing->getState(), Handler::Failed);
    EXPECT_EQ(missing->errors.load(), 1);
    EXPECT_EQ(first->loads.load(), 2);
    EXPECT_EQ(second->loads.load(), 2);
}

// What a failed load reports in the log and to its owner: "not found" only
// when no source found the address; a source's or the consumer's reason when
// one did (the consumer's reason wins, it comes last); bytes the consumer
// turned down without a reason could not be decoded, and are named when
// their first bytes tell what they are.
TEST_F(ManagerTest, FailuresSayNotFoundOrWhyTheDataCouldNotBeUsed)
{
    std::vector<std::string> lines;
    std::mutex linesMutex;
    Foundation::Log::setSink([&](int, const std::string& text) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(text);
    });
    MapSource* source = addMap();
    source->data["corrupt"] = "bytes";
    source->data["webp"] = std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0\x2f\0\0\0\x10\x07\x10\x11\x11\x88\x88\xfe\x07\0", 34);
    source->data["html"] = "\r\n<!DOCTYPE html><html><body>Service unavailable</body></html>";
    source->data["noise"] = std::string("\x01\x02\x03\x04", 4);
    source->onLoad = [](Job& job) {
        if (job.request.url == "special")
            job.failure = "not a regular file";
    };
    manager->start();
    struct Case {
        const char* url;
        const char* reason;
    };
    const Case cases[] = {{"nowhere", "not found"},
                          {"special", "not a regular file"},
                          {"corrupt", "read, but not valid: the header is cut short"},
                          {"webp", "read, but could not be decoded: the bytes are a WEBP image, a format not read here"},
                          {"html", "read, but could not be decoded: the bytes are an HTML page"},
                          {"noise", "read, but could not be decoded"}};
    class HeaderCheck : public CountingHandler {
    public:
        int32_t process(Job& job) override
        {
            if (job.request.url == "corrupt")
                job.setInvalid("the header is cut short");
            return Handler::NextSource;
        }
    };
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (const Case& c : cases) {
        handlers.push_back(std::make_shared<HeaderCheck>());
        manager->loadWithHandler(handlers.back(), 1, request(c.url));
    }
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    Foundation::Log::setSink(nullptr);
    for (size_t i = 0; i < handlers.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(handlers[i]->getState(), Handler::Failed);
        const std::string line = std::string("Could not load ") + cases[i].url + ": " + cases[i].reason;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << ::testing::PrintToString(lines);
    }
}

// A cancel never waits on a source's read: the read may never end (a device,
// a server that stops answering). Once the read does end, the job retires.
TEST_F(ManagerTest, CancelNeverWaitsOnABlockedRead)
{
    StuckRead stuck;
    startStuckRead(stuck);
    if (HasFatalFailure())
        return;
    std::atomic<bool>& release = stuck.release;
    const std::shared_ptr<CountingHandler>& handler = stuck.handler;
    auto cancel = std::async(std::launch::async, [&] { return manager->cancelOwner(4); });
    const bool returned = cancel.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release = true;
    cancel.wait();
    EXPECT_TRUE(returned) << "cancelOwner waited for the read";
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(handler->processed.load(), 0);
    EXPECT_EQ(handler->getState(), Handler::Idle);
}

// A read that does not come back (a hung network file system, a device)
// holds neither stop nor the engine's destruction: the thread inside it is
// left after a bounded wait, and when the read does return at last, long
// after the manager went, it finds its source still there and delivers
// nothing.
TEST_F(ManagerTest, StopLeavesAReadThatNeverReturns)
{
    StuckRead stuck;
    startStuckRead(stuck);
    if (HasFatalFailure())
        return;
    std::atomic<bool>& release = stuck.release;
    const std::shared_ptr<CountingHandler>& handler = stuck.handler;
    // Each read of the stop's clock is half a wait later, so every deadline
    // passes on its second look: the stop gives up after a few polls rather
    // than seconds, and only one that never gives up reaches the real bound.
    auto stopped = std::async(std::launch::async, [this] {
        manager->stop(&steppingStopClock<AsyncSource::kStopWaitMs / 2>);
        Manager::destroy();
    });
    const bool returned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned)
        release = true;
    stopped.wait();
    ASSERT_TRUE(returned) << "stopping waited for the read";
    EXPECT_EQ(AsyncSource::abandonedThreads(), 1);
    EXPECT_EQ(handler->getState(), Handler::Idle);

    release = true;
    for (int i = 0; i < 5000 && AsyncSource::abandonedThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(AsyncSource::abandonedThreads(), 0);
    EXPECT_EQ(handler->processed.load(), 0);
    EXPECT_EQ(handler->getState(), Handler::Idle);
}

// However many sources hang in a read, stopping waits one deadline for the
// jobs and one for all the sources together; the source that ends at once
// (idle threads, listed after the hanging ones) is not left behind.
TEST_F(ManagerTest, StopWaitsForAllHangingSourcesUntilOneDeadline)
{
    constexpr int kHanging = 3;
    std::atomic<bool> release{false};
    std::vector<HangingSource*> hanging;
    for (int i = 0; i < kHanging; ++i) {
        hanging.push_back(new HangingSource("hang" + std::to_string(i), release));
        manager->addSyncSource(hanging.back(), 1);
    }
    addMap(2);
    manager->start();
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (int i = 0; i < kHanging; ++i) {
        handlers.push_back(std::make_shared<CountingHandler>());
        manager->loadWithHandler(handlers.back(), 4, request("hang" + std::to_string(i)));
    }
    const bool entered = pumpUntil(*manager, [&] {
        return std::all_of(hanging.begin(), hanging.end(), [](HangingSource* s) { return s->entered.load(); });
    });
    if (!entered)
        release = true;
    ASSERT_TRUE(entered);

    const int32_t abandonedBefore = AsyncSource::abandonedThreads();
    gStopClockMs = 0;
    manager->stop(&steppingStopClock<>);
    const int64_t waited = gStopClockMs;
    const int32_t abandoned = AsyncSource::abandonedThreads() - abandonedBefore;
    release = true;
    EXPECT_GE(waited, 2 * int64_t{AsyncSource::kStopWaitMs});
    EXPECT_LE(waited, 2 * int64_t{AsyncSource::kStopWaitMs} + (kHanging + 4) * kStopClockStepMs)
        << "each hanging source was waited for on its own";
    EXPECT_EQ(abandoned, kHanging) << "only the threads inside a read are left";
    for (const auto& handler : handlers)
        EXPECT_EQ(handler->getState(), Handler::Idle);
    for (int i = 0; i < 5000 && AsyncSource::abandonedThreads() > abandonedBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(AsyncSource::abandonedThreads(), abandonedBefore);
}

// Sources whose threads end at once are not waited for up to the deadline.
TEST_F(ManagerTest, StopDoesNotWaitForSourcesThatEnd)
{
    MapSource* first = addMap(2);
    addMap(3);
    first->data["a"] = "x";
    manager->start();
    auto handler = std::make_shared<CountingHandler>();
    manager->loadWithHandler(handler, 1, request("a"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    const int32_t abandonedBefore = AsyncSource::abandonedThreads();
    gStopClockMs = 0;
    manager->stop(&steppingStopClock<>);
    EXPECT_LT(gStopClockMs.load(), int64_t{AsyncSource::kStopWaitMs});
    EXPECT_EQ(AsyncSource::abandonedThreads(), abandonedBefore);
}

TEST_F(ManagerTest, EmptyDownloadFailsOverToNextSource)
{
    MapSource* first = addMap();
    MapSource* second = addMap();
    first->data["u"] = "";
    second->data["u"] = "full";
    manager->start();
    auto handler = std::make_shared<DownloadHandler>();
    manager->loadWithHandler(handler, 1, request("u"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(std::string(handler->data.begin(), handler->data.end()), "full");
}

TEST_F(ManagerTest, SharingRules)
{
    addMap();
    // Not started: the jobs stay queued while the sharing is looked at.
    auto first = std::make_shared<CountingHandler>();
    auto second = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(first, 1, request("s")), first);
    EXPECT_EQ(manager->loadWithHandler(second, 1, request("s")), first);

    auto otherOwner = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(otherOwner, 2, request("s")), otherOwner);

    Request post = request("s");
    post.options.body = "q=1";
    auto poster = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(poster, 1, post), poster);

    for (uint8_t flag : {uint8_t(Request::NoShare), uint8_t(16)}) {
        Request unshared = request("s");
        unshared.flags |= flag;
        auto own = std::make_shared<CountingHandler>();
        EXPECT_EQ(manager->loadWithHandler(own, 1, unshared), own);
    }
    Request ranged = request("s");
    ranged.rangeOffset = 100;
    ranged.rangeLength = 10;
    auto rangeHandler = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(rangeHandler, 1, ranged), rangeHandler);
    Request otherUser = request("s");
    otherUser.options.userName = "u";
    auto user = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(user, 1, otherUser), user);
    EXPECT_EQ(manager->jobCount(1), 6);
    EXPECT_EQ(manager->jobCount(2), 1);
}

// Peers are found by address among many jobs, and only while their job
// lives: a finished load, or a handler's job replaced by a load of another
// address, is no longer shared.
TEST_F(ManagerTest, SharedLoadsAreFoundByAddressWhileTheirJobLives)
{
    MapSource* source = addMap();
    std::vector<std::shared_ptr<CountingHandler>> many;
    for (int i = 0; i < 3000; ++i) {
        many.push_back(std::make_shared<CountingHandler>());
        EXPECT_EQ(manager->loadWithHandler(many.back(), 1, request("tile-" + std::to_string(i))), many.back());
    }
    auto peer = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(peer, 1, request("tile-1234")), many[1234]);

    // A handler loaded again for another address leaves the first one.
    auto moved = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(moved, 1, request("first")), moved);
    EXPECT_EQ(manager->loadWithHandler(moved, 1, request("second")), moved);
    auto late = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(late, 1, request("first")), late);
    auto second = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(second, 1, request("second")), moved);

    source->data["done"] = "x";
    for (int i = 0; i < 3000; ++i)
        source->data["tile-" + std::to_string(i)] = "t";
    source->data["second"] = source->data["first"] = "y";
    manager->start();
    auto done = std::make_shared<CountingHandler>();
    manager->loadWithHandler(done, 1, request("done"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(done->getState(), Handler::Active);
    auto after = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(after, 1, request("done")), after) << "a finished job is not shared";
}

TEST_F(ManagerTest, Recent404FailsAtOnceWithoutSource)
{
    MapSource* source = addMap();
    source->errorCode = 404;
    manager->start();
    auto first = std::make_shared<CountingHandler>();
    manager->loadWithHandler(first, 1, request("gone"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(first->getState(), Handler::Failed);
    const int loads = source->loads.load();

    auto again = std::make_shared<CountingHandler>();
    manager->loadWithHandler(again, 1, request("gone"));
    EXPECT_EQ(again->getState(), Handler::Failed);
    EXPECT_EQ(again->errors.load(), 1);
    EXPECT_FALSE(manager->hasJobs(-1));
    EXPECT_EQ(source->loads.load(), loads);
}

TEST_F(ManagerTest, CancelWhileLoadingSkipsProcess)
{
    MapSource* source = addMap();
    source->data["slow"] = "x";
    std::atomic<bool> entered{false}, release{false};
    source->onLoad = [&](Job&) {
        entered = true;
        for (int i = 0; i < 5000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    manager->start();
    auto handler = std::make_shared<CountingHandler>();
    manager->loadWithHandler(handler, 1, request("slow"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return entered.load(); }));
    manager->cancel(handler);
    release = true;
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(handler->processed.load(), 0);
    EXPECT_EQ(handler->getState(), Handler::Idle);
    EXPECT_GE(handler->discards.load(), 1);
    EXPECT_EQ(manager->inFlight(), 0);
}

TEST_F(ManagerTest, UpdateForOneOwnerLeavesOthers)
{
    MapSource* source = addMap();
    source->data["o"] = "x";
    manager->start();
    Request unshared = request("o");
    unshared.flags |= Request::NoShare;
    auto mine = std::make_shared<CountingHandler>();
    auto theirs = std::make_shared<CountingHandler>();
    manager->loadWithHandler(mine, 1, unshared);
    manager->loadWithHandler(theirs, 2, unshared);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(1); }, 1));
    EXPECT_EQ(theirs->getState(), Handler::Queued);
    EXPECT_EQ(manager->queueLength(QueuedState), 1u);
}

TEST_F(ManagerTest, ActivationLimitPerPassTakesHighestPriority)
{
    MapSource* source = addMap();
    manager->start();
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (int i = 0; i < 5; ++i) {
        auto h = std::make_shared<CountingHandler>();
        h->priority = float(i);
        h->pendingChildren = 1;  // holds the job in the activation queue
        source->data["p" + std::to_string(i)] = "x";
        manager->loadWithHandler(h, 1, request("p" + std::to_string(i)));
        handlers.push_back(h);
    }
    ASSERT_TRUE(pumpUntil(*manager, [&] { return manager->queueLength(ActivatingState) == 5; }, -1, false));
    for (auto& h : handlers)
        h->pendingChildren = 0;
    {
        std::lock_guard<std::mutex> lock(gDirtyMutex);
        gDirty.clear();
    }
    manager->update(-1, false);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(handlers[i]->activations.load(), i >= 3 ? 1 : 0) << i;
    {
        std::lock_guard<std::mutex> lock(gDirtyMutex);
        EXPECT_NE(std::find(gDirty.begin(), gDirty.end(), "Outstanding jobs"), gDirty.end());
    }
    // An activation that answers false stays queued but uses up a move.
    handlers[2]->activateAnswer = false;
    manager->update(-1, false);
    EXPECT_EQ(handlers[2]->activations.load(), 1);
    EXPECT_EQ(handlers[1]->activations.load(), 1);
    EXPECT_EQ(handlers[0]->activations.load(), 0);
    handlers[2]->activateAnswer = true;
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    for (auto& h : handlers)
        EXPECT_EQ(h->getState(), Handler::Active);
}

TEST_F(ManagerTest, ParentActivatedAfterBothChildren)
{
    MapSource* source = addMap();
    source->data["c1"] = "x";
    source->data["c2"] = "x";
    manager->start();
    auto parent = std::make_shared<CountingHandler>();
    parent->ownerId = 1;
    auto c1 = std::make_shared<CountingHandler>();
    auto c2 = std::make_shared<CountingHandler>();
    setParent(c1, parent);
    setParent(c2, parent);
    c2->activateAnswer = false;  // the second child is held back
    manager->loadWithHandler(c1, 1, request("c1"));
    manager->loadWithHandler(c2, 1, request("c2"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return c1->getState() == Handler::Active; }));
    EXPECT_EQ(parent->activations.load(), 0);
    EXPECT_EQ(parent->pendingChildren.load(), 1);
    c2->activateAnswer = true;
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(parent->activations.load(), 1);
    EXPECT_EQ(parent->getState(), Handler::Active);
}

// A parent that starts one child load from its process, as a model starts the
// loads of its external buffers.
class ParentWithChild : public CountingHandler {
public:
    int32_t process(Job& job) override
    {
        const int32_t result = CountingHandler::process(job);
        if (auto me = self.lock()) {
            setParent(child, me);
            Manager::instance()->loadWithHandler(child, ownerId.load(), request(childUrl));
        }
        return result;
    }
    std::weak_ptr<Handler> self;
    std::shared_ptr<CountingHandler> child = std::make_shared<CountingHandler>();
    std::string childUrl;
};

TEST_F(ManagerTest, ChildLoadsFinishBeyondTheBudgetAndAFailedChildFailsItsParent)
{
    // Sixteen parents of weight 100 fill the budget of 1000 while they wait
    // for their children; the children must still start. The children of
    // parents 3 and 11 do not exist (11: a remembered 404 fails it at once).
    MapSource* source = addMap();
    source->errorCode = 404;
    manager->start();
    auto gone = std::make_shared<CountingHandler>();
    manager->loadWithHandler(gone, 1, request("child11"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    std::vector<std::shared_ptr<ParentWithChild>> parents;
    for (int i = 0; i < 16; ++i) {
        auto parent = std::make_shared<ParentWithChild>();
        parent->self = parent;
        parent->childUrl = "child" + std::to_string(i);
        source->data["parent" + std::to_string(i)] = "p";
        if (i != 3 && i != 11)
            source->data[parent->childUrl] = "c";
        parents.push_back(parent);
    }
    for (size_t i = 0; i < parents.size(); ++i)
        manager->loadWithHandler(parents[i], 1, request("parent" + std::to_string(i)));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }, -1, false));
    for (size_t i = 0; i < parents.size(); ++i) {
        const bool broken = i == 3 || i == 11;
        EXPECT_EQ(parents[i]->getState(), broken ? Handler::Failed : Handler::Active) << i;
        EXPECT_EQ(parents[i]->errors.load(), broken ? 1 : 0) << i;
        EXPECT_EQ(parents[i]->activations.load(), broken ? 0 : 1) << i;
        EXPECT_EQ(parents[i]->child->getState(), broken ? Handler::Failed : Handler::Active) << i;
        EXPECT_EQ(parents[i]->pendingChildren.load(), 0) << i;
    }
    EXPECT_EQ(manager->inFlight(), 0);
}

TEST_F(ManagerTest, RetriesAreBounded)
{
    MapSource* source = addMap();
    source->retry = true;
    manager->start();
    auto sameSource = std::make_shared<CountingHandler>();
    sameSource->wantRetry = true;
    manager->loadWithHandler(sameSource, 1, request("never"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(sameSource->getState(), Handler::Failed);
    EXPECT_EQ(source->loads.load(), Manager::kMaxRetries + 1);

    source->data["r"] = "x";
    auto retrying = std::make_shared<CountingHandler>();
    retrying->processResult = Retry;
    manager->loadWithHandler(retrying, 1, request("r"));
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(retrying->getState(), Handler::Failed);
    EXPECT_EQ(retrying->processed.load(), Manager::kMaxRetries + 1);
    EXPECT_GT(retrying->priority, 0.0f);
}

TEST_F(ManagerTest, ActivateAndCancelWithoutJob)
{
    auto handler = std::make_shared<CountingHandler>();
    manager->activate(handler);
    EXPECT_EQ(handler->getState(), Handler::Active);
    manager->activate(handler);
    EXPECT_EQ(handler->activations.load(), 1);
    manager->cancel(handler);
    EXPECT_EQ(handler->deactivations.load(), 1);
    EXPECT_EQ(handler->getState(), Handler::Idle);
    manager->cancel(nullptr);
}

TEST_F(ManagerTest, StopRetiresEveryJobAndRefusesLoads)
{
    MapSource* source = addMap(0);  // no threads: jobs wait in the source
    (void)source;
    manager->start();
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (int i = 0; i < 4; ++i) {
        handlers.push_back(std::make_shared<CountingHandler>());
        manager->loadWithHandler(handlers.back(), 1, request("w" + std::to_string(i)));
    }
    manager->update(-1, true);
    EXPECT_EQ(manager->jobCount(-1), 4);
    manager->stop();
    EXPECT_EQ(manager->jobCount(-1), 0);
    for (auto& h : handlers)
        EXPECT_EQ(h->getState(), Handler::Idle);
    auto late = std::make_shared<CountingHandler>();
    EXPECT_EQ(manager->loadWithHandler(late, 1, request("late")), nullptr);
}

TEST_F(ManagerTest, CancelOwnerRetiresItsJobsOnly)
{
    addMap(0);
    manager->start();
    Request r = request("k");
    r.flags |= Request::NoShare;
    auto a = std::make_shared<CountingHandler>();
    auto b = std::make_shared<CountingHandler>();
    manager->loadWithHandler(a, 1, r);
    manager->loadWithHandler(b, 2, r);
    manager->update(-1, true);
    EXPECT_TRUE(manager->cancelOwner(1));
    EXPECT_FALSE(manager->hasJobs(1));
    EXPECT_TRUE(manager->hasJobs(2));
}

TEST_F(ManagerTest, StoredInCacheOnlyWithFlagAndNotFromCacheItself)
{
    auto* cache = new MapSource("Cache");
    cache->cache = true;
    cache->data["cached"] = "c";
    MapSource* other = nullptr;
    manager->addSyncSource(cache, 1);
    other = addMap();
    other->data["plain"] = "p";
    other->data["nostore"] = "n";
    manager->start();
    EXPECT_EQ(manager->cacheSourceIndex(), 0);
    Request noStore = request("nostore");
    noStore.flags = 0;
    auto h1 = std::make_shared<CountingHandler>();
    auto h2 = std::make_shared<CountingHandler>();
    auto h3 = std::make_shared<CountingHandler>();
    manager->loadWithHandler(h1, 1, request("cached"));
    manager->loadWithHandler(h2, 1, request("plain"));
    manager->loadWithHandler(h3, 1, noStore);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    std::lock_guard<std::mutex> lock(cache->mutex);
    EXPECT_EQ(cache->stored, std::vector<std::string>{"plain"});
}

TEST_F(ManagerTest, InflateFlagDecodesStoredBlob)
{
    MapSource* source = addMap();
    // u32 size 3, then zlib of "abc".
    const uint8_t blob[] = {3, 0, 0, 0, 0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27};
    source->data["z"] = std::string(reinterpret_cast<const char*>(blob), sizeof blob);
    source->data["bad"] = std::string("\x03\0\0\0garbage", 11);
    manager->start();
    Request good = request("z");
    good.flags |= Request::Inflate;
    Request bad = request("bad");
    bad.flags |= Request::Inflate;
    auto h = std::make_shared<CountingHandler>();
    auto hb = std::make_shared<CountingHandler>();
    manager->loadWithHandler(h, 1, good);
    manager->loadWithHandler(hb, 1, bad);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(std::string(h->bytes.begin(), h->bytes.end()), "abc");
    EXPECT_EQ(hb->getState(), Handler::Failed);
}

TEST_F(ManagerTest, OlderJobCompletingKeepsNewerJobOfSameHandler)
{
    MapSource* quick = addMap(1);
    quick->data["a"] = "1";
    quick->refuse = true;
    quick->refusePrefix = "b";
    addMap(0);  // "b" waits here, untouched
    auto handler = std::make_shared<CountingHandler>();
    manager->loadWithHandler(handler, 1, request("a"));
    manager->loadWithHandler(handler, 1, request("b"));
    JobPtr newer = manager->findJob(handler.get());
    manager->start();
    ASSERT_TRUE(pumpUntil(*manager, [&] { return handler->processed.load() == 1 && manager->queueLength(CompleteState) == 0 &&
                                                 manager->queueLength(ActivatingState) == 0; }));
    EXPECT_EQ(manager->findJob(handler.get()), newer);
    manager->cancel(handler);  // reaches the newer job
    EXPECT_TRUE(newer->isCancelled());
    manager->cancelOwner(1);
    ASSERT_TRUE(pumpUntil(*manager, [&] { return !manager->hasJobs(-1); }));
}

} // namespace

namespace {

TEST_F(ManagerTest, WaitingDecompressThreadsTakeTheSideTasksOfRunningJobs)
{
    using namespace std::chrono_literals;
    manager->start();
    std::promise<std::thread::id> ranOn;
    std::future<std::thread::id> ran = ranOn.get_future();
    auto task = std::make_shared<Threading::SideTask>([&] { ranOn.set_value(std::this_thread::get_id()); });
    // An offer is taken only while a thread waits, and a waiting thread
    // wakes to look at its list now and then (it then waits again): a
    // thread seen waiting may be gone by the offer, so offer until one is.
    const auto end = std::chrono::steady_clock::now() + 10s;
    bool offered = false;
    while (!(offered = Threading::SideTasks::offer({task})) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_TRUE(offered);
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(task->finish());
    EXPECT_NE(ran.get(), std::this_thread::get_id());
    // A stopped manager's threads take no more.
    manager->stop();
    EXPECT_FALSE(Threading::SideTasks::offer({std::make_shared<Threading::SideTask>([] {})}));
}

} // namespace
