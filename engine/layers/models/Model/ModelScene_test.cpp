// The model layer as a host drives it: kterra-run scripts create "Model"
// layers, load sample models through the resource manager and draw them with
// the model shader on the machine's OpenGL.

#include "Scene/SceneTest.h"

#include <json/value.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The colour of a shot of the exported-model scenes at a world point: world
// x -1..11, y -1..7 at 8 pixels a unit.
std::array<int, 3> modelSceneColourAt(const OrqTesting::Image& shot, double x, double y)
{
    const uint8_t* p = shot.at(int((x + 1) * 8), int((7 - y) * 8));
    return std::array<int, 3>{p[0], p[1], p[2]};
}

std::string modelSceneColourText(const std::array<int, 3>& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

class ModelScene : public OrqTesting::SceneTest {
protected:
    // The reply of a script step (its index in the script).
    Json::Value replyOf(int step) const
    {
        for (const Json::Value& r : replies())
            if (r["step"].asInt() == step)
                return r;
        return Json::Value();
    }
    static int brightness(const uint8_t* p) { return p[0] + p[1] + p[2]; }
};

TEST_F(ModelScene, TexturedGltfAndGlbBoxesAreLoadedPlacedAndLit)
{
    RUN_SCENE("gltf_box.json");
    // Both files were loaded and announced once each.
    const auto loaded = events("model-loaded");
    ASSERT_EQ(loaded.size(), 2u) << log();
    EXPECT_EQ(loaded[0]["event"]["layer-id"].asInt(), 5);

    // Per-channel tolerance 6 for llvmpipe's rounding, at most 12 pixels beyond.
    expectGolden("box.png", "gltf_box.golden.png", 6, 12);
    const OrqTesting::Image shot = this->shot("box.png");
    ASSERT_EQ(shot.width, 64);
    // The background corner keeps the clear colour; both boxes are lit and
    // textured (not black, not the clear colour).
    const uint8_t* corner = shot.at(1, 1);
    EXPECT_NEAR(corner[0], 51, 2);
    EXPECT_NEAR(corner[2], 77, 2);
    for (int x : {20, 44}) {
        const uint8_t* p = shot.at(x, 26);
        EXPECT_GT(brightness(p), 200) << "x " << x;
        EXPECT_NE(p[2], corner[2]) << "x " << x;
    }

    // Queries: the box of the GLB after its move by +0.6 in x, the placement
    // of the other, its asset description, and a ray down the z axis.
    const Json::Value queries = replyOf(5)["reply"];
    ASSERT_TRUE(queries.isArray()) << replyOf(5).toStyledString();
    const Json::Value box = queries[0][0]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 0.1, 1e-6);
    EXPECT_NEAR(box["max"][0].asDouble(), 1.1, 1e-6);
    EXPECT_NEAR(box["max"][1].asDouble(), 0.5, 1e-6);
    EXPECT_NEAR(queries[1][0]["x"].asDouble(), -0.6, 1e-9);
    EXPECT_EQ(queries[2][0]["type"].asString(), "gltf");
    EXPECT_EQ(queries[2][0]["version"].asString(), "2.0");
    EXPECT_TRUE(queries[2][0]["animations"].isNull());
    const Json::Value hit = queries[3][0];
    EXPECT_EQ(hit["id"].asInt(), 2);
    EXPECT_NEAR(hit["intersection"][2].asDouble(), 0.5, 1e-6);
    EXPECT_EQ(queries[4][0]["id"].asInt(), 2);
    // The click's report gives the element key and the node hit within the model.
    const auto clicks = events("elementClicked");
    ASSERT_FALSE(clicks.empty()) << log();
    const Json::Value& record = clicks.back()["event"]["hit-records"][0];
    EXPECT_EQ(record["layer-id"].asInt(), 5) << clicks.back().toStyledString();
    // Model 2 (the one the ray found), node 1 (the box's node, below the root).
    EXPECT_EQ(record["hits"][0]["id"].asInt(), 2) << clicks.back().toStyledString();
    EXPECT_EQ(record["hits"][0]["model-hit"]["node-id"].asInt(), 1) << clicks.back().toStyledString();
}

// Pixels of a rectangle that pass a test.
template <class Test>
int countPixels(const OrqTesting::Image& image, int x0, int y0, int x1, int y1, Test test)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (test(image.at(x, y)))
                ++n;
    return n;
}

TEST_F(ModelScene, GlbB3dmObjAndStlModelsInOneLayer)
{
    RUN_SCENE("formats.json");
    EXPECT_EQ(events("model-loaded").size(), 4u) << log();
    // Per-channel tolerance 6 for llvmpipe's rounding, at most 12 pixels beyond.
    expectGolden("formats.png", "formats.golden.png", 6, 12);
    const OrqTesting::Image shot = this->shot("formats.png");
    ASSERT_EQ(shot.width, 64);
    auto notClear = [](const uint8_t* p) { return std::abs(p[0] - 51) + std::abs(p[1] - 51) + std::abs(p[2] - 77) > 30; };
    // GLB top left and B3DM top right: textured boxes.
    EXPECT_GT(countPixels(shot, 0, 0, 32, 24, notClear), 40);
    EXPECT_GT(countPixels(shot, 32, 0, 64, 24, notClear), 40);
    // OBJ bottom left: its MTL colours, red and green faces.
    EXPECT_GT(countPixels(shot, 0, 24, 32, 48, [](const uint8_t* p) { return p[0] > p[1] + 50 && p[0] > p[2] + 50; }), 10);
    EXPECT_GT(countPixels(shot, 0, 24, 32, 48, [](const uint8_t* p) { return p[1] > p[0] + 40 && p[1] > p[2] + 30; }), 5);
    // STL bottom right: one grey triangle.
    EXPECT_GT(countPixels(shot, 32, 24, 64, 48, [](const uint8_t* p) {
                  return std::abs(p[0] - p[1]) < 8 && std::abs(p[1] - p[2]) < 8 && p[0] > 90;
              }),
              40);

    const Json::Value queries = replyOf(5)["reply"];
    ASSERT_TRUE(queries.isArray()) << replyOf(5).toStyledString();
    EXPECT_EQ(queries[0][0]["type"].asString(), "gltf");
    EXPECT_EQ(queries[1][0]["type"].asString(), "obj");
    EXPECT_EQ(queries[2][0]["type"].asString(), "assimp");
    // The STL triangle spans -1..1 in x and y, scaled by 0.8 and moved by (1.6, -1.3).
    const Json::Value box = queries[3][0]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 0.8, 1e-6);
    EXPECT_NEAR(box["max"][1].asDouble(), -0.5, 1e-6);
    const Json::Value materials = queries[4][0];
    EXPECT_EQ(materials["nTextures"].asInt(), 1);
    EXPECT_EQ(materials["materials"][0]["name"].asString(), "Texture");
    EXPECT_EQ(materials["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"].asInt(), 0);
    // Refused loads: an ending no reader takes, an id in use, no id.
    EXPECT_EQ(queries[5][0]["error-message"].asString(), "The model loader does not support the file type");
    EXPECT_NE(log().find("loadData: model 9, 'model.fbx', ends in none of the endings read: "), std::string::npos)
        << log();
    EXPECT_EQ(queries[6][0]["error-message"].asString(), "Id already exists.");
    EXPECT_EQ(queries[7][0]["error-message"].asString(), "No id supplied");
    EXPECT_FALSE(queries[7][0]["valid"].asBool());
}

