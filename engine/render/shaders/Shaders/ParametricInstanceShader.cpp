#include "Shaders/ParametricInstanceShader.h"

#include <cmath>
#include <string>

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ParametricMesh.h"
#include "Shaders/ParametricMeshShader.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kInstanceVertex = R"(attribute vec4 aColor;
attribute vec4 aNormal;
attribute vec4 aVertPos;
attribute vec4 instanceMatrix0;
attribute vec4 instanceMatrix1;
attribute vec4 instanceMatrix2;
attribute vec4 instanceMatrix3;
attribute vec4 aGroupId;
uniform mat4 uLocalViewProjMat;
uniform mat4 uLocalViewMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec2 vMaterialCoords;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  mat4 m = mat4(instanceMatrix0, instanceMatrix1, instanceMatrix2, instanceMatrix3);
  vec4 p = m * aVertPos;
  vec4 n = vec4(aNormal.xyz * 2.0 - 1.0, 0.0);
  vViewNormal = (uLocalViewMat * (m * n)).xyz;
  vViewPos = (uLocalViewMat * p).xyz;
  clipplanes0 = uClipMatrix0 * p;
  clipplanes1 = uClipMatrix1 * p;
  vMaterialCoords = aColor.xy;
  gl_Position = uLocalViewProjMat * p;
}
)";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> ParametricInstanceShader::create()
{
    return std::make_shared<ParametricInstanceShader>();
}

std::vector<ProgramSource> ParametricInstanceShader::programSources()
{
    ProgramSource s;
    s.shader = "ParametricInstanceShader";
    s.program = "instances";
    s.vertex = kInstanceVertex;
    s.fragment = ParametricMeshShader::surfaceFragmentText();
    return {s};
}

ParametricInstanceShader::ParametricInstanceShader()
{
    supportedReasons =
        (0xFFFFDF9Fu & ~uint32_t(RenderReason::HDRPASS)) | RenderReason::SELECTION;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

ParametricInstanceShader::~ParametricInstanceShader()
{
    if (device_ && program_)
        device_->destroyShader(program_);
}

bool ParametricInstanceShader::initialize()
{
    if (!device_)
        return true;
    using T = VertexElementType;
    const VertexElement elements[8] = {{"aColor", T::UnsignedByteNormalized, 0, 4, 0, 0},
                                       {"aNormal", T::UnsignedByteNormalized, 0, 4, 4, 0},
                                       {"aVertPos", T::Float, 0, 3, 8, 0},
                                       {"instanceMatrix0", T::Float, 1, 4, 0, 1},
                                       {"instanceMatrix1", T::Float, 1, 4, 16, 1},
                                       {"instanceMatrix2", T::Float, 1, 4, 32, 1},
                                       {"instanceMatrix3", T::Float, 1, 4, 48, 1},
                                       {"aGroupId", T::UnsignedByteNormalized, 1, 4, 64, 1}};
    declaration_ = device_->createVertexDeclaration(8, elements);
    program_ = compileProgram(programSources()[0]);
    device_->useShader(program_, 255);
    if (!program_)
        return true;
    auto find = [&](const char* name) { return device_->getUniformLocation(program_, name); };
    viewMat_ = find("uViewMat");
    localMat_ = find("uLocalMat");
    localViewMat_ = find("uLocalViewMat");
    localViewProjMat_ = find("uLocalViewProjMat");
    clip0_ = find("uClipMatrix0");
    clip1_ = find("uClipMatrix1");
    clipInside_ = find("uClipInside");
    ambient_ = find("ambientlightcolour");
    materialOverride_ = find("materialOverride");
    reflectionIntensity_ = find("reflectionMappingIntensity");
    reflectionFresnel_ = find("reflectionMappingFresnel");
    envTransform_ = find("globalEnvTransform");
    screenSize_ = find("uScreenSize");
    flipNormal_ = find("flipNormal");
    for (int k = 0; k < 4; ++k) {
        lightDirLoc_[k] = find(("uLightDir" + std::to_string(k)).c_str());
        lightColourLoc_[k] = find(("lightColour" + std::to_string(k)).c_str());
    }
    for (const auto& sampler : {std::make_pair("materialMatrix", 0), std::make_pair("globalEnvMap", 1)}) {
        const int32_t location = device_->getSamplerLocation(program_, sampler.first);
        if (location >= 0)
            device_->setSampler(location, sampler.second);
    }
    environmentMap_ = 0;
    return true;
}

void ParametricInstanceShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    view_ = camera.view;
    cachedTransformKey_ = -1;
    if (!device_ || !program_)
        return;
    device_->useShader(program_, 255);
    setMatrixUniform(device_, viewMat_, view_);
    for (int k = 0; k < 4; ++k) {
        const auto& light = options.lights[k];
        const float d[4] = {light.direction.x, light.direction.y, light.direction.z, light.direction.w};
        const float c[4] = {light.color.x, light.color.y, light.color.z, light.color.w};
        std::copy(d, d + 4, lightDirections_[k]);
        if (lightColourLoc_[k] >= 0)
            device_->setUniform(lightColourLoc_[k], UniformType::Vec4, c, 1);
    }
    const float ambient[4] = {options.ambientLightColour.x, options.ambientLightColour.y,
                              options.ambientLightColour.z, options.ambientLightColour.w};
    if (ambient_ >= 0)
        device_->setUniform(ambient_, UniformType::Vec4, ambient, 1);
    if (reflectionIntensity_ >= 0)
        device_->setUniform(reflectionIntensity_, UniformType::Float, &options.reflectionMappingIntensity, 1);
    const float ratio = options.refractionIndexRatio;
    const float fresnel = ((1 - ratio) / (1 + ratio)) * ((1 - ratio) / (1 + ratio));
    if (reflectionFresnel_ >= 0)
        device_->setUniform(reflectionFresnel_, UniformType::Float, &fresnel, 1);
    if (envTransform_ >= 0)
        device_->setUniform(envTransform_, UniformType::Mat4, options.environmentOrientation.m, 1);
    environmentMap_ = options.environmentMap;
    if (IContext* context = IContext::current()) {
        const float size[2] = {float(context->width), float(context->height)};
        if (screenSize_ >= 0)
            device_->setUniform(screenSize_, UniformType::Vec2, size, 1);
    }
    const float inside = options.clipKeepInside ? 0.0f : 1.0f;
    if (clipInside_ >= 0)
        device_->setUniform(clipInside_, UniformType::Float, &inside, 1);
    // Instances are shaded as a perspective view sees them; their opacity
    // comes from the material table (no per-draw override).
    const float flip[3] = {1, 1, 1};
    if (flipNormal_ >= 0)
        device_->setUniform(flipNormal_, UniformType::Vec3, flip, 1);
    const float noOverride[4] = {0, 0, 0, -1};
    if (materialOverride_ >= 0)
        device_->setUniform(materialOverride_, UniformType::Vec4, noOverride, 1);
}

void ParametricInstanceShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                                    const Mat44<double>& viewProjection)
{
    auto* instances = dynamic_cast<RenderableParametricInstance*>(&renderable);
    IContext* context = IContext::current();
    if (!instances || !device_ || !program_ || !context || instances->vertexBuffer == 0 ||
        instances->instanceBuffer == 0 || instances->indexBuffer == 0 || instances->instanceCount == 0)
        return;
    device_->useShader(program_, 255);
    const Mat44<double> localView = multiply(view_, world);
    if (instances->transformKey != cachedTransformKey_ || instances->transformKey < 0) {
        cachedTransformKey_ = instances->transformKey;
        for (int k = 0; k < 4; ++k) {
            float dir[3];
            for (int row = 0; row < 3; ++row)
                dir[row] = float(localView.m[row] * lightDirections_[k][0] + localView.m[4 + row] * lightDirections_[k][1] +
                                 localView.m[8 + row] * lightDirections_[k][2] +
                                 localView.m[12 + row] * lightDirections_[k][3]);
            const float l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            if (l > 0)
                for (float& c : dir)
                    c /= l;
            if (lightDirLoc_[k] >= 0)
                device_->setUniform(lightDirLoc_[k], UniformType::Vec3, dir, 1);
        }
    }
    // Both faces: the fragment turns normals towards the viewer, and a
    // placement may mirror the mesh.
    context->getRenderer()->setState(RenderSwitch::Blend, false);
    context->getRenderer()->setState(RenderSwitch::CullFace, false);
    device_->setVertexDeclaration(declaration_);
    device_->setVertexStream(0, instances->vertexBuffer, 0, 20);
    device_->setVertexStream(1, instances->instanceBuffer, 0, 68);
    device_->setIndexBuffer(instances->indexBuffer, true);
    device_->setTexture(0, instances->materialTable);
    device_->setTexture(1, environmentMap_);
    setMatrixUniform(device_, localViewProjMat_, multiply(viewProjection, world));
    setMatrixUniform(device_, localViewMat_, localView);
    device_->drawIndexedInstanced(PrimitiveType::Triangles, 0, int32_t(instances->indexCount), 0, 0,
                                  int32_t(instances->instanceCount));
}

} // namespace OGL20
} // namespace Render
