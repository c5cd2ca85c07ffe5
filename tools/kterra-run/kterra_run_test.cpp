// Engine scenes through kterra-run on the machine's OpenGL (llvmpipe in CI):
// the tool runs as a host would, and the test reads what it wrote.
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Parametrics/TreeFileTestSupport.h"
#include "Scene/SceneTest.h"

namespace fs = std::filesystem;

namespace {

using OrqTesting::Image;
using OrqTesting::readJsonLines;
using OrqTesting::readPng;
using OrqTesting::readText;
using SceneTest = OrqTesting::SceneTest;

TEST_F(SceneTest, ClearColourScreenshotsExactly)
{
    RUN_SCENE("clear_colour.json");
    const Image image = readPng(out / "clear.png");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 48);
    ASSERT_EQ(image.channels, 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            ASSERT_EQ(p[0], 64) << x << "," << y;
            ASSERT_EQ(p[1], 128) << x << "," << y;
            ASSERT_EQ(p[2], 191) << x << "," << y;
        }
    // The PNG carries no alpha; the colour read of the frame shows it was opaque (16-bit read).
    const std::vector<Json::Value> colors = events("colorAt");
    ASSERT_EQ(colors.size(), 1u);
    const Json::Value& options = colors[0]["event"]["options"];
    EXPECT_EQ(options["r"].asInt(), 64);
    EXPECT_EQ(options["g"].asInt(), 128);
    EXPECT_EQ(options["b"].asInt(), 191);
    EXPECT_EQ(options["color-depth"].asInt(), 16);
}

// The quad spans x 0..16, y 0..12 of an orthographic camera of 64 x 48 units
// centred on the origin: window pixels 32..47 by 24..35 from the bottom.
// Tolerance: each channel within 2 of the golden picture; at most 8 pixels
// (the diagonal between the two triangles) may differ more.
TEST_F(SceneTest, TestMeshAppearsWhereTheCameraPutsIt)
{
    RUN_SCENE("test_mesh.json");
    expectGolden("mesh.png", "test_mesh.golden.png", 2, 8);
    const Image image = shot("mesh.png");
    ASSERT_EQ(image.width, 64);
    // Corners of the quad and of the clear area, independent of the golden file.
    EXPECT_EQ(image.at(46, 47 - 25)[0], 255);  // lower-right triangle: red
    EXPECT_EQ(image.at(33, 47 - 34)[1], 255);  // upper-left triangle: green
    EXPECT_EQ(image.at(31, 47 - 24)[0], 64);   // left of the quad: clear colour
    EXPECT_EQ(image.at(40, 47 - 36)[0], 64);   // above the quad
}

// An image file beside the script, loaded through the resource manager by the
// TexturedQuad layer, on the rectangle x -0.5..1, y -0.5..1 of the identity
// camera: window pixels 16..63 by 12..47 from the bottom. The image's four
// quadrants (red, green over blue, white) keep their places. Tolerance as for
// the mesh: channels within 2 of the golden picture, at most 8 pixels beyond.
TEST_F(SceneTest, ImageFromTheResourceManagerAppearsOnItsQuad)
{
    RUN_SCENE("textured_quad.json");
    expectGolden("textured.png", "textured_quad.golden.png", 2, 8);
    const Image image = shot("textured.png");
    ASSERT_EQ(image.width, 64);
    struct Probe {
        int x, yFromTop;
        uint8_t r, g, b;
    };
    for (const Probe& p : {Probe{28, 8, 255, 0, 0}, Probe{52, 8, 0, 255, 0}, Probe{28, 26, 0, 0, 255},
                           Probe{52, 26, 255, 255, 255}, Probe{8, 40, 64, 128, 191}}) {
        const uint8_t* pixel = image.at(p.x, p.yFromTop);
        EXPECT_EQ(pixel[0], p.r) << p.x << "," << p.yFromTop;
        EXPECT_EQ(pixel[1], p.g) << p.x << "," << p.yFromTop;
        EXPECT_EQ(pixel[2], p.b) << p.x << "," << p.yFromTop;
    }
}

