// The generic node types on Mesa's software rasteriser: image adjustment
// read back against a reference of its steps, white noise and its fade, the
// graph debugger's parameter, animation and text queue, and whole graph
// descriptions that build, compile and render with these nodes.
#include "FilterGraph/AtmosphereFilters.h"
#include "FilterGraph/BleedingEdgeFilter.h"
#include "FilterGraph/DebugFont.h"
#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/EdgeAntiAliasing.h"
#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphTestSupport.h"
#include "FilterGraph/GLRenderServicesTesting.h"
#include "FilterGraph/GraphDebugFilter.h"
#include "FilterGraph/GraphDescription.h"
#include "FilterGraph/ImageAdjustmentFilter.h"
#include "FilterGraph/JitterProjection.h"
#include "FilterGraph/ProjectionFilter.h"
#include "FilterGraph/ShaderSnippets.h"
#include "FilterGraph/SilhouetteFilter.h"
#include "FilterGraph/SimpleColorFilters.h"
#include "FilterGraph/WhiteNoiseFilter.h"

#include "gl/GLTestContext.h"
#include "opengl/Device.h"
#include "opengl/Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>

using namespace Tarv::FilterGraph;
using namespace Tarv::RenderCore;
using FilterGraphTesting::DeviceRenderServices;
using FilterGraphTesting::LogCapture;

namespace {

class GenericNodesGL : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        device = std::make_unique<OGL20::Device>();
        ASSERT_TRUE(device->initialize());
        renderer = std::make_unique<OGL20::Renderer>(device.get());
        renderer->resetStates();
        services = std::make_unique<DeviceRenderServices>(device.get(), renderer.get(), gl->width(), gl->height());
    }
    void TearDown() override
    {
        manager.reset();
        services.reset();
        renderer.reset();
        device.reset();
    }

    // A canvas-sized texture of one colour.
    uint32_t solidTexture(const std::array<float, 4>& rgba)
    {
        const uint32_t texture = services->createTexture("RGBA", {});
        std::vector<unsigned char> pixels(static_cast<size_t>(gl->width()) * gl->height() * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(std::lround(rgba[i % 4] * 255.0f));
        device->uploadTexture(texture, 0, pixels.data());
        return texture;
    }

    static std::array<int, 4> channels(unsigned rgba)
    {
        return {int(rgba >> 24), int((rgba >> 16) & 255), int((rgba >> 8) & 255), int(rgba & 255)};
    }

    // A canvas-sized target of its own colour texture, filled with one colour.
    struct Target {
        uint32_t texture = 0, frameBuffer = 0;
    };
    Target target(const std::array<float, 4>& rgba)
    {
        Target t;
        t.texture = services->createTexture("RGBA", {});
        t.frameBuffer = services->createFrameBuffer(t.texture, 0, false);
        services->setFrameBuffer(t.frameBuffer);
        renderer->setColorMask(true, true, true, true);
        device->clear(ClearFlags::Color, rgba.data(), 1.0f, 0, 0, 0, 0, 0);
        return t;
    }
    std::array<int, 4> readTarget(uint32_t frameBuffer)
    {
        services->setFrameBuffer(frameBuffer);
        unsigned char p[4] = {0, 0, 0, 0};
        device->readPixelsRGBA8(gl->width() / 2, gl->height() / 2, 1, 1, p);
        return {p[0], p[1], p[2], p[3]};
    }
    void release(const Target& t)
    {
        services->destroyFrameBuffer(t.frameBuffer);
        services->destroyTexture(t.texture);
    }
    template <class Node>
    void attach(Node& node, uint32_t outputFrameBuffer)
    {
        node.renderServices = services.get();
        node.writesToNewTargetFlag = true;
        node.outputFrameBuffer = outputFrameBuffer;
    }

    std::unique_ptr<OGL20::Device> device;
    std::unique_ptr<OGL20::Renderer> renderer;
    std::unique_ptr<DeviceRenderServices> services;
    std::unique_ptr<FilterGraphManager> manager;
};

void expectNear(const std::array<int, 4>& got, const std::array<float, 4>& want, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i] * 255.0f, 1.5f) << what << " channel " << i;
}

// --- simple colour nodes ------------------------------------------------------

TEST_F(GenericNodesGL, AlphaOneKeepsColourAndWritesFullAlpha)
{
    const Target t = target({0.2f, 0.4f, 0.6f, 0.3f});
    AlphaOneFilter node;
    attach(node, t.frameBuffer);
    node.writesToNewTargetFlag = false;
    node.prepare();
    ASSERT_NE(node.shaderGroup, 0u);
    services->setFrameBuffer(t.frameBuffer);
    node.render();
    const auto got = readTarget(t.frameBuffer);
    EXPECT_EQ(got[3], 255);
    expectNear(got, {0.2f, 0.4f, 0.6f, 1.0f}, "alpha-one");
    release(t);
}

TEST_F(GenericNodesGL, CopyAndCombineTwoByAlpha)
{
    const uint32_t opaqueRed = solidTexture({1, 0, 0, 1});
    const uint32_t clearRed = solidTexture({1, 0, 0, 0});
    const uint32_t green = solidTexture({0, 1, 0, 0.5f});
    const Target out = target({0, 0, 0, 0});

    CopyColorFilter copy;
    attach(copy, out.frameBuffer);
    copy.inputColorTextures = {green};
    copy.prepare();
    services->setFrameBuffer(out.frameBuffer);
    copy.render();
    expectNear(readTarget(out.frameBuffer), {0, 1, 0, 0.5f}, "copy-color");

    Combine2ByAlphaFilter combine;
    attach(combine, out.frameBuffer);
    combine.prepare();
    ASSERT_NE(combine.shaderGroup, 0u);
    const struct {
        uint32_t first;
        std::array<float, 4> want;
        const char* what;
    } cases[] = {{clearRed, {0, 1, 0, 0.5f}, "first alpha 0 gives the second"},
                 {opaqueRed, {1, 0, 0, 1}, "first alpha 1 gives the first"}};
    for (const auto& c : cases) {
        combine.inputColorTextures = {c.first, green};
        services->setFrameBuffer(out.frameBuffer);
        combine.render();
        expectNear(readTarget(out.frameBuffer), c.want, c.what);
    }
    release(out);
    for (uint32_t id : {opaqueRed, clearRed, green})
        services->destroyTexture(id);
}

TEST_F(GenericNodesGL, CombineByWeightSkipsEmptyInputsAndReadsWeightsEveryFrame)
{
    const uint32_t a = solidTexture({0.25f, 0, 0, 1});
    const uint32_t b = solidTexture({0.5f, 1, 0, 0});
    const Target out = target({0, 0, 0, 0});
    CombineFilter node;
    attach(node, out.frameBuffer);
    node.allInputTextures = {a, 0, b};
    node.prepare();
    ASSERT_EQ(node.textureCount, 2);
    EXPECT_EQ(node.boundTextures, (std::vector<uint32_t>{a, b}));
    services->setFrameBuffer(out.frameBuffer);
    node.render();
    expectNear(readTarget(out.frameBuffer), {0.375f, 0.5f, 0, 0.5f}, "0.5 a + 0.5 b");

    node.combinerWeights.set({0.25f, 0.75f});
    services->setFrameBuffer(out.frameBuffer);
    node.render();
    expectNear(readTarget(out.frameBuffer), {0.4375f, 0.75f, 0, 0.25f}, "new weights without a prepare");

    node.combinerWeights.set({1.0f, 1.0f});
    services->setFrameBuffer(out.frameBuffer);
    node.render();
    expectNear(readTarget(out.frameBuffer), {0.75f, 1, 0, 1}, "weights 1 and 1 sum");

    // Ten inputs and ten weights: the first eight of each.
    node.allInputTextures = std::vector<uint32_t>(10, a);
    node.combinerWeights.set(std::vector<float>(10, 0.125f));
    node.prepare();
    EXPECT_EQ(node.textureCount, 8);
    EXPECT_EQ(node.boundTextures.size(), 8u);
    services->setFrameBuffer(out.frameBuffer);
    node.render();
    expectNear(readTarget(out.frameBuffer), {0.25f, 0, 0, 1}, "eight eighths");

    // Nothing usable: no program, nothing drawn.
    node.allInputTextures = {0, 0};
    node.prepare();
    EXPECT_EQ(node.textureCount, 0);
    EXPECT_EQ(node.shaderGroup, 0u);
    node.render();
    EXPECT_EQ(node.getValue("combiner-weights"), &node.combinerWeights);
    EXPECT_EQ(node.getValue("Combiner-weights"), nullptr);
    release(out);
    services->destroyTexture(a);
    services->destroyTexture(b);
}

