#include "FilterGraph/GraphDescription.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <sstream>

using namespace Tarv::FilterGraph;
using namespace FilterGraphTesting;

namespace {

class GraphDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FilterGraphNodeCapabilities values = testCapabilities();
        values.mustInputValues = {"camera"};
        values.mustOutputValues = {"camera"};
        values.vec4FloatParameters = {"tint"};
        values.vec3FloatArrayParameters = {"points"};
        values.rgbaArrayParameters = {"colors"};
        values.intSetParameters = {"ids"};
        values.intParameters.insert("composite");
        values.floatParameters.insert("count"); // int wins over float
        valueNode.caps = values;
        manager.registerFactory("test-node", &plain);
        manager.registerFactory("test-reader", &reader);
        manager.registerFactory("test-values", &valueNode);
    }

    GraphDescription read(const std::string& text) { return readGraphDescriptionText(text, manager); }

    FilterGraphManager manager;
    TestFactory plain{TestNodeBehaviour(), testCapabilities()};
    TestFactory reader{TestNodeBehaviour(), testCapabilities(true, true)};
    TestFactory valueNode{TestNodeBehaviour(), FilterGraphNodeCapabilities()};
};

struct BadCase {
    const char* json;
    const char* message;
};

TEST_F(GraphDescriptionTest, FaultyDescriptionsYieldNoRecordsAndTheirMessage)
{
    const BadCase cases[] = {
        {R"({"graph": []})", "(FilterGraph) Error: Missing \"filter-graph\" specifier for the graph.\n"},
        {R"({"filter-graph": "1"})", "(FilterGraph) Error: The \"filter-graph\" specifier for the graph must be an int.\n"},
        {R"({"filter-graph": 1, "active": 1})", "(FilterGraph) Error: The \"active\" specifier for the graph must be a bool.\n"},
        {R"({"filter-graph": 1, "canvas": 3})", "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array.\n"},
        {R"({"filter-graph": 1, "canvas": [1,2,3]})",
         "(FilterGraph) Error: The \"canvas\" specifier for the graph must be an array of 4.\n"},
        {R"({"filter-graph": 1, "graph": [{"name": "a", "type": "test-node"}, {"name": "a", "type": "test-node"}]})",
         "(FilterGraph) Error: Node \"name\" 'a' is already used when parsing graph 1 node number 2.\n"},
        {R"({"filter-graph": 2, "graph": [{"name": "a", "type": "test-node", "active": "yes"}]})",
         "(FilterGraph) Error: The \"active\" specifier for graph 2 node \"a\" must be a boolean.\n"},
        {R"({"filter-graph": 2, "graph": [{"name": "a", "type": "test-node", "start": 0}]})",
         "(FilterGraph) Error: The \"start\" specifier for graph 2 node \"a\" must be a boolean.\n"},
        {R"({"filter-graph": 2, "graph": [{"name": "a"}]})",
         "(FilterGraph) Error: The \"type\" specifier for graph 2 node \"a\" is missing.\n"},
        {R"({"filter-graph": 2, "graph": [{"name": "a", "type": 5}]})",
         "(FilterGraph) Error: The \"type\" specifier for graph 2 node \"a\" must be a string.\n"},
        {R"({"filter-graph": 2, "graph": [{"name": "a", "type": "nope"}]})",
         "(FilterGraph) Error: Failed to get capabilities for node-type 'nope' in graph 2 node \"a\".\n"},
        {R"({"filter-graph": 3, "graph": [{"name": "a", "type": "test-node", "input": [{"source": "parent"}]}]})",
         "(FilterGraph) Error: The \"source\" 'parent' is not yet defined in graph 3 node \"a\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-node", "input": [{"source": "grandparent"}]}]})",
         "(FilterGraph) Error: The \"source\" 'grandparent' is not yet defined in graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-node", "input": [{"source": "zz"}]}]})",
         "(FilterGraph) Error: The \"source\" 'zz' is not yet defined in graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-node", "input": [{"source": 1}]}]})",
         "(FilterGraph) Error: The \"source\" specifier for graph 3 node \"Anonymous1\" must be a string.\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-reader", "input": [{"textures": 1}]}]})",
         "(FilterGraph) Error: None-array value found when parsing \"textures\" input for graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-reader", "input": [{"color": 1}]}]})",
         "(FilterGraph) Error: None-string value found when parsing \"color\" input for graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-reader", "input": [{"depth": "Z"}]}]})",
         "(FilterGraph) Error: Unknown depth type 'Z' found when parsing graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-node", "input": [{"values": "x"}]}]})",
         "(FilterGraph) Error: \"values\" must be a string-array in graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node"}, {"type": "test-node", "input": [{"values": [1]}]}]})",
         "(FilterGraph) Error: None-string value found when parsing \"values\" input for graph 3 node \"Anonymous1\".\n"},
        {R"({"filter-graph": 3, "graph": [{"type": "test-node", "input": [{"values": ["camera"]}]}]})",
         "(FilterGraph) Error: Parent index -1 is out of range when parsing input from graph 3 node \"Anonymous0\".\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-node", "bogus": 1}]})",
         "(FilterGraph) Error: Did not find key: 'bogus' in graph 4 node \"Anonymous0\"\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-node", "weights": 1}]})",
         "(FilterGraph) Error: Key: 'weights' is not an array in graph 4 node \"Anonymous0\"!\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-node", "matrix": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]}]})",
         "(FilterGraph) Error: Key: 'matrix' has wrong array size 15, but we expect 16, in graph 4 node \"Anonymous0\"!\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-values", "tint": [1,2,3]}]})",
         "(FilterGraph) Error: Key: 'tint' has wrong array size 3, but we expect 4, in graph 4 node \"Anonymous0\"!\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-values", "points": [1,2,3,4]}]})",
         "(FilterGraph) Error: Key: 'points' has wrong array size 4, size not dividable by 3, in graph 4 node \"Anonymous0\"!\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-node", "count": "3"}]})",
         "(FilterGraph) Error: Key: 'count' has a value of the wrong type in graph 4 node \"Anonymous0\"!\n"},
        {R"({"filter-graph": 4, "graph": [{"type": "test-node", "count": 1e300}]})",
         "(FilterGraph) Error: Key: 'count' has a value of the wrong type in graph 4 node \"Anonymous0\"!\n"},
        {R"({"filter-graph": 4, "graph": [7]})", "(FilterGraph) Error: Node number 1 in graph 4 is not an object.\n"},
        {R"([1])", "(FilterGraph) Error: The graph description must be an object.\n"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.json);
        const GraphDescription d = read(c.json);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.records.empty());
        ASSERT_FALSE(d.messages.empty());
        EXPECT_EQ(d.messages.front(), c.message);
    }
    const GraphDescription broken = read("{\"filter-graph\": ");
    EXPECT_FALSE(broken.ok);
    ASSERT_EQ(broken.messages.size(), 1u);
    EXPECT_EQ(broken.messages[0].rfind("(FilterGraph) Error: The graph description is not valid JSON", 0), 0u);
}

