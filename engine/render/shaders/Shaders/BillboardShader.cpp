#include "Shaders/BillboardShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/ShaderRecords.h"
#include "context/IContext.h"

#include <algorithm>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kVertex = R"(attribute vec2 texCoords0;
attribute vec3 vertPos;
uniform mat4 modelViewProj;
uniform vec3 norm;
uniform mat4 texMat;
varying vec3 normal;
varying vec4 vTexCoord;
void main() {
  vTexCoord = texMat * vec4(texCoords0.x, texCoords0.y, 0.0, 1.0);
  normal = norm;
  gl_Position = modelViewProj * vec4(vertPos, 1.0);
}
)";

const char* kFragmentHead = R"(uniform sampler2D diffuseMap;
uniform bool useTexture;
uniform bool materialIsAlphaTexture;
uniform vec4 materialColor;
uniform vec4 selectColor;
uniform vec4 highlightColor;
uniform float selectBlendFactor;
uniform float highlightBlendFactor;
uniform float flags;
varying vec3 normal;
varying vec4 vTexCoord;
bool flagSet(float bit) { return mod(floor(flags / bit), 2.0) > 0.5; }
vec4 texel() {
  return useTexture ? texture2D(diffuseMap, vTexCoord.st) : vec4(1.0);
}
vec4 baseColor() { return materialColor; }
vec4 shapeTexel(vec4 c) { return materialIsAlphaTexture ? vec4(c.a) : c; }
)";

// The colour, depth and normal passes of both programs; each fragment head
// says where the colour comes from (material or label vertex) and how a
// texel is shaped before it is tinted.
const char* kColourMain = R"(void main() {
  if (baseColor().a < 0.001 || flagSet(4.0)) discard;
  vec4 c = texel();
  if (c.a < 0.001) discard;
  c = shapeTexel(c) * baseColor();
  bool s = flagSet(1.0);
  bool h = flagSet(2.0);
  vec4 target = h ? highlightColor : selectColor;
  float a = (h ? highlightBlendFactor : selectBlendFactor) * ((s || h) ? 1.0 : 0.0);
  c.rgb = target.rgb * a * c.a + c.rgb * (1.0 - a);
  gl_FragColor = c;
}
)";

const char* kDepthMain = R"(void main() {
  if (baseColor().a < 0.001 || flagSet(4.0)) discard;
  vec4 c = texel();
  if (c.a < 0.001) discard;
  gl_FragColor = packDepth(gl_FragCoord.z);
}
)";

const char* kNormalMain = R"(void main() {
  if (baseColor().a < 0.001 || flagSet(4.0)) discard;
  vec4 c = texel();
  if (c.a < 0.001) discard;
  gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";

const char* kSelectionFragment = R"(uniform sampler2D diffuseMap;
uniform bool useTexture;
uniform float flags;
uniform vec4 featureID;
varying vec3 normal;
varying vec4 vTexCoord;
void main() {
  if (mod(floor(flags / 4.0), 2.0) > 0.5) discard;
  vec4 c = useTexture ? texture2D(diffuseMap, vTexCoord.st) : vec4(1.0);
  if (c.a < 0.001) discard;
  gl_FragColor = featureID;
}
)";

// Labels: one vertex stream of BillboardLabelVertex. The corner's offset is
// turned (camera rotation when screen aligned) and scaled by offsetMatrix;
// texture coordinates are held to the label's cell as a texture of its own
// clamps them to its edge.
const char* kLabelVertex = R"(attribute vec3 anchor;
attribute vec3 offset;
attribute vec2 texCoords0;
attribute vec4 texWindow;
attribute vec4 labelColor;
attribute vec4 labelID;
attribute vec2 labelFlags;
uniform mat4 modelViewProj;
uniform mat3 offsetMatrix;
varying vec2 vTexCoord;
varying vec4 vWindow;
varying vec4 vColor;
varying vec4 vID;
varying vec2 vFlags;
void main() {
  vTexCoord = texCoords0;
  vWindow = texWindow;
  vColor = labelColor;
  vID = labelID;
  vFlags = labelFlags;
  gl_Position = modelViewProj * vec4(anchor + offsetMatrix * offset, 1.0);
}
)";

