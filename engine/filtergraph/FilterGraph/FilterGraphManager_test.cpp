#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/FilterGraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace Tarv::FilterGraph;
using namespace FilterGraphTesting;

namespace {

NodeCreateInfo record(const std::string& name, const std::string& type, std::set<int> parents = {})
{
    NodeCreateInfo r;
    r.name = name;
    r.type = type;
    r.parents = std::move(parents);
    return r;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.registerFactory("test-node", &plain);
        manager.registerFactory("graph-debug", &plain);
        manager.registerFactory("white-noise", &noise);
    }
    std::vector<NodeCreateInfo> simple() const { return {record("a", "test-node"), record("b", "test-node", {0})}; }

    LogCapture log;
    FakeRenderServices services;
    FilterGraphManager manager;
    TestFactory plain{TestNodeBehaviour(), testCapabilities()};
    TestFactory noise{TestNodeBehaviour(), testCapabilities()};
};

TEST(FilterGraphManagerRegistry, KnowsItsGenericTypesAndReportsReplacements)
{
    FilterGraphManager manager;
    std::set<std::string> names = {"stale"};
    manager.getFactoryNames(names);
    EXPECT_EQ(names, (std::set<std::string>{"alpha-one", "atmospheric-glow", "atmospheric-scattering", "bleeding-edge", "color-pass-through", "color-to-default", "combine-2-by-aplha",
                                            "combine-by-weight", "copy-color", "edge-anti-aliasing", "graph-debug", "image-adjustment",
                                            "jitter-projection", "scene-projection", "silhouette-display", "white-noise"}));
    FilterGraphNodeCapabilities caps;
    caps.roles = {"old"};
    ASSERT_TRUE(manager.describeNodeType("color-pass-through", caps, true));
    EXPECT_EQ(caps.roles, (std::set<std::string>{"FullscreenFX"}));
    caps.intParameters = {"left-over"};
    ASSERT_TRUE(manager.describeNodeType("color-pass-through", caps, false));
    EXPECT_TRUE(caps.roles.empty());
    EXPECT_TRUE(caps.intParameters.empty());
    EXPECT_FALSE(manager.describeNodeType("bloom", caps, false));
    EXPECT_EQ(manager.createNode("bloom"), nullptr);

    TestFactory first{TestNodeBehaviour(), testCapabilities()};
    TestFactory second{TestNodeBehaviour(), testCapabilities()};
    manager.registerFactory("x", &first);
    testing::internal::CaptureStdout();
    manager.registerFactory("x", &second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(FilterGraph) Info: Node-factory replaced for factory-name: x\n");
    delete manager.createNode("x");
    EXPECT_EQ(second.created.size(), 1u);
    EXPECT_TRUE(first.created.empty());
    EXPECT_TRUE(manager.unregisterFactory("x"));
    EXPECT_FALSE(manager.unregisterFactory("x"));
}

TEST_F(ManagerTest, CreateGraphFallsBackToTheErrorGraph)
{
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager.createGraph(1, {}, &services));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "(FilterGraph) ----- Setting up ERROR-FALLBACK graph! -----------------\n");
    EXPECT_TRUE(manager.isGraphActive(1));
    const auto* description = manager.getDescription(1);
    ASSERT_NE(description, nullptr);
    ASSERT_EQ(description->size(), 1u);
    EXPECT_EQ((*description)[0].name, "ErrorNode");
    EXPECT_EQ((*description)[0].type, "white-noise");
    EXPECT_EQ((*description)[0].floatParameters,
              (NamedList<float>{{"intensity", 1.25f}, {"intensity-fade", 2.0f}}));
    EXPECT_EQ(noise.created.size(), 1u);

    // Null render services change nothing.
    EXPECT_FALSE(manager.createGraph(1, simple(), nullptr));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: FilterGraphRenderInterfaceBase instance must exist!\n"));
    EXPECT_EQ(manager.getDescription(1)->front().name, "ErrorNode");
}