TEST_F(GenericNodesGL, ColorToDefaultCopiesItsSourceOrDrawsNothing)
{
    const Target bound = target({0, 0, 1, 1});
    const uint32_t red = solidTexture({1, 0, 0, 1});
    services->setFrameBuffer(0);
    const float black[4] = {0, 0, 0, 1};
    device->clear(ClearFlags::Color, black, 1.0f, 0, 0, 0, 0, 0);

    ColorToDefaultFilter node;
    attach(node, 0);
    EXPECT_TRUE(node.hasNoOutputTarget());
    node.prepare();
    ASSERT_NE(node.shaderGroup, 0u);
    services->setFrameBuffer(bound.frameBuffer);
    node.render();
    EXPECT_EQ(device->getFrameBuffer(), bound.frameBuffer) << "no source: the bound target stays";
    EXPECT_EQ(readTarget(bound.frameBuffer), (std::array<int, 4>{0, 0, 255, 255}));
    device->setFrameBuffer(0);
    EXPECT_EQ(gl->readPixelRGBA(gl->width() / 2, gl->height() / 2), 0x000000FFu);

    node.outputColorTexture = red;
    node.render();
    device->setFrameBuffer(0);
    EXPECT_EQ(gl->readPixelRGBA(gl->width() / 2, gl->height() / 2), 0xFF0000FFu);
    release(bound);
    services->destroyTexture(red);
}

// --- bleeding edge --------------------------------------------------------------

TEST(BleedingEdgeFilter, PassPairsCoverTheRangeInStridesOf25)
{
    const std::pair<int, std::vector<int>> cases[] = {
        {0, {}}, {1, {}}, {2, {}}, {3, {2}}, {26, {25}}, {27, {25}}, {28, {25, 2}}, {60, {25, 25, 9}}};
    for (const auto& c : cases)
        EXPECT_EQ(BleedingEdgeFilter::passPairs(c.first), c.second) << c.first;
    BleedingEdgeFilter node;
    EXPECT_EQ(node.getTemporaryTargetCount(), 1);
    EXPECT_TRUE(node.setParameter("bleed-colors", false)) << "unchanged: nothing rebuilt, no device needed";
    EXPECT_FALSE(node.prepared);
    EXPECT_FALSE(node.setParameter("bleed", true));
    EXPECT_EQ(node.getValue("bleeding-edge-size"), &node.bleedingEdgeSize);
    EXPECT_EQ(node.getValue("Bleed-colors"), nullptr);
}

TEST_F(GenericNodesGL, BleedingEdgeSpreadsAlphaAndOptionallyColour)
{
    const int w = gl->width(), h = gl->height();
    // Left half opaque red, right half transparent black.
    const uint32_t input = services->createTexture("RGBA", {});
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) {
            pixels[(static_cast<size_t>(y) * w + x) * 4 + 0] = 255;
            pixels[(static_cast<size_t>(y) * w + x) * 4 + 3] = 255;
        }
    device->uploadTexture(input, 0, pixels.data());
    const Target out = target({0, 0, 0, 0});
    const Target scratch = target({0, 0, 0, 0});
    auto pixel = [&](int x) {
        services->setFrameBuffer(out.frameBuffer);
        unsigned char p[4] = {0, 0, 0, 0};
        device->readPixelsRGBA8(x, h / 2, 1, 1, p);
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };

    BleedingEdgeFilter node;
    attach(node, out.frameBuffer);
    node.inputColorTextures = {input};
    node.temporaryFrameBuffers = {scratch.frameBuffer};
    node.temporaryColorTextures = {scratch.texture};
    node.prepare();
    ASSERT_NE(node.shaderGroup, 0u);
    node.render();
    EXPECT_EQ(pixel(w / 4), (std::array<int, 4>{255, 0, 0, 255})) << "opaque stays";
    const auto next = pixel(w / 2);
    EXPECT_GT(next[3], 0);
    EXPECT_LE(next[3], 230) << "at most 0.9";
    EXPECT_EQ(next[0], 0) << "alpha only: the colour stays";
    EXPECT_EQ(pixel(w / 2 + 4)[3], 0) << "out of reach of the diagonal taps";

    node.bleedingEdgeSize.set(6);
    node.render();
    EXPECT_GT(pixel(w / 2 + 4)[3], 0) << "a pass pair reaches further";
    EXPECT_EQ(pixel(w - 2)[3], 0);

    ASSERT_TRUE(node.setParameter("bleed-colors", true));
    ASSERT_NE(node.shaderGroup, 0u);
    node.bleedingEdgeSize.set(0);
    node.render();
    const auto tinted = pixel(w / 2);
    EXPECT_GT(tinted[0], 200) << "the colour bleeds out with the alpha";
    EXPECT_GT(tinted[3], 0);
    EXPECT_EQ(pixel(w / 4), (std::array<int, 4>{255, 0, 0, 255}));
    release(out);
    release(scratch);
    services->destroyTexture(input);
}

// --- scene projection -------------------------------------------------------------

// Depth packed into RGBA, as on back ends without depth textures.
class PackedDepthServices : public DeviceRenderServices {
public:
    using DeviceRenderServices::DeviceRenderServices;
    bool supportsDepthTextures() override { return false; }
};

TEST_F(GenericNodesGL, SceneProjectionComparesDepthsOfBothScenes)
{
    PackedDepthServices packed(device.get(), renderer.get(), gl->width(), gl->height());
    const uint32_t red = solidTexture({1, 0, 0, 1});
    const uint32_t green = solidTexture({0, 1, 0, 1});
    const uint32_t halfDepth = solidTexture({128 / 255.0f, 0, 0, 0});
    const Target out = target({0, 0, 0, 0});
    struct Case {
        float secondDepth;
        bool includeEmpty;
        float depthLimit;
        std::array<float, 4> want;
        const char* what;
    };
    const Case cases[] = {
        {0.25f, false, 999999.0f, {0, 1, 0, 1}, "second scene nearer: its colour"},
        {0.75f, false, 999999.0f, {0.75f, 0.25f, 0, 1}, "second scene farther: a quarter of it"},
        {1.0f, false, 999999.0f, {1, 0, 0, 1}, "empty second pixel: the first colour"},
        {1.0f, true, 999999.0f, {0.75f, 0.25f, 0, 1}, "empty pixels included"},
        {0.25f, false, 0.4f, {1, 0, 0, 1}, "beyond the depth limit: the first colour"},
    };
    for (const Case& c : cases) {
        const uint32_t secondDepth = solidTexture({c.secondDepth, 0, 0, 0});
        ProjectionFilter node;
        attach(node, out.frameBuffer);
        node.renderServices = &packed;
        node.inputColorTextures = {red, green};
        node.inputDepthTextures = {halfDepth, secondDepth};
        node.includeEmptyPixels.set(c.includeEmpty);
        node.projectionDepthLimit.set(c.depthLimit);
        node.prepare();
        ASSERT_NE(node.shaderGroup, 0u);
        packed.setFrameBuffer(out.frameBuffer);
        node.render();
        expectNear(readTarget(out.frameBuffer), c.want, c.what);
        services->destroyTexture(secondDepth);
    }
    // A second scene shifted off screen leaves the first colour.
    const uint32_t nearDepth = solidTexture({0.25f, 0, 0, 0});
    ProjectionFilter node;
    attach(node, out.frameBuffer);
    node.renderServices = &packed;
    node.inputColorTextures = {red, green};
    node.inputDepthTextures = {halfDepth, nearDepth};
    Value<Mat44<double>> firstView, secondView;
    Mat44<double> shifted;
    shifted.translate(5.0, 0.0, 0.0);
    secondView.set(shifted);
    node.viewMatrix.sources = {&firstView, &secondView};
    EXPECT_NEAR(node.sceneToScene()[12], 5.0, 1e-12);
    node.prepare();
    packed.setFrameBuffer(out.frameBuffer);
    node.render();
    expectNear(readTarget(out.frameBuffer), {1, 0, 0, 1}, "off the second screen");
    release(out);
    for (uint32_t id : {red, green, halfDepth, nearDepth})
        services->destroyTexture(id);
}

// --- atmosphere --------------------------------------------------------------------

Mat44<double> cameraAt(double x)
{
    Mat44<double> view;
    view.translate(-x, 0.0, 0.0);
    return view;
}

