#include "opengl/Context.h"

#include "Render/CameraFacts.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Renderer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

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

class OlderDriver : public OGL20::DriverInfo {
public:
    OlderDriver(int ma, int mi) : major_(ma), minor_(mi) {}
    bool versionAtLeast(int ma, int mi) override { return major_ > ma || (major_ == ma && minor_ >= mi); }
    void contextVersion(int& ma, int& mi, int& mask) override
    {
        ma = major_;
        mi = minor_;
        mask = GL_CONTEXT_COMPATIBILITY_PROFILE_BIT;
    }

private:
    int major_, minor_;
};

// Draws the full-screen triangle for the test passes.
const char* kCopyVs = "attribute vec3 vertPos;\nvarying vec2 uv;\n"
                      "void main() { uv = vertPos.xy; gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0); }\n";
const char* kAddFs = "uniform sampler2D tex;\nuniform vec4 add;\nvarying vec2 uv;\n"
                     "void main() { gl_FragColor = texture2D(tex, uv) + add; }\n";

struct Pass {
    uint32_t source = 0;
    uint32_t target = 0;
    uint32_t flags = 0;
};

// A pass of the test's own: a scene pass clears its target to a colour, a
// post pass adds a constant to the colour it reads.
class TestPass : public Render::IFullscreenFilter {
public:
    TestPass(Render::IContext& context, int32_t kind, bool rebind, const float value[4])
        : context_(context), kind_(kind), rebind_(rebind)
    {
        std::copy(value, value + 4, value_);
    }
    int32_t getInputKind(int32_t) override { return kind_; }
    std::string getName() override { return "TestPass"; }
    void update(const Foundation::Camera&, const Render::RenderOptions&, const Render::RenderList&,
                const Render::ClearInfo&) override {}
    void render(uint32_t color, Render::MainDepthRecord*, uint32_t target, uint32_t* flags) override
    {
        passes.push_back({color, target, *flags});
        IDevice* device = context_.getDevice();
        if (rebind_)
            context_.setFrameBuffer(target);
        else
            device->setFrameBuffer(target, 5, 5);
        device->setViewport(0, 0, 16, 16);
        context_.getRenderer()->setDepthFunc(CompareFunc::Disabled);
        context_.getRenderer()->setBlendMode(BlendModes::Replace);
        if (kind_ & Render::FilterInputKind::Scene) {
            device->clear(ClearFlags::Color, value_, 1.0f, 0, 0, 0, 0, 0);
        } else {
            if (!program_) {
                program_ = device->createShaderProgram(kCopyVs, 0, ShaderSourceKind::Legacy, kAddFs, 0,
                                                       ShaderSourceKind::Legacy, nullptr);
                VertexElement e;
                e.name = "vertPos";
                e.count = 3;
                layout_ = device->createVertexDeclaration(1, &e);
                const float tri[] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
                buffer_ = device->createVertexBuffer(sizeof(tri), tri, false);
            }
            device->useShader(program_, 255);
            device->setSampler(device->getSamplerLocation(program_, "tex"), 0);
            device->setUniform(device->getUniformLocation(program_, "add"), UniformType::Vec4, value_, 1);
            device->setTexture(0, color, 2);
            device->setVertexDeclaration(layout_);
            device->setVertexStream(0, buffer_, 0, 12);
            device->drawArrays(PrimitiveType::Triangles, 0, 3);
        }
        *flags &= ~1u;
    }
    std::vector<Pass> passes;

private:
    Render::IContext& context_;
    int32_t kind_;
    bool rebind_;
    float value_[4];
    int32_t program_ = 0;
    uint32_t layout_ = 0, buffer_ = 0;
};

class GLContextTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::setCameraReader(readTestCamera);
        camera.facts.viewport[2] = camera.facts.viewport[3] = 16;
        make(std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions()));
    }
    void TearDown() override
    {
        if (context)
            context->releaseDeviceResources();
        context.reset();
        Render::setCameraReader(nullptr);
    }
    void make(std::unique_ptr<Render::OGL20::Context> c)
    {
        if (context)
            context->releaseDeviceResources();
        context = std::move(c);
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(16, 16);
    }
    std::shared_ptr<TestPass> install(int index, int32_t kind, bool rebind, float r, float g, float b, float a)
    {
        const float v[4] = {r, g, b, a};
        auto pass = std::make_shared<TestPass>(*context, kind, rebind, v);
        context->filterTable()[index] = pass;
        return pass;
    }
    void runStack()
    {
        context->beginComposite(asCamera(camera), Render::RenderOptions());
        context->renderFilterStack(asCamera(camera), list);
        context->endComposite(asCamera(camera));
    }
    std::array<int, 4> pixel(int x, int y)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<Render::OGL20::Context> context;
    TestCamera camera;
    Render::RenderList list;
};