TEST_F(ManagerTest, ChangesToAGraphThatFailedToBuildAreSafe)
{
    // Without a white-noise type even the error graph cannot be built.
    manager.unregisterFactory("white-noise");
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "missing", {0})};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager.createGraph(4, records, &services));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(manager.setNodeActive(4, "ErrorNode", false));
    NodeCreateInfo params;
    params.floatParameters = {{"intensity", 1.0f}};
    EXPECT_FALSE(manager.setNodeParameters(4, "ErrorNode", params, 0.0f, false));
    float delay = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager.render(4, 1.0, delay));
    testing::internal::GetCapturedStdout();
}

TEST_F(ManagerTest, FrameDelayIsMeasuredOnEveryCall)
{
    ASSERT_TRUE(manager.createGraph(1, simple(), &services));
    float delay = 0;
    manager.render(1, 10.0, delay);
    EXPECT_DOUBLE_EQ(manager.getFrameDelta(), 1.0 / 60.0);
    manager.render(1, 10.0, delay);
    EXPECT_DOUBLE_EQ(manager.getFrameDelta(), 1.0 / 60.0);
    // The unknown id still advances the measurement.
    EXPECT_FALSE(manager.render(7, 10.016, delay));
    EXPECT_NEAR(manager.getFrameDelta(), 0.008, 1e-9);
    manager.setGraphActive(1, false);
    EXPECT_FALSE(manager.render(1, 11.0, delay));
}

TEST_F(ManagerTest, CanvasNeedsExactlyFourValues)
{
    int canvas[4];
    manager.setCanvas(0, {1, 2, 3, 4});
    manager.getCanvas(canvas);
    EXPECT_EQ(canvas[2], 3);
    manager.setCanvas(0, {1, 2, 3});
    manager.getCanvas(canvas);
    EXPECT_EQ(canvas[0], 0);
    EXPECT_EQ(canvas[2], 1024);
    EXPECT_EQ(canvas[3], 768);
    ASSERT_TRUE(manager.createGraph(3, simple(), &services));
    manager.setCanvas(0, {5, 6, 70, 80});
    float delay = 0;
    manager.render(3, 1.0, delay);
    EXPECT_EQ(services.canvas[2], 70);
    EXPECT_EQ(services.canvas[3], 80);
}

TEST_F(ManagerTest, NodeActivationAndParametersGoThroughTheStoredRecords)
{
    ASSERT_TRUE(manager.createGraph(1, simple(), &services));
    EXPECT_FALSE(manager.setNodeActive(9, "a", false));
    EXPECT_FALSE(manager.setNodeActive(1, "zz", false));
    EXPECT_TRUE(manager.setNodeActive(1, "b", false));
    EXPECT_EQ(manager.getPendingChanges(1), 1);
    float delay = 0;
    manager.render(1, 1.0, delay);
    EXPECT_EQ(manager.getPendingChanges(1), 0);

    NodeCreateInfo params;
    params.intParameters = {{"count", 2}};
    params.boolParameters = {{"flag", true}};
    params.floatParameters = {{"level", 0.5f}};
    ASSERT_TRUE(manager.setNodeParameters(1, "a", params, 0.0f, false));
    NodeCreateInfo again;
    again.intParameters = {{"count", 3}};
    ASSERT_TRUE(manager.setNodeParameters(1, "a", again, 0.0f, true));
    NodeCreateInfo stored;
    ASSERT_TRUE(manager.getNodeCreateInfo(1, "a", stored));
    EXPECT_EQ(stored.intParameters, (NamedList<int>{{"count", 5}}));
    EXPECT_EQ(stored.boolParameters, (NamedList<bool>{{"flag", true}}));
    EXPECT_EQ(stored.nodeId, 0);
    auto* node = plain.created.front();
    EXPECT_EQ(node->count.get(), 5);
    EXPECT_TRUE(manager.setNodeParameters(1, "unknown", params, 0.0f, false));
    EXPECT_FALSE(manager.setNodeParameters(2, "a", params, 0.0f, false));
}

