#include "RenderNodes/DeferredNodes.h"

#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/RenderServices.h"
#include "Filters/MainPasses.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "RenderNodes/SceneNodes.h"
#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;
using namespace Tarv::RenderCore;

namespace {

const char* const kDeferredDepthTexture = "float readDepthValue(highp sampler2D dsampler, vec2 texCrd)\n"
                                          "{\n"
                                          "    return texture2D(dsampler, texCrd).x;\n"
                                          "}\n";
const char* const kDeferredPackedDepth = "float readDepthValue(highp sampler2D dsampler, vec2 texCrd)\n"
                                         "{\n"
                                         "    return dot(texture2D(dsampler, texCrd), vec4(1.0, 1.0 / 255.0, "
                                         "1.0 / 65025.0, 1.0 / 16581375.0));\n"
                                         "}\n";

std::string deferredWithoutDerivatives(std::string text, bool replace)
{
    if (!replace)
        return text;
    for (size_t at = text.find("define USE_DDAS 1"); at != std::string::npos; at = text.find("define USE_DDAS 1"))
        text.replace(at, 17, "define xxUSE_DDAS");
    return text;
}

void deferredFloats(const Mat44<double>& m, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

Foundation::Camera deferredCamera(const void* camera, const Mat44<double>& projection)
{
    Foundation::Camera c = camera ? *static_cast<const Foundation::Camera*>(camera) : Foundation::Camera();
    c.setProjectionMatrix(projection);
    c.update();
    return c;
}

} // namespace

// ------------------------------------------------------------- prerender ---

MinimalDeferredPrerender::~MinimalDeferredPrerender()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!compiled || !device)
        return;
    if (normalAlphaProgram)
        device->destroyShader(normalAlphaProgram);
    if (powerIntensityProgram)
        device->destroyShader(powerIntensityProgram);
}

ValueInterface* MinimalDeferredPrerender::getValue(const std::string& name)
{
    return findValue(name, {{"camera", &camera}, {"render-list", &renderList}, {"projection-matrix", &projectionMatrix}});
}

uint32_t MinimalDeferredPrerender::providedTarget(const std::string& kind) const
{
    const auto found = namedOutputFrameBuffers.find(kind);
    return found == namedOutputFrameBuffers.end() ? 0 : found->second;
}

std::string MinimalDeferredPrerender::normalAlphaText(bool depthTextures, bool noDerivatives,
                                                      const std::string& library)
{
    const std::string text = std::string("#define USE_DDAS 1\n#define highp\n"
                                         "uniform sampler2D colorTex;\n"
                                         "uniform highp sampler2D depthTex;\n"
                                         "uniform vec2 pixelSize;\n"
                                         "uniform mat4 invCameraProjection;\n"
                                         "varying vec2 vTexCoord;\n") +
                              (depthTextures ? kDeferredDepthTexture : kDeferredPackedDepth) + library +
                              "void main() {\n"
                              "  float depth = readDepthValue(depthTex, vTexCoord);\n"
                              "  vec4 e = invCameraProjection * vec4(vTexCoord * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);\n"
                              "  vec3 eyePos = e.xyz / e.w;\n"
                              "  mat4 samples = normalmap_readSamples(colorTex, vTexCoord, pixelSize);\n"
                              "  vec3 n = normalmap_getNormalAndSmoothFactor(samples, depth, eyePos, pixelSize, depthTex,\n"
                              "                                              invCameraProjection, vTexCoord).xyz;\n"
                              "  gl_FragColor = vec4(normalize(n) * 0.5 + 0.5, normalmap_getAlpha(samples[2]));\n"
                              "}\n";
    return deferredWithoutDerivatives(text, noDerivatives);
}

