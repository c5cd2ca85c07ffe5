// Commands of the Parametrics layer on the streamed model (scenes/model),
// through the engine as a host sends them: the display-state commands with
// their answers and what they do to the picture, material removal, the
// placement on a geographic position under a geocentric layer projection,
// tessellation switches that take effect when the leaves load again, a
// record larger than a mesh part, the layer's light parameters, and surface
// descriptions handed to a layer, which it reads and puts aside.
#include <json/value.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Parametrics/TreeFileTestSupport.h"
#include "Scene/SceneTest.h"

namespace {

using ParametricsCommandsScene = OrqTesting::SceneTest;

// Dominant channel of a pixel: 0 red, 1 green, 2 blue, -1 none clearly.
int pcDominant(const uint8_t* p)
{
    for (int c = 0; c < 3; ++c)
        if (p[c] > 60 && p[c] > p[(c + 1) % 3] + 30 && p[c] > p[(c + 2) % 3] + 30)
            return c;
    return -1;
}

bool pcNear(const uint8_t* p, const uint8_t* q, int tolerance)
{
    return std::abs(p[0] - q[0]) <= tolerance && std::abs(p[1] - q[1]) <= tolerance &&
           std::abs(p[2] - q[2]) <= tolerance;
}

// The model's own light grey: bright, no channel standing out.
bool pcGrey(const uint8_t* p)
{
    return p[0] > 60 && std::abs(p[0] - p[1]) < 20 && std::abs(p[0] - p[2]) < 25;
}

// The first object of a reply, however deep in arrays; null when none.
Json::Value pcFirstObject(const Json::Value& v)
{
    if (v.isObject())
        return v;
    if (v.isArray())
        for (const Json::Value& e : v) {
            Json::Value found = pcFirstObject(e);
            if (!found.isNull())
                return found;
        }
    return Json::Value();
}

// The ids of a reply that answers a bare array (possibly wrapped).
std::vector<uint64_t> pcIds(const Json::Value& v)
{
    std::vector<uint64_t> ids;
    if (v.isArray())
        for (const Json::Value& e : v) {
            if (e.isArray()) {
                std::vector<uint64_t> inner = pcIds(e);
                ids.insert(ids.end(), inner.begin(), inner.end());
            } else if (e.isIntegral()) {
                ids.push_back(e.asUInt64());
            }
        }
    return ids;
}

TEST_F(ParametricsCommandsScene, DisplayStatePlacementAndTessellationCommands)
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("commands");
    const float box[6] = {-1, 2.6f, -1, 1, 4.6f, 1};
    Json::Value sphere;
    std::istringstream(R"([{"sphere": 1, "center": [0, 3.6, 0], "radius": 1, "origin": [1, 0, 0], "pole": [0, 0, 1],
        "renderId": 1, "id": 1}])") >> sphere;
    tfJsonModel(folder / "chunked", box, sphere);
    const int code = run(tfScriptBeside(scenes, "layer_commands.json", folder), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    std::map<int, Json::Value> step = repliesByStep();
    auto result = [&](int index) { return step.at(index)["result"].asBool(); };
    auto reply = [&](int index) { return step.at(index)["reply"]; };

    // Objects of the model: sphere 1 (assigned red), torus 2, pipe 3, sphere 4.
    const OrqTesting::Image start = shot("start.png"), hidden = shot("hidden.png"), marked = shot("marked.png"),
                            again = shot("retessellated.png");
    ASSERT_EQ(start.width, 128);
    const uint8_t* backdrop = start.at(64, 2);
    EXPECT_EQ(pcDominant(start.at(27, 36)), 0);
    EXPECT_TRUE(pcGrey(start.at(52, 34)));
    EXPECT_TRUE(pcGrey(start.at(101, 40)));

    // Hide 1 and 4, show 4 again: only 1 stays hidden, and the answer names
    // it under "hidden-object-ids". Showing without ids is refused.
    EXPECT_TRUE(result(5));
    EXPECT_EQ(pcIds(pcFirstObject(reply(6))["hidden-object-ids"]), (std::vector<uint64_t>{1, 4}))
        << reply(6).toStyledString();
    EXPECT_TRUE(result(7));
    EXPECT_FALSE(result(8));
    EXPECT_EQ(pcIds(pcFirstObject(reply(9))["hidden-object-ids"]), (std::vector<uint64_t>{1}))
        << reply(9).toStyledString();
    EXPECT_TRUE(pcNear(hidden.at(27, 36), backdrop, 10));
    EXPECT_TRUE(pcGrey(hidden.at(101, 40)));

    // Material removal needs ids; with them object 1 takes its own colour.
    EXPECT_TRUE(result(12));
    EXPECT_FALSE(result(13));
    EXPECT_NE(reply(13).toStyledString().find("non-zero list of object ids"), std::string::npos)
        << reply(13).toStyledString();
    EXPECT_TRUE(result(14));

    // Highlight and selection sets answer bare arrays; an empty set answers
    // nothing, and removing from it reports false.
    EXPECT_TRUE(pcIds(reply(16)).empty()) << reply(16).toStyledString();
    EXPECT_FALSE(result(17));
    EXPECT_TRUE(result(18));
    EXPECT_TRUE(result(19));
    EXPECT_EQ(pcIds(reply(20)), (std::vector<uint64_t>{2})) << reply(20).toStyledString();
    EXPECT_FALSE(pcFirstObject(reply(20)).isObject()) << reply(20).toStyledString();
    EXPECT_FALSE(result(21));
    EXPECT_TRUE(result(22));
    EXPECT_EQ(pcIds(reply(23)), (std::vector<uint64_t>{3})) << reply(23).toStyledString();
    const Json::Value base = pcFirstObject(reply(24));
    EXPECT_FALSE(base["override-enable"].asBool()) << reply(24).toStyledString();
    EXPECT_EQ(base["override-transparency"].asDouble(), -1.0);
    // Sphere 1 grey again, the highlighted torus green, the selected pipe red.
    EXPECT_TRUE(pcGrey(marked.at(27, 36)));
    EXPECT_EQ(pcDominant(marked.at(52, 34)), 1);
    EXPECT_EQ(pcDominant(marked.at(76, 40)), 0);
    EXPECT_TRUE(pcGrey(marked.at(101, 40)));

    // Longitude 90, latitude 0, height 10 under the geocentric layer: the
    // frame east (-1, 0, 0), north (0, 0, 1), up (0, 1, 0) at (0, R + 10, 0);
    // the layer without a projection composes the identity.
    constexpr double kR = 6378137.0;
    const Json::Value frame = pcFirstObject(reply(27))["matrix"];
    ASSERT_EQ(frame.size(), 16u) << reply(27).toStyledString();
    const double expected[16] = {-1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, kR + 10, 0, 1};
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        EXPECT_NEAR(frame[i].asDouble(), expected[i], i == 13 ? 1e-3 : 1e-9) << i;
    const Json::Value plain = pcFirstObject(reply(28))["matrix"];
    ASSERT_EQ(plain.size(), 16u);
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        EXPECT_NEAR(plain[i].asDouble(), i % 5 == 0 ? 1 : 0, 1e-12) << i;

    // "add" with one position under that projection stands the model on the
    // same frame: its box (model x -5.5 .. 5.5, heights -0.1 .. 2.1 along
    // north) lies at the earth's surface, x mirrored by east = -x.
    const Json::Value placed = pcFirstObject(reply(29));
    ASSERT_TRUE(placed["complete"].asBool()) << reply(29).toStyledString();
    EXPECT_NEAR(placed["min"][0].asDouble(), -5.5, 0.01);
    EXPECT_NEAR(placed["min"][1].asDouble() - kR, 0, 5) << placed.toStyledString();
    EXPECT_NEAR(placed["min"][2].asDouble(), -0.1, 0.01);
    EXPECT_NEAR(placed["max"][2].asDouble(), 2.1, 0.01);
    // "setMatrix" with one number changes only entry 0 (east's x: -1 -> 2):
    // the model stays on the frame, stretched and unmirrored in x.
    const Json::Value stretched = pcFirstObject(reply(31));
    EXPECT_NEAR(stretched["min"][0].asDouble(), -11, 0.01) << stretched.toStyledString();
    EXPECT_NEAR(stretched["max"][0].asDouble(), 11, 0.01);
    EXPECT_NEAR(stretched["min"][1].asDouble() - kR, 0, 5);

    EXPECT_FALSE(result(32));  // "remove" never removes, and says so
    EXPECT_NE(reply(32).toStyledString().find("command remove removes nothing: the layer holds one model"),
              std::string::npos)
        << reply(32).toStyledString();
    EXPECT_FALSE(result(33));  // {"pipe": 1} is no bool
    EXPECT_TRUE(result(34));
    // Two content resets: freeze, then reload every leaf; the torus is no
    // longer tessellated, the spheres are.
    EXPECT_TRUE(result(35));
    EXPECT_TRUE(result(36));
    EXPECT_TRUE(pcNear(again.at(52, 34), backdrop, 10));
    EXPECT_TRUE(pcGrey(again.at(27, 36)));

    // A layer without a model: an incomplete box from the largest float down.
    EXPECT_FALSE(result(40));
    const Json::Value empty = pcFirstObject(reply(40));
    EXPECT_FALSE(empty["complete"].asBool()) << reply(40).toStyledString();
    ASSERT_EQ(empty["min"].size(), 3u);
    EXPECT_EQ(empty["min"][0].asDouble(), 3.4028234663852886e38);
    EXPECT_EQ(empty["max"][2].asDouble(), -3.4028234663852886e38);

    // A sphere of more vertices than one mesh part addresses is drawn in
    // chunks, whole: its top, middle and bottom.
    EXPECT_TRUE(result(41));
    const OrqTesting::Image chunked = shot("chunked.png");
    ASSERT_EQ(chunked.width, 128);
    for (int y : {12, 18, 24})
        EXPECT_TRUE(pcGrey(chunked.at(64, y))) << y;

    // "add" with a cull mode that is no string fails; a matrix of eight
    // numbers is no transform, and the model keeps its own place.
    EXPECT_FALSE(result(45));
    EXPECT_NE(reply(45).toStyledString().find("cull-mode"), std::string::npos) << reply(45).toStyledString();
    EXPECT_TRUE(result(46));
    const std::string text = log();
    EXPECT_NE(text.find("ParametricLayer: Unknown transform"), std::string::npos) << text;
    const Json::Value own = pcFirstObject(reply(49));
    ASSERT_TRUE(own["complete"].asBool()) << reply(49).toStyledString();
    EXPECT_NEAR(own["min"][0].asDouble(), -5.5, 1e-6);
    EXPECT_NEAR(own["min"][1].asDouble(), -0.1, 1e-6);
    EXPECT_NEAR(own["max"][1].asDouble(), 2.1, 1e-6);
    // Surface descriptions for a layer without a model are refused before
    // they are read.
    EXPECT_FALSE(result(47));
    EXPECT_NE(reply(47).toStyledString().find("ParametricsLayer empty"), std::string::npos)
        << reply(47).toStyledString();
    EXPECT_EQ(text.find("Don't know this g-type"), std::string::npos) << text;

    // The lights of "setLightParams" (deprecated when "update-delta" is
    // given) go to the composite: with all four off the sphere darkens.
    EXPECT_TRUE(result(50));
    EXPECT_NE(text.find("'setLightParams' is deprecated"), std::string::npos);
    const OrqTesting::Image dark = shot("dark.png");
    ASSERT_EQ(dark.width, 128);
    auto brightness = [](const uint8_t* p) { return p[0] + p[1] + p[2]; };
    EXPECT_LT(3 * brightness(dark.at(101, 40)), brightness(chunked.at(101, 40)));

    // "gpu-scale-memory-min"/"-max" far below what the leaves take: the
    // dynamic level-of-detail scale falls a tenth of the way to 0 a frame.
    EXPECT_TRUE(result(53));
    const Json::Value factors = pcFirstObject(reply(55));
    ASSERT_TRUE(factors.isMember("dynamic-lod-scale")) << reply(55).toStyledString();
    EXPECT_LT(factors["dynamic-lod-scale"].asDouble(), 0.95);
    EXPECT_GT(factors["dynamic-lod-scale"].asDouble(), 0.2);
    EXPECT_EQ(factors["static-lod-scale"].asDouble(), 1.0);

    // The model was loaded without its transparency switch: the base
    // transparency override is refused. Removing all assignments empties the
    // table, as removing object 1's did before.
    EXPECT_FALSE(result(56));
    EXPECT_NE(text.find("The override base transparency command will have no effect"), std::string::npos);
    EXPECT_TRUE(result(57));
    EXPECT_TRUE(result(58));
    EXPECT_EQ(pcFirstObject(reply(59))["assigned-objects"].size(), 0u) << reply(59).toStyledString();
    EXPECT_EQ(pcFirstObject(reply(15))["assigned-objects"].size(), 0u) << reply(15).toStyledString();
}

