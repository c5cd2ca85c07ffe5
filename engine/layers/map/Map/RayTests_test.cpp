// The slab test and the ray-triangle test against their edge cases and
// against brute-force references over random rays.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Map/RayTests.h"

namespace {

const double kUnitBox[6] = {0, 0, 0, 1, 1, 1};

TEST(RayTests, MatrixScaleKeepsTheTranslation)
{
    Tarv::vmath::Mat44<double> m;
    Map::scaleMatrix(m, 2.0, 3.0, 4.0);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[5], 3);
    EXPECT_EQ(m[10], 4);
    EXPECT_EQ(m[15], 1);
    Tarv::vmath::Mat44<float> f;
    f.translate(5, 6, 7);
    Map::scaleMatrix(f, 2.0f, 2.0f, 2.0f);
    EXPECT_EQ(f[12], 5);
    EXPECT_EQ(f[13], 6);
    EXPECT_EQ(f[14], 7);
    EXPECT_EQ(f[0], 2);
}

TEST(RayTests, SlabTestEdgeCases)
{
    struct Case {
        double o[3], d[3];
        bool hit;
    };
    const Case cases[] = {
        {{-1, 0.5, 0.5}, {1, 0, 0}, true},
        {{-1, 0.5, 0.5}, {-1, 0, 0}, true},  // behind the origin: a line test
        {{-1, 2, 0.5}, {1, 0, 0}, false},
        {{0, -1, 0.5}, {1, 1, 0}, true},     // touches the edge x = 0, y = 0
        {{-1, 1, 0.5}, {1, 0, 0}, false},    // along the face y = 1: 0 x inf
    };
    for (const Case& c : cases)
        EXPECT_EQ(Map::rayIntersectsBox(c.o, c.d, kUnitBox), c.hit) << c.o[0] << " " << c.o[1];
}

TEST(RayTests, TriangleEdgeCases)
{
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    double hit[3], normal[3] = {9, 9, 9};
    const double down[3] = {0, 0, -1}, up[3] = {0, 0, 1}, side[3] = {1, 0, 0};
    const double o1[3] = {0.25, 0.25, 1}, o2[3] = {1, 1, 1};
    ASSERT_TRUE(Map::intersectRayTriangle(o1, down, a, b, c, hit, normal));
    EXPECT_DOUBLE_EQ(hit[0], 0.25);
    EXPECT_DOUBLE_EQ(hit[1], 0.25);
    EXPECT_DOUBLE_EQ(hit[2], 0);
    EXPECT_DOUBLE_EQ(normal[2], 1);
    EXPECT_FALSE(Map::intersectRayTriangle(o1, up, a, b, c, hit, normal));
    EXPECT_FALSE(Map::intersectRayTriangle(o2, down, a, b, c, hit, normal));
    EXPECT_FALSE(Map::intersectRayTriangle(o1, side, a, b, c, hit, normal));
}

// Brute force: march along the ray in tiny steps and look for a sign change
// of the plane distance inside the triangle (barycentric test by areas).
bool bruteTriangle(const double o[3], const double d[3], const double* a, const double* b, const double* c,
                   double& tHit)
{
    auto sub = [](const double* p, const double* q, double* r) {
        for (int i = 0; i < 3; ++i)
            r[i] = p[i] - q[i];
    };
    auto cross = [](const double* u, const double* v, double* r) {
        r[0] = u[1] * v[2] - u[2] * v[1];
        r[1] = u[2] * v[0] - u[0] * v[2];
        r[2] = u[0] * v[1] - u[1] * v[0];
    };
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    double e1[3], e2[3], n[3];
    sub(b, a, e1);
    sub(c, a, e2);
    cross(e1, e2, n);
    const int steps = 4000;
    const double length = 10;
    double prev = 0;
    for (int i = 0; i <= steps; ++i) {
        const double t = length * i / steps;
        const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
        double ap[3];
        sub(p, a, ap);
        const double s = dot(n, ap);
        if (i > 0 && ((prev <= 0 && s >= 0) || (prev >= 0 && s <= 0)) && prev != s) {
            // Inside test with areas of the sub-triangles.
            double pa[3], pb[3], pc[3], x[3];
            sub(a, p, pa);
            sub(b, p, pb);
            sub(c, p, pc);
            cross(pa, pb, x);
            const double s1 = dot(x, n);
            cross(pb, pc, x);
            const double s2 = dot(x, n);
            cross(pc, pa, x);
            const double s3 = dot(x, n);
            if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0)) {
                tHit = t;
                return true;
            }
            return false;
        }
        prev = s;
    }
    return false;
}

TEST(RayTests, AgreeWithBruteForceOverRandomRays)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-1, 2);
    int hits = 0, checked = 0;
    for (int k = 0; k < 400; ++k) {
        double o[3] = {u(random), u(random), u(random) + 2};
        double target[3] = {u(random), u(random), u(random) - 1};
        double d[3] = {target[0] - o[0], target[1] - o[1], target[2] - o[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double& v : d)
            v /= len;
        const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0.2}, c[3] = {0, 1, 0.4};
        double hit[3], normal[3], tBrute = 0;
        const bool fast = Map::intersectRayTriangle(o, d, a, b, c, hit, normal);
        const bool brute = bruteTriangle(o, d, a, b, c, tBrute);
        // Rays that graze an edge within the brute force's step may disagree.
        double closest = 1e9;
        if (fast != brute) {
            const double p[3] = {o[0] + tBrute * d[0], o[1] + tBrute * d[1], o[2] + tBrute * d[2]};
            closest = std::min({std::fabs(p[0]), std::fabs(p[1]), std::fabs(1 - p[0] - p[1])});
            EXPECT_LT(closest, 0.02) << "ray " << k;
            continue;
        }
        ++checked;
        if (fast) {
            ++hits;
            const double t = (hit[0] - o[0]) / d[0];
            EXPECT_NEAR(t, tBrute, 0.01) << "ray " << k;
        }

        // The slab test against sampling the whole line through the box.
        bool sampled = false;
        for (int i = -4000; i <= 4000 && !sampled; ++i) {
            const double t = i * 0.002;
            const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
            sampled = p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1 && p[2] >= 0 && p[2] <= 1;
        }
        if (sampled)
            EXPECT_TRUE(Map::rayIntersectsBox(o, d, kUnitBox)) << "ray " << k;
    }
    EXPECT_GT(hits, 20);
    EXPECT_GT(checked, 350);
}

} // namespace
