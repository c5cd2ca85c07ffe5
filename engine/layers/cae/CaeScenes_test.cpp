#include "Scene/SceneTest.h"

namespace {

class CaeScenes : public OrqTesting::SceneTest {};

std::array<int, 3> caeRgb(const OrqTesting::Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

// Light pixels of label text in a rectangle.
int caeTextPixels(const OrqTesting::Image& image, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto c = caeRgb(image, x, y);
            n += c[0] > 180 && c[1] > 180 && c[2] > 180;
        }
    return n;
}

// A multiblock result (a surface coloured by "p" through the layer's ramp,
// and a hexahedron's edges) with a legend bar at the right edge.
TEST_F(CaeScenes, ResultColouredByFieldWithLegend)
{
    const int code = run("cae_legend.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image image = shot("result.png");
    ASSERT_EQ(image.width, 128);

    // p runs from 0 at the left of the surface to 4 at its right: the
    // ramp's ends, blue and red (the layer stores its stops blue first).
    const auto left = caeRgb(image, 12, 50), right = caeRgb(image, 60, 50), middle = caeRgb(image, 28, 50);
    EXPECT_GT(left[2], 200) << left[0] << "," << left[1] << "," << left[2];
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200) << right[0] << "," << right[1] << "," << right[2];
    EXPECT_LT(right[2], 60);
    // p = 1.5 here: between the ends, nearer blue.
    EXPECT_GT(middle[0], 50);
    EXPECT_GT(middle[2], middle[0]);
    // The cell outlines in their static green; the grid's edges magenta.
    EXPECT_EQ(caeRgb(image, 36, 66), (std::array<int, 3>{0, 255, 0}));
    const auto edge = caeRgb(image, 78, 70);
    EXPECT_EQ(edge, (std::array<int, 3>{255, 0, 255}));
    EXPECT_EQ(caeRgb(image, 92, 60), (std::array<int, 3>{64, 64, 64}));

    // The legend: the default ramp from blue at the bottom to red at the
    // top, a black outline around it, anchored to the right edge.
    const auto top = caeRgb(image, 120, 14), bottom = caeRgb(image, 120, 64);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[0], 60);
    EXPECT_EQ(caeRgb(image, 120, 3), (std::array<int, 3>{64, 64, 64}));
    // Its labels "4" at the top and "0" at the bottom, left of the bar.
    EXPECT_GT(caeTextPixels(image, 100, 2, 115, 20), 4);
    EXPECT_GT(caeTextPixels(image, 100, 58, 115, 76), 4);
    EXPECT_EQ(caeTextPixels(image, 100, 25, 115, 50), 0);
    expectGolden("result.png", "cae_legend.golden.png", 2, 12);

    // "setOptions" gives the mesh its static colour; a hidden legend is gone;
    // an "add" with another file type is refused.
    const OrqTesting::Image still = shot("static.png");
    EXPECT_EQ(caeRgb(still, 12, 50), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(caeRgb(still, 120, 40), (std::array<int, 3>{64, 64, 64}));
    EXPECT_EQ(caeTextPixels(still, 100, 2, 115, 76), 0);
    EXPECT_NE(log().find("Error while parsing JSON: IlligalDataValue"), std::string::npos);
}

} // namespace
