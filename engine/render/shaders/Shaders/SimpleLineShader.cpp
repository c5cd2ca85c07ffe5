#include "Shaders/SimpleLineShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ShaderRecords.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kVertex = R"(attribute vec3 position;
attribute vec4 colour;
uniform mat4 objViewProjMat;
varying vec4 varyingColour;
void main() {
  varyingColour = colour;
  gl_Position = objViewProjMat * vec4(position, 1.0);
}
)";

const char* kFragment = R"(varying vec4 varyingColour;
void main() {
  gl_FragColor = varyingColour;
}
)";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> SimpleLineShader::create()
{
    return std::make_shared<SimpleLineShader>();
}

std::vector<ProgramSource> SimpleLineShader::programSources()
{
    ProgramSource s;
    s.shader = "SimpleLineShader";
    s.program = "lines";
    s.vertex = kVertex;
    s.fragment = kFragment;
    s.logFormat = "SimpleLineShader %s";
    return {s};
}

SimpleLineShader::SimpleLineShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

SimpleLineShader::~SimpleLineShader()
{
    if (device_ && program)
        device_->destroyShader(program);
}

bool SimpleLineShader::initialize()
{
    if (!device_)
        return true;
    using T = VertexElementType;
    const VertexElement e[2] = {{"position", T::Float, 0, 3, 0, 0}, {"colour", T::Float, 0, 4, 12, 0}};
    declaration = device_->createVertexDeclaration(2, e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (program) {
        device_->useShader(program, 255);
        objViewProjMat = requireUniform(device_, program, "objViewProjMat", source, warnings);
    }
    // A failed compile does not fail the context: it is logged and the lines
    // are not drawn.
    return true;
}

bool SimpleLineShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::SimpleLines;
}

void SimpleLineShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                            const Mat44<double>& viewProjection)
{
    auto* lines = dynamic_cast<RenderableSimpleLines*>(&renderable);
    IContext* context = IContext::current();
    // A vertex buffer that was never made (-1) must not reach the device.
    if (!lines || !device_ || !program || !context || lines->vertexBuffer <= 0 || lines->vertexCount < 2)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Blend, true);
    r->setState(RenderSwitch::DepthWrite, true);
    device_->setVertexDeclaration(declaration);
    device_->useShader(program, 255);
    device_->setTexture(0, 0);
    const Matrix16f m = toFloats(multiply(viewProjection, lines->transform));
    device_->setUniform(objViewProjMat, UniformType::Mat4, m.data(), 1);
    r->setLineWidth(3.0f);
    device_->setIndexBuffer(0, true);
    device_->setVertexStream(0, static_cast<uint32_t>(lines->vertexBuffer), 0, 28);
    device_->drawArrays(PrimitiveType::Lines, 0, lines->vertexCount);
}

} // namespace OGL20
} // namespace Render
