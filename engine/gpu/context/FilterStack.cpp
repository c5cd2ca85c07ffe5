#include "context/IContext.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

namespace Render {

using namespace Tarv::RenderCore;

namespace {

// Copies a depth texture into the bound depth buffer through a full-screen
// triangle; the legacy pair for desktop drivers, the ES 3.00 pair otherwise.
const char* kMainDepthVertex = "attribute vec3 vertPos;\n"
                               "varying vec2 texCoord;\n"
                               "void main() {\n"
                               "  texCoord = vertPos.xy;\n"
                               "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                               "  texCoord.y = 1.0 - texCoord.y;\n"
                               "#endif\n"
                               "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                               "}\n";
const char* kMainDepthFragment = "uniform sampler2D mainDepth;\n"
                                 "varying vec2 texCoord;\n"
                                 "float readDepthValue(vec4 s) {\n"
                                 "#ifdef SUPPORT_DEPTH_TEXTURE\n"
                                 "  return s.r;\n"
                                 "#else\n"
                                 "  return dot(s, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));\n"
                                 "#endif\n"
                                 "}\n"
                                 "void main() {\n"
                                 "  gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                 "#if defined(GL_ES) && defined(GL_EXT_frag_depth)\n"
                                 "  gl_FragDepthEXT = readDepthValue(texture2D(mainDepth, texCoord));\n"
                                 "#else\n"
                                 "  gl_FragDepth = readDepthValue(texture2D(mainDepth, texCoord));\n"
                                 "#endif\n"
                                 "}\n";
const char* kMainDepthVertexEs3 = "#version 300 es\n"
                                  "in vec3 vertPos;\n"
                                  "out vec2 texCoord;\n"
                                  "void main() {\n"
                                  "  texCoord = vertPos.xy;\n"
                                  "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                  "}\n";
const char* kMainDepthFragmentEs3 = "#version 300 es\n"
                                    "#define SUPPORT_DEPTH_TEXTURE 1\n"
                                    "#define GLES_COMPILE 1\n"
                                    "precision highp float;\n"
                                    "uniform sampler2D mainDepth;\n"
                                    "in vec2 texCoord;\n"
                                    "out vec4 fragColor;\n"
                                    "float readDepthValue(vec4 s) { return s.r; }\n"
                                    "void main() {\n"
                                    "  fragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                    "  gl_FragDepth = readDepthValue(texture(mainDepth, texCoord));\n"
                                    "}\n";

} // namespace

int32_t IContext::variantIndex() const
{
    return (device->getDeviceFlags() & DeviceFlags::Targets16Bit) ? 1 : 0;
}

uint32_t IContext::getIntermediateTarget(int32_t pair, int32_t variant)
{
    if (pair < 0 || pair > 3 || variant < 0 || variant > 1)
        return 0;
    uint32_t& fb = intermediateFrameBuffers[pair * 2 + variant];
    if (fb)
        return fb;
    const uint32_t prepDepth = prepFilter ? prepFilter->depthTexture : 0;
    int32_t w = getWidth(), h = getHeight();
    if (prepDepth) {
        w = device->getTextureWidth(prepDepth);
        h = device->getTextureHeight(prepDepth);
    }
    uint32_t& color = intermediateColorTextures[(pair % 2) * 2 + variant];
    if (!color)
        color = device->createTexture(TextureTarget::Texture2D, w, h,
                                      variant == 1 ? TextureFormat::RGBA16 : TextureFormat::RGBA8,
                                      TextureFlags::Linear, 0);
    if (pair < 2)
        fb = device->createFrameBuffer(color, prepDepth,
                                       prepDepth ? 0u : static_cast<uint32_t>(FrameBufferFlags::DepthStencilRenderbuffer));
    else
        fb = device->createFrameBuffer(color, 0, 0);
    if (fb)
        device->resizeFrameBuffer(fb, getWidth(), getHeight(), true);
    return fb;
}

