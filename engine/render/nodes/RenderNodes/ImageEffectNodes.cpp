#include "RenderNodes/ImageEffectNodes.h"

#include "Render/ContextTypes.h"
#include "context/IContext.h"

#include <algorithm>

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

namespace {

std::vector<Vec4<float>> toRenderTable(const std::vector<RGBA>& table)
{
    std::vector<Vec4<float>> out;
    out.reserve(table.size());
    for (const RGBA& e : table)
        out.emplace_back(e.x, e.y, e.z, e.w);
    return out;
}

const char* const kTableIdHelp = "This must change when changing the table.";
const char* const kTableHelp =
    "Array of RGBA which will be used as a lookup when transforming colors channel by channel.";

} // namespace

// ----------------------------------------------------------------- bloom ---

ValueInterface* BloomFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-bloom-filter", &simulation},
                            {"bloom-strength", &bloomStrength}});
}

bool BloomFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void BloomFilter::render()
{
    FilterRun run;
    run.filterType = Bloom;
    run.options.bloomFilter = true;
    run.options.bloomStrength = bloomStrength.get();
    // In place, the bloom is added onto the target; a fresh target gets the input too.
    run.colorInput = writesToNewTarget() ? firstColorInput(*this) : 0;
    run.reportNothing = run.colorInput == 0;
    run.colorWrites = true;
    runFilter(*this, run);
}

void BloomFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"bloom-strength"};
    if (!withHelpText)
        return;
    out.helpText = "Add bloom effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"bloom-strength", "1.0"}};
    out.maxNotOne = {{"bloom-strength", ""}};
    out.parameterHelpTexts = {{"bloom-strength", "Strength of applied bloom."}};
}

// ------------------------------------------------------------------ blur ---

ValueInterface* BlurFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-blur", &simulation},
                            {"blur-value", &blurValue},
                            {"blur-passes", &blurPasses}});
}

bool BlurFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get() || simulation.get() == active)
        return false;
    // Without a blur amount the node keeps its activity.
    if (!(blurValue.get() > 0.0f))
        return false;
    active = simulation.get();
    return true;
}

void BlurFilter::render()
{
    FilterRun run;
    run.filterType = Blur;
    run.options.blurFilter = true;
    run.options.controlValue = std::max(blurValue.get(), 0.01f);
    run.options.blurPassCount = static_cast<uint32_t>(std::max(0, blurPasses.get()));
    run.colorInput = firstColorInput(*this);
    runFilter(*this, run);
}

void BlurFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"blur-value"};
    out.intParameters = {"blur-passes"};
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Add blur effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"blur-passes", "4"}};
    out.maxNotOne = {{"blur-passes", ""}, {"blur-value", ""}};
    out.parameterHelpTexts = {{"blur-passes", "Declares how many fullscreen blur-passes that will be rendered."},
                              {"blur-value", "Declares strength of each blur-pass."}};
}

// ------------------------------------------------------------- dithering ---

ValueInterface* DitheringFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-dithering", &simulation},
                            {"dithering-threshold", &ditheringThreshold},
                            {"dithering-range", &ditheringRange}});
}

bool DitheringFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void DitheringFilter::render()
{
    FilterRun run;
    run.filterType = Dithering;
    run.options.dithering = true;
    run.options.ditheringThreshold = ditheringThreshold.get();
    run.options.ditheringRange = ditheringRange.get();
    run.colorInput = firstColorInput(*this);
    runFilter(*this, run);
}

void DitheringFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"dithering-threshold", "dithering-range"};
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Adds dithering effect in order to reduce color-banding.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"dithering-range", "0.05"}, {"dithering-threshold", "0.00585938"}};
    out.parameterHelpTexts = {
        {"dithering-range", "Maximum distance in screen-space for neighbour color lookup."},
        {"dithering-threshold", "Maximum per color channel intensity diff needed for effect to take place, if diff is "
                                "larger then no effect will be applied."}};
}

// ---------------------------------------------------------- colour tables ---

bool ColorTableNode::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

bool ColorTableNode::setParameter(const std::string& name, const std::vector<RGBA>& table)
{
    if (name != "color-table")
        return false;
    colorTable.set(table);
    const int next = colorTableId.get() + 1;
    colorTableId.set(next);
    // A described id is frozen; the new table still has to show.
    if (colorTableId.isFrozen)
        colorTableId.frozenValue = next;
    return true;
}

void ColorTableNode::takeOverTable()
{
    const int id = colorTableId.get();
    if (id == cachedTableId)
        return;
    cachedTableId = id;
    if (!colorTable.get().empty())
        cachedTable = toRenderTable(colorTable.get());
}

ValueInterface* ColorTransformFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-color-transform", &simulation},
                            {"color-table", &colorTable},
                            {"color-table-id", &colorTableId}});
}

void ColorTransformFilter::render()
{
    FilterRun run;
    run.filterType = ColorTransform;
    takeOverTable();
    run.options.colorTransform = true;
    run.options.colorTable = cachedTable;
    run.options.colorTableRevision = cachedTableId;
    run.colorInput = firstColorInput(*this);
    runFilter(*this, run);
}

void ColorTransformFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.intParameters = {"color-table-id"};
    out.rgbaArrayParameters = {"color-table"};
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Will transform RGBA according to color-table.";
    out.roles = {"FullscreenFX"};
    out.maxNotOne = {{"color-table-id", ""}};
    out.parameterHelpTexts = {{"color-table-id", kTableIdHelp}, {"color-table", kTableHelp}};
}

