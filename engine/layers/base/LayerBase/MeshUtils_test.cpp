#include "LayerBase/MeshUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Render::MeshUtils;

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr double kPi = 3.141592653589793;

std::vector<uint16_t> triangle(const Geometry& g, size_t t)
{
    return {g.indices[t * 3], g.indices[t * 3 + 1], g.indices[t * 3 + 2]};
}

TEST(MeshUtils, ConeAndCylinder)
{
    const Geometry cone = coneGeometry(4, 2, kIdentity, true);
    EXPECT_EQ(cone.vertexCount(), 10u);
    EXPECT_EQ(cone.indices.size(), 12u);
    EXPECT_EQ(triangle(cone, 0), (std::vector<uint16_t>{1, 0, 5}));
    double apex[3];
    cone.position(5, apex);
    EXPECT_NEAR(apex[0], 0, 1e-6);
    EXPECT_NEAR(apex[2], 2, 1e-6);

    const Geometry cylinder = cylinderGeometry(4, 1, kIdentity, false);
    EXPECT_EQ(cylinder.indices.size(), 30u);
    EXPECT_EQ(triangle(cylinder, 1), (std::vector<uint16_t>{0, 4, 5}));
    EXPECT_EQ(triangle(cylinder, 8), (std::vector<uint16_t>{5, 4, 9}));
}

TEST(MeshUtils, BoxSizesAndTransform)
{
    EXPECT_EQ(boxGeometry(kIdentity, true).vertices.size(), 672u);
    EXPECT_EQ(boxGeometry(kIdentity, false).vertices.size(), 384u);
    // Scaled by 2 and moved by (10, 0, 0): face 0 lies at z = 2, its normal stays up.
    const double m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 10, 0, 0, 1};
    const Geometry box = boxGeometry(m, true);
    double p[3], n[3];
    box.position(1, p);
    box.normal(1, n);
    EXPECT_EQ(p[0], 12);
    EXPECT_EQ(p[2], 2);
    EXPECT_EQ(n[2], 1);
    int16_t uv[2];
    box.texCoord(2, uv);
    EXPECT_EQ(uv[0], 32767);
    EXPECT_EQ(triangle(box, 0), (std::vector<uint16_t>{0, 3, 2}));
}

TEST(MeshUtils, SpherePolesAndSector)
{
    const Geometry sphere = sphereGeometry(8, 4, kIdentity, false);
    EXPECT_EQ(sphere.vertexCount(), 45u);
    EXPECT_EQ(sphere.indices.size(), 6u * 8 * 4);
    double p[3];
    sphere.position(0, p);
    EXPECT_NEAR(p[2], 1, 1e-6);
    sphere.position(44, p);
    EXPECT_NEAR(p[2], -1, 1e-6);

    double bounds[6];
    const Geometry sector = sectorGeometry(1, kIdentity, 0, kPi / 2, 3, false, bounds);
    EXPECT_EQ(sector.vertexCount(), 4u);
    EXPECT_EQ(triangle(sector, 0), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(triangle(sector, 1), (std::vector<uint16_t>{0, 2, 3}));
    sector.position(2, p);
    EXPECT_NEAR(p[0], std::cos(kPi / 4), 1e-6);
    EXPECT_NEAR(p[1], std::sin(kPi / 4), 1e-6);
    EXPECT_NEAR(bounds[4], 1, 1e-9);

    // Fewer than two rim points make no sector (one would divide by zero).
    for (uint16_t n : {0, 1}) {
        const Geometry none = sectorGeometry(1, kIdentity, 0, kPi / 2, n, false, bounds);
        EXPECT_EQ(none.vertexCount(), 0u) << n;
        EXPECT_TRUE(none.indices.empty()) << n;
    }
}

TEST(MeshUtils, ArrowTubeNarrowsToAPoint)
{
    double bounds[6];
    const Geometry arrow = tubeGeometry(6, 8, kIdentity, 0, kPi / 2, 1, 0.03, 0, false, bounds);
    EXPECT_EQ(arrow.vertexCount(), 7u * 9);
    EXPECT_EQ(arrow.indices.size(), 6u * 6 * 8);
    double first[3], p[3];
    arrow.position(6 * 9, first);
    for (uint32_t j = 1; j < 9; ++j) {
        arrow.position(6 * 9 + j, p);
        EXPECT_NEAR(p[0], first[0], 1e-6);
        EXPECT_NEAR(p[1], first[1], 1e-6);
        EXPECT_NEAR(p[2], first[2], 1e-6);
    }
    EXPECT_NEAR(first[1], 1, 1e-6) << "the last ring sits at the end of the quarter arc";
    const Geometry torus = torusGeometry(8, 6, 1, 3, kIdentity, true);
    EXPECT_EQ(torus.vertexCount(), 7u * 9);
    torus.position(0, p);
    EXPECT_NEAR(p[0], 2, 1e-6) << "ring 0, side 0: centre line radius 2, offset along z";
    EXPECT_NEAR(p[2], 2, 1e-6);
}

} // namespace