TEST_F(ManagerTest, DestroyingKeepsOrDropsTheRecords)
{
    ASSERT_TRUE(manager.createGraph(1, simple(), &services));
    ASSERT_TRUE(manager.createGraph(2, simple(), &services));
    manager.getDebugOverlayState()->blackTexture = 99;
    ASSERT_TRUE(manager.destroyGraph(2));
    EXPECT_TRUE(services.destroyedTextures.empty() ||
                std::find(services.destroyedTextures.begin(), services.destroyedTextures.end(), 99u) ==
                    services.destroyedTextures.end());
    NodeCreateInfo out;
    EXPECT_FALSE(manager.getNodeCreateInfo(2, "a", out));
    EXPECT_FALSE(manager.destroyGraph(2));
    ASSERT_TRUE(manager.destroyAllGraphs());
    EXPECT_EQ(std::count(services.destroyedTextures.begin(), services.destroyedTextures.end(), 99u), 1);
    EXPECT_EQ(manager.getDebugOverlayState()->blackTexture, 0u);
    EXPECT_FALSE(manager.hasGraphs());
    EXPECT_TRUE(manager.getNodeCreateInfo(1, "a", out));
    EXPECT_TRUE(manager.setNodeActive(1, "a", false));
}

TEST_F(ManagerTest, FailingRenderOrPointersSwitchToTheErrorGraph)
{
    ASSERT_TRUE(manager.createGraph(1, simple(), &services));
    plain.created.front()->behaviour.validPointers = false;
    float delay = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager.render(1, 1.0, delay));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(manager.getDescription(1)->front().name, "ErrorNode");
    EXPECT_TRUE(manager.hasGraphs());
    // The error graph renders from the next frame on.
    manager.render(1, 2.0, delay);
    EXPECT_EQ(noise.created.back()->rendered, 1);
}

// A node that turns itself off as the graph updates makes the graph compile
// within that frame: the compiled graph is prepared before it draws, not a
// frame late (unprepared, a graph's first frame drew nothing).
TEST_F(ManagerTest, AGraphCompiledWhileItUpdatesIsPreparedBeforeItDraws)
{
    ASSERT_TRUE(manager.createGraph(1, simple(), &services));
    float delay = 0;
    manager.render(1, 1.0, delay);
    ASSERT_GE(plain.created.size(), 2u);
    TestNode* first = plain.created[0];
    TestNode* second = plain.created[1];
    const int prepared = first->prepared, rendered = first->rendered;
    second->decideActive = true;
    second->activeDecision = false;
    manager.render(1, 2.0, delay);
    EXPECT_EQ(first->rendered, rendered + 1);
    EXPECT_EQ(first->prepared, prepared + 1) << "drawn before it was prepared for the new compile";
}

} // namespace

