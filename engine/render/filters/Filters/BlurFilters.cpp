#include "Filters/BlurFilters.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kBrightVertex = "attribute vec4 vertPos;\n"
                                  "uniform vec4 texOffset;\n"
                                  "varying vec2 vTexCoord0;\n"
                                  "varying vec2 vTexCoord1;\n"
                                  "varying vec2 vTexCoord2;\n"
                                  "varying vec2 vTexCoord3;\n"
                                  "vec2 flip(vec2 t) {\n"
                                  "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                                  "  t.y = 1.0 - t.y;\n"
                                  "#endif\n"
                                  "  return t;\n"
                                  "}\n"
                                  "void main() {\n"
                                  "  vTexCoord0 = flip(vertPos.xy + texOffset.xy * vec2(1.0, 1.0));\n"
                                  "  vTexCoord1 = flip(vertPos.xy + texOffset.xy * vec2(1.0, -1.0));\n"
                                  "  vTexCoord2 = flip(vertPos.xy + texOffset.xy * vec2(-1.0, -1.0));\n"
                                  "  vTexCoord3 = flip(vertPos.xy + texOffset.xy * vec2(-1.0, 1.0));\n"
                                  "  gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);\n"
                                  "}\n";
const char* const kBrightFragment = "uniform sampler2D screenTex;\n"
                                    "uniform vec4 sampleFactor;\n"
                                    "varying vec2 vTexCoord0;\n"
                                    "varying vec2 vTexCoord1;\n"
                                    "varying vec2 vTexCoord2;\n"
                                    "varying vec2 vTexCoord3;\n"
                                    "void main() {\n"
                                    "  vec4 color = texture2D(screenTex, vTexCoord0) * 0.25 + texture2D(screenTex, "
                                    "vTexCoord1) * 0.25\n"
                                    "             + texture2D(screenTex, vTexCoord2) * 0.25 + texture2D(screenTex, "
                                    "vTexCoord3) * 0.25;\n"
                                    "  float colorscale = (dot(color.rgb, vec3(0.299, 0.587, 0.114)) - "
                                    "sampleFactor.x) * sampleFactor.y;\n"
                                    "  gl_FragColor = vec4(color.rgb * colorscale, color.a);\n"
                                    "}\n";
const char* const kBloomCombine = "uniform sampler2D bloomTex;\n"
                                  "uniform sampler2D targetTex;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() { gl_FragColor = texture2D(bloomTex, vTexCoord) + "
                                  "texture2D(targetTex, vTexCoord); }\n";
const char* const kBloomCopy = "uniform sampler2D bloomTex;\n"
                               "varying vec2 vTexCoord;\n"
                               "void main() { gl_FragColor = texture2D(bloomTex, vTexCoord); }\n";

const char* const kBlurBlend = "uniform sampler2D blurTex;\n"
                               "uniform sampler2D targetTex;\n"
                               "uniform float blendVal;\n"
                               "varying vec2 vTexCoord;\n"
                               "void main() {\n"
                               "  vec4 b = texture2D(blurTex, vTexCoord);\n"
                               "  vec4 t = texture2D(targetTex, vTexCoord);\n"
                               "  gl_FragColor = vec4(mix(b.rgb, t.rgb, 1.0 - blendVal), 1.0);\n"
                               "}\n";
const char* const kBlurAdd = "uniform sampler2D blurTex;\n"
                             "uniform float blendVal;\n"
                             "varying vec2 vTexCoord;\n"
                             "void main() { gl_FragColor = vec4(texture2D(blurTex, vTexCoord).rgb, blendVal); }\n";

#define DOF_FACTOR                                                                                               \
    "uniform mat4 invProj;\n"                                                                                    \
    "uniform vec4 settings;\n"                                                                                   \
    "float focusFactor(float depth) {\n"                                                                        \
    "  vec4 p = invProj * vec4(0.0, 0.0, depth, 1.0);\n"                                                         \
    "  return 1.0 - clamp(abs(p.z / -p.w - settings.x) * settings.y, 0.0, 1.0);\n"                               \
    "}\n"

const std::string kDofFull = std::string("uniform sampler2D screenTex;\n"
                                         "uniform sampler2D blurredTex;\n"
                                         "uniform sampler2D depthTex;\n"
                                         "varying vec2 vTexCoord;\n") +
                             kReadDepth + DOF_FACTOR +
                             "void main() {\n"
                             "  float b = focusFactor(readDepth(depthTex, vTexCoord));\n"
                             "  vec3 c = texture2D(screenTex, vTexCoord).rgb * b + "
                             "texture2D(blurredTex, vTexCoord).rgb * (1.0 - b);\n"
                             "  gl_FragColor = vec4(c, 1.0);\n"
                             "}\n";
