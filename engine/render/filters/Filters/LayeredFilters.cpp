#include "Filters/LayeredFilters.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// Cb, Db: the transparent layers; Co, Do: the others. The others stay solid
// where they are in front (or the transparent layers have nothing there) and
// show through the transparent layers where they lie behind them.
const char* const kLayeredBlendSteps = "  if (dO <= dB) {\n"
                                       "    r = mix(cb, co, co.a);\n"
                                       "    r.a = co.a;\n"
                                       "  } else if (dO < 1.0) {\n"
                                       "    r.rgb = mix(co.rgb, cb.rgb, blendValue * co.a);\n"
                                       "  }\n";

std::string layeredDrawFragment()
{
    return std::string("uniform sampler2D baseColor;\n"
                       "uniform sampler2D baseDepth;\n"
                       "uniform sampler2D layerColor0;\n"
                       "uniform sampler2D layerDepth0;\n"
                       "uniform float blendValue;\n"
                       "varying vec2 vTexCoord;\n") +
           kReadDepth +
           "void main() {\n"
           "  vec4 cb = texture2D(baseColor, vTexCoord);\n"
           "  float dB = readDepth(baseDepth, vTexCoord);\n"
           "  vec4 co = texture2D(layerColor0, vTexCoord);\n"
           "  float dO = readDepth(layerDepth0, vTexCoord);\n"
           "  vec4 r = cb;\n" +
           kLayeredBlendSteps +
           "  gl_FragColor = r;\n"
           "}\n";
}

// Blend mode bits: 1 no comparison (cross-fade), 2 vertical split, 4 mark
// differences on the left (everywhere in the cross-fade), 8 mark them on the
// right part of a split.
std::string layeredCompareFragment()
{
    return std::string("uniform sampler2D baseColor;\n"
                       "uniform sampler2D baseDepth;\n"
                       "uniform sampler2D layerColor0;\n"
                       "uniform sampler2D layerDepth0;\n"
                       "uniform sampler2D layerColor1;\n"
                       "uniform sampler2D layerDepth1;\n"
                       "uniform float blendValue;\n"
                       "uniform float hiddenFeatureAlpha;\n"
                       "uniform int blendMode;\n"
                       "uniform vec4 splitColor;\n"
                       "uniform vec4 screenPixelSize;\n"
                       "varying vec2 vTexCoord;\n") +
           kReadDepth +
           "bool modeBit(float b) { return mod(floor(float(blendMode) / b), 2.0) > 0.5; }\n"
           "void main() {\n"
           "  vec4 cb = texture2D(baseColor, vTexCoord);\n"
           "  float dB = readDepth(baseDepth, vTexCoord);\n"
           "  vec4 co = texture2D(layerColor0, vTexCoord);\n"
           "  float dO = readDepth(layerDepth0, vTexCoord);\n"
           "  vec4 cf = texture2D(layerColor1, vTexCoord);\n"
           "  float dF = readDepth(layerDepth1, vTexCoord);\n"
           "  float depthVsFeatures = min(dB, dO);\n"
           "  vec4 r = cb;\n"
           "  if (blendMode == 0) {\n" +
           kLayeredBlendSteps +
           "  } else {\n"
           "    bool split = modeBit(2.0);\n"
           "    float strength = split ? 1.0 : 1.0 - abs(2.0 * blendValue - 1.0);\n"
           "    if (dB == 1.0) dO = 1.0;\n"
           "    else if (dO == 1.0) dB = 1.0;\n"
           "    float delta = clamp(abs(dB - dO) * 100.0, 0.0, 1.0);\n"
           "    float redLeft = modeBit(4.0) ? delta * strength : 0.0;\n"
           "    float redRight = (modeBit(8.0) && split) ? delta * strength : 0.0;\n"
           "    if (!split) {\n"
           "      r.rgb = mix(cb.rgb, co.rgb, blendValue);\n"
           "      float m = max(redRight * strength, redLeft * strength);\n"
           "      r.r += m;\n"
           "      r.gb *= 1.0 - m;\n"
           "      r.rgb = clamp(r.rgb, 0.0, 1.0);\n"
           "    } else {\n"
           "      float at = 1.0 - blendValue;\n"
           "      if (abs(vTexCoord.x - at) < screenPixelSize.x * 5.0) {\n"
           "        gl_FragColor = splitColor;\n"
           "        return;\n"
           "      }\n"
           "      if (vTexCoord.x > at) {\n"
           "        r.rgb = co.rgb;\n"
           "        r.r += redRight * strength;\n"
           "        r.gb *= 1.0 - redRight * strength;\n"
           "        depthVsFeatures = dO;\n"
           "      } else {\n"
           "        r.r += redLeft * strength;\n"
           "        r.gb *= 1.0 - redLeft * strength;\n"
           "        depthVsFeatures = dB;\n"
           "      }\n"
           "    }\n"
           "  }\n"
           // Where the feature layers have nothing, their target holds only
           // the clear colour, which must not tint the comparison.
           "  if (dF >= 1.0) gl_FragColor = r;\n"
           "  else if (dF < depthVsFeatures) gl_FragColor = mix(r, cf, cf.a);\n"
           "  else gl_FragColor = mix(r, cf, min(cf.a, hiddenFeatureAlpha));\n"
           "}\n";
}

