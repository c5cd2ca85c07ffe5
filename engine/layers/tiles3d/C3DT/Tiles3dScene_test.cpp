// The "3DTiles" layer as a host drives it: kterra-run loads a tileset the
// test writes (a batched model of three features and a point tile), styles
// it by colour and show expressions and draws it on the machine's OpenGL.
// The point colours drawn by the style's GLSL are compared with the colours
// the CPU evaluator gives for the same features.
// Further scenes: the colour of every batch id with and without lighting
// and the clicks on tilesets with and without cells; a tileset in longitude
// and latitude in a Web Mercator view; a layer's own environment maps;
// "clear-depth"; the root transform, bounding boxes and the light.

#include "Image/Bitmap.h"
#include "Scene/SceneTest.h"
#include "Styling/StylingExpression.h"
#include "Tiles3dTest/TileWriter.h"

#include <json/reader.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

class Tiles3dScene : public OrqTesting::SceneTest {
protected:
    void TearDown() override
    {
        OrqTesting::SceneTest::TearDown();
        if (!HasFailure())
            fs::remove_all(data());
    }
    fs::path data() const { return fs::path(out.string() + "-data"); }
    // The test's data folder, made anew and empty.
    void freshData()
    {
        fs::remove_all(data());
        fs::create_directories(data());
    }

    // The run's last idle report: the layers settled, in fewer than 50
    // frames (a layer that asks for a frame every frame never does).
    void expectLastIdleSettled()
    {
        const std::vector<Json::Value> idles = this->idles();
        ASSERT_FALSE(idles.empty());
        EXPECT_TRUE(idles.back()["settled"].asBool()) << idles.back().toStyledString();
        EXPECT_LT(idles.back()["frames"].asInt(), 50) << idles.back().toStyledString();
    }

    // The tileset: a root of ADD refinement over a batched model (left half)
    // and a point tile (right half), both without further detail.
    void writeTileset(const std::string& script)
    {
        freshData();
        const std::string tileset = R"json({"asset": {"version": "1.0"}, "geometricError": 100,
          "root": {"boundingVolume": {"box": [0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 1]}, "geometricError": 100,
                   "refine": "ADD",
                   "children": [
                     {"boundingVolume": {"box": [-5, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1]}, "geometricError": 0,
                      "content": {"uri": "buildings.b3dm"}},
                     {"boundingVolume": {"box": [5, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1]}, "geometricError": 0,
                      "content": {"url": "ignored.pnts", "uri": "points.pnts"}}]}})json";
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "tileset.json").string(), tileset));
        // Two strips, bottom to top: heights 50 and 500.
        const std::vector<Tiles3dTest::Quad> quads = {{-9, -6, -1, 0, 0}, {-9, 0, -1, 6, 1}};
        const auto b3dm = Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb(quads), 2,
                                                R"({"height": [50, 500], "name": ["low", "top"]})");
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "buildings.b3dm").string(), b3dm));
        // 32 x 24 points over x 1..9, y -6..6, relative to an RTC centre; the
        // intensity rises with x from 0 to 968.75.
        std::vector<uint8_t> positions, intensity;
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 32; ++i) {
                Tiles3dTest::append(positions, 1.125f + 0.25f * i - 5.0f);
                Tiles3dTest::append(positions, -5.75f + 0.5f * j);
                Tiles3dTest::append(positions, 0.0f);
                Tiles3dTest::append(intensity, static_cast<uint16_t>(i * 1000 / 32));
            }
        const std::string feature = R"({"POINTS_LENGTH": 768, "RTC_CENTER": [5, 0, 0], "POSITION": {"byteOffset": 0}})";
        const std::string batch = R"({"Intensity": {"byteOffset": 0, "componentType": "UNSIGNED_SHORT", "type": "SCALAR"}})";
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "points.pnts").string(),
                                           Tiles3dTest::makePnts(feature, positions, batch, intensity)));
        fs::copy_file(scenes / script, data() / script);
    }

    // Two tilesets side by side: on the left four strips of one batched model
    // (batch ids 0 to 3) in a tileset divided into cells from 1000 on; on the
    // right one plain quad in a tileset without cells.
    void writeCellTilesets(const std::string& script)
    {
        freshData();
        const char* cells = R"json({"asset": {"version": "1.0"}, "geometricError": 100,
          "root": {"boundingVolume": {"box": [-6, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1]}, "geometricError": 100,
                   "refine": "ADD", "extensions": {"georadar": {"tilesetId": 0, "cellRange": [1000, 1999]}},
                   "children": [{"boundingVolume": {"box": [-6, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1]},
                                 "geometricError": 0, "content": {"uri": "cells.b3dm"}}]}})json";
        const char* plain = R"json({"asset": {"version": "1.0"}, "geometricError": 100,
          "root": {"boundingVolume": {"box": [6, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1]}, "geometricError": 100,
                   "refine": "ADD",
                   "children": [{"boundingVolume": {"box": [6, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 1]},
                                 "geometricError": 0, "content": {"uri": "plain.b3dm"}}]}})json";
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "cells.json").string(), std::string(cells)));
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "plain.json").string(), std::string(plain)));
        std::vector<Tiles3dTest::Quad> strips;
        for (int k = 0; k < 4; ++k)
            strips.push_back({-11.0f + 2.5f * k, -7, -8.7f + 2.5f * k, 7, static_cast<float>(k)});
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "cells.b3dm").string(),
                                           Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb(strips), 4,
                                                                 R"({"kind": [0, 1, 2, 3], "address": [{"zip": "12345"},
                                                                     {"zip": "99999"}, {"zip": "12345"}, {"zip": "0"}]})")));
        ASSERT_TRUE(Tiles3dTest::writeFile((data() / "plain.b3dm").string(),
                                           Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{1, -7, 11, 7, 0}}), 1,
                                                                 R"({"kind": [0]})")));
        fs::copy_file(scenes / script, data() / script);
    }

    static std::array<int, 3> rgb(const OrqTesting::Image& image, int x, int y)
    {
        const uint8_t* p = image.at(x, y);
        return {p[0], p[1], p[2]};
    }
    static bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance)
    {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > tolerance)
                return false;
        return true;
    }
    // Pixel of the world point (x, y): 96 x 64 pixels over x -12..12, y -8..8.
    static int px(double x) { return static_cast<int>((x + 12) / 24 * 96); }
    static int py(double y) { return static_cast<int>((8 - y) / 16 * 64); }
};

