#include "Shaders/ParametricSelectedShader.h"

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

const char* const kSelectedVertex = R"(attribute vec4 aColor;
attribute vec4 aNormal;
#ifdef RC_VK_COMPILE
attribute ivec2 aTexCoord;
#else
attribute vec2 aTexCoord;
#endif
attribute vec4 aVertPos;
uniform mat4 uLocalViewProjMat;
uniform mat4 uLocalViewMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
uniform vec4 selectionColor;
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec4 vColor;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
varying vec4 vMatID;
void main() {
  clipplanes0 = uClipMatrix0 * aVertPos;
  clipplanes1 = uClipMatrix1 * aVertPos;
  vColor = selectionColor;
  vViewPos = normalize((uLocalViewMat * aVertPos).xyz);
  vViewNormal = normalize(uLocalViewMat * vec4(aNormal.xyz * 2.0 - 1.0, 0.0)).xyz;
  vLightDir0 = vec3(0.0, 0.0, 1.0);
  vLightDir1 = normalize((uLocalViewMat * vec4(-0.234, -0.976, -1.0, 0.0)).xyz);
  vMatID = aColor;
  gl_Position = uLocalViewProjMat * aVertPos;
}
)";

// Head-light shading in the range's colour; a negative alpha takes the
// opacity from the parameter row of the vertex's material.
const char* const kSelectedFragment = R"(uniform float uDelta;
uniform float uClipInside;
uniform vec3 flipNormal;
uniform sampler2D materialMatrix;
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec4 vColor;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
varying vec4 vMatID;
void main() {
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  bool keep = uClipInside == 0.0 ? inside : !inside;
  if (!keep) discard;
  vec3 v = -normalize(vViewPos);
  vec3 n = normalize(vViewNormal);
  vec3 viewDirForFlip = -normalize(vViewPos + (1.0 - flipNormal.x) * flipNormal);
  vec3 viewDirFlip = normalize(viewDirForFlip * vec3(flipNormal.xy, 1.0));
  vec3 normalFlip = normalize(n * vec3(flipNormal.xy, 1.0));
  if (dot(normalFlip, viewDirFlip) < 0.0) n = -n;
  vec3 l0 = normalize(vLightDir0);
  vec3 l1 = normalize(vLightDir1);
  float light = clamp(dot(n, l0), 0.0, 1.0) + abs(dot(n, l1));
  vec3 r = reflect(v, n);
  float spec = pow(clamp(dot(r, -l0), 0.0, 1.0), 16.0) + pow(clamp(dot(r, -l1), 0.0, 1.0), 16.0)
             + pow(clamp(dot(r, l1), 0.0, 1.0), 16.0);
  float transmit = texture2D(materialMatrix, vec2((vMatID.x * 255.0 + 0.5) / 256.0,
                                                  (vMatID.y * 255.0 * 8.0 + 5.0 + 0.5) / 256.0)).a;
  vec4 colour = sqrt(vColor * vColor * light + vec4(1.0) * spec * 0.375);
  gl_FragColor = vec4(colour.rgb, vColor.a < 0.0 ? 1.0 - transmit : vColor.a);
}
)";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> ParametricSelectedShader::create()
{
    return std::make_shared<ParametricSelectedShader>();
}

std::vector<ProgramSource> ParametricSelectedShader::programSources()
{
    ProgramSource coloured;
    coloured.shader = "ParametricSelectedShader";
    coloured.program = "coloured";
    coloured.vertex = kSelectedVertex;
    coloured.fragment = kSelectedFragment;
    coloured.variants = VariantRule::Explicit;
    coloured.depthVariant = ParametricMeshShader::depthPackFragmentText();
    coloured.logFormat = "SelectedParametric.mShader %s";
    ProgramSource selection;
    selection.shader = "ParametricSelectedShader";
    selection.program = "selection";
    selection.vertex = ParametricMeshShader::selectionVertexText();
    selection.fragment = ParametricMeshShader::selectionFragmentText();
    selection.variants = VariantRule::Explicit;
    selection.depthVariant = coloured.depthVariant;
    selection.logFormat = "SelectedSelectionParametricShader %s";
    return {coloured, selection};
}

