#include "Compositing/FilterGraphCommands.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Compositing/CompositeManager.h"
#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/ManagerGraphRunner.h"
#include "RenderNodes/CompositeNode.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using namespace SdkTesting;
using FilterGraphTesting::TestFactory;
using FilterGraphTesting::testCapabilities;
using Tarv::FilterGraph::FilterGraphManager;
using Tarv::FilterGraph::NodeCreateInfo;

// A real manager behind the fake render context, with small node types of
// the tests' own.
class FilterGraphCommandTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        context = makeContext();
        ASSERT_NE(context, -1);
        auto sim = testCapabilities();
        sim.intParameters.insert("filter-stack-simulation-blur");
        sim.intParameters.insert("composite");
        sim.mustInputValues = {"filter-stack-simulation-dof", "jitter"};
        sim.roles = {"post"};
        sim.parameterHelpTexts = {{"count", "how many"}};
        sim.pickLists = {{"label", {"b", "a"}}};
        sim.rigidArraySizes = {{"weights", 3}};
        factories.emplace_back(new TestFactory({}, testCapabilities()));
        factories.emplace_back(new TestFactory({}, testCapabilities()));
        factories.emplace_back(new TestFactory({}, testCapabilities(true)));
        factories.emplace_back(new TestFactory({}, sim));
        // Every graph carries a debugger node; its type comes from the render
        // nodes, which these tests stand in for.
        manager->registerFactory("graph-debug", factories[0].get());
        manager->registerFactory("test-node", factories[1].get());
        manager->registerFactory("test-color", factories[2].get());
        manager->registerFactory("test-sim", factories[3].get());
        madeContexts().back()->runner = &runner;
        Tarv::kTerra::getInstance().setFilterGraphRenderInterface(&services);
        Tarv::kTerra::getInstance().filterStackSimulation = false;
        log.clear();
    }

    void TearDown() override
    {
        manager->destroyAllGraphs();
        EngineTest::TearDown();
        Tarv::kTerra::getInstance().setFilterGraphRenderInterface(nullptr);
    }

    bool hasError(const std::string& text) const { return log.contains(Tarv::LogError, text); }

    std::string run(const std::string& command)
    {
        return reply(context, command);
    }

    bool nodeActive(int graph, const std::string& node)
    {
        NodeCreateInfo info;
        EXPECT_TRUE(manager->getNodeCreateInfo(graph, node, info)) << node;
        return info.active;
    }

    int context = -1;
    std::vector<std::unique_ptr<TestFactory>> factories;
    FilterGraphTesting::FakeRenderServices services;
    std::unique_ptr<FilterGraphManager> manager = std::make_unique<FilterGraphManager>();
    Tarv::ManagerGraphRunner runner{manager.get()};
};

const char* kTwoNodes = R"({"command": "createFilterGraph", "filter-graph": 3, "graph": [
    {"name": "first", "type": "test-node", "count": 4},
    {"name": "second", "type": "test-color"}]})";

