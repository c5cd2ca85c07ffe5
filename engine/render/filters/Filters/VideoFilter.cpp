#include "Filters/VideoFilter.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// Texture coordinates through the host's matrix (v flipped first); the depth
// coordinate is the plain screen position.
const char* const kVideoVertexGl2 = "attribute vec2 vertPos;\n"
                                    "uniform mat4 texMat;\n"
                                    "varying vec2 vTexCoord;\n"
                                    "varying vec2 dTexCoord;\n"
                                    "void main() {\n"
                                    "  vTexCoord = (texMat * vec4(vertPos.x, 1.0 - vertPos.y, 0.0, 1.0)).st;\n"
                                    "  dTexCoord = vertPos;\n"
                                    "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                    "}\n";
const char* const kVideoVertexEs3 = "#version 300 es\n"
                                    "in vec2 vertPos;\n"
                                    "uniform mat4 texMat;\n"
                                    "out vec2 vTexCoord;\n"
                                    "out vec2 dTexCoord;\n"
                                    "void main() {\n"
                                    "  vTexCoord = (texMat * vec4(vertPos.x, 1.0 - vertPos.y, 0.0, 1.0)).st;\n"
                                    "  dTexCoord = vertPos;\n"
                                    "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                    "}\n";

#define VIDEO_YUV_TO_RGB                                                                                          \
    "  float y = Y;\n"                                                                                            \
    "  vec2 uv = UV - vec2(0.5, 0.5);\n"                                                                          \
    "  vec4 rgb = vec4(y + 1.57481 * uv.y, y - 0.18732 * uv.x - 0.46813 * uv.y, y + 1.8556 * uv.x, 1.0);\n"

const char* const kVideoYuvFragment = "uniform sampler2D SamplerY;\n"
                                      "uniform sampler2D SamplerUV;\n"
                                      "varying vec2 vTexCoord;\n"
                                      "varying vec2 dTexCoord;\n"
                                      "#define Y texture2D(SamplerY, vTexCoord).r\n"
                                      "#define UV texture2D(SamplerUV, vTexCoord).rg\n"
                                      "void main() {\n" VIDEO_YUV_TO_RGB "  gl_FragColor = rgb;\n"
                                      "}\n";
const char* const kVideoYuvDepthGl2 = "uniform sampler2D SamplerY;\n"
                                      "uniform sampler2D SamplerUV;\n"
                                      "uniform sampler2D SamplerDepth;\n"
                                      "varying vec2 vTexCoord;\n"
                                      "varying vec2 dTexCoord;\n"
                                      "#define Y texture2D(SamplerY, vTexCoord).r\n"
                                      "#define UV texture2D(SamplerUV, vTexCoord).rg\n"
                                      "void main() {\n" VIDEO_YUV_TO_RGB "  gl_FragColor = rgb;\n"
                                      "  gl_FragDepth = texture2D(SamplerDepth, dTexCoord).r;\n"
                                      "}\n";
const char* const kVideoYuvDepthEs3 = "#version 300 es\n"
                                      "precision mediump float;\n"
                                      "uniform sampler2D SamplerY;\n"
                                      "uniform sampler2D SamplerUV;\n"
                                      "uniform sampler2D SamplerDepth;\n"
                                      "in vec2 vTexCoord;\n"
                                      "in vec2 dTexCoord;\n"
                                      "out vec4 fragColour;\n"
                                      "#define Y texture(SamplerY, vTexCoord).r\n"
                                      "#define UV texture(SamplerUV, vTexCoord).rg\n"
                                      "void main() {\n" VIDEO_YUV_TO_RGB "  fragColour = rgb;\n"
                                      "  gl_FragDepth = texture(SamplerDepth, dTexCoord).r;\n"
                                      "}\n";
// Desktop OpenGL has no external-image sampler: the platform texture is
// sampled as a plain 2D texture there.
const char* const kVideoExternalFragment = "uniform sampler2D sTexture;\n"
                                           "varying vec2 vTexCoord;\n"
                                           "varying vec2 dTexCoord;\n"
                                           "void main() {\n"
                                           "  gl_FragColor = texture2D(sTexture, vTexCoord);\n"
                                           "}\n";
const char* const kVideoRgbDepthGl2 = "uniform sampler2D SamplerRGB;\n"
                                      "uniform sampler2D SamplerDepth;\n"
                                      "varying vec2 vTexCoord;\n"
                                      "varying vec2 dTexCoord;\n"
                                      "void main() {\n"
                                      "  gl_FragColor = vec4(texture2D(SamplerRGB, vTexCoord).rgb, 1.0);\n"
                                      "  gl_FragDepth = texture2D(SamplerDepth, dTexCoord).r;\n"
                                      "}\n";
