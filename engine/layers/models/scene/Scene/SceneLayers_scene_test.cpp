// The scene layers driven through the engine.
#include <json/value.h>

#include "Scene/SceneTest.h"

namespace {

using SceneLayers = OrqTesting::SceneTest;

// A light file loaded through the resource manager fills its cloud before the
// next light is added.
TEST_F(SceneLayers, LightFileFillsTheCloudThroughTheResourceManager)
{
    RUN_SCENE("light_file.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1]["result"].asBool());
    EXPECT_TRUE(lines[2]["reply"]["valid"].asBool());
    EXPECT_TRUE(lines[3]["reply"]["valid"].asBool());  // a missing file is dropped quietly
    // The file held two lights: the next one gets id 2.
    EXPECT_EQ(lines[4]["reply"]["id"].asInt(), 2);
    EXPECT_FALSE(lines[5]["result"].asBool());
    EXPECT_EQ(lines[5]["reply"]["error-message"].asString(), "Lightcloud id not found when adding light instance.");
}

// A double tap on the model moves the orbit target and pivot to the point hit;
// over empty space it is not taken.
TEST_F(SceneLayers, DoubleTapOnTheModelMovesTheOrbit)
{
    RUN_SCENE("model_input.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_FALSE(lines[3]["result"].asBool());  // from above x = 3 the ray misses the unit box
    EXPECT_TRUE(lines[5]["result"].asBool());
    const Json::Value& p = lines[6]["reply"];
    EXPECT_NEAR(p["x"].asDouble(), 0, 1e-3);
    EXPECT_NEAR(p["y"].asDouble(), 0, 1e-3);
    EXPECT_NEAR(p["z"].asDouble(), 0.5, 1e-3);
    EXPECT_NEAR(p["pz"].asDouble(), 0.5, 1e-3);
}

// A sky box from six face images (east red, the +y face white in the cube's
// own axes) fills the view; bad configurations are refused with the reader's
// messages. Golden pictures: channels within 2, no pixel beyond.
TEST_F(SceneLayers, SkyBoxFillsTheBackdrop)
{
    RUN_SCENE("sky_box.json");
    expectGolden("sky_east.png", "sky_east.golden.png", 2, 0);
    expectGolden("sky_north.png", "sky_north.golden.png", 2, 0);
    const OrqTesting::Image east = shot("sky_east.png"), north = shot("sky_north.png");
    ASSERT_EQ(east.width, 64);
    const uint8_t* e = east.at(32, 24);
    EXPECT_TRUE(e[0] > 250 && e[1] < 5 && e[2] < 5);
    const uint8_t* n = north.at(32, 24);
    EXPECT_TRUE(n[0] > 250 && n[1] > 250 && n[2] > 250);
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 4u);
    const std::string bad = lines[3]["reply"].toStyledString();
    EXPECT_NE(bad.find("Missing parameter 'url' of type 'String' from the SkyBoxLayer command configure."),
              std::string::npos);
    EXPECT_NE(bad.find("Missing parameter 'enable' of type 'Bool' from the SkyBoxLayer command animate."),
              std::string::npos);
}

// Three boxes of a model layer nested in a scene graph: a translation, a
// half scale and a translation inherited down the chain place them on the
// diagonal; a state sent to the middle node alone hides its box only.
// Golden pictures: channels within 8, at most 6 pixels beyond.
TEST_F(SceneLayers, SceneGraphMovesObjectsOfAnotherLayer)
{
    RUN_SCENE("scene_graph.json");
    expectGolden("nested.png", "scene_graph_nested.golden.png", 8, 6);
    expectGolden("hidden.png", "scene_graph_hidden.golden.png", 8, 6);
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 4u);
    const Json::Value& answers = lines[3]["reply"];
    ASSERT_TRUE(answers.isArray());
    const Json::Value& world = answers[0][0]["matrix"];
    EXPECT_NEAR(world[0].asDouble(), 0.5, 1e-9);
    EXPECT_NEAR(world[12].asDouble(), 1.4, 1e-6);
    EXPECT_NEAR(world[13].asDouble(), -0.8, 1e-6);
    // The model layer got the world matrix through the engine's command entry.
    EXPECT_NEAR(answers[1][0]["x"].asDouble(), 1.4, 1e-5);
    EXPECT_NEAR(answers[1][0]["y"].asDouble(), -0.8, 1e-5);
    // The small centre box is drawn, then hidden: the backdrop shows there.
    const OrqTesting::Image nested = shot("nested.png"), hidden = shot("hidden.png");
    const auto backdrop = [](const uint8_t* p, const uint8_t* corner) {
        return std::abs(p[0] - corner[0]) < 6 && std::abs(p[1] - corner[1]) < 6 && std::abs(p[2] - corner[2]) < 6;
    };
    EXPECT_FALSE(backdrop(nested.at(32, 24), nested.at(1, 46)));
    EXPECT_TRUE(backdrop(hidden.at(32, 24), hidden.at(1, 46)));
    EXPECT_FALSE(backdrop(hidden.at(44, 31), hidden.at(1, 46)));  // the inner box stays
}

// A translation and rotation gizmo: drawn with red, green and blue handles;
// a press on the x shaft, a drag and a release move it by the distance the
// pointer moved along the axis and report the move and both selection
// changes. Golden pictures: channels within 8, at most 6 pixels beyond.
TEST_F(SceneLayers, ManipulatorDraggedByPointerInput)
{
    const int code = run("manipulator.json", "--size 192x144");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("before.png", "manipulator_before.golden.png", 8, 6);
    expectGolden("after.png", "manipulator_after.golden.png", 8, 6);
    const std::vector<Json::Value> lines = replies();
    ASSERT_FALSE(lines.empty());
    // The press on the x head (outside the rings), the drag back to the
    // shaft by 0.3 gizmo units (0.96 in the world: size 0.4 times the
    // camera distance 8); a press over empty space is not taken.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[2]["result"].asBool());
    EXPECT_TRUE(lines[3]["result"].asBool());
    EXPECT_TRUE(lines[4]["result"].asBool());
    EXPECT_FALSE(lines[5]["result"].asBool());
    const Json::Value& state = lines[6]["reply"];
    ASSERT_EQ(state["transforms"].size(), 1u);
    EXPECT_NEAR(state["transforms"][0]["position"]["x"].asDouble(), -0.96, 0.03);
    EXPECT_NEAR(state["transforms"][0]["position"]["y"].asDouble(), 0.0, 1e-6);
    EXPECT_TRUE(state["transforms"][0]["local-orientation"][0].asDouble() == 1);
    // Moves are reported, the press selected and the release deselected.
    EXPECT_FALSE(events("manipulatorChanged").empty());
    const std::vector<Json::Value> selections = events("manipulatorSelectionChanged");
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_TRUE(selections[0]["event"]["options"]["manipulators"][0]["selected"].asBool());
    EXPECT_FALSE(selections[1]["event"]["options"]["manipulators"][0]["selected"].asBool());
    // The red x head sits right of the centre before the move and about 21
    // pixels further left after it.
    const OrqTesting::Image before = shot("before.png"), after = shot("after.png");
    const auto red = [](const OrqTesting::Image& image, int x) {
        for (int dx = -1; dx <= 1; ++dx) {
            const uint8_t* p = image.at(x + dx, 72);
            if (p[0] > 120 && p[1] < 90 && p[2] < 90)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(red(before, 172));
    EXPECT_FALSE(red(after, 172));
    EXPECT_TRUE(red(after, 151));
}

// Dynamic meshes: coloured triangles with element ids, two textures on two
// triangles, and a mesh loaded as binary arrays that the host serves through
// its data source (applied in name order), then one of
// its vertices rewritten by an array update. A broken array is dropped and
// an array of the wrong layout refused. Golden pictures: channels within 8,
// at most 8 pixels beyond.
TEST_F(SceneLayers, DynamicMeshesFromCommandsAndArrays)
{
    const int code = run("dynamic_mesh.json", "--size 96x72");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("meshes.png", "dynamic_mesh.golden.png", 8, 8);
    expectGolden("updated.png", "dynamic_mesh_updated.golden.png", 8, 8);
    const std::vector<Json::Value> loaded = events("loadingInformation");
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0]["event"]["loadingComplete"]["name"].asString(), "coloredvertices");
    EXPECT_EQ(loaded[1]["event"]["loadingComplete"]["name"].asString(), "triangleindices");
    EXPECT_EQ(loaded[2]["event"]["loadingComplete"]["name"].asString(), "coloredvertices");
    for (const Json::Value& e : loaded)
        EXPECT_EQ(e["event"]["loadingComplete"]["id"].asInt(), 5);
    EXPECT_NE(log().find("Wrong layout for edgeindices array, or name is not supported"), std::string::npos);
    // The coloured quad answers picks with its element id.
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u);
    const Json::Value& hit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 3);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), 7);
    // Each textured triangle shows its own texture; the updated vertex of
    // the array mesh turns white.
    const OrqTesting::Image before = shot("meshes.png"), after = shot("updated.png");
    const uint8_t* lowerRight = before.at(50, 27);
    const uint8_t* upperLeft = before.at(37, 13);
    EXPECT_NE(lowerRight[0] / 32 * 1000 + lowerRight[1] / 32 * 10 + lowerRight[2] / 32,
              upperLeft[0] / 32 * 1000 + upperLeft[1] / 32 * 10 + upperLeft[2] / 32);
    const uint8_t* cornerBefore = before.at(77, 43);
    const uint8_t* cornerAfter = after.at(77, 43);
    EXPECT_GT(cornerAfter[0] + cornerAfter[1], cornerBefore[0] + cornerBefore[1] + 100);
    EXPECT_GT(cornerAfter[1], 200);
}

