#include "RenderNodes/SceneNodes.h"

#include "Foundation/Camera.h"
#include "FilterGraph/RenderServices.h"
#include "Render/ContextTypes.h"
#include "FilterGraph/PrepFilterBase.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace Render {
namespace FilterGraph {

using namespace Tarv::RenderCore;
using Tarv::FilterGraph::FilterGraphNodeCapabilities;
using Tarv::FilterGraph::ValueInterface;

namespace {

const std::vector<std::pair<const char*, uint32_t>>& reasonTable()
{
    static const std::vector<std::pair<const char*, uint32_t>> table = {
        {"NORMAL", 0x1},          {"DEPTHPASS", 0x2},
        {"HDRPASS", 0x4},         {"SHADOWPASS", 0x8},
        {"OVERLAY", 0x10},        {"SELECTION", 0x20},
        {"SELECTIONPASS2", 0x40}, {"STEREO", 0x80},
        {"GLOW", 0x100},          {"SCREENSPACEOVERLAY", 0x200},
        {"TRANSPARENCY", 0x400},  {"DEPTHNORMALPASS", 0x800},
        {"TRANSPARENCYDEPTHNORMALPASS", 0x1000}, {"POINTCLOUDFILTER", 0x2000},
        {"LIGHTACCUMULATION", 0x4000},           {"LIGHTFOG", 0x8000},
    };
    return table;
}

// The simulated on/off rule every filter-stack node shares.
bool simulatedActivity(bool simulation, bool simulated, bool& active)
{
    if (!simulation || simulated == active)
        return false;
    active = simulated;
    return true;
}

// The scene as the graph's camera value and matrices give it.
Foundation::Camera nodeCamera(const void* source, const Mat44<double>* view, const Mat44<double>& projection)
{
    Foundation::Camera camera = *static_cast<const Foundation::Camera*>(source);
    if (view)
        camera.setViewMatrix(*view);
    camera.setProjectionMatrix(projection);
    camera.update();
    return camera;
}

// The list of the "render-list" value, restricted to the layer sets.
RenderList filteredList(const void* source, const std::set<int>* included, const std::set<int>* excluded)
{
    const RenderList& list = *static_cast<const RenderList*>(source);
    if (included && excluded) {
        RenderList filtered;
        if (list.filterLayers(*included, *excluded, filtered))
            return filtered;
    }
    return list;
}

bool setReasonWord(Value<int>& reason, const std::string& text)
{
    const uint32_t bit = renderReasonOfWord(text);
    if (!bit) {
        std::printf("FilterGraph: Unknown render reason: '%s'", text.c_str());
        std::fflush(stdout);
        return false;
    }
    reason.set(static_cast<int>(bit));
    return true;
}

// The depth-in-colour image every scene node can give: depth packed into the
// four colour channels by variant 1 of every program.
bool drawDepthInColor(Tarv::FilterGraph::FilterGraphNode& node, const void* list, const void* camera,
                      const Mat44<double>& projection, const std::set<int>* included, const std::set<int>* excluded)
{
    IContext* context = IContext::current();
    if (!context || !list || !camera)
        return true;
    setScenePassState(*context);
    context->getDevice()->setShaderVariant(1);
    context->getRenderer()->setColorWrite(true);
    node.reportToDebugger({}, "DepthInColor", static_cast<int>(node.depthInColorFrameBuffer));
    const RenderList copy = filteredList(list, included, excluded);
    const Foundation::Camera c = nodeCamera(camera, nullptr, projection);
    context->renderRenderList(c, copy, RenderReason::DEPTHPASS);
    context->getRenderer()->setColorWrite(true);
    context->getDevice()->setShaderVariant(0);
    return true;
}

ValueInterface* lookup(const std::string& name, std::initializer_list<std::pair<const char*, ValueInterface*>> values)
{
    for (const auto& v : values)
        if (name == v.first)
            return v.second;
    return nullptr;
}

} // namespace

void setScenePassState(IContext& context)
{
    IRenderer* r = context.getRenderer();
    r->setStencilWriteMask(255);
    r->setState(RenderSwitch::Blend, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::DepthTest, true);
    r->setState(RenderSwitch::CullFace, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setState(RenderSwitch::DepthWrite, true);
}

uint32_t renderReasonOfWord(const std::string& word)
{
    for (const auto& entry : reasonTable())
        if (word == entry.first)
            return entry.second;
    return 0;
}

const std::set<std::string>& renderReasonWords()
{
    static const std::set<std::string> words = [] {
        std::set<std::string> w;
        for (const auto& entry : reasonTable())
            w.insert(entry.first);
        return w;
    }();
    return words;
}

// ------------------------------------------------------------ clear node ---

ValueInterface* ClearFilter::getValue(const std::string& name)
{
    return name == "camera" ? &camera : nullptr;
}

bool ClearFilter::writesToNewTarget()
{
    IContext* context = IContext::current();
    const int32_t flags = context ? context->clearRequest.flags : 0;
    const int32_t channels = flags & 0x78;
    if ((channels == 0 && (flags & 1)) || channels == 0x78)
        return false;
    return writesToNewTargetFlag;
}

void ClearFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !camera.get())
        return;
    const bool copyInput = writesToNewTarget();
    if (copyInput && renderServices && outputFrameBuffer != renderServices->getDefaultFrameBuffer())
        ColorPassThroughFilter::render();
    auto filter = context->getFullscreenFilter(Clear);
    if (filter) {
        filter->update(*static_cast<const Foundation::Camera*>(camera.get()), RenderOptions(), RenderList(),
                       context->clearRequest);
        reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
        MainDepthRecord depth;
        uint32_t flags = copyInput ? 1u : 0u;
        filter->render(0, &depth, outputFrameBuffer, &flags);
    }
    context->mainDepthFrameBuffer = outputFrameBuffer;
    context->mainDepthPrepared = false;
}

