#include "Shaders/CubeMappedShader.h"

#include "Foundation/Clock.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Resource/Source.h"
#include "context/IContext.h"

#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kCubeMappedVertex = R"(#ifdef RC_INTEGER_ATTRIBUTES
attribute ivec2 texCoords0;
#else
attribute vec2 texCoords0;
#endif
attribute vec3 normal;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 modelViewMat;
uniform mat4 texMat;
uniform vec4 viewPosition;
varying vec2 vTexCoord;
varying vec3 vnorm;
varying vec3 lightVec;
varying vec3 viewDirection;
varying vec3 worldPos;
const vec4 lightdirection = vec4(0.0, 0.0, -1.0, 0.0);
void main() {
  vec2 uv = vec2(texCoords0);
  vTexCoord = (texMat * vec4(uv, 0.0, 0.0)).xy;
  vec4 eyePos = modelViewMat * vec4(vertPos, 1.0);
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
  worldPos = vertPos;
  vnorm = normalize((modelViewMat * vec4(normal, 0.0)).xyz);
  viewDirection = -eyePos.xyz;
  lightVec = normalize((modelViewMat * lightdirection).xyz);
}
)";

const char* kCubeMappedFragment = R"(uniform sampler2D diffuseMap;
uniform samplerCube worldCube;
uniform sampler2D colorMap;
uniform vec4 controlVector;
uniform vec4 worldSpaceViewVector;
varying vec2 vTexCoord;
varying vec3 vnorm;
varying vec3 lightVec;
varying vec3 viewDirection;
varying vec3 worldPos;
void main() {
  vec3 l = normalize(lightVec);
  vec3 n = normalize(vnorm);
  vec3 v = normalize(viewDirection);
  vec3 lightColor = vec3(0.5, 0.5, 0.5);
  if (dot(n, v) < 0.0) n = -n;
  vec3 s = worldPos * 0.0045;
  vec3 f = fract(s);
  vec3 i = s - f;
  float r = fract((i.x + i.y + i.z + controlVector.x) / 5.0) * 5.0;
  float k = clamp(1.0 - length(f * 2.0 - 1.0), 0.0, 1.0);
  float x = (k * r + 0.5) / 8.0;
  vec4 c = texture2D(colorMap, vec2(x, x));
  c = mix(vec4(1.0), c, clamp(k * 15.0, 0.0, 1.0));
  c = mix(vec4(1.0), c, controlVector.y);
  c = c * c;
  vec3 h = normalize(v - l);
  float diffuse = clamp(dot(-l, n), 0.0, 1.0) + 0.01;
  float specular = clamp(pow(max(dot(n, h), 0.0), 48.0), 0.0, 1.0);
  float fres = clamp(0.04 + 0.96 * pow(abs(1.0 - dot(v, n)), 5.0), 0.0, 1.0);
  vec3 reflection = textureCube(worldCube, reflect(v, n)).rgb;
  gl_FragColor = vec4(sqrt(mix(vec3(specular) + diffuse * lightColor * c.rgb, reflection, fres)), c.a);
}
)";

const char* kDiffuseVertex = R"(#ifdef RC_INTEGER_ATTRIBUTES
attribute ivec2 texCoords0;
#else
attribute vec2 texCoords0;
#endif
attribute vec3 normal;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform mat4 texMat;
uniform vec4 viewPosition;
varying vec2 vTexCoord;
varying vec3 vnorm;
varying vec3 worldPos;
varying vec3 viewDirection;
void main() {
  vec2 uv = vec2(texCoords0);
  vTexCoord = (texMat * vec4(uv, 0.0, 0.0)).xy;
  vec4 p = worldMat * vec4(vertPos, 1.0);
  gl_Position = viewProjMat * p;
  worldPos = vertPos;
  vnorm = normalize(normal);
  viewDirection = viewPosition.xyz - p.xyz;
}
)";

const char* kDiffuseFragment = R"(uniform sampler2D diffuseMap;
uniform vec4 controlVector;
varying vec2 vTexCoord;
varying vec3 vnorm;
varying vec3 worldPos;
varying vec3 viewDirection;
void main() {
  vec3 d = controlVector.xyz;
  vec3 l = normalize(vec3(2.0, 1.0, 10.0) - worldPos);
  vec3 n = normalize(vnorm);
  if (dot(n, normalize(viewDirection)) < 0.0) n = -n;
  float shade = clamp((dot(l, d) - 0.8) * 25.0, 0.3, 1.0);
  float diffuse = max(dot(l, n), 0.0) * shade;
  vec4 c = texture2D(diffuseMap, vTexCoord.st);
  gl_FragColor = vec4(sqrt(c.rgb * c.rgb * diffuse), c.a);
}
)";

