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
)";

const char* kColourMain = R"(void main() {
  if (materialColor.a < 0.001 || flagSet(4.0)) discard;
  vec4 c = texel();
  if (c.a < 0.001) discard;
  if (materialIsAlphaTexture) c.rgb = vec3(c.a);
  c *= materialColor;
  bool s = flagSet(1.0);
  bool h = flagSet(2.0);
  vec4 target = h ? highlightColor : selectColor;
  float a = (h ? highlightBlendFactor : selectBlendFactor) * ((s || h) ? 1.0 : 0.0);
  c.rgb = target.rgb * a * c.a + c.rgb * (1.0 - a);
  gl_FragColor = c;
}
)";

const char* kDepthMain = R"(void main() {
  if (materialColor.a < 0.001 || flagSet(4.0)) discard;
  vec4 c = texel();
  if (c.a < 0.001) discard;
  gl_FragColor = packDepth(gl_FragCoord.z);
}
)";

const char* kNormalMain = R"(void main() {
  if (materialColor.a < 0.001 || flagSet(4.0)) discard;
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
    return {colour, selection};
}

BillboardShader::BillboardShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

BillboardShader::~BillboardShader()
{
    if (!device)
        return;
    for (int32_t p : {program, selectionProgram})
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
    return program && selectionProgram;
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
    if (reason == RenderReason::SELECTION) {
        device->useShader(selectionProgram, 255);
        return;
    }
    device->useShader(program, 255);
    device->setUniform(colour.selectColor, UniformType::Vec4, state.selectColor, 1);
    device->setUniform(colour.highlightColor, UniformType::Vec4, state.highlightColor, 1);
    device->setUniform(colour.selectBlendFactor, UniformType::Float, &state.selectBlendFactor, 1);
    device->setUniform(colour.highlightBlendFactor, UniformType::Float, &state.highlightBlendFactor, 1);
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

void BillboardPushState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    if (auto* shader = findShader<IBillboardShader>())
        shader->pushState(tint, reason);
}

SetShaderStateBillboardStyle::SetShaderStateBillboardStyle()
{
    renderableType = RecordKind::Style;
    renderReasonMask = 0xFFFFFFFFu;
}

void SetShaderStateBillboardStyle::render(uint32_t, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    if (auto* shader = findShader<IBillboardShader>())
        shader->setStyle(style);
}

BillboardPopState::BillboardPopState()
{
    renderableType = RecordKind::PopState;
    renderReasonMask = 0xFFFFFFFFu;
}

void BillboardPopState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    if (auto* shader = findShader<IBillboardShader>())
        shader->popState(reason);
}

} // namespace Render