ParametricSelectedShader::ParametricSelectedShader()
{
    supportedReasons = 0xFFFFDF9Fu & ~uint32_t(RenderReason::HDRPASS);
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

ParametricSelectedShader::~ParametricSelectedShader()
{
    if (!device_)
        return;
    for (int32_t p : {program_, selectionProgram_})
        if (p)
            device_->destroyShader(p);
}

bool ParametricSelectedShader::initialize()
{
    supportedReasons |= RenderReason::SELECTION | RenderReason::SELECTIONPASS2;
    if (!device_)
        return false;
    using T = VertexElementType;
    const VertexElement mesh[4] = {{"aColor", T::UnsignedByteNormalized, 0, 4, 0, 0},
                                   {"aNormal", T::UnsignedByteNormalized, 0, 4, 4, 0},
                                   {"aTexCoord", T::Short, 0, 2, 8, 0},
                                   {"aVertPos", T::Float, 0, 3, 12, 0}};
    declaration_ = device_->createVertexDeclaration(4, mesh);
    const std::vector<ProgramSource> sources = programSources();
    program_ = compileProgram(sources[0]);
    device_->useShader(program_, 255);
    if (program_) {
        auto find = [&](const char* name) { return device_->getUniformLocation(program_, name); };
        localViewProjMat_ = find("uLocalViewProjMat");
        selectionColor_ = find("selectionColor");
        localViewMat_ = find("uLocalViewMat");
        clip0_ = find("uClipMatrix0");
        clip1_ = find("uClipMatrix1");
        clipInsideLoc_ = find("uClipInside");
        flipNormalLoc_ = find("flipNormal");
        delta_ = find("uDelta");
        const int32_t table = device_->getSamplerLocation(program_, "materialMatrix");
        if (table >= 0)
            device_->setSampler(table, 0);
    }
    const VertexElement ids[5] = {{"aColor", T::UnsignedByteNormalized, 0, 4, 0, 0},
                                  {"aNormal", T::UnsignedByteNormalized, 0, 4, 4, 0},
                                  {"aTexCoord", T::Short, 0, 2, 8, 0},
                                  {"aVertPos", T::Float, 0, 3, 12, 0},
                                  {"aGroupId", T::UnsignedByteNormalized, 1, 4, 0, 0}};
    selectionDeclaration_ = device_->createVertexDeclaration(5, ids);
    selectionProgram_ = compileProgram(sources[1]);
    device_->useShader(selectionProgram_, 255);
    if (selectionProgram_) {
        auto find = [&](const char* name) { return device_->getUniformLocation(selectionProgram_, name); };
        selLocalViewProjMat_ = find("uLocalViewProjMat");
        selClip0_ = find("uClipMatrix0");
        selClip1_ = find("uClipMatrix1");
        selClipInside_ = find("uClipInside");
        selLayerId_ = find("uLayerId");
    }
    return program_ != 0 && selectionProgram_ != 0;
}

void ParametricSelectedShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    view_ = camera.view;
    transformKey_ = -1;
    if (camera.isOrthographic()) {
        flipNormal_[0] = flipNormal_[1] = 0;
        flipNormal_[2] = camera.nearPlane != 0 ? float(camera.nearPlane) : -1.0f;
    } else {
        flipNormal_[0] = flipNormal_[1] = flipNormal_[2] = 1;
    }
    if (device_ && program_)
        device_->useShader(program_, 255);
    clipInside_ = options.clipKeepInside ? 0.0f : 1.0f;
    ParametricMeshShader::clipMatrices(options, clip_);
}

void ParametricSelectedShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable,
                                    const Mat44<double>& world, const Mat44<double>& viewProjection)
{
    auto* mesh = dynamic_cast<RenderableParametricSelectionMesh*>(&renderable);
    if (!mesh || !device_)
        return;
    for (const ParametricSelectionMeshPart& part : mesh->parts)
        drawPart(reason, *mesh, world, viewProjection, part);
}