const char* kLabelFragmentHead = R"(uniform sampler2D diffuseMap;
uniform vec4 selectColor;
uniform vec4 highlightColor;
uniform float selectBlendFactor;
uniform float highlightBlendFactor;
varying vec2 vTexCoord;
varying vec4 vWindow;
varying vec4 vColor;
varying vec4 vID;
varying vec2 vFlags;
bool flagSet(float bit) { return mod(floor(floor(vFlags.x + 0.5) / bit), 2.0) > 0.5; }
bool textured() { return vFlags.y > 0.5; }
vec4 texel() {
  if (!textured()) return vec4(1.0);
  float a = texture2D(diffuseMap, clamp(vTexCoord, vWindow.xy, vWindow.zw)).a;
  return vec4(a);
}
vec4 baseColor() { return vColor; }
vec4 shapeTexel(vec4 c) { return c; }
)";

const char* kLabelSelectionMain = R"(void main() {
  if (flagSet(4.0)) discard;
  vec4 c = texel();
  if (c.a < 0.001) discard;
  gl_FragColor = vID;
}
)";

Matrix16f product(const Matrix16f& a, const Matrix16f& b)
{
    Matrix16f out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
    return out;
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> BillboardShader::create()
{
    return std::make_shared<BillboardShader>();
}

std::vector<ProgramSource> BillboardShader::programSources()
{
    const std::string head = std::string(kPackDepth) + kFragmentHead;
    ProgramSource colour;
    colour.shader = "BillboardShader";
    colour.program = "colour";
    colour.vertex = kVertex;
    colour.fragment = head + kColourMain;
    colour.variants = VariantRule::Explicit;
    colour.depthVariant = head + kDepthMain;
    colour.normalVariant = head + kNormalMain;
    colour.logFormat = "BillboardShader %s";
    ProgramSource selection;
    selection.shader = "BillboardShader";
    selection.program = "selection";
    selection.vertex = kVertex;
    selection.fragment = kSelectionFragment;
    selection.logFormat = "SelectionBillboardShader %s";
    const std::string labelHead = std::string(kPackDepth) + kLabelFragmentHead;
    ProgramSource labels;
    labels.shader = "BillboardShader";
    labels.program = "labels";
    labels.vertex = kLabelVertex;
    labels.fragment = labelHead + kColourMain;
    labels.variants = VariantRule::Explicit;
    labels.depthVariant = labelHead + kDepthMain;
    labels.normalVariant = labelHead + kNormalMain;
    labels.logFormat = "LabelBillboardShader %s";
    ProgramSource labelSelection;
    labelSelection.shader = "BillboardShader";
    labelSelection.program = "label selection";
    labelSelection.vertex = kLabelVertex;
    labelSelection.fragment = std::string(kLabelFragmentHead) + kLabelSelectionMain;
    labelSelection.logFormat = "SelectionLabelBillboardShader %s";
    return {colour, selection, labels, labelSelection};
}

BillboardShader::BillboardShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

BillboardShader::~BillboardShader()
{
    if (!device)
        return;
    for (int32_t p : {program, selectionProgram, labelProgram, labelSelectionProgram})
        if (p)
            device->destroyShader(p);
}

bool BillboardShader::initialize()
{
    supportedReasons |= RenderReason::SELECTION;
    if (!device)
        return false;
    using T = VertexElementType;
    const VertexElement e[2] = {{"texCoords0", T::Float, 0, 2, 0, 0}, {"vertPos", T::Float, 0, 3, 8, 0}};
    declaration = device->createVertexDeclaration(2, e);
    const std::vector<ProgramSource> sources = programSources();
    program = compileProgram(sources[0]);
    if (program) {
        device->useShader(program, 255);
        device->setSampler(device->getSamplerLocation(program, "diffuseMap"), 0);
        auto look = [&](const char* n) { return device->getUniformLocation(program, n); };
        colour.modelViewProj = requireUniform(device, program, "modelViewProj", sources[0], warnings);
        colour.norm = look("norm");
        colour.materialIsAlphaTexture = look("materialIsAlphaTexture");
        colour.materialColor = look("materialColor");
        colour.texMat = look("texMat");
        colour.useTexture = look("useTexture");
        colour.selectColor = look("selectColor");
        colour.selectBlendFactor = look("selectBlendFactor");
        colour.highlightColor = look("highlightColor");
        colour.highlightBlendFactor = look("highlightBlendFactor");
        colour.flags = look("flags");
    }
    selectionProgram = compileProgram(sources[1]);
    if (selectionProgram) {
        device->useShader(selectionProgram, 255);
        device->setSampler(device->getSamplerLocation(selectionProgram, "diffuseMap"), 0);
        auto look = [&](const char* n) { return device->getUniformLocation(selectionProgram, n); };
        selection.featureID = look("featureID");
        selection.modelViewProj = requireUniform(device, selectionProgram, "modelViewProj", sources[1], warnings);
        selection.norm = look("norm");
        selection.texMat = look("texMat");
        selection.useTexture = look("useTexture");
        selection.flags = look("flags");
    }
    const VertexElement le[7] = {{"anchor", T::Float, 0, 3, 0, 0},         {"offset", T::Float, 0, 3, 12, 0},
                                 {"texCoords0", T::Float, 0, 2, 24, 0},    {"texWindow", T::Float, 0, 4, 32, 0},
                                 {"labelColor", T::Float, 0, 4, 48, 0},    {"labelID", T::UnsignedByteNormalized, 0, 4, 64, 0},
                                 {"labelFlags", T::Float, 0, 2, 68, 0}};
    labelDeclaration = device->createVertexDeclaration(7, le);
    for (int s = 0; s < 2; ++s) {
        const ProgramSource& source = sources[size_t(2 + s)];
        const int32_t id = compileProgram(source);
        (s == 0 ? labelProgram : labelSelectionProgram) = id;
        if (!id)
            continue;
        device->useShader(id, 255);
        device->setSampler(device->getSamplerLocation(id, "diffuseMap"), 0);
        LabelLocations& l = s == 0 ? labelColour : labelSelection;
        l.modelViewProj = requireUniform(device, id, "modelViewProj", source, warnings);
        l.offsetMatrix = device->getUniformLocation(id, "offsetMatrix");
        l.selectColor = device->getUniformLocation(id, "selectColor");
        l.selectBlendFactor = device->getUniformLocation(id, "selectBlendFactor");
        l.highlightColor = device->getUniformLocation(id, "highlightColor");
        l.highlightBlendFactor = device->getUniformLocation(id, "highlightBlendFactor");
    }
    return program && selectionProgram && labelProgram && labelSelectionProgram;
}

void BillboardShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    camera_ = camera;
}

