// The Parametrics layer driven through the engine: one surface of every kind
// from its JSON description, with run-time materials, picks and display
// state.
#include <json/value.h>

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
// mesh, instanced template and free curve, each in its place with its
// assigned material. Golden pictures: channels within 12, at most 40 pixels
// beyond (edges of curved surfaces rasterise slightly differently).
TEST_F(ParametricsScene, EverySurfaceKindWithMaterials)
{
    const int code = run("surfaces.json", "--size 128x96");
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
    // Its box, and a description of the wrong kind refused without losing the model.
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
// of it is clipped) and the cell's cube maps are drawn by the impostor;
// hiding the layer lifts the clipping. Golden pictures: channels within 12,
// at most 40 pixels beyond.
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
    // sampled with y and z swapped), whose colour is (200, 200, 40); the
    // model, outside the clipping cube, is not drawn.
    EXPECT_EQ(impostorPixels, 128 * 96);
    int faceColour = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            faceColour += nearColour(impostor.at(x, y), 200, 200, 40, 12);
    EXPECT_GT(faceColour, 128 * 96 * 9 / 10);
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
// in the composite's colours (set constant here, so the pulse is still):
// the selected sphere red, the highlighted one green, the sphere that is
// both in the mean of the two and the selected free curve red; the sphere
// of a see-through material lets the blue plane behind it show. A colour
// command with values of the wrong kind changes nothing. Cleared, they take
// their own material again. Golden pictures: channels within 12,
// at most 40 pixels beyond.
TEST_F(ParametricsScene, SelectionHighlightAndTransparency)
{
    const int code = run("selection.json", "--size 128x96");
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
    const uint8_t* backdrop = shown.at(64, 2);
    const uint8_t *selected = shown.at(31, 40), *highlighted = shown.at(64, 40), *both = shown.at(47, 71);
    EXPECT_EQ(dominant(selected), 0) << rgb(selected);
    EXPECT_EQ(dominant(highlighted), 1) << rgb(highlighted);
    EXPECT_TRUE(both[0] > both[2] + 40 && both[1] > both[2] + 40) << rgb(both);
    // The selected curve: red pixels between its zigzag's ends.
    int curveRed = 0;
    for (int y = 62; y < 82; ++y)
        for (int x = 72; x < 106; ++x)
            curveRed += dominant(shown.at(x, y)) == 0;
    EXPECT_GT(curveRed, 8);
    // The see-through sphere over the blue plane: bluer than the plane-less
    // sphere would be, yet not the plane itself.
    const uint8_t *glass = shown.at(97, 40), *plane = shown.at(106, 29);
    EXPECT_EQ(dominant(plane), 2) << rgb(plane);
    EXPECT_GT(int(glass[2]), int(glass[0]) + 15) << rgb(glass);
    EXPECT_FALSE(nearColour(glass, plane[0], plane[1], plane[2], 10)) << rgb(glass);
    EXPECT_FALSE(nearColour(glass, backdrop[0], backdrop[1], backdrop[2], 10)) << rgb(glass);

    // Cleared: both spheres in the model's own grey.
    for (const uint8_t* p : {cleared.at(31, 40), cleared.at(64, 40)}) {
        EXPECT_LT(std::abs(p[0] - p[1]), 20) << rgb(p);
        EXPECT_LT(std::abs(p[0] - p[2]), 25) << rgb(p);
        EXPECT_GT(p[0], 60) << rgb(p);
    }

    // The selected sphere answers a pick with its id.
    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 1u);
    const Json::Value& hit = picks[0]["event"]["hit-records"];
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0]["layer-id"].asInt(), 3);
    EXPECT_EQ(hit[0]["hits"][0]["id"].asInt(), 1);
}

} // namespace
