#include "Scene/SceneGraphLayer.h"

#include "NavigationTest/InputLayerTesting.h"
#include "Utils/CommaLocale.h"

#include <json/reader.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using NavigationTesting::parse;

class SceneGraphTest : public NavigationTesting::InputLayerTest<Scene::SceneGraphLayer> {
protected:
    std::string error(const std::string& name, const std::string& params)
    {
        Json::Value reply;
        EXPECT_FALSE(command(name, params, &reply)) << name << " " << params;
        return reply.toStyledString();
    }
    std::vector<Json::Value> sent() const
    {
        std::vector<Json::Value> out;
        for (const std::string& text : layer->collectCommands())
            out.push_back(parse(text));
        return out;
    }
    std::vector<double> matrix(const std::string& name, int id)
    {
        const Json::Value m = answer(name, "{\"sceneid\": " + std::to_string(id) + "}")["matrix"];
        std::vector<double> out;
        for (const Json::Value& v : m)
            out.push_back(v.asDouble());
        return out;
    }
    static std::string translation(double x, double y, double z)
    {
        char text[200];
        std::snprintf(text, sizeof text, "[1,0,0,0, 0,1,0,0, 0,0,1,0, %.17g,%.17g,%.17g,1]", x, y, z);
        return text;
    }
};

TEST_F(SceneGraphTest, RefusalsLeaveTheTreeAsItWas)
{
    struct Case {
        const char* command;
        const char* params;
        const char* message;
    } cases[] = {
        {"getMatrix", R"({"sceneid": 4})", "<SceneGraphLayer> Node 4 not found."},
        {"addObject", R"({"sceneid": -1, "layerid": 2})", "<SceneGraphLayer> Root node already added!"},
        {"addObject", R"({"sceneid": 1, "parentid": 9, "layerid": 2})", "<SceneGraphLayer> No parent with id 9"},
        {"addObject", R"({"sceneid": 1})", "layerid"},
        {"removeObject", R"({"sceneid": -1})", "<SceneGraphLayer> Can't remove Root"},
        {"removeObject", R"({"sceneid": 3})", "<SceneGraphLayer> Node 3 not found\""},
        {"setLocalMatrix", R"({"sceneid": -1, "matrix": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]})",
         "<SceneGraphLayer> Can't set root matrix!"},
        {"setMatrix", R"({"sceneid": 8, "matrix": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]})",
         "<SceneGraphLayer> Node 8 not found."},
        {"setState", R"({"sceneid": 5, "key": "k", "value": 1})", "<SceneGraphLayer> sceneId 5 not found"},
    };
    for (const Case& c : cases)
        EXPECT_NE(error(c.command, c.params).find(c.message), std::string::npos) << c.command << " " << c.params;
    // The top node answers no matrix, without a message.
    EXPECT_FALSE(command("getLocalMatrix", R"({"sceneid": -1})"));

    ASSERT_TRUE(command("addObject", R"({"sceneid": 1, "layerid": 2, "objectid": 3})"));
    // A short matrix would place the object with made-up entries; a node may
    // not name itself as its parent (it would be freed under the new node).
    EXPECT_NE(error("setLocalMatrix", R"({"sceneid": 1, "matrix": [1, 2, 3]})").find("16 finite numbers"),
              std::string::npos);
    EXPECT_NE(error("addObject", R"({"sceneid": 1, "parentid": 1, "layerid": 2})").find("its own parent"),
              std::string::npos);
    // A failing identity read does not detach the node it would replace.
    EXPECT_FALSE(command("addObject", R"({"sceneid": 1, "layerid": "two"})"));
    ASSERT_NE(layer->node(1), nullptr);
    EXPECT_EQ(layer->node(1)->objectId, 3);
    EXPECT_EQ(layer->top().children.size(), 1u);
    EXPECT_TRUE(layer->collectCommands().empty());
}