// Files as exporters write them, each beside a control: an OBJ with an
// upper-case ending and one concave face (an L written from the corner next
// to its notch), an OBJ whose material names its texture ".\red.png" (beside
// the same with "red.png"), a binary STL with zero normals and an upper-case
// ending (beside the same square with its normals), and a glTF 1.0 binary
// whose image lies in the binary body (beside the glTF 2.0 box).
TEST_F(ModelScene, ExportedFilesDrawAsTheirControls)
{
    const int code = run("exported.json", "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    EXPECT_EQ(events("model-loaded").size(), 7u) << log();
    const OrqTesting::Image shot = this->shot("exported.png");
    ASSERT_EQ(shot.width, 96);
    auto at = [&](double x, double y) { return modelSceneColourAt(shot, x, y); };
    auto describe = modelSceneColourText;
    auto close = [](const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[k] - b[k]) > tolerance)
                return false;
        return true;
    };
    const std::array<int, 3> clear = {51, 51, 77};
    // The L: green in its three squares, the clear colour in its notch.
    for (auto p : {std::array<double, 2>{0.5, 0.5}, {1.5, 0.5}, {0.5, 1.5}}) {
        const auto c = at(p[0], p[1]);
        EXPECT_TRUE(c[1] > c[0] + 40 && c[1] > c[2] + 40) << p[0] << "," << p[1] << ": " << describe(c);
    }
    EXPECT_TRUE(close(at(1.6, 1.6), clear, 3)) << describe(at(1.6, 1.6));
    // The texture found by its Windows-style path: red as its control.
    const auto painted = at(4, 1), control = at(7, 1);
    EXPECT_TRUE(control[0] > control[1] + 80 && control[0] > control[2] + 80) << describe(control);
    EXPECT_TRUE(close(painted, control, 6)) << describe(painted) << " vs " << describe(control);
    // The STL square without normals lit as the one with them.
    const auto unlit = at(1, 5), lit = at(4, 5);
    EXPECT_GT(lit[0] + lit[1] + lit[2], 200) << describe(lit);
    EXPECT_TRUE(close(unlit, lit, 6)) << describe(unlit) << " vs " << describe(lit);
    // The glTF 1.0 box textured as the glTF 2.0 one (its material converts
    // to other lighting, so the shades differ): the logo's blue and green
    // on both, not a black box.
    for (int centre : {64, 85}) {
        SCOPED_TRACE(centre == 64 ? "glTF 1.0 binary" : "glTF 2.0 control");
        EXPECT_GT(countPixels(shot, centre - 10, 6, centre + 10, 26,
                              [](const uint8_t* p) { return p[2] > p[0] + 30 && p[2] > 120; }),
                  10);
        EXPECT_GT(countPixels(shot, centre - 10, 6, centre + 10, 26,
                              [](const uint8_t* p) { return p[1] > p[0] + 15 && p[1] > p[2] + 15; }),
                  5);
    }
    EXPECT_EQ(log().find("does not support the file type"), std::string::npos);
}

