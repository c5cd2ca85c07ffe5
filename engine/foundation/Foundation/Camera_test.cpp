#include "Foundation/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Foundation::AABB3;
using Foundation::Camera;
using Foundation::Frustum;
using V3 = Foundation::Vector3<double>;
using M44 = Tarv::vmath::Mat44<double>;

void expectNear(const V3& a, const V3& b, double tol = 1e-9)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

M44 sample()
{
    const double v[16] = {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, -2, 7, 1};
    return M44(v);
}

TEST(Mat44, StorageProductAndTranslation)
{
    M44 id;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(id[i], i % 5 == 0 ? 1.0 : 0.0);

    M44 t;
    t.translate(1, 2, 3);
    EXPECT_EQ(t[12], 1);
    EXPECT_EQ(t[13], 2);
    EXPECT_EQ(t[14], 3);
    EXPECT_EQ(t[15], 1);
    // M <- M x T: translating a scaled matrix moves by the scaled amount.
    const double s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    M44 scaled(s);
    scaled.makeTranslation(1, 0, 0);
    EXPECT_EQ(scaled[12], 2);

    // A x B applies B first: T(1,2,3) x S(2) maps (1,1,1) to (3,4,5).
    const V3 p = (t * M44(s)).transformPoint({1, 1, 1});
    expectNear(p, {3, 4, 5});
    M44 r;
    M44::multiplyInto(t, M44(s), r);
    EXPECT_EQ(r, t * M44(s));
    // Transformed in place, the same as into another array.
    double v[4] = {1, 1, 1, 1}, w[4];
    (t * M44(s)).transform(v, w);
    (t * M44(s)).transform(v, v);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v[i], w[i]) << i;
    EXPECT_EQ(v[0], 3);
    // Floats are transformed in double and each component rounded once.
    M44 near;
    near.translate(1e-9, 0, 0);
    float f[4] = {0.1f, 2.5f, -1.0f, 1.0f};
    near.transform(f, f);
    EXPECT_EQ(f[0], static_cast<float>(static_cast<double>(0.1f) + 1e-9));
    EXPECT_EQ(f[1], 2.5f);
    EXPECT_EQ(f[3], 1.0f);

    M44 a = sample();
    a.transposed();
    EXPECT_EQ(a[1], sample()[4]);
    EXPECT_EQ(a[12], sample()[3]);
    a.transposed();
    EXPECT_EQ(a, sample());
}

