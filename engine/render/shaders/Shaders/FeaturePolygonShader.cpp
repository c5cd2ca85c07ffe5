#include "Shaders/FeaturePolygonShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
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

const char* kPolygonAttributes = R"(attribute vec3 vertOrigin;
attribute vec4 vertNormal;
attribute vec4 featureID;
#ifdef RC_INTEGER_ATTRIBUTES
attribute uvec4 packedAttribs;
attribute uvec4 packedFlags;
#define ATTRIBS vec4(packedAttribs)
#define FLAGS vec4(packedFlags)
#else
attribute vec4 packedAttribs;
attribute vec4 packedFlags;
#define ATTRIBS packedAttribs
#define FLAGS packedFlags
#endif
#define colourIndex ATTRIBS.x
#define colourT ATTRIBS.y
#define flags FLAGS.x
uniform mat4 objViewProjMat;
uniform mat4 texMat;
varying vec4 v_color;
varying vec2 v_textureSpacePos;
varying vec2 selectHighlightBlend;
float flagBit(float word, float bit) { return mod(floor(word / pow(2.0, bit)), 2.0); }
vec4 placeVertex() {
  horizonSide = dot(horizonPlane.xyz, vertOrigin) + horizonPlane.w;
  if (flagBit(flags, 2.0) > 0.5) return vec4(0.0, 0.0, 0.0, 1.0);
  return objViewProjMat * vec4(vertOrigin, 1.0);
}
)";

const char* kPolygonVertexBody = R"(uniform vec4 colors[7];
varying float variableColourIndex;
varying float variableColourT;
void main() {
  vec3 n = normalize(vertNormal.xyz * 2.0 - 1.0);
  float texScale = length(texMat[2].xyz);
  vec3 s = normalize(texMat[2].xyz);
  vec3 north = normalize(texMat[1].xyz);
  vec3 y = s;
  if (abs(dot(n, s)) > abs(dot(n, north))) y = north;
  vec3 x = normalize(cross(y, n));
  y = normalize(cross(n, x));
  mat4 m = texMat;
  m[0] = vec4(x.x, y.x, n.x, 0.0) * texScale;
  m[1] = vec4(x.y, y.y, n.y, 0.0) * texScale;
  m[2] = vec4(x.z, y.z, n.z, 0.0) * texScale;
  v_textureSpacePos = (m * vec4(vertOrigin, 1.0)).xy;
  selectHighlightBlend = vec2(flagBit(flags, 0.0), flagBit(flags, 1.0));
  variableColourIndex = colourIndex;
  variableColourT = colourT / 255.0;
  int i = int(colourIndex + 0.5);
  int j = i < 6 ? i + 1 : 6;
  v_color = mix(colors[i], colors[j], colourT / 255.0);
  // Walls and roofs of extruded polygons carry their face normal and a
  // fourth byte of 255: a fixed light from above shades them apart.
  if (vertNormal.w > 0.5) {
    float light = max(dot(n, normalize(vec3(0.35, -0.55, 0.75))), 0.0);
    v_color.rgb *= 0.45 + 0.55 * light;
  }
  gl_Position = placeVertex();
}
)";

const char* kPolygonSelectionVertexBody = R"(void main() {
  v_textureSpacePos = (texMat * vec4(vertOrigin, 1.0)).xy;
  selectHighlightBlend = vec2(0.0, 0.0);
  v_color = featureID;
  gl_Position = placeVertex();
}
)";

const char* kPolygonFragmentHead = R"(uniform sampler2D textureSampler;
uniform float textureApply;
uniform vec4 selectColor;
uniform vec4 highlightColor;
uniform float selectBlendFactor;
uniform float highlightBlendFactor;
varying vec4 v_color;
varying vec2 v_textureSpacePos;
varying vec2 selectHighlightBlend;
vec4 surfaceColour() {
  vec4 t = vec4(1.0);
  if (textureApply > 0.5) t = texture2D(textureSampler, v_textureSpacePos);
  return v_color * t;
}
)";

const char* kPolygonColourMain = R"(void main() {
  if (BEHIND_HORIZON) discard;
  vec4 c = surfaceColour();
  float h = selectHighlightBlend.y;
  vec4 target = h > 0.5 ? highlightColor : selectColor;
  float any = (selectHighlightBlend.x > 0.5 || h > 0.5) ? 1.0 : 0.0;
  float f = (h > 0.5 ? highlightBlendFactor : selectBlendFactor) * any;
  c = c * (1.0 - f) + target * f;
  if (c.a == 0.0) discard;
  gl_FragColor = c;
}
)";