const std::array<int, 3> kClear = {64, 64, 64};

// The CPU colour of a point feature with this intensity under the scene's first style.
std::array<int, 3> cpuPointColour(double intensity)
{
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = R"json({"show": {"conditions": [["${Intensity} >= 900", "false"], ["${height} >= 400", "false"],
                                                  ["true", "true"]]},
                           "color": {"conditions": [["${Intensity} > 500", "color('yellow')"],
                                                    ["${height} > 10", "color('#00ff00')"],
                                                    ["true", "color('blue')"]]}})json";
    reader->parse(text.data(), text.data() + text.size(), &document, nullptr);
    auto style = C3DTStyle::StylingExpression::fromDocument(document);
    Json::Value feature;
    feature["Intensity"] = intensity;
    feature["height"] = 0;
    style->bindJsonFeature(feature);
    style->evaluateDefines();
    if (!style->evaluateShow())
        return kClear;
    const auto c = style->evaluateColor();
    return {static_cast<int>(c[0] * 255 + 0.5), static_cast<int>(c[1] * 255 + 0.5), static_cast<int>(c[2] * 255 + 0.5)};
}

TEST_F(Tiles3dScene, BatchedModelAndPointTileStyledByColourAndShow)
{
    writeTileset("tileset_styled.json");
    const int code = run((data() / "tileset_styled.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const auto loaded = events("3DTileset-loaded");
    ASSERT_EQ(loaded.size(), 1u) << log();
    EXPECT_EQ(loaded[0]["event"]["layer-id"].asInt(), 7);

    // Before the tileset is there the box is incomplete; afterwards it is the root's.
    bool sawIncomplete = false, sawBox = false;
    for (const Json::Value& r : replies()) {
        const std::string text = r.toStyledString();
        if (text.find("\"complete\" : false") != std::string::npos)
            sawIncomplete = true;
        if (text.find("\"aabb\"") != std::string::npos) {
            sawBox = true;
            EXPECT_NE(text.find("-10"), std::string::npos) << text;
        }
    }
    EXPECT_TRUE(sawIncomplete);
    EXPECT_TRUE(sawBox);

    const OrqTesting::Image styled = shot("styled.png");
    ASSERT_EQ(styled.width, 96);
    EXPECT_EQ(rgb(styled, 1, 1), kClear);
    // The batched model (lit): height 50 green, 500 hidden by "show".
    const auto low = rgb(styled, px(-5), py(-3));
    EXPECT_TRUE(low[1] > 100 && low[0] < 20 && low[2] < 20) << low[0] << " " << low[1] << " " << low[2];
    EXPECT_EQ(rgb(styled, px(-5), py(3)), kClear) << "hidden strip";
    // The points, coloured by the style's GLSL, match the CPU evaluation of
    // the same features: blue at low intensity, yellow above 500, hidden from 900.
    for (int column : {2, 10, 20, 25, 30}) {
        const double x = 1.125 + 0.25 * column;
        const double intensity = column * 1000 / 32;
        EXPECT_TRUE(near(rgb(styled, px(x), py(0.25)), cpuPointColour(intensity), 8))
            << "column " << column << " intensity " << intensity;
    }
    // Per-channel tolerance 8 for llvmpipe's rounding, at most 20 pixels beyond.
    expectGolden("styled.png", "tileset_styled.golden.png", 8, 20);

    // A new style with a define: red where tall or bright, cyan elsewhere; all shown.
    const OrqTesting::Image restyled = shot("restyled.png");
    auto red = [](const std::array<int, 3>& p) { return p[0] > 100 && p[1] < 20 && p[2] < 20; };
    EXPECT_TRUE(red(rgb(restyled, px(-5), py(-3))));
    EXPECT_TRUE(red(rgb(restyled, px(-5), py(3))));
    EXPECT_TRUE(near(rgb(restyled, px(1.125 + 0.25 * 4), py(0.25)), {0, 255, 255}, 8));
    EXPECT_TRUE(near(rgb(restyled, px(1.125 + 0.25 * 30), py(0.25)), {255, 0, 0}, 8));
    expectGolden("restyled.png", "tileset_restyled.golden.png", 8, 20);
}

// Every batch of a batched model shows its own style colour, unlit by
// default and lit once "enable-lighting" is on; a click on the tileset
// divided into cells reports the global cell index, and a tileset without
// cells takes no part in picks.
TEST_F(Tiles3dScene, BatchColoursLightingAndCellPicks)
{
    writeCellTilesets("tileset_cells.json");
    const int code = run((data() / "tileset_cells.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const OrqTesting::Image unlit = shot("unlit.png");
    ASSERT_EQ(unlit.width, 96);
    const std::array<int, 3> expected[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(near(rgb(unlit, px(-9.85 + 2.5 * k), py(0)), expected[k], 8)) << "batch " << k;
    EXPECT_TRUE(near(rgb(unlit, px(6), py(0)), {255, 255, 255}, 8)) << "the plain tileset";
    expectGolden("unlit.png", "tileset_cells.golden.png", 8, 20);

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 2u) << log();
    const Json::Value& cellHit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(cellHit.size(), 1u) << picks[0].toStyledString();
    EXPECT_EQ(cellHit[0]["layer-id"].asInt(), 7);
    EXPECT_EQ(cellHit[0]["hits"][0]["id"].asInt64(), 1000);
    EXPECT_EQ(picks[1]["event"]["hit-records"].size(), 0u) << picks[1].toStyledString();
    EXPECT_EQ(picks[1]["event"]["id"].asInt(), -1);

    // Lit, the strips keep their hue but no longer show the flat colour.
    const OrqTesting::Image lit = shot("lit.png");
    const auto red = rgb(lit, px(-9.85), py(0));
    EXPECT_FALSE(near(red, expected[0], 8));
    EXPECT_TRUE(red[0] > red[1] + 40 && red[0] > red[2] + 40) << red[0] << " " << red[1] << " " << red[2];
    EXPECT_TRUE(near(rgb(lit, px(6), py(0)), {255, 255, 255}, 8)) << "the other layer stays unlit";

    // A style as style sheets write it, unlit: a colour ramp of conditionals
    // (grouped to the right), an sRGB colour drawn as written, a translucent
    // colour blended over the background (64), a channel beyond 255 clamped,
    // and the feature's property by its published spelling.
    const OrqTesting::Image written = shot("written.png");
    ASSERT_EQ(written.width, 96);
    const std::array<int, 3> asWritten[4] = {{51, 102, 153}, {159, 32, 32}, {255, 0, 0}, {0, 255, 255}};
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(near(rgb(written, px(-9.85 + 2.5 * k), py(0)), asWritten[k], 10))
            << "batch " << k << ": " << rgb(written, px(-9.85 + 2.5 * k), py(0))[0] << " "
            << rgb(written, px(-9.85 + 2.5 * k), py(0))[1] << " " << rgb(written, px(-9.85 + 2.5 * k), py(0))[2];

    // A member of an object-valued property by its bracket spelling
    // (${address['zip']}), and alphas beyond 0..1 clamped: batch 0 (zip
    // 12345, alpha 1.5) draws as its control batch 2 (opaque red), batch 1
    // (alpha -0.5) as its control batch 3 (alpha 0: the background).
    const OrqTesting::Image members = shot("members.png");
    ASSERT_EQ(members.width, 96);
    auto strip = [&](int k) { return rgb(members, px(-9.85 + 2.5 * k), py(0)); };
    EXPECT_TRUE(near(strip(2), {255, 0, 0}, 8)) << strip(2)[0] << " " << strip(2)[1] << " " << strip(2)[2];
    EXPECT_TRUE(near(strip(3), kClear, 8)) << strip(3)[0] << " " << strip(3)[1] << " " << strip(3)[2];
    EXPECT_TRUE(near(strip(0), strip(2), 8)) << strip(0)[0] << " " << strip(0)[1] << " " << strip(0)[2];
    EXPECT_TRUE(near(strip(1), strip(3), 8)) << strip(1)[0] << " " << strip(1)[1] << " " << strip(1)[2];
}

// A tileset in longitude and latitude shown in a Web Mercator view: the
// tile boxes, the batched model and the point tile are all moved into metres.
TEST_F(Tiles3dScene, TilesetInAnotherProjectionIsReprojected)
{
    freshData();
    const char* tileset = R"json({"asset": {"version": "1.0"}, "geometricError": 100,
      "root": {"boundingVolume": {"box": [0, 0, 0, 0.001, 0, 0, 0, 0.0005, 0, 0, 0, 1]}, "geometricError": 100,
               "refine": "ADD",
               "children": [
                 {"boundingVolume": {"box": [-0.0005, 0, 0, 0.0005, 0, 0, 0, 0.0005, 0, 0, 0, 1]},
                  "geometricError": 0, "content": {"uri": "quad.b3dm"}},
                 {"boundingVolume": {"box": [0.0005, 0, 0, 0.0005, 0, 0, 0, 0.0005, 0, 0, 0, 1]},
                  "geometricError": 0, "content": {"uri": "points.pnts"}}]}})json";
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "degrees.json").string(), std::string(tileset)));
    // Degrees: the quad spans longitudes -0.0009..-0.0001 and latitudes
    // -0.0004..0.0004; the points the same to the east, around their centre.
    ASSERT_TRUE(Tiles3dTest::writeFile(
        (data() / "quad.b3dm").string(),
        Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{-0.0009f, -0.0004f, -0.0001f, 0.0004f, 0}}), 1, "")));
    std::vector<uint8_t> positions, colours;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 16; ++i) {
            Tiles3dTest::append(positions, -0.0004f + 0.00005f * i + 0.000025f);
            Tiles3dTest::append(positions, -0.0004f + 0.0001f * j + 0.00005f);
            Tiles3dTest::append(positions, 0.0f);
            colours.insert(colours.end(), {255, 0, 255});
        }
    positions.insert(positions.end(), colours.begin(), colours.end());
    const std::string feature = R"({"POINTS_LENGTH": 128, "RTC_CENTER": [0.0005, 0, 0], "POSITION": {"byteOffset": 0},
                                    "RGB": {"byteOffset": 1536}})";
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "points.pnts").string(), Tiles3dTest::makePnts(feature, positions)));
    fs::copy_file(scenes / "tileset_reprojected.json", data() / "tileset_reprojected.json");

    const int code = run((data() / "tileset_reprojected.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // The root box in metres: 0.001 degrees of longitude are 111.32 m.
    bool sawBox = false;
    for (const Json::Value& r : replies()) {
        const Json::Value* box = nullptr;
        for (const Json::Value& entry : r)
            if (entry.isObject() && entry.isMember("aabb"))
                box = &entry["aabb"];
        if (!box && r.isObject() && r.isMember("aabb"))
            box = &r["aabb"];
        if (!box)
            continue;
        sawBox = true;
        EXPECT_NEAR((*box)["max"][0].asDouble(), 111.32, 0.05);
        EXPECT_NEAR((*box)["min"][1].asDouble(), -55.66, 0.05);
    }
    EXPECT_TRUE(sawBox) << log();

    // Pixels: 96 x 64 over x -120..120 m, y -80..80 m.
    const OrqTesting::Image image = shot("reprojected.png");
    auto column = [](double metres) { return static_cast<int>((metres + 120) / 240 * 96); };
    auto row = [](double metres) { return static_cast<int>((80 - metres) / 160 * 64); };
    EXPECT_TRUE(near(rgb(image, column(-55.66), row(0)), {255, 255, 255}, 8)) << "the quad";
    EXPECT_TRUE(near(rgb(image, column(-105), row(0)), kClear, 8)) << "west of the quad";
    int magenta = 0;
    for (int y = row(44); y <= row(-44); ++y)
        for (int x = column(12); x <= column(100); ++x)
            magenta += near(rgb(image, x, y), {255, 0, 255}, 8) ? 1 : 0;
    EXPECT_GT(magenta, 200) << "the points cover their area";
    expectGolden("reprojected.png", "tileset_reprojected.golden.png", 8, 20);
}

// A layer's own environment maps light its models: with red maps the lit
// quad turns red, while the same quad of another layer, whose light is
// black, shows the composite's default environment.
TEST_F(Tiles3dScene, EnvironmentMapsLightTheLayersModels)
{
    writeCellTilesets("tileset_environment.json");
    // Solid red cube faces: diffuse 4 x 4, specular 16 x 16 halved over 10 levels.
    auto writeFace = [&](const fs::path& path, int size) {
        const std::vector<uint8_t> pixels(static_cast<size_t>(size * size * 4), 0);
        std::vector<uint8_t> red = pixels, png;
        for (size_t i = 0; i < red.size(); i += 4) {
            red[i] = 255;
            red[i + 3] = 255;
        }
        ASSERT_TRUE(Tarv::Bitmap::writePNG(red.data(), size, size, 4, png));
        ASSERT_TRUE(Tiles3dTest::writeFile(path.string(), png));
    };
    fs::create_directories(data() / "env" / "diffuse");
    fs::create_directories(data() / "env" / "specular");
    for (const char* face : {"xp", "xn", "yp", "yn", "zp", "zn"}) {
        writeFace(data() / "env" / "diffuse" / (std::string("diffuse_") + face), 4);
        for (int level = 0; level < 10; ++level)
            writeFace(data() / "env" / "specular" / ("specular_" + std::string(face) + std::to_string(level)),
                      std::max(1, 16 >> level));
    }
    const int code = run((data() / "tileset_environment.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    EXPECT_NE(log().find("'environment-map-url' is deprecated"), std::string::npos);

    const OrqTesting::Image image = shot("environment.png");
    const auto own = rgb(image, px(-6), py(0)), plain = rgb(image, px(6), py(0));
    EXPECT_TRUE(own[0] > own[1] + 30 && own[0] > own[2] + 30) << own[0] << " " << own[1] << " " << own[2];
    // The other layer's light is black: its quad shows the composite's
    // default environment (a bright, slightly blue sky), which the 3D Tiles
    // layer asks for; without it the quad would be black.
    EXPECT_GT(plain[0] + plain[1] + plain[2], 450) << plain[0] << " " << plain[1] << " " << plain[2];
    EXPECT_GE(plain[2], plain[0]) << plain[0] << " " << plain[1] << " " << plain[2];
}

// "clear-depth": a layer drawn after another shows in front of it even
// where the other one lies nearer to the camera.
TEST_F(Tiles3dScene, ClearDepthDrawsTheLayerInFront)
{
    writeCellTilesets("tileset_clear_depth.json");
    const int code = run((data() / "tileset_clear_depth.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    // Layer 7: red, 1 unit nearer; layer 8: white, moved 4 units down.
    const OrqTesting::Image image = shot("clear_depth.png");
    EXPECT_TRUE(near(rgb(image, px(6), py(5)), {255, 0, 0}, 8)) << "only layer 7 there";
    EXPECT_TRUE(near(rgb(image, px(6), py(0)), {255, 255, 255}, 8)) << "layer 8 over the nearer layer 7";
}

// The root transform moves the tileset, bounding boxes outline its drawn
// tiles, and a red light tints the lit model.
TEST_F(Tiles3dScene, MatrixBoundingBoxesAndLight)
{
    writeCellTilesets("tileset_commands.json");
    const int code = run((data() / "tileset_commands.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::array<int, 3> white = {255, 255, 255};
    const OrqTesting::Image placed = shot("placed.png"), moved = shot("moved.png");
    EXPECT_TRUE(near(rgb(placed, px(6), py(0)), white, 8));
    EXPECT_TRUE(near(rgb(placed, px(-6), py(0)), kClear, 8));
    // 12 units to the left, with the yellow outline of its tile's box.
    EXPECT_TRUE(near(rgb(moved, px(6), py(0)), kClear, 8));
    EXPECT_TRUE(near(rgb(moved, px(-6), py(0)), white, 8));
    int yellow = 0;
    for (int y = 0; y < moved.height; ++y)
        for (int x = 0; x < moved.width; ++x)
            yellow += near(rgb(moved, x, y), {255, 255, 0}, 8) ? 1 : 0;
    EXPECT_GT(yellow, 40) << "the box outline";
    // Over the composite's default environment (a bright, slightly blue sky
    // that alone leaves red the weakest channel) the red light makes red the
    // strongest.
    const auto lit = rgb(shot("red_light.png"), px(-6), py(0));
    EXPECT_TRUE(lit[0] > lit[1] + 20 && lit[0] > lit[2] + 6) << lit[0] << " " << lit[1] << " " << lit[2];
}

} // namespace

// A tileset whose tiles hold a batched model, an instanced model (".i3dm")
// and a composite (".cmpt") of the same quad: the batched model draws, the
// other two are named to the host and in the log as not drawn.
TEST_F(Tiles3dScene, InstancedAndCompositeTilesAreReportedAsNotDrawn)
{
    freshData();
    const std::string tileset = R"json({"asset": {"version": "1.0"}, "geometricError": 100,
      "root": {"boundingVolume": {"box": [0, 0, 0, 12, 0, 0, 0, 8, 0, 0, 0, 1]}, "geometricError": 100,
               "refine": "ADD",
               "children": [
                 {"boundingVolume": {"box": [-6, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]}, "geometricError": 0,
                  "content": {"uri": "quad.b3dm"}},
                 {"boundingVolume": {"box": [0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]}, "geometricError": 0,
                  "content": {"uri": "trees.i3dm"}},
                 {"boundingVolume": {"box": [6, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]}, "geometricError": 0,
                  "content": {"uri": "block.cmpt"}}]}})json";
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "mixed.json").string(), tileset));
    const auto glb = Tiles3dTest::makeGlb({{-1, -1, 1, 1, 0}});
    const auto quadAt = [&](float x) { return Tiles3dTest::makeGlb({{x - 1, -1, x + 1, 1, 0}}); };
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "quad.b3dm").string(), Tiles3dTest::makeB3dm(quadAt(-6), 1, "")));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "trees.i3dm").string(), Tiles3dTest::makeI3dm(glb, {0, 0, 0})));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "block.cmpt").string(),
                                       Tiles3dTest::makeCmpt({Tiles3dTest::makeB3dm(quadAt(6), 1, "")})));
    fs::copy_file(scenes / "tileset_not_drawn.json", data() / "tileset_not_drawn.json");

    const int code = run((data() / "tileset_not_drawn.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    const auto reports = events("3DTileset-content-not-drawn");
    ASSERT_EQ(reports.size(), 2u) << log();
    std::map<std::string, Json::Value> byUri;
    for (const Json::Value& r : reports)
        byUri[r["event"]["uri"].asString()] = r["event"];
    ASSERT_EQ(byUri.count("trees.i3dm"), 1u) << log();
    ASSERT_EQ(byUri.count("block.cmpt"), 1u) << log();
    EXPECT_EQ(byUri["trees.i3dm"]["content-type"].asString(), "i3dm");
    EXPECT_EQ(byUri["block.cmpt"]["content-type"].asString(), "cmpt");
    EXPECT_EQ(byUri["trees.i3dm"]["layer-id"].asInt(), 7);
    for (const auto& entry : byUri) {
        const std::string message = entry.second["message"].asString();
        EXPECT_NE(message.find(entry.first), std::string::npos) << message;
        EXPECT_NE(message.find("is not drawn"), std::string::npos) << message;
        EXPECT_NE(log().find(message), std::string::npos) << log();
    }
    // The batched model draws (white, unstyled); where the other two lie the
    // clear colour stays.
    const OrqTesting::Image image = shot("mixed.png");
    EXPECT_FALSE(near(rgb(image, px(-6), py(0)), kClear, 8)) << "the batched model";
    EXPECT_TRUE(near(rgb(image, px(0), py(0)), kClear, 8)) << "the instanced model";
    EXPECT_TRUE(near(rgb(image, px(6), py(0)), kClear, 8)) << "the composite";
}

// Leaves as tools write them: a tileset of one tile (root error 512, ADD, no
// children, one batched model) seen from 3 m, and a leaf of error 1 under a
// REPLACE parent seen from 0.6 m. A tile without children is drawn when
// visible whatever its error: the one tile draws, and close by the leaf
// (the left half of its box) draws instead of its coarser parent (the whole
// view).
TEST_F(Tiles3dScene, LeavesDrawWhateverTheirError)
{
    freshData();
    const std::string oneTile = R"json({"asset": {"version": "1.0"}, "geometricError": 512,
      "root": {"boundingVolume": {"box": [0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5]}, "geometricError": 512,
               "refine": "ADD", "content": {"uri": "box.b3dm"}}})json";
    const std::string replaceLeaf = R"json({"asset": {"version": "1.0"}, "geometricError": 100,
      "root": {"boundingVolume": {"box": [0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0.5]}, "geometricError": 100,
               "refine": "REPLACE", "content": {"uri": "coarse.b3dm"},
               "children": [{"boundingVolume": {"box": [0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5]},
                             "geometricError": 1, "content": {"uri": "fine.b3dm"}}]}})json";
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "one_tile.json").string(), oneTile));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "replace_leaf.json").string(), replaceLeaf));
    const auto b3dm = [](const std::vector<Tiles3dTest::Quad>& quads) {
        return Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb(quads), 1, "");
    };
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "box.b3dm").string(), b3dm({{-0.5f, -0.5f, 0.5f, 0.5f, 0}})));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "coarse.b3dm").string(), b3dm({{-2, -2, 2, 2, 0}})));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "fine.b3dm").string(), b3dm({{-0.5f, -0.5f, 0, 0.5f, 0}})));
    fs::copy_file(scenes / "tileset_leaves.json", data() / "tileset_leaves.json");

    const int code = run((data() / "tileset_leaves.json").string(), "--size 64x48");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    // From 3 m the 1 m quad covers the middle of the view.
    const OrqTesting::Image one = shot("one_tile.png");
    ASSERT_EQ(one.width, 64);
    EXPECT_FALSE(near(rgb(one, 32, 24), kClear, 8)) << "the one tile";
    EXPECT_TRUE(near(rgb(one, 1, 1), kClear, 8));
    // From 0.6 m the view spans about 0.5 m: the fine leaf fills its left
    // half; the right half stays clear unless the coarse parent is drawn.
    const OrqTesting::Image close = shot("replace_leaf.png");
    ASSERT_EQ(close.width, 64);
    EXPECT_FALSE(near(rgb(close, 16, 24), kClear, 8)) << "the fine leaf";
    EXPECT_TRUE(near(rgb(close, 48, 24), kClear, 8)) << "not the coarse parent";
}