// A model of one sphere (object 1) on the left, a layer without a model, and
// the surface descriptions a host hands to both layers: a large sphere that would cover the middle of
// the picture, a plane, and an element of a kind the reader does not know.
std::filesystem::path pcBatchDataScript()
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("batch_data");
    const float box[6] = {-5, -1, -1, -3, 1, 1};
    Json::Value sphere;
    std::istringstream(R"([{"sphere": 1, "center": [-4, 0, 0], "radius": 1, "origin": [1, 0, 0], "pole": [0, 0, 1],
        "renderId": 1, "id": 1}])") >> sphere;
    tfJsonModel(folder / "sphere", box, sphere);
    const std::string layer = R"("composite": 1, "layer": 3)";
    const std::string descriptions = R"([
     {"sphere": 1, "center": [1, 0, 0], "radius": 2.5, "origin": [1, 0, 0], "pole": [0, 0, 1], "renderId": 2, "id": 2},
     {"plane": 1, "normal": [0, 0, 1], "uvec": [1, 0, 0], "renderId": 3, "id": 3, "boundaries": [{"boundary":
      {"complex": [{"linestring": 1, "points": [[2, -3, 0], [5, -3, 0], [5, 3, 0], [2, 3, 0], [2, -3, 0]]}]}}]}])";
    std::ofstream(folder / "batch_data.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 128, "height": 96},
   {"command": "configure", "composite": 1, "clear-r": 0.1, "clear-g": 0.1, "clear-b": 0.15, "clear-a": 1},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 14], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100},
   {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
    {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16}]},
    {"command": "add", "kdop-url-base": "sphere"}]},
   {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 4}]},
 {"idle": true},
 {"screenshot": "before.png", "composite": 1},
 {"execute": {"command": "setDynamicBatchData", )" + layer + R"(, "g-types": )" + descriptions + R"(}},
 {"execute": {"command": "setDynamicBatchData", )" + layer + R"(, "g-types": [{"teapot": 1}, {"teacup": 2}]}},
 {"execute": {"command": "setDynamicBatchData", )" + layer + R"(, "g-types": {"sphere": 1}}},
 {"execute": {"command": "setDynamicBatchData", )" + layer + R"(}},
 {"frames": 3},
 {"idle": true},
 {"screenshot": "after.png", "composite": 1},
 {"execute": {"command": "setDynamicBatchData", "composite": 1, "layer": 4, "g-types": )" + descriptions + R"(}}
])";
    return folder / "batch_data.json";
}

