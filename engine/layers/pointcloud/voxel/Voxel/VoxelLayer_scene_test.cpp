#include "Scene/SceneTest.h"

namespace {

class VoxelLayerScene : public OrqTesting::SceneTest {};

// The colour of a pixel, counted from the top.
std::array<int, 3> rgb(const OrqTesting::Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

TEST_F(VoxelLayerScene, StreamsTheSubTreeAndDrawsItsVoxelsInstanced)
{
    const int code = run("voxel_layer.json", "--size 64x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // Two 2 x 2 x 2 blocks seen from above (voxels of 4 units, 2 pixels per
    // unit): red and green halves of the first, the second blue; the clear
    // colour around them. The file stores B, G, R; the picture shows R, G, B.
    const OrqTesting::Image image = shot("voxels.png");
    ASSERT_EQ(image.width, 64);
    const std::array<int, 3> red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, clear = {64, 64, 64};
    EXPECT_EQ(rgb(image, 4, 56), red);
    EXPECT_EQ(rgb(image, 12, 56), green);
    EXPECT_EQ(rgb(image, 40, 40), blue);
    EXPECT_EQ(rgb(image, 60, 60), clear);
    EXPECT_EQ(rgb(image, 24, 56), clear);
    expectGolden("voxels.png", "voxel_layer.golden.png", 2, 8);

    // "setMatrix" moves the data 8 units (16 pixels) along x.
    const OrqTesting::Image moved = shot("moved.png");
    EXPECT_EQ(rgb(moved, 20, 56), red);
    EXPECT_EQ(rgb(moved, 4, 56), clear);
    EXPECT_EQ(rgb(moved, 56, 40), blue);

    // Geometric filters on the moved data, tested at each voxel's centre
    // (x 10 red, 14 green, 26 and 30 blue): a plane at x = 12 hiding what lies
    // behind it takes the red voxels away; a box around the blue ones tints
    // them with the inside colour; clearing the filter brings the plain
    // program back.
    const OrqTesting::Image clipped = shot("clipped.png");
    EXPECT_EQ(rgb(clipped, 20, 56), clear);
    EXPECT_EQ(rgb(clipped, 28, 56), green);
    EXPECT_EQ(rgb(clipped, 56, 40), blue);
    const OrqTesting::Image tinted = shot("tinted.png");
    const std::array<int, 3> yellow = {255, 255, 0};
    EXPECT_EQ(rgb(tinted, 20, 56), red);
    EXPECT_EQ(rgb(tinted, 28, 56), green);
    EXPECT_EQ(rgb(tinted, 56, 40), yellow);
    EXPECT_EQ(rgb(tinted, 52, 36), yellow);
    // A box hiding what lies inside it takes the green column at y 0 to 4
    // away; the red voxels and the blue ones (now outside, untinted) stay.
    const OrqTesting::Image hollowed = shot("hollowed.png");
    EXPECT_EQ(rgb(hollowed, 28, 60), clear);
    EXPECT_EQ(rgb(hollowed, 28, 52), green);
    EXPECT_EQ(rgb(hollowed, 20, 60), red);
    EXPECT_EQ(rgb(hollowed, 56, 40), blue);
    const OrqTesting::Image cleared = shot("cleared.png");
    EXPECT_EQ(rgb(cleared, 20, 56), red);
    EXPECT_EQ(rgb(cleared, 56, 40), blue);

    // "add" without a url and a filter of an unknown kind are refused.
    const std::string log = this->log();
    EXPECT_NE(log.find("Mandatory option 'url' is missing in Voxel layer add."), std::string::npos);
    EXPECT_NE(log.find("setGeometricFilter: unkown filter type=pyramid."), std::string::npos);
    EXPECT_NE(log.find("Could not set geometric filter for voxel layer."), std::string::npos);
}

} // namespace