bool BillboardShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::billboard;
}

void BillboardShader::pushState(const TintState& state, uint32_t reason)
{
    IContext* context = IContext::current();
    if (!context || !device)
        return;
    if (reason == RenderReason::NORMAL || reason == RenderReason::OVERLAY ||
        reason == RenderReason::SCREENSPACEOVERLAY)
        context->getRenderer()->setBlendMode(BlendModes::Premultiplied);
    device->setVertexDeclaration(declaration);
    tint_ = state;
    if (reason == RenderReason::SELECTION) {
        device->useShader(selectionProgram, 255);
        return;
    }
    device->useShader(program, 255);
    uploadTint();
}

void BillboardShader::uploadTint()
{
    device->setUniform(colour.selectColor, UniformType::Vec4, tint_.selectColor, 1);
    device->setUniform(colour.highlightColor, UniformType::Vec4, tint_.highlightColor, 1);
    device->setUniform(colour.selectBlendFactor, UniformType::Float, &tint_.selectBlendFactor, 1);
    device->setUniform(colour.highlightBlendFactor, UniformType::Float, &tint_.highlightBlendFactor, 1);
}

void BillboardShader::popState(uint32_t)
{
    if (IContext* context = IContext::current()) {
        context->getRenderer()->setBlendMode(BlendModes::AlphaBlend);
        context->getRenderer()->setState(RenderSwitch::Blend, false);
    }
}

void BillboardShader::setStyle(const BillboardStyle& style)
{
    if (IContext* context = IContext::current()) {
        context->getRenderer()->setState(RenderSwitch::DepthTest, style.depthTest != 0);
        context->getRenderer()->setState(RenderSwitch::DepthWrite, style.depthWrite != 0);
    }
    screenAligned = style.screenAligned != 0;
}

Mat44<double> BillboardShader::billboardMatrix(const Mat44<double>& world, double scale, const Mat44<double>& view,
                                               const Mat44<double>& projection, bool screenAligned)
{
    Mat44<double> w = world;
    if (screenAligned) {
        Mat44<double> rotation = view;
        rotation.m[12] = rotation.m[13] = rotation.m[14] = 0;
        rotation = inverseOf(rotation);
        rotation.m[3] = rotation.m[7] = rotation.m[11] = 0;
        rotation.m[12] = rotation.m[13] = rotation.m[14] = 0;
        rotation.m[15] = 1;
        const Mat44<double> turned = multiply(rotation, world);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                w.m[c * 4 + r] = turned.m[c * 4 + r];
    }
    Mat44<double> s;
    s.m[0] = s.m[5] = s.m[10] = scale;
    return multiply(multiply(projection, view), multiply(w, s));
}