TEST_F(ModelScene, PlacementQueriesSelectionAndAnimationCommands)
{
    RUN_SCENE("commands.json");
    ASSERT_EQ(events("model-loaded").size(), 2u) << log();
    // The selected triangle is drawn in the selection colour, red.
    const OrqTesting::Image shot = this->shot("selected.png");
    ASSERT_EQ(shot.width, 64);
    // The triangle (0..1 moved by 1 in x) covers window pixels around (41, 21).
    // (The composite's built-in environment light adds a little of its
    // sky to every model.)
    const uint8_t* p = shot.at(41, 21);
    EXPECT_GT(p[0], 110);
    EXPECT_LT(p[1], 60);
    EXPECT_LT(p[2], 60);

    // A rectangle pick of occluded elements finds the second triangle behind
    // the first: the pick pass runs again without what it already found.
    const std::vector<Json::Value> clicks = events("elementClicked");
    ASSERT_EQ(clicks.size(), 1u) << log();
    const Json::Value& records = clicks[0]["event"]["hit-records"];
    ASSERT_EQ(records.size(), 1u) << clicks[0].toStyledString();
    std::set<uint64_t> picked;
    for (const Json::Value& hit : records[0]["hits"])
        picked.insert(hit["id"].asUInt64() & 0xFFFFFFu);
    EXPECT_EQ(picked, (std::set<uint64_t>{1, 2})) << clicks[0].toStyledString();

    // Replies hold the commands that answered something, in order.
    const Json::Value step = replyOf(7);
    const Json::Value& r = step["reply"];
    ASSERT_TRUE(r.isArray()) << step.toStyledString();
    ASSERT_EQ(r.size(), 13u) << step.toStyledString();
    auto x = [&](int i) { return r[i][0]["x"].asDouble(); };
    EXPECT_DOUBLE_EQ(x(0), 1.0);  // the move sent while loading was applied on activation
    EXPECT_DOUBLE_EQ(x(1), 2.0);
    EXPECT_DOUBLE_EQ(x(2), 4.0);  // after a scale by 2, a move in the model's own axes goes twice as far
    EXPECT_DOUBLE_EQ(x(3), 5.0);  // prepend false: in the parent's axes
    EXPECT_DOUBLE_EQ(x(4), 0.0);  // setMatrix replaces the placement
    EXPECT_NE(r[5][0][0]["error"].asString().find("setMatrix needs 'matrix'"), std::string::npos);
    // A ray onto the triangle: point, normal, node and batch; a miss adds nothing.
    const Json::Value hit = r[6][0];
    EXPECT_EQ(hit["id"].asInt(), 1);
    EXPECT_EQ(hit["nodeId"].asInt(), 0);
    EXPECT_EQ(hit["meshId"].asInt(), 0);
    EXPECT_NEAR(hit["intersection"][0].asDouble(), 0.25, 1e-6);
    EXPECT_NEAR(hit["intersection"][2].asDouble(), 0.0, 1e-6);
    EXPECT_NEAR(hit["normal"][2].asDouble(), 1.0, 1e-6);
    EXPECT_NE(r[7][0][0]["error"].asString().find("'origin'"), std::string::npos);
    // setTime poses the animation at once: translation 3 at 1.5 s.
    const Json::Value box = r[8][0]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 3.0, 1e-6);
    EXPECT_NEAR(box["max"][0].asDouble(), 4.0, 1e-6);
    const Json::Value animations = r[9][0]["animations"];
    ASSERT_EQ(animations.size(), 1u);
    EXPECT_EQ(animations[0]["stop"].asDouble(), 2.0);
    EXPECT_EQ(r[10][0]["materials"].size(), 0u);
    EXPECT_EQ(r[10][0]["nTextures"].asInt(), 0);
    // getPosition after the model was removed.
    EXPECT_FALSE(r[11][0]["complete"].asBool());
    EXPECT_NE(log().find("Could not find ModelLayer object with id 42."), std::string::npos);
    EXPECT_NE(log().find("Trying to set a material that is not supported (nonsense)"), std::string::npos);
    // A lit material, whose shaders draw no model mesh, is refused.
    EXPECT_NE(r[12][0][0]["error"].asString().find("cannot give model 1 the material 'light+cubemap'"),
              std::string::npos)
        << r[12].toStyledString();
}

// A model in the engine's own tile format (".tarv") is read by the tile
// loader, placed like any model and announced once; a missing file is
// reported and leaves its model unannounced.
TEST_F(ModelScene, EngineTileFormatModelsAreLoadedThroughTheTileLoader)
{
    RUN_SCENE("tarv.json");
    const auto loaded = events("model-loaded");
    ASSERT_EQ(loaded.size(), 1u) << log();
    EXPECT_EQ(loaded[0]["event"]["model-id"].asInt(), 1);
    bool missingReported = false;
    for (const Json::Value& line : OrqTesting::readJsonLines(out / "callbacks.jsonl"))
        missingReported = missingReported || line["event"]["Error"]["url"].asString() == "missing.tarv";
    EXPECT_TRUE(missingReported);

    const OrqTesting::Image shot = this->shot("tarv.png");
    ASSERT_EQ(shot.width, 64);
    // The orange square (-1..1), moved by (1, 0.5): x 0..2 and y -0.5..1.5.
    const uint8_t* square = shot.at(42, 19);
    EXPECT_GT(square[0], 200);
    EXPECT_NEAR(square[1], 128, 40);
    EXPECT_LT(square[2], 60);
    EXPECT_NEAR(shot.at(20, 19)[0], 51, 2) << "left of the square: the clear colour";
    expectGolden("tarv.png", "tarv.golden.png", 6, 8);

    const Json::Value queries = replyOf(5)["reply"];
    ASSERT_TRUE(queries.isArray()) << replyOf(5).toStyledString();
    EXPECT_EQ(queries[0][0]["type"].asString(), "Tarv");
    const Json::Value box = queries[1][0]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 0, 1e-6);
    EXPECT_NEAR(box["max"][0].asDouble(), 2, 1e-6);
    EXPECT_NEAR(box["min"][1].asDouble(), -0.5, 1e-6);
    EXPECT_NEAR(box["max"][1].asDouble(), 1.5, 1e-6);
    EXPECT_FALSE(queries[2][0]["complete"].asBool()) << "the missing file's model never completes";
}

// "environment-map-url" gives a layer diffuse and specular cube maps of its
// own: the same box lit with a red diffuse environment turns red where the
// other layer's box keeps its colours (the specular levels are missing here,
// so that layer's specular light stays the composite's own).
TEST_F(ModelScene, ALayersOwnDiffuseEnvironmentLightsItsModels)
{
    RUN_SCENE("environment.json");
    EXPECT_EQ(events("model-loaded").size(), 2u) << log();
    const OrqTesting::Image shot = this->shot("environment.png");
    ASSERT_EQ(shot.width, 64);
    auto notClear = [](const uint8_t* p) { return std::abs(p[0] - 51) + std::abs(p[1] - 51) + std::abs(p[2] - 77) > 30; };
    auto reddish = [](const uint8_t* p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; };
    const int left = countPixels(shot, 0, 0, 32, 48, notClear), right = countPixels(shot, 32, 0, 64, 48, notClear);
    ASSERT_GT(left, 60);
    EXPECT_EQ(right, left) << "the same box";
    EXPECT_EQ(countPixels(shot, 0, 0, 32, 48, reddish), 0);
    EXPECT_GT(countPixels(shot, 32, 0, 64, 48, reddish), right / 2);
    expectGolden("environment.png", "environment.golden.png", 6, 8);
}

