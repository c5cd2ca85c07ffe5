// Scenes of this library's layers through kterra-run.
#include <json/value.h>

#include <vector>

#include "Scene/SceneTest.h"

namespace {

using SceneTest = OrqTesting::SceneTest;

// The city mesh seen from above, 64 x 48 world units on 64 x 48 pixels:
// pixel (x, y) looks at world (x - 32, y - 24). A red flat block, a green
// pyramid, a blue L-shaped footprint (top only) and a yellow free-mesh quad.
TEST_F(SceneTest, CityLayerDrawsTheMeshFile)
{
    RUN_SCENE("city.json");
    const OrqTesting::Image image = shot("city.png");
    ASSERT_EQ(image.width, 64) << log();
    auto rgb = [&](int x, int y) {
        const uint8_t* p = image.at(x, 47 - y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(12, 12), (std::vector<int>{255, 0, 0})) << log();
    EXPECT_EQ(rgb(32, 8), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(32, 18), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(52, 6), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(rgb(46, 16), (std::vector<int>{0, 0, 255}));  // the L's upright
    EXPECT_EQ(rgb(55, 16), (std::vector<int>{0, 0, 0}));    // ... and its notch stays open
    EXPECT_EQ(rgb(32, 36), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(rgb(2, 45), (std::vector<int>{0, 0, 0}));
    expectGolden("city.png", "city.golden.png", 2, 4);
}

// A CFD scene file from above: a gradient background (ENV), a lit red quad
// with outlines (POLY, group 1), a green X of two lines (LINE, group 2) and
// three blue particles (PTC2, group 3). Then the quad's fill and the
// particles are switched off by display type; back on, one animation step
// moves the particles.
TEST_F(SceneTest, CfdLayerDrawsASceneFileAndSwitchesDisplayTypes)
{
    RUN_SCENE("cfd_scene.json");
    const std::vector<Json::Value> loaded = events("loadingInformation");
    ASSERT_EQ(loaded.size(), 1u) << log();
    const Json::Value& info = loaded[0]["event"]["loadingComplete"];
    EXPECT_EQ(info["id"].asInt(), 6);
    EXPECT_EQ(info["tree-count"].asInt(), 1);
    EXPECT_EQ(info["treeItem"][0]["name"].asString(), "quad");
    EXPECT_EQ(info["treeItem"][0]["uid"].asInt(), 10);
    EXPECT_NEAR(info["background-color"]["r"].asDouble(), 10 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(info["bbox"]["max"][0].asDouble(), 30.0);

    Json::Value bbox, addWithoutUrl;
    for (const Json::Value& reply : replies()) {
        if (reply["step"].asInt() == 6)
            bbox = reply;
        if (reply["step"].asInt() == 8)
            addWithoutUrl = reply;
    }
    EXPECT_TRUE(bbox["reply"].toStyledString().find("\"complete\" : true") != std::string::npos)
        << bbox.toStyledString();
    EXPECT_FALSE(addWithoutUrl["result"].asBool()) << addWithoutUrl.toStyledString();

    const OrqTesting::Image image = shot("cfd_scene.png");
    ASSERT_EQ(image.width, 64) << log();
    auto at = [&](const OrqTesting::Image& i, int x, int y) { return i.at(x, 47 - y); };
    // The lit quad: red, brighter than its unlit colour would leave it.
    EXPECT_GT(at(image, 16, 12)[0], 200);
    EXPECT_LT(at(image, 16, 12)[1], 60);  // a colour byte of 0 is drawn as 0.1
    // The X's crossing and the particles.
    EXPECT_GT(at(image, 48, 12)[1], 200);
    EXPECT_LT(at(image, 48, 12)[0], 30);
    for (int x : {16, 32, 48}) {
        EXPECT_GT(at(image, x, 36)[2], 200) << x;
        EXPECT_LT(at(image, x, 36)[0], 30) << x;
    }
    // The gradient: blue rises from the bottom edge to the top edge.
    EXPECT_LT(at(image, 2, 1)[2] + 40, at(image, 2, 46)[2]);
    EXPECT_EQ(at(image, 2, 46)[0], 0);
    expectGolden("cfd_scene.png", "cfd_scene.golden.png", 2, 8);

    const OrqTesting::Image hidden = shot("cfd_hidden.png");
    ASSERT_EQ(hidden.width, 64);
    EXPECT_LT(at(hidden, 16, 12)[0], 30);   // the fill is off ...
    EXPECT_LT(at(hidden, 32, 36)[2], 200);  // ... and so are the particles
    EXPECT_GT(at(hidden, 48, 12)[1], 200);  // the lines stay

    // One animation step moves the particles to their second positions.
    const OrqTesting::Image stepped = shot("cfd_step.png");
    ASSERT_EQ(stepped.width, 64);
    for (int x : {16, 32, 48}) {
        EXPECT_GT(at(stepped, x, 44)[2], 200) << x;
        EXPECT_LT(at(stepped, x, 36)[2], 200) << x;
    }

    // Group 2 (the lines) hidden, then only group 1 (the quad, its fill
    // switched back on) visible.
    const OrqTesting::Image groups = shot("cfd_groups.png");
    ASSERT_EQ(groups.width, 64);
    EXPECT_LT(at(groups, 48, 12)[1], 100);
    EXPECT_LT(at(groups, 32, 44)[2], 200);
    EXPECT_GT(at(groups, 16, 12)[0], 200);
}

} // namespace