void BillboardShader::upload(uint32_t reason, const Mat44<double>& world, double scale, const Matrix16f& texMat,
                             uint32_t flags, uint32_t id)
{
    const CameraFacts facts = readCamera(camera_);
    const Matrix16f mvp = toFloats(billboardMatrix(world, scale, facts.view, facts.projection, screenAligned));
    const float norm[3] = {mvp[8], mvp[9], mvp[10]};
    const float flagValue = static_cast<float>(flags);
    const Locations& l = reason == RenderReason::SELECTION ? selection : colour;
    if (reason == RenderReason::SELECTION) {
        const float featureId[4] = {float(id & 0xFF) * 0.003921569f, float((id >> 8) & 0xFF) * 0.003921569f,
                                    float((id >> 16) & 0xFF) * 0.003921569f, float(id >> 24) * 0.003921569f};
        device->setUniform(l.featureID, UniformType::Vec4, featureId, 1);
    }
    device->setUniform(l.modelViewProj, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(l.norm, UniformType::Vec3, norm, 1);
    device->setUniform(l.texMat, UniformType::Mat4, texMat.data(), 1);
    device->setUniform(l.flags, UniformType::Float, &flagValue, 1);
}

void BillboardShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                                const Mat44<double>&, const MeshBatch& batch)
{
    if (!device || !program || !selectionProgram)
        return;
    auto* selectable = dynamic_cast<Selectable*>(&mesh);
    if (!selectable) {
        warnings.warn("The Billboard shader must implement the Selectable interface.");
        return;
    }
    const auto* p = shaderParameters<BillboardParameters>(batch.material);
    if (!p) {
        warnings.warn("BillboardShader: a batch without billboard parameters is not drawn");
        return;
    }
    if (reason == RenderReason::SHADOWPASS && !p->castsShadow)
        return;
    if (auto* labels = dynamic_cast<BillboardLabelMesh*>(&mesh)) {
        drawLabels(reason, *labels, world, batch);
        return;
    }
    // The push record binds the program too; binding here keeps a draw right
    // when a group's records come before the shader was first chosen.
    device->useShader(reason == RenderReason::SELECTION ? selectionProgram : program, 255);
    device->setVertexDeclaration(declaration);
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 20);
    device->setTexture(0, batch.diffuseTexture);
    applyMaterialCullMode(batch.material);
    const double d = camera_.pixelSizeAt({world.m[12], world.m[13], world.m[14]});
    const double scale = std::min<double>(p->maxZoomScale, std::max<double>(d, p->minZoomScale)) * p->size;
    const int32_t useTexture = batch.diffuseTexture != 0;
    const bool selecting = reason == RenderReason::SELECTION;
    const Locations& l = selecting ? selection : colour;
    device->setUniform(l.useTexture, UniformType::Int, &useTexture, 1);
    if (!selecting) {
        const int32_t alphaTexture = useTexture && (batch.material.flags & MeshMaterial::AlphaTexture);
        device->setUniform(l.materialIsAlphaTexture, UniformType::Int, &alphaTexture, 1);
        device->setUniform(l.materialColor, UniformType::Vec4, batch.material.color, 1);
    }
    upload(reason, world, scale, batch.textureMatrix, selectable->selectableFlags, selectable->selectableId);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                        static_cast<int32_t>(batch.count));
}

