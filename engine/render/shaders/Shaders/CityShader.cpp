#include "Shaders/CityShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/MeshShader.h"
#include "context/IContext.h"

namespace Render {

namespace {

Tarv::RenderCore::IDevice* cityDevice()
{
    IContext* context = IContext::current();
    return context ? context->getDevice() : nullptr;
}

const char* kCityVertex = R"(attribute vec3 pos;
attribute vec4 color;
uniform mat4 mvp;
varying vec4 col;
void main() {
  col = color;
  gl_Position = mvp * vec4(pos, 1.0);
}
)";

const char* kCityFragment = R"(varying vec4 col;
void main() {
  gl_FragColor = col;
}
)";

const char* kCityTexVertex = R"(attribute vec3 pos;
attribute vec4 color;
attribute vec2 tc;
uniform mat4 mvp;
varying vec4 col;
varying vec2 texcoord;
void main() {
  col = color;
  texcoord = tc;
  gl_Position = mvp * vec4(pos, 1.0);
}
)";

const char* kCityTexFragment = R"(uniform sampler2D tex;
uniform float colBlend;
varying vec4 col;
varying vec2 texcoord;
void main() {
  gl_FragColor = mix(texture2D(tex, texcoord), col, colBlend);
}
)";

} // namespace

void RenderableCityTextured::setTexture(uint32_t id)
{
    Tarv::RenderCore::IDevice* device = cityDevice();
    if (device && texture != 0 && texture != id)
        device->destroyTexture(texture);
    texture = id;
}

void RenderableCityTextured::releaseGPUResources()
{
    RenderableCity::releaseGPUResources();
    setTexture(0);
}

void RenderableCity::setBuffers(int32_t index, int32_t count, int32_t vertex)
{
    releaseGPUResources();
    indexBuffer = index;
    indexCount = count;
    vertexBuffer = vertex;
}

void RenderableCity::releaseGPUResources()
{
    Tarv::RenderCore::IDevice* device = cityDevice();
    if (!device)
        return;
    if (indexBuffer > 0)
        device->destroyBuffer(static_cast<uint32_t>(indexBuffer));
    if (vertexBuffer > 0)
        device->destroyBuffer(static_cast<uint32_t>(vertexBuffer));
}

namespace OGL20 {

using namespace Tarv::RenderCore;

std::shared_ptr<Tarv::IRender::IShader> CityShader::create()
{
    return std::make_shared<CityShader>();
}

std::vector<ProgramSource> CityShader::programSources()
{
    ProgramSource s;
    s.shader = "CityShader";
    s.program = "city";
    s.vertex = kCityVertex;
    s.fragment = kCityFragment;
    s.logFormat = "CityShader %s";
    return {s};
}

CityShader::CityShader()
{
    supportedReasons &= ~(RenderReason::HDRPASS | RenderReason::SELECTION | RenderReason::SELECTIONPASS2 |
                          RenderReason::POINTCLOUDFILTER);
    device_ = cityDevice();
}

CityShader::~CityShader()
{
    if (device_ && program)
        device_->destroyShader(program);
}

bool CityShader::initialize()
{
    if (!device_)
        return true;
    using T = VertexElementType;
    const VertexElement e[2] = {{"pos", T::Float, 0, 3, 0, 0}, {"color", T::UnsignedByteNormalized, 0, 4, 12, 0}};
    declaration = device_->createVertexDeclaration(2, e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (!program)
        return false;
    device_->useShader(program, 255);
    mvp = requireUniform(device_, program, "mvp", source, warnings);
    return true;
}

bool CityShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableCity::kKind;
}

void CityShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                      const Mat44<double>& viewProjection)
{
    auto* city = dynamic_cast<RenderableCity*>(&renderable);
    if (!city || !device_ || !program || city->indexBuffer <= 0 || city->vertexBuffer <= 0 || city->indexCount <= 0)
        return;
    device_->setIndexBuffer(static_cast<uint32_t>(city->indexBuffer), false);
    device_->setVertexStream(0, static_cast<uint32_t>(city->vertexBuffer), 0, 16);
    device_->setVertexDeclaration(declaration);
    device_->useShader(program, 255);
    const Matrix16f m = toFloats(multiply(viewProjection, world));
    device_->setUniform(mvp, UniformType::Mat4, m.data(), 1);
    device_->drawIndexed(PrimitiveType::Triangles, 0, city->indexCount);
}

std::shared_ptr<Tarv::IRender::IShader> CityTexShader::create()
{
    return std::make_shared<CityTexShader>();
}

std::vector<ProgramSource> CityTexShader::programSources()
{
    ProgramSource s;
    s.shader = "CityTexShader";
    s.program = "textured city";
    s.vertex = kCityTexVertex;
    s.fragment = kCityTexFragment;
    return {s};
}

CityTexShader::CityTexShader()
{
    supportedReasons &= ~(RenderReason::HDRPASS | RenderReason::SELECTION | RenderReason::SELECTIONPASS2 |
                          RenderReason::POINTCLOUDFILTER);
    device_ = cityDevice();
}

CityTexShader::~CityTexShader()
{
    if (device_ && program)
        device_->destroyShader(program);
}

bool CityTexShader::initialize()
{
    if (!device_)
        return true;
    using T = VertexElementType;
    const VertexElement e[3] = {{"pos", T::Float, 0, 3, 0, 0},
                                {"color", T::UnsignedByteNormalized, 0, 4, 12, 0},
                                {"tc", T::UnsignedShortNormalized, 0, 2, 16, 0}};
    declaration = device_->createVertexDeclaration(3, e);
    program = compileProgram(programSources()[0]);
    if (!program)
        return false;
    device_->useShader(program, 255);
    const int32_t texture = device_->getUniformLocation(program, "tex");
    if (texture >= 0) {
        const int32_t unit = 0;
        device_->setUniform(texture, UniformType::Sampler, &unit, 1);
    }
    mvp = device_->getUniformLocation(program, "mvp");
    colBlend = device_->getUniformLocation(program, "colBlend");
    return true;
}

bool CityTexShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableCityTextured::kKind;
}

void CityTexShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                         const Mat44<double>& viewProjection)
{
    auto* city = dynamic_cast<RenderableCityTextured*>(&renderable);
    if (!city || !device_ || !program || city->indexBuffer <= 0 || city->vertexBuffer <= 0 || city->indexCount <= 0)
        return;
    device_->setIndexBuffer(static_cast<uint32_t>(city->indexBuffer), false);
    device_->setVertexStream(0, static_cast<uint32_t>(city->vertexBuffer), 0, RenderableCityTextured::kVertexBytes);
    device_->setVertexDeclaration(declaration);
    device_->useShader(program, 255);
    const Matrix16f m = toFloats(multiply(viewProjection, world));
    device_->setUniform(mvp, UniformType::Mat4, m.data(), 1);
    device_->setTexture(0, city->texture);
    device_->drawIndexed(PrimitiveType::Triangles, 0, city->indexCount);
}

} // namespace OGL20
} // namespace Render
