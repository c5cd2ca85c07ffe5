#include "Compositing/DefaultFilterStackGraph.h"

#include <algorithm>
#include <set>

#include "FilterGraph/FilterGraphManager.h"
#include "Tarv/EngineCore.h"

namespace Compositing {

namespace {

// What the composite node publishes; the chain nodes take the ones they read
// through their inputs, and the composite's render options decide their values.
const char* const kCompositeOutput =
    R"([{"values":["filter-stack-simulation-atmospheric-scattering","filter-stack-simulation-jitter-projection","filter-stack-simulation-ambient-occlusion","filter-stack-simulation-blur","filter-stack-simulation-bloom-filter","filter-stack-simulation-color-transform","filter-stack-simulation-compositor-needed","filter-stack-simulation-dithering","filter-stack-simulation-dof","filter-stack-simulation-edge-enhance","filter-stack-simulation-edl-filter","filter-stack-simulation-fog","filter-stack-simulation-anti-aliasing","anti-aliasing-quality","filter-stack-simulation-godray","filter-stack-simulation-hdr-filter","filter-stack-simulation-heatmap-transform","filter-stack-simulation-layered-compare-filter","filter-stack-simulation-layered-draw-filter","filter-stack-simulation-light-cloud","filter-stack-simulation-mend-gap","filter-stack-simulation-prep-filter","filter-stack-simulation-pointcloud-splat-accumulate","filter-stack-simulation-pointcloud-splat-result","filter-stack-simulation-main-draw-filter","filter-stack-simulation-render-composite-color","filter-stack-simulation-render-composite-depth","filter-stack-simulation-shadow-mapping","filter-stack-simulation-temporal-fsaa","filter-stack-simulation-video-filter","filter-stack-simulation-view-shed","occluder-depth-texture"]}])";

// The post-processing chain behind every composite, in drawing order. Most
// nodes stay off until the composite's render options switch them on.
const char* const kChain[] = {
    R"({"type":"jitter-projection","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-jitter-projection","jitter-size"]}]})",
    R"({"type":"screenspace-shadow-map","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-shadow-mapping","shadow-mapping-cascade-scale","shadow-mapping-shadows","shadow-debug","shadow-from-0","shadow-from-1","shadow-from-2","shadow-from-3","shadow-mapping-separate-depth","shadow-mapping-deferred-light","atmospheric-scattering","render-scene-depth","render-scene-normals","shadow-mapping-size","shadow-mapping-depthoffset","earth-shadow-factor","earth-ambient-factor"]}]})",
    R"({"type":"screenspace-light-map","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-light-cloud","light-cloud-fog"]}]})",
    R"({"type":"clear-composite"})",
    R"({"type":"video-feed","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-video-filter","video-filter-test","occluder-depth-texture","chroma-texture","luma-texture","android-texture","legacy-opengl-textures","video-texture-matrix"]}]})",
    R"({"type":"render-composite-depth","active":false,"filter-stack-simulation":true,"use-depth-in-color-fragment-shader":true,"prepare-for-splat-accumulation":true,"render-reason":"POINTCLOUDFILTER","input":[{"values":["filter-stack-simulation-render-composite-depth"]}]})",
    R"({"type":"pointcloud-splat-accumulate","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-pointcloud-splat-accumulate"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"pointcloud-splat-result","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-pointcloud-splat-result"]},{"source":"parent","color":"RGBA"},{"source":"grandparent","color":"RGBA"}]})",
    R"({"type":"render-composite-color","active":false,"filter-stack-simulation":true,"render-reason":"POINTCLOUDFILTER","evaluate-active":false,"input":[{"values":["filter-stack-simulation-render-composite-color"]}]})",
    R"({"type":"eye-dome-lighting","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-edl-filter"],"depth":"DEPTH"}]})",
    R"({"type":"render-composite","filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-main-draw-filter"]}]})",
    R"({"type":"layered-draw","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-layered-draw-filter","transparent-layer-alpha","transparent-layers"]}]})",
    R"({"type":"layered-compare","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-layered-compare-filter","transparent-layer-alpha","transparent-layer-split-color","transparent-layer-blend-mode","transparent-layer-hidden-feature-alpha","transparent-layers","transparent-layer-feature-layers"],"color":"RGBA"}]})",
    R"({"type":"inplace-high-dynamic-range","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-hdr-filter","hdr-min","hdr-max","hdr-offset","hdr-auto-update","hdr-forward","hdr-refresh","hdr-gamma","hdr-tolerance-min","hdr-tolerance-max","hdr-readback"]}]})",
    R"({"type":"high-dynamic-range","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-hdr-filter","hdr-min","hdr-max","hdr-offset","hdr-auto-update","hdr-forward","hdr-refresh","hdr-gamma","hdr-tolerance-min","hdr-tolerance-max"],"color":"RGBA"}]})",
    R"({"type":"deferred-shadows","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-shadow-mapping","shadow-mapping-cascade-scale","shadow-mapping-shadows","shadow-debug","shadow-from-0","shadow-from-1","shadow-from-2","shadow-from-3","shadow-mapping-separate-depth","shadow-mapping-deferred-light","atmospheric-scattering","render-scene-depth","render-scene-normals","shadow-mapping-size","shadow-mapping-depthoffset","earth-shadow-factor","earth-ambient-factor"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"ambient-occlusion","active":false,"filter-stack-simulation":true,"input":[{"values":["ambient-occlusion-size","filter-stack-simulation-ambient-occlusion"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"atmospheric-scattering","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-atmospheric-scattering"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"volumetric-clouds","active":false,"filter-stack-simulation":true,"input":[{"values":["volumetric-clouds","cloud-quality","cloud-animation","cloud-density","cloud-height-scale","cloud-altitude","earth-shadow-factor","earth-ambient-factor"],"depth":"DEPTH"}]})",
    R"({"type":"fog","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-fog","cloud-quality","volumetric-clouds","fog-density","fog-altitude","fog-height-falloff","fog-color"],"depth":"DEPTH"}]})",
    R"({"type":"view-shed","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-view-shed"]}]})",
    R"({"type":"edge-enhance","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-edge-enhance","edge-enhance-color","edge-enhance-threshold"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"transparency-depth-peeling","active":false,"filter-stack-simulation":true,"input":[{"values":["depth-peel-bias","num-depth-peel-passes","filter-stack-simulation-shadow-mapping","shadow-mapping-shadows"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"kterra-prep-filter","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-prep-filter"],"color":"RGBA"}]})",
    R"({"type":"depth-of-field","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-dof","camera-focus-distance","camera-focus-width"],"depth":"DEPTH"}]})",
    R"({"type":"blur","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-blur","blur-value","blur-passes"],"color":"RGBA"}]})",
    R"({"type":"godray","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-godray","godray-strength","godray-attenuation"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"mend-gap","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-mend-gap"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"bloom","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-bloom-filter","bloom-strength"]}]})",
    R"({"type":"deferred-lighting","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-light-cloud","light-cloud-fog"]}]})",
    R"({"type":"temporal-fsaa","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-temporal-fsaa","temporal-fsaa-movement-blend-weight","temporal-fsaa-num-eyes"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"fast-approximate-anti-aliasing","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-anti-aliasing","anti-aliasing-quality"],"color":"RGBA"}]})",
    R"({"type":"super-sample-anti-aliasing","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-anti-aliasing","anti-aliasing-quality"],"color":"RGBA"}]})",
    R"({"type":"edge-anti-aliasing","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-anti-aliasing","anti-aliasing-quality"],"color":"RGBA"}]})",
    R"({"type":"heatmap-transform","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-heatmap-transform","color-table","color-table-id"],"color":"RGBA"}]})",
    R"({"type":"color-transform","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-color-transform","color-table","color-table-id"],"color":"RGBA"}]})",
    R"({"type":"dithering","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-dithering","dithering-threshold","dithering-range"],"color":"RGBA"}]})",
    R"({"type":"compositor-filter","active":false,"filter-stack-simulation":true,"input":[{"values":["filter-stack-simulation-compositor-needed","video-filter-test","chroma-texture","luma-texture","android-texture","reads-color-depth"],"color":"RGBA","depth":"DEPTH"}]})",
    R"({"type":"overlay-draw","active":false,"evaluate-active":true})",
    R"({"type":"screenspace-overlay-draw","active":false,"evaluate-active":true})",
    R"({"type":"color-to-default","active":true})",
};

std::string nodeType(const char* node)
{
    const std::string text(node);
    const std::string key = R"("type":")";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + key.size();
    return text.substr(begin, text.find('"', begin) - begin);
}

// The node types the current context can make; empty when it has no manager
// (then the whole chain is written).
std::set<std::string> availableTypes()
{
    std::set<std::string> names;
    if (Tarv::RenderContextLink* context = Tarv::currentRenderContext())
        if (Tarv::FilterGraphRunner* runner = context->filterGraphs())
            if (Tarv::FilterGraph::FilterGraphManager* manager = runner->manager())
                manager->getFactoryNames(names);
    return names;
}

void appendComposite(std::string& text, int32_t compositeId, bool start, const std::set<std::string>& available)
{
    text += R"({"start":)";
    text += start ? "true" : "false";
    text += R"(,"type":"kterra-composite","composite":)";
    text += std::to_string(compositeId);
    text += R"(,"output":)";
    text += kCompositeOutput;
    text += "}";
    for (const char* node : kChain) {
        // Passes this build has no node for are left out; they start switched off anyway.
        if (!available.empty() && !available.count(nodeType(node)))
            continue;
        text += ",";
        text += node;
    }
}

// The command up to the opening of its node list.
std::string commandHead(int graphId)
{
    std::string text = R"({"command":"createFilterGraph","filter-graph":)";
    text += std::to_string(graphId);
    text += R"(,"FilterStackSimulation":true,"graph":[)";
    return text;
}

} // namespace

size_t defaultFilterStackChainLength()
{
    return sizeof kChain / sizeof kChain[0];
}

std::string defaultFilterStackSection(int graphId, int32_t compositeId, bool start)
{
    std::string text = commandHead(graphId);
    appendComposite(text, compositeId, start, availableTypes());
    text += "]}";
    return text;
}

std::string defaultFilterStackGraph(int graphId, const std::vector<int32_t>& compositeIds)
{
    std::vector<int32_t> composites;
    if (graphId != -1) {
        composites.push_back(graphId);
    } else {
        composites = compositeIds;
        std::sort(composites.begin(), composites.end());
        composites.erase(std::unique(composites.begin(), composites.end()), composites.end());
    }
    std::string text = commandHead(graphId);
    const std::set<std::string> available = availableTypes();
    for (size_t i = 0; i < composites.size(); ++i) {
        if (i > 0)
            text += ",";
        appendComposite(text, composites[i], i == 0, available);
    }
    text += "]}";
    return text;
}

} // namespace Compositing