uint32_t IContext::getSpareTarget()
{
    return sparePair == -1 ? 0 : getIntermediateTarget(sparePair, variantIndex());
}

uint32_t IContext::getAlternateTarget()
{
    return alternatePairBase == -1 ? 0 : getIntermediateTarget(3 - alternatePairBase, variantIndex());
}

struct IContext::FilterStackWalk {
    uint32_t passFlags = 0;
    uint32_t sourceColor = 0, sourceDepth = 0;
    int32_t pingPong = 0;
    bool first = true;
    bool depthNeeded = false;
    int32_t variant = 0;
    uint32_t prepOwnDepth = 0;
};

void IContext::renderFilterStack(const Foundation::Camera& camera, const RenderList& list)
{
    const int32_t later = collectFilterInputKinds(camera, list);
    FilterStackWalk walk;
    walk.depthNeeded = prepareStackDepth(camera, list, later);

    currentTarget = 0;
    boundFrameBuffer = 0;
    mainDepthPrepared = false;
    alternatePairBase = -1;
    sparePair = -1;
    walk.variant = variantIndex();
    walk.prepOwnDepth = prepFilter ? prepFilter->depthTexture : 0;

    for (size_t ii = filters.size(); ii-- > 0;) {
        const int32_t i = static_cast<int32_t>(ii);
        IFullscreenFilter& filter = *filters[ii];
        if (!filter.isEnabled())
            continue;
        const int32_t k = filterInputKinds[ii + 1];
        if (targetRebound && (k & FilterInputKind::Color))
            walk.pingPong ^= 1;
        const uint32_t target = switchFilterTarget(walk, i, chooseFilterTarget(walk, i, k));
        renderStackFilter(walk, camera, list, filter, target);
    }
    for (auto& f : filters)
        f->afterStack();
}

// Brings the filters up to date and records what each enabled one reads;
// returns what the stack as a whole reads.
int32_t IContext::collectFilterInputKinds(const Foundation::Camera& camera, const RenderList& list)
{
    pixelCoverageCullingSize = renderOptions.pixelCoverageCullingSize;
    forcedDepthRequest = false;
    if (!defaultStateApplied) {
        applyRenderState(renderState, true);
        defaultStateApplied = true;
    }
    mainDepthFrameBuffer = 0;
    for (auto& f : filters)
        f->update(camera, renderOptions, list, clearRequest);
    filterInputKinds.assign(filters.size() + 1, 0);
    for (uint32_t fb : intermediateFrameBuffers)
        if (fb)
            device->resizeFrameBuffer(fb, getWidth(), getHeight(), true);
    filterInputKinds[0] = mainFrameBuffer ? FilterInputKind::MainFrameBuffer : 0;
    int32_t later = 0;
    for (size_t i = filters.size(); i-- > 0;) {
        const int32_t kind = filters[i]->getInputKind(later);
        if (filters[i]->isEnabled()) {
            filterInputKinds[i + 1] = kind;
            later |= kind;
        } else {
            filterInputKinds[i + 1] = 0;
        }
    }
    return later;
}

// The depth the prepass draws before the stack; true while the stack still
// needs one drawn after the pass that asks for it.
bool IContext::prepareStackDepth(const Foundation::Camera& camera, const RenderList& list, int32_t later)
{
    bool depthNeeded = (later & FilterInputKind::Depth) != 0;
    if (prepFilter) {
        if (depthNeeded && prepFilter->usesPackedDepth()) {
            prepFilter->renderDepth(camera, list);
            depthNeeded = false;
        }
        // The flag without an option that follows render-scene-depth.
        if (renderOptions.reservedFlag28)
            prepFilter->renderDepth(camera, list);
        prepDepthTexture = prepFilter->depthTexture ? prepFilter->depthTexture : prepFilter->getDepthInfo().depthTexture;
    } else {
        prepDepthTexture = 0;
    }
    return depthNeeded;
}