// glTF content (3D Tiles 1.1 tiles hold ".glb" and ".gltf") is recognised
// and not drawn: named to the host like instanced and composite content,
// the tile is done, and the layer stops asking for frames; its batched-model
// sibling draws.
namespace {

// A tileset (of version `version`) whose root adds three leaves side by
// side: a batched quad at x = -6 (written here as quad.b3dm), then the
// contents `middle` (x = 0) and `right` (x = 6), which the caller writes.
bool writeThreeLeaves(const fs::path& folder, const std::string& name, const std::string& version,
                      const std::string& middle, const std::string& right)
{
    const std::string leaf = R"({"boundingVolume": {"box": [X, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]}, "geometricError": 0,
                                 "content": {"uri": "URI"}})";
    const auto at = [&](const char* x, const std::string& uri) {
        std::string text = leaf;
        text.replace(text.find('X'), 1, x);
        text.replace(text.find("URI"), 3, uri);
        return text;
    };
    const std::string tileset = R"({"asset": {"version": ")" + version + R"("}, "geometricError": 100,
      "root": {"boundingVolume": {"box": [0, 0, 0, 12, 0, 0, 0, 8, 0, 0, 0, 1]}, "geometricError": 100,
               "refine": "ADD", "children": [)" +
                                at("-6", "quad.b3dm") + ", " + at("0", middle) + ", " + at("6", right) + "]}}";
    return Tiles3dTest::writeFile((folder / name).string(), tileset) &&
           Tiles3dTest::writeFile((folder / "quad.b3dm").string(),
                                  Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{-7, -1, -5, 1, 0}}), 1, ""));
}

} // namespace

