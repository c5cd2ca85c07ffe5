#include "FilterGraph/ImageAdjustmentFilter.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

namespace {

// Bounds compared one by one so that a NaN passes unchanged.
float clampRange(float value, float low, float high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

} // namespace

ImageAdjustmentFilter::~ImageAdjustmentFilter()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

bool ImageAdjustmentFilter::setParameter(const std::string& name, float value)
{
    if (name == "brightness")
        brightness.set(clampRange(value, -1.0f, 1.0f));
    else if (name == "contrast")
        contrast.set(clampRange(value, -1.0f, 1.0f));
    else if (name == "gamma")
        gamma.set(clampRange(value, 0.00001f, 20.0f));
    else if (name == "grayscale")
        grayscale.set(clampRange(value, 0.0f, 1.0f));
    else if (name == "negative")
        negative.set(clampRange(value, 0.0f, 1.0f));
    else if (name == "alpha-mask")
        alphaMask.set(clampRange(value, -1.0f, 1.0f));
    else if (name == "color-levels")
        colorLevels.set(value == 0.0f ? 0.0f : (value <= 2.0f ? 2.0f : value));
    else
        return false;
    return true;
}

ValueInterface* ImageAdjustmentFilter::getValue(const std::string& name)
{
    if (name == "brightness")
        return &brightness;
    if (name == "contrast")
        return &contrast;
    if (name == "gamma")
        return &gamma;
    if (name == "grayscale")
        return &grayscale;
    if (name == "negative")
        return &negative;
    if (name == "alpha-mask")
        return &alphaMask;
    if (name == "color-levels")
        return &colorLevels;
    return nullptr;
}

float ImageAdjustmentFilter::contrastCorrectionFactor(float contrastValue)
{
    const float k = 1.0156863f;
    return (contrastValue + 1.0f) * k / (k - contrastValue);
}

const char* ImageAdjustmentFilter::fragmentSource()
{
    // A black pixel has no brightest channel to quantise; it stays black.
    return "#define highp\n"
           "uniform sampler2D colTex;\n"
           "uniform float brightness;\n"
           "uniform float contrastCorrectionFactor;\n"
           "uniform float gammaCorrection;\n"
           "uniform float negative;\n"
           "uniform float alphaMask;\n"
           "uniform float grayscale;\n"
           "uniform float colorLevels;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 o = texture2D(colTex, vTexCoord);\n"
           "    vec3 rgb = clamp(pow(o.rgb, vec3(gammaCorrection)), 0.0, 1.0);\n"
           "    rgb = clamp(contrastCorrectionFactor * (rgb - 0.5) + 0.5, 0.0, 1.0);\n"
           "    rgb = clamp(rgb + brightness, 0.0, 1.0);\n"
           "    if (colorLevels > 0.0) {\n"
           "        float m = max(rgb.r, max(rgb.g, rgb.b));\n"
           "        float q = float(int(m * colorLevels + 0.5)) / colorLevels;\n"
           "        rgb = m > 0.0 ? rgb / m * q : vec3(0.0);\n"
           "    }\n"
           "    rgb = rgb + (1.0 - 2.0 * rgb) * negative;\n"
           "    float gray = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;\n"
           "    rgb = clamp(rgb + (gray - rgb) * grayscale, 0.0, 1.0);\n"
           "    float w = alphaMask >= 0.0 ? 1.0 - alphaMask + alphaMask * o.a : 1.0 - abs(alphaMask) * o.a;\n"
           "    rgb = o.rgb + (rgb - o.rgb) * w;\n"
           "    gl_FragColor = clamp(vec4(rgb, o.a), 0.0, 1.0);\n"
           "}\n";
}

void ImageAdjustmentFilter::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              fragmentSource(), 0, ShaderSourceKind::Legacy,
                                                              "image-adjustment");
    shaderGroup = group > 0 ? static_cast<uint32_t>(group) : 0;
    if (shaderGroup == 0)
        return;
    renderServices->setShaderSampler(shaderGroup, "colTex", 0);
    brightnessLocation = renderServices->getShaderConstantLocation(shaderGroup, "brightness");
    contrastLocation = renderServices->getShaderConstantLocation(shaderGroup, "contrastCorrectionFactor");
    gammaLocation = renderServices->getShaderConstantLocation(shaderGroup, "gammaCorrection");
    negativeLocation = renderServices->getShaderConstantLocation(shaderGroup, "negative");
    alphaMaskLocation = renderServices->getShaderConstantLocation(shaderGroup, "alphaMask");
    grayscaleLocation = renderServices->getShaderConstantLocation(shaderGroup, "grayscale");
    colorLevelsLocation = renderServices->getShaderConstantLocation(shaderGroup, "colorLevels");
}

void ImageAdjustmentFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device || !renderServices->getRenderer())
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    device->setTexture(0, input, selectSamplingMode(input, outputFrameBuffer));
    const float values[7] = {brightness.get(),
                             contrastCorrectionFactor(contrast.get()),
                             1.0f / gamma.get(),
                             negative.get(),
                             alphaMask.get(),
                             grayscale.get(),
                             colorLevels.get()};
    const int locations[7] = {brightnessLocation, contrastLocation,  gammaLocation,      negativeLocation,
                              alphaMaskLocation,  grayscaleLocation, colorLevelsLocation};
    for (int i = 0; i < 7; ++i)
        device->setUniform(locations[i], UniformType::Float, &values[i], 1);
    renderServices->getRenderer()->setColorWrite(true);
    reportToDebugger({input}, "ImageAdjustmentFilter", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void ImageAdjustmentFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest color;
    color.kind = "COLOR";
    color.mandatory = true;
    out.inputTextures = {color};
    out.floatParameters = {"brightness", "contrast", "gamma", "grayscale", "negative", "alpha-mask", "color-levels"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.defaultNotZero["gamma"] = "1.0";
    out.minNotZero = {{"brightness", "-1.0"}, {"contrast", "-1.0"}, {"alpha-mask", "-1.0"}, {"gamma", "0.00001"}};
    out.maxNotOne = {{"gamma", "20.0"}, {"color-levels", ""}};
    out.helpText = "Performs some standard image adjustment operations.";
    out.parameterHelpTexts = {
        {"brightness", "Increases or decreases image brightness."},
        {"contrast", "Positive value increase contrast, negative value applies saturation."},
        {"gamma", "Adjusts image gamma level."},
        {"grayscale", "Image fade toward grayscale when value increases from 0.0 to 1.0."},
        {"negative", "Image fade toward negative when value increases from 0.0 to 1.0."},
        {"alpha-mask", "Controls whether or not image adjustments are only applied to high or low alpha-values (per "
                       "pixel)."},
        {"color-levels", "Controls how many levels color-gradient from black to maximum color there is (value 0.0 = "
                         "maximum number of levels)."},
    };
}

} // namespace FilterGraph
} // namespace Tarv
