// The Parametrics layer driven through the engine: one surface of every kind
// in a model leaf the test writes from the surfaces' JSON form, with
// run-time materials, picks and display state.
#include <json/value.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Image/Bitmap.h"
#include "Parametrics/SurfaceRecord.h"
#include "Parametrics/TreeFileTestSupport.h"
#include "Scene/SceneTest.h"

namespace {

using ParametricsScene = OrqTesting::SceneTest;

bool nearColour(const uint8_t* p, int r, int g, int b, int tolerance)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// Dominant channel of a pixel: 0 red, 1 green, 2 blue, -1 none clearly.
int dominant(const uint8_t* p)
{
    for (int c = 0; c < 3; ++c)
        if (p[c] > 60 && p[c] > p[(c + 1) % 3] + 30 && p[c] > p[(c + 2) % 3] + 30)
            return c;
    return -1;
}

// Every object of a reply, in order, however deep in arrays.
void collectObjects(const Json::Value& v, std::vector<Json::Value>& out)
{
    if (v.isObject())
        out.push_back(v);
    else if (v.isArray())
        for (const Json::Value& e : v)
            collectObjects(e, out);
}

// Plane, cone, torus, sphere, pipe, B-spline, projection, sweep, ruled,
// mesh, instanced template and free curve of one model leaf (its records
// from scenes/surfaces_model.json), each in its place with its assigned
// material. Golden pictures: channels within 12, at most 40 pixels beyond
// (edges of curved surfaces rasterise slightly differently).
TEST_F(ParametricsScene, EverySurfaceKindWithMaterials)
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("surfaces");
    const float leafBox[6] = {-6, -4, -1.5f, 6, 4, 1.5f};
    tfJsonModel(folder / "surfaces", leafBox, tfReadElements(scenes / "surfaces_model.json"));
    const int code = run(tfScriptBeside(scenes, "surfaces.json", folder), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("surfaces.png", "surfaces.golden.png", 12, 40);
    expectGolden("changed.png", "surfaces_changed.golden.png", 12, 40);

    const OrqTesting::Image all = shot("surfaces.png"), changed = shot("changed.png");
    ASSERT_EQ(all.width, 128);
    const uint8_t* backdrop = all.at(64, 2);
    EXPECT_TRUE(nearColour(backdrop, 26, 26, 38, 6));
    struct Spot {
        const char* what;
        int x, y;
        int channel;  // the material's colour, -1: the model's grey
    } spots[] = {
        {"plane (red)", 20, 26, 0},          {"cone (green)", 51, 26, 1},      {"torus (yellow ring)", 76, 21, -2},
        {"sphere (blue)", 101, 27, 2},       {"pipe (grey)", 27, 50, -1},      {"B-spline (blue)", 51, 50, 2},
        {"projection (yellow)", 77, 50, -2}, {"sweep (red)", 101, 50, 0},      {"ruled (green)", 27, 72, 1},
        {"mesh (grey)", 51, 72, -1},         {"instance (blue)", 76, 72, 2},
    };
    for (const Spot& s : spots) {
        const uint8_t* p = all.at(s.x, s.y);
        SCOPED_TRACE(s.what);
        EXPECT_FALSE(nearColour(p, backdrop[0], backdrop[1], backdrop[2], 10)) << "nothing drawn";
        if (s.channel >= 0)
            EXPECT_EQ(dominant(p), s.channel) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        else if (s.channel == -2)
            EXPECT_TRUE(p[0] > p[2] + 40 && p[1] > p[2] + 40) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        else
            EXPECT_LT(std::abs(p[0] - p[2]), 25) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
    // The torus is a ring and the plane has a square hole: their centres
    // show the backdrop.
    EXPECT_TRUE(nearColour(all.at(76, 27), backdrop[0], backdrop[1], backdrop[2], 10));
    EXPECT_TRUE(nearColour(all.at(26, 26), backdrop[0], backdrop[1], backdrop[2], 10));
    // The free curve is drawn as light lines.
    int curvePixels = 0;
    for (int y = 64; y < 80; ++y)
        for (int x = 92; x < 111; ++x)
            curvePixels += all.at(x, y)[0] > 120 && all.at(x, y)[2] > 120;
    EXPECT_GT(curvePixels, 10);

    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(lines[1]["result"].asBool()) << lines[1].toStyledString();
    // The sphere answers the pick with its object id.
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u);
    const Json::Value& hit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 3);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), 4);
    // Its box, and a description of the wrong kind refused with the JSON
    // library's message, the model kept.
    const Json::Value& answers = lines[2]["reply"];
    ASSERT_TRUE(answers.isArray());
    const Json::Value& box = answers[0][0]["aabb"];
    // The sphere of radius 1 about (4.5, 2.6, 0), as tessellated: its poles
    // exactly, its sides within the sampling.
    EXPECT_NEAR(box["min"][0].asDouble(), 3.5, 0.03);
    EXPECT_NEAR(box["max"][1].asDouble(), 3.6, 1e-3);
    EXPECT_NE(answers.toStyledString().find("surface description"), std::string::npos);

    // Hidden: the sphere's place shows the backdrop; selected: the pipe turns red.
    EXPECT_TRUE(nearColour(changed.at(101, 27), backdrop[0], backdrop[1], backdrop[2], 10));
    EXPECT_EQ(dominant(changed.at(27, 50)), 0);
    EXPECT_EQ(dominant(changed.at(51, 26)), 1);  // the others stay as they were
}

// A model streamed from its files: the tree places four leaves (lifted by
// one unit through the tree's matrix), each leaf file is read and drawn at
// the level of detail its distance calls for, and a leaf whose value is
// below the minimum area of its level is not loaded until the level table
// lets it. Golden pictures: channels within 12, at most 40 pixels beyond.
TEST_F(ParametricsScene, StreamedModelLoadsTheLeavesItsLevelsWant)
{
    const int code = run("streamed.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("streamed.png", "streamed.golden.png", 12, 40);
    expectGolden("streamed_changed.png", "streamed_changed.golden.png", 12, 40);

    const OrqTesting::Image first = shot("streamed.png"), changed = shot("streamed_changed.png");
    ASSERT_EQ(first.width, 128);
    const uint8_t* backdrop = first.at(64, 2);
    auto isBackdrop = [&](const OrqTesting::Image& image, int x, int y) {
        return nearColour(image.at(x, y), backdrop[0], backdrop[1], backdrop[2], 10);
    };
    // Sphere (red), torus (green ring about an empty centre), pipe (grey),
    // each lifted: the sphere's upper part is drawn, the place it would
    // take unlifted is not.
    EXPECT_EQ(dominant(first.at(27, 36)), 0);
    EXPECT_TRUE(isBackdrop(first, 27, 54));
    EXPECT_EQ(dominant(first.at(52, 34)), 1);
    EXPECT_TRUE(isBackdrop(first, 52, 40));
    EXPECT_FALSE(isBackdrop(first, 76, 40));
    // The fourth leaf (value 0.1) is below the minimum area 0.5 of its level.
    EXPECT_TRUE(isBackdrop(first, 101, 40));
    // With a level of minimum area 0 it loads (green); the pipe is hidden.
    EXPECT_EQ(dominant(changed.at(101, 40)), 1);
    EXPECT_TRUE(isBackdrop(changed, 76, 40));
    EXPECT_EQ(dominant(changed.at(27, 36)), 0);

    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 7u);
    const Json::Value& answers = lines[2]["reply"];
    ASSERT_TRUE(answers.isArray()) << lines[2].toStyledString();
    // Bounding box: every leaf box of the tree through the tree's matrix.
    const Json::Value& box = answers[0][0];
    EXPECT_TRUE(box["complete"].asBool());
    EXPECT_FLOAT_EQ(box["min"][0].asFloat(), -5.5f);
    EXPECT_FLOAT_EQ(box["min"][1].asFloat(), -0.1f);
    EXPECT_FLOAT_EQ(box["max"][1].asFloat(), 2.1f);
    // The version text is JSON, answered as such.
    EXPECT_EQ(answers[1][0]["version-string"]["revision"].asInt(), 7) << answers.toStyledString();
    // Loaded leaves by object id: the fourth leaf is not among them.
    const Json::Value& batches = answers[2][0]["batches"];
    ASSERT_EQ(batches.size(), 3u) << answers.toStyledString();
    EXPECT_EQ(batches[0].asUInt(), 0x12345u);
    EXPECT_EQ(answers[3][0][0]["dynamic-lod-scale"].asFloat(), 1.0f);
    EXPECT_NEAR(answers[4][0]["center"][1].asDouble(), 1.0, 1e-6);
    // Placements: the camera of a translation is its inverse; without "z"
    // the position is not applied, the turn about y and the scale are.
    const Json::Value& camera = answers[5][0]["cameraMatrix"];
    ASSERT_EQ(camera.size(), 16u);
    EXPECT_EQ(camera[12].asDouble(), -1);
    EXPECT_EQ(camera[14].asDouble(), -3);
    const Json::Value& placed = answers[6][0]["matrix"];
    ASSERT_EQ(placed.size(), 16u);
    EXPECT_NEAR(placed[2].asDouble(), -2, 1e-12);
    EXPECT_NEAR(placed[8].asDouble(), 2, 1e-12);
    EXPECT_EQ(placed[12].asDouble(), 0);
    // Only the fourth leaf holds object 4 once it is loaded.
    const Json::Value& later = lines[4]["reply"]["batches"];
    ASSERT_EQ(later.size(), 1u) << lines[4].toStyledString();
    EXPECT_EQ(later[0].asUInt(), 3u);

    EXPECT_NE(lines[5]["reply"].toStyledString().find("\"static-lod-scale\" : 0.5"), std::string::npos)
        << lines[5].toStyledString();
    EXPECT_TRUE(lines[5]["result"].asBool());

    // Names of the string table: "ac" names objects 9 and 10, object 7 is
    // named "ab", "zz" names nothing.
    std::vector<Json::Value> named;
    collectObjects(lines[6]["reply"], named);
    ASSERT_EQ(named.size(), 4u) << lines[6].toStyledString();
    EXPECT_TRUE(named[0]["complete"].asBool());
    ASSERT_EQ(named[0]["id"].size(), 2u);
    EXPECT_EQ(named[0]["id"][0].asInt(), 9);
    EXPECT_EQ(named[0]["id"][1].asInt(), 10);
    EXPECT_EQ(named[1]["moniker"].asString(), "ab");
    EXPECT_FALSE(named[2].isMember("id"));
    // The torus (object 2) of its loaded leaf, lifted by the tree's matrix.
    const Json::Value& torus = named[3]["aabb"];
    EXPECT_NEAR(torus["min"][0].asDouble(), -2.6, 0.05) << named[3].toStyledString();
    EXPECT_NEAR(torus["max"][1].asDouble(), 2.1, 0.05);

    // Loaded, then reloaded: the unchanged leaves keep what they show.
    const std::vector<Json::Value> loaded = events("loadingInformation");
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_FALSE(loaded[0]["event"]["loadingComplete"]["reloaded"].asBool());
    EXPECT_TRUE(loaded[1]["event"]["loadingComplete"]["reloaded"].asBool());
    expectGolden("streamed_reloaded.png", "streamed_changed.golden.png", 12, 40);
    // Metadata of object 2 from its archive ("Meta" renamed by its index);
    // object 5 has no archive.
    const std::vector<Json::Value> metas = events("metas");
    ASSERT_EQ(metas.size(), 2u);
    const Json::Value& meta = metas[0]["event"];
    EXPECT_TRUE(meta["success"].asBool()) << meta.toStyledString();
    EXPECT_EQ(meta["options"]["meta"]["id"].asUInt64(), 2u);
    EXPECT_EQ(meta["options"]["meta"]["keys"]["Name"].asString(), "Torus");
    EXPECT_EQ(meta["options"]["meta"]["keys"]["LabelProperty_01"].asString(), "ring");
    EXPECT_FALSE(metas[1]["event"]["success"].asBool());
    EXPECT_FALSE(metas[1]["event"].isMember("options"));
}

