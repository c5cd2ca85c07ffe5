// The icon layer as a host drives it: groups and icons from JSON commands,
// clustering at two levels of detail, labels through the glyph cache.
#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using OrqTesting::SceneTest;

bool near(const uint8_t* p, int r, int g, int b, int tolerance = 40)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

class IconScene : public SceneTest {};

TEST_F(IconScene, IconsFromJsonClusterWhenZoomedOut)
{
    RUN_SCENE("icons.json");
    // Composite (0, 0) is the middle of the 64 x 48 picture, one unit a pixel.
    auto pixel = [](const OrqTesting::Image& image, double x, double y) {
        return image.at(static_cast<int>(32 + x), static_cast<int>(24 - y));
    };
    const OrqTesting::Image level10 = shot("level10.png");
    ASSERT_EQ(level10.width, 64);
    EXPECT_TRUE(near(pixel(level10, -20, 6), 255, 0, 0));    // icon 1, state 0: the red cell
    EXPECT_TRUE(near(pixel(level10, -12, 2), 0, 255, 0));    // icon 2, state 1: the green cell
    EXPECT_TRUE(near(pixel(level10, 18, -10), 0, 255, 0));   // icon 3
    EXPECT_TRUE(near(pixel(level10, -10, -15), 255, 0, 0));  // icon 4
    // The label of icon 1 sits above it: light text pixels there.
    int light = 0;
    for (int y = 11; y < 22; ++y)
        for (int x = -28; x < -12; ++x)
            light += pixel(level10, x, y)[0] > 150 && pixel(level10, x, y)[1] > 150;
    EXPECT_GT(light, 10);

    const OrqTesting::Image level4 = shot("level4.png");
    ASSERT_EQ(level4.width, 64);
    // Icons 1 and 2 share a level-4 tile: one cluster at their mean.
    EXPECT_TRUE(near(pixel(level4, -16, 4), 255, 255, 0));
    EXPECT_FALSE(near(pixel(level4, -20, 6), 255, 0, 0, 60));
    EXPECT_TRUE(near(pixel(level4, 18, -10), 0, 255, 0));  // alone in its tile: still itself
    expectGolden("level10.png", "icons_level10.golden.png", 8, 6);
    expectGolden("level4.png", "icons_level4.golden.png", 8, 6);

    const auto replies = this->replies();
    ASSERT_GE(replies.size(), 7u);
    const Json::Value& byName = replies[4]["reply"][0][0][0];
    EXPECT_EQ(byName["id"].asInt(), 1);
    EXPECT_EQ(byName["name"].asString(), "north-west");
    EXPECT_FALSE(byName["cluster"].asBool());
    const Json::Value& screen = replies[4]["reply"][1][0][0];
    EXPECT_NEAR(screen["x"].asDouble(), 32 + 18, 0.5);
    EXPECT_NEAR(screen["y"].asDouble(), 24 - 10, 0.5);
    const Json::Value& cluster = replies.back()["reply"][0][0][0];
    EXPECT_TRUE(cluster["cluster"].asBool());
    EXPECT_EQ(cluster["level"].asInt(), 4);
    ASSERT_EQ(cluster["children"].size(), 2u);
    EXPECT_NEAR(cluster["longitude"].asDouble(), -16, 1e-9);
    EXPECT_NEAR(cluster["latitude"].asDouble(), 4, 1e-9);
}

// A group takes at most its "max-icons" icons (10000 unless set): new icons
// beyond it are refused with one message per command and group, naming the
// count and the limit; updates of icons it holds still go through. The
// icons' latitudes run up to 100 (a flat composite's y): beyond the poles
// the clustering's Mercator has no value, and the cell index was undefined.
TEST_F(IconScene, IconsBeyondTheGroupsLimitAreNamed)
{
    std::string icons;
    for (int id = 1; id <= 10002; ++id)
        icons += std::string(id > 1 ? ", " : "") + R"({"id": )" + std::to_string(id) + R"(, "longitude": )" +
                 std::to_string(id % 100) + R"(, "latitude": )" + std::to_string(id / 100) + "}";
    const int code = runFilled("icons_full.json", {{"@ICONS@", icons}}, "--size 32x24");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.size(), 6u);
    const auto error = [&](int step) {
        const Json::Value& reply = byStep.at(step)["reply"];
        return reply.isObject() ? reply["error"].asString() : reply.toStyledString();
    };
    EXPECT_EQ(error(2), "addIcons: 2 icons were not added: the group 'default' holds at most 10000 icons (its "
                        "\"max-icons\").");
    EXPECT_EQ(error(3), "addIcons: 1 icons were not added: the group 'few' holds at most 3 icons (its \"max-icons\").");
    EXPECT_FALSE(byStep.at(4)["result"].asBool());
    EXPECT_EQ(error(4), "addIcon: 1 icons were not added: the group 'few' holds at most 3 icons (its \"max-icons\").");
    const Json::Value& listed = byStep.at(5)["reply"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0][0][0].size(), 10000u);
    ASSERT_EQ(listed[1][0][0].size(), 3u);
    EXPECT_DOUBLE_EQ(listed[1][0][0][1]["longitude"].asDouble(), 5);  // icon 2, moved by the update
}

