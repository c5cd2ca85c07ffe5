#include "Shaders/DefaultShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// ------------------------------------------------------------------ texts ---

const char* kTexturedVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewProjMat;
uniform mat4 texMat;
uniform bool projTex;
varying vec4 vTexCoord;
void main() {
  if (projTex)
    vTexCoord = texMat * vec4(vertPos, 1.0);
  else
    vTexCoord = texMat * vec4(texCoords0.x, texCoords0.y, 0.0, 1.0);
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kCompactTexturedVertex = R"(attribute vec3 vertPos;
#ifdef RC_INTEGER_ATTRIBUTES
attribute ivec2 texCoords0;
#else
attribute vec2 texCoords0;
#endif
uniform mat4 viewProjMat;
uniform mat4 texMat;
uniform bool projTex;
varying vec4 vTexCoord;
void main() {
  vec2 uv = vec2(texCoords0);
  if (projTex)
    vTexCoord = texMat * vec4(vertPos, 1.0);
  else
    vTexCoord = texMat * vec4(uv.x, uv.y, 0.0, 1.0);
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

#define DEPTH_PEEL_DECLARATIONS                                                                                        \
    "#if !GLES_COMPILE\n#define highp\n#endif\n"                                                                      \
    "uniform highp sampler2D peelDepth;\n"                                                                             \
    "uniform highp sampler2D opaqueDepth;\n"                                                                           \
    "uniform float uFirstDepthPeelPass;\n"                                                                             \
    "uniform float uDepthPeelBias;\n"                                                                                  \
    "uniform vec2 uScreenSize;\n"

#define DEPTH_PEEL_TEST                                                                                                \
    "  vec2 screen = gl_FragCoord.xy / uScreenSize;\n"                                                                 \
    "  float odepth = texture2D(opaqueDepth, screen).r;\n"                                                             \
    "  float tdepth = uFirstDepthPeelPass > 0.0 ? 0.0 : texture2D(peelDepth, screen).r;\n"                             \
    "  if (gl_FragCoord.z >= odepth || gl_FragCoord.z <= tdepth + uDepthPeelBias) discard;\n"

#define TEXTURED_FRAGMENT_DECLARATIONS                                                                                 \
    "uniform sampler2D diffuseMap;\n"                                                                                  \
    "uniform vec4 materialColor;\n"                                                                                    \
    "uniform bool materialEraseAlpha;\n"                                                                               \
    "uniform bool materialIsAlphaTexture;\n"                                                                           \
    "uniform bool materialSampleTexture;\n"                                                                            \
    "uniform bool materialAlphaTest;\n"                                                                                \
    "varying vec4 vTexCoord;\n"

#define TEXTURED_FRAGMENT_BODY                                                                                         \
    "  vec4 color = materialSampleTexture ? texture2D(diffuseMap, vTexCoord.st) : vec4(1.0, 1.0, 1.0, 1.0);\n"       \
    "  if (materialIsAlphaTexture) color = vec4(color.a, color.a, color.a, color.a);\n"                                \
    "  if (materialEraseAlpha) color.a = 1.0;\n"                                                                       \
    "  if (materialAlphaTest && color.a < 0.5) discard;\n"                                                             \
    "  gl_FragColor = color * materialColor;\n"

const char* kTexturedFragment = TEXTURED_FRAGMENT_DECLARATIONS "void main() {\n" TEXTURED_FRAGMENT_BODY "}\n";
const char* kTexturedPeelFragment =
    DEPTH_PEEL_DECLARATIONS TEXTURED_FRAGMENT_DECLARATIONS "void main() {\n" DEPTH_PEEL_TEST TEXTURED_FRAGMENT_BODY "}\n";

const char* kSelectionVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
attribute vec4 elementid;
uniform mat4 viewProjMat;
varying vec4 id;
void main() {
  id = elementid;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kCompactSelectionVertex = R"(attribute vec3 vertPos;
#ifdef RC_INTEGER_ATTRIBUTES
attribute ivec2 texCoords0;
#else
attribute vec2 texCoords0;
#endif
attribute vec4 elementid;
uniform mat4 viewProjMat;
varying vec4 id;
void main() {
  id = elementid;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kIdFragment = "varying vec4 id;\nvoid main() {\n  gl_FragColor = id;\n}\n";

const char* kColoredVertex = R"(attribute vec3 vertPos;
attribute vec4 color0;
uniform mat4 viewProjMat;
varying vec4 v_color;
void main() {
  v_color = color0;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kColoredSelectionVertex = R"(attribute vec3 vertPos;
attribute vec4 color0;
attribute vec4 elementid;
uniform mat4 viewProjMat;
varying vec4 id;
void main() {
  id = elementid;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kColoredFragment = "varying vec4 v_color;\nvoid main() {\n  gl_FragColor = v_color;\n}\n";
const char* kColoredPeelFragment = DEPTH_PEEL_DECLARATIONS "varying vec4 v_color;\nvoid main() {\n" DEPTH_PEEL_TEST
                                                           "  gl_FragColor = v_color;\n}\n";

const char* kLitVertex = R"(#ifdef RC_INTEGER_ATTRIBUTES
attribute ivec2 texCoords0;
#else
attribute vec2 texCoords0;
#endif
attribute vec3 normal;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform mat4 texMat;
uniform vec4 viewPosition;
varying vec4 vTexCoord;
varying vec3 vnorm;
varying vec3 viewDirection;
varying vec3 lightVec;
const vec3 lightdirection = vec3(0.0, 0.0, 1.0);
void main() {
  vec2 uv = vec2(texCoords0);
  vTexCoord = texMat * vec4(uv.x, uv.y, 0.0, 1.0);
  vec4 worldPosition = worldMat * vec4(vertPos, 1.0);
  vnorm = normalize(mat3(worldMat[0].xyz, worldMat[1].xyz, worldMat[2].xyz) * normal);
  viewDirection = viewPosition.xyz - worldPosition.xyz;
  lightVec = normalize(lightdirection);
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* kLitSelectionVertex = R"(#ifdef RC_INTEGER_ATTRIBUTES
attribute ivec2 texCoords0;
#else
attribute vec2 texCoords0;
#endif
attribute vec3 normal;
attribute vec3 vertPos;
attribute vec4 elementid;
uniform mat4 viewProjMat;
varying vec4 id;
void main() {
  id = elementid;
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

#define LIT_FRAGMENT_DECLARATIONS                                                                                      \
    "uniform sampler2D diffuseMap;\n"                                                                                  \
    "uniform samplerCube worldCube;\n"                                                                                 \
    "uniform vec4 materialColor;\n"                                                                                    \
    "uniform vec4 worldSpaceViewVector;\n"                                                                             \
    "varying vec4 vTexCoord;\n"                                                                                        \
    "varying vec3 vnorm;\n"                                                                                            \
    "varying vec3 viewDirection;\n"                                                                                    \
    "varying vec3 lightVec;\n"                                                                                         \
    "float fresnel(vec3 direction, vec3 normal, float base) {\n"                                                       \
    "  return clamp(base + (1.0 - base) * pow(1.0 - dot(direction, normal), 5.0), 0.0, 1.0);\n"                        \
    "}\n"

#define LIT_FRAGMENT_BODY                                                                                              \
    "  vec3 l = normalize(lightVec);\n"                                                                                \
    "  vec3 n = normalize(vnorm);\n"                                                                                   \
    "  vec3 v = normalize(viewDirection);\n"                                                                           \
    "  vec3 lightColor = vec3(0.5, 0.5, 0.5);\n"                                                                       \
    "  if (dot(n, v) < 0.0) n = -n;\n"                                                                                 \
    "  vec3 h = normalize(v + l);\n"                                                                                   \
    "  float diffuse = dot(l, n) * 0.5 + 0.5 + 0.2;\n"                                                                 \
    "  float specular = clamp(pow(max(dot(n, h), 0.0), 48.0) * diffuse, 0.0, 1.0);\n"                                  \
    "  float f = fresnel(v, n, 0.1);\n"                                                                                \
    "  vec4 reflection = textureCube(worldCube, -reflect(v, n).xzy);\n"                                                \
    "  gl_FragColor = vec4(vec3(specular) + reflection.rgb * f + sqrt(diffuse * lightColor * materialColor.rgb),\n"   \
    "                      materialColor.a);\n"

const char* kLitFragment = LIT_FRAGMENT_DECLARATIONS "void main() {\n" LIT_FRAGMENT_BODY "}\n";
const char* kLitPeelFragment =
    DEPTH_PEEL_DECLARATIONS LIT_FRAGMENT_DECLARATIONS "void main() {\n" DEPTH_PEEL_TEST LIT_FRAGMENT_BODY "}\n";

// Byte strides of stream 0 per family.
const uint32_t kStride[DefaultShader::FamilyCount] = {20, 16, 16, 28};
const char* kLogFormat[DefaultShader::FamilyCount] = {"(0)%s", "(0)%s", "(2)%s", "(1)%s"};

bool isDepthOnly(uint32_t reason)
{
    return reason == RenderReason::DEPTHPASS || reason == RenderReason::SHADOWPASS ||
           reason == RenderReason::DEPTHNORMALPASS;
}

#ifndef __SSE2__
// Bit for bit: the colour is uploaded as it stands.
bool defaultShaderSameColor(const float a[4], const float b[4])
{
    uint64_t x[2], y[2];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    return x[0] == y[0] && x[1] == y[1];
}
#endif

// The material members a batch's bind reads: its render state, colour, flags
// and program kind. Inlined: every draw of a run asks it.
inline __attribute__((always_inline)) bool defaultShaderSameMaterialState(const MeshMaterial& a,
                                                                       const MeshMaterial& b)
{
#ifdef __SSE2__
    // They fill the material's first 72 bytes but for two gaps of padding,
    // compared byte for byte (flags and colour bit for bit, as below) in
    // five 16-byte compares: every draw of a run asks it.
    static_assert(offsetof(MeshMaterial, cullMode) == 0 && offsetof(MeshMaterial, blendMode) == 24 &&
                      offsetof(MeshMaterial, stencilWrite) == 28 && offsetof(MeshMaterial, depthTest) == 33 &&
                      offsetof(MeshMaterial, color) == 36 && offsetof(MeshMaterial, stencilReference) == 52 &&
                      offsetof(MeshMaterial, flags) == 56 && offsetof(MeshMaterial, shaderType) == 64 &&
                      sizeof(bool) == 1,
                  "the compared members moved: change the padding masks");
    const auto* x = reinterpret_cast<const __m128i*>(&a);
    const auto* y = reinterpret_cast<const __m128i*>(&b);
    // Bytes 34-35 and 60-63 are padding: taken as equal.
    const __m128i gapAt32 = _mm_setr_epi8(0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i gapAt48 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1);
    const __m128i e0 = _mm_cmpeq_epi8(_mm_loadu_si128(x), _mm_loadu_si128(y));
    const __m128i e1 = _mm_cmpeq_epi8(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1));
    const __m128i e2 = _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x + 2), _mm_loadu_si128(y + 2)), gapAt32);
    const __m128i e3 = _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128(x + 3), _mm_loadu_si128(y + 3)), gapAt48);
    const __m128i all = _mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3));
    return _mm_movemask_epi8(all) == 0xFFFF && a.shaderType == b.shaderType;
#else
    return a.cullMode == b.cullMode && a.depthFunc == b.depthFunc && a.stencilFunc == b.stencilFunc &&
           a.stencilFail == b.stencilFail && a.stencilDepthFail == b.stencilDepthFail &&
           a.stencilPass == b.stencilPass && a.blendMode == b.blendMode && a.stencilWrite == b.stencilWrite &&
           a.stencilTest == b.stencilTest && a.depthWrite == b.depthWrite && a.stateSwitch == b.stateSwitch &&
           a.alphaTest == b.alphaTest && a.depthTest == b.depthTest &&
           defaultShaderSameColor(a.color, b.color) && a.stencilReference == b.stencilReference &&
           a.flags == b.flags && a.shaderType == b.shaderType;
#endif
}

