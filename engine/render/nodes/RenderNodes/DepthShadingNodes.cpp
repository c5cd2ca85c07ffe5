#include "RenderNodes/DepthShadingNodes.h"

#include "FilterGraph/PrepFilterBase.h"
#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>

namespace Render {
namespace FilterGraph {

using namespace Tarv::RenderCore;
using Tarv::FilterGraph::FilterGraphNodeCapabilities;

// ------------------------------------------------------ ambient occlusion ---

ValueInterface* AmbientOcclusionFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-ambient-occlusion", &simulation},
                            {"ambient-occlusion-size", &size},
                            {"camera", &camera},
                            {"projection-matrix", &projectionMatrix},
                            {"orthogonal-projection", &orthogonalProjection}});
}

bool AmbientOcclusionFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void AmbientOcclusionFilter::render()
{
    if (!camera.get())
        return;
    FilterRun run;
    run.filterType = AmbientOcclusion;
    run.options.ambientOcclusion = true;
    run.options.ambientOcclusionSize = size.get();
    run.camera = frameCamera(camera.get(), projectionMatrix.get());
    run.colorInput = writesToNewTarget() ? firstColorInput(*this) : 0;
    run.depthInput = firstDepthInput(*this);
    run.passDepth = true;
    run.matrix = projectionMatrix.get();
    run.colorWrites = true;
    runFilter(*this, run);
}

void AmbientOcclusionFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.floatParameters = {"ambient-occlusion-size"};
    out.mustInputValues = {"camera", "projection-matrix", "orthogonal-projection"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds ambient occlusion effect.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"ambient-occlusion-size", "4.0"}};
    out.maxNotOne = {{"ambient-occlusion-size", ""}};
    out.parameterHelpTexts = {{"ambient-occlusion-size", "Eye space probe size."}};
}

// ------------------------------------------------------ eye-dome lighting ---

EyeDomeLightingFilter::~EyeDomeLightingFilter()
{
    if (programCreated && program != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(program));
}

const char* EyeDomeLightingFilter::vertexSource()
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

const char* EyeDomeLightingFilter::fragmentSource()
{
    return "uniform sampler2D baseDepth;\n"
           "uniform sampler2D pointCloudColor;\n"
           "uniform vec4 screenPixelSize;\n"
           "varying vec2 vTexCoord;\n"
           "float readDepthValue(vec4 s) {\n"
           "#ifdef SUPPORT_DEPTH_TEXTURE\n"
           "  return s.r;\n"
           "#else\n"
           "  return dot(s, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));\n"
           "#endif\n"
           "}\n"
           // The window depth is taken to -1..1 first, so that the value grows
           // with the distance (n plus the eye distance: 2n at the near plane).
           "float edlLinear(vec2 uv) {\n"
           "  float d = readDepthValue(texture2D(baseDepth, uv)) * 2.0 - 1.0;\n"
           "  float n = screenPixelSize.z;\n"
           "  float f = screenPixelSize.w;\n"
           "  return n + f * (2.0 * n / (f + n - d * (f - n)));\n"
           "}\n"
           "void main() {\n"
           "  float p = log2(edlLinear(vTexCoord));\n"
           "  float a = log2(edlLinear(vTexCoord + vec2(-screenPixelSize.x, 0.0)));\n"
           "  float b = log2(edlLinear(vTexCoord + vec2(0.0, -screenPixelSize.y)));\n"
           "  float c = log2(edlLinear(vTexCoord + vec2(screenPixelSize.x, 0.0)));\n"
           "  float d = log2(edlLinear(vTexCoord + vec2(0.0, screenPixelSize.y)));\n"
           "  float response = 0.25 * (max(0.0, p - a) + max(0.0, p - b) + max(0.0, p - c) + max(0.0, p - d));\n"
           "  float shade = exp(-response * 300.0 * 1.0);\n"
           "  gl_FragColor = vec4(texture2D(pointCloudColor, vTexCoord).rgb * shade, 1.0);\n"
           "}\n";
}

double EyeDomeLightingFilter::shade(double centre, const double neighbours[4])
{
    const double p = std::log2(centre);
    double response = 0.0;
    for (int i = 0; i < 4; ++i)
        response += std::max(0.0, p - std::log2(neighbours[i]));
    return std::exp(-0.25 * response * 300.0);
}

ValueInterface* EyeDomeLightingFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-edl-filter", &simulation},
                            {"camera", &camera}});
}

bool EyeDomeLightingFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void EyeDomeLightingFilter::prepare()
{
    if (programCreated || !renderServices || !renderServices->getDevice())
        return;
    programCreated = true;
    // A failed program stays 0: the pass then binds and draws with program 0.
    program = renderServices->createShader(vertexSource(), fragmentSource());
    IDevice* device = renderServices->getDevice();
    device->useShader(static_cast<int32_t>(program), 255);
    if (program == 0)
        return;
    renderServices->setShaderSampler(program, "baseDepth", 0);
    renderServices->setShaderSampler(program, "pointCloudColor", 1);
    screenPixelSizeLocation = device->getUniformLocation(static_cast<int32_t>(program), "screenPixelSize");
}

void EyeDomeLightingFilter::render()
{
    IContext* context = IContext::current();
    if (!context || !camera.get() || !renderServices)
        return;
    IDevice* device = renderServices->getDevice();
    IRenderer* renderer = renderServices->getRenderer();
    if (!device || !renderer)
        return;
    const bool copying = writesToNewTarget();
    beginFullscreenPass(copying, false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(program), 255);
    const uint32_t depth = firstDepthInput(*this);
    device->setTexture(0, depth, 2);
    uint32_t colour = 0;
    if (copying) {
        colour = firstColorInput(*this);
        device->setTexture(1, colour, selectSamplingMode(colour, outputFrameBuffer));
    } else {
        renderer->setBlendMode(BlendModes::Multiply);
        if (auto* prep = dynamic_cast<PrepFilterBase*>(context->prepFilter))
            colour = prep->whiteTexture;
        device->setTexture(1, colour, 2);
    }
    const auto* c = static_cast<const Foundation::Camera*>(camera.get());
    const float values[4] = {1.0f / static_cast<float>(std::max(1, context->getRenderWidth())),
                             1.0f / static_cast<float>(std::max(1, context->getRenderHeight())),
                             static_cast<float>(c->nearPlane), static_cast<float>(c->farPlane)};
    if (program != 0 && screenPixelSizeLocation >= 0)
        device->setUniform(screenPixelSizeLocation, UniformType::Vec4, values, 1);
    renderer->setColorWrite(true);
    reportToDebugger({colour, depth}, nullptr, static_cast<int>(outputFrameBuffer));
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    renderer->setBlendMode(BlendModes::Replace);
}

void EyeDomeLightingFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation"};
    out.mustInputValues = {"camera"};
    out.inputTextures = {inputTexture("DEPTH")};
    if (!withHelpText)
        return;
    out.helpText = "Adds an eye dome lighting effect.";
    out.roles = {"FullscreenFX"};
}

} // namespace FilterGraph
} // namespace Render