// Children whose documents are read but are no tilesets (a broken JSON, one
// without "root") are named in the log, finished, and the layer settles
// instead of asking for a frame every frame.
TEST_F(Tiles3dScene, UnreadableChildDocumentsAreNamedAndTheLayerSettles)
{
    freshData();
    ASSERT_TRUE(writeThreeLeaves(data(), "unreadable_children.json", "1.0", "broken.json", "rootless.json"));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "broken.json").string(),
                                       std::string(R"({"asset": {"version": "1.0"}, "root": {"boundingVol)")));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "rootless.json").string(),
                                       std::string(R"({"asset": {"version": "1.0"}, "geometricError": 1})")));
    fs::copy_file(scenes / "tileset_unreadable_children.json", data() / "tileset_unreadable_children.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_unreadable_children.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    for (const char* uri : {"broken.json", "rootless.json"})
        EXPECT_NE(log().find(std::string(uri) + ": its content is neither a tileset document"), std::string::npos)
            << uri << "\n" << log();
    ASSERT_NO_FATAL_FAILURE(expectLastIdleSettled());
    const OrqTesting::Image image = shot("unreadable_children.png");
    EXPECT_FALSE(near(rgb(image, px(-6), py(0)), kClear, 8)) << "the batched model";
}

// Root documents that are missing or are no tilesets leave nothing to wait
// for: the layers settle (they asked for a frame every frame).
TEST_F(Tiles3dScene, UnreadableRootDocumentsLetTheLayerSettle)
{
    freshData();
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "broken_root.json").string(),
                                       std::string(R"({"asset": {"version": "1.0"}, "root": {"boundingVol)")));
    fs::copy_file(scenes / "tileset_unreadable_root.json", data() / "tileset_unreadable_root.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_unreadable_root.json").string(), "--size 32x24");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    for (const char* uri : {"missing_root.json", "broken_root.json"})
        EXPECT_NE(log().find(uri), std::string::npos) << uri << "\n" << log();
    const std::vector<Json::Value> idles = this->idles();
    ASSERT_EQ(idles.size(), 1u);
    EXPECT_TRUE(idles[0]["settled"].asBool()) << idles[0].toStyledString();
    EXPECT_LT(idles[0]["frames"].asInt(), 50) << idles[0].toStyledString();
}

