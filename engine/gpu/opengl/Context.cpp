#include "opengl/Context.h"

#include "Render/CameraFacts.h"
#include "context/ContextTables.h"
#include "opengl/Renderer.h"

#include <GL/glew.h>

#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;
using Tarv::RenderCore::OGL20::Device;

// ----------------------------------------------------------- preprocessor ---

Preprocessor::Preprocessor(uint64_t caps)
{
    if (caps & DeviceCaps::DepthTextures)
        defines_ += "#define SUPPORT_DEPTH_TEXTURE 1\n";
    if (caps & DeviceCaps::ShadowSamplers)
        defines_ += "#define SUPPORT_SHADOW_SAMPLER 1\n";
}

bool Preprocessor::preprocess(int stage, std::string& source, ShaderSourceKind kind)
{
    if (stage != 0 && stage != 1)
        return false;
    const bool verbatim = kind == ShaderSourceKind::GLSL_VERBATIM || kind == ShaderSourceKind::Es300;
    const char* marker = verbatim ? "#pragma kterra_conditional_define_list" : "#pragma rendercore_preamble_marker";
    const size_t at = source.find(marker);
    if (at == std::string::npos)
        return true;
    std::string out = source.substr(0, at);
    if (verbatim) {
        out += "\n// Added pragma defines\n";
        out += stage == 0 ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n";
    } else {
        // Legacy sources are told they are a vertex shader in either stage.
        out += "#define TARGET_PC 1\n#define GLES_COMPILE 0\n#define VERTEX_SHADER 1\n";
    }
    out += defines_;
    const size_t lineEnd = source.find('\n', at);
    if (lineEnd != std::string::npos)
        out += source.substr(lineEnd);
    source.swap(out);
    return true;
}

// ---------------------------------------------------------------- context ---

Context::Context(const ContextTextOptions& options, std::unique_ptr<Tarv::RenderCore::OGL20::DriverInfo> driver)
{
    auto glDevice = std::make_unique<Device>(std::move(driver));
    auto glRenderer = std::make_unique<Tarv::RenderCore::OGL20::Renderer>(glDevice.get());
    glDevice_ = glDevice.get();
    glRenderer_ = glRenderer.get();
    attachDevice(options, std::move(glDevice), std::move(glRenderer));
}

Context::~Context()
{
    // Owners release first; a context destroyed without that would leave the
    // device, renderer and every GPU object behind.
    if (getDevice())
        releaseDeviceResources();
}

bool Context::updateHostTarget(const ContextParameters& p)
{
    const int32_t n = static_cast<int32_t>(p.host[0]);
    if (n != hostFrameBufferName_)
        hostFrameBufferName_ = n == 0 ? -1 : n;
    return true;
}

bool Context::initializeDevice(const ContextParameters& p)
{
    if (!glDevice_ || !glRenderer_)
        return false;
    hostFrameBufferName_ = static_cast<int32_t>(p.host[0]);
    if (!glDevice_->initialize())
        return false;
    preprocessor_ = std::make_unique<Preprocessor>(glDevice_->getCaps());
    glDevice_->setShaderPreprocessor(preprocessor_.get());
    glRenderer_->onDeviceInitialized();
    return true;
}

void Context::releaseBackEnd()
{
    if (glDevice_)
        glDevice_->setShaderPreprocessor(nullptr);
    preprocessor_.reset();
    // The base destroys both right after this.
    glDevice_ = nullptr;
    glRenderer_ = nullptr;
}