// Tolerance for the composed images: one 8-bit step per pass.
constexpr int kTolerance = 3;

void expectNear(std::array<int, 4> got, std::array<int, 4> want)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], kTolerance) << "channel " << i;
}

TEST_F(GLContextTest, SceneThenThreePostPassesPingPongThroughThePairs)
{
    for (bool rebind : {true, false}) {
        SCOPED_TRACE(rebind);
        make(std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions()));
        auto scene = install(Render::MainDraw, Render::FilterInputKind::Scene, rebind, 0.1f, 0.5f, 0.5f, 1.0f);
        auto a = install(Render::AntiAlias, 1, true, 0.2f, 0, 0, 0);
        auto b = install(Render::HeatMap, 1, true, 0.2f, 0, 0, 0);
        auto c = install(Render::ColorTransform, 1, true, 0.2f, 0, 0, 0);
        runStack();
        const uint32_t* fb = context->intermediateFrameBuffers;
        ASSERT_EQ(scene->passes.size(), 1u);
        EXPECT_EQ(scene->passes[0].target, fb[0]);       // scene pair 0
        EXPECT_EQ(a->passes[0].target, fb[3 * 2]);       // pair 3
        EXPECT_EQ(b->passes[0].target, fb[2 * 2]);       // pair 2
        EXPECT_EQ(c->passes[0].target, 0u);              // default frame buffer
        EXPECT_EQ(a->passes[0].source, context->getDevice()->getFrameBufferColorTexture(fb[0]));
        EXPECT_EQ(c->passes[0].source, context->getDevice()->getFrameBufferColorTexture(fb[4]));
        EXPECT_EQ(a->passes[0].flags & 1, 1u);
        // 0.1 + 3 x 0.2 in red, the scene's green and blue.
        expectNear(pixel(8, 8), {179, 128, 128, 255});
        EXPECT_EQ(context->getSpareTarget(), fb[3 * 2]);
    }
}

TEST_F(GLContextTest, SinglePassGoesToDefaultOrMainFrameBuffer)
{
    auto scene = install(Render::MainDraw, Render::FilterInputKind::Scene, true, 0, 1, 0, 1);
    runStack();
    EXPECT_EQ(scene->passes[0].target, 0u);
    expectNear(pixel(3, 3), {0, 255, 0, 255});

    // With a main frame buffer that has a depth texture, it becomes the main depth.
    IDevice* d = context->getDevice();
    const uint32_t color = d->createTexture(TextureTarget::Texture2D, 16, 16, TextureFormat::RGBA8, 0, 0);
    const uint32_t depth = d->createTexture(TextureTarget::Texture2D, 16, 16, TextureFormat::DepthStencil, 0, 0);
    const uint32_t mainFb = d->createFrameBuffer(color, depth, 0);
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    context->mainFrameBuffer = mainFb;
    context->renderFilterStack(asCamera(camera), list);
    EXPECT_EQ(scene->passes[1].target, mainFb);
    EXPECT_EQ(context->mainDepthFrameBuffer, mainFb);
    EXPECT_EQ(context->filterInputKinds[0], Render::FilterInputKind::MainFrameBuffer);
    context->mainFrameBuffer = 0;
    context->endComposite(asCamera(camera));
}

TEST_F(GLContextTest, SixteenBitTargetsWithDeviceFlag2)
{
    IDevice* d = context->getDevice();
    d->setDeviceFlags(d->getDeviceFlags() | DeviceFlags::Targets16Bit);
    auto scene = install(Render::MainDraw, Render::FilterInputKind::Scene, true, 0.25f, 0.5f, 0.75f, 1.0f);
    auto post = install(Render::Dithering, 1, true, 0, 0, 0, 0);
    runStack();
    EXPECT_EQ(scene->passes[0].target, context->intermediateFrameBuffers[1]);
    EXPECT_EQ(d->getTextureFormat(d->getFrameBufferColorTexture(scene->passes[0].target)), TextureFormat::RGBA16);
    expectNear(pixel(8, 8), {64, 128, 191, 255});
    const uint32_t alternate = context->getAlternateTarget();  // made on first use
    EXPECT_EQ(alternate, context->intermediateFrameBuffers[2 * 2 + 1]);  // pair 3 - (1 - 0)
    EXPECT_NE(alternate, 0u);
}