void ParametricSelectedShader::drawPart(uint32_t reason, const RenderableParametricSelectionMesh& mesh,
                                        const Mat44<double>& world, const Mat44<double>& viewProjection,
                                        const ParametricSelectionMeshPart& part)
{
    IContext* context = IContext::current();
    if (!context || part.vertexBuffer == 0 || part.indexBuffer == 0 || part.ranges.empty())
        return;
    const bool idPass = (reason & (RenderReason::SELECTION | RenderReason::SELECTIONPASS2)) != 0;
    const bool second = (reason & RenderReason::SELECTIONPASS2) != 0;
    if (idPass && part.selectionIds[0] == 0)
        return;
    IRenderer* r = context->getRenderer();
    const MeshMaterial& m = part.material;
    ParametricMeshShader::applyCullMode(*r, m.cullMode);
    // The transparent copy blends with what lies behind it.
    r->setState(RenderSwitch::Blend, !idPass && m.blendMode != 0);
    if (!idPass && m.blendMode != 0)
        r->setBlendMode(static_cast<BlendModes>(m.blendMode));
    r->setState(RenderSwitch::DepthTest, m.depthTest);
    r->setDepthFuncAndWrite(m.depthTest ? CompareFunc::LessEqual : CompareFunc::Disabled, true);
    const bool upload = part.transformKey < 0 || part.transformKey != transformKey_;
    if (upload)
        transformKey_ = part.transformKey;
    const Mat44<double> localViewProj = multiply(viewProjection, world);
    if (idPass) {
        const uint32_t ids = part.selectionIds[second && part.selectionIds[1] ? 1 : 0];
        if (!selectionProgram_)
            return;
        device_->setVertexDeclaration(selectionDeclaration_);
        device_->useShader(selectionProgram_, 255);
        if (upload) {
            setMatrixUniform(device_, selLocalViewProjMat_, localViewProj);
            setMatrixUniform(device_, selClip0_, multiply(clip_[0], world));
            setMatrixUniform(device_, selClip1_, multiply(clip_[1], world));
            if (selClipInside_ >= 0)
                device_->setUniform(selClipInside_, UniformType::Float, &clipInside_, 1);
        }
        const float layer = second ? -1.0f : float(part.layerInfo ? part.layerInfo->layerId : 0) / 255.0f;
        if (selLayerId_ >= 0)
            device_->setUniform(selLayerId_, UniformType::Float, &layer, 1);
        device_->setVertexStream(0, part.vertexBuffer, 0, 24);
        device_->setVertexStream(1, ids, 0, 4);
        device_->setIndexBuffer(part.indexBuffer, true);
        for (const ParametricSelectionRange& range : part.ranges)
            if (range.end > range.first)
                device_->drawIndexed(PrimitiveType::Triangles, int32_t(range.first), int32_t(range.end - range.first));
        return;
    }
    if (!program_)
        return;
    device_->setVertexDeclaration(declaration_);
    device_->useShader(program_, 255);
    if (upload) {
        setMatrixUniform(device_, localViewProjMat_, localViewProj);
        setMatrixUniform(device_, localViewMat_, multiply(view_, world));
        setMatrixUniform(device_, clip0_, multiply(clip_[0], world));
        setMatrixUniform(device_, clip1_, multiply(clip_[1], world));
        if (clipInsideLoc_ >= 0)
            device_->setUniform(clipInsideLoc_, UniformType::Float, &clipInside_, 1);
    }
    const float delta = part.layerInfo ? part.layerInfo->delta : 0.0f;
    if (delta_ >= 0)
        device_->setUniform(delta_, UniformType::Float, &delta, 1);
    if (flipNormalLoc_ >= 0)
        device_->setUniform(flipNormalLoc_, UniformType::Vec3, flipNormal_, 1);
    device_->setVertexStream(0, part.vertexBuffer, 0, 24);
    device_->setIndexBuffer(part.indexBuffer, true);
    device_->setTexture(0, part.materialTable);
    for (const ParametricSelectionRange& range : part.ranges) {
        if (range.end <= range.first)
            continue;
        // A state outside the colour list draws in the first colour.
        const size_t index = range.state >= 0 && size_t(range.state) < mesh.colours.size() ? size_t(range.state) : 0;
        if (mesh.colours.empty())
            return;
        if (selectionColor_ >= 0)
            device_->setUniform(selectionColor_, UniformType::Vec4, mesh.colours[index].data(), 1);
        device_->drawIndexed(PrimitiveType::Triangles, int32_t(range.first), int32_t(range.end - range.first));
    }
}

} // namespace OGL20
} // namespace Render
