#include "Shaders/SkyCubeShader.h"

#include "Foundation/Clock.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ShaderRecords.h"
#include "context/IContext.h"

#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kSkyVertex = R"(attribute vec3 vertPos;
uniform mat4 viewMat;
uniform mat4 projMat;
uniform mat4 firstTrans;
uniform mat4 secondTrans;
varying vec3 cubeCoords0;
varying vec3 cubeCoords1;
void main() {
  cubeCoords0 = (firstTrans * vec4(vertPos, 0.0)).xyz;
  cubeCoords1 = (secondTrans * vec4(vertPos, 0.0)).xyz;
  vec3 world = (viewMat * vec4(2.0 * vertPos, 0.0)).xyz;
  vec4 clip = projMat * vec4(world, 1.0);
  clip.z = clip.w;
  gl_Position = clip;
}
)";

const char* kSkyFragment = R"(uniform samplerCube skyCube0;
uniform samplerCube skyCube1;
uniform vec4 lerpVal;
varying vec3 cubeCoords0;
varying vec3 cubeCoords1;
void main() {
  gl_FragColor = textureCube(skyCube0, cubeCoords0.xzy) * lerpVal.x +
                 textureCube(skyCube1, cubeCoords1.xzy) * (1.0 - lerpVal.x);
}
)";

const char* kReflectionVertex = R"(#version 120
#define GLES_COMPILE 0
attribute vec3 vertPos;
uniform mat4 viewMat;
uniform mat4 projMat;
uniform mat4 firstTrans;
varying vec3 cubeCoords;
varying mat4 viewMatrix;
void main() {
  viewMatrix = viewMat;
  cubeCoords = (firstTrans * vec4(vertPos, 0.0)).xyz;
  vec3 world = (viewMat * vec4(2.0 * vertPos, 0.0)).xyz;
  vec4 clip = projMat * vec4(world, 1.0);
  clip.z = clip.w;
  gl_Position = clip;
}
)";

const char* kFresnel = R"(
float fresnel(vec3 l, vec3 n, float f0) {
  return clamp(f0 + (1.0 - f0) * pow(1.0 - dot(l, n), 5.0), 0.0, 1.0);
}
vec4 sqr(vec4 a) { return a * a; }
)";

const char* kReflectionFragment = R"(uniform samplerCube skyCube;
uniform sampler2D waterTexture0;
uniform sampler2D waterTexture1;
uniform vec4 lerpVal;
uniform float waterDistance;
uniform vec4 cameraPos;
varying vec3 cubeCoords;
varying mat4 viewMatrix;
vec3 waterNormal(vec2 p0, vec2 p1) {
  return mix(texture2D(waterTexture0, p0), texture2D(waterTexture1, p1), lerpVal.y).xyz * 2.0 - 1.0;
}
void main() {
  if (cubeCoords.z >= -1.0 / 800.0) {
#ifdef NORMALMAPRENDER
    discard;
#else
    gl_FragColor = textureCube(skyCube, cubeCoords.xzy);
    return;
#endif
  }
  vec3 viewDir = normalize(cubeCoords);
  vec2 groundpos = (cameraPos.xy + viewDir.xy * (waterDistance / -viewDir.z)) * lerpVal.zw;
  vec3 n = waterNormal(groundpos, groundpos) * vec3(1.0, 1.0, 0.95);
  if (waterDistance < 600.0) {
    float d = 1.0 - waterDistance / 600.0;
    vec3 detail = vec3(0.75, 0.75, 0.6) * d;
    n += waterNormal(groundpos.yx * 5.0, groundpos.yx * 5.0) * detail;
    n += waterNormal(groundpos * vec2(10.0, 5.0) + 4.0 * lerpVal.x, groundpos * vec2(10.0, 5.0) - lerpVal.x) *
         detail * 0.8;
    n += waterNormal(groundpos * vec2(5.0, 10.0) - 4.0 * lerpVal.x, groundpos * vec2(5.0, 10.0) + lerpVal.x) *
         detail * 0.6;
  }
#ifdef NORMALMAPRENDER
  n.z *= 0.35;
  n = normalize(n);
  gl_FragColor = normalmap_encode(mat3(viewMatrix) * n, 1.0, vec3(1.0, 1.0, 1.0), 0.1, true, true, false);
#else
  n = normalize(n);
  vec4 reflection = textureCube(skyCube, reflect(viewDir, n).xzy) * 0.9;
  gl_FragColor = reflection * sqrt(fresnel(-viewDir, n, 0.1));
#endif
}
)";