// Icons stand on the surface the composite's height services find under them
// (a TestMesh terrain at z = 5 here), raised by their own height; icons off
// the surface or not sampling keep theirs. A click on an icon finds it
// through the selection pass.
TEST_F(IconScene, IconsSampleTheTerrainAndArePicked)
{
    RUN_SCENE("icons_height.json");
    const auto replies = this->replies();
    ASSERT_GE(replies.size(), 5u);
    const Json::Value& params = replies[4]["reply"];
    ASSERT_EQ(params.size(), 4u);
    EXPECT_DOUBLE_EQ(params[0][0][0]["sampled-height"].asDouble(), 5.0);
    EXPECT_DOUBLE_EQ(params[1][0][0]["sampled-height"].asDouble(), 5.0);
    EXPECT_DOUBLE_EQ(params[1][0][0]["height"].asDouble(), 2.0);
    EXPECT_FALSE(params[2][0][0].isMember("sampled-height"));  // beyond the terrain's edge
    EXPECT_FALSE(params[3][0][0].isMember("sampled-height"));  // "sample-height": false

    const OrqTesting::Image image = shot("height.png");
    ASSERT_EQ(image.width, 64);
    EXPECT_TRUE(near(image.at(22, 24), 255, 0, 0));  // icon 1 (red cell) at (-4, 0), under icon 2
    EXPECT_TRUE(near(image.at(40, 24), 0, 255, 0));  // icon 2 (green cell) at (4, 0)
    expectGolden("height.png", "icons_height.golden.png", 8, 6);

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_GE(picks.size(), 1u);
    const Json::Value& record = picks[0]["event"]["hit-records"][0];
    EXPECT_EQ(record["layer-id"].asInt(), 3);
    EXPECT_EQ(record["hits"][0]["id"].asInt(), 2);
}

// A group with "use-2d-projection" under a perspective camera is drawn as a
// screen-space overlay: at the window point its position projects to, the
// same size in pixels at any distance, and over the scene even where
// geometry hides its position. A depth-tested group behind that geometry
// stays hidden.
TEST_F(IconScene, TwoDimensionalProjectionDrawsIconsAsScreenOverlays)
{
    RUN_SCENE("icons_overlay.json");
    struct Box {
        int count = 0, minX = 1000, maxX = -1, minY = 1000, maxY = -1;
    };
    auto cells = [&](const char* name, int r, int g) {
        const OrqTesting::Image image = shot(name);
        Box b;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (near(image.at(x, y), r, g, 0, 60)) {
                    ++b.count;
                    b.minX = std::min(b.minX, x);
                    b.maxX = std::max(b.maxX, x);
                    b.minY = std::min(b.minY, y);
                    b.maxY = std::max(b.maxY, y);
                }
        return b;
    };
    // (-6, 0, 0) seen from 30 and 60 units with a 45 degree field of view on
    // a 64 x 48 window projects to x = 20.4 and 26.2, y = 24.
    const Box nearBox = cells("near.png", 255, 0), farBox = cells("far.png", 255, 0);
    ASSERT_GT(nearBox.count, 0) << "the overlay icon is drawn although the mesh hides its position";
    EXPECT_EQ(farBox.count, nearBox.count) << "same size in pixels at twice the distance";
    EXPECT_NEAR((nearBox.minX + nearBox.maxX + 1) / 2.0, 20.4, 1.0);
    EXPECT_NEAR((farBox.minX + farBox.maxX + 1) / 2.0, 26.2, 1.0);
    EXPECT_NEAR((nearBox.minY + nearBox.maxY + 1) / 2.0, 24, 1.0);
    EXPECT_EQ(cells("near.png", 0, 255).count, 0) << "the depth-tested icon is behind the mesh";
    EXPECT_TRUE(near(shot("near.png").at(40, 24), 153, 153, 153, 4));
    expectGolden("near.png", "icons_overlay.golden.png", 8, 4);
}

} // namespace
