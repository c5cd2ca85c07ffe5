#include "Viewshed/ViewshedLayer.h"

#include "LayerBase/Animation.h"
#include "NavigationTest/InputLayerTesting.h"

namespace {

class ViewshedTest : public NavigationTesting::InputLayerTest<Viewshed::ViewshedLayer> {};

TEST_F(ViewshedTest, CreateReadAndRefuse)
{
    EXPECT_FALSE(command("createViewshed", R"({"from": {"x": 1}})"));  // no type: refused, no id used
    Json::Value reply;
    ASSERT_TRUE(command("createViewshed", R"({"type": "dome", "enabled": true, "from": {"x": 1, "y": 2, "z": 3},
        "viewDistance": [10, 20], "color0": [1, 0, 0, 1], "lineOfSight": 5, "lineOfSightColorInterpolation": "Linear"})",
                        &reply));
    EXPECT_EQ(reply[0]["id"].asInt(), 1);
    ASSERT_TRUE(command("createViewshed", R"({"type": "directional", "to": {"x": 5}, "up": {"z": 2}, "fov": 45})", &reply));
    EXPECT_EQ(reply[0]["id"].asInt(), 2);
    EXPECT_FALSE(command("createPathViewshed", R"({"path": {}})"));
    ASSERT_TRUE(command("createPathViewshed", R"({"path": [{"type": "dome"}, {"from": {}}], "function": "median"})",
                        &reply));
    EXPECT_EQ(reply[0]["id"].asInt(), 3);
    ASSERT_EQ(layer->pathViewsheds.size(), 1u);
    EXPECT_EQ(layer->pathViewsheds.begin()->second.function, 0);
    EXPECT_EQ(layer->pathViewsheds.begin()->second.keyframes.size(), 1u);  // the untyped keyframe is skipped

    const Json::Value v = answer("getViewshed", R"({"id": 1})");
    EXPECT_EQ(v["type"].asString(), "dome");
    EXPECT_EQ(v["blending"].asString(), "default");
    EXPECT_EQ(v["lineOfSightColorInterpolation"].asString(), "floor");  // names are case-sensitive
    EXPECT_EQ(v["from"]["z"].asDouble(), 3);
    EXPECT_EQ(v["viewDistance"][1].asDouble(), 20);
    EXPECT_EQ(v["color0"]["x"].asDouble(), 1);
    EXPECT_FALSE(v.isMember("up"));
    const Json::Value d = answer("getViewshed", R"({"id": 2})");
    EXPECT_EQ(d["to"]["x"].asDouble(), 5);
    EXPECT_EQ(d["fov"].asDouble(), 45);
    EXPECT_FALSE(command("getViewshed", R"({"id": 3})"));  // a path is no viewshed
    EXPECT_FALSE(command("getViewshed", "{}"));
    EXPECT_FALSE(command("updateViewshed", R"({"id": 9})"));
    EXPECT_FALSE(command("updateViewshed", R"({"id": 1, "type": "cone"})"));
    EXPECT_EQ(layer->viewsheds.at(1).record.type, Viewshed::Dome);  // the live record stays

    // Tile queries: sizes are multiples of 32 from 64 to 2048.
    EXPECT_FALSE(command("queryViewshedTile", R"({"viewshed-id": 1, "width": 32})"));
    EXPECT_FALSE(command("queryViewshedTile", R"({"viewshed-id": 1, "height": 100})"));
    EXPECT_FALSE(command("queryViewshedTile", R"({"viewshed-id": 7})"));
    ASSERT_TRUE(command("queryViewshedTile", R"({"viewshed-id": 3, "width": 2048, "height": 64})"));
    EXPECT_TRUE(composite->viewshedFrame.query.pending);
    EXPECT_EQ(composite->viewshedFrame.query.width, 2048);
    EXPECT_EQ(composite->viewshedFrame.query.viewshedId, 3);

    // The frame gets the enabled viewsheds of a visible layer.
    frame();
    ASSERT_EQ(composite->viewshedFrame.active.size(), 1u);
    EXPECT_EQ(composite->viewshedFrame.active[0]->id, 1);
    ASSERT_TRUE(command("updateViewshed", R"({"id": 1, "enabled": false})"));
    frame();
    EXPECT_TRUE(composite->viewshedFrame.active.empty());
    ASSERT_EQ(composite->viewshedFrame.switchedOff.size(), 1u);
    EXPECT_EQ(composite->viewshedFrame.switchedOff[0], &layer->viewsheds.at(1).record);
    ASSERT_TRUE(command("destroyViewshed", R"({"id": 2})"));
    EXPECT_FALSE(command("destroyViewshed", R"({"id": 2})"));
    EXPECT_EQ(answer("getViewsheds").size(), 1u);
}