TEST(AtmosphereFilters, CameraSetupScalesAndFadesWithHeight)
{
    AtmosphericGlowFilter glow;
    AtmosphericScatteringFilter scattering;
    // Not geocentric: no scaling, no height, no scattering factor.
    glow.viewMatrix.set(cameraAt(3.0));
    AtmosphereCamera camera = glow.computeCamera(false, 1.0f, 100, 100);
    EXPECT_DOUBLE_EQ(camera.position.x, 3.0);
    EXPECT_EQ(camera.height, 0.0f);
    EXPECT_EQ(camera.scatteringFactor, 0.0f);

    const double sea = 6378137.0;
    struct Case {
        double scaledHeight;
        float nightLight;
        float glowFactor, scatteringFactor;
    };
    const Case cases[] = {
        {10.025, 1.0f, 0.9f, 0.9f},
        {10.025, 0.0f, 0.9f, 1.0f - std::pow(0.1f, 0.1f)},
        {10.25, 1.0f, 0.0f, 0.0f},
        {11.0, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        for (AtmosphereFilterBase* node : {static_cast<AtmosphereFilterBase*>(&glow),
                                           static_cast<AtmosphereFilterBase*>(&scattering)}) {
            node->geocentric.set(true);
            node->viewMatrix.set(cameraAt(sea * c.scaledHeight / 10.0));
        }
        camera = glow.computeCamera(false, c.nightLight, 100, 100);
        EXPECT_NEAR(camera.height, c.scaledHeight, 1e-4);
        EXPECT_NEAR(camera.scatteringFactor, c.glowFactor, 1e-4) << c.scaledHeight;
        camera = scattering.computeCamera(true, c.nightLight, 100, 100);
        EXPECT_NEAR(camera.scatteringFactor, c.scatteringFactor, 1e-4) << c.scaledHeight << " " << c.nightLight;
    }
}

TEST(AtmosphereFilters, NearFarAndOrthogonalInverse)
{
    AtmosphericScatteringFilter node;
    Mat44<double> projection;
    projection.makeFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 500.0);
    node.projectionMatrix.set(projection);
    AtmosphereCamera camera = node.computeCamera(true, 1.0f, 200, 100);
    EXPECT_NEAR(camera.nearPlane, 0.1, 1e-9);
    EXPECT_NEAR(camera.farPlane, 500.0, 1e-6);
    EXPECT_FALSE(camera.invViewProj2 == camera.invViewProj);
    node.orthogonalProjection.set(true);
    camera = node.computeCamera(true, 1.0f, 200, 100);
    EXPECT_TRUE(camera.invViewProj2 == camera.invViewProj);

    bool active = true;
    EXPECT_FALSE(node.evaluateActive(active));
    node.filterStackSimulation.set(true);
    EXPECT_TRUE(node.evaluateActive(active));
    EXPECT_FALSE(active);
    node.filterStackSimulationAtmosphericScattering.set(true);
    EXPECT_TRUE(node.evaluateActive(active));
    EXPECT_TRUE(active);
    EXPECT_EQ(node.getValue("night-light-override"), &node.nightLightOverride);
    EXPECT_EQ(node.getValue("camera-ecef-sea-level"), &node.cameraEcefSeaLevel);
    AtmosphericGlowFilter glow;
    EXPECT_EQ(glow.getValue("night-light-override"), nullptr);
}

TEST_F(GenericNodesGL, AtmosphereProgramsCompileAndTheSkyIsLeftAlone)
{
    FilterGraphManager owner;
    PackedDepthServices packed(device.get(), renderer.get(), gl->width(), gl->height());
    const std::array<float, 4> colour = {0.2f, 0.4f, 0.6f, 0.8f};
    const uint32_t scene = solidTexture(colour);
    const uint32_t sky = solidTexture({1, 0, 0, 0});
    const Target out = target({0, 0, 0, 0});
    for (bool withNormals : {false, true}) {
        AtmosphericScatteringFilter node;
        attach(node, out.frameBuffer);
        node.renderServices = &packed;
        node.managerState = owner.getDebugOverlayState();
        node.inputColorTextures = {scene};
        node.inputDepthTextures = {sky};
        if (withNormals)
            node.inputTexturesByKind["MD_NORMAL24_ALPHA8"] = {scene};
        node.prepare();
        ASSERT_NE(node.shaderGroup, 0u) << withNormals;
        packed.setFrameBuffer(out.frameBuffer);
        node.render();
        expectNear(readTarget(out.frameBuffer), colour, "sky pixels keep the input");
    }
    AtmosphericGlowFilter glow;
    attach(glow, out.frameBuffer);
    glow.managerState = owner.getDebugOverlayState();
    glow.inputColorTextures = {scene};
    glow.prepare();
    ASSERT_NE(glow.shaderGroup, 0u);
    services->setFrameBuffer(out.frameBuffer);
    glow.render();
    release(out);
    services->destroyTexture(scene);
    services->destroyTexture(sky);
}

// --- edge anti-aliasing -------------------------------------------------------------

TEST(EdgeAntiAliasing, FilterStackFlagsSwitchItByQuality)
{
    EdgeAntiAliasing node;
    EXPECT_EQ(node.getTemporaryTargetCount(), 1);
    bool active = true;
    node.filterStackSimulationAntiAliasing.set(false);
    EXPECT_FALSE(node.evaluateActive(active)) << "not simulating: the graph's flag stays";
    EXPECT_TRUE(active);
    node.filterStackSimulation.set(true);
    node.filterStackSimulationAntiAliasing.set(true);
    for (int quality = 0; quality <= 7; ++quality) {
        node.antiAliasingQuality.set(quality);
        active = !(quality >= 2 && quality <= 5);
        EXPECT_TRUE(node.evaluateActive(active)) << quality;
        EXPECT_EQ(active, quality >= 2 && quality <= 5) << quality;
        EXPECT_FALSE(node.evaluateActive(active));
    }
    EXPECT_EQ(node.getValue("anti-aliasing-quality"), &node.antiAliasingQuality);
    EXPECT_EQ(node.getValue("quality"), nullptr);
}

TEST_F(GenericNodesGL, EdgeAntiAliasingMarksEdgesAndLeavesTheRest)
{
    const int w = gl->width(), h = gl->height();
    // A staircase edge: black below a diagonal, white above.
    const uint32_t stairs = services->createTexture("RGBA", {});
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x / 4 > y / 2)
                for (int i = 0; i < 3; ++i)
                    pixels[(static_cast<size_t>(y) * w + x) * 4 + i] = 0;
    device->uploadTexture(stairs, 0, pixels.data());
    const uint32_t flat = solidTexture({0.3f, 0.6f, 0.9f, 1});
    const Target out = target({0, 0, 0, 0});
    const Target scratch = target({0, 0, 0, 0});
    for (int quality = 1; quality <= 6; ++quality) {
        EdgeAntiAliasing node;
        attach(node, out.frameBuffer);
        node.temporaryFrameBuffers = {scratch.frameBuffer};
        node.temporaryColorTextures = {scratch.texture};
        node.antiAliasingQuality.set(quality);
        node.inputColorTextures = {flat};
        node.prepare();
        ASSERT_NE(node.edgeShaderGroup, 0u) << quality;
        ASSERT_NE(node.blendShaderGroup, 0u) << quality;
        node.render();
        expectNear(readTarget(out.frameBuffer), {0.3f, 0.6f, 0.9f, 0}, "no edge: own colour, alpha 0");

        node.inputColorTextures = {stairs};
        node.render();
        services->setFrameBuffer(out.frameBuffer);
        std::vector<unsigned char> result(static_cast<size_t>(w) * h * 4);
        device->readPixelsRGBA8(0, 0, w, h, result.data());
        // Edge pixels carry 0.25 for a south or north edge plus 0.5 for a west
        // or east one; every other pixel keeps its colour with alpha 0.
        int edgePixels = 0;
        for (size_t i = 0; i < result.size(); i += 4) {
            const int alpha = result[i + 3];
            ASSERT_TRUE(alpha == 0 || std::abs(alpha - 64) <= 1 || std::abs(alpha - 128) <= 1 ||
                        std::abs(alpha - 191) <= 1)
                << alpha;
            edgePixels += alpha != 0;
            if (alpha == 0) {
                ASSERT_EQ(result[i], pixels[i]) << "untouched away from edges";
            }
        }
        EXPECT_GT(edgePixels, 0) << quality;
        EXPECT_LT(edgePixels, w * h / 4) << quality;
    }
    release(out);
    release(scratch);
    services->destroyTexture(stairs);
    services->destroyTexture(flat);
}

// --- silhouette -------------------------------------------------------------------