// Without a light of its own and without an environment map, a model is
// lit by the composite's built-in image-based lighting alone: the box shows
// (black without it), lit from all sides.
TEST_F(ModelScene, TheCompositesBuiltInEnvironmentLightsModels)
{
    RUN_SCENE("builtin_environment.json");
    EXPECT_EQ(events("model-loaded").size(), 1u) << log();
    const OrqTesting::Image shot = this->shot("builtin_environment.png");
    ASSERT_EQ(shot.width, 64);
    auto lit = [](const uint8_t* p) { return p[0] + p[1] + p[2] > 120; };
    EXPECT_GT(countPixels(shot, 0, 0, 64, 48, lit), 400);
    // The box's faces (top, left and right) all receive light.
    EXPECT_GT(countPixels(shot, 26, 13, 38, 17, lit), 40) << "top";
    EXPECT_GT(countPixels(shot, 18, 26, 28, 34, lit), 60) << "left";
    EXPECT_GT(countPixels(shot, 36, 26, 46, 34, lit), 60) << "right";
    expectGolden("builtin_environment.png", "builtin_environment.golden.png", 6, 8);
}

} // namespace

// Minimal deferred lighting shades only the pixels whose normal-map sample
// asks for deferred light: the sky box's ground plane does, a model (whose
// shader lights itself in its colour pass) does not. The model's normal-map
// program writes the packed normal of the engine's normal-map target, whose
// flag bit stays clear, so its pixels keep exactly the colour of the scene
// draw whatever the sun direction; the ground turns brighter with the sun
// above it than below it.
TEST_F(ModelScene, ModelPixelsAreNotShadedByMinimalDeferredLighting)
{
    RUN_SCENE("model_deferred.json");
    const OrqTesting::Image toward = shot("model_toward.png"), away = shot("model_away.png");
    ASSERT_EQ(toward.width, 64);
    ASSERT_EQ(away.width, 64);
    // The box (2 m at 6 m ahead, 1.5 m up) covers the middle of the picture.
    for (int y = 21; y < 32; ++y)
        for (int x = 26; x < 38; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(toward.at(x, y)[c], away.at(x, y)[c]) << "pixel " << x << "," << y;
        }
    // The box is drawn (the ground beside it is sandy, its texture is not).
    EXPECT_GT(std::abs(int(toward.at(32, 26)[0]) - int(toward.at(22, 26)[0])) +
                  std::abs(int(toward.at(32, 26)[2]) - int(toward.at(22, 26)[2])),
              40);
    for (int x : {4, 60})
        EXPECT_GT(brightness(toward.at(x, 46)), brightness(away.at(x, 46)) + 60) << "ground at x " << x;
}

namespace {

// Runs a script at a size of its own (RUN_SCENE runs at 64x48).
#define RUN_SCENE_AT(scene, size)                                           \
    do {                                                                    \
        const int code_ = run(scene, "--size " size);                       \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)

// The "Error" callbacks of a run: {"Error": {"url", "errorcode"}}.
std::vector<std::string> errorUrls(const std::filesystem::path& out)
{
    std::vector<std::string> urls;
    for (const Json::Value& line : OrqTesting::readJsonLines(out / "callbacks.jsonl"))
        if (line["event"].isMember("Error"))
            urls.push_back(line["event"]["Error"]["url"].asString());
    return urls;
}

// The code of the "Error" callback of an address (-1 when there is none).
int errorCodeOf(const std::filesystem::path& out, const std::string& url)
{
    for (const Json::Value& line : OrqTesting::readJsonLines(out / "callbacks.jsonl"))
        if (line["event"].isMember("Error") && line["event"]["Error"]["url"].asString() == url)
            return line["event"]["Error"]["errorcode"].asInt();
    return -1;
}

bool allFinite(const Json::Value& v)
{
    if (v.isDouble())
        return std::isfinite(v.asDouble());
    for (const Json::Value& e : v)
        if (!allFinite(e))
            return false;
    return true;
}

} // namespace

// Sixteen models whose buffers and images are files of their own, and sixteen
// GLB models, in one layer: far more than the loads the manager lets run at
// once. The models wait for their buffers while they hold their share of that
// budget, so the buffer loads must still start; every model is drawn.
TEST_F(ModelScene, ManyModelsWithExternalFilesAllLoadInOneLayer)
{
    RUN_SCENE_AT("many_models.json", "128x64");
    const std::vector<Json::Value> idle = idles();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_TRUE(idle[0]["settled"].asBool()) << log();
    std::set<int> loaded;
    for (const Json::Value& e : events("model-loaded"))
        loaded.insert(e["event"]["model-id"].asInt());
    EXPECT_EQ(loaded.size(), 32u) << log();
    EXPECT_TRUE(errorUrls(out).empty());
    const Json::Value box = replyOf(5)["reply"];
    EXPECT_TRUE(box["complete"].asBool()) << box.toStyledString();

    // Eight columns 1.5 m apart, four rows, seen from 13 m: each model covers
    // the middle of its cell, which is not the clear colour.
    const OrqTesting::Image shot = this->shot("many.png");
    ASSERT_EQ(shot.width, 128);
    const double pixelsPerMetre = 64.0 / (2.0 * 13.0 * std::tan(22.5 * 3.14159265358979 / 180.0));
    for (int i = 0; i < 32; ++i) {
        const double x = ((i % 8) - 3.5) * 1.5, y = (1.5 - i / 8) * 1.5;
        const uint8_t* p = shot.at(static_cast<int>(64 + x * pixelsPerMetre), static_cast<int>(32 - y * pixelsPerMetre));
        EXPECT_FALSE(std::abs(p[0] - 51) < 4 && std::abs(p[2] - 77) < 4) << "model " << i + 1 << " not drawn";
    }
}

