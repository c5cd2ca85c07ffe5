#include "Filters/TransparencyFilter.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

std::string peelCompositeFragment()
{
    std::string text = "uniform sampler2D opaque;\n";
    for (int k = 1; k <= TransparencyFilter::kMaxLayers; ++k)
        text += "uniform sampler2D peel" + std::to_string(k) + ";\n";
    text += "uniform float numPasses;\n"
            "varying vec2 vTexCoord;\n"
            "void main() {\n"
            "  vec3 colour = texture2D(opaque, vTexCoord).rgb;\n"
            "  vec4 c;\n";
    // The farthest layer first, the nearest (peel 1) last.
    for (int k = TransparencyFilter::kMaxLayers; k >= 1; --k)
        text += "  if (numPasses >= " + std::to_string(k) + ".0) { c = texture2D(peel" + std::to_string(k) +
                ", vTexCoord); colour = mix(colour, c.rgb, c.a); }\n";
    text += "  gl_FragColor = vec4(colour, 1.0);\n"
            "}\n";
    return text;
}

} // namespace

std::shared_ptr<IFullscreenFilter> TransparencyFilter::create(IPrepFilter* prep)
{
    return std::make_shared<TransparencyFilter>(prep);
}

TransparencyFilter::TransparencyFilter(IPrepFilter* prep) : PostFilter(prep)
{
    depthTextures = device && (device->getCaps() & DeviceCaps::DepthTextures) != 0;
}

TransparencyFilter::~TransparencyFilter()
{
    for (Layer& layer : layers)
        destroyLayer(layer);
    if (device) {
        if (lightingFrameBuffer)
            device->destroyFrameBuffer(lightingFrameBuffer);
        if (lightingColor)
            device->destroyTexture(lightingColor);
        if (lightingDepth)
            device->destroyTexture(lightingDepth);
    }
    if (compiled)
        destroyProgram(program);
}

void TransparencyFilter::destroyLayer(Layer& layer)
{
    if (!device)
        return;
    if (layer.colorOnly)
        device->destroyFrameBuffer(layer.colorOnly);
    if (layer.frameBuffer)
        device->destroyFrameBuffer(layer.frameBuffer);
    if (layer.colorTexture)
        device->destroyTexture(layer.colorTexture);
    if (layer.depthTexture)
        device->destroyTexture(layer.depthTexture);
    layer = Layer();
}

void TransparencyFilter::update(const Foundation::Camera& c, const RenderOptions& options, const RenderList& l,
                                const ClearInfo&)
{
    // More layers than the composite samples would be drawn for nothing.
    depthTextures = device && (device->getCaps() & DeviceCaps::DepthTextures) != 0;
    passes = std::min(std::max(0, options.numDepthPeelPasses), kMaxLayers);
    bias = options.depthPeelBias;
    peelLighting = options.shadowMapping && options.shadowMappingShadows;
    if (!isEnabled() || !context)
        return;
    width = std::max(1, context->getRenderWidth());
    height = std::max(1, context->getRenderHeight());
    if (!compiled) {
        compiled = true;
        const std::string fragment = peelCompositeFragment();
        program = compile(kPostVertex, fragment.c_str(), "depthPeelingFragmentShader -> %s", false, true);
        sampler(program, "opaque", 0);
        for (int k = 1; k <= kMaxLayers; ++k)
            sampler(program, ("peel" + std::to_string(k)).c_str(), k);
    }
    while (static_cast<int32_t>(layers.size()) > passes) {
        destroyLayer(layers.back());
        layers.pop_back();
    }
    while (static_cast<int32_t>(layers.size()) < passes) {
        Layer layer;
        layer.colorTexture = device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::RGBA8, 0, 0);
        layer.depthTexture =
            device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::DepthStencil, 0, 0);
        layer.frameBuffer = device->createFrameBuffer(layer.colorTexture, layer.depthTexture, 0);
        layer.colorOnly = device->createFrameBuffer(layer.colorTexture, 0, 0);
        layers.push_back(layer);
    }
    camera = c;
    list = l;
}

