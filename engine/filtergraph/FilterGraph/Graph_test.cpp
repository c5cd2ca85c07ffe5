#include "FilterGraph/Graph.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "FilterGraph/TexturePool.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Tarv::FilterGraph;
using namespace FilterGraphTesting;

namespace {

NodeCreateInfo record(const std::string& name, const std::string& type, std::set<int> parents = {},
                      bool start = false)
{
    NodeCreateInfo r;
    r.name = name;
    r.type = type;
    r.parents = std::move(parents);
    r.start = start;
    return r;
}

TextureInput colorFrom(int source)
{
    TextureInput input;
    input.sourceIndex = source;
    input.request.kind = "COLOR";
    input.request.format = "RGBA";
    return input;
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestNode::renderLog.clear();
        depthBehaviour.needsDepth = true;
        depthWriter.behaviour = depthBehaviour;
        manager.registerFactory("test-node", &plain);
        manager.registerFactory("test-depth", &depthWriter);
        manager.registerFactory("graph-debug", &debugFactory);
    }

    std::vector<std::string> names(const Graph& g, const std::vector<NodeCreateInfo>& records) const
    {
        std::vector<std::string> out;
        for (int k : g.order.empty() ? std::vector<int>() : g.order)
            out.push_back(records[g.entries[k].createIndex].name);
        return out;
    }

    LogCapture log;
    FakeRenderServices services;
    FilterGraphManager manager;
    TestNodeBehaviour depthBehaviour;
    TestFactory plain{TestNodeBehaviour(), testCapabilities()};
    TestFactory depthWriter{TestNodeBehaviour(), testCapabilities()};
    TestFactory debugFactory{TestNodeBehaviour(), testCapabilities()};
};

struct BuildFailure {
    std::vector<NodeCreateInfo> records;
    const char* message;
};

TEST_F(GraphTest, BuildRejectsBrokenStructures)
{
    const BuildFailure cases[] = {
        {{}, "(FilterGraph) Error: No nodes found, create options is empty!\n"},
        {{record("a", "test-node", {1}), record("b", "test-node", {0})}, "(FilterGraph) Error: No start-nodes found!\n"},
        {{record("a", "test-node"), record("b", "test-node", {2}), record("c", "test-node", {1})},
         "(FilterGraph) Error: Cycles detected in graph!\n"},
        {{record("a", "test-node", {}, true), record("b", "test-node", {0, 2}), record("c", "test-node", {1})},
         "(FilterGraph) Error: No leaf-nodes found!\n"},
        {{record("a", "test-node"), record("b", "test-node", {-1})},
         "(FilterGraph) Error: Failed to build child-node array because parent index -1 is out of range: [0..1]\n"},
        {{record("a", "nothing")},
         "(FilterGraph) Error: Failed to create 'nothing' type worker-node (memory problems or typename?)."},
    };
    for (const BuildFailure& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture::errors.clear();
        Graph graph(&manager, &services);
        std::vector<NodeCreateInfo> records = c.records;
        EXPECT_FALSE(graph.build(records, false, false));
        ASSERT_FALSE(LogCapture::errors.empty());
        EXPECT_EQ(LogCapture::errors.front(), c.message);
    }
}

TEST_F(GraphTest, BuildAppendsBuiltInNodesAfterTheDescription)
{
    manager.registerFactory("color-pass-through", &plain);
    manager.registerFactory("profile-filter", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("only", "test-node")};
    ASSERT_TRUE(graph.build(records, true, false));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].name, "Debugger");
    EXPECT_FALSE(records[1].active);
    EXPECT_EQ(records[1].parents, (std::set<int>{0}));
    EXPECT_EQ(records[2].name, "EndRender");
    EXPECT_EQ(records[2].parents, (std::set<int>{1}));
    EXPECT_EQ(records[3].name, "ProfileFilter");
    EXPECT_EQ(records[3].valueLinks.size(), 2u);
    EXPECT_EQ(graph.debugEntry, 1);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].nodeId, static_cast<int>(i));
    EXPECT_EQ(graph.entries[0].node->debugNode, graph.entries[1].node.get());

    // A described "EndRender" suppresses the built-in one; "ErrorNode" first suppresses all.
    Graph own(&manager, &services);
    std::vector<NodeCreateInfo> withEnd = {record("a", "test-node"), record("EndRender", "test-node", {0})};
    ASSERT_TRUE(own.build(withEnd, false, false));
    EXPECT_EQ(withEnd.size(), 3u);
    Graph error(&manager, &services);
    std::vector<NodeCreateInfo> errorNode = {record("ErrorNode", "test-node")};
    ASSERT_TRUE(error.build(errorNode, true, true));
    EXPECT_EQ(errorNode.size(), 1u);
}