// An InstantParametrics layer over the streamed model: the camera's cell
// clips the model to a cube around the cell (here above the model, so all
// of it is clipped) and the cell's cube maps are drawn by the impostor into
// its target, whose picture of material coordinates the model's export mesh
// shades onto the frame; hiding the layer lifts the clipping. The cell's
// maps are found in the folder of the layer's sizes, its ray-march map as
// files named with a backslash in place of that folder's "/". Golden
// pictures: channels within 12, at most 40 pixels beyond.
TEST_F(ParametricsScene, InstantParametricsDrawsTheCellImpostor)
{
    const int code = run("instant.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("model.png", "instant_model.golden.png", 12, 40);
    expectGolden("impostor.png", "instant_impostor.golden.png", 12, 40);
    // Hidden, the layer leaves the model as it was before.
    expectGolden("hidden.png", "instant_model.golden.png", 12, 40);

    const OrqTesting::Image model = shot("model.png"), impostor = shot("impostor.png");
    ASSERT_EQ(model.width, 128);
    ASSERT_EQ(impostor.width, 128);
    const uint8_t* backdrop = model.at(64, 2);
    int modelPixels = 0, impostorPixels = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            modelPixels += !nearColour(model.at(x, y), backdrop[0], backdrop[1], backdrop[2], 10);
            impostorPixels += !nearColour(impostor.at(x, y), backdrop[0], backdrop[1], backdrop[2], 10);
        }
    EXPECT_GT(modelPixels, 300);
    // Looking down -z the view lies within the cube's -y face (the maps are
    // sampled with y and z swapped), which holds material 0 (blue 120 only
    // marks the face); the model, outside the clipping cube, is not drawn.
    // The impostor's picture reaches the screen only through the export
    // mesh, which shades it with the model's light grey material: drawn
    // straight, it would be the face's blue; with the picture left in its
    // target, the backdrop.
    EXPECT_EQ(impostorPixels, 128 * 96);
    int shadedGrey = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            const uint8_t* p = impostor.at(x, y);
            shadedGrey += std::abs(p[0] - p[1]) <= 3 && std::abs(p[1] - p[2]) <= 3 && p[0] > 80;
        }
    EXPECT_EQ(shadedGrey, 128 * 96);
    // Facing the viewer everywhere (the frame has no normal buffer), it is
    // lit unevenly by the scene's directional light across the view.
    EXPECT_GT(impostor.at(0, 0)[0], impostor.at(127, 95)[0] + 40);
    // A coverage vector of two numbers is refused with its error.
    const std::vector<Json::Value> lines = replies();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[3].toStyledString().find("does not contain the correct number of items to be a vector3"),
              std::string::npos)
        << lines[3].toStyledString();
}

// Transparency overrides by object on a model loaded with transparency: the
// sphere (object 1) lets the backdrop through, the last sphere (object 4),
// whose override was taken back, stays as it was.
TEST_F(ParametricsScene, ObjectTransparencyOverrides)
{
    const int code = run("transparency.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image opaque = shot("opaque.png"), seeThrough = shot("see_through.png");
    ASSERT_EQ(opaque.width, 128);
    ASSERT_EQ(seeThrough.width, 128);
    const uint8_t* backdrop = opaque.at(64, 2);
    const uint8_t *before = opaque.at(27, 40), *after = seeThrough.at(27, 40);
    EXPECT_FALSE(nearColour(before, backdrop[0], backdrop[1], backdrop[2], 10));
    // Nearer the backdrop than before, without being the backdrop.
    int movedToBackdrop = 0;
    for (int c = 0; c < 3; ++c)
        movedToBackdrop += std::abs(after[c] - backdrop[c]) < std::abs(before[c] - backdrop[c]) - 10;
    EXPECT_GE(movedToBackdrop, 2) << int(after[0]) << " " << int(after[1]) << " " << int(after[2]);
    EXPECT_TRUE(nearColour(seeThrough.at(101, 40), opaque.at(101, 40)[0], opaque.at(101, 40)[1],
                           opaque.at(101, 40)[2], 4));

    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 3u);
    std::vector<Json::Value> objects;
    collectObjects(lines[2]["reply"], objects);
    ASSERT_GE(objects.size(), 1u) << lines[2].toStyledString();
    const Json::Value& overrides = objects[0]["transparency-overrides"];
    ASSERT_EQ(overrides.size(), 1u) << lines[2].toStyledString();
    EXPECT_EQ(overrides[0]["object-id"].asUInt64(), 1u);
    EXPECT_NEAR(overrides[0]["transparency"].asDouble(), 0.7, 1e-6);
    // Without "object-ids" the override is refused.
    EXPECT_NE(lines[2].toStyledString().find("non-zero list of object ids"), std::string::npos);
}

