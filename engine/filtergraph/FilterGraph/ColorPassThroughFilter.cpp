#include "FilterGraph/ColorPassThroughFilter.h"

#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/Log.h"
#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

FullscreenFilterBase::~FullscreenFilterBase()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    if (quadBufferCreated && quadBuffer != 0)
        device->destroyBuffer(quadBuffer);
    if (managerState && managerState->resourcesCreated) {
        managerState->resourcesCreated = false;
        if (managerState->fontTexture)
            device->destroyTexture(managerState->fontTexture);
        if (managerState->textShaderGroup)
            device->destroyShader(static_cast<int32_t>(managerState->textShaderGroup));
        if (managerState->textVertexBuffer)
            device->destroyBuffer(managerState->textVertexBuffer);
        if (managerState->textIndexBuffer)
            device->destroyBuffer(managerState->textIndexBuffer);
        managerState->fontTexture = managerState->textShaderGroup = 0;
        managerState->textVertexBuffer = managerState->textIndexBuffer = 0;
    }
}

uint32_t FullscreenFilterBase::getQuadBuffer()
{
    if (!quadBufferCreated) {
        quadBufferCreated = true;
        static const float kTriangle[9] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
        IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
        quadBuffer = device ? device->createVertexBuffer(sizeof(kTriangle), kTriangle, false) : 0;
        if (quadBuffer == 0) {
            logError("(FilterGraph) Error: Failed to create vertex buffer object.\n");
            if (renderServices)
                renderServices->errorFlag = true;
        }
    }
    return quadBuffer;
}

uint32_t FullscreenFilterBase::getQuadDeclaration()
{
    if (!quadDeclarationCreated) {
        quadDeclarationCreated = true;
        IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
        if (device) {
            VertexElement element;
            element.name = "vertPos";
            element.type = VertexElementType::Float;
            element.count = 3;
            element.offset = 0;
            quadDeclaration = device->createVertexDeclaration(1, &element);
        }
    }
    return quadDeclaration;
}

int FullscreenFilterBase::selectSamplingMode(uint32_t texture, uint32_t frameBuffer)
{
    return renderServices->textureMatchesTarget(texture, frameBuffer) ? 2 : 0;
}

void FullscreenFilterBase::beginFullscreenPass(bool opaque, bool depthWrite)
{
    IRenderer* renderer = renderServices->getRenderer();
    renderer->setColorMask(true, true, true, true);
    if (opaque)
        renderer->setBlendMode(BlendModes::Replace);
    else
        renderer->setBlendMode(BlendModes::AlphaBlend);
    renderer->setDepthFuncAndWrite(CompareFunc::Disabled, depthWrite);
    renderer->setCullMode(CullMode::None);
    renderer->setStencil(CompareFunc::Disabled, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFFFFFFFFu,
                         0xFFFFFFFFu, 0);
}

ColorPassThroughFilter::~ColorPassThroughFilter()
{
    if (programCreated && program != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(program));
}

const char* ColorPassThroughFilter::vertexSource()
{
    return "attribute vec4 vertPos;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    vTexCoord = vertPos.xy;\n"
           "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
           "    vTexCoord.y = 1.0 - vTexCoord.y;\n"
           "#endif\n"
           "    gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
           "}\n";
}

const char* ColorPassThroughFilter::fragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D colTex;\n"
           "varying vec2 vTexCoord;\n"
           "void main()\n"
           "{\n"
           "    gl_FragColor = texture2D(colTex, vTexCoord);\n"
           "}\n";
}

void ColorPassThroughFilter::prepare()
{
    if (programCreated)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    programCreated = true;
    program = renderServices->createShader(vertexSource(), fragmentSource());
    device->useShader(static_cast<int32_t>(program), 255);
    renderServices->setShaderSampler(program, "colTex", 0);
}

void ColorPassThroughFilter::render()
{
    if (!writesToNewTarget() || inputColorTextures.empty() || inputColorTextures.front() == 0)
        return;
    IDevice* device = renderServices->getDevice();
    if (!device || !renderServices->getRenderer())
        return;
    beginFullscreenPass(true, false);
    const uint32_t input = inputColorTextures.front();
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(program), 255);
    device->setTexture(0, input, selectSamplingMode(input, outputFrameBuffer));
    renderServices->getRenderer()->setColorWrite(true);
    reportToDebugger({input}, "ColorPassThroughFilter", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void ColorPassThroughFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    if (!withHelpText)
        return;
    out.helpText = "Copies all color pixels from previous to next target (only done if next target is not previous "
                   "target, and input color texture is present).";
    out.roles = {"FullscreenFX"};
}

} // namespace FilterGraph
} // namespace Tarv