TEST_F(FilterGraphCommandTest, CreateReplacesAndDestroys)
{
    EXPECT_EQ(run(kTwoNodes), R"({"created-filter-graph":3})");
    NodeCreateInfo info;
    ASSERT_TRUE(manager->getNodeCreateInfo(3, "second", info));
    EXPECT_EQ(info.type, "test-color");
    ASSERT_EQ(info.textureInputs.size(), 1u);
    EXPECT_EQ(info.textureInputs[0].sourceIndex, 0);
    EXPECT_EQ(info.textureInputs[0].request.format, "RGBA");

    // The same id again replaces the graph.
    EXPECT_EQ(run(R"({"command": "createFilterGraph", "filter-graph": 3, "active": false,
                      "canvas": [0, 0, 800, 600], "graph": [{"type": "test-node"}, {"type": "test-node"}]})"),
              R"({"created-filter-graph":3})");
    EXPECT_FALSE(manager->getNodeCreateInfo(3, "first", info));
    EXPECT_TRUE(manager->getNodeCreateInfo(3, "Anonymous0", info));
    EXPECT_TRUE(manager->getNodeCreateInfo(3, "Anonymous1", info));
    EXPECT_FALSE(manager->isGraphActive(3));
    int canvas[4];
    manager->getCanvas(canvas);
    EXPECT_EQ(std::vector<int>(canvas, canvas + 4), (std::vector<int>{0, 0, 800, 600}));

    // The handler appends one array; the entry's reply unwraps lone arrays.
    Json::Value ids;
    EXPECT_TRUE(Compositing::getFilterGraphs(&Tarv::kTerra::getInstance(), Json::Value(), ids));
    ASSERT_TRUE(ids.isArray() && ids.size() == 1u && ids[0].isArray());
    EXPECT_EQ(ids[0].size(), 1u);
    EXPECT_EQ(ids[0][0].asInt(), 3);
    EXPECT_EQ(run(R"({"command": "getFilterGraphs"})"), "[3]");
    EXPECT_EQ(run(R"({"command": "destroyFilterGraph", "filter-graph": 3})"), R"({"destroyed-filter-graph":3})");
    EXPECT_EQ(run(R"({"command": "getFilterGraphs"})"), "[]");
    // Nothing under the id: false, no reply key, no message.
    log.clear();
    std::string text;
    EXPECT_FALSE(EngineTest::run(context, R"({"command": "destroyFilterGraph", "filter-graph": 3})", text));
    EXPECT_EQ(canonical(text), "[]");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FilterGraphCommandTest, FaultyDescriptionsLogAndFail)
{
    struct Case {
        const char* command;
        const char* message;
    };
    const Case cases[] = {
        {R"({"command": "createFilterGraph", "graph": []})",
         "(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph."},
        {R"({"command": "createFilterGraph", "filter-graph": 1, "canvas": [0, 0, 800], "graph": [{"type": "test-node"}]})",
         "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array of 4."},
        {R"({"command": "createFilterGraph", "filter-graph": 1, "graph": [{"name": "a", "type": "test-node"},
             {"name": "a", "type": "test-node"}]})",
         "(FilterGraph) Error: Node \"name\" 'a' is already used when parsing graph 1 node number 2."},
        {R"({"command": "createFilterGraph", "filter-graph": 1, "graph": [{"type": "nothing-like-it"}]})",
         "(FilterGraph) Error: Failed to get capabilities for node-type 'nothing-like-it' in graph 1 node \"Anonymous0\"."},
        {R"({"command": "createFilterGraph", "filter-graph": 1, "graph": [{"type": "test-node"},
             {"type": "test-color", "input": [{"source": "grandparent", "textures": ["COLOR"]}]}]})",
         "(FilterGraph) Error: The \"source\" 'grandparent' is not yet defined in graph 1 node \"Anonymous1\"."},
    };
    for (const Case& c : cases) {
        log.clear();
        std::string text;
        EXPECT_FALSE(EngineTest::run(context, c.command, text)) << c.command;
        EXPECT_EQ(canonical(text), "[]") << c.command;
        EXPECT_TRUE(hasError(c.message)) << c.command;
        manager->destroyAllGraphs();
    }
}

TEST_F(FilterGraphCommandTest, LeavingAndReturningToSimulation)
{
    Tarv::kTerra::getInstance().filterStackSimulation = true;
    manager->filterStackSimulation = true;
    runner.filterStackSimulation = true;
    ASSERT_EQ(run(R"({"command": "createComposite", "composite": 5})"), R"({"created-composite":5})");
    EXPECT_EQ(run(R"({"command": "createFilterGraph", "filter-graph": 5, "FilterStackSimulation": true,
                      "graph": [{"type": "test-sim", "composite": 5}]})"),
              R"({"created-filter-graph":5})");
    std::set<int32_t> graphs;
    Compositing::CompositeManager::instance()->getGraphsForComposite(context, 5, graphs);
    EXPECT_EQ(graphs, std::set<int32_t>{5});
    EXPECT_TRUE(Tarv::kTerra::getInstance().filterStackSimulation);

    // The host's own graph ends the mode and removes the automatic graphs.
    EXPECT_EQ(run(kTwoNodes), R"({"created-filter-graph":3})");
    std::set<int> ids;
    manager->getGraphIds(ids);
    EXPECT_EQ(ids, std::set<int>{3});
    EXPECT_FALSE(Tarv::kTerra::getInstance().filterStackSimulation);
    EXPECT_FALSE(manager->filterStackSimulation);
    EXPECT_FALSE(runner.filterStackSimulation);
    graphs.clear();
    Compositing::CompositeManager::instance()->getGraphsForComposite(context, 5, graphs);
    EXPECT_TRUE(graphs.empty());

    EXPECT_EQ(run(R"({"command": "destroyFilterGraph", "filter-graph": -1})"), R"({"destroyed-filter-graph":-1})");
    EXPECT_FALSE(manager->hasGraphs());
    EXPECT_TRUE(Tarv::kTerra::getInstance().filterStackSimulation);
    EXPECT_TRUE(manager->filterStackSimulation);
    EXPECT_TRUE(runner.filterStackSimulation);
}