// Selected and highlighted objects are drawn by the selection renderables
// in the composite's colours (set constant here, so the pulse is still) in
// both layers of the composite: the selected sphere red, the highlighted
// one green, the sphere that is both in the mean of the two, the selected
// free curve red and the selected torus of the streamed model red; that
// model's sphere, made see-through, lets the blue plane behind it show. A
// colour command with values of the wrong kind changes nothing. Cleared,
// all take their own look again; isolated, only the isolated objects are
// drawn, hidden or not. Golden pictures: channels within 12, at
// most 40 pixels beyond.
TEST_F(ParametricsScene, SelectionHighlightAndTransparency)
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("selection");
    const float box[6] = {-8, -4, -3.5f, 6, 4, 1.5f};
    tfJsonModel(folder / "selection", box, tfReadElements(scenes / "selection_model.json"));
    const int code = run(tfScriptBeside(scenes, "selection.json", folder), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("selection.png", "selection.golden.png", 12, 40);
    expectGolden("cleared.png", "selection_cleared.golden.png", 12, 40);

    const OrqTesting::Image shown = shot("selection.png"), cleared = shot("cleared.png");
    ASSERT_EQ(shown.width, 128);
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };
    auto grey = [](const uint8_t* p) { return std::abs(p[0] - p[1]) < 20 && std::abs(p[0] - p[2]) < 25 && p[0] > 60; };
    const uint8_t *selected = shown.at(76, 40), *highlighted = shown.at(101, 40), *both = shown.at(52, 71),
                  *torus = shown.at(52, 34);
    EXPECT_EQ(dominant(selected), 0) << rgb(selected);
    EXPECT_EQ(dominant(highlighted), 1) << rgb(highlighted);
    EXPECT_TRUE(both[0] > both[2] + 40 && both[1] > both[2] + 40) << rgb(both);
    EXPECT_EQ(dominant(torus), 0) << rgb(torus);
    // The selected curve: red pixels between its zigzag's ends.
    int curveRed = 0;
    for (int y = 62; y < 82; ++y)
        for (int x = 72; x < 106; ++x)
            curveRed += dominant(shown.at(x, y)) == 0;
    EXPECT_GT(curveRed, 8);
    // The see-through sphere over the blue plane: bluer than when it is
    // opaque, yet not the plane itself.
    const uint8_t *glass = shown.at(27, 40), *plane = shown.at(16, 28), *solid = cleared.at(27, 40);
    EXPECT_EQ(dominant(plane), 2) << rgb(plane);
    EXPECT_TRUE(grey(solid)) << rgb(solid);
    EXPECT_GT(int(glass[2]) - int(glass[0]), int(solid[2]) - int(solid[0]) + 20) << rgb(glass) << " / " << rgb(solid);
    EXPECT_FALSE(nearColour(glass, plane[0], plane[1], plane[2], 10)) << rgb(glass);

    // Cleared: the spheres and the torus in the models' own grey.
    for (const uint8_t* p : {cleared.at(76, 40), cleared.at(101, 40), cleared.at(52, 34)})
        EXPECT_TRUE(grey(p)) << rgb(p);

    // Isolated: the hidden sphere in the isolation list is drawn, objects
    // outside it (the third sphere, the plane, the curve) are not.
    const OrqTesting::Image isolated = shot("isolated.png");
    ASSERT_EQ(isolated.width, 128);
    const uint8_t* backdrop = isolated.at(64, 2);
    for (const uint8_t* p : {isolated.at(76, 40), isolated.at(101, 40)})
        EXPECT_TRUE(grey(p)) << rgb(p);
    for (const uint8_t* p : {isolated.at(52, 71), isolated.at(16, 28)})
        EXPECT_TRUE(nearColour(p, backdrop[0], backdrop[1], backdrop[2], 10)) << rgb(p);
    int curvePixels = 0;
    for (int y = 62; y < 82; ++y)
        for (int x = 72; x < 106; ++x)
            curvePixels += !nearColour(isolated.at(x, y), backdrop[0], backdrop[1], backdrop[2], 10);
    EXPECT_EQ(curvePixels, 0);

    // X-ray selection: the colour pass leaves out the part whose objects
    // have no material of their own; the selected sphere shows through its
    // selection alone, the other isolated one is gone.
    expectGolden("xray.png", "selection_xray.golden.png", 12, 40);
    const OrqTesting::Image xray = shot("xray.png");
    ASSERT_EQ(xray.width, 128);
    EXPECT_EQ(dominant(xray.at(76, 40)), 0) << rgb(xray.at(76, 40));
    EXPECT_TRUE(nearColour(xray.at(101, 40), backdrop[0], backdrop[1], backdrop[2], 10)) << rgb(xray.at(101, 40));

    // The selected sphere answers a pick with its id.
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u);
    const Json::Value& hit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u) << picks[0].toStyledString();
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 3);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), 1);
}

// A streamed model whose tree file carries its material file: three
// objects whose surfaces name file materials 0, 1 and 2 (red, green, blue),
// then a file material changed and a defined material assigned to the third
// object. The test writes the model next to its script. Golden pictures:
// channels within 12, at most 40 pixels beyond.
void psWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::filesystem::path psMaterialModel(const std::filesystem::path& scenes)
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("materials");
    std::vector<uint8_t> tree = tfContainer();
    const float box[6] = {-6, -2, -2, 6, 2, 2};
    tfChunk(tree, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    tfTextChunk(tree, Parametrics::chunkTag('M', 'T', 'R', 'S'), R"({
      "scene": {"shader": "basic"},
      "materials": [
        {"name": "red", "baseColor": [0.9, 0.1, 0.1], "basicMaterial": {"specularColor": [0.2, 0.2, 0.2], "finish": 0.2}},
        {"name": "green", "baseColor": [0.1, 0.8, 0.1], "basicMaterial": {"specularColor": [0.2, 0.2, 0.2], "finish": 0.2}},
        {"name": "blue", "baseColor": [0.1, 0.2, 0.9], "basicMaterial": {"specularColor": [0.2, 0.2, 0.2], "finish": 0.2},
         "baseColorTexture": {"uri": "missing.png"}}],
      "textures": [{"uri": "missing.png"}]})");
    psWrite(folder / "model" / "tree0000.bin", tree);

    Parametrics::SurfaceRecordWriter w;
    const float origin[3] = {1, 0, 0}, pole[3] = {0, 0, 1}, normal[3] = {0, 0, 1};
    for (uint32_t k = 0; k < 3; ++k) {
        w.beginRecord(uint32_t(Parametrics::SurfaceType::Object), k + 1);
        w.writeMaterial(k);
        w.endRecord();
        w.materialKey = k;  // surfaces carry their key too
        const float centre[3] = {-4.0f + 4.0f * float(k), 0, 0};
        if (k == 1)
            w.writeTorus(0, centre, normal, origin, 0.4f, 1.0f, false);
        else
            w.writeSphere(0, centre, 1.2f, origin, pole, false);
        w.endRecord();
        w.endRecord();
    }
    psWrite(folder / "model" / "leaf" / "0" / "0" / "0.bin", tfDataFile(w.toBlob()));

    // The same leaf under a tree whose first material lets 60 % through.
    std::vector<uint8_t> glass = tfContainer();
    tfChunk(glass, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    tfTextChunk(glass, Parametrics::chunkTag('M', 'T', 'R', 'S'), R"({"materials": [
        {"baseColor": [0.9, 0.1, 0.1], "transparency": 0.6},
        {"baseColor": [0.1, 0.8, 0.1]}, {"baseColor": [0.1, 0.2, 0.9]}]})");
    psWrite(folder / "glass" / "tree0000.bin", glass);
    psWrite(folder / "glass" / "leaf" / "0" / "0" / "0.bin", tfDataFile(w.toBlob()));
    std::ofstream(folder / "glass.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 24, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "glass", "transparency": true}]}},
 {"idle": true},
 {"screenshot": "glass.png", "composite": 1}
])";

    const std::string layer = R"("composite": 1, "layer": 3)";
    std::ofstream(folder / "materials.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 24, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "model"}]}},
 {"idle": true},
 {"screenshot": "file.png", "composite": 1},
 {"execute": [
   {"command": "getMaterials", )" + layer + R"(, "get-type": "materials"},
   {"command": "updateMaterial", )" + layer + R"(, "material-id": 0, "baseColor": [0.9, 0.1, 0.9]},
   {"command": "defineMaterial", )" + layer + R"(, "material-id": 7, "material": {"baseColor": [0.9, 0.9, 0.1], "name": "yellow"}},
   {"command": "assignMaterialToObjects", )" + layer + R"(, "material-id": 7, "object-ids": [3, -1, 2.5]},
   {"command": "defineMaterial", )" + layer + R"(, "material-id": 8, "material": {"baseColorTexture": {"uri": ")" +
        (scenes / "textures" / "blue.png").string() + R"("}}},
   {"command": "assignMaterialToObjects", )" + layer + R"(, "material-id": 8, "object-ids": [2]},
   {"command": "updateDefinedMaterial", )" + layer + R"(, "material-id": 8, "material": {"baseColorTexture": {"uri": ")" +
        (scenes / "textures" / "blue.png").string() + R"("}, "name": "textured"}},
   {"command": "getMaterials", )" + layer + R"(, "get-type": "defined-materials"},
   {"command": "getDefinedMaterials", )" + layer + R"(},
   {"command": "getAssignedMaterialToObjects", )" + layer + R"(},
   {"command": "updateMaterial", )" + layer + R"(, "material-id": 9, "baseColor": [0, 0, 0]},
   {"command": "updateMaterial", )" + layer + R"(, "material-id": -1},
   {"command": "defineMaterial", )" + layer + R"(, "material-id": 7},
   {"command": "assignMaterialToObjects", )" + layer + R"(, "material-id": 7, "object-ids": [-1]},
   {"command": "getMaterials", )" + layer + R"(},
   {"command": "defineMaterial", )" + layer + R"(, "material-id": 9, "transmit": 0.5}]},
 {"idle": true},
 {"screenshot": "changed.png", "composite": 1},
 {"execute": [
   {"command": "overrideBaseMaterials", )" + layer + R"(, "enable": true, "material-id": 5},
   {"command": "overrideBaseMaterials", )" + layer + R"(, "enable": true, "material-id": 7},
   {"command": "getOverrideBaseMaterial", )" + layer + R"(},
   {"command": "getElementAtScreenPosition", )" + layer + R"(, "x": 97, "y": 48},
   {"command": "getElementAtScreenPosition", )" + layer + R"(, "x": 97}]},
 {"idle": true},
 {"screenshot": "override.png", "composite": 1},
 {"execute": {"command": "reload", )" + layer + R"(}},
 {"idle": true},
 {"screenshot": "reloaded.png", "composite": 1}
])";
    return folder / "materials.json";
}