TEST_F(GenericNodesGL, SilhouettePaintsInsideAndEdgeAndLeavesTheRest)
{
    const std::array<float, 4> grey = {0.5f, 0.5f, 0.5f, 1.0f};
    const uint32_t scene = solidTexture(grey);
    const Target out = target({0, 0, 0, 0});
    struct Case {
        float maskAlpha;
        bool extend;
        std::array<float, 4> want;
        const char* what;
    };
    const Case cases[] = {
        {1.0f, false, {0.65f, 0.65f, 0.35f, 1}, "inside: 30 % towards yellow"},
        {0.0f, false, {0.5f, 0.5f, 0.5f, 1}, "outside: unchanged"},
        {0.2f, false, {1, 1, 0, 1}, "edge above high: full outline colour"},
        {0.05f, false, {0.75f, 0.75f, 0.25f, 1}, "edge half way up the ramp"},
        {0.05f, true, {1, 1, 0, 1}, "extended: inside the band is full colour"},
        {0.2f, true, {0.5f, 0.5f, 0.5f, 1}, "extended: outside the band unchanged"},
    };
    for (const Case& c : cases) {
        const uint32_t mask = solidTexture({0, 0, 0, c.maskAlpha});
        SilhouetteFilter node;
        attach(node, out.frameBuffer);
        node.inputColorTextures = {scene, mask};
        node.extendEdge.set(c.extend);
        node.prepare();
        ASSERT_NE(node.shaderGroup, 0u);
        services->setFrameBuffer(out.frameBuffer);
        node.render();
        // The mask's alpha is quantised to 8 bits: allow for the ramp's slope.
        const auto got = readTarget(out.frameBuffer);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.want[i] * 255.0f, 6.0f) << c.what << " channel " << i;
        services->destroyTexture(mask);
    }
    release(out);
    services->destroyTexture(scene);
}

// --- image adjustment -------------------------------------------------------

TEST(ImageAdjustmentFilter, SetParameterClampsToTheAcceptedRanges)
{
    struct Case {
        const char* name;
        float value;
        float stored;
    };
    const Case cases[] = {
        {"gamma", 0.0f, 0.00001f},  {"gamma", 25.0f, 20.0f},     {"contrast", 1.5f, 1.0f},
        {"brightness", -3.0f, -1.0f}, {"grayscale", 2.0f, 1.0f}, {"negative", -1.0f, 0.0f},
        {"alpha-mask", -1.5f, -1.0f}, {"color-levels", 1.0f, 2.0f}, {"color-levels", 0.0f, 0.0f},
        {"color-levels", -3.0f, 2.0f}, {"color-levels", 7.5f, 7.5f},
    };
    for (const Case& c : cases) {
        ImageAdjustmentFilter node;
        ASSERT_TRUE(node.setParameter(c.name, c.value)) << c.name;
        auto* value = dynamic_cast<Value<float>*>(node.getValue(c.name));
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_TRUE(value->isSet);
        EXPECT_FLOAT_EQ(value->get(), c.stored) << c.name << " " << c.value;
    }
    ImageAdjustmentFilter node;
    EXPECT_TRUE(node.setParameter("brightness", std::nanf("")));
    EXPECT_TRUE(std::isnan(node.brightness.get()));
    EXPECT_FALSE(node.setParameter("hue", 0.5f));
    EXPECT_EQ(node.getValue("hue"), nullptr);
    EXPECT_EQ(ImageAdjustmentFilter::contrastCorrectionFactor(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(node.gamma.get(), 1.0f);
}

struct Adjustment {
    float brightness = 0, contrast = 0, gamma = 1, grayscale = 0, negative = 0, alphaMask = 0, colorLevels = 0;
};

// The adjustment steps on one pixel, as the node documents them.
std::array<float, 4> adjustReference(const std::array<float, 4>& o, const Adjustment& a)
{
    auto clamp01 = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    float rgb[3];
    const float contrast = ImageAdjustmentFilter::contrastCorrectionFactor(a.contrast);
    for (int i = 0; i < 3; ++i) {
        rgb[i] = clamp01(std::pow(o[i], 1.0f / a.gamma));
        rgb[i] = clamp01(contrast * (rgb[i] - 0.5f) + 0.5f);
        rgb[i] = clamp01(rgb[i] + a.brightness);
    }
    if (a.colorLevels > 0) {
        const float m = std::max(rgb[0], std::max(rgb[1], rgb[2]));
        const float q = float(int(m * a.colorLevels + 0.5f)) / a.colorLevels;
        for (float& v : rgb)
            v = m > 0 ? v / m * q : 0.0f;
    }
    for (float& v : rgb)
        v = v + (1 - 2 * v) * a.negative;
    const float gray = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2];
    for (float& v : rgb)
        v = clamp01(v + (gray - v) * a.grayscale);
    const float w = a.alphaMask >= 0 ? 1 - a.alphaMask + a.alphaMask * o[3] : 1 - std::fabs(a.alphaMask) * o[3];
    std::array<float, 4> out;
    for (int i = 0; i < 3; ++i)
        out[i] = clamp01(o[i] + (rgb[i] - o[i]) * w);
    out[3] = o[3];
    return out;
}

TEST_F(GenericNodesGL, ImageAdjustmentMatchesItsStepsWithinTwoLevels)
{
    struct Case {
        const char* what;
        std::array<float, 4> input;
        Adjustment adjust;
    };
    auto with = [](auto setter) {
        Adjustment a;
        setter(a);
        return a;
    };
    const std::array<float, 4> colour = {0.5f, 0.25f, 0.75f, 1.0f};
    const Case cases[] = {
        {"defaults leave the image", colour, Adjustment()},
        {"gamma 2", colour, with([](Adjustment& a) { a.gamma = 2.0f; })},
        {"contrast 0.5", colour, with([](Adjustment& a) { a.contrast = 0.5f; })},
        {"contrast -1 greys out", colour, with([](Adjustment& a) { a.contrast = -1.0f; })},
        {"brightness 0.2", colour, with([](Adjustment& a) { a.brightness = 0.2f; })},
        {"four colour levels", colour, with([](Adjustment& a) { a.colorLevels = 4.0f; })},
        {"negative", colour, with([](Adjustment& a) { a.negative = 1.0f; })},
        {"grayscale", colour, with([](Adjustment& a) { a.grayscale = 1.0f; })},
        {"alpha-mask 1 weights by alpha", {0.5f, 0.25f, 0.75f, 0.5f},
         with([](Adjustment& a) { a.negative = 1.0f, a.alphaMask = 1.0f; })},
        {"alpha-mask -1 weights by 1 - alpha", {0.5f, 0.25f, 0.75f, 0.25f},
         with([](Adjustment& a) { a.negative = 1.0f, a.alphaMask = -1.0f; })},
        {"alpha-mask 0 everywhere", {0.5f, 0.25f, 0.75f, 0.25f},
         with([](Adjustment& a) { a.negative = 1.0f; })},
        {"black with colour levels stays black", {0, 0, 0, 1}, with([](Adjustment& a) { a.colorLevels = 3.0f; })},
    };
    for (const Case& c : cases) {
        const uint32_t input = solidTexture(c.input);
        ImageAdjustmentFilter node;
        node.renderServices = services.get();
        node.writesToNewTargetFlag = true;
        node.inputColorTextures = {input};
        node.prepare();
        ASSERT_NE(node.shaderGroup, 0u);
        const std::pair<const char*, float> parameters[] = {
            {"brightness", c.adjust.brightness}, {"contrast", c.adjust.contrast},   {"gamma", c.adjust.gamma},
            {"grayscale", c.adjust.grayscale},   {"negative", c.adjust.negative},   {"alpha-mask", c.adjust.alphaMask},
            {"color-levels", c.adjust.colorLevels}};
        for (const auto& p : parameters)
            node.setParameter(p.first, p.second);
        services->setFrameBuffer(0);
        node.render();
        const auto expected = adjustReference(c.input, c.adjust);
        const auto got = channels(gl->readPixelRGBA(gl->width() / 2, gl->height() / 2));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], expected[i] * 255.0f, 2.0f) << c.what << " channel " << i;
        services->destroyTexture(input);
    }
}

// --- white noise ------------------------------------------------------------

TEST(WhiteNoiseFilter, FadeReachesZeroAndStopsAskingForFrames)
{
    WhiteNoiseFilter node;
    node.intensity.set(1.25f);
    node.intensityFade.set(2.0f);
    float delay = 5.0f;
    EXPECT_TRUE(node.wantsRedraw(delay));
    EXPECT_EQ(delay, 0.0f);
    for (int frame = 0; frame < 24; ++frame)
        node.update(0.1);
    EXPECT_GT(node.intensity.get(), 0.0f) << "still visible after 2.4 s";
    node.update(0.1);
    node.update(0.01);
    EXPECT_EQ(node.intensity.get(), 0.0f);
    EXPECT_FALSE(node.wantsRedraw(delay));

    // A frozen intensity (as the graph leaves given parameters) fades too.
    WhiteNoiseFilter frozen;
    frozen.intensity.set(1.0f);
    frozen.intensity.freeze();
    frozen.intensityFade.set(1.0f);
    frozen.update(0.5);
    EXPECT_FLOAT_EQ(frozen.intensity.get(), 0.5f);

    WhiteNoiseFilter steady;
    steady.intensity.set(0.8f);
    for (int frame = 0; frame < 100; ++frame)
        steady.update(1.0);
    EXPECT_EQ(steady.intensity.get(), 0.8f);
    EXPECT_TRUE(steady.wantsRedraw(delay));
    EXPECT_EQ(steady.getValue("intensity"), &steady.intensity);
    EXPECT_EQ(steady.getValue("intensity-fade"), &steady.intensityFade);
    EXPECT_EQ(steady.getValue("other"), nullptr);
}

