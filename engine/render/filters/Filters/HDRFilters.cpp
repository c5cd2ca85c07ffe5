#include "Filters/HDRFilters.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kHdrVertex = "attribute vec2 vertPos;\n"
                               "varying vec2 vTexCoord;\n"
                               "void main() {\n"
                               "  vTexCoord = vertPos;\n"
                               "  gl_Position = vec4(vertPos * 2.0 - 1.0, 0.0, 1.0);\n"
                               "}\n";
const char* const kHdrFragment = "uniform sampler2D HDRTex;\n"
                                 "uniform vec4 HDRScale;\n"
                                 "uniform vec4 HDROffset;\n"
                                 "uniform float HDRGamma;\n"
                                 "varying vec2 vTexCoord;\n"
                                 "void main() {\n"
                                 "  vec4 colour = texture2D(HDRTex, vTexCoord);\n"
                                 "  if (colour.w > 0.99)\n"
                                 "    colour.xyz = pow(max(colour * HDRScale + HDROffset, vec4(0.0)), "
                                 "vec4(HDRGamma)).xyz;\n"
                                 "  gl_FragColor = colour;\n"
                                 "}\n";

constexpr int32_t kSize = 256;
InPlaceHDRFilter::RedrawRequest gRedraw = nullptr;

} // namespace

// --------------------------------------------------------------- in place ---

std::shared_ptr<IFullscreenFilter> InPlaceHDRFilter::create(IPrepFilter* prep)
{
    return std::make_shared<InPlaceHDRFilter>(prep);
}

void InPlaceHDRFilter::setRedrawRequest(RedrawRequest request)
{
    gRedraw = request;
}

InPlaceHDRFilter::~InPlaceHDRFilter()
{
    destroyTarget(frameBuffer, texture);
}

bool InPlaceHDRFilter::requestColorAt(int32_t x, int32_t y)
{
    queryX = x;
    queryY = y;
    queryPending = true;
    return true;
}

void InPlaceHDRFilter::getColorAt(std::vector<float>& colors)
{
    queryPending = false;
    if (lastPixel[3] > 0.5f) {
        for (int c = 0; c < 3; ++c) {
            float v = lastPixel[c];
            if (hdrOn && context) {
                const ColorReadTransform& t = context->colorReadTransform;
                v = std::pow(std::max(0.0f, v * t.scale[c] + t.offset[c]), t.exponent);
            }
            colors.push_back(std::max(0.0f, std::min(1.0f, v)));
        }
        colors.push_back(lastPixel[3]);
    } else if (lastPixel[3] < -0.5f) {
        colors.insert(colors.end(), lastPixel, lastPixel + 4);
    }
}

bool InPlaceHDRFilter::measureLevels(const std::vector<uint16_t>& rgba, float tolMin, float tolMax, int32_t& low,
                                     int32_t& high)
{
    std::vector<uint32_t> bins(65536, 0);
    uint64_t count = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        if (rgba[i + 3] != 65535 || uint32_t(rgba[i]) + rgba[i + 1] + rgba[i + 2] == 0)
            continue;
        ++bins[rgba[i]];
        ++bins[rgba[i + 1]];
        ++bins[rgba[i + 2]];
        ++count;
    }
    const uint64_t lowNeed = static_cast<uint64_t>(static_cast<double>(count) * tolMin) + 1;
    const uint64_t highNeed = static_cast<uint64_t>(static_cast<double>(count) * tolMax) + 1;
    low = 65536;
    uint64_t sum = 0;
    for (int32_t j = 1; j < 65536; ++j) {
        sum += bins[static_cast<size_t>(j)];
        if (sum >= lowNeed) {
            low = j;
            break;
        }
    }
    high = 1;
    sum = 0;
    for (int32_t k = 65535; k >= 1; --k) {
        sum += bins[static_cast<size_t>(k)];
        if (sum >= highNeed) {
            high = k;
            break;
        }
    }
    return low < high && count > 10;
}

void InPlaceHDRFilter::measure(int32_t compositeId)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(kSize) * kSize * 4);
    context->setFrameBuffer(frameBuffer);
    if (!device->readPixelsRGBA16(0, 0, kSize, kSize, pixels.data()))
        return;
    int32_t low = 0, high = 0;
    if (!measureLevels(pixels, toleranceMin, toleranceMax, low, high))
        return;
    if (currentMin >= 0.0f && currentMax >= 0.0f) {
        if (std::fabs(currentMin - static_cast<float>(low)) >= 2.0f ||
            std::fabs(currentMax - static_cast<float>(high)) >= 2.0f) {
            if (gRedraw)
                gRedraw(compositeId);
            currentMin = 0.9f * currentMin + 0.1f * static_cast<float>(low);
            currentMax = 0.9f * currentMax + 0.1f * static_cast<float>(high);
        }
    } else {
        if (gRedraw)
            gRedraw(compositeId);
        currentMin = static_cast<float>(low);
        currentMax = static_cast<float>(high);
    }
    workingMin = Vec4<float>(currentMin / 65536.0f, currentMin / 65536.0f, currentMin / 65536.0f, currentMin / 65536.0f);
    workingMax = Vec4<float>(currentMax / 65536.0f, currentMax / 65536.0f, currentMax / 65536.0f, currentMax / 65536.0f);
}

void InPlaceHDRFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                              const ClearInfo&)
{
    if (!context || !device)
        return;
    hdrOn = options.hdrFilter;
    // A pixel query is answered from the HDR target too, so it is made for one.
    if ((hdrOn || queryPending) && !frameBuffer) {
        texture = device->createTexture(TextureTarget::Texture2D, kSize, kSize, TextureFormat::RGBA16,
                                        TextureFlags::Linear, 0);
        frameBuffer = texture ? device->createFrameBuffer(texture, 0, FrameBufferFlags::DepthStencilRenderbuffer) : 0;
    }
    if (!hdrOn) {
        context->colorReadTransform = ColorReadTransform();
    }
    autoUpdate = options.hdrAutoUpdate;
    workingMin = options.hdrMin;
    workingMax = options.hdrMax;
    workingOffset = options.hdrOffset;
    toleranceMin = options.hdrToleranceMin;
    toleranceMax = options.hdrToleranceMax;
    gamma = options.hdrGamma == 0.0f ? 1.0f : options.hdrGamma;
    measureDue = autoUpdate && options.hdrFilterCopy;
    if (((hdrOn && autoUpdate) || queryPending) && frameBuffer) {
        context->setFrameBuffer(frameBuffer);
        device->setViewport(0, 0, kSize, kSize);
        device->setScissor(0, 0, kSize, kSize);
        IRenderer* r = renderer();
        r->setColorMask(true, true, true, true);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        const float transparent[4] = {0, 0, 0, 0};
        device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, transparent, 1.0f, 0, 0, 0, 0, 0);
        context->renderRenderList(camera, list, RenderReason::HDRPASS);
        if (queryPending) {
            const int32_t w = std::max(1, context->getWidth()), h = std::max(1, context->getHeight());
            const int32_t px = std::max(0, std::min(kSize - 1, queryX * kSize / w));
            const int32_t py = std::max(0, std::min(kSize - 1, queryY * kSize / h));
            uint16_t pixel[4] = {0, 0, 0, 0};
            if (device->readPixelsRGBA16(px, py, 1, 1, pixel))
                for (int c = 0; c < 4; ++c)
                    lastPixel[c] = static_cast<float>(pixel[c]) / 65535.0f;
            queryPending = false;
        }
    }
    if (!hdrOn)
        return;
    if (measureDue)
        measure(options.compositeId);
    ColorReadTransform& t = context->colorReadTransform;
    for (int i = 0; i < 4; ++i) {
        const float range = workingMax[i] - workingMin[i];
        t.scale[i] = range != 0.0f ? 1.0f / range : 1.0f;
        t.offset[i] = workingOffset[i] - t.scale[i] * workingMin[i];
    }
    t.exponent = 1.0f / gamma;
}

// -------------------------------------------------------------- HDR pass ---

std::shared_ptr<IFullscreenFilter> HDRFilter::create(IPrepFilter* prep)
{
    return std::make_shared<HDRFilter>(prep);
}

HDRFilter::~HDRFilter()
{
    if (compiled)
        destroyProgram(program);
}

void HDRFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                       const ClearInfo&)
{
    enabled = options.hdrFilter && !options.hdrForward;
    if (!enabled || compiled || !device)
        return;
    program = compile(kHdrVertex, kHdrFragment, "HDRFilter(0) : %s");
    sampler(program, "HDRTex", 0);
    scaleLocation = uniform(program, "HDRScale");
    offsetLocation = uniform(program, "HDROffset");
    gammaLocation = uniform(program, "HDRGamma");
    compiled = true;
}

void HDRFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!compiled || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    takeCopyFlag(flags);
    bindQuad();
    bindTarget(target);
    device->setTexture(0, colorTexture, sameMark(colorTexture, target));
    useProgram(program);
    const ColorReadTransform& t = context->colorReadTransform;
    vec4(scaleLocation, t.scale[0], t.scale[1], t.scale[2], t.scale[3]);
    vec4(offsetLocation, t.offset[0], t.offset[1], t.offset[2], t.offset[3]);
    scalar(gammaLocation, t.exponent);
    r->setColorWrite(true);
    draw();
}

} // namespace OGL20
} // namespace Render