TextureFormat layeredTargetFormat(IDevice& device, uint32_t texture, TextureFormat fallback)
{
    if (!texture)
        return fallback;
    const TextureFormat f = device.getTextureFormat(texture);
    return f == TextureFormat::Invalid ? fallback : f;
}

} // namespace

std::shared_ptr<IFullscreenFilter> LayeredDrawFilter::create(IPrepFilter* prep)
{
    return std::make_shared<LayeredDrawFilter>(prep);
}

std::shared_ptr<IFullscreenFilter> LayeredCompareFilter::create(IPrepFilter* prep)
{
    return std::make_shared<LayeredCompareFilter>(prep);
}

LayeredFilterBase::LayeredFilterBase(IPrepFilter* prep, bool compareGroups) : PostFilter(prep), compare(compareGroups)
{
    depthTextures = device && (device->getCaps() & DeviceCaps::DepthTextures) != 0;
    if (device && device->hasWorkaround(2)) {
        intelWorkaround = true;
        std::printf(compare ? "LayeredCompare: Using Intel driver framebuffer workaround.\n"
                            : "LayeredDraw: Using Intel driver framebuffer workaround.\n");
    }
}

LayeredFilterBase::~LayeredFilterBase()
{
    if (compiled)
        destroyProgram(program);
    destroyTargets(colorTargets);
    destroyTargets(depthTargets);
}

void LayeredFilterBase::destroyTargets(std::vector<Target>& targets)
{
    if (device)
        for (Target& t : targets) {
            if (t.colorTexture)
                device->destroyTexture(t.colorTexture);
            if (t.depthTexture)
                device->destroyTexture(t.depthTexture);
            if (t.frameBuffer)
                device->destroyFrameBuffer(t.frameBuffer);
        }
    targets.clear();
}

std::vector<RenderList> LayeredFilterBase::splitGroups(const RenderList& source, const std::set<int32_t>& transparent,
                                                       const std::set<int32_t>& features, bool withFeatures)
{
    std::vector<RenderList> groups(withFeatures ? 3 : 2);
    for (const RenderEntry& e : source) {
        if (transparent.count(e.value))
            groups[0].push(e);
        else if (withFeatures && features.count(e.value))
            groups[2].push(e);
        else
            groups[1].push(e);
    }
    return groups;
}

void LayeredFilterBase::update(const Foundation::Camera& c, const RenderOptions& o, const RenderList& l,
                               const ClearInfo& clearInfo)
{
    camera = c;
    const int32_t w = context ? context->getRenderWidth() : 0, h = context ? context->getRenderHeight() : 0;
    const int32_t x = static_cast<int32_t>(c.viewportX), y = static_cast<int32_t>(c.viewportY);
    if (x != viewportX || y != viewportY || w != renderWidth || h != renderHeight) {
        destroyTargets(colorTargets);
        if (!compare)
            destroyTargets(depthTargets);
        viewportX = x;
        viewportY = y;
        renderWidth = w;
        renderHeight = h;
    }
    const bool layers = !o.transparentLayers.empty();
    if (compare)
        enabled = o.comparisonFilter && layers;
    else
        enabled = layers && o.transparentLayerAlpha >= 0.0f && o.transparentLayerAlpha < 1.0f && !o.comparisonFilter;
    // Only an enabled filter draws the list: a disabled one (most frames)
    // keeps no copy of it.
    if (enabled)
        list = l;
    else
        list.clear();
    blendValue = o.transparentLayerAlpha;
    hiddenFeatureAlpha = o.transparentLayerHiddenFeatureAlpha;
    blendMode = o.transparentLayerBlendMode;
    splitColor = o.transparentLayerSplitColor;
    transparentLayers = o.transparentLayers;
    featureLayers = o.transparentLayerFeatureLayers;
    clear = clearInfo;
    if (enabled && !compiled && device) {
        compileProgram();
        compiled = true;
    }
    options = o;
}

