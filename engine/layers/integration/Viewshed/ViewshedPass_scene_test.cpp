// Viewsheds drawn through the engine: the colours laid over a ground plane
// with a box on it match a ray-cast reference of what the observer sees, and
// a tile query answers with its texture, matrices and box.
#include <json/value.h>

#include "Scene/SceneTest.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using ViewshedScenes = OrqTesting::SceneTest;

#define RUN_VIEWSHED_SCENE(scene)                                           \
    do {                                                                    \
        const int code_ = run(scene, "--size 128x96");                      \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

// The fixture of both scenes: an orthographic top-down view of 256 x 192
// units on 128 x 96 pixels, a grey ground at z = 0, a box of
// [20, 40] x [-20, 20] x [0, 30], the observer at (0, 0, 15).
constexpr double kObserver[3] = {0, 0, 15};

bool segmentHitsBox(const double a[3], const double b[3])
{
    const double lo[3] = {20, -20, 0}, hi[3] = {40, 20, 30};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 3; ++i) {
        const double d = b[i] - a[i];
        if (std::fabs(d) < 1e-12) {
            if (a[i] < lo[i] || a[i] > hi[i])
                return false;
            continue;
        }
        double u = (lo[i] - a[i]) / d, v = (hi[i] - a[i]) / d;
        if (u > v)
            std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        if (t0 > t1)
            return false;
    }
    return true;
}

enum Expected { Skip, Untouched, Visible, Far, Hidden };

// Counts pixels whose colour disagrees with the reference, over pixels whose
// class holds across their whole footprint (edges of the shadow, the box and
// the range are left out).
struct Tally {
    int compared = 0, wrong = 0, visible = 0, far = 0, hidden = 0;
};

Tally compare(const OrqTesting::Image& shot, const std::function<Expected(double, double)>& reference)
{
    Tally t;
    for (int py = 0; py < shot.height; ++py)
        for (int px = 0; px < shot.width; ++px) {
            const double x = -128 + (px + 0.5) * 2, y = 96 - (py + 0.5) * 2;
            const Expected e = reference(x, y);
            bool stable = e != Skip;
            for (double dx : {-1.5, 1.5})
                for (double dy : {-1.5, 1.5})
                    stable = stable && reference(x + dx, y + dy) == e;
            if (!stable)
                continue;
            const uint8_t* p = shot.at(px, py);
            const int r = p[0], g = p[1], b = p[2];
            Expected seen = Skip;
            if (std::abs(r - g) < 20 && std::abs(g - b) < 20)
                seen = Untouched;
            else if (g > r + 60 && g > b + 60)
                seen = Visible;
            else if (r > 150 && g > 150 && b < 100)
                seen = Far;
            else if (r > g + 60 && r > b + 60)
                seen = Hidden;
            ++t.compared;
            t.visible += e == Visible;
            t.hidden += e == Hidden;
            t.far += e == Far;
            if (seen != e)
                ++t.wrong;
        }
    return t;
}