const char* kGroundVertex = R"(#version 120
#define GLES_COMPILE 0
attribute vec3 vertPos;
uniform mat4 viewMat;
uniform mat4 projMat;
uniform mat4 cameraMat;
uniform vec4 patternScale;
uniform float groundDistance;
varying vec2 texCoords;
varying vec3 groundVec;
varying float blendScale;
void main() {
  blendScale = patternScale.z;
  vec3 gpos = vec3(vertPos.xy, (vertPos.z - 1.01) * 0.5);
  groundVec = mat3(viewMat) * vec3(0.0, 0.0, 1.0);
  vec3 viewPos = (viewMat * vec4(gpos, 0.0)).xyz;
  vec3 groundPos = viewPos * groundDistance / -dot(groundVec, viewPos);
  texCoords = (cameraMat * vec4(groundPos, 1.0)).xy * patternScale.xy;
  gl_Position = projMat * vec4(groundPos, 1.0);
}
)";

const char* kGroundFragment = R"(uniform sampler2D groundTexture0;
uniform sampler2D groundTexture1;
uniform vec4 lightingValue;
varying vec2 texCoords;
varying vec3 groundVec;
// The noise frequency comes as a varying: a uniform shared by both stages
// does not convert to MSL.
varying float blendScale;
vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec2 mod289(vec2 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec3 permute(vec3 x) { return mod289(((x * 34.0) + 1.0) * x); }
float random2D(vec2 v) {
  const vec4 C = vec4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);
  vec2 i = floor(v + dot(v, C.yy));
  vec2 x0 = v - i + dot(i, C.xx);
  vec2 i1 = (x0.x > x0.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  vec4 x12 = x0.xyxy + C.xxzz;
  x12.xy -= i1;
  i = mod289(i);
  vec3 p = permute(permute(i.y + vec3(0.0, i1.y, 1.0)) + i.x + vec3(0.0, i1.x, 1.0));
  vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);
  m = m * m;
  m = m * m;
  vec3 x = 2.0 * fract(p * C.www) - 1.0;
  vec3 h = abs(x) - 0.5;
  vec3 ox = floor(x + 0.5);
  vec3 a0 = x - ox;
  m *= 1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h);
  vec3 g;
  g.x = a0.x * x0.x + h.x * x0.y;
  g.yz = a0.yz * x12.xz + h.yz * x12.yw;
  return 130.0 * dot(m, g);
}
void main() {
#ifdef NORMALMAPRENDER
  gl_FragColor = normalmap_encode(groundVec, 1.0, vec3(1.0, 1.0, 1.0), 1.0, true, false, false);
#else
  vec4 g0 = sqr(texture2D(groundTexture0, texCoords));
  vec4 g1 = sqr(texture2D(groundTexture1, texCoords));
  float w = clamp(random2D(texCoords * blendScale) * 0.5 + 0.5, 0.0, 1.0);
  gl_FragColor = sqrt(lightingValue * mix(g0, g1, w));
#endif
}
)";

std::string withDefine(std::string text, const char* define)
{
    insertAfterLineOf(text, "GLES_COMPILE", define);
    return text;
}

const char* kDeferred = "\n#define DEFERREDLIGHTSHADOW 1\n";
const char* kNormalMap = "\n#define NORMALMAPRENDER 1\n";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> SkyCubeShader::create()
{
    return std::make_shared<SkyCubeShader>();
}

std::vector<ProgramSource> SkyCubeShader::programSources()
{
    const std::string head = "#version 120\n#define GLES_COMPILE 0\n";
    const std::string reflection = head + kNormalMapEncode + kFresnel + kReflectionFragment;
    const std::string ground = head + kNormalMapEncode + kFresnel + kGroundFragment;
    ProgramSource sky;
    sky.shader = "SkyCubeShader";
    sky.program = "sky";
    sky.vertex = kSkyVertex;
    sky.fragment = kSkyFragment;
    sky.logFormat = "SkyCubeShader %s";
    auto pair = [&](const char* name, const char* vertex, const std::string& fragment, const char* log) {
        ProgramSource base;
        base.shader = "SkyCubeShader";
        base.program = name;
        base.vertex = vertex;
        base.fragment = fragment;
        base.kind = 1;
        base.variants = VariantRule::Explicit;
        base.normalVariant = withDefine(fragment, kNormalMap);
        base.variantKind = 1;
        base.logFormat = log;
        ProgramSource deferred = base;
        deferred.program = std::string(name) + " deferred-light-shadow";
        deferred.fragment = withDefine(fragment, kDeferred);
        deferred.variants = VariantRule::None;
        deferred.normalVariant.clear();
        return std::vector<ProgramSource>{base, deferred};
    };
    std::vector<ProgramSource> all{sky};
    for (auto& p : pair("reflection", kReflectionVertex, reflection,
                        "SkyCubeReflectionShader/SkyCubeReflectionDeferredLightShadowShader %s"))
        all.push_back(p);
    for (auto& p :
         pair("ground", kGroundVertex, ground, "SkyCubeGroundShader/SkyCubeGroundDeferredLightShadowShader %s"))
        all.push_back(p);
    return all;
}