const std::string kDofOverlay = std::string("uniform sampler2D blurredTex;\n"
                                            "uniform sampler2D depthTex;\n"
                                            "varying vec2 vTexCoord;\n") +
                                kReadDepth + DOF_FACTOR +
                                "void main() {\n"
                                "  float b = focusFactor(readDepth(depthTex, vTexCoord));\n"
                                "  gl_FragColor = vec4(texture2D(blurredTex, vTexCoord).rgb * (1.0 - b), 1.0 - b);\n"
                                "}\n";

const char* const kGodCombine = "uniform sampler2D godRayTex;\n"
                                "uniform sampler2D targetTex;\n"
                                "uniform float attenuation;\n"
                                "varying vec2 vTexCoord;\n"
                                "void main() { gl_FragColor = texture2D(godRayTex, vTexCoord) * attenuation + "
                                "texture2D(targetTex, vTexCoord); }\n";
const char* const kGodAdd = "uniform sampler2D godRayTex;\n"
                            "uniform float attenuation;\n"
                            "varying vec2 vTexCoord;\n"
                            "void main() { gl_FragColor = texture2D(godRayTex, vTexCoord) * attenuation; }\n";
const char* const kRadialVertex = "attribute vec2 vertPos;\n"
                                  "uniform vec4 displacementVector;\n"
                                  "varying vec2 t0; varying vec2 t1; varying vec2 t2; varying vec2 t3;\n"
                                  "varying vec2 t4; varying vec2 t5; varying vec2 t6; varying vec2 t7;\n"
                                  "vec2 tap(vec2 offset, float i) {\n"
                                  "  vec2 t = vertPos - offset * (displacementVector.z + i);\n"
                                  "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                                  "  t.y = 1.0 - t.y;\n"
                                  "#endif\n"
                                  "  return t;\n"
                                  "}\n"
                                  "void main() {\n"
                                  "  vec4 p = vec4(vertPos * 2.0 - 1.0, 0.0, 1.0);\n"
                                  "  vec2 offset = p.xy * 0.01 + displacementVector.xy;\n"
                                  "  t0 = tap(offset, 0.0); t1 = tap(offset, 1.0); t2 = tap(offset, 2.0);\n"
                                  "  t3 = tap(offset, 3.0); t4 = tap(offset, 4.0); t5 = tap(offset, 5.0);\n"
                                  "  t6 = tap(offset, 6.0); t7 = tap(offset, 7.0);\n"
                                  "  gl_Position = p;\n"
                                  "}\n";
const char* const kRadialFragment = "uniform sampler2D godRayTex;\n"
                                    "varying vec2 t0; varying vec2 t1; varying vec2 t2; varying vec2 t3;\n"
                                    "varying vec2 t4; varying vec2 t5; varying vec2 t6; varying vec2 t7;\n"
                                    "void main() {\n"
                                    "  vec4 s = texture2D(godRayTex, t0) + texture2D(godRayTex, t1) + "
                                    "texture2D(godRayTex, t2) + texture2D(godRayTex, t3)\n"
                                    "         + texture2D(godRayTex, t4) + texture2D(godRayTex, t5) + "
                                    "texture2D(godRayTex, t6) + texture2D(godRayTex, t7);\n"
                                    "  gl_FragColor = s / 16.0;\n"
                                    "}\n";
const std::string kThreshold = std::string("uniform sampler2D targetTex;\n"
                                           "uniform sampler2D depthTex;\n"
                                           "uniform vec4 strength;\n"
                                           "varying vec2 vTexCoord;\n") +
                               kReadDepth +
                               "void main() {\n"
                               "  if (readDepth(depthTex, vTexCoord) < 1.0) { gl_FragColor = vec4(0.0); return; }\n"
                               "  gl_FragColor = (texture2D(targetTex, vTexCoord) + strength.x) * strength.y;\n"
                               "}\n";

void setBlend(IRenderer* r, BlendModes mode)
{
    if (r)
        r->setBlendMode(mode);
}

} // namespace

// ----------------------------------------------------------------- bloom ---

std::shared_ptr<IFullscreenFilter> BloomFilter::create(IPrepFilter* prep)
{
    return std::make_shared<BloomFilter>(prep);
}

BloomFilter::~BloomFilter()
{
    if (!compiled)
        return;
    for (int32_t& p : programs)
        destroyProgram(p);
    for (int i = 0; i < 2; ++i)
        destroyTarget(frameBuffers[i], textures[i]);
}

void BloomFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                         const ClearInfo&)
{
    enabled = options.bloomFilter;
    strength = options.bloomStrength;
    if (!enabled || compiled || !device)
        return;
    programs[0] = compile(kPostVertex, kBloomCombine, "BloomFilter(0) : %s");
    sampler(programs[0], "bloomTex", 0);
    sampler(programs[0], "targetTex", 1);
    programs[1] = compile(kPostVertex, kBloomCopy, "BloomFilter(1) : %s");
    sampler(programs[1], "bloomTex", 0);
    programs[2] = compile(kBrightVertex, kBrightFragment, "BloomFilter(2) : %s");
    sampler(programs[2], "screenTex", 0);
    texOffsetLocation = uniform(programs[2], "texOffset");
    sampleFactorLocation = uniform(programs[2], "sampleFactor");
    for (int i = 0; i < 2; ++i)
        createTarget(256, 256, frameBuffers[i], textures[i]);
    compiled = true;
}

void BloomFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    PrepFilterBase* p = prepBase();
    if (!compiled || !p || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    fullscreenState();
    setBlend(r, BlendModes::Replace);
    bindQuad();
    // Bright pass of the prep filter's half-size image.
    bindTarget(frameBuffers[0]);
    useProgram(programs[2]);
    const uint32_t prepTexture = p->blurTextures[0];
    const float w = static_cast<float>(std::max(1, device->getTextureWidth(prepTexture)));
    const float h = static_cast<float>(std::max(1, device->getTextureHeight(prepTexture)));
    vec4(sampleFactorLocation, 0.75f, strength, 0.0f, 0.0f);
    vec4(texOffsetLocation, 0.5f / w, 0.5f / h, w, h);
    device->setTexture(0, prepTexture);
    r->setColorWrite(true);
    draw();
    p->renderPass(textures[0], frameBuffers[0], frameBuffers[1], textures[0], textures[1], 7);
    fullscreenState();
    bindTarget(target);
    bindQuad();
    if (takeCopyFlag(flags)) {
        useProgram(programs[0]);
        setBlend(r, BlendModes::Replace);
        device->setTexture(0, textures[0]);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
    } else {
        useProgram(programs[1]);
        device->setTexture(0, textures[0]);
        setBlend(r, BlendModes::Additive);
    }
    draw();
    setBlend(r, BlendModes::Replace);
}

// ------------------------------------------------------------------ blur ---

std::shared_ptr<IFullscreenFilter> BlurFilter::create(IPrepFilter* prep)
{
    return std::make_shared<BlurFilter>(prep);
}

BlurFilter::~BlurFilter()
{
    if (!compiled)
        return;
    destroyProgram(blendProgram);
    destroyProgram(addProgram);
    for (int i = 0; i < 2; ++i)
        destroyTarget(frameBuffers[i], textures[i]);
}

void BlurFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                        const ClearInfo&)
{
    // The blur amount is the composite's control value while the blur is on.
    blurValue = options.blurFilter ? options.controlValue : 0.0f;
    passCount = static_cast<int32_t>(std::min<uint32_t>(options.blurPassCount, 64u));
    if (!isEnabled() || compiled || !device)
        return;
    for (int i = 0; i < 2; ++i)
        createTarget(256, 256, frameBuffers[i], textures[i]);
    blendProgram = compile(kPostVertex, kBlurBlend, "blurShader -> %s");
    sampler(blendProgram, "blurTex", 0);
    sampler(blendProgram, "targetTex", 1);
    blendValueLocation = uniform(blendProgram, "blendVal");
    addProgram = compile(kPostVertex, kBlurAdd, "blurAddShader -> %s");
    sampler(addProgram, "blurTex", 0);
    addValueLocation = uniform(addProgram, "blendVal");
    compiled = true;
}

void BlurFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    PrepFilterBase* p = prepBase();
    if (!compiled || !p || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    const int32_t w = std::max(1, context->getWidth() / 2), h = std::max(1, context->getHeight() / 2);
    for (uint32_t fb : frameBuffers)
        device->resizeFrameBuffer(fb, w, h, true);
    fullscreenState();
    bindQuad();
    setBlend(r, BlendModes::Replace);
    const int inB = p->renderPass(colorTexture, frameBuffers[0], frameBuffers[1], textures[0], textures[1], passCount);
    const uint32_t result = inB ? textures[1] : textures[0];
    fullscreenState();
    bindTarget(target);
    bindQuad();
    r->setColorWrite(true);
    if (takeCopyFlag(flags)) {
        setBlend(r, BlendModes::Replace);
        useProgram(blendProgram);
        device->setTexture(0, result);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
        scalar(blendValueLocation, blurValue);
    } else {
        setBlend(r, BlendModes::AlphaBlend);
        useProgram(addProgram);
        scalar(addValueLocation, blurValue);
        device->setTexture(0, result);
    }
    draw();
    setBlend(r, BlendModes::Replace);
}