// What drawStateRun asks the processor for before it takes entry i, as
// prefetchAheadOfDraw does for the pass, without the virtual calls for the
// plain meshes a run is made of: the renderable eight entries on (its first
// two lines), what the draw of the one four on reads, and the device records
// the draw two on binds. A plain mesh met four on is kept in a ring of four
// until its records are asked for, two entries later, so that its type is
// looked at once. A mesh whose run record stands is drawn from the record:
// of it only the buffer the record names is asked for.
class RunLookahead {
public:
    using RunRecord = DefaultShader::RunRecord;
    RunLookahead(const RenderEntry* entries, size_t count, const Tarv::RenderCore::IDevice& device,
                 const RunRecord* records, size_t first, size_t recordCount)
        : entries_(entries), count_(count), device_(device), records_(records), first_(first),
          recordCount_(recordCount)
    {
    }
    // The records after they grew.
    void setRecords(const RunRecord* records, size_t recordCount)
    {
        records_ = records;
        recordCount_ = recordCount;
    }
    void ahead(size_t i)
    {
        if (i + kHead < count_) {
            if (const char* base = reinterpret_cast<const char*>(entries_[i + kHead].renderable)) {
                __builtin_prefetch(base);
                __builtin_prefetch(base + 64);
            }
            // Both lines of the entry's record: its key and draw, and the
            // placement the draw uploads.
            if (i + kHead - first_ < recordCount_) {
                const char* record = reinterpret_cast<const char*>(records_ + (i + kHead - first_));
                __builtin_prefetch(record);
                __builtin_prefetch(record + 64);
            }
        }
        const RenderableMesh* met = nullptr;
        uint32_t recorded = 0;
        if (i + kBody < count_)
            if (const Tarv::IRender::Renderable* r = entries_[i + kBody].renderable) {
                // An entry whose record was made for its renderable is most
                // likely drawn from the record: the draw checks the mesh's
                // word, and the mesh is not read here.
                const size_t at = i + kBody - first_;
                if (at < recordCount_ && records_[at].renderable == r && records_[at].outcome == RunRecord::Draw) {
                    recorded = records_[at].vertexBuffer;
                } else if (__builtin_expect(typeid(*r) == typeid(RenderableMesh), 1)) {
                    met = static_cast<const RenderableMesh*>(r);
                    met->prefetchOwnDrawData();
                } else {
                    r->prefetchDrawData();
                }
            }
        // An entry's slot is its index modulo 4: the one whose records are
        // asked for now was met kBody - kRecords calls before (null: not a
        // plain mesh, or not met in this run; a buffer id: drawn from its
        // run record).
        meshes_[(i + kBody) % 4] = met;
        recorded_[(i + kBody) % 4] = recorded;
        if (i + kRecords < count_) {
            if (const uint32_t buffer = recorded_[(i + kRecords) % 4]) {
                device_.prefetchBuffer(buffer);
            } else if (const RenderableMesh* mesh = meshes_[(i + kRecords) % 4]) {
                records(*mesh);
            } else if (const Tarv::IRender::Renderable* r = entries_[i + kRecords].renderable) {
                if (typeid(*r) == typeid(RenderableMesh))
                    records(*static_cast<const RenderableMesh*>(r));
                else
                    r->prefetchDeviceData(device_);
            }
        }
    }

private:
    // Always inlined, as RenderableMesh::prefetchOwnDrawData.
    __attribute__((always_inline)) void records(const RenderableMesh& mesh) const
    {
        for (const MeshBatch& b : mesh.batches) {
            device_.prefetchBuffer(b.vertexBuffers[0]);
            if (b.indexBuffer)
                device_.prefetchBuffer(b.indexBuffer);
        }
    }