// Tilesets as tilers write them: a content URI percent-encoded names its
// file ("my%20quad.b3dm" is "my quad.b3dm"), and a child tileset of implicit
// tiling is named with the feature in the log, its template not asked for.
TEST_F(Tiles3dScene, EscapedContentUrisLoadAndImplicitTilingIsNamed)
{
    freshData();
    ASSERT_TRUE(writeThreeLeaves(data(), "gltf_content.json", "1.1", "my%20quad.b3dm", "implicit.json"));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "my quad.b3dm").string(),
                                       Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{-1, -1, 1, 1, 0}}), 1, "")));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "implicit.json").string(), std::string(R"({"asset": {"version": "1.1"},
        "geometricError": 10, "root": {"boundingVolume": {"box": [6, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]},
        "geometricError": 10, "refine": "REPLACE", "content": {"uri": "content/{level}/{x}/{y}.b3dm"},
        "implicitTiling": {"subdivisionScheme": "QUADTREE", "subtreeLevels": 2, "availableLevels": 2,
                           "subtrees": {"uri": "subtrees/{level}/{x}/{y}.subtree"}}}})")));
    fs::copy_file(scenes / "tileset_gltf_content.json", data() / "tileset_gltf_content.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_gltf_content.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    EXPECT_EQ(text.find("not found"), std::string::npos) << text;
    EXPECT_NE(text.find("implicit.json: implicit tiling (\"implicitTiling\") is not read"), std::string::npos)
        << text;
    const std::vector<Json::Value> idles = this->idles();
    ASSERT_FALSE(idles.empty());
    EXPECT_TRUE(idles.back()["settled"].asBool()) << idles.back().toStyledString();
    const OrqTesting::Image image = shot("gltf_content.png");
    EXPECT_FALSE(near(rgb(image, px(-6), py(0)), kClear, 8)) << "the plain URI's model";
    EXPECT_FALSE(near(rgb(image, px(0), py(0)), kClear, 8)) << "the escaped URI's model";
    EXPECT_TRUE(near(rgb(image, px(6), py(0)), kClear, 8)) << "nothing of the implicit tileset";
}

