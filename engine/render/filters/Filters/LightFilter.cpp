#include "Filters/LightFilter.h"

#include "FilterGraph/Log.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// The debug view (shadowDebug below 0.5) magnifies the centre twice.
const char* const kAirLightFragment = "uniform sampler2D airLightTex;\n"
                                      "uniform sampler2D targetTex;\n"
                                      "uniform float shadowDebug;\n"
                                      "varying vec2 vTexCoord;\n"
                                      "void main() {\n"
                                      "  vec2 t = shadowDebug < 0.5 ? vTexCoord * 2.0 - 0.5 : vTexCoord;\n"
                                      "  gl_FragColor = texture2D(targetTex, vTexCoord) + texture2D(airLightTex, t);\n"
                                      "}\n";

const char* const kAirLightAddFragment = "uniform sampler2D airLightTex;\n"
                                         "uniform float shadowDebug;\n"
                                         "varying vec2 vTexCoord;\n"
                                         "void main() {\n"
                                         "  vec2 t = shadowDebug < 0.5 ? vTexCoord * 2.0 - 0.5 : vTexCoord;\n"
                                         "  gl_FragColor = texture2D(airLightTex, t);\n"
                                         "}\n";

} // namespace

std::shared_ptr<IFullscreenFilter> LightFilter::create(IPrepFilter* prep)
{
    return std::make_shared<LightFilter>(prep);
}

LightFilter::~LightFilter()
{
    if (compiled) {
        destroyProgram(airLightProgram);
        destroyProgram(airLightAddProgram);
    }
    destroyTarget(accumulationFrameBuffer, accumulationTexture);
    destroyTarget(airFrameBuffer, airTexture);
    if (lightDepthTexture && device)
        device->destroyTexture(lightDepthTexture);
}

bool LightFilter::deviceSupported() const
{
    return device && (device->getCaps() & DeviceCaps::Instancing) != 0;
}

void LightFilter::compilePrograms()
{
    compiled = true;
    airLightProgram = compile(kPostVertex, kAirLightFragment, "airLightShader -> %s", false, true);
    sampler(airLightProgram, "airLightTex", 0);
    sampler(airLightProgram, "targetTex", 1);
    airLightAddProgram = compile(kPostVertex, kAirLightAddFragment, "airLightAddShader -> %s", false, true);
    sampler(airLightAddProgram, "airLightTex", 0);
}

void LightFilter::createLightTarget(uint32_t& frameBuffer, uint32_t& texture)
{
    // The two light targets share one depth texture (a depth buffer each
    // without depth textures), which takes the scene depth before the light
    // shapes are drawn.
    texture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, TextureFlags::Linear, 0);
    if (!texture) {
        frameBuffer = 0;
        return;
    }
    if (!lightDepthTexture && (device->getCaps() & DeviceCaps::DepthTextures))
        lightDepthTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::DepthStencil, 0, 0);
    frameBuffer = lightDepthTexture
                      ? device->createFrameBuffer(texture, lightDepthTexture, 0)
                      : device->createFrameBuffer(texture, 0,
                                                  static_cast<uint32_t>(FrameBufferFlags::DepthStencilRenderbuffer));
}

void LightFilter::makeTargets()
{
    if (!accumulationFrameBuffer) {
        createLightTarget(accumulationFrameBuffer, accumulationTexture);
        clearTarget(accumulationFrameBuffer);
    }
    if (!airFrameBuffer) {
        createLightTarget(airFrameBuffer, airTexture);
        clearTarget(airFrameBuffer);
    }
    if (context) {
        context->lightAccumulationTexture = accumulationTexture;
        context->lightFogTexture = airTexture;
    }
}

void LightFilter::clearTarget(uint32_t frameBuffer)
{
    if (!frameBuffer)
        return;
    bindTarget(frameBuffer);
    renderer()->setColorMask(true, true, true, true);
    const float none[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, none, 1.0f, 0, 0, 0, 0, 0);
}

void LightFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                         const ClearInfo&)
{
    const bool wasActive = active, hadFog = fogLight;
    const bool supported = deviceSupported();
    enabled = options.lightCloud && supported && !(compiled && airLightProgram == 0);
    active = options.lightCloud && supported;
    fogLight = options.lightFogRange > 0.1f;
    shadowDebug = options.shadowDebug ? 0.0f : 1.0f;
    if (!device || !context)
        return;
    if (active && hadFog && !fogLight)
        clearTarget(airFrameBuffer);
    if (!active && wasActive) {
        clearTarget(accumulationFrameBuffer);
        clearTarget(airFrameBuffer);
        context->resetRenderState();
    }
    if (!active)
        return;
    if (!compiled)
        compilePrograms();
    makeTargets();
    if (prep)
        prep->renderDepth(camera, list);
    MainDepthRecord record = prep ? prep->getDepthInfo() : MainDepthRecord();
    renderExtraPass(&record, camera, list);
    context->resetRenderState();
}