    const RenderEntry* entries_;
    size_t count_;
    const Tarv::RenderCore::IDevice& device_;
    const RunRecord* records_;
    size_t first_, recordCount_;
    const RenderableMesh* meshes_[4] = {};
    uint32_t recorded_[4] = {};
    static constexpr size_t kHead = 8, kBody = 4, kRecords = 2;
    static_assert(kHead > kBody && kBody > kRecords && kBody - kRecords < 4, "the ring holds the meshes between");
};

// A run's draw of the batch, placed by the floats given.
inline void setRunDraw(Tarv::RenderCore::IDevice::RunDraw& d, const MeshBatch& batch, const float* placed)
{
    d.vertexBuffer = batch.vertexBuffer();
    d.indexBuffer = batch.indexBuffer;
    d.sixteenBitIndices = batch.indexType == 1;
    d.first = batch.indexBuffer ? static_cast<int32_t>(batch.firstIndex) : 0;
    d.count = static_cast<int32_t>(batch.count);
    d.matrix = placed;
    d.textureMatrix = batch.textureMatrix.data();
}

void warn(const char* format, const std::string& error)
{
    char text[2048];
    std::snprintf(text, sizeof text, format, error.c_str());
    logWarning("%s", text);
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> DefaultShader::create()
{
    return std::make_shared<DefaultShader>();
}

DefaultShader::DefaultShader()
{
    supportedReasons = (supportedReasons & ~RenderReason::HDRPASS) | RenderReason::SELECTION;
}

DefaultShader::~DefaultShader()
{
    if (!device)
        return;
    for (auto& family : programs)
        for (int32_t& p : family)
            if (p) {
                device->destroyShader(p);
                p = 0;
            }
    if (paletteTexture)
        device->destroyTexture(paletteTexture);
}

int DefaultShader::familyOf(int32_t vertexFormat)
{
    switch (vertexFormat) {
    case 0: return Textured;
    case 1: return CompactTextured;
    case 2: return Colored;
    case 4: return Lit;
    default: return -1;
    }
}

int DefaultShader::passOf(uint32_t reason)
{
    return reason == RenderReason::SELECTION ? 2 : reason == RenderReason::TRANSPARENCY ? 1 : 0;
}

bool DefaultShader::initialize()
{
    IContext* context = IContext::current();
    if (!device || !context)
        return false;
    using T = VertexElementType;
    const VertexElement id{"elementid", T::UnsignedByteNormalized, 1, 4, 0, 0};
    const std::vector<VertexElement> layouts[FamilyCount] = {
        {{"vertPos", T::Float, 0, 3, 8, 0}, {"texCoords0", T::Float, 0, 2, 0, 0}},
        {{"vertPos", T::Float, 0, 3, 4, 0}, {"texCoords0", T::Short, 0, 2, 0, 0}},
        {{"vertPos", T::Float, 0, 3, 4, 0}, {"color0", T::UnsignedByteNormalized, 0, 4, 0, 0}},
        {{"texCoords0", T::Short, 0, 2, 0, 0}, {"normal", T::Float, 0, 3, 4, 0}, {"vertPos", T::Float, 0, 3, 16, 0}},
    };
    for (int f : {Textured, CompactTextured, Lit, Colored}) {
        for (int p = 0; p < 3; ++p) {
            std::vector<VertexElement> e = layouts[f];
            if (p == 2)
                e.push_back(id);
            declarations[f][p] = device->createVertexDeclaration(static_cast<int32_t>(e.size()), e.data());
        }
    }

    struct Texts {
        const char* vertex;
        const char* fragment[3];
        const char* selectionVertex;
    };
    const Texts texts[FamilyCount] = {
        {kTexturedVertex, {kTexturedFragment, kTexturedPeelFragment, kIdFragment}, kSelectionVertex},
        {kCompactTexturedVertex, {kTexturedFragment, kTexturedPeelFragment, kIdFragment}, kCompactSelectionVertex},
        {kColoredVertex, {kColoredFragment, kColoredPeelFragment, kIdFragment}, kColoredSelectionVertex},
        {kLitVertex, {kLitFragment, kLitPeelFragment, kIdFragment}, kLitSelectionVertex},
    };
    for (int f : {Textured, CompactTextured, Lit, Colored}) {
        for (int p = 0; p < 3; ++p) {
            const char* fragment = texts[f].fragment[p];
            if (p == 0) {
                context->buildDepthPackVariant(fragment, 0);
                context->buildNormalMapVariant(fragment, 0);
            } else if (p == 1 && f != Textured) {
                context->buildNormalMapVariant(fragment, 0);
            }
            const char* vertex = p == 2 ? texts[f].selectionVertex : texts[f].vertex;
            programs[f][p] = device->createGroupShader(vertex, 0, fragment, 0, ShaderSourceKind::Legacy, nullptr);
            if (!programs[f][p])
                warn(kLogFormat[f], device->getLastError());
        }
    }

    auto sampler = [&](int32_t program, const char* name, int unit) {
        if (!program)
            return;
        device->useShader(program, 255);
        device->setSampler(device->getSamplerLocation(program, name), unit);
    };
    for (int f : {Textured, CompactTextured}) {
        sampler(programs[f][0], "diffuseMap", 0);
        sampler(programs[f][1], "diffuseMap", 0);
        sampler(programs[f][1], "peelDepth", 1);
        sampler(programs[f][1], "opaqueDepth", 2);
    }
    sampler(programs[Lit][0], "worldCube", 1);
    sampler(programs[Lit][1], "worldCube", 1);
    sampler(programs[Lit][1], "peelDepth", 3);
    sampler(programs[Lit][1], "opaqueDepth", 4);
    sampler(programs[Colored][1], "peelDepth", 0);
    sampler(programs[Colored][1], "opaqueDepth", 1);

    for (int f = 0; f < FamilyCount; ++f) {
        for (int p = 0; p < 3; ++p) {
            const int32_t program = programs[f][p];
            Uniforms& u = uniforms[f][p];
            if (!program)
                continue;
            auto look = [&](const char* name) { return device->getUniformLocation(program, name); };
            u.viewProjMat = look("viewProjMat");
            if (p == 2)
                continue;
            // Only the lit programs place normals with the world matrix.
            if (f == Lit)
                u.worldMat = look("worldMat");
            if (f == Textured || f == CompactTextured) {
                u.texMat = look("texMat");
                u.materialColor = look("materialColor");
                u.materialEraseAlpha = look("materialEraseAlpha");
                u.materialIsAlphaTexture = look("materialIsAlphaTexture");
                u.materialSampleTexture = look("materialSampleTexture");
                u.materialAlphaTest = look("materialAlphaTest");
                u.projTex = look("projTex");
            } else if (f == Lit) {
                u.viewPosition = look("viewPosition");
                u.texMat = look("texMat");
                u.materialColor = look("materialColor");
            }
            if (p == 1) {
                u.firstDepthPeelPass = look("uFirstDepthPeelPass");
                u.depthPeelBias = look("uDepthPeelBias");
                u.screenSize = look("uScreenSize");
            }
        }
    }

    // Blue, cyan, green, yellow, red, yellow, green, cyan.
    static const uint8_t kPalette[32] = {0,   0,   255, 255, 0,   255, 255, 255, 0,   255, 0,
                                         255, 255, 255, 0,   255, 255, 0,   0,   255, 255, 255,
                                         0,   255, 0,   255, 0,   255, 0,   255, 255, 255};
    paletteTexture = device->createTexture(TextureTarget::Texture2D, 8, 1, TextureFormat::RGBA8, 6, 0);
    if (paletteTexture)
        device->uploadTexture(paletteTexture, 0, kPalette);

    for (auto& family : programs)
        for (int32_t p : family)
            if (!p)
                return false;
    return true;
}

void DefaultShader::beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions&)
{
    if (reason == RenderReason::SELECTION || !device)
        return;
    Mat44<double> inverse;
    invert(readCamera(camera).view, inverse);
    const float position[4] = {static_cast<float>(inverse.m[12]), static_cast<float>(inverse.m[13]),
                               static_cast<float>(inverse.m[14]), 1.0f};
    const int p = passOf(reason);
    if (!programs[Lit][p])
        return;
    device->useShader(programs[Lit][p], 255);
    device->setUniform(uniforms[Lit][p].viewPosition, UniformType::Vec4, position, 1);
}