std::string MinimalDeferredPrerender::powerIntensityText(bool noDerivatives, const std::string& library)
{
    const std::string text = std::string("#define USE_DDAS 1\n#define highp\n"
                                         "uniform sampler2D colorTex;\n"
                                         "uniform vec2 pixelSize;\n"
                                         "varying vec2 vTexCoord;\n") +
                              library +
                              "void main() {\n"
                              "  mat4 samples = normalmap_readSamples(colorTex, vTexCoord, pixelSize);\n"
                              "  gl_FragColor = vec4(normalmap_getSpecularPower(samples[0]) / 255.0,\n"
                              "                      normalmap_getSpecularIntensity(samples[0]) / 255.0, 0.0,\n"
                              "                      float(normalmap_getDeferLSResult(samples[2])));\n"
                              "}\n";
    return deferredWithoutDerivatives(text, noDerivatives);
}

void MinimalDeferredPrerender::prepare()
{
    normalAlphaTarget = providedTarget(kNormalAlpha);
    powerIntensityTarget = providedTarget(kPowerIntensity);
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if ((normalAlphaTarget == 0 && powerIntensityTarget == 0) || compiled || !device)
        return;
    compiled = true;
    const std::string library = managerState ? managerState->normalMapSnippet : std::string();
    const bool noDerivatives = device->hasWorkaround(1);
    const std::string a = normalAlphaText(renderServices->supportsDepthTextures(), noDerivatives, library);
    const std::string b = powerIntensityText(noDerivatives, library);
    const char* vertex = ColorPassThroughFilter::vertexSource();
    normalAlphaProgram = device->createShaderGroupFromSource(vertex, 0, a.c_str(), 0, ShaderSourceKind::Legacy,
                                                              "CreateNormalAlpha");
    if (normalAlphaProgram) {
        device->useShader(normalAlphaProgram, 255);
        device->setSampler(device->getSamplerLocation(normalAlphaProgram, "colorTex"), 0);
        device->setSampler(device->getSamplerLocation(normalAlphaProgram, "depthTex"), 1);
        normalAlphaPixelSize = device->getUniformLocation(normalAlphaProgram, "pixelSize");
        normalAlphaInvProjection = device->getUniformLocation(normalAlphaProgram, "invCameraProjection");
    }
    powerIntensityProgram = device->createShaderGroupFromSource(vertex, 0, b.c_str(), 0, ShaderSourceKind::Legacy,
                                                                 "CreatePowerIntensity");
    if (powerIntensityProgram) {
        device->useShader(powerIntensityProgram, 255);
        device->setSampler(device->getSamplerLocation(powerIntensityProgram, "colorTex"), 0);
        powerIntensityPixelSize = device->getUniformLocation(powerIntensityProgram, "pixelSize");
    }
}

