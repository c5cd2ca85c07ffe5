#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <limits>

#include "PointCloud/PointBufferLayer.h"
#include "PointCloud/PointCloudLayer.h"
#include "PointCloud/ProjectionSettings.h"
#include "Projection/ProjectionRegistry.h"

namespace {

using namespace KVTR;
using Mat4d = Tarv::vmath::Mat44<double>;

Json::Value projParse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

struct ProjectionSettings : ::testing::Test {
    void SetUp() override { Convertion::initializeProjections(false, "/usr/share/proj", nullptr); }
    void TearDown() override { Convertion::destroyProjections(); }
    Tarv::IProjection* named(const char* name) { return Convertion::getProjection(name, true); }
};

void projApply(const Mat4d& m, const double in[3], double out[3])
{
    double a[4] = {in[0], in[1], in[2], 1.0}, b[4];
    m.transform(a, b);
    for (int i = 0; i < 3; ++i)
        out[i] = b[i];
}

TEST_F(ProjectionSettings, LocalMatrixIsExactAtThePointAndFollowsTheJacobian)
{
    struct Case {
        const char* from;
        const char* to;
        double p[3];
        double step;      // offsets of the nearby points checked (about 1 km)
        double tolerance; // of the nearby points against the real transform
    };
    const Case cases[] = {
        {"EPSG:4326", "EPSG:3857", {10.0, 50.0, 0.0}, 0.01, 30.0},
        {"EPSG:4326", "EPSG:3857", {-120.0, -33.0, 12.0}, 0.01, 30.0},
        {"EPSG:4326", "EPSG:25832", {9.0, 48.0, 100.0}, 0.01, 30.0},
        {"EPSG:25832", "EPSG:3857", {500000.0, 5300000.0, 0.0}, 100.0, 0.5},
        {"EPSG:3857", "EPSG:3857", {1000.0, 2000.0, 3.0}, 100.0, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Tarv::IProjection* from = named(c.from);
        Tarv::IProjection* to = named(c.to);
        ASSERT_TRUE(from && to);
        Mat4d m;
        localProjectionMatrix(c.p, from, to, m);
        // Exact at p and at the three unit steps the differences come from.
        for (int k = -1; k < 3; ++k) {
            double r[3] = {c.p[0], c.p[1], c.p[2]};
            if (k >= 0)
                r[k] += 1.0;
            double expected[3] = {r[0], r[1], r[2]};
            ASSERT_TRUE(from->transform(to, expected, true, 1, -1));
            double got[3];
            projApply(m, r, got);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], expected[i], 1e-7 * std::max(1.0, std::fabs(expected[i]))) << "step " << k;
        }
        // Close to the transform nearby (the unit differences are coarse for
        // degrees, so only to a share of the distance).
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                double r[3] = {c.p[0] + dx * c.step, c.p[1] + dy * c.step, c.p[2] + dx * 2.0};
                double expected[3] = {r[0], r[1], r[2]};
                ASSERT_TRUE(from->transform(to, expected, true, 1, -1));
                double got[3];
                projApply(m, r, got);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(got[i], expected[i], c.tolerance) << dx << " " << dy << " axis " << i;
            }
        EXPECT_EQ(m.m[3], 0.0);
        EXPECT_EQ(m.m[7], 0.0);
        EXPECT_EQ(m.m[11], 0.0);
        EXPECT_EQ(m.m[15], 1.0);
    }
    // One degree of longitude on the sphere of the web mercator.
    Mat4d m;
    const double p[3] = {10.0, 50.0, 0.0};
    localProjectionMatrix(p, named("EPSG:4326"), named("EPSG:3857"), m);
    EXPECT_NEAR(m.m[0], 6378137.0 * M_PI / 180.0, 1e-3);
    EXPECT_NEAR(m.m[1], 0.0, 1e-6);
    EXPECT_GT(m.m[5], m.m[0]);  // north of the equator a degree of latitude is longer
    // A missing projection gives the identity.
    localProjectionMatrix(p, nullptr, named("EPSG:3857"), m);
    EXPECT_TRUE(m.isIdentity());
    localProjectionMatrix(p, named("EPSG:4326"), nullptr, m);
    EXPECT_TRUE(m.isIdentity());
}