TEST_F(SceneTest, ColourAndPickAnswerAfterTheNextFrame)
{
    RUN_SCENE("test_mesh.json");
    const std::vector<Json::Value> colors = events("colorAt");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[0]["step"].asInt(), 5);  // the frame after the request
    EXPECT_EQ(colors[0]["event"]["options"]["r"].asInt(), 255);
    EXPECT_EQ(colors[0]["event"]["options"]["g"].asInt(), 0);
    EXPECT_EQ(colors[1]["event"]["options"]["g"].asInt(), 255);
    EXPECT_EQ(colors[1]["event"]["options"]["r"].asInt(), 0);

    const std::vector<Json::Value> picks = events("elementClicked");
    ASSERT_EQ(picks.size(), 3u);
    const Json::Value& first = picks[0]["event"]["hit-records"];
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["layer-id"].asInt(), 7);
    EXPECT_EQ(first[0]["x"].asInt(), 44);
    EXPECT_EQ(first[0]["y"].asInt(), 27);
    EXPECT_EQ(first[0]["hits"][0]["id"].asUInt64(), 41u);
    EXPECT_EQ(picks[1]["event"]["hit-records"][0]["hits"][0]["id"].asUInt64(), 42u);
    // Nothing under the point: no records and id -1.
    EXPECT_EQ(picks[2]["event"]["hit-records"].size(), 0u);
    EXPECT_EQ(picks[2]["event"]["id"].asInt(), -1);
}

TEST_F(SceneTest, HiddenCompositeIsRefused)
{
    RUN_SCENE("hidden_composite.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 5u);
    for (int step : {2, 3, 4})
        EXPECT_FALSE(lines[step]["result"].asBool()) << step;
    const std::string text = log();
    EXPECT_NE(text.find("(kTerraSDK) Error  : getScreenshot: Composite not visible."), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "hidden.png"));
    EXPECT_TRUE(events("colorAt").empty());
}