// A model whose shared templates (the tree file's template chunk) hold a
// red sphere, and whose leaf holds a local template (a red sphere too), a
// local instance of it in green (material 1), global instances of the
// shared one in blue (material 2) and without a material (keeping the
// template's red), a blue sphere and a blue polygon mesh. Added once as it
// is (and picked) and once in debug mode. The test writes the model next to
// its script.
std::filesystem::path psTemplateModel()
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("templates");
    const float origin[3] = {1, 0, 0}, pole[3] = {0, 0, 1}, centre[3] = {0, 0, 0};
    Parametrics::SurfaceRecordWriter shared;
    shared.beginTemplate(60);
    shared.materialKey = 0;
    shared.writeSphere(61, centre, 1.2f, origin, pole, false);
    shared.endRecord();
    shared.endRecord();

    std::vector<uint8_t> tree = tfContainer();
    const float box[6] = {-6, -5, -2, 6, 5, 2};
    tfChunk(tree, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    tfTextChunk(tree, Parametrics::chunkTag('M', 'T', 'R', 'S'), R"({"materials": [
        {"baseColor": [0.9, 0.1, 0.1]}, {"baseColor": [0.1, 0.8, 0.1]}, {"baseColor": [0.1, 0.2, 0.9]}]})");
    tfChunk(tree, Parametrics::chunkTag('T', 'M', 'P', 'L'), tfDataFile(shared.toBlob()));
    psWrite(folder / "model" / "tree0000.bin", tree);

    Parametrics::SurfaceRecordWriter w;
    auto at = [](float x, float y) {
        return std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    };
    // An instance before its template places nothing.
    w.materialKey = 1;
    w.writeInstance(9, at(4, 3.5f).data(), 40);
    w.endRecord();
    w.beginTemplate(40);
    w.materialKey = 0;
    w.writeSphere(41, centre, 1.2f, origin, pole, false);
    w.endRecord();
    w.endRecord();
    w.materialKey = 1;
    w.writeInstance(1, at(-4, 0).data(), 40);
    w.endRecord();
    w.materialKey = 2;
    w.writeGlobalInstance(2, at(0, 0).data(), 60);
    w.endRecord();
    w.materialKey = 0xFFFFFFFFu;
    w.writeGlobalInstance(3, at(4, 0).data(), 60);
    w.endRecord();
    w.materialKey = 2;
    w.writeGlobalInstance(8, at(-4, -3.5f).data(), 77);  // no such shared template
    w.endRecord();
    const float top[3] = {0, 3.5f, 0};
    w.writeSphere(4, top, 1.2f, origin, pole, false);
    w.endRecord();
    Json::Value mesh;
    mesh["polymesh"] = 1;
    mesh["id"] = 5;
    for (const auto& v : {std::array<float, 3>{-1, -4.5f, 0}, {1, -4.5f, 0}, {1, -2.5f, 0}, {-1, -2.5f, 0}}) {
        Json::Value p(Json::arrayValue);
        for (float c : v)
            p.append(c);
        mesh["vertices"].append(p);
    }
    for (int i : {0, 1, 2, 0, 2, 3})
        mesh["indices"].append(i);
    Json::Value elements(Json::arrayValue);
    elements.append(mesh);
    w.readJson(elements);
    psWrite(folder / "model" / "leaf" / "0" / "0" / "0.bin", tfDataFile(w.toBlob()));

    std::ofstream(folder / "templates.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "model"}]}},
 {"idle": true},
 {"screenshot": "instances.png", "composite": 1},
 {"execute": {"command": "getElementAtScreenPosition", "composite": 1, "layer": 3, "x": 31, "y": 48}},
 {"idle": true},
 {"execute": {"command": "getElementAtScreenPosition", "composite": 1, "layer": 3, "x": 64, "y": 48}},
 {"idle": true},
 {"execute": [{"command": "destroyLayer", "composite": 1, "layer": 3},
   {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 4, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "model", "debug-mode": 1}]}]},
 {"idle": true},
 {"screenshot": "debug.png", "composite": 1}
])";
    return folder / "templates.json";
}

TEST_F(ParametricsScene, TemplatesAndInstancesDrawInTheirOwnMaterials)
{
    const int code = run(psTemplateModel().string(), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image shown = shot("instances.png"), debug = shot("debug.png");
    ASSERT_EQ(shown.width, 128);
    ASSERT_EQ(debug.width, 128);
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };
    const uint8_t* backdrop = shown.at(64, 2);
    // Row y = 0 (pixel row 48): the local instance in its green, the shared
    // template in the blue of its instance and in its own red.
    const int left = 31, middle = 64, right = 97, y = 48, above = 19, below = 77;
    EXPECT_EQ(dominant(shown.at(left, y)), 1) << rgb(shown.at(left, y));
    EXPECT_EQ(dominant(shown.at(middle, y)), 2) << rgb(shown.at(middle, y));
    EXPECT_EQ(dominant(shown.at(right, y)), 0) << rgb(shown.at(right, y));
    EXPECT_EQ(dominant(shown.at(middle, above)), 2) << rgb(shown.at(middle, above));
    EXPECT_EQ(dominant(shown.at(middle, below)), 2) << rgb(shown.at(middle, below));
    // Nothing where the instance before its template and the one of a
    // missing shared template would be.
    for (const uint8_t* p : {shown.at(right, above), shown.at(left, below)})
        EXPECT_TRUE(nearColour(p, backdrop[0], backdrop[1], backdrop[2], 10)) << rgb(p);
    // Debug mode: surfaces green, the polygon mesh red; the instances keep
    // the materials they place.
    EXPECT_EQ(dominant(debug.at(middle, above)), 1) << rgb(debug.at(middle, above));
    EXPECT_EQ(dominant(debug.at(middle, below)), 0) << rgb(debug.at(middle, below));
    EXPECT_EQ(dominant(debug.at(left, y)), 1) << rgb(debug.at(left, y));
    EXPECT_EQ(dominant(debug.at(middle, y)), 2) << rgb(debug.at(middle, y));
    // What an instance places is picked as the instance's object.
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 2u) << log();
    for (size_t k = 0; k < 2; ++k) {
        const Json::Value& hit = picks[k]["event"]["hit-records"];
        ASSERT_EQ(hit.size(), 1u) << picks[k].toStyledString();
        EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), int(k + 1)) << picks[k].toStyledString();
    }
}