ValueInterface* HeatMapFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-heatmap-transform", &simulation},
                            {"color-table", &colorTable},
                            {"color-table-id", &colorTableId}});
}

bool HeatMapFilter::setParameter(const std::string&, const std::vector<RGBA>&)
{
    // The heat map's table is an ordinary parameter: only its id announces a change.
    return false;
}

void HeatMapFilter::render()
{
    FilterRun run;
    run.filterType = HeatMap;
    takeOverTable();
    run.options.heatmapTransform = true;
    run.options.colorTable = cachedTable;
    run.options.colorTableRevision = cachedTableId;
    run.colorInput = firstColorInput(*this);
    runFilter(*this, run);
}

void HeatMapFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.intParameters = {"color-table-id"};
    out.rgbaArrayParameters = {"color-table"};
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Will transform RGBA according to color-table.";
    out.roles = {"FullscreenFX"};
    out.maxNotOne = {{"color-table-id", ""}};
    out.parameterHelpTexts = {{"color-table-id", kTableIdHelp}, {"color-table", kTableHelp}};
}

// -------------------------------------------------------------- mend gap ---

ValueInterface* MendGapFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-mend-gap", &simulation}});
}

bool MendGapFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void MendGapFilter::render()
{
    FilterRun run;
    run.filterType = MendGap;
    run.options.mendGapFilter = true;
    run.colorInput = firstColorInput(*this);
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    runFilter(*this, run);
}

void MendGapFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText =
        "Detect holes in depth, and fill the hole with average color from hole edges (depth is unaffected).";
    out.roles = {"FullscreenFX"};
}

// --------------------------------------------------------- depth of field ---

ValueInterface* DoFFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"camera", &camera},
                            {"filter-stack-simulation-dof", &simulation},
                            {"camera-focus-distance", &focusDistance},
                            {"camera-focus-width", &focusWidth},
                            {"projection-matrix", &projectionMatrix},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool DoFFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void DoFFilter::render()
{
    if (!camera.get())
        return;
    FilterRun run;
    run.filterType = DepthOfField;
    run.options.depthOfFieldFilter = true;
    run.options.cameraFocusDistance = focusDistance.get();
    run.options.cameraFocusWidth = focusWidth.get();
    run.camera = frameCamera(camera.get(), projectionMatrix.get());
    run.colorInput = writesToNewTarget() ? firstColorInput(*this) : 0;
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    run.matrix = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    run.colorWrites = true;
    runFilter(*this, run);
}

void DoFFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"camera-focus-distance", "camera-focus-width"};
    out.mustInputValues = {"camera", "projection-matrix", "orthogonal-projection"};
    out.inputTextures = {inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds depth of field effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"camera-focus-width", "100.0"}, {"camera-focus-distance", "100.0"}};
    out.maxNotOne = {{"camera-focus-width", ""}, {"camera-focus-distance", ""}};
    out.parameterHelpTexts = {{"camera-focus-width", "Width in meters of the focus area."},
                              {"camera-focus-distance", "Distance in meters to the center of the focus area."}};
}

// ------------------------------------------------------------------ prep ---

ValueInterface* kTerraPrepFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-prep-filter", &simulation},
                            {"blur-value", &blurValue}});
}

bool kTerraPrepFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void kTerraPrepFilter::render()
{
    FilterRun run;
    run.filterType = Prep;
    run.options.bloomFilter = true;
    run.options.blurFilter = blurValue.get() != 0.0f;
    run.options.controlValue = blurValue.get();
    run.colorInput = firstColorInput(*this);
    runFilter(*this, run);
}

void kTerraPrepFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"blur-value"};
    out.mustInputValues = {"blur-value"};
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Helper node which must run prior to Bloom, Godray and DepthOfField.";
    out.roles = {"Support"};
}

// --------------------------------------------------------------- god ray ---

ValueInterface* GodRayFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-godray", &simulation},
                            {"godray-strength", &strength},
                            {"godray-attenuation", &attenuation},
                            {"shadow-mapping-direction", &direction},
                            {"camera", &camera},
                            {"projection-matrix", &projectionMatrix},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool GodRayFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void GodRayFilter::render()
{
    if (!camera.get())
        return;
    FilterRun run;
    run.filterType = GodRay;
    run.options.godrayFilter = true;
    run.options.godrayStrength = strength.get();
    run.options.godrayAttenuation = attenuation.get();
    // A direction shorter than four floats is filled up from the default.
    run.options.shadowMappingDirection = fourFloats(direction.get(), Vec4<float>(0, 0, 1, 0));
    run.camera = frameCamera(camera.get(), projectionMatrix.get());
    run.colorInput = firstColorInput(*this);
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    run.matrix = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    run.colorWrites = true;
    runFilter(*this, run);
}

void GodRayFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"godray-strength", "godray-attenuation"};
    out.floatArrayParameters = {"shadow-mapping-direction"};
    out.mustInputValues = {"camera", "projection-matrix", "shadow-mapping-direction", "orthogonal-projection"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds godray (lightshafts) effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"godray-strength", "0.75"}, {"godray-attenuation", "0.9"}};
    out.minNotZero = {{"godray-strength", "0.5"}, {"godray-attenuation", "0.5"}};
    out.parameterHelpTexts = {{"godray-strength", "Overall strength of the god ray filter."},
                              {"godray-attenuation", "How fast the features will decay in the god ray filter."}};
}

} // namespace FilterGraph
} // namespace Render
