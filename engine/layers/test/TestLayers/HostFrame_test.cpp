// What a host puts into a frame through the engine entry, on Mesa's software
// rasteriser: a camera picture in its own OpenGL textures (luma and chroma
// planes, with a depth image of the real objects in front of the scene) as
// the background of a composite, and debug geometry queued for one frame.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Filters/DebugDrawFilter.h"
#include "Tarv/kTerra.h"
#include "TestLayers/TestLayers.h"
#include "gl/GLTestContext.h"

namespace {

constexpr unsigned kQuadBlue = 0x1A33E6u;  // (0.1, 0.2, 0.9)

class HostFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OrqTesting::GLTestContext>(64, 64);
        if (!gl->isValid()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                FAIL() << gl->error();
            GTEST_SKIP() << gl->error();
        }
        ASSERT_TRUE(gl->makeCurrent());
        TestLayers::registerTestLayers();
        ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
        context = Tarv::kTerra::createContext({}, nullptr);
        ASSERT_NE(context, -1);
        // A composite that keeps what lies under it; a blue quad over the
        // upper half, 10 units in front of the camera (orthographic, near 1,
        // far 21: depth 0.45).
        ASSERT_TRUE(run(R"([{"command": "createComposite", "composite": 1},
            {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 64},
            {"command": "configure", "composite": 1, "clear": false},
            {"command": "setCameraOrtho", "composite": 1, "left": -32, "right": 32, "bottom": -32, "top": 32,
             "near": 1, "far": 21},
            {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10], "target": [0, 0, 0],
             "up": [0, 1, 0]},
            {"command": "createLayer", "composite": 1, "type": "TestMesh", "layer": 1, "execute":
             {"command": "configure", "vertices": [-32, 0, 0, 32, 0, 0, 32, 32, 0, -32, 0, 0, 32, 32, 0, -32, 32, 0],
              "colors": [0.1, 0.2, 0.9, 1, 0.1, 0.2, 0.9, 1]}}])"));
    }
    void TearDown() override
    {
        if (!textures.empty())
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        if (context != -1)
            Tarv::kTerra::destroyContext(context);
        Tarv::kTerra::destroy();
        Render::debugGeometryQueue.clear();
    }
    bool run(const std::string& command)
    {
        std::string reply;
        return Tarv::kTerra::execute(context, command, reply);
    }
    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Tarv::kTerra::render(context, -1);
    }
    unsigned rgb(int x, int y) const { return gl->readPixelRGBA(x, y) >> 8; }
    // A host texture of w x h texels, sampled without filtering.
    GLuint hostTexture(int w, int h, GLenum internal, GLenum format, GLenum type, const void* texels)
    {
        GLuint id = 0;
        glGenTextures(1, &id);
        textures.push_back(id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        return id;
    }

    std::unique_ptr<OrqTesting::GLTestContext> gl;
    int context = -1;
    std::vector<GLuint> textures;
};

bool near(unsigned a, unsigned b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

// Luma 0.5, chroma (u, v) = (0.5, 0.75): R = 0.5 + 1.57481 x 0.25, G = 0.5 -
// 0.46813 x 0.25, B = 0.5. The occluder's left half lies at depth 0 (a real
// object in front of everything), its right half at depth 1 (nothing).
// Without the occluder the quad covers the picture; with it the quad is
// hidden where the real object stands and drawn elsewhere; the lower half,
// where the scene draws nothing, shows the picture either way.
TEST_F(HostFrameTest, CameraPictureFromHostTexturesIsTheBackgroundAndItsDepthHidesTheScene)
{
    const uint8_t luma[4 * 4] = {128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255};
    const uint8_t chroma[4 * 4] = {128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255};
    const float depth[2] = {0.0f, 1.0f};
    const GLuint y = hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, luma);
    const GLuint uv = hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, chroma);
    const GLuint occluder = hostTexture(2, 1, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const unsigned picture = (228u << 16) | (98u << 8) | 128u;

    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "legacy-opengl-textures": true,
        "luma-texture": )" + std::to_string(y) + R"(, "chroma-texture": )" + std::to_string(uv) + "}"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 16), picture, 3)) << std::hex << rgb(16, 16);
    EXPECT_TRUE(near(rgb(48, 16), picture, 3)) << std::hex << rgb(48, 16);
    EXPECT_TRUE(near(rgb(16, 48), kQuadBlue, 2)) << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);

    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "occluder-depth-texture": )" +
                    std::to_string(occluder) + "}"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 48), picture, 3)) << "the real object hides the quad: " << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);
    EXPECT_TRUE(near(rgb(16, 16), picture, 3)) << std::hex << rgb(16, 16);
    EXPECT_TRUE(near(rgb(48, 16), picture, 3)) << std::hex << rgb(48, 16);

    // The same through a graph description whose video node takes the
    // textures by value.
    ASSERT_TRUE(run(R"({"command": "createFilterGraph", "filter-graph": 1, "graph": [
        {"type": "kterra-composite", "composite": 1, "start": true}, {"type": "clear-composite"},
        {"type": "video-feed", "luma-texture": )" + std::to_string(y) + R"(, "chroma-texture": )" +
                    std::to_string(uv) + R"(, "occluder-depth-texture": )" + std::to_string(occluder) +
                    R"(}, {"type": "render-composite"}]})"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 48), picture, 3)) << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);
    EXPECT_TRUE(near(rgb(48, 16), picture, 3)) << std::hex << rgb(48, 16);
}