const char* kPolygonDepthMain = R"(void main() {
  if (BEHIND_HORIZON) discard;
  vec4 c = surfaceColour();
  if (c.a == 0.0) discard;
  gl_FragColor = packDepth(gl_FragCoord.z);
}
)";

const char* kPolygonNormalMain = R"(void main() {
  if (BEHIND_HORIZON) discard;
  vec4 c = surfaceColour();
  if (c.a == 0.0) discard;
  gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";

const char* kPolygonSelectionFragment = R"(varying vec4 v_color;
varying vec2 v_textureSpacePos;
varying vec2 selectHighlightBlend;
uniform sampler2D textureSampler;
uniform float textureApply;
void main() {
  if (BEHIND_HORIZON) discard;
  gl_FragColor = v_color;
}
)";

const char* kSkirtVertex = R"(attribute vec3 position;
attribute vec3 normal;
attribute vec4 color;
uniform mat4 objViewProjMat;
uniform vec3 localEye;
uniform vec4 projectedWorldOrigin;
uniform float flatWorld;
varying vec4 v_color;
void main() {
  if (dot(normal, position - localEye) < 0.0)
    gl_Position = objViewProjMat * vec4(position, 1.0);
  else if (flatWorld != 0.0)
    gl_Position = objViewProjMat * vec4(position.x, position.y, -20000.0, 1.0);
  else
    gl_Position = projectedWorldOrigin;
  v_color = color;
}
)";

const char* kSkirtFragment = R"(varying vec4 v_color;
void main() {
  gl_FragColor = v_color;
}
)";

const double kEquator = 40075016.68557849;

} // namespace

// ---------------------------------------------------------------- polygon ---

std::shared_ptr<Tarv::IRender::IShader> FeaturePolygonShader::create()
{
    return std::make_shared<FeaturePolygonShader>();
}

std::vector<ProgramSource> FeaturePolygonShader::programSources()
{
    const std::string head = std::string(kStandardPreamble) + kHorizonVertex + kPolygonAttributes;
    const std::string fragmentHead =
        std::string(kStandardPreamble) + kHorizonFragment + kPackDepth + kPolygonFragmentHead;
    ProgramSource colour;
    colour.shader = "FeaturePolygonShader";
    colour.program = "colour";
    colour.vertex = head + kPolygonVertexBody;
    colour.fragment = fragmentHead + kPolygonColourMain;
    colour.kind = 1;
    colour.variants = VariantRule::Explicit;
    colour.depthVariant = fragmentHead + kPolygonDepthMain;
    colour.normalVariant = fragmentHead + kPolygonNormalMain;
    colour.variantKind = 1;
    colour.logFormat = "PolygonFeatureShader %s";
    ProgramSource selection;
    selection.shader = "FeaturePolygonShader";
    selection.program = "selection";
    selection.vertex = head + kPolygonSelectionVertexBody;
    selection.fragment = std::string(kStandardPreamble) + kHorizonFragment + kPolygonSelectionFragment;
    selection.kind = 1;
    selection.logFormat = "PolygonFeatureSelectionShader %s";
    return {colour, selection};
}

FeaturePolygonShader::FeaturePolygonShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

FeaturePolygonShader::~FeaturePolygonShader()
{
    if (!device_)
        return;
    for (int32_t p : {program, selectionProgram})
        if (p)
            device_->destroyShader(p);
}

