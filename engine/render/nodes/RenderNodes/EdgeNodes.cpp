#include "RenderNodes/EdgeNodes.h"

#include "Render/ContextTypes.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

// ---------------------------------------------------------- edge enhance ---

ValueInterface* EdgeEnhanceFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-edge-enhance", &simulation},
                            {"edge-enhance-color", &color},
                            {"edge-enhance-threshold", &threshold},
                            {"projection-matrix", &projectionMatrix},
                            {"camera", &camera},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool EdgeEnhanceFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void EdgeEnhanceFilter::render()
{
    if (!camera.get())
        return;
    FilterRun run;
    run.filterType = EdgeDetection;
    run.options.edgeEnhance = true;
    run.options.edgeEnhanceThreshold = threshold.get();
    const RGBA& c = color.get();
    run.options.edgeEnhanceColor = Vec4<float>(c.x, c.y, c.z, c.w);
    run.camera = frameCamera(camera.get(), projectionMatrix.get());
    run.colorInput = firstColorInput(*this);
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    run.matrix = projectionMatrix.get();
    runFilter(*this, run);
}

void EdgeEnhanceFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"edge-enhance-threshold"};
    out.rgbaParameters = {"edge-enhance-color"};
    out.mustInputValues = {"camera", "projection-matrix", "orthogonal-projection"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Add edge enhance effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"edge-enhance-threshold", "0.95"}};
    out.parameterHelpTexts = {
        {"edge-enhance-threshold", "Threshold that represents how strong the gradients must be before an edge is drawn."}};
}

// ---------------------------------------------------------- anti-aliasing ---

ValueInterface* FXAAFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-anti-aliasing", &simulation},
                            {"anti-aliasing-quality", &quality}});
}

bool FXAAFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const bool wanted = simulation.get() && quality.get() == nodeQuality();
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

void FXAAFilter::render()
{
    FilterRun run;
    run.filterType = AntiAlias;
    run.options.antiAliasing = true;
    run.options.antiAliasingQuality = 0;
    run.colorInput = firstColorInput(*this);
    run.colorWrites = true;
    runFilter(*this, run);
}

void SSAAFilter::render()
{
    FilterRun run;
    run.filterType = AntiAlias;
    run.options.antiAliasing = true;
    run.options.antiAliasingQuality = 1;
    run.colorInput = firstColorInput(*this);
    run.colorWrites = true;
    runFilter(*this, run);
}

void FXAAFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.inputTextures = {inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Adds fast approximated anti-aliasing.";
    out.roles = {"FullscreenFX"};
}

void SSAAFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.inputTextures = {inputTexture("COLOR", {"X2SIZE", "FROM_START"})};
    if (!withHelpText)
        return;
    out.helpText = "Adds super sample anti-aliasing effect (forces preceeding nodes to render to double size).";
    out.roles = {"FullscreenFX"};
}

// ------------------------------------------------------------- silhouette ---

void SilhouetteDetectFilter::render()
{
    FilterRun run;
    run.filterType = Render::SilhouetteDetect;
    run.options.silhouetteDetect = true;
    run.colorInput = firstColorInput(*this);
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    run.colorWrites = true;
    runFilter(*this, run);
}

void SilhouetteDetectFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Detects silhouette and store result in alpha channel (1.0 == silhouette, 0.0 if not).";
    out.roles = {"FullscreenFX"};
}

// --------------------------------------------------------------- temporal ---

ValueInterface* TemporalFSAAFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-temporal-fsaa", &simulation},
                            {"temporal-fsaa-num-eyes", &numEyes},
                            {"temporal-fsaa-movement-blend-weight", &blendWeight},
                            {"jitter-x", &jitterX},
                            {"jitter-y", &jitterY},
                            {"camera", &camera},
                            {"projection-matrix", &projectionMatrix},
                            {"jitter-center-projection", &jitterCenterProjection},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool TemporalFSAAFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void TemporalFSAAFilter::render()
{
    if (!camera.get())
        return;
    FilterRun run;
    run.filterType = TemporalFSAA;
    run.options.temporalFsaaFilter = true;
    run.options.savedProjection = jitterCenterProjection.get();
    run.options.temporalFsaaNumEyes = numEyes.get();
    run.options.jitterOffsetX = jitterX.get();
    run.options.jitterOffsetY = jitterY.get();
    run.options.temporalFsaaMovementBlendWeight = blendWeight.get();
    run.camera = frameCamera(camera.get(), projectionMatrix.get());
    run.colorInput = firstColorInput(*this);
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    run.matrix = adaptedProjection(projectionMatrix.get(), orthogonalProjection.get());
    runFilter(*this, run);
    // Later nodes read the projection without the jitter (when a jitter node gave one).
    if (jitterCenterProjection.get().isIdentity())
        return;
    Foundation::Camera c = run.camera;
    c.setProjectionMatrix(jitterCenterProjection.get());
    c.update();
    projectionMatrix.set(c.projection);
    if (projectionMatrix.isFrozen)
        projectionMatrix.frozenValue = c.projection;
}

void TemporalFSAAFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.intParameters = {"temporal-fsaa-num-eyes"};
    out.floatParameters = {"temporal-fsaa-movement-blend-weight"};
    out.mustOutputValues = {"projection-matrix"};
    out.mustInputValues = {"camera", "projection-matrix", "jitter-center-projection", "orthogonal-projection",
                           "jitter-x", "jitter-y"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds multi-frame temporal anti-aliasing.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"temporal-fsaa-num-eyes", "1"}, {"temporal-fsaa-movement-blend-weight", "0.05"}};
    out.minNotZero = {{"temporal-fsaa-num-eyes", "1"}};
    out.maxNotOne = {{"temporal-fsaa-num-eyes", "2"}};
    out.parameterHelpTexts = {
        {"temporal-fsaa-num-eyes", "Set to number of cameras rendering, one for single camera, two for stereoscopic."},
        {"temporal-fsaa-movement-blend-weight",
         "Threshold for how far a pixel move before its not kept through multiple frames (0.0 == always kept)."}};
}

} // namespace FilterGraph
} // namespace Render
