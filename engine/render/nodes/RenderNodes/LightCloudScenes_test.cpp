// Light clouds, volumetric clouds and their faulty descriptions, through the
// composite's render options (the automatic graph) and graph descriptions.
//
// scenes/light_fog.json: light_options with "light-cloud-fog" 4.
// scenes/light_*.json: a grey floor (y = 0) with a green box, seen from
// (0, 12, 12), lit from straight above by the sun (shadow mapping) and by two
// point lights of a "Light" layer: red-orange at (3, 1, 2), range 5, and blue
// at (-1, 1, -4), range 4 (64 x 48).
// scenes/compositor_*.json: the same floor as composite 1; composite 2 in the
// same window keeps the picture under it and draws a red panel (8 x 8 units,
// orthographic, 20 units away) with fog (density 0.01, green).
// scenes/deferred_flag.json: the sky box's ground plane (z = 0, sandy) seen from
// 10 m looking along +x, a green panel 15 m ahead, cleared with alpha 0 (no
// flag where nothing is drawn); three graphs: the prerender on the cleared
// target, the scene drawn again over it and deferred lighting with the sun
// towards the camera, then away from it, and the plain scene.
// scenes/deferred_graph.json: the same scene, the prerender placed right after
// the scene draw.
// scenes/spot_far.json: a floor (y = 0) seen from (0, 70, 70), 20 degrees, with a
// spot light at (6, 8, -5) shining along (-1, -1, 1) (30 degrees, range 30),
// then with light clouds off (64 x 48).
// scenes/light_wall.json: see its test.
// scenes/deferred_stale.json: see its test.
// scenes/cloud_*.json: a z-up ground seen from 10 m towards the horizon with
// the cloud layer at 2000 m (64 x 48).

#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using OrqTesting::Image;

struct FixtureLight {
    double position[3];
    double range;
    double colour[3];
    bool spot;
    double direction[3];
    double coneDegrees;
};

// The two point lights of light_options and light_graph.
const std::vector<FixtureLight> kTwoPointLights = {{{3, 1, 2}, 5, {1.0, 0.6, 0.2}, false, {0, 0, 0}, 0},
                                                   {{-1, 1, -4}, 4, {0.2, 0.4, 1.0}, false, {0, 0, 0}, 0}};
// light_inside: lights whose volumes hold the camera (a point light of range
// 20, a spot light nearer than 30 units): drawn by the full-screen passes.
const std::vector<FixtureLight> kCameraInsideLights = {{{0, 1, 0}, 20, {0.4, 0.4, 0.4}, false, {0, 0, 0}, 0},
                                                       {{2, 4, 0}, 8, {0.6, 0.6, 0.2}, true, {0, -1, 0}, 30}};