TEST_F(ProjectionSettings, ReadsEpsgCodesNamesAndModes)
{
    struct Case {
        const char* params;
        const char* before;  // projection before the call
        uint32_t modeBefore;
        const char* after;   // nullptr: none
        uint32_t modeAfter;
    };
    const Case cases[] = {
        {R"({"projection-epsg": 4326})", nullptr, 1, "EPSG:4326", 1},
        {R"({"projection-epsg": 4326, "projection-mode": "precise"})", nullptr, 1, "EPSG:4326", 2},
        // 0 clears the projection and ignores the mode.
        {R"({"projection-epsg": 0, "projection-mode": "precise"})", "EPSG:3857", 1, nullptr, 1},
        // A negative code keeps the projection and still reads the mode.
        {R"({"projection-epsg": -1, "projection-mode": "precise"})", "EPSG:3857", 1, "EPSG:3857", 2},
        {R"({"projection-mode": "Precise"})", "EPSG:3857", 2, "EPSG:3857", 0},
        {R"({"projection-mode": "approximate"})", nullptr, 2, nullptr, 1},
        {R"({"projection": "EPSG:25832"})", "EPSG:3857", 1, "EPSG:25832", 1},
        // "projection" is not read beside "projection-epsg".
        {R"({"projection-epsg": 3857, "projection": "EPSG:25832"})", nullptr, 1, "EPSG:3857", 1},
        {R"({"projection": "LOCAL:grid", "projection-proj-string": "+proj=tmerc +lon_0=7 +ellps=GRS80"})",
         nullptr, 1, "LOCAL:grid", 1},
        {R"({})", "EPSG:4326", 2, "EPSG:4326", 2},
        {R"([1, 2])", "EPSG:4326", 2, "EPSG:4326", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        uint32_t mode = c.modeBefore;
        Tarv::IProjection* projection = c.before ? named(c.before) : nullptr;
        Json::Value reply;
        EXPECT_TRUE(setKVTRProjection(projParse(c.params), reply, mode, projection));
        EXPECT_EQ(mode, c.modeAfter);
        if (c.after) {
            ASSERT_NE(projection, nullptr);
            EXPECT_EQ(projection, named(c.after));
        } else {
            EXPECT_EQ(projection, nullptr);
        }
    }
}

TEST_F(ProjectionSettings, ApplyReportsPreciseChangesAndResetsTheMatrix)
{
    Tarv::IProjection* wgs = named("EPSG:4326");
    Tarv::IProjection* merc = named("EPSG:3857");
    Tarv::IProjection* none = Convertion::getProjection("NONE", false);
    ASSERT_TRUE(wgs && merc && none);
    struct Case {
        uint32_t storedMode;
        Tarv::IProjection* storedTarget;
        uint32_t mode;
        Tarv::IProjection* target;
        Tarv::IProjection* source;
        bool changed, precise;
    };
    const Case cases[] = {
        {1, merc, 1, wgs, merc, false, false},   // only the target, approximate
        {2, merc, 1, merc, wgs, true, false},    // precise -> approximate
        {1, merc, 2, merc, wgs, true, true},     // approximate -> precise
        {2, merc, 2, merc, wgs, false, true},    // nothing differs
        {2, merc, 2, wgs, wgs, true, false},     // the same object
        {2, merc, 2, none, wgs, true, false},    // "NONE"
        {2, merc, 2, merc, nullptr, true, false},
        {0, merc, 0, wgs, merc, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storedMode << " -> " << c.mode);
        Render::PointCloudRenderOptions options;
        options.projectionMode = c.storedMode;
        options.targetProjection = c.storedTarget;
        options.sourceProjection = wgs;
        options.reprojectionMatrix.m[12] = 5;
        bool changed = !c.changed;
        applyProjectionSettings(c.mode, c.target, c.source, options, changed);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(options.preciseReprojection, c.precise);
        EXPECT_EQ(options.projectionMode, c.mode);
        EXPECT_EQ(options.targetProjection, c.target);
        EXPECT_EQ(options.sourceProjection, c.source);
        EXPECT_TRUE(options.reprojectionMatrix.isIdentity());
    }
}

TEST_F(ProjectionSettings, ConeAndStepping)
{
    Render::PointCloudRenderOptions options;
    const float focal[2] = {0.25f, 0.75f}, cone[4] = {1, 50, 4, 0.5f};
    bool changed = false;
    EXPECT_TRUE(setScreenSelectionCone(focal, cone, options, 1, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(options.coneFocalPoint[1], 0.75f);
    EXPECT_EQ(options.coneDepthMin, 1.0f);
    EXPECT_EQ(options.coneDepthMax, 50.0f);
    EXPECT_EQ(options.coneRadiusAtMax, 4.0f);
    EXPECT_EQ(options.coneRadiusAtMin, 0.5f);
    setScreenSelectionCone(focal, cone, options, 1, changed);
    EXPECT_FALSE(changed);

    struct Step {
        float a, b, c, expected;
    };
    for (const Step& s : {Step{1.0f, 2.0f, 0.3f, 1.3f}, Step{1.0f, 1.1f, 0.3f, 1.1f}, Step{2.0f, 1.0f, 0.3f, 1.7f},
                          Step{1.0f, 1.0f, 0.3f, 1.0f}, Step{1.05f, 1.0f, 0.3f, 1.0f}})
        EXPECT_FLOAT_EQ(stepToward(s.a, s.b, s.c), s.expected) << s.a << " " << s.b;
}

// The layer's commands: "setProjection" selects the data's projection and
// mode, "setScreenSelection" checks its parameters.
TEST_F(ProjectionSettings, LayerCommands)
{
    PointCloudLayer layer(7);
    Json::Value replies(Json::arrayValue);
    ASSERT_TRUE(layer.executeCommand("setProjection",
                                     projParse(R"({"projection-epsg": 25832, "projection-mode": "approximate"})"),
                                     replies));
    EXPECT_EQ(layer.shaderConfig().options.sourceProjection, named("EPSG:25832"));
    EXPECT_EQ(layer.shaderConfig().options.projectionMode, 1u);
    EXPECT_FALSE(layer.shaderConfig().options.preciseReprojection);
    ASSERT_TRUE(layer.executeCommand("setProjection", projParse(R"({"projection-epsg": 0})"), replies));
    EXPECT_EQ(layer.shaderConfig().options.sourceProjection, nullptr);

    struct Cone {
        const char* params;
        bool ok;
    };
    const Cone cones[] = {
        {R"({"focal-point": [1, 2]})", false},
        {R"({"type": "box", "focal-point": [1, 2]})", false},
        {R"({"type": "cone"})", false},
        {R"({"type": "cone", "focal-point": [1, 2, 3]})", false},
        {R"({"type": "cone", "focal-point": {"x": 1}})", false},
        {R"({"type": "cone", "focal-point": {"x": 0.5, "y": 0.25}, "depth-max": 9, "transparency": true})", true},
    };
    for (const Cone& c : cones) {
        Json::Value r(Json::arrayValue);
        EXPECT_EQ(layer.executeCommand("setScreenSelection", projParse(c.params), r), c.ok) << c.params;
    }
    const auto& o = layer.shaderConfig().options;
    EXPECT_EQ(o.coneFocalPoint[0], 0.5f);
    EXPECT_EQ(o.coneFocalPoint[1], 0.25f);
    EXPECT_EQ(o.coneDepthMax, 9.0f);
    EXPECT_EQ(o.draw.screenSelectionTransparency, 1u);
}

// One reader serves "setRenderOptions" of both layers: each case gives the
// same draw options through the reader and through either layer's command.
TEST_F(ProjectionSettings, RenderOptionsReaderOfBothLayers)
{
    struct Case {
        const char* params;
        float maxPointSize, alpha;
        int32_t pointMode;
        double postShift;
        uint8_t clearBefore, clearAfter;
        bool shaderChanged;
    };
    const Case cases[] = {
        {R"({"max-point-size": 0.5})", 1, 1, 0, 0, 0, 0, false},
        {R"({"max-point-size": -3})", 5, 1, 0, 0, 0, 0, false},
        {R"({"max-point-size": "7", "alpha": 1.5})", 5, 1, 0, 0, 0, 0, false},
        {R"({"max-point-size": 9, "alpha": 0})", 9, 0, 0, 0, 0, 0, false},
        {R"({"point-mode": "dynamic-world"})", 5, 1, 2, 0, 0, 0, true},
        {R"({"point-mode": 3})", 5, 1, 0, 0, 0, 0, false},
        {R"({"point-mode": "fixed-world", "point-style": "Disc"})", 5, 1, 1, 0, 0, 0, true},
        {R"({"point-mode": "huge"})", 5, 1, 0, 0, 0, 0, true},
        {R"({"matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 3,0,0,1], "post-transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1]})",
         5, 1, 0, 3, 0, 0, false},
        {R"({"depth-test": true, "clear-depth": false})", 5, 1, 0, 0, 1, 0, false},
        {R"({"clear-depth-before": true, "additive-blending": true})", 5, 1, 0, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        Render::PointCloudRenderOptions options;
        float size = 1, target = 1, scale = 1;
        RenderOptionsChange change;
        Json::Value reply;
        ASSERT_TRUE(setKVTRRenderOptions(projParse(c.params), reply, size, target, scale, options, change));
        EXPECT_EQ(change.shaderChanged, c.shaderChanged);
        PointCloudLayer cloud(7);
        PointBufferLayer buffers(8);
        Json::Value replies(Json::arrayValue);
        ASSERT_TRUE(cloud.executeCommand("setRenderOptions", projParse(c.params), replies));
        ASSERT_TRUE(buffers.executeCommand("setRenderOptions", projParse(c.params), replies));
        for (const Render::PointCloudDrawOptions* draw :
             {static_cast<const Render::PointCloudDrawOptions*>(&options.draw), &cloud.shaderConfig().options.draw,
              &buffers.renderOptions().draw}) {
            EXPECT_EQ(draw->maxPointSize, c.maxPointSize);
            EXPECT_EQ(draw->alpha, c.alpha);
            EXPECT_EQ(draw->pointMode, c.pointMode);
            EXPECT_EQ(draw->postTransform.m[12], c.postShift);
            EXPECT_EQ(draw->clearDepthBefore, c.clearBefore);
            EXPECT_EQ(draw->clearDepthAfter, c.clearAfter);
        }
    }

    // Point size and scale go to the layer's values; a scale of 0 or below
    // becomes the smallest normal float.
    Render::PointCloudRenderOptions options;
    float size = 1, target = 1, scale = 3;
    RenderOptionsChange change;
    Json::Value reply;
    ASSERT_TRUE(setKVTRRenderOptions(projParse(R"({"point-size": 4, "point-scale": 0})"), reply, size, target, scale,
                                     options, change));
    EXPECT_EQ(size, 4.0f);
    EXPECT_EQ(target, 4.0f);
    EXPECT_EQ(scale, std::numeric_limits<float>::min());
    // A pre-transform asks for a reload in the precise mode, else for a new
    // reprojection.
    for (uint32_t mode : {1u, 2u}) {
        options.projectionMode = mode;
        ASSERT_TRUE(setKVTRRenderOptions(projParse(R"({"pre-transform": [2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1]})"),
                                         reply, size, target, scale, options, change));
        EXPECT_EQ(change.preTransformPrecise, mode == 2);
        EXPECT_EQ(change.preTransformOther, mode != 2);
        EXPECT_EQ(options.draw.preTransform.m[0], 2.0);
    }
}

} // namespace

#include <cstring>

#include "PointCloud/Loaders.h"

namespace {

// Adds a fixed vector to every point (or fails), as a projection transform.
class OffsetProjection : public Tarv::IProjection {
public:
    OffsetProjection(double dx, double dy, bool fails) : dx_(dx), dy_(dy), fails_(fails) {}
    bool transform(Tarv::IProjection*, double* points, bool hasZ, int32_t count, int32_t) override
    {
        for (int32_t i = 0; i < count; ++i) {
            points[i * (hasZ ? 3 : 2)] += dx_;
            points[i * (hasZ ? 3 : 2) + 1] += dy_;
        }
        return !fails_;
    }
    bool fromGlobal(double*, bool, int32_t) override { return false; }
    bool toGlobal(double*, bool, int32_t) override { return false; }

private:
    double dx_, dy_;
    bool fails_;
};

// Loaded points are moved one by one: first by the matrix, then by the
// projection; the floats end up relative to the new minimum, and the element
// that reads the x coordinate before reprojection keeps the old value. A
// transform that fails fails the node.
TEST(PreciseReprojection, MovesEveryPointAndKeepsTheSourceCoordinates)
{
    using namespace KVTR;
    // x, y, z floats, then the source x (16 bytes a point).
    const RenderAttributeList render = {{0, 0, 8}, {1, 1, 8}, {2, 2, 8}, {253, 253, 8}};
    const float in[2][4] = {{0, 0, 0, 0}, {1, 2, 3, 0}};
    std::vector<uint8_t> points(sizeof in);
    std::memcpy(points.data(), in, sizeof in);
    double origin[3] = {10, 20, 30}, extent[3] = {0, 0, 0};
    fillSourceCoordinates(render, 16, 2, points.data(), origin);

    OffsetProjection source(100, -50, false), target(0, 0, false), broken(0, 0, true);
    Tarv::vmath::Mat44<double> doubling;
    for (int i : {0, 5, 10})
        doubling.m[i] = 2;
    std::vector<uint8_t> failing = points;
    ASSERT_TRUE(reprojectNodePoints(&target, &source, doubling, render, 16, 2, points.data(), origin, extent));
    // (2 * (10, 20, 30) + (100, -50, 0)) and (2 * (11, 22, 33) + ...).
    EXPECT_DOUBLE_EQ(origin[0], 120);
    EXPECT_DOUBLE_EQ(origin[1], -10);
    EXPECT_DOUBLE_EQ(origin[2], 60);
    EXPECT_DOUBLE_EQ(extent[0], 2);
    EXPECT_DOUBLE_EQ(extent[1], 4);
    EXPECT_DOUBLE_EQ(extent[2], 6);
    float out[2][4];
    std::memcpy(out, points.data(), sizeof out);
    const float expected[2][4] = {{0, 0, 0, 10}, {2, 4, 6, 11}};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out[p][k], expected[p][k]) << p << " " << k;

    double otherOrigin[3] = {10, 20, 30};
    EXPECT_FALSE(reprojectNodePoints(&target, &broken, doubling, render, 16, 2, failing.data(), otherOrigin, extent));
    EXPECT_FALSE(reprojectNodePoints(&target, nullptr, doubling, render, 16, 2, failing.data(), otherOrigin, extent));
}

} // namespace