TEST_F(Tiles3dScene, GltfContentIsReportedAndTheLayerSettles)
{
    freshData();
    ASSERT_TRUE(writeThreeLeaves(data(), "gltf_content.json", "1.1", "model.glb", "model.gltf"));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "model.glb").string(), Tiles3dTest::makeGlb({{-1, -1, 1, 1, 0}})));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "model.gltf").string(),
                                       std::string(R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": []}],
                                                       "nodes": [], "meshes": []})")));
    fs::copy_file(scenes / "tileset_gltf_content.json", data() / "tileset_gltf_content.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_gltf_content.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    std::map<std::string, Json::Value> byUri;
    for (const Json::Value& r : events("3DTileset-content-not-drawn"))
        byUri[r["event"]["uri"].asString()] = r["event"];
    ASSERT_EQ(byUri.size(), 2u) << log();
    for (const char* uri : {"model.glb", "model.gltf"}) {
        EXPECT_EQ(byUri[uri]["content-type"].asString(), "gltf") << uri;
        EXPECT_NE(byUri[uri]["message"].asString().find("is not drawn"), std::string::npos) << uri;
    }
    EXPECT_EQ(log().find("Error reading 3d tileset json"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(expectLastIdleSettled());
    const OrqTesting::Image image = shot("gltf_content.png");
    EXPECT_FALSE(near(rgb(image, px(-6), py(0)), kClear, 8)) << "the batched model";
}

namespace {

// A GLB of a JSON chunk alone, as glTF-Transform writes a Draco-compressed
// mesh's file without its buffer: the extension is required.
std::vector<uint8_t> tiles3dDracoGlb()
{
    std::string json = R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0},
                  "extensions": {"KHR_draco_mesh_compression": {"bufferView": 0, "attributes": {"POSITION": 0}}}}]}],
      "accessors": [{"componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]}],
      "bufferViews": [{"buffer": 0, "byteLength": 4}], "buffers": [{"byteLength": 4}],
      "extensionsUsed": ["KHR_draco_mesh_compression"], "extensionsRequired": ["KHR_draco_mesh_compression"]})";
    while (json.size() % 4)
        json += ' ';
    std::vector<uint8_t> glb;
    const uint32_t header[5] = {0x46546C67u, 2, static_cast<uint32_t>(20 + json.size()),
                                static_cast<uint32_t>(json.size()), 0x4E4F534Au};
    for (uint32_t word : header)
        Tiles3dTest::append(glb, word);
    glb.insert(glb.end(), json.begin(), json.end());
    return glb;
}

} // namespace