// A model added with transparency: its see-through file material blends
// with what lies behind it.
TEST_F(ParametricsScene, TransparentFileMaterialsBlend)
{
    const int code = run((psMaterialModel(scenes).parent_path() / "glass.json").string(), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image glass = shot("glass.png");
    ASSERT_EQ(glass.width, 128);
    const uint8_t* backdrop = glass.at(64, 2);
    const uint8_t *see = glass.at(31, 48), *opaque = glass.at(97, 48);
    // Red over the dark backdrop at 40 %: far from full red, not the backdrop.
    EXPECT_FALSE(nearColour(see, backdrop[0], backdrop[1], backdrop[2], 10));
    EXPECT_GT(see[0], see[1] + 20) << int(see[0]) << " " << int(see[1]) << " " << int(see[2]);
    EXPECT_LT(see[0], 140) << int(see[0]) << " " << int(see[1]) << " " << int(see[2]);
    EXPECT_EQ(dominant(opaque), 2);
}

TEST_F(ParametricsScene, MaterialsFromTheModelsMaterialFile)
{
    const int code = run(psMaterialModel(scenes).string(), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("file.png", "materials_file.golden.png", 12, 40);
    expectGolden("changed.png", "materials_changed.golden.png", 12, 40);

    const OrqTesting::Image file = shot("file.png"), changed = shot("changed.png"), over = shot("override.png"),
                            reloaded = shot("reloaded.png");
    ASSERT_EQ(file.width, 128);
    ASSERT_EQ(changed.width, 128);
    ASSERT_EQ(over.width, 128);
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };
    // The spheres at x = -4 and 4, the torus ring about x = 0.
    const int left = 31, right = 97, ring = 56, y = 48;
    EXPECT_EQ(dominant(file.at(left, y)), 0) << rgb(file.at(left, y));
    EXPECT_EQ(dominant(file.at(ring, y)), 1) << rgb(file.at(ring, y));
    EXPECT_EQ(dominant(file.at(right, y)), 2) << rgb(file.at(right, y));
    // File material 0 turned magenta; the defined yellow on object 3; the
    // white material with a blue texture on the torus.
    const uint8_t* magenta = changed.at(left, y);
    EXPECT_TRUE(magenta[0] > magenta[1] + 40 && magenta[2] > magenta[1] + 40) << rgb(magenta);
    const uint8_t* yellow = changed.at(right, y);
    EXPECT_TRUE(yellow[0] > yellow[2] + 40 && yellow[1] > yellow[2] + 40) << rgb(yellow);
    EXPECT_EQ(dominant(changed.at(ring, y)), 2) << rgb(changed.at(ring, y));
    // The base material override turns the objects without a material of
    // their own yellow; the torus keeps its assigned one.
    const uint8_t* overridden = over.at(left, y);
    EXPECT_TRUE(overridden[0] > overridden[2] + 40 && overridden[1] > overridden[2] + 40) << rgb(overridden);
    EXPECT_EQ(dominant(over.at(ring, y)), 2) << rgb(over.at(ring, y));
    // Reloaded, the model keeps its defined materials, their textures and
    // the override.
    ASSERT_EQ(reloaded.width, 128);
    EXPECT_EQ(dominant(reloaded.at(ring, y)), 2) << rgb(reloaded.at(ring, y));
    for (int x : {left, right}) {
        const uint8_t* p = reloaded.at(x, y);
        EXPECT_TRUE(p[0] > p[2] + 40 && p[1] > p[2] + 40) << x << ": " << rgb(p);
    }
    EXPECT_EQ(events("loadingInformation").size(), 2u);

    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 5u);
    const Json::Value& answers = lines[2]["reply"];
    const std::string text = answers.toStyledString();
    std::vector<Json::Value> objects;
    collectObjects(answers, objects);
    const Json::Value *fileMaterials = nullptr, *definedMaterials = nullptr, *legacyMaterials = nullptr,
                      *assigned = nullptr;
    for (const Json::Value& o : objects) {
        if (o.isMember("materials"))
            fileMaterials = &o["materials"];
        if (o.isMember("assigned-objects"))
            assigned = &o["assigned-objects"];
        if (o.isMember("defined-materials") && o["defined-materials"].size() >= 2)
            (o["defined-materials"][0].isMember("diffuse") ? legacyMaterials : definedMaterials) =
                &o["defined-materials"];
    }
    ASSERT_TRUE(fileMaterials && definedMaterials && legacyMaterials && assigned) << text;
    // The file's three materials, the built-ins left out.
    ASSERT_EQ(fileMaterials->size(), 3u) << text;
    EXPECT_EQ((*fileMaterials)[2]["name"].asString(), "blue");
    EXPECT_EQ((*fileMaterials)[2]["baseColorTexture"]["url"].asString(), "missing.png");
    EXPECT_EQ((*definedMaterials)[0]["material-id"].asInt(), 7);
    EXPECT_EQ((*definedMaterials)[0]["name"].asString(), "yellow");
    EXPECT_EQ((*legacyMaterials)[0]["material-id"].asInt(), 7);
    EXPECT_NEAR((*legacyMaterials)[0]["diffuse"][1].asDouble(), 0.9, 1e-6);
    // Only object 3 took the material: -1 and 2.5 are no object ids.
    ASSERT_EQ(assigned->size(), 2u) << text;
    EXPECT_EQ((*assigned)[0]["object-id"].asUInt64(), 2u);
    EXPECT_EQ((*assigned)[0]["material-id"].asInt(), 8);
    EXPECT_EQ((*assigned)[1]["object-id"].asUInt64(), 3u);
    EXPECT_EQ((*assigned)[1]["material-id"].asInt(), 7);
    EXPECT_EQ((*definedMaterials)[1]["material-id"].asInt(), 8);
    // Updated with the same texture: the name changed, the texture stayed.
    EXPECT_EQ((*definedMaterials)[1]["name"].asString(), "textured");
    EXPECT_NE(text.find("Transparency is not enabled for the layer. The transmit parameter will be set to 0.0,"),
              std::string::npos);
    // Refusals: 9 is past the nine file materials, -1 is no unsigned id, 7
    // is taken, [-1] holds no object id.
    EXPECT_NE(text.find("Material with the given id(9) does not exist."), std::string::npos) << text;
    EXPECT_NE(text.find("'material-id' must be an unsigned 32-bit integer"), std::string::npos) << text;
    EXPECT_NE(text.find("Material with the given id(7) already exist."), std::string::npos);
    EXPECT_NE(text.find("Please specify a non-zero list of object ids in an array called 'object-ids'."),
              std::string::npos);
    // The refused override leaves the override off; the good one reports its id.
    const std::string overrides = lines[3]["reply"].toStyledString();
    EXPECT_NE(overrides.find("Material with id 5 is not defined."), std::string::npos) << overrides;
    EXPECT_NE(overrides.find("\"override-material-id\" : 7"), std::string::npos) << overrides;
    // A pick at the right sphere answers with its object; a pick without "y"
    // is refused.
    EXPECT_NE(overrides.find("Missing parameter 'y'"), std::string::npos) << overrides;
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u);
    const Json::Value& hit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u) << picks[0].toStyledString();
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 3);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), 3);
    // The file texture that is not there is reported once.
    const std::string log = this->log();
    EXPECT_NE(log.find("Parametrics: could not load texture(1) : missing.png"), std::string::npos) << log;
}

// A streamed model without a material list: its leaf's material keys are
// colours (red, green and blue, 0xAABBGGRR), drawn from the leaf's own
// colour palette; a defined material assigned to the third object still
// comes from the model's material matrix. The test writes the model next to
// its script. Golden picture: channels within 12, at most 40 pixels beyond.
std::filesystem::path psPaletteModel()
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("palette");
    std::vector<uint8_t> tree = tfContainer();
    const float box[6] = {-6, -2, -2, 6, 2, 2};
    tfChunk(tree, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    psWrite(folder / "palette" / "tree0000.bin", tree);

    Parametrics::SurfaceRecordWriter w;
    const float origin[3] = {1, 0, 0}, pole[3] = {0, 0, 1}, normal[3] = {0, 0, 1};
    const uint32_t colours[3] = {0xFF1A1AE6u, 0xFF1AC81Au, 0xFFE6331Au};
    for (uint32_t k = 0; k < 3; ++k) {
        w.beginRecord(uint32_t(Parametrics::SurfaceType::Object), k + 1);
        w.writeMaterial(colours[k]);
        w.endRecord();
        w.materialKey = colours[k];
        const float centre[3] = {-4.0f + 4.0f * float(k), 0, 0};
        if (k == 1)
            w.writeTorus(0, centre, normal, origin, 0.4f, 1.0f, false);
        else
            w.writeSphere(0, centre, 1.2f, origin, pole, false);
        w.endRecord();
        w.endRecord();
    }
    psWrite(folder / "palette" / "leaf" / "0" / "0" / "0.bin", tfDataFile(w.toBlob()));
    const std::string layer = R"("composite": 1, "layer": 3)";
    std::ofstream(folder / "palette.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 24, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "palette"}]}},
 {"idle": true},
 {"screenshot": "palette.png", "composite": 1},
 {"execute": [
   {"command": "defineMaterial", )" + layer + R"(, "material-id": 7, "material": {"baseColor": [0.9, 0.9, 0.1]}},
   {"command": "assignMaterialToObjects", )" + layer + R"(, "material-id": 7, "object-ids": [3]}]},
 {"idle": true},
 {"screenshot": "assigned.png", "composite": 1}
])";
    return folder / "palette.json";
}

TEST_F(ParametricsScene, ModelWithoutMaterialListDrawsItsColourPalette)
{
    const int code = run(psPaletteModel().string(), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("palette.png", "palette.golden.png", 12, 40);
    const OrqTesting::Image colours = shot("palette.png"), assigned = shot("assigned.png");
    ASSERT_EQ(colours.width, 128);
    ASSERT_EQ(assigned.width, 128);
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };
    const int left = 31, right = 97, ring = 56, y = 48;
    EXPECT_EQ(dominant(colours.at(left, y)), 0) << rgb(colours.at(left, y));
    EXPECT_EQ(dominant(colours.at(ring, y)), 1) << rgb(colours.at(ring, y));
    EXPECT_EQ(dominant(colours.at(right, y)), 2) << rgb(colours.at(right, y));
    // The assigned yellow, not the palette column its material index names.
    const uint8_t* yellow = assigned.at(right, y);
    EXPECT_TRUE(yellow[0] > yellow[2] + 40 && yellow[1] > yellow[2] + 40) << rgb(yellow);
    EXPECT_EQ(dominant(assigned.at(left, y)), 0) << rgb(assigned.at(left, y));
}