TEST_F(GenericNodesGL, WhiteNoiseDrawsGreyNoiseAndBlackAtZeroIntensity)
{
    WhiteNoiseFilter node;
    node.renderServices = services.get();
    node.writesToNewTargetFlag = true;
    node.prepare();
    ASSERT_NE(node.shaderGroup, 0u);
    services->setFrameBuffer(0);
    node.render();
    EXPECT_FLOAT_EQ(node.anim[0], 0.5123f);
    EXPECT_FLOAT_EQ(node.anim[1], 0.51f);
    std::set<unsigned> values;
    for (int y = 0; y < gl->height(); y += 3)
        for (int x = 0; x < gl->width(); x += 3) {
            const auto c = channels(gl->readPixelRGBA(x, y));
            ASSERT_EQ(c[0], c[1]);
            ASSERT_EQ(c[1], c[2]);
            ASSERT_EQ(c[3], 255);
            values.insert(c[0]);
        }
    EXPECT_GT(values.size(), 20u) << "noise, not a flat fill";

    node.intensity.set(0.0f);
    node.render();
    for (int y = 0; y < gl->height(); y += 7)
        for (int x = 0; x < gl->width(); x += 7)
            ASSERT_EQ(gl->readPixelRGBA(x, y), 0x000000FFu);
}

// --- graph debugger -----------------------------------------------------------

TEST(GraphDebugFilter, FocusTargetRoundsHalfUp)
{
    const std::pair<float, float> cases[] = {{2.4f, 2.0f}, {-2.5f, -2.0f}, {2.5f, 3.0f}, {-0.6f, -1.0f}, {3e9f, 3e9f}};
    for (const auto& c : cases) {
        GraphDebugFilter node;
        EXPECT_TRUE(node.setParameter("node-focus-target", c.first));
        EXPECT_TRUE(node.nodeFocusTarget.isSet);
        EXPECT_FLOAT_EQ(node.nodeFocusTarget.get(), c.second) << c.first;
    }
    GraphDebugFilter node;
    EXPECT_FALSE(node.setParameter("focus", 1.0f));
    EXPECT_EQ(node.getValue("node-focus-target"), &node.nodeFocusTarget);
    EXPECT_EQ(node.getValue("focus"), nullptr);
    EXPECT_EQ(node.getUniqueTargetCount(), 1);
}

TEST(GraphDebugFilter, ScrollMovesFourNodesPerSecondAndAlwaysAsksForFrames)
{
    GraphDebugFilter node;
    float delay = 3.0f;
    EXPECT_FALSE(node.wantsRedraw(delay)) << "never updated, so inactive";
    node.setParameter("node-focus-target", 1.0f);
    node.update(0.125);
    EXPECT_FLOAT_EQ(node.scroll, 0.5f);
    node.update(0.125);
    EXPECT_FLOAT_EQ(node.scroll, 1.0f);
    node.update(0.125);
    EXPECT_EQ(node.scroll, 1.0f);
    EXPECT_TRUE(node.wantsRedraw(delay));
    EXPECT_EQ(delay, 0.0f);
    node.setParameter("node-focus-target", -1.0f);
    node.update(10.0);
    EXPECT_EQ(node.scroll, -1.0f) << "the step never overshoots";
}

class NoOutputNode : public FilterGraphNode {
public:
    bool hasNoOutputTarget() override { return true; }
};

