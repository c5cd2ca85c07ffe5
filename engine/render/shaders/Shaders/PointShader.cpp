#include "Shaders/PointShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/ShaderRecords.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kVertex = R"(attribute vec3 vertPos;
attribute vec4 color0;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform float pointSize;
varying vec4 v_color;
void main() {
  vec4 p = worldMat * vec4(vertPos, 1.0);
  gl_Position = viewProjMat * p;
  v_color = color0;
  gl_PointSize = pointSize;
}
)";

const char* kFragment = R"(varying vec4 v_color;
void main() {
  gl_FragColor = v_color;
}
)";

float pointSizeOf(const MeshMaterial& material)
{
    const auto* p = shaderParameters<PointParameters>(material);
    return p ? p->pointSize : 1.0f;
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> PointShader::create()
{
    return std::make_shared<PointShader>();
}

std::vector<ProgramSource> PointShader::programSources()
{
    ProgramSource s;
    s.shader = "PointShader";
    s.program = "points";
    s.vertex = kVertex;
    s.fragment = kFragment;
    s.logFormat = "PointShader %s";
    return {s};
}

PointShader::PointShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

PointShader::~PointShader()
{
    if (device && program)
        device->destroyShader(program);
}

bool PointShader::initialize()
{
    if (!device)
        return false;
    using T = VertexElementType;
    const VertexElement e[2] = {{"color0", T::UnsignedByteNormalized, 0, 4, 0, 0}, {"vertPos", T::Float, 0, 3, 4, 0}};
    declaration = device->createVertexDeclaration(2, e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (!program)
        return false;
    device->useShader(program, 255);
    viewProjMat = requireUniform(device, program, "viewProjMat", source, warnings);
    worldMat = requireUniform(device, program, "worldMat", source, warnings);
    pointSize = requireUniform(device, program, "pointSize", source, warnings);
    return true;
}

void PointShader::beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions&)
{
    if (device && program)
        device->useShader(program, 255);
}

bool PointShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::point;
}

bool PointShader::bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                       const Mat44<double>& viewProjection)
{
    if (!device || !program || viewProjMat < 0)
        return false;
    if (vertexFormat != 2) {
        warnings.warn("PointShader: vertex format " + std::to_string(vertexFormat) + " is not drawn");
        return false;
    }
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 16);
    device->setVertexDeclaration(declaration);
    device->useShader(program, 255);
    const Matrix16f vp = toFloats(viewProjection);
    device->setUniform(viewProjMat, UniformType::Mat4, vp.data(), 1);
    const float size = pointSizeOf(batch.material);
    device->setUniform(pointSize, UniformType::Float, &size, 1);
    if (!isDepthOnly(reason))
        if (IContext* context = IContext::current())
            context->applyMaterialState(batch.material, 0);
    return true;
}

void PointShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                            const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    if (!bind(reason, mesh.renderableType, batch, viewProjection))
        return;
    const Matrix16f w = toFloats(world);
    device->setUniform(worldMat, UniformType::Mat4, w.data(), 1);
    // Points are never indexed: an index buffer is ignored.
    device->drawArrays(PrimitiveType::PointSprites, 0, static_cast<int32_t>(batch.count));
}

void PointShader::bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                                    const Mat44<double>& viewProjection, const Mat44<double>&)
{
    batch_ = nullptr;
    if (!bind(reason, vertexFormat, batch, viewProjection))
        return;
    batch_ = &batch;
    if (!isDepthOnly(reason))
        if (IContext* context = IContext::current())
            context->getRenderer()->setBlendMode(BlendModes::AlphaBlend);
}

void PointShader::drawInstance(const Mat44<double>& world, const Matrix16f&, float opacity, const InstanceItem&)
{
    if (!batch_)
        return;
    if (IContext* context = IContext::current())
        context->getRenderer()->setState(RenderSwitch::Blend, opacity <= kOpaqueLimit);
    const Matrix16f w = toFloats(world);
    device->setUniform(worldMat, UniformType::Mat4, w.data(), 1);
    device->drawArrays(PrimitiveType::PointSprites, 0, static_cast<int32_t>(batch_->count));
}

void PointShader::endInstanceBatch()
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setState(RenderSwitch::Blend, false);
}

} // namespace OGL20
} // namespace Render