// A prep filter with the full-screen triangle and a depth frame buffer.
class DepthPrep : public Render::StandInPrepFilter {
public:
    explicit DepthPrep(IDevice* d) : StandInPrepFilter(d)
    {
        VertexElement e;
        e.name = "vertPos";
        e.count = 3;
        quadLayout = d->createVertexDeclaration(1, &e);
        const float tri[] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
        quadBuffer = d->createVertexBuffer(sizeof(tri), tri, false);
    }
    void setFullscreenPassState() override { ++fullscreenStates; }
    int fullscreenStates = 0;
};

class DepthRenderable : public Tarv::IRender::Renderable {
public:
    DepthRenderable() { renderReasonMask = Render::RenderReason::DEPTHPASS; }
    void render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t) override
    {
        reasons.push_back(reason);
    }
    std::vector<uint32_t> reasons;
};

float depthAt(IDevice* d, uint32_t fb, int x, int y)
{
    d->setFrameBuffer(fb, 5, 5);
    float v = -1;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &v);
    return v;
}

// Depth source: a 16x16 frame buffer with its depth cleared to 0.25.
uint32_t depthSource(IDevice* d, int size = 16)
{
    const uint32_t color = d->createTexture(TextureTarget::Texture2D, size, size, TextureFormat::RGBA8, 0, 0);
    const uint32_t depth = d->createTexture(TextureTarget::Texture2D, size, size, TextureFormat::DepthStencil, 0, 0);
    const uint32_t fb = d->createFrameBuffer(color, depth, 0);
    d->setFrameBuffer(fb, 5, 5);
    d->setViewport(0, 0, size, size);
    glDepthMask(GL_TRUE);
    d->clear(ClearFlags::Depth, nullptr, 0.25f, 0, 0, 0, 0, 0);
    return fb;
}

TEST_F(GLContextTest, MainDepthByBlitByShaderOrByRerender)
{
    struct Case {
        const char* name;
        int major;  // driver version: 3+ blits, 2.1 copies by shader
        int targetSize;
    } cases[] = {{"blit", 4, 16}, {"copy by shader", 2, 16}, {"re-render on size mismatch", 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions(),
                                                      std::make_unique<OlderDriver>(c.major, c.major == 2 ? 1 : 5)));
        IDevice* d = context->getDevice();
        auto prep = std::make_shared<DepthPrep>(d);
        context->filterTable()[Render::Prep] = prep;
        context->prepFilter = prep.get();
        context->mainDepthFrameBuffer = depthSource(d);
        const uint32_t target = depthSource(d, c.targetSize);
        d->setFrameBuffer(target, 5, 5);
        d->clear(ClearFlags::Depth, nullptr, 1.0f, 0, 0, 0, 0, 0);
        DepthRenderable renderable;
        Render::RenderList depthList{{&renderable}};
        context->getRenderer()->resetStates();
        context->prepareMainDepth(target, asCamera(camera), depthList);
        if (c.targetSize == 16) {
            EXPECT_NEAR(depthAt(d, target, 5, 5), 0.25f, 1e-4f);  // a 24-bit depth step
            EXPECT_TRUE(renderable.reasons.empty());
            EXPECT_EQ(prep->fullscreenStates, c.major == 2 ? 1 : 0);
            // The colour mask is open again after the copy.
            GLboolean mask[4] = {};
            glGetBooleanv(GL_COLOR_WRITEMASK, mask);
            EXPECT_TRUE(mask[0] && mask[3]);
        } else {
            EXPECT_EQ(renderable.reasons, (std::vector<uint32_t>{Render::RenderReason::DEPTHPASS}));
            EXPECT_TRUE(context->getRenderer()->colorWriteSwitch());
        }
    }
}

