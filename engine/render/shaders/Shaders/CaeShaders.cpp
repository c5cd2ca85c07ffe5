#include "Shaders/CaeShaders.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/CaeRecords.h"
#include "Shaders/MeshShader.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// Shared by the three result programs; STATIC_BIT is the program's
// static-colour flag (4: mesh, 8: cells, 10: points) and POINT_SIZE its point
// size line. The range uniforms are not called min and max (names of
// built-in functions on every target), and the flag test runs in the vertex
// stage only: the shader converter cannot link a plain uniform that both
// stages declare. The stages share one varying: the static colour (an alpha
// below 0 taken as 0, as the colour buffer would take it), or (0, t, 0, -1)
// for a colour-map coordinate t. Each varying adds its plane equations to
// every primitive a software rasteriser bins, so a large surface's frame is
// lighter with one than with a colour, a coordinate and a flag apart.
const char* kCaeResultVertex = R"(attribute vec3 position;
attribute vec3 U;
attribute vec3 UNear;
attribute float k;
attribute float nut;
attribute float omega;
attribute float p;
uniform mat4 MVPMatrix;
uniform vec4 staticColor;
uniform int attrType;
uniform float flags;
uniform float valueMax;
uniform float valueMin;
varying vec4 vShade;
float isBitSet(float bit) {
  float high = pow(2.0, bit);
  return mod(flags + 0.5, high) >= high * 0.5 ? 1.0 : 0.0;
}
void main() {
  if (isBitSet(STATIC_BIT) > 0.5) {
    vShade = vec4(staticColor.rgb, max(staticColor.a, 0.0));
  } else {
    float a = 0.0;
    bool mapped = true;
    if (attrType == 1) a = k;
    else if (attrType == 2) a = nut;
    else if (attrType == 3) a = omega;
    else if (attrType == 4) a = p;
    else if (attrType == 5) a = length(U);
    else if (attrType == 6) a = length(UNear);
    else mapped = false;
    float t = mapped ? clamp((a - valueMin) / (valueMax - valueMin), 0.0, 1.0) : 0.0;
    vShade = vec4(0.0, t, 0.0, -1.0);
  }
  gl_Position = MVPMatrix * vec4(position, 1.0);
POINT_SIZE}
)";

const char* kCaeResultFragment = R"(uniform sampler2D colTex;
varying vec4 vShade;
void main() {
  if (vShade.w < -0.5)
    gl_FragColor = texture2D(colTex, vec2(1.0 - vShade.y, 1.0));
  else
    gl_FragColor = vShade;
}
)";

// A pass in its static colour needs no varying at all: the colour is a
// fragment-stage uniform (read by that stage only, as the converter needs),
// and every primitive the pass bins carries plane equations for its position
// alone. Used for the passes whose static bit is set; the result programs
// above stay the fallback. POINT_SIZE as above.
const char* kCaeSolidVertex = R"(attribute vec3 position;
uniform mat4 MVPMatrix;
void main() {
  gl_Position = MVPMatrix * vec4(position, 1.0);
POINT_SIZE}
)";

const char* kCaeSolidFragment = R"(uniform vec4 staticColor;
void main() {
  gl_FragColor = vec4(staticColor.rgb, max(staticColor.a, 0.0));
}
)";

const char* kCaeGridVertex = R"(attribute vec3 position;
uniform mat4 MVPMatrix;
varying vec4 varyingColor;
void main() {
  varyingColor = vec4(1.0, 0.0, 1.0, 1.0);
  gl_Position = MVPMatrix * vec4(position, 1.0);
}
)";

const char* kCaeGridFragment = R"(varying vec4 varyingColor;
void main() {
  gl_FragColor = varyingColor;
}
)";

const char* kLegendBarVertex = R"(attribute vec2 vertPos;
attribute vec2 uvCoord;
uniform mat4 local;
varying vec2 vTexCoord;
void main() {
  vTexCoord = uvCoord;
  gl_Position = local * vec4(vertPos.x, vertPos.y, 0.0, 1.0);
}
)";