// Files named as editors and exporters write them: an OBJ whose library
// and texture names hold spaces (the texture after "-s" and "-bm" options,
// the library with CRLF line ends), a glTF image URI percent-encoded
// ("my%20red.png"), each beside a control that names the same texture
// plainly; an OBJ whose library is missing is still drawn, and a glTF that
// uses an extension without requiring it is drawn without it, said once.
// An OBJ in UTF-16 and one of lines and points alone are refused, named.
// Tolerance of the golden picture as for the other model scenes: channels
// within 6, at most 12 pixels beyond.
TEST_F(ModelScene, FilesNamedAsExportersWriteThemFindTheirParts)
{
    const int code = run("named_files.json", "--size 96x64");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    EXPECT_EQ(events("model-loaded").size(), 6u) << log();
    expectGolden("named.png", "named_files.golden.png", 6, 12);
    const OrqTesting::Image shot = this->shot("named.png");
    ASSERT_EQ(shot.width, 96);
    auto at = [&](double x, double y) { return modelSceneColourAt(shot, x, y); };
    auto describe = modelSceneColourText;
    auto red = [](const std::array<int, 3>& c) { return c[0] > c[1] + 80 && c[0] > c[2] + 80; };
    for (auto [name, x] : {std::pair<const char*, double>{"OBJ with spaced names", 1}, {"OBJ control", 4},
                           {"escaped glTF URI", 7}, {"glTF control", 10}})
        EXPECT_TRUE(red(at(x, 1))) << name << ": " << describe(at(x, 1)) << "\n" << log();
    const auto white = at(1, 5), green = at(4, 5);
    EXPECT_TRUE(white[0] > 200 && white[1] > 200 && white[2] > 200) << describe(white);
    EXPECT_TRUE(green[1] > green[0] + 80 && green[1] > green[2] + 80) << describe(green);
    const std::string text = log();
    // The missing library is the one file not found.
    const size_t missing = text.find("Could not load named/gone.mtl: not found");
    EXPECT_NE(missing, std::string::npos) << text;
    EXPECT_EQ(text.find("not found", missing + 40), std::string::npos) << text;
    EXPECT_EQ(text.rfind("not found", missing), std::string::npos) << text;
    EXPECT_NE(text.find("OBJ named/no_library.obj: its material library named/gone.mtl could not be loaded"),
              std::string::npos)
        << text;
    const std::string used = "named/emissive_strength.gltf uses extensions this reader does not apply "
                             "(KHR_materials_emissive_strength)";
    const size_t first = text.find(used);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(used, first + 1), std::string::npos) << "said once\n" << text;
    for (const char* refused : {"Could not load named/utf16.obj: read, but not valid: it is UTF-16 text",
                                "Could not load named/lines.obj: read, but not valid: it has no faces to draw (its 2 "
                                "point and line statements are not drawn)"})
        EXPECT_NE(text.find(refused), std::string::npos) << refused << "\n" << text;
    const std::vector<std::string> urls = errorUrls(out);
    EXPECT_EQ(urls.size(), 3u) << log();
    for (const char* name : {"named/utf16.obj", "named/lines.obj"})
        EXPECT_EQ(errorCodeOf(out, name), 422) << name;
}

// Broken files as they are found in the wild: each load ends, with its reason
// in the log and an error callback naming the file and a code saying what
// failed, and the layer's models count as settled. A model whose only
// triangle had an infinite position has nothing left to draw: it fails too
// and is never announced, whether its buffer is embedded or a file of its
// own, and no reply holds a number JSON cannot carry.
TEST_F(ModelScene, BrokenModelsEndWithTheirMessages)
{
    RUN_SCENE("broken_models.json");
    const std::vector<Json::Value> idle = idles();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_TRUE(idle[0]["settled"].asBool()) << log();
    const std::string text = log();
    const char* const messages[] = {
        "Could not load broken/missing.bin",
        "Could not load broken/missing_bin.gltf: broken/missing.bin could not be loaded",
        "The data URI of buffer 0 cannot be decoded.",
        "Could not load broken/bad_data_uri.gltf",
        "meshes[0].primitives must be an array of objects.",
        "has positions that are not finite numbers",
        "broken/draco.gltf: The glTF file requires extensions that are not supported: KHR_draco_mesh_compression",
        "every primitive of broken/infinite.gltf was skipped; the model has nothing to draw",
        "every primitive of broken/infinite_bin.gltf was skipped; the model has nothing to draw",
    };
    for (const char* m : messages)
        EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
    const std::vector<std::string> urls = errorUrls(out);
    // 404 nothing could read the file, 424 a file it needs failed, 422 its
    // bytes cannot be used.
    const std::pair<const char*, int> failures[] = {
        {"broken/missing.bin", 404},     {"broken/missing_bin.gltf", 424}, {"broken/bad_data_uri.gltf", 422},
        {"broken/wrong_types.gltf", 422}, {"broken/draco.gltf", 422},      {"broken/infinite.gltf", 422},
        {"broken/infinite_bin.gltf", 422}};
    for (const auto& [name, code] : failures) {
        EXPECT_EQ(std::count(urls.begin(), urls.end(), name), 1) << name;
        EXPECT_EQ(errorCodeOf(out, name), code) << name;
    }
    const std::vector<Json::Value> loaded = events("model-loaded");
    ASSERT_EQ(loaded.size(), 1u);  // the GLB alone
    EXPECT_EQ(loaded[0]["event"]["model-id"].asInt(), 6);

    const Json::Value replies = replyOf(3)["reply"];
    ASSERT_TRUE(replies.isArray()) << replyOf(3).toStyledString();
    EXPECT_TRUE(replies[0][0]["complete"].asBool()) << replies.toStyledString();
    EXPECT_NEAR(replies[0][0]["aabb"]["max"][1].asDouble(), 0.5, 1e-6);  // the GLB's box alone
    EXPECT_FALSE(replies[1][0]["complete"].asBool()) << "the model that failed is not there to measure";
    EXPECT_TRUE(allFinite(replies)) << replies.toStyledString();
}

