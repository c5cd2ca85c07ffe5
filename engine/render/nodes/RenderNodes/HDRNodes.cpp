#include "RenderNodes/HDRNodes.h"

#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"
#include "Render/ContextTypes.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

namespace {

ExecuteNode::CommandRunner gRunner = nullptr;

void describeHdr(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "hdr-auto-update", "hdr-forward", "hdr-refresh"};
    out.floatParameters = {"hdr-tolerance-max", "hdr-tolerance-min", "hdr-gamma"};
    out.floatArrayParameters = {"hdr-offset", "hdr-min", "hdr-max"};
    out.mustInputValues = {"composite", "camera", "render-list", "view-matrix", "projection-matrix"};
    out.rigidArraySizes = {{"hdr-min", 4}, {"hdr-max", 4}, {"hdr-offset", 4}};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"hdr-gamma", "1.0"}, {"hdr-max", "[1.0, 1.0, 1.0, 1.0]"}, {"hdr-tolerance-max", "0.005"}};
    out.parameterHelpTexts = {
        {"hdr-auto-update", "Tells the filter to compute it\x92s own histogram and parameters for the HDR quantisation."},
        {"hdr-refresh", "HDR will automatically refresh."},
        {"hdr-tolerance-max", "Set the number of pixels to accept above the maximum in the histogram."},
        {"hdr-tolerance-min", "Set the number of pixels to accept below the minimum in the histogram."},
        {"hdr-gamma", "Sets the gamma correction value to use after the HDR is run."},
        {"hdr-offset", "Sets a fixed offset that is added to the HDR output BEFORE the gamma is applied."},
        {"hdr-min", "Sets the min values for the HDR."}};
}

} // namespace

// -------------------------------------------------------------- HDR pass ---

ValueInterface* HDRFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-hdr-filter", &simulation},
                            {"hdr-min", &hdrMin},
                            {"hdr-max", &hdrMax},
                            {"hdr-offset", &hdrOffset},
                            {"hdr-auto-update", &autoUpdate},
                            {"hdr-forward", &forward},
                            {"hdr-refresh", &refresh},
                            {"hdr-gamma", &gamma},
                            {"hdr-tolerance-min", &toleranceMin},
                            {"hdr-tolerance-max", &toleranceMax},
                            {"composite", &composite},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"view-matrix", &viewMatrix},
                            {"projection-matrix", &projectionMatrix}});
}

bool HDRFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const bool wanted = simulation.get() && !forward.get();
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

int32_t HDRFilter::backEndType() const
{
    return HDR;
}

bool HDRFilter::isUnsupported()
{
    if (unsupported != -1)
        return unsupported == 1;
    IContext* context = IContext::current();
    if (!context)
        return false;
    auto filter = context->getFullscreenFilter(backEndType());
    unsupported = (!filter || filter->getName() == "DisabledFilter") ? 1 : 0;
    return unsupported == 1;
}

void HDRFilter::fillOptions(RenderOptions& o)
{
    o.hdrAutoUpdate = autoUpdate.get();
    o.hdrForward = forward.get();
    o.hdrFilterCopy = refresh.get();
    o.hdrMin = fourFloats(hdrMin.get(), Vec4<float>(0, 0, 0, 0));
    o.hdrMax = fourFloats(hdrMax.get(), Vec4<float>(1, 1, 1, 1));
    o.hdrOffset = fourFloats(hdrOffset.get(), Vec4<float>(0, 0, 0, 0));
    o.hdrToleranceMin = toleranceMin.get();
    o.hdrToleranceMax = toleranceMax.get();
    o.hdrGamma = gamma.get();
    o.compositeId = composite.get();
}

void HDRFilter::render()
{
    FilterRun run;
    run.filterType = HDR;
    run.options.hdrFilter = true;
    fillOptions(run.options);
    run.colorInput = firstColorInput(*this);
    runFilter(*this, run);
}

void HDRFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    describeHdr(out, withHelpText);
    out.inputTextures = {inputTexture("COLOR", {"16I", "FROM_START"})};
    if (withHelpText)
        out.helpText = "Preceeding nodes will render to 16 bit integer target, this filter will scale down color to 8 "
                       "bit target.";
}

// --------------------------------------------------------------- in place ---

ValueInterface* InplaceHDRFilter::getValue(const std::string& name)
{
    if (name == "hdr-readback")
        return &readback;
    return HDRFilter::getValue(name);
}

bool InplaceHDRFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const bool wanted = simulation.get() || readback.get();
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

int32_t InplaceHDRFilter::backEndType() const
{
    return InPlaceHDR;
}

void InplaceHDRFilter::render()
{
    IContext* context = IContext::current();
    if (!context)
        return;
    const bool copyInput = writesToNewTarget();
    if (renderServices)
        beginFullscreenPass(copyInput, false);
    auto filter = context->getFullscreenFilter(InPlaceHDR);
    RenderOptions options;
    options.hdrFilter = simulation.get();
    options.hdrReadback = readback.get();
    fillOptions(options);
    if (copyInput)
        ColorPassThroughFilter::render();
    RenderList list;
    if (renderList.get())
        list = *static_cast<const RenderList*>(renderList.get());
    const Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    if (filter)
        filter->update(c, options, list, ClearInfo());
    if (renderServices)
        renderServices->setFrameBuffer(outputFrameBuffer);
}

void InplaceHDRFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    describeHdr(out, withHelpText);
    if (withHelpText)
        out.helpText = "Runs a special purpose render-pass of the scene (without post-processing).";
}

// ---------------------------------------------------------------- profile ---

ValueInterface* ProfileFilter::getValue(const std::string& name)
{
    return findValue(name, {{"show-sdk-version", &showSdkVersion}, {"composite", &composite}});
}

void ProfileFilter::render()
{
    FilterRun run;
    run.filterType = Profile;
    run.options.showSdkVersion = showSdkVersion.get();
    run.options.compositeId = composite.get();
    run.beginPass = false;
    run.ownTarget = false;
    runFilter(*this, run);
}

void ProfileFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"show-sdk-version"};
    out.mustInputValues = {"show-sdk-version", "composite"};
    if (withHelpText)
        out.helpText = "Displays profile and/or version info.";
}

// ---------------------------------------------------------------- execute ---

void ExecuteNode::setCommandRunner(CommandRunner runner)
{
    gRunner = runner;
}

ValueInterface* ExecuteNode::getValue(const std::string& name)
{
    return name == "json" ? &json : nullptr;
}

void ExecuteNode::render()
{
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    const std::string command = json.get();
    std::string reply;
    if (gRunner && gRunner(command, reply))
        return;
    Tarv::FilterGraph::logError("(FilterGraph ExecuteNode) Error: Failed to execute command: %s\n", command.c_str());
    Tarv::FilterGraph::logError("(FilterGraph ExecuteNode) Error: Failure output: %s\n", reply.c_str());
}

void ExecuteNodeFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.stringParameters = {"json"};
    if (!withHelpText)
        return;
    out.helpText = "Executes a kTerra json command.";
    out.roles = {"Support"};
    out.parameterHelpTexts = {{"json", "The json command to run."}};
}

} // namespace FilterGraph
} // namespace Render
