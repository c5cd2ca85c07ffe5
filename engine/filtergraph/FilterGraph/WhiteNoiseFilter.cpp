#include "FilterGraph/WhiteNoiseFilter.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

bool WhiteNoiseFilter::wantsRedraw(float& delaySeconds)
{
    delaySeconds = 0.0f;
    return intensity.get() > 0.0f;
}

WhiteNoiseFilter::~WhiteNoiseFilter()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

ValueInterface* WhiteNoiseFilter::getValue(const std::string& name)
{
    if (name == "intensity")
        return &intensity;
    if (name == "intensity-fade")
        return &intensityFade;
    return nullptr;
}

const char* WhiteNoiseFilter::fragmentSource()
{
    return "#define highp\n"
           "uniform vec2 anim;\n"
           "uniform float intensity;\n"
           "float hash(vec2 q)\n"
           "{\n"
           "    return fract(sin(q.x * 12.9898 + q.y * 78.233) * 43758.5453123);\n"
           "}\n"
           "void main()\n"
           "{\n"
           "    vec2 p = gl_FragCoord.xy * (anim + 0.5);\n"
           "    vec2 i = floor(p);\n"
           "    vec2 f = fract(p);\n"
           "    float a = hash(i);\n"
           "    float b = hash(i + vec2(1.0, 0.0));\n"
           "    float c = hash(i + vec2(0.0, 1.0));\n"
           "    float d = hash(i + vec2(1.0, 1.0));\n"
           "    float n = fract((a + (b - a) * f.x + (c - a) * f.y * (1.0 - f.x) + (d - b) * f.x * f.y) * "
           "9.3111765);\n"
           "    float m = clamp(clamp(n, 0.0, 1.0) * intensity, 0.0, 1.0);\n"
           "    gl_FragColor = vec4(m, m, m, 1.0);\n"
           "}\n";
}

void WhiteNoiseFilter::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    shaderGroup = renderServices->createShader(ColorPassThroughFilter::vertexSource(), fragmentSource());
    if (shaderGroup == 0)
        return;
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    intensityLocation = renderServices->getShaderConstantLocation(shaderGroup, "intensity");
    animLocation = renderServices->getShaderConstantLocation(shaderGroup, "anim");
}

void WhiteNoiseFilter::update(const double& deltaSeconds)
{
    const float fade = intensityFade.get();
    if (!(fade > 0.0f))
        return;
    float faded = intensity.get() - static_cast<float>(deltaSeconds) / fade;
    if (faded < 0.00390625f)
        faded = 0.0f;
    intensity.set(faded);
    // Parameters given in a description are frozen by the graph, and a frozen
    // value answers its snapshot: the fade writes there too, or the error
    // graph's noise would never fade out.
    if (intensity.isFrozen)
        intensity.frozenValue = faded;
}

void WhiteNoiseFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device || !renderServices->getRenderer() || shaderGroup == 0)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    device->setUniform(animLocation, UniformType::Vec2, anim, 1);
    const float value = intensity.get();
    device->setUniform(intensityLocation, UniformType::Float, &value, 1);
    anim[0] += 0.0123f;
    anim[1] += 0.01f;
    for (float& component : anim)
        if (component > 1.0f)
            component -= 1.0f;
    renderServices->getRenderer()->setColorWrite(true);
    reportToDebugger({}, "WhiteNoiseFilter", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void WhiteNoiseFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.floatParameters = {"intensity", "intensity-fade"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.defaultNotZero["intensity"] = "1.0";
    out.maxNotOne["intensity"] = "";
    out.maxNotOne["intensity-fade"] = "";
    out.helpText = "Displays white-noise on screen.";
    out.parameterHelpTexts["intensity"] = "Multiplier for the generated white-noise.";
    out.parameterHelpTexts["intensity-fade"] =
        "Number of seconds intensity use to fade to zero (0.0 seconds means no fade).";
}

} // namespace FilterGraph
} // namespace Tarv
