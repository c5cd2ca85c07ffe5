#include "Scene/SceneTest.h"

namespace {

OrqTesting::Image image(int width, int height, uint8_t value)
{
    OrqTesting::Image made;
    made.width = width;
    made.height = height;
    made.channels = 3;
    made.pixels.assign(static_cast<size_t>(width) * height * 3, value);
    return made;
}

TEST(SceneImages, DifferencesCountPixelsBeyondTheTolerance)
{
    OrqTesting::Image shot = image(4, 2, 100);
    const OrqTesting::Image golden = image(4, 2, 100);
    shot.pixels[1] = 103;   // pixel 0, green: beyond 2
    shot.pixels[5] = 102;   // pixel 1, blue: within 2
    shot.pixels[21] = 0;    // pixel 7, red
    shot.pixels[23] = 0;    // pixel 7, blue: one pixel, not two
    const OrqTesting::ImageDifference difference = OrqTesting::compareImages(shot, golden, 2);
    EXPECT_TRUE(difference.sameShape);
    EXPECT_EQ(difference.pixelsBeyond, 2);
    EXPECT_EQ(difference.largest, 100);
}

TEST(SceneImages, ShapesMustAgree)
{
    EXPECT_FALSE(OrqTesting::compareImages(image(4, 2, 0), image(2, 4, 0), 255).sameShape);
    EXPECT_FALSE(OrqTesting::compareImages(OrqTesting::Image(), OrqTesting::Image(), 255).sameShape);
}

} // namespace
