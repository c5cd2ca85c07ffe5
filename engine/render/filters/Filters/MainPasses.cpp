#include "Filters/MainPasses.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <cstdio>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

void setGeometryPrepassState(IRenderer& renderer)
{
    renderer.setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    renderer.setState(RenderSwitch::StencilTest, false);
    renderer.setState(RenderSwitch::CullFace, false);
    renderer.setState(RenderSwitch::Blend, false);
    renderer.setColorMask(true, true, true, true);
}

namespace {

// The full-screen vertex text every pass shares.
const char* kFullscreenVertex = "attribute vec2 vertPos;\n"
                                "varying vec2 vTexCoord;\n"
                                "void main() {\n"
                                "  vTexCoord = vertPos;\n"
                                "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                                "  vTexCoord.y = 1.0 - vTexCoord.y;\n"
                                "#endif\n"
                                "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                "}\n";
const char* kCopyFragment = "#define highp\n"
                            "uniform sampler2D colTex;\n"
                            "varying vec2 vTexCoord;\n"
                            "void main() { gl_FragColor = texture2D(colTex, vTexCoord); }\n";

} // namespace

// ------------------------------------------------------------------ base ---

FilterBase::FilterBase(IPrepFilter* p) : prep(p)
{
    context = IContext::current();
    device = context ? context->getDevice() : nullptr;
}

void FilterBase::targetRectangle(uint32_t target, int32_t& x, int32_t& y, int32_t& w, int32_t& h) const
{
    if (target == 0 || target == context->mainFrameBuffer) {
        x = compositeX;
        y = compositeY;
        w = context->getWidth();
        h = context->getHeight();
    } else {
        x = y = 0;
        w = device->getFrameBufferWidth(target);
        h = device->getFrameBufferHeight(target);
    }
}

// ----------------------------------------------------------------- clear ---

std::shared_ptr<IFullscreenFilter> ClearFilter::create(IPrepFilter* prep)
{
    return std::make_shared<ClearFilter>(prep);
}

bool ClearFilter::runsFor(const RenderOptions& o)
{
    return o.transparentLayers.empty() || !(o.transparentLayerAlpha >= 0.0f && o.transparentLayerAlpha < 1.0f);
}

void ClearFilter::update(const Foundation::Camera& c, const RenderOptions& o, const RenderList&,
                         const ClearInfo& info)
{
    camera = c;
    options = o;
    enabled = runsFor(o);
    const CameraFacts facts = readCamera(c);
    compositeX = static_cast<int32_t>(facts.viewport[0]);
    compositeY = static_cast<int32_t>(facts.viewport[1]);
    clear = info;
}

void ClearFilter::render(uint32_t, MainDepthRecord*, uint32_t target, uint32_t* stackFlags)
{
    if (!context || !device)
        return;
    IRenderer* renderer = context->getRenderer();
    context->setFrameBuffer(target);
    renderer->setColorMask(true, true, true, true);
    int32_t x, y, w, h;
    targetRectangle(target, x, y, w, h);
    device->setViewport(x, y, w, h);
    device->setScissor(x, y, w, h);
    int32_t flags = clear.flags;
    if (stackFlags) {
        if (*stackFlags & 2) {
            flags &= ~2;
            *stackFlags &= ~2u;
        }
        *stackFlags &= ~1u;
    }
    if (flags & 2)
        renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    if (flags & 4)
        renderer->setStencilWriteMask(0xFFFFFFFFu);
    renderer->setColorMask((flags & (1 | 8)) != 0, (flags & (1 | 16)) != 0, (flags & (1 | 32)) != 0,
                           (flags & (1 | 64)) != 0);
    uint32_t deviceFlags = static_cast<uint32_t>(flags & 7);
    if (flags & (8 | 16 | 32 | 64))
        deviceFlags |= ClearFlags::Color;
    device->clear(deviceFlags, clear.color, clear.depth, 0, x, y, w, h);
    renderer->setColorMask(true, true, true, true);
    const RenderOptions::ClipWindow& scissor = options.clipWindow;
    if (scissor.x != -1 && scissor.width > 0) {
        device->setScissor(scissor.x, scissor.y, scissor.width, scissor.height);
        renderer->setState(RenderSwitch::ScissorTest, true);
    }
}

// ------------------------------------------------------------- main draw ---

std::shared_ptr<IFullscreenFilter> MainDrawFilter::create(IPrepFilter* prep)
{
    return std::make_shared<MainDrawFilter>(prep);
}

void MainDrawFilter::update(const Foundation::Camera& c, const RenderOptions& o, const RenderList& l,
                            const ClearInfo& info)
{
    ClearFilter::update(c, o, l, info);
    // Most frames hand in the same entries again: copied only when they
    // differ from the copy's.
    if (list.entriesStamp() != l.entriesStamp()) {
        list = l;
    } else {
        list.passFlags = l.passFlags;
        list.renderableFlags = l.renderableFlags;
    }
}