// Pixels of a shot in white: the frustum outline of a directional viewshed.
int whitePixels(const OrqTesting::Image& shot)
{
    int n = 0;
    for (int py = 0; py < shot.height; ++py)
        for (int px = 0; px < shot.width; ++px) {
            const uint8_t* p = shot.at(px, py);
            n += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    return n;
}

// scenes/viewshed_graph.json: the dome of viewshed_dome.json drawn by a
// filter graph whose "view-shed" node takes the composite node's camera,
// render list and viewshed lists: the same colours as the automatic stack;
// the same graph without the node leaves the ground grey.
TEST_F(ViewshedScenes, ViewShedNodeDrawsTheViewshedsInAGraph)
{
    RUN_VIEWSHED_SCENE("viewshed_graph.json");
    const OrqTesting::Image withNode = shot("graph_dome.png"), without = shot("graph_plain.png");
    ASSERT_EQ(withNode.width, 128) << log();
    ASSERT_EQ(without.width, 128);
    const auto reference = [](double x, double y) {
        if (x > 17 && x < 43 && y > -23 && y < 23)
            return Skip;
        const double g[3] = {x, y, 0};
        const double d = std::sqrt(x * x + y * y + 15.0 * 15.0);
        if (d > 100)
            return Untouched;
        if (d > 96)
            return Skip;
        return segmentHitsBox(g, kObserver) ? Hidden : Visible;
    };
    const Tally t = compare(withNode, reference);
    EXPECT_GT(t.visible, 2000);
    EXPECT_GT(t.hidden, 150);
    EXPECT_LE(t.wrong, t.compared / 100) << t.wrong << " of " << t.compared << " pixels disagree";
    const Tally plain = compare(without, [&](double x, double y) {
        const Expected e = reference(x, y);
        return e == Visible || e == Hidden ? Untouched : e;
    });
    EXPECT_EQ(plain.wrong, 0) << "a graph without the node draws no viewshed";
}

TEST_F(ViewshedScenes, DomeColoursWhatTheObserverSeesAndAnswersTileQueries)
{
    RUN_VIEWSHED_SCENE("viewshed_dome.json");
    const OrqTesting::Image shot = this->shot("dome.png");
    ASSERT_EQ(shot.width, 128);
    const Tally t = compare(shot, [](double x, double y) {
        if (x > 17 && x < 43 && y > -23 && y < 23)
            return Skip;  // the box itself
        const double g[3] = {x, y, 0};
        const double d = std::sqrt(x * x + y * y + 15.0 * 15.0);
        if (d > 100)
            return Untouched;
        if (d > 96)
            return Skip;  // the rim of the observer's height map
        return segmentHitsBox(g, kObserver) ? Hidden : Visible;
    });
    EXPECT_GT(t.visible, 2000);
    EXPECT_GT(t.hidden, 150);
    EXPECT_LE(t.wrong, t.compared / 100) << t.wrong << " of " << t.compared << " pixels disagree";
    EXPECT_EQ(whitePixels(shot), 0) << "a dome has no outline";

    // The query of viewshed 1 is answered; the one sent to the ground layer is refused.
    const std::vector<Json::Value> answers = events("viewshedQueryAvailable");
    ASSERT_EQ(answers.size(), 1u);
    const Json::Value& o = answers[0]["event"]["options"];
    EXPECT_EQ(o["layer-id"].asInt(), 4);
    EXPECT_EQ(o["viewshed-id"].asInt(), 1);
    EXPECT_EQ(o["width"].asInt(), 128);
    EXPECT_EQ(o["height"].asInt(), 64);
    EXPECT_GT(o["texture-id"].asInt(), 0);
    EXPECT_EQ(o["format"].asString(), "OpenGL Texture Handle");
    EXPECT_EQ(o["modelview"].size(), 16u);
    // A dome's tile covers its range around a centre 0.58 of the range above the observer.
    EXPECT_DOUBLE_EQ(o["bbox"]["min.x"].asDouble(), -100);
    EXPECT_DOUBLE_EQ(o["bbox"]["max.y"].asDouble(), 100);
    EXPECT_DOUBLE_EQ(o["bbox"]["max.z"].asDouble(), 15 + 58 + 100);
    const std::string text = log();
    EXPECT_NE(text.find("renderViewshedTile 128x64, id: 1"), std::string::npos);
    // The ground layer has no tile query.
    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_FALSE(lines.back()["result"].asBool());
}

TEST_F(ViewshedScenes, DirectionalViewshedColoursItsFrustumByDistanceBands)
{
    RUN_VIEWSHED_SCENE("viewshed_directional.json");
    const OrqTesting::Image shot = this->shot("directional.png");
    ASSERT_EQ(shot.width, 128);
    // Looking from the observer towards (100, 60, 0) with 60 degrees both ways;
    // bands: green below 50, yellow from 50 to the range 100, red hidden.
    double f[3] = {100 - kObserver[0], 60 - kObserver[1], 0 - kObserver[2]};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f)
        v /= fl;
    double r[3] = {f[1], -f[0], 0};  // f x (0, 0, 1)
    const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    r[0] /= rl;
    r[1] /= rl;
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const double half = std::tan(30.0 * M_PI / 180.0);
    const Tally t = compare(shot, [&](double x, double y) {
        if (x > 17 && x < 43 && y > -23 && y < 23)
            return Skip;
        const double v[3] = {x - kObserver[0], y - kObserver[1], -kObserver[2]};
        const double z = v[0] * f[0] + v[1] * f[1] + v[2] * f[2];
        const double d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (z <= 1 || d >= 100)
            return Untouched;
        const double sx = (v[0] * r[0] + v[1] * r[1] + v[2] * r[2]) / z;
        const double sy = (v[0] * u[0] + v[1] * u[1] + v[2] * u[2]) / z;
        if (std::fabs(sx) >= half || std::fabs(sy) >= half)
            return Untouched;
        const double g[3] = {x, y, 0};
        if (segmentHitsBox(g, kObserver))
            return Hidden;
        return d < 50 ? Visible : Far;
    });
    EXPECT_GT(t.visible, 20);
    EXPECT_GT(t.far, 100);
    EXPECT_GT(t.hidden, 100);
    EXPECT_LE(t.wrong, t.compared / 50) << t.wrong << " of " << t.compared << " pixels disagree";
    EXPECT_GT(whitePixels(shot), 20) << "the outline of the observer's frustum";
    // Behind the observer nothing is laid over the ground.
    const uint8_t* behind = shot.at(40, 48);
    EXPECT_NEAR(behind[0], behind[1], 8);

    // Two tile queries of other sizes: each is answered at its own size. The
    // tile camera looks down on the middle of the range, 0.42 of its extent
    // above it; with 45 < fov < 180 the extent is the half width of the
    // frustum's far end and the range together: sqrt((tan 30 x 100)^2 + 100^2).
    // The box is that of the tile camera's frustum corners.
    const std::vector<Json::Value> answers = events("viewshedQueryAvailable");
    ASSERT_EQ(answers.size(), 2u);
    const double s = std::sqrt(std::pow(std::tan(M_PI / 6) * 100.0, 2) + 100.0 * 100.0);
    const double centre[3] = {kObserver[0] + f[0] * 50, kObserver[1] + f[1] * 50, kObserver[2] + f[2] * 50};
    const int sizes[2][2] = {{128, 64}, {256, 96}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Json::Value& o = answers[i]["event"]["options"];
        EXPECT_EQ(o["viewshed-id"].asInt(), 1);
        EXPECT_EQ(o["width"].asInt(), sizes[i][0]);
        EXPECT_EQ(o["height"].asInt(), sizes[i][1]);
        const Json::Value& box = o["bbox"];
        EXPECT_NEAR(box["min.x"].asDouble(), centre[0] - s, 1e-3);
        EXPECT_NEAR(box["max.x"].asDouble(), centre[0] + s, 1e-3);
        EXPECT_NEAR(box["min.y"].asDouble(), centre[1] - s, 1e-3);
        EXPECT_NEAR(box["max.y"].asDouble(), centre[1] + s, 1e-3);
        EXPECT_NEAR(box["max.z"].asDouble(), centre[2] + 0.42 * s - 4, 1e-3);
        EXPECT_NEAR(box["min.z"].asDouble(), centre[2] + 0.42 * s - 2 * s, 1e-3);
    }
}