// Where filter i draws: the main frame buffer for its consumer, or an
// intermediate target of the ping-pong pairs.
uint32_t IContext::chooseFilterTarget(FilterStackWalk& walk, int32_t i, int32_t k)
{
    int32_t consumer = 0;
    for (int32_t e = i; e >= 0; --e)
        if (filterInputKinds[e] & ~FilterInputKind::Scene) {
            consumer = filterInputKinds[e];
            break;
        }

    uint32_t target = 0;
    auto chooseIntermediate = [&]() {
        const int32_t offset = (i == MainDraw || (k & FilterInputKind::Scene)) ? 0 : 2;
        const int32_t pair = walk.pingPong + offset;
        target = getIntermediateTarget(pair, walk.variant);
        alternatePairBase = 1 - walk.pingPong;
        sparePair = 3 - walk.pingPong;
        if (pair < 2)
            mainDepthFrameBuffer = target;
    };
    bool intermediate = false;
    if (consumer == FilterInputKind::MainFrameBuffer) {
        target = mainFrameBuffer;
        if (!mainDepthFrameBuffer && device->getFrameBufferDepthTexture(mainFrameBuffer))
            mainDepthFrameBuffer = mainFrameBuffer;
    } else if (consumer != 0) {
        intermediate = true;
    } else {
        intermediate = currentTarget != 0 && (k & FilterInputKind::Scene);
    }
    if (intermediate) {
        chooseIntermediate();
        // A target that shares its colour texture with the current one
        // would read and write the same texture: flip once.
        if (currentTarget != 0 && currentTarget != target) {
            const uint32_t currentColor = device->getFrameBufferColorTexture(currentTarget);
            if (currentColor && currentColor == device->getFrameBufferColorTexture(target)) {
                walk.pingPong ^= 1;
                chooseIntermediate();
            }
        }
    }
    return target;
}

// Makes target the current one: the previous target becomes the source,
// and a newly bound target is cleared unless the pass draws it whole.
uint32_t IContext::switchFilterTarget(FilterStackWalk& walk, int32_t i, uint32_t target)
{
    if (target != currentTarget) {
        walk.sourceColor = currentTarget ? device->getFrameBufferColorTexture(currentTarget) : 0;
        walk.sourceDepth = currentTarget ? device->getFrameBufferDepthTexture(currentTarget) : 0;
        const uint32_t targetColor = target ? device->getFrameBufferColorTexture(target) : 0;
        if (walk.sourceColor != targetColor)
            walk.passFlags |= 1;
    }
    currentTarget = target;
    if (forcedDepthRequest && target != 0) {
        walk.passFlags |= 2;
        forcedDepthPass = true;
        forcedDepthRequest = false;
    } else {
        forcedDepthPass = false;
    }
    if (walk.sourceDepth == 0 || walk.sourceDepth == walk.prepOwnDepth)
        walk.sourceDepth = prepDepthTexture;

    if (target != 0) {
        const uint32_t targetDepth = device->getFrameBufferDepthTexture(target);
        if (walk.sourceDepth == targetDepth)
            walk.sourceDepth = 0;
        if ((walk.passFlags & 1) && i != Clear && !walk.first) {
            device->setFrameBuffer(target, 5, 5);
            renderer->setColorWrite(true);
            renderer->setDepthFuncAndWrite(CompareFunc::Disabled, true);
            const float transparent[4] = {0, 0, 0, 0};
            device->clear(targetDepth ? (ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil)
                                      : ClearFlags::Color,
                          transparent, 1.0f, 0, 0, 0, 0, 0);
            renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        }
    }
    return target;
}

// The filter's pass, and the depth drawn after it where it asked for one.
void IContext::renderStackFilter(FilterStackWalk& walk, const Foundation::Camera& camera, const RenderList& list,
                                 IFullscreenFilter& filter, uint32_t target)
{
    targetRebound = false;
    boundFrameBuffer = target;
    MainDepthRecord depth;
    depth.depthTexture = walk.sourceDepth;
    depth.projection = prepFilter ? prepFilter->getDepthInfo().projection : depthPrepassProjection;
    filter.render(walk.sourceColor, &depth, target, &walk.passFlags);
    walk.sourceDepth = depth.depthTexture;

    if (walk.depthNeeded && prepFilter && device->takePendingFlag()) {
        prepFilter->renderDepth(camera, list);
        prepDepthTexture = prepFilter->getDepthInfo().depthTexture;
        walk.depthNeeded = false;
    }
    walk.first = false;
}