TEST_F(SceneTest, BadInputGetsClearErrors)
{
    RUN_SCENE("bad_input.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_FALSE(lines[1]["result"].asBool());
    EXPECT_EQ(lines[2]["reply"]["error"].asString(),
              "The command 'configure' must have a 'composite' parameter of type integer.");
    EXPECT_FALSE(lines[3]["result"].asBool());
    EXPECT_EQ(lines[4]["reply"]["error"].asString(),
              "Parameter 'width' is of type 'String' but must be of type 'Numeric' in the Composite command "
              "setCompositeWindow.");
    EXPECT_FALSE(lines[7]["result"].asBool());
    // A screenshot of zero width, and one whose origin lies outside, answer that there is none.
    EXPECT_EQ(events("noScreenShotAvailable").size(), 2u);
    const std::string text = log();
    for (const char* line : {"executeOnComposite: Composite with id 5 dont exist.",
                             "Layer 3 not found for the composite command 'destroyLayer'.",
                             "The requested composite screenshot failed to read pixels from device",
                             "The location of the requested composite screenshot position (40, 0) is outside the "
                             "composite bounds (0, 0, 32, 32)."})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    const std::string printed = errors();
    EXPECT_NE(printed.find("step 10: not an object, skipped"), std::string::npos);
    EXPECT_NE(printed.find("step 11: \"frames\" must be a count"), std::string::npos);
}

// A refused command says why in its reply, not only in the engine log: an id
// in use, an id the engine does not take, a command that is no object.
TEST_F(SceneTest, RefusedCommandsSayWhyInTheirReply)
{
    RUN_SCENE("refused_commands.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0]["result"].asBool());
    const auto texts = [](const Json::Value& reply) {
        Json::Value list(Json::arrayValue);
        if (reply.isArray())
            list = reply;
        else
            list.append(reply);
        std::string all;
        for (const Json::Value& r : list)
            all += r["error"].asString() + "\n";
        return all;
    };
    struct Case {
        int step;
        std::vector<const char*> says;
    };
    for (const Case& c : {Case{1, {"Unable to create composite with id 1", "Composite with id 1 already exist"}},
                          Case{2, {"Unable to create composite with id 1073741825", "is not valid"}},
                          Case{3, {"The value -1 is an invalid id for the Instance command 'createComposite'"}},
                          Case{4, {"A JSON object was expected in the kTerra command format. Command: '5"}},
                          Case{5, {"A JSON object was expected", "createComposite"}}}) {
        EXPECT_FALSE(lines[c.step]["result"].asBool()) << c.step;
        const std::string said = texts(lines[c.step]["reply"]);
        for (const char* part : c.says)
            EXPECT_NE(said.find(part), std::string::npos) << c.step << ": " << said;
    }
}

// An array of commands answers true when any of them succeeded, as hosts
// expect; the log names each of the others, so that the host can see which
// did nothing. An array whose commands all succeed, or all fail, adds nothing.
TEST_F(SceneTest, PartlyRefusedCommandArraysNameTheRefusedCommands)
{
    RUN_SCENE("partial_array.json");
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.size(), 2u);
    EXPECT_TRUE(byStep.at(0)["result"].asBool());
    EXPECT_FALSE(byStep.at(1)["result"].asBool());
    const std::string log = this->log();
    for (const char* says :
         {"The command 'createComposite' (element 2 of 4 of the command array) failed; the array answers true",
          "The command '7' (element 3 of 4 of the command array) failed"})
        EXPECT_NE(log.find(says), std::string::npos) << says << "\n" << log;
    EXPECT_EQ(log.find("element 1 of"), std::string::npos) << log;
    EXPECT_EQ(log.find("element 4 of"), std::string::npos) << log;
    EXPECT_EQ(log.find("of 2 of the command array"), std::string::npos) << log;
}

// Layer commands whose answer stays as hosts know it say in the reply what
// they did not do: a selector or name that matched nothing, a light removed
// twice (whose id two later lights would share), a buffer id past the
// largest int, a light for a CFD scene not loaded.
TEST_F(SceneTest, LayerCommandsSayWhatTheyDidNotDo)
{
    RUN_SCENE("layer_quiet_answers.json");
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.size(), 8u);
    EXPECT_TRUE(byStep.at(0)["result"].asBool()) << byStep.at(0).toStyledString();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const struct {
        int step;
        bool result;
        const char* says;
    } rows[] = {
        {1, true, "removeObject: no entity of the layer has id 9; nothing was removed for it."},
        {2, true, "setManipulatorPosition: no manipulator is named 'nobody'; the position changed nothing."},
        {3, true, "\"valid\":true"},
        {4, false, "removePointlight: light 0 of light cloud 2 was removed; it is given to the next light added."},
        {5, true, "\"buffer-id\":2147483647"},
        {6, false, "No buffer id is left above the largest one used (2147483647) for a buffer without a valid "
                   "'buffer-id' (url=none.raw). Ignoring command."},
        {7, true, "CFDLayer: 'addLight' did nothing: no scene is loaded yet."},
    };
    for (const auto& row : rows) {
        const Json::Value& line = byStep.at(row.step);
        const std::string text = Json::writeString(writer, line["reply"]);
        EXPECT_EQ(line["result"].asBool(), row.result) << row.step << ": " << text;
        EXPECT_NE(text.find(row.says), std::string::npos) << row.step << ": " << text;
    }
    EXPECT_EQ(Json::writeString(writer, byStep.at(1)["reply"]).find("id 1;"), std::string::npos);
}

// The commands a new layer runs ("execute" of createLayer) are meant for it
// alone: one it does not know, or one that is no command at all, is named in
// the reply beside the answers of those it took, and the layer stays. The
// 257th layer of a composite is refused in the reply, not only in the log.
TEST_F(SceneTest, CreateLayerNamesWhatItDidNotTake)
{
    std::string layers;
    for (int id = 3; id <= 256; ++id)
        layers += std::string(id > 3 ? ", " : "") + R"({"command": "createLayer", "composite": 1, "type": "TestMesh", "layer": )" +
                  std::to_string(id) + "}";
    const int code = runFilled("layer_refusals.json", {{"@LAYERS@", layers}}, "--size 16x16");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.size(), 6u);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const auto text = [&](int step) { return Json::writeString(writer, byStep.at(step)["reply"]); };

    EXPECT_FALSE(byStep.at(1)["result"].asBool());
    for (const char* says : {"Unknown command 'noSuchCommand' for layers of type TestMesh.",
                             "A command of 'execute' for the new layer 1 must be an object with a 'command' string."})
        EXPECT_NE(text(1).find(says), std::string::npos) << says << "\n" << text(1);
    // The number and the object without "command" are two refusals of their own.
    size_t refusals = 0;
    for (size_t at = text(1).find("must be an object"); at != std::string::npos; at = text(1).find("must be an object", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2u) << text(1);
    EXPECT_TRUE(byStep.at(2)["result"].asBool()) << text(2);
    EXPECT_EQ(text(2), "[]");

    EXPECT_FALSE(byStep.at(4)["result"].asBool());
    EXPECT_NE(text(4).find("creation of layer 999 of type TestMesh failed: a composite holds at most 256 layers."),
              std::string::npos)
        << text(4);
    const Json::Value& listed = byStep.at(5)["reply"]["layers"];
    ASSERT_EQ(listed.size(), 256u);
    EXPECT_EQ(listed[0]["layer"].asInt(), 1);
    EXPECT_EQ(listed[255]["layer"].asInt(), 256);
}