void TransparencyFilter::lightLayer(uint32_t previous, float offset, const MainDepthRecord* depth)
{
    IRenderer* r = renderer();
    if (!lightingFrameBuffer) {
        // A target of its own: the scene's depth and normals stay as the
        // opaque passes left them for the passes that follow.
        lightingColor = device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::RGBA8, 0, 0);
        lightingDepth = device->createTexture(TextureTarget::Texture2D, 256, 256, TextureFormat::DepthStencil, 0, 0);
        lightingFrameBuffer = device->createFrameBuffer(lightingColor, lightingDepth, 0);
        if (!lightingFrameBuffer)
            return;
    }
    device->resizeFrameBuffer(lightingFrameBuffer, width, height, false);
    const float none[4] = {0, 0, 0, 0};
    bindTarget(lightingFrameBuffer);
    r->setBlendMode(BlendModes::Replace);
    r->setState(RenderSwitch::DepthTest, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setColorMask(true, true, true, true);
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, none, 1.0f, 0, 0, 0, 0, 0);
    context->peelDepthTexture = previous;
    context->depthPeelBias = offset;
    device->setShaderVariant(2);
    device->hasWorkaround(0);
    context->renderRenderList(camera, list, RenderReason::TRANSPARENCYDEPTHNORMALPASS);
    device->setShaderVariant(0);
    // The light and shadow passes see this layer's surfaces and normals.
    MainDepthRecord record;
    record.depthTexture = lightingDepth;
    if (depth)
        record.projection = depth->projection;
    const uint32_t sceneNormals = context->sceneNormalTexture;
    context->sceneNormalTexture = lightingColor;
    const int32_t lightingPasses[2] = {FullscreenFilterType::Light, FullscreenFilterType::Shadow};
    for (int32_t type : lightingPasses)
        if (std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(type))
            filter->renderExtraPass(&record, camera, list);
    context->sceneNormalTexture = sceneNormals;
}

void TransparencyFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!isEnabled() || !context || !r || static_cast<int32_t>(layers.size()) < passes) {
        passThrough(colorTexture, target, flags);
        return;
    }
    for (Layer& layer : layers) {
        device->resizeFrameBuffer(layer.frameBuffer, width, height, false);
        device->resizeFrameBuffer(layer.colorOnly, width, height, false);
    }
    context->opaqueDepthTexture = depth ? depth->depthTexture : 0;
    uint32_t previous = 0;
    const float none[4] = {0, 0, 0, 0};
    MainDepthRecord layerDepth;
    if (depth)
        layerDepth.projection = depth->projection;
    std::shared_ptr<IFullscreenFilter> edges = context->getFullscreenFilter(EdgeDetection);
    // Layers that the light and shadow passes do not run over must not take
    // the frame's light accumulation and shadow mask: those belong to the
    // opaque surfaces behind them.
    const bool deferredLighting = context->deferredLighting, deferredShadows = context->deferredShadows;
    if (!peelLighting)
        context->deferredLighting = context->deferredShadows = false;
    for (int32_t i = 0; i < passes; ++i) {
        Layer& layer = layers[static_cast<size_t>(i)];
        if (peelLighting)
            lightLayer(previous, static_cast<float>(i) * bias, depth);
        bindTarget(layer.frameBuffer);
        fullscreenState();
        r->setBlendMode(BlendModes::Replace);
        r->setState(RenderSwitch::DepthTest, true);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        r->setColorMask(true, true, true, true);
        device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, none, 1.0f, 0, 0, 0, 0, 0);
        context->peelDepthTexture = previous;
        context->depthPeelBias = static_cast<float>(i) * bias;
        context->renderRenderList(camera, list, RenderReason::TRANSPARENCY);
        previous = layer.depthTexture;
        // Outlines onto the layer's colour, when edge detection draws any.
        if (edges) {
            bindTarget(layer.colorOnly);
            layerDepth.depthTexture = previous;
            edges->renderExtraPass(&layerDepth, camera, list);
        }
    }
    context->peelDepthTexture = 0;
    context->opaqueDepthTexture = 0;
    context->deferredLighting = deferredLighting;
    context->deferredShadows = deferredShadows;

    bindTarget(target);
    fullscreenState();
    bindQuad();
    takeCopyFlag(flags);
    r->setBlendMode(BlendModes::Replace);
    r->setColorMask(true, true, true, true);
    useProgram(program);
    scalar(uniform(program, "numPasses"), static_cast<float>(passes));
    device->setTexture(0, colorTexture, sameMark(colorTexture, target));
    for (int32_t k = 1; k <= passes; ++k) {
        const uint32_t t = layers[static_cast<size_t>(k - 1)].colorTexture;
        device->setTexture(k, t, sameMark(t, target));
    }
    draw();
}

} // namespace OGL20
} // namespace Render