void LightFilter::renderExtraPass(MainDepthRecord* depth, const Foundation::Camera& camera, const RenderList& list)
{
    if (!active || !context || !device)
        return;
    IRenderer* r = renderer();
    const int32_t w = std::max(1, context->getWidth()), h = std::max(1, context->getHeight());
    for (uint32_t fb : {accumulationFrameBuffer, airFrameBuffer})
        if (fb && (device->getFrameBufferWidth(fb) != w || device->getFrameBufferHeight(fb) != h)) {
            device->resizeFrameBuffer(fb, w, h, false);
            // A resized target holds nothing defined: the air light must stay empty without fog light.
            clearTarget(fb);
        }
    // The programs read the scene depth; the shapes are also depth-tested
    // against it, so that only the pixels whose surface lies within a
    // shape's reach run the light programs.
    context->prepDepthTexture = depth ? depth->depthTexture : 0;
    const uint32_t sceneDepth = sceneDepthSource(depth);
    const float none[4] = {0, 0, 0, 0};
    if (accumulationFrameBuffer) {
        const bool tested = attachSceneDepth(accumulationFrameBuffer, sceneDepth, camera, list);
        bindTarget(accumulationFrameBuffer);
        r->setColorMask(true, true, true, true);
        device->clear(ClearFlags::Color, none, 1.0f, 0, 0, 0, 0, 0);
        // The volumes are wound clockwise seen from outside: this keeps their
        // far side, which the near plane does not cut away; it lies behind
        // every surface within the shape.
        r->setDepthFuncAndWrite(tested ? CompareFunc::Greater : CompareFunc::Disabled, false);
        r->setCullMode(CullMode::Back);
        r->setBlendMode(BlendModes::Additive);
        context->renderRenderList(camera, list, RenderReason::LIGHTACCUMULATION);
    }
    if (fogLight && airFrameBuffer) {
        const bool tested = attachSceneDepth(airFrameBuffer, sceneDepth, camera, list);
        bindTarget(airFrameBuffer);
        r->setColorMask(true, true, true, true);
        device->clear(ClearFlags::Color, none, 1.0f, 0, 0, 0, 0, 0);
        // The near side: the air in front of the scene glows.
        r->setDepthFuncAndWrite(tested ? CompareFunc::Less : CompareFunc::Disabled, false);
        r->setCullMode(CullMode::Front);
        r->setBlendMode(BlendModes::Additive);
        context->renderRenderList(camera, list, RenderReason::LIGHTFOG);
    }
    r->setDepthFuncAndWrite(CompareFunc::Disabled, false);
    r->setBlendMode(BlendModes::Replace);
    r->setCullMode(CullMode::None);
}

uint32_t LightFilter::sceneDepthSource(const MainDepthRecord* depth) const
{
    if (!depth || !depth->depthTexture)
        return 0;
    // The prep filter's prepass (its own depth, packed or not), else the
    // scene target whose depth the record names. A depth of another kind (a
    // transparency layer's) has no frame buffer here: its shapes go untested.
    if (prep && prep->depthTexture == depth->depthTexture && prep->getDepthFrameBuffer())
        return prep->getDepthFrameBuffer();
    const uint32_t main = context->mainDepthFrameBuffer;
    if (main && device->getFrameBufferDepthTexture(main) == depth->depthTexture)
        return main;
    return 0;
}

bool LightFilter::attachSceneDepth(uint32_t target, uint32_t source, const Foundation::Camera& camera,
                                   const RenderList& list)
{
    if (!source || !target)
        return false;
    // The context's main-depth preparation copies the source's depth into
    // the target (blit, depth-writing copy or a depth pass of the list).
    const uint32_t remembered = context->mainDepthFrameBuffer;
    context->mainDepthFrameBuffer = source;
    context->prepareMainDepth(target, camera, list);
    context->mainDepthFrameBuffer = remembered;
    return true;
}

void LightFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!active || !context || !r) {
        passThrough(colorTexture, target, flags);
        return;
    }
    bindTarget(target);
    fullscreenState();
    bindQuad();
    r->setColorMask(true, true, true, true);
    int32_t program = 0;
    if (takeCopyFlag(flags)) {
        r->setBlendMode(BlendModes::Replace);
        program = airLightProgram;
        useProgram(program);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
    } else {
        r->setBlendMode(BlendModes::Additive);
        program = airLightAddProgram;
        useProgram(program);
    }
    if (!program) {
        r->setBlendMode(BlendModes::Replace);
        return;
    }
    // Without fog light the air-light target was cleared: it adds nothing.
    device->setTexture(0, airTexture, 0);
    scalar(uniform(program, "shadowDebug"), shadowDebug);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