// Batched models whose glTF is refused when read (one requires Draco, one
// whose header runs past its end): each is named through the callback and in
// the log once, and the layer settles instead of asking for frames for ever.
TEST_F(Tiles3dScene, RefusedBatchedModelsAreReportedAndTheLayerSettles)
{
    freshData();
    ASSERT_TRUE(writeThreeLeaves(data(), "gltf_content.json", "1.0", "draco.b3dm", "cut.b3dm"));
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "draco.b3dm").string(),
                                       Tiles3dTest::makeB3dm(tiles3dDracoGlb(), 1, "")));
    std::vector<uint8_t> cut = Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{-1, -1, 1, 1, 0}}), 1, "");
    cut[20] = 0xFF;  // the batch table's JSON length: past the end of the file
    cut[21] = 0xFF;
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "cut.b3dm").string(), cut));
    fs::copy_file(scenes / "tileset_gltf_content.json", data() / "tileset_gltf_content.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_gltf_content.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();

    std::map<std::string, Json::Value> byUri;
    const auto reports = events("3DTileset-content-not-drawn");
    for (const Json::Value& r : reports)
        byUri[r["event"]["uri"].asString()] = r["event"];
    ASSERT_EQ(reports.size(), 2u) << log();
    const std::string text = log();
    for (const char* uri : {"draco.b3dm", "cut.b3dm"}) {
        ASSERT_EQ(byUri.count(uri), 1u) << text;
        EXPECT_EQ(byUri[uri]["content-type"].asString(), "b3dm") << uri;
        const std::string message = byUri[uri]["message"].asString();
        EXPECT_NE(message.find("is not drawn"), std::string::npos) << message;
        EXPECT_NE(message.find(uri), std::string::npos) << message;
    }
    EXPECT_NE(byUri["draco.b3dm"]["message"].asString().find("KHR_draco_mesh_compression"), std::string::npos)
        << byUri["draco.b3dm"]["message"].asString();
    ASSERT_NO_FATAL_FAILURE(expectLastIdleSettled());
    const OrqTesting::Image image = shot("gltf_content.png");
    EXPECT_FALSE(near(rgb(image, px(-6), py(0)), kClear, 8)) << "the readable batched model";
}

