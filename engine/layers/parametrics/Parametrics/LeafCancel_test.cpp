// Dropping a leaf's load before it is in: the queued load of a handler that
// only this load uses is cancelled and leaves the handler registry; shared,
// activated and job-less handlers are left to their other holders.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Foundation/Clock.h"
#include "Parametrics/LeafStreaming.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"

namespace {

using Parametrics::ParametricsHandler;

class LeafCancelOtherHandler : public Resource::Handler {
public:
    LeafCancelOtherHandler() : Resource::Handler(100) {}
    int32_t process(Resource::Job&) override { return Resource::Done; }
};

class LeafCancelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        Resource::setApiThread(true);
        // Never started and never pumped: every load stays queued.
        Resource::Manager::create(1, 100, 100);
        manager = Resource::Manager::instance().get();
        earlier = std::make_shared<ParametricsHandler>(8, 1.0f);
        other = std::make_shared<LeafCancelOtherHandler>();
        {
            auto gone = std::make_shared<ParametricsHandler>(8, 1.0f);
            registry["a/gone"] = gone;
        }
        registry["a/earlier"] = earlier;
        registry["a/other"] = other;
    }
    void TearDown() override
    {
        Resource::Manager::destroy();
        Resource::setApiThread(false);
    }
    std::shared_ptr<ParametricsHandler> queued(const std::string& url)
    {
        auto handler = std::make_shared<ParametricsHandler>(8, 1.0f);
        Resource::Request request;
        request.url = url;
        manager->loadWithHandler(handler, 1, request);
        return handler;
    }
    bool cancelled(const std::shared_ptr<ParametricsHandler>& handler) const
    {
        const Resource::JobPtr job = manager->findJob(handler.get());
        return job && job->isCancelled();
    }

    Resource::Manager* manager = nullptr;
    Parametrics::HandlerRegistry registry;
    std::shared_ptr<ParametricsHandler> earlier;
    std::shared_ptr<LeafCancelOtherHandler> other;
};

TEST_F(LeafCancelTest, OnlyAnUnsharedQueuedLoadIsCancelledAndUnregistered)
{
    const std::shared_ptr<ParametricsHandler> mine = queued("z/mine");
    registry["z/mine"] = mine;
    Parametrics::cancelHandler(registry, mine);
    EXPECT_TRUE(cancelled(mine));
    EXPECT_EQ(registry.count("z/mine"), 0u);
    // Entries before it in key order, of a gone handler or of another kind stay.
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry.count("a/gone"), 1u);
    EXPECT_EQ(registry["a/earlier"].lock(), earlier);
    EXPECT_EQ(registry["a/other"].lock(), other);
    EXPECT_EQ(mine.use_count(), 2) << "the caller's reference is not taken";
}

TEST_F(LeafCancelTest, SharedActivatedOrEmptyHandlersAreLeftAlone)
{
    Parametrics::cancelHandler(registry, nullptr);
    EXPECT_EQ(registry.size(), 3u);

    const std::shared_ptr<ParametricsHandler> shared = queued("z/shared");
    const std::shared_ptr<ParametricsHandler> secondLoad = shared;
    registry["z/shared"] = shared;
    Parametrics::cancelHandler(registry, shared);
    EXPECT_FALSE(cancelled(shared));
    EXPECT_EQ(registry.count("z/shared"), 1u);

    const std::shared_ptr<ParametricsHandler> active = queued("z/active");
    active->setState(Resource::Handler::Active);
    registry["z/active"] = active;
    Parametrics::cancelHandler(registry, active);
    EXPECT_FALSE(cancelled(active));
    EXPECT_EQ(registry.count("z/active"), 1u);
    EXPECT_EQ(registry.size(), 5u);
}

TEST_F(LeafCancelTest, AnUnregisteredLoadIsStillCancelledAndAJoblessHandlerOnlyUnregistered)
{
    const std::shared_ptr<ParametricsHandler> unregistered = queued("z/unregistered");
    Parametrics::cancelHandler(registry, unregistered);
    EXPECT_TRUE(cancelled(unregistered));
    EXPECT_EQ(registry.size(), 3u);

    const auto jobless = std::make_shared<ParametricsHandler>(8, 1.0f);
    registry["z/jobless"] = jobless;
    Parametrics::cancelHandler(registry, jobless);
    EXPECT_EQ(manager->findJob(jobless.get()), nullptr);
    EXPECT_EQ(registry.count("z/jobless"), 0u);
    EXPECT_EQ(registry.size(), 3u);
}

} // namespace