TEST_F(GraphDescriptionTest, OnePassReportsEveryErrorAndSkipsLaterParameters)
{
    const GraphDescription d = read(R"({"filter-graph": 1, "graph": [
        {"name": "a", "type": "nope"}, {"name": "b", "type": "test-node", "bogus": 1}, {"name": "a", "type": "test-node"}]})");
    EXPECT_FALSE(d.ok);
    ASSERT_EQ(d.messages.size(), 2u); // no parameter message after the first error
    EXPECT_EQ(d.messages[1], "(FilterGraph) Error: Node \"name\" 'a' is already used when parsing graph 1 node number 3.\n");
}

TEST_F(GraphDescriptionTest, NodesGetNamesParentsInputsAndValueLinks)
{
    const GraphDescription d = read(R"({"filter-graph": 5, "active": false, "canvas": [1, 2, 300, 200], "graph": [
        {"type": "test-node"},
        {"type": "test-values"},
        {"name": "r", "type": "test-reader", "input": [{"color": "DEPTHRGBA"}]},
        {"name": "s", "type": "test-reader", "start": true, "input": [{"source": "Anonymous0", "textures": ["COLOR", "COLOR", "DEPTH"]}]},
        {"name": "t", "type": "test-values", "output": [{"values": ["extra", 3]}]}
    ]})");
    ASSERT_TRUE(d.ok) << (d.messages.empty() ? "" : d.messages[0]);
    EXPECT_EQ(d.graphId, 5);
    EXPECT_FALSE(d.active);
    EXPECT_EQ(d.canvas, (std::vector<int>{1, 2, 300, 200}));
    ASSERT_EQ(d.records.size(), 5u);
    EXPECT_EQ(d.records[0].name, "Anonymous0");
    EXPECT_EQ(d.records[1].name, "Anonymous1");
    EXPECT_TRUE(d.records[0].parents.empty());
    EXPECT_EQ(d.records[1].parents, (std::set<int>{0}));
    // Without "input": links for the type's must-input values from the node before.
    EXPECT_EQ(d.records[1].valueLinks, (std::vector<std::pair<int, std::string>>{{0, "camera"}}));
    EXPECT_EQ(d.records[1].outputValues, (std::set<std::string>{"camera"}));
    // "color" takes the COLOR request with its format; the mandatory DEPTH comes from the node before.
    const auto& r = d.records[2].textureInputs;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].request.kind, "COLOR");
    EXPECT_EQ(r[0].request.format, "DEPTHRGBA");
    EXPECT_EQ(r[0].sourceIndex, 1);
    EXPECT_EQ(r[1].request.kind, "DEPTH");
    EXPECT_EQ(r[1].request.format, "DEPTH");
    // A start node follows exactly the sources it names; COLOR named twice takes the one request once.
    EXPECT_EQ(d.records[3].parents, (std::set<int>{0}));
    ASSERT_EQ(d.records[3].textureInputs.size(), 2u);
    EXPECT_EQ(d.records[3].textureInputs[0].sourceIndex, 0);
    EXPECT_EQ(d.records[4].outputValues, (std::set<std::string>{"camera", "extra"}));
}