void MainDrawFilter::clearForEye()
{
    const uint32_t flags = static_cast<uint32_t>(clear.flags & 7) |
                           ((clear.flags & (8 | 16 | 32 | 64)) ? ClearFlags::Color : 0u);
    device->clear(flags, clear.color, clear.depth, 0, 0, 0, 0, 0);
}

void MainDrawFilter::render(uint32_t, MainDepthRecord*, uint32_t target, uint32_t*)
{
    if (!context || !device)
        return;
    IRenderer* renderer = context->getRenderer();
    context->setFrameBuffer(target);
    // The scene leaves the target's alpha as the clear pass set it.
    renderer->setColorMask(true, true, true, false);
    renderer->setState(RenderSwitch::Wireframe, renderer->getDefaultState(RenderSwitch::Wireframe));
    if (!options.stereoscopic) {
        context->renderRenderList(camera, list, RenderReason::NORMAL);
    } else {
        device->setStereoEye(StereoEye::Left, options.quadBufferStereo);
        clearForEye();
        context->renderRenderList(camera, list, RenderReason::NORMAL);
        device->setStereoEye(StereoEye::Right, options.quadBufferStereo);
        clearForEye();
        context->renderRenderList(camera, list, RenderReason::NORMAL);
        device->resetStereo(options.quadBufferStereo);
    }
    renderer->setState(RenderSwitch::Wireframe, false);
    renderer->setColorMask(true, true, true, true);
}

// ------------------------------------------------------------------- end ---

std::shared_ptr<IFullscreenFilter> EndFilter::create(IPrepFilter* prep)
{
    return std::make_shared<EndFilter>(prep);
}

EndFilter::~EndFilter()
{
    if (compiled && program && device)
        device->destroyShader(program);
}

int32_t EndFilter::getInputKind(int32_t earlier)
{
    if ((earlier & (FilterInputKind::Color | FilterInputKind::Depth)) && context && context->mainFrameBuffer)
        return FilterInputKind::Color;
    return 0;
}

void EndFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                       const ClearInfo&)
{
    if (!compiled && device) {
        program = device->createShaderGroupFromSource(kFullscreenVertex, 0, kCopyFragment, 0,
                                                      ShaderSourceKind::Legacy, "EndFilter");
        if (program) {
            device->useShader(program, 255);
            device->setSampler(device->getSamplerLocation(program, "colTex"), 0);
        }
        compiled = true;
    }
    const CameraFacts facts = readCamera(camera);
    for (int i = 0; i < 4; ++i)
        viewport[i] = static_cast<int32_t>(facts.viewport[i]);
    compositeX = viewport[0];
    compositeY = viewport[1];
    compositeId = options.compositeId;
}

void EndFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    copied = false;
    if (!flags || !(*flags & 1u) || !context || !device)
        return;
    *flags &= ~1u;
    IRenderer* renderer = context->getRenderer();
    if (prep)
        prep->bindTarget(target);
    else
        context->setFrameBuffer(target);
    int32_t x, y, w, h;
    if (target == 0 || target == context->mainFrameBuffer) {
        x = viewport[0];
        y = viewport[1];
        w = viewport[2];
        h = viewport[3];
    } else {
        targetRectangle(target, x, y, w, h);
    }
    device->setViewport(x, y, w, h);
    device->setScissor(x, y, w, h);
    renderer->setDepthFuncAndWrite(CompareFunc::Disabled, true);
    renderer->setColorMask(true, true, true, true);
    const float transparent[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, transparent, 1.0f, 0, 0, 0, 0, 0);
    if (prep) {
        device->setVertexStream(0, prep->quadBuffer, 0, 12);
        device->setVertexDeclaration(prep->quadLayout);
        prep->setFullscreenPassState();
    }
    renderer->setState(RenderSwitch::Blend, false);
    device->useShader(program, 255);
    const bool same = sameSize(*device, colorTexture, target, context->getWidth(), context->getHeight());
    device->setTexture(0, colorTexture, same ? 2 : 0);
    renderer->setColorMask(true, true, true, true);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    copied = true;
}

// ------------------------------------------------------------------ prep ---

std::shared_ptr<IPrepFilter> PrepFilter::create()
{
    IContext* context = IContext::current();
    if (!context || !context->getDevice())
        return nullptr;
    return std::make_shared<PrepFilter>(context->getDevice());
}

PrepFilter::PrepFilter(IDevice* d) : PrepFilterBase(d), context_(IContext::current()) {}

PrepFilter::~PrepFilter()
{
    device->destroyFrameBuffer(depthFrameBuffer);
    device->destroyTexture(depthColor);
    device->destroyTexture(depthDepth);
}

void PrepFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                        const ClearInfo&)
{
    // The blur amount is the composite's control value while the blur is on.
    const bool blurring = options.blurFilter && options.controlValue != 0.0f;
    enabled = blurring || options.bloomFilter || options.depthOfFieldFilter || options.godrayFilter;
    normalsWanted = options.shadowMapping;
    const CameraFacts facts = readCamera(camera);
    projection = facts.projection;
    viewportX = static_cast<int32_t>(facts.viewport[0]);
    viewportY = static_cast<int32_t>(facts.viewport[1]);
    if (context_) {
        viewportWidth = context_->getWidth();
        viewportHeight = context_->getHeight();
    }
}

void PrepFilter::onRenderOptionsSet()
{
    depthDone = false;
    // Filters updated before this one (the light pass) may ask for the
    // prepass first: the composite's options decide about normals then. The
    // normals of an earlier composite are not this one's.
    if (context_) {
        normalsWanted = context_->renderOptions.shadowMapping;
        context_->sceneNormalTexture = 0;
    }
}

void PrepFilter::renderDepth(const Foundation::Camera& camera, const RenderList& list)
{
    if (depthDone || !context_)
        return;
    depthDone = true;
    const int32_t w = context_->getWidth(), h = context_->getHeight();
    if (w <= 0 || h <= 0)
        return;
    if (!depthFrameBuffer) {
        depthColor = device->createTexture(TextureTarget::Texture2D, w, h, TextureFormat::RGBA8, 0, 0);
        if (!noDepthTextures)
            depthDepth = device->createTexture(TextureTarget::Texture2D, w, h, TextureFormat::DepthStencil, 0, 0);
        depthFrameBuffer = device->createFrameBuffer(
            depthColor, depthDepth, depthDepth ? 0u : static_cast<uint32_t>(FrameBufferFlags::DepthStencilRenderbuffer));
    }
    context_->sceneNormalTexture = 0;
    if (!depthFrameBuffer)
        return;
    device->resizeFrameBuffer(depthFrameBuffer, w, h, true);
    bindTarget(depthFrameBuffer);
    IRenderer* renderer = context_->getRenderer();
    setGeometryPrepassState(*renderer);
    // Packed depth clears to the far plane; the normal target to transparent
    // black, the encoding's "no normal written".
    const float far[4] = {1, 1, 1, 1}, noNormal[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, noDepthTextures ? far : noNormal, 1.0f,
                  0, 0, 0, 0, 0);
    if (noDepthTextures) {
        // Depth packed into colour through variant 1 of every program.
        device->setShaderVariant(1);
        context_->renderRenderList(camera, list, RenderReason::DEPTHPASS);
        device->setShaderVariant(0);
    } else {
        renderer->setColorMask(false, false, false, false);
        context_->renderRenderList(camera, list, RenderReason::DEPTHPASS);
        renderer->setColorMask(true, true, true, true);
        if (normalsWanted) {
            // The normal pass goes over the finished depth: geometry that
            // draws no normals (map tiles without normal buffers) still hides
            // what lies behind it, and its pixels keep "no normal written",
            // so readers take their normal from the depth. A shader may have
            // opened the colour channels during the depth pass: what it wrote
            // is no normal.
            device->clear(ClearFlags::Color, noNormal, 1.0f, 0, 0, 0, 0, 0);
            setGeometryPrepassState(*renderer);
            device->setShaderVariant(2);
            context_->renderRenderList(camera, list, RenderReason::DEPTHNORMALPASS);
            device->setShaderVariant(0);
            context_->sceneNormalTexture = depthColor;
        }
    }
    depthTexture = depthDepth ? depthDepth : depthColor;
}

void PrepFilter::bindTarget(uint32_t fb)
{
    if (!context_)
        return;
    context_->setFrameBuffer(fb);
    if (fb != 0 && fb != context_->mainFrameBuffer) {
        const int32_t w = device->getFrameBufferWidth(fb), h = device->getFrameBufferHeight(fb);
        device->setViewport(0, 0, w, h);
        device->setScissor(0, 0, w, h);
    } else {
        device->setViewport(viewportX, viewportY, context_->getWidth(), context_->getHeight());
        device->setScissor(viewportX, viewportY, context_->getWidth(), context_->getHeight());
    }
}

void PrepFilter::setFullscreenPassState()
{
    if (!context_)
        return;
    IRenderer* r = context_->getRenderer();
    r->setState(RenderSwitch::Wireframe, false);
    r->setState(RenderSwitch::DepthTest, false);
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::Blend, false);
    r->setState(RenderSwitch::DepthWrite, false);
}

DepthInfo PrepFilter::getDepthInfo()
{
    DepthInfo info;
    info.depthTexture = depthTexture;
    info.projection = projection;
    return info;
}

} // namespace OGL20
} // namespace Render
