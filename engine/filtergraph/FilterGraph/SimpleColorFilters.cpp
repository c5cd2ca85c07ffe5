#include "FilterGraph/SimpleColorFilters.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

namespace {

const char* const kCopyFragment = "#define highp\n"
                                  "uniform sampler2D colTex;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main()\n"
                                  "{\n"
                                  "    gl_FragColor = texture2D(colTex, vTexCoord);\n"
                                  "}\n";

TextureRequest colourInput(bool mandatory)
{
    TextureRequest request;
    request.kind = "COLOR";
    request.mandatory = mandatory;
    return request;
}

} // namespace

SingleProgramFilter::~SingleProgramFilter()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

uint32_t SingleProgramFilter::createGroup(const char* fragmentSource, const char* name)
{
    IDevice* device = renderServices->getDevice();
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              fragmentSource, 0, ShaderSourceKind::Legacy, name);
    if (group <= 0)
        return 0;
    device->useShader(group, 255);
    return static_cast<uint32_t>(group);
}

void SingleProgramFilter::bindTriangle()
{
    IDevice* device = renderServices->getDevice();
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
}

// --- alpha-one ---------------------------------------------------------------

void AlphaOneFilter::prepare()
{
    if (prepared || !renderServices || !renderServices->getDevice())
        return;
    prepared = true;
    shaderGroup = createGroup("#define highp\n"
                              "void main()\n"
                              "{\n"
                              "    gl_FragColor = vec4(1.0, 1.0, 1.0, 1.0);\n"
                              "}\n",
                              "alpha-one");
}

void AlphaOneFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    bindTriangle();
    renderer->setColorMask(false, false, false, true);
    reportToDebugger({}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    renderer->setColorMask(true, true, true, true);
}

// --- copy-color --------------------------------------------------------------

void CopyColorFilter::prepare()
{
    if (prepared || !renderServices || !renderServices->getDevice())
        return;
    prepared = true;
    shaderGroup = createGroup(kCopyFragment, "copy-color");
    if (shaderGroup)
        renderServices->setShaderSampler(shaderGroup, "colTex", 0);
}

void CopyColorFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    bindTriangle();
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    device->setTexture(0, input, selectSamplingMode(input, outputFrameBuffer));
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({input}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

// --- color-to-default ----------------------------------------------------------

void ColorToDefaultFilter::prepare()
{
    if (prepared || !renderServices || !renderServices->getDevice())
        return;
    prepared = true;
    shaderGroup = renderServices->createShader(ColorPassThroughFilter::vertexSource(), kCopyFragment);
    renderServices->getDevice()->useShader(static_cast<int32_t>(shaderGroup), 255);
    if (shaderGroup)
        renderServices->setShaderSampler(shaderGroup, "colTex", 0);
}

void ColorToDefaultFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    const uint32_t source = input != 0 ? input : outputColorTexture;
    if (source == 0)
        return;
    beginFullscreenPass(true, false);
    const uint32_t target = renderServices->getDefaultFrameBuffer();
    renderServices->setFrameBuffer(target);
    bindTriangle();
    device->setTexture(0, source, selectSamplingMode(source, target));
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({source}, "", static_cast<int>(target));
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

// --- combine-2-by-aplha --------------------------------------------------------

void Combine2ByAlphaFilter::prepare()
{
    if (prepared || !renderServices || !renderServices->getDevice())
        return;
    prepared = true;
    shaderGroup = createGroup("#define highp\n"
                              "uniform sampler2D colTex1;\n"
                              "uniform sampler2D colTex2;\n"
                              "varying vec2 vTexCoord;\n"
                              "void main()\n"
                              "{\n"
                              "    vec4 f = texture2D(colTex1, vTexCoord);\n"
                              "    vec4 s = texture2D(colTex2, vTexCoord);\n"
                              "    gl_FragColor = s + (f - s) * f.a;\n"
                              "}\n",
                              "combine-2-by-aplha");
    if (shaderGroup) {
        renderServices->setShaderSampler(shaderGroup, "colTex1", 0);
        renderServices->setShaderSampler(shaderGroup, "colTex2", 1);
    }
}

void Combine2ByAlphaFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    bindTriangle();
    const uint32_t first = inputColorTextures.size() > 0 ? inputColorTextures[0] : 0;
    const uint32_t second = inputColorTextures.size() > 1 ? inputColorTextures[1] : 0;
    device->setTexture(0, first, selectSamplingMode(first, outputFrameBuffer));
    device->setTexture(1, second, selectSamplingMode(second, outputFrameBuffer));
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({first, second}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

// --- combine-by-weight ---------------------------------------------------------

ValueInterface* CombineFilter::getValue(const std::string& name)
{
    return name == "combiner-weights" ? &combinerWeights : nullptr;
}

std::string CombineFilter::fragmentSource(int count)
{
    std::string source = "#define highp\n";
    for (int i = 0; i < count; ++i)
        source += "uniform sampler2D colTex" + std::to_string(i) + ";\nuniform float weight" + std::to_string(i) +
                  ";\n";
    source += "varying vec2 vTexCoord;\nvoid main()\n{\n    gl_FragColor = vec4(0.0)";
    for (int i = 0; i < count; ++i)
        source += "\n        + texture2D(colTex" + std::to_string(i) + ", vTexCoord) * weight" + std::to_string(i);
    source += ";\n}\n";
    return source;
}

void CombineFilter::prepare()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    std::vector<uint32_t> gathered;
    for (size_t i = 0; i < allInputTextures.size() && i < 8; ++i)
        if (allInputTextures[i] != 0)
            gathered.push_back(allInputTextures[i]);
    const int count = static_cast<int>(std::min<size_t>({gathered.size(), combinerWeights.get().size(), 8}));
    boundTextures = gathered;
    if (count == textureCount && prepared)
        return;
    if (count != textureCount && prepared && shaderGroup != 0) {
        device->destroyShader(static_cast<int32_t>(shaderGroup));
        shaderGroup = 0;
        prepared = false;
    }
    textureCount = count;
    prepared = true;
    // Nothing to combine: no program, and render draws nothing.
    if (count == 0)
        return;
    const std::string source = fragmentSource(count);
    shaderGroup = createGroup(source.c_str(), "combine-by-weight");
    if (shaderGroup == 0)
        return;
    for (int i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        renderServices->setShaderSampler(shaderGroup, ("colTex" + index).c_str(), i);
        weightLocations[i] = renderServices->getShaderConstantLocation(shaderGroup, ("weight" + index).c_str());
    }
}

void CombineFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer || textureCount == 0)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    bindTriangle();
    const std::vector<float>& weights = combinerWeights.get();
    const int count = std::min<int>(textureCount, static_cast<int>(boundTextures.size()));
    for (int i = 0; i < count; ++i) {
        device->setTexture(i, boundTextures[i], selectSamplingMode(boundTextures[i], outputFrameBuffer));
        // A list shortened since the last prepare weighs the rest with 0.
        const float weight = static_cast<size_t>(i) < weights.size() ? weights[i] : 0.0f;
        device->setUniform(weightLocations[i], UniformType::Float, &weight, 1);
    }
    renderer->setColorMask(true, true, true, true);
    reportToDebugger(boundTextures, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

// --- capabilities ----------------------------------------------------------------

void AlphaOneFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "Writes 1.0 to the alpha channel of all target pixels.";
}

void CopyColorFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.inputTextures = {colourInput(true)};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "Copies all pixels RGBA from current input texture to current target.";
}

void ColorToDefaultFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    if (!withHelpText)
        return;
    out.roles = {"Support"};
    out.helpText = "Copies all color pixels from previous to default target (only done if next target is not default "
                   "target, and input color texture is present).";
}

void Combine2ByAlphaFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.inputTextures = {colourInput(true), colourInput(true)};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText =
        "Blend together 2 input textures by the alpha of first texture (output alpha is first texture alpha).";
}

void CombineFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.inputTextures.clear();
    for (const char* kind : {"COLOR", "COLOR", "DEPTH", "DEPTH", "MD_NORMAL24_ALPHA8",
                             "MD_POWER8_INTENSITY8_UNUSED8_DEFERRED8"}) {
        TextureRequest request;
        request.kind = kind;
        request.mandatory = false;
        out.inputTextures.push_back(request);
    }
    out.floatArrayParameters = {"combiner-weights"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "Blend together from 2 to 8 textures by a weight specified for each texture.";
    out.defaultNotZero["combiner-weights"] = "0.5";
    out.minNotZero["combiner-weights"] = "";
    out.maxNotOne["combiner-weights"] = "";
    out.parameterHelpTexts["combiner-weights"] =
        "Output RGBA = SUM(Texture[n].RGBA * weight[n]) where n counts from zero to MIN(num textures, num weights).";
}

} // namespace FilterGraph
} // namespace Tarv
