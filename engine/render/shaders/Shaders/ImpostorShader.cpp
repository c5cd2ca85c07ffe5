#include "Shaders/ImpostorShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/GlslEs3Rewrite.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ShaderRecords.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kVertex = R"(attribute vec3 vertPos;
uniform mat4 viewMat;
uniform mat4 localMat;
uniform mat4 projMat;
uniform vec3 cubeCenter;
uniform float size;
varying vec3 cubeCoords0;
varying vec3 cubeCoords1;
varying vec4 vCubeCenterSize;
void main() {
  vCubeCenterSize = vec4(cubeCenter, size);
  cubeCoords0 = vertPos;
  cubeCoords1 = vertPos + cubeCenter / size;
  gl_Position = projMat * vec4(mat3(viewMat) * mat3(localMat) * (vertPos * size + cubeCenter), 1.0);
}
)";

// A uniform read by both stages does not convert to MSL: the fragment stage
// has the matrices under names of its own and the cube as a varying.
const char* kShared = R"(varying vec3 cubeCoords0;
varying vec3 cubeCoords1;
varying vec4 vCubeCenterSize;
uniform mat4 fragViewMat;
uniform mat4 fragProjMat;
#define viewMat fragViewMat
#define projMat fragProjMat
#define cubeCenter vCubeCenterSize.xyz
#define size vCubeCenterSize.w
vec3 cubeNormalise(vec3 c) { return c / max(abs(c.x), max(abs(c.y), abs(c.z))); }
)";

const char* kRayMarchFragment = R"(uniform samplerCube cubeRaymarch;
uniform float impostorIs3D;
uniform vec2 cubeNearFar;
vec2 linearise(float d, float n, float f) {
  float k = 2.0 * n / (f + n - d * (f - n));
  return vec2(k * f, k);
}
float depthOf(vec3 rgb) { return dot(rgb, vec3(1.0, 1.0 / 255.0, 1.0 / 65025.0)); }
vec3 packDepthAndMode(float v, float mode) {
  vec3 e = fract(vec3(1.0, 255.0, 65025.0) * v);
  e -= e.yzz * vec3(1.0 / 255.0, 1.0 / 255.0, 0.0);
  e.z = (floor(floor(e.z * 255.0 + 0.5) / 2.0) * 2.0 + mode) / 255.0;
  return e;
}
void main() {
  vec3 k0 = cubeNormalise(cubeCoords0);
  vec3 k1 = cubeNormalise(cubeCoords1);
  vec3 v = normalize(mix(cubeCoords0, cubeCoords1, impostorIs3D));
  vec4 result = vec4(1.0);
  float mode = -1.0;
  float o = pow(length(cubeCenter) / (size / 2.0), 2.0);
  float stepSize = (1.0 / 99.0) / (1.0 + min(1.0, o));
  float threshold = 0.000002 + 0.00001 * o;
  float multiplier = 1.0;
  float t = -stepSize;
  for (int i = 0; i < 199; ++i) {
    t += stepSize * multiplier;
    if (t >= 1.0) break;
    vec3 p = cubeNormalise(mix(k0, k1, t));
    vec4 s = textureCube(cubeRaymarch, p.xzy);
    if (s.r == 1.0 && s.g == 1.0 && s.b == 1.0) {
      if (multiplier > 0.8) multiplier = max(1.0, s.a * 255.0);
      continue;
    }
    multiplier = min(1.0, multiplier);
    float depth = depthOf(s.rgb) * impostorIs3D;
    vec3 texel = p * linearise(depth * 2.0 - 1.0, cubeNearFar.x, cubeNearFar.y).x + cubeCenter * impostorIs3D;
    float d = 1.0 - dot(normalize(texel), v);
    if (threshold >= d) {
      if (multiplier > 0.8) {
        t -= stepSize;
        multiplier = 0.1;
        continue;
      }
      threshold = d;
      result.xyz = texel;
      mode = 0.0;
      break;
    }
    depth += s.a * impostorIs3D;
    if (depth >= 1.0) continue;
    texel = p * linearise(depth * 2.0 - 1.0, cubeNearFar.x, cubeNearFar.y).x + cubeCenter * impostorIs3D;
    d = 1.0 - dot(normalize(texel), v);
    if (threshold >= d) {
      threshold = d;
      result.xyz = texel;
      mode = 1.0;
      break;
    }
  }
  if (mode >= 0.0) {
    vec4 clip = projMat * vec4(mat3(viewMat) * result.xyz, 1.0);
    result = vec4(t, packDepthAndMode(clip.z / clip.w, mode));
  }
  gl_FragColor = result;
}
)";