void Context::createShaders()
{
    if (shaders.capacity() < 32)
        shaders.reserve(32);
    struct Row {
        const char* className;
        int condition;  // 0 always, 1 sluggpu, 2 slugcpu, 3 feature level >= 1
    };
    static const Row kRows[] = {{"Render::OGL20::DefaultShader", 0},
                                {"Render::OGL20::TerrainShader", 0},
                                {"Render::OGL20::WaterShader", 0},
                                {"Render::OGL20::CubeMappedShader", 0},
                                {"Render::OGL20::DiffuseShader", 0},
                                {"Render::OGL20::ImpostorShader", 0},
                                {"Render::OGL20::Map2DShader", 0},
                                {"Render::OGL20::PointShader", 0},
                                {"Render::OGL20::SkyCubeShader", 0},
                                {"Render::OGL20::SkyShader", 0},
                                {"Render::OGL20::CommandShader", 0},
                                {"Render::OGL20::FeaturePolygonShader", 0},
                                {"Render::OGL20::FeatureLineShader", 0},
                                {"Render::OGL20::FeaturePointShader", 0},
                                {"Render::OGL20::FeatureArcShader", 0},
                                {"Render::OGL20::BillboardShader", 0},
                                {"Render::OGL20::SkirtShader", 0},
                                {"Render::OGL20::CAEPolyShader", 0},
                                {"Render::OGL20::CAEGridShader", 0},
                                {"Render::OGL20::LegendShader", 0},
                                {"Render::OGL20::BramletMeshShader", 0},
                                {"Render::OGL20::SlugShader", 1},
                                {"Render::OGL20::TextAtlasShader", 2},
                                {"Render::OGL20::ParametricMeshShader", 0},
                                {"Render::OGL20::ParametricCompressedMeshShader", 0},
                                {"Render::OGL20::ParametricSelectedShader", 0},
                                {"Render::OGL20::LightCloudShader", 0},
                                {"Render::OGL20::LineCloudShader", 0},
                                {"Render::OGL20::SimpleLineShader", 0},
                                {"Render::OGL20::ParametricLineShader", 0},
                                {"Render::OGL20::ParametricSelectedLineShader", 0},
                                {"Render::OGL20::ParametricInstanceShader", 0},
                                {"Render::OGL20::CityShader", 0},
                                {"Render::OGL20::ModelShader", 0},
                                {"Render::OGL20::CityTexShader", 0},
                                {"Render::OGL20::KVTRShader", 0},
                                {"Render::OGL20::InstancedVoxelShader", 3}};
    for (const Row& row : kRows) {
        const bool make = row.condition == 0 || (row.condition == 1 && textOptions.sluggpu) ||
                          (row.condition == 2 && textOptions.slugcpu) ||
                          (row.condition == 3 && device->getFeatureLevel() >= 1);
        if (make)
            shaders.push_back(ContextTables::createShader(row.className));
    }
    initialisedShaders = 0;
}