TEST_F(SceneGraphTest, MatrixChangesReachTheSubtreeInAttachmentOrder)
{
    ASSERT_TRUE(command("addObject", R"({"sceneid": 1, "layerid": 5, "objectid": 10})"));
    ASSERT_TRUE(command("addObject", R"({"sceneid": 2, "parentid": 1, "layerid": 5, "objectid": 20})"));
    ASSERT_TRUE(command("addObject", R"({"sceneid": 3, "parentid": 1, "layer": 6, "object": 30})"));
    EXPECT_EQ(layer->node(3)->layerId, 6);
    EXPECT_EQ(layer->node(3)->objectId, 30);
    EXPECT_TRUE(sent().empty());  // new nodes send nothing until they change

    ASSERT_TRUE(command("setLocalMatrix", "{\"sceneid\": 1, \"matrix\": " + translation(1, 2, 3) + "}"));
    std::vector<Json::Value> commands = sent();
    ASSERT_EQ(commands.size(), 3u);
    const int ids[] = {10, 20, 30};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i]["command"].asString(), "setMatrix");
        EXPECT_EQ(commands[i]["composite"].asInt(), kComposite);
        EXPECT_EQ(commands[i]["id"].asInt(), ids[i]);
        EXPECT_TRUE(commands[i]["absolute"].asBool());
        EXPECT_TRUE(commands[i]["execute-on-hidden"].asBool());
        EXPECT_EQ(commands[i]["matrix"][12].asDouble(), 1);
        EXPECT_EQ(commands[i]["matrix"][14].asDouble(), 3);
    }
    EXPECT_EQ(commands[2]["layer"].asInt(), 6);
    frame();
    EXPECT_TRUE(sent().empty());

    // World matrices: setMatrix under translated parents lands exactly.
    ASSERT_TRUE(command("setLocalMatrix", "{\"sceneid\": 2, \"matrix\": " + translation(0, 10, 0) + "}"));
    ASSERT_TRUE(command("addObject", R"({"sceneid": 4, "parentid": 2, "layerid": 5, "objectid": 40})"));
    ASSERT_TRUE(command("setMatrix", "{\"sceneid\": 4, \"matrix\": " + translation(7, 7, 7) + "}"));
    const std::vector<double> world = matrix("getMatrix", 4), local = matrix("getLocalMatrix", 4);
    EXPECT_EQ(world[12], 7);
    EXPECT_EQ(world[13], 7);
    EXPECT_EQ(local[12], 6);
    EXPECT_EQ(local[13], -5);
    EXPECT_EQ(local[14], 4);
    // Single precision for the local form: 0.1 keeps its float rounding.
    ASSERT_TRUE(command("setLocalMatrix", "{\"sceneid\": 3, \"matrix\": " + translation(0.1, 0, 0) + "}"));
    EXPECT_EQ(matrix("getLocalMatrix", 3)[12], static_cast<double>(0.1f));
    // Six decimals on the wire.
    ASSERT_TRUE(command("setLocalMatrix", "{\"sceneid\": 3, \"matrix\": " + translation(0.0000004, 0, 0) + "}"));
    const std::vector<std::string> texts = layer->collectCommands();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().find("0.000000,"), std::string::npos) << texts.back();
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// setMatrix commands sent on are JSON still, their numbers with a full stop.
TEST_F(SceneGraphTest, MatrixCommandsKeepTheirFullStopUnderACommaLocale)
{
    ASSERT_TRUE(command("addObject", R"({"sceneid": 1, "layerid": 5, "objectid": 10})"));
    const std::string params = "{\"sceneid\": 1, \"matrix\": " + translation(1.5, -2.25, 1234.125) + "}";
    std::vector<std::string> texts;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        ASSERT_TRUE(command("setLocalMatrix", params));
        texts = layer->collectCommands();
    }
    ASSERT_EQ(texts.size(), 1u);
    Json::Value sentCommand;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(texts[0].data(), texts[0].data() + texts[0].size(), &sentCommand, &errors))
        << errors << texts[0];
    ASSERT_EQ(sentCommand["matrix"].size(), 16u) << texts[0];
    EXPECT_EQ(sentCommand["matrix"][0].asDouble(), 1);
    EXPECT_EQ(sentCommand["matrix"][12].asDouble(), 1.5);
    EXPECT_EQ(sentCommand["matrix"][13].asDouble(), -2.25);
    EXPECT_EQ(sentCommand["matrix"][14].asDouble(), 1234.125);
    EXPECT_NE(texts[0].find("1.500000, -2.250000, 1234.125000, 1.000000\n]}"), std::string::npos) << texts[0];
}

