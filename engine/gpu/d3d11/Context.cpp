#include "d3d11/Context.h"

#include "context/ContextTables.h"
#include "d3d11/Device.h"
#include "d3d11/Renderer.h"

#include "Foundation/Camera.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Render {
namespace DirectX11 {

using namespace Tarv::RenderCore;

Context::Context(const ContextTextOptions& options)
{
    auto d3dDevice = std::make_unique<Tarv::RenderCore::DirectX11::Device>();
    auto d3dRenderer = std::make_unique<Tarv::RenderCore::DirectX11::Renderer>(d3dDevice.get());
    d3dDevice_ = d3dDevice.get();
    d3dRenderer_ = d3dRenderer.get();
    attachDevice(options, std::move(d3dDevice), std::move(d3dRenderer));
}

Context::~Context()
{
    // Owners release first; a context destroyed without that would leave the
    // device, renderer and every GPU object behind.
    if (getDevice())
        releaseDeviceResources();
}

bool Context::initializeDevice(const ContextParameters& p)
{
    if (!d3dDevice_ || !d3dRenderer_)
        return false;
    if (!d3dDevice_->attachHost(reinterpret_cast<ID3D11Device*>(p.host[0]),
                                reinterpret_cast<ID3D11DeviceContext*>(p.host[1]),
                                reinterpret_cast<ID3D11RenderTargetView*>(p.host[2]),
                                reinterpret_cast<ID3D11DepthStencilView*>(p.host[3])))
        return false;
    d3dRenderer_->onDeviceInitialized();
    return true;
}

bool Context::updateHostTarget(const ContextParameters& p)
{
    parameters = p;
    return d3dDevice_->setHostTargets(reinterpret_cast<ID3D11RenderTargetView*>(p.host[2]),
                                      reinterpret_cast<ID3D11DepthStencilView*>(p.host[3]));
}

void Context::createShaders()
{
    if (shaders.capacity() < 32)
        shaders.reserve(32);
    static const char* const kClasses[] = {"Render::OGL20::DefaultShader",
                                           "Render::OGL20::TerrainShader",
                                           "Render::OGL20::WaterShader",
                                           "Render::OGL20::CubeMappedShader",
                                           "Render::OGL20::DiffuseShader",
                                           "Render::OGL20::ImpostorShader",
                                           "Render::OGL20::Map2DShader",
                                           "Render::OGL20::PointShader",
                                           "Render::OGL20::SkyCubeShader",
                                           "Render::OGL20::SkyShader",
                                           "Render::OGL20::CommandShader",
                                           "Render::OGL20::FeaturePolygonShader",
                                           "Render::OGL20::FeatureLineShader",
                                           "Render::OGL20::FeaturePointShader",
                                           "Render::OGL20::FeatureArcShader",
                                           "Render::OGL20::BillboardShader",
                                           "Render::OGL20::CAEPolyShader",
                                           "Render::OGL20::CAEGridShader",
                                           "Render::OGL20::LegendShader",
                                           "Render::OGL20::BramletMeshShader",
                                           "Render::OGL20::SlugShader",
                                           "Render::OGL20::TextAtlasShader",
                                           "Render::OGL20::ParametricMeshShader",
                                           "Render::OGL20::ParametricCompressedMeshShader",
                                           "Render::OGL20::ParametricSelectedShader",
                                           "Render::OGL20::LightCloudShader",
                                           "Render::OGL20::LineCloudShader",
                                           "Render::OGL20::ParametricLineShader",
                                           "Render::OGL20::ParametricSelectedLineShader",
                                           "Render::OGL20::ParametricInstanceShader",
                                           "Render::OGL20::InstancedVoxelShader",
                                           "Render::OGL20::CityShader",
                                           "Render::OGL20::ModelShader",
                                           "Render::OGL20::CityTexShader",
                                           "Render::OGL20::KVTRShader"};
    for (const char* className : kClasses)
        shaders.push_back(ContextTables::createShader(className));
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
        {"Render::DirectX11::BloomFilter", "BloomFilter"},
        {"Render::OGL20::MendGapFilter", "MendGapFilter"},
        {"Render::OGL20::GodRayFilter", "GodRayFilter"},
        {"Render::OGL20::BlurFilter", "BlurFilter"},
        {"Render::OGL20::DepthOfFieldFilter", "DepthOfFieldFilter"},
        {"Render::DirectX11::PrepFilter", "PrepFilter"},
        {"Render::OGL20::TransparencyFilter", "TransparencyFilter"},
        {"Render::OGL20::SilhouetteFilter", "SilhouetteFilter"},
        {"Render::OGL20::BleedingEdgeFilter", "BleedingEdgeFilter"},
        {"Render::OGL20::SilhouetteDetectFilter", "SilhouetteDetectFilter"},
        {"Render::OGL20::EdgeDetectionFilter", "EdgeDetectionFilter"},
        {nullptr, "DisabledFilter"},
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
    std::shared_ptr<IPrepFilter> prep = ContextTables::createPrepFilter("Render::DirectX11::PrepFilter", device.get());
    prepFilter = prep.get();
    for (int index : {2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 21, 22, 23, 11, 19, 12, 13, 14, 15, 16, 17})
        make(index, index == DebugDraw ? nullptr : prepFilter);
    filters[Prep] = prep;
    // Viewshed analysis has no Direct3D 11 pass: a filter that does nothing.
    filters[ViewShed] = OGL20::DisabledFilter::create();
    for (int index = Fog; index <= Selection; ++index)
        make(index, prepFilter);
    if (prepFilter)
        make(Video, prepFilter);
    else
        filters[Video] = OGL20::DisabledFilter::create();
    make(PointCloud, prepFilter);
    make(Clear, prepFilter);
    IContext::createFullscreenFilters();
}

void Context::applyRenderState(const RenderState& s, bool)
{
    renderer->setBlendMode(static_cast<BlendModes>(s.blendMode));
    renderer->setDepthFuncAndWrite(static_cast<CompareFunc>(s.depthFunc), s.depthWrite);
    renderer->setStencil(s.stencilTest ? static_cast<CompareFunc>(s.stencilFunc) : CompareFunc::Disabled,
                         static_cast<StencilOp>(s.stencilFail), static_cast<StencilOp>(s.stencilDepthFail),
                         static_cast<StencilOp>(s.stencilPass), 0xFFFFFFFFu, 0xFFFFFFFFu, s.stencilReference);
}

void Context::restoreHostState()
{
    device->setFrameBuffer(mainFrameBuffer, 5, 5);
    renderer->setBlendMode(BlendModes::Replace);
    renderer->setColorMask(true, true, true, true);
}

void Context::beginComposite(const Foundation::Camera&, const RenderOptions& options)
{
    renderOptions = options;
    applyRenderState(renderState, true);
    renderer->resetStates();
    notifyCompositeStart();
}

void Context::endComposite(const Foundation::Camera& camera)
{
    renderer->invalidateDeviceState();
    IContext::endComposite(camera);
}

void Context::renderShaderPass(const Foundation::Camera& camera, const RenderList& list, uint32_t reason)
{
    const uint32_t used = reason > 1 ? reason : 1u;
    Foundation::Camera copy = camera;
    Mat44<double> projection = copy.projection;
    renderer->adjustProjection(projection.m, copy.isOrthographic());
    copy.setProjectionMatrix(projection);
    copy.update();
    viewProjection.set(copy.viewProjection);
    for (size_t i = 0; i < shaders.size() && i < 64; ++i)
        if (initialisedShaders & (uint64_t(1) << i))
            shaders[i]->beginFrame(used, copy, renderOptions);
    device->setInScenePass(true);
    const Mat44<double> identity;
    const Mat44<double>& matrix = used == RenderReason::SCREENSPACEOVERLAY ? identity : viewProjection.matrix();
    for (const RenderListEntry& entry : list) {
        Tarv::IRender::Renderable* r = entry.renderable;
        if (r && (r->renderReasonMask & used)) {
            // No runs of alike batches here: each draw binds all it needs.
            device->setRunStateOwner(nullptr);
            r->render(used, matrix, copy, reason);
        }
    }
    device->setRunStateOwner(nullptr);
    device->setInScenePass(false);
}

bool Context::isBoxCulled(const Mat44<double>& m, const float lo[3], const float hi[3], bool sizeTest)
{
    const double corners[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                                  {lo[0], hi[1], lo[2]}, {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]},
                                  {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
    float clip[8][4];
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 4; ++r)
            clip[c][r] = static_cast<float>(m.m[r] * corners[c][0] + m.m[4 + r] * corners[c][1] +
                                            m.m[8 + r] * corners[c][2] + m.m[12 + r]);
    int outside[6] = {};
    bool nearBox = false;
    for (int c = 0; c < 8; ++c) {
        const float x = clip[c][0], y = clip[c][1], z = clip[c][2], w = clip[c][3];
        outside[0] += x > w;
        outside[1] += x < -w;
        outside[2] += y > w;
        outside[3] += y < -w;
        outside[4] += z > w;
        outside[5] += z <= 0.0f;  // Direct3D's near plane
        nearBox = nearBox || (sizeTest && z < 10.0f);
    }
    for (int p = 0; p < 6; ++p)
        if (outside[p] == 8)
            return true;
    if (nearBox || pixelCoverageCullingSize <= -0.5f)
        return false;
    double px[8], py[8];
    const double halfW = getWidth() * 0.5, halfH = getHeight() * 0.5;
    for (int c = 0; c < 8; ++c) {
        px[c] = std::clamp(static_cast<double>(clip[c][0] / clip[c][3]), -1.0, 1.0) * halfW;
        py[c] = std::clamp(static_cast<double>(clip[c][1] / clip[c][3]), -1.0, 1.0) * halfH;
    }
    auto distance = [&](int a, int b) { return std::hypot(px[a] - px[b], py[a] - py[b]); };
    auto path = [&](const int q[4]) { return distance(q[0], q[1]) + distance(q[1], q[2]) + distance(q[2], q[3]); };
    static const int orders[3][2][4] = {{{0, 1, 2, 3}, {4, 5, 6, 7}},
                                        {{0, 1, 4, 5}, {2, 3, 6, 7}},
                                        {{0, 3, 7, 4}, {1, 2, 6, 5}}};
    double extent = 9999.0;
    for (const auto& o : orders)
        extent = std::min(extent, std::max(path(o[0]), path(o[1])));
    return !(extent * 0.5 > pixelCoverageCullingSize + 0.5);
}

} // namespace DirectX11
} // namespace Render