void MinimalDeferredPrerender::render()
{
    IContext* context = IContext::current();
    if (!context || !renderServices || !renderList.get() || !camera.get())
        return;
    IDevice* device = context->getDevice();
    IRenderer* r = context->getRenderer();
    // The node declares no input: the pass-through copy has nothing to copy.
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    const Foundation::Camera c = deferredCamera(camera.get(), projectionMatrix.get());
    // The normal pass draws the whole frame afresh: a picture or depth left in
    // the target by the nodes before would pass for normals or hide the scene,
    // and the state their draws left (blending above all) would mix into the
    // normals' bit fields. Transparent black is the normal-map target's "no
    // normal written".
    Render::OGL20::setGeometryPrepassState(*r);
    const float noNormal[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, noNormal, 1.0f, 0, 0, 0, 0, 0);
    device->setShaderVariant(2);
    device->hasWorkaround(0);
    context->renderRenderList(c, list, RenderReason::DEPTHNORMALPASS);
    device->setShaderVariant(0);
    r->setState(RenderSwitch::Wireframe, false);

    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    r->setColorWrite(true);
    r->setBlendMode(BlendModes::Replace);
    float pixel[2] = {1.0f / std::max(1, renderServices->getWidth()), 1.0f / std::max(1, renderServices->getHeight())};
    if (outputFrameBuffer) {
        pixel[0] = 1.0f / std::max(1, device->getFrameBufferWidth(outputFrameBuffer));
        pixel[1] = 1.0f / std::max(1, device->getFrameBufferHeight(outputFrameBuffer));
    }
    if (normalAlphaTarget) {
        renderServices->resizeToCanvas(normalAlphaTarget);
        renderServices->setFrameBuffer(normalAlphaTarget);
        renderServices->clearFrameBuffer(normalAlphaTarget, true, false, false);
        device->useShader(normalAlphaProgram, 255);
        device->setUniform(normalAlphaPixelSize, UniformType::Vec2, pixel, 1);
        Mat44<double> inverse = projectionMatrix.get();
        inverse.inverse();
        float m[16];
        deferredFloats(inverse, m);
        device->setUniform(normalAlphaInvProjection, UniformType::Mat4, m, 1);
        device->setTexture(0, outputColorTexture, 2);
        device->setTexture(1, outputDepthTexture, 2);
        reportToDebugger({outputColorTexture, outputDepthTexture}, "CreateNormalAlpha",
                         static_cast<int>(normalAlphaTarget));
        device->drawArrays(PrimitiveType::Triangles, 0, 3);
    }
    if (powerIntensityTarget) {
        renderServices->resizeToCanvas(powerIntensityTarget);
        renderServices->setFrameBuffer(powerIntensityTarget);
        renderServices->clearFrameBuffer(powerIntensityTarget, true, false, false);
        device->useShader(powerIntensityProgram, 255);
        device->setUniform(powerIntensityPixelSize, UniformType::Vec2, pixel, 1);
        device->setTexture(0, outputColorTexture, 2);
        reportToDebugger({outputColorTexture, outputDepthTexture}, "CreatePowerIntensity",
                         static_cast<int>(powerIntensityTarget));
        device->drawArrays(PrimitiveType::Triangles, 0, 3);
    }
}

bool MinimalDeferredPrerender::renderDepthInColor()
{
    IContext* context = IContext::current();
    if (!context || !renderList.get() || !camera.get())
        return true;
    setScenePassState(*context);
    context->getDevice()->setShaderVariant(1);
    context->getRenderer()->setColorWrite(true);
    reportToDebugger({}, "DepthInColor", static_cast<int>(depthInColorFrameBuffer));
    const RenderList list = *static_cast<const RenderList*>(renderList.get());
    context->renderRenderList(deferredCamera(camera.get(), projectionMatrix.get()), list, RenderReason::DEPTHPASS);
    context->getRenderer()->setColorWrite(true);
    context->getDevice()->setShaderVariant(0);
    return true;
}

void MinimalDeferredPrerenderFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.mustInputValues = {"camera", "render-list", "projection-matrix"};
    out.specialTextureProvide = {MinimalDeferredPrerender::kNormalAlpha, MinimalDeferredPrerender::kPowerIntensity};
    if (!withHelpText)
        return;
    out.helpText = "Performs pre-rendering for minimal deferred lighting.";
    out.roles = {"Support", "SceneRender"};
}

// -------------------------------------------------------------- lighting ---

MinimalDeferredLighting::~MinimalDeferredLighting()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (compiled && program && device)
        device->destroyShader(program);
}

ValueInterface* MinimalDeferredLighting::getValue(const std::string& name)
{
    return findValue(name, {{"projection-matrix", &projectionMatrix},
                            {"shadow-mapping-direction", &direction},
                            {"earth-shadow-factor", &earthShadowFactor},
                            {"earth-ambient-factor", &earthAmbientFactor}});
}

uint32_t MinimalDeferredLighting::inputTexture(const std::string& kind, size_t index) const
{
    const auto found = inputTexturesByKind.find(kind);
    if (found == inputTexturesByKind.end() || found->second.size() <= index)
        return 0;
    return found->second[index];
}