void DefaultShader::setMaterialUniforms(const Uniforms& u, const MeshMaterial& m)
{
    device->setUniform(u.materialColor, UniformType::Vec4, m.color, 1);
    const int32_t erase = (m.flags & MeshMaterial::EraseAlpha) ? 1 : 0;
    const int32_t alphaTexture = (m.flags & MeshMaterial::AlphaTexture) ? 1 : 0;
    device->setUniform(u.materialEraseAlpha, UniformType::Int, &erase, 1);
    device->setUniform(u.materialIsAlphaTexture, UniformType::Int, &alphaTexture, 1);
}

void DefaultShader::setDepthPeelUniforms(const Uniforms& u, int peelUnit, int opaqueUnit)
{
    IContext* context = IContext::current();
    if (!context)
        return;
    const float first = context->peelDepthTexture == 0 ? 1.0f : 0.0f;
    const float size[2] = {static_cast<float>(context->getRenderWidth()),
                           static_cast<float>(context->getRenderHeight())};
    device->setUniform(u.firstDepthPeelPass, UniformType::Float, &first, 1);
    device->setUniform(u.depthPeelBias, UniformType::Float, &context->depthPeelBias, 1);
    device->setUniform(u.screenSize, UniformType::Vec2, size, 1);
    device->setTexture(peelUnit, context->peelDepthTexture);
    device->setTexture(opaqueUnit, context->opaqueDepthTexture);
}