// Layer commands that apply to every layer of an id answer true even when
// the composite has no layer of that id, but the reply names the ids that
// changed nothing. Ids that matched, "every layer" (-1) and commands sent to
// every composite add nothing.
TEST_F(SceneTest, LayerCommandsNameTheIdsNoLayerHas)
{
    RUN_SCENE("layer_ids_not_found.json");
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.size(), 8u);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const struct {
        int step;
        const char* warning;
    } rows[] = {
        {1, "The command 'setLayerVisible' changed nothing for layer 42, 43: composite 1 has no such layer."},
        {2, "The command 'setLayerPriority' changed nothing for layer 42: composite 1 has no such layer."},
        {3, "The command 'setLayerUpdateRate' changed nothing for layer 42: composite 1 has no such layer."},
        {4, "The command 'setLayerUpdateWhenInvisible' changed nothing for layer 42: composite 1 has no such layer."},
        {6, "The command 'setLayerVisible' changed nothing for layer 7: composite 2 has no such layer."},
    };
    for (const auto& row : rows) {
        const Json::Value& line = byStep.at(row.step);
        EXPECT_TRUE(line["result"].asBool()) << row.step;
        const Json::Value& reply = line["reply"];
        EXPECT_EQ(reply.isObject() ? reply["warning"].asString() : "", row.warning) << Json::writeString(writer, reply);
        EXPECT_NE(log().find(row.warning), std::string::npos) << row.warning;
    }
    EXPECT_TRUE(byStep.at(5)["result"].asBool());
    EXPECT_EQ(Json::writeString(writer, byStep.at(5)["reply"]), "[]");
    // The commands for the layer that is there took effect.
    const Json::Value& layers = byStep.at(7)["reply"]["layers"];
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]["priority"].asInt(), 1);
    EXPECT_TRUE(layers[0]["visible"].asBool());
}

// Data that names a FIFO (a layer's url, a glTF's buffer uri, a tileset's
// content uri, a font to preload) is refused at once with a message naming
// the file, and the composite can be destroyed: no I/O thread waits for a
// writer, and no cancel waits for an I/O thread. The run is killed if it
// hangs.
TEST_F(SceneTest, DataThatNamesAFifoFailsAtOnceAndTheCompositeGoes)
{
    fs::create_directories(scriptFolder());
    for (const char* name : {"quad.fifo", "buffer.fifo", "content.fifo", "font.fifo"})
        ASSERT_EQ(mkfifo((scriptFolder() / name).c_str(), 0600), 0) << name;
    std::ofstream(scriptFolder() / "buffer.gltf")
        << R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
               "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
               "accessors": [{"bufferView": 0, "componentType": 5126, "count": 1, "type": "VEC3"}],
               "bufferViews": [{"buffer": 0, "byteLength": 12}],
               "buffers": [{"uri": "buffer.fifo", "byteLength": 12}]})";
    std::ofstream(scriptFolder() / "tileset.json")
        << R"({"asset": {"version": "1.0"}, "geometricError": 100,
               "root": {"boundingVolume": {"sphere": [0, 0, 0, 10]}, "geometricError": 0, "refine": "ADD",
                        "content": {"uri": "content.fifo"}}})";
    killAfterSeconds = 120;
    const std::string font = (scriptFolder() / "font.fifo").string();
    const int code = runFilled("fifo_data.json", {}, "--size 32x24 --initialize '{\"preloadFonts\": [\"" + font + "\"]}'");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << "the run hung or failed: " << errors();
    const std::string text = log();
    for (const char* name : {"quad.fifo", "buffer.fifo", "content.fifo", "font.fifo"})
        EXPECT_NE(text.find(std::string(name) + ": not a regular file"), std::string::npos) << name << "\n" << text;
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.count(6), 1u) << "destroyComposite did not answer";
    EXPECT_TRUE(byStep.at(6)["result"].asBool());
}