std::string MinimalDeferredLighting::lightingText(bool depthTextures)
{
    return std::string("#define highp\n"
                       "uniform sampler2D colorTex;\n"
                       "uniform highp sampler2D depthTex;\n"
                       "uniform sampler2D normAlpha;\n"
                       "uniform sampler2D specpowSpecintensDeferred;\n"
                       "uniform mat4 invCameraProjection;\n"
                       "uniform vec3 sunLightDirection;\n"
                       "uniform float earthShadowFactor;\n"
                       "uniform float ambientFactor;\n"
                       "varying vec2 vTexCoord;\n") +
           (depthTextures ? kDeferredDepthTexture : kDeferredPackedDepth) +
           "void main() {\n"
           "  vec4 colour = texture2D(colorTex, vTexCoord);\n"
           "  vec3 normal = normalize(texture2D(normAlpha, vTexCoord).xyz * 2.0 - 1.0);\n"
           "  if (texture2D(specpowSpecintensDeferred, vTexCoord).a > 0.5)\n"
           "    colour.rgb *= (dot(normalize(sunLightDirection), normal) + 1.0) * 0.5;\n"
           "  gl_FragColor = colour;\n"
           "}\n";
}

void MinimalDeferredLighting::prepare()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (compiled || !device)
        return;
    compiled = true;
    const std::string text = lightingText(renderServices->supportsDepthTextures());
    program = device->createShaderGroupFromSource(Tarv::FilterGraph::ColorPassThroughFilter::vertexSource(), 0, text.c_str(), 0,
                                                  ShaderSourceKind::Legacy, "MinimalDeferredLighting");
    if (!program)
        return;
    device->useShader(program, 255);
    const char* samplers[4] = {"colorTex", "depthTex", "normAlpha", "specpowSpecintensDeferred"};
    for (int unit = 0; unit < 4; ++unit)
        device->setSampler(device->getSamplerLocation(program, samplers[unit]), unit);
    invProjectionLocation = device->getUniformLocation(program, "invCameraProjection");
    sunLocation = device->getUniformLocation(program, "sunLightDirection");
    earthShadowLocation = device->getUniformLocation(program, "earthShadowFactor");
    ambientLocation = device->getUniformLocation(program, "ambientFactor");
}

void MinimalDeferredLighting::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(program, 255);
    Mat44<double> inverse = projectionMatrix.get();
    inverse.inverse();
    float m[16];
    deferredFloats(inverse, m);
    device->setUniform(invProjectionLocation, UniformType::Mat4, m, 1);
    const Vec4<float> sun = fourFloats(direction.get(), Vec4<float>(0, 0, 1, 0));
    const float sunLight[3] = {sun.x, sun.y, sun.z};
    device->setUniform(sunLocation, UniformType::Vec3, sunLight, 1);
    const float shadow = earthShadowFactor.get(), ambient = earthAmbientFactor.get();
    device->setUniform(earthShadowLocation, UniformType::Float, &shadow, 1);
    device->setUniform(ambientLocation, UniformType::Float, &ambient, 1);
    const uint32_t textures[4] = {firstColorInput(*this), firstDepthInput(*this),
                                  inputTexture(MinimalDeferredPrerender::kNormalAlpha, 0),
                                  inputTexture(MinimalDeferredPrerender::kPowerIntensity, 0)};
    for (int unit = 0; unit < 4; ++unit)
        device->setTexture(unit, textures[unit], 2);
    renderServices->getRenderer()->setColorMask(true, true, true, true);
    reportToDebugger({textures[0], textures[1], textures[2], textures[3]}, nullptr,
                     static_cast<int>(outputFrameBuffer));
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
    renderServices->getRenderer()->setColorWrite(true);
}

void MinimalDeferredLightingFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.floatParameters = {"earth-shadow-factor", "earth-ambient-factor"};
    out.floatArrayParameters = {"shadow-mapping-direction"};
    out.mustInputValues = {"projection-matrix", "shadow-mapping-direction", "earth-shadow-factor",
                           "earth-ambient-factor"};
    out.inputTextures = {inputTexture("COLOR"), inputTexture("DEPTH"),
                         inputTexture(MinimalDeferredPrerender::kNormalAlpha),
                         inputTexture(MinimalDeferredPrerender::kPowerIntensity)};
    if (!withHelpText)
        return;
    out.helpText = "Performs minimal deferred lighting.";
    out.roles = {"Combine"};
}

} // namespace FilterGraph
} // namespace Render