TEST(GraphDebugFilter, ANodeWithoutOutputReportsNoTextures)
{
    GraphDebugFilter debug;
    NoOutputNode silent;
    FilterGraphNode plain;
    debug.receiveDebugTexture({4, 5}, &plain, 7, 8);
    EXPECT_EQ(debug.reportedNode, &plain);
    EXPECT_EQ(debug.reportedInputs, (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(debug.reportedColorTexture, 7u);
    EXPECT_EQ(debug.reportedDepthTexture, 8u);
    debug.receiveDebugTexture({4, 5}, &silent, 7, 8);
    EXPECT_EQ(debug.reportedNode, &silent);
    EXPECT_TRUE(debug.reportedInputs.empty());
    EXPECT_EQ(debug.reportedColorTexture, 0u);
    EXPECT_EQ(debug.reportedDepthTexture, 0u);
    // A row with nothing reported draws nothing (no services needed).
    debug.reportedNode = nullptr;
    debug.afterNodeRendered();
    EXPECT_EQ(debug.panelCount, 0);
}

TEST(GraphDebugFilter, TextQueueLinesSpacesAndCapacity)
{
    FilterGraphTesting::FakeRenderServices services;
    services.setCanvas(0, 0, 200, 100);
    DebugOverlayState state;
    GraphDebugFilter node;
    node.renderServices = &services;
    node.managerState = &state;
    node.setTextColor(0.5f, 1.0f, 0.25f, 1.0f);
    node.drawTextAt(0.5f, 0.5f, "ab c\nd");
    ASSERT_EQ(state.glyphCount, 4) << "the space adds no quad";
    const float w = 4.0f / 200 * 8, h = 4.0f / 100 * 8;
    EXPECT_FLOAT_EQ(state.vertices[0].position[0], 0.0f);
    EXPECT_FLOAT_EQ(state.vertices[4].position[0], w);
    EXPECT_FLOAT_EQ(state.vertices[8].position[0], 3 * w) << "c after a space";
    EXPECT_FLOAT_EQ(state.vertices[12].position[0], 0.0f) << "d at the line start";
    EXPECT_FLOAT_EQ(state.vertices[12].position[1], -h) << "one glyph height lower";
    EXPECT_FLOAT_EQ(state.vertices[0].texCoords[1], ('a' + 1) / 256.0f);
    EXPECT_FLOAT_EQ(state.vertices[3].texCoords[1], 'a' / 256.0f);
    EXPECT_FLOAT_EQ(state.vertices[0].color[2], 0.25f);

    node.setTextScale(2.0f);
    node.appendText(std::string(9000, 'x'));
    EXPECT_EQ(state.glyphCount, state.maxGlyphs) << "the excess is dropped";
    EXPECT_FLOAT_EQ(state.glyphWidth, 2 * w);
}

TEST_F(GenericNodesGL, DebuggerRowShowsFramesAndFlushesItsText)
{
    DebugOverlayState state;
    {
        GraphDebugFilter debug;
        debug.renderServices = services.get();
        debug.managerState = &state;
        const uint32_t overlayTexture = services->createTexture("RGBA", {});
        const uint32_t overlay = services->createFrameBuffer(overlayTexture, 0, false);
        debug.uniqueTextures = {overlayTexture};
        debug.uniqueFrameBuffers = {overlay};
        debug.inputColorTextures = {solidTexture({0, 0, 1, 1})};
        debug.writesToNewTargetFlag = true;
        debug.prepare();
        ASSERT_NE(debug.compositeShaderGroup, 0u);
        state.nodeCount = 1;

        NoOutputNode silent;
        silent.typeName = "silent";
        debug.update(0.0);
        debug.receiveDebugTexture({}, &silent, 0, 0);
        debug.afterNodeRendered();
        EXPECT_EQ(debug.panelCount, 1);
        EXPECT_EQ(debug.baseIndex, 2);
        EXPECT_NE(debug.panelShaderGroup, 0u);
        EXPECT_TRUE(state.resourcesCreated);
        EXPECT_NE(state.fontTexture, 0u);
        EXPECT_NE(state.blackTexture, 0u);
        EXPECT_EQ(state.glyphCount, 0) << "flushed";
        EXPECT_EQ(debug.reportedNode, nullptr);

        services->setFrameBuffer(0);
        debug.render();
        EXPECT_EQ(state.nodeCount, 1);
        // The overlay's translucent dark frames darken the blue input in places
        // and leave it elsewhere.
        int darkened = 0, untouched = 0;
        for (int y = 0; y < gl->height(); ++y)
            for (int x = 0; x < gl->width(); ++x) {
                const unsigned p = gl->readPixelRGBA(x, y);
                if (p == 0x0000FFFFu)
                    ++untouched;
                else
                    ++darkened;
            }
        EXPECT_GT(darkened, 0);
        EXPECT_GT(untouched, gl->width() * gl->height() / 2);
        services->destroyFrameBuffer(overlay);
        services->destroyTexture(overlayTexture);
        services->destroyTexture(debug.inputColorTextures[0]);
    }
    EXPECT_FALSE(state.resourcesCreated) << "the node's destruction releases the text resources";
    EXPECT_EQ(state.fontTexture, 0u);
    device->destroyTexture(state.blackTexture);
}

// Node type names are mostly lower case: each letter case and the rest of
// printable ASCII draw a shape of their own, the space draws nothing.
TEST_F(GenericNodesGL, DebuggerTextDrawsEveryPrintableCharacter)
{
    DebugOverlayState state;
    GraphDebugFilter debug;
    debug.renderServices = services.get();
    debug.managerState = &state;
    const auto litPixels = [&](const std::string& text) {
        services->setFrameBuffer(0);
        const float black[4] = {0, 0, 0, 1};
        device->clear(ClearFlags::Color, black, 1.0f, 0, 0, 0, 0, 0);
        debug.setTextScale(1.0f);
        debug.drawTextAt(0.5f, 0.5f, text);
        debug.flushText();
        std::vector<bool> lit;
        for (int y = 0; y < gl->height(); ++y)
            for (int x = 0; x < gl->width(); ++x)
                lit.push_back(channels(gl->readPixelRGBA(x, y))[0] > 128);
        return lit;
    };
    const auto count = [](const std::vector<bool>& lit) { return std::count(lit.begin(), lit.end(), true); };
    for (const char* pair : {"aA", "eE", "rR", "gG"}) {
        const std::vector<bool> lower = litPixels(std::string(1, pair[0]));
        const std::vector<bool> upper = litPixels(std::string(1, pair[1]));
        EXPECT_GT(count(lower), 0) << pair[0];
        EXPECT_NE(lower, upper) << pair;
    }
    for (const char* glyph : {"?", "!", "[", "@", "~", "|", "*"})
        EXPECT_GT(count(litPixels(glyph)), 0) << glyph;
    EXPECT_EQ(count(litPixels(" ")), 0);
}

// The debugger's text drawn one code at a time and read back as the 8 × 8
// cells it shows on screen (one font pixel is 2 × 2 screen pixels at scale 1).
class DebuggerGlyphs : public GenericNodesGL {
protected:
    using Cell = std::array<std::array<bool, 8>, 8>;

    void TearDown() override
    {
        debug.reset();  // releases the text resources through the services
        GenericNodesGL::TearDown();
    }

    Cell drawn(unsigned char code)
    {
        if (!debug) {
            debug = std::make_unique<GraphDebugFilter>();
            debug->renderServices = services.get();
            debug->managerState = &overlay;
        }
        services->setFrameBuffer(0);
        const float black[4] = {0, 0, 0, 1};
        device->clear(ClearFlags::Color, black, 1.0f, 0, 0, 0, 0, 0);
        debug->setTextScale(1.0f);
        debug->drawTextAt(0.25f, 0.25f, std::string(1, static_cast<char>(code)));
        debug->flushText();
        // The glyph's lower left corner sits at a quarter of the canvas.
        const int x0 = gl->width() / 4, y0 = gl->height() / 4;
        std::vector<unsigned char> pixels(16 * 16 * 4);
        device->readPixelsRGBA8(x0, y0, 16, 16, pixels.data());
        Cell cell{};
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column) {
                const int x = 2 * column + 1, y = 15 - (2 * row + 1);  // rows of the read-back run bottom up
                cell[row][column] = pixels[(static_cast<size_t>(y) * 16 + x) * 4] > 128;
            }
        return cell;
    }
    static Cell tableCell(int code)
    {
        Cell cell{};
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                cell[row][column] = debugFontTable()[code * 64 + row * 8 + column] != 0;
        return cell;
    }
    static int count(const Cell& cell)
    {
        int n = 0;
        for (const auto& row : cell)
            n += static_cast<int>(std::count(row.begin(), row.end(), true));
        return n;
    }
    // The cell mirrored left to right (or top to bottom) inside the box of its set pixels.
    static Cell mirrored(const Cell& cell, bool horizontally)
    {
        int lo = 8, hi = -1;
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                if (cell[row][column]) {
                    const int at = horizontally ? column : row;
                    lo = std::min(lo, at);
                    hi = std::max(hi, at);
                }
        Cell out{};
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                if (cell[row][column])
                    (horizontally ? out[row][lo + hi - column] : out[lo + hi - row][column]) = true;
        return out;
    }

    DebugOverlayState overlay;
    std::unique_ptr<GraphDebugFilter> debug;
};

// Every code of the 256-glyph table reaches the screen as its own glyph; only
// the null, the space and the no-break space are blank. The line feed breaks
// the line in text, so its symbol is only in the table.
TEST_F(DebuggerGlyphs, EveryCodeDrawsItsOwnTableGlyph)
{
    std::set<Cell> shapes;
    for (int code = 0; code < 256; ++code) {
        const Cell cell = code == '\n' ? tableCell(code) : drawn(static_cast<unsigned char>(code));
        if (code == 0 || code == 32 || code == 255) {
            EXPECT_EQ(count(cell), 0) << code;
            continue;
        }
        ASSERT_EQ(cell, tableCell(code)) << "code " << code << " is drawn from another row of the font";
        EXPECT_GT(count(cell), 0) << "code " << code << " is blank";
        EXPECT_TRUE(shapes.insert(cell).second) << "code " << code << " repeats another glyph";
    }
}

// Box drawing: each arm of the code page's line glyphs (up, down, left, right;
// 0 none, 1 single, 2 double) leaves the cell where the neighbour's arm comes in,
// at column 3 (row 3) for a single line and columns 2 and 4 (rows) for a double.
TEST_F(DebuggerGlyphs, BoxDrawingArmsMeetTheirNeighbours)
{
    const char* const arms[40] = {"1100", "1110", "1120", "2210", "0210", "0120", "2220", "2200", "0220", "2020",
                                  "2010", "1020", "0110", "1001", "1011", "0111", "1101", "0011", "1111", "1102",
                                  "2201", "2002", "0202", "2022", "0222", "2202", "0022", "2222", "1022", "2011",
                                  "0122", "0211", "2001", "1002", "0102", "0201", "2211", "1122", "1010", "0101"};
    const auto edgePixels = [](char arm) {
        return arm == '1' ? std::set<int>{3} : arm == '2' ? std::set<int>{2, 4} : std::set<int>{};
    };
    for (int i = 0; i < 40; ++i) {
        const int code = 179 + i;
        const Cell cell = drawn(static_cast<unsigned char>(code));
        std::set<int> top, bottom, left, right;
        for (int k = 0; k < 8; ++k) {
            if (cell[0][k])
                top.insert(k);
            if (cell[7][k])
                bottom.insert(k);
            if (cell[k][0])
                left.insert(k);
            if (cell[k][7])
                right.insert(k);
        }
        EXPECT_EQ(top, edgePixels(arms[i][0])) << "code " << code << " up";
        EXPECT_EQ(bottom, edgePixels(arms[i][1])) << "code " << code << " down";
        EXPECT_EQ(left, edgePixels(arms[i][2])) << "code " << code << " left";
        EXPECT_EQ(right, edgePixels(arms[i][3])) << "code " << code << " right";
    }
}

// Shades and blocks by their coverage; arrows and pointers as mirror pairs;
// accented letters as their base letter under a mark; a few signs by shape.
TEST_F(DebuggerGlyphs, ShadesBlocksSymbolsAndLettersHaveTheirShapes)
{
    EXPECT_EQ(count(drawn(176)), 16) << "light shade";
    EXPECT_EQ(count(drawn(177)), 32) << "medium shade";
    EXPECT_EQ(count(drawn(178)), 48) << "dark shade";
    EXPECT_EQ(count(drawn(219)), 64) << "full block";
    const struct {
        int code;
        int rowFrom, rowTo, columnFrom, columnTo;
    } halves[] = {{220, 4, 7, 0, 7}, {221, 0, 7, 0, 3}, {222, 0, 7, 4, 7}, {223, 0, 3, 0, 7}};
    for (const auto& h : halves) {
        const Cell cell = drawn(static_cast<unsigned char>(h.code));
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                EXPECT_EQ(cell[row][column],
                          row >= h.rowFrom && row <= h.rowTo && column >= h.columnFrom && column <= h.columnTo)
                    << "block " << h.code << " at " << row << "," << column;
    }

    // ► ◄, → ←, « »; ↑ ↓, ▲ ▼, ≤ ≥ are mirror images of each other.
    for (const auto& pair : std::vector<std::array<int, 2>>{{16, 17}, {26, 27}, {174, 175}, {242, 243}})
        EXPECT_EQ(mirrored(drawn(static_cast<unsigned char>(pair[0])), true),
                  drawn(static_cast<unsigned char>(pair[1])))
            << pair[0] << " " << pair[1];
    for (const auto& pair : std::vector<std::array<int, 2>>{{24, 25}, {30, 31}})
        EXPECT_EQ(mirrored(drawn(static_cast<unsigned char>(pair[0])), false),
                  drawn(static_cast<unsigned char>(pair[1])))
            << pair[0] << " " << pair[1];
    // ◘ and ◙ are • and ○ inverted (◙ is the line feed's symbol: from the table).
    for (const auto& pair : std::vector<std::array<int, 2>>{{7, 8}, {9, 10}}) {
        Cell inverse = drawn(static_cast<unsigned char>(pair[0]));
        for (auto& row : inverse)
            for (auto& pixel : row)
                pixel = !pixel;
        const Cell other = pair[1] == '\n' ? tableCell(pair[1]) : drawn(static_cast<unsigned char>(pair[1]));
        EXPECT_EQ(inverse, other) << pair[0] << " " << pair[1];
    }

    // Lower-case accented letters keep their letter's body in rows 2 to 6 and
    // carry the mark above it.
    const std::vector<std::pair<int, char>> accented = {
        {129, 'u'}, {130, 'e'}, {131, 'a'}, {132, 'a'}, {133, 'a'}, {136, 'e'}, {137, 'e'}, {138, 'e'},
        {139, 'i'}, {140, 'i'}, {141, 'i'}, {147, 'o'}, {148, 'o'}, {149, 'o'}, {150, 'u'}, {151, 'u'},
        {152, 'y'}, {160, 'a'}, {161, 'i'}, {162, 'o'}, {163, 'u'}, {164, 'n'}};
    for (const auto& [code, letter] : accented) {
        const Cell cell = drawn(static_cast<unsigned char>(code));
        const Cell base = drawn(static_cast<unsigned char>(letter));
        for (int row = 2; row <= 6; ++row)
            EXPECT_EQ(cell[row], base[row]) << code << " row " << row;
        EXPECT_TRUE(std::count(cell[0].begin(), cell[0].end(), true) > 0) << code << " has no mark";
    }
    // Acute marks lean right, grave marks left: é è, á à.
    const auto markColumn = [&](int code) {
        const Cell cell = drawn(static_cast<unsigned char>(code));
        return static_cast<int>(std::find(cell[0].begin(), cell[0].end(), true) - cell[0].begin());
    };
    EXPECT_GT(markColumn(130), markColumn(138));
    EXPECT_GT(markColumn(160), markColumn(133));

    // ≡: three full bars; ■: a filled square; °: a ring in the upper half.
    const Cell identical = drawn(240);
    int bars = 0;
    for (const auto& row : identical)
        bars += std::count(row.begin(), row.end(), true) == 5 ? 1 : 0;
    EXPECT_EQ(bars, 3);
    EXPECT_EQ(count(drawn(254)), 16);
    const Cell degree = drawn(248);
    EXPECT_GT(count(degree), 0);
    for (int row = 4; row < 8; ++row)
        EXPECT_EQ(std::count(degree[row].begin(), degree[row].end(), true), 0) << row;
}

// --- jitter projection ---------------------------------------------------------

TEST(JitterProjection, FollowsTheTenOffsetSequenceAroundAFixedCentre)
{
    FilterGraphTesting::FakeRenderServices services;
    services.setCanvas(0, 0, 1000, 500);
    JitterProjection node;
    node.renderServices = &services;
    EXPECT_TRUE(node.hasNoOutputTarget());
    Mat44<double> projection;
    projection[0] = 2.0;
    projection[5] = 3.0;
    node.projectionMatrix.set(projection);
    node.jitterSize.set(2.0f);
    node.render();
    EXPECT_NEAR(node.jitterX.get(), -0.000142754, 1e-9);
    EXPECT_NEAR(node.jitterY.get(), -0.00251366, 1e-8);
    EXPECT_EQ(node.jitterCenterProjection.get(), projection);
    EXPECT_NEAR(node.projectionMatrix.get()[12], -0.000142754, 1e-9);
    EXPECT_EQ(node.projectionMatrix.get()[0], 2.0);
    for (int frame = 2; frame <= 10; ++frame)
        node.render();
    EXPECT_EQ(node.jitterX.get(), 0.0f);
    EXPECT_EQ(node.jitterY.get(), 0.0f);
    EXPECT_EQ(node.projectionMatrix.get(), projection) << "offsets do not add up over frames";
    node.render();
    EXPECT_NEAR(node.jitterX.get(), -0.000142754, 1e-9);
    EXPECT_EQ(node.jitterCenterProjection.get(), projection);

    // A new matrix set from outside becomes the new centre.
    Mat44<double> other;
    other[14] = 5.0;
    node.projectionMatrix.set(other);
    node.resetOffsetIndex.set(true);
    node.render();
    EXPECT_EQ(node.projectionMatrix.get(), other) << "offset 0 passes the matrix through";
    EXPECT_EQ(node.jitterX.get(), 0.0f);
    EXPECT_EQ(node.jitterY.get(), 0.0f);
}

TEST(JitterProjection, BoundSourceIsTheCentreAndStackFlagsDecideActivity)
{
    FilterGraphTesting::FakeRenderServices services;
    services.setCanvas(0, 0, 100, 100);
    Value<Mat44<double>> upstream;
    Mat44<double> centre;
    centre[13] = 1.0;
    upstream.set(centre);
    JitterProjection node;
    node.renderServices = &services;
    node.projectionMatrix.sources = {&upstream};
    node.render();
    node.render();
    EXPECT_EQ(node.jitterCenterProjection.get(), centre);
    EXPECT_NEAR(node.projectionMatrix.get()[13], 1.0 + 1.5 / 100 * 0.871643, 1e-9);

    bool active = true;
    node.filterStackSimulationJitterProjection.set(false);
    EXPECT_FALSE(node.evaluateActive(active)) << "without the stack flag nothing changes";
    EXPECT_TRUE(active);
    node.filterStackSimulation.set(true);
    EXPECT_TRUE(node.evaluateActive(active));
    EXPECT_FALSE(active);
    EXPECT_FALSE(node.evaluateActive(active));
    EXPECT_EQ(node.getValue("filter-stack-simulation-jitter-projection"), &node.filterStackSimulationJitterProjection);
    EXPECT_EQ(node.getValue("projection"), nullptr);
}

// --- registration and whole graphs ---------------------------------------------

TEST(GenericNodeRegistration, BuiltinTypesAreRegisteredAndDescribed)
{
    FilterGraphManager manager;
    std::set<std::string> names;
    manager.getFactoryNames(names);
    for (const char* name : {"alpha-one", "atmospheric-glow", "atmospheric-scattering", "bleeding-edge", "color-pass-through", "color-to-default", "combine-2-by-aplha",
                             "combine-by-weight", "copy-color", "edge-anti-aliasing", "graph-debug", "image-adjustment", "jitter-projection",
                             "scene-projection", "silhouette-display", "white-noise"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.size(), 16u) << "exactly the generic types";
    FilterGraphNodeCapabilities caps;
    ASSERT_TRUE(manager.describeNodeType("image-adjustment", caps, true));
    EXPECT_EQ(caps.floatParameters.size(), 7u);
    EXPECT_EQ(caps.defaultNotZero.at("gamma"), "1.0");
    EXPECT_EQ(caps.maxNotOne.at("color-levels"), "");
    ASSERT_EQ(caps.inputTextures.size(), 1u);
    EXPECT_EQ(caps.inputTextures[0].kind, "COLOR");
    ASSERT_TRUE(manager.describeNodeType("white-noise", caps, true));
    EXPECT_TRUE(caps.inputTextures.empty());
    EXPECT_EQ(caps.defaultNotZero.at("intensity"), "1.0");
    ASSERT_TRUE(manager.describeNodeType("graph-debug", caps, true));
    EXPECT_EQ(caps.helpText, "Runtime debugger for the graph.");
    EXPECT_EQ(caps.floatParameters, (std::set<std::string>{"node-focus-target"}));
    // Without texts only the parameter names and inputs are given.
    ASSERT_TRUE(manager.describeNodeType("image-adjustment", caps, false));
    EXPECT_TRUE(caps.roles.empty());
    EXPECT_TRUE(caps.defaultNotZero.empty());
    EXPECT_EQ(caps.floatParameters.size(), 7u);
    EXPECT_EQ(caps.inputTextures.size(), 1u);
}

TEST_F(GenericNodesGL, DescribedGraphBuildsRendersAndShowsTheDebugger)
{
    LogCapture log;
    manager = std::make_unique<FilterGraphManager>();
    manager->setCanvas(1, {0, 0, gl->width(), gl->height()});
    // Noise of intensity 0 is black; its negative is white everywhere.
    const GraphDescription description = readGraphDescriptionText(
        R"({"filter-graph": 1, "graph": [
             {"name": "noise", "type": "white-noise", "intensity": 0.0},
             {"name": "adjust", "type": "image-adjustment", "negative": 1.0,
              "input": [{"source": "parent", "textures": ["COLOR"]}]}]})",
        *manager);
    ASSERT_TRUE(description.ok) << (description.messages.empty() ? "" : description.messages[0]);
    ASSERT_TRUE(manager->createGraph(1, description.records, services.get()))
        << (LogCapture::errors.empty() ? "" : LogCapture::errors[0]);
    float delay = 0;
    EXPECT_FALSE(manager->render(1, 1.0, delay)) << "nothing animates";
    EXPECT_TRUE(LogCapture::errors.empty()) << LogCapture::errors[0];
    device->setFrameBuffer(0);
    for (int y = 0; y < gl->height(); y += 5)
        for (int x = 0; x < gl->width(); x += 5)
            ASSERT_EQ(gl->readPixelRGBA(x, y) & 0xFFFFFF00u, 0xFFFFFF00u) << x << "," << y;

    ASSERT_TRUE(manager->setNodeActive(1, "Debugger", true));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(manager->render(1, 1.1 + frame * 0.1, delay)) << "an active debugger keeps asking";
    EXPECT_EQ(delay, 0.0f);
    EXPECT_TRUE(LogCapture::errors.empty()) << LogCapture::errors[0];
    device->setFrameBuffer(0);
    int changed = 0;
    for (int y = 0; y < gl->height(); ++y)
        for (int x = 0; x < gl->width(); ++x)
            changed += (gl->readPixelRGBA(x, y) & 0xFFFFFF00u) != 0xFFFFFF00u;
    EXPECT_GT(changed, 0) << "the overlay is blended over the frame";
    EXPECT_EQ(manager->getDebugOverlayState()->nodeCount, 2) << "one row per node before the debugger";
}

