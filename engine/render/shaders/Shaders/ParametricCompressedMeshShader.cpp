#include "Shaders/ParametricCompressedMeshShader.h"

#include <cstring>

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/ParametricMeshShader.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kCompressedVertex = R"(attribute vec4 aColor;
attribute vec4 aNormal;
attribute vec4 aVertPos;
uniform mat4 uLocalViewMat;
uniform mat4 uLocalViewProjMat;
uniform mat4 uViewMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
uniform vec4 uDecompOffset;
uniform vec4 uDecompScale;
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec4 vColor;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  vec4 p = aVertPos * uDecompScale + uDecompOffset;
  vec4 n = vec4(aNormal.xyz * 2.0 - 1.0, 0.0);
  vViewPos = (uLocalViewMat * p).xyz;
  vViewNormal = normalize(uLocalViewMat * n).xyz;
  vLightDir0 = vec3(0.0, 0.0, -1.0);
  vLightDir1 = normalize((uLocalViewMat * vec4(0.234, 0.976, 1.0, 0.0)).xyz);
  clipplanes0 = uClipMatrix0 * p;
  clipplanes1 = uClipMatrix1 * p;
  vColor = aColor;
  gl_Position = uLocalViewProjMat * p;
}
)";

const char* const kCompressedFragment = R"(uniform float uClipInside;
uniform sampler2D materialMatrix;
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec4 vColor;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  bool keep = uClipInside == 0.0 ? inside : !inside;
  if (!keep) discard;
  vec3 n = normalize(vViewNormal);
  vec3 v = -normalize(vViewPos);
  vec3 l0 = normalize(vLightDir0);
  vec3 l1 = normalize(vLightDir1);
  float light = clamp(dot(n, l0), 0.0, 1.0) + abs(dot(n, l1));
  vec3 r = reflect(v, n);
  float spec = pow(clamp(dot(r, -l0), 0.0, 1.0), 16.0) + pow(clamp(dot(r, -l1), 0.0, 1.0), 16.0)
             + pow(clamp(dot(r, l1), 0.0, 1.0), 16.0);
  gl_FragColor = sqrt(vColor * vColor * light + vec4(spec * 0.375));
}
)";

// The box of a batch drawn inside its occlusion query: position only, in
// one colour (never written: the colour mask is off while it is drawn).
const char* const kPredicateVertex = R"(attribute vec4 aVertPos;
uniform mat4 uLocalViewProjMat;
void main() {
  gl_Position = uLocalViewProjMat * aVertPos;
}
)";

const char* const kPredicateFragment = R"(uniform vec4 predicateColour;
void main() {
  gl_FragColor = predicateColour;
}
)";

// Corners: 0 the minimum, bit 0 max x, bit 1 max y, bit 2 max z, in the
// order 0 (min), 1 (x), 2 (x y), 3 (y), 4 (z), 5 (x z), 6 (max), 7 (y z).
const uint16_t kBoxIndices[36] = {0, 2, 1, 0, 3, 2, 1, 6, 5, 1, 2, 6, 3, 6, 2, 3, 7, 6,
                                  0, 4, 7, 0, 7, 3, 0, 1, 5, 0, 5, 4, 4, 5, 6, 4, 6, 7};

} // namespace

std::shared_ptr<Tarv::IRender::IShader> ParametricCompressedMeshShader::create()
{
    return std::make_shared<ParametricCompressedMeshShader>();
}

std::vector<ProgramSource> ParametricCompressedMeshShader::programSources()
{
    ProgramSource s;
    s.shader = "ParametricCompressedMeshShader";
    s.program = "compressed";
    s.vertex = kCompressedVertex;
    s.fragment = kCompressedFragment;
    s.variants = VariantRule::Explicit;
    s.depthVariant = ParametricMeshShader::depthPackFragmentText();
    s.logFormat = "ParametricShader %s";
    ProgramSource predicate;
    predicate.shader = "ParametricCompressedMeshShader";
    predicate.program = "occlusion box";
    predicate.vertex = kPredicateVertex;
    predicate.fragment = kPredicateFragment;
    predicate.logFormat = "PredicateShader %s";
    return {s, predicate};
}

ParametricCompressedMeshShader::ParametricCompressedMeshShader()
{
    supportedReasons &= ~uint32_t(RenderReason::HDRPASS);
}

ParametricCompressedMeshShader::~ParametricCompressedMeshShader()
{
    if (!device)
        return;
    if (program_)
        device->destroyShader(program_);
    if (predicateProgram_)
        device->destroyShader(predicateProgram_);
    for (uint32_t buffer : {boxVertices_, boxIndices_})
        if (buffer)
            device->destroyBuffer(buffer);
    for (uint32_t query : queries_)
        if (query)
            device->destroyOcclusionQuery(query);
}