SkyCubeShader::SkyCubeShader()
{
    supportedReasons &= ~(RenderReason::HDRPASS | RenderReason::SHADOWPASS);
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

SkyCubeShader::~SkyCubeShader()
{
    if (!device_)
        return;
    for (int32_t p : programs)
        if (p)
            device_->destroyShader(p);
    for (uint32_t b : {cubeVertices, cubeIndices})
        if (b)
            device_->destroyBuffer(b);
}

bool SkyCubeShader::initialize()
{
    if (!device_)
        return false;
    const VertexElement e{"vertPos", VertexElementType::Float, 0, 3, 0, 0};
    declaration = device_->createVertexDeclaration(1, &e);
    const std::vector<ProgramSource> sources = programSources();
    auto look = [&](int p, const char* name) {
        return requireUniform(device_, programs[p], name, sources[p], warnings);
    };
    programs[Sky] = compileProgram(sources[Sky]);
    if (programs[Sky]) {
        device_->useShader(programs[Sky], 255);
        device_->setSampler(device_->getSamplerLocation(programs[Sky], "skyCube0"), 0);
        device_->setSampler(device_->getSamplerLocation(programs[Sky], "skyCube1"), 1);
        Locations& l = locations[Sky];
        l.lerpVal = look(Sky, "lerpVal");
        l.firstTrans = look(Sky, "firstTrans");
        l.secondTrans = look(Sky, "secondTrans");
        l.viewMat = look(Sky, "viewMat");
        l.projMat = look(Sky, "projMat");
    }
    cubeVertices = device_->createVertexBuffer(sizeof kCubeCorners, kCubeCorners, false);
    cubeIndices = device_->createIndexBuffer(sizeof kCubeIndices, kCubeIndices, false);

    programs[Reflection] = compileProgram(sources[Reflection]);
    programs[ReflectionDeferred] = compileProgram(sources[ReflectionDeferred]);
    if (programs[Reflection] && programs[ReflectionDeferred]) {
        for (int p : {Reflection, ReflectionDeferred}) {
            device_->useShader(programs[p], 255);
            device_->setSampler(device_->getSamplerLocation(programs[p], "skyCube"), 0);
            device_->setSampler(device_->getSamplerLocation(programs[p], "waterTexture0"), 1);
            device_->setSampler(device_->getSamplerLocation(programs[p], "waterTexture1"), 2);
            Locations& l = locations[p];
            l.lerpVal = look(p, "lerpVal");
            l.firstTrans = look(p, "firstTrans");
            l.viewMat = look(p, "viewMat");
            l.projMat = look(p, "projMat");
            l.waterDistance = look(p, "waterDistance");
            l.cameraPos = look(p, "cameraPos");
        }
    }
    programs[Ground] = compileProgram(sources[Ground]);
    programs[GroundDeferred] = compileProgram(sources[GroundDeferred]);
    if (programs[Ground] && programs[GroundDeferred]) {
        for (int p : {Ground, GroundDeferred}) {
            device_->useShader(programs[p], 255);
            device_->setSampler(device_->getSamplerLocation(programs[p], "groundTexture0"), 1);
            device_->setSampler(device_->getSamplerLocation(programs[p], "groundTexture1"), 2);
            Locations& l = locations[p];
            l.patternScale = look(p, "patternScale");
            l.viewMat = look(p, "viewMat");
            l.cameraMat = look(p, "cameraMat");
            l.projMat = look(p, "projMat");
            l.groundDistance = look(p, "groundDistance");
            l.lightingValue = look(p, "lightingValue");
        }
    }
    material.cullMode = 2;
    material.depthWrite = true;
    material.stencilWrite = false;
    supportedReasons &= ~RenderReason::OVERLAY;
    for (int32_t p : programs)
        if (!p)
            return false;
    return true;
}

void SkyCubeShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    const CameraFacts facts = readCamera(camera);
    view_ = facts.view;
    inverseView_ = inverseOf(view_);
    for (int i = 0; i < 3; ++i)
        eye_[i] = inverseView_.m[12 + i];
    cameraHeight = static_cast<float>(eye_[2]);
    projection_ = skyProjection(camera, facts.projection);
    horizon = identity16f();
    if (options.globeMode) {
        const double l = std::sqrt(eye_[0] * eye_[0] + eye_[1] * eye_[1] + eye_[2] * eye_[2]);
        double u[3] = {0, 0, 1};
        if (l > 0)
            for (int i = 0; i < 3; ++i)
                u[i] = eye_[i] / l;
        double t[3] = {-u[1], u[0], 0};
        const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1]);
        if (tl != 0) {
            t[0] /= tl;
            t[1] /= tl;
        }
        const double b[3] = {u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2], u[0] * t[1] - u[1] * t[0]};
        // Rows t, b, u: the local up lands on z.
        for (int c = 0; c < 3; ++c) {
            horizon[c * 4 + 0] = float(t[c]);
            horizon[c * 4 + 1] = float(b[c]);
            horizon[c * 4 + 2] = float(u[c]);
        }
    }
    if (device_) {
        const float position[4] = {float(eye_[0]), float(eye_[1]), float(eye_[2]), 1.0f};
        for (int p : {Reflection, Ground})
            if (programs[p]) {
                device_->useShader(programs[p], 255);
                device_->setUniform(locations[p].cameraPos, UniformType::Vec4, position, 1);
            }
    }
    for (float& v : lightingValue)
        v = 0;
    for (const auto& light : options.lights) {
        const auto& d = light.direction;
        if (d[2] <= 0)
            continue;
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 4; ++i)
            lightingValue[i] += light.color[i] * light.color[i] * d[2] / length;
    }
}