const char* kLegendBarFragment = R"(uniform sampler2D colTex;
uniform float outline;
varying vec2 vTexCoord;
void main() {
  if (outline >= 0.5)
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
  else
    gl_FragColor = texture2D(colTex, vec2(1.0, 1.0) - vTexCoord.yx);
}
)";

const char* kLegendLineVertex = R"(attribute vec2 vertPos;
void main() {
  gl_Position = vec4(vertPos.x, vertPos.y, 0.0, 1.0);
}
)";

const char* kLegendLineFragment = R"(void main() {
  gl_FragColor = vec4(0.8, 0.8, 0.8, 1.0);
}
)";

std::string caeReplace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

ProgramSource caeResultProgram(const char* name, int bit, bool points)
{
    ProgramSource s;
    s.shader = "CAEPolyShader";
    s.program = name;
    const std::string b = std::to_string(bit) + ".0";
    s.vertex = caeReplace(caeReplace(kCaeResultVertex, "STATIC_BIT", b), "POINT_SIZE",
                          points ? "  gl_PointSize = 5.0;\n" : "");
    s.fragment = kCaeResultFragment;
    s.logFormat = "CAEPolyShader %s";
    return s;
}

ProgramSource caeSolidProgram(const char* name, bool points)
{
    ProgramSource s;
    s.shader = "CAEPolyShader";
    s.program = name;
    s.vertex = caeReplace(kCaeSolidVertex, "POINT_SIZE", points ? "  gl_PointSize = 5.0;\n" : "");
    s.fragment = kCaeSolidFragment;
    s.logFormat = "CAEPolyShader %s";
    return s;
}

IDevice* caeShaderDevice()
{
    IContext* context = IContext::current();
    return context ? context->getDevice() : nullptr;
}

void caeUniformFloat(IDevice* device, int32_t location, float value)
{
    device->setUniform(location, UniformType::Float, &value, 1);
}

} // namespace

// ------------------------------------------------------------ result shader ---

std::shared_ptr<Tarv::IRender::IShader> CAEPolyShader::create()
{
    return std::make_shared<CAEPolyShader>();
}

std::vector<ProgramSource> CAEPolyShader::programSources()
{
    return {caeResultProgram("mesh", 4, false), caeResultProgram("cells", 8, false),
            caeResultProgram("points", 10, true),   caeSolidProgram("solid", false),
            caeSolidProgram("solid points", true)};
}

CAEPolyShader::CAEPolyShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
    device_ = caeShaderDevice();
}

CAEPolyShader::~CAEPolyShader()
{
    if (device_) {
        for (const CAEProgramRecord& r : programs)
            if (r.program)
                device_->destroyShader(r.program);
        for (const CAEProgramRecord& r : solidPrograms)
            if (r.program)
                device_->destroyShader(r.program);
    }
}

bool CAEPolyShader::initialize()
{
    if (!device_)
        return true;
    const std::vector<ProgramSource> sources = programSources();
    WarnOnce warnings;
    for (size_t i = 0; i < 3; ++i) {
        CAEProgramRecord& r = programs[i];
        r.declaration = declarationFor(CAEVertexField::All);
        r.program = compileProgram(sources[i]);
        if (!r.program)
            continue;
        device_->useShader(r.program, 255);
        r.mvpMatrix = requireUniform(device_, r.program, "MVPMatrix", sources[i], warnings);
        r.staticColor = requireUniform(device_, r.program, "staticColor", sources[i], warnings);
        r.attrType = requireUniform(device_, r.program, "attrType", sources[i], warnings);
        r.flags = requireUniform(device_, r.program, "flags", sources[i], warnings);
        r.min = requireUniform(device_, r.program, "valueMin", sources[i], warnings);
        r.max = requireUniform(device_, r.program, "valueMax", sources[i], warnings);
        device_->setSampler(device_->getSamplerLocation(r.program, "colTex"), 0);
    }
    for (size_t i = 0; i < 2; ++i) {
        CAEProgramRecord& r = solidPrograms[i];
        const ProgramSource& source = sources[3 + i];
        r.declaration = programs[0].declaration;
        r.program = compileProgram(source);
        if (!r.program)
            continue;
        device_->useShader(r.program, 255);
        r.mvpMatrix = requireUniform(device_, r.program, "MVPMatrix", source, warnings);
        r.staticColor = requireUniform(device_, r.program, "staticColor", source, warnings);
    }
    return true;
}