TEST_F(SceneGraphTest, StatesPropagateAndCarryTheObjectKeys)
{
    ASSERT_TRUE(command("addObject", R"({"sceneid": 1, "layerid": 5, "objectid": 10})"));
    ASSERT_TRUE(command("addObject", R"({"sceneid": 2, "parentid": 1, "layerid": 5, "objectid": 20})"));
    ASSERT_TRUE(command("setState", R"({"sceneid": 1, "key": "setModelVisible", "value": {"visible": false, "id": 99}, "propagate": false})"));
    std::vector<Json::Value> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["command"].asString(), "setModelVisible");
    EXPECT_EQ(commands[0]["id"].asInt(), 10);  // the node's object, not the value's member
    EXPECT_FALSE(commands[0]["visible"].asBool());
    EXPECT_EQ(layer->top().flags, Scene::SceneGraphLayer::SceneNode::kChildStatesChanged);
    frame();

    ASSERT_TRUE(command("setState", R"({"sceneid": 1, "key": "a", "value": {"v": 1}})"));
    commands = sent();
    // Node 1 sends both its states in key order, then its child its one.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0]["command"].asString(), "a");
    EXPECT_EQ(commands[1]["command"].asString(), "setModelVisible");
    EXPECT_EQ(commands[2]["command"].asString(), "a");
    EXPECT_EQ(commands[2]["id"].asInt(), 20);
    frame();

    // addState reaches the top node too (layer 0, id 0); text that is no JSON
    // object sends an empty command object, an array is not sent at all.
    ASSERT_TRUE(command("addState", R"({"key": "b", "value": "not json"})"));
    ASSERT_TRUE(command("addState", R"({"key": "c", "value": "[1, 2]"})"));
    commands = sent();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0]["command"].asString(), "b");
    EXPECT_EQ(commands[0]["layer"].asInt(), 0);
    EXPECT_EQ(commands[0]["id"].asInt(), 0);
    for (const Json::Value& c : commands)
        EXPECT_NE(c["command"].asString(), "c");
    // A child added later inherits its parent's states.
    ASSERT_TRUE(command("addObject", R"({"sceneid": 3, "parentid": 2, "layerid": 5, "objectid": 30})"));
    EXPECT_EQ(layer->node(3)->states.size(), 3u);
}

TEST_F(SceneGraphTest, RemovedAndReplacedNodesHandTheirChildrenUp)
{
    ASSERT_TRUE(command("addObject", R"({"sceneid": 1, "layerid": 5})"));
    ASSERT_TRUE(command("addObject", R"({"sceneid": 2, "parentid": 1, "layerid": 5})"));
    ASSERT_TRUE(command("addObject", R"({"sceneid": 3, "parentid": 2, "layerid": 5})"));
    ASSERT_TRUE(command("setLocalMatrix", "{\"sceneid\": 2, \"matrix\": " + translation(0, 4, 0) + "}"));
    ASSERT_TRUE(command("setLocalMatrix", "{\"sceneid\": 3, \"matrix\": " + translation(1, 0, 0) + "}"));
    ASSERT_TRUE(command("removeObject", R"({"sceneid": 2})"));
    ASSERT_EQ(layer->node(2), nullptr);
    ASSERT_NE(layer->node(3), nullptr);
    EXPECT_EQ(layer->node(3)->parent, layer->node(1));
    EXPECT_EQ(matrix("getMatrix", 3)[13], 4);  // keeps its place in the world
    // Replacing node 1 under the top: its child moves up, the new node is bare.
    ASSERT_TRUE(command("addObject", R"({"sceneid": 1, "layerid": 7})"));
    EXPECT_TRUE(layer->node(1)->children.empty());
    EXPECT_EQ(layer->node(3)->parent, &layer->top());
    EXPECT_EQ(layer->top().children.size(), 2u);
}

} // namespace
