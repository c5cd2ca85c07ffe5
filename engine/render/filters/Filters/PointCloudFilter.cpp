#include "Filters/PointCloudFilter.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const std::string kPointCloudCommon =
    std::string("uniform sampler2D baseDepth;\n"
                "uniform sampler2D pointCloudColor;\n"
                "uniform vec4 screenPixelSize;\n"
                "varying vec2 vTexCoord;\n") +
    kReadDepth +
    // The window depth goes to -1..1 first, so the value grows with the distance.
    "float pcLinear(vec2 uv) {\n"
    "  float d = readDepth(baseDepth, uv) * 2.0 - 1.0;\n"
    "  float n = screenPixelSize.z;\n"
    "  float f = screenPixelSize.w;\n"
    "  return n + f * (2.0 * n / (f + n - d * (f - n)));\n"
    "}\n"
    "float pcEdl(vec2 uv) {\n"
    "  float p = log2(pcLinear(uv));\n"
    "  float r = max(0.0, p - log2(pcLinear(uv + vec2(-screenPixelSize.x, 0.0))));\n"
    "  r += max(0.0, p - log2(pcLinear(uv + vec2(0.0, -screenPixelSize.y))));\n"
    "  r += max(0.0, p - log2(pcLinear(uv + vec2(screenPixelSize.x, 0.0))));\n"
    "  r += max(0.0, p - log2(pcLinear(uv + vec2(0.0, screenPixelSize.y))));\n"
    "  return exp(-0.25 * r * 300.0 * 1.0);\n"
    "}\n";

const char* const kPointCloudMains[3] = {
    "void main() {\n"
    "  vec4 c = texture2D(pointCloudColor, vTexCoord);\n"
    "  gl_FragColor = vec4(c.rgb * pcEdl(vTexCoord), 1.0);\n"
    "}\n",
    "void main() {\n"
    "  vec4 c = texture2D(pointCloudColor, vTexCoord);\n"
    "  if (c.a <= 0.0) discard;\n"
    "  gl_FragColor = c / c.a;\n"
    "}\n",
    "void main() {\n"
    "  vec4 c = texture2D(pointCloudColor, vTexCoord);\n"
    "  if (c.a <= 0.0) discard;\n"
    "  gl_FragColor = vec4(c.rgb / c.a * pcEdl(vTexCoord), 1.0);\n"
    "}\n",
};

const char* const kPointCloudCopy = "uniform sampler2D colTex;\n"
                                    "varying vec2 vTexCoord;\n"
                                    "void main() { gl_FragColor = texture2D(colTex, vTexCoord); }\n";

} // namespace

std::shared_ptr<IFullscreenFilter> PointCloudFilter::create(IPrepFilter* prep)
{
    return std::make_shared<PointCloudFilter>(prep);
}

PointCloudFilter::PointCloudFilter(IPrepFilter* prep) : PostFilter(prep)
{
    const uint64_t caps = device ? device->getCaps() : 0;
    depthTextures = (caps & DeviceCaps::DepthTextures) != 0;
    openGL3 = (caps & DeviceCaps::OpenGL33) != 0;
}

PointCloudFilter::~PointCloudFilter()
{
    if (!initialised)
        return;
    destroyTarget(accumulationFrameBuffer, accumulationTexture);
    destroyTarget(scratchFrameBuffer, scratchTexture);
    for (int32_t& p : programs)
        destroyProgram(p);
    destroyProgram(copyProgram);
}

void PointCloudFilter::makeAccumulationTarget()
{
    const int32_t w = std::max(1, width), h = std::max(1, height);
    createTarget(w, h, accumulationFrameBuffer, accumulationTexture,
                 floatFormat ? TextureFormat::RGBA16F : TextureFormat::RGBA8);
    // Without a float target the splats cannot be summed: no blending this frame.
    if (!accumulationTexture)
        blending = false;
}

