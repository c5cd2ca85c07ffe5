#include "Filters/AntiAliasFilters.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kFxaaFragment =
    "uniform sampler2D mainColor;\n"
    "uniform vec4 pixelSize;\n"
    "varying vec2 vTexCoord;\n"
    "const float REDUCE_MIN = 1.0 / 128.0;\n"
    "const float SPAN_MAX = 8.0;\n"
    "const float MIN_THRESHOLD = 0.05;\n"
    "const float THRESHOLD = 0.1;\n"
    "const vec3 LUMA = vec3(0.299, 0.587, 0.114);\n"
    "void main() {\n"
    "  vec4 centre = texture2D(mainColor, vTexCoord);\n"
    "  float lumaNW = dot(texture2D(mainColor, vTexCoord + pixelSize.zw).rgb, LUMA);\n"
    "  float lumaNE = dot(texture2D(mainColor, vTexCoord + pixelSize.xw).rgb, LUMA);\n"
    "  float lumaSW = dot(texture2D(mainColor, vTexCoord + pixelSize.zy).rgb, LUMA);\n"
    "  float lumaSE = dot(texture2D(mainColor, vTexCoord + pixelSize.xy).rgb, LUMA);\n"
    "  float lumaM = dot(centre.rgb, LUMA);\n"
    "  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));\n"
    "  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));\n"
    "  if (lumaMax - lumaMin < max(MIN_THRESHOLD, lumaMax * THRESHOLD)) { gl_FragColor = centre; return; }\n"
    "  vec2 dir = vec2(-((lumaNW + lumaNE) - (lumaSW + lumaSE)), (lumaNW + lumaSW) - (lumaNE + lumaSE));\n"
    "  float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + REDUCE_MIN);\n"
    "  dir = clamp(dir * rcpDirMin, vec2(-SPAN_MAX), vec2(SPAN_MAX)) * pixelSize.xy;\n"
    "  vec3 rgb2 = 0.5 * (texture2D(mainColor, vTexCoord - dir / 6.0).rgb + texture2D(mainColor, vTexCoord + dir / "
    "6.0).rgb);\n"
    "  vec3 rgb4 = rgb2 * 0.5 + 0.25 * (texture2D(mainColor, vTexCoord - dir * 0.5).rgb + texture2D(mainColor, "
    "vTexCoord + dir * 0.5).rgb);\n"
    "  float luma4 = dot(rgb4, LUMA);\n"
    "  gl_FragColor = vec4((luma4 < lumaMin || luma4 > lumaMax) ? rgb2 : rgb4, centre.a);\n"
    "}\n";

const char* const kSsaaVertex = "attribute vec2 vertPos;\n"
                                "uniform vec4 halfPixel;\n"
                                "varying vec2 vTexCoord;\n"
                                "void main() {\n"
                                "  vTexCoord = vertPos + halfPixel.xy;\n"
                                "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                                "  vTexCoord.y = 1.0 - vTexCoord.y;\n"
                                "#endif\n"
                                "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                "}\n";
const char* const kSsaaFragment = "uniform sampler2D mainColor;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() { gl_FragColor = texture2D(mainColor, vTexCoord); }\n";

const char* const kTemporalFinal = "uniform sampler2D sceneColorAndDiff;\n"
                                   "uniform sampler2D sceneColorBlended;\n"
                                   "varying vec2 vTexCoord;\n"
                                   "void main() {\n"
                                   "  vec4 s = texture2D(sceneColorAndDiff, vTexCoord);\n"
                                   "  gl_FragColor = mix(vec4(s.rgb, 1.0), texture2D(sceneColorBlended, vTexCoord), s.a);\n"
                                   "}\n";