TEST_F(FilterGraphCommandTest, ActiveFlagAndCanvasUpdates)
{
    // An id without a graph still gets its flag.
    EXPECT_EQ(run(R"({"command": "updateFilterGraphActiveFlag", "filter-graph": 9, "active": false})"),
              R"({"modified-filter-graph":9})");
    EXPECT_FALSE(manager->isGraphActive(9));

    struct Case {
        const char* command;
        std::vector<const char*> messages;
    };
    const Case failures[] = {
        {R"({"command": "updateFilterGraphActiveFlag", "active": 1})",
         {"(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph when updating filter graph active flag.",
          "(FilterGraph) Error: The \"active\" specifier for the graph must be a bool when updating filter graph active flag."}},
        {R"({"command": "updateFilterGraphActiveFlag", "filter-graph": "9"})",
         {"(FilterGraph) Error: The \"filter-graph\" specifier for the graph must be an int when updating filter graph active flag.",
          "(FilterGraph) Error: Missing \"active\" specifier for the graph when updating filter graph active flag."}},
        {R"({"command": "updateFilterGraphCanvas", "filter-graph": 9, "canvas": [1, 2, 3]})",
         {"(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array of 4."}},
        {R"({"command": "updateFilterGraphCanvas", "canvas": {}})",
         {"(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph when updating filter graph canvas.",
          "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array."}},
    };
    EXPECT_EQ(run(R"({"command": "updateFilterGraphCanvas", "filter-graph": 9, "canvas": [1, 2, 30, 40]})"),
              R"({"modified-filter-graph":9})");
    for (const Case& c : failures) {
        log.clear();
        std::string text;
        EXPECT_FALSE(EngineTest::run(context, c.command, text)) << c.command;
        EXPECT_EQ(canonical(text), "[]") << c.command;
        for (const char* message : c.messages)
            EXPECT_TRUE(hasError(message)) << message;
    }
    int canvas[4];
    manager->getCanvas(canvas);
    EXPECT_EQ(std::vector<int>(canvas, canvas + 4), (std::vector<int>{1, 2, 30, 40}));
    // Without "canvas" the manager's default comes back.
    EXPECT_EQ(run(R"({"command": "updateFilterGraphCanvas", "filter-graph": 9})"), R"({"modified-filter-graph":9})");
    manager->getCanvas(canvas);
    EXPECT_EQ(std::vector<int>(canvas, canvas + 4), (std::vector<int>{0, 0, 1024, 768}));
}

