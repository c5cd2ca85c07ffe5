#include "Compositing/CompositeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using Compositing::Composite;
using Compositing::CompositeManager;
using SdkTesting::LogRecorder;

std::vector<std::string>* gEvents = nullptr;

class TracingComposite : public Composite {
public:
    TracingComposite(int32_t id, int32_t context) : Composite(id, context, true) {}
    ~TracingComposite() override { gEvents->push_back("delete " + std::to_string(getId())); }
    void setViewport(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        Composite::setViewport(x, y, w, h);
        gEvents->push_back("viewport " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                           std::to_string(h));
    }
    void release() override { gEvents->push_back("release " + std::to_string(getId())); }
};

std::unique_ptr<Composite> makeTracing(int32_t id, int32_t context)
{
    return std::make_unique<TracingComposite>(id, context);
}

class CompositeManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gEvents = &events;
        CompositeManager::setCompositeFactory(makeTracing);
    }
    void TearDown() override
    {
        manager.destroyAllComposites();
        CompositeManager::setCompositeFactory(nullptr);
        gEvents = nullptr;
    }
    const int ctx = 0x40000000;
    CompositeManager manager;
    std::vector<std::string> events;
    LogRecorder log;
};

TEST_F(CompositeManagerTest, IdsAreUniqueAndOutsideTheContextRange)
{
    EXPECT_TRUE(manager.createComposite(0, ctx));
    EXPECT_FALSE(manager.createComposite(0, ctx));
    EXPECT_TRUE(log.contains(Tarv::LogError, "Composite with id 0 already exist"));
    EXPECT_FALSE(manager.createComposite(-1, ctx));
    EXPECT_TRUE(log.contains(Tarv::LogError, "Composite id -1 is not valid"));
    EXPECT_FALSE(manager.createComposite(0x40000001, ctx));
    EXPECT_TRUE(log.contains(Tarv::LogError, "Composite id 1073741825 is not valid"));
    EXPECT_TRUE(manager.createComposite(-5, ctx));
    EXPECT_EQ(manager.composites.size(), 2u);
    EXPECT_EQ(manager.compositeContexts.at(-5), ctx);
    EXPECT_EQ(manager.getComposite(-5)->getContextId(), ctx);
    EXPECT_EQ(manager.getComposite(9), nullptr);
}

TEST_F(CompositeManagerTest, NewCompositesStartWithTheDefaultWindow)
{
    ASSERT_TRUE(manager.createComposite(1, ctx));
    manager.setDefaultWindow(10, 20, 640, 480);
    ASSERT_TRUE(manager.createComposite(2, ctx));
    EXPECT_EQ(events, (std::vector<std::string>{"viewport 0 0 0 0", "viewport 10 20 640 480"}));
}

TEST_F(CompositeManagerTest, DestroyAndRecreateInAnotherContext)
{
    EXPECT_FALSE(manager.destroyComposite(3));
    EXPECT_TRUE(log.contains(Tarv::LogError, "Cannot find Composite with id 3"));
    ASSERT_TRUE(manager.createComposite(3, ctx));
    ASSERT_TRUE(manager.destroyComposite(3));
    EXPECT_TRUE(manager.compositeContexts.empty());
    ASSERT_TRUE(manager.createComposite(3, ctx + 1));
    EXPECT_EQ(manager.compositeContexts.at(3), ctx + 1);
}

TEST_F(CompositeManagerTest, DestroyAllReleasesEveryCompositeBeforeDeletingAny)
{
    ASSERT_TRUE(manager.createComposite(2, ctx));
    ASSERT_TRUE(manager.createComposite(1, ctx));
    events.clear();
    manager.destroyAllComposites();
    EXPECT_EQ(events, (std::vector<std::string>{"release 1", "release 2", "delete 1", "delete 2"}));
    EXPECT_TRUE(manager.composites.empty());
    EXPECT_TRUE(manager.compositeContexts.empty());
}

TEST_F(CompositeManagerTest, GraphTables)
{
    std::set<int32_t> graphs;
    manager.registerGraphComposites(ctx, 7, "a", {1, 2});
    manager.getGraphsForComposite(ctx, 1, graphs);
    EXPECT_EQ(graphs, std::set<int32_t>{7});
    manager.registerGraphComposites(ctx, 7, "a", {2});
    manager.getGraphsForComposite(ctx, 1, graphs);
    EXPECT_TRUE(graphs.empty());

    manager.registerGraphComposites(ctx, 7, "a", {1, 2});
    manager.registerGraphComposites(ctx, 8, "b", {1});
    manager.getGraphsForComposite(ctx, -1, graphs);
    EXPECT_EQ(graphs, (std::set<int32_t>{7, 8}));
    manager.unregisterGraph(ctx, 7);
    manager.getGraphsForComposite(ctx, 1, graphs);
    EXPECT_EQ(graphs, std::set<int32_t>{8});
    EXPECT_EQ(manager.compositeGraphs.at(ctx).count(2), 0u);
    manager.unregisterGraph(ctx, 8);
    EXPECT_EQ(manager.graphNodeComposites.count(ctx), 0u);
    EXPECT_EQ(manager.compositeGraphs.count(ctx), 0u);
    EXPECT_EQ(manager.contextGraphs.count(ctx), 0u);
}

TEST(CompositeManagerSingleton, CreateInstanceDestroy)
{
    EXPECT_EQ(CompositeManager::instance(), nullptr);
    CompositeManager::create();
    auto held = CompositeManager::instance();
    ASSERT_NE(held, nullptr);
    CompositeManager::create();
    EXPECT_EQ(CompositeManager::instance(), held);
    ASSERT_TRUE(held->createComposite(1, 0x40000000));
    CompositeManager::destroy();
    EXPECT_EQ(CompositeManager::instance(), nullptr);
    // A holder keeps the manager alive; its composites are gone.
    EXPECT_TRUE(held->composites.empty());
}

} // namespace