const char* kPresentFragment = R"(uniform samplerCube cubeForeground;
uniform samplerCube cubeBackground;
uniform sampler2D raymarchResult;
uniform vec2 texSize;
uniform mat4 fragLocalMat;
#define localMat fragLocalMat
uniform mat4 cubeWorld0Mat;
uniform mat4 cubeWorld1Mat;
uniform mat4 cubeWorld2Mat;
uniform mat4 cubeWorld3Mat;
uniform mat4 cubeWorld4Mat;
uniform mat4 cubeWorld5Mat;
uniform int deferLighting;
#ifdef NORMALMAPRENDER
float byteOf(float v) { return floor(v * 255.0 + 0.5); }
vec3 normalFromImpostor(vec4 t, bool waterTerrain) {
  float A = byteOf(t.a);
  float B = byteOf(t.b);
  vec3 n;
  if (waterTerrain) {
    float x = t.r + mod(A, 16.0) / 15.0 / 255.0;
    float z = t.g + floor(B / 16.0) / 15.0 / 255.0;
    if (mod(floor(B / 4.0), 2.0) > 0.5) x = -x;
    if (mod(B, 2.0) > 0.5) z = -z;
    float y = sqrt(1.0 - clamp(x * x + z * z, 0.0, 1.0));
    if (mod(floor(B / 8.0), 2.0) > 0.5) y = -y;
    n = vec3(x, y, z);
  } else if (mod(floor(B / 2.0), 2.0) > 0.5) {
    vec2 xy = t.rg * 2.0 - 1.0;
    float z = sqrt(1.0 - clamp(dot(xy, xy), 0.0, 1.0));
    if (mod(B, 2.0) > 0.5) z = -z;
    n = vec3(xy, z);
  } else {
    vec2 xz = t.rg * 2.0 - 1.0;
    float y = sqrt(1.0 - clamp(dot(xz, xz), 0.0, 1.0));
    if (mod(B, 2.0) > 0.5) y = -y;
    n = vec3(xz.x, y, xz.y);
  }
  return normalize(n);
}
#endif
void main() {
  vec3 k0 = cubeNormalise(cubeCoords0);
  vec3 k1 = cubeNormalise(cubeCoords1);
  vec4 r = texture2D(raymarchResult, gl_FragCoord.xy / texSize);
  float depth = dot(r.gba, vec3(1.0, 1.0 / 255.0, 1.0 / 65025.0));
  float mode = mod(floor(r.b * 255.0 + 0.5), 2.0);
  if (depth >= 1.0) discard;
  vec3 p = cubeNormalise(mix(k0, k1, r.r));
  vec4 colour = mode < 0.5 ? textureCube(cubeForeground, p.xzy) : textureCube(cubeBackground, p.xzy);
  // The engine keeps the default depth range [0, 1] (and the converters know no gl_DepthRange).
  gl_FragDepth = (depth + 1.0) / 2.0;
#ifdef NORMALMAPRENDER
  float A = floor(colour.a * 255.0 + 0.5);
  float B = floor(colour.b * 255.0 + 0.5);
  bool empty = colour.r == 0.0 && colour.g == 0.0 && colour.b == 0.0;
  float m = floor(mod(A, 128.0) / 16.0) / 7.0;
  bool waterTerrain = !empty && m == 0.0;
  bool terrainBit = mod(floor(B / 2.0), 2.0) > 0.5;
  bool water = waterTerrain && !terrainBit;
  bool terrain = waterTerrain && terrainBit;
  float alpha = empty ? 1.0 : (m != 0.0 ? m : (terrainBit ? 1.0 : 0.1));
  float intensity = waterTerrain ? (terrain ? 0.0 : 1.0) : (empty ? 0.0 : mod(A, 16.0) / 15.0);
  float power = waterTerrain ? (terrain ? 0.01 : 20.0) : max(0.01, floor(B / 4.0) / 63.0);
  vec3 n = normalFromImpostor(colour, waterTerrain);
  mat4 face = cubeWorld5Mat;
  if (p.x > 0.999999) face = cubeWorld0Mat;
  else if (p.x < -0.999999) face = cubeWorld1Mat;
  else if (p.y > 0.999999) face = cubeWorld2Mat;
  else if (p.y < -0.999999) face = cubeWorld3Mat;
  else if (p.z > 0.999999) face = cubeWorld4Mat;
  vec3 viewNormal = mat3(viewMat) * mat3(localMat) * mat3(face) * vec3(n.x, n.z, n.y);
  gl_FragColor = normalmap_encode(viewNormal, power, vec3(intensity), alpha, deferLighting == 1, water, terrain);
#else
  gl_FragColor = vec4(colour.rgb, 1.0);
#endif
}
)";