// A file that is missing and one that arrived but cannot be read are told
// apart, in the log and in the owner's error callback: "not found", or "read,
// but not valid: " with the reader's reason. One row per reader: the voxel
// hierarchy block, GeoJSON, the feature blob and the parametric leaf, each
// missing and cut short (or broken).
TEST_F(SceneTest, CorruptFilesAreNotReportedAsMissing)
{
    const fs::path folder = scriptFolder();
    fs::create_directories(folder);
    auto bytesOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto write = [](const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const std::string tree = bytesOf(scenes / "voxels" / "voxelTree0.kvvt");
    ASSERT_GT(tree.size(), 100u);
    write(folder / "voxels_missing" / "voxelTreeList.kvvl", bytesOf(scenes / "voxels" / "voxelTreeList.kvvl"));
    write(folder / "voxels_cut" / "voxelTreeList.kvvl", bytesOf(scenes / "voxels" / "voxelTreeList.kvvl"));
    write(folder / "voxels_cut" / "voxelTree0.kvvt", tree.substr(0, tree.size() / 2));
    write(folder / "broken.geojson", R"({"type": "FeatureCollection", "features": [{"type": "Feature",
        "geometry": {"type": "Point", "coordinates": [1]}, "properties": {}}]})");
    const std::string blob = bytesOf(scenes / "features.blob");
    write(folder / "cut.blob", blob.substr(0, blob.size() / 2));
    const float box[6] = {10, 10, -1, 12, 12, 1};
    Json::Value sphere;
    std::istringstream(R"([{"sphere": 1, "center": [11, 11, 0], "radius": 1, "origin": [1, 0, 0],
        "pole": [0, 0, 1], "renderId": 1, "id": 1}])") >> sphere;
    ParametricsTest::tfJsonModel(folder / "model_missing", box, sphere);
    fs::remove(folder / "model_missing" / "leaf" / "0" / "0" / "0.bin");
    ParametricsTest::tfJsonModel(folder / "model_cut", box, sphere);
    const std::string leaf = bytesOf(folder / "model_cut" / "leaf" / "0" / "0" / "0.bin");
    write(folder / "model_cut" / "leaf" / "0" / "0" / "0.bin", leaf.substr(0, leaf.size() / 2));

    killAfterSeconds = 120;
    const int code = runFilled("corrupt_or_missing.json", {});
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    std::string reasons;
    for (const Json::Value& e : readJsonLines(out / "callbacks.jsonl"))
        if (e["event"].isMember("Error"))
            reasons += e["event"]["Error"]["url"].asString() + ": " + e["event"]["Error"]["reason"].asString() + "\n";
    const struct {
        const char* file;
        const char* reason;
    } rows[] = {
        {"voxels_missing/voxelTree0.kvvt", "not found"},
        {"voxels_cut/voxelTree0.kvvt", "read, but not valid: the node stream is cut short or broken"},
        {"missing.geojson", "not found"},
        {"broken.geojson", "read, but not valid: GeoJSON: Too few coordinate parameters"},
        {"missing.blob", "not found"},
        {"cut.blob", "read, but not valid: feature blob: cannot read &numberOfNodeFlags"},
        {"model_missing/leaf/0/0/0.bin", "not found"},
        {"model_cut/leaf/0/0/0.bin", "read, but not valid: parametric leaf: the record table has no end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string line = std::string(row.file) + ": " + row.reason;
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(reasons.find(line), std::string::npos) << reasons;
    }
}