// The colour of a ground point at distance d from the observer by the
// interpolation mode (0 floor, 1 linear, 2 cubic) of the bands scene: colours
// red, green (alpha 0.8), blue given as (0, 0, 2, 2) and white at distances
// 20, 40, 60, 80; a colour of alpha above 1 is divided by it and the overlay
// is laid over the grey ground at an alpha of at most 0.5.
void bandReference(int mode, double d, double out[3])
{
    const double col[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.8}, {0, 0, 2, 2}, {1, 1, 1, 1}};
    const double at[4] = {20, 40, 60, 80};
    double c[4];
    auto blend = [&](int i, double t) {
        if (mode == 2)
            t = t * t * (3 - 2 * t);
        for (int k = 0; k < 4; ++k)
            c[k] = col[i][k] * (1 - t) + col[i + 1][k] * t;
    };
    if (mode == 0) {
        const int i = d < at[1] ? 0 : d < at[2] ? 1 : 2;
        std::copy(col[i], col[i] + 4, c);
    } else if (d < at[0]) {
        std::copy(col[0], col[0] + 4, c);
    } else {
        const int i = d < at[1] ? 0 : d < at[2] ? 1 : 2;
        blend(i, (d - at[i]) / (at[i + 1] - at[i]));
    }
    if (c[3] > 1)
        for (double& v : c)
            v /= c[3];
    const double a = std::min(c[3], 0.5);
    for (int k = 0; k < 3; ++k)
        out[k] = (c[k] * a + 0.5 * (1 - a)) * 255.0;
}