// Columns 0..2 of the six face rotations.
const double kFaces[6][9] = {{0, -1, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0, 0, 0, 1},
                             {1, 0, 0, 0, -1, 0, 0, 0, 1},  {-1, 0, 0, 0, 1, 0, 0, 0, 1},
                             {1, 0, 0, 0, 0, -1, 0, -1, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0}};

std::string preambleWithNormalDefine(const std::string& fragment)
{
    std::string text = fragment;
    insertAfterLineOf(text, "GLES_COMPILE", "#define NORMALMAPRENDER 1\n");
    return text;
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> ImpostorShader::create()
{
    return std::make_shared<ImpostorShader>();
}

std::vector<ProgramSource> ImpostorShader::programSources()
{
    const std::string vertex = std::string(kStandardPreamble) + kVertex;
    const std::string present = std::string(kStandardPreamble) + kNormalMapEncode + kShared + kPresentFragment;
    ProgramSource march, plain, normal;
    march.shader = plain.shader = normal.shader = "ImpostorShader";
    march.kind = plain.kind = normal.kind = 1;
    march.program = "ray march";
    march.vertex = vertex;
    march.fragment = std::string(kStandardPreamble) + kShared + kRayMarchFragment;
    plain.program = "present";
    plain.vertex = vertex;
    plain.fragment = present;
    normal.program = "normal present";
    normal.vertex = vertex;
    normal.fragment = preambleWithNormalDefine(present);
    return {march, plain, normal};
}

int32_t ImpostorShader::compileProgram(std::string vertex, std::string fragment, bool normalMapVariant)
{
    return compileRewrittenProgram(vertex, fragment, normalMapVariant);
}

ImpostorShader::ImpostorShader()
{
    supportedReasons &= ~(RenderReason::HDRPASS | RenderReason::SHADOWPASS);
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

ImpostorShader::~ImpostorShader()
{
    if (!device_)
        return;
    if (rayMarchFrameBuffer)
        device_->destroyFrameBuffer(rayMarchFrameBuffer);
    if (rayMarchTexture)
        device_->destroyTexture(rayMarchTexture);
    for (int32_t p : programs)
        if (p)
            device_->destroyShader(p);
    for (uint32_t b : {cubeVertices, cubeIndices})
        if (b)
            device_->destroyBuffer(b);
}

bool ImpostorShader::initialize()
{
    if (!device_)
        return false;
    const VertexElement e{"vertPos", VertexElementType::Float, 0, 3, 0, 0};
    declaration = device_->createVertexDeclaration(1, &e);
    cubeVertices = device_->createVertexBuffer(sizeof kCubeCorners, kCubeCorners, false);
    cubeIndices = device_->createIndexBuffer(sizeof kCubeIndices, kCubeIndices, false);
    const std::vector<ProgramSource> sources = programSources();
    for (int p = 0; p < ProgramCount; ++p) {
        programs[p] = compileProgram(sources[p].vertex, sources[p].fragment, false);
        if (!programs[p]) {
            // Compile failures are a class-wide condition: say it once.
            warnings.warn("ImpostorShader: the " + sources[p].program + " program did not compile: " +
                          device_->getLastError());
            continue;
        }
        device_->useShader(programs[p], 255);
        auto look = [&](const char* n) { return device_->getUniformLocation(programs[p], n); };
        Locations& l = locations[p];
        l.viewMat = look("viewMat");
        l.localMat = look("localMat");
        l.projMat = look("projMat");
        l.fragViewMat = look("fragViewMat");
        l.fragProjMat = look("fragProjMat");
        l.fragLocalMat = look("fragLocalMat");
        l.cubeCenter = look("cubeCenter");
        l.size = look("size");
        l.impostorIs3D = look("impostorIs3D");
        l.cubeNearFar = look("cubeNearFar");
        l.deferLighting = look("deferLighting");
        l.texSize = look("texSize");
        for (int f = 0; f < 6; ++f)
            l.cubeWorld[f] = look(("cubeWorld" + std::to_string(f) + "Mat").c_str());
        if (p == RayMarch) {
            device_->setSampler(device_->getSamplerLocation(programs[p], "cubeRaymarch"), 0);
        } else {
            device_->setSampler(device_->getSamplerLocation(programs[p], "cubeForeground"), 0);
            device_->setSampler(device_->getSamplerLocation(programs[p], "cubeBackground"), 1);
            device_->setSampler(device_->getSamplerLocation(programs[p], "raymarchResult"), 2);
        }
    }
    supportedReasons &= ~RenderReason::OVERLAY;
    return programs[RayMarch] != 0;
}

void ImpostorShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    const CameraFacts facts = readCamera(camera);
    view_ = facts.view;
    inverseView_ = inverseOf(view_);
    target3d = options.impostorIs3d;
    projection_ = skyProjection(camera, facts.projection);
    for (int i = 0; i < 4; ++i)
        viewport_[i] = static_cast<int32_t>(facts.viewport[i]);
}

bool ImpostorShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::Impostor;
}