TEST_F(GraphTest, ExecuteOrderPlacesChildrenAfterAllTheirParents)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    // a and b start; c follows both; d follows a.
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node"),
                                           record("c", "test-node", {0, 1}), record("d", "test-node", {0})};
    ASSERT_TRUE(graph.build(records, false, false));
    std::vector<int> byPosition(graph.entries.size());
    for (size_t k = 0; k < graph.entries.size(); ++k)
        byPosition[k] = graph.entries[k].createIndex;
    EXPECT_EQ(byPosition, (std::vector<int>{0, 3, 1, 2, 4, 5}));
}

TEST_F(GraphTest, LatticeOfManyPathsBuildsInParentOrder)
{
    // Every record follows the two before it: the number of parent paths
    // doubles with each record, the order must still come out at once.
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("n0", "test-node"), record("n1", "test-node", {0})};
    for (int i = 2; i < 60; ++i)
        records.push_back(record("n" + std::to_string(i), "test-node", {i - 1, i - 2}));
    ASSERT_TRUE(graph.build(records, false, false));
    for (size_t k = 0; k + 2 < graph.entries.size(); ++k)
        EXPECT_EQ(graph.entries[k].createIndex, static_cast<int>(k));

    // A cycle deep below a start node is found as well.
    records = {record("a", "test-node")};
    for (int i = 1; i < 50; ++i)
        records.push_back(record("c" + std::to_string(i), "test-node", {i - 1}));
    records[1].parents = {0, 49};
    records.push_back(record("leaf", "test-node", {0}));
    Graph cyclic(&manager, &services);
    EXPECT_FALSE(cyclic.build(records, false, false));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Cycles detected in graph!\n"));
}

TEST_F(GraphTest, CompileChainsTexturesAndBindsInputs)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node", {0}),
                                           record("c", "test-node", {1})};
    records[2].textureInputs.push_back(colorFrom(1));
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.connectValues(records));
    ASSERT_TRUE(graph.compile(records)) << (LogCapture::errors.empty() ? "" : LogCapture::errors[0]);
    EXPECT_EQ(graph.texturePool->totalRefCount, 0);
    FilterGraphNode* a = graph.entries[0].node.get();
    FilterGraphNode* b = graph.entries[1].node.get();
    FilterGraphNode* c = graph.entries[2].node.get();
    // b continues on a's target; c reads it and draws into a new one (the default).
    ASSERT_NE(b->outputColorTexture, 0u);
    EXPECT_EQ(a->outputColorTexture, b->outputColorTexture);
    EXPECT_FALSE(b->writesToNewTarget());
    ASSERT_FALSE(c->inputColorTextures.empty());
    EXPECT_EQ(c->inputColorTextures.front(), b->outputColorTexture);
    EXPECT_EQ(c->outputColorTexture, 0u);
    EXPECT_TRUE(c->writesToNewTarget());
}

TEST_F(GraphTest, PlainGraphsTakeNoTexturesAndRenderIntoTheDefaultTarget)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node", {0})};
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.compile(records));
    EXPECT_EQ(services.texturesCreated, 0);
    services.defaultFrameBuffer = 42;
    graph.update(records, 0.0, true);
    float delay = 0;
    RenderErrorRecord error;
    EXPECT_FALSE(graph.render(delay, "", error));
    EXPECT_EQ(delay, 999999.0f);
    EXPECT_EQ(TestNode::renderLog.size(), 3u);
    // The default depth is cleared first; each target is bound without clearing.
    ASSERT_FALSE(services.cleared.empty());
    EXPECT_EQ(services.cleared[0], (std::pair<uint32_t, int>{42, 2}));
    EXPECT_EQ(services.bound, (std::vector<uint32_t>{42, 42, 42}));
    EXPECT_EQ(services.multipliers.back(), 1);
}

TEST_F(GraphTest, NoActiveNodeRendersNothingButClearsTheDefaultDepth)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("EndRender", "test-node", {0})};
    records[0].active = false;
    records[1].active = false;
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.compile(records));
    graph.update(records, 0.0, true);
    float delay = 0;
    RenderErrorRecord error;
    EXPECT_FALSE(graph.render(delay, "", error));
    EXPECT_EQ(delay, 999999.0f);
    EXPECT_TRUE(TestNode::renderLog.empty());
    EXPECT_EQ(services.cleared, (std::vector<std::pair<uint32_t, int>>{{0, 2}}));
}

