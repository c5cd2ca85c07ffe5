#include "Shaders/ParametricLineShaders.h"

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

const char* const kLineVertex = R"(attribute vec3 position;
attribute vec4 colour;
uniform mat4 objViewProjMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
varying vec2 vMaterialCoords;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  vMaterialCoords = colour.xy;
  clipplanes0 = uClipMatrix0 * vec4(position, 1.0);
  clipplanes1 = uClipMatrix1 * vec4(position, 1.0);
  gl_Position = objViewProjMat * vec4(position, 1.0);
}
)";

// The material lookup and clip test the colour, mask and peeling fragments
// share.
const char* const kLineFragmentCommon = R"(uniform sampler2D materialMatrix;
uniform vec4 materialOverride;
uniform float uClipInside;
varying vec2 vMaterialCoords;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
vec4 lineMaterialRow(vec2 id, float k) {
  return texture2D(materialMatrix, vec2((id.x * 255.0 + 0.5) / 256.0, (id.y * 255.0 * 8.0 + k + 0.5) / 256.0));
}
float lineKeep() {
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  return (uClipInside == 0.0 ? inside : !inside) ? 1.0 : 0.0;
}
vec2 lineMaterialId() {
  return vMaterialCoords * (1.0 - materialOverride.z) + materialOverride.xy * materialOverride.z;
}
)";

const char* const kLineFragmentMain = R"(#ifdef DEPTHPEELING
uniform float uFirstDepthPeelPass;
uniform float uDepthPeelBias;
uniform vec2 uScreenSize;
uniform sampler2D peelDepth;
uniform sampler2D opaqueDepth;
#endif
void main() {
  if (lineKeep() < 0.5) discard;
#ifdef DEPTHPEELING
  vec2 s = gl_FragCoord.xy / uScreenSize;
  float odepth = texture2D(opaqueDepth, s).r;
  float tdepth = uFirstDepthPeelPass > 0.0 ? 0.0 : texture2D(peelDepth, s).r;
  if (gl_FragCoord.z >= odepth || gl_FragCoord.z <= tdepth + uDepthPeelBias) discard;
#endif
  vec2 matID = lineMaterialId();
  vec4 params = lineMaterialRow(matID, 5.0);
  vec4 edge = lineMaterialRow(matID, 6.0);
  float alpha = materialOverride.w < 0.0 ? 1.0 - params.a : materialOverride.w;
  gl_FragColor = vec4(edge.rgb, alpha);
}
)";

const char* const kLineMaskMain = R"(void main() {
  if (lineKeep() < 0.5) discard;
  vec4 params = lineMaterialRow(lineMaterialId(), 5.0);
  float alpha = materialOverride.w < 0.0 ? 1.0 - params.a : materialOverride.w;
  if (alpha == 0.0) discard;
  gl_FragColor = vec4(1.0);
}
)";

const char* const kSelectionLineVertex = R"(attribute vec3 position;
attribute vec4 aGroupId;
uniform mat4 objViewProjMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
uniform float uLayerId;
varying vec4 vColor;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  vColor = aGroupId;
  if (uLayerId >= 0.0) vColor.w = uLayerId;
  clipplanes0 = uClipMatrix0 * vec4(position, 1.0);
  clipplanes1 = uClipMatrix1 * vec4(position, 1.0);
  gl_Position = objViewProjMat * vec4(position, 1.0);
}
)";

const char* const kSelectedLineVertex = R"(attribute vec3 position;
attribute vec4 colour;
uniform mat4 objViewProjMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  clipplanes0 = uClipMatrix0 * vec4(position, 1.0);
  clipplanes1 = uClipMatrix1 * vec4(position, 1.0);
  gl_Position = objViewProjMat * vec4(position, 1.0);
}
)";

const char* const kSelectedLineFragment = R"(uniform vec4 color;
uniform float uClipInside;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  bool keep = uClipInside == 0.0 ? inside : !inside;
  if (!keep) discard;
  gl_FragColor = color;
}
)";

ProgramSource plsSource(const char* program, const std::string& vertex, const std::string& fragment,
                        bool selectedClass)
{
    ProgramSource s;
    s.shader = selectedClass ? "ParametricSelectedLineShader" : "ParametricLineShader";
    s.program = program;
    s.vertex = vertex;
    s.fragment = fragment;
    return s;
}