// A host that turns "legacy-opengl-textures" (on by default) off, has its
// luma and chroma planes drawn as device handles, and turns it on again: the
// modes built meanwhile reach the native names from then on, the planes alone
// and with the occluder's depth (both modes built before the switch).
TEST_F(HostFrameTest, NativeTextureNamesTurnedOnLaterReachTheBuiltModes)
{
    const uint8_t luma[4 * 4] = {128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255};
    const uint8_t chroma[4 * 4] = {128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255};
    const float depth[2] = {0.0f, 1.0f};
    const std::string y = std::to_string(hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, luma));
    const std::string uv = std::to_string(hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, chroma));
    const std::string occluder =
        std::to_string(hostTexture(2, 1, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, depth));
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const unsigned picture = (228u << 16) | (98u << 8) | 128u;

    // Both modes built while the names still count as device handles.
    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "legacy-opengl-textures": false,
        "luma-texture": )" + y + R"(, "chroma-texture": )" + uv + R"(, "occluder-depth-texture": )" + occluder +
                    "}"));
    frames(2);
    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "occluder-depth-texture": 0})"));
    frames(2);

    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "legacy-opengl-textures": true})"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 16), picture, 3)) << std::hex << rgb(16, 16);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);

    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "occluder-depth-texture": )" + occluder + "}"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 16), picture, 3)) << std::hex << rgb(16, 16);
    EXPECT_TRUE(near(rgb(16, 48), picture, 3)) << "the real object hides the quad: " << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);
}

// The other ways a host hands its camera picture, each set alone on the
// fixture (all four texture names and the test flag are rewritten per case):
// a single colour texture without the depth image; the luma and chroma
// planes winning over it; the host's textures winning over the test pattern;
// and a texture matrix that flips v, which turns the picture upside down but
// not a depth image that differs between top and bottom. The colour texture is red in
// its first row and green in its second; with the plain matrix the screen's
// top samples the first row (camera pictures come top row first). The depth
// image puts a real object (depth 0) in the upper left quarter only.
TEST_F(HostFrameTest, EachKindOfHostPictureFillsTheBackground)
{
    const uint8_t luma[4 * 4] = {128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255};
    const uint8_t chroma[4 * 4] = {128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255};
    const uint8_t colour[2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255};
    const float depth[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    const std::string y = std::to_string(hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, luma));
    const std::string uv = std::to_string(hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, chroma));
    const std::string rgbTexture = std::to_string(hostTexture(1, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, colour));
    const std::string occluder =
        std::to_string(hostTexture(2, 2, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, depth));
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const unsigned picture = (228u << 16) | (98u << 8) | 128u, red = 0xFF0000u, green = 0x00FF00u;
    const std::string identity = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]";
    const std::string flipV = "[1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1]";

    struct Case {
        const char* what;
        std::string luma, chroma, android, occluder, matrix;
        bool test;
        unsigned lowerLeft, upperLeft, upperRight;  // at (16, 16), (16, 48), (48, 48)
    };
    const Case cases[] = {
        {"colour texture alone", "0", "0", rgbTexture, "0", identity, false, green, kQuadBlue, kQuadBlue},
        {"v flipped, depth not", "0", "0", rgbTexture, occluder, flipV, false, red, green, kQuadBlue},
        {"planes win over the colour texture", y, uv, rgbTexture, "0", identity, false, picture, kQuadBlue,
         kQuadBlue},
        {"textures win over the test pattern", "0", "0", rgbTexture, "0", identity, true, green, kQuadBlue,
         kQuadBlue},
        {"depth textures win over the test pattern", "0", "0", rgbTexture, occluder, identity, true, green, red,
         kQuadBlue},
        // The pattern's centre rectangle (0, 0.5, 0.5) covers the lower half
        // of so small a view.
        {"test pattern alone", "0", "0", "0", "0", identity, true, 0x008080u, kQuadBlue, kQuadBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "legacy-opengl-textures": true,
            "luma-texture": )" + c.luma + R"(, "chroma-texture": )" + c.chroma + R"(, "android-texture": )" +
                        c.android + R"(, "occluder-depth-texture": )" + c.occluder + R"(, "video-filter-test": )" +
                        (c.test ? "true" : "false") + R"(, "video-texture-matrix": )" + c.matrix + "}"));
        frames(2);
        EXPECT_TRUE(near(rgb(16, 16), c.lowerLeft, 3)) << std::hex << rgb(16, 16);
        EXPECT_TRUE(near(rgb(16, 48), c.upperLeft, 3)) << std::hex << rgb(16, 48);
        EXPECT_TRUE(near(rgb(48, 48), c.upperRight, 3)) << std::hex << rgb(48, 48);
    }
}

