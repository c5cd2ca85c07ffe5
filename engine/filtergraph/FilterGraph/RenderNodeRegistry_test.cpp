#include "FilterGraph/RenderNodeRegistry.h"
#include "FilterGraph/ContextFilterGraphs.h"

#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"

#include <gtest/gtest.h>

using namespace Render::FilterGraph;
using namespace FilterGraphTesting;

namespace {

Tarv::FilterGraph::FilterGraphNodeFactory* makeBloom()
{
    return new TestFactory(TestNodeBehaviour(), testCapabilities());
}

TEST(RenderNodeRegistry, RegistersItsTypesAndTakesThemBack)
{
    EXPECT_EQ(RenderNodeRegistry::typeNames().size(), 44u);
    EXPECT_FALSE(RenderNodeRegistry::registerNodeType("no-such-node", makeBloom));
    ASSERT_TRUE(RenderNodeRegistry::registerNodeType("bloom", makeBloom));
    ASSERT_TRUE(RenderNodeRegistry::registerNodeType("fog", makeBloom));

    Tarv::FilterGraph::FilterGraphManager manager;
    testing::internal::CaptureStdout();
    auto registry = std::make_unique<RenderNodeRegistry>(&manager);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no "replaced" line
    std::set<std::string> names;
    manager.getFactoryNames(names);
    EXPECT_EQ(names, (std::set<std::string>{"alpha-one", "atmospheric-glow", "atmospheric-scattering", "bleeding-edge", "bloom", "color-pass-through", "color-to-default",
                                            "combine-2-by-aplha", "combine-by-weight", "copy-color", "edge-anti-aliasing", "fog",
                                            "graph-debug", "image-adjustment", "jitter-projection",
                                            "scene-projection", "silhouette-display", "white-noise"}));
    Tarv::FilterGraph::FilterGraphNodeCapabilities caps;
    EXPECT_TRUE(manager.describeNodeType("bloom", caps, false));

    registry.reset();
    EXPECT_FALSE(manager.describeNodeType("bloom", caps, false));
    EXPECT_TRUE(manager.describeNodeType("color-pass-through", caps, false));
    EXPECT_EQ(manager.createNode("fog"), nullptr);
    RenderNodeRegistry::clearNodeTypes();
}

TEST(ContextFilterGraphs, OwnsAManagerWithTheRenderNodes)
{
    ASSERT_TRUE(RenderNodeRegistry::registerNodeType("blur", makeBloom));
    {
        ContextFilterGraphs support;
        std::set<std::string> names;
        support.getManager()->getFactoryNames(names);
        EXPECT_TRUE(names.count("blur"));
        FakeRenderServices services;
        // The graph debugger is a generic type of its own module.
        TestFactory debug(TestNodeBehaviour(), testCapabilities());
        support.getManager()->registerFactory("graph-debug", &debug);
        Tarv::FilterGraph::NodeCreateInfo r;
        r.name = "b";
        r.type = "blur";
        ASSERT_TRUE(support.getManager()->createGraph(1, {r}, &services));
        support.destroyAllGraphs();
        EXPECT_FALSE(support.getManager()->hasGraphs());
    }
    RenderNodeRegistry::clearNodeTypes();
}

} // namespace
