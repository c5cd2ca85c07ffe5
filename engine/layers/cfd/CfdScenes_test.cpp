// Scenes of this library's layers through kterra-run.
#include <json/value.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Cfd/SceneWriter_test.h"
#include "Scene/SceneTest.h"
#include "Slug/Slug.h"

namespace {

using SceneTest = OrqTesting::SceneTest;

// The city mesh seen from above, 64 x 48 world units on 64 x 48 pixels:
// pixel (x, y) looks at world (x - 32, y - 24). A red flat block, a green
// pyramid, a blue L-shaped footprint (top only) and a yellow free-mesh quad.
TEST_F(SceneTest, CityLayerDrawsTheMeshFile)
{
    RUN_SCENE("city.json");
    const OrqTesting::Image image = shot("city.png");
    ASSERT_EQ(image.width, 64) << log();
    auto rgb = [&](int x, int y) {
        const uint8_t* p = image.at(x, 47 - y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(12, 12), (std::vector<int>{255, 0, 0})) << log();
    EXPECT_EQ(rgb(32, 8), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(32, 18), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(52, 6), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(rgb(46, 16), (std::vector<int>{0, 0, 255}));  // the L's upright
    EXPECT_EQ(rgb(55, 16), (std::vector<int>{0, 0, 0}));    // ... and its notch stays open
    EXPECT_EQ(rgb(32, 36), (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(rgb(2, 45), (std::vector<int>{0, 0, 0}));
    expectGolden("city.png", "city.golden.png", 2, 4);
}

// A CFD scene file from above: a gradient background (ENV), a lit red quad
// with outlines (POLY, group 1), a green X of two lines (LINE, group 2) and
// three blue particles (PTC2, group 3). Then the quad's fill and the
// particles are switched off by display type; back on, one animation step
// moves the particles.
TEST_F(SceneTest, CfdLayerDrawsASceneFileAndSwitchesDisplayTypes)
{
    RUN_SCENE("cfd_scene.json");
    const std::vector<Json::Value> loaded = events("loadingInformation");
    ASSERT_EQ(loaded.size(), 1u) << log();
    const Json::Value& info = loaded[0]["event"]["loadingComplete"];
    EXPECT_EQ(info["id"].asInt(), 6);
    EXPECT_EQ(info["tree-count"].asInt(), 1);
    EXPECT_EQ(info["treeItem"][0]["name"].asString(), "quad");
    EXPECT_EQ(info["treeItem"][0]["uid"].asInt(), 10);
    EXPECT_NEAR(info["background-color"]["r"].asDouble(), 10 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(info["bbox"]["max"][0].asDouble(), 30.0);

    Json::Value bbox, addWithoutUrl;
    for (const Json::Value& reply : replies()) {
        if (reply["step"].asInt() == 6)
            bbox = reply;
        if (reply["step"].asInt() == 8)
            addWithoutUrl = reply;
    }
    EXPECT_TRUE(bbox["reply"].toStyledString().find("\"complete\" : true") != std::string::npos)
        << bbox.toStyledString();
    EXPECT_FALSE(addWithoutUrl["result"].asBool()) << addWithoutUrl.toStyledString();

    const OrqTesting::Image image = shot("cfd_scene.png");
    ASSERT_EQ(image.width, 64) << log();
    auto at = [&](const OrqTesting::Image& i, int x, int y) { return i.at(x, 47 - y); };
    // The lit quad: red, brighter than its unlit colour would leave it.
    EXPECT_GT(at(image, 16, 12)[0], 200);
    EXPECT_LT(at(image, 16, 12)[1], 60);  // a colour byte of 0 is drawn as 0.1
    // The X's crossing and the particles.
    EXPECT_GT(at(image, 48, 12)[1], 200);
    EXPECT_LT(at(image, 48, 12)[0], 30);
    for (int x : {16, 32, 48}) {
        EXPECT_GT(at(image, x, 36)[2], 200) << x;
        EXPECT_LT(at(image, x, 36)[0], 30) << x;
    }
    // The gradient: blue rises from the bottom edge to the top edge.
    EXPECT_LT(at(image, 2, 1)[2] + 40, at(image, 2, 46)[2]);
    EXPECT_EQ(at(image, 2, 46)[0], 0);
    expectGolden("cfd_scene.png", "cfd_scene.golden.png", 2, 8);

    const OrqTesting::Image hidden = shot("cfd_hidden.png");
    ASSERT_EQ(hidden.width, 64);
    EXPECT_LT(at(hidden, 16, 12)[0], 30);   // the fill is off ...
    EXPECT_LT(at(hidden, 32, 36)[2], 200);  // ... and so are the particles
    EXPECT_GT(at(hidden, 48, 12)[1], 200);  // the lines stay

    // One animation step moves the particles to their second positions.
    const OrqTesting::Image stepped = shot("cfd_step.png");
    ASSERT_EQ(stepped.width, 64);
    for (int x : {16, 32, 48}) {
        EXPECT_GT(at(stepped, x, 44)[2], 200) << x;
        EXPECT_LT(at(stepped, x, 36)[2], 200) << x;
    }

    // Group 2 (the lines) hidden, then only group 1 (the quad, its fill
    // switched back on) visible.
    const OrqTesting::Image groups = shot("cfd_groups.png");
    ASSERT_EQ(groups.width, 64);
    EXPECT_LT(at(groups, 48, 12)[1], 100);
    EXPECT_LT(at(groups, 32, 44)[2], 200);
    EXPECT_GT(at(groups, 16, 12)[0], 200);
}

// A scene file cut short (at 4, 8 and 15 sixteenths) keeps the chunks read
// before the cut, but the log names the file and the byte where it ends; the
// whole file loads without that warning.
TEST_F(SceneTest, CfdSceneFileCutShortIsNamedWithWhereItEnds)
{
    std::ifstream in(scenes / "cfd" / "scene.cfd", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 64u);
    std::filesystem::create_directories(scriptFolder() / "cut");
    std::ofstream(scriptFolder() / "cut" / "whole.cfd", std::ios::binary) << whole;
    std::map<int, size_t> ends;
    for (int sixteenths : {4, 8, 15}) {
        ends[sixteenths] = whole.size() * sixteenths / 16;
        std::ofstream(scriptFolder() / "cut" / ("cut" + std::to_string(sixteenths) + ".cfd"), std::ios::binary)
            << whole.substr(0, ends[sixteenths]);
    }
    const int code = runFilled("cfd_cut.json", {});
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    EXPECT_EQ(text.find("whole.cfd is cut short"), std::string::npos) << text;
    for (const auto& [sixteenths, end] : ends) {
        SCOPED_TRACE(sixteenths);
        const std::string line = "CFD scene file CfdDataSource://cut" + std::to_string(sixteenths) +
                                 ".cfd is cut short: it ends at byte " + std::to_string(end) +
                                 ", inside the chunk that begins at byte ";
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t chunk = std::stoul(text.substr(at + line.size()));
        EXPECT_LT(chunk, end);
    }
    // Each cut file still loads what it holds before the cut.
    EXPECT_EQ(events("loadingInformation").size(), 4u);
}

// A PTC3 chunk of one solid particle at one step: shape 3 draws lit
// particles (spheres), size 200 scales them by 4, shape 6 draws flow points.
CfdTest::Tagged cfdParticleAt(int32_t shape, float x, float y, float z)
{
    CfdTest::Tagged t;
    t.value(501, uint32_t(0x08)).value(502, int32_t(1)).value(503, shape).value(506, 200.0f);
    t.value(507, int32_t(1)).value(508, int32_t(1)).item<int32_t>(510, {0x00FFFF}).item<int32_t>(511, {0});
    return t.item<float>(512, {x, y, z});
}

// A quad of the POLY chunk: origin, extent, colour, normals up (+z).
CfdTest::Tagged cfdQuad(float x, float y, float z, float w, float h, uint32_t colour)
{
    CfdTest::Tagged t;
    t.value(500, uint32_t(0x4)).raw(501, CfdTest::Bytes().put(colour));
    t.item<float>(502, {x, y, z}).item<float>(503, {w, h, 0});
    t.item<CfdTest::QVertex>(504, {{0, 0, 0, 0, 0}, {65535, 0, 0, 0, 0}, {65535, 65535, 0, 0, 0}, {0, 65535, 0, 0, 0}});
    t.item<uint8_t>(505, {4}).item<uint16_t>(506, {0, 1, 2, 3});
    return t;
}

// scenes/cfd_shadows.json over a CFD scene seen straight down from 40 units
// (60 degrees, 64 x 48, about 0.96 units per pixel on the floor): a grey
// floor (z = 0, 60 x 40) under one point light, a grey panel 8 units above it
// at x -12 to -4, a lit particle (radius 4) 8 units above (16, 8) and a flow
// point above (-5, 12). First plain; then with a shadow map of the sun along
// (1, 0, 0.5), whose shadows fall 16 units towards -x: the panel's on the
// floor at x -28 to -20, none of the particle's at (0, 8);
// then with deferred lighting of the sun towards and away from the floor,
// which shades the floor only where its normals are stored.
TEST_F(SceneTest, CfdSceneCastsShadowsOfSurfacesOnlyAndStoresSurfaceNormals)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cfd-shadows-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input);
    std::filesystem::copy_file(scenes / "cfd_shadows.json", input / "cfd_shadows.json",
                               std::filesystem::copy_options::overwrite_existing);
    CfdTest::Tagged light;
    light.value(500, 180.0f).item<float>(501, {0.3f, 0.3f, 0.3f}).item<float>(502, {0.6f, 0.6f, 0.6f});
    light.item<float>(503, {0, 0, 0}).item<float>(504, {0, 1}).item<float>(505, {0, 0, 0});
    light.item<float>(506, {0, 0, -1});
    CfdTest::SceneWriter w;
    w.cvff(2, 20120101)
        .chunk("LIGH", light)
        .chunk("POLY", cfdQuad(-30, -20, 0, 60, 40, 0xA0A0A0))
        .chunk("POLY", cfdQuad(-12, -4, 8, 8, 8, 0xA0A0A0))
        .chunk("PTC3", cfdParticleAt(3, 16, 8, 8))
        .chunk("PTC3", cfdParticleAt(6, -5, 12, 8));
    std::ofstream(input / "shadows.cfd", std::ios::binary)
        .write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));

    const int code = run((input / "cfd_shadows.json").string());
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const OrqTesting::Image plain = shot("cfd_plain.png"), shadows = shot("cfd_shadows.png");
    const OrqTesting::Image toward = shot("cfd_toward.png"), away = shot("cfd_away.png");
    for (const OrqTesting::Image* image : {&plain, &shadows, &toward, &away})
        ASSERT_EQ(image->width, 64) << log();
    // Pixel of a floor point: 40 x tan(30 degrees) / 24 units per pixel.
    const double unit = 40 * std::tan(M_PI / 6) / 24;
    auto red = [&](const OrqTesting::Image& i, double x, double y) {
        return int(i.at(int(32 + x / unit), int(24 - y / unit))[0]);
    };
    // The floor in the open, the panel's shadow at a third of it, and no
    // shadow where the particle's would fall (its mirror point across the
    // x axis has the same light).
    const int floor = red(shadows, 0, -12);
    ASSERT_GT(floor, 60) << log();
    EXPECT_LT(red(shadows, -24, 0), floor - 40) << "the panel casts no shadow";
    EXPECT_NEAR(red(shadows, 0, 8), red(shadows, 0, -8), 8) << "the particle casts a shadow";
    EXPECT_GT(red(shadows, 0, 8), floor - 25) << "the particle casts a shadow";
    // The floor's stored normal faces the sun or turns from it.
    for (double x : {-24.0, 0.0, 20.0})
        EXPECT_GT(red(toward, x, -12), red(away, x, -12) + 15) << x;
}

// scenes/cfd_commands.json: the scene of cfd_scene.json, its lights listed
// and removed (the red quad falls to its unlit 0.2 of its colour); then two
// lights added, the first edited, bad ids refused, the second removed and the
// lights listed again; the scene moved by (10, -5) and its fonts left as
// they are. A second composite places the scene with an earth-centred
// projection at longitude 0, latitude 0 and looks at it from 50 m above the
// ground: the scene's x runs east, its y north, so the picture is the
// plain one.
TEST_F(SceneTest, CfdLayerEditsLightsAndPlacesTheScene)
{
    RUN_SCENE("cfd_commands.json");
    const std::vector<Json::Value> infos = events("lightInfo");
    ASSERT_EQ(infos.size(), 2u) << log();
    const Json::Value& before = infos[0]["event"];
    EXPECT_TRUE(before["CFDlights"].asBool());
    ASSERT_GE(before["lights"].size(), 1u) << before.toStyledString();
    EXPECT_EQ(before["lights"][0]["light-id"].asInt(), 1);
    const Json::Value& after = infos[1]["event"]["lights"];
    ASSERT_EQ(after.size(), 1u) << infos[1].toStyledString();
    const Json::Value& light = after[0];
    EXPECT_EQ(light["light-id"].asInt(), 1);
    EXPECT_DOUBLE_EQ(light["ambient-color"][0].asDouble(), 0.5);
    EXPECT_NEAR(light["diffuse-color"][1].asDouble(), 0.4, 1e-6);  // edited
    EXPECT_DOUBLE_EQ(light["spot-direction"][2].asDouble(), -1.0);
    EXPECT_DOUBLE_EQ(light["spot-exponent"].asDouble(), 2.0);
    EXPECT_DOUBLE_EQ(light["spotcutoff-angle"].asDouble(), 180.0);
    EXPECT_NE(log().find("Please give valid light id."), std::string::npos);
    EXPECT_NE(log().find("Please give valid light id to remove."), std::string::npos);

    auto at = [](const OrqTesting::Image& i, int x, int y) { return i.at(x, 47 - y); };
    const OrqTesting::Image plain = shot("cfd_plain.png"), unlit = shot("cfd_unlit.png"),
                            relit = shot("cfd_relit.png"), earth = shot("cfd_earth.png");
    for (const OrqTesting::Image* image : {&plain, &unlit, &relit, &earth})
        ASSERT_EQ(image->width, 64) << log();
    // Unlit: 0.2 of the quad's red; with the new light 0.2 + 0.5 + up to 0.4.
    EXPECT_NEAR(at(unlit, 16, 12)[0], 51, 4);
    EXPECT_GT(at(relit, 26, 7)[0], 170) << "the quad, lit and moved by (10, -5)";
    EXPECT_LT(at(relit, 26, 7)[1], 60);
    EXPECT_LT(at(relit, 6, 12)[0], 30) << "the quad moved away from its first place";
    // Placed on the earth, the scene looks as in its own frame.
    EXPECT_GT(at(earth, 16, 12)[0], 200) << log();
    EXPECT_GT(at(earth, 48, 12)[1], 200);
    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(earth.at(x, y)[c]) - int(plain.at(x, y)[c])) > 8) {
                    ++differing;
                    break;
                }
    // Rounding may move a few edge pixels; a misplaced scene moves hundreds.
    EXPECT_LE(differing, 24) << "the scene on the earth differs from the scene in its own frame";
}

