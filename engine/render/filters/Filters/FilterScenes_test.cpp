// Every post-processing pass over one fixture scene, drawn twice: switched on
// through the composite's render options (the automatic graph) and named in a
// filter-graph description. Both must give the same picture, and the picture
// must differ from the plain scene where the effect shows.
//
// The fixture (scenes/*.json): a red panel 10 units from the camera, a green
// one 30 away, a white patch 7 away, two yellow panels 20 away with a
// one-pixel gap, a slanted cyan triangle; orthographic camera, 64 x 48.

#include "Scene/SceneTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using OrqTesting::Image;

// Pixels where some channel differs by more than 24.
int changedPixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.channels < 3 || b.channels < 3)
        return -1;
    int changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int largest = 0;
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
            changed += largest > 24;
        }
    return changed;
}

struct FilterCase {
    const char* name;
    std::vector<const char*> scripts;  // each writes <script>.png
    const char* golden;
    int tolerance;                     // per channel
    int maxPixelsBeyond;
    const char* reference;             // golden picture the effect must change
    int minChanged;                    // pixels changed against the reference
    int x, y;                          // a pixel the effect decides (from the top)
    int r, g, b;
};

// Tolerances: the passes run on llvmpipe with fixed programs, so pictures
// repeat exactly; a channel may move by 4 (driver rounding), and a few
// pixels more for the passes with random patterns or history.
const FilterCase kCases[] = {
    {"bloom", {"bloom_options", "bloom_graph"}, "bloom.golden.png", 4, 4, "plain.golden.png", 10, 25, 11, 255, 93, 94},
    {"blur", {"blur_options", "blur_graph"}, "blur.golden.png", 4, 4, "plain.golden.png", 2000, 26, 6, 146, 88, 100},
    {"dithering", {"dithering_options", "dithering_graph"}, "dithering.golden.png", 4, 8, "plain.golden.png", 500, 39,
     17, 255, 255, 255},
    {"colour transform", {"color_transform_options", "color_transform_graph"}, "color_transform.golden.png", 4, 4,
     "plain.golden.png", 3000, 10, 20, 25, 204, 204},
    {"heat map", {"heatmap_options", "heatmap_graph"}, "heatmap.golden.png", 4, 4, "plain.golden.png", 3000, 37, 15,
     255, 127, 0},
    {"gap mending", {"mend_gap_options", "mend_gap_graph"}, "mend_gap.golden.png", 4, 4, "plain.golden.png", 100, 49,
     15, 242, 217, 51},
    {"depth of field", {"dof_options", "dof_graph"}, "dof.golden.png", 4, 4, "plain.golden.png", 1000, 49, 10, 209,
     190, 59},
    {"god rays", {"godray_options", "godray_graph"}, "godray.golden.png", 4, 4, "sky.golden.png", 200, 63, 47, 255,
     251, 192},
    {"edge enhancement", {"edge_options", "edge_graph"}, "edge.golden.png", 4, 4, "plain.golden.png", 200, 37, 15, 0,
     0, 0},
    {"FXAA", {"fxaa_options", "fxaa_graph"}, "fxaa.golden.png", 4, 4, "plain.golden.png", 100, 49, 15, 242, 217, 51},
    {"supersampling", {"ssaa_options", "ssaa_graph"}, "ssaa.golden.png", 4, 4, "plain.golden.png", 20, 50, 15, 134, 128,
     70},
    {"temporal anti-aliasing", {"temporal_options", "temporal_graph"}, "temporal.golden.png", 4, 16,
     "plain.golden.png", 20, 33, 31, 33, 99, 130},
    {"HDR levels", {"hdr_options", "hdr_graph"}, "hdr.golden.png", 4, 4, "plain.golden.png", 2000, 59, 43, 0, 255, 65},
    {"silhouette mark", {"silhouette_graph"}, "silhouette.golden.png", 4, 4, "plain.golden.png", 1000, 10, 20, 238,
     112, 36},
    {"execute node", {"execute_graph"}, "execute.golden.png", 4, 4, "plain.golden.png", 1000, 2, 2, 128, 0, 0},
};