bool FeaturePolygonShader::initialize()
{
    supportedReasons |= RenderReason::SELECTION;
    if (!device_)
        return false;
    using T = VertexElementType;
    const VertexElement e[5] = {{"vertOrigin", T::Float, 0, 3, 0, 0},
                                {"vertNormal", T::UnsignedByteNormalized, 0, 4, 12, 0},
                                {"featureID", T::UnsignedByteNormalized, 0, 4, 16, 0},
                                {"packedAttribs", T::UnsignedByte, 0, 4, 20, 0},
                                {"packedFlags", T::UnsignedByte, 1, 4, 0, 0}};
    declaration = device_->createVertexDeclaration(5, e);
    const std::vector<ProgramSource> sources = programSources();
    program = compileProgram(sources[0]);
    selectionProgram = compileProgram(sources[1]);
    if (program) {
        device_->useShader(program, 255);
        const ProgramSource& s = sources[0];
        colour.objViewProjMat = requireUniform(device_, program, "objViewProjMat", s, warnings);
        colour.colors = requireUniform(device_, program, "colors", s, warnings);
        colour.selectColor = device_->getUniformLocation(program, "selectColor");
        colour.selectBlendFactor = device_->getUniformLocation(program, "selectBlendFactor");
        colour.highlightColor = device_->getUniformLocation(program, "highlightColor");
        colour.highlightBlendFactor = device_->getUniformLocation(program, "highlightBlendFactor");
        colour.texMat = device_->getUniformLocation(program, "texMat");
        colour.textureApply = device_->getUniformLocation(program, "textureApply");
        colour.horizonPlane = device_->getUniformLocation(program, "horizonPlane");
        device_->setSampler(device_->getSamplerLocation(program, "textureSampler"), 1);
    }
    if (selectionProgram) {
        device_->useShader(selectionProgram, 255);
        selection.objViewProjMat =
            requireUniform(device_, selectionProgram, "objViewProjMat", sources[1], warnings);
        selection.texMat = device_->getUniformLocation(selectionProgram, "texMat");
        selection.textureApply = device_->getUniformLocation(selectionProgram, "textureApply");
        selection.horizonPlane = device_->getUniformLocation(selectionProgram, "horizonPlane");
        device_->setSampler(device_->getSamplerLocation(selectionProgram, "textureSampler"), 1);
    }
    return program && selectionProgram;
}

void FeaturePolygonShader::beginFrame(uint32_t reason, const Foundation::Camera& camera,
                                      const RenderOptions& options)
{
    depthWrite = true;
    horizon.update(reason, camera, options);
}

bool FeaturePolygonShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::Polygons;
}

float FeaturePolygonShader::textureScale(float sizeMetres, float minimum, float maximum)
{
    const int n = static_cast<int>(std::log(kEquator / sizeMetres) * 1.4426950408889634);
    float s = static_cast<float>(kEquator / std::pow(2.0, n));
    if (s < minimum)
        s = minimum;
    if (!(s < maximum))
        s = maximum;
    return s;
}

void FeaturePolygonShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                                const Mat44<double>& viewProjection)
{
    auto* polygons = dynamic_cast<RenderablePolygons*>(&renderable);
    IContext* context = IContext::current();
    if (!polygons || !device_ || !context)
        return;
    if (reason == RenderReason::SHADOWPASS && !polygons->castsShadow)
        return;
    const bool selecting = reason == RenderReason::SELECTION;
    const int32_t p = selecting ? selectionProgram : program;
    if (!p)
        return;  // a failed compile was logged once; nothing to draw with
    if ((polygons->depthWrite != 0) != depthWrite) {
        depthWrite = polygons->depthWrite != 0;
        context->getRenderer()->setState(RenderSwitch::DepthWrite, depthWrite);
    }
    device_->setVertexDeclaration(declaration);
    device_->useShader(p, 255);
    device_->setTexture(0, 0);
    const Locations& l = selecting ? selection : colour;
    const Matrix16f m = toFloats(
        multiply(viewProjection, translation(polygons->origin[0], polygons->origin[1], polygons->origin[2])));
    device_->setUniform(l.objViewProjMat, UniformType::Mat4, m.data(), 1);
    float horizonPlane[4];
    horizon.local(polygons->origin, horizonPlane);
    device_->setUniform(l.horizonPlane, UniformType::Vec4, horizonPlane, 1);
    if (!selecting) {
        device_->setUniform(l.colors, UniformType::Vec4, polygons->colors, 7);
        device_->setUniform(l.selectColor, UniformType::Vec4, polygons->selectColor, 1);
        device_->setUniform(l.selectBlendFactor, UniformType::Float, &polygons->selectBlendFactor, 1);
        device_->setUniform(l.highlightColor, UniformType::Vec4, polygons->highlightColor, 1);
        device_->setUniform(l.highlightBlendFactor, UniformType::Float, &polygons->highlightBlendFactor, 1);
    }
    if (polygons->texture > 0 && polygons->textureSize > 0) {
        const float s =
            textureScale(polygons->textureSize, polygons->textureScaleMin, polygons->textureScaleMax);
        Mat44<double> scale;
        scale.m[0] = scale.m[5] = scale.m[10] = 1.0 / s;
        const Matrix16f t = toFloats(multiply(polygons->textureProjection, scale));
        const float apply = 1.0f;
        device_->setUniform(l.texMat, UniformType::Mat4, t.data(), 1);
        device_->setUniform(l.textureApply, UniformType::Float, &apply, 1);
        device_->setTexture(1, polygons->texture);
    } else {
        const float apply = 0.0f;
        device_->setUniform(l.textureApply, UniformType::Float, &apply, 1);
        device_->setTexture(1, polygons->defaultTexture ? *polygons->defaultTexture : 0);
    }
    for (const FeatureBufferSet& set : polygons->bufferSets) {
        if (set.vertexBuffer < 0 || set.flagsBuffer < 0)
            continue;  // never uploaded
        device_->setIndexBuffer(static_cast<uint32_t>(set.indexBuffer), set.indexType == 1);
        device_->setVertexStream(0, static_cast<uint32_t>(set.vertexBuffer), 0, 24);
        device_->setVertexStream(1, static_cast<uint32_t>(set.flagsBuffer), 0, 4);
        device_->drawIndexed(PrimitiveType::Triangles, 0, set.indexCount);
    }
}