// A dome at (-40, 0, 15), away from the box, its bands coloured linearly,
// then smoothly (cubic), then in steps (floor): every ground pixel the
// observer sees within its range matches the reference above.
TEST_F(ViewshedScenes, DistanceBandsFollowTheInterpolationMode)
{
    RUN_VIEWSHED_SCENE("viewshed_bands.json");
    const char* shots[3] = {"floor.png", "linear.png", "cubic.png"};
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(shots[mode]);
        const OrqTesting::Image image = shot(shots[mode]);
        ASSERT_EQ(image.width, 128);
        int compared = 0, wrong = 0;
        for (int py = 0; py < image.height; ++py)
            for (int px = 0; px < 64; ++px) {
                const double x = -128 + (px + 0.5) * 2, y = 96 - (py + 0.5) * 2;
                const double d = std::sqrt((x + 40) * (x + 40) + y * y + 15.0 * 15.0);
                if (x < -108 || d > 76 || (mode == 0 && (std::fabs(d - 40) < 1.6 || std::fabs(d - 60) < 1.6)))
                    continue;  // beside the ground, the rim of the observer's map, the steps between bands
                double expected[3];
                bandReference(mode, d, expected);
                const uint8_t* p = image.at(px, py);
                ++compared;
                bool same = true;
                for (int k = 0; k < 3; ++k)
                    same = same && std::fabs(p[k] - expected[k]) <= 4;
                if (!same && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << px << "," << py << " (distance " << d << "): " << int(p[0]) << " "
                                  << int(p[1]) << " " << int(p[2]) << " instead of " << expected[0] << " "
                                  << expected[1] << " " << expected[2];
            }
        EXPECT_GT(compared, 1500);
        EXPECT_EQ(wrong, 0);
    }
}

// Pixels of the top-down shot coloured green (seen from the observer).
int greenPixels(const OrqTesting::Image& shot)
{
    int n = 0;
    for (int py = 0; py < shot.height; ++py)
        for (int px = 0; px < shot.width; ++px) {
            const uint8_t* p = shot.at(px, py);
            n += p[1] > p[0] + 60 && p[1] > p[2] + 60;
        }
    return n;
}

// Viewsheds destroyed one by one (the last of the layer each time, so that
// nothing is left to draw), once while the layer is hidden, and then the
// whole layer: the pass forgets each of them. The next viewshed draws and
// answers its tile query, and a destroyed one leaves no colour behind (under
// the address sanitizer a forgotten record would be read after it was freed).
TEST_F(ViewshedScenes, DestroyedViewshedsAreForgottenByThePass)
{
    RUN_VIEWSHED_SCENE("viewshed_destroy.json");
    const OrqTesting::Image first = shot("first.png"), none = shot("none.png");
    const OrqTesting::Image third = shot("third.png"), gone = shot("gone.png");
    for (const OrqTesting::Image* image : {&first, &none, &third, &gone})
        ASSERT_EQ(image->width, 128);
    EXPECT_GT(greenPixels(first), 2000);
    EXPECT_EQ(greenPixels(none), 0);
    EXPECT_GT(greenPixels(third), 2000);
    EXPECT_EQ(greenPixels(gone), 0);
    const std::vector<Json::Value> answers = events("viewshedQueryAvailable");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["event"]["options"]["viewshed-id"].asInt(), 2);
    EXPECT_EQ(answers[1]["event"]["options"]["viewshed-id"].asInt(), 3);
}

} // namespace