void Context::createFullscreenFilters()
{
    struct Row {
        const char* className;
        const char* reportedName;
    };
    static const Row kTable[FullscreenFilterCount] = {
        {"Render::OGL20::ScreenSpaceOverlayDrawFilter", "ScrenSpaceOverlayDrawFilter"},
        {"Render::OGL20::OverlayDrawFilter", "OverlayDrawFilter"},
        {"Render::OGL20::ProfileFilter", "ProfileFilter"},
        {"Render::OGL20::DebugDrawFilter", "DebugGeometryFilter"},
        {"Render::OGL20::CompositorFilter", "CompositorFilter"},
        {"Render::OGL20::EndFilter", "EndFilter_Inactive"},
        {"Render::OGL20::DitheringFilter", "DitheringFilter"},
        {"Render::OGL20::ColorTransformFilter", "ColorTransformFilter"},
        {"Render::OGL20::HeatMapFilter", "HeatMapFilter"},
        {"Render::OGL20::AntiAliasFilter", "AntiAliasFilter (FXAA)"},
        {"Render::OGL20::TemporalFSAAFilter", "TemporalFSAAFilter"},
        {"Render::OGL20::BlurSelection", "BlurSelection"},
        {"Render::OGL20::LightFilter", "LightFilter"},
        {"Render::OGL20::BloomFilter", "BloomFilter"},
        {"Render::OGL20::MendGapFilter", "MendGapFilter"},
        {"Render::OGL20::GodRayFilter", "GodRayFilter"},
        {"Render::OGL20::BlurFilter", "BlurFilter"},
        {"Render::OGL20::DepthOfFieldFilter", "DepthOfFieldFilter"},
        {"Render::OGL20::PrepFilter", "PrepFilter"},
        {"Render::OGL20::TransparencyFilter", "TransparencyFilter"},
        {"Render::OGL20::SilhouetteFilter", "SilhouetteFilter"},
        {"Render::OGL20::BleedingEdgeFilter", "BleedingEdgeFilter"},
        {"Render::OGL20::SilhouetteDetectFilter", "SilhouetteDetectFilter"},
        {"Render::OGL20::EdgeDetectionFilter", "EdgeDetectionFilter"},
        {"Render::OGL20::ViewShedFilter", "ViewshedFilter"},
        {"Render::OGL20::FogFilter", "FogFilter"},
        {"Render::OGL20::CloudFilter", "CloudFilter"},
        {"Render::OGL20::AmbientOcclusionFilter", "AmbientOcclusionFilter"},
        {"Render::OGL20::ShadowFilter", "ShadowFilter"},
        {"Render::OGL20::InPlaceHDRFilter", "InPlaceHDRFilter"},
        {"Render::OGL20::HDRFilter", "HDRFilter"},
        {"Render::OGL20::LayeredCompareFilter", "LayeredCompareFilter"},
        {"Render::OGL20::LayeredDrawFilter", "LayeredDrawFilter"},
        {"Render::OGL20::DepthReadBackFilter", "DepthReadBackFilter"},
        {"Render::OGL20::MainDrawFilter", "MainDrawFilter"},
        {"Render::OGL20::SelectionFilter", "SelectionFilter"},
        {"Render::OGL20::VideoFilter", "VideoFilter"},
        {"Render::OGL20::PointCloudFilter", "PointCloudFilter"},
        {"Render::OGL20::ClearFilter", "ClearFilter"},
    };
    filters.assign(FullscreenFilterCount, nullptr);
    auto make = [this](int index, IPrepFilter* prep) {
        filters[index] = ContextTables::createFilter(kTable[index].className, kTable[index].reportedName, prep);
    };
    make(ScreenSpaceOverlayDraw, nullptr);
    make(OverlayDraw, nullptr);
    std::shared_ptr<IPrepFilter> prep = ContextTables::createPrepFilter("Render::OGL20::PrepFilter", device.get());
    prepFilter = prep.get();
    for (int index : {2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 23, 11, 19, 12, 13, 14, 15, 16, 17})
        make(index, index == DebugDraw ? nullptr : prepFilter);
    filters[Prep] = prep;
    for (int index = ViewShed; index <= Selection; ++index)
        make(index, prepFilter);
    if (prepFilter)
        make(Video, prepFilter);
    else
        filters[Video] = DisabledFilter::create();
    make(PointCloud, prepFilter);
    make(Clear, prepFilter);
    IContext::createFullscreenFilters();
}

bool Context::renderViewshedTile(int32_t compositeId, int32_t w, int32_t h, int32_t viewshedId,
                                 const Viewshed::ViewshedRecord* record, const RenderList& list, uint32_t& texture, Mat44<double>& first,
                                 Mat44<double>& second, double bounds[6], void* pixels)
{
    texture = 0;
    first = Mat44<double>();
    second = Mat44<double>();
    const double big = 3.4028234663852886e38;
    for (int i = 0; i < 3; ++i) {
        bounds[i] = big;
        bounds[3 + i] = -big;
    }
    auto filter = getFullscreenFilter(ViewShed);
    const bool ok = filter && filter->queryViewshed(compositeId, w, h, viewshedId, record, list, texture, first, second,
                                                        bounds);
    if (pixels && texture)
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return ok;
}

namespace {

// Whether two render-state blocks put the same values into OpenGL.
bool contextSameGlState(const RenderState& a, const RenderState& b)
{
    return a.depthWrite == b.depthWrite && a.cullMode == b.cullMode && a.blendMode == b.blendMode &&
           a.stencilTest == b.stencilTest && a.stencilWrite == b.stencilWrite && a.stencilFunc == b.stencilFunc &&
           a.stencilReference == b.stencilReference && a.stencilFail == b.stencilFail &&
           a.stencilDepthFail == b.stencilDepthFail && a.stencilPass == b.stencilPass && a.depthTest == b.depthTest &&
           a.depthFunc == b.depthFunc;
}

} // namespace