// Pixels of a screenshot whose colour is off the given background by more
// than a few steps.
int cfdPixelsOffBackground(const OrqTesting::Image& image, const std::vector<int>& background)
{
    int count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - background[c]) > 8) {
                    ++count;
                    break;
                }
        }
    return count;
}

// A flat (48, 80, 48) background and one screen text chunk with a white
// label. The label draws with the font "configure" names; a second layer
// that names none draws it with the default font, which the host serves
// under the default fonts' folder.
TEST_F(SceneTest, CfdLayerDrawsLabelsWithTheNamedOrTheDefaultFont)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cfd-labels-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input / "fonts");
    std::filesystem::copy_file(scenes / "cfd_labels.json", input / "cfd_labels.json",
                               std::filesystem::copy_options::overwrite_existing);
    // The default font is served as a converted font file.
    std::ifstream ttf("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::vector<uint8_t> trueType((std::istreambuf_iterator<char>(ttf)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> converted;
    ASSERT_TRUE(Slug::convertTrueType(trueType, Slug::ConversionSettings(), converted));
    std::ofstream(input / "fonts" / "OpenSans-Regular.slug", std::ios::binary)
        .write(reinterpret_cast<const char*>(converted.data()), static_cast<std::streamsize>(converted.size()));

    CfdTest::Tagged env;
    env.value(500, int32_t(2)).value(502, 0.3f).value(505, int32_t(1));
    env.raw(507, CfdTest::Bytes().put(uint32_t(0x305030))).raw(508, CfdTest::Bytes().put(uint32_t(0x305030)));
    // One text record: x, y, z, size, flags, colour, length; then its text.
    CfdTest::Tagged gldc;
    gldc.raw(502, CfdTest::Bytes().put(-0.6f).put(0.2f).put(0.0f).put(8.0f).put(uint32_t(0)).put(uint32_t(0xFFFFFF)).put(
                      int32_t(4)))
        .raw(503, CfdTest::Bytes().text("HEHE"));
    CfdTest::SceneWriter w;
    w.cvff(2, 20120101).chunk("ENV ", env).chunk("GLDC", gldc);
    std::ofstream(input / "labels.cfd", std::ios::binary)
        .write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));

    const int code = run((input / "cfd_labels.json").string(), "--size 128x96");
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const std::vector<int> background{48, 80, 48};
    for (const char* name : {"cfd_labels.png", "cfd_labels_default_font.png"}) {
        const OrqTesting::Image image = shot(name);
        ASSERT_EQ(image.width, 128) << name << "\n" << log();
        // The corners keep the background; the label covers a good many
        // pixels (none at all when the texts are not drawn).
        EXPECT_EQ(cfdPixelsOffBackground(image, background) > 40, true)
            << name << ": " << cfdPixelsOffBackground(image, background) << "\n" << log();
        const uint8_t* corner = image.at(2, 2);
        EXPECT_EQ(std::vector<int>(corner, corner + 3), background) << name;
    }
    expectGolden("cfd_labels.png", "cfd_labels.golden.png", 3, 12);
    expectGolden("cfd_labels_default_font.png", "cfd_labels_default_font.golden.png", 3, 12);
}

