// The sun's composition pass over surfaces whose stored normals carry
// specular data: the sky box's ground plane (coarse normals, specular power
// and intensity 1) and its water plane (water normals), through the
// composite's render options.
//
// scenes/sun_highlight.json: the ground plane (z = 0, sandy) seen from 10 m
// looking 70 degrees down along +x, 60 degrees, 64 x 48; the sun 70 degrees
// high along the mirror direction of the view ray through the picture's
// centre, then behind the camera at the same height (the same diffuse light).
// scenes/water_refraction.json: the water plane (z = -0.15, flat normal map)
// under the sky box of uniformly coloured faces, seen from 10 m looking 45
// degrees down along +x, 64 x 48: first without shadow mapping, then with the
// sun low behind the camera (-1, 0, 0.2), then with it along the mirror
// direction of the centre ray (1, 0, 1).

#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using OrqTesting::Image;
using SunVec = std::array<double, 3>;

SunVec sunUnit(SunVec v)
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

SunVec sunCross(const SunVec& a, const SunVec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double sunDot(const SunVec& a, const SunVec& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The world direction of the view ray through the centre of pixel (x, y)
// (rows from the top) of a camera at eye looking at target, z up.
SunVec viewRay(const SunVec& eye, const SunVec& target, double fovDegrees, int width, int height, int x, int y)
{
    const SunVec f = sunUnit({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    const SunVec r = sunUnit(sunCross(f, {0, 0, 1}));
    const SunVec u = sunCross(r, f);
    const double t = std::tan(fovDegrees * M_PI / 360.0);
    const double sx = ((x + 0.5) / width * 2 - 1) * t * width / height;
    const double sy = (1 - (y + 0.5) / height * 2) * t;
    return sunUnit({f[0] + sx * r[0] + sy * u[0], f[1] + sx * r[1] + sy * u[1], f[2] + sx * r[2] + sy * u[2]});
}

using SunCompositionScenes = OrqTesting::SceneTest;

// The ground plane stores power 1 and intensity 1: the composition adds
// h = max(dot(reflection, sun), 0)^64 x sunlit to every channel, sunlit =
// smoothstep(0.9, 1, shadow), where the mask's shadow of a stored normal is
// sqrt(smoothstep(0, 1, dot(normal, sun))) (no caster). The ground's lit
// colour is the same everywhere and in both pictures (the sun is as high in
// both); each ground pixel is that colour plus 255 h (clamped), to 12 levels
// (the stored normal's precision): a highlight around the centre with the
// sun in front, a weaker one at the bottom edge (the view reaches 10 degrees
// past straight down) with the sun behind. Golden: tolerance 3 per channel, 4
// pixels beyond.
TEST_F(SunCompositionScenes, StoredSpecularGivesTheSunsHighlight)
{
    RUN_SCENE("sun_highlight.json");
    const Image toward = shot("sun_highlight_toward.png"), away = shot("sun_highlight_away.png");
    ASSERT_EQ(toward.width, 64);
    ASSERT_EQ(away.width, 64);
    expectGolden("sun_highlight_toward.png", "sun_highlight.golden.png", 3, 4);
    const auto smooth = [](double a, double b, double x) {
        const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    const SunVec suns[2] = {sunUnit({0.342, 0, 0.94}), sunUnit({-0.342, 0, 0.94})};
    const double sunlit = smooth(0.9, 1, std::sqrt(smooth(0, 1, suns[0][2])));
    ASSERT_GT(sunlit, 0.9);
    const auto highlight = [&](int x, int y, int which) {
        const SunVec v = viewRay({0, 0, 10}, {3.64, 0, 0}, 60, 64, 48, x, y);
        const SunVec reflection = {v[0], v[1], -v[2]};
        return std::pow(std::max(sunDot(reflection, suns[which]), 0.0), 64.0) * sunlit;
    };
    ASSERT_LT(highlight(2, 2, 0) + highlight(2, 2, 1), 0.002);
    const uint8_t* base = away.at(2, 2);
    int highlighted[2] = {0, 0};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int which = 0; which < 2; ++which) {
                const Image& image = which == 0 ? toward : away;
                const double h = highlight(x, y, which);
                highlighted[which] += h > 0.2;
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(image.at(x, y)[c], std::min(255.0, base[c] + 255 * h), h < 0.02 ? 3 : 12)
                        << (which == 0 ? "sun in front" : "sun behind") << ", pixel " << x << "," << y
                        << " channel " << c << " h " << h;
            }
    EXPECT_GT(highlighted[0], 60);
    EXPECT_GT(highlighted[1], 4);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(toward.at(32, 24)[c], 250) << "the centre mirrors the sun";
        EXPECT_LT(away.at(32, 24)[c], 200);
    }
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

// The water's normal: the flat normal map stores (128, 128, 255), a normal
// leaning by 1/255 towards +x and +y, which the water program's detail layers
// (at 10.15 m above the water) and its flattening of z by 0.35 turn into
// (0.013119, 0.013119, 1).
SunVec waterNormal()
{
    return sunUnit({0.013119, 0.013119, 1});
}

// Where the refracted picture takes a water pixel's colour: the pixel at
// uv - offset, offset = reflect(view, -normal).xy x (0.05 xs, (1 - d^16) x
// 0.1 ys), for the water plane z = -0.15 seen by the camera of
// water_refraction (near 1, far 500). Gives the source position in pixels
// (x from the left, y from the top, not rounded).
std::array<double, 2> refractedSource(int x, int y)
{
    const int width = 64, height = 48;
    const SunVec eye = {0, 0, 10}, target = {10.15, 0, -0.15};
    const SunVec f = sunUnit({target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]});
    const SunVec r = sunUnit(sunCross(f, {0, 0, 1}));
    const SunVec u = sunCross(r, f);
    const SunVec v = viewRay(eye, target, 60, width, height, x, y);
    const double along = (eye[2] + 0.15) / -v[2];  // distance to the plane
    const double zEye = along * sunDot(v, f), nearPlane = 1, farPlane = 500;
    const double d = (1 / nearPlane - 1 / zEye) / (1 / nearPlane - 1 / farPlane);
    const SunVec view = {sunDot(v, r), sunDot(v, u), -sunDot(v, f)};
    const SunVec n = waterNormal();
    const SunVec normal = {sunDot(n, r), sunDot(n, u), -sunDot(n, f)};  // in view space
    const double k = 2 * sunDot(view, normal);
    const double rx = view[0] - k * normal[0], ry = view[1] - k * normal[1];
    const double s = (x + 0.5) / width, t = 1 - (y + 0.5) / height;
    const double xs = std::pow(1 - std::fabs(s * 2 - 1), 1.2), ys = std::pow(1 - std::fabs(t * 2 - 1), 1.2) * d;
    const double sourceS = s - rx * 0.05 * xs, sourceT = t - ry * (1 - std::pow(d, 16)) * 0.1 * ys;
    return {sourceS * width, (1 - sourceT) * height};
}

// Water pixels take their colour from the refracted position: where the
// reflected sky changes from the red face (above) to the blue one (below),
// the blue reaches rows higher up than in the picture without the pass. Each
// water pixel is the unlit picture's pixel at the computed position (either
// pixel next to it) times the pass's light factor k, to 6 levels.
// With the sun along the mirror direction of the centre ray the water shines:
// the green channel (0 in the water's own colour) holds the highlight h =
// sunlit x (e^1280 + 3.95 e^10240 + 1.95 e^5120 + 0.45 e^320 + 0.35 e^80) +
// 0.15 e^2, e = dot(reflection, sun), sunlit between 0.96 and 1 (the water's
// own shadow, opacity 0.1). Golden: tolerance 3 per channel, 4 pixels beyond.
TEST_F(SunCompositionScenes, WaterRefractsAndShinesInTheSun)
{
    RUN_SCENE("water_refraction.json");
    const Image plain = shot("water_plain.png"), refracted = shot("water_refracted.png");
    const Image glint = shot("water_glint.png");
    for (const Image* image : {&plain, &refracted, &glint})
        ASSERT_EQ(image->width, 64);
    expectGolden("water_refracted.png", "water_refracted.golden.png", 3, 4);
    expectGolden("water_glint.png", "water_glint.golden.png", 3, 4);
    // The light factor: the ratio in the middle of the red region.
    ASSERT_GT(plain.at(32, 8)[0], 40);
    ASSERT_EQ(plain.at(32, 8)[2], 0) << "the water reflects the sky's red face above";
    ASSERT_GT(plain.at(32, 40)[2], 40) << "and its blue face below";
    const double k = double(refracted.at(32, 8)[0]) / plain.at(32, 8)[0];
    EXPECT_GT(k, 0.7);
    EXPECT_LT(k, 0.9);
    int moved = 0, checked = 0;
    for (int y = 3; y < 45; ++y)
        for (int x = 3; x < 61; ++x) {
            const auto source = refractedSource(x, y);
            bool matches = false, differs = true;
            for (int sy : {int(std::floor(source[1] - 0.5)), int(std::floor(source[1] + 0.5))})
                for (int sx : {int(std::floor(source[0] - 0.5)), int(std::floor(source[0] + 0.5))}) {
                    int worst = 0, own = 0;
                    for (int c = 0; c < 3; ++c) {
                        worst = std::max(worst, std::abs(int(refracted.at(x, y)[c]) -
                                                         int(std::lround(k * plain.at(sx, sy)[c]))));
                        own = std::max(own, std::abs(int(plain.at(sx, sy)[c]) - int(plain.at(x, y)[c])));
                    }
                    matches = matches || worst <= 6;
                    differs = differs && own > 20;
                }
            ++checked;
            moved += differs;
            EXPECT_TRUE(matches) << "pixel " << x << "," << y << " from " << source[0] << "," << source[1];
        }
    EXPECT_GT(checked, 2000);
    EXPECT_GT(moved, 100) << "the refraction moves the edge of the reflected faces";
    // The highlight.
    const SunVec sun = sunUnit({1, 0, 1});
    int shining = 0;
    for (int y = 2; y < 46; ++y)
        for (int x = 8; x < 56; ++x) {
            if (plain.at(x, y)[1] != 0)
                continue;  // the faces with green at the sides (and refracted from there)
            const SunVec v = viewRay({0, 0, 10}, {10.15, 0, -0.15}, 60, 64, 48, x, y);
            const SunVec n = waterNormal();
            const double k = 2 * sunDot(v, n);
            const SunVec reflection = {v[0] - k * n[0], v[1] - k * n[1], v[2] - k * n[2]};
            const double e = std::clamp(sunDot(reflection, sun), 0.0, 1.0);
            const double glintTerms = std::pow(e, 1280.0) + 3.95 * std::pow(e, 10240.0) +
                                      1.95 * std::pow(e, 5120.0) + 0.45 * std::pow(e, 320.0) +
                                      0.35 * std::pow(e, 80.0);
            const double sheen = 0.15 * e * e;
            const double low = std::min(255.0, 255 * (sheen + 0.96 * glintTerms));
            const double high = std::min(255.0, 255 * (sheen + glintTerms));
            EXPECT_GE(glint.at(x, y)[1], low - 4) << "pixel " << x << "," << y << " e " << e;
            EXPECT_LE(glint.at(x, y)[1], high + 4) << "pixel " << x << "," << y << " e " << e;
            shining += glint.at(x, y)[1] > 200;
        }
    EXPECT_GT(shining, 10) << "the sun's glint";
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(glint.at(32, 24)[c], 250) << "the centre mirrors the sun";
    EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos);
}

} // namespace