uint32_t CAEPolyShader::declarationFor(uint32_t fields)
{
    fields &= CAEVertexField::All;
    if (fieldDeclarations_[fields])
        return fieldDeclarations_[fields];
    if (fields != CAEVertexField::All && !device_->takesConstantInputs())
        return 0;
    static const char* const kNames[6] = {"U", "UNear", "k", "nut", "omega", "p"};
    VertexElement e[7] = {{"position", VertexElementType::Float, 0, 3, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        const uint32_t field = 1u << i;
        const int32_t offset = caeFieldOffset(fields, field);
        e[i + 1] = {kNames[i], VertexElementType::Float, offset < 0 ? kConstantInputStream : 0,
                    int32_t(caeFieldFloats(field)), std::max(offset, 0), 0};
    }
    fieldDeclarations_[fields] = device_->createVertexDeclaration(7, e);
    return fieldDeclarations_[fields];
}

bool CAEPolyShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::CAEPolys;
}

void CAEPolyShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                         const Mat44<double>& viewProjection)
{
    auto* polys = dynamic_cast<CAEPolysRecord*>(&renderable);
    IContext* context = IContext::current();
    // Buffers released under a ready flag (-1) must not reach the device.
    if (!polys || !device_ || !context || polys->vertexBuffer <= 0 || polys->vertexCount == 0)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Blend, true);
    r->setState(RenderSwitch::DepthWrite, true);
    const Matrix16f m = toFloats(multiply(viewProjection, polys->modelMatrix));
    const float flags = static_cast<float>(polys->options);
    const uint32_t texture = polys->colorTexture > 0 ? static_cast<uint32_t>(polys->colorTexture) : 0;
    const uint32_t o = polys->options;
    // Vertices carry the position and the fields their file has.
    const uint32_t fields = polys->vertexFields & CAEVertexField::All;
    const uint32_t declaration = declarationFor(fields);
    if (!declaration)
        return;
    const uint32_t stride = caeVertexBytes(fields);

    auto bind = [&](const CAEProgramRecord& p, bool useStatic, const float* color) {
        device_->setVertexDeclaration(declaration);
        device_->useShader(p.program, 255);
        const int32_t attr = polys->displayField;
        device_->setUniform(p.attrType, UniformType::Int, &attr, 1);
        device_->setUniform(p.mvpMatrix, UniformType::Mat4, m.data(), 1);
        caeUniformFloat(device_, p.flags, flags);
        caeUniformFloat(device_, p.min, polys->rangeMin);
        caeUniformFloat(device_, p.max, polys->rangeMax);
        if (useStatic)
            device_->setUniform(p.staticColor, UniformType::Vec4, color, 1);
        device_->setVertexStream(0, static_cast<uint32_t>(polys->vertexBuffer), 0, stride);
        device_->setTexture(0, texture);
    };
    auto drawPart = [&](const CAEProgramRecord& p, bool useStatic, const float* color, int32_t indexBuffer,
                        uint32_t indexCount, PrimitiveType primitive, bool wireframe, bool culling) {
        if (indexBuffer <= 0 || indexCount == 0 || !p.program)
            return;
        bind(p, useStatic, color);
        // The PolyData reader uploads 32-bit indices.
        device_->setIndexBuffer(static_cast<uint32_t>(indexBuffer), false);
        r->setState(RenderSwitch::Wireframe, wireframe);
        r->setState(RenderSwitch::CullFace, culling);
        r->setLineWidth(2.0f);
        device_->drawIndexed(primitive, 0, static_cast<int32_t>(indexCount));
        r->setLineWidth(1.0f);
        r->setState(RenderSwitch::Wireframe, false);
        r->setState(RenderSwitch::CullFace, true);
    };
    // A pass in its static colour takes the solid program where it built.
    auto pick = [&](int pass, bool useStatic) -> const CAEProgramRecord& {
        const CAEProgramRecord& solid = solidPrograms[pass == 2 ? 1 : 0];
        return useStatic && solid.program ? solid : programs[pass];
    };
    using namespace CAEPolyOption;
    // Without a ramp texture every part takes its static colour: sampling
    // no texture would show whatever ramp the unit held last, a colour that
    // reads as a result.
    const bool noRamp = texture == 0;
    const bool meshStatic = noRamp || (o & MeshStaticColor), cellStatic = noRamp || (o & CellStaticColor),
               pointStatic = noRamp || (o & PointStaticColor);
    if (o & DrawMesh)
        drawPart(pick(0, meshStatic), meshStatic, polys->meshColor, polys->triangleIndexBuffer,
                 polys->triangleIndexCount, PrimitiveType::Triangles, o & MeshWireframe, o & MeshCulling);
    if (o & DrawCells)
        drawPart(pick(1, cellStatic), cellStatic, polys->cellColor, polys->edgeIndexBuffer, polys->edgeIndexCount,
                 PrimitiveType::Lines, o & CellWireframe, o & CellCulling);
    const CAEProgramRecord& pointProgram = pick(2, pointStatic);
    if ((o & DrawPoints) && pointProgram.program) {
        bind(pointProgram, pointStatic, polys->pointColor);
        device_->setIndexBuffer(0, true);
        device_->drawArrays(PrimitiveType::PointSprites, 0, static_cast<int32_t>(polys->vertexCount));
    }
}