void ImpostorShader::bindCube()
{
    device_->setVertexStream(0, cubeVertices, 0, 12);
    device_->setIndexBuffer(cubeIndices, true);
    device_->setVertexDeclaration(declaration);
}

void ImpostorShader::setPlacement(const Locations& l, const RenderableImpostor& impostor, float halfSize)
{
    const Matrix16f view = toFloats(view_), local = toFloats(impostor.localMatrix), projection = toFloats(projection_);
    device_->setUniform(l.viewMat, UniformType::Mat4, view.data(), 1);
    device_->setUniform(l.localMat, UniformType::Mat4, local.data(), 1);
    device_->setUniform(l.projMat, UniformType::Mat4, projection.data(), 1);
    device_->setUniform(l.fragViewMat, UniformType::Mat4, view.data(), 1);
    device_->setUniform(l.fragProjMat, UniformType::Mat4, projection.data(), 1);
    device_->setUniform(l.fragLocalMat, UniformType::Mat4, local.data(), 1);
    // The capture point relative to the eye, in the capture's own axes.
    const Mat44<double> inverseLocal = inverseOf(impostor.localMatrix);
    const double d[3] = {impostor.position[0] - inverseView_.m[12], impostor.position[1] - inverseView_.m[13],
                         impostor.position[2] - inverseView_.m[14]};
    float centre[3];
    for (int r = 0; r < 3; ++r)
        centre[r] = static_cast<float>(inverseLocal.m[r] * d[0] + inverseLocal.m[4 + r] * d[1] +
                                       inverseLocal.m[8 + r] * d[2]);
    device_->setUniform(l.cubeCenter, UniformType::Vec3, centre, 1);
    device_->setUniform(l.size, UniformType::Float, &halfSize, 1);
}

void ImpostorShader::rayMarch(const RenderableImpostor& impostor, float halfSize)
{
    IContext* context = IContext::current();
    if (skip || !programs[RayMarch])
        return;
    if (!rayMarchTexture) {
        rayMarchTexture = device_->createTexture(TextureTarget::Texture2D, 512, 512, TextureFormat::RGBA8, 0, 2);
        rayMarchFrameBuffer = device_->createFrameBuffer(rayMarchTexture, 0, 0);
    }
    const int32_t w = static_cast<int32_t>(context->getRenderWidth() * impostor.resolutionFactor);
    const int32_t h = static_cast<int32_t>(context->getRenderHeight() * impostor.resolutionFactor);
    if (w <= 0 || h <= 0)
        return;
    device_->resizeFrameBuffer(rayMarchFrameBuffer, w, h, false);
    device_->setViewport(0, 0, w, h);
    device_->setFrameBuffer(rayMarchFrameBuffer);
    const Locations& l = locations[RayMarch];
    device_->useShader(programs[RayMarch], 255);
    setPlacement(l, impostor, halfSize);
    factor3d += (target3d - factor3d) * 0.1f;
    device_->setUniform(l.impostorIs3D, UniformType::Float, &factor3d, 1);
    device_->setUniform(l.cubeNearFar, UniformType::Vec2, impostor.nearFar, 1);
    device_->setTexture(0, impostor.raymarchCube, 2);
    bindCube();
    IRenderer* r = context->getRenderer();
    r->setColorWrite(true);
    r->setDepthFuncAndWrite(CompareFunc::Disabled, false);
    r->setCullMode(CullMode::None);
    r->setState(RenderSwitch::Blend, false);
    const float white[4] = {1, 1, 1, 1};
    device_->clear(ClearFlags::Color, white, 1.0f, 0, 0, 0, 0, 0);
    device_->drawIndexed(PrimitiveType::Triangles, 0, 36);
    context->setFrameBuffer(context->boundFrameBuffer);
}