bool ParametricCompressedMeshShader::initialize()
{
    supportedReasons |= RenderReason::SELECTION | RenderReason::SELECTIONPASS2 | RenderReason::TRANSPARENCY |
                        RenderReason::TRANSPARENCYDEPTHNORMALPASS;
    if (!device)
        return false;
    using T = VertexElementType;
    const VertexElement elements[3] = {{"aColor", T::UnsignedByteNormalized, 0, 4, 0, 0},
                                       {"aNormal", T::UnsignedByteNormalized, 0, 4, 4, 0},
                                       {"aVertPos", T::UnsignedShortNormalized, 0, 3, 8, 0}};
    declaration_ = device->createVertexDeclaration(3, elements);
    program_ = compileProgram(programSources()[0]);
    if (!program_)
        return false;
    device->useShader(program_, 255);
    auto find = [&](const char* name) { return device->getUniformLocation(program_, name); };
    viewMat_ = find("uViewMat");
    localMat_ = find("uLocalMat");
    localViewMat_ = find("uLocalViewMat");
    localViewProjMat_ = find("uLocalViewProjMat");
    clip0_ = find("uClipMatrix0");
    clip1_ = find("uClipMatrix1");
    clipInside_ = find("uClipInside");
    decompScale_ = find("uDecompScale");
    decompOffset_ = find("uDecompOffset");
    const int32_t table = device->getSamplerLocation(program_, "materialMatrix");
    if (table >= 0)
        device->setSampler(table, 0);
    // With conditional rendering every batch is drawn only when its box
    // passes the depth test, so hidden batches cost no vertex work.
    if (device->getCaps() & DeviceCaps::ConditionalRender)
        setUpOcclusionQueries();
    return true;
}

void ParametricCompressedMeshShader::setUpOcclusionQueries()
{
    const VertexElement position = {"aVertPos", VertexElementType::Float, 0, 3, 0, 0};
    predicateDeclaration_ = device->createVertexDeclaration(1, &position);
    predicateProgram_ = compileProgram(programSources()[1]);
    // Without the box program a query would test nothing: batches are then
    // drawn directly.
    if (!predicateProgram_)
        return;
    device->useShader(predicateProgram_, 255);
    predicateViewProj_ = device->getUniformLocation(predicateProgram_, "uLocalViewProjMat");
    predicateColour_ = device->getUniformLocation(predicateProgram_, "predicateColour");
    const float zeros[24] = {};
    boxVertices_ = device->createVertexBuffer(sizeof zeros, zeros, true);
    boxIndices_ = device->createIndexBuffer(sizeof kBoxIndices, kBoxIndices, false);
    bool all = boxVertices_ != 0 && boxIndices_ != 0;
    for (uint32_t& query : queries_) {
        query = device->createOcclusionQuery();
        all = all && query != 0;
    }
    occlusionCulling_ = all;
}

void ParametricCompressedMeshShader::drawOcclusionBox(const MeshBatch& batch, const Mat44<double>& localViewProj)
{
    IContext* context = IContext::current();
    IRenderer* r = context ? context->getRenderer() : nullptr;
    if (!r)
        return;
    // The depth test stays as the batch has it; nothing else is written.
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setState(RenderSwitch::Blend, false);
    r->setState(RenderSwitch::DepthWrite, false);
    r->setColorMask(false, false, false, false);
    device->useShader(predicateProgram_, 255);
    setMatrixUniform(device, predicateViewProj_, localViewProj);
    const float colour[4] = {0, 1, 0, 1};
    if (predicateColour_ >= 0)
        device->setUniform(predicateColour_, UniformType::Vec4, colour, 1);
    float corners[24];
    for (int c = 0; c < 8; ++c) {
        // Corner order of the index list: 0 min, 1 x, 2 x y, 3 y, then the
        // same four at the maximum z.
        const int bits[8] = {0, 1, 3, 2, 4, 5, 7, 6};
        const int b = bits[c];
        corners[3 * c + 0] = (b & 1) ? batch.boundsMax[0] : batch.boundsMin[0];
        corners[3 * c + 1] = (b & 2) ? batch.boundsMax[1] : batch.boundsMin[1];
        corners[3 * c + 2] = (b & 4) ? batch.boundsMax[2] : batch.boundsMin[2];
    }
    device->updateBuffer(boxVertices_, 0, sizeof corners, corners);
    device->setVertexDeclaration(predicateDeclaration_);
    device->setVertexStream(0, boxVertices_, 0, 12);
    device->setIndexBuffer(boxIndices_, true);
    device->drawIndexed(PrimitiveType::Triangles, 0, 36);
    r->setColorMask(true, true, true, true);
    r->setState(RenderSwitch::DepthWrite, true);
}

void ParametricCompressedMeshShader::beginFrame(uint32_t, const Foundation::Camera& camera,
                                                const RenderOptions& options)
{
    view_ = camera.view;
    queryIndex_ = 0;
    clipInsideValue_ = options.clipKeepInside ? 0.0f : 1.0f;
    anyClip_ = ParametricMeshShader::clipMatrices(options, clip_);
    xraySelection_ = options.xraySelection;
    if (device && program_) {
        device->useShader(program_, 255);
        setMatrixUniform(device, viewMat_, view_);
    }
}