// A tileset whose tile names the tileset itself (or a loop of them) would
// grow the tree without end, and the tree's walks with it: below a depth
// named in the log no tileset is hung, and the layer settles.
TEST_F(Tiles3dScene, ATilesetNamingItselfStopsAtANamedDepth)
{
    freshData();
    ASSERT_TRUE(Tiles3dTest::writeFile((data() / "self.json").string(), std::string(R"({"asset": {"version": "1.0"},
      "geometricError": 100, "root": {"boundingVolume": {"box": [0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]},
      "geometricError": 100, "refine": "ADD",
      "children": [{"boundingVolume": {"box": [0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1]}, "geometricError": 100,
                    "content": {"uri": "self.json"}}]}})")));
    fs::copy_file(scenes / "tileset_self_named.json", data() / "tileset_self_named.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_self_named.json").string(), "--size 16x16");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    EXPECT_NE(text.find("tileset self.json is not drawn: its tile lies 898 levels deep, and tilesets are hung at "
                        "most 896 levels deep"),
              std::string::npos)
        << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    const std::vector<Json::Value> idles = this->idles();
    ASSERT_EQ(idles.size(), 1u);
    EXPECT_TRUE(idles[0]["settled"].asBool()) << idles[0].toStyledString();
}

// A batched model and a child tileset the tileset names but the folder
// lacks: the loads name them, the tiles are done, and the layer settles.
TEST_F(Tiles3dScene, MissingContentLetsTheLayerSettle)
{
    freshData();
    ASSERT_TRUE(writeThreeLeaves(data(), "gltf_content.json", "1.0", "gone.b3dm", "gone.json"));
    fs::copy_file(scenes / "tileset_gltf_content.json", data() / "tileset_gltf_content.json");

    killAfterSeconds = 120;
    const int code = run((data() / "tileset_gltf_content.json").string(), "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    EXPECT_NE(log().find("gone.b3dm"), std::string::npos) << log();
    EXPECT_NE(log().find("gone.json"), std::string::npos) << log();
    ASSERT_NO_FATAL_FAILURE(expectLastIdleSettled());
}