// Windows larger than the device's largest render target, or ending beyond
// 32 bits, are refused and change nothing (a new composite starts with the
// last window accepted); numbers that do not fit the parameter are named as
// out of range.
TEST_F(SceneTest, HugeCompositeWindowsAreRefused)
{
    RUN_SCENE("huge_window.json");
    const std::map<int, Json::Value> byStep = repliesByStep();
    ASSERT_EQ(byStep.size(), 10u);
    EXPECT_TRUE(byStep.at(0)["result"].asBool());
    const struct {
        int step;
        const char* error;
    } refusals[] = {
        {1, "setCompositeWindow: A window of 1000000000 x 1 pixels is larger than the device allows (at most "},
        {2, "setCompositeWindow: A window of 1 x 1000000000 pixels is larger than the device allows (at most "},
        {3, "setCompositeWindow: A window of 2147483647 x 1 pixels is larger than the device allows (at most "},
        {4, "setCompositeWindow: A window of 16385 x 2147483647 pixels is larger than the device allows (at most "},
        {5, "setCompositeWindow: A window of 1000000000 x 1 pixels is larger than the device allows (at most "},
        {6, "setCompositeWindow: A window at (2147483647, 0) of 32 x 24 pixels ends beyond 2147483647."},
        {7, "Parameter 'width' value 1e+308 is out of range [-2147483648, 2147483647] in the Composite command "
            "setCompositeWindow."},
        {8, "Parameter 'height' value 4294967297 is out of range [-2147483648, 2147483647] in the Composite "
            "command setCompositeWindow."},
    };
    for (const auto& r : refusals) {
        const Json::Value& line = byStep.at(r.step);
        EXPECT_FALSE(line["result"].asBool()) << r.step;
        EXPECT_EQ(line["reply"]["error"].asString().rfind(r.error, 0), 0u)
            << r.step << ": " << line["reply"].toStyledString();
    }
    for (const char* name : {"one.png", "two.png"}) {
        const Image image = shot(name);
        EXPECT_EQ(image.width, 32) << name;
        EXPECT_EQ(image.height, 24) << name;
    }
}

// A composite window larger than the target given by --size: the target
// grows to hold it, so the screenshot is the window's size and drawn to its
// far corners (not black beyond the target's 64 x 48). A window that reaches
// beyond the largest target is named on standard error.
TEST_F(SceneTest, TargetGrowsToHoldTheCompositeWindow)
{
    RUN_SCENE("window_beyond_target.json");
    const Image grown = shot("grown.png");
    ASSERT_EQ(grown.width, 96);
    ASSERT_EQ(grown.height, 72);
    for (const auto& xy : {std::pair<int, int>{0, 0}, {95, 0}, {0, 71}, {95, 71}, {80, 10}}) {
        const uint8_t* p = grown.at(xy.first, xy.second);
        EXPECT_EQ(p[0], 255) << xy.first << "," << xy.second;
        EXPECT_NEAR(p[1], 128, 1) << xy.first << "," << xy.second;
        EXPECT_EQ(p[2], 0) << xy.first << "," << xy.second;
    }
    EXPECT_NE(errors().find("step 3: the composite window of 32 x 24 at (16380, 0) reaches beyond the 96 x 72 "
                            "target, which cannot grow to hold it: only the target's part is drawn"),
              std::string::npos)
        << errors();
}

// A thousand small composites tile the window, each cleared to its own
// colour; one frame draws them all and the colours read back are theirs (the
// frame answers the reads of the composite drawn last that asked).
TEST_F(SceneTest, AThousandCompositesDrawInOneFrame)
{
    auto colour = [](int id, int shift) { return 0.25 * (1 + (id >> shift) % 4); };
    std::string commands;
    for (int id = 1; id <= 1000; ++id) {
        const int cell = id - 1;
        if (id > 1)
            commands += ",\n";
        commands += R"({"command": "createComposite", "composite": )" + std::to_string(id) + "}, " +
                    R"({"command": "setCompositeWindow", "composite": )" + std::to_string(id) +
                    ", \"x\": " + std::to_string(cell % 32 * 8) + ", \"y\": " + std::to_string(cell / 32 * 6) +
                    R"(, "width": 8, "height": 6}, {"command": "configure", "composite": )" + std::to_string(id) +
                    ", \"clear-r\": " + std::to_string(colour(id, 0)) + ", \"clear-g\": " +
                    std::to_string(colour(id, 2)) + ", \"clear-b\": " + std::to_string(colour(id, 4)) +
                    ", \"clear-a\": 1}";
    }
    const int code = runFilled("many_composites.json", {{"@COMPOSITES@", commands}}, "--size 256x192");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::vector<Json::Value> colors = events("colorAt");
    ASSERT_FALSE(colors.empty());
    auto channel = [](double value) { return static_cast<int>(value * 255.0 + 0.5); };
    for (const Json::Value& c : colors) {
        const int id = c["composite"].asInt();
        SCOPED_TRACE(id);
        EXPECT_TRUE(id == 1 || id == 777 || id == 1000);
        EXPECT_NEAR(c["event"]["options"]["r"].asInt(), channel(colour(id, 0)), 1);
        EXPECT_NEAR(c["event"]["options"]["g"].asInt(), channel(colour(id, 2)), 1);
        EXPECT_NEAR(c["event"]["options"]["b"].asInt(), channel(colour(id, 4)), 1);
    }
}

