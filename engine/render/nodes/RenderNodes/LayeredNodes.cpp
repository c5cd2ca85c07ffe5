#include "RenderNodes/LayeredNodes.h"

#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

bool LayeredNodeBase::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void LayeredNodeBase::render()
{
    IContext* context = IContext::current();
    if (!context || !camera.get() || !renderList.get())
        return;
    const bool ownTarget = writesToNewTarget();
    if (ownTarget)
        ColorPassThroughFilter::render();
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(compare_ ? LayeredCompare : LayeredDraw);
    if (!filter)
        return;
    RenderOptions o;
    o.comparisonFilter = compare_;
    o.transparentLayers = std::set<int32_t>(transparentLayers.get().begin(), transparentLayers.get().end());
    o.transparentLayerAlpha = transparentLayerAlpha.get();
    fillOptions(o);
    Foundation::Camera cam = *static_cast<const Foundation::Camera*>(camera.get());
    cam.setViewMatrix(viewMatrix.get());
    cam.setProjectionMatrix(projectionMatrix.get());
    cam.update();
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    filter->update(cam, o, list, context->clearRequest);
    MainDepthRecord record;
    uint32_t flags = ownTarget ? 1u : 0u;
    const uint32_t colour = compare_ ? firstColorInput(*this) : 0u;
    if (compare_)
        reportToDebugger({colour}, nullptr, static_cast<int>(outputFrameBuffer));
    else
        reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    filter->render(colour, &record, outputFrameBuffer, &flags);

    // The selection glow over the result, with the same camera and list.
    o.blurSelection = blurSelection.get();
    if (std::shared_ptr<IFullscreenFilter> glow = context->getFullscreenFilter(BlurSelection)) {
        glow->update(cam, o, list, context->clearRequest);
        if (blurSelection.get()) {
            uint32_t none = 0;
            glow->render(0, &record, outputFrameBuffer, &none);
        }
    }
}

ValueInterface* LayeredDrawFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-layered-draw-filter", &simulation},
                            {"transparent-layers", &transparentLayers},
                            {"transparent-layer-alpha", &transparentLayerAlpha},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"view-matrix", &viewMatrix},
                            {"projection-matrix", &projectionMatrix},
                            {"blur-selection", &blurSelection}});
}

ValueInterface* LayeredCompareFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-layered-compare-filter", &simulation},
                            {"transparent-layer-feature-layers", &featureLayers},
                            {"transparent-layers", &transparentLayers},
                            {"transparent-layer-alpha", &transparentLayerAlpha},
                            {"transparent-layer-split-color", &splitColor},
                            {"transparent-layer-blend-mode", &blendMode},
                            {"transparent-layer-hidden-feature-alpha", &hiddenFeatureAlpha},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"view-matrix", &viewMatrix},
                            {"projection-matrix", &projectionMatrix},
                            {"blur-selection", &blurSelection}});
}

void LayeredCompareFilter::fillOptions(RenderOptions& o)
{
    o.transparentLayerFeatureLayers = std::set<int32_t>(featureLayers.get().begin(), featureLayers.get().end());
    const RGBA& c = splitColor.get();
    o.transparentLayerSplitColor = Vec4<float>(c.x, c.y, c.z, c.w);
    o.transparentLayerBlendMode = blendMode.get();
    o.transparentLayerHiddenFeatureAlpha = hiddenFeatureAlpha.get();
}

namespace {

void describeLayeredShared(FilterGraphNodeCapabilities& out)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.intSetParameters = {"transparent-layers"};
    out.floatParameters = {"transparent-layer-alpha"};
    out.mustInputValues = {"camera", "render-list", "view-matrix", "projection-matrix", "blur-selection"};
}

void describeLayeredHelp(FilterGraphNodeCapabilities& out)
{
    out.roles = {"FullscreenFX", "SceneRender"};
    out.minNotZero = {{"transparent-layers", ""}};
    out.maxNotOne = {{"transparent-layers", ""}};
}

} // namespace

void LayeredDrawFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    describeLayeredShared(out);
    if (!withHelpText)
        return;
    describeLayeredHelp(out);
    out.helpText = "Spits render-list into two groups of layers, renders one solid, renders the other solid when in "
                   "front, transparent when behind.";
    out.parameterHelpTexts = {
        {"transparent-layers", "List of layers that should be transparent."},
        {"transparent-layer-alpha", "Opacity of layers in transparent-layers array (where pixels are behind scene)."}};
}

void LayeredCompareFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    describeLayeredShared(out);
    out.rgbaParameters = {"transparent-layer-split-color"};
    out.intParameters = {"transparent-layer-blend-mode"};
    out.floatParameters.insert("transparent-layer-hidden-feature-alpha");
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    describeLayeredHelp(out);
    out.maxNotOne["transparent-layer-blend-mode"] = "";
    out.defaultNotZero = {{"transparent-layer-hidden-feature-alpha", "0.5"}};
    out.bitLists = {{"transparent-layer-blend-mode",
                     {"No comparison", "Vertical Split", "Compare left side", "Compare the right side"}}};
    out.helpText = "Spits render-list into two groups of layers, performs 'comparison' operations between groups.";
    out.parameterHelpTexts = {{"transparent-layers", "List of layers that should be transparent."},
                              {"transparent-layer-alpha", "Opacity of layers in transparent-layers array."},
                              {"transparent-layer-split-color", "Color of vertical split screen split-line."},
                              {"transparent-layer-blend-mode", ""},
                              {"transparent-layer-hidden-feature-alpha", ""}};
}

} // namespace FilterGraph
} // namespace Render
