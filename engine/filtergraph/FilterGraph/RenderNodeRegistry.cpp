#include "FilterGraph/RenderNodeRegistry.h"

#include "FilterGraph/FilterGraphManager.h"
#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/ContextFilterGraphs.h"

#include <algorithm>

namespace Render {
namespace FilterGraph {

namespace {

std::map<std::string, NodeFactoryMaker>& makers()
{
    static std::map<std::string, NodeFactoryMaker> table;
    return table;
}

std::unique_ptr<Render::FilterGraphSupport> makeContextFilterGraphs()
{
    return std::unique_ptr<Render::FilterGraphSupport>(new ContextFilterGraphs());
}

} // namespace

const std::vector<std::string>& RenderNodeRegistry::typeNames()
{
    static const std::vector<std::string> names = {
        "kterra-execute",
        "overlay-draw",
        "screenspace-overlay-draw",
        "compositor-filter",
        "screenspace-light-map",
        "screenspace-shadow-map",
        "deferred-lighting",
        "deferred-shadows",
        "debug-draw",
        "transparency-depth-peeling",
        "view-shed",
        "layered-compare",
        "layered-draw",
        "godray",
        "bloom",
        "depth-of-field",
        "kterra-prep-filter",
        "heatmap-transform",
        "silhouette-detect",
        "kterra-composite",
        "fog",
        "volumetric-clouds",
        "temporal-fsaa",
        "video-feed",
        "high-dynamic-range",
        "inplace-high-dynamic-range",
        "mend-gap",
        "pointcloud-splat-accumulate",
        "pointcloud-splat-result",
        "eye-dome-lighting",
        "dithering",
        "fast-approximate-anti-aliasing",
        "super-sample-anti-aliasing",
        "clear-composite",
        "color-transform",
        "render-composite",
        "render-composite-depth",
        "render-composite-color",
        "minimal-deferred-prerender",
        "minimal-deferred-lighting",
        "blur",
        "edge-enhance",
        "ambient-occlusion",
        "profile-filter",
    };
    return names;
}

bool RenderNodeRegistry::registerNodeType(const std::string& typeName, NodeFactoryMaker maker)
{
    const auto& names = typeNames();
    if (std::find(names.begin(), names.end(), typeName) == names.end())
        return false;
    if (maker)
        makers()[typeName] = maker;
    else
        makers().erase(typeName);
    return true;
}

void RenderNodeRegistry::clearNodeTypes() { makers().clear(); }

RenderNodeRegistry::RenderNodeRegistry(Tarv::FilterGraph::FilterGraphManager* owner) : manager(owner)
{
    for (const std::string& name : typeNames()) {
        auto maker = makers().find(name);
        if (maker == makers().end())
            continue;
        if (Tarv::FilterGraph::FilterGraphNodeFactory* factory = maker->second())
            factories[name].reset(factory);
    }
    for (auto& item : factories)
        manager->registerFactory(item.first, item.second.get());
}

RenderNodeRegistry::~RenderNodeRegistry()
{
    for (auto& item : factories)
        manager->unregisterFactory(item.first);
    factories.clear();
}

void installContextFilterGraphs() { Render::IContext::setFilterGraphFactory(&makeContextFilterGraphs); }

ContextFilterGraphs::ContextFilterGraphs()
    : manager(new Tarv::FilterGraph::FilterGraphManager()), registry(new RenderNodeRegistry(manager.get()))
{
}

ContextFilterGraphs::~ContextFilterGraphs()
{
    manager->destroyAllGraphs();
    registry.reset();
    manager.reset();
}

void ContextFilterGraphs::destroyAllGraphs() { manager->destroyAllGraphs(); }

Tarv::FilterGraph::FilterGraphManager* ContextFilterGraphs::of(Render::IContext& context)
{
    auto* support = dynamic_cast<ContextFilterGraphs*>(context.getFilterGraphManager());
    return support ? support->getManager() : nullptr;
}

} // namespace FilterGraph
} // namespace Render