// A layer whose update makes the device fail is named in the log, and the
// frame goes on: a colour table wider than any texture the device can make
// (32769 texels; the devices here allow at most 32768 a side).
TEST_F(SceneTest, DeviceErrorAfterALayerUpdateIsNamed)
{
    std::string table;
    for (int i = 0; i < 32769; ++i)
        table += i ? ",1,0,0,1" : "1,0,0,1";
    const int code = runFilled("device_error.json", {{"@TABLE@", table}}, "--size 32x24");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    const std::string line = "(Composite) Error: Device error after updating layer 5(DynamicMesh).";
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "reported once, for the update that failed";
    const Image after = shot("after.png");
    ASSERT_EQ(after.width, 32);
    EXPECT_EQ(after.at(16, 12)[2], 191);
}

// The automatic graph drawing the composites goes with a destroyed composite
// (and is made again for the ones left); none is left after destroying all.
TEST_F(SceneTest, DestroyedCompositesTakeTheirAutomaticGraphs)
{
    RUN_SCENE("destroy_composite.json");
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 7u);
    auto graphs = [&](size_t line) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, lines[line]["reply"]);
    };
    EXPECT_EQ(graphs(1), "[-1]");
    EXPECT_EQ(graphs(3), "[]");
    EXPECT_EQ(graphs(4), "[-1]");
    EXPECT_EQ(graphs(6), "[]");
    EXPECT_EQ(log().find("Cannot find"), std::string::npos);
}

TEST_F(SceneTest, UnreadableScriptsAndArguments)
{
    EXPECT_EQ(run("not_json.json"), 1);
    EXPECT_NE(errors().find("not_json.json is not a JSON array of steps"), std::string::npos);
    EXPECT_EQ(run("no_such_script.json"), 1);
    EXPECT_EQ(run("clear_colour.json", "--size 0x10"), 1);
    EXPECT_EQ(run("clear_colour.json", "--size wide"), 1);

    // Nested deeper than the JSON reader goes: unreadable, not a crash.
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    const fs::path script = out.string() + "-deep.json";
    std::ofstream(script) << "[{\"frames\": 1}, " << deep << "]";
    EXPECT_EQ(run(script.string()), 1);
    EXPECT_NE(errors().find("is not a JSON array of steps"), std::string::npos) << errors();
    fs::remove(script);
    EXPECT_EQ(run("clear_colour.json", "--initialize '{\"a\": " + deep + "}'"), 1);
    EXPECT_NE(errors().find("--initialize takes a JSON object"), std::string::npos) << errors();
}

// A disk that is full (no file may grow): the screenshot and the run's
// records that cannot be written are each named with the system's reason on
// the standard error, no screenshot is left cut off, and the run ends with
// code 3 rather than as a run that went well.
TEST_F(SceneTest, OutputsThatCannotBeWrittenAreNamedAndTheRunSaysSo)
{
    fileSizeLimitBlocks = 0;
    const int code = run("clear_colour.json");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    EXPECT_EQ(code, 3) << errors();
    for (const char* file : {"clear.png", "replies.jsonl", "callbacks.jsonl"}) {
        SCOPED_TRACE(file);
        EXPECT_NE(errors().find("cannot write \"" + (out / file).string() + "\": File too large"), std::string::npos)
            << errors();
    }
    EXPECT_NE(errors().find("step 2: cannot write"), std::string::npos) << errors();
    EXPECT_NE(errors().find("cannot write \"" + (out / "log.txt").string() + "\": "), std::string::npos) << errors();
    EXPECT_FALSE(fs::exists(out / "clear.png"));
}

// --- the example scenes of the README ---------------------------------------------------------

struct ExampleProbe {
    int x, yFromTop;
    uint8_t r, g, b;
};