TEST_F(FilterGraphCommandTest, NodeUpdatesAndToggles)
{
    ASSERT_EQ(run(kTwoNodes), R"({"created-filter-graph":3})");
    EXPECT_EQ(run(R"({"command": "updateFilterGraphNodes", "filter-graph": 3,
                      "graph": [{"name": "first", "active": false, "count": 9}]})"),
              R"({"modified-filter-graph":3})");
    EXPECT_FALSE(nodeActive(3, "first"));
    EXPECT_EQ(run(R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": []})"),
              R"({"modified-filter-graph":3})");

    // Toggle: true switches over, false only switches off.
    const char* toggleOn = R"({"command": "toggleFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "second", "active": true}]})";
    EXPECT_EQ(run(toggleOn), R"({"modified-filter-graph":3})");
    EXPECT_FALSE(nodeActive(3, "second"));
    EXPECT_EQ(run(toggleOn), R"({"modified-filter-graph":3})");
    EXPECT_TRUE(nodeActive(3, "second"));
    const char* toggleOff = R"({"command": "toggleFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "first", "active": false}]})";
    EXPECT_EQ(run(toggleOff), R"({"modified-filter-graph":3})");
    EXPECT_FALSE(nodeActive(3, "first"));

    struct Case {
        const char* command;
        const char* message;
    };
    const Case failures[] = {
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": [{"active": true}]})",
         "(FilterGraph) Error: Node \"name\" must be specified when updating filter graph 3 node."},
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "third"}]})",
         "(FilterGraph) Error: Unable to find node for modification when updating filter graph 3 node \"third\"."},
        {R"({"command": "toggleFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "first", "active": "yes"}]})",
         "(FilterGraph) Error: The \"active\" specifier must be a boolean when toggeling filter graph 3 node \"first\""},
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "first", "start": true},
             {"name": "second", "active": false}]})",
         "(FilterGraph) Error: The \"start\" specifier is not supported when updating filter graph 3 node \"first\""},
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "first", "type": "x"}]})",
         "(FilterGraph) Error: The \"type\" specifier is not supported when updating filter graph 3 node \"first\""},
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "first", "input": []}]})",
         "(FilterGraph) Error: The \"input\" specifier is not supported when updating filter graph 3 node \"first\""},
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3, "graph": [{"name": "first", "output": []}]})",
         "(FilterGraph) Error: The \"output\" specifier is not supported when updating filter graph 3 node \"first\""},
        {R"({"command": "updateFilterGraphNodes", "graph": []})",
         "(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph when updating filter graph nodes."},
        {R"({"command": "toggleFilterGraphNodes", "filter-graph": 1.5, "graph": []})",
         "(FilterGraph) Error: The \"filter-graph\" specifier for the graph must be an int when toggeling filter graph nodes."},
    };
    for (const Case& c : failures) {
        log.clear();
        std::string text;
        EXPECT_FALSE(EngineTest::run(context, c.command, text)) << c.command;
        EXPECT_EQ(canonical(text), "[]") << c.command;
        EXPECT_TRUE(hasError(c.message)) << c.message;
    }
    // The node after the refused one was left alone.
    EXPECT_TRUE(nodeActive(3, "second"));
}

// A node command that fails keeps what it changed in earlier nodes (and,
// after a parameter failure, still applies later nodes' active flags): the
// log names those nodes, and the nodes whose parameters were then not read.
TEST_F(FilterGraphCommandTest, FailedNodeCommandsNameTheChangesThatStay)
{
    ASSERT_EQ(run(kTwoNodes), R"({"created-filter-graph":3})");
    ASSERT_TRUE(nodeActive(3, "first"));
    struct Case {
        const char* command;
        std::vector<const char*> warnings;
        bool firstActive, secondActive;
    };
    const Case cases[] = {
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3,
             "graph": [{"name": "first", "active": false}, {"name": "third"}]})",
         {"(FilterGraph) Warning: The command failed, but the changes it made to node \"first\" stay when updating "
          "filter graph 3."},
         false, true},
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3,
             "graph": [{"name": "first", "active": true}, {"name": "second", "count": "many"},
                       {"name": "first", "count": 2}, {"name": "second", "active": false}]})",
         {"(FilterGraph) Warning: The command failed, but the changes it made to nodes \"first\", \"second\" stay "
          "when updating filter graph 3.",
          "(FilterGraph) Warning: The parameters of node \"first\" were not read after an earlier node failed when "
          "updating filter graph 3."},
         true, false},
        {R"({"command": "toggleFilterGraphNodes", "filter-graph": 3,
             "graph": [{"name": "second", "active": true}, {"name": "first", "start": true}]})",
         {"(FilterGraph) Warning: The command failed, but the changes it made to node \"second\" stay when toggeling "
          "filter graph 3."},
         true, true},
        // Nothing changed before the failure: no warning.
        {R"({"command": "updateFilterGraphNodes", "filter-graph": 3,
             "graph": [{"name": "first", "active": true}, {"name": "third"}]})",
         {}, true, true},
    };
    for (const Case& c : cases) {
        log.clear();
        std::string text;
        EXPECT_FALSE(EngineTest::run(context, c.command, text)) << c.command;
        EXPECT_EQ(canonical(text), "[]") << c.command;
        for (const char* warning : c.warnings)
            EXPECT_TRUE(log.contains(Tarv::LogWarning, warning)) << warning;
        if (c.warnings.empty())
            EXPECT_FALSE(log.contains(Tarv::LogWarning, "(FilterGraph) Warning")) << c.command;
        EXPECT_EQ(nodeActive(3, "first"), c.firstActive) << c.command;
        EXPECT_EQ(nodeActive(3, "second"), c.secondActive) << c.command;
    }
}