// --------------------------------------------------------- depth of field ---

std::shared_ptr<IFullscreenFilter> DepthOfFieldFilter::create(IPrepFilter* prep)
{
    return std::make_shared<DepthOfFieldFilter>(prep);
}

DepthOfFieldFilter::~DepthOfFieldFilter()
{
    if (!compiled)
        return;
    destroyProgram(fullProgram);
    destroyProgram(overlayProgram);
}

Mat44<double> DepthOfFieldFilter::depthToEye(const Mat44<double>& projection)
{
    // (0, 0, d, 1) -> normalised device depth 2d - 1 -> eye space.
    Mat44<double> toNdc;
    toNdc.at(2, 2) = 2.0;
    toNdc.at(2, 3) = -1.0;
    Mat44<double> inverse;
    if (!invert(projection, inverse))
        inverse = Mat44<double>();
    return multiply(inverse, toNdc);
}

void DepthOfFieldFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                                const ClearInfo&)
{
    enabled = options.depthOfFieldFilter;
    if (!enabled)
        return;
    if (!compiled && device) {
        fullProgram = compile(kPostVertex, kDofFull.c_str(), "%s");
        sampler(fullProgram, "screenTex", 0);
        sampler(fullProgram, "blurredTex", 1);
        sampler(fullProgram, "depthTex", 2);
        fullInvProj = uniform(fullProgram, "invProj");
        fullSettings = uniform(fullProgram, "settings");
        overlayProgram = compile(kPostVertex, kDofOverlay.c_str(), "%s");
        sampler(overlayProgram, "blurredTex", 0);
        sampler(overlayProgram, "depthTex", 1);
        overlayInvProj = uniform(overlayProgram, "invProj");
        overlaySettings = uniform(overlayProgram, "settings");
        compiled = true;
    }
    const CameraFacts facts = readCamera(camera);
    double s = 0.0;
    for (int c = 0; c < 3; ++c)
        s = std::max(s, std::sqrt(facts.view.at(0, c) * facts.view.at(0, c) + facts.view.at(1, c) * facts.view.at(1, c) +
                                  facts.view.at(2, c) * facts.view.at(2, c)));
    if (s <= 0.0)
        s = 1.0;
    focusX = static_cast<float>(options.cameraFocusDistance * s);
    const double width = options.cameraFocusWidth * s;
    focusY = width > 0.0 ? static_cast<float>(1.0 / width) : 1e6f;
    projection = facts.projection;
}

void DepthOfFieldFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    PrepFilterBase* p = prepBase();
    if (!compiled || !p || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    fullscreenState();
    bindQuad();
    setBlend(r, BlendModes::Replace);
    p->renderPass(p->blurTextures[0], p->blurFrameBuffers[0], p->blurFrameBuffers[1], p->blurTextures[0],
                  p->blurTextures[1], 2);
    fullscreenState();
    bindTarget(target);
    bindQuad();
    const uint32_t depthTexture = depth ? depth->depthTexture : 0;
    const Mat44<double> invProj = depthToEye(projection);
    if (takeCopyFlag(flags)) {
        setBlend(r, BlendModes::Replace);
        useProgram(fullProgram);
        vec4(fullSettings, focusX, focusY, 1, 1);
        mat4(fullInvProj, invProj);
        device->setTexture(0, colorTexture, sameMark(colorTexture, target));
        device->setTexture(1, p->blurTextures[0]);
        device->setTexture(2, depthTexture, 2);
    } else {
        useProgram(overlayProgram);
        vec4(overlaySettings, focusX, focusY, 1, 1);
        mat4(overlayInvProj, invProj);
        setBlend(r, BlendModes::Premultiplied);
        device->setTexture(0, p->blurTextures[0]);
        device->setTexture(1, depthTexture, 2);
    }
    r->setColorWrite(true);
    draw();
    setBlend(r, BlendModes::Replace);
}

// --------------------------------------------------------------- god ray ---

std::shared_ptr<IFullscreenFilter> GodRayFilter::create(IPrepFilter* prep)
{
    return std::make_shared<GodRayFilter>(prep);
}

GodRayFilter::~GodRayFilter()
{
    if (!compiled)
        return;
    for (int32_t& p : programs)
        destroyProgram(p);
    for (int i = 0; i < 2; ++i)
        destroyTarget(frameBuffers[i], textures[i]);
}

void GodRayFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                          const ClearInfo&)
{
    enabled = options.godrayFilter;
    if (!enabled)
        return;
    if (!compiled && device) {
        programs[0] = compile(kPostVertex, kGodCombine, "GodRayFilter(0) : %s");
        sampler(programs[0], "godRayTex", 0);
        sampler(programs[0], "targetTex", 1);
        attenuationLocation[0] = uniform(programs[0], "attenuation");
        programs[1] = compile(kPostVertex, kGodAdd, "GodRayFilter(1) : %s");
        sampler(programs[1], "godRayTex", 0);
        attenuationLocation[1] = uniform(programs[1], "attenuation");
        programs[2] = compile(kRadialVertex, kRadialFragment, "GodRayFilter(2) : %s");
        sampler(programs[2], "godRayTex", 0);
        displacementLocation = uniform(programs[2], "displacementVector");
        programs[3] = compile(kPostVertex, kThreshold.c_str(), "GodRayFilter(3) : %s");
        sampler(programs[3], "targetTex", 0);
        sampler(programs[3], "depthTex", 1);
        strengthLocation = uniform(programs[3], "strength");
        for (int i = 0; i < 2; ++i)
            createTarget(256, 256, frameBuffers[i], textures[i]);
        compiled = true;
    }
    strength = options.godrayStrength;
    attenuation = options.godrayAttenuation;
    lightDirection[0] = options.shadowMappingDirection.x;
    lightDirection[1] = options.shadowMappingDirection.y;
    lightDirection[2] = options.shadowMappingDirection.z;
    view = readCamera(camera).view;
}

void GodRayFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    PrepFilterBase* p = prepBase();
    if (!compiled || !p || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    fullscreenState();
    bindQuad();
    setBlend(r, BlendModes::Replace);
    p->renderPass(p->blurTextures[0], p->blurFrameBuffers[0], p->blurFrameBuffers[1], p->blurTextures[0],
                  p->blurTextures[1], 2);
    fullscreenState();
    bindQuad();
    double l[3];
    for (int row = 0; row < 3; ++row)
        l[row] = view.at(row, 0) * lightDirection[0] + view.at(row, 1) * lightDirection[1] +
                 view.at(row, 2) * lightDirection[2];
    // A light in the view plane casts no shafts towards the viewer.
    const bool rays = std::fabs(l[2]) > 1e-9 && strength > 0.0f;
    bindTarget(frameBuffers[0]);
    const float transparent[4] = {0, 0, 0, 0};
    r->setColorWrite(true);
    device->clear(ClearFlags::Color, transparent, 1.0f, 0, 0, 0, 0, 0);
    if (rays) {
        const float dx = static_cast<float>(0.01 * l[0] / l[2]), dy = static_cast<float>(0.01 * l[1] / l[2]);
        useProgram(programs[3]);
        vec4(strengthLocation, strength - 1.0f, 1.0f / strength, 1.0f - strength, 1.0f);
        device->setTexture(0, colorTexture);
        device->setTexture(1, depth ? depth->depthTexture : 0, 2);
        setBlend(r, BlendModes::Replace);
        draw();
        p->renderPass(textures[0], frameBuffers[0], frameBuffers[1], textures[0], textures[1], 1);
        fullscreenState();
        bindQuad();
        bindTarget(frameBuffers[1]);
        useProgram(programs[2]);
        device->setTexture(0, textures[0]);
        vec4(displacementLocation, dx, dy, 0, 0);
        setBlend(r, BlendModes::Replace);
        draw();
        setBlend(r, BlendModes::Additive);
        vec4(displacementLocation, dx, dy, 8, 0);
        draw();
        bindTarget(frameBuffers[0]);
        device->setTexture(0, textures[1]);
        setBlend(r, BlendModes::Replace);
        vec4(displacementLocation, dx, dy, 16, 0);
        draw();
        setBlend(r, BlendModes::Additive);
        vec4(displacementLocation, dx, dy, 24, 0);
        draw();
        setBlend(r, BlendModes::Replace);
    }
    bindTarget(target);
    if (takeCopyFlag(flags)) {
        useProgram(programs[0]);
        setBlend(r, BlendModes::Replace);
        device->setTexture(0, textures[0]);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
        scalar(attenuationLocation[0], attenuation);
        r->setColorWrite(true);
    } else {
        useProgram(programs[1]);
        device->setTexture(0, textures[0]);
        setBlend(r, BlendModes::Additive);
        scalar(attenuationLocation[1], attenuation);
    }
    draw();
    setBlend(r, BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