// A square facing +z, x from x0 to x1 and y from -1.5 to 1.5 at depth z, in
// the surface JSON form of object id.
Json::Value psSquare(double x0, double x1, double z, int id)
{
    Json::Value plane;
    plane["plane"] = 1;
    for (double v : {0.0, 0.0, 1.0})
        plane["normal"].append(v);
    for (double v : {1.0, 0.0, 0.0})
        plane["uvec"].append(v);
    Json::Value points;
    for (const auto& p : {std::pair<double, double>{x0, -1.5}, {x1, -1.5}, {x1, 1.5}, {x0, 1.5}, {x0, -1.5}}) {
        Json::Value point;
        point.append(p.first);
        point.append(p.second);
        point.append(z);
        points.append(point);
    }
    Json::Value line;
    line["linestring"] = 1;
    line["points"] = points;
    Json::Value boundary;
    boundary["boundary"]["complex"].append(line);
    plane["boundaries"].append(boundary);
    plane["renderId"] = id;
    plane["id"] = id;
    Json::Value list;
    list.append(plane);
    return list;
}

// Writes a model of one leaf under a fresh temporary folder named by tag and
// the process: its tree file at <name>/tree0000.bin with the leaf's box and
// the material list, and its leaf file, whose object k + 1 is squares[k] with
// material k. Returns the folder.
std::filesystem::path psSquaresModel(const std::string& tag, const std::string& name, const float box[6],
                                     const std::string& materials, const std::vector<Json::Value>& squares)
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder(tag);
    std::vector<uint8_t> tree = tfContainer();
    tfChunk(tree, Parametrics::chunkTag('S', 'K', 'I', 'P'), tfSingleLeaf(box));
    tfTextChunk(tree, Parametrics::chunkTag('M', 'T', 'R', 'S'), materials);
    psWrite(folder / name / "tree0000.bin", tree);
    Parametrics::SurfaceRecordWriter w;
    for (uint32_t k = 0; k < squares.size(); ++k) {
        w.beginRecord(uint32_t(Parametrics::SurfaceType::Object), k + 1);
        w.writeMaterial(k);
        w.endRecord();
        w.materialKey = k;
        w.readJson(squares[k]);
        w.endRecord();
    }
    psWrite(folder / name / "leaf" / "0" / "0" / "0.bin", tfDataFile(w.toBlob()));
    return folder;
}

// Two see-through squares of a model with transparency: the red one in
// front, listed first, the blue one behind it. Drawn through a filter graph
// that peels two transparency layers. The test writes the model next to its
// script.
std::filesystem::path psPeelModel()
{
    const float box[6] = {-3, -2, -2, 3, 2, 2};
    const std::filesystem::path folder = psSquaresModel("peel", "peel", box, R"({"materials": [
        {"baseColor": [0.9, 0.1, 0.1], "transparency": 0.5},
        {"baseColor": [0.1, 0.2, 0.9], "transparency": 0.5}]})",
                                                        {psSquare(-2.5, 1.0, 1.0, 1), psSquare(-1.0, 2.5, -1.0, 2)});
    std::ofstream(folder / "peel.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setRenderOption", "composite": 1, "num-depth-peel-passes": 2},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createFilterGraph", "filter-graph": 1, "graph": [
   {"name": "scene", "type": "kterra-composite", "composite": 1, "start": true}, {"type": "clear-composite"},
   {"name": "draw", "type": "render-composite"},
   {"type": "transparency-depth-peeling", "num-depth-peel-passes": 2,
    "input": [{"source": "draw", "color": "RGBA", "depth": "DEPTH"}]},
   {"type": "color-to-default"}]}},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "peel", "transparency": true}]}},
 {"idle": true},
 {"frames": 2},
 {"screenshot": "peel.png", "composite": 1}
])";
    return folder / "peel.json";
}

// Depth peeling blends the squares in depth order whatever order they are
// listed in: where they overlap the red one lies over the blue one, which
// still shows through. (Drawn in list order with depth writes, the blue
// square would be hidden there; blended the wrong way round, blue would
// dominate.) Golden picture: channels within 12, at most 40 pixels beyond.
TEST_F(ParametricsScene, TransparentSurfacesArePeeledInDepthOrder)
{
    const int code = run(psPeelModel().string(), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("peel.png", "peel.golden.png", 12, 40);
    const OrqTesting::Image image = shot("peel.png");
    ASSERT_EQ(image.width, 128);
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };
    const uint8_t *red = image.at(48, 48), *both = image.at(64, 48), *blue = image.at(79, 48);
    EXPECT_EQ(dominant(red), 0) << rgb(red);
    EXPECT_EQ(dominant(blue), 2) << rgb(blue);
    EXPECT_GT(both[0], both[2] + 20) << rgb(both);
    EXPECT_GT(int(both[2]), int(red[2]) + 20) << rgb(both) << " / " << rgb(red);
}

// Three spheres whose standard material rows are one grey but whose
// physically based rows differ: a smooth gold metal, a rough gold metal and
// a blue dielectric. The layer draws them physically based ("shader-type"
// "PBR"), then in standard shading. Returns the script.
std::filesystem::path psShadingModelsModel()
{
    const float box[6] = {-5, -2, -2, 5, 2, 2};
    auto sphere = [](double x, int id) {
        Json::Value s;
        s["sphere"] = 1;
        for (double v : {x, 0.0, 0.0})
            s["center"].append(v);
        s["radius"] = 1.2;
        for (double v : {1.0, 0.0, 0.0})
            s["origin"].append(v);
        for (double v : {0.0, 0.0, 1.0})
            s["pole"].append(v);
        s["renderId"] = id;
        s["id"] = id;
        Json::Value list;
        list.append(s);
        return list;
    };
    const std::filesystem::path folder = psSquaresModel("shading", "shading", box, R"({"materials": [
        {"baseColor": [0.6, 0.6, 0.6], "pbrMaterial": {"color": [1.0, 0.75, 0.3], "metalness": 1, "roughness": 0.15}},
        {"baseColor": [0.6, 0.6, 0.6], "pbrMaterial": {"color": [1.0, 0.75, 0.3], "metalness": 1, "roughness": 0.9}},
        {"baseColor": [0.6, 0.6, 0.6], "pbrMaterial": {"color": [0.1, 0.3, 0.9], "metalness": 0, "roughness": 0.5}}]})",
                                                        {sphere(-3, 1), sphere(0, 2), sphere(3, 3)});
    std::ofstream(folder / "shading.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 160, "height": 120},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "shader-type": "PBR", "lods": [{"distance": 1000, "sub-div": 32, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "shading"}]}},
 {"idle": true},
 {"frames": 2},
 {"screenshot": "pbr.png", "composite": 1},
 {"execute": {"command": "configure", "composite": 1, "layer": 3, "shader-type": "Standard"}},
 {"frames": 2},
 {"screenshot": "standard.png", "composite": 1}
])";
    return folder / "shading.json";
}

// Mean colour of the disc of radius r about (cx, cy); the largest sum of
// the three channels of a pixel in it goes to peak.
std::array<double, 3> psDiscMean(const OrqTesting::Image& image, int cx, int cy, int r, int& peak)
{
    std::array<double, 3> sum = {0, 0, 0};
    int n = 0;
    peak = 0;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                const uint8_t* p = image.at(x, y);
                for (int c = 0; c < 3; ++c)
                    sum[size_t(c)] += p[c];
                peak = std::max(peak, p[0] + p[1] + p[2]);
                ++n;
            }
    for (double& v : sum)
        v /= std::max(n, 1);
    return sum;
}

// Physically based shading takes the base colour and metallic-roughness rows
// of the material table and the composite's image light: the metals are
// gold, the dielectric blue, and the smooth metal's reflection differs from
// the rough one's. In standard shading all three show the same grey. Golden
// pictures: channels within 12, at most 40 pixels beyond.
TEST_F(ParametricsScene, PhysicallyBasedShadingUsesMetallicRoughness)
{
    const int code = run(psShadingModelsModel().string(), "--size 160x120");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("pbr.png", "shading_pbr.golden.png", 12, 40);
    expectGolden("standard.png", "shading_standard.golden.png", 12, 40);
    const OrqTesting::Image pbr = shot("pbr.png"), standard = shot("standard.png");
    ASSERT_EQ(pbr.width, 160);
    ASSERT_EQ(standard.width, 160);
    auto text = [](const std::array<double, 3>& c) {
        return std::to_string(int(c[0])) + " " + std::to_string(int(c[1])) + " " + std::to_string(int(c[2]));
    };
    const int centres[3] = {37, 80, 123};
    std::array<double, 3> p[3], s[3];
    int pPeak[3], sPeak[3];
    for (int k = 0; k < 3; ++k) {
        p[k] = psDiscMean(pbr, centres[k], 60, 12, pPeak[k]);
        s[k] = psDiscMean(standard, centres[k], 60, 12, sPeak[k]);
    }
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Standard shading: the one grey of the standard rows, with the
        // same bright highlight on every sphere.
        EXPECT_LT(std::abs(s[k][0] - s[k][2]), 12) << text(s[k]);
        EXPECT_GT(sPeak[k], 700);
    }
    // Physically based: gold metals, a blue dielectric.
    EXPECT_GT(p[0][0], p[0][2] + 25) << text(p[0]);
    EXPECT_GT(p[1][0], p[1][2] + 25) << text(p[1]);
    EXPECT_GT(p[2][2], p[2][0] + 25) << text(p[2]);
    // The smooth metal reflects the light in a bright spot; the rough one
    // spreads it into a dull sheen.
    EXPECT_GT(pPeak[0], 650);
    EXPECT_LT(pPeak[1], pPeak[0] - 200);
}

