#include "RenderNodes/RenderClasses.h"

#include "DirectX11/Filters.h"
#include "Filters/DepthReadBackFilter.h"
#include "Filters/MainPasses.h"
#include "Filters/SelectionFilter.h"
#include "FilterGraph/RenderNodeRegistry.h"
#include "RenderNodes/CompositeNode.h"
#include "RenderNodes/SceneNodes.h"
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
    ContextTables::registerFilter("Render::OGL20::DepthReadBackFilter", &OGL20::DepthReadBackFilter::create);
    ContextTables::registerPrepFilter("Render::DirectX11::PrepFilter", &DirectX11::PrepFilter::create);
    ContextTables::registerFilter("Render::DirectX11::BloomFilter", &DirectX11::BloomFilter::create);

    using FilterGraph::RenderNodeRegistry;
    RenderNodeRegistry::registerNodeType("kterra-composite", &make<FilterGraph::CompositeNodeFactory>);
    RenderNodeRegistry::registerNodeType("clear-composite", &make<FilterGraph::ClearFilterFactory>);
    RenderNodeRegistry::registerNodeType("render-composite", &make<FilterGraph::RenderCompositeFactory>);
    RenderNodeRegistry::registerNodeType("render-composite-color", &make<FilterGraph::RenderCompositeColorFactory>);
    RenderNodeRegistry::registerNodeType("render-composite-depth", &make<FilterGraph::RenderCompositeDepthFactory>);
}

} // namespace Render
