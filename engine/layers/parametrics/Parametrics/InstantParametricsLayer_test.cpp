#include "Parametrics/InstantParametricsLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

namespace {

Json::Value ipJson(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(InstantParametrics, CellsOfTheEye)
{
    InstantParametrics::InstantParametricsLayer layer(4);
    layer.coverageStart[0] = -1000, layer.coverageStart[1] = -1000, layer.coverageStart[2] = 0;
    layer.coverageEnd[0] = 1000, layer.coverageEnd[1] = 1000, layer.coverageEnd[2] = 500;
    struct Case {
        double eye[3];
        bool inside;
        int32_t cell[3];
    } cases[] = {
        {{150, -20, 30}, true, {1, -1, 0}},
        {{-0.5, 999, 499}, true, {-1, 9, 4}},
        {{1500, 0, 30}, false, {15, 0, 0}},  // outside in x: the cell moves
        {{0, 0, -1}, false, {15, 0, 0}},     // outside in z: the cell stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer.findCell(c.eye), c.inside) << c.eye[0] << " " << c.eye[1] << " " << c.eye[2];
        EXPECT_EQ(layer.currentCell[0], c.cell[0]);
        EXPECT_EQ(layer.currentCell[1], c.cell[1]);
        EXPECT_EQ(layer.currentCell[2], c.cell[2]);
    }
    const std::array<std::string, 5> names = InstantParametrics::cellTextureNames(2, -1, 0);
    EXPECT_EQ(names[1], "/cell_2_-1_0_");
    EXPECT_EQ(names[0], "/cell_2_-1_0_RAY_");
    EXPECT_EQ(names[4], "/cell_2_-1_0_NRM_BGND_");
}

TEST(InstantParametrics, ConfigureCoverage)
{
    InstantParametrics::InstantParametricsLayer layer(4);
    layer.registerCommands();
    Json::Value replies(Json::arrayValue);
    // The override without a root takes the start as the grid origin.
    ASSERT_TRUE(layer.executeCommand(
        "configure",
        ipJson(R"({"cube-coverage-override": true, "cube-coverage-start": {"x": 5, "y": 6, "z": 7},
                   "cube-coverage-end": [50, 60, 70], "cube-size": 0})"),
        replies));
    EXPECT_TRUE(layer.coverageOverride);
    EXPECT_EQ(layer.gridOrigin[2], 7);
    EXPECT_EQ(layer.coverageEnd[1], 60);
    EXPECT_EQ(layer.cubeSize, 1);  // sizes below one unit are raised to it
    // Without the key the override goes off.
    ASSERT_TRUE(layer.executeCommand("configure", ipJson("{}"), replies));
    EXPECT_FALSE(layer.coverageOverride);
    // Two numbers are no vector of three; an object without "z" fails too.
    for (const char* bad : {R"({"cube-coverage-override": true, "cube-coverage-start": [1, 2]})",
                            R"({"cube-coverage-override": true, "cube-coverage-end": {"x": 1, "y": 2}})"}) {
        Json::Value out(Json::arrayValue);
        EXPECT_FALSE(layer.executeCommand("configure", ipJson(bad), out)) << bad;
        EXPECT_NE(out.toStyledString().find("error"), std::string::npos) << out.toStyledString();
    }
}

} // namespace