// Inlined into the draws it is asked by, as every batch of a run is.
inline __attribute__((always_inline)) bool DefaultShader::takesRunState(const MeshBatch& batch) const
{
    return batch.layerCount == 0 && batch.diffuseTexture == run_.diffuseTexture &&
           batch.secondTexture == run_.secondTexture && batch.projectTexture == run_.projectTexture &&
           defaultShaderSameMaterialState(batch.material, run_.material);
}

inline __attribute__((always_inline)) bool DefaultShader::continuesRun(uint32_t reason, int32_t vertexFormat,
                                                                       const MeshBatch& batch) const
{
    return device->runStateOwner() == static_cast<const Tarv::IRender::IShader*>(this) && run_.reason == reason &&
           run_.vertexFormat == vertexFormat && takesRunState(batch);
}

inline __attribute__((always_inline)) bool DefaultShader::continueRun(uint32_t reason, int32_t vertexFormat,
                                                                      const MeshBatch& batch)
{
    if (!continuesRun(reason, vertexFormat, batch))
        return false;
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, run_.stride);
    return true;
}

// Runs are kept for the plain passes only: the depth-peeling one reads the
// context's peel textures, and a batch with layers leaves the state of its
// last layer.
void DefaultShader::rememberRun(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch)
{
    if (passOf(reason) != 0 || batch.layerCount != 0)
        return;
    run_.reason = reason;
    run_.vertexFormat = vertexFormat;
    run_.family = familyOf(vertexFormat);
    run_.stride = kStride[run_.family];
    run_.uniforms = &uniforms[run_.family][0];
    run_.diffuseTexture = batch.diffuseTexture;
    run_.secondTexture = batch.secondTexture;
    run_.projectTexture = batch.projectTexture;
    run_.material = batch.material;
    device->setRunStateOwner(static_cast<const Tarv::IRender::IShader*>(this));
}