TEST_F(FilterGraphCommandTest, FactoryNamesAndCapabilities)
{
    // Ascending, with the framework's own types among them.
    Json::Value names;
    EXPECT_TRUE(Compositing::getFilterGraphNodeFactoryNames(&Tarv::kTerra::getInstance(), Json::Value(), names));
    ASSERT_TRUE(names.isArray());
    std::vector<std::string> list;
    for (const Json::Value& name : names)
        list.push_back(name.asString());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (const char* name : {"color-pass-through", "graph-debug", "test-color", "test-node", "test-sim"})
        EXPECT_NE(std::find(list.begin(), list.end(), name), list.end()) << name;
    EXPECT_EQ(run(R"({"command": "getFilterGraphNodeCapabilities", "type": "test-sim"})"),
              canonical(R"({"bool-parameters":["flag"],"double-array-parameters":["factors"],
                  "double-parameters":["amount"],"float-array-parameters":["weights"],"float-parameters":["level"],
                  "int-parameters":["composite","count"],"mat44-double-parameters":["matrix"],
                  "must-input-values":["jitter"],"node-help-text":"test node",
                  "parameter-help-text":[{"count":"how many"}],"pick-list":[{"label":["a","b"]}],
                  "rigid-array-size":[{"weights":3}],"roles":["post"],"string-parameters":["label"]})"));
    EXPECT_EQ(run(R"({"command": "getFilterGraphNodeCapabilities", "type": "test-color"})"),
              canonical(R"({"bool-parameters":["flag"],"double-array-parameters":["factors"],
                  "double-parameters":["amount"],"float-array-parameters":["weights"],"float-parameters":["level"],
                  "input-textures-caps":[{"caps":[],"mandatory":true,"texture-type":"COLOR"}],
                  "int-parameters":["count"],"mat44-double-parameters":["matrix"],"node-help-text":"test node",
                  "string-parameters":["label"]})"));
    struct Case {
        const char* command;
        const char* message;
    };
    const Case failures[] = {
        {R"({"command": "getFilterGraphNodeCapabilities"})",
         "(FilterGraph) Error: Missing \"type\" specifier when getting filter graph nodes capabilities."},
        {R"({"command": "getFilterGraphNodeCapabilities", "type": 4})",
         "(FilterGraph) Error: The \"type\" specifier must be a string when getting filter graph nodes capabilities."},
        {R"({"command": "getFilterGraphNodeCapabilities", "type": "none"})",
         "(FilterGraph) Error: Failed to get capabilities for node-type 'none' in when getting filter graph nodes capabilities."},
    };
    for (const Case& c : failures) {
        log.clear();
        std::string text;
        EXPECT_FALSE(EngineTest::run(context, c.command, text)) << c.command;
        EXPECT_TRUE(hasError(c.message)) << c.message;
    }
}

TEST_F(FilterGraphCommandTest, ContextWithoutManagerRefusesGraphCommands)
{
    madeContexts().back()->runner = nullptr;
    std::string text;
    EXPECT_FALSE(EngineTest::run(context, kTwoNodes, text));
    EXPECT_TRUE(hasError("(FilterGraph) Error: No filter graph manager in the current context for 'createFilterGraph'."));
}

} // namespace

namespace {

TEST_F(FilterGraphCommandTest, BuildsWithTheFrameworksOwnNodeTypes)
{
    // A manager as a render context gets it, with its own debugger node type.
    FilterGraphManager own;
    Tarv::ManagerGraphRunner ownRunner(&own);
    SdkTesting::madeContexts().back()->runner = &ownRunner;
    EXPECT_EQ(run(R"({"command": "createFilterGraph", "filter-graph": 2, "graph": [
                      {"type": "color-pass-through", "start": true},
                      {"type": "color-pass-through"}]})"),
              R"({"created-filter-graph":2})");
    std::set<int> ids;
    ownRunner.getGraphIds(ids);
    EXPECT_EQ(ids, std::set<int>{2});
    EXPECT_EQ(run(R"({"command": "destroyFilterGraph", "filter-graph": -1})"), R"({"destroyed-filter-graph":-1})");
    EXPECT_FALSE(ownRunner.hasGraphs());
    SdkTesting::madeContexts().back()->runner = &runner;
}

} // namespace