TEST_F(GraphTest, SizeMultipliersDoublePerConsumerUpToTheLimit)
{
    manager.registerFactory("color-pass-through", &plain);
    auto x2 = [](int source) {
        TextureInput input = colorFrom(source);
        input.request.flags = {"X2SIZE"};
        return input;
    };
    for (int consumers : {3, 4}) {
        LogCapture::errors.clear();
        Graph graph(&manager, &services);
        std::vector<NodeCreateInfo> records = {record("a", "test-node")};
        for (int i = 0; i < consumers; ++i) {
            records.push_back(record("c" + std::to_string(i), "test-node", {0}));
            records.back().textureInputs.push_back(x2(0));
        }
        ASSERT_TRUE(graph.build(records, false, false));
        const bool ok = graph.compile(records);
        if (consumers == 3) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(graph.entries[0].outputs["COLOR"].sizeMultiplier, 8);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(log.contains("(FilterGraph) Error: Bad size-multiplier detected: x16\n"));
        }
    }
}

TEST_F(GraphTest, InactiveProducerHandsItsConsumersToItsActiveAncestor)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node", {0}),
                                           record("c", "test-node", {1})};
    records[1].active = false;
    records[2].textureInputs.push_back(colorFrom(1));
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.compile(records));
    EXPECT_EQ(graph.entries[2].inputs[0].sourceEntry, 0);
    ASSERT_FALSE(graph.entries[2].node->inputColorTextures.empty());
    EXPECT_EQ(graph.entries[2].node->inputColorTextures.front(), graph.entries[0].node->outputColorTexture);
}

TEST_F(GraphTest, ThreeIndependentBranchesTrySixOrders)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    // Three chains a->a1, b->b1, c->c1 joined by j.
    std::vector<NodeCreateInfo> records = {
        record("a", "test-node"), record("a1", "test-node", {0}), record("b", "test-node", {}, true),
        record("b1", "test-node", {2}), record("c", "test-node", {}, true), record("c1", "test-node", {4}),
        record("j", "test-node", {1, 3, 5})};
    records[1].textureInputs.push_back(colorFrom(0));
    records[3].textureInputs.push_back(colorFrom(2));
    records[5].textureInputs.push_back(colorFrom(4));
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.compile(records)) << (LogCapture::errors.empty() ? "" : LogCapture::errors[0]);
    EXPECT_EQ(graph.order.size(), graph.entries.size());
    EXPECT_EQ(graph.texturePool->totalRefCount, 0);
}

TEST_F(GraphTest, DepthReaderGetsTheWritersDepth)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("scene", "test-depth"), record("fx", "test-node", {0})};
    TextureInput depth;
    depth.sourceIndex = 0;
    depth.request.kind = "DEPTH";
    depth.request.format = "DEPTH";
    records[1].textureInputs = {colorFrom(0), depth};
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.compile(records)) << (LogCapture::errors.empty() ? "" : LogCapture::errors[0]);
    FilterGraphNode* scene = graph.entries[0].node.get();
    FilterGraphNode* fx = graph.entries[1].node.get();
    ASSERT_NE(scene->outputDepthTexture, 0u);
    EXPECT_EQ(fx->inputDepthTextures, (std::vector<uint32_t>{scene->outputDepthTexture}));
    EXPECT_EQ(fx->inputColorTextures.front(), scene->outputColorTexture);
    EXPECT_EQ(graph.texturePool->totalRefCount, 0);
}

TEST_F(GraphTest, ValuesConnectThroughPublishedOutputs)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node", {0}),
                                           record("c", "test-node", {1})};
    records[0].outputValues = {"level"};
    records[0].floatParameters = {{"level", 0.25f}};
    records[2].valueLinks = {{1, "level"}}; // b does not publish: the walk goes up to a
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.connectValues(records));
    auto* a = static_cast<TestNode*>(graph.entries[0].node.get());
    auto* c = static_cast<TestNode*>(graph.entries[2].node.get());
    EXPECT_EQ(c->level.get(), 0.25f);
    EXPECT_TRUE(a->hasOutputValues);

    records[2].valueLinks = {{1, "missing"}};
    EXPECT_FALSE(graph.connectValues(records));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Input value interface 'missing' not found in node 2 (test-node).\n"));
    records[2].valueLinks = {{9, "level"}};
    EXPECT_FALSE(graph.connectValues(records));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Value parent id 9 is out of range [0..4]!\n"));
}

