#include "Compositing/DefaultFilterStackGraph.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace {

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

TEST(DefaultFilterStackGraph, OneCompositeGetsItsNodeAndTheChain)
{
    const std::string text = Compositing::defaultFilterStackGraph(4, {9, 2});
    // The head keeps its order: command, id, simulation mark, nodes.
    EXPECT_EQ(text.rfind(R"({"command":"createFilterGraph","filter-graph":4,"FilterStackSimulation":true,"graph":[)", 0),
              0u);
    const Json::Value graph = parse(text)["graph"];
    ASSERT_EQ(Compositing::defaultFilterStackChainLength(), 41u);
    ASSERT_EQ(graph.size(), 42u);
    EXPECT_EQ(graph[0]["type"].asString(), "kterra-composite");
    EXPECT_EQ(graph[0]["composite"].asInt(), 4);
    EXPECT_TRUE(graph[0]["start"].asBool());
    const Json::Value& outputs = graph[0]["output"][0]["values"];
    ASSERT_EQ(outputs.size(), 32u);
    EXPECT_EQ(outputs[0].asString(), "filter-stack-simulation-atmospheric-scattering");
    EXPECT_EQ(outputs[13].asString(), "anti-aliasing-quality");
    EXPECT_EQ(outputs[30].asString(), "filter-stack-simulation-view-shed");
    // The video node's occluder is not a must-output value of the node: the
    // chain reaches it only through this list.
    EXPECT_EQ(outputs[31].asString(), "occluder-depth-texture");

    // Every chain node is off but the two that carry no flag and the last.
    for (Json::ArrayIndex i = 1; i < graph.size(); ++i) {
        const Json::Value& node = graph[i];
        const std::string type = node["type"].asString();
        if (type == "clear-composite" || type == "render-composite")
            EXPECT_FALSE(node.isMember("active")) << type;
        else if (type == "color-to-default")
            EXPECT_TRUE(node["active"].asBool()) << type;
        else
            EXPECT_FALSE(node["active"].asBool()) << type;
    }
    EXPECT_EQ(graph[1]["type"].asString(), "jitter-projection");
    EXPECT_EQ(graph[41]["type"].asString(), "color-to-default");
    // The splat result reads its parent and grandparent.
    const Json::Value& splat = graph[8];
    ASSERT_EQ(splat["type"].asString(), "pointcloud-splat-result");
    ASSERT_EQ(splat["input"].size(), 3u);
    EXPECT_EQ(splat["input"][2]["source"].asString(), "grandparent");
    const Json::Value& depth = graph[6];
    ASSERT_EQ(depth["type"].asString(), "render-composite-depth");
    EXPECT_EQ(depth["render-reason"].asString(), "POINTCLOUDFILTER");
    EXPECT_TRUE(depth["filter-stack-simulation"].asBool());
    EXPECT_FALSE(graph[4].isMember("filter-stack-simulation"));
    EXPECT_TRUE(graph[39]["evaluate-active"].asBool());
}

TEST(DefaultFilterStackGraph, AllCompositesInAscendingOrder)
{
    const Json::Value command = parse(Compositing::defaultFilterStackGraph(-1, {7, 2}));
    EXPECT_EQ(command["filter-graph"].asInt(), -1);
    const Json::Value& graph = command["graph"];
    ASSERT_EQ(graph.size(), 84u);
    EXPECT_EQ(graph[0]["composite"].asInt(), 2);
    EXPECT_TRUE(graph[0]["start"].asBool());
    EXPECT_EQ(graph[42]["type"].asString(), "kterra-composite");
    EXPECT_EQ(graph[42]["composite"].asInt(), 7);
    EXPECT_FALSE(graph[42]["start"].asBool());
    EXPECT_EQ(graph[83]["type"].asString(), "color-to-default");
}

} // namespace