// Meshes drawn one after another mostly ask for the same block: it is sent
// once, as long as nothing else changed that state since (every other change
// goes through the renderer, which counts them). The flag sends it whatever
// was applied before: composites start with it, after the host had OpenGL.
void Context::applyRenderState(const RenderState& s, bool force)
{
    if (!force && appliedKnown_ && glRenderer_ && glRenderer_->stateChanges() == appliedChanges_ &&
        contextSameGlState(s, appliedState_))
        return;
    glDepthMask(s.depthWrite ? GL_TRUE : GL_FALSE);
    switch (static_cast<CullMode>(s.cullMode)) {
    case CullMode::Back:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    case CullMode::Front:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case CullMode::None: glDisable(GL_CULL_FACE); break;
    }
    renderer->setBlendMode(static_cast<BlendModes>(s.blendMode));
    s.stencilTest ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
    glStencilMask(s.stencilWrite ? 0xFFFFFFFFu : 0u);
    glStencilFunc(Tarv::RenderCore::OGL20::glCompareFunc(static_cast<CompareFunc>(s.stencilFunc)), s.stencilReference,
                  0xFFFFFFFFu);
    glStencilOp(Tarv::RenderCore::OGL20::glStencilOpFor(static_cast<StencilOp>(s.stencilFail)),
                Tarv::RenderCore::OGL20::glStencilOpFor(static_cast<StencilOp>(s.stencilDepthFail)),
                Tarv::RenderCore::OGL20::glStencilOpFor(static_cast<StencilOp>(s.stencilPass)));
    if (s.depthTest) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(Tarv::RenderCore::OGL20::glCompareFunc(static_cast<CompareFunc>(s.depthFunc)));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    appliedState_ = s;
    appliedKnown_ = glRenderer_ != nullptr;
    appliedChanges_ = glRenderer_ ? glRenderer_->stateChanges() : 0;
}

void Context::saveHostState()
{
    if (!(device->getDeviceFlags() & DeviceFlags::SaveRestoreHostState))
        return;
    GLStateSnapshot s;
    GLint v = 0;
    GLboolean b[4] = {};
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.cullFace = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_CULL_FACE_MODE, &v);
    s.cullFaceMode = v;
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    glGetBooleanv(GL_DEPTH_WRITEMASK, b);
    s.depthWriteMask = b[0];
    glGetIntegerv(GL_STENCIL_WRITEMASK, &s.stencilWriteMask);
    s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
    glGetIntegerv(GL_STENCIL_FUNC, &s.stencilFunc);
    glGetIntegerv(GL_STENCIL_REF, &s.stencilRef);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.stencilValueMask);
    glGetIntegerv(GL_STENCIL_FAIL, &s.stencilFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.stencilDepthFail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.stencilDepthPass);
    glGetBooleanv(GL_COLOR_WRITEMASK, b);
    for (int i = 0; i < 4; ++i)
        s.colorMask[i] = b[i];
    if (device->getCaps() & DeviceCaps::Instancing)
        if (glDevice_)
            glDevice_->saveAttributeDivisors(s.divisors);
    stateStack_.push_back(s);
    device->resetBindings();
    resetRenderState();
}

void Context::restoreHostState()
{
    device->setFrameBuffer(mainFrameBuffer, 5, 5);
    renderer->setBlendMode(BlendModes::Replace);
    renderer->setColorMask(true, true, true, true);
    if (!(device->getDeviceFlags() & DeviceFlags::SaveRestoreHostState))
        return;
    device->resetBindings();
    resetRenderState();
    if (stateStack_.empty())
        return;
    const GLStateSnapshot s = stateStack_.back();
    // The host's state goes back in behind the renderer's back.
    appliedKnown_ = false;
    auto toggle = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    toggle(GL_CULL_FACE, s.cullFace);
    glCullFace(static_cast<GLenum>(s.cullFaceMode));
    toggle(GL_SCISSOR_TEST, s.scissorTest);
    toggle(GL_BLEND, s.blend);
    toggle(GL_DEPTH_TEST, s.depthTest);
    toggle(GL_STENCIL_TEST, s.stencilTest);
    glDepthFunc(static_cast<GLenum>(s.depthFunc));
    glDepthMask(s.depthWriteMask ? GL_TRUE : GL_FALSE);
    glStencilMask(static_cast<GLuint>(s.stencilWriteMask));
    glStencilFunc(static_cast<GLenum>(s.stencilFunc), s.stencilRef, static_cast<GLuint>(s.stencilValueMask));
    glStencilOp(static_cast<GLenum>(s.stencilFail), static_cast<GLenum>(s.stencilDepthFail),
                static_cast<GLenum>(s.stencilDepthPass));
    glColorMask(s.colorMask[0], s.colorMask[1], s.colorMask[2], s.colorMask[3]);
    if (device->getCaps() & DeviceCaps::Instancing)
        if (glDevice_)
            glDevice_->restoreAttributeDivisors(s.divisors);
    stateStack_.pop_back();
}