// One VOLR chunk: a 4 x 2 x 2 grid over the box, value 0 in the two left
// columns and 1 in the two right ones, a blue-to-red colour table over 0..10
// for scalars 0..20 (so the right columns lie beyond the colour bar), full
// opacity and 0.05 per step.
CfdTest::Tagged cfdVolumeChunk(double y0, double y1, int32_t mode, const std::vector<int8_t>& mask)
{
    std::vector<float> values(16);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (i % 4) >= 2 ? 1.0f : 0.0f;
    CfdTest::Tagged v;
    v.item<double>(500, {-24, 24, y0, y1, -8, 8}).item<int32_t>(501, {4, 2, 2}).item<float>(502, values);
    v.item<int8_t>(503, mask).item<double>(504, {0, 20}).item<int32_t>(505, {0xFF0000, 0x0000FF});
    v.item<double>(506, {0, 10}).value(507, mode).item<double>(508, {0, 1}).item<double>(509, {1, 1});
    return v.value(510, 0.05);
}

// Two ray-cast volumes over a flat (48, 80, 48) background, seen from above,
// 64 x 48 world units on 64 x 48 pixels: the upper one greys scalars beyond
// its colour bar and has its upper voxel row masked off (entries -1); the
// lower one leaves such scalars out. The volume draw type is switched off
// and on, then the window grows and the volume follows.
TEST_F(SceneTest, CfdLayerRayCastsVolumesThroughTheColourBar)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cfd-volume-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input);
    std::filesystem::copy_file(scenes / "cfd_volume.json", input / "cfd_volume.json",
                               std::filesystem::copy_options::overwrite_existing);
    CfdTest::Tagged env;
    env.value(505, int32_t(1))
        .raw(507, CfdTest::Bytes().put(uint32_t(0x305030)))
        .raw(508, CfdTest::Bytes().put(uint32_t(0x305030)));
    std::vector<int8_t> upperMasked(16, 1);
    for (size_t i = 0; i < upperMasked.size(); ++i)
        if ((i / 4) % 2 == 1)
            upperMasked[i] = -1;
    CfdTest::SceneWriter w;
    w.cvff(2, 20120101)
        .chunk("ENV ", env)
        .chunk("VOLR", cfdVolumeChunk(2, 22, 0, upperMasked))
        .chunk("VOLR", cfdVolumeChunk(-22, -2, 2, std::vector<int8_t>(16, 1)));
    std::ofstream(input / "volume.cfd", std::ios::binary)
        .write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));

    const int code = run((input / "cfd_volume.json").string());
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const OrqTesting::Image image = shot("cfd_volume.png");
    ASSERT_EQ(image.width, 64) << log();
    auto rgb = [](const OrqTesting::Image& i, int x, int y) {
        const uint8_t* p = i.at(x, i.height - 1 - y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    auto near = [](const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > tolerance)
                return false;
        return true;
    };
    const std::vector<int> background{48, 80, 48}, blue{0, 1, 253}, grey{193, 194, 193}, red{253, 1, 0};
    struct Probe {
        int x, y;
        std::vector<int> want;
        const char* what;
    };
    // About 90 samples of 5 % reach the 0.99 limit: the colour bar's colour
    // with 1 % of the background left.
    const Probe probes[] = {
        {2, 24, background, "between the boxes"},
        {16, 32, blue, "upper box, scalar 0"},
        {48, 32, grey, "upper box, beyond the colour bar: grey"},
        {30, 32, red, "upper box, scalar 7.5 between the columns"},
        {16, 44, background, "upper box, masked row"},
        {16, 12, blue, "lower box, scalar 0"},
        {48, 12, background, "lower box, beyond the colour bar: left out"},
        {30, 12, red, "lower box, scalar 7.5"},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(rgb(image, p.x, p.y), p.want, 3))
            << p.what << ": " << rgb(image, p.x, p.y)[0] << " " << rgb(image, p.x, p.y)[1] << " "
            << rgb(image, p.x, p.y)[2] << "\n"
            << log();
    expectGolden("cfd_volume.png", "cfd_volume.golden.png", 3, 8);

    const OrqTesting::Image off = shot("cfd_volume_off.png");
    ASSERT_EQ(off.width, 64);
    EXPECT_TRUE(near(rgb(off, 16, 32), background, 3));
    EXPECT_TRUE(near(rgb(shot("cfd_volume_again.png"), 16, 32), blue, 3));

    // 80 x 60 pixels for the same 64 x 48 units: the targets follow the size.
    const OrqTesting::Image grown = shot("cfd_volume_grown.png");
    ASSERT_EQ(grown.width, 80);
    EXPECT_TRUE(near(rgb(grown, 20, 40), blue, 3));
    EXPECT_TRUE(near(rgb(grown, 60, 40), grey, 3));
    EXPECT_TRUE(near(rgb(grown, 60, 15), background, 3));
}

} // namespace