// Matrix times (x, y, z, w) in both precisions: w is an ordinary component
// (0 leaves the translation out, nothing divides by it), the output may be
// the input, and floats are transformed in double and rounded once per
// component, so large offsets keep the float's own detail.
TEST(Mat44, TransformOfFourComponentVectors)
{
    M44 translation;
    translation.makeTranslation(1e7, -2.5, 0.125);
    const double scale[16] = {3, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1};
    const M44 scaledTranslation = translation * M44(scale);
    struct Case {
        const char* what;
        M44 m;
        double in[4];
        double out[4];
    };
    const Case cases[] = {
        {"identity", M44(), {0.1, -7, 3e9, 0.5}, {0.1, -7, 3e9, 0.5}},
        {"translated point", translation, {0.1, 2, 3, 1}, {1e7 + 0.1, -0.5, 3.125, 1}},
        {"translated direction", translation, {0.1, 2, 3, 0}, {0.1, 2, 3, 0}},
        {"w scales the translation", translation, {0, 0, 0, 2}, {2e7, -5, 0.25, 2}},
        {"scale then translate", scaledTranslation, {1, 4, 1, 1}, {1e7 + 3, -0.5, -1.875, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double out[4];
        c.m.transform(c.in, out);
        double inPlace[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        c.m.transform(inPlace, inPlace);
        float single[4], singleInPlace[4];
        for (int i = 0; i < 4; ++i)
            singleInPlace[i] = static_cast<float>(c.in[i]);
        const float singleIn[4] = {singleInPlace[0], singleInPlace[1], singleInPlace[2], singleInPlace[3]};
        c.m.transform(singleIn, single);
        c.m.transform(singleInPlace, singleInPlace);
        double widened[4] = {singleIn[0], singleIn[1], singleIn[2], singleIn[3]}, widenedOut[4];
        c.m.transform(widened, widenedOut);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[i], c.out[i]) << i;
            EXPECT_EQ(inPlace[i], out[i]) << i;
            EXPECT_EQ(single[i], static_cast<float>(widenedOut[i])) << i;
            EXPECT_EQ(singleInPlace[i], single[i]) << i;
        }
    }
    // Summed in float, 1e7 + 0.1 would lose the tenth before rounding; in
    // double it is rounded once, to the float nearest 10000000.1.
    const float point[4] = {0.1f, 0, 0, 1};
    float moved[4];
    translation.transform(point, moved);
    EXPECT_EQ(moved[0], static_cast<float>(1e7 + static_cast<double>(0.1f)));
    // Infinities pass through the arithmetic unchecked: 0 x infinity is NaN.
    const double odd[4] = {std::numeric_limits<double>::infinity(), 0, 0, 1};
    double oddOut[4];
    translation.transform(odd, oddOut);
    EXPECT_TRUE(std::isinf(oddOut[0]));
    EXPECT_TRUE(std::isnan(oddOut[1]));
}

TEST(Mat44, DeterminantAndInverse)
{
    M44 a = sample();
    // Upper 3x3 [[2,1,0],[0,3,1],[1,0,4]] has determinant 25; the last row is (0,0,0,1).
    EXPECT_DOUBLE_EQ(a.determinant(), 25.0);
    M44 inv;
    ASSERT_TRUE(a.getInverse(inv));
    const M44 prod = a * inv;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(prod[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12);
    M44 b = a;
    EXPECT_TRUE(b.inverse());
    EXPECT_EQ(b, inv);
}

TEST(Mat44, SingularOrNaNMatrixIsLeftUnchanged)
{
    M44 singular = sample();
    for (int i : {0, 4, 8, 12})
        singular[i + 1] = singular[i];  // row 1 = row 0
    const M44 before = singular;
    EXPECT_EQ(singular.determinant(), 0.0);
    EXPECT_FALSE(singular.inverse());
    EXPECT_EQ(singular, before);

    M44 out;
    out[3] = 42;
    EXPECT_FALSE(singular.getInverse(out));
    EXPECT_EQ(out[3], 42);

    M44 nan = sample();
    nan[5] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan.getInverse(out));
    EXPECT_EQ(out[3], 42);
}

TEST(Mat44, Builders)
{
    M44 o;
    o.makeOrtho(-2, 4, -1, 3, 1, 11);
    EXPECT_DOUBLE_EQ(o[0], 2.0 / 6);
    EXPECT_DOUBLE_EQ(o[5], 2.0 / 4);
    EXPECT_DOUBLE_EQ(o[10], -2.0 / 10);
    EXPECT_DOUBLE_EQ(o[12], -2.0 / 6);
    EXPECT_DOUBLE_EQ(o[13], -2.0 / 4);
    EXPECT_DOUBLE_EQ(o[14], -12.0 / 10);
    EXPECT_EQ(o[15], 1);
    EXPECT_EQ(o[1], 0);

    M44 f;
    f.makeFrustum(-1, 3, -2, 2, 1, 9);
    EXPECT_DOUBLE_EQ(f[0], 2.0 / 4);
    EXPECT_DOUBLE_EQ(f[5], 2.0 / 4);
    EXPECT_DOUBLE_EQ(f[8], 2.0 / 4);
    EXPECT_DOUBLE_EQ(f[9], 0);
    EXPECT_DOUBLE_EQ(f[10], -10.0 / 8);
    EXPECT_EQ(f[11], -1);
    EXPECT_DOUBLE_EQ(f[14], -18.0 / 8);
    EXPECT_EQ(f[15], 0);
    // near plane maps to clip depth -1, far to +1
    const double nearPt[4] = {0, 0, -1, 1}, farPt[4] = {0, 0, -9, 1};
    double c[4];
    f.transform(nearPt, c);
    EXPECT_NEAR(c[2] / c[3], -1, 1e-12);
    f.transform(farPt, c);
    EXPECT_NEAR(c[2] / c[3], 1, 1e-12);

    M44 v;
    v.makeLookAt({1, 2, 10}, {1, 2, 0}, {0, 1, 0});
    expectNear(v.transformPoint({1, 2, 0}), {0, 0, -10});  // target straight ahead
    expectNear(v.transformPoint({2, 2, 10}), {1, 0, 0});   // right of the eye
    EXPECT_DOUBLE_EQ(v[14], -10);

    M44 degenerate;  // eye == target: F stays zero instead of becoming NaN
    degenerate.makeLookAt({1, 1, 1}, {1, 1, 1}, {0, 1, 0});
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(std::isnan(degenerate[i]));
}

TEST(Camera, DefaultState)
{
    Camera cam;
    EXPECT_EQ(cam.view, M44());
    EXPECT_EQ(cam.projection, M44());
    EXPECT_EQ(cam.viewProjection, M44());
    EXPECT_EQ(cam.inverseViewProjection, M44());
    EXPECT_TRUE(cam.isOrthographic());
    EXPECT_EQ(cam.flags, 9u);
    EXPECT_DOUBLE_EQ(cam.fov, 90);
    EXPECT_EQ(cam.nearPlane, 1);
    EXPECT_EQ(cam.farPlane, -1);
    EXPECT_EQ(cam.orthoWidth, 2);
    EXPECT_EQ(cam.orthoHeight, 2);
    EXPECT_EQ(cam.eye, V3(0, 0, 0));
    EXPECT_EQ(cam.target, V3(0, 0, -1));
    EXPECT_EQ(cam.up, V3(0, 1, 0));
    EXPECT_EQ(cam.aspect, 1);
    EXPECT_EQ(cam.pixelScale, 1);
    EXPECT_EQ(cam.viewportWidth, 0);
    EXPECT_EQ(cam.frustum.planes[5][3], 0);
    EXPECT_EQ(cam.frustum.boundsMax, V3());
}

TEST(Camera, SetViewMatrixReadsEyeUpAndTarget)
{
    Camera cam;
    cam.lookAt({3, 4, 5}, {3, 4, 0}, {0, 1, 0});
    Camera other;
    other.setViewMatrix(cam.view);
    expectNear(other.eye, {3, 4, 5});
    expectNear(other.up, {0, 1, 0});
    expectNear(other.target, {3, 4, 4});  // one unit ahead

    M44 singular;
    singular.setZero();
    singular[4] = 7;
    singular[12] = 1;
    singular[13] = 2;
    singular[14] = 3;
    singular[8] = 1;
    other.setViewMatrix(singular);
    EXPECT_EQ(other.view, singular);
    EXPECT_EQ(other.eye, V3(1, 2, 3));
    EXPECT_EQ(other.up, V3(7, 0, 0));
    EXPECT_EQ(other.target, V3(0, 2, 3));
}

TEST(Camera, PerspectiveUsesTheAspectStoredAtThatMoment)
{
    Camera cam;
    cam.setViewport(0, 0, 800, 600);
    cam.setPerspective(45, 0.1, 1000);
    EXPECT_DOUBLE_EQ(cam.aspect, 800.0 / 600.0);
    EXPECT_NEAR(cam.projection[0], cam.projection[5] / cam.aspect, 1e-12);
    EXPECT_FALSE(cam.isOrthographic());

    Camera early;
    early.setPerspective(45, 0.1, 1000);  // aspect still 1
    early.setViewport(0, 0, 800, 600);
    EXPECT_DOUBLE_EQ(early.projection[0], early.projection[5]);
}

TEST(Camera, ProjectionMatrixReadBack)
{
    M44 f;
    const double top = std::tan(30.0 * M_PI / 360.0) * 0.5;
    f.makeFrustum(-top * 2, top * 2, -top, top, 0.5, 200);
    Camera cam;
    cam.setProjectionMatrix(f);
    EXPECT_FALSE(cam.isOrthographic());
    EXPECT_NEAR(cam.nearPlane, 0.5, 1e-9);
    EXPECT_NEAR(cam.farPlane, 200, 1e-6);
    EXPECT_NEAR(cam.fov, 30, 1e-9);

    M44 o;
    o.makeOrtho(-3, 5, -1, 2, 2, 50);
    cam.setProjectionMatrix(o);
    EXPECT_TRUE(cam.isOrthographic());
    EXPECT_NEAR(cam.nearPlane, 2, 1e-12);
    EXPECT_NEAR(cam.farPlane, 50, 1e-12);
    EXPECT_NEAR(cam.orthoWidth, 8, 1e-12);
    EXPECT_NEAR(cam.orthoHeight, 3, 1e-12);

    Camera viaSetter;
    viaSetter.setOrthographic(-3, 5, -1, 2, 2, 50);
    EXPECT_EQ(viaSetter.projection, o);
    EXPECT_EQ(viaSetter.orthoWidth, 8);
}

TEST(Camera, ProjectUnprojectRoundTrip)
{
    Camera cam;
    cam.setViewport(10, 20, 640, 480);
    cam.setPerspective(60, 0.5, 500);
    cam.lookAt({10, -5, 30}, {0, 0, 0}, {0, 0, 1});
    cam.update();
    EXPECT_NE(cam.flags & Camera::Updated, 0u);

    V3 target = cam.target;
    ASSERT_TRUE(cam.project(target));
    EXPECT_NEAR(target.x, 10 + 320, 1e-9);  // centre of the viewport
    EXPECT_NEAR(target.y, 20 + 240, 1e-9);
    EXPECT_GT(target.z, 0);
    EXPECT_LT(target.z, 1);

    for (V3 world : {V3(1, 2, 3), V3(-4, 7, 0.5), V3(2, -2, -2)}) {
        V3 p = world;
        ASSERT_TRUE(cam.project(p));
        ASSERT_TRUE(cam.unproject(p));
        expectNear(p, world, 1e-7);
    }

    V3 onEyePlane = cam.eye;  // c.w = 0
    const V3 before = onEyePlane;
    EXPECT_FALSE(cam.project(onEyePlane));
    EXPECT_EQ(onEyePlane, before);
}

TEST(Camera, UnprojectWithDegenerateInverseFails)
{
    Camera cam;
    cam.setViewport(0, 0, 100, 100);
    cam.inverseViewProjection.setZero();
    V3 p(50, 50, 0.5);
    EXPECT_FALSE(cam.unproject(p));
    EXPECT_EQ(p, V3(50, 50, 0.5));
}

TEST(Camera, PixelScaleAndHorizontalFov)
{
    Camera ortho;
    ortho.setViewport(0, 0, 300, 400);
    ortho.setOrthographic(-15, 15, -20, 20, 1, 100);
    ortho.update();
    EXPECT_DOUBLE_EQ(ortho.pixelScale, 0.1);
    EXPECT_DOUBLE_EQ(ortho.pixelSizeAt({1000, 0, 0}), 0.1);

    Camera persp;
    persp.setViewport(0, 0, 400, 400);
    persp.setPerspective(90, 1, 100);
    persp.lookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    persp.update();
    // Image plane at unit distance spans [-1, 1]^2: half diagonal sqrt(2),
    // over the viewport's half diagonal in pixels.
    EXPECT_NEAR(persp.pixelScale, std::sqrt(2.0) / (0.5 * std::sqrt(2.0) * 400), 1e-12);
    EXPECT_NEAR(persp.pixelSizeAt({0, 0, -10}), 10 * persp.pixelScale, 1e-12);

    Camera wide;
    wide.fov = 90;
    wide.aspect = 2;
    EXPECT_NEAR(wide.getHorizontalFov(), 126.8698976, 1e-6);
}

TEST(Camera, CopyIsAValue)
{
    Camera a;
    a.setViewport(0, 0, 320, 200);
    a.setPerspective(50, 1, 10);
    a.lookAt({1, 1, 1}, {0, 0, 0}, {0, 1, 0});
    a.update();
    Camera b(a);
    EXPECT_EQ(b.viewProjection, a.viewProjection);
    EXPECT_EQ(b.frustum.corners[3], a.frustum.corners[3]);
    Camera c;
    c = a;
    c = *&c;
    EXPECT_EQ(c.flags, a.flags);
    EXPECT_EQ(c.view, a.view);
}

struct FrustumTest : ::testing::Test {
    // Orthographic box x in [-1, 1], y in [-1, 1], z in [-10, -1] (looking down -z).
    Camera cam;
    void SetUp() override
    {
        cam.setViewport(0, 0, 100, 100);
        cam.setOrthographic(-1, 1, -1, 1, 1, 10);
        cam.update();
    }
};

TEST_F(FrustumTest, PlanesCornersAndBounds)
{
    const Frustum& f = cam.frustum;
    // left plane: x >= -1  ->  (1, 0, 0, -1)
    EXPECT_NEAR(f.planes[Frustum::Left][0], 1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Left][3], -1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Right][0], -1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Top][1], -1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Bottom][1], 1, 1e-12);
    // near: z <= -1  ->  (0, 0, -1, 1); far: z >= -10  ->  (0, 0, 1, -10)
    EXPECT_NEAR(f.planes[Frustum::Near][2], -1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Near][3], 1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Far][2], 1, 1e-12);
    EXPECT_NEAR(f.planes[Frustum::Far][3], -10, 1e-12);
    expectNear(f.corners[0], {-1, -1, -10});
    expectNear(f.corners[2], {1, 1, -10});
    expectNear(f.corners[4], {-1, -1, -1});
    expectNear(f.corners[6], {1, 1, -1});
    expectNear(f.boundsMin, {-1, -1, -10});
    expectNear(f.boundsMax, {1, 1, -1});
}