bool DefaultShader::bindBatchState(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch)
{
    device->setRunStateOwner(nullptr);
    const int p = passOf(reason);
    const int f = familyOf(vertexFormat);
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    if (f < 0) {
        device->setVertexStream(0, batch.vertexBuffer(), 0, 0);
        return false;
    }
    device->setVertexStream(0, batch.vertexBuffer(), 0, kStride[f]);
    if (p == 2)
        device->setVertexStream(1, batch.secondVertexBuffer(), 0, 4);
    device->setVertexDeclaration(declarations[f][p]);
    const Uniforms& u = uniforms[f][p];
    const MeshMaterial& m = batch.material;
    if (f == Textured || f == CompactTextured) {
        device->useShader(programs[f][p], 255);
        if (p != 2) {
            device->setTexture(0, batch.diffuseTexture);
            const int32_t sample = batch.diffuseTexture != 0 ? 1 : 0;
            const int32_t alphaTest = m.alphaTest ? 1 : 0;
            const int32_t projTex = batch.projectTexture ? 1 : 0;
            device->setUniform(u.materialSampleTexture, UniformType::Int, &sample, 1);
            device->setUniform(u.materialAlphaTest, UniformType::Int, &alphaTest, 1);
            device->setUniform(u.projTex, UniformType::Int, &projTex, 1);
            setMaterialUniforms(u, m);
            if (p == 1)
                setDepthPeelUniforms(u, 1, 2);
        }
    } else if (f == Lit) {
        if (m.shaderType == ShaderTypeName::lightCubemap || m.shaderType == nullptr) {
            device->useShader(programs[f][p], 255);
            if (p != 2) {
                device->setTexture(0, batch.diffuseTexture);
                device->setTexture(1, batch.secondTexture);
                device->setTexture(2, paletteTexture);
                device->setUniform(u.materialColor, UniformType::Vec4, m.color, 1);
                if (p == 1)
                    setDepthPeelUniforms(u, 3, 4);
            }
        }
    } else {
        device->useShader(programs[f][p], 255);
        if (p == 1)
            setDepthPeelUniforms(u, 0, 1);
    }
    if (!isDepthOnly(reason)) {
        if (IContext* context = IContext::current())
            context->applyMaterialState(m, 0);
        if (reason == RenderReason::TRANSPARENCY) {
            if (IContext* context = IContext::current()) {
                context->getRenderer()->setBlendMode(BlendModes::Replace);
                context->getRenderer()->setColorMask(true, true, true, true);
            }
        }
        // Ids are written as they are: a blended batch would mix its id
        // (alpha = selection index) with what lies behind.
        if (reason == RenderReason::SELECTION || reason == RenderReason::SELECTIONPASS2)
            if (IContext* context = IContext::current())
                context->getRenderer()->setBlendMode(BlendModes::Replace);
    }
    return true;
}

void DefaultShader::drawRange(const MeshBatch& batch)
{
    if (batch.indexBuffer)
        device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                            static_cast<int32_t>(batch.count));
    else
        device->drawArrays(PrimitiveType::Triangles, 0, static_cast<int32_t>(batch.count));
}

// Most batches continue the run of alike batches before them: program,
// layout, textures, batch uniforms and render state stand, and only the
// buffers, the matrices and the range are the batch's own. The rest is
// bound and drawn out of line, off the path of those draws.
inline __attribute__((always_inline)) void DefaultShader::drawOneBatch(uint32_t reason, RenderableMesh& mesh,
                                                                       const Mat44<double>& world,
                                                                       const Matrix16f& placed,
                                                                       const MeshBatch& batch)
{
    if (__builtin_expect(device != nullptr && continueRun(reason, mesh.renderableType, batch), 1)) {
        // A run is kept for the plain passes only, and for batches without
        // layers.
        const Uniforms& u = *run_.uniforms;
        device->setUniform(u.viewProjMat, UniformType::Mat4, placed.data(), 1);
        if (u.worldMat >= 0)
            setMatrixUniform(device, u.worldMat, world);
        if (run_.family != Colored)
            device->setUniform(u.texMat, UniformType::Mat4, batch.textureMatrix.data(), 1);
        drawRange(batch);
        return;
    }
    drawBatchAnew(reason, mesh, world, placed, batch);
}

void DefaultShader::drawBatchAnew(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                                  const Matrix16f& placed, const MeshBatch& batch)
{
    if (!device)
        return;
    const int p = passOf(reason);
    if (p == 2 && batch.secondVertexBuffer() == 0)
        return;
    const int f = familyOf(mesh.renderableType);
    if (!bindBatchState(reason, mesh.renderableType, batch))
        return;
    const Uniforms& u = uniforms[f][p];
    device->setUniform(u.viewProjMat, UniformType::Mat4, placed.data(), 1);
    if (p != 2) {
        // Only the lit programs have a world matrix.
        if (u.worldMat >= 0)
            setMatrixUniform(device, u.worldMat, world);
        if (f != Colored)
            device->setUniform(u.texMat, UniformType::Mat4, batch.textureMatrix.data(), 1);
    }
    drawRange(batch);
    rememberRun(reason, mesh.renderableType, batch);

    if (p == 2 || batch.layerCount == 0)
        return;
    IContext* context = IContext::current();
    const uint32_t layers = batch.layerCount < 16 ? batch.layerCount : 16;
    for (uint32_t i = 0; i < layers; ++i) {
        MeshMaterial copy = batch.material;
        copy.blendMode = 1;
        copy.depthFunc = 2;
        copy.color[3] = batch.layerOpacity[i];
        if (!isDepthOnly(reason) && context)
            context->applyMaterialState(copy, 0);
        if (f == Textured || f == CompactTextured) {
            setMaterialUniforms(u, copy);
            device->setUniform(u.texMat, UniformType::Mat4, batch.layerTextureMatrix.data(), 1);
        }
        device->setTexture(0, batch.layerTextures[i]);
        if (batch.indexBuffer)
            device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                                static_cast<int32_t>(batch.count));
    }
}

void DefaultShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                         const Mat44<double>& viewProjection)
{
    // The mesh's placement, looked at by its first drawn batch: the same for
    // all of them.
    const Matrix16f* placed = nullptr;
    drawMeshBatches(reason, renderable, viewProjection, [&](RenderableMesh& mesh, const MeshBatch& batch) {
        if (!placed)
            placed = &placedProduct(mesh, world, viewProjection);
        drawOneBatch(reason, mesh, world, *placed, batch);
    });
}

void DefaultShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                              const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    drawOneBatch(reason, mesh, world, placedProduct(mesh, world, viewProjection), batch);
}