// -------------------------------------------------------------- grid shader ---

std::shared_ptr<Tarv::IRender::IShader> CAEGridShader::create()
{
    return std::make_shared<CAEGridShader>();
}

std::vector<ProgramSource> CAEGridShader::programSources()
{
    ProgramSource s;
    s.shader = "CAEGridShader";
    s.program = "grid";
    s.vertex = kCaeGridVertex;
    s.fragment = kCaeGridFragment;
    s.logFormat = "CAEGridShader %s";
    return {s};
}

CAEGridShader::CAEGridShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
    device_ = caeShaderDevice();
}

CAEGridShader::~CAEGridShader()
{
    if (device_ && program)
        device_->destroyShader(program);
}

bool CAEGridShader::initialize()
{
    if (!device_)
        return true;
    const VertexElement e[1] = {{"position", VertexElementType::Float, 0, 3, 0, 0}};
    declaration = device_->createVertexDeclaration(1, e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (program) {
        WarnOnce warnings;
        device_->useShader(program, 255);
        mvpMatrix = requireUniform(device_, program, "MVPMatrix", source, warnings);
    }
    return true;
}

bool CAEGridShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::CAEGrid;
}

void CAEGridShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                         const Mat44<double>& viewProjection)
{
    auto* grid = dynamic_cast<CAEGridRecord*>(&renderable);
    IContext* context = IContext::current();
    if (!grid || !device_ || !program || !context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Blend, true);
    r->setState(RenderSwitch::DepthWrite, true);
    if (!(grid->options & 1) || grid->vertexBuffer <= 0 || grid->lineIndexBuffer <= 0 || grid->lineIndexCount == 0)
        return;
    device_->setVertexDeclaration(declaration);
    device_->useShader(program, 255);
    const Matrix16f m = toFloats(multiply(viewProjection, grid->modelMatrix));
    device_->setUniform(mvpMatrix, UniformType::Mat4, m.data(), 1);
    device_->setVertexStream(0, static_cast<uint32_t>(grid->vertexBuffer), 0, 12);
    device_->setIndexBuffer(static_cast<uint32_t>(grid->lineIndexBuffer), false);
    device_->setTexture(0, 0);
    r->setState(RenderSwitch::Wireframe, (grid->options & 2) != 0);
    r->setState(RenderSwitch::CullFace, true);
    device_->drawIndexed(PrimitiveType::Lines, 0, static_cast<int32_t>(grid->lineIndexCount));
    r->setState(RenderSwitch::Wireframe, false);
    r->setState(RenderSwitch::CullFace, true);
}

// ------------------------------------------------------------ legend shader ---

std::shared_ptr<Tarv::IRender::IShader> LegendShader::create()
{
    return std::make_shared<LegendShader>();
}

