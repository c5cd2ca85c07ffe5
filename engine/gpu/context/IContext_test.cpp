#include "context/IContext.h"

#include "Render/CameraFacts.h"
#include "Render/RenderableLineCloud.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/ContextTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <array>
#include <map>

namespace {

using namespace Tarv::RenderCore;
using Render::Mat44;

struct TestCamera {
    Render::CameraFacts facts;
};
Render::CameraFacts readTestCamera(const Foundation::Camera& c)
{
    return reinterpret_cast<const TestCamera&>(c).facts;
}
const Foundation::Camera& asCamera(const TestCamera& c)
{
    return reinterpret_cast<const Foundation::Camera&>(c);
}

// A device without a graphics API behind it; remembers the overrides.
class NullDevice : public IDevice {
public:
    uint32_t createVertexBuffer(uint32_t, const void*, bool) override { return 0; }
    uint32_t createIndexBuffer(uint32_t, const void*, bool) override { return 0; }
    void updateBuffer(uint32_t, uint32_t, uint32_t, const void*) override {}
    void destroyBuffer(uint32_t) override {}
    uint32_t createTexture(TextureTarget, int32_t, int32_t, TextureFormat f, uint32_t, uint16_t) override
    {
        lastFormat = f;
        return f == TextureFormat::Invalid ? 0 : 7;
    }
    void uploadTexture(uint32_t id, int32_t, const void*) override { uploads.push_back(id); }
    void destroyTexture(uint32_t) override {}
    void getViewport(int32_t&, int32_t&, int32_t&, int32_t&) override {}
    void setViewport(int32_t, int32_t, int32_t, int32_t) override {}
    void setScissor(int32_t, int32_t, int32_t, int32_t) override {}
    uint32_t createFrameBuffer(uint32_t, uint32_t, uint32_t) override { return 0; }
    void resizeFrameBuffer(uint32_t, int32_t, int32_t, bool) override {}
    void destroyFrameBuffer(uint32_t) override {}
    void clear(uint32_t, const float*, float, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void drawArrays(PrimitiveType, int32_t, int32_t) override {}
    void drawIndexed(PrimitiveType, int32_t, int32_t) override {}
    bool commitState(uint32_t) override { return true; }
    void resetBindings() override {}
    void bindFrameBuffer(uint32_t, int32_t, int32_t) override {}
    void overrideExtraFragmentShader(int variant, const char* source, ShaderSourceKind) override
    {
        overrides[variant] = source ? source : "";
    }
    int pushShaderVariant(int v) override
    {
        pushes.push_back(v);
        return 0;
    }
    int popShaderVariant() override { return 0; }
    void setStereo(StereoEye eye) { stereoEye_ = eye; }

    std::map<int, std::string> overrides;
    std::vector<int> pushes;
    std::vector<uint32_t> uploads;
    TextureFormat lastFormat = TextureFormat::Invalid;
};

class NullRenderer : public IRenderer {
public:
    using IRenderer::IRenderer;
    void setCullMode(CullMode) override {}
    void setColorMask(bool, bool, bool, bool) override {}
    void setBlendFunc(BlendFactor, BlendFactor) override {}
    void setBlendMode(BlendModes) override {}
    void setDepthFunc(CompareFunc) override {}
    void setDepthFuncAndWrite(CompareFunc, bool) override {}
    void setStencil(CompareFunc, StencilOp, StencilOp, StencilOp, uint32_t, uint32_t, int32_t) override {}
    void setStencilWriteMask(uint32_t) override {}
    void setLineWidth(float) override {}
    void setState(RenderSwitch, bool) override {}
};

class TestContext : public Render::IContext {
public:
    TestContext()
    {
        auto owned = std::make_unique<NullDevice>();
        nullDevice = owned.get();
        auto renderer = std::make_unique<NullRenderer>(nullDevice);
        attachDevice(Render::ContextTextOptions(), std::move(owned), std::move(renderer));
    }
    ~TestContext() override { releaseDeviceResources(); }
    void createShaders() override {}
    void releaseHook() override {}
    void preReleaseHook() override {}
    bool initializeDevice(const Render::ContextParameters&) override { return initResult; }
    void releaseBackEnd() override {}
    void applyRenderState(const Render::RenderState&, bool) override { ++stateApplications; }
    void saveHostState() override {}
    void restoreHostState() override {}
    void beginComposite(const Foundation::Camera&, const Render::RenderOptions& o) override { renderOptions = o; }