bool ClearFilter::renderDepthInColor()
{
    reportToDebugger({}, "Clear DepthInColor", static_cast<int>(depthInColorFrameBuffer));
    if (renderServices)
        renderServices->clearFrameBuffer(depthInColorFrameBuffer, true, true, true);
    return true;
}

void ClearFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.mustInputValues = {"camera"};
    if (!withHelpText)
        return;
    out.helpText = "Will clear render-target according to active kTerra Composite clear-configuration.";
    out.roles = {"SceneRender"};
}

// ----------------------------------------------------------- scene node ---

ValueInterface* RenderComposite::getValue(const std::string& name)
{
    return lookup(name, {{"filter-stack-simulation", &filterStackSimulation},
                         {"filter-stack-simulation-main-draw-filter", &simulationMainDraw},
                         {"render-list", &renderList},
                         {"camera", &camera},
                         {"view-matrix", &viewMatrix},
                         {"projection-matrix", &projectionMatrix},
                         {"blur-selection", &blurSelection},
                         {"first-render-in-frame", &firstRenderInFrame},
                         {"stereoscopic", &stereoscopic},
                         {"have-stereo-trans", &haveStereoTrans},
                         {"quad-buffer-stereo", &quadBufferStereo},
                         {"stereo-left-matrix", &stereoLeftMatrix},
                         {"stereo-right-matrix", &stereoRightMatrix},
                         {"layers-included", &layersIncluded},
                         {"layers-excluded", &layersExcluded},
                         {"write-alpha-channel", &writeAlphaChannel}});
}

bool RenderComposite::evaluateActive(bool& active)
{
    return simulatedActivity(filterStackSimulation.get(), simulationMainDraw.get(), active);
}

void RenderComposite::render()
{
    IContext* context = IContext::current();
    // A node that failed pointer validation is not rendered; draw nothing
    // rather than read a null list or camera.
    if (!context || !renderList.get() || !camera.get())
        return;
    const bool copyInput = writesToNewTarget();
    if (copyInput)
        ColorPassThroughFilter::render();
    auto mainDraw = context->getFullscreenFilter(MainDraw);
    RenderOptions options;
    options.firstRenderInFrame = firstRenderInFrame.get();
    options.blurSelection = blurSelection.get();
    options.stereoscopic = stereoscopic.get();
    options.quadBufferStereo = quadBufferStereo.get();
    options.stereoTransformationSet = haveStereoTrans.get();
    options.leftEyeTransformation = stereoLeftMatrix.get();
    options.rightEyeTransformation = stereoRightMatrix.get();
    options.compositeId = context->renderOptions.compositeId;
    const Foundation::Camera c = nodeCamera(camera.get(), &viewMatrix.get(), projectionMatrix.get());
    const RenderList list = filteredList(renderList.get(), &layersIncluded.get(), &layersExcluded.get());
    if (mainDraw)
        mainDraw->update(c, options, list, context->clearRequest);
    MainDepthRecord depth;
    uint32_t flags = copyInput ? 1u : 0u;
    setScenePassState(*context);
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    IDevice* device = context->getDevice();
    device->takeDepthClearedFlag();
    if (mainDraw)
        mainDraw->render(0, &depth, outputFrameBuffer, &flags);
    // A layer cleared the depth part-way: draw the depth of the whole list
    // again so that later passes read the scene's depth.
    if (device->takeDepthClearedFlag() && outputFrameBuffer != 0 &&
        device->getFrameBufferDepthTexture(outputFrameBuffer) != 0) {
        setScenePassState(*context);
        reportToDebugger({}, "render-composite-DEPTHPASS", static_cast<int>(outputFrameBuffer));
        IRenderer* r = context->getRenderer();
        r->setColorWriteSwitch(false);
        r->setColorWrite(false);
        context->renderRenderList(c, list, RenderReason::DEPTHPASS);
        r->setColorWriteSwitch(true);
        r->setColorWrite(true);
    }
    // The main-draw pass keeps the target's alpha; asked for, the scene
    // writes it too.
    if (writeAlphaChannel.get())
        context->getRenderer()->setColorMask(true, true, true, true);
    if (auto blur = context->getFullscreenFilter(BlurSelection)) {
        blur->update(c, options, list, context->clearRequest);
        if (blurSelection.get()) {
            setScenePassState(*context);
            uint32_t none = 0;
            blur->render(0, &depth, outputFrameBuffer, &none);
        }
    }
    context->mainDepthFrameBuffer = outputFrameBuffer;
    context->mainDepthPrepared = false;
}