void LayeredFilterBase::compileProgram()
{
    const std::string fragment = compare ? layeredCompareFragment() : layeredDrawFragment();
    program = compile(kPostVertex, fragment.c_str(), nullptr);
    if (!program)
        return;
    sampler(program, "baseColor", 0);
    sampler(program, "baseDepth", 1);
    const int groups = compare ? 2 : 1;
    for (int k = 0; k < groups; ++k) {
        sampler(program, ("layerColor" + std::to_string(k)).c_str(), 2 + 2 * k);
        sampler(program, ("layerDepth" + std::to_string(k)).c_str(), 3 + 2 * k);
    }
}

LayeredFilterBase::Target LayeredFilterBase::makeColorTarget()
{
    Target t;
    const int32_t w = std::max(1, renderWidth), h = std::max(1, renderHeight);
    t.colorTexture = device->createTexture(TextureTarget::Texture2D, w, h, colorFormat, 0, 0);
    if (depthTextures) {
        t.depthTexture = device->createTexture(TextureTarget::Texture2D, w, h, depthFormat, 0, 0);
        t.frameBuffer = device->createFrameBuffer(t.colorTexture, t.depthTexture, 0);
    } else {
        t.frameBuffer = device->createFrameBuffer(t.colorTexture, 0, FrameBufferFlags::DepthStencilRenderbuffer);
    }
    return t;
}

LayeredFilterBase::Target LayeredFilterBase::makeDepthTarget()
{
    // Created small; resized to the render size before every use.
    Target t;
    if (intelWorkaround || !depthTextures)
        t.colorTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, 0, 0);
    if (depthTextures) {
        t.depthTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::DepthStencil, 0, 0);
        t.frameBuffer = device->createFrameBuffer(t.colorTexture, t.depthTexture, 0);
    } else {
        t.frameBuffer = device->createFrameBuffer(t.colorTexture, 0, FrameBufferFlags::DepthStencilRenderbuffer);
    }
    return t;
}

uint32_t LayeredFilterBase::depthOf(const Target& t) const
{
    return depthTextures ? t.depthTexture : t.colorTexture;
}