void BillboardShader::drawLabels(uint32_t reason, BillboardLabelMesh&, const Mat44<double>& world,
                                 const MeshBatch& batch)
{
    const bool selecting = reason == RenderReason::SELECTION;
    const int32_t id = selecting ? labelSelectionProgram : labelProgram;
    if (!id)
        return;
    const auto* p = shaderParameters<BillboardParameters>(batch.material);
    device->useShader(id, 255);
    device->setVertexDeclaration(labelDeclaration);
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, static_cast<int32_t>(sizeof(BillboardLabelVertex)));
    device->setTexture(0, batch.diffuseTexture);
    applyMaterialCullMode(batch.material);
    const double d = camera_.pixelSizeAt({world.m[12], world.m[13], world.m[14]});
    const double scale = std::min<double>(p->maxZoomScale, std::max<double>(d, p->minZoomScale)) * p->size;
    const CameraFacts facts = readCamera(camera_);
    // The world matrix's rotation, turned to the camera when screen aligned
    // (as a single billboard's), scales and turns the offsets; its origin
    // places the anchors.
    Mat44<double> frame = world;
    frame.m[12] = frame.m[13] = frame.m[14] = 0;
    Mat44<double> scaling;
    scaling.m[0] = scaling.m[5] = scaling.m[10] = scale;
    const Mat44<double> scaled = multiply(frame, scaling);
    Mat44<double> rotation = facts.view;
    rotation.m[12] = rotation.m[13] = rotation.m[14] = 0;
    const Mat44<double> turnedByView = screenAligned ? multiply(inverseOf(rotation), scaled) : scaled;
    float offsetMatrix[9];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            offsetMatrix[c * 3 + r] = static_cast<float>(turnedByView.m[c * 4 + r]);
    Mat44<double> place;
    place.m[12] = world.m[12];
    place.m[13] = world.m[13];
    place.m[14] = world.m[14];
    const Matrix16f mvp = toFloats(multiply(multiply(facts.projection, facts.view), place));
    const LabelLocations& l = selecting ? labelSelection : labelColour;
    device->setUniform(l.modelViewProj, UniformType::Mat4, mvp.data(), 1);
    device->setUniform(l.offsetMatrix, UniformType::Mat3, offsetMatrix, 1);
    if (!selecting) {
        device->setUniform(l.selectColor, UniformType::Vec4, tint_.selectColor, 1);
        device->setUniform(l.highlightColor, UniformType::Vec4, tint_.highlightColor, 1);
        device->setUniform(l.selectBlendFactor, UniformType::Float, &tint_.selectBlendFactor, 1);
        device->setUniform(l.highlightBlendFactor, UniformType::Float, &tint_.highlightBlendFactor, 1);
    }
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                        static_cast<int32_t>(batch.count));
}

void BillboardShader::bindInstanceBatch(uint32_t reason, int32_t, const MeshBatch& batch, const Mat44<double>&,
                                        const Mat44<double>&)
{
    batch_ = nullptr;
    const auto* p = shaderParameters<BillboardParameters>(batch.material);
    if (!device || !program || !p)
        return;
    reason_ = reason;
    castsShadow_ = p->castsShadow != 0;
    if (reason == RenderReason::SHADOWPASS && !castsShadow_)
        return;
    device->useShader(reason == RenderReason::SELECTION ? selectionProgram : program, 255);
    device->setVertexDeclaration(declaration);
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 20);
    device->setTexture(0, batch.diffuseTexture);
    applyMaterialCullMode(batch.material);
    const int32_t useTexture = batch.diffuseTexture != 0;
    const Locations& l = reason == RenderReason::SELECTION ? selection : colour;
    device->setUniform(l.useTexture, UniformType::Int, &useTexture, 1);
    if (reason != RenderReason::SELECTION) {
        const int32_t alphaTexture = useTexture && (batch.material.flags & MeshMaterial::AlphaTexture);
        device->setUniform(l.materialIsAlphaTexture, UniformType::Int, &alphaTexture, 1);
        device->setUniform(l.materialColor, UniformType::Vec4, batch.material.color, 1);
    }
    batch_ = &batch;
}

void BillboardShader::drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float,
                                   const InstanceItem& item)
{
    if (!batch_ || !program)
        return;
    const auto* p = shaderParameters<BillboardParameters>(batch_->material);
    const double d = camera_.pixelSizeAt({world.m[12], world.m[13], world.m[14]});
    const double scale = std::min<double>(p->maxZoomScale, std::max<double>(d, p->minZoomScale)) * p->instanceSize;
    upload(reason_, world, scale, product(batch_->textureMatrix, textureMatrix), item.flags, item.id);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch_->firstIndex),
                        static_cast<int32_t>(batch_->count));
}

} // namespace OGL20

// ------------------------------------------------------------- records ---

BillboardPushState::BillboardPushState()
{
    renderableType = RecordKind::PushState;
    renderReasonMask = 0xFFFFFFFFu;
}

void BillboardPushState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera& camera, uint32_t)
{
    if (auto* shader = findShader<IBillboardShader>(reason, camera))
        shader->pushState(tint, reason);
}

SetShaderStateBillboardStyle::SetShaderStateBillboardStyle()
{
    renderableType = RecordKind::Style;
    renderReasonMask = 0xFFFFFFFFu;
}

void SetShaderStateBillboardStyle::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera& camera,
                                          uint32_t)
{
    if (auto* shader = findShader<IBillboardShader>(reason, camera))
        shader->setStyle(style);
}

BillboardPopState::BillboardPopState()
{
    renderableType = RecordKind::PopState;
    renderReasonMask = 0xFFFFFFFFu;
}

void BillboardPopState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera& camera, uint32_t)
{
    if (auto* shader = findShader<IBillboardShader>(reason, camera))
        shader->popState(reason);
}

} // namespace Render