const std::string kTemporal = std::string("uniform sampler2D sceneColor;\n"
                                          "#ifdef BLEND_SHADER\n"
                                          "uniform sampler2D previousSceneColorBlended;\n"
                                          "#else\n"
                                          "uniform sampler2D prevSceneAndDiffColor;\n"
                                          "#endif\n"
                                          "uniform sampler2D sceneDepth;\n"
                                          "uniform mat4 screen2prevScreen;\n"
                                          "uniform vec4 screenPixelSize;\n"
                                          "uniform float blendWeight;\n"
                                          "varying vec2 vTexCoord;\n") +
                              kReadDepth +
                              "vec2 previous(vec2 uv, float depth) {\n"
                              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                              "  uv.y = 1.0 - uv.y;\n"
                              "#endif\n"
                              "  vec4 p = screen2prevScreen * vec4(vec3(uv, depth) * 2.0 - 1.0, 1.0);\n"
                              "  p /= p.w;\n"
                              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                              "  p.y = -p.y;\n"
                              "#endif\n"
                              "  return p.xy;\n"
                              "}\n"
                              "void main() {\n"
                              "  vec2 uv = vTexCoord;\n"
                              "  vec2 prev = previous(uv, readDepth(sceneDepth, uv));\n"
                              "  vec2 jitter = screenPixelSize.zw * 0.5;\n"
                              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                              "  jitter.y = -jitter.y;\n"
                              "#endif\n"
                              "  vec4 cur = texture2D(sceneColor, uv + jitter);\n"
                              "  if (abs(prev.x) >= 1.0 || abs(prev.y) >= 1.0) {\n"
                              "#ifdef BLEND_SHADER\n"
                              "    gl_FragColor = cur;\n"
                              "#else\n"
                              "    gl_FragColor = vec4(cur.rgb, 0.0);\n"
                              "#endif\n"
                              "    return;\n"
                              "  }\n"
                              "  vec2 huv = prev * 0.5 + 0.5;\n"
                              "#ifdef BLEND_SHADER\n"
                              "  vec4 hist = texture2D(previousSceneColorBlended, huv);\n"
                              "#else\n"
                              "  vec4 hist = texture2D(prevSceneAndDiffColor, huv);\n"
                              "#endif\n"
                              "  vec2 centre = previous(vec2(0.5), 0.5) * 0.5 + 0.5;\n"
                              "  vec2 centreMove = (vec2(0.5) - centre) / screenPixelSize.xy;\n"
                              "  vec2 moved = previous(uv, 0.2) * 0.5 + 0.5;\n"
                              "  vec2 pixelMove = (uv - moved) / screenPixelSize.xy - centreMove;\n"
                              "  float totalBlend = 1.0 - min(1.0, max(abs(pixelMove.x), abs(pixelMove.y)) * "
                              "blendWeight);\n"
                              "#ifdef BLEND_SHADER\n"
                              "  gl_FragColor = mix(cur, hist, totalBlend * 0.93);\n"
                              "#else\n"
                              "  vec3 d = abs(cur.rgb - hist.rgb);\n"
                              "  float delta = max(d.r, max(d.g, d.b));\n"
                              "  float accumulated = min(1.0, hist.a * 0.95 + delta);\n"
                              "  gl_FragColor = vec4(cur.rgb, totalBlend * accumulated);\n"
                              "#endif\n"
                              "}\n";

const char* const kGlowFragment = "uniform sampler2D blurSelColor;\n"
                                  "uniform sampler2D mainColor;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() { gl_FragColor = texture2D(blurSelColor, vTexCoord) * 0.5 + "
                                  "texture2D(mainColor, vTexCoord); }\n";

} // namespace

// ------------------------------------------------------------ anti-alias ---

std::shared_ptr<IFullscreenFilter> AntiAliasFilter::create(IPrepFilter* prep)
{
    return std::make_shared<AntiAliasFilter>(prep);
}

AntiAliasFilter::~AntiAliasFilter()
{
    if (!compiledAny)
        return;
    for (Program& p : programs)
        destroyProgram(p.id);
}

std::string AntiAliasFilter::getName()
{
    if (quality == 0)
        return "AntiAliasFilter (FXAA)";
    if (quality == 1)
        return "AntiAliasFilter (SSAA)";
    return "AntiAliasFilter (wrong quality)";
}

void AntiAliasFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                             const ClearInfo&)
{
    enabled = options.antiAliasing;
    quality = options.antiAliasingQuality;
    // A quality without a program is treated as switched off.
    if (quality != 0 && quality != 1)
        enabled = false;
    if (!device)
        return;
    if (!enabled) {
        device->setDeviceFlags(device->getDeviceFlags() & ~static_cast<uint32_t>(DeviceFlags::HighDensity));
        return;
    }
    compiledAny = true;
    Program& p = programs[quality];
    if (!p.compiled) {
        p.id = quality == 0 ? compile(kPostVertex, kFxaaFragment, "AntiAliasFilter(0) : %s")
                            : compile(kSsaaVertex, kSsaaFragment, "AntiAliasFilter(0) : %s");
        sampler(p.id, "mainColor", 0);
        p.halfPixel = uniform(p.id, "halfPixel");
        p.pixelSize = uniform(p.id, "pixelSize");
        p.flagBits = quality == 1 ? DeviceFlags::HighDensity : 0u;
        p.compiled = true;
    }
    device->setDeviceFlags(device->getDeviceFlags() | p.flagBits);
    if (context) {
        sourceWidth = std::max(1, context->getWidth());
        sourceHeight = std::max(1, context->getHeight());
    }
}

void AntiAliasFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!device || !context)
        return;
    device->setDeviceFlags(device->getDeviceFlags() & ~static_cast<uint32_t>(DeviceFlags::HighDensity));
    if (!enabled) {
        passThrough(colorTexture, target, flags);
        return;
    }
    takeCopyFlag(flags);
    const Program& p = programs[quality];
    bindTarget(target);
    fullscreenState();
    bindQuad();
    renderer()->setBlendMode(BlendModes::Replace);
    useProgram(p.id);
    vec4(p.halfPixel, 0, 0, 0, 1);
    const float w = static_cast<float>(sourceWidth), h = static_cast<float>(sourceHeight);
    vec4(p.pixelSize, 1.0f / w, 1.0f / h, -1.0f / w, -1.0f / h);
    device->setTexture(0, colorTexture, 0);
    renderer()->setColorWrite(true);
    draw();
}

// -------------------------------------------------------------- temporal ---

std::shared_ptr<IFullscreenFilter> TemporalFSAAFilter::create(IPrepFilter* prep)
{
    return std::make_shared<TemporalFSAAFilter>(prep);
}

TemporalFSAAFilter::~TemporalFSAAFilter()
{
    if (!compiled)
        return;
    while (!eyes.empty())
        removeEye();
    destroyProgram(finalProgram);
    destroyProgram(differenceProgram);
    destroyProgram(blendProgram);
}

void TemporalFSAAFilter::addEye()
{
    Eye eye;
    for (int k = 0; k < 2; ++k) {
        createTarget(32, 32, eye.sceneAndDiffTargets[k], eye.sceneAndDiff[k]);
        createTarget(32, 32, eye.blendedTargets[k], eye.blended[k]);
    }
    eyes.push_back(eye);
}

void TemporalFSAAFilter::removeEye()
{
    Eye& eye = eyes.back();
    for (int k = 0; k < 2; ++k) {
        destroyTarget(eye.sceneAndDiffTargets[k], eye.sceneAndDiff[k]);
        destroyTarget(eye.blendedTargets[k], eye.blended[k]);
    }
    eyes.pop_back();
}

void TemporalFSAAFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                                const ClearInfo&)
{
    enabled = options.temporalFsaaFilter;
    if (!enabled || !device || !context)
        return;
    if (!compiled) {
        finalProgram = compile(kPostVertex, kTemporalFinal, nullptr);
        sampler(finalProgram, "sceneColorAndDiff", 0);
        sampler(finalProgram, "sceneColorBlended", 1);
        differenceProgram = compile(kPostVertex, kTemporal.c_str(), nullptr);
        sampler(differenceProgram, "sceneColor", 0);
        sampler(differenceProgram, "prevSceneAndDiffColor", 1);
        sampler(differenceProgram, "sceneDepth", 2);
        const std::string blendText = "#define BLEND_SHADER 1\n" + kTemporal;
        blendProgram = compile(kPostVertex, blendText.c_str(), nullptr);
        sampler(blendProgram, "sceneColor", 0);
        sampler(blendProgram, "previousSceneColorBlended", 1);
        sampler(blendProgram, "sceneDepth", 2);
        const char* names[3] = {"screen2prevScreen", "screenPixelSize", "blendWeight"};
        for (int i = 0; i < 3; ++i) {
            differenceUniforms[i] = uniform(differenceProgram, names[i]);
            blendUniforms[i] = uniform(blendProgram, names[i]);
        }
        compiled = true;
    }
    const int32_t n = std::max(0, std::min(2, options.temporalFsaaNumEyes));
    while (static_cast<int32_t>(eyes.size()) < n)
        addEye();
    while (static_cast<int32_t>(eyes.size()) > n)
        removeEye();
    if (currentEye >= n)
        currentEye = 0;
    width = std::max(1, context->getWidth());
    height = std::max(1, context->getHeight());
    if (eyes.empty())
        return;
    const CameraFacts facts = readCamera(camera);
    // The unjittered projection of the frame; without one the camera's own.
    const Mat44<double> projection = options.savedProjection.isIdentity() ? facts.projection : options.savedProjection;
    Eye& eye = eyes[static_cast<size_t>(currentEye)];
    Mat44<double> viewInverse, projectionInverse;
    if (!invert(facts.view, viewInverse))
        viewInverse = Mat44<double>();
    if (!invert(projection, projectionInverse))
        projectionInverse = Mat44<double>();
    screenToPrevious = multiply(multiply(projection, multiply(eye.previousView, viewInverse)), projectionInverse);
    eye.previousView = facts.view;
    pixelSize[0] = 1.0f / static_cast<float>(width);
    pixelSize[1] = 1.0f / static_cast<float>(height);
    pixelSize[2] = options.jitterOffsetX;
    pixelSize[3] = options.jitterOffsetY;
    blendWeight = std::max(0.0f, std::min(1.0f, options.temporalFsaaMovementBlendWeight));
}

void TemporalFSAAFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    // Without an eye there is no history to blend with: the pass is skipped.
    if (!compiled || eyes.empty() || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    for (Eye& e : eyes)
        for (int k = 0; k < 2; ++k) {
            device->resizeFrameBuffer(e.sceneAndDiffTargets[k], width, height, true);
            device->resizeFrameBuffer(e.blendedTargets[k], width, height, true);
        }
    bindQuad();
    Eye& eye = eyes[static_cast<size_t>(currentEye)];
    const int k = eye.pingPong;
    const uint32_t depthTexture = depth ? depth->depthTexture : 0;
    auto uniforms = [&](const int32_t* locations) {
        mat4(locations[0], screenToPrevious);
        vec4(locations[1], pixelSize[0], pixelSize[1], pixelSize[2], pixelSize[3]);
        scalar(locations[2], blendWeight);
    };
    bindTarget(eye.blendedTargets[k]);
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    useProgram(blendProgram);
    device->setTexture(0, colorTexture, sameMark(colorTexture, eye.blendedTargets[k]));
    device->setTexture(1, eye.blended[1 - k]);
    device->setTexture(2, depthTexture, 2);
    uniforms(blendUniforms);
    r->setColorWrite(true);
    draw();

    bindTarget(eye.sceneAndDiffTargets[k]);
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    useProgram(differenceProgram);
    device->setTexture(0, colorTexture, 2);
    device->setTexture(1, eye.sceneAndDiff[1 - k]);
    device->setTexture(2, depthTexture, 2);
    uniforms(differenceUniforms);
    r->setColorWrite(true);
    draw();

    bindTarget(target);
    fullscreenState();
    takeCopyFlag(flags);
    r->setBlendMode(BlendModes::Replace);
    useProgram(finalProgram);
    device->setTexture(0, eye.sceneAndDiff[k]);
    device->setTexture(1, eye.blended[k]);
    r->setColorWrite(true);
    draw();

    eye.pingPong = 1 - k;
    currentEye = (currentEye + 1) & (static_cast<int32_t>(eyes.size()) - 1);
}

// ------------------------------------------------------------------ glow ---

std::shared_ptr<IFullscreenFilter> BlurSelection::create(IPrepFilter* prep)
{
    return std::make_shared<BlurSelection>(prep);
}

BlurSelection::~BlurSelection()
{
    if (!initialised)
        return;
    if (blackTexture && device)
        device->destroyTexture(blackTexture);
    for (int i = 0; i < 2; ++i)
        destroyTarget(glowTargets[i], glow[i]);
    destroyProgram(program);
}

void BlurSelection::update(const Foundation::Camera& c, const RenderOptions& options, const RenderList& l,
                           const ClearInfo&)
{
    enabled = options.blurSelection;
    if (enabled && !initialised && device) {
        program = compile(kPostVertex, kGlowFragment, "BlurSelection(0) : %s");
        sampler(program, "blurSelColor", 0);
        sampler(program, "mainColor", 1);
        const uint8_t black[4 * 4 * 4] = {};
        blackTexture = device->createTexture(TextureTarget::Texture2D, 4, 4, TextureFormat::RGBA8, 0, 0);
        if (blackTexture)
            device->uploadTexture(blackTexture, 0, black);
        for (int i = 0; i < 2; ++i)
            createTarget(512, 512, glowTargets[i], glow[i]);
        initialised = true;
    }
    lastCamera = c;
    // Its callers draw the glow only while it is enabled: a disabled one
    // (most frames) keeps no copy of the list.
    if (enabled)
        list = l;
    else
        list.clear();
}

void BlurSelection::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    PrepFilterBase* p = prepBase();
    if (!initialised || !p || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    r->setState(Tarv::RenderCore::RenderSwitch::DepthTest, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setBlendMode(BlendModes::Replace);
    const float transparent[4] = {0, 0, 0, 0};
    for (int i : {1, 0}) {
        bindTarget(glowTargets[i]);
        r->setColorWrite(true);
        device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, transparent, 1.0f, 0, 0, 0, 0, 0);
    }
    context->renderRenderList(lastCamera, list, RenderReason::GLOW);
    bindQuad();
    fullscreenState();
    p->renderPass(glow[0], glowTargets[0], glowTargets[1], glow[0], glow[1], 1);
    fullscreenState();
    useProgram(program);
    bindQuad();
    bindTarget(target);
    if (takeCopyFlag(flags)) {
        r->setBlendMode(BlendModes::Replace);
        device->setTexture(0, glow[0]);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
    } else {
        r->setBlendMode(BlendModes::Additive);
        device->setTexture(0, glow[0]);
        device->setTexture(1, blackTexture, 2);
    }
    r->setColorWrite(true);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