TEST_F(GenericNodesGL, NodesWithScratchTargetsRunInADescribedChain)
{
    LogCapture log;
    manager = std::make_unique<FilterGraphManager>();
    manager->setCanvas(1, {0, 0, gl->width(), gl->height()});
    const GraphDescription description = readGraphDescriptionText(
        R"({"filter-graph": 1, "graph": [
             {"name": "noise", "type": "white-noise", "intensity": 0.0},
             {"name": "copy", "type": "copy-color"},
             {"name": "bleed", "type": "bleeding-edge", "bleeding-edge-size": 3, "bleed-colors": true},
             {"name": "smooth", "type": "edge-anti-aliasing"},
             {"name": "alpha", "type": "alpha-one"},
             {"name": "adjust", "type": "image-adjustment", "negative": 1.0}]})",
        *manager);
    ASSERT_TRUE(description.ok) << (description.messages.empty() ? "" : description.messages[0]);
    ASSERT_TRUE(manager->createGraph(1, description.records, services.get()))
        << (LogCapture::errors.empty() ? "" : LogCapture::errors[0]);
    float delay = 0;
    manager->render(1, 1.0, delay);
    manager->render(1, 1.1, delay);
    EXPECT_TRUE(LogCapture::errors.empty()) << LogCapture::errors[0];
    device->setFrameBuffer(0);
    for (int y = 0; y < gl->height(); y += 5)
        for (int x = 0; x < gl->width(); x += 5)
            ASSERT_EQ(gl->readPixelRGBA(x, y) & 0xFFFFFF00u, 0xFFFFFF00u) << x << "," << y;
}