namespace {

// Pixels of a shot in the blue of the second layer's viewshed.
int bluePixels(const OrqTesting::Image& shot)
{
    int n = 0;
    for (int py = 0; py < shot.height; ++py)
        for (int px = 0; px < shot.width; ++px) {
            const uint8_t* p = shot.at(px, py);
            n += p[2] > p[0] + 60 && p[2] > p[1] + 60;
        }
    return n;
}

// Two viewshed layers of one composite, each with its viewshed 1: a green
// dome at (-60, 0, 15) in layer 4 and a blue one at (60, 40, 15) in layer 5,
// both of range 40 over the bare ground. Both are drawn, and each layer's
// tile query answers for its own viewshed although the ids are the same;
// hiding a layer takes away its own viewshed only, and so does destroying it.
TEST_F(ViewshedScenes, EveryViewshedLayerOfTheCompositeIsDrawnAndQueried)
{
    RUN_VIEWSHED_SCENE("viewshed_two_layers.json");
    const OrqTesting::Image both = shot("both.png"), hidden4 = shot("hidden4.png");
    const OrqTesting::Image hidden5 = shot("hidden5.png"), destroyed4 = shot("destroyed4.png");
    for (const OrqTesting::Image* image : {&both, &hidden4, &hidden5, &destroyed4})
        ASSERT_EQ(image->width, 128);
    // Ground seen within 40 of an observer 15 high: a disc of radius 37, some
    // 1070 pixels; overlay alpha 0.5 over the grey ground.
    auto probe = [](const OrqTesting::Image& image, double x, double y) {
        const uint8_t* p = image.at(static_cast<int>((x + 128) / 2), static_cast<int>((96 - y) / 2));
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> green{64, 191, 64}, blue{64, 64, 191}, grey{128, 128, 128};
    auto near = [](const std::vector<int>& a, const std::vector<int>& b) {
        for (size_t i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 6)
                return false;
        return true;
    };
    struct Case {
        const OrqTesting::Image* image;
        const char* name;
        bool green, blue;
    };
    for (const Case& c : {Case{&both, "both", true, true}, Case{&hidden4, "layer 4 hidden", false, true},
                          Case{&hidden5, "layer 5 hidden", true, false},
                          Case{&destroyed4, "layer 4 destroyed", false, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(greenPixels(*c.image) > 900, c.green) << greenPixels(*c.image);
        EXPECT_EQ(greenPixels(*c.image) == 0, !c.green) << greenPixels(*c.image);
        EXPECT_EQ(bluePixels(*c.image) > 900, c.blue) << bluePixels(*c.image);
        EXPECT_EQ(bluePixels(*c.image) == 0, !c.blue) << bluePixels(*c.image);
        EXPECT_TRUE(near(probe(*c.image, -60, 10), c.green ? green : grey));
        EXPECT_TRUE(near(probe(*c.image, 60, 30), c.blue ? blue : grey));
        EXPECT_TRUE(near(probe(*c.image, 0, -60), grey));
    }

    // Each query names its layer; a dome's tile is centred above its own
    // observer, so the box's middle tells the two viewsheds apart.
    const std::vector<Json::Value> answers = events("viewshedQueryAvailable");
    ASSERT_EQ(answers.size(), 2u);
    const double expectedX[2] = {-60, 60};
    for (size_t i = 0; i < 2; ++i) {
        const Json::Value& o = answers[i]["event"]["options"];
        EXPECT_EQ(o["layer-id"].asInt(), 4 + static_cast<int>(i));
        EXPECT_EQ(o["viewshed-id"].asInt(), 1);
        EXPECT_GT(o["texture-id"].asInt(), 0) << "layer " << 4 + i;
        const double middle = (o["bbox"]["min.x"].asDouble() + o["bbox"]["max.x"].asDouble()) / 2;
        EXPECT_EQ(middle > 0, expectedX[i] > 0) << "layer " << 4 + i << ": tile centred at x " << middle;
    }
}

} // namespace