bool SkyCubeShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::CubeMapBlend;
}

void SkyCubeShader::waterFrame(int64_t milliseconds, int n, int& k, float& fraction)
{
    const int64_t t = ((milliseconds % 5000) + 5000) % 5000;
    k = static_cast<int>(t * n / 5000);
    fraction = static_cast<float>((t - (int64_t(k) * 5000 / n)) * n) / 5000.0f;
}

void SkyCubeShader::bindCube()
{
    device_->setVertexStream(0, cubeVertices, 0, 12);
    device_->setIndexBuffer(cubeIndices, true);
    device_->setVertexDeclaration(declaration);
}

void SkyCubeShader::drawSky(const RenderableCubeMapBlend& r)
{
    if (!programs[Sky])
        return;
    const Locations& l = locations[Sky];
    device_->useShader(programs[Sky], 255);
    const Matrix16f view = toFloats(view_), projection = toFloats(projection_);
    device_->setUniform(l.viewMat, UniformType::Mat4, view.data(), 1);
    device_->setUniform(l.projMat, UniformType::Mat4, projection.data(), 1);
    IContext::current()->applyMaterialState(material, 0);
    device_->setTexture(0, r.firstCube ? r.firstCube : r.secondCube);
    device_->setTexture(1, r.secondCube ? r.secondCube : r.firstCube);
    const Matrix16f identity = identity16f();
    device_->setUniform(l.firstTrans, UniformType::Mat4, r.rotateFirstCube ? horizon.data() : identity.data(), 1);
    device_->setUniform(l.secondTrans, UniformType::Mat4, r.rotateSecondCube ? horizon.data() : identity.data(), 1);
    const float lerp[4] = {r.blendFactor, 0, 0, 0};
    device_->setUniform(l.lerpVal, UniformType::Vec4, lerp, 1);
    bindCube();
    device_->drawIndexed(PrimitiveType::Triangles, 0, 36);
}

