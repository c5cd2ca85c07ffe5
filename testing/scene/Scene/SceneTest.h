#pragma once
// Engine scenes through kterra-run on the machine's OpenGL (llvmpipe in CI):
// the tool runs as a host would, and the test reads what it wrote. A test
// program made with orq_add_scene_test knows the tool (KTERRA_RUN) and its
// scenes folder (SCENES).
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace OrqTesting {

struct Image {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int yFromTop) const
    {
        return pixels.data() + (static_cast<size_t>(yFromTop) * width + x) * channels;
    }
};

// An empty image (width 0) when the file is missing or not a PNG.
Image readPng(const std::filesystem::path& path);
std::vector<Json::Value> readJsonLines(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// How far an image is from its golden picture: pixels where some channel
// differs by more than the tolerance, and the largest channel difference;
// only rows firstRow to endRow - 1 (from the top) when endRow is given.
struct ImageDifference {
    bool sameShape = false;
    int32_t pixelsBeyond = 0;
    int32_t largest = 0;
};
ImageDifference compareImages(const Image& image, const Image& golden, int tolerance, int firstRow = 0,
                              int endRow = -1);

class SceneTest : public ::testing::Test {
protected:
    // Made in test programs of orq_add_scene_test, which name the tool and the
    // scenes folder (below).
    SceneTest();
    void SetUp() override;
    // The output folder stays for a look when the test failed.
    void TearDown() override;

    // Runs a script of the scenes folder: 0 when it ran, 1 for a bad script,
    // 2 when the engine could not start (then the test is marked skipped,
    // unless ORQ_REQUIRE_GL says a machine without OpenGL is an error).
    int run(const std::string& scene, const std::string& extra = "--size 64x48");
    // Runs a script of the scenes folder with its markers ("@PORT@", ...)
    // replaced; the filled script is written into scriptFolder().
    int runFilled(const std::string& scene, const std::map<std::string, std::string>& markers,
                  const std::string& extra = "--size 64x48");
    // This test's own folder for filled scripts and what they read beside
    // them (host-data/): runs of other tests or processes never share it.
    std::filesystem::path scriptFolder() const;
    std::vector<Json::Value> replies() const;
    // The replies by their step number.
    std::map<int, Json::Value> repliesByStep() const;
    // One line per "idle" step: {"step", "frames", "requested", "settled"}.
    std::vector<Json::Value> idles() const;
    // The callbacks of one action ("colorAt", "elementClicked", ...).
    std::vector<Json::Value> events(const std::string& action) const;
    std::string log() const;
    std::string errors() const;
    Image shot(const std::string& name) const { return readPng(out / name); }

    // Compares OUTDIR/shot with SCENES/golden. With ORQ_UPDATE_GOLDEN=1 the
    // golden picture is written from the run instead, and the test fails once,
    // so that a run meant to make pictures never passes as a check.
    void expectGolden(const std::string& shot, const std::string& golden, int tolerance, int maxPixelsBeyond);

    // When above 0, a run still going after this many seconds is killed (its
    // code is then 137): for scripts that must not hang the engine.
    int killAfterSeconds = 0;
    // When 0 or above, the run may make no file larger than this many blocks
    // of 512 bytes (`ulimit -f`): a write past it fails as on a full disk.
    // Its standard error still reaches errors() whole.
    int fileSizeLimitBlocks = -1;

    const std::string tool;
    const std::filesystem::path scenes;
    std::filesystem::path out;
    bool skipped = false;
};

#if defined(KTERRA_RUN) && defined(SCENES)
inline SceneTest::SceneTest() : tool(KTERRA_RUN), scenes(SCENES) {}
#endif

} // namespace OrqTesting

#define RUN_SCENE(scene)                                                    \
    do {                                                                    \
        const int code_ = run(scene);                                       \
        if (skipped)                                                        \
            GTEST_SKIP() << "no OpenGL for kterra-run";                     \
        ASSERT_EQ(code_, 0) << errors();                                    \
    } while (0)