// Blue, cyan, green, yellow, red, yellow, green, cyan.
const uint8_t kPalette[32] = {0, 0,   255, 255, 0,   255, 255, 255, 0,   255, 0,   255, 255, 255, 0, 255,
                              255, 0, 0,   255, 255, 255, 0,   255, 0, 255, 0,   255, 0,   255, 255, 255};

uint32_t litDeclaration(IDevice* device)
{
    using T = VertexElementType;
    const VertexElement e[3] = {{"texCoords0", T::Short, 0, 2, 0, 0},
                                {"normal", T::Float, 0, 3, 4, 0},
                                {"vertPos", T::Float, 0, 3, 16, 0}};
    return device->createVertexDeclaration(3, e);
}

// Binds the lit batch's buffers; false (warned once) for other formats.
bool bindLitBuffers(IDevice* device, int32_t vertexFormat, const MeshBatch& batch, uint32_t declaration,
                    const char* shader, WarnOnce& warnings)
{
    if (vertexFormat != 4) {
        warnings.warn(std::string(shader) + ": vertex format " + std::to_string(vertexFormat) + " is not drawn");
        return false;
    }
    if (!batch.indexBuffer) {
        warnings.warn(std::string(shader) + ": a batch without indices is not drawn");
        return false;
    }
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 28);
    device->setVertexDeclaration(declaration);
    return true;
}

void drawRange(IDevice* device, const MeshBatch& batch)
{
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                        static_cast<int32_t>(batch.count));
}

void applyMaterial(uint32_t reason, const MeshBatch& batch)
{
    if (!isDepthOnly(reason))
        if (IContext* context = IContext::current())
            context->applyMaterialState(batch.material, 0);
}

void blendForOpacity(float opacity)
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setBlendMode(opacity <= kOpaqueLimit ? BlendModes::AlphaBlend : BlendModes::Replace);
}

} // namespace

// ------------------------------------------------------------ cube-mapped ---

std::shared_ptr<Tarv::IRender::IShader> CubeMappedShader::create()
{
    return std::make_shared<CubeMappedShader>();
}

std::vector<ProgramSource> CubeMappedShader::programSources()
{
    ProgramSource s;
    s.shader = "CubeMappedShader";
    s.program = "cube-mapped";
    s.vertex = kCubeMappedVertex;
    s.fragment = kCubeMappedFragment;
    s.logFormat = "CubeMappedShader %s";
    return {s};
}

CubeMappedShader::CubeMappedShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

CubeMappedShader::~CubeMappedShader()
{
    if (!device)
        return;
    if (program)
        device->destroyShader(program);
    if (palette)
        device->destroyTexture(palette);
}

bool CubeMappedShader::initialize()
{
    if (!device)
        return false;
    declaration = litDeclaration(device);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (program) {
        device->useShader(program, 255);
        device->setSampler(device->getSamplerLocation(program, "diffuseMap"), 0);
        device->setSampler(device->getSamplerLocation(program, "worldCube"), 1);
        device->setSampler(device->getSamplerLocation(program, "colorMap"), 2);
        viewProjMat = requireUniform(device, program, "viewProjMat", source, warnings);
        modelViewMat = requireUniform(device, program, "modelViewMat", source, warnings);
        viewPosition = device->getUniformLocation(program, "viewPosition");  // declared, unused
        controlVector = requireUniform(device, program, "controlVector", source, warnings);
    }
    palette = device->createTexture(TextureTarget::Texture2D, 8, 1, TextureFormat::RGBA8, 6, 0);
    if (palette)
        device->uploadTexture(palette, 0, kPalette);
    return program != 0;
}

void CubeMappedShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    view_ = readCamera(camera).view;
    if (!device || !program)
        return;
    device->useShader(program, 255);
    double p[4];
    cameraPosition(view_, p);
    const float position[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    device->setUniform(viewPosition, UniformType::Vec4, position, 1);
    const float v = options.controlValue;
    const float control[4] = {v, v > 0 ? 1.0f : 0.0f, 0, 0};
    device->setUniform(controlVector, UniformType::Vec4, control, 1);
}

bool CubeMappedShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::lightCubemap;
}

bool CubeMappedShader::bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch)
{
    if (!device || !program || viewProjMat < 0)
        return false;
    if (!bindLitBuffers(device, vertexFormat, batch, declaration, "CubeMappedShader", warnings))
        return false;
    device->useShader(program, 255);
    device->setTexture(0, batch.diffuseTexture);
    device->setTexture(1, batch.secondTexture);
    device->setTexture(2, palette);
    applyMaterial(reason, batch);
    return true;
}

void CubeMappedShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                                 const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    if (!bind(reason, mesh.renderableType, batch))
        return;
    const Matrix16f mvp = toFloats(multiply(viewProjection, world));
    const Matrix16f mv = toFloats(multiply(view_, world));
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(modelViewMat, UniformType::Mat4, mv.data(), 1);
    drawRange(device, batch);
}