// Descriptions handed to a layer with a model are read (an unknown kind is
// skipped with a message) and put aside: true, and the picture stays as it
// was to the pixel. A layer without a model refuses them.
TEST_F(ParametricsCommandsScene, SurfaceDescriptionsAreReadAndChangeNothingVisible)
{
    const int code = run(pcBatchDataScript().string(), "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    std::map<int, Json::Value> step = repliesByStep();
    ASSERT_EQ(step.size(), 6u);

    const OrqTesting::Image before = shot("before.png"), after = shot("after.png");
    ASSERT_EQ(before.width, 128);
    EXPECT_TRUE(pcGrey(before.at(24, 48))) << "the model's sphere is drawn";
    const OrqTesting::ImageDifference difference = OrqTesting::compareImages(after, before, 0);
    EXPECT_TRUE(difference.sameShape);
    EXPECT_EQ(difference.pixelsBeyond, 0) << "largest difference " << difference.largest;

    for (int index : {3, 4, 5, 6}) {
        EXPECT_TRUE(step.at(index)["result"].asBool()) << step.at(index).toStyledString();
        EXPECT_FALSE(pcFirstObject(step.at(index)["reply"]).isMember("error")) << step.at(index).toStyledString();
    }
    // One message for each element of an unknown kind, and none for the
    // known kinds.
    const std::string text = log();
    const std::string skipping = "Don't know this g-type. Skipping";
    size_t count = 0;
    for (size_t at = text.find(skipping); at != std::string::npos; at = text.find(skipping, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << text;

    EXPECT_FALSE(step.at(10)["result"].asBool()) << step.at(10).toStyledString();
    EXPECT_NE(step.at(10).toStyledString().find("ParametricsLayer empty"), std::string::npos)
        << step.at(10).toStyledString();
}

} // namespace

namespace {

// A "sub-div" beyond what the tessellators can do in reasonable time and
// memory is refused by "configure" at once with the reason in the reply, and
// the table stays: the leaves loaded before are not loaded again (the picture
// stays to the pixel) and the composite can be destroyed. The run is killed
// should the subdivision reach the loader threads.
TEST_F(ParametricsCommandsScene, SubdivisionsBeyondTheBoundAreRefusedAtOnce)
{
    using namespace ParametricsTest;
    const std::filesystem::path folder = tfModelFolder("subdivision_bound");
    const float box[6] = {-1, -1, -1, 1, 1, 1};
    Json::Value sphere;
    std::istringstream(R"([{"sphere": 1, "center": [0, 0, 0], "radius": 1, "origin": [1, 0, 0], "pole": [0, 0, 1],
        "renderId": 1, "id": 1}])") >> sphere;
    tfJsonModel(folder / "sphere", box, sphere);
    const std::string layer = R"("composite": 1, "layer": 3)";
    auto configure = [&](const std::string& subdivision) {
        return R"({"execute": {"command": "configure", )" + layer + R"(, "lods": [{"distance": 1000, "sub-div": )" +
               subdivision + "}]}}";
    };
    std::ofstream(folder / "subdivision.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
   {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
   {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 6], "target": [0, 0, 0], "up": [0, 1, 0]},
   {"command": "setCameraPerspective", "composite": 1, "fov": 45, "near": 0.5, "far": 100},
   {"command": "createLayer", "composite": 1, "type": "Parametrics", "layer": 3, "execute": [
    {"command": "configure", "lods": [{"distance": 1000, "sub-div": 16}]},
    {"command": "add", "kdop-url-base": "sphere"}]}]},
 {"idle": true},
 {"screenshot": "before.png", "composite": 1},
 )" + configure("2147483647") + ",\n " + configure("513") + ",\n " + configure("-1") + ",\n " +
                                                 configure("1e300") + R"(,
 {"frames": 3},
 {"idle": true},
 {"screenshot": "after.png", "composite": 1},
 )" + configure("512") + R"(,
 {"execute": {"command": "destroyComposite", "composite": 1}}
])";
    killAfterSeconds = 120;
    const int code = run((folder / "subdivision.json").string(), "--size 64x48");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << "the run hung or failed: " << errors();
    std::map<int, Json::Value> step = repliesByStep();
    const char* values[] = {"2147483647", "513", "-1", "1e+300"};
    for (int index = 3; index <= 6; ++index) {
        SCOPED_TRACE(index);
        ASSERT_EQ(step.count(index), 1u);
        EXPECT_FALSE(step.at(index)["result"].asBool());
        EXPECT_EQ(pcFirstObject(step.at(index)["reply"])["error"].asString(),
                  std::string("Parameter 'sub-div' value ") + values[index - 3] +
                      " is out of range [0, 512] in the ParametricsLayer command configure.");
    }
    const OrqTesting::Image before = shot("before.png"), after = shot("after.png");
    ASSERT_EQ(before.width, 64);
    EXPECT_TRUE(pcGrey(before.at(32, 24))) << "the sphere is drawn";
    EXPECT_EQ(OrqTesting::compareImages(after, before, 0).pixelsBeyond, 0);
    EXPECT_TRUE(step.at(10)["result"].asBool()) << step.at(10).toStyledString();
    EXPECT_TRUE(step.at(11)["result"].asBool()) << "destroyComposite";
}

} // namespace
