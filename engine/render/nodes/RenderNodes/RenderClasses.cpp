#include "RenderNodes/RenderClasses.h"

#include "DirectX11/Filters.h"
#include "Filters/DebugDrawFilter.h"
#include "Filters/DepthReadBackFilter.h"
#include "Filters/MainPasses.h"
#include "Filters/AmbientOcclusionFilter.h"
#include "Filters/AntiAliasFilters.h"
#include "Filters/BlurFilters.h"
#include "Filters/ColorFilters.h"
#include "Filters/CloudFilter.h"
#include "Filters/CompositorFilter.h"
#include "Filters/EdgeFilters.h"
#include "Filters/FogFilter.h"
#include "Filters/ViewshedFilter.h"
#include "Filters/HDRFilters.h"
#include "Filters/LayeredFilters.h"
#include "Filters/LightFilter.h"
#include "Filters/OverlayFilters.h"
#include "Filters/PointCloudFilter.h"
#include "Filters/ProfileFilter.h"
#include "Filters/SelectionFilter.h"
#include "Filters/ShadowFilter.h"
#include "Filters/TransparencyFilter.h"
#include "Filters/VideoFilter.h"
#include "FilterGraph/RenderNodeRegistry.h"
#include "RenderNodes/AtmosphereNodes.h"
#include "RenderNodes/CloudNode.h"
#include "RenderNodes/CompositorNode.h"
#include "RenderNodes/DeferredNodes.h"
#include "RenderNodes/LayeredNodes.h"
#include "RenderNodes/LightNodes.h"
#include "RenderNodes/ViewshedNode.h"
#include "RenderNodes/CompositeNode.h"
#include "RenderNodes/DebugDrawNode.h"
#include "RenderNodes/DepthShadingNodes.h"
#include "RenderNodes/EdgeNodes.h"
#include "RenderNodes/HDRNodes.h"
#include "RenderNodes/ImageEffectNodes.h"
#include "RenderNodes/OverlayNodes.h"
#include "RenderNodes/PointCloudNodes.h"
#include "RenderNodes/SceneNodes.h"
#include "RenderNodes/ShadowNodes.h"
#include "RenderNodes/TransparencyNodes.h"
#include "RenderNodes/VideoNode.h"
#include "Shaders/ShaderClasses.h"
#include "context/ContextTables.h"

