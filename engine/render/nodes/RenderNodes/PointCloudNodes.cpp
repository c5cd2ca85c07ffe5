#include "RenderNodes/PointCloudNodes.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using namespace Tarv::RenderCore;
using Tarv::FilterGraph::FilterGraphNodeCapabilities;

// ------------------------------------------------------------ accumulate ---

ValueInterface* PointCloudSplatAccumulate::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-pointcloud-splat-accumulate", &simulation},
                            {"camera", &camera},
                            {"render-list", &renderList},
                            {"projection-matrix", &projectionMatrix}});
}

bool PointCloudSplatAccumulate::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void PointCloudSplatAccumulate::render()
{
    IContext* context = IContext::current();
    if (!context || !camera.get() || !renderList.get() || !renderServices)
        return;
    IRenderer* r = context->getRenderer();
    if (!r)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    // The point shaders switch to their accumulation variant while a splat
    // target is set, and read the splat depth in the POINTCLOUDFILTER pass.
    const uint32_t depth = firstDepthInput(*this);
    context->pointCloudDepthTexture = depth;
    context->pointCloudFrameBuffer = depth;
    r->setStencilWriteMask(255);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::DepthTest, false);
    r->setState(RenderSwitch::CullFace, false);
    r->setBlendFunc(BlendFactor::One, BlendFactor::One);
    r->setState(RenderSwitch::Blend, true);
    r->setState(RenderSwitch::DepthWrite, false);
    reportToDebugger({depth}, nullptr, static_cast<int>(outputFrameBuffer));
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    const Foundation::Camera c = frameCamera(camera.get(), projectionMatrix.get());
    context->renderRenderList(c, list, RenderReason::POINTCLOUDFILTER);
    r->setState(RenderSwitch::Blend, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    context->pointCloudDepthTexture = 0;
    context->pointCloudFrameBuffer = 0;
}

void PointCloudSplatAccumulateFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.mustInputValues = {"render-list", "camera", "projection-matrix"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText =
        "Accumulates colors of all points that are within range of each other, alpha accumulates number of points.";
    out.roles = {"SceneRender"};
}

// ---------------------------------------------------------------- result ---

PointCloudSplatResult::~PointCloudSplatResult()
{
    if (programCreated && program != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(program));
}

const char* PointCloudSplatResult::vertexSource()
{
    return "attribute vec2 vertPos;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "  vTexCoord = vertPos;\n"
           "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
           "  vTexCoord.y = 1.0 - vTexCoord.y;\n"
           "#endif\n"
           "  gl_Position = vec4(2.0 * vertPos.x - 1.0, 2.0 * vertPos.y - 1.0, 0.0, 1.0);\n"
           "}\n";
}

const char* PointCloudSplatResult::fragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D splatAccumulatedColor;\n"
           "uniform sampler2D backgroundColor;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "  vec4 color = texture2D(splatAccumulatedColor, vTexCoord);\n"
           "  if (color.a > 0.0)\n"
           "    gl_FragColor = color / color.a;\n"
           "  else\n"
           "    gl_FragColor = texture2D(backgroundColor, vTexCoord);\n"
           "}\n";
}

ValueInterface* PointCloudSplatResult::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-pointcloud-splat-result", &simulation}});
}

bool PointCloudSplatResult::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void PointCloudSplatResult::prepare()
{
    if (programCreated || !renderServices || !renderServices->getDevice())
        return;
    programCreated = true;
    program = renderServices->createShader(vertexSource(), fragmentSource());
    renderServices->getDevice()->useShader(static_cast<int32_t>(program), 255);
    if (program == 0)
        return;
    renderServices->setShaderSampler(program, "splatAccumulatedColor", 0);
    renderServices->setShaderSampler(program, "backgroundColor", 1);
}

void PointCloudSplatResult::render()
{
    if (!renderServices)
        return;
    IDevice* device = renderServices->getDevice();
    IRenderer* r = renderServices->getRenderer();
    if (!device || !r)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    r->setBlendMode(BlendModes::Replace);
    device->useShader(static_cast<int32_t>(program), 255);
    const uint32_t accumulated = inputColorTextures.size() > 0 ? inputColorTextures[0] : 0;
    const uint32_t background = inputColorTextures.size() > 1 ? inputColorTextures[1] : 0;
    device->setTexture(0, accumulated, selectSamplingMode(accumulated, outputFrameBuffer));
    device->setTexture(1, background, selectSamplingMode(background, outputFrameBuffer));
    r->setColorWrite(true);
    reportToDebugger({accumulated, background}, nullptr, static_cast<int>(outputFrameBuffer));
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void PointCloudSplatResultFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.inputTextures = {inputTexture("COLOR", {"16F"}), inputTexture("COLOR")};
    if (!withHelpText)
        return;
    out.helpText = "Finalizes splat accumulation.";
    out.roles = {"FullscreenFX", "Combine"};
}

} // namespace FilterGraph
} // namespace Render