DefaultShader::RunRecords& DefaultShader::recordsOfRun(const Tarv::IRender::StateRun& run, int eye)
{
    RunRecords* set = nullptr;
    for (RunRecords& r : runRecords_)
        if (r.list == run.list && r.first == run.first && r.reason == run.reason && r.shaderIndex == run.shaderIndex) {
            set = &r;
            break;
        }
    if (!set) {
        set = &runRecords_[0];
        for (RunRecords& r : runRecords_)
            if (r.used < set->used)
                set = &r;
        set->list = run.list;
        set->first = run.first;
        set->reason = run.reason;
        set->shaderIndex = run.shaderIndex;
        set->records.clear();
    }
    set->used = ++runRecordsUse_;
    // What the records' outcomes were decided by besides the entries'
    // meshes: the eye, and the state the run's first draw bound.
    if (set->eye != eye || set->vertexFormat != run_.vertexFormat || set->diffuseTexture != run_.diffuseTexture ||
        set->secondTexture != run_.secondTexture || set->projectTexture != run_.projectTexture ||
        !defaultShaderSameMaterialState(set->material, run_.material)) {
        set->eye = eye;
        set->vertexFormat = run_.vertexFormat;
        set->diffuseTexture = run_.diffuseTexture;
        set->secondTexture = run_.secondTexture;
        set->projectTexture = run_.projectTexture;
        set->material = run_.material;
        set->records.clear();
    }
    return *set;
}

namespace {

// A kept one-batch draw as the device takes it, and the other way round.
inline void DrawKeptRunRecord(Tarv::RenderCore::IDevice::RunDraw& d, const DefaultShader::RunRecord& record)
{
    d.vertexBuffer = record.vertexBuffer;
    d.indexBuffer = record.indexBuffer;
    d.sixteenBitIndices = record.sixteenBitIndices;
    d.first = record.first;
    d.count = record.count;
    d.matrix = record.product.data();
    d.textureMatrix = record.textureMatrix;
}

inline void KeepRunDrawInRecord(DefaultShader::RunRecord& record, const Tarv::RenderCore::IDevice::RunDraw& d)
{
    record.vertexBuffer = d.vertexBuffer;
    record.indexBuffer = d.indexBuffer;
    record.sixteenBitIndices = d.sixteenBitIndices;
    record.first = d.first;
    record.count = d.count;
    record.textureMatrix = d.textureMatrix;
    record.outcome = DefaultShader::RunRecord::Draw;
}

} // namespace

size_t DefaultShader::drawStateRun(const Tarv::IRender::StateRun& run)
{
    // Only what draws a run sets nothing per draw but buffers, placement,
    // texture matrix and range: the lit programs' world matrix is set draw
    // by draw, through draw.
    const Tarv::IRender::IShader* self = this;
    if (!device || device->runStateOwner() != self || run_.reason != run.reason || !run_.uniforms ||
        run_.uniforms->worldMat >= 0 || !supports(run.reason))
        return run.first;
    using Device = Tarv::RenderCore::IDevice;
    Device& target = *device;
    Device::RunSetup setup;
    setup.stride = run_.stride;
    setup.matrixLocation = run_.uniforms->viewProjMat;
    setup.textureMatrixLocation = run_.family != Colored ? run_.uniforms->texMat : -1;
    constexpr size_t kBlock = 64;
    Device::RunDraw block[kBlock];
    size_t held = 0;
    const RenderEntry* entries = run.list->entries().data();
    const size_t count = run.list->size();
    const uint32_t reason = run.reason;
    const int32_t shaderIndex = run.shaderIndex;
    const int eye = drawnEye();
    const Mat44<double>& viewProjection = *run.viewProjection;
    const uint64_t stamp = viewProjectionStamp(viewProjection);
    // Each one-batch mesh's draw is kept, by the entry's index from the
    // run's first: drawn again from there while the entry's mesh and its
    // revision word stand, without reading the mesh's batch or matrices.
    // They grow as far as the run goes, not to the list's end: a frame of
    // many short runs makes as many records as it has entries.
    std::vector<RunRecord>& records = recordsOfRun(run, eye).records;
    RunRecord* kept = records.data();
    size_t recordCount = records.size();
    RunLookahead lookahead(entries, count, target, kept, run.first, recordCount);
    size_t i = run.first;
    for (; i < count; ++i) {
        lookahead.ahead(i);
        Tarv::IRender::Renderable* r = entries[i].renderable;
        if (!r || !(r->renderReasonMask & reason))
            continue;
        // What the pass would not hand to this shader's draw as it stands
        // goes back to the pass.
        if (!continuesStateRunUpToMesh(*r, shaderIndex))
            break;
        RenderableMesh& mesh = static_cast<RenderableMesh&>(*r);
        const size_t at = i - run.first;
        if (__builtin_expect(at >= recordCount, 0)) {
            // The block's draws point into the records: drawn before the
            // records move.
            if (at >= records.capacity() && held) {
                target.drawRun(setup, block, held);
                held = 0;
            }
            records.resize(at + 1);
            kept = records.data();
            recordCount = records.size();
            lookahead.setRecords(kept, recordCount);
        }
        RunRecord& record = kept[at];
        if (__builtin_expect(record.renderable == r && record.revision == mesh.revision(), 1)) {
            if (__builtin_expect(record.outcome == RunRecord::Draw, 1)) {
                if (__builtin_expect(record.stamp != stamp, 0)) {
                    record.product = placedProduct(mesh, mesh.modelMatrix(), viewProjection, stamp);
                    record.stamp = stamp;
                }
                if (__builtin_expect(held == kBlock, 0)) {
                    target.drawRun(setup, block, held);
                    held = 0;
                }
                DrawKeptRunRecord(block[held++], record);
                continue;
            }
            if (record.outcome == RunRecord::Skip)
                continue;
            if (record.outcome == RunRecord::Stop)
                break;
        }
        // Taken the long way, and kept for the next time.
        record.renderable = r;
        record.revision = mesh.revision();
        record.outcome = RunRecord::None;
        if (!mesh.parentIsIdentity()) {
            record.outcome = RunRecord::Stop;
            break;
        }
        // Read through a const reference: the mesh's revision word stands.
        const MeshBatches& batches = mesh.batches;
        const MeshBatch* batch = batches.data();
        // Most meshes are one batch: drawn without the walk below, and with
        // the block emptied only when the draw goes into it.
        if (__builtin_expect(batch + 1 == batches.data() + batches.size(), 1)) {
            if (!drawsBatch(reason, eye, *batch)) {
                record.outcome = RunRecord::Skip;
                continue;
            }
            if (!takesRunState(*batch)) {
                record.outcome = RunRecord::Stop;
                break;
            }
            if (__builtin_expect(held == kBlock, 0)) {
                target.drawRun(setup, block, held);
                held = 0;
            }
            record.product = placedProduct(mesh, mesh.modelMatrix(), viewProjection, stamp);
            record.stamp = stamp;
            Device::RunDraw& d = block[held++];
            setRunDraw(d, *batch, record.product.data());
            KeepRunDrawInRecord(record, d);
            continue;
        }
        const size_t batchCount = batches.size();
        if (__builtin_expect(held + batchCount > kBlock, 0)) {
            if (batchCount > kBlock)
                break;
            target.drawRun(setup, block, held);
            held = 0;
        }
        // A mesh is drawn here whole or not at all: each batch it draws
        // continues the run (owner, reason and format hold for all).
        const size_t mine = held;
        const float* placed = nullptr;
        for (const MeshBatch* end = batch + batchCount; batch != end; ++batch) {
            if (!drawsBatch(reason, eye, *batch))
                continue;
            if (!takesRunState(*batch))
                break;
            if (!placed)
                placed = placedProduct(mesh, mesh.modelMatrix(), viewProjection, stamp).data();
            setRunDraw(block[held++], *batch, placed);
        }
        if (__builtin_expect(batch != batches.data() + batchCount, 0)) {
            held = mine;
            break;
        }
    }
    if (held)
        target.drawRun(setup, block, held);
    return i;
}