namespace {

// A section added at the end of a built graph draws as the graph made whole
// at once does: the same nodes in the same order into the same targets,
// whether it compiles on its own (nothing in it reads or makes a texture) or
// makes the whole graph compile again (a node with a target of its own).
TEST_F(ManagerTest, AGraphGrownAtItsEndDrawsAsTheWholeGraph)
{
    TestNodeBehaviour ownTarget;
    ownTarget.uniques = 1;
    TestFactory first{TestNodeBehaviour(), testCapabilities()};
    TestFactory plainSection{TestNodeBehaviour(), testCapabilities()};
    TestFactory targetSection{ownTarget, testCapabilities()};
    manager.registerFactory("first", &first);
    manager.registerFactory("plain-section", &plainSection);
    manager.registerFactory("target-section", &targetSection);
    for (const std::string type : {"plain-section", "target-section"}) {
        SCOPED_TRACE(type);
        manager.destroyAllGraphs();
        ASSERT_TRUE(manager.createGraph(1, {record("a", "first"), record("b", "test-node", {0})}, &services));
        float delay = 0;
        manager.render(1, 0.0, delay);
        const int at = manager.sectionInsertPoint(1);
        ASSERT_EQ(at, 2);
        std::vector<NodeCreateInfo> section = {record("c", type, {at - 1}), record("d", "test-node", {at}),
                                               record("e", "test-node", {at + 1})};
        section[1].active = false;
        ASSERT_TRUE(manager.extendGraph(1, section));

        auto frame = [&](int graphId) {
            TestNode::renderLog.clear();
            services.bound.clear();
            float d = 0;
            manager.render(graphId, 1.0, d);
            return std::make_pair(TestNode::renderLog, services.bound.size());
        };
        const auto grown = frame(1);
        const std::vector<NodeCreateInfo> whole = *manager.getDescription(1);
        ASSERT_EQ(whole.size(), 7u);  // two, three, the debugger and the end
        ASSERT_TRUE(manager.createGraph(2, whole, &services));
        EXPECT_EQ(grown, frame(2));
        EXPECT_EQ(std::count(grown.first.begin(), grown.first.end(), type), 1);
    }
}

// A graph drawing many composites grows by a section per composite: the
// frame after that prepares the new section's nodes, not every node again,
// unless the graph compiles as a whole (a node with a target of its own).
TEST_F(ManagerTest, AGrownGraphPreparesItsNewSectionsAndTheRestOnlyWhenItCompilesWhole)
{
    TestNodeBehaviour ownTarget;
    ownTarget.uniques = 1;
    TestFactory head{TestNodeBehaviour(), testCapabilities()};
    TestFactory plainSection{TestNodeBehaviour(), testCapabilities()};
    TestFactory targetSection{ownTarget, testCapabilities()};
    manager.registerFactory("head", &head);
    manager.registerFactory("plain-section", &plainSection);
    manager.registerFactory("target-section", &targetSection);
    struct Case {
        const char* type;
        int sections;
        int headPreparedAgain;
    };
    for (const Case c : {Case{"plain-section", 1, 0}, Case{"plain-section", 2, 0}, Case{"target-section", 1, 1}}) {
        SCOPED_TRACE(std::string(c.type) + " x" + std::to_string(c.sections));
        manager.destroyAllGraphs();
        head.created.clear();
        plainSection.created.clear();
        targetSection.created.clear();
        ASSERT_TRUE(manager.createGraph(1, {record("a", "head"), record("b", "head", {0})}, &services));
        float delay = 0;
        manager.render(1, 0.0, delay);
        ASSERT_EQ(head.created.size(), 2u);
        ASSERT_EQ(head.created[0]->prepared, 1);
        for (int s = 0; s < c.sections; ++s) {
            const int at = manager.sectionInsertPoint(1);
            std::vector<NodeCreateInfo> section = {record("c" + std::to_string(s), c.type, {at - 1}),
                                                   record("d" + std::to_string(s), "test-node", {at})};
            ASSERT_TRUE(manager.extendGraph(1, section));
        }
        manager.render(1, 1.0, delay);
        for (const TestNode* node : head.created)
            EXPECT_EQ(node->prepared, 1 + c.headPreparedAgain);
        TestFactory& added = std::string(c.type) == "plain-section" ? plainSection : targetSection;
        ASSERT_EQ(added.created.size(), static_cast<size_t>(c.sections));
        for (const TestNode* node : added.created) {
            EXPECT_EQ(node->prepared, 1);
            EXPECT_EQ(node->rendered, 1);
        }
        // Prepared once is enough: the next frame prepares nothing.
        manager.render(1, 2.0, delay);
        EXPECT_EQ(head.created[0]->prepared, 1 + c.headPreparedAgain);
        EXPECT_EQ(added.created.front()->prepared, 1);
    }
}

} // namespace
