#include "Shaders/SkyShader.h"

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
uniform mat4 horizonMat;
uniform mat4 projMat;
varying vec3 worldPos;
void main() {
  vec3 rotated = (viewMat * vec4(vertPos, 0.0)).xyz;
  vec4 clip = projMat * vec4(rotated, 1.0);
  clip.z = clip.w;
  worldPos = (horizonMat * vec4(vertPos, 0.0)).xyz;
  gl_Position = clip;
}
)";

const char* kPhase = R"(
float miePhase(float c, float g) {
  float g2 = g * g;
  return 1.5 * ((1.0 - g2) / (2.0 + g2)) * (1.0 + c * c) / pow(abs(1.0 + g2 - 2.0 * g * c), 1.5);
}
)";

const char* kScatteringFragment = R"(uniform vec4 sunDirection;
uniform vec4 cameraPos;
uniform vec3 rWaveLength;
varying vec3 worldPos;
const float PI = 3.14159265358979323846264;
const float bR = 0.0025;
const float bM = 0.001;
const float eSun = 20.0;
const float innerRadius = 10.0;
const float outerRadius = 10.25;
const float scaleFactor = 4.0;
const float g = -0.99;
float scaleOf(float c) {
  float x = 1.0 - c;
  return 0.25 * exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.8 + x * 5.25))));
}
void main() {
  vec3 w = normalize(worldPos);
  vec3 camera = cameraPos.xyz;
  vec3 L = -camera;
  float tca = dot(L, w);
  float d2 = dot(L, L) - tca * tca;
  float far = tca + sqrt(outerRadius * outerRadius - d2);
  vec3 H = w * far;
  H.y += 10.0;
  float sampleLength = far / 2.0;
  float scaledLength = sampleLength * scaleFactor;
  vec3 sampleRay = w * sampleLength;
  vec3 P = camera + sampleRay * 0.5;
  float startOffset = scaleOf(dot(w, camera) / length(camera));
  vec3 bR4PI = vec3(bR * 4.0 * PI);
  float bM4PI = bM * 4.0 * PI;
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 2; ++i) {
    float h = length(P);
    float depth = exp(16.0 * (innerRadius - h));
    float lightAngle = dot(sunDirection.xyz, P) / h;
    float cameraAngle = dot(w, P) / h;
    float scatter = startOffset + depth * (scaleOf(lightAngle) - scaleOf(cameraAngle));
    sum += depth * scaledLength * exp(-scatter * (rWaveLength * bR4PI + vec3(bM4PI)));
    P += sampleRay;
  }
  vec3 mieColour = sum * (eSun * bM);
  vec3 rayleighColour = sum * rWaveLength * (eSun * bR);
  vec3 dir = camera - H;
  float c = dot(sunDirection.xyz, dir) / length(dir);
  gl_FragColor = vec4(1.0 - exp(-2.0 * (rayleighColour + miePhase(c, g) * mieColour)), 1.0);
}
)";

const char* kSunFragment = R"(uniform vec4 sunDirection;
varying vec3 worldPos;
void main() {
  float c = dot(-sunDirection.xyz, worldPos) / length(worldPos);
  gl_FragColor = vec4(vec3(0.001) * miePhase(c, -0.99), 1.0);
}
)";

void normalise(double v[3])
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
}

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> SkyShader::create()
{
    return std::make_shared<SkyShader>();
}

std::vector<ProgramSource> SkyShader::programSources()
{
    ProgramSource scattering;
    scattering.shader = "SkyShader";
    scattering.program = "scattering";
    scattering.vertex = kSkyVertex;
    scattering.fragment = std::string(kPhase) + kScatteringFragment;
    scattering.logFormat = "SkyShader %s";
    ProgramSource sun = scattering;
    sun.program = "sun";
    sun.fragment = std::string(kPhase) + kSunFragment;
    sun.logFormat.clear();
    return {scattering, sun};
}

