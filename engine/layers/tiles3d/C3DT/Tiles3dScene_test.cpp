// The "3DTiles" layer as a host drives it: kterra-run loads a tileset the
// test writes (a batched model of three features and a point tile), styles
// it by colour and show expressions and draws it on the machine's OpenGL.
// The point colours drawn by the style's GLSL are compared with the colours
// the CPU evaluator gives for the same features.

#include "Scene/SceneTest.h"
#include "Styling/StylingExpression.h"
#include "Tiles3dTest/TileWriter.h"

#include <json/reader.h>

#include <array>
#include <filesystem>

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

    // The tileset: a root of ADD refinement over a batched model (left half)
    // and a point tile (right half), both without further detail.
    void writeTileset(const std::string& script)
    {
        fs::remove_all(data());
        fs::create_directories(data());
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
    auto cyan = [](const std::array<int, 3>& p) { return p[1] > 100 && p[2] > 100 && p[0] < 20; };
    auto red = [](const std::array<int, 3>& p) { return p[0] > 100 && p[1] < 20 && p[2] < 20; };
    EXPECT_TRUE(red(rgb(restyled, px(-5), py(-3))));
    EXPECT_TRUE(red(rgb(restyled, px(-5), py(3))));
    EXPECT_TRUE(near(rgb(restyled, px(1.125 + 0.25 * 4), py(0.25)), {0, 255, 255}, 8));
    EXPECT_TRUE(near(rgb(restyled, px(1.125 + 0.25 * 30), py(0.25)), {255, 0, 0}, 8));
    expectGolden("restyled.png", "tileset_restyled.golden.png", 8, 20);
}

} // namespace