void PointCloudFilter::update(const Foundation::Camera& c, const RenderOptions& o, const RenderList& l,
                              const ClearInfo& clearInfo)
{
    // The device's capabilities are known once it is initialised.
    const uint64_t caps = device ? device->getCaps() : 0;
    depthTextures = (caps & DeviceCaps::DepthTextures) != 0;
    openGL3 = (caps & DeviceCaps::OpenGL33) != 0;
    lighting = o.pointcloudLighting && depthTextures;
    blending = o.pointcloudBlending && openGL3 && depthTextures;
    enabled = lighting || blending;
    if (!enabled || !device || !context)
        return;
    width = std::max(1, context->getRenderWidth());
    height = std::max(1, context->getRenderHeight());
    if (!initialised) {
        initialised = true;
        floatFormat = blending;
        makeAccumulationTarget();
        createTarget(width, height, scratchFrameBuffer, scratchTexture);
        for (int i = 0; i < 3; ++i) {
            const std::string fragment = kPointCloudCommon + "\n" + kPointCloudMains[i];
            programs[i] = compile(kPostVertex, fragment.c_str(), nullptr);
            sampler(programs[i], "baseDepth", 0);
            sampler(programs[i], "pointCloudColor", 1);
            pixelSizeLocations[i] = uniform(programs[i], "screenPixelSize");
        }
        copyProgram = compile(kPostVertex, kPointCloudCopy, nullptr);
        sampler(copyProgram, "colTex", 0);
    }
    clear = clearInfo;
    if (blending != floatFormat) {
        destroyTarget(accumulationFrameBuffer, accumulationTexture);
        floatFormat = !floatFormat;
        makeAccumulationTarget();
    }
    camera = c;
    options = o;
    list = l;
}

void PointCloudFilter::resolve(int32_t which, uint32_t depthTexture, uint32_t colorTexture, uint32_t target)
{
    IRenderer* r = renderer();
    // The resolve reads the target's depth: it draws into the scratch target,
    // which then goes back into the pass's target.
    device->resizeFrameBuffer(scratchFrameBuffer, width, height, false);
    bindTarget(scratchFrameBuffer);
    bindQuad();
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    r->setColorWrite(true);
    const uint32_t targetColor = target ? device->getFrameBufferColorTexture(target) : 0;
    if (which != 0) {
        // Pixels no splat reached keep the chain's image.
        useProgram(copyProgram);
        device->setTexture(0, targetColor, 2);
        draw();
    }
    useProgram(programs[which]);
    vec4(pixelSizeLocations[which], 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height),
         static_cast<float>(camera.nearPlane), static_cast<float>(camera.farPlane));
    device->setTexture(0, depthTexture, 2);
    device->setTexture(1, colorTexture, 2);
    draw();
    bindTarget(target);
    bindQuad();
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    r->setColorWrite(true);
    useProgram(copyProgram);
    device->setTexture(0, scratchTexture, 2);
    draw();
}

void PointCloudFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!initialised || !context || !r)
        return;
    const uint32_t targetDepth = target ? device->getFrameBufferDepthTexture(target) : 0;
    if (blending) {
        device->resizeFrameBuffer(accumulationFrameBuffer, width, height, false);
        context->pointCloudDepthTexture = targetDepth;
        context->pointCloudFrameBuffer = accumulationFrameBuffer;
    } else {
        context->pointCloudDepthTexture = 0;
        context->pointCloudFrameBuffer = 0;
    }
    bindTarget(target);
    if (takeCopyFlag(flags)) {
        const float transparent[4] = {0, 0, 0, 0};
        device->clear(ClearFlags::Color, transparent, 1.0f, 0, 0, 0, 0, 0);
        bindQuad();
        fullscreenState();
        r->setBlendMode(BlendModes::Replace);
        useProgram(copyProgram);
        device->setTexture(0, colorTexture, sameMark(colorTexture, target));
        r->setColorWrite(true);
        draw();
    }

    // The points, for depth only when they are blended afterwards.
    r->setStencilWriteMask(255);
    r->setState(RenderSwitch::Blend, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setState(RenderSwitch::CullFace, false);
    r->setColorWrite(!blending);
    if (blending)
        device->setShaderVariant(1);
    context->renderRenderList(camera, list, RenderReason::POINTCLOUDFILTER);
    r->setColorWrite(true);
    if (blending)
        device->setShaderVariant(0);

    if (blending) {
        bindTarget(accumulationFrameBuffer);
        r->setStencilWriteMask(255);
        r->setState(RenderSwitch::StencilTest, false);
        r->setDepthFuncAndWrite(CompareFunc::Disabled, false);
        r->setState(RenderSwitch::CullFace, false);
        r->setBlendFunc(BlendFactor::One, BlendFactor::One);
        r->setState(RenderSwitch::Blend, true);
        r->setColorWrite(true);
        const float transparent[4] = {0, 0, 0, 0};
        device->clear(ClearFlags::Color, transparent, 1.0f, 0, 0, 0, 0, 0);
        context->renderRenderList(camera, list, RenderReason::POINTCLOUDFILTER);
        r->setState(RenderSwitch::Blend, false);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        resolve(lighting ? 2 : 1, targetDepth, accumulationTexture, target);
    } else if (targetDepth) {
        resolve(0, targetDepth, target ? device->getFrameBufferColorTexture(target) : 0, target);
    }
    context->pointCloudDepthTexture = 0;
    context->pointCloudFrameBuffer = 0;
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

} // namespace OGL20
} // namespace Render