double lightSmooth(double x)
{
    const double t = std::clamp(x, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// A camera on the y-z diagonal looking at the origin, y up, over 64 x 48.
struct FixtureView {
    double height;       // the eye at (0, height, height)
    double fovDegrees;   // vertical
    bool box;            // the green box stands on the floor
};
const FixtureView kNearView = {12, 60, true};

// The floor point under the centre of pixel (x, y), false where the ray meets
// the box first or comes near its outline.
bool floorPointSeen(const FixtureView& view, int x, int y, double p[3])
{
    const double t = std::tan(view.fovDegrees / 2.0 * 3.14159265358979323846 / 180.0), aspect = 64.0 / 48.0;
    const double s = std::sqrt(0.5);
    const double forward[3] = {0, -s, -s}, right[3] = {1, 0, 0}, up[3] = {0, s, -s};
    const double nx = (x + 0.5) / 32.0 - 1.0, ny = 1.0 - (y + 0.5) / 24.0;
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = forward[i] + nx * t * aspect * right[i] + ny * t * up[i];
    const double eye[3] = {0, view.height, view.height};
    if (d[1] >= 0)
        return false;
    const double k = -eye[1] / d[1];
    for (int i = 0; i < 3; ++i)
        p[i] = eye[i] + k * d[i];
    if (!view.box)
        return true;
    // The box (-5..-3, 0..2, -1..1), widened by half a unit for its outline.
    const double lo[3] = {-5.5, -0.5, -1.5}, hi[3] = {-2.5, 2.5, 1.5};
    double t0 = 0, t1 = k;
    for (int i = 0; i < 3; ++i) {
        double a = (lo[i] - eye[i]) / d[i], b = (hi[i] - eye[i]) / d[i];
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    return t0 > t1 && std::fabs(p[0]) < 9.0 && std::fabs(p[2]) < 9.0;
}

bool floorPointOfPixel(int x, int y, double p[3])
{
    return floorPointSeen(kNearView, x, y, p);
}

double lightSmoothBetween(double a, double b, double x)
{
    return lightSmooth((x - a) / (b - a));
}

// The accumulated light of the lights at a floor point (normal +y), per
// channel, and the nearest fraction of a point light's range.
void accumulatedLight(const std::vector<FixtureLight>& lights, const double p[3], double out[3], double& nearest)
{
    nearest = 1e9;
    for (int c = 0; c < 3; ++c)
        out[c] = 0;
    for (const FixtureLight& l : lights) {
        double v[3], distance = 0;
        for (int i = 0; i < 3; ++i) {
            v[i] = l.position[i] - p[i];
            distance += v[i] * v[i];
        }
        distance = std::sqrt(distance);
        double intensity = 1.0 - std::clamp(distance / l.range, 0.0, 1.0);
        if (l.spot) {
            const double cone = std::cos(l.coneDegrees * 3.14159265358979323846 / 180.0);
            const double along = -(l.direction[0] * v[0] + l.direction[1] * v[1] + l.direction[2] * v[2]) / distance;
            if (along <= cone || distance >= l.range)
                continue;
            intensity = lightSmoothBetween(0.0, 0.6, (1.0 - lightSmooth(distance / l.range)) * (along - cone) / (1.0 - cone));
        } else {
            nearest = std::min(nearest, distance / l.range);
        }
        const double facing = std::clamp(v[1] / distance + 0.1, 0.0, 1.0);
        for (int c = 0; c < 3; ++c)
            out[c] += std::sqrt(std::clamp(l.colour[c] * intensity * lightSmooth(facing), 0.0, 1.0));
    }
    for (int c = 0; c < 3; ++c)
        out[c] = std::min(out[c], 1.0);
}

struct LightCheck {
    int checked = 0, bright = 0, dark = 0, lit = 0;
};

// Floor pixels against the formula: the composition adds albedo (0.5) times
// the accumulated light to the sun-lit floor. 3 levels: the light target
// holds 8 bits. rimOf: skip pixels at 0.85 .. 1.05 of a point light's range
// (volume drawing: the 14 x 14 polygon lies inside the sphere).
LightCheck checkFloorLight(const Image& image, const Image& sun, const std::vector<FixtureLight>& lights, bool rim,
                           const FixtureView& view = kNearView)
{
    LightCheck result;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            double p[3], light[3], nearest = 0;
            if (!floorPointSeen(view, x, y, p))
                continue;
            accumulatedLight(lights, p, light, nearest);
            if (rim && nearest > 0.85 && nearest < 1.05)
                continue;
            for (int c = 0; c < 3; ++c) {
                const int expected = std::min(255, int(sun.at(x, y)[c]) + int(std::lround(0.5 * light[c] * 255.0)));
                EXPECT_NEAR(int(image.at(x, y)[c]), expected, 3) << "pixel " << x << "," << y << " channel " << c;
            }
            ++result.checked;
            result.bright += light[0] > 0.3 || light[2] > 0.3;
            result.dark += nearest >= 1.05;
            result.lit += light[0] > 0.05 && int(image.at(x, y)[0]) > int(sun.at(x, y)[0]) + 6;
        }
    return result;
}

using LightCloudScenes = OrqTesting::SceneTest;

// Two point lights on the floor: the composition adds albedo x light, the
// light of each being sqrt(colour x (1 - d / range) x smoothstep(n.l + 0.1)).
// Floor pixels are checked against that formula (3 levels: the light target
// holds 8 bits), those outside every range keep the sun-lit floor exactly.
// Goldens: tolerance 3 per channel, 4 pixels beyond.
TEST_F(LightCloudScenes, TwoPointLightsFallOffAsTheFormulaHas)
{
    RUN_SCENE("light_sun.json");
    const Image sun = shot("light_sun.png");
    ASSERT_EQ(sun.width, 64);
    for (const char* script : {"light_options", "light_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "light.golden.png", 3, 4);
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 64);
        const LightCheck check = checkFloorLight(image, sun, kTwoPointLights, true);
        EXPECT_GT(check.checked, 1000);
        EXPECT_GT(check.bright, 40) << "the lights fall on the floor";
        EXPECT_GT(check.dark, 500) << "most of the floor lies outside both ranges";
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
    // The nearer red-orange light is brighter next to its foot than farther out.
    const Image lit = shot("light_graph.png");
    EXPECT_GT(lit.at(42, 29)[0] - sun.at(42, 29)[0], 80);
}

// Lights whose volume holds the camera go through the full-screen passes:
// a point light of range 20 over the whole floor and a spot light 14.6 units
// from the camera, its cone (30 degrees, range 8) straight down.
TEST_F(LightCloudScenes, LightsAroundTheCameraAreDrawnFullScreen)
{
    RUN_SCENE("light_sun.json");
    const Image sun = shot("light_sun.png");
    RUN_SCENE("light_inside.json");
    expectGolden("light_inside.png", "light_inside.golden.png", 3, 4);
    const Image image = shot("light_inside.png");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(sun.width, 64);
    const LightCheck check = checkFloorLight(image, sun, kCameraInsideLights, false);
    EXPECT_GT(check.checked, 1000);
    EXPECT_EQ(check.lit, check.checked) << "the point light reaches the whole floor";
    // Inside the spot's cone (under (2, 4, 0)) the floor is brighter than beside it.
    double under[3], beside[3];
    ASSERT_TRUE(floorPointOfPixel(37, 24, under));
    ASSERT_TRUE(floorPointOfPixel(50, 24, beside));
    EXPECT_GT(image.at(37, 24)[0] - sun.at(37, 24)[0], image.at(50, 24)[0] - sun.at(50, 24)[0] + 20)
        << under[0] << "," << under[2] << " against " << beside[0] << "," << beside[2];
}

// A spot light far from the camera (97 units) is drawn as a cone volume, not
// full-screen: its footprint on the floor gets the formula's light and the
// floor around it keeps the picture without light clouds. It shines along
// (-1, -1, 1), a direction for which a frame made by permuting the axis's
// components collapses the cone to nothing.
TEST_F(LightCloudScenes, FarSpotLightLightsItsConeFootprint)
{
    RUN_SCENE("spot_far.json");
    const Image image = shot("spot_far.png"), off = shot("spot_far_off.png");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(off.width, 64);
    const FixtureView far = {70, 20, false};
    const double k = 1.0 / std::sqrt(3.0);
    const std::vector<FixtureLight> spot = {{{6, 8, -5}, 30, {0.9, 0.7, 0.3}, true, {-k, -k, k}, 30}};
    const LightCheck check = checkFloorLight(image, off, spot, false, far);
    EXPECT_EQ(check.checked, 64 * 48) << "the floor fills the view";
    EXPECT_GT(check.bright, 30) << "the cone's footprint is lit";
    EXPECT_GT(check.lit, 40);
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// With "light-cloud-fog" the lights also glow in the air around them: the
// pixels where the two lights stand ((3, 1, 2) at 40,25 and (-1, 1, -4) at
// 29,16) get brighter than with the fog off; nothing else changes by more
// than a few levels, and nothing gets darker.
TEST_F(LightCloudScenes, LightFogAddsAirLightAroundTheLights)
{
    RUN_SCENE("light_options.json");
    const Image clear = shot("light_options.png");
    RUN_SCENE("light_fog.json");
    const Image fog = shot("light_fog.png");
    ASSERT_EQ(clear.width, 64);
    ASSERT_EQ(fog.width, 64);
    const int lights[2][2] = {{40, 25}, {29, 16}};
    int glow[2] = {0, 0};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            int near = -1;
            for (int l = 0; l < 2; ++l)
                if (std::abs(x - lights[l][0]) <= 3 && std::abs(y - lights[l][1]) <= 3)
                    near = l;
            for (int c = 0; c < 3; ++c) {
                const int d = int(fog.at(x, y)[c]) - int(clear.at(x, y)[c]);
                EXPECT_GE(d, -1) << "air light only adds: " << x << "," << y;
                if (near >= 0)
                    glow[near] = std::max(glow[near], d);
                else
                    EXPECT_LE(d, 6) << "far from both lights: " << x << "," << y;
            }
        }
    EXPECT_GT(glow[0], 20);
    EXPECT_GT(glow[1], 20);
}

// Switching light clouds off clears the accumulated light: the floor is lit
// by the sun alone again.
TEST_F(LightCloudScenes, SwitchingLightCloudsOffClearsTheirLight)
{
    RUN_SCENE("light_sun.json");
    const Image sun = shot("light_sun.png");
    RUN_SCENE("light_off.json");
    const Image off = shot("light_off.png");
    ASSERT_EQ(sun.width, 64);
    ASSERT_EQ(off.width, 64);
    const OrqTesting::ImageDifference difference = OrqTesting::compareImages(off, sun, 0);
    EXPECT_EQ(difference.pixelsBeyond, 0);
}

// A cloud layer at 2000 m fills the sky above the horizon; the ground near the
// camera lies below the layer and keeps its colour. Both roads give one
// picture. Tolerance 4 per channel, 8 pixels beyond.
TEST_F(LightCloudScenes, CloudLayerFillsTheSkyNotTheNearGround)
{
    RUN_SCENE("cloud_plain.json");
    const Image plain = shot("cloud_plain.png");
    ASSERT_EQ(plain.width, 64);
    for (const char* script : {"cloud_options", "cloud_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "cloud.golden.png", 4, 8);
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 64);
        int cloudy = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 64; ++x)
                cloudy += image.at(x, y)[0] > plain.at(x, y)[0] + 40;
        EXPECT_GT(cloudy, 64 * 30 * 3 / 4) << "clouds in the sky";
        for (int y = 40; y < 48; ++y)
            for (int x = 0; x < 64; x += 7)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(image.at(x, y)[c], plain.at(x, y)[c]) << "near ground " << x << "," << y;
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
}

// The compositor copies only composite 2's foreground: its fogged panel
// reaches the window, composite 1's picture stays everywhere else. Without it
// the fog of composite 2 covers composite 1's picture. Golden: tolerance 2,
// no pixel beyond.
TEST_F(LightCloudScenes, CompositorKeepsThePictureUnderTheForeground)
{
    RUN_SCENE("compositor_plain.json");
    const Image plain = shot("compositor_plain.png");
    RUN_SCENE("compositor_graph.json");
    expectGolden("compositor_graph.png", "compositor.golden.png", 2, 0);
    const Image image = shot("compositor_graph.png");
    RUN_SCENE("compositor_without.json");
    const Image without = shot("compositor_without.png");
    ASSERT_EQ(plain.width, 64);
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(without.width, 64);
    // The panel: red (0.9, 0.1, 0.1) fogged by 1 - exp(-20 x 0.011) towards (0.2, 0.9, 0.2).
    const double fog = 1.0 - std::exp(-20.0 * 0.011);
    const double red[3] = {0.9, 0.1, 0.1}, green[3] = {0.2, 0.9, 0.2};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(image.at(32, 24)[c], (red[c] + (green[c] - red[c]) * fog) * 255.0, 3) << c;
    int kept = 0, fogged = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            if (std::abs(x - 32) <= 5 && std::abs(y - 24) <= 5)
                continue;
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same = same && image.at(x, y)[c] == plain.at(x, y)[c];
            kept += same;
            fogged += std::abs(int(without.at(x, y)[1]) - int(plain.at(x, y)[1])) > 10;
        }
    EXPECT_EQ(kept, 64 * 48 - 11 * 11) << "composite 1's picture outside the panel";
    EXPECT_GT(fogged, 2000) << "without the compositor the fog covers composite 1's picture";
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// Minimal deferred lighting multiplies the pixels flagged in the normal pass
// by (n.sun + 1) / 2. The sky box's ground plane writes the flag, the test
// mesh (a green panel in the middle) does not. With the sun towards the camera
// and then away from it the two factors add up to one, so the two pictures add
// up to the unlit one on the ground, while the panel and the sky keep their
// colours exactly. Tolerance 3 per channel (8-bit rounding of two pictures).
void expectSunShadesFlaggedPixelsOnly(const Image& toward, const Image& away, const Image& plain)
{
    ASSERT_EQ(toward.width, 64);
    ASSERT_EQ(away.width, 64);
    ASSERT_EQ(plain.width, 64);
    const int unflagged[3][2] = {{32, 24}, {28, 20}, {32, 2}};  // panel, panel, sky
    for (const auto& at : unflagged)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(toward.at(at[0], at[1])[c], plain.at(at[0], at[1])[c]) << at[0] << "," << at[1];
            EXPECT_EQ(away.at(at[0], at[1])[c], plain.at(at[0], at[1])[c]) << at[0] << "," << at[1];
        }
    int shaded = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            bool differs = false;
            for (int c = 0; c < 3; ++c)
                differs = differs || toward.at(x, y)[c] != away.at(x, y)[c];
            if (!differs)
                continue;
            ++shaded;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(toward.at(x, y)[c]) + int(away.at(x, y)[c]), int(plain.at(x, y)[c]), 3)
                    << "pixel " << x << "," << y << " channel " << c;
        }
    EXPECT_GT(shaded, 64 * 20) << "the ground below the horizon is shaded";
    // The camera looks down at the ground: its normal leans towards the camera.
    EXPECT_GT(int(toward.at(32, 46)[0]), int(away.at(32, 46)[0]) + 20);
}