// STL files as the import library's exporter and small writers of binary
// STL produce them: ASCII and binary cubes of the exporter, a binary square
// whose header starts with "solid" as some CAD programs write it, and an
// ASCII file of two solids, the first with a corner beyond the float range,
// are drawn (that solid skipped and named). Files whose every corner cannot
// be placed (an infinite or NaN binary corner, an ASCII one beyond the float
// range) fail with their file named and never count as loaded, as does an
// ASCII file saved as UTF-16; an ASCII file
// cut short before its "endsolid" is drawn as far as it goes, with a warning
// naming it; a PLY file is not taken by the model layer.
TEST_F(ModelScene, ImportedStlFilesDrawOrFailNamingTheirFile)
{
    const int code = run("imported.json", "--size 80x40");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    const std::vector<Json::Value> idle = idles();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_TRUE(idle[0]["settled"].asBool()) << "the failed loads ended\n" << text;
    std::set<int> loaded;
    for (const Json::Value& e : events("model-loaded"))
        loaded.insert(e["event"]["model-id"].asInt());
    EXPECT_EQ(loaded, (std::set<int>{1, 2, 3, 4, 5})) << text;
    for (const char* name : {"imported/inf.stl", "imported/nan.stl", "imported/ascii_inf.stl", "imported/utf16.stl"})
        EXPECT_EQ(errorCodeOf(out, name), 422) << name << "\n" << text;
    EXPECT_EQ(errorUrls(out).size(), 4u) << text;
    const char* const messages[] = {
        ("Could not load imported/inf.stl: read, but not valid: it has no mesh to draw (mesh 0 has positions "
         "that are not finite numbers)"),
        "Could not load imported/nan.stl: read, but not valid: it has no mesh to draw",
        "Could not load imported/ascii_inf.stl: read, but not valid: it has no mesh to draw",
        "imported/two_solids.stl: mesh 0 has positions that are not finite numbers; it is skipped",
        "imported/cut.stl: the ASCII STL file ends before its endsolid line",
        "Could not load imported/utf16.stl: read, but not valid: it is UTF-16 text",
    };
    for (const char* m : messages)
        EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
    EXPECT_EQ(text.find("endsolid line"), text.rfind("endsolid line")) << "only the file cut short is named\n"
                                                                        << text;

    // The ten loads, in order: only the PLY file is refused at once.
    const Json::Value load = replyOf(1)["reply"]["executeOut"][0];
    ASSERT_EQ(load.size(), 10u) << load.toStyledString();
    for (unsigned k = 0; k < 10; ++k)
        EXPECT_EQ(load[k]["valid"].asBool(), k != 8) << k;
    EXPECT_EQ(load[8]["error-message"].asString(), "The model loader does not support the file type");

    // Each box where its model was placed; the failed model has none.
    const Json::Value boxes = replyOf(3)["reply"];
    ASSERT_EQ(boxes.size(), 6u) << boxes.toStyledString();
    EXPECT_TRUE(allFinite(boxes)) << boxes.toStyledString();
    const double expected[5][6] = {{0, 0, 0, 1, 1, 1}, {2, 0, 0, 3, 1, 1}, {4, 0, 0, 5, 1, 0},
                                   {6, 0, 0, 7, 1, 0}, {0, 2, 0, 1, 3, 0}};
    for (int m = 0; m < 5; ++m) {
        const Json::Value& box = boxes[m][0]["aabb"];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(box["min"][k].asDouble(), expected[m][k], 1e-6) << "model " << m + 1;
            EXPECT_NEAR(box["max"][k].asDouble(), expected[m][k + 3], 1e-6) << "model " << m + 1;
        }
    }
    EXPECT_FALSE(boxes[5][0]["complete"].asBool()) << "the model that failed is not there to measure";

    // Drawn: every loaded model covers its centre (world x -1..9, y -1..4 at
    // 8 pixels a unit), lit unlike the clear colour.
    const OrqTesting::Image shot = this->shot("imported.png");
    ASSERT_EQ(shot.width, 80);
    const double centres[5][2] = {{0.5, 0.5}, {2.5, 0.5}, {4.5, 0.5}, {6.5, 0.5}, {0.7, 2.3}};
    for (const auto& c : centres) {
        const uint8_t* p = shot.at(int((c[0] + 1) * 8), int((4 - c[1]) * 8));
        EXPECT_GT(brightness(p), 51 + 51 + 77 + 60) << c[0] << "," << c[1];
    }
}

// One texture on four quads whose texture coordinates run from -1 to 2:
// REPEAT, MIRRORED_REPEAT, CLAMP_TO_EDGE, and no sampler (glTF repeats then).
// Along a row the texture's left and right halves (red or blue against green
// or yellow) follow each other in the order the wrap mode makes.
TEST_F(ModelScene, SamplerWrapModesReachTheTextures)
{
    RUN_SCENE_AT("samplers.json", "192x64");
    const OrqTesting::Image shot = this->shot("samplers.png");
    ASSERT_EQ(shot.width, 192);
    // The quads' extents along the middle row of the picture.
    const int row = 32;
    std::vector<std::pair<int, int>> quads;
    for (int x = 0; x < shot.width; ++x) {
        const uint8_t* p = shot.at(x, row);
        const bool lit = p[0] + p[1] + p[2] > 60;
        if (lit && (quads.empty() || quads.back().second != x - 1))
            quads.emplace_back(x, x);
        else if (lit)
            quads.back().second = x;
    }
    ASSERT_EQ(quads.size(), 4u) << log();
    // Texture u at -0.75, -0.25, ..., 1.75 (the left half of the texture is u < 0.5):
    // 'L' or 'R' for the half that shows there.
    const char* const expected[4] = {"LRLRLR", "RLLRRL", "LLLRRR", "LRLRLR"};
    // A row through v = 0.25 or 1.25 (the quad spans 3 units of v over its height).
    int top = row, bottom = row;
    while (top > 0 && shot.at(quads[0].first + 2, top - 1)[0] + shot.at(quads[0].first + 2, top - 1)[1] +
                              shot.at(quads[0].first + 2, top - 1)[2] > 60)
        --top;
    while (bottom < shot.height - 1 && shot.at(quads[0].first + 2, bottom + 1)[0] +
                                               shot.at(quads[0].first + 2, bottom + 1)[1] +
                                               shot.at(quads[0].first + 2, bottom + 1)[2] > 60)
        ++bottom;
    const int sampleRow = top + static_cast<int>((bottom - top + 1) * (1.25 / 3.0));
    for (int q = 0; q < 4; ++q) {
        std::string seen;
        const double width = quads[q].second - quads[q].first + 1;
        for (double u : {-0.75, -0.25, 0.25, 0.75, 1.25, 1.75}) {
            const int x = quads[q].first + static_cast<int>((u + 1.0) / 3.0 * width);
            const uint8_t* p = shot.at(x, sampleRow);
            seen += p[1] > 128 ? 'R' : p[1] < 80 ? 'L' : '?';
        }
        EXPECT_EQ(seen, expected[q]) << "quad " << q;
    }
    // Nearest sampling for the first three, linear for the fourth; 4 per channel for rounding.
    expectGolden("samplers.png", "samplers.golden.png", 4, 12);
}