// The part of the pass's own choice a renderable must pass to continue the
// run: a plain mesh of this shader, no screen overlay and the run's vertex
// format (and, the mesh's own, no outer transform).
inline __attribute__((always_inline)) bool
DefaultShader::continuesStateRunUpToMesh(const Tarv::IRender::Renderable& r, int32_t shaderIndex) const
{
    return !(r.renderReasonMask & RenderReason::SCREENSPACEOVERLAY) && r.shaderIndex == shaderIndex &&
           r.renderableType == run_.vertexFormat && typeid(r) == typeid(RenderableMesh);
}

void DefaultShader::bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                                      const Mat44<double>& viewProjection, const Mat44<double>& subMeshTransform)
{
    if (!device)
        return;
    instance_.batch = &batch;
    instance_.vertexFormat = vertexFormat;
    instance_.viewProjection = viewProjection;
    instance_.subMeshTransform = subMeshTransform;
    instance_.reason = reason;
    if (!bindBatchState(reason, vertexFormat, batch))
        return;
    if (!isDepthOnly(reason)) {
        if (IContext* context = IContext::current()) {
            context->applyMaterialState(batch.material, 0);
            if (batch.material.blendMode != 0 && reason != RenderReason::SELECTION &&
                reason != RenderReason::SELECTIONPASS2)
                context->getRenderer()->setBlendMode(BlendModes::AlphaBlend);
        }
    }
    const int f = familyOf(vertexFormat);
    const Matrix16f vp = toFloats(viewProjection);
    device->setUniform(uniforms[f][passOf(reason)].viewProjMat, UniformType::Mat4, vp.data(), 1);
}

void DefaultShader::drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float opacity,
                                 const InstanceItem&)
{
    const MeshBatch* batch = instance_.batch;
    const int f = familyOf(instance_.vertexFormat);
    if (!device || !batch || f < 0)
        return;
    const uint32_t reason = instance_.reason;
    const int p = passOf(reason);
    const Uniforms& u = uniforms[f][p];
    IContext* context = IContext::current();
    if (isDepthOnly(reason) && context)
        context->getRenderer()->setState(RenderSwitch::Blend, opacity <= 0.9999999f);
    if (p != 2) {
        if (f == Textured || f == CompactTextured) {
            if (opacity != batch->material.color[3]) {
                const float c[4] = {batch->material.color[0], batch->material.color[1], batch->material.color[2],
                                    batch->material.color[3] * opacity};
                device->setUniform(u.materialColor, UniformType::Vec4, c, 1);
            }
            Matrix16f product{};
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) {
                    float s = 0;
                    for (int k = 0; k < 4; ++k)
                        s += batch->textureMatrix[k * 4 + r] * textureMatrix[c * 4 + k];
                    product[c * 4 + r] = s;
                }
            device->setUniform(u.texMat, UniformType::Mat4, product.data(), 1);
        } else if (f == Lit) {
            device->setUniform(u.texMat, UniformType::Mat4, textureMatrix.data(), 1);
        }
    }
    const Matrix16f mvp = productToFloats(instance_.viewProjection, world);
    device->setUniform(u.viewProjMat, UniformType::Mat4, mvp.data(), 1);
    if (p == 2)
        return;
    const Matrix16f identity = identity16f();
    device->setUniform(u.worldMat, UniformType::Mat4, identity.data(), 1);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch->firstIndex),
                        static_cast<int32_t>(batch->count));
}

void DefaultShader::endInstanceBatch()
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setState(RenderSwitch::Blend, false);
}

} // namespace OGL20
} // namespace Render
