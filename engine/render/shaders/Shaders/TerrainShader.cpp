#include "Shaders/TerrainShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kVertex = R"(attribute vec3 vertPos;
uniform mat4 viewProjMat;
varying vec3 objectPos;
void main() {
  objectPos = vertPos;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kFragment = R"(uniform vec3 markerPosition;
uniform float markerRadius;
uniform vec4 markerColor;
varying vec3 objectPos;
void main() {
  float f = clamp(length(objectPos - markerPosition) / markerRadius, 0.0, 1.0);
  f = (1.0 - f) * markerColor.a;
  gl_FragColor = vec4(markerColor.rgb, markerColor.a * f);
}
)";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> TerrainShader::create()
{
    return std::make_shared<TerrainShader>();
}

std::vector<ProgramSource> TerrainShader::programSources()
{
    ProgramSource s;
    s.shader = "TerrainShader";
    s.program = "marker";
    s.vertex = kVertex;
    s.fragment = kFragment;
    s.logFormat = "(1)%s";
    return {s};
}

TerrainShader::TerrainShader()
{
    supportedReasons &= ~0x80Eu;
}

TerrainShader::~TerrainShader()
{
    if (device && program)
        device->destroyShader(program);
}

bool TerrainShader::initialize()
{
    if (!device)
        return false;
    const VertexElement e{"vertPos", VertexElementType::Float, 0, 3, 0, 0};
    declaration = device->createVertexDeclaration(1, &e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (!program)
        return false;
    device->useShader(program, 255);
    markerPosition = requireUniform(device, program, "markerPosition", source, warnings);
    markerRadius = requireUniform(device, program, "markerRadius", source, warnings);
    markerColor = requireUniform(device, program, "markerColor", source, warnings);
    viewProjMat = requireUniform(device, program, "viewProjMat", source, warnings);
    return true;
}

void TerrainShader::beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions& options)
{
    for (int i = 0; i < 3; ++i)
        marker[i] = options.markerPosition[i];
    radius = options.markerRadius;
    for (int i = 0; i < 4; ++i)
        color[i] = options.markerColor[i];
}

bool TerrainShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::tileOverlay;
}

bool TerrainShader::bind(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch)
{
    if (!device || !program || viewProjMat < 0)
        return false;
    if (vertexFormat != 7) {
        warnings.warn("TerrainShader: vertex format " + std::to_string(vertexFormat) + " is not drawn");
        return false;
    }
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexDeclaration(declaration);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 12);
    device->useShader(program, 255);
    if (!isDepthOnly(reason))
        if (IContext* context = IContext::current())
            context->applyMaterialState(batch.material, 0);
    return true;
}

void TerrainShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                              const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    if (!bind(reason, mesh.renderableType, batch))
        return;
    // The marker test runs in the mesh's object space.
    const double p[4] = {marker[0], marker[1], marker[2], 1.0};
    double local[4];
    inverseOf(world).transform(p, local);
    const float position[3] = {static_cast<float>(local[0]), static_cast<float>(local[1]),
                               static_cast<float>(local[2])};
    device->setUniform(markerPosition, UniformType::Vec3, position, 1);
    device->setUniform(markerRadius, UniformType::Float, &radius, 1);
    device->setUniform(markerColor, UniformType::Vec4, color, 1);
    const Matrix16f mvp = toFloats(multiply(viewProjection, world));
    device->setUniform(viewProjMat, UniformType::Mat4, mvp.data(), 1);
    if (batch.indexBuffer)
        device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                            static_cast<int32_t>(batch.count));
    else
        device->drawArrays(PrimitiveType::Triangles, 0, static_cast<int32_t>(batch.count));
}

void TerrainShader::bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                                      const Mat44<double>&, const Mat44<double>&)
{
    batch_ = bind(reason, vertexFormat, batch) ? &batch : nullptr;
    reason_ = reason;
}

void TerrainShader::drawInstance(const Mat44<double>&, const Matrix16f&, float opacity, const InstanceItem&)
{
    if (!batch_ || !batch_->indexBuffer)
        return;
    if (isDepthOnly(reason_))
        if (IContext* context = IContext::current())
            context->getRenderer()->setBlendMode(opacity <= kOpaqueLimit ? BlendModes::AlphaBlend
                                                                          : BlendModes::Replace);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch_->firstIndex),
                        static_cast<int32_t>(batch_->count));
}

void TerrainShader::endInstanceBatch()
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