    NullDevice* nullDevice;
    bool initResult = true;
    int stateApplications = 0;
};

class ScriptedShader : public Tarv::IRender::IShader {
public:
    ScriptedShader(bool accepts, bool initOk) : accepts_(accepts), initOk_(initOk) {}
    bool initialize() override
    {
        ++initialisations;
        return initOk_;
    }
    void beginFrame(uint32_t reason, const Foundation::Camera&, const Render::RenderOptions&) override
    {
        frames.push_back(reason);
    }
    bool canRender(const Tarv::IRender::Renderable&) override { return accepts_; }
    int initialisations = 0;
    std::vector<uint32_t> frames;

private:
    bool accepts_, initOk_;
};

class RecordingRenderable : public Tarv::IRender::Renderable {
public:
    void render(uint32_t reason, const Mat44<double>& matrix, const Foundation::Camera&, uint32_t caller) override
    {
        calls.push_back({reason, caller, matrix});
    }
    struct Call {
        uint32_t reason, caller;
        Mat44<double> matrix;
    };
    std::vector<Call> calls;
};

class ContextBase : public ::testing::Test {
protected:
    void SetUp() override { Render::setCameraReader(readTestCamera); }
    void TearDown() override { Render::setCameraReader(nullptr); }
    TestContext context;
    TestCamera camera;
};

TEST_F(ContextBase, FragmentVariantsAsTextInTextOut)
{
    struct Case {
        const char* name;
        const char* source;
        int action;  // 0 depth pack, 1 normal map, 2 white
        const char* expected;  // nullptr: nothing registered
    } cases[] = {
        {"white keeps the semicolon", "void main(){ gl_FragColor   =  c; }", 2,
         "void main(){ gl_FragColor = vec4(1.0,1.0,1.0,1.0); }"},
        {"white: two assignments", "gl_FragColor = a; gl_FragColor=b;", 2,
         "gl_FragColor = vec4(1.0,1.0,1.0,1.0); gl_FragColor = vec4(1.0,1.0,1.0,1.0);"},
        {"component assignment untouched", "gl_FragColor.a = 1.0;", 2, nullptr},
        {"no colour write", "void main(){}", 1, nullptr},
        {"depth pack needs discard", "gl_FragColor = c;", 0, nullptr},
        {"depth pack", "if (a < 0.5) discard; gl_FragColor = c;", 0,
         "if (a < 0.5) discard; gl_FragColor = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * gl_FragCoord.z) - "
         "(fract(vec4(255.0, 65025.0, 16581375.0, 16581375.0) * gl_FragCoord.z) * vec4(1.0 / 255.0, 1.0 / 255.0, "
         "1.0 / 255.0, 0.0));"},
        {"normal map: zero colour", "gl_FragColor = c;", 1, "gl_FragColor = vec4(0.0,0.0,0.0,0.0);"},
        {"normal map: own encoding gets the define",
         "#define A 1\nvoid main(){ gl_FragColor = normalmap_encode(n); gl_FragColor = x; }", 1,
         "#define NORMALMAPRENDER 1\n#define A 1\nvoid main(){ gl_FragColor = normalmap_encode(n); gl_FragColor = x; "
         "}"},
        {"normal map: plain first, then encoding",
         "void main(){ gl_FragColor = c; gl_FragColor = normalmap_encode(n); }", 1,
         "#define NORMALMAPRENDER 1\nvoid main(){ gl_FragColor = vec4(0.0,0.0,0.0,0.0); gl_FragColor = "
         "normalmap_encode(n); }"},
    };
    for (const Case& c : cases) {
        context.nullDevice->overrides.clear();
        if (c.action == 0)
            context.createDepthPackVariant(c.source, ShaderSourceKind::Legacy);
        else if (c.action == 1)
            context.createNormalMapVariant(c.source, ShaderSourceKind::Legacy);
        else
            context.createWhiteVariant(c.source, ShaderSourceKind::Legacy);
        const int slot = c.action == 0 ? 1 : 2;
        if (!c.expected) {
            EXPECT_TRUE(context.nullDevice->overrides.empty()) << c.name;
        } else {
            EXPECT_EQ(context.nullDevice->overrides[slot], c.expected) << c.name;
        }
    }
}

TEST_F(ContextBase, LaterShaderWinsAndFailingOneInitialisesOnce)
{
    auto first = std::make_shared<ScriptedShader>(true, true);
    auto second = std::make_shared<ScriptedShader>(true, false);
    auto never = std::make_shared<ScriptedShader>(false, true);
    context.shaderList() = {first, second, never};
    RecordingRenderable r;
    EXPECT_EQ(context.selectShader(r, 1, asCamera(camera)), 1);
    EXPECT_EQ(context.selectShader(r, 1, asCamera(camera)), 1);
    EXPECT_EQ(second->initialisations, 1);
    EXPECT_EQ(context.nullDevice->pushes, (std::vector<int>{0}));
    EXPECT_TRUE(context.takeShaderInitFailure());
    EXPECT_FALSE(context.takeShaderInitFailure());
    context.shaderList() = {never};
    context.initialisedShaders = 0;
    EXPECT_EQ(context.selectShader(r, 1, asCamera(camera)), -1);
}

class CountingLineCloudShader : public Tarv::IRender::IShader {
public:
    bool initialize() override { return true; }
    void beginFrame(uint32_t, const Foundation::Camera&, const Render::RenderOptions&) override {}
    bool canRender(const Tarv::IRender::Renderable& r) override { return r.renderableType == 19; }
    void draw(uint32_t, Tarv::IRender::Renderable&, const Mat44<double>& world, const Mat44<double>&) override
    {
        ++draws;
        identityWorld = identityWorld && world.isIdentity();
    }
    int draws = 0;
    bool identityWorld = true;
};

TEST_F(ContextBase, LineCloudsFlaggedForOneEyeSkipTheOther)
{
    auto shader = std::make_shared<CountingLineCloudShader>();
    context.shaderList() = {shader};
    Render::IContext::setCurrent(&context);
    struct Case {
        uint32_t flags;
        StereoEye eye;
        bool drawn;
    } cases[] = {
        {0, StereoEye::None, true},      {0, StereoEye::Left, true},        {0, StereoEye::Right, true},
        {0x20, StereoEye::None, true},   {0x20, StereoEye::Left, true},     {0x20, StereoEye::Right, false},
        {0x40, StereoEye::None, true},   {0x40, StereoEye::Left, false},    {0x40, StereoEye::Right, true},
        {0x60, StereoEye::None, true},   {0x60, StereoEye::Left, false},    {0x60, StereoEye::Right, false},
    };
    for (const Case& c : cases) {
        Render::RenderableLineCloud cloud;
        cloud.options.flags = c.flags;
        cloud.modelMatrix.m[12] = 5;  // the shader's to apply, not the draw's
        context.nullDevice->setStereo(c.eye);
        const int before = shader->draws;
        cloud.render(1, Mat44<double>(), asCamera(camera), 1);
        EXPECT_EQ(shader->draws - before, c.drawn ? 1 : 0) << c.flags << " eye " << static_cast<int>(c.eye);
    }
    EXPECT_TRUE(shader->identityWorld);
    context.nullDevice->setStereo(StereoEye::None);
    Render::IContext::setCurrent(nullptr);
}

TEST_F(ContextBase, ScenePassReasonsAndMatrices)
{
    camera.facts.projection.m[0] = 2.0;
    camera.facts.view.m[12] = 3.0;
    RecordingRenderable scene, overlay, other;
    scene.renderReasonMask = Render::RenderReason::COLORPASS;
    overlay.renderReasonMask = Render::RenderReason::COLORPASS | Render::RenderReason::SCREENSPACEOVERLAY;
    other.renderReasonMask = Render::RenderReason::DEPTHPASS;
    Render::RenderList list{{&scene}, {&overlay}, {&other}};
    context.renderShaderPass(asCamera(camera), list, 0);
    ASSERT_EQ(scene.calls.size(), 1u);
    EXPECT_EQ(scene.calls[0].reason, 1u);
    EXPECT_EQ(scene.calls[0].caller, 0u);
    EXPECT_DOUBLE_EQ(scene.calls[0].matrix.m[12], 6.0);  // projection x view
    ASSERT_EQ(overlay.calls.size(), 1u);
    EXPECT_TRUE(overlay.calls[0].matrix.isIdentity());
    EXPECT_TRUE(other.calls.empty());
    EXPECT_FALSE(context.getDevice()->inScenePass());

    // Stereo: the right eye's transformation replaces the projection.
    context.renderOptions.stereoscopic = true;
    context.renderOptions.stereoTransformationSet = true;
    context.renderOptions.rightEyeTransformation.m[0] = 5.0;
    context.nullDevice->setStereo(StereoEye::Right);
    context.renderShaderPass(asCamera(camera), list, 2);
    EXPECT_EQ(other.calls.size(), 1u);
    EXPECT_DOUBLE_EQ(other.calls[0].matrix.m[12], 15.0);
}

TEST_F(ContextBase, BoxCulling)
{
    context.setSize(100, 100);
    const Mat44<double> identity;
    const float leftMin[3] = {-5, -0.5f, -0.5f}, leftMax[3] = {-2, 0.5f, 0.5f};
    EXPECT_TRUE(context.isBoxCulled(identity, leftMin, leftMax, false));
    // Visible and large: kept.
    const float bigMin[3] = {-0.5f, -0.5f, -0.5f}, bigMax[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_FALSE(context.isBoxCulled(identity, bigMin, bigMax, true));
    // A tiny box far away: clip z of 20 is not near; its size is under a pixel.
    Mat44<double> far;
    far.m[14] = 20.0;
    far.m[15] = 21.0;
    far.m[11] = 0.0;
    const float tinyMin[3] = {0, 0, 0}, tinyMax[3] = {0.05f, 0.05f, 0.05f};
    EXPECT_TRUE(context.isBoxCulled(far, tinyMin, tinyMax, true));
    context.renderOptions.pixelCoverageCullingSize = -1.0f;
    context.pixelCoverageCullingSize = -1.0f;
    EXPECT_FALSE(context.isBoxCulled(far, tinyMin, tinyMax, true));
    // A near corner skips the size test.
    context.pixelCoverageCullingSize = 0.0f;
    Mat44<double> nearM = far;
    nearM.m[14] = 9.9;
    EXPECT_FALSE(context.isBoxCulled(nearM, tinyMin, tinyMax, true));
}

TEST_F(ContextBase, SegmentQueryOverTheDepthCopy)
{
    const double start[3] = {0, 0, 0}, direction[3] = {0, 0, 1};
    double hit[3] = {};
    int32_t column = 0, row = 0;
    EXPECT_FALSE(context.intersectSegmentWithDepth(3, start, direction, 1.0, hit, column, row));
    EXPECT_EQ(context.depthReadbackFrames, 4);
    EXPECT_EQ(context.depthReadbackComposite, 3);

    // A 4x4 copy under an orthographic-like matrix: x,y map to [-1,1], z to
    // depth; the pixel under (0.1, 0.1) holds depth 0.6.
    context.depthReadbackWidth = context.depthReadbackHeight = 4;
    context.depthReadback.assign(16, 1.0f);
    context.depthReadback[2 * 4 + 2] = 0.6f;
    const double s[3] = {0.1, 0.1, -1}, d[3] = {0, 0, 1};
    ASSERT_TRUE(context.intersectSegmentWithDepth(3, s, d, 2.0, hit, column, row));
    EXPECT_EQ(column, 2);
    EXPECT_EQ(row, 2);
    EXPECT_NEAR(hit[2], 0.3, 0.11);
    // Beyond the far plane at the first sample.
    const double beyond[3] = {0.1, 0.1, 2};
    EXPECT_FALSE(context.intersectSegmentWithDepth(3, beyond, d, 1.0, hit, column, row));
    // Lengths that would never end the walk are refused.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(context.intersectSegmentWithDepth(3, s, d, bad, hit, column, row)) << bad;
}

TEST_F(ContextBase, ImagesSizesClearRequestsAndTables)
{
    struct Case {
        int format, bits;
        TextureFormat want;
    } cases[] = {{2, 24, TextureFormat::BGR8},  {12, 32, TextureFormat::RGBA8}, {1, 8, TextureFormat::Alpha},
                 {1, 16, TextureFormat::RGB565}, {6, 4, TextureFormat::DXT1},   {23, 128, TextureFormat::RGBA32F},
                 {3, 4, TextureFormat::ETC1}};
    for (const Case& c : cases)
        EXPECT_EQ(Render::IContext::toDeviceTextureFormat(c.format, c.bits), c.want) << c.format;
    const uint8_t pixels[4] = {};
    EXPECT_EQ(context.createTexture2D(12, 32, 1, 1, pixels, 0, 0), 7u);
    EXPECT_EQ(context.nullDevice->uploads, (std::vector<uint32_t>{7}));

    context.setSize(100, 50);
    context.getDevice()->setPixelScale(2);
    context.getDevice()->setDeviceFlags(context.getDevice()->getDeviceFlags() | DeviceFlags::HighDensity);
    EXPECT_EQ(context.getWidth(), 400);
    EXPECT_EQ(context.getHeight(), 200);

    const float red[4] = {1, 0, 0, 1};
    context.setClearRequest(7, red, 1.0f, 0, 0, 10, 10);
    context.setClearRequest(2, nullptr, 0.5f, 1, 2, 3, 4);
    EXPECT_FLOAT_EQ(context.clearRequest.color[0], 1.0f);
    EXPECT_TRUE(context.clearRequest.clearDepth);
    EXPECT_FALSE(context.clearRequest.always);
    EXPECT_TRUE(context.clearRequest.pending);

    // The base part of the filter table: 39 entries, all do-nothing.
    context.createFullscreenFilters();
    ASSERT_EQ(context.filterTable().size(), 39u);
    EXPECT_EQ(context.getFullscreenFilter(24)->getName(), "DisabledFilter");
    EXPECT_EQ(context.getFullscreenFilter(39), nullptr);
    EXPECT_EQ(context.getFullscreenFilter(-1), nullptr);
    std::vector<float> color{1, 2};
    context.getColorAtResult(0, color);
    EXPECT_TRUE(color.empty());
    EXPECT_FALSE(context.requestPick(0, Render::PickRequest()));
}

TEST_F(ContextBase, InitialisationStopsWhenTheDeviceFails)
{
    context.initResult = false;
    EXPECT_FALSE(context.initialize(Render::ContextParameters()));
    EXPECT_TRUE(context.filterTable().empty());
}

} // namespace

namespace {

// Answers the read-back services the way the selection, depth read-back and
// in-place HDR passes do, recording what reached it.
class ServicePass : public Render::OGL20::DisabledFilter {
public:
    bool requestSelection(int32_t id, const Render::SelectionRequest& r) override
    {
        lastId = id;
        lastRequest = r;
        return true;
    }
    bool getSelectionResult(int32_t, Render::PickResult& result, bool& pending, bool&, bool flag) override
    {
        if (flag != lastRequest.requesterFlag)
            return false;
        result.hits.resize(2);
        pending = false;
        return true;
    }
    bool requestDepthRead(int32_t id, int32_t x, int32_t y, bool, bool kind) override
    {
        depthRequest = {id, x, y, kind};
        return true;
    }
    bool requestColorAt(int32_t x, int32_t y) override { return x >= 0 && y >= 0; }
    void getColorAt(std::vector<float>& c) override { c.insert(c.end(), {0.5f, 0.25f, 1.0f, 1.0f}); }