const char* const kVideoRgbDepthEs3 = "#version 300 es\n"
                                      "precision mediump float;\n"
                                      "uniform sampler2D SamplerRGB;\n"
                                      "uniform sampler2D SamplerDepth;\n"
                                      "in vec2 vTexCoord;\n"
                                      "in vec2 dTexCoord;\n"
                                      "out vec4 fragColour;\n"
                                      "void main() {\n"
                                      "  fragColour = vec4(texture(SamplerRGB, vTexCoord).rgb, 1.0);\n"
                                      "  gl_FragDepth = texture(SamplerDepth, dTexCoord).r;\n"
                                      "}\n";

// Slots each mode samples, with the sampler names in unit order.
struct VideoModeLayout {
    int slots;
    const char* samplers[3];
    bool depth;
};
const VideoModeLayout kVideoModeLayouts[VideoFilter::ModeCount] = {
    {2, {"SamplerY", "SamplerUV", nullptr}, false},
    {3, {"SamplerY", "SamplerUV", "SamplerDepth"}, true},
    {1, {"sTexture", nullptr, nullptr}, false},
    {2, {"SamplerRGB", "SamplerDepth", nullptr}, true},
};

} // namespace

std::shared_ptr<IFullscreenFilter> VideoFilter::create(IPrepFilter* prep)
{
    return std::make_shared<VideoFilter>(prep);
}

VideoFilter::~VideoFilter()
{
    if (!device)
        return;
    for (ModeState& m : modes) {
        if (!m.built)
            continue;
        destroyProgram(m.program);
        for (size_t i = 0; i < m.placeholders.size(); ++i)
            if (m.placeholders[i]) {
                device->setTextureNativeHandle(m.placeholders[i], m.ownNative[i]);
                device->destroyTexture(m.placeholders[i]);
            }
    }
}

void VideoFilter::update(const Foundation::Camera&, const RenderOptions& o, const RenderList&, const ClearInfo& clear)
{
    test = o.videoFilterTest;
    textureMatrix = o.videoTextureMatrix;
    const uint32_t luma = static_cast<uint32_t>(o.lumaTexture), chroma = static_cast<uint32_t>(o.chromaTexture);
    const uint32_t external = static_cast<uint32_t>(o.androidTexture);
    const uint32_t occluder = static_cast<uint32_t>(o.occluderDepthTexture);
    // The occluder setting rules out the modes without or with depth.
    modes[YUV].textures = {{occluder ? 0u : luma, occluder ? 0u : chroma, 0u}};
    modes[YUVDepth].textures = {{occluder ? luma : 0u, occluder ? chroma : 0u, occluder}};
    modes[External].textures = {{occluder ? 0u : external, 0u, 0u}};
    modes[RGBDepth].textures = {{occluder ? external : 0u, occluder, 0u}};
    modes[YUV].active = modes[YUV].textures[0] && modes[YUV].textures[1];
    modes[YUVDepth].active = modes[YUVDepth].textures[0] && modes[YUVDepth].textures[1];
    modes[External].active = modes[External].textures[0] != 0;
    modes[RGBDepth].active = modes[RGBDepth].textures[0] != 0;
    bool any = false;
    for (const ModeState& m : modes)
        any = any || m.active;
    // A colour clear would hide the background.
    enabled = (any || test) && !(clear.flags & 1);
    if (!enabled)
        return;
    for (int i = 0; i < ModeCount; ++i) {
        ModeState& m = modes[static_cast<size_t>(i)];
        m.legacy = o.legacyOpenGLTextures;
        if (m.active && !m.built)
            build(i);
        else if (m.legacy && m.built && device)
            makePlaceholders(i);  // built before the host switched to native names
    }
}

void VideoFilter::build(int mode)
{
    ModeState& m = modes[static_cast<size_t>(mode)];
    m.built = true;
    if (!device)
        return;
    const bool es3 = (device->getCaps() & DeviceCaps::GlslEs2) != 0;
    const char* vertex = kVideoVertexGl2;
    const char* fragment = kVideoYuvFragment;
    bool complete = false;
    switch (mode) {
    case YUV: fragment = kVideoYuvFragment; break;
    case YUVDepth: fragment = es3 ? kVideoYuvDepthEs3 : kVideoYuvDepthGl2; break;
    case External: fragment = kVideoExternalFragment; break;
    default: fragment = es3 ? kVideoRgbDepthEs3 : kVideoRgbDepthGl2; break;
    }
    if (es3 && (mode == YUVDepth || mode == RGBDepth)) {
        vertex = kVideoVertexEs3;
        complete = true;
    }
    m.program = compile(vertex, fragment, nullptr, complete);
    const VideoModeLayout& layout = kVideoModeLayouts[mode];
    for (int unit = 0; unit < layout.slots; ++unit)
        sampler(m.program, layout.samplers[unit], unit);
    m.texMatLocation = uniform(m.program, "texMat");
    // The external texture is always the host's own native texture, whatever
    // the legacy setting says about the others, so it is always reached
    // through placeholders.
    if (m.legacy || mode == External)
        makePlaceholders(mode);
}