uint32_t plsLineDeclaration(IDevice* device)
{
    using T = VertexElementType;
    const VertexElement line[2] = {{"colour", T::UnsignedByteNormalized, 0, 4, 0, 0},
                                   {"position", T::Float, 0, 3, 4, 0}};
    return device->createVertexDeclaration(2, line);
}

uint32_t plsSelectionDeclaration(IDevice* device)
{
    using T = VertexElementType;
    const VertexElement ids[2] = {{"position", T::Float, 0, 3, 4, 0},
                                  {"aGroupId", T::UnsignedByteNormalized, 1, 4, 0, 0}};
    return device->createVertexDeclaration(2, ids);
}

// The selection program is a plain program: no depth or normal variants.
int32_t plsCompile(IDevice* device, const ProgramSource& source, bool plain)
{
    if (!plain)
        return compileProgram(source);
    return device->createShaderGroupFromSource(source.vertex.c_str(), 0, source.fragment.c_str(), 0,
                                               static_cast<ShaderSourceKind>(source.kind), nullptr);
}

void plsLocate(IDevice* device, ParametricLineProgram& p)
{
    device->useShader(p.program, 255);
    if (!p.program)
        return;
    auto find = [&](const char* name) { return device->getUniformLocation(p.program, name); };
    p.objViewProjMat = find("objViewProjMat");
    p.materialOverride = find("materialOverride");
    p.clip0 = find("uClipMatrix0");
    p.clip1 = find("uClipMatrix1");
    p.clipInside = find("uClipInside");
    p.screenSize = find("uScreenSize");
    p.layerId = find("uLayerId");
    p.colour = find("color");
}

void plsSampler(IDevice* device, const ParametricLineProgram& p, const char* name, int32_t unit)
{
    if (!p.program)
        return;
    const int32_t location = device->getSamplerLocation(p.program, name);
    if (location >= 0)
        device->setSampler(location, unit);
}

// Binds the program, its declaration, the material table, the matrices and
// the vertex stream of one draw; false when the program is missing.
bool plsBegin(IDevice* device, const ParametricLineProgram& p, const ParametricLineBuffers& b,
              const Mat44<double>& world, const Mat44<double>& viewProjection, const Mat44<double> clip[2],
              float clipInside)
{
    if (!p.program || b.vertexBuffer == 0)
        return false;
    device->setVertexDeclaration(p.declaration);
    device->useShader(p.program, 255);
    device->setTexture(0, b.materialTable);
    setMatrixUniform(device, p.objViewProjMat, multiply(viewProjection, world));
    setMatrixUniform(device, p.clip0, multiply(clip[0], world));
    setMatrixUniform(device, p.clip1, multiply(clip[1], world));
    if (p.clipInside >= 0)
        device->setUniform(p.clipInside, UniformType::Float, &clipInside, 1);
    device->setVertexStream(0, b.vertexBuffer, 0, 16);
    return true;
}

// The id pass: the pass's id words on stream 1 and the layer word.
bool plsBindIds(IDevice* device, const ParametricLineProgram& p, const ParametricLineBuffers& b, uint32_t reason)
{
    const bool second = (reason & RenderReason::SELECTIONPASS2) != 0;
    const uint32_t ids = b.selectionIds[second && b.selectionIds[1] ? 1 : 0];
    if (ids == 0)
        return false;
    const float layer = second ? -1.0f : float(b.layerId) / 255.0f;
    if (p.layerId >= 0)
        device->setUniform(p.layerId, UniformType::Float, &layer, 1);
    device->setVertexStream(1, ids, 0, 4);
    return true;
}