TEST_F(ViewshedTest, AnimatedUpdatesMoveTheFieldsAndStopWhenDestroyed)
{
    ASSERT_TRUE(command("createViewshed", R"({"type": "directional", "enabled": true, "fov": 10})"));
    ASSERT_TRUE(command("updateViewshed", R"({"id": 1, "duration": 1, "fov": 30, "color2": [0, 0, 1, 1],
                                             "from": {"x": 100}})"));
    Viewshed::ViewshedRecord& r = layer->viewsheds.at(1).record;
    EXPECT_EQ(r.changeMask, Viewshed::FovBit | (Viewshed::ColorBit << 2) | Viewshed::PositionBit);
    EXPECT_EQ(r.fov, 10);
    frame(0);    // the animations start
    frame(500);  // half way
    EXPECT_NEAR(r.fov, 20, 1e-9);
    EXPECT_NEAR(r.pos.x, 50, 1e-9);
    EXPECT_NEAR(r.color[2][2], 0.5f, 1e-6);
    frame(600);  // done: the last report clears the mask
    EXPECT_EQ(r.fov, 30);
    EXPECT_EQ(r.changeMask, 0u);

    // A short duration applies at once; destroying a viewshed in the middle
    // of an animation stops it before the record goes.
    ASSERT_TRUE(command("updateViewshed", R"({"id": 1, "duration": 0.1, "fov": 50})"));
    EXPECT_EQ(r.fov, 50);
    ASSERT_TRUE(command("updateViewshed", R"({"id": 1, "duration": 5, "fov": 90})"));
    frame(0);
    ASSERT_TRUE(command("destroyViewshed", R"({"id": 1})"));
    frame(100);  // no interpolator writes into the freed record
    EXPECT_TRUE(layer->viewsheds.empty());
}

// Past the largest int there is no id left: a creation is refused, with the
// kind named in the reply, rather than given an id that wraps round (and may
// be in use), and a path refused leaves no keyframes behind.
TEST_F(ViewshedTest, CreationsAreRefusedOnceTheIdsAreUsedUp)
{
    const std::string dome = R"({"type": "dome"})";
    const std::string twoKeyframes = R"({"path": [{"type": "dome"}, {"type": "dome"}]})";
    const std::string threeKeyframes = R"({"path": [{"type": "dome"}, {"type": "dome"}, {"type": "dome"}]})";
    layer->nextViewshedId = 2147483647;
    Json::Value reply;
    ASSERT_TRUE(command("createViewshed", dome, &reply));
    EXPECT_EQ(reply[0]["id"].asInt(), 2147483647);
    struct Case {
        const char* command;
        const std::string& params;
        const char* message;
    };
    const Case refused[] = {
        {"createViewshed", dome, "No viewshed id is left above the largest one used (2147483647) for a new viewshed"},
        {"createPathViewshed", twoKeyframes,
         "No viewshed id is left above the largest one used (2147483647) for a new path viewshed"},
    };
    for (const Case& c : refused) {
        reply = Json::Value();
        EXPECT_FALSE(command(c.command, c.params, &reply)) << c.command;
        EXPECT_NE(reply.toStyledString().find(c.message), std::string::npos) << reply.toStyledString();
    }
    EXPECT_EQ(layer->viewsheds.size(), 1u);
    EXPECT_TRUE(layer->pathKeyframes.empty());
    EXPECT_TRUE(layer->pathViewsheds.empty());

    // Two keyframe ids left: a path of three is refused whole, one of two takes them.
    layer->nextViewshedId = 5;
    layer->nextKeyframeId = 2147483646;
    reply = Json::Value();
    EXPECT_FALSE(command("createPathViewshed", threeKeyframes, &reply));
    EXPECT_NE(reply.toStyledString().find("Too few viewshed keyframe ids are left up to the largest one (2147483647) "
                                          "for the 3 keyframes of a new path viewshed"),
              std::string::npos)
        << reply.toStyledString();
    EXPECT_TRUE(layer->pathKeyframes.empty());
    EXPECT_TRUE(layer->pathViewsheds.empty());
    ASSERT_TRUE(command("createPathViewshed", twoKeyframes, &reply));
    EXPECT_EQ(reply[0]["id"].asInt(), 5);
    ASSERT_EQ(layer->pathViewsheds.size(), 1u);
    EXPECT_EQ(layer->pathViewsheds.at(5).keyframes, (std::vector<int32_t>{2147483646, 2147483647}));
    EXPECT_FALSE(command("createPathViewshed", R"({"path": [{"type": "dome"}]})"));
    // A path without keyframes still takes no keyframe id.
    EXPECT_TRUE(command("createPathViewshed", R"({"path": []})"));
}

} // namespace