// Placeholders through which native texture names are reached.
void VideoFilter::makePlaceholders(int mode)
{
    ModeState& m = modes[static_cast<size_t>(mode)];
    const VideoModeLayout& layout = kVideoModeLayouts[mode];
    for (int unit = 0; unit < layout.slots; ++unit) {
        if (m.placeholders[static_cast<size_t>(unit)])
            continue;
        const bool isDepth = layout.depth && unit == layout.slots - 1;
        const uint32_t id = device->createTexture(TextureTarget::Texture2D, 4, 4,
                                                  isDepth ? TextureFormat::DepthStencil : TextureFormat::RGBA8, 0, 0);
        m.placeholders[static_cast<size_t>(unit)] = id;
        m.ownNative[static_cast<size_t>(unit)] = id ? device->getTextureNativeHandle(id) : 0;
    }
}

int VideoFilter::chosenMode() const
{
    if (modes[YUV].active)
        return YUV;
    if (modes[YUVDepth].active)
        return YUVDepth;
    if (modes[RGBDepth].active && !modes[External].active)
        return RGBDepth;
    if (test && !modes[External].active)
        return -1;
    if (modes[External].active)
        return External;
    return -2;
}

void VideoFilter::bindPlanes(ModeState& m, int slots)
{
    const bool viaPlaceholders = m.legacy || &m == &modes[External];
    for (int unit = 0; unit < slots; ++unit) {
        const size_t i = static_cast<size_t>(unit);
        uint32_t texture = m.textures[i];
        if (viaPlaceholders && m.placeholders[i]) {
            device->setTextureNativeHandle(m.placeholders[i], m.textures[i]);
            texture = m.placeholders[i];
        }
        const bool isDepth = kVideoModeLayouts[&m - modes.data()].depth && unit == slots - 1;
        device->setTexture(unit, texture, isDepth ? 2 : -1);
    }
}

void VideoFilter::render(uint32_t, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!enabled || !context || !device || !r)
        return;
    device->setFrameBuffer(target);
    fullscreenState();
    bindQuad();
    r->setBlendMode(BlendModes::Replace);
    const int mode = chosenMode();
    if (mode == -2) {
        takeCopyFlag(flags);
        return;
    }
    if (mode == -1) {
        drawTestPattern(target);
    } else {
        ModeState& m = modes[static_cast<size_t>(mode)];
        const VideoModeLayout& layout = kVideoModeLayouts[mode];
        r->setColorMask(true, true, true, true);
        useProgram(m.program);
        bindPlanes(m, layout.slots);
        mat4(m.texMatLocation, textureMatrix);
        if (layout.depth) {
            r->setState(RenderSwitch::DepthTest, true);
            r->setDepthFuncAndWrite(CompareFunc::Always, true);
        }
        draw();
        if (layout.depth)
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    }
    // The background fills the target.
    takeCopyFlag(flags);
}

void VideoFilter::drawTestPattern(uint32_t target)
{
    IRenderer* r = renderer();
    const int32_t w = context->getRenderWidth(), h = context->getRenderHeight();
    int32_t ox = 0, oy = 0, tw = w, th = h;
    targetRectangle(target, ox, oy, tw, th);
    r->setColorMask(true, true, true, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    const uint32_t all = ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil;
    auto rect = [&](int32_t x, int32_t y, int32_t rw, int32_t rh, float red, float green, float blue, float alpha,
                    float depth) {
        const float colour[4] = {red, green, blue, alpha};
        device->clear(all, colour, depth, 0, ox + x, oy + y, rw, rh);
    };
    rect(0, 0, w, h, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f);
    rect(0, 0, w, 30, 0, 0, 0, 0, 0.0f);
    rect(0, h - 30, w, 30, 0, 0, 0, 0, 0.0f);
    for (int32_t x = 0; x < w; x += 40) {
        rect(x, 5, 20, 20, 1, 1, 1, 1, 1.0f);
        rect(x, h - 25, 20, 20, 1, 1, 1, 1, 1.0f);
    }
    rect(w / 2 - 80, h / 2 - 100, 160, 100, 0.0f, 0.5f, 0.5f, 0.0f, 0.0001f);
    device->setScissor(ox, oy, tw, th);
}

} // namespace OGL20
} // namespace Render
