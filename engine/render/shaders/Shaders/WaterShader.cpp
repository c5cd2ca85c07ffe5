#include "Shaders/WaterShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kVertex = R"(attribute vec3 vertPos;
attribute vec4 texCoords0;
uniform vec4 viewPosition;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
varying vec4 vTexCoord;
varying vec3 worldPos;
varying vec2 outlineCoords;
varying vec3 viewDirection;
void main() {
  vTexCoord = vec4(vertPos.x * 0.02, vertPos.y * 0.02, 0.0, 1.0);
  outlineCoords = texCoords0.xy;
  vec4 worldPosition = worldMat * vec4(vertPos, 1.0);
  worldPos = worldPosition.xyz;
  viewDirection = viewPosition.xyz - worldPosition.xyz;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kFragment = R"(uniform sampler2D normalMap0;
uniform sampler2D normalMap1;
uniform samplerCube worldCube;
uniform sampler2D waterOutline;
uniform mat4 horizonTrans;
uniform vec4 lerpVal;
varying vec4 vTexCoord;
varying vec3 worldPos;
varying vec2 outlineCoords;
varying vec3 viewDirection;
float fresnel(vec3 direction, vec3 normal, float base) {
  return clamp(base + (1.0 - base) * pow(1.0 - dot(direction, normal), 5.0), 0.0, 1.0);
}
void main() {
  vec3 waterColor = vec3(0.2, 0.3, 0.6);
  vec4 normal = mix(texture2D(normalMap0, vTexCoord.st), texture2D(normalMap1, vTexCoord.st), lerpVal.x);
  normal.xyz = normalize(normal.xyz * 2.0 - 1.0);
  vec3 vdir = normalize((horizonTrans * vec4(viewDirection, 0.0)).xyz);
  vec4 reflection = textureCube(worldCube, reflect(vdir, normal.xyz));
  float fres = fresnel(vdir, normal.xzy, 0.25);
  float outline = max(texture2D(waterOutline, outlineCoords).a * 2.0 - 1.0, 0.0);
  gl_FragColor = vec4(mix(waterColor, reflection.rgb, fres), max(outline + outline * normal.w * 0.5, 0.1));
}
)";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> WaterShader::create()
{
    return std::make_shared<WaterShader>();
}

std::vector<ProgramSource> WaterShader::programSources()
{
    ProgramSource s;
    s.shader = "WaterShader";
    s.program = "water";
    s.vertex = kVertex;
    s.fragment = kFragment;
    s.logFormat = "WaterShader -> %s";
    return {s};
}

WaterShader::WaterShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

WaterShader::~WaterShader()
{
    if (device && program)
        device->destroyShader(program);
}

bool WaterShader::initialize()
{
    if (!device)
        return false;
    using T = VertexElementType;
    const VertexElement e[2] = {{"texCoords0", T::Float, 0, 2, 0, 0}, {"vertPos", T::Float, 0, 3, 8, 0}};
    declaration = device->createVertexDeclaration(2, e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (!program)
        return false;
    device->useShader(program, 255);
    const char* samplers[4] = {"normalMap0", "normalMap1", "worldCube", "waterOutline"};
    for (int unit = 0; unit < 4; ++unit)
        device->setSampler(device->getSamplerLocation(program, samplers[unit]), unit);
    horizonTrans = requireUniform(device, program, "horizonTrans", source, warnings);
    lerpVal = requireUniform(device, program, "lerpVal", source, warnings);
    viewPosition = requireUniform(device, program, "viewPosition", source, warnings);
    viewProjMat = requireUniform(device, program, "viewProjMat", source, warnings);
    worldMat = requireUniform(device, program, "worldMat", source, warnings);
    return true;
}

Matrix16f WaterShader::horizonFrame(const double p[3])
{
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // At the origin there is no vertical: take +z.
    double u[3] = {0, 0, 1};
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            u[i] = p[i] / length;
    double t[3] = {-u[1], u[0], 0};
    const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1]);
    if (tl != 0) {
        t[0] /= tl;
        t[1] /= tl;
    }
    const double b[3] = {u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2], u[0] * t[1] - u[1] * t[0]};
    Matrix16f m{};
    for (int i = 0; i < 3; ++i) {
        m[i] = static_cast<float>(t[i]);
        m[4 + i] = static_cast<float>(u[i]);
        m[8 + i] = static_cast<float>(b[i]);
    }
    m[15] = 1.0f;
    return m;
}

void WaterShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    if (!device || !program)
        return;
    device->useShader(program, 255);
    double p[4];
    cameraPosition(readCamera(camera).view, p);
    const Matrix16f frame = horizonFrame(p);
    device->setUniform(horizonTrans, UniformType::Mat4, frame.data(), 1);
    const float position[4] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                               static_cast<float>(p[3])};
    device->setUniform(viewPosition, UniformType::Vec4, position, 1);
}

bool WaterShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::water;
}

bool WaterShader::bind(const MeshBatch& batch)
{
    if (!device || !program || viewProjMat < 0)
        return false;
    if (!batch.indexBuffer) {
        warnings.warn("WaterShader: a water batch without indices is not drawn");
        return false;
    }
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 20);
    device->setVertexDeclaration(declaration);
    device->useShader(program, 255);
    device->setTexture(0, batch.diffuseTexture);
    device->setTexture(1, batch.layerTextures[0]);
    device->setTexture(2, batch.secondTexture);
    device->setTexture(3, batch.layerTextures[1]);
    const float o = batch.layerOpacity[0];
    const float lerp[4] = {o, o, o, o};
    device->setUniform(lerpVal, UniformType::Vec4, lerp, 1);
    return true;
}

void WaterShader::drawBatch(uint32_t reason, RenderableMesh&, const Mat44<double>& world,
                            const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    if (!bind(batch))
        return;
    const Matrix16f mvp = toFloats(multiply(viewProjection, world));
    const Matrix16f w = toFloats(world);
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(worldMat, UniformType::Mat4, w.data(), 1);
    if (!isDepthOnly(reason))
        if (IContext* context = IContext::current())
            context->applyMaterialState(batch.material, 0);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                        static_cast<int32_t>(batch.count));
}

void WaterShader::bindInstanceBatch(uint32_t reason, int32_t, const MeshBatch& batch,
                                    const Mat44<double>& viewProjection, const Mat44<double>&)
{
    batch_ = bind(batch) ? &batch : nullptr;
    if (!batch_)
        return;
    viewProjection_ = viewProjection;
    const Matrix16f vp = toFloats(viewProjection);
    device->setUniform(viewProjMat, UniformType::Mat4, vp.data(), 1);
    if (!isDepthOnly(reason))
        if (IContext* context = IContext::current()) {
            context->applyMaterialState(batch.material, 0);
            context->getRenderer()->setBlendMode(BlendModes::AlphaBlend);
            context->getRenderer()->setState(RenderSwitch::Blend, false);
        }
}

void WaterShader::drawInstance(const Mat44<double>& world, const Matrix16f&, float opacity, const InstanceItem&)
{
    if (!batch_)
        return;
    if (IContext* context = IContext::current())
        context->getRenderer()->setState(RenderSwitch::Blend, opacity <= kOpaqueLimit);
    const Matrix16f mvp = toFloats(multiply(viewProjection_, world));
    const Matrix16f w = toFloats(world);
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(worldMat, UniformType::Mat4, w.data(), 1);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch_->firstIndex),
                        static_cast<int32_t>(batch_->count));
}

void WaterShader::endInstanceBatch()
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setState(RenderSwitch::Blend, false);
}

} // namespace OGL20
} // namespace Render
