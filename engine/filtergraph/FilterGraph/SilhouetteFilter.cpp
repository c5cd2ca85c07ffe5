#include "FilterGraph/SilhouetteFilter.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

SilhouetteFilter::~SilhouetteFilter()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

ValueInterface* SilhouetteFilter::getValue(const std::string& name)
{
    if (name == "silhouette-extend-edge")
        return &extendEdge;
    if (name == "silhouette-low-edge")
        return &lowEdge;
    if (name == "silhouette-high-edge")
        return &highEdge;
    if (name == "silhouette-enhance-internal")
        return &enhanceInternal;
    if (name == "silhouette-enhance-external")
        return &enhanceExternal;
    if (name == "silhouette-peek-hole")
        return &peekHole;
    if (name == "silhouette-edge-peek-hole")
        return &edgePeekHole;
    if (name == "silhouette-color")
        return &silhouetteColor;
    if (name == "silhouette-outline-color")
        return &outlineColor;
    return nullptr;
}

const char* SilhouetteFilter::fragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D mainColor;\n"
           "uniform sampler2D edgeColor;\n"
           "uniform vec4 edgeSize;\n"
           "uniform vec4 edgeParams;\n"
           "uniform vec4 edgeColour;\n"
           "uniform vec4 silhouetteColour;\n"
           "uniform int extendEdge;\n"
           "uniform vec4 peekHole;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vec4 c = texture2D(mainColor, vTexCoord);\n"
           "    vec4 e = texture2D(edgeColor, vTexCoord);\n"
           "    float low = edgeParams.x;\n"
           "    float high = edgeParams.y;\n"
           "    if (peekHole.x + peekHole.y > 0.0) {\n"
           "        float o = smoothstep(low, high, e.a);\n"
           "        c = c + (e - c) * o * (e.a == 1.0 ? peekHole.x : peekHole.y);\n"
           "    }\n"
           "    vec3 rgb = c.rgb;\n"
           "    float a = e.a;\n"
           "    vec3 result;\n"
           "    if (a == 1.0) {\n"
           "        rgb = clamp(rgb * edgeSize.z, 0.0, 1.0);\n"
           "        result = rgb + (silhouetteColour.rgb - rgb) * silhouetteColour.a;\n"
           "    } else {\n"
           "        rgb = clamp(rgb * edgeSize.w, 0.0, 1.0);\n"
           "        result = rgb;\n"
           "        bool keep = a == 0.0 || (extendEdge == 1 && (a > high || a < low));\n"
           "        if (!keep) {\n"
           "            float edgeAlpha = extendEdge == 1 ? 1.0 : a;\n"
           "            result = rgb + (clamp(edgeColour.rgb, 0.0, 1.0) - rgb) * edgeColour.a *\n"
           "                               smoothstep(low, high, edgeAlpha);\n"
           "        }\n"
           "    }\n"
           "    gl_FragColor = vec4(result, 1.0);\n"
           "}\n";
}

void SilhouetteFilter::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              fragmentSource(), 0, ShaderSourceKind::Legacy,
                                                              "silhouette-display");
    if (group <= 0)
        return;
    shaderGroup = static_cast<uint32_t>(group);
    device->useShader(group, 255);
    renderServices->setShaderSampler(shaderGroup, "mainColor", 0);
    renderServices->setShaderSampler(shaderGroup, "edgeColor", 1);
    edgeSizeLocation = renderServices->getShaderConstantLocation(shaderGroup, "edgeSize");
    edgeParamsLocation = renderServices->getShaderConstantLocation(shaderGroup, "edgeParams");
    edgeColourLocation = renderServices->getShaderConstantLocation(shaderGroup, "edgeColour");
    silhouetteColourLocation = renderServices->getShaderConstantLocation(shaderGroup, "silhouetteColour");
    extendEdgeLocation = renderServices->getShaderConstantLocation(shaderGroup, "extendEdge");
    peekHoleLocation = renderServices->getShaderConstantLocation(shaderGroup, "peekHole");
}

void SilhouetteFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);

    const int width = outputFrameBuffer ? device->getFrameBufferWidth(outputFrameBuffer) : renderServices->getWidth();
    const int height =
        outputFrameBuffer ? device->getFrameBufferHeight(outputFrameBuffer) : renderServices->getHeight();
    const float edgeSize[4] = {1.0f / static_cast<float>(std::max(width, 1)),
                               1.0f / static_cast<float>(std::max(height, 1)), enhanceInternal.get(),
                               enhanceExternal.get()};
    const Vec4<float>& edge = outlineColor.get();
    const Vec4<float>& fill = silhouetteColor.get();
    const float edgeColour[4] = {edge.x, edge.y, edge.z, edge.w};
    const float silhouetteColour[4] = {fill.x, fill.y, fill.z, fill.w};
    const float edgeParams[4] = {lowEdge.get(), highEdge.get(), 0, 0};
    const int extend = extendEdge.get() ? 1 : 0;
    const float peek[4] = {peekHole.get(), edgePeekHole.get(), 0, 0};
    device->setUniform(edgeSizeLocation, UniformType::Vec4, edgeSize, 1);
    device->setUniform(edgeColourLocation, UniformType::Vec4, edgeColour, 1);
    device->setUniform(silhouetteColourLocation, UniformType::Vec4, silhouetteColour, 1);
    device->setUniform(edgeParamsLocation, UniformType::Vec4, edgeParams, 1);
    device->setUniform(extendEdgeLocation, UniformType::Int, &extend, 1);
    device->setUniform(peekHoleLocation, UniformType::Vec4, peek, 1);

    const uint32_t scene = inputColorTextures.size() > 0 ? inputColorTextures[0] : 0;
    const uint32_t mask = inputColorTextures.size() > 1 ? inputColorTextures[1] : 0;
    device->setTexture(0, scene, selectSamplingMode(scene, outputFrameBuffer));
    device->setTexture(1, mask, selectSamplingMode(mask, outputFrameBuffer));
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({scene, mask}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void SilhouetteFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest color;
    color.kind = "COLOR";
    color.mandatory = true;
    out.inputTextures = {color, color};
    out.boolParameters = {"silhouette-extend-edge"};
    out.floatParameters = {"silhouette-low-edge",         "silhouette-high-edge", "silhouette-enhance-internal",
                           "silhouette-enhance-external", "silhouette-peek-hole", "silhouette-edge-peek-hole"};
    out.rgbaParameters = {"silhouette-color", "silhouette-outline-color"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX", "Combine"};
    out.helpText =
        "Paints the silhouette (where pixel alpha == 1.0), and/or the edge (where pixel alpha > 0.0 and < 1.0).";
    out.defaultNotZero = {{"silhouette-high-edge", "0.1"},
                          {"silhouette-enhance-internal", "1.0"},
                          {"silhouette-enhance-external", "1.0"},
                          {"silhouette-color", "[ 1.0, 1.0, 0.0, 0.3]"},
                          {"silhouette-outline-color", "[ 1.0, 1.0, 0.0, 1.0]"}};
    out.parameterHelpTexts = {
        {"silhouette-extend-edge", "Set true if edge shall be offset away from silhouette."},
        {"silhouette-low-edge", "Threshold for where edge stops painting along the pixel alpha 1.0 to 0.0 range."},
        {"silhouette-high-edge",
         "Threshold for where edge either starts painting, or keeps maximum edge intensity until."},
        {"silhouette-enhance-internal", "Multiplier for scene color pixels which are inside silhouette."},
        {"silhouette-enhance-external", "Multiplier for scene color pixels which are outside silhouette."},
        {"silhouette-peek-hole", "Controls how transparent pixels in front of silhouette pixels becomes."},
        {"silhouette-edge-peek-hole", "Controls how transparent pixels in front of edge becomes."},
        {"silhouette-color", "Color and opacity of silhouette."},
        {"silhouette-outline-color", "Color and maximum opacity of edge."},
    };
}

} // namespace FilterGraph
} // namespace Tarv
