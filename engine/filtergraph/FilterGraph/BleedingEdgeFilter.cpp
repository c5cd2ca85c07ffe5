#include "FilterGraph/BleedingEdgeFilter.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

BleedingEdgeFilter::~BleedingEdgeFilter()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

bool BleedingEdgeFilter::setParameter(const std::string& name, bool value)
{
    if (name != "bleed-colors")
        return false;
    if (value == bleedColors.get())
        return true;
    bleedColors.set(value);
    prepare();
    return true;
}

ValueInterface* BleedingEdgeFilter::getValue(const std::string& name)
{
    if (name == "bleeding-edge-size")
        return &bleedingEdgeSize;
    if (name == "bleed-colors")
        return &bleedColors;
    return nullptr;
}

const char* BleedingEdgeFilter::alphaFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D mainColor;\n"
           "uniform vec4 pixelSize;\n"
           "uniform int edgeSize;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(mainColor, vTexCoord);\n"
           "    if (c.a > 0.9) {\n"
           "        gl_FragColor = c;\n"
           "        return;\n"
           "    }\n"
           "    float sum = 0.0;\n"
           "    float total = 0.0;\n"
           "    float w = 100.0;\n"
           "    for (int i = 0; i < 25; ++i) {\n"
           "        if (i >= edgeSize)\n"
           "            break;\n"
           "        vec2 d = (2.0 * float(i) + 1.5) * pixelSize.xy;\n"
           "        sum += w * texture2D(mainColor, vTexCoord - d).a + w * texture2D(mainColor, vTexCoord + d).a;\n"
           "        total += 2.0 * w;\n"
           "        w = 0.75 * w;\n"
           "    }\n"
           "    float n = total > 0.0 ? sum / total : 0.0;\n"
           "    gl_FragColor = vec4(c.rgb, clamp(pow(clamp(n, 0.0, 1.0), 0.75), 0.0, 0.9));\n"
           "}\n";
}

const char* BleedingEdgeFilter::colorFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D mainColor;\n"
           "uniform vec4 pixelSize;\n"
           "uniform int edgeSize;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(mainColor, vTexCoord);\n"
           "    float sum = 0.0;\n"
           "    float total = 0.0;\n"
           "    float w = 100.0;\n"
           "    vec4 colour = vec4(0.0);\n"
           "    for (int i = 0; i < 25; ++i) {\n"
           "        if (i >= edgeSize)\n"
           "            break;\n"
           "        vec2 d = (2.0 * float(i) + 1.5) * pixelSize.xy;\n"
           "        vec4 p = texture2D(mainColor, vTexCoord - d);\n"
           "        vec4 q = texture2D(mainColor, vTexCoord + d);\n"
           "        if (max(p.r, max(p.g, p.b)) > 0.0)\n"
           "            colour += vec4(p.rgb * w, w);\n"
           "        if (max(q.r, max(q.g, q.b)) > 0.0)\n"
           "            colour += vec4(q.rgb * w, w);\n"
           "        sum += w * p.a + w * q.a;\n"
           "        total += 2.0 * w;\n"
           "        w = 0.75 * w;\n"
           "    }\n"
           "    if (c.a < 1.0) {\n"
           "        float n = total > 0.0 ? sum / total : 0.0;\n"
           "        c.a = clamp(pow(clamp(n, 0.0, 1.0), 0.75), 0.0, 0.99);\n"
           "    }\n"
           "    if (colour.a > 0.0)\n"
           "        c.rgb = colour.rgb / colour.a;\n"
           "    gl_FragColor = c;\n"
           "}\n";
}

std::vector<int> BleedingEdgeFilter::passPairs(int size)
{
    std::vector<int> pairs;
    for (int s = size - 1; s > 1; s -= 25)
        pairs.push_back(std::min(s, 25));
    return pairs;
}