void Context::updateDepthReadback(const Foundation::Camera& camera)
{
    const int32_t c = depthReadbackFrames--;
    if (c <= 1) {
        depthReadback.clear();
        depthReadbackWidth = depthReadbackHeight = 0;
        return;
    }
    const CameraFacts facts = readCamera(camera);
    bool read = depthReadback.empty();
    if (!read) {
        if (c == 2)
            return;
        // Has the camera moved? Compare where a view-space point lands.
        Mat44<double> nowInverse, thenInverse;
        if (!invert(facts.view, nowInverse))
            nowInverse = facts.view;
        if (!invert(depthReadbackView, thenInverse))
            thenInverse = depthReadbackView;
        const double p[4] = {10, 0, 0, 1};
        double a[4], b[4];
        for (int r = 0; r < 4; ++r) {
            a[r] = b[r] = 0;
            for (int k = 0; k < 4; ++k) {
                a[r] += nowInverse.m[k * 4 + r] * p[k];
                b[r] += thenInverse.m[k * 4 + r] * p[k];
            }
        }
        double d2 = 0;
        for (int r = 0; r < 4; ++r)
            d2 += (a[r] - b[r]) * (a[r] - b[r]);
        read = std::sqrt(d2) > 1.0;
    }
    if (!read)
        return;
    depthReadbackWidth = getWidth();
    depthReadbackHeight = getHeight();
    depthReadback.assign(static_cast<size_t>(depthReadbackWidth) * static_cast<size_t>(depthReadbackHeight), 0.0f);
    glReadBuffer(GL_NONE);
    glReadPixels(0, 0, depthReadbackWidth, depthReadbackHeight, GL_DEPTH_COMPONENT, GL_FLOAT, depthReadback.data());
    depthReadbackViewProjection = multiply(facts.projection, facts.view);
    depthReadbackView = facts.view;
}

void Context::beginComposite(const Foundation::Camera& camera, const RenderOptions& options)
{
    renderOptions = options;
    applyRenderState(renderState, true);
    const CameraFacts facts = readCamera(camera);
    const int32_t vx = static_cast<int32_t>(facts.viewport[0]), vy = static_cast<int32_t>(facts.viewport[1]);
    const int32_t vw = static_cast<int32_t>(facts.viewport[2]), vh = static_cast<int32_t>(facts.viewport[3]);
    glViewport(vx, vy, vw, vh);
    if (hostFrameBufferName_ != 0) {
        outputFrameBufferName_ = hostFrameBufferName_;
    } else if (outputFrameBufferName_ == -1 || mainFrameBuffer != 0) {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        outputFrameBufferName_ = bound;
    }
    if (outputFrameBufferName_ != 0) {
        const uint32_t known =
            outputFrameBufferName_ > 0 ? device->findFrameBuffer(static_cast<uint64_t>(outputFrameBufferName_)) : 0;
        if (known) {
            mainFrameBuffer = known;
            device->resizeFrameBuffer(mainFrameBuffer, vw, vh, false);
        } else {
            if (mainFrameBuffer)
                device->destroyFrameBuffer(mainFrameBuffer);
            mainFrameBuffer = device->createFrameBuffer(0, 0, 0);
        }
    }
    renderer->resetStates();
    notifyCompositeStart();
}

void Context::endComposite(const Foundation::Camera& camera)
{
    if (hostFrameBufferName_ == -1)
        hostFrameBufferName_ = 0;
    device->setFrameBuffer(mainFrameBuffer, 5, 5);
    renderer->invalidateDeviceState();
    IContext::endComposite(camera);
}

} // namespace OGL20
} // namespace Render