// One grey sphere of radius 1.2 about the origin in standard shading, white
// in its specular row, under a sky box of one colour everywhere (kEnvColour),
// seen from (0, 0, 5). Pictures: as configured, with the environment mirrored
// at full intensity and a ratio of refraction indices of 1.5, and with a
// negative intensity. The test writes the model and the sky next to its
// script.
const uint8_t kEnvColour[3] = {40, 200, 120};

std::filesystem::path psMirrorModel()
{
    const float box[6] = {-2, -2, -2, 2, 2, 2};
    Json::Value sphere;
    sphere["sphere"] = 1;
    for (double v : {0.0, 0.0, 0.0})
        sphere["center"].append(v);
    sphere["radius"] = 1.2;
    for (double v : {1.0, 0.0, 0.0})
        sphere["origin"].append(v);
    for (double v : {0.0, 0.0, 1.0})
        sphere["pole"].append(v);
    sphere["renderId"] = 1;
    sphere["id"] = 1;
    Json::Value list;
    list.append(sphere);
    const std::filesystem::path folder = psSquaresModel("mirror", "mirror", box, R"({"materials": [
        {"baseColor": [0.6, 0.6, 0.6], "basicMaterial": {"specularColor": [1, 1, 1]}}]})",
                                                        {list});
    std::vector<uint8_t> face(8 * 8 * 3);
    for (size_t i = 0; i < face.size(); ++i)
        face[i] = kEnvColour[i % 3];
    std::vector<uint8_t> png;
    EXPECT_TRUE(Tarv::Bitmap::writePNG(face.data(), 8, 8, 3, png));
    for (const char* side : {"xp", "xn", "yp", "yn", "zp", "zn"})
        psWrite(folder / "sky" / (std::string("face_") + side), png);
    std::ofstream(folder / "mirror.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 160, "height": 120},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 5], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "SkyBox", "layer": 4,
   "execute": {"command": "configure", "skyboxes": [{"url": "sky/face_"}]}}},
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "shader-type": "Standard", "lods": [{"distance": 1000, "sub-div": 32, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "mirror"}]}},
 {"idle": true},
 {"frames": 2},
 {"screenshot": "plain.png", "composite": 1},
 {"execute": {"command": "setLightParams", "composite": 1, "layer": 3, "reflection-mapping-intensity": 1,
   "reflection-mapping-fresnel": 1.5}},
 {"frames": 2},
 {"screenshot": "mirror.png", "composite": 1},
 {"execute": {"command": "setLightParams", "composite": 1, "layer": 3, "reflection-mapping-intensity": -2}},
 {"frames": 2},
 {"screenshot": "negative.png", "composite": 1}
])";
    return folder / "mirror.json";
}

// Standard shading mirrors the composite's environment map, weighted by
// Schlick's Fresnel term: with a ratio r of refraction indices the surface
// reflects F0 = ((1 - r) / (1 + r))^2 of it head-on and more towards grazing
// angles, F0 + (1 - F0)(1 - n.v)^5, times the intensity. Each probed pixel of
// the mirrored picture is predicted from the same pixel without the
// reflection (mixed in linear light, the picture being gamma-encoded) and
// n.v of the analytic sphere along that pixel's ray: within 6 per channel.
// Intensity 0 (and a negative one, read as 0) gives the picture without it.
// Golden picture: channels within 12, at most 40 pixels beyond.
TEST_F(ParametricsScene, StandardShadingMirrorsTheEnvironmentByFresnel)
{
    const int code = run(psMirrorModel().string(), "--size 160x120");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("mirror.png", "shading_mirror.golden.png", 12, 40);
    const OrqTesting::Image plain = shot("plain.png"), mirror = shot("mirror.png"), negative = shot("negative.png");
    ASSERT_EQ(plain.width, 160);
    ASSERT_EQ(mirror.width, 160);
    ASSERT_EQ(negative.width, 160);
    // The sky box shows the environment's colour behind the sphere.
    EXPECT_TRUE(nearColour(plain.at(5, 5), kEnvColour[0], kEnvColour[1], kEnvColour[2], 3));

    // n.v where the ray through the centre of pixel (x, y) meets the sphere.
    auto facing = [](int x, int y) {
        const double t = std::tan(22.5 * 3.14159265358979 / 180.0);
        double d[3] = {((x + 0.5) / 160 * 2 - 1) * t * 160.0 / 120.0, (1 - (y + 0.5) / 120 * 2) * t, -1};
        const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double& c : d)
            c /= l;
        const double b = 5 * d[2], disc = b * b - (25 - 1.44);
        if (disc <= 0)
            return -1.0;
        const double s = -b - std::sqrt(disc);
        const double hit[3] = {s * d[0], s * d[1], 5 + s * d[2]};
        return -(hit[0] * d[0] + hit[1] * d[1] + hit[2] * d[2]) / 1.2;
    };
    const double f0 = (0.5 / 2.5) * (0.5 / 2.5);
    auto predicted = [&](const uint8_t* before, double nv, int c) {
        const double w = std::clamp(f0 + (1 - f0) * std::pow(1 - nv, 5.0), 0.0, 1.0);
        const double mixed = (1 - w) * std::pow(before[c] / 255.0, 2.2) + w * std::pow(kEnvColour[c] / 255.0, 2.2);
        return 255 * std::pow(mixed, 1 / 2.2);
    };
    // The centre, and left of it along the middle row the pixel nearest to
    // n.v = 0.4, some pixels inside the outline (nearer to it the tessellated
    // sphere's normals part from the analytic ones faster than the Fresnel
    // term can be predicted).
    int grazing = 80;
    for (int x = 80; x > 40; --x)
        if (std::abs(facing(x, 60) - 0.4) < std::abs(facing(grazing, 60) - 0.4))
            grazing = x;
    ASSERT_NEAR(facing(grazing, 60), 0.4, 0.05);
    for (int x : {80, grazing}) {
        SCOPED_TRACE(x);
        const uint8_t *before = plain.at(x, 60), *after = mirror.at(x, 60);
        const double nv = facing(x, 60);
        for (int c = 0; c < 3; ++c) {
            ASSERT_LT(before[c], 250) << "a saturated pixel cannot be predicted";
            EXPECT_NEAR(after[c], predicted(before, nv, c), 6) << "channel " << c << " n.v " << nv;
        }
    }
    // The grazing pixel takes far more of the environment's green than the
    // centre.
    EXPECT_GT(mirror.at(grazing, 60)[1] - plain.at(grazing, 60)[1], 4 * (mirror.at(80, 60)[1] - plain.at(80, 60)[1]));

    int differing = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            differing += !nearColour(negative.at(x, y), plain.at(x, y)[0], plain.at(x, y)[1], plain.at(x, y)[2], 1);
    EXPECT_EQ(differing, 0) << "a negative intensity mirrors nothing";
}

} // namespace

namespace {

// A grey square facing the camera, see-through (opacity 0.7) unless told,
// with an opaque plate above and in front of it, out of view, between it and
// the sun; drawn with shadow maps and the given number of peel layers,
// through the composite's own chain unless the extra steps (a filter graph,
// lights) say otherwise. The test writes the model next to its script.
std::filesystem::path psShadowedSquareModel(const std::string& name, const std::string& extraSteps, int peelLayers,
                                            bool seeThrough)
{
    const float box[6] = {-3, -2, -1, 3, 2, 1};
    const std::filesystem::path folder =
        psSquaresModel("lit_peel", "lit", box,
                       seeThrough ? R"({"materials": [{"baseColor": [0.8, 0.8, 0.8], "transparency": 0.3}]})"
                                  : R"({"materials": [{"baseColor": [0.8, 0.8, 0.8]}]})",
                       {psSquare(-2.5, 2.5, 0.0, 1)});
    // The sun shines along (0, -1, -1): the plate at z = 6, y 5 to 12, x -1
    // to 3 shades the square's part right of x = -1 and above y = -1.
    std::ofstream(folder / (name + ".json")) << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100},
   {"command": "createLayer", "composite": 1, "type": "TestMesh", "layer": 8, "execute": {"command": "configure",
    "vertices": [-1, 5, 6, 3, 5, 6, 3, 12, 6, -1, 5, 6, 3, 12, 6, -1, 12, 6],
    "colors": [0.3, 0.3, 0.3, 1, 0.3, 0.3, 0.3, 1]}}]},
 {"execute": {"command": "setRenderOption", "composite": 1, "num-depth-peel-passes": )" << peelLayers << R"(, "shadow-mapping": true,
   "shadow-mapping-shadows": true, "shadow-mapping-size": 40, "shadow-mapping-direction": [0, 0.7071, 0.7071, 0]}},)"
                                                 << (extraSteps.empty() ? "" : "\n " + extraSteps + ",") << R"(
 {"execute": {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
   {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16, "min-area": 0}]},
   {"command": "add", "kdop-url-base": "lit", "transparency": true}]}},
 {"idle": true},
 {"frames": 2},
 {"screenshot": ")" << name << R"(.png", "composite": 1}
])";
    return folder / (name + ".json");
}