void ImpostorShader::present(uint32_t reason, const RenderableImpostor& impostor, Program program, float halfSize)
{
    IContext* context = IContext::current();
    if (!programs[program])
        return;
    IRenderer* r = context->getRenderer();
    r->setDepthFuncAndWrite(CompareFunc::Always, true);
    r->setColorWrite(true);
    const int32_t width = context->getRenderWidth(), height = context->getRenderHeight();
    const bool ownTarget = impostor.ownTarget && reason == RenderReason::NORMAL;
    if (ownTarget) {
        device_->resizeFrameBuffer(impostor.ownTarget, width, height, false);
        device_->setFrameBuffer(impostor.ownTarget);
        const float colour[4] = {0.5f, 0, 0, 0};
        device_->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, colour, 1.0f, 0, 0, 0, 0, 0);
    }
    const int32_t vw = viewport_[2] ? viewport_[2] : width, vh = viewport_[3] ? viewport_[3] : height;
    device_->setViewport(width * viewport_[0] / vw, height * viewport_[1] / vh, width, height);
    const Locations& l = locations[program];
    device_->useShader(programs[program], 255);
    setPlacement(l, impostor, halfSize);
    for (int f = 0; f < 6; ++f) {
        Mat44<double> face;
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row)
                face.m[c * 4 + row] = kFaces[f][c * 3 + row];
        const Matrix16f inverse = toFloats(inverseOf(face));
        device_->setUniform(l.cubeWorld[f], UniformType::Mat4, inverse.data(), 1);
    }
    const int32_t defer = impostor.ownTarget ? 0 : 1;
    device_->setUniform(l.deferLighting, UniformType::Int, &defer, 1);
    const float texSize[2] = {float(width), float(height)};
    device_->setUniform(l.texSize, UniformType::Vec2, texSize, 1);
    if (reason == RenderReason::DEPTHNORMALPASS) {
        device_->setTexture(0, impostor.foregroundNormalCube, 2);
        device_->setTexture(1, impostor.backgroundNormalCube, 2);
        r->setState(RenderSwitch::Blend, false);
    } else {
        device_->setTexture(0, impostor.foregroundCube, 2);
        device_->setTexture(1, impostor.backgroundCube, 2);
        if (ownTarget)
            r->setState(RenderSwitch::Blend, false);
        else
            r->setBlendMode(BlendModes::AlphaBlend);
    }
    device_->setTexture(2, rayMarchTexture, 2);
    bindCube();
    r->setCullMode(CullMode::None);
    r->setState(RenderSwitch::StencilTest, false);
    device_->drawIndexed(PrimitiveType::Triangles, 0, 36);
    r->setBlendMode(BlendModes::Replace);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    if (ownTarget)
        context->setFrameBuffer(context->boundFrameBuffer);
}

void ImpostorShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                          const Mat44<double>&)
{
    auto* impostor = dynamic_cast<RenderableImpostor*>(&renderable);
    if (!impostor || !device_ || !IContext::current())
        return;
    const bool normalPass =
        (reason & (RenderReason::DEPTHNORMALPASS | RenderReason::TRANSPARENCYDEPTHNORMALPASS)) != 0;
    const int saved = device_->getShaderVariant();
    if (normalPass)
        device_->setShaderVariant(0);
    if (!impostor->hidden) {
        skip = impostor->updateCounter == lastCounter;
        lastCounter = impostor->updateCounter;
        const float halfSize = static_cast<float>(impostor->size) / 2.0f;
        rayMarch(*impostor, halfSize);
        present(reason, *impostor, normalPass ? NormalPresent : Present, halfSize);
    }
    if (normalPass)
        device_->setShaderVariant(saved);
}

} // namespace OGL20
} // namespace Render