TEST_F(GLContextTest, MainDepthForTheDefaultFrameBufferOncePerFrame)
{
    IDevice* d = context->getDevice();
    context->mainDepthFrameBuffer = depthSource(d);
    DepthRenderable renderable;
    Render::RenderList depthList{{&renderable}};
    context->setSize(8, 8);  // differs from the source: re-render, which is countable
    context->prepareMainDepth(0, asCamera(camera), depthList);
    context->prepareMainDepth(0, asCamera(camera), depthList);
    EXPECT_EQ(renderable.reasons.size(), 1u);
    EXPECT_TRUE(context->mainDepthPrepared);
}

TEST_F(GLContextTest, PreprocessorInsertsDefinitionsAtThePragma)
{
    Render::OGL20::Preprocessor both(DeviceCaps::DepthTextures | DeviceCaps::ShadowSamplers);
    struct Case {
        const char* name;
        int stage;
        ShaderSourceKind kind;
        std::string in, out;
        bool result;
    } cases[] = {
        {"verbatim fragment", 1, ShaderSourceKind::GLSL_VERBATIM,
         "#version 330\n\n#pragma kterra_conditional_define_list\nvoid main(){}",
         "#version 330\n\n\n// Added pragma defines\n#define FRAGMENT_SHADER 1\n#define SUPPORT_DEPTH_TEXTURE "
         "1\n#define SUPPORT_SHADOW_SAMPLER 1\n\nvoid main(){}",
         true},
        {"legacy fragment says vertex", 1, ShaderSourceKind::Legacy,
         "#version 120\n#pragma rendercore_preamble_marker\nvoid main(){}",
         "#version 120\n#define TARGET_PC 1\n#define GLES_COMPILE 0\n#define VERTEX_SHADER 1\n#define "
         "SUPPORT_DEPTH_TEXTURE 1\n#define SUPPORT_SHADOW_SAMPLER 1\n\nvoid main(){}",
         true},
        {"no pragma: unchanged", 0, ShaderSourceKind::GLSL_VERBATIM, "void main(){}", "void main(){}", true},
        {"pragma on the last line", 0, ShaderSourceKind::Es300, "x\n#pragma kterra_conditional_define_list",
         "x\n\n// Added pragma defines\n#define VERTEX_SHADER 1\n#define SUPPORT_DEPTH_TEXTURE 1\n#define "
         "SUPPORT_SHADOW_SAMPLER 1\n",
         true},
        {"stage 2 refused", 2, ShaderSourceKind::Legacy, "#pragma rendercore_preamble_marker\n",
         "#pragma rendercore_preamble_marker\n", false},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(both.preprocess(c.stage, s, c.kind), c.result) << c.name;
        EXPECT_EQ(s, c.out) << c.name;
    }
    EXPECT_EQ(Render::OGL20::Preprocessor(0).defines(), "");
    EXPECT_EQ(context->preprocessor()->defines(),
              "#define SUPPORT_DEPTH_TEXTURE 1\n#define SUPPORT_SHADOW_SAMPLER 1\n");
}

TEST_F(GLContextTest, HostStateIsSavedAndRestored)
{
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, 3, 0x0F);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    context->saveHostState();
    EXPECT_EQ(context->savedStates(), 1u);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));  // the engine's default state
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    context->restoreHostState();
    EXPECT_EQ(context->savedStates(), 0u);
    GLint ref = 0, mask = 0, func = 0;
    glGetIntegerv(GL_STENCIL_REF, &ref);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &mask);
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    EXPECT_EQ(ref, 3);
    EXPECT_EQ(mask, 0x0F);
    EXPECT_EQ(func, GL_EQUAL);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

    // Without the option: nothing saved; the restore only rebinds, turns
    // blending off and opens the colour mask.
    IDevice* d = context->getDevice();
    d->setDeviceFlags(d->getDeviceFlags() & ~DeviceFlags::SaveRestoreHostState);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    context->saveHostState();
    EXPECT_EQ(context->savedStates(), 0u);
    context->restoreHostState();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    GLboolean cm[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, cm);
    EXPECT_TRUE(cm[0] && cm[1] && cm[2] && cm[3]);
    // A restore with an empty stack and the option switched on in between.
    d->setDeviceFlags(d->getDeviceFlags() | DeviceFlags::SaveRestoreHostState);
    context->restoreHostState();
}

