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
    // Behind the observer nothing is laid over the ground.
    const uint8_t* behind = shot.at(40, 48);
    EXPECT_NEAR(behind[0], behind[1], 8);
}

} // namespace