TEST_F(GraphTest, ParametersSetAtOnceOrInterpolateOverFrames)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node")};
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.connectValues(records));
    ASSERT_TRUE(graph.compile(records));
    auto* node = static_cast<TestNode*>(graph.entries[0].node.get());

    NodeCreateInfo params;
    params.intParameters = {{"count", 5}};
    ASSERT_TRUE(graph.setParameters(params, 0, 0.0f, false));
    EXPECT_EQ(node->count.get(), 5);
    EXPECT_TRUE(node->count.isFrozen);

    // Relative interpolation of 5 on 5 goes to 10, one unit per step at speed 60.
    ASSERT_TRUE(graph.setParameters(params, 0, 60.0f, true));
    EXPECT_EQ(node->count.target, 10);
    EXPECT_EQ(node->interpolatingCount, 1);
    float delay = 0;
    RenderErrorRecord error;
    graph.update(records, 1.0 / 60.0, true);
    EXPECT_TRUE(graph.render(delay, "", error));
    EXPECT_EQ(delay, 0.0f);
    for (int i = 0; i < 5; ++i)
        graph.update(records, 1.0 / 60.0, true);
    EXPECT_EQ(node->count.get(), 10);
    EXPECT_EQ(node->interpolatingCount, 0);

    NodeCreateInfo arrays;
    arrays.floatArrayParameters = {{"weights", {1, 2}}};
    ASSERT_TRUE(graph.setParameters(arrays, 0, 0.0f, false));
    NodeCreateInfo badLength;
    badLength.floatParameters = {{"level", 0.5f}};
    badLength.floatArrayParameters = {{"weights", {1, 2, 3}}};
    EXPECT_FALSE(graph.setParameters(badLength, 0, 1.0f, false));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Wrong array size specified as interpolation target (3 elements) but "
                             "value interface 'weights' of node 0 (test-node) expects 2 elements.\n"));
    EXPECT_EQ(node->level.target, 0.5f); // applied before the failing one

    NodeCreateInfo unknown;
    unknown.boolParameters = {{"nothing", true}};
    EXPECT_FALSE(graph.setParameters(unknown, 0, 0.0f, false));
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Unable to set parameter 'nothing' of node 0 (test-node).\n"));
    NodeCreateInfo wrong;
    wrong.stringParameters = {{"count", "x"}};
    EXPECT_FALSE(graph.setParameters(wrong, 0, 0.0f, false));
    EXPECT_TRUE(log.contains(
        "(FilterGraph) Error: value interface 'count' of node 0 (test-node) is of wrong type, should be std::string.\n"));
    // An interpolated name the node lacks is skipped silently.
    NodeCreateInfo silent;
    silent.floatParameters = {{"nothing", 1.0f}};
    LogCapture::errors.clear();
    EXPECT_TRUE(graph.setParameters(silent, 0, 1.0f, false));
    EXPECT_TRUE(LogCapture::errors.empty());
}

TEST_F(GraphTest, UpdateReportsActivationChangesAndPointerFailures)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node", {0})};
    records[1].active = false;
    records[1].outputValues = {"level"};
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.connectValues(records));
    ASSERT_TRUE(graph.compile(records));
    auto* a = static_cast<TestNode*>(graph.entries[0].node.get());
    auto* b = static_cast<TestNode*>(graph.entries[1].node.get());
    EXPECT_EQ(graph.update(records, 0.1, true), 0);
    EXPECT_EQ(a->prepared, 1);
    EXPECT_EQ(b->prepared, 0);
    EXPECT_EQ(b->updated, 1); // inactive nodes are updated too
    b->decideActive = true;
    EXPECT_EQ(graph.update(records, 0.1, true), 3);
    EXPECT_TRUE(records[1].active);
    a->behaviour.validPointers = false;
    EXPECT_EQ(graph.update(records, 0.1, true), 8);
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Node 0 fails pointer validation. Make sure all pointers have values.\n"));
}

TEST_F(GraphTest, RenderStopsAtAnErrorAndDumpsTargets)
{
    manager.registerFactory("color-pass-through", &plain);
    Graph graph(&manager, &services);
    std::vector<NodeCreateInfo> records = {record("a", "test-node"), record("b", "test-node", {0}),
                                           record("c", "test-node", {1})};
    records[2].textureInputs.push_back(colorFrom(1));
    ASSERT_TRUE(graph.build(records, false, false));
    ASSERT_TRUE(graph.compile(records));
    graph.update(records, 0.0, true);
    float delay = 0;
    RenderErrorRecord error;
    graph.render(delay, "dump", error);
    EXPECT_FALSE(error.failed);
    EXPECT_NE(std::find(services.savedPngs.begin(), services.savedPngs.end(), "dump\\FG_Node_2_RGB.png"),
              services.savedPngs.end());
    EXPECT_NE(std::find(services.savedPngs.begin(), services.savedPngs.end(), "dump\\FG_Node_2_ALPHA.png"),
              services.savedPngs.end());

    TestNode::renderLog.clear();
    static_cast<TestNode*>(graph.entries[1].node.get())->raiseError = true;
    graph.render(delay, "", error);
    EXPECT_TRUE(error.failed);
    EXPECT_EQ(TestNode::renderLog.size(), 2u);
    EXPECT_TRUE(log.contains("(FilterGraph) Error: Breaking render-loop due to error detected after node executed.\n"));
    EXPECT_EQ(services.multipliers.back(), 1);
}

} // namespace