SkyShader::SkyShader()
{
    supportedReasons &= ~0x80Eu;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

SkyShader::~SkyShader()
{
    if (!device_)
        return;
    for (int32_t p : {scatteringProgram, sunProgram})
        if (p)
            device_->destroyShader(p);
    for (uint32_t b : {cubeVertices, cubeIndices})
        if (b)
            device_->destroyBuffer(b);
}

bool SkyShader::initialize()
{
    if (!device_)
        return false;
    const VertexElement e{"vertPos", VertexElementType::Float, 0, 3, 0, 0};
    declaration = device_->createVertexDeclaration(1, &e);
    const std::vector<ProgramSource> sources = programSources();
    scatteringProgram = compileProgram(sources[0]);
    cubeVertices = device_->createVertexBuffer(sizeof kCubeCorners, kCubeCorners, false);
    cubeIndices = device_->createIndexBuffer(sizeof kCubeIndices, kCubeIndices, false);
    auto lookUp = [&](int32_t program, const ProgramSource& s, Locations& l, bool withCamera) {
        device_->useShader(program, 255);
        l.sunDirection = requireUniform(device_, program, "sunDirection", s, warnings);
        l.viewMat = requireUniform(device_, program, "viewMat", s, warnings);
        l.horizonMat = requireUniform(device_, program, "horizonMat", s, warnings);
        l.projMat = requireUniform(device_, program, "projMat", s, warnings);
        if (withCamera)
            l.cameraPos = requireUniform(device_, program, "cameraPos", s, warnings);
    };
    if (scatteringProgram) {
        lookUp(scatteringProgram, sources[0], scattering, true);
        const float wave[3] = {float(1 / std::pow(0.65, 4)), float(1 / std::pow(0.57, 4)),
                               float(1 / std::pow(0.475, 4))};
        device_->setUniform(device_->getUniformLocation(scatteringProgram, "rWaveLength"), UniformType::Vec3, wave,
                            1);
    }
    sunProgram = compileProgram(sources[1]);
    if (sunProgram)
        lookUp(sunProgram, sources[1], sun, false);
    material.depthWrite = false;
    material.stencilWrite = false;
    material.cullMode = 0;
    supportedReasons &= ~RenderReason::OVERLAY;
    return scatteringProgram && sunProgram;
}

void SkyShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    const CameraFacts facts = readCamera(camera);
    view_ = facts.view;
    projection_ = facts.projection;
    double eye[4];
    cameraPosition(view_, eye);
    double up[3] = {0, 0, 1};
    double r[3] = {0, -1, 0};
    if (options.globeMode) {
        up[0] = eye[0];
        up[1] = eye[1];
        up[2] = eye[2];
        normalise(up);
        // At the planet's centre there is no up: keep +z.
        if (up[0] == 0 && up[1] == 0 && up[2] == 0)
            up[2] = 1;
        r[1] = 0;
        r[2] = -1;
    }
    double east[3], north[3];
    cross(up, r, east);
    normalise(east);
    cross(up, east, north);
    // Rows east, up, north.
    horizon = identity16f();
    for (int c = 0; c < 3; ++c) {
        horizon[c * 4 + 0] = float(east[c]);
        horizon[c * 4 + 1] = float(up[c]);
        horizon[c * 4 + 2] = float(north[c]);
    }
    // The scene light is light 0 of the composite.
    const auto& d = options.lights[0].direction;
    for (int row = 0; row < 3; ++row)
        sunInHorizon[row] = horizon[row] * d[0] + horizon[4 + row] * d[1] + horizon[8 + row] * d[2];
    sunInHorizon[3] = 0;
}

bool SkyShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::Sky;
}

void SkyShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                     const Mat44<double>&)
{
    auto* sky = dynamic_cast<RenderableSky*>(&renderable);
    IContext* context = IContext::current();
    if (!sky || !device_ || !context)
        return;
    if (reason == RenderReason::SHADOWPASS || reason == RenderReason::DEPTHPASS ||
        reason == RenderReason::DEPTHNORMALPASS)
        return;
    const bool sunOnly = sky->cameraHeight >= 10.2f;
    const int32_t program = sunOnly ? sunProgram : scatteringProgram;
    if (!program)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Wireframe, false);
    const Locations& l = sunOnly ? sun : scattering;
    device_->useShader(program, 255);
    const Matrix16f view = toFloats(view_), projection = toFloats(projection_);
    const float cameraPos[4] = {0, sky->cameraHeight, 0, 0};
    device_->setUniform(l.cameraPos, UniformType::Vec4, cameraPos, 1);
    device_->setUniform(l.viewMat, UniformType::Mat4, view.data(), 1);
    device_->setUniform(l.sunDirection, UniformType::Vec4, sunInHorizon, 1);
    device_->setUniform(l.projMat, UniformType::Mat4, projection.data(), 1);
    device_->setUniform(l.horizonMat, UniformType::Mat4, horizon.data(), 1);
    context->applyMaterialState(material, 0);
    device_->setVertexStream(0, cubeVertices, 0, 12);
    device_->setIndexBuffer(cubeIndices, true);
    device_->setVertexDeclaration(declaration);
    device_->drawIndexed(PrimitiveType::Triangles, 0, 36);
    r->setState(RenderSwitch::Wireframe, r->getDefaultState(RenderSwitch::Wireframe));
}

} // namespace OGL20
} // namespace Render