// A block asked for again in a row is not sent again; what changed the state
// in between (the renderer, the host's state put back, the host between
// frames) makes the next block go out whole.
TEST_F(GLContextTest, RepeatedRenderStateStillWinsOverChangesInBetween)
{
    Render::RenderState s;
    s.cullMode = static_cast<int32_t>(CullMode::None);
    s.depthTest = true;
    s.stencilTest = false;
    context->applyRenderState(s, true);
    ASSERT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    auto* r = context->getRenderer();
    r->setDepthFunc(CompareFunc::Disabled);
    r->setCullMode(CullMode::Back);
    r->setState(RenderSwitch::StencilTest, true);
    context->applyRenderState(s, false);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    // The host's own state goes back in behind the renderer.
    IDevice* d = context->getDevice();
    d->setDeviceFlags(d->getDeviceFlags() | DeviceFlags::SaveRestoreHostState);
    glEnable(GL_STENCIL_TEST);
    context->saveHostState();
    context->restoreHostState();
    ASSERT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    context->applyRenderState(s, false);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    // A host that changed it between frames: the composite starts with the
    // engine's block.
    glDisable(GL_DEPTH_TEST);
    context->renderState = s;
    const int32_t program = context->getDevice()->createShaderProgram(kCopyVs, 0, ShaderSourceKind::Legacy, kAddFs,
                                                                      0, ShaderSourceKind::Legacy, nullptr);
    ASSERT_GT(program, 0);
    context->getDevice()->useShader(program, 255);
    GLint name = 0, bound = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &name);
    glUseProgram(0);
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    context->getDevice()->useShader(program, 255);
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(bound, name);
    context->getDevice()->destroyShader(program);
    context->endComposite(asCamera(camera));
}

TEST_F(GLContextTest, HostFrameBufferIsWrappedOnceAndFollowed)
{
    IDevice* d = context->getDevice();
    // OpenGL's default frame buffer: the main frame buffer stays untouched.
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    context->endComposite(asCamera(camera));
    EXPECT_EQ(context->mainFrameBuffer, 0u);

    GLuint hostFb = 0;
    glGenFramebuffers(1, &hostFb);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFb);
    Render::ContextParameters p;
    p.host[0] = hostFb;
    EXPECT_TRUE(context->updateHostTarget(p));
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    const uint32_t wrapper = context->mainFrameBuffer;
    ASSERT_NE(wrapper, 0u);
    EXPECT_EQ(d->findFrameBuffer(hostFb), wrapper);
    context->endComposite(asCamera(camera));
    const uint32_t count = d->getFrameBufferCount();
    camera.facts.viewport[2] = 12;
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    EXPECT_EQ(context->mainFrameBuffer, wrapper);
    EXPECT_EQ(d->getFrameBufferCount(), count);
    EXPECT_EQ(d->getFrameBufferWidth(wrapper), 12);
    context->endComposite(asCamera(camera));

    // Same name again: nothing changes. Back to none: -1 until the next composite ends.
    EXPECT_TRUE(context->updateHostTarget(p));
    EXPECT_EQ(context->hostFrameBufferName(), static_cast<int32_t>(hostFb));
    p.host[0] = 0;
    context->updateHostTarget(p);
    EXPECT_EQ(context->hostFrameBufferName(), -1);
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    context->endComposite(asCamera(camera));
    EXPECT_EQ(context->hostFrameBufferName(), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &hostFb);
}

TEST_F(GLContextTest, DepthCopyCountdownFollowsTheCamera)
{
    IDevice* d = context->getDevice();
    d->setFrameBuffer(0, 5, 5);
    glViewport(0, 0, 16, 16);
    glDepthMask(GL_TRUE);
    d->clear(ClearFlags::Depth, nullptr, 0.5f, 0, 0, 0, 0, 0);
    context->depthReadbackFrames = 4;
    context->updateDepthReadback(asCamera(camera));  // reads
    EXPECT_EQ(context->depthReadbackWidth, 16);
    EXPECT_NEAR(context->depthReadback[0], 0.5f, 1e-6f);
    d->clear(ClearFlags::Depth, nullptr, 0.75f, 0, 0, 0, 0, 0);
    camera.facts.view.m[12] = 0.5;  // a small move keeps the copy
    context->updateDepthReadback(asCamera(camera));
    EXPECT_NEAR(context->depthReadback[0], 0.5f, 1e-6f);
    context->depthReadbackFrames = 3;
    camera.facts.view.m[12] = 2.0;  // a larger one reads again
    context->updateDepthReadback(asCamera(camera));
    EXPECT_NEAR(context->depthReadback[0], 0.75f, 1e-6f);
    context->updateDepthReadback(asCamera(camera));  // countdown 2: kept
    EXPECT_EQ(context->depthReadbackWidth, 16);
    context->updateDepthReadback(asCamera(camera));  // countdown 1: emptied
    EXPECT_EQ(context->depthReadbackWidth, 0);
    EXPECT_TRUE(context->depthReadback.empty());
}