// A second composite that keeps the picture under it and fogs its own scene
// (a reading pass, so its picture is composited: only its foreground reaches
// the window) stops compositing while it shows a camera picture: the
// picture is its background then and covers the window. The
// fog is thin enough (density 0.0001 over at most 20 units) to leave colours
// as they are. Composite 1 clears to red and draws the blue quad; composite
// 2 draws a small green panel in the middle.
TEST_F(HostFrameTest, ACameraPictureStopsCompositingALaterComposite)
{
    const uint8_t luma[4 * 4] = {128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255, 128, 0, 0, 255};
    const uint8_t chroma[4 * 4] = {128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255, 128, 191, 0, 255};
    const uint8_t white[4] = {255, 255, 255, 255};
    const std::string y = std::to_string(hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, luma));
    const std::string uv = std::to_string(hostTexture(2, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, chroma));
    const std::string rgbTexture = std::to_string(hostTexture(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, white));
    const unsigned picture = (228u << 16) | (98u << 8) | 128u, panel = 0x1AE633u;  // (0.1, 0.9, 0.2)
    ASSERT_TRUE(run(R"([{"command": "configure", "composite": 1, "clear": true, "clear-r": 1, "clear-g": 0,
        "clear-b": 0, "clear-a": 1},
        {"command": "createComposite", "composite": 2},
        {"command": "setCompositeWindow", "composite": 2, "width": 64, "height": 64},
        {"command": "configure", "composite": 2, "clear": false},
        {"command": "setCameraOrtho", "composite": 2, "left": -32, "right": 32, "bottom": -32, "top": 32,
         "near": 1, "far": 21},
        {"command": "setCameraLookAt", "composite": 2, "position": [0, 0, 10], "target": [0, 0, 0],
         "up": [0, 1, 0]},
        {"command": "createLayer", "composite": 2, "type": "TestMesh", "layer": 1, "execute":
         {"command": "configure", "vertices": [-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, -4, 0, 4, 4, 0, -4, 4, 0],
          "colors": [0.1, 0.9, 0.2, 1, 0.1, 0.9, 0.2, 1]}},
        {"command": "setRenderOption", "composite": 2, "fog": true, "fog-density": 0.0001,
         "legacy-opengl-textures": true}])"));

    struct Case {
        const char* what;
        std::string luma, chroma, android;
        bool test;
        unsigned lowerLeft, upperRight;  // at (16, 16) and (48, 48)
    };
    const Case cases[] = {
        {"composited", "0", "0", "0", false, 0xFF0000u, kQuadBlue},
        {"luma and chroma", y, uv, "0", false, picture, picture},
        {"colour texture", "0", "0", rgbTexture, false, 0xFFFFFFu, 0xFFFFFFu},
        {"composited again", "0", "0", "0", false, 0xFF0000u, kQuadBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 2, "luma-texture": )" + c.luma +
                        R"(, "chroma-texture": )" + c.chroma + R"(, "android-texture": )" + c.android +
                        R"(, "video-filter-test": )" + (c.test ? "true" : "false") + "}"));
        frames(2);
        EXPECT_TRUE(near(rgb(32, 32), panel, 3)) << std::hex << rgb(32, 32);
        EXPECT_TRUE(near(rgb(16, 16), c.lowerLeft, 3)) << std::hex << rgb(16, 16);
        EXPECT_TRUE(near(rgb(48, 48), c.upperRight, 3)) << std::hex << rgb(48, 48);
    }
}