void BleedingEdgeFilter::prepare()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    if (prepared) {
        if (shaderGroup != 0)
            device->destroyShader(static_cast<int32_t>(shaderGroup));
        shaderGroup = 0;
        prepared = false;
    }
    prepared = true;
    const int32_t group = device->createShaderGroupFromSource(
        ColorPassThroughFilter::vertexSource(), 0, bleedColors.get() ? colorFragmentSource() : alphaFragmentSource(),
        0, ShaderSourceKind::Legacy, "bleeding-edge");
    if (group <= 0)
        return;
    shaderGroup = static_cast<uint32_t>(group);
    device->useShader(group, 255);
    renderServices->setShaderSampler(shaderGroup, "mainColor", 0);
    pixelSizeLocation = renderServices->getShaderConstantLocation(shaderGroup, "pixelSize");
    edgeSizeLocation = renderServices->getShaderConstantLocation(shaderGroup, "edgeSize");
}

void BleedingEdgeFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    const int width = outputFrameBuffer ? device->getFrameBufferWidth(outputFrameBuffer) : renderServices->getWidth();
    const int height =
        outputFrameBuffer ? device->getFrameBufferHeight(outputFrameBuffer) : renderServices->getHeight();
    const float px = 1.0f / static_cast<float>(std::max(width, 1));
    const float py = 1.0f / static_cast<float>(std::max(height, 1));
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    const uint32_t scratchTarget = temporaryFrameBuffers.empty() ? 0 : temporaryFrameBuffers.front();
    const uint32_t scratch = temporaryColorTextures.empty() ? 0 : temporaryColorTextures.front();

    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    renderer->setColorMask(true, true, true, true);

    const std::vector<int> pairs = passPairs(bleedingEdgeSize.get());
    bool first = true;
    for (int taps : pairs) {
        device->setUniform(edgeSizeLocation, UniformType::Int, &taps, 1);
        const float across[4] = {px, 0, 0, 0};
        device->setUniform(pixelSizeLocation, UniformType::Vec4, across, 1);
        device->setFrameBuffer(outputFrameBuffer);
        const uint32_t source = first ? input : scratch;
        device->setTexture(0, source, 0);
        reportToDebugger({source}, "BleedX", -1);
        device->drawArrays(PrimitiveType::Triangles, 0, 3);

        const float down[4] = {0, py, 0, 0};
        device->setUniform(pixelSizeLocation, UniformType::Vec4, down, 1);
        device->setFrameBuffer(scratchTarget);
        const uint32_t horizontal = device->getFrameBufferColorTexture(outputFrameBuffer);
        device->setTexture(0, horizontal, 0);
        reportToDebugger({horizontal}, "BleedY", static_cast<int>(scratchTarget));
        device->drawArrays(PrimitiveType::Triangles, 0, 3);
        first = false;
    }

    const int one = 1;
    device->setUniform(edgeSizeLocation, UniformType::Int, &one, 1);
    const float diagonal[4] = {px, py, 0, 0};
    device->setUniform(pixelSizeLocation, UniformType::Vec4, diagonal, 1);
    device->setFrameBuffer(outputFrameBuffer);
    const uint32_t source = pairs.empty() ? input : scratch;
    device->setTexture(0, source, selectSamplingMode(source, outputFrameBuffer));
    reportToDebugger({source}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void BleedingEdgeFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest color;
    color.kind = "COLOR";
    color.mandatory = true;
    out.inputTextures = {color};
    out.intParameters = {"bleeding-edge-size"};
    out.boolParameters = {"bleed-colors"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "Edge (where alpha is 1.0 and neighbour alpha is < 1.0) will blur the alpha 1.0 value out into "
                   "pixels where alpha is < 1.0 (RGB is not affected).";
    out.maxNotOne["bleeding-edge-size"] = "";
    out.parameterHelpTexts["bleeding-edge-size"] = "Range in pixels of how far edge alpha valuse is allowed to bleed out.";
    out.parameterHelpTexts["bleed-colors"] = "Set true if both colors and alpha shall bleed out.";
}

} // namespace FilterGraph
} // namespace Tarv