namespace {

TEST_F(FilterGraphCommandTest, SimulationRenderCreatesTheCompositesGraphOnce)
{
    Tarv::kTerra::getInstance().filterStackSimulation = true;
    ASSERT_EQ(run(R"({"command": "createComposite", "composite": 4})"), R"({"created-composite":4})");
    EXPECT_TRUE(runner.filterStackSimulation);
    Tarv::kTerra::render(context, 4);
    std::set<int> ids;
    manager->getGraphIds(ids);
    EXPECT_EQ(ids, std::set<int>{4});
    // The composite node type is the render nodes'; without it the id holds
    // the error graph, and the mode stays on.
    EXPECT_TRUE(hasError("(FilterGraph) Error: Failed to get capabilities for node-type 'kterra-composite' in graph 4 "
                         "node \"Anonymous0\"."));
    EXPECT_TRUE(Tarv::kTerra::getInstance().filterStackSimulation);
    log.clear();
    Tarv::kTerra::render(context, 4);
    EXPECT_FALSE(hasError("(FilterGraph) Error: Failed to get capabilities for node-type 'kterra-composite' in graph 4 "
                          "node \"Anonymous0\"."));
}

} // namespace

namespace {

// One line per record of a graph: what makes it the node it is and where
// its parents, values and textures come from.
std::vector<std::string> describeRecords(const FilterGraphManager& manager, int graphId)
{
    std::vector<std::string> lines;
    const std::vector<NodeCreateInfo>* records = manager.getDescription(graphId);
    if (!records)
        return lines;
    for (const NodeCreateInfo& r : *records) {
        std::string line = r.name + " " + r.type + (r.start ? " start" : "") + (r.active ? " on" : " off") + " id" +
                           std::to_string(r.nodeId) + " parents";
        for (int p : r.parents)
            line += " " + std::to_string(p);
        line += " values";
        for (const auto& link : r.valueLinks)
            line += " " + std::to_string(link.first) + ":" + link.second;
        line += " textures";
        for (const auto& input : r.textureInputs)
            line += " " + std::to_string(input.sourceIndex) + ":" + input.request.kind;
        lines.push_back(line);
    }
    return lines;
}

TEST_F(FilterGraphCommandTest, ANewCompositeExtendsTheGraphOfAllAsAFreshBuildWould)
{
    Render::FilterGraph::CompositeNodeFactory compositeType;
    manager->registerFactory("kterra-composite", &compositeType);
    Tarv::kTerra::getInstance().filterStackSimulation = true;
    auto composites = Compositing::CompositeManager::instance();
    auto registered = [&] {
        return composites->graphNodeComposites[context][-1];
    };
    for (int id : {2, 5})
        ASSERT_EQ(run(R"({"command": "createComposite", "composite": )" + std::to_string(id) + "}"),
                  R"({"created-composite":)" + std::to_string(id) + "}");
    Tarv::kTerra::render(context, -1);
    std::set<int> ids;
    manager->getGraphIds(ids);
    ASSERT_EQ(ids, std::set<int>{-1});
    const size_t twoComposites = describeRecords(*manager, -1).size();

    log.clear();
    ASSERT_EQ(run(R"({"command": "createComposite", "composite": 9})"), R"({"created-composite":9})");
    manager->getGraphIds(ids);
    ASSERT_EQ(ids, std::set<int>{-1}) << "the graph of all composites was dropped, not extended";
    const std::vector<std::string> grown = describeRecords(*manager, -1);
    const auto grownNodes = registered();
    const int grownRows = manager->getDebugOverlayState()->nodeCount;
    EXPECT_GT(grown.size(), twoComposites);
    EXPECT_FALSE(log.contains(Tarv::LogError, "(FilterGraph) Error"));

    // The same graph made in one go from the three composites.
    composites->unregisterGraph(context, -1);
    manager->destroyGraph(-1);
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(grown, describeRecords(*manager, -1));
    EXPECT_EQ(grownNodes, registered());
    EXPECT_EQ(grownRows, manager->getDebugOverlayState()->nodeCount) << "the debugger's rows";
    EXPECT_EQ(grownNodes.size(), 3u);

    // A composite that does not come last in id order has the graph made
    // again on the next frame of all composites.
    ASSERT_EQ(run(R"({"command": "createComposite", "composite": 4})"), R"({"created-composite":4})");
    manager->getGraphIds(ids);
    EXPECT_EQ(ids, std::set<int>{});
    Tarv::kTerra::render(context, -1);
    EXPECT_EQ(registered().size(), 4u);
    EXPECT_EQ(describeRecords(*manager, -1).size(), grown.size() + (grown.size() - twoComposites));
    manager->unregisterFactory("kterra-composite");
}

} // namespace