TEST_F(GraphDescriptionTest, MissingMandatoryTextureComesFromTheNodeBefore)
{
    const GraphDescription d = read(R"({"filter-graph": 1, "graph": [{"type": "test-node"}, {"type": "test-reader"}]})");
    ASSERT_TRUE(d.ok);
    const auto& inputs = d.records[1].textureInputs;
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].request.format, "RGBA");
    EXPECT_EQ(inputs[0].sourceIndex, 0);
    EXPECT_EQ(inputs[1].request.format, "DEPTH");
}

TEST_F(GraphDescriptionTest, ParametersAreTypedInKeyOrder)
{
    const GraphDescription d = read(R"({"filter-graph": 1, "graph": [{"type": "test-values",
        "level": 0.5, "count": 3.9, "composite": 2, "ids": [3, 1, 3], "colors": [1,2,3,4,5,6,7,8],
        "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 4,5,6,1], "label": "x", "flag": true, "amount": 2.5,
        "weights": [1, 2], "factors": [3]}]})");
    ASSERT_TRUE(d.ok) << (d.messages.empty() ? "" : d.messages[0]);
    const NodeCreateInfo& r = d.records[0];
    // "composite" sorts before "count": members are read in ascending key order.
    ASSERT_EQ(r.intParameters.size(), 2u);
    EXPECT_EQ(r.intParameters[0], (std::pair<std::string, int>{"composite", 2}));
    EXPECT_EQ(r.intParameters[1], (std::pair<std::string, int>{"count", 3}));
    EXPECT_EQ(d.composites, (std::set<int>{2}));
    EXPECT_EQ(r.intSetParameters[0].second, (std::set<int>{1, 3}));
    ASSERT_EQ(r.vec4FloatArrayParameters[0].second.size(), 2u);
    EXPECT_EQ(r.vec4FloatArrayParameters[0].second[1], Vec4<float>(5, 6, 7, 8));
    EXPECT_EQ(r.mat44DoubleParameters[0].second[12], 4.0);
    EXPECT_EQ(r.floatParameters[0].second, 0.5f);
    EXPECT_EQ(r.doubleParameters[0].second, 2.5);
    EXPECT_EQ(r.boolParameters[0].second, true);
    EXPECT_EQ(r.stringParameters[0].second, "x");
    EXPECT_EQ(r.floatArrayParameters[0].second, (std::vector<float>{1, 2}));
    EXPECT_EQ(r.doubleArrayParameters[0].second, (std::vector<double>{3}));
}

TEST_F(GraphDescriptionTest, ReadNodeJsonKeepsGoodKeysAfterABadOne)
{
    Json::Value node;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(R"({"count": -3.9, "matrix": [1], "level": 2})");
    ASSERT_TRUE(Json::parseFromStream(builder, text, &node, &errors));
    NodeCreateInfo out;
    bool any = false;
    std::set<int> composites;
    std::vector<std::string> messages;
    EXPECT_FALSE(readNodeJson(node, testCapabilities(), any, out, "ctx", composites, &messages));
    EXPECT_TRUE(any);
    EXPECT_EQ(out.intParameters[0].second, -3);
    EXPECT_EQ(out.floatParameters[0].second, 2.0f);
    EXPECT_TRUE(out.mat44DoubleParameters.empty());
    ASSERT_EQ(messages.size(), 1u);
}

} // namespace