// A graph that shades the scene and peels its see-through surfaces; the
// peeling node takes the given inputs besides the opaque image.
std::string psPeelGraph(const std::string& peelInputs)
{
    return R"({"execute": {"command": "createFilterGraph", "filter-graph": 1, "graph": [
   {"name": "scene", "type": "kterra-composite", "composite": 1, "start": true},
   {"type": "screenspace-shadow-map", "shadow-mapping-size": 40, "shadow-mapping-direction": [0, 0.7071, 0.7071, 0]},
   {"type": "clear-composite"}, {"name": "draw", "type": "render-composite"},
   {"type": "transparency-depth-peeling", "num-depth-peel-passes": 2, "shadow-mapping-shadows": true,
    "input": [{"source": "draw", "color": "RGBA", "depth": "DEPTH"})" +
           peelInputs + R"(]},
   {"type": "color-to-default"}]}})";
}

// With shadow maps and lit peel layers the see-through square takes the
// plate's shadow: its shaded part is clearly darker than its sunlit part.
// (Without the layer's normals and depth in the lighting step, or without
// the mask read back when the layer is drawn, both parts match.) The
// composite's own chain lights the layers when shadow mapping and its
// shadows are on; a graph's peeling node only when it is also handed the
// composite's shadow-mapping switch. A point light of a light cloud in front
// of the shaded part lights the layer around it. Golden pictures: channels
// within 12, at most 40 pixels beyond.
TEST_F(ParametricsScene, PeeledSurfacesTakeShadowsWhenTheirLayersAreLit)
{
    struct Case {
        const char* name;
        std::string extraSteps;
        const char* golden;  // none where the surface is not shaded
        bool pointLight;
        int peelLayers = 2;
        bool seeThrough = true;
    } cases[] = {
        {"lit_peel", "", "lit_peel.golden.png", false},
        {"lit_peel_graph",
         psPeelGraph(R"(, {"source": "scene", "values": ["filter-stack-simulation-shadow-mapping"]})"),
         "lit_peel.golden.png", false},
        // "shadow-mapping-shadows" alone does not light the peel layers.
        {"unlit_peel_graph", psPeelGraph(""), nullptr, false},
        {"point_lit_peel", R"({"execute": [
  {"command": "setRenderOption", "composite": 1, "light-cloud": true, "light-cloud-fog": 0.0},
  {"command": "createLayer", "composite": 1, "type": "Light", "layer": 9, "execute": {"command": "addPointlightCloud", "id": 1}},
  {"command": "addPointlight", "composite": 1, "layer": 9, "lightcloudId": 1, "localPosition": [1.5, 0.7, 0.8],
   "range": 2, "color": [1, 0.6, 0.2, 1], "specularColor": [0, 0, 0, 0]}]})",
         "point_lit_peel.golden.png", true},
        // Without peeling the square takes the mask in its own colour pass,
        // opaque or blended.
        {"shadowed_square", "", "shadowed_square.golden.png", false, 0, false},
        {"shadowed_see_through", "", "shadowed_see_through.golden.png", false, 0, true},
    };
    auto rgb = [](const uint8_t* p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code =
            run(psShadowedSquareModel(c.name, c.extraSteps, c.peelLayers, c.seeThrough).string(), "--size 128x96");
        if (skipped)
            GTEST_SKIP() << "no OpenGL for kterra-run";
        ASSERT_EQ(code, 0) << errors();
        const std::string picture = std::string(c.name) + ".png";
        if (c.golden)
            expectGolden(picture, c.golden, 12, 40);
        const OrqTesting::Image image = shot(picture);
        ASSERT_EQ(image.width, 128);
        // The square spans x 43..85 and y 36..60 of the picture (y down); the
        // shade covers it right of x 56 and above y 56; the point light
        // stands in front of (77, 42) and reaches about 17 pixels.
        const uint8_t *sunlit = image.at(48, 45), *shaded = image.at(59, 38), *lowerRight = image.at(76, 58),
                      *nearLight = image.at(77, 42), *background = image.at(20, 20);
        if (c.golden) {
            EXPECT_GT(int(sunlit[0]), int(shaded[0]) + 30) << rgb(sunlit) << " / " << rgb(shaded);
            EXPECT_GT(int(sunlit[1]), int(shaded[1]) + 30) << rgb(sunlit) << " / " << rgb(shaded);
        } else {
            EXPECT_NEAR(int(shaded[0]), int(sunlit[0]), 6) << rgb(shaded) << " / " << rgb(sunlit);
            EXPECT_GT(int(sunlit[0]), int(background[0]) + 60) << rgb(sunlit) << " / " << rgb(background);
        }
        if (c.pointLight) {
            // Orange light on the shaded surface.
            EXPECT_GT(int(nearLight[0]), int(shaded[0]) + 40) << rgb(nearLight) << " / " << rgb(shaded);
            EXPECT_GT(int(nearLight[0]), int(nearLight[2]) + 30) << rgb(nearLight);
        } else if (c.golden) {
            EXPECT_NEAR(int(nearLight[0]), int(shaded[0]), 6) << rgb(nearLight) << " / " << rgb(shaded);
        }
        // Below the shade the right-hand part is sunlit like the left one, and
        // the shaded part still shows the surface's ambient light.
        EXPECT_NEAR(int(lowerRight[0]), int(sunlit[0]), 6) << rgb(lowerRight) << " / " << rgb(sunlit);
        EXPECT_GT(int(shaded[0]), int(background[0]) + 5) << rgb(shaded) << " / " << rgb(background);
        // The surface took the mask in its own pass; shaded once more by the
        // composition it would sink below the background.
        if (c.peelLayers == 0)
            EXPECT_GT(int(shaded[0]), int(background[0]) + 10) << rgb(shaded) << " / " << rgb(background);
    }
}

} // namespace

namespace {

// One sphere (object 1) that is highlighted, then selected, with colours
// that pulse or stand still; each "idle" step shows whether the composite
// keeps asking for frames.
std::filesystem::path psPulseScript()
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("pulse");
    const float box[6] = {-1.5f, -1.5f, -1.5f, 1.5f, 1.5f, 1.5f};
    Json::Value sphere;
    std::istringstream(R"([{"sphere": 1, "center": [0, 0, 0], "radius": 1.5, "origin": [1, 0, 0], "pole": [0, 0, 1],
        "renderId": 1, "id": 1}])") >> sphere;
    tfJsonModel(folder / "sphere", box, sphere);
    std::ofstream(folder / "pulse.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100},
   {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
    {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16}]},
    {"command": "add", "kdop-url-base": "sphere"},
    {"command": "setSelectionColor", "selection-colorA": [1, 0, 0, -1], "selection-colorB": [1, 0, 0, -1]},
    {"command": "setHighlightColor", "highlight-colorA": [0, 1, 0, -1], "highlight-colorB": [0, 0.2, 0, -1],
     "highlight-pulse-rate": 1.5}]}]},
 {"idle": true},
 {"execute": {"command": "addToHighlight", "composite": 1, "layer": 3, "ids": [1]}},
 {"idle": true, "max-frames": 20},
 {"execute": {"command": "setHighlightColor", "composite": 1, "layer": 3, "highlight-colorB": [0, 1, 0, -1]}},
 {"idle": true, "max-frames": 20},
 {"execute": [{"command": "clearHighlight", "composite": 1, "layer": 3},
   {"command": "addToSelection", "composite": 1, "layer": 3, "ids": [1]}]},
 {"idle": true, "max-frames": 20},
 {"execute": {"command": "setSelectionColor", "composite": 1, "layer": 3, "selection-colorB": [0.2, 0, 0, -1]}},
 {"idle": true, "max-frames": 20}
])";
    return folder / "pulse.json";
}

// Highlighted objects pulse like selected ones: while either kind's colours
// differ (and its rate is above 0) and such an object is drawn, the layer
// keeps asking for frames; with steady colours the composite settles.
TEST_F(ParametricsScene, HighlightAndSelectionPulsesKeepDrawing)
{
    const int code = run(psPulseScript().string());
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    for (const Json::Value& line : replies())
        EXPECT_TRUE(line["result"].asBool()) << line.toStyledString();
    const std::vector<Json::Value> idle = idles();
    ASSERT_EQ(idle.size(), 5u);
    const struct {
        const char* state;
        bool settled;
    } expected[] = {{"nothing marked", true},
                    {"highlighted, highlight colours pulse", false},
                    {"highlighted, steady colours", true},
                    {"selected, steady colours", true},
                    {"selected, selection colours pulse", false}};
    for (size_t i = 0; i < idle.size(); ++i)
        EXPECT_EQ(idle[i]["settled"].asBool(), expected[i].settled) << expected[i].state << ": "
                                                                    << idle[i].toStyledString();
}

} // namespace