class FilterScenes : public OrqTesting::SceneTest {
protected:
    void check(const std::string& name)
    {
        const auto found = std::find_if(std::begin(kCases), std::end(kCases),
                                        [&](const FilterCase& c) { return name == c.name; });
        ASSERT_NE(found, std::end(kCases)) << name;
        const FilterCase& c = *found;
        const Image reference = OrqTesting::readPng(scenes / c.reference);
        ASSERT_GT(reference.width, 0) << c.reference;
        for (const char* script : c.scripts) {
            SCOPED_TRACE(script);
            RUN_SCENE(std::string(script) + ".json");
            const std::string shotName = std::string(script) + ".png";
            expectGolden(shotName, c.golden, c.tolerance, c.maxPixelsBeyond);
            const Image image = shot(shotName);
            ASSERT_EQ(image.width, 64);
            ASSERT_EQ(image.height, 48);
            EXPECT_GE(changedPixels(image, reference), c.minChanged) << "the effect does not show";
            const uint8_t* p = image.at(c.x, c.y);
            EXPECT_NEAR(p[0], c.r, 8);
            EXPECT_NEAR(p[1], c.g, 8);
            EXPECT_NEAR(p[2], c.b, 8);
            EXPECT_EQ(log().find("ERROR-FALLBACK"), std::string::npos) << "the graph fell back to the error graph";
        }
    }
};

TEST_F(FilterScenes, Bloom) { check("bloom"); }
TEST_F(FilterScenes, Blur) { check("blur"); }
TEST_F(FilterScenes, Dithering) { check("dithering"); }
TEST_F(FilterScenes, ColourTransform) { check("colour transform"); }
TEST_F(FilterScenes, HeatMap) { check("heat map"); }
TEST_F(FilterScenes, GapMending) { check("gap mending"); }
TEST_F(FilterScenes, DepthOfField) { check("depth of field"); }
TEST_F(FilterScenes, GodRays) { check("god rays"); }
TEST_F(FilterScenes, EdgeEnhancement) { check("edge enhancement"); }
TEST_F(FilterScenes, Fxaa) { check("FXAA"); }
TEST_F(FilterScenes, Supersampling) { check("supersampling"); }
TEST_F(FilterScenes, TemporalAntiAliasing) { check("temporal anti-aliasing"); }
TEST_F(FilterScenes, HdrLevels) { check("HDR levels"); }
TEST_F(FilterScenes, SilhouetteMark) { check("silhouette mark"); }
TEST_F(FilterScenes, ExecuteNode) { check("execute node"); }

using FilterFixture = OrqTesting::SceneTest;

// The reference pictures: the scene without effects, through the automatic
// graph, a described graph, and with a bright sky for the god rays.
TEST_F(FilterFixture, PlainSceneThroughBothRoads)
{
    for (const char* script : {"plain", "plain_graph"}) {
        SCOPED_TRACE(script);
        RUN_SCENE(std::string(script) + ".json");
        expectGolden(std::string(script) + ".png", "plain.golden.png", 0, 0);
        const Image image = shot(std::string(script) + ".png");
        ASSERT_EQ(image.width, 64);
        EXPECT_EQ(image.at(10, 20)[0], 230);  // the red panel
        EXPECT_EQ(image.at(50, 35)[1], 204);  // the green panel
    }
    RUN_SCENE("sky.json");
    expectGolden("sky.png", "sky.golden.png", 0, 0);
}

} // namespace

namespace {

// Faulty graph descriptions: each one is refused or replaced by the error
// graph with the framework's message, and the engine keeps running.
TEST_F(FilterFixture, FaultyNodesGiveTheirMessagesAndTheErrorGraph)
{
    struct Case {
        const char* script;
        const char* message;
        bool created;  // the description itself was read
    };
    const Case cases[] = {
        {"bad_parameter_type", "(FilterGraph) Error: Key: 'bloom-strength' has a value of the wrong type", false},
        {"bad_parameter_name", "(FilterGraph) Error: Did not find key: 'blur-strength'", false},
        {"bad_missing_textures", "(FilterGraph) Error: Unable to find parent node with DEPTH output.", false},
        {"bad_missing_camera", "(FilterGraph) Error: Node 0 fails pointer validation. Make sure all pointers have values.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        RUN_SCENE(std::string(c.script) + ".json");
        const std::string text = log();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("ERROR-FALLBACK"), std::string::npos);
        const std::vector<Json::Value> all = replies();
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[2]["result"].asBool(), c.created);
    }
}

// An execute node with nothing to run reports the failed command every frame
// and leaves the picture alone.
TEST_F(FilterFixture, ExecuteNodeWithoutCommandLogsEachFrame)
{
    RUN_SCENE("bad_execute.json");
    const std::string text = log();
    size_t count = 0;
    for (size_t at = text.find("(FilterGraph ExecuteNode) Error: Failed to execute command:"); at != std::string::npos;
         at = text.find("(FilterGraph ExecuteNode) Error: Failed to execute command:", at + 1))
        ++count;
    EXPECT_GE(count, 2u);
    EXPECT_NE(text.find("(FilterGraph ExecuteNode) Error: Failure output:"), std::string::npos);
    expectGolden("bad_execute.png", "plain.golden.png", 0, 0);
}

} // namespace
