// Light clouds, volumetric clouds and their faulty descriptions, through the
// composite's render options (the automatic graph) and graph descriptions.
//
// scenes/light_*.json: a grey floor (y = 0) with a green box, seen from
// (0, 12, 12), lit from straight above by the sun (shadow mapping) and by two
// point lights of a "Light" layer: red-orange at (3, 1, 2), range 5, and blue
// at (-1, 1, -4), range 4 (64 x 48).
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

struct PointLightFixture {
    double position[3];
    double range;
    double colour[3];
};

const PointLightFixture kFixtureLights[] = {{{3, 1, 2}, 5, {1.0, 0.6, 0.2}}, {{-1, 1, -4}, 4, {0.2, 0.4, 1.0}}};

double lightSmooth(double x)
{
    const double t = std::clamp(x, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The floor point under the centre of pixel (x, y), false where the ray meets
// the box first or comes near its outline.
bool floorPointOfPixel(int x, int y, double p[3])
{
    const double t = std::tan(30.0 * 3.14159265358979323846 / 180.0), aspect = 64.0 / 48.0;
    const double s = std::sqrt(0.5);
    const double forward[3] = {0, -s, -s}, right[3] = {1, 0, 0}, up[3] = {0, s, -s};
    const double nx = (x + 0.5) / 32.0 - 1.0, ny = 1.0 - (y + 0.5) / 24.0;
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = forward[i] + nx * t * aspect * right[i] + ny * t * up[i];
    const double eye[3] = {0, 12, 12};
    if (d[1] >= 0)
        return false;
    const double k = -eye[1] / d[1];
    for (int i = 0; i < 3; ++i)
        p[i] = eye[i] + k * d[i];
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
    return t0 > t1 && std::fabs(p[0]) < 9.5 && std::fabs(p[2]) < 9.5;
}

// The accumulated light of both lights at a floor point (normal +y), per
// channel, and the nearest fraction of a light's range.
void accumulatedLight(const double p[3], double out[3], double& nearest)
{
    nearest = 1e9;
    for (int c = 0; c < 3; ++c)
        out[c] = 0;
    for (const PointLightFixture& l : kFixtureLights) {
        double v[3], distance = 0;
        for (int i = 0; i < 3; ++i) {
            v[i] = l.position[i] - p[i];
            distance += v[i] * v[i];
        }
        distance = std::sqrt(distance);
        nearest = std::min(nearest, distance / l.range);
        const double intensity = 1.0 - std::clamp(distance / l.range, 0.0, 1.0);
        const double facing = std::clamp(v[1] / distance + 0.1, 0.0, 1.0);
        for (int c = 0; c < 3; ++c)
            out[c] += std::sqrt(std::clamp(l.colour[c] * intensity * lightSmooth(facing), 0.0, 1.0));
    }
    for (int c = 0; c < 3; ++c)
        out[c] = std::min(out[c], 1.0);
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
        int checked = 0, bright = 0, dark = 0, worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                double p[3], light[3], nearest = 0;
                if (!floorPointOfPixel(x, y, p))
                    continue;
                accumulatedLight(p, light, nearest);
                // The volumes are 14 x 14 polygons inside the sphere: their rim is left out.
                if (nearest > 0.85 && nearest < 1.05)
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const int expected = std::min(255, int(sun.at(x, y)[c]) + int(std::lround(0.5 * light[c] * 255.0)));
                    const int error = std::abs(int(image.at(x, y)[c]) - expected);
                    worst = std::max(worst, error);
                    EXPECT_LE(error, 3) << "pixel " << x << "," << y << " channel " << c;
                }
                ++checked;
                bright += light[0] > 0.3 || light[2] > 0.3;
                dark += nearest >= 1.05;
            }
        EXPECT_GT(checked, 1000);
        EXPECT_GT(bright, 40) << "the lights fall on the floor";
        EXPECT_GT(dark, 500) << "most of the floor lies outside both ranges";
        EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
    }
    // The nearer red-orange light is brighter next to its foot than farther out.
    const Image lit = shot("light_graph.png");
    EXPECT_GT(lit.at(42, 29)[0] - sun.at(42, 29)[0], 80);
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