bool ParametricCompressedMeshShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::parametricMeshCompressed;
}

void ParametricCompressedMeshShader::decompression(const MeshBatch& batch, float offset[4], float scale[4])
{
    for (int k = 0; k < 3; ++k) {
        offset[k] = batch.boundsMin[k];
        scale[k] = batch.boundsMax[k] - batch.boundsMin[k];
    }
    offset[3] = 0;
    scale[3] = 1;
}

void ParametricCompressedMeshShader::drawBatch(uint32_t reason, RenderableMesh&, const Mat44<double>& world,
                                               const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    IContext* context = IContext::current();
    if (!context || !device || batch.vertexBuffer() == 0)
        return;
    // The depth-normal passes use the programs' base variant.
    struct BaseVariant {
        Tarv::RenderCore::IDevice* device;
        int saved = -1;
        ~BaseVariant()
        {
            if (saved >= 0)
                device->setShaderVariant(saved);
        }
    } base{device};
    if (reason & (RenderReason::DEPTHNORMALPASS | RenderReason::TRANSPARENCYDEPTHNORMALPASS)) {
        base.saved = device->getShaderVariant();
        device->setShaderVariant(0);
    }
    const Mat44<double> localViewProj = multiply(viewProjection, world);
    if (context->isBoxCulled(localViewProj, batch.boundsMin, batch.boundsMax, reason != RenderReason::SHADOWPASS))
        return;
    // With x-ray selection the colour pass draws only batches of an object.
    const MeshObjectReference* object = batch.material.objectReference;
    if (xraySelection_ && reason == RenderReason::NORMAL && (!object || object->id == -1))
        return;
    const Mat44<double> localClip[2] = {multiply(clip_[0], world), multiply(clip_[1], world)};
    if (anyClip_) {
        const Matrix16f a = toFloats(localClip[0]), b = toFloats(localClip[1]);
        float planes[2][16];
        std::memcpy(planes[0], a.data(), sizeof planes[0]);
        std::memcpy(planes[1], b.data(), sizeof planes[1]);
        if (ParametricMeshShader::classifyBox(planes, batch.boundsMin, batch.boundsMax, clipInsideValue_) == 1)
            return;
    }
    if (reason & (RenderReason::SELECTION | RenderReason::SELECTIONPASS2))
        return;
    if (!program_)
        return;
    IRenderer* r = context->getRenderer();
    const uint32_t depthOnly = RenderReason::DEPTHPASS | RenderReason::SHADOWPASS | RenderReason::TRANSPARENCY |
                               RenderReason::DEPTHNORMALPASS | RenderReason::TRANSPARENCYDEPTHNORMALPASS;
    auto applyBatchState = [&]() {
        if (reason & depthOnly)
            return;
        const MeshMaterial& m = batch.material;
        ParametricMeshShader::applyCullMode(*r, m.cullMode);
        r->setState(RenderSwitch::Blend, m.blendMode != 0);
        if (m.blendMode != 0)
            r->setBlendMode(static_cast<BlendModes>(m.blendMode));
        r->setState(RenderSwitch::DepthTest, m.depthTest);
        r->setDepthFuncAndWrite(m.depthTest ? CompareFunc::LessEqual : CompareFunc::Disabled, m.depthWrite);
    };
    applyBatchState();
    // The box inside a query, then the batch only when the box was seen;
    // the ring of queries restarts every pass.
    uint32_t query = 0;
    if (occlusionCulling_) {
        query = queries_[queryIndex_ % kQueryCount];
        device->beginOcclusionQuery(query);
        drawOcclusionBox(batch, localViewProj);
        device->endOcclusionQuery();
        device->beginConditionalRender(query);
        // The box turned culling, blending and depth writes off: the batch
        // is drawn in its own state again.
        applyBatchState();
        lastQuery_ = query;
    }
    float offset[4], scale[4];
    decompression(batch, offset, scale);
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexDeclaration(declaration_);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 14);
    device->useShader(program_, 255);
    setMatrixUniform(device, localMat_, world);
    setMatrixUniform(device, localViewProjMat_, localViewProj);
    setMatrixUniform(device, localViewMat_, multiply(view_, world));
    setMatrixUniform(device, clip0_, localClip[0]);
    setMatrixUniform(device, clip1_, localClip[1]);
    if (clipInside_ >= 0)
        device->setUniform(clipInside_, UniformType::Float, &clipInsideValue_, 1);
    if (decompOffset_ >= 0)
        device->setUniform(decompOffset_, UniformType::Vec4, offset, 1);
    if (decompScale_ >= 0)
        device->setUniform(decompScale_, UniformType::Vec4, scale, 1);
    if (batch.indexBuffer != 0)
        device->drawIndexed(PrimitiveType::Triangles, int32_t(batch.firstIndex), int32_t(batch.count));
    else
        device->drawArrays(PrimitiveType::Triangles, 0, int32_t(batch.count));
    if (query != 0) {
        device->endConditionalRender();
        ++queryIndex_;
    }
}

} // namespace OGL20
} // namespace Render