// ------------------------------------------------------------------ skirt ---

std::shared_ptr<Tarv::IRender::IShader> SkirtShader::create()
{
    return std::make_shared<SkirtShader>();
}

std::vector<ProgramSource> SkirtShader::programSources()
{
    ProgramSource s;
    s.shader = "SkirtShader";
    s.program = "skirt";
    s.vertex = kSkirtVertex;
    s.fragment = kSkirtFragment;
    s.logFormat = "(2)%s";
    return {s};
}

SkirtShader::SkirtShader()
{
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

SkirtShader::~SkirtShader()
{
    if (device_ && program)
        device_->destroyShader(program);
}

bool SkirtShader::initialize()
{
    supportedReasons &= ~(RenderReason::HDRPASS | RenderReason::SHADOWPASS);
    if (!device_)
        return false;
    using T = VertexElementType;
    const VertexElement e[3] = {{"position", T::Float, 0, 3, 0, 0},
                                {"normal", T::Float, 0, 3, 12, 0},
                                {"color", T::UnsignedByteNormalized, 0, 4, 24, 0}};
    declaration = device_->createVertexDeclaration(3, e);
    const ProgramSource source = programSources()[0];
    program = compileProgram(source);
    if (!program)
        return false;
    device_->useShader(program, 255);
    objViewProjMat = requireUniform(device_, program, "objViewProjMat", source, warnings);
    localEye = requireUniform(device_, program, "localEye", source, warnings);
    projectedWorldOrigin = requireUniform(device_, program, "projectedWorldOrigin", source, warnings);
    flatWorld = requireUniform(device_, program, "flatWorld", source, warnings);
    return true;
}

void SkirtShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    const CameraFacts facts = readCamera(camera);
    double p[4];
    cameraPosition(facts.view, p);
    for (int i = 0; i < 3; ++i)
        eye[i] = p[i];
    if (!device_ || !program)
        return;
    device_->useShader(program, 255);
    const Mat44<double> vp = multiply(facts.projection, facts.view);
    const float origin[4] = {float(vp.m[12]), float(vp.m[13]), float(vp.m[14]), float(vp.m[15])};
    device_->setUniform(projectedWorldOrigin, UniformType::Vec4, origin, 1);
}

bool SkirtShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableKind::Skirts;
}

void SkirtShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                       const Mat44<double>& viewProjection)
{
    auto* skirts = dynamic_cast<RenderableSkirts*>(&renderable);
    IContext* context = IContext::current();
    if (!skirts || !device_ || !program || !context || !skirts->vertexBuffer)
        return;
    IRenderer* r = context->getRenderer();
    r->setCullMode(CullMode::None);
    r->setStencil(CompareFunc::Disabled, StencilOp::Keep, StencilOp::Keep, StencilOp::Keep, 0xFFFFFFFFu,
                  0xFFFFFFFFu, 0);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setBlendMode(BlendModes::AlphaBlend);
    device_->useShader(program, 255);
    device_->setVertexDeclaration(declaration);
    const Matrix16f m =
        toFloats(multiply(viewProjection, translation(skirts->origin[0], skirts->origin[1], skirts->origin[2])));
    device_->setUniform(objViewProjMat, UniformType::Mat4, m.data(), 1);
    const float local[3] = {float(eye[0] - skirts->origin[0]), float(eye[1] - skirts->origin[1]),
                            float(eye[2] - skirts->origin[2])};
    device_->setUniform(localEye, UniformType::Vec3, local, 1);
    device_->setUniform(flatWorld, UniformType::Float, &skirts->flatWorld, 1);
    device_->setIndexBuffer(0, true);
    device_->setVertexStream(0, skirts->vertexBuffer, 0, 28);
    device_->drawArrays(PrimitiveType::Triangles, 0, skirts->vertexCount);
}

} // namespace OGL20
} // namespace Render