bool RenderComposite::renderDepthInColor()
{
    return drawDepthInColor(*this, renderList.get(), camera.get(), projectionMatrix.get(), &layersIncluded.get(),
                            &layersExcluded.get());
}

void RenderCompositeFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "write-alpha-channel"};
    out.intSetParameters = {"layers-included", "layers-excluded"};
    out.mustInputValues = {"camera",         "render-list",        "view-matrix",      "projection-matrix",
                           "blur-selection", "first-render-in-frame", "stereoscopic", "quad-buffer-stereo",
                           "have-stereo-trans", "stereo-left-matrix", "stereo-right-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Render the currently active kTerra Composite.";
    out.roles = {"SceneRender"};
    out.minNotZero = {{"layers-included", ""}, {"layers-excluded", ""}};
    out.maxNotOne = {{"layers-included", ""}, {"layers-excluded", ""}};
    out.parameterHelpTexts = {
        {"layers-included", "Render only the layers in the included list."},
        {"layers-excluded", "Render all layers except those in the excluded list."},
        {"write-alpha-channel", "Set true in order to write to the alpha-channel, default is false."}};
}

// ------------------------------------------------------------ colour node ---

bool RenderCompositeColor::setParameter(const std::string& name, const std::string& text)
{
    return name == "render-reason" && setReasonWord(renderReason, text);
}

ValueInterface* RenderCompositeColor::getValue(const std::string& name)
{
    return lookup(name, {{"filter-stack-simulation", &filterStackSimulation},
                         {"filter-stack-simulation-render-composite-color", &simulationFlag},
                         {"evaluate-active", &evaluateActiveFlag},
                         {"render-list", &renderList},
                         {"camera", &camera},
                         {"projection-matrix", &projectionMatrix}});
}

bool RenderCompositeColor::evaluateActive(bool& active)
{
    if (filterStackSimulation.get() && simulationFlag.get() != active) {
        active = simulationFlag.get();
        return true;
    }
    if (!evaluateActiveFlag.get())
        return false;
    // No list yet counts as a list without content.
    const auto* list = static_cast<const RenderList*>(renderList.get());
    const bool content = list && (list->renderableFlags & static_cast<uint32_t>(renderReason.get())) != 0;
    if (content == active)
        return false;
    active = content;
    return true;
}

void RenderCompositeColor::render()
{
    IContext* context = IContext::current();
    if (!context || !renderList.get() || !camera.get())
        return;
    if (writesToNewTarget())
        ColorPassThroughFilter::render();
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
    setScenePassState(*context);
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    const RenderList list = filteredList(renderList.get(), nullptr, nullptr);
    const Foundation::Camera c = nodeCamera(camera.get(), nullptr, projectionMatrix.get());
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    context->renderRenderList(c, list, static_cast<uint32_t>(renderReason.get()));
    r->setState(RenderSwitch::Wireframe, false);
}

bool RenderCompositeColor::renderDepthInColor()
{
    return drawDepthInColor(*this, renderList.get(), camera.get(), projectionMatrix.get(), nullptr, nullptr);
}

void RenderCompositeColorFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "evaluate-active"};
    out.stringParameters = {"render-reason"};
    out.mustInputValues = {"camera", "render-list", "projection-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Render the currently active kTerra Composite with the given render-reason.";
    out.roles = {"SceneRender"};
    out.defaultNotZero = {{"render-reason", "NORMAL"}, {"evaluate-active", "true"}};
    out.minNotZero = {{"render-reason", ""}};
    out.maxNotOne = {{"render-reason", ""}};
    out.pickLists = {{"render-reason", renderReasonWords()}};
    out.parameterHelpTexts = {
        {"render-reason", "kTerra render-reason."},
        {"evaluate-active",
         "When set to true, then this node will be active only if there is content populated to the render-reason."}};
}

// ------------------------------------------------------------- depth node ---

bool RenderCompositeDepth::setParameter(const std::string& name, const std::string& text)
{
    return name == "render-reason" && setReasonWord(renderReason, text);
}

bool RenderCompositeDepth::setParameter(const std::string& name, bool flag)
{
    if (name != "use-depth-in-color-fragment-shader")
        return false;
    if (flag)
        shaderVariant.set(1);
    return true;
}

ValueInterface* RenderCompositeDepth::getValue(const std::string& name)
{
    return lookup(name, {{"filter-stack-simulation", &filterStackSimulation},
                         {"filter-stack-simulation-render-composite-depth", &simulationFlag},
                         {"prepare-for-splat-accumulation", &prepareForSplatAccumulation},
                         {"render-list", &renderList},
                         {"camera", &camera},
                         {"projection-matrix", &projectionMatrix},
                         {"layers-included", &layersIncluded},
                         {"layers-excluded", &layersExcluded}});
}

bool RenderCompositeDepth::evaluateActive(bool& active)
{
    return simulatedActivity(filterStackSimulation.get(), simulationFlag.get(), active);
}

void RenderCompositeDepth::render()
{
    IContext* context = IContext::current();
    if (!context || !renderList.get() || !camera.get())
        return;
    if (writesToNewTarget())
        ColorPassThroughFilter::render();
    if (depthInColorFrameBuffer != 0)
        return;
    setScenePassState(*context);
    IDevice* device = context->getDevice();
    IRenderer* r = context->getRenderer();
    const int variant = shaderVariant.get();
    if (variant != 0)
        device->setShaderVariant(variant);
    if (prepareForSplatAccumulation.get()) {
        // The point-cloud shaders read a neutral (far) splat depth.
        uint32_t white = 0;
        if (auto* prep = dynamic_cast<PrepFilterBase*>(context->prepFilter))
            white = prep->whiteTexture;
        context->pointCloudDepthTexture = white;
        context->pointCloudFrameBuffer = white;
    }
    const bool colorWrites = variant == 1;
    r->setColorWriteSwitch(colorWrites);
    r->setColorWrite(colorWrites);
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    const RenderList list = filteredList(renderList.get(), &layersIncluded.get(), &layersExcluded.get());
    const Foundation::Camera c = nodeCamera(camera.get(), nullptr, projectionMatrix.get());
    context->renderRenderList(c, list, static_cast<uint32_t>(renderReason.get()));
    r->setColorWriteSwitch(true);
    r->setColorWrite(true);
    if (prepareForSplatAccumulation.get()) {
        context->pointCloudDepthTexture = 0;
        context->pointCloudFrameBuffer = 0;
    }
    if (variant != 0)
        device->setShaderVariant(0);
}

bool RenderCompositeDepth::renderDepthInColor()
{
    return drawDepthInColor(*this, renderList.get(), camera.get(), projectionMatrix.get(), &layersIncluded.get(),
                            &layersExcluded.get());
}

void RenderCompositeDepthFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "use-depth-in-color-fragment-shader",
                          "prepare-for-splat-accumulation"};
    out.stringParameters = {"render-reason"};
    out.intSetParameters = {"layers-included", "layers-excluded"};
    out.mustInputValues = {"camera", "render-list", "projection-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Render the currently active kTerra Composite with the given render-reason, but only depth is "
                   "written.";
    out.roles = {"SceneRender"};
    out.defaultNotZero = {{"render-reason", "NORMAL"}};
    out.minNotZero = {{"render-reason", ""}, {"layers-included", ""}, {"layers-excluded", ""}};
    out.maxNotOne = {{"render-reason", ""}, {"layers-included", ""}, {"layers-excluded", ""}};
    out.pickLists = {{"render-reason", renderReasonWords()}};
    out.parameterHelpTexts = {
        {"render-reason", "kTerra render-reason."},
        {"use-depth-in-color-fragment-shader", "Will write depth, and will encode depth in RGBA."},
        {"prepare-for-splat-accumulation", "Set to true when this is used as part of KVTR splat accumulation."},
        {"layers-included", "Render only the layers in the included list."},
        {"layers-excluded", "Render all layers except those in the excluded list."}};
}

} // namespace FilterGraph
} // namespace Render