std::vector<ProgramSource> LegendShader::programSources()
{
    ProgramSource bar;
    bar.shader = "LegendShader";
    bar.program = "bar";
    bar.vertex = kLegendBarVertex;
    bar.fragment = kLegendBarFragment;
    bar.logFormat = "LegendShader %s";
    ProgramSource line = bar;
    line.program = "line";
    line.vertex = kLegendLineVertex;
    line.fragment = kLegendLineFragment;
    return {bar, line};
}

LegendShader::LegendShader()
{
    supportedReasons = RenderReason::SCREENSPACEOVERLAY;
    device_ = caeShaderDevice();
}

LegendShader::~LegendShader()
{
    if (device_) {
        if (barProgram)
            device_->destroyShader(barProgram);
        if (lineProgram)
            device_->destroyShader(lineProgram);
    }
}

bool LegendShader::initialize()
{
    if (!device_)
        return true;
    using T = VertexElementType;
    const VertexElement bar[2] = {{"vertPos", T::Float, 0, 2, 0, 0}, {"uvCoord", T::Float, 0, 2, 8, 0}};
    barDeclaration = device_->createVertexDeclaration(2, bar);
    const std::vector<ProgramSource> sources = programSources();
    WarnOnce warnings;
    barProgram = compileProgram(sources[0]);
    if (barProgram) {
        device_->useShader(barProgram, 255);
        outline = requireUniform(device_, barProgram, "outline", sources[0], warnings);
        local = requireUniform(device_, barProgram, "local", sources[0], warnings);
        device_->setSampler(device_->getSamplerLocation(barProgram, "colTex"), 0);
    }
    const VertexElement line[1] = {{"vertPos", T::Float, 0, 2, 0, 0}};
    lineDeclaration = device_->createVertexDeclaration(1, line);
    lineProgram = compileProgram(sources[1]);
    return true;
}

bool LegendShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::Legend;
}

void LegendShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                        const Mat44<double>&)
{
    auto* legend = dynamic_cast<LegendRecord*>(&renderable);
    IContext* context = IContext::current();
    if (!legend || !device_ || !context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Blend, true);
    r->setDepthFunc(CompareFunc::LessEqual);
    const Matrix16f l = toFloats(world);
    if (legend->vertexBuffer > 0 && barProgram) {
        device_->setVertexDeclaration(barDeclaration);
        device_->useShader(barProgram, 255);
        device_->setVertexStream(0, static_cast<uint32_t>(legend->vertexBuffer), 0, 16);
        if (legend->quadIndexBuffer > 0) {
            caeUniformFloat(device_, outline, 0.0f);
            device_->setUniform(local, UniformType::Mat4, l.data(), 1);
            device_->setIndexBuffer(static_cast<uint32_t>(legend->quadIndexBuffer), true);
            device_->setTexture(0, legend->colorTexture > 0 ? static_cast<uint32_t>(legend->colorTexture) : 0);
            device_->drawIndexed(PrimitiveType::Triangles, 0, legend->quadIndexCount);
        }
        if (legend->outlineIndexBuffer > 0) {
            caeUniformFloat(device_, outline, 1.0f);
            device_->setUniform(local, UniformType::Mat4, l.data(), 1);
            device_->setIndexBuffer(static_cast<uint32_t>(legend->outlineIndexBuffer), true);
            device_->setTexture(0, 0);
            r->setLineWidth(3.0f);
            device_->drawIndexed(PrimitiveType::Lines, 0, legend->outlineIndexCount);
            r->setLineWidth(1.0f);
        }
    }
    if (legend->lineVertexBuffer > 0 && legend->lineIndexBuffer > 0 && lineProgram) {
        device_->setVertexDeclaration(lineDeclaration);
        device_->useShader(lineProgram, 255);
        device_->setVertexStream(0, static_cast<uint32_t>(legend->lineVertexBuffer), 0, 8);
        device_->setIndexBuffer(static_cast<uint32_t>(legend->lineIndexBuffer), true);
        device_->setTexture(0, 0);
        r->setLineWidth(2.0f);
        device_->drawIndexed(PrimitiveType::Lines, 0, legend->lineIndexCount);
        r->setLineWidth(1.0f);
    }
}

} // namespace OGL20
} // namespace Render