TEST_F(GenericNodesGL, AGraphThatFailsToBuildShowsFadingNoise)
{
    LogCapture log;
    manager = std::make_unique<FilterGraphManager>();
    manager->setCanvas(1, {0, 0, gl->width(), gl->height()});
    NodeCreateInfo broken;
    broken.name = "broken";
    broken.type = "no-such-type";
    EXPECT_FALSE(manager->createGraph(1, {broken}, services.get()));
    float delay = 1;
    EXPECT_TRUE(manager->render(1, 1.0, delay)) << "the noise animates";
    device->setFrameBuffer(0);
    int lit = 0;
    for (int y = 0; y < gl->height(); y += 2)
        for (int x = 0; x < gl->width(); x += 2)
            lit += (gl->readPixelRGBA(x, y) >> 8) != 0;
    EXPECT_GT(lit, 0);
    // 2.5 seconds of frames fade the error noise out completely.
    bool asking = true;
    for (int frame = 1; frame <= 40 && asking; ++frame)
        asking = manager->render(1, 1.0 + frame * 0.1, delay);
    EXPECT_FALSE(asking);
}

} // namespace

namespace {

// The normal-map library decodes a fine and a coarse pixel written by hand
// in the target's encoding: fine (0.6, 0, -0.8) with opacity 7 in the even
// column, coarse (0, 1, 0) with specular intensity 13 and power 63 in the odd
// one. Both columns read the same pair; the even column takes the fine
// normal, the odd one keeps the coarse normal (the two differ).
TEST_F(GenericNodesGL, NormalMapLibraryDecodesTheTargetEncoding)
{
    DebugOverlayState state;
    fillShaderSnippets(state);
    ASSERT_FALSE(state.normalMapSnippet.empty());
    const std::string fragment = std::string("uniform sampler2D normals;\n") + state.normalMapSnippet +
                                 "void main() {\n"
                                 "  vec2 pixel = vec2(0.5, 1.0);\n"
                                 "  mat4 s = normalmap_readSamples(normals, gl_FragCoord.xy * pixel, pixel);\n"
                                 "  vec3 fine = normalmap_getFineNormal(s);\n"
                                 "  vec4 coarse = normalmap_getNormalAndSmoothFactor8Bit(s);\n"
                                 "  gl_FragColor = vec4(fine.x * 0.5 + 0.5, coarse.y * 0.5 + 0.5 - fine.y,\n"
                                 "                      normalmap_getSpecularIntensity(s[0]),\n"
                                 "                      normalmap_getSpecularPower(s[0]) * normalmap_getAlpha(s[1]));\n"
                                 "}\n";
    const char* vertex = "attribute vec3 vertPos;\n"
                         "void main() { gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0); }\n";
    const int32_t program =
        device->createShaderGroupFromSource(vertex, 0, fragment.c_str(), 0, ShaderSourceKind::Legacy, "normals");
    ASSERT_GT(program, 0) << device->getLastError();
    // Fine: R 153, G 204, B sign of z, A opacity 7 << 4; coarse: R = G = 128,
    // B power 63 << 2 (x/z form), A opacity 7 << 4 | intensity 13.
    const uint8_t texels[8] = {153, 204, 1, 112, 128, 128, 252, 125};
    const uint32_t texture = device->createTexture(TextureTarget::Texture2D, 2, 1, TextureFormat::RGBA8, 0, 0);
    device->uploadTexture(texture, 0, texels);
    const uint32_t color = device->createTexture(TextureTarget::Texture2D, 2, 1, TextureFormat::RGBA8, 0, 0);
    const uint32_t target = device->createFrameBuffer(color, 0, 0);
    VertexElement e;
    e.name = "vertPos";
    e.count = 3;
    const uint32_t layout = device->createVertexDeclaration(1, &e);
    const float triangle[9] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
    const uint32_t quad = device->createVertexBuffer(sizeof triangle, triangle, false);
    device->setFrameBuffer(target);
    device->setViewport(0, 0, 2, 1);
    device->setScissor(0, 0, 2, 1);
    renderer->resetStates();
    renderer->setState(RenderSwitch::DepthTest, false);
    device->useShader(program, 255);
    device->setSampler(device->getSamplerLocation(program, "normals"), 0);
    device->setTexture(0, texture, 2);
    device->setVertexStream(0, quad, 0, 12);
    device->setVertexDeclaration(layout);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    uint8_t out[8] = {};
    ASSERT_TRUE(device->readPixelsRGBA8(0, 0, 2, 1, out));
    const int expected[2][4] = {{204, 128, 221, 255}, {204, 255, 221, 255}};
    for (int px = 0; px < 2; ++px)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(out[px * 4 + c], expected[px][c], 2) << "pixel " << px << " channel " << c;
    device->destroyBuffer(quad);
    device->destroyFrameBuffer(target);
    device->destroyTexture(color);
    device->destroyTexture(texture);
    device->destroyShader(program);
}

} // namespace