namespace Render {

namespace {

template <class Factory>
Tarv::FilterGraph::FilterGraphNodeFactory* make()
{
    return new Factory();
}

} // namespace

void registerRenderClasses()
{
    registerShaderClasses();
    ContextTables::registerPrepFilter("Render::OGL20::PrepFilter", &OGL20::PrepFilter::create);
    ContextTables::registerFilter("Render::OGL20::ClearFilter", &OGL20::ClearFilter::create);
    ContextTables::registerFilter("Render::OGL20::MainDrawFilter", &OGL20::MainDrawFilter::create);
    ContextTables::registerFilter("Render::OGL20::EndFilter", &OGL20::EndFilter::create);
    ContextTables::registerFilter("Render::OGL20::SelectionFilter", &OGL20::SelectionFilter::create);
    ContextTables::registerFilter("Render::OGL20::OverlayDrawFilter",
                                  [](IPrepFilter*) { return OGL20::OverlayDrawFilter::create(); });
    ContextTables::registerFilter("Render::OGL20::ScreenSpaceOverlayDrawFilter",
                                  [](IPrepFilter*) { return OGL20::ScreenSpaceOverlayDrawFilter::create(); });
    ContextTables::registerFilter("Render::OGL20::DitheringFilter", &OGL20::DitheringFilter::create);
    ContextTables::registerFilter("Render::OGL20::ColorTransformFilter", &OGL20::ColorTransformFilter::create);
    ContextTables::registerFilter("Render::OGL20::HeatMapFilter", &OGL20::HeatMapFilter::create);
    ContextTables::registerFilter("Render::OGL20::AntiAliasFilter", &OGL20::AntiAliasFilter::create);
    ContextTables::registerFilter("Render::OGL20::TemporalFSAAFilter", &OGL20::TemporalFSAAFilter::create);
    ContextTables::registerFilter("Render::OGL20::BlurSelection", &OGL20::BlurSelection::create);
    ContextTables::registerFilter("Render::OGL20::BloomFilter", &OGL20::BloomFilter::create);
    ContextTables::registerFilter("Render::OGL20::MendGapFilter", &OGL20::MendGapFilter::create);
    ContextTables::registerFilter("Render::OGL20::GodRayFilter", &OGL20::GodRayFilter::create);
    ContextTables::registerFilter("Render::OGL20::BlurFilter", &OGL20::BlurFilter::create);
    ContextTables::registerFilter("Render::OGL20::DepthOfFieldFilter", &OGL20::DepthOfFieldFilter::create);
    ContextTables::registerFilter("Render::OGL20::SilhouetteFilter", &OGL20::SilhouetteFilter::create);
    ContextTables::registerFilter("Render::OGL20::BleedingEdgeFilter", &OGL20::BleedingEdgeFilter::create);
    ContextTables::registerFilter("Render::OGL20::SilhouetteDetectFilter", &OGL20::SilhouetteDetectFilter::create);
    ContextTables::registerFilter("Render::OGL20::EdgeDetectionFilter", &OGL20::EdgeDetectionFilter::create);
    ContextTables::registerFilter("Render::OGL20::InPlaceHDRFilter", &OGL20::InPlaceHDRFilter::create);
    ContextTables::registerFilter("Render::OGL20::HDRFilter", &OGL20::HDRFilter::create);
    ContextTables::registerFilter("Render::OGL20::DepthReadBackFilter", &OGL20::DepthReadBackFilter::create);
    ContextTables::registerFilter("Render::OGL20::AmbientOcclusionFilter", &OGL20::AmbientOcclusionFilter::create);
    ContextTables::registerFilter("Render::OGL20::PointCloudFilter", &OGL20::PointCloudFilter::create);
    ContextTables::registerFilter("Render::OGL20::ShadowFilter", &OGL20::ShadowFilter::create);
    ContextTables::registerFilter("Render::OGL20::FogFilter", &OGL20::FogFilter::create);
    ContextTables::registerFilter("Render::OGL20::ViewShedFilter", &OGL20::ViewShedFilter::create);
    ContextTables::registerFilter("Render::OGL20::TransparencyFilter", &OGL20::TransparencyFilter::create);
    ContextTables::registerFilter("Render::OGL20::LightFilter", &OGL20::LightFilter::create);
    ContextTables::registerFilter("Render::OGL20::CloudFilter", &OGL20::CloudFilter::create);
    ContextTables::registerFilter("Render::OGL20::CompositorFilter", &OGL20::CompositorFilter::create);
    ContextTables::registerFilter("Render::OGL20::ProfileFilter", &OGL20::ProfileFilter::create);
    ContextTables::registerFilter("Render::OGL20::DebugDrawFilter", &OGL20::DebugDrawFilter::create);
    ContextTables::registerFilter("Render::OGL20::VideoFilter", &OGL20::VideoFilter::create);
    ContextTables::registerFilter("Render::OGL20::LayeredDrawFilter", &OGL20::LayeredDrawFilter::create);
    ContextTables::registerFilter("Render::OGL20::LayeredCompareFilter", &OGL20::LayeredCompareFilter::create);
    ContextTables::registerPrepFilter("Render::DirectX11::PrepFilter", &DirectX11::PrepFilter::create);
    ContextTables::registerFilter("Render::DirectX11::BloomFilter", &DirectX11::BloomFilter::create);

    using FilterGraph::RenderNodeRegistry;
    RenderNodeRegistry::registerNodeType("kterra-composite", &make<FilterGraph::CompositeNodeFactory>);
    RenderNodeRegistry::registerNodeType("clear-composite", &make<FilterGraph::ClearFilterFactory>);
    RenderNodeRegistry::registerNodeType("render-composite", &make<FilterGraph::RenderCompositeFactory>);
    RenderNodeRegistry::registerNodeType("render-composite-color", &make<FilterGraph::RenderCompositeColorFactory>);
    RenderNodeRegistry::registerNodeType("render-composite-depth", &make<FilterGraph::RenderCompositeDepthFactory>);
    RenderNodeRegistry::registerNodeType("kterra-execute", &make<FilterGraph::ExecuteNodeFactory>);
    RenderNodeRegistry::registerNodeType("overlay-draw", &make<FilterGraph::OverlayDrawFilterFactory>);
    RenderNodeRegistry::registerNodeType("screenspace-overlay-draw",
                                         &make<FilterGraph::ScreenSpaceOverlayDrawFilterFactory>);
    RenderNodeRegistry::registerNodeType("godray", &make<FilterGraph::GodRayFilterFactory>);
    RenderNodeRegistry::registerNodeType("bloom", &make<FilterGraph::BloomFilterFactory>);
    RenderNodeRegistry::registerNodeType("depth-of-field", &make<FilterGraph::DoFFilterFactory>);
    RenderNodeRegistry::registerNodeType("kterra-prep-filter", &make<FilterGraph::kTerraPrepFilterFactory>);
    RenderNodeRegistry::registerNodeType("heatmap-transform", &make<FilterGraph::HeatMapFilterFactory>);
    RenderNodeRegistry::registerNodeType("silhouette-detect", &make<FilterGraph::SilhouetteDetectFilterFactory>);
    RenderNodeRegistry::registerNodeType("temporal-fsaa", &make<FilterGraph::TemporalFSAAFilterFactory>);
    RenderNodeRegistry::registerNodeType("high-dynamic-range", &make<FilterGraph::HDRFilterFactory>);
    RenderNodeRegistry::registerNodeType("inplace-high-dynamic-range", &make<FilterGraph::InplaceHDRFilterFactory>);
    RenderNodeRegistry::registerNodeType("mend-gap", &make<FilterGraph::MendGapFilterFactory>);
    RenderNodeRegistry::registerNodeType("dithering", &make<FilterGraph::DitheringFilterFactory>);
    RenderNodeRegistry::registerNodeType("fast-approximate-anti-aliasing", &make<FilterGraph::FXAAFilterFactory>);
    RenderNodeRegistry::registerNodeType("super-sample-anti-aliasing", &make<FilterGraph::SSAAFilterFactory>);
    RenderNodeRegistry::registerNodeType("color-transform", &make<FilterGraph::ColorTransformFilterFactory>);
    RenderNodeRegistry::registerNodeType("blur", &make<FilterGraph::BlurFilterFactory>);
    RenderNodeRegistry::registerNodeType("edge-enhance", &make<FilterGraph::EdgeEnhanceFilterFactory>);
    RenderNodeRegistry::registerNodeType("profile-filter", &make<FilterGraph::ProfileFilterFactory>);
    RenderNodeRegistry::registerNodeType("ambient-occlusion", &make<FilterGraph::AmbientOcclusionFilterFactory>);
    RenderNodeRegistry::registerNodeType("eye-dome-lighting", &make<FilterGraph::EyeDomeLightingFilterFactory>);
    RenderNodeRegistry::registerNodeType("pointcloud-splat-accumulate",
                                         &make<FilterGraph::PointCloudSplatAccumulateFactory>);
    RenderNodeRegistry::registerNodeType("screenspace-shadow-map", &make<FilterGraph::ShadowFilterFactory>);
    RenderNodeRegistry::registerNodeType("deferred-shadows", &make<FilterGraph::ShadowDeferredFilterFactory>);
    RenderNodeRegistry::registerNodeType("transparency-depth-peeling",
                                         &make<FilterGraph::TransparencyFilterFactory>);
    RenderNodeRegistry::registerNodeType("fog", &make<FilterGraph::FogFilterFactory>);
    RenderNodeRegistry::registerNodeType("view-shed", &make<FilterGraph::ViewShedFilterFactory>);
    RenderNodeRegistry::registerNodeType("pointcloud-splat-result", &make<FilterGraph::PointCloudSplatResultFactory>);
    RenderNodeRegistry::registerNodeType("screenspace-light-map", &make<FilterGraph::LightFilterFactory>);
    RenderNodeRegistry::registerNodeType("deferred-lighting", &make<FilterGraph::LightDeferredFilterFactory>);
    RenderNodeRegistry::registerNodeType("volumetric-clouds", &make<FilterGraph::CloudFilterFactory>);
    RenderNodeRegistry::registerNodeType("compositor-filter", &make<FilterGraph::CompositorFilterFactory>);
    RenderNodeRegistry::registerNodeType("debug-draw", &make<FilterGraph::DebugDrawFilterFactory>);
    RenderNodeRegistry::registerNodeType("video-feed", &make<FilterGraph::VideoFilterFactory>);
    RenderNodeRegistry::registerNodeType("layered-draw", &make<FilterGraph::LayeredDrawFilterFactory>);
    RenderNodeRegistry::registerNodeType("layered-compare", &make<FilterGraph::LayeredCompareFilterFactory>);
    RenderNodeRegistry::registerNodeType("minimal-deferred-prerender",
                                         &make<FilterGraph::MinimalDeferredPrerenderFactory>);
    RenderNodeRegistry::registerNodeType("minimal-deferred-lighting",
                                         &make<FilterGraph::MinimalDeferredLightingFactory>);
}

void setEngineCommandRunner(bool (*runner)(const std::string& command, std::string& reply))
{
    FilterGraph::ExecuteNode::setCommandRunner(runner);
}

} // namespace Render