// A colour picture from one host texture (red row first, green row second)
// with the occluder: the colour-with-depth mode puts red at the top of the
// view and green at the bottom, the real object hides the quad on the left.
// A texture matrix that flips v mirrors the picture but not the occluder's
// depth. Luma and chroma set as well: the luma/chroma mode wins.
TEST_F(HostFrameTest, ColourPictureWithDepthFollowsItsTextureMatrixAndYieldsToLumaChroma)
{
    const uint8_t colour[2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255};
    const float depth[2] = {0.0f, 1.0f};
    const GLuint picture = hostTexture(1, 2, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, colour);
    const GLuint occluder = hostTexture(2, 1, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, depth);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const unsigned red = 0xFF0000u, green = 0x00FF00u;

    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "legacy-opengl-textures": true,
        "android-texture": )" + std::to_string(picture) + R"(, "occluder-depth-texture": )" +
                    std::to_string(occluder) + "}"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 48), red, 2)) << "the real object hides the quad: " << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);
    EXPECT_TRUE(near(rgb(16, 16), green, 2)) << std::hex << rgb(16, 16);
    EXPECT_TRUE(near(rgb(48, 16), green, 2)) << std::hex << rgb(48, 16);

    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1,
        "video-texture-matrix": [1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1]})"));
    frames(2);
    EXPECT_TRUE(near(rgb(16, 48), green, 2)) << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << "the depth is not mirrored: " << std::hex << rgb(48, 48);
    EXPECT_TRUE(near(rgb(16, 16), red, 2)) << std::hex << rgb(16, 16);

    const uint8_t luma[4] = {128, 0, 0, 255}, chroma[4] = {128, 191, 0, 255};
    const GLuint y = hostTexture(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, luma);
    const GLuint uv = hostTexture(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, chroma);
    ASSERT_TRUE(run(R"({"command": "setRenderOption", "composite": 1, "luma-texture": )" + std::to_string(y) +
                    R"(, "chroma-texture": )" + std::to_string(uv) + "}"));
    frames(2);
    const unsigned yuv = (228u << 16) | (98u << 8) | 128u;
    EXPECT_TRUE(near(rgb(16, 16), yuv, 3)) << std::hex << rgb(16, 16);
    EXPECT_TRUE(near(rgb(16, 48), yuv, 3)) << std::hex << rgb(16, 48);
    EXPECT_TRUE(near(rgb(48, 48), kQuadBlue, 2)) << std::hex << rgb(48, 48);
}

// One white triangle pair over the lower left quarter, facing the pass's
// light (0.5, 0.25, 1): lit to 1.1 x white, so white.
Render::DebugGeometry lowerLeftQuarter(bool keep)
{
    Render::DebugGeometry g;
    g.keep = keep;
    g.kind = Render::DebugGeometry::Triangles;
    const float corners[4][2] = {{-32, -32}, {0, -32}, {0, 0}, {-32, 0}};
    for (const auto& c : corners) {
        Render::DebugGeometryVertex v{};
        v.position[0] = c[0];
        v.position[1] = c[1];
        v.position[2] = 5.0f;
        for (int i = 0; i < 4; ++i)
            v.colour[i] = 255;
        // normalize(0.5, 0.25, 1) as (n + 1) / 2 in bytes.
        v.normal[0] = 183;
        v.normal[1] = 155;
        v.normal[2] = 239;
        g.vertices.push_back(v);
    }
    g.indices = {0, 1, 2, 0, 2, 3};
    return g;
}

// Debug geometry reaches the frame through the debug-draw node that joins
// every graph the host creates: a one-shot item shows in one frame and is
// gone in the next, a kept item stays.
TEST_F(HostFrameTest, QueuedDebugGeometryIsDrawnByTheGraphsDebugNode)
{
    ASSERT_TRUE(run(R"({"command": "configure", "composite": 1, "clear": true, "clear-r": 0, "clear-g": 0,
        "clear-b": 0, "clear-a": 1})"));
    ASSERT_TRUE(run(R"({"command": "createFilterGraph", "filter-graph": 1, "graph": [
        {"type": "kterra-composite", "composite": 1, "start": true}, {"type": "clear-composite"},
        {"type": "render-composite"}]})"));
    frames(1);
    ASSERT_EQ(rgb(16, 16), 0u) << "nothing drawn there yet";

    Render::debugGeometryQueue.push_back(lowerLeftQuarter(false));
    frames(1);
    EXPECT_EQ(rgb(16, 16), 0xFFFFFFu) << std::hex << rgb(16, 16);
    EXPECT_TRUE(Render::debugGeometryQueue.empty()) << "a one-shot item leaves the queue once drawn";
    frames(1);
    EXPECT_EQ(rgb(16, 16), 0u) << std::hex << rgb(16, 16);

    Render::debugGeometryQueue.push_back(lowerLeftQuarter(true));
    frames(2);
    EXPECT_EQ(rgb(16, 16), 0xFFFFFFu) << std::hex << rgb(16, 16);
    EXPECT_EQ(Render::debugGeometryQueue.size(), 1u);
    EXPECT_TRUE(near(rgb(16, 48), kQuadBlue, 2)) << "the scene stays under the debug geometry";
}

} // namespace