TEST_F(FrustumTest, BoxTest)
{
    const Frustum& f = cam.frustum;
    struct Case {
        AABB3<double> box;
        bool visible;
        const char* what;
    } cases[] = {
        {{{-0.5, -0.5, -5}, {0.5, 0.5, -4}}, true, "inside"},
        {{{-5, -5, -20}, {5, 5, 0}}, true, "around the frustum"},
        {{{0.5, 0.5, -3}, {3, 3, -2}}, true, "straddling a corner"},
        {{{2, -0.5, -5}, {3, 0.5, -4}}, false, "right of it"},
        {{{-0.5, -0.5, 1}, {0.5, 0.5, 2}}, false, "behind the camera"},
        {{{-0.5, -0.5, -30}, {0.5, 0.5, -20}}, false, "beyond the far plane"},
        {{{f.boundsMax.x, -0.5, -5}, {3, 0.5, -4}}, false, "min x on boundsMax: rejected although touching"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.intersectsBox(c.box), c.visible) << c.what;

    // A box touching a plane from inside (distance 0) passes the plane test.
    Frustum wide = f;
    wide.boundsMin = {-100, -100, -100};
    wide.boundsMax = {100, 100, 100};
    EXPECT_TRUE(wide.intersectsBox({{-3, -0.5, -5}, {-1, 0.5, -4}}));
    EXPECT_FALSE(wide.intersectsBox({{-3, -0.5, -5}, {-1.0001, 0.5, -4}}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(f.intersectsBox({{-0.5, -0.5, -5}, {nan, 0.5, -4}})) << "NaN in a <= test rejects";
}

TEST_F(FrustumTest, DistanceToPoint)
{
    const Frustum& f = cam.frustum;
    EXPECT_EQ(f.distanceTo({0, 0, -5}), 0);
    EXPECT_NEAR(f.distanceTo({1, 1, -1}), 0, 1e-12);  // on the boundary
    EXPECT_NEAR(f.distanceTo({6, 0, -11}), 1, 1e-12);  // outside by 5 (right) and 1 (far)
    EXPECT_NEAR(f.distanceTo({0, -3, -5}), 2, 1e-12);
}

TEST(Frustum, NewFrustumIsAllZero)
{
    Frustum f;
    for (const auto& p : f.planes)
        for (double v : p)
            EXPECT_EQ(v, 0);
    for (const V3& c : f.corners)
        EXPECT_EQ(c, V3());
}

} // namespace
