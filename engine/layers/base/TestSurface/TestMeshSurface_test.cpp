#include "TestSurface/TestMeshSurface.h"

#include <gtest/gtest.h>

namespace {

TEST(TestMeshSurface, SamplesTheHighestTriangleUnderAPoint)
{
    LayerBase::TestMeshSurface surface;
    // A sloped triangle z = x / 10 over x, y in 0..10, and a flat one at z = 5 over x 0..2.
    surface.setTriangles({0, 0, 0, 10, 0, 1, 0, 10, 0, 0, 0, 5, 2, 0, 5, 0, 2, 5});
    double position[3], normal[3];
    Services::HeightSampleResult r;
    r.position = position;
    r.normal = normal;
    const double slope[3] = {5, 1, 100};
    ASSERT_TRUE(surface.sampleHeight(slope, r));
    EXPECT_NEAR(position[2], 0.5, 1e-9);
    EXPECT_EQ(r.level, LayerBase::TestMeshSurface::kLevel);
    EXPECT_GT(normal[2], 0.9);
    const double both[3] = {0.5, 0.5, -3};
    ASSERT_TRUE(surface.sampleHeight(both, r));
    EXPECT_NEAR(position[2], 5, 1e-9) << "the higher surface wins";
    const double outside[3] = {20, 20, 0};
    EXPECT_FALSE(surface.sampleHeight(outside, r));

    const double origin[3] = {5, 1, 10}, sideways[3] = {1, 0, 0};
    EXPECT_FALSE(surface.intersectRay(origin, sideways, r));
}

} // namespace