// A textured quad with a morph target, written three ways: with a sparse
// POSITION (one vertex put in place by sparse values), normalized
// UNSIGNED_BYTE texture coordinates and a sparse morph target without a
// buffer view; the same model in dense floats (the control); and the sparse
// file with its sparse values left out (what a reader that ignores them
// draws).
TEST_F(ModelScene, SparseAccessorsAndNormalizedTextureCoordinatesDrawLikeDenseFloats)
{
    RUN_SCENE("sparse.json");
    EXPECT_EQ(events("model-loaded").size(), 3u) << log();
    const OrqTesting::Image sparse = shot("sparse.png"), dense = shot("dense.png"),
                            unapplied = shot("unapplied.png");
    ASSERT_EQ(sparse.width, 64);
    ASSERT_EQ(dense.width, 64);
    ASSERT_EQ(unapplied.width, 64);
    // Per-channel tolerance 4 for llvmpipe's rounding, at most 3 pixels beyond.
    const OrqTesting::ImageDifference same = OrqTesting::compareImages(sparse, dense, 4);
    EXPECT_TRUE(same.sameShape);
    EXPECT_LE(same.pixelsBeyond, 3) << "largest channel difference " << same.largest;
    // Without the sparse values half the quad and the morphed corner are missing.
    EXPECT_GT(OrqTesting::compareImages(sparse, unapplied, 4).pixelsBeyond, 200);
    // The corner the morph target moves to (-0.5, 1.5) covers world (-0.3, 1.3).
    const uint8_t* corner = sparse.at(17, 9);
    EXPECT_GT(brightness(corner), 200);
    EXPECT_EQ(brightness(unapplied.at(17, 9)), 0);
    // Texture coordinates spread over the quad: all four quarters of the
    // texture show, not one texel.
    const auto count = [&](auto test) { return countPixels(sparse, 0, 0, 64, 48, test); };
    EXPECT_GT(count([](const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }), 40);   // red
    EXPECT_GT(count([](const uint8_t* p) { return p[1] > 200 && p[0] < 60 && p[2] < 60; }), 40);   // green
    EXPECT_GT(count([](const uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; }), 40);   // blue
    EXPECT_GT(count([](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] < 60; }), 40);  // yellow
}

namespace {

// A GLB of a JSON chunk and a binary chunk (padded to 4 bytes).
std::string modelSceneGlbOf(std::string json, std::string bin)
{
    while (json.size() % 4)
        json += ' ';
    while (bin.size() % 4)
        bin += '\0';
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const uint32_t total = static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size());
    return "glTF" + u32(2) + u32(total) + u32(static_cast<uint32_t>(json.size())) + "JSON" + json +
           u32(static_cast<uint32_t>(bin.size())) + std::string("BIN\0", 4) + bin;
}

// A GLB as glTF-Transform writes a file of several scenes: one triangle mesh,
// node 0 left of the origin in scene 0, node 1 right of it in scene 1, and
// "scene": 1, the scene to show.
std::string twoSceneGlb()
{
    const float positions[9] = {-0.4f, -0.4f, 0, 0.4f, -0.4f, 0, 0, 0.4f, 0};
    std::string json = R"({"asset": {"version": "2.0"}, "scene": 1,
      "scenes": [{"nodes": [0]}, {"nodes": [1]}],
      "nodes": [{"mesh": 0, "translation": [-0.6, 0, 0]}, {"mesh": 0, "translation": [0.6, 0, 0]}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                     "min": [-0.4, -0.4, 0], "max": [0.4, 0.4, 0]}],
      "bufferViews": [{"buffer": 0, "byteLength": 36}],
      "buffers": [{"byteLength": 36}]})";
    return modelSceneGlbOf(json, std::string(reinterpret_cast<const char*>(positions), sizeof positions));
}

} // namespace

// The scene a file names is the one drawn: the triangle right of the origin,
// nothing left of it.
TEST_F(ModelScene, AGlbOfTwoScenesDrawsTheSceneItNames)
{
    std::filesystem::create_directories(scriptFolder());
    std::ofstream(scriptFolder() / "two_scenes.glb", std::ios::binary) << twoSceneGlb();
    const int code = runFilled("two_scenes.json", {});
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image shot = this->shot("two_scenes.png");
    ASSERT_EQ(shot.width, 64);
    auto notClear = [](const uint8_t* p) { return std::abs(p[0] - 51) + std::abs(p[1] - 51) + std::abs(p[2] - 77) > 30; };
    EXPECT_GT(countPixels(shot, 32, 0, 64, 48, notClear), 40) << "scene 1, right of the origin";
    EXPECT_EQ(countPixels(shot, 0, 0, 32, 48, notClear), 0) << "scene 0 is not drawn";
    const Json::Value box = replyOf(5)["reply"]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 0.2, 1e-6) << replyOf(5).toStyledString();
    EXPECT_NEAR(box["max"][0].asDouble(), 1.0, 1e-6);
}