// The prerender on a cleared target of its own, the scene drawn again for
// the lighting's colour input.
TEST_F(LightCloudScenes, MinimalDeferredLightingShadesFlaggedPixelsOnly)
{
    RUN_SCENE("deferred_flag.json");
    expectSunShadesFlaggedPixelsOnly(shot("deferred_toward.png"), shot("deferred_away.png"),
                                     shot("deferred_plain.png"));
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// The prerender placed right after the scene draw gets a target of its own:
// its normal pass neither writes into the drawn picture the lighting reads
// nor fails the depth test against the scene already drawn there.
TEST_F(LightCloudScenes, MinimalDeferredPrerenderAfterTheDrawHasItsOwnTarget)
{
    RUN_SCENE("deferred_graph.json");
    const std::vector<Json::Value> all = replies();
    ASSERT_GE(all.size(), 2u);
    EXPECT_TRUE(all[1]["result"].asBool()) << "the graph with both nodes is built";
    expectSunShadesFlaggedPixelsOnly(shot("after_toward.png"), shot("after_away.png"), shot("after_plain.png"));
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// Pixel (column, row) of a world point for a camera looking from eye at
// target (y up, vertical field of view fovDegrees) over 64 x 48.
bool pixelOfPoint(const double eye[3], const double target[3], double fovDegrees, const double p[3], double& column,
                  double& row)
{
    double f[3], r[3], u[3], v[3];
    double length = 0;
    for (int i = 0; i < 3; ++i) {
        f[i] = target[i] - eye[i];
        length += f[i] * f[i];
    }
    for (double& c : f)
        c /= std::sqrt(length);
    // right = forward x up(0, 1, 0), up = right x forward.
    r[0] = -f[2];
    r[1] = 0;
    r[2] = f[0];
    const double rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    r[0] /= rl;
    r[2] /= rl;
    u[0] = r[1] * f[2] - r[2] * f[1];
    u[1] = r[2] * f[0] - r[0] * f[2];
    u[2] = r[0] * f[1] - r[1] * f[0];
    for (int i = 0; i < 3; ++i)
        v[i] = p[i] - eye[i];
    const double depth = v[0] * f[0] + v[1] * f[1] + v[2] * f[2];
    if (depth <= 0)
        return false;
    const double t = std::tan(fovDegrees / 2.0 * 3.14159265358979323846 / 180.0), aspect = 64.0 / 48.0;
    const double nx = (v[0] * r[0] + v[1] * r[1] + v[2] * r[2]) / depth / (t * aspect);
    const double ny = (v[0] * u[0] + v[1] * u[1] + v[2] * u[2]) / depth / t;
    column = (nx + 1.0) * 32.0 - 0.5;
    row = (1.0 - ny) * 24.0 - 0.5;
    return true;
}

// scenes/light_wall.json: a floor (y = 0) and a wall (x -5..5, y 0..6, z -1.5..-1)
// seen from (0, 3, 12), with fog light; a point light (range 3) at (0, 1.5, -5)
// whose sphere lies wholly behind the wall as the camera sees it, and one at
// (3, 1, 4) before it. The light shapes are depth-tested against the scene: the
// hidden light leaves the wall's front exactly as drawn, while the light before
// the wall lights the floor around its foot and glows where it stands.
TEST_F(LightCloudScenes, LightBehindAWallLeavesTheWallAsDrawn)
{
    RUN_SCENE("light_wall.json");
    const Image off = shot("light_wall_off.png"), on = shot("light_wall.png");
    ASSERT_EQ(off.width, 64);
    ASSERT_EQ(on.width, 64);
    const double eye[3] = {0, 3, 12}, target[3] = {0, 1.5, 0};
    double lx = 0, ly = 0;
    const double front[3] = {3, 1, 4};
    ASSERT_TRUE(pixelOfPoint(eye, target, 60, front, lx, ly));
    // The wall's front face (z = -1) covers the pixels between its corners.
    double left = 0, top = 0, right = 0, bottom = 0;
    const double topLeft[3] = {-5, 6, -1}, bottomRight[3] = {5, 0, -1};
    ASSERT_TRUE(pixelOfPoint(eye, target, 60, topLeft, left, top));
    ASSERT_TRUE(pixelOfPoint(eye, target, 60, bottomRight, right, bottom));
    int wall = 0, lit = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool nearFrontLight = std::hypot(x - lx, y - ly) < 8.0;
            const bool onWall = x > left + 2 && x < right - 2 && y > top + 2 && y < bottom - 2;
            if (onWall && !nearFrontLight) {
                ++wall;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(int(on.at(x, y)[c]), int(off.at(x, y)[c]), 1) << "wall pixel " << x << "," << y;
            }
            lit += !onWall && on.at(x, y)[2] > off.at(x, y)[2] + 10;
        }
    EXPECT_GT(wall, 300) << "the wall fills the middle of the view";
    EXPECT_GT(lit, 20) << "the light before the wall lights the floor";
    EXPECT_GT(int(on.at(int(std::lround(lx)), int(std::lround(ly)))[2]),
              int(off.at(int(std::lround(lx)), int(std::lround(ly)))[2]) + 20)
        << "the light before the wall glows in the air";
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// scenes/light_normals.json: a floor (y = 0) loaded as a model whose vertex
// normals all lean 45 degrees towards +x, seen straight down from (0, 10, 0)
// (x to the right, z down the picture, 60 degrees), lit by the sun from above
// (shadow mapping) and by a white point light (range 5) at (0, 1, 0); light
// clouds off, then on. scenes/light_normals_graph.json: the same floor and
// light through a graph of the shadow and light nodes. The light programs shade with the normals the prepass
// stored, not with the floor's geometric normal its depth gives: 2 to 3.5
// units to the right of the light's foot the light lies behind the stored
// normal (n.l + 0.1 < 0) and the floor gets none, while the mirrored points on
// the left (n.l about 0.9) get much; by the depth normal both sides would be
// lit alike. The fine and coarse columns of the pixel pairs decode to the same
// normal: the light along a row changes smoothly, without column stripes.
// Golden: tolerance 3 per channel, 4 pixels beyond.
TEST_F(LightCloudScenes, LightCloudsShadeWithTheStoredSceneNormals)
{
    RUN_SCENE("light_normals.json");
    const Image off = shot("light_normals_off.png");
    ASSERT_EQ(off.width, 64);
    for (const char* script : {"light_normals", "light_normals_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "light_normals.golden.png", 3, 4);
        const Image on = shot(std::string(script) + ".png");
        ASSERT_EQ(on.width, 64);
        auto added = [&](int x, int y) { return int(on.at(x, y)[0]) - int(off.at(x, y)[0]); };
        // Column x sees the floor at x = ((x + 0.5) / 32 - 1) x 7.70; column 63 - x its mirror.
        for (int y = 21; y <= 26; ++y)
            for (int x = 40; x <= 45; ++x) {
                EXPECT_LE(std::abs(added(x, y)), 2) << "behind the stored normal: " << x << "," << y;
                EXPECT_GT(added(63 - x, y), 25) << "facing the light: " << 63 - x << "," << y;
            }
        // Inside the lit disc a column differs from the mean of its neighbours
        // by at most 25 levels (where the light falls off steepest); a pair
        // whose columns decode differently makes every other column jump by
        // up to 180.
        int lit = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 1; x < 63; ++x) {
                if (std::min({added(x - 1, y), added(x, y), added(x + 1, y)}) <= 0)
                    continue;
                ++lit;
                EXPECT_LE(std::abs(2 * added(x, y) - added(x - 1, y) - added(x + 1, y)), 30)
                    << "column stripe at " << x << "," << y;
            }
        EXPECT_GT(lit, 500);
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
}

// scenes/sun_normals.json: the floor of light_normals (stored normals leaning
// 45 degrees towards +x) under the sun alone: first without shadow mapping
// (the model's own shading), then without cast shadows (the light-only
// pass), then with them (the shadow mask and the composition), each with the
// sun along the stored normal (1, 1, 0) and then at right angles to it
// (-1, 1, 0). The light-only pass shades with the stored normal: it scales the
// facing floor by sqrt(1 + 0.05) and the other by sqrt(sqrt(0.25) + 0.05),
// about 0.72 of the first; by the depth normal (0, 1, 0) both suns would light
// the floor alike. With cast shadows the model, whose normals do not ask for
// deferred lighting, takes the mask in its own pass and the composition
// leaves it alone: the facing floor (no shadow in the mask) keeps its own
// shading, and the mask takes the sun's direct light off the floor at right
// angles to it (smoothing factor 0 for a stored normal), leaving only the
// environment light, which the mask leaves alone. Tolerance 4 levels and 4
// per cent.
TEST_F(LightCloudScenes, SunPassesShadeWithTheStoredSceneNormals)
{
    RUN_SCENE("sun_normals.json");
    const Image plain = shot("sun_normals_plain.png");
    const Image facing = shot("sun_normals_facing.png"), grazing = shot("sun_normals_grazing.png");
    const Image facingShadows = shot("sun_normals_facing_shadows.png");
    const Image grazingShadows = shot("sun_normals_grazing_shadows.png");
    for (const Image* image : {&plain, &facing, &grazing, &facingShadows, &grazingShadows})
        ASSERT_EQ(image->width, 64);
    const double lightOnly = std::sqrt(0.55 / 1.05);
    for (int y = 4; y < 44; y += 3)
        for (int x = 4; x < 60; x += 3) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const int own = plain.at(x, y)[0];
            ASSERT_GT(own, 60);
            const int lit = facing.at(x, y)[0];
            EXPECT_GT(lit, 60);
            EXPECT_NEAR(grazing.at(x, y)[0], lit * lightOnly, 4 + lit * 0.04);
            EXPECT_NEAR(facingShadows.at(x, y)[0], own, 2) << "the composition lights the model a second time";
            // This floor's own light comes from its environment, which the
            // mask leaves alone.
            EXPECT_NEAR(grazingShadows.at(x, y)[0], own, 2);
        }
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// scenes/sun_unlit.json: sun_normals with the floor's material unlit. With
// cast shadows the facing floor keeps its own colour and the mask darkens
// the floor at right angles to the sun in the model's own pass, to a tenth
// of its linear colour: 0.1^(1/2.2), about 0.35 of the facing floor.
TEST_F(LightCloudScenes, ModelsTakeTheShadowMaskInTheirOwnPass)
{
    RUN_SCENE("sun_unlit.json");
    const Image plain = shot("sun_unlit_plain.png");
    const Image facing = shot("sun_unlit_facing_shadows.png"), grazing = shot("sun_unlit_grazing_shadows.png");
    for (const Image* image : {&plain, &facing, &grazing})
        ASSERT_EQ(image->width, 64);
    for (int y = 4; y < 44; y += 3)
        for (int x = 4; x < 60; x += 3) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const int own = plain.at(x, y)[0];
            ASSERT_GT(own, 60);
            EXPECT_NEAR(facing.at(x, y)[0], own, 2) << "the composition lights the model a second time";
            EXPECT_NEAR(grazing.at(x, y)[0], own * std::pow(0.1, 1 / 2.2), 4 + own * 0.04)
                << "the model does not take the shadow mask";
        }
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// scenes/deferred_stale.json: the unlit floor of sun_unlit in two composites
// of one window, each with its own graph: composite 2 never has shadow nodes;
// composite 1 first has none, then shadow nodes that put the floor at right
// angles to the sun (the mask darkens it in the model's own pass), then none
// again. A composite whose graph has no shadow node draws its models as
// before: they do not take the light and the mask of another composite's
// graph (rendered earlier in the same frame) or of an earlier graph.
TEST_F(LightCloudScenes, GraphWithoutShadowNodesDrawsModelsWithoutAnotherMask)
{
    RUN_SCENE("deferred_stale.json");
    const Image plain = shot("stale_plain.png"), shadows = shot("stale_shadows.png");
    const Image other = shot("stale_other.png"), after = shot("stale_after.png");
    for (const Image* image : {&plain, &shadows, &other, &after})
        ASSERT_EQ(image->width, 64);
    for (int y = 4; y < 44; y += 3)
        for (int x = 4; x < 60; x += 3) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const int own = plain.at(x, y)[0];
            ASSERT_GT(own, 60);
            EXPECT_LT(shadows.at(x, y)[0], own * 0.5) << "the shadow graph does not darken the floor";
            EXPECT_NEAR(other.at(x, y)[0], own, 1) << "composite 2 takes composite 1's mask";
            EXPECT_NEAR(after.at(x, y)[0], own, 1) << "the model still takes the old mask";
        }
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// Faulty descriptions give the framework's messages and the error graph.
TEST_F(LightCloudScenes, FaultyNodesGiveTheirMessagesAndTheErrorGraph)
{
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"bad_light_fog_type", "(FilterGraph) Error: Key: 'light-cloud-fog' has a value of the wrong type"},
        {"bad_cloud_missing_depth", "(FilterGraph) Error: Unable to find parent node with DEPTH output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RUN_SCENE(std::string(c.script) + ".json");
        const std::string text = log();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("ERROR-FALLBACK"), std::string::npos);
        const std::vector<Json::Value> all = replies();
        ASSERT_GE(all.size(), 2u);
        EXPECT_FALSE(all[1]["result"].asBool());
    }
}

} // namespace