// A custom manipulator: an unsupported model is refused; a second add of
// the name reports that it exists and puts a glTF box in for its x handle
// (the y and z handles stay hidden). A press on the box selects the handle;
// one on the empty side is not taken.
TEST_F(SceneLayers, CustomManipulatorHandleFromAModel)
{
    RUN_SCENE("manipulator_custom.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 2u);
    const Json::Value& adds = lines[1]["reply"]["executeOut"][0];
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_FALSE(adds[0]["valid"].asBool());
    EXPECT_EQ(adds[0]["error-message"].asString(), "The model loader does not support the file type");
    EXPECT_TRUE(adds[1]["valid"].asBool());
    EXPECT_EQ(adds[1]["error-message"].asString(), "Manipulator name already exists.");
    // The box (size 0.2 x distance 8 = 1.6 world units, offset one unit to
    // the right) is drawn right of the centre; the left stays clear.
    const OrqTesting::Image image = shot("custom.png");
    const uint8_t* box = image.at(43, 24);
    const uint8_t* clear = image.at(20, 24);
    EXPECT_GT(std::abs(box[0] - clear[0]) + std::abs(box[1] - clear[1]) + std::abs(box[2] - clear[2]), 60);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[2]["result"].asBool());
    EXPECT_TRUE(lines[3]["result"].asBool());
    EXPECT_FALSE(lines[4]["result"].asBool());
}

} // namespace