namespace {

// A valid glTF whose 10,000 nodes form one chain, each the only child of the
// one before and each moved by 0.00006 in x, so that the triangle on the last
// node lies 0.6 right of the origin; one animation moves the first node to
// -0.39994 at 1 s (the triangle then lies 0.2 right of it).
std::string deepChainGlb()
{
    const int nodes = 10000;
    std::string json = R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [)";
    for (int i = 0; i < nodes; ++i) {
        json += i ? "," : "";
        json += i + 1 < nodes ? R"({"children": [)" + std::to_string(i + 1) + "], " : R"({"mesh": 0, )";
        json += R"("translation": [0.00006, 0, 0]})";
    }
    json += R"(],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
      "animations": [{"channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}],
                      "samplers": [{"input": 1, "output": 2}]}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                     "min": [-0.4, -0.4, 0], "max": [0.4, 0.4, 0]},
                    {"bufferView": 0, "byteOffset": 36, "componentType": 5126, "count": 2, "type": "SCALAR",
                     "min": [0], "max": [1]},
                    {"bufferView": 0, "byteOffset": 44, "componentType": 5126, "count": 2, "type": "VEC3"}],
      "bufferViews": [{"buffer": 0, "byteLength": 68}],
      "buffers": [{"byteLength": 68}]})";
    const float data[17] = {-0.4f, -0.4f, 0, 0.4f, -0.4f, 0, 0, 0.4f, 0,  // the triangle
                            0, 1,                                         // key times
                            0.00006f, 0, 0, -0.39994f, 0, 0};             // first node's key positions
    return modelSceneGlbOf(json, std::string(reinterpret_cast<const char*>(data), sizeof data));
}

} // namespace

// Nesting as deep as a writer likes is valid: the chain loads, is placed by
// all its 10,000 transforms, drawn and animated, without running the loader
// thread out of stack (the sanitizer build stops on that).
TEST_F(ModelScene, AChainOfTenThousandNodesLoadsPlacesAndAnimates)
{
    std::filesystem::create_directories(scriptFolder());
    std::ofstream(scriptFolder() / "deep_chain.glb", std::ios::binary) << deepChainGlb();
    const int code = runFilled("deep_chain.json", {});
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    ASSERT_EQ(events("model-loaded").size(), 1u) << log();
    const Json::Value box = replyOf(5)["reply"]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 0.2, 1e-4) << replyOf(5).toStyledString();
    EXPECT_NEAR(box["max"][0].asDouble(), 1.0, 1e-4);
    const OrqTesting::Image shot = this->shot("deep_chain.png");
    ASSERT_EQ(shot.width, 64);
    auto notClear = [](const uint8_t* p) { return std::abs(p[0] - 51) + std::abs(p[1] - 51) + std::abs(p[2] - 77) > 30; };
    EXPECT_GT(countPixels(shot, 32, 0, 64, 48, notClear), 40) << "the triangle right of the origin";
    const Json::Value moved = replyOf(8)["reply"]["aabb"];
    EXPECT_NEAR(moved["min"][0].asDouble(), -0.2, 1e-4) << replyOf(8).toStyledString();
    EXPECT_NEAR(moved["max"][0].asDouble(), 0.6, 1e-4);
}

namespace {

// A quad as assimp's glTF exporter writes one: a blue base colour factor and
// a base colour texture whose image is a Windows path that does not exist
// here.
std::string missingImageGlb()
{
    const float data[20] = {-0.8f, -0.8f, 0, 0.8f, -0.8f, 0, 0.8f, 0.8f, 0, -0.8f, 0.8f, 0,  // positions
                            0, 1, 1, 1, 1, 0, 0, 0};                                         // texture coordinates
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    const std::string json = R"({"asset": {"version": "2.0", "generator": "Open Asset Import Library"},
      "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
      "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0, 0, 1, 1], "metallicFactor": 0,
                                              "baseColorTexture": {"index": 0}}}],
      "textures": [{"source": 0}],
      "images": [{"uri": "C:\\Users\\me\\textures\\missing.png"}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
                     "min": [-0.8, -0.8, 0], "max": [0.8, 0.8, 0]},
                    {"bufferView": 0, "byteOffset": 48, "componentType": 5126, "count": 4, "type": "VEC2"},
                    {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"}],
      "bufferViews": [{"buffer": 0, "byteLength": 80}, {"buffer": 0, "byteOffset": 80, "byteLength": 12}],
      "buffers": [{"byteLength": 92}]})";
    return modelSceneGlbOf(json, std::string(reinterpret_cast<const char*>(data), sizeof data) +
                                     std::string(reinterpret_cast<const char*>(indices), sizeof indices));
}

} // namespace

// An image that cannot be loaded leaves the texture out, not the colour: the
// quad is drawn in its blue factor, and the image is named once.
TEST_F(ModelScene, AMissingImageLeavesTheColourFactor)
{
    std::filesystem::create_directories(scriptFolder());
    std::ofstream(scriptFolder() / "missing_image.glb", std::ios::binary) << missingImageGlb();
    const int code = runFilled("missing_image.json", {});
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    ASSERT_EQ(events("model-loaded").size(), 1u) << log();
    const OrqTesting::Image shot = this->shot("missing_image.png");
    ASSERT_EQ(shot.width, 64);
    const uint8_t* centre = shot.at(32, 24);
    // Lit blue (the light's grey highlight adds to red and green); sampled
    // without its image the quad was dark grey.
    EXPECT_GT(centre[2], 200) << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);
    EXPECT_GT(centre[2], centre[0] + 120) << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);
    EXPECT_GT(centre[2], centre[1] + 120) << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);
    const std::string text = log();
    size_t lines = 0;
    for (size_t at = text.find("missing.png"); at != std::string::npos; at = text.find("missing.png", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("image 0 of missing_image.glb could not be loaded; its textures are left out and the "
                        "materials keep their colour factors"),
              std::string::npos)
        << text;
    // A material changed later that names the same texture keeps it out too:
    // the quad turns green, not black.
    const OrqTesting::Image recoloured = this->shot("recoloured.png");
    ASSERT_EQ(recoloured.width, 64);
    const uint8_t* green = recoloured.at(32, 24);
    EXPECT_GT(green[1], 200) << int(green[0]) << "," << int(green[1]) << "," << int(green[2]);
    EXPECT_GT(green[1], green[2] + 120) << int(green[0]) << "," << int(green[1]) << "," << int(green[2]);
}