TEST_F(GLContextTest, TablesHoldTheirClassesInOrder)
{
    // On this driver (OpenGL 4.x) the voxel shader is made; no Slug shaders.
    auto name = [](const std::shared_ptr<Tarv::IRender::IShader>& s) {
        return static_cast<Render::StandInShader&>(*s).className();
    };
    ASSERT_EQ(context->shaderList().size(), 35u);
    EXPECT_EQ(name(context->shaderList().back()), "Render::OGL20::InstancedVoxelShader");
    EXPECT_EQ(name(context->shaderList()[21]), "Render::OGL20::ParametricMeshShader");

    Render::ContextTextOptions slug;
    slug.sluggpu = slug.slugcpu = true;
    make(std::make_unique<Render::OGL20::Context>(slug));
    ASSERT_EQ(context->shaderList().size(), 37u);
    EXPECT_EQ(name(context->shaderList()[21]), "Render::OGL20::SlugShader");

    make(std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions(), std::make_unique<OlderDriver>(3, 2)));
    ASSERT_EQ(context->shaderList().size(), 34u);
    EXPECT_EQ(name(context->shaderList()[22]), "Render::OGL20::ParametricCompressedMeshShader");
    EXPECT_EQ(name(context->shaderList().back()), "Render::OGL20::KVTRShader");

    ASSERT_EQ(context->filterTable().size(), 39u);
    for (auto& f : context->filterTable())
        EXPECT_NE(f, nullptr);
    EXPECT_EQ(context->filterTable()[Render::Prep].get(), context->prepFilter);
    EXPECT_EQ(context->getFullscreenFilter(Render::Clear)->getName(), "ClearFilter");
    EXPECT_EQ(context->getFullscreenFilter(Render::ViewShed)->getName(), "ViewshedFilter");
}

// A registered class replaces its stand-in and receives the prep filter.
Render::IPrepFilter* gPrepSeen = nullptr;
class RegisteredClear : public Render::StandInFilter {
public:
    RegisteredClear() : StandInFilter("registered") {}
};

TEST_F(GLContextTest, RegisteredFilterClassesAreMade)
{
    Render::ContextTables::registerFilter("Render::OGL20::ClearFilter", [](Render::IPrepFilter* prep) {
        gPrepSeen = prep;
        return std::shared_ptr<Render::IFullscreenFilter>(std::make_shared<RegisteredClear>());
    });
    make(std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions()));
    Render::ContextTables::clearRegistrations();
    EXPECT_EQ(context->getFullscreenFilter(Render::Clear)->getName(), "registered");
    EXPECT_EQ(gPrepSeen, context->prepFilter);
}

} // namespace