// The pixel at the probe within 2 of the colour.
void expectExampleColour(const Image& image, const ExampleProbe& p)
{
    const uint8_t* px = image.at(p.x, p.yFromTop);
    EXPECT_NEAR(px[0], p.r, 2) << p.x << "," << p.yFromTop;
    EXPECT_NEAR(px[1], p.g, 2) << p.x << "," << p.yFromTop;
    EXPECT_NEAR(px[2], p.b, 2) << p.x << "," << p.yFromTop;
}

// A globe whose imagery is one local tile, quadrants.png (red, green over
// blue, white), served by the script's dataSource step, seen from 12000 km
// over longitude 0, latitude 0: the quadrants in their places (the 4-pixel
// tile is filtered, so each probe checks which channel leads), space black.
// Golden picture: channels within 3, at most 40 pixels beyond (the rim).
TEST_F(SceneTest, ExampleGlobeShowsItsLocalTile)
{
    RUN_SCENE("globe_local_tiles.json");
    expectGolden("globe.png", "globe_local_tiles.golden.png", 3, 40);
    const Image globe = shot("globe.png");
    ASSERT_EQ(globe.width, 64);
    const uint8_t* nw = globe.at(24, 16);
    const uint8_t* ne = globe.at(40, 16);
    const uint8_t* sw = globe.at(24, 32);
    const uint8_t* se = globe.at(40, 32);
    EXPECT_GT(nw[0], nw[1] + 40);
    EXPECT_GT(ne[1], ne[0] + 40);
    EXPECT_GT(sw[2], sw[0] + 40);
    EXPECT_GT(std::min({se[0], se[1], se[2]}), 140);
    expectExampleColour(globe, {2, 2, 0, 0, 0});
    // The tile service saw its tile arrive.
    bool loaded = false;
    for (const Json::Value& line : events("loadingInformation"))
        loaded = loaded || line["event"]["loadingComplete"]["name"].asString() == "local";
    EXPECT_TRUE(loaded);
}

// The glTF box of the model layer's tests, lit, seen from above its corner:
// the lit top and the textured sides over the clear colour, and its bounds.
// Golden picture: channels within 3, at most 16 pixels beyond (edges).
TEST_F(SceneTest, ExampleModelIsDrawnAndMeasured)
{
    RUN_SCENE("model.json");
    expectGolden("model.png", "model.golden.png", 3, 16);
    const Image model = shot("model.png");
    ASSERT_EQ(model.width, 64);
    expectExampleColour(model, {2, 2, 51, 51, 76});
    const uint8_t* top = model.at(32, 24);
    EXPECT_GT(std::min({top[0], top[1], top[2]}), 200);  // the lit top face
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 3u);
    const Json::Value& box = lines[2]["reply"]["aabb"];
    EXPECT_DOUBLE_EQ(box["min"][0].asDouble(), -0.5);
    EXPECT_DOUBLE_EQ(box["max"][2].asDouble(), 0.5);
}

// The GeoJSON file of the feature layer's tests with a style per "kind":
// the park green with its hole, the road red, the well blue in yellow, and
// every feature listed. Golden picture: channels within 2, at most 8 pixels
// beyond.
TEST_F(SceneTest, ExampleGeoJsonFeaturesTakeTheirStyle)
{
    // A target as large as the composite's window (the scene tests' default is 64x48).
    const int code = run("geojson_features.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    expectGolden("features.png", "geojson_features.golden.png", 2, 8);
    const Image features = shot("features.png");
    ASSERT_EQ(features.width, 128);
    for (const ExampleProbe& p : {ExampleProbe{30, 80, 0, 204, 0}, ExampleProbe{32, 68, 26, 26, 26},
                                  ExampleProbe{20, 28, 255, 0, 0}, ExampleProbe{28, 18, 0, 0, 255},
                                  ExampleProbe{28, 12, 255, 255, 0}, ExampleProbe{100, 20, 26, 26, 26}})
        expectExampleColour(features, p);
    const std::vector<Json::Value> lines = replies();
    ASSERT_EQ(lines.size(), 3u);
    std::vector<std::string> ids;
    for (const Json::Value& id : lines[2]["reply"]["features"])
        ids.push_back(id.asString());
    EXPECT_EQ(ids, (std::vector<std::string>{"park-1", "plain-1", "road-1", "well-1"}));
}

} // namespace