void plsOverride(IDevice* device, const ParametricLineProgram& p, const ParametricLineBuffers& b,
                 const ParametricLineRange& range)
{
    if (b.overrideMaterialTable != 0)
        device->setTexture(0, range.materialId >= 0 ? b.overrideMaterialTable : b.materialTable);
    if (p.materialOverride < 0)
        return;
    const int32_t id = range.materialId;
    const float over[4] = {id >= 0 ? float(id % 256) / 255.0f : 0.0f, id >= 0 ? float(id / 256) / 255.0f : 0.0f,
                           id >= 0 ? 1.0f : 0.0f, range.opacity};
    device->setUniform(p.materialOverride, UniformType::Vec4, over, 1);
}

} // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<Tarv::IRender::IShader> ParametricLineShader::create()
{
    return std::make_shared<ParametricLineShader>();
}

std::vector<ProgramSource> ParametricLineShader::programSources()
{
    const std::string fragment = std::string(kLineFragmentCommon) + kLineFragmentMain;
    return {plsSource("colour", kLineVertex, fragment, false),
            plsSource("selection", kSelectionLineVertex, ParametricMeshShader::selectionFragmentText(), false),
            plsSource("mask", kLineVertex, std::string(kLineFragmentCommon) + kLineMaskMain, false),
            plsSource("peeling", kLineVertex, "#define DEPTHPEELING 1\n" + fragment, false)};
}

ParametricLineShader::ParametricLineShader()
{
    supportedReasons = (0xFFFFDF9Fu & ~uint32_t(RenderReason::HDRPASS)) |
                       RenderReason::TRANSPARENCY | RenderReason::SELECTION | RenderReason::SELECTIONPASS2;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

ParametricLineShader::~ParametricLineShader()
{
    if (device_)
        for (const ParametricLineProgram& p : records_)
            if (p.program)
                device_->destroyShader(p.program);
}

bool ParametricLineShader::initialize()
{
    if (!device_)
        return true;
    const std::vector<ProgramSource> sources = programSources();
    for (int i = 0; i < 4; ++i) {
        ParametricLineProgram& p = records_[i];
        p.declaration = i == 1 ? plsSelectionDeclaration(device_) : plsLineDeclaration(device_);
        p.program = plsCompile(device_, sources[size_t(i)], i == 1);
        plsLocate(device_, p);
        if (i != 1)
            plsSampler(device_, p, "materialMatrix", 0);
    }
    plsSampler(device_, records_[3], "peelDepth", 1);
    plsSampler(device_, records_[3], "opaqueDepth", 2);
    return true;
}

void ParametricLineShader::beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions& options)
{
    clipInside_ = options.clipKeepInside ? 0.0f : 1.0f;
    ParametricMeshShader::clipMatrices(options, clip_);
}

void ParametricLineShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                                const Mat44<double>& viewProjection)
{
    auto* lines = dynamic_cast<RenderableParametricLines*>(&renderable);
    IContext* context = IContext::current();
    if (!lines || !device_ || !context)
        return;
    IRenderer* r = context->getRenderer();
    const ParametricLineBuffers& b = lines->buffers;
    const bool idPass = (reason & (RenderReason::SELECTION | RenderReason::SELECTIONPASS2)) != 0;
    int record = 0;
    if (reason & RenderReason::TRANSPARENCY)
        record = 3;
    else if (reason & (RenderReason::DEPTHPASS | RenderReason::DEPTHNORMALPASS |
                       RenderReason::TRANSPARENCYDEPTHNORMALPASS))
        record = 2;
    else if (idPass)
        record = 1;
    const ParametricLineProgram& p = records_[record];
    if (!plsBegin(device_, p, b, world, viewProjection, clip_, clipInside_))
        return;
    switch (record) {
    case 3: {
        // Only the peel test against the two depth textures hides them.
        r->setState(RenderSwitch::Blend, false);
        r->setState(RenderSwitch::DepthTest, false);
        device_->setTexture(1, context->peelDepthTexture);
        device_->setTexture(2, context->opaqueDepthTexture);
        const float size[2] = {float(context->width), float(context->height)};
        if (p.screenSize >= 0)
            device_->setUniform(p.screenSize, UniformType::Vec2, size, 1);
        break;
    }
    case 1:
        r->setState(RenderSwitch::Blend, false);
        if (!plsBindIds(device_, p, b, reason))
            return;
        break;
    case 0:
        r->setState(RenderSwitch::Blend, true);
        r->setBlendMode(BlendModes::AlphaBlend);
        break;
    default:
        break;
    }
    for (const ParametricLineRange& range : lines->ranges) {
        if (range.end <= range.first || range.end > b.vertexCount)
            continue;
        if (record != 1)
            plsOverride(device_, p, b, range);
        r->setLineWidth(range.width);
        device_->drawArrays(PrimitiveType::Lines, int32_t(range.first), int32_t(range.end));
    }
}