void SkyCubeShader::drawGround(uint32_t reason, const RenderableCubeMapBlend& r)
{
    // The depth passes draw the plane without its textures: under water with
    // shadows it supplies the depth of a plane that has no ground textures.
    const bool depthOnly = reason == RenderReason::DEPTHPASS || reason == RenderReason::DEPTHNORMALPASS;
    if (!programs[Ground] || (!depthOnly && r.groundTextures.empty()))
        return;
    const Locations& l = locations[Ground];
    device_->useShader(programs[Ground], 255);
    const Matrix16f view = toFloats(view_), camera = toFloats(inverseView_), projection = toFloats(projection_);
    device_->setUniform(l.viewMat, UniformType::Mat4, view.data(), 1);
    device_->setUniform(l.cameraMat, UniformType::Mat4, camera.data(), 1);
    device_->setUniform(l.projMat, UniformType::Mat4, projection.data(), 1);
    IContext::current()->applyMaterialState(material, 0);
    if (depthOnly) {
        for (int unit = 0; unit < 3; ++unit)
            device_->setTexture(unit, 0);
    } else {
        device_->setTexture(0, r.firstCube ? r.firstCube : r.secondCube);
        device_->setTexture(1, r.groundTextures[0]);
        device_->setTexture(2, r.groundTextures[1 % r.groundTextures.size()]);
    }
    const float pattern[4] = {r.groundPatternScale, r.groundPatternScale, r.groundBlendScale, 0};
    const float distance = cameraHeight - r.groundLevel;
    device_->setUniform(l.patternScale, UniformType::Vec4, pattern, 1);
    device_->setUniform(l.groundDistance, UniformType::Float, &distance, 1);
    device_->setUniform(l.lightingValue, UniformType::Vec4, lightingValue, 1);
    bindCube();
    device_->drawIndexed(PrimitiveType::Triangles, 6, 30);
}

void SkyCubeShader::drawWater(uint32_t reason, const RenderableCubeMapBlend& r)
{
    if (!programs[Reflection] || r.waterTextures.empty())
        return;
    IRenderer* renderer = IContext::current()->getRenderer();
    const Locations& l = locations[Reflection];
    device_->useShader(programs[Reflection], 255);
    const Matrix16f view = toFloats(view_), projection = toFloats(projection_);
    device_->setUniform(l.viewMat, UniformType::Mat4, view.data(), 1);
    device_->setUniform(l.projMat, UniformType::Mat4, projection.data(), 1);
    IContext::current()->applyMaterialState(material, 0);
    if (r.shadowsOnWater)
        renderer->setDepthFuncAndWrite(CompareFunc::Disabled, false);
    else if (reason != RenderReason::DEPTHPASS && reason != RenderReason::DEPTHNORMALPASS)
        renderer->setState(RenderSwitch::DepthWrite, false);
    const int n = static_cast<int>(r.waterTextures.size());
    int k = 0;
    float fraction = 0;
    waterFrame(Foundation::Clock::nowMilliseconds(), n, k, fraction);
    device_->setTexture(0, r.firstCube ? r.firstCube : r.secondCube);
    device_->setTexture(1, r.waterTextures[k % n], 0x549);
    device_->setTexture(2, r.waterTextures[(k + 1) % n], 0x549);
    const Matrix16f identity = identity16f();
    device_->setUniform(l.firstTrans, UniformType::Mat4, r.rotateFirstCube ? horizon.data() : identity.data(), 1);
    const float lerp[4] = {r.blendFactor, fraction, r.waterScale[0], r.waterScale[1]};
    device_->setUniform(l.lerpVal, UniformType::Vec4, lerp, 1);
    const float distance = cameraHeight - r.waterLevel;
    device_->setUniform(l.waterDistance, UniformType::Float, &distance, 1);
    bindCube();
    device_->drawIndexed(PrimitiveType::Triangles, 0, 36);
    if (r.shadowsOnWater)
        renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

void SkyCubeShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                         const Mat44<double>&)
{
    auto* r = dynamic_cast<RenderableCubeMapBlend*>(&renderable);
    IContext* context = IContext::current();
    if (!r || !device_ || !context)
        return;
    const bool depthPass = reason == RenderReason::DEPTHPASS;
    const bool normalPass = reason == RenderReason::DEPTHNORMALPASS;
    if (r->waterPlane && r->planeTexturesReady) {
        if (r->shadowsOnWater && depthPass) {
            drawGround(reason, *r);
        } else if (r->shadowsOnWater && normalPass) {
            IRenderer* renderer = context->getRenderer();
            renderer->setState(RenderSwitch::DepthWrite, false);
            drawWater(reason, *r);
            renderer->setColorMask(false, false, false, false);
            renderer->setState(RenderSwitch::DepthWrite, true);
            drawGround(reason, *r);
            renderer->setColorMask(true, true, true, true);
        } else if (!depthPass && !normalPass) {
            drawWater(reason, *r);
        }
        return;
    }
    if (r->groundPlane && r->planeTexturesReady)
        drawGround(reason, *r);
    if (!depthPass && !normalPass && (r->firstCube || r->secondCube))
        drawSky(*r);
}

} // namespace OGL20
} // namespace Render
