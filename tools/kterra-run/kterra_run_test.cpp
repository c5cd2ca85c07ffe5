// Engine scenes through kterra-run on the machine's OpenGL (llvmpipe in CI):
// the tool runs as a host would, and the test reads what it wrote.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Image/Bitmap.h"

namespace fs = std::filesystem;

namespace {

struct Image {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int yFromTop) const
    {
        return pixels.data() + (static_cast<size_t>(yFromTop) * width + x) * channels;
    }
};

Image readPng(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Image image;
    if (!bytes.empty())
        Tarv::Bitmap::decodePNG(bytes.data(), static_cast<uint32_t>(bytes.size()), image.pixels, image.width,
                                image.height, image.channels);
    return image;
}

std::vector<Json::Value> readLines(const fs::path& path)
{
    std::vector<Json::Value> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Json::Value value;
        std::istringstream(line) >> value;
        lines.push_back(value);
    }
    return lines;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps runs of several build folders at once apart.
        out = fs::path(::testing::TempDir()) /
              ("kterra-run-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(out);
    }
    void TearDown() override
    {
        fs::remove_all(out);
        fs::remove(out.string() + ".err");
    }

    // Runs a scene of the scenes folder; a machine without OpenGL skips (fails in CI).
    int run(const std::string& scene, const std::string& extra = "--size 64x48")
    {
        const std::string command = std::string(KTERRA_RUN) + " " + (fs::path(SCENES) / scene).string() + " " +
                                    out.string() + " " + extra + " 2>" + (out.string() + ".err");
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 2 && !std::getenv("ORQ_REQUIRE_GL"))
            skipped = true;
        return code;
    }
    std::vector<Json::Value> events(const std::string& action)
    {
        std::vector<Json::Value> found;
        for (const Json::Value& line : readLines(out / "callbacks.jsonl"))
            if (line["event"].get("action", "").asString() == action)
                found.push_back(line);
        return found;
    }

    fs::path out;
    bool skipped = false;
};

#define RUN_SCENE(scene)                                  \
    do {                                                  \
        const int code = run(scene);                      \
        if (skipped)                                      \
            GTEST_SKIP() << "no OpenGL for kterra-run";   \
        ASSERT_EQ(code, 0) << readText(out.string() + ".err"); \
    } while (0)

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
    const Image image = readPng(out / "mesh.png");
    const Image golden = readPng(fs::path(SCENES) / "test_mesh.golden.png");
    ASSERT_EQ(image.width, golden.width);
    ASSERT_EQ(image.height, golden.height);
    ASSERT_EQ(image.channels, golden.channels);
    int differing = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        bool same = true;
        for (int c = 0; c < 3; ++c)
            same = same && std::abs(int(image.pixels[i + c]) - int(golden.pixels[i + c])) <= 2;
        differing += same ? 0 : 1;
    }
    EXPECT_LE(differing, 8);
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
    const Image image = readPng(out / "textured.png");
    const Image golden = readPng(fs::path(SCENES) / "textured_quad.golden.png");
    ASSERT_EQ(image.width, golden.width);
    ASSERT_EQ(image.height, golden.height);
    ASSERT_EQ(image.channels, golden.channels);
    int differing = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        bool same = true;
        for (int c = 0; c < 3; ++c)
            same = same && std::abs(int(image.pixels[i + c]) - int(golden.pixels[i + c])) <= 2;
        differing += same ? 0 : 1;
    }
    EXPECT_LE(differing, 8);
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
    const std::vector<Json::Value> replies = readLines(out / "replies.jsonl");
    ASSERT_EQ(replies.size(), 5u);
    for (int step : {2, 3, 4})
        EXPECT_FALSE(replies[step]["result"].asBool()) << step;
    const std::string log = readText(out / "log.txt");
    EXPECT_NE(log.find("(kTerraSDK) Error  : getScreenshot: Composite not visible."), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "hidden.png"));
    EXPECT_TRUE(events("colorAt").empty());
}

TEST_F(SceneTest, BadInputGetsClearErrors)
{
    RUN_SCENE("bad_input.json");
    const std::vector<Json::Value> replies = readLines(out / "replies.jsonl");
    ASSERT_EQ(replies.size(), 8u);
    EXPECT_FALSE(replies[1]["result"].asBool());
    EXPECT_EQ(replies[2]["reply"]["error"].asString(),
              "The command 'configure' must have a 'composite' parameter of type integer.");
    EXPECT_FALSE(replies[3]["result"].asBool());
    EXPECT_EQ(replies[4]["reply"]["error"].asString(),
              "Parameter 'width' is of type 'String' but must be of type 'Numeric' in the Composite command "
              "setCompositeWindow.");
    EXPECT_FALSE(replies[7]["result"].asBool());
    // A screenshot of zero width, and one whose origin lies outside, answer that there is none.
    EXPECT_EQ(events("noScreenShotAvailable").size(), 2u);
    const std::string log = readText(out / "log.txt");
    for (const char* line : {"executeOnComposite: Composite with id 5 dont exist.",
                             "Layer 3 not found for the composite command 'destroyLayer'.",
                             "The requested composite screenshot failed to read pixels from device",
                             "The location of the requested composite screenshot position (40, 0) is outside the "
                             "composite bounds (0, 0, 32, 32)."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    const std::string errors = readText(out.string() + ".err");
    EXPECT_NE(errors.find("step 10: not an object, skipped"), std::string::npos);
    EXPECT_NE(errors.find("step 11: \"frames\" must be a count"), std::string::npos);
}

// The automatic graph drawing the composites goes with a destroyed composite
// (and is made again for the ones left); none is left after destroying all.
TEST_F(SceneTest, DestroyedCompositesTakeTheirAutomaticGraphs)
{
    RUN_SCENE("destroy_composite.json");
    const std::vector<Json::Value> replies = readLines(out / "replies.jsonl");
    ASSERT_EQ(replies.size(), 7u);
    auto graphs = [&](size_t line) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, replies[line]["reply"]);
    };
    EXPECT_EQ(graphs(1), "[-1]");
    EXPECT_EQ(graphs(3), "[]");
    EXPECT_EQ(graphs(4), "[-1]");
    EXPECT_EQ(graphs(6), "[]");
    EXPECT_EQ(readText(out / "log.txt").find("Cannot find"), std::string::npos);
}

TEST_F(SceneTest, UnreadableScriptsAndArguments)
{
    EXPECT_EQ(run("not_json.json"), 1);
    EXPECT_NE(readText(out.string() + ".err").find("not_json.json is not a JSON array of steps"), std::string::npos);
    EXPECT_EQ(run("no_such_script.json"), 1);
    EXPECT_EQ(run("clear_colour.json", "--size 0x10"), 1);
    EXPECT_EQ(run("clear_colour.json", "--size wide"), 1);
}

} // namespace