void LayeredFilterBase::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!enabled || !context || !device || !r)
        return;
    // Targets follow the format of what the pass draws into.
    const uint32_t targetColor = target ? device->getFrameBufferColorTexture(target) : 0;
    const uint32_t targetDepth = target ? device->getFrameBufferDepthTexture(target) : 0;
    const TextureFormat cf = layeredTargetFormat(*device, targetColor, TextureFormat::RGBA8);
    const TextureFormat df = layeredTargetFormat(*device, targetDepth, TextureFormat::DepthStencil);
    if (cf != colorFormat || df != depthFormat) {
        destroyTargets(colorTargets);
        if (!compare)
            destroyTargets(depthTargets);
        colorFormat = cf;
        depthFormat = df;
    }
    int32_t vx, vy, vw, vh;
    if (target == 0 || target == context->mainFrameBuffer) {
        vx = viewportX;
        vy = viewportY;
        vw = renderWidth;
        vh = renderHeight;
    } else {
        vx = vy = 0;
        targetSize(target, vw, vh);
    }
    device->setViewport(vx, vy, vw, vh);
    if (!compare)
        device->setScissor(vx, vy, vw, vh);
    // The pass writes the whole image.
    if (flags)
        *flags &= ~1u;
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));

    const std::vector<RenderList> groups = splitGroups(list, transparentLayers, featureLayers, compare);
    const size_t count = groups.size();
    while (colorTargets.size() < count)
        colorTargets.push_back(makeColorTarget());
    while (depthTargets.size() < count)
        depthTargets.push_back(makeDepthTarget());
    const int32_t w = std::max(1, renderWidth), h = std::max(1, renderHeight);

    // Depth of every group.
    if (!depthTextures)
        device->setShaderVariant(1);
    const float packedFar[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < count; ++i) {
        device->resizeFrameBuffer(depthTargets[i].frameBuffer, w, h, false);
        bindTarget(depthTargets[i].frameBuffer);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        r->setStencilWriteMask(255);
        r->setBlendMode(BlendModes::Replace);
        r->setState(RenderSwitch::StencilTest, false);
        r->setState(RenderSwitch::DepthTest, true);
        r->setCullMode(CullMode::None);
        if (depthTextures) {
            r->setColorMask(false, false, false, false);
            device->clear(ClearFlags::Depth | ClearFlags::Stencil, packedFar, 1.0f, 0, 0, 0, 0, 0);
        } else {
            r->setColorMask(true, true, true, true);
            device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, packedFar, 1.0f, 0, 0, 0, 0,
                          0);
        }
        context->renderRenderList(camera, groups[i], RenderReason::DEPTHPASS);
    }
    device->setShaderVariant(0);

    // Colour of every group, over the colour input when the clear keeps it.
    PrepFilterBase* p = prepBase();
    // A comparison at blend value 0 shows nothing of the other layers' colour,
    // so their colour pass is skipped; the plain blend (mode 0) reads it
    // whatever the blend value.
    const bool skipOthers = compare && blendMode != 0 && (blendValue == 0.0f || std::isnan(blendValue));
    for (size_t i = 0; i < count; ++i) {
        if (skipOthers && i == 1)
            continue;
        device->resizeFrameBuffer(colorTargets[i].frameBuffer, w, h, false);
        if (compare)
            device->setFrameBuffer(colorTargets[i].frameBuffer);
        else
            context->setFrameBuffer(colorTargets[i].frameBuffer);
        device->setViewport(0, 0, w, h);
        device->setScissor(0, 0, w, h);
        r->setColorMask(true, true, true, true);
        if (colorTexture && p) {
            r->setBlendMode(BlendModes::Replace);
            p->drawTexturedQuad(colorTexture);
        }
        if (clear.flags & 2)
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        if (clear.flags & 4)
            r->setStencilWriteMask(0xFFFFFFFFu);
        const int32_t cflags = clear.flags;
        r->setColorMask((cflags & (1 | 8)) != 0, (cflags & (1 | 16)) != 0, (cflags & (1 | 32)) != 0,
                        (cflags & (1 | 64)) != 0);
        uint32_t deviceFlags = static_cast<uint32_t>(cflags & 7);
        if (cflags & (8 | 16 | 32 | 64))
            deviceFlags |= ClearFlags::Color;
        device->clear(deviceFlags, clear.color, clear.depth, 0, 0, 0, w, h);
        r->setColorMask(true, true, true, true);
        r->setState(RenderSwitch::DepthTest, true);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        context->renderRenderList(camera, groups[i], RenderReason::NORMAL);
    }
    r->setState(RenderSwitch::Wireframe, false);

    // Combine.
    if (compare)
        device->setFrameBuffer(target);
    else
        context->setFrameBuffer(target);
    device->setViewport(vx, vy, vw, vh);
    device->setScissor(vx, vy, vw, vh);
    fullscreenState();
    bindQuad();
    r->setBlendMode(BlendModes::Replace);
    r->setColorMask(true, true, true, true);
    if (!program)
        return;
    useProgram(program);
    device->setTexture(0, colorTargets[0].colorTexture, 2);
    device->setTexture(1, depthOf(depthTargets[0]), 2);
    for (size_t k = 0; k + 1 < count; ++k) {
        device->setTexture(static_cast<int>(2 + 2 * k), colorTargets[k + 1].colorTexture, 2);
        device->setTexture(static_cast<int>(3 + 2 * k), depthOf(depthTargets[k + 1]), 2);
    }
    scalar(uniform(program, "blendValue"), blendValue);
    if (compare) {
        scalar(uniform(program, "hiddenFeatureAlpha"), hiddenFeatureAlpha);
        integer(uniform(program, "blendMode"), blendMode);
        vec4(uniform(program, "splitColor"), splitColor[0], splitColor[1], splitColor[2], splitColor[3]);
        vec4(uniform(program, "screenPixelSize"), 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), 0.0f,
             1.0f);
    }
    draw();
}

} // namespace OGL20
} // namespace Render