    int32_t lastId = -1;
    Render::SelectionRequest lastRequest;
    std::array<int32_t, 4> depthRequest{};
};

TEST_F(ContextBase, ReadBackServicesReachTheirPasses)
{
    context.createFullscreenFilters();
    auto selection = std::make_shared<ServicePass>();
    auto depth = std::make_shared<ServicePass>();
    auto hdr = std::make_shared<ServicePass>();
    context.filterTable()[Render::Selection] = selection;
    context.filterTable()[Render::DepthReadBack] = depth;
    context.filterTable()[Render::InPlaceHDR] = hdr;

    Render::PickRequest polygon;
    polygon.vertices = {{10, 40}, {30, 5}, {20, 25}};
    EXPECT_TRUE(context.requestPick(4, polygon));
    EXPECT_EQ(selection->lastId, 4);
    const std::array<int32_t, 4> box{selection->lastRequest.x0, selection->lastRequest.y0,
                                     selection->lastRequest.x1, selection->lastRequest.y1};
    EXPECT_EQ(box, (std::array<int32_t, 4>{10, 5, 30, 40}));
    Render::PickResult result;
    bool pending = true, distance = false;
    EXPECT_FALSE(context.getPickResult(4, result, pending, distance, true));
    EXPECT_TRUE(context.getPickResult(4, result, pending, distance, false));
    EXPECT_EQ(result.hits.size(), 2u);

    EXPECT_TRUE(context.requestDepthAt(2, 7, 9, true, false));
    EXPECT_EQ(depth->depthRequest, (std::array<int32_t, 4>{2, 7, 9, 0}));
    EXPECT_TRUE(context.requestColorAt(1, 3, 3));
    std::vector<float> color{9};
    context.getColorAtResult(1, color);
    EXPECT_EQ(color, (std::vector<float>{0.5f, 0.25f, 1.0f, 1.0f}));
}

std::vector<std::pair<int32_t, int32_t>> gCounters;

TEST_F(ContextBase, EndOfCompositePublishesDeviceCounters)
{
    Render::IContext::setCounterSink([](int32_t id, int32_t value) { gCounters.emplace_back(id, value); });
    gCounters.clear();
    context.endComposite(asCamera(camera));
    Render::IContext::setCounterSink(nullptr);
    std::vector<int32_t> ids;
    for (auto& c : gCounters)
        ids.push_back(c.first);
    EXPECT_EQ(ids, (std::vector<int32_t>{18, 26, 27, 28, 29, 30}));
}

} // namespace

namespace {

// Counts what a mesh gives back to the device.
class ReleaseDevice : public NullDevice {
public:
    void destroyBuffer(uint32_t id) override { buffers.push_back(id); }
    void destroyTexture(uint32_t id) override { textures.push_back(id); }
    std::vector<uint32_t> buffers, textures;
};

class CountingShader : public ScriptedShader {
public:
    using ScriptedShader::ScriptedShader;
    bool canRender(const Tarv::IRender::Renderable& r) override
    {
        ++asked;
        return ScriptedShader::canRender(r);
    }
    void draw(uint32_t reason, Tarv::IRender::Renderable& r, const Mat44<double>& world, const Mat44<double>&) override
    {
        draws.push_back(reason);
        drawn.push_back(&r);
        lastWorld = world;
    }
    int asked = 0;
    std::vector<uint32_t> draws;
    std::vector<const Tarv::IRender::Renderable*> drawn;
    Mat44<double> lastWorld;
};

TEST_F(ContextBase, MeshReleasesEachSharedBufferOnceAndTexturesOnlyWhenAsked)
{
    auto owned = std::make_unique<ReleaseDevice>();
    ReleaseDevice* device = owned.get();
    TestContext local;
    local.attachDevice(Render::ContextTextOptions(), std::move(owned), std::make_unique<NullRenderer>(device));
    Render::IContext::setCurrent(&local);
    for (bool withTextures : {false, true}) {
        device->buffers.clear();
        device->textures.clear();
        Render::RenderableMesh mesh;
        Render::MeshBatch a, b;
        a.indexBuffer = 9;
        a.vertexBuffers[0] = 4;
        a.diffuseTexture = 12;
        b.vertexBuffers[0] = 4;  // shared with a
        b.vertexBuffers[1] = 2;
        b.layerCount = 1;
        b.layerTextures[0] = 11;
        mesh.batches = {a, b};
        mesh.releaseBuffers(withTextures);
        EXPECT_TRUE(mesh.batches.empty());
        EXPECT_EQ(device->buffers, (std::vector<uint32_t>{2, 4, 9}));
        EXPECT_EQ(device->textures, withTextures ? (std::vector<uint32_t>{11, 12}) : std::vector<uint32_t>{});
    }
    Render::IContext::setCurrent(nullptr);
}

TEST_F(ContextBase, MeshDrawsWithParentTimesModelAndAsksForItsShaderOnce)
{
    auto refusing = std::make_shared<CountingShader>(false, true);
    auto drawing = std::make_shared<CountingShader>(true, true);
    Render::IContext::setCurrent(&context);
    context.shaderList() = {refusing};
    Render::RenderableMesh nobody;
    Render::RenderList list{{&nobody}};
    context.renderRenderList(asCamera(camera), list, 0);
    context.renderRenderList(asCamera(camera), list, 0);
    EXPECT_EQ(refusing->asked, 1);
    EXPECT_EQ(nobody.shaderIndex, -1);

    context.shaderList() = {refusing, drawing};
    context.initialisedShaders = 0;
    Render::RenderableMesh mesh;
    mesh.editModelMatrix().m[12] = 1.0;  // translate x by 1
    mesh.editParentMatrix().m[0] = 2.0;  // scale x by 2
    Render::RenderList meshList{{&mesh}};
    context.renderRenderList(asCamera(camera), meshList, 0);
    ASSERT_EQ(drawing->draws, (std::vector<uint32_t>{1}));  // reason 0 runs as NORMAL
    EXPECT_DOUBLE_EQ(drawing->lastWorld.m[12], 2.0);
    EXPECT_EQ(mesh.shaderIndex, 1);
    Render::IContext::setCurrent(nullptr);
}

// The pass reads ahead of the entry it draws: every entry of a list longer
// than its reach, empty ones and meshes without batches among them, is drawn
// once and in order.
TEST_F(ContextBase, LongListDrawsEveryEntryOnceInOrder)
{
    auto drawing = std::make_shared<CountingShader>(true, true);
    Render::IContext::setCurrent(&context);
    context.shaderList() = {drawing};
    std::vector<Render::RenderableMesh> meshes(13);
    Render::RenderList list;
    std::vector<const Tarv::IRender::Renderable*> expected;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (i % 4 != 3)
            meshes[i].batches.resize(i % 3);
        if (i == 6)
            list.push(Render::RenderEntry{});
        list.push(Render::RenderEntry{&meshes[i]});
        expected.push_back(&meshes[i]);
    }
    context.renderRenderList(asCamera(camera), list, 0);
    EXPECT_EQ(drawing->drawn, expected);
    Render::IContext::setCurrent(nullptr);
}

std::vector<std::string> gWarnings;
void recordWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    gWarnings.push_back(va_arg(args, const char*));
    va_end(args);
}

TEST(ContextTablesReport, UnregisteredClassIsLoggedOnceAndStandsIn)
{
    std::vector<std::string>& warnings = gWarnings;
    warnings.clear();
    Tarv::RenderCore::setLogCallbacks(nullptr, recordWarning, nullptr);
    Render::ContextTables::clearRegistrations();
    auto first = Render::ContextTables::createShader("Render::OGL20::NoSuchShader");
    auto second = Render::ContextTables::createShader("Render::OGL20::NoSuchShader");
    Render::ContextTables::createFilter("Render::OGL20::NoSuchFilter", "NoSuchFilter", nullptr);
    EXPECT_NE(dynamic_cast<Render::StandInShader*>(first.get()), nullptr);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Render::OGL20::NoSuchShader"), std::string::npos);
    Render::ContextTables::registerShader("Render::OGL20::NoSuchShader",
                                          [] { return std::shared_ptr<Tarv::IRender::IShader>(
                                                   std::make_shared<ScriptedShader>(true, true)); });
    EXPECT_NE(dynamic_cast<ScriptedShader*>(Render::ContextTables::createShader("Render::OGL20::NoSuchShader").get()),
              nullptr);
    EXPECT_EQ(warnings.size(), 2u);
    Render::ContextTables::clearRegistrations();
    Tarv::RenderCore::setLogCallbacks(nullptr, nullptr, nullptr);
}

} // namespace