void CubeMappedShader::bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                                         const Mat44<double>& viewProjection, const Mat44<double>&)
{
    batch_ = bind(reason, vertexFormat, batch) ? &batch : nullptr;
    viewProjection_ = viewProjection;
}

void CubeMappedShader::drawInstance(const Mat44<double>& world, const Matrix16f&, float opacity, const InstanceItem&)
{
    if (!batch_)
        return;
    blendForOpacity(opacity);
    const Matrix16f mvp = toFloats(multiply(viewProjection_, world));
    // The lighting needs a model-view matrix for instances too.
    const Matrix16f mv = toFloats(multiply(view_, world));
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(modelViewMat, UniformType::Mat4, mv.data(), 1);
    drawRange(device, *batch_);
}

void CubeMappedShader::endInstanceBatch()
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setBlendMode(BlendModes::Replace);
}

// ---------------------------------------------------------------- diffuse ---

std::shared_ptr<Tarv::IRender::IShader> DiffuseShader::create()
{
    return std::make_shared<DiffuseShader>();
}

std::vector<ProgramSource> DiffuseShader::programSources()
{
    ProgramSource s;
    s.shader = "DiffuseShader";
    s.program = "diffuse";
    s.vertex = kDiffuseVertex;
    s.fragment = kDiffuseFragment;
    s.logFormat = "DiffuseShader %s";
    return {s};
}

DiffuseShader::DiffuseShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

DiffuseShader::~DiffuseShader()
{
    if (device && program)
        device->destroyShader(program);
}

bool DiffuseShader::initialize()
{
    if (!device)
        return false;
    declaration = litDeclaration(device);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (program) {
        device->useShader(program, 255);
        device->setSampler(device->getSamplerLocation(program, "diffuseMap"), 0);
        viewProjMat = requireUniform(device, program, "viewProjMat", source, warnings);
        worldMat = requireUniform(device, program, "worldMat", source, warnings);
        viewPosition = requireUniform(device, program, "viewPosition", source, warnings);
        controlVector = requireUniform(device, program, "controlVector", source, warnings);
        texMat = requireUniform(device, program, "texMat", source, warnings);
    }
    startMilliseconds = Foundation::Clock::nowMilliseconds();
    return program != 0;
}

void DiffuseShader::lightDirection(double seconds, float out[4])
{
    const float s = (std::sin(static_cast<float>(seconds)) + 1.0f) * 0.1f;
    out[0] = s / (1 + s * s);
    out[1] = 0;
    out[2] = 1 / (1 + s * s);
    out[3] = 0;
}

void DiffuseShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    compositeId = options.compositeId;
    if (!device || !program)
        return;
    device->useShader(program, 255);
    double p[4];
    cameraPosition(readCamera(camera).view, p);
    const float position[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    device->setUniform(viewPosition, UniformType::Vec4, position, 1);
    float control[4];
    lightDirection((Foundation::Clock::nowMilliseconds() - startMilliseconds) * 0.001, control);
    device->setUniform(controlVector, UniformType::Vec4, control, 1);
}

bool DiffuseShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::lightTexture;
}

bool DiffuseShader::bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch)
{
    if (!device || !program || viewProjMat < 0)
        return false;
    if (!bindLitBuffers(device, vertexFormat, batch, declaration, "DiffuseShader", warnings))
        return false;
    device->useShader(program, 255);
    device->setTexture(0, batch.diffuseTexture);
    applyMaterial(reason, batch);
    return true;
}

void DiffuseShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                              const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    if (!bind(reason, mesh.renderableType, batch))
        return;
    const Matrix16f mvp = toFloats(multiply(viewProjection, world));
    const Matrix16f identity = identity16f();
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(worldMat, UniformType::Mat4, identity.data(), 1);
    device->setUniform(texMat, UniformType::Mat4, batch.textureMatrix.data(), 1);
    drawRange(device, batch);
    // The light keeps swinging: ask for the next frame.
    Resource::markContextDirty(compositeId, "markDirty");
}

void DiffuseShader::bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                                      const Mat44<double>& viewProjection, const Mat44<double>&)
{
    batch_ = bind(reason, vertexFormat, batch) ? &batch : nullptr;
    viewProjection_ = viewProjection;
    if (batch_) {
        const Matrix16f vp = toFloats(viewProjection);
        device->setUniform(viewProjMat, UniformType::Mat4, vp.data(), 1);
    }
}

void DiffuseShader::drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float opacity,
                                 const InstanceItem&)
{
    if (!batch_)
        return;
    blendForOpacity(opacity);
    const Matrix16f mvp = toFloats(multiply(viewProjection_, world));
    const Matrix16f identity = identity16f();
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(worldMat, UniformType::Mat4, identity.data(), 1);
    device->setUniform(texMat, UniformType::Mat4, textureMatrix.data(), 1);
    drawRange(device, *batch_);
}

void DiffuseShader::endInstanceBatch()
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