namespace {

// Records what the stack hands each pass without drawing.
class RecordingPass : public Render::IFullscreenFilter {
public:
    RecordingPass(int32_t kind, std::function<void()> action = nullptr) : kind_(kind), action_(std::move(action)) {}
    int32_t getInputKind(int32_t) override { return kind_; }
    std::string getName() override { return "RecordingPass"; }
    void update(const Foundation::Camera&, const Render::RenderOptions&, const Render::RenderList&,
                const Render::ClearInfo&) override {}
    void render(uint32_t color, Render::MainDepthRecord*, uint32_t target, uint32_t* flags) override
    {
        passes.push_back({color, target, *flags});
        if (action_)
            action_();
    }
    std::vector<Pass> passes;

private:
    int32_t kind_;
    std::function<void()> action_;
};

TEST_F(GLContextTest, ForcedDepthRequestWaitsForAFrameBufferTarget)
{
    Render::IContext* c = context.get();
    // A request followed only by a pass into the default frame buffer waits.
    auto video = std::make_shared<RecordingPass>(0, [c] { c->forcedDepthRequest = true; });
    auto overlay = std::make_shared<RecordingPass>(0);
    context->filterTable()[Render::Video] = video;
    context->filterTable()[Render::Selection] = overlay;
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    context->renderFilterStack(asCamera(camera), list);
    ASSERT_EQ(overlay->passes.size(), 1u);
    EXPECT_EQ(overlay->passes[0].target, 0u);
    EXPECT_EQ(overlay->passes[0].flags & 2, 0u);
    EXPECT_TRUE(context->forcedDepthRequest);
    context->endComposite(asCamera(camera));

    // The first pass into a frame buffer takes it; the one after runs without.
    context->filterTable()[Render::Selection] = Render::OGL20::DisabledFilter::create();
    auto scene = std::make_shared<RecordingPass>(Render::FilterInputKind::Scene);
    auto post = std::make_shared<RecordingPass>(Render::FilterInputKind::Color);
    context->filterTable()[Render::MainDraw] = scene;
    context->filterTable()[Render::Dithering] = post;
    context->beginComposite(asCamera(camera), Render::RenderOptions());
    context->renderFilterStack(asCamera(camera), list);
    ASSERT_EQ(scene->passes.size(), 1u);
    EXPECT_NE(scene->passes[0].target, 0u);
    EXPECT_EQ(scene->passes[0].flags & 2, 2u);
    EXPECT_FALSE(context->forcedDepthPass);
    EXPECT_FALSE(context->forcedDepthRequest);
    EXPECT_EQ(post->passes[0].target, 0u);
    EXPECT_EQ(post->passes[0].source, context->getDevice()->getFrameBufferColorTexture(scene->passes[0].target));
    context->endComposite(asCamera(camera));
}

TEST_F(GLContextTest, ATargetChangeClearsTheNewTarget)
{
    // The scene leaves red in pair 0; a pass that reads it but writes nothing
    // lands in pair 3, which the stack clears first; the last pass copies
    // that target to the default frame buffer.
    install(Render::MainDraw, Render::FilterInputKind::Scene, true, 1, 0, 0, 1);
    auto reader = std::make_shared<RecordingPass>(Render::FilterInputKind::Color);
    install(Render::Dithering, Render::FilterInputKind::Color, true, 0, 0, 0, 0);
    context->filterTable()[Render::AntiAlias] = reader;
    runStack();
    // Leave green in pair 3: without the clear it would show through.
    IDevice* d = context->getDevice();
    ASSERT_NE(context->intermediateFrameBuffers[6], 0u);
    d->setFrameBuffer(context->intermediateFrameBuffers[6], 5, 5);
    const float green[4] = {0, 1, 0, 1};
    d->clear(ClearFlags::Color, green, 1.0f, 0, 0, 0, 0, 0);
    runStack();
    ASSERT_EQ(reader->passes.size(), 2u);
    EXPECT_EQ(reader->passes[1].target, context->intermediateFrameBuffers[6]);
    expectNear(pixel(8, 8), {0, 0, 0, 0});
}

TEST_F(GLContextTest, RendererDefaultsAfterResetStates)
{
    auto* r = context->getRenderer();
    glEnable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    r->resetStates();
    GLint blendSrc = 0, blendDst = 0, cull = 0, depthFunc = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(blendSrc, GL_ONE);
    EXPECT_EQ(blendDst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(cull, GL_FRONT);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_TRUE(r->getDefaultState(RenderSwitch::CullFace));
    EXPECT_FALSE(r->getDefaultState(RenderSwitch::Wireframe));
    r->setWireframeOverride(true, true);
    EXPECT_TRUE(r->getDefaultState(RenderSwitch::Wireframe));
    EXPECT_FALSE(r->getDefaultState(RenderSwitch::Blend));

    IDevice* d = context->getDevice();
    d->setViewport(5, 10, 300, 200);
    int32_t v[4] = {};
    d->getViewport(v[0], v[1], v[2], v[3]);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{5, 10, 300, 200}));
    glEnable(GL_SCISSOR_TEST);
    d->clear(ClearFlags::Color, nullptr, 1.0f, 0, 0, 0, 0, 0);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));  // a whole-target clear leaves it alone
}

} // namespace