void IContext::prepareMainDepth(uint32_t t, const Foundation::Camera& camera, const RenderList& list)
{
    uint32_t s = mainDepthFrameBuffer;
    if (!s && prepFilter)
        s = prepFilter->getDepthFrameBuffer();
    if (t == 0 && mainDepthPrepared)
        return;
    if (s == 0)
        return;
    if (t == 0)
        mainDepthPrepared = true;
    if (prepFilter)
        prepFilter->bindTarget(t);
    else
        setFrameBuffer(t);

    const int32_t tw = t ? device->getFrameBufferWidth(t) : getWidth();
    const int32_t th = t ? device->getFrameBufferHeight(t) : getHeight();
    const bool sameSize = tw == device->getFrameBufferWidth(s) && th == device->getFrameBufferHeight(s);
    const uint64_t caps = device->getCaps();
    const uint64_t blitBit = t ? DeviceCaps::FeatureLevel3A : DeviceCaps::FeatureLevel3B;
    if (sameSize && (caps & blitBit)) {
        device->blitFBODepth(s, t);
        // The blit leaves the draw binding on t but the read binding on s.
        device->setFrameBuffer(t, 5, 5);
        return;
    }
    if (sameSize && (caps & DeviceCaps::FragmentDepth) && prepFilter) {
        if (!mainDepthProgram) {
            const bool es3 = (caps & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) != 0;
            mainDepthProgram =
                es3 ? device->createShaderGroupFromSource(kMainDepthVertexEs3, 0, kMainDepthFragmentEs3, 0,
                                                          ShaderSourceKind::GLSL_VERBATIM, nullptr)
                    : device->createShaderGroupFromSource(kMainDepthVertex, 0, kMainDepthFragment, 0,
                                                          ShaderSourceKind::Legacy, nullptr);
            mainDepthProgramIsEs3 = es3;
            if (!mainDepthProgram)
                return;
            const int32_t sampler = device->getSamplerLocation(mainDepthProgram, "mainDepth");
            device->useShader(mainDepthProgram, 255);
            device->setSampler(sampler, 0);
        }
        prepFilter->setFullscreenPassState();
        device->useShader(mainDepthProgram, 255);
        device->setTexture(0, device->getFrameBufferDepthTexture(s), 2);
        device->setVertexStream(0, prepFilter->quadBuffer, 0, 12);
        device->setVertexDeclaration(prepFilter->quadLayout);
        renderer->setDepthFuncAndWrite(CompareFunc::Always, true);
        renderer->setColorWrite(false);
        device->drawArrays(PrimitiveType::Triangles, 0, 3);
        renderer->setColorWrite(true);
        return;
    }
    renderer->setState(RenderSwitch::Blend, false);
    renderer->setState(RenderSwitch::ScissorTest, false);
    renderer->setState(RenderSwitch::StencilTest, false);
    renderer->setState(RenderSwitch::DepthWrite, true);
    const CameraFacts facts = readCamera(camera);
    device->clear(ClearFlags::Depth, nullptr, 1.0f, 0, static_cast<int32_t>(facts.viewport[0]),
                  static_cast<int32_t>(facts.viewport[1]), static_cast<int32_t>(facts.viewport[2]),
                  static_cast<int32_t>(facts.viewport[3]));
    renderer->setState(RenderSwitch::DepthTest, true);
    renderer->setColorWriteSwitch(false);
    renderer->setColorWrite(false);
    renderShaderPass(camera, list, RenderReason::DEPTHPASS);
    renderer->setColorWriteSwitch(true);
    renderer->setColorWrite(true);
}

} // namespace Render