// ---------------------------------------------------------------------------

std::shared_ptr<Tarv::IRender::IShader> ParametricSelectedLineShader::create()
{
    return std::make_shared<ParametricSelectedLineShader>();
}

std::vector<ProgramSource> ParametricSelectedLineShader::programSources()
{
    return {plsSource("colour", kSelectedLineVertex, kSelectedLineFragment, true),
            plsSource("selection", kSelectionLineVertex, ParametricMeshShader::selectionFragmentText(), true)};
}

ParametricSelectedLineShader::ParametricSelectedLineShader()
{
    supportedReasons = (0xFFFFDF9Fu & ~uint32_t(RenderReason::HDRPASS)) |
                       RenderReason::TRANSPARENCY | RenderReason::SELECTION | RenderReason::SELECTIONPASS2;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

ParametricSelectedLineShader::~ParametricSelectedLineShader()
{
    if (device_)
        for (const ParametricLineProgram* p : {&colour_, &selection_})
            if (p->program)
                device_->destroyShader(p->program);
}

bool ParametricSelectedLineShader::initialize()
{
    if (!device_)
        return true;
    const std::vector<ProgramSource> sources = programSources();
    colour_.declaration = plsLineDeclaration(device_);
    colour_.program = plsCompile(device_, sources[0], false);
    plsLocate(device_, colour_);
    selection_.declaration = plsSelectionDeclaration(device_);
    selection_.program = plsCompile(device_, sources[1], true);
    plsLocate(device_, selection_);
    return true;
}

void ParametricSelectedLineShader::beginFrame(uint32_t, const Foundation::Camera&, const RenderOptions& options)
{
    if (device_ && colour_.program)
        device_->useShader(colour_.program, 255);
    clipInside_ = options.clipKeepInside ? 0.0f : 1.0f;
    ParametricMeshShader::clipMatrices(options, clip_);
}

void ParametricSelectedLineShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable,
                                        const Mat44<double>& world, const Mat44<double>& viewProjection)
{
    auto* lines = dynamic_cast<RenderableParametricSelectionLines*>(&renderable);
    IContext* context = IContext::current();
    if (!lines || !device_ || !context)
        return;
    IRenderer* r = context->getRenderer();
    r->setState(RenderSwitch::Blend, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    const ParametricLineBuffers& b = lines->buffers;
    const bool idPass = (reason & (RenderReason::SELECTION | RenderReason::SELECTIONPASS2)) != 0;
    const ParametricLineProgram& p = idPass ? selection_ : colour_;
    if (!plsBegin(device_, p, b, world, viewProjection, clip_, clipInside_))
        return;
    if (idPass && !plsBindIds(device_, p, b, reason))
        return;
    auto colourOf = [&](int32_t state) -> const float* {
        if (lines->colours.empty())
            return nullptr;
        const size_t i = state >= 0 && size_t(state) < lines->colours.size() ? size_t(state) : 0;
        return lines->colours[i].data();
    };
    if (lines->ranges.empty()) {
        const float* c = colourOf(0);
        if (!idPass && p.colour >= 0 && c)
            device_->setUniform(p.colour, UniformType::Vec4, c, 1);
        r->setLineWidth(1.0f);
        device_->drawArrays(PrimitiveType::Lines, 0, int32_t(b.vertexCount));
        return;
    }
    for (const ParametricSelectionLineRange& range : lines->ranges) {
        if (range.end <= range.first || range.end > b.vertexCount)
            continue;
        const float* c = colourOf(range.state);
        if (!idPass && p.colour >= 0 && c)
            device_->setUniform(p.colour, UniformType::Vec4, c, 1);
        r->setLineWidth(range.width);
        device_->drawArrays(PrimitiveType::Lines, int32_t(range.first), int32_t(range.end));
    }
}

} // namespace OGL20
} // namespace Render
