#include "Shaders/Map2DShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/ShaderRecords.h"
#include "context/IContext.h"

#include <algorithm>
#include <cstring>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kMap2DPlainVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewProjMat;
uniform mat4 texMat;
varying vec4 vTexCoord;
void main() {
  vTexCoord = texMat * vec4(texCoords0.x, texCoords0.y, 0.0, 1.0);
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

// Rays from the origin (the vertices' directions) cut with the plane
// (epn, epd) and placed in the plane's (right, up) frame; rays that do not
// meet the plane in front send their vertex to infinity, which culls it.
const char* const kMap2DEpipolarVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewProjMat;
uniform mat4 texMat;
uniform vec3 relativePos;
uniform vec3 right;
uniform vec3 up;
uniform vec3 epn;
uniform float epd;
varying vec4 vTexCoord;
void main() {
  float Inf = 1.0 / 0.0;
  vTexCoord = texMat * vec4(texCoords0.x, texCoords0.y, 0.0, 1.0);
  vec3 dir = normalize(vertPos);
  float den = dot(epn, dir);
  if (-den < 0.0000001) {
    gl_Position = vec4(Inf, Inf, Inf, Inf);
  } else {
    float r = epd / den;
    vec3 p = r * dir + relativePos;
    gl_Position = viewProjMat * vec4(dot(right, p), dot(up, p), 0.0, 1.0);
  }
}
)";

const char* const kMap2DDeclarations = R"(uniform sampler2D diffuseMap;
uniform sampler2D maskMap;
uniform sampler2D tableMap;
uniform sampler2D contrastMap;
uniform sampler2D brightnessMap;
uniform vec4 materialColor;
uniform mat4 colorMatrix;
uniform vec4 HDRScale;
uniform vec4 HDROffset;
uniform float HDRGamma;
uniform vec4 CTScale;
uniform vec4 CTOffset;
uniform vec4 UVMinMax;
uniform vec4 seamlineColor;
uniform vec4 cbScaleBias;
uniform mat4 subTextureMatrix;
uniform vec4 colorOffset;
uniform vec4 colorScale;
varying vec4 vTexCoord;
void main() {
  vec4 color = texture2D(diffuseMap, vTexCoord.st);
)";

const char* const kMap2DContrast =
    "  color.rgb *= texture2D(contrastMap, (subTextureMatrix * vTexCoord).st).rgb * cbScaleBias.x + cbScaleBias.y;\n";
const char* const kMap2DBrightness =
    "  color.rgb += texture2D(brightnessMap, (subTextureMatrix * vTexCoord).st).rgb * cbScaleBias.z + cbScaleBias.w;\n";

const char* const kMap2DNormalVertex = R"(attribute vec3 vertPos;
attribute vec3 normal;
uniform mat4 viewProjMat;
uniform mat4 normalMat;
varying vec3 vNorm;
void main() {
  vNorm = normalize(mat3(normalMat[0].xyz, normalMat[1].xyz, normalMat[2].xyz) * normal);
  gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

const char* const kMap2DNormalMain = R"(varying vec3 vNorm;
void main() {
  gl_FragColor = normalmap_encode(vNorm, 0.0, vec3(0.0, 0.0, 0.0), 1.0, true, false, true);
}
)";

const char* const kMap2DLogFormat = "Map2DShader : %s";

ProgramSource map2DSource(uint32_t flags)
{
    ProgramSource s;
    s.shader = "Map2DShader";
    char name[32];
    std::snprintf(name, sizeof name, "flags 0x%x", flags);
    s.program = name;
    s.vertex = Map2DShader::vertexText(flags);
    s.fragment = Map2DShader::fragmentText(flags);
    s.variants = VariantRule::DepthAndNormal;
    s.logFormat = kMap2DLogFormat;
    return s;
}

ProgramSource map2DNormalSource()
{
    ProgramSource s;
    s.shader = "Map2DShader";
    s.program = "normals";
    s.vertex = kMap2DNormalVertex;
    s.fragment = std::string(kNormalMapEncode) + kMap2DNormalMain;
    return s;
}

bool isHdrMaterial(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::highDynamicRange;
}

void copy4(float out[4], const float in[4])
{
    std::memcpy(out, in, 4 * sizeof(float));
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> Map2DShader::create()
{
    return std::make_shared<Map2DShader>();
}

std::string Map2DShader::vertexText(uint32_t flags)
{
    return (flags & Epipolar) ? kMap2DEpipolarVertex : kMap2DPlainVertex;
}

std::string Map2DShader::fragmentText(uint32_t flags)
{
    std::string t = kMap2DDeclarations;
    if (flags & ColorScale)
        t += "  color = color * colorScale + colorOffset;\n";
    if (flags & GreyFromRed)
        t += "  color.rgb = color.rrr;\n";
    t += "  color = colorMatrix * color;\n";
    if (flags & Ndvi)
        t += "  float ndvi = (color.w - color.x) / (color.w + color.x);\n"
             "  ndvi = (ndvi + 1.0) * 0.5;\n"
             "  color = vec4(ndvi, ndvi, ndvi, 1.0);\n";
    else if (flags & ChannelRotation)
        t += "  color.z = color.y;\n  color.y = color.x;\n  color.x = color.w;\n";
    if (!(flags & HdrConversion)) {
        if (flags & ContrastMap)
            t += kMap2DContrast;
        if (flags & BrightnessMap)
            t += kMap2DBrightness;
    }
    if (flags & ColorTable)
        t += "  color = color * CTScale + CTOffset;\n"
             "  color = vec4(texture2D(tableMap, vec2(color.x, 0.0)).x, texture2D(tableMap, vec2(color.y, 0.0)).y,\n"
             "               texture2D(tableMap, vec2(color.z, 0.0)).z, texture2D(tableMap, vec2(color.w, 0.0)).w);\n";
    if (flags & HdrConversion) {
        // Negative bases have no power: they clamp to black.
        t += "  color.xyz = pow(max(color * HDRScale + HDROffset, vec4(0.0)), vec4(HDRGamma)).xyz;\n";
        if (flags & ContrastMap)
            t += kMap2DContrast;
        if (flags & BrightnessMap)
            t += kMap2DBrightness;
    }
    if (flags & Mask) {
        t += "  color.w = texture2D(maskMap, vTexCoord.st).w;\n";
        if (flags & MaskFill)
            t += "  if (color.w <= 0.0)\n    discard;\n  color.w = 1.0;\n";
        else if (flags & SeamLines)
            t += "  if (color.w > 0.0 && color.w < 1.0) {\n"
                 "    color.w *= seamlineColor.w;\n"
                 "    color.xyz = seamlineColor.xyz;\n"
                 "  }\n";
    }
    t += (flags & MaterialAlpha) ? "  color.w = materialColor.w;\n" : "  color.w *= materialColor.w;\n";
    if (flags & UvClip)
        t += "  if (vTexCoord.s < UVMinMax.x || vTexCoord.s > UVMinMax.y || vTexCoord.t < UVMinMax.z ||\n"
             "      vTexCoord.t > UVMinMax.w)\n    discard;\n";
    t += "  color.xyz *= materialColor.xyz;\n  gl_FragColor = color;\n}\n";
    return t;
}

std::vector<ProgramSource> Map2DShader::programSources()
{
    // Plain tiles; every optional piece at once; the HDR order with NDVI; the
    // mask fill; the epipolar vertices with rotated channels and seam lines.
    const uint32_t sets[] = {
        Base | Interleaved,
        Base | ColorScale | GreyFromRed | Mask | ContrastMap | BrightnessMap | ColorTable | MaterialAlpha | UvClip,
        Base | HdrConversion | ContrastMap | BrightnessMap | Ndvi,
        Base | Mask | MaskFill,
        Base | Epipolar | ChannelRotation | Mask | SeamLines,
    };
    std::vector<ProgramSource> sources;
    for (uint32_t flags : sets)
        sources.push_back(map2DSource(flags));
    sources.push_back(map2DNormalSource());
    return sources;
}

Map2DShader::Map2DShader() = default;

Map2DShader::~Map2DShader()
{
    if (!device)
        return;
    for (auto& entry : programs_)
        if (entry.second.id)
            device->destroyShader(entry.second.id);
    if (normalProgram_)
        device->destroyShader(normalProgram_);
    if (tableTexture_)
        device->destroyTexture(tableTexture_);
}

bool Map2DShader::initialize()
{
    if (!device)
        return false;
    using T = VertexElementType;
    const VertexElement interleaved[2] = {{"vertPos", T::Float, 0, 3, 8, 0}, {"texCoords0", T::Float, 0, 2, 0, 0}};
    const VertexElement split[2] = {{"vertPos", T::Float, 0, 3, 0, 0}, {"texCoords0", T::Float, 1, 2, 0, 0}};
    const VertexElement normals[2] = {{"vertPos", T::Float, 0, 3, 0, 0}, {"normal", T::Float, 1, 3, 0, 0}};
    interleavedDeclaration_ = device->createVertexDeclaration(2, interleaved);
    splitDeclaration_ = device->createVertexDeclaration(2, split);
    normalDeclaration_ = device->createVertexDeclaration(2, normals);
    normalProgram_ = compileProgram(map2DNormalSource());
    if (normalProgram_) {
        device->useShader(normalProgram_, 255);
        normalViewProjMat_ = device->getUniformLocation(normalProgram_, "viewProjMat");
        normalNormalMat_ = device->getUniformLocation(normalProgram_, "normalMat");
    }
    lastDepthVertexBuffer_ = 0xFFFFFFFFu;
    tableRevision_ = -2;
    return true;
}

void Map2DShader::updateSharedTable(const RenderOptions& options)
{
    if (options.colorTableRevision == tableRevision_)
        return;
    tableRevision_ = options.colorTableRevision;
    const size_t n = options.colorTable.size();
    if (n == 0) {
        if (tableTexture_)
            device->destroyTexture(tableTexture_);
        tableTexture_ = 0;
        return;
    }
    const int32_t bits = options.colorTableBits > 8 ? 16 : 8;
    if (tableTexture_ && (bits != tableBits_ || device->getTextureWidth(tableTexture_) != static_cast<int32_t>(n))) {
        device->destroyTexture(tableTexture_);
        tableTexture_ = 0;
    }
    if (!tableTexture_)
        tableTexture_ = device->createTexture(TextureTarget::Texture2D, static_cast<int32_t>(n), 1,
                                              bits == 16 ? TextureFormat::RGBA16 : TextureFormat::RGBA8, 0, 0);
    tableBits_ = bits;
    if (!tableTexture_)
        return;
    if (bits == 16) {
        std::vector<uint16_t> texels(n * 4);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                texels[i * 4 + c] = static_cast<uint16_t>(std::clamp(options.colorTable[i][c], 0.0f, 1.0f) * 65535.99f);
        device->uploadTexture(tableTexture_, 0, texels.data());
    } else {
        std::vector<uint8_t> texels(n * 4);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                texels[i * 4 + c] = static_cast<uint8_t>(std::clamp(options.colorTable[i][c], 0.0f, 1.0f) * 255.99f);
        device->uploadTexture(tableTexture_, 0, texels.data());
    }
    const float scale = static_cast<float>(n - 1) / static_cast<float>(n), offset = 0.5f / static_cast<float>(n);
    for (int c = 0; c < 4; ++c) {
        tableScale_[c] = scale;
        tableOffset_[c] = offset;
    }
}

void Map2DShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    if (!device)
        return;
    view_ = readCamera(camera).view;
    seamlines_ = options.seamlineMarking;
    hdr_ = options.hdrFilter && options.hdrForward;
    colorTableOn_ = options.colorTransform && options.colorTransformForward;
    anaglyph_ = options.stereoscopic && !options.quadBufferStereo;
    for (int i = 0; i < 3; ++i)
        epn_[i] = options.epipolarNormal[i];
    lastDepthVertexBuffer_ = 0xFFFFFFFFu;
    if (colorTableOn_)
        updateSharedTable(options);
}

bool Map2DShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::map2d || isHdrMaterial(material);
}

uint32_t Map2DShader::computeFlags(uint32_t reason, const MeshBatch& batch, uint32_t extra) const
{
    const bool hdrPass = (reason & RenderReason::HDRPASS) != 0;
    const MeshMaterial& m = batch.material;
    uint32_t flags = Base | extra;
    if (isHdrMaterial(m) && hdr_ && !hdrPass)
        flags |= HdrConversion;
    if (const auto* tile = shaderParameters<Map2DTileSettings>(m)) {
        if (colorTableOn_ && ((tile->useSharedColorTable && tableTexture_) ||
                              (!tile->useSharedColorTable && !tile->colorTable.empty())))
            flags |= ColorTable;
        if (!hdrPass && tile->brightnessTexture)
            flags |= BrightnessMap;
        if (!hdrPass && tile->contrastTexture)
            flags |= ContrastMap;
        if (tile->grayscale)
            flags |= GreyFromRed;
        if (!hdrPass && tile->applyColorScale)
            flags |= ColorScale;
    }
    if (!hdrPass && seamlines_)
        flags |= SeamLines;
    if (batch.interleaved)
        flags |= Interleaved;
    if (m.flags & EpipolarBit)
        flags |= Epipolar;
    if (m.flags & UvClipBit)
        flags |= UvClip;
    const uint32_t mask = batch.layerTextures[0];
    if (mask)
        flags |= Mask;
    if ((m.flags & MaterialAlphaBit) || (hdrPass && (m.flags & HdrPassBit)))
        flags |= MaterialAlpha;
    else if (mask && batch.diffuseTexture && device &&
             device->getTextureFormat(batch.diffuseTexture) == TextureFormat::Luminance16)
        flags |= Luminance16Mask;
    if (m.flags & NdviBit)
        flags |= Ndvi;
    else if (m.flags & RotateChannels)
        flags |= ChannelRotation;
    return flags;
}

Map2DShader::Program Map2DShader::buildProgram(uint32_t flags)
{
    Program p;
    p.declaration = (flags & Interleaved) ? interleavedDeclaration_ : splitDeclaration_;
    ProgramSource source = map2DSource(flags);
    // The assembled fragment text goes to the log first, then the device's error.
    source.logFormat.clear();
    p.id = compileProgram(source);
    if (!p.id) {
        logWarning("\n%s", source.fragment.c_str());
        logWarning(kMap2DLogFormat, device->getLastError().c_str());
        return p;
    }
    device->useShader(p.id, 255);
    device->setSampler(device->getSamplerLocation(p.id, "diffuseMap"), 0);
    int32_t unit = 1;
    const int32_t maskLocation = device->getSamplerLocation(p.id, "maskMap");
    if (maskLocation >= 0)
        device->setSampler(maskLocation, unit++);
    struct Sampler {
        const char* name;
        int32_t* unit;
    };
    for (const Sampler& s : {Sampler{"tableMap", &p.tableUnit}, Sampler{"contrastMap", &p.contrastUnit},
                             Sampler{"brightnessMap", &p.brightnessUnit}}) {
        const int32_t location = device->getSamplerLocation(p.id, s.name);
        if (location < 0)
            continue;
        *s.unit = unit;
        device->setSampler(location, unit++);
    }
    struct Uniform {
        const char* name;
        int32_t* location;
    };
    const Uniform uniforms[] = {
        {"viewProjMat", &p.viewProjMat}, {"texMat", &p.texMat},           {"subTextureMatrix", &p.subTextureMatrix},
        {"colorMatrix", &p.colorMatrix}, {"materialColor", &p.materialColor}, {"HDROffset", &p.hdrOffset},
        {"HDRScale", &p.hdrScale},       {"HDRGamma", &p.hdrGamma},       {"CTScale", &p.ctScale},
        {"CTOffset", &p.ctOffset},       {"cbScaleBias", &p.cbScaleBias}, {"right", &p.right},
        {"up", &p.up},                   {"epn", &p.epn},                 {"epd", &p.epd},
        {"relativePos", &p.relativePos}, {"UVMinMax", &p.uvMinMax},       {"seamlineColor", &p.seamlineColor},
        {"colorScale", &p.colorScale},   {"colorOffset", &p.colorOffset},
    };
    for (const Uniform& u : uniforms)
        *u.location = device->getUniformLocation(p.id, u.name);
    return p;
}

const Map2DShader::Program& Map2DShader::getProgram(uint32_t flags)
{
    auto found = programs_.find(flags);
    if (found != programs_.end())
        return found->second;
    return programs_.emplace(flags, buildProgram(flags)).first->second;
}

const Map2DShader::Program* Map2DShader::applyProgram(uint32_t reason, const MeshBatch& batch, uint32_t extra)
{
    const Program& p = getProgram(computeFlags(reason, batch, extra));
    if (!p.id) {
        warnings.warn("Map2DShader: a tile whose program did not compile is not drawn");
        return nullptr;
    }
    const bool hdrPass = (reason & RenderReason::HDRPASS) != 0;
    const MeshMaterial& m = batch.material;
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    if (batch.interleaved) {
        device->setVertexStream(0, batch.vertexBuffer(), 0, 20);
    } else {
        device->setVertexStream(0, batch.vertexBuffer(), 0, 12);
        device->setVertexStream(1, batch.secondVertexBuffer(), 0, 8);
    }
    device->setVertexDeclaration(p.declaration);
    device->useShader(p.id, 255);
    device->setTexture(0, batch.diffuseTexture);
    device->setTexture(1, batch.layerTextures[0]);

    float color[4];
    copy4(color, m.color);
    if (hdrPass && (m.flags & HdrPassBit))
        color[3] = -1.0f;
    device->setUniform(p.materialColor, UniformType::Vec4, color, 1);

    const auto* tile = shaderParameters<Map2DTileSettings>(m);
    if (tile) {
        device->setUniform(p.colorMatrix, UniformType::Mat4, tile->colorMatrix.data(), 1);
        if (p.ctScale >= 0 && p.ctOffset >= 0 && p.tableUnit >= 0) {
            if (tile->useSharedColorTable) {
                device->setUniform(p.ctScale, UniformType::Vec4, tableScale_, 1);
                device->setUniform(p.ctOffset, UniformType::Vec4, tableOffset_, 1);
                device->setTexture(p.tableUnit, tableTexture_);
            } else {
                device->setUniform(p.ctScale, UniformType::Vec4, tile->colorTableScale, 1);
                device->setUniform(p.ctOffset, UniformType::Vec4, tile->colorTableOffset, 1);
                device->setTexture(p.tableUnit, tile->colorTableTexture);
            }
        }
        if (p.contrastUnit >= 0)
            device->setTexture(p.contrastUnit, tile->contrastTexture);
        if (p.brightnessUnit >= 0)
            device->setTexture(p.brightnessUnit, tile->brightnessTexture);
        if (p.right >= 0 && p.up >= 0) {
            device->setUniform(p.right, UniformType::Vec3, tile->right, 1);
            device->setUniform(p.up, UniformType::Vec3, tile->up, 1);
        }
        if (p.epn >= 0 && p.epd >= 0) {
            device->setUniform(p.epn, UniformType::Vec3, epn_, 1);
            device->setUniform(p.epd, UniformType::Float, &tile->epd, 1);
        }
        const float cb[4] = {tile->contrastScale, tile->contrastBias, tile->brightnessScale, tile->brightnessBias};
        device->setUniform(p.cbScaleBias, UniformType::Vec4, cb, 1);
        device->setUniform(p.relativePos, UniformType::Vec3, tile->relativePos, 1);
        device->setUniform(p.seamlineColor, UniformType::Vec4, tile->seamlineColor, 1);
        if (p.colorScale >= 0 && p.colorOffset >= 0) {
            device->setUniform(p.colorScale, UniformType::Vec4, tile->colorScale, 1);
            device->setUniform(p.colorOffset, UniformType::Vec4, tile->colorOffset, 1);
        }
        device->setUniform(p.uvMinMax, UniformType::Vec4, tile->uvClip, 1);
    } else {
        const Matrix16f identity = identity16f();
        device->setUniform(p.colorMatrix, UniformType::Mat4, identity.data(), 1);
        const float uv[4] = {0, 1, 0, 1};
        device->setUniform(p.uvMinMax, UniformType::Vec4, uv, 1);
        // Without a record the seam lines are the record's default red.
        const float seam[4] = {1, 0, 0, 1};
        device->setUniform(p.seamlineColor, UniformType::Vec4, seam, 1);
    }
    if (p.hdrOffset >= 0 && p.hdrScale >= 0 && p.hdrGamma >= 0)
        if (IContext* context = IContext::current()) {
            const ColorReadTransform& hdr = context->colorReadTransform;
            device->setUniform(p.hdrOffset, UniformType::Vec4, hdr.offset, 1);
            device->setUniform(p.hdrScale, UniformType::Vec4, hdr.scale, 1);
            device->setUniform(p.hdrGamma, UniformType::Float, &hdr.exponent, 1);
        }

    IContext* context = IContext::current();
    IRenderer* renderer = context ? context->getRenderer() : nullptr;
    if (!renderer)
        return &p;
    if (isDepthOnly(reason)) {
        renderer->setState(RenderSwitch::Blend, false);
        return &p;
    }
    MeshMaterial state = m;
    state.depthFunc = static_cast<int32_t>(CompareFunc::LessEqual);
    if (!hdrPass && state.blendMode == static_cast<int32_t>(BlendModes::AlphaBlend))
        state.blendMode = static_cast<int32_t>(BlendModes::AlphaAccumulate);
    context->applyMaterialState(state, 0);
    const bool textured = batch.diffuseTexture != 0;
    bool red = textured, green = textured, blue = textured;
    const bool alpha = textured && ((m.flags & WriteAlpha) || hdrPass);
    if (anaglyph_) {
        const StereoEye eye = device->getStereoEye();
        if (eye == StereoEye::Left)
            green = blue = false;
        else if (eye == StereoEye::Right)
            red = false;
    }
    renderer->setColorMask(red, green, blue, alpha);
    return &p;
}

void Map2DShader::setMatrices(const Program& p, const Mat44<double>& mvp, const MeshBatch& batch)
{
    const Matrix16f vp = toFloats(mvp);
    device->setUniform(p.viewProjMat, UniformType::Mat4, vp.data(), 1);
    device->setUniform(p.texMat, UniformType::Mat4, batch.textureMatrix.data(), 1);
    device->setUniform(p.subTextureMatrix, UniformType::Mat4, batch.layerTextureMatrix.data(), 1);
}

void Map2DShader::drawIndexedOrArrays(const MeshBatch& batch)
{
    if (batch.indexBuffer)
        device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                            static_cast<int32_t>(batch.count));
    else
        device->drawArrays(PrimitiveType::Triangles, 0, static_cast<int32_t>(batch.count));
}

void Map2DShader::drawBatch(uint32_t reason, RenderableMesh&, const Mat44<double>& world,
                            const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    if (!device)
        return;
    const MeshMaterial& m = batch.material;
    if ((reason & RenderReason::HDRPASS) && !isHdrMaterial(m) && !(m.flags & HdrPassBit))
        return;
    const Mat44<double> mvp = multiply(viewProjection, world);
    if (reason & (RenderReason::DEPTHPASS | RenderReason::SHADOWPASS)) {
        // The texture batches of one tile share its geometry: one depth draw.
        if (batch.vertexBuffer() == lastDepthVertexBuffer_)
            return;
        lastDepthVertexBuffer_ = batch.vertexBuffer();
    }
    if (reason & RenderReason::DEPTHNORMALPASS) {
        if (!batch.normalBuffer || !normalProgram_)
            return;
        const int variant = device->getShaderVariant();
        device->setShaderVariant(0);
        device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
        device->setVertexStream(0, batch.vertexBuffer(), 0, 12);
        device->setVertexStream(1, batch.normalBuffer, 0, 12);
        device->setVertexDeclaration(normalDeclaration_);
        device->useShader(normalProgram_, 255);
        const Matrix16f vp = toFloats(mvp), normal = toFloats(view_);
        device->setUniform(normalViewProjMat_, UniformType::Mat4, vp.data(), 1);
        device->setUniform(normalNormalMat_, UniformType::Mat4, normal.data(), 1);
        drawIndexedOrArrays(batch);
        device->setShaderVariant(variant);
        return;
    }
    IContext* context = IContext::current();
    IRenderer* renderer = context ? context->getRenderer() : nullptr;
    const auto* tile = shaderParameters<Map2DTileSettings>(m);
    if ((reason & RenderReason::NORMAL) && batch.layerTextures[0] && tile && tile->maskFill && renderer) {
        if (const Program* fill = applyProgram(reason, batch, MaskFill)) {
            renderer->setState(RenderSwitch::StencilTest, true);
            renderer->setStencil(CompareFunc::Equal, StencilOp::Keep, StencilOp::Keep, StencilOp::Increment,
                                 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
            setMatrices(*fill, mvp, batch);
            drawIndexedOrArrays(batch);
            renderer->setState(RenderSwitch::StencilTest, false);
        }
    }
    if (const Program* p = applyProgram(reason, batch, 0)) {
        setMatrices(*p, mvp, batch);
        drawIndexedOrArrays(batch);
    }
    if (renderer)
        renderer->setColorMask(true, true, true, true);
}

void Map2DShader::bindInstanceBatch(uint32_t reason, int32_t, const MeshBatch& batch,
                                    const Mat44<double>& viewProjection, const Mat44<double>&)
{
    // Instanced map tiles are bound but never drawn (drawInstance is empty).
    instanceBatch_ = nullptr;
    if (!device)
        return;
    const MeshMaterial& m = batch.material;
    if ((reason & RenderReason::HDRPASS) && !isHdrMaterial(m) && !(m.flags & HdrPassBit))
        return;
    if (anaglyph_) {
        const StereoEye eye = device->getStereoEye();
        if (((m.flags & MeshMaterial::FirstEyeOnly) && eye != StereoEye::Left) ||
            ((m.flags & MeshMaterial::SecondEyeOnly) && eye != StereoEye::Right))
            return;
    }
    const Program* p = applyProgram(reason, batch, 0);
    if (!p)
        return;
    instanceBatch_ = &batch;
    if (IContext* context = IContext::current())
        if (!isDepthOnly(reason))
            context->getRenderer()->setBlendFunc(BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha);
    const Matrix16f vp = toFloats(viewProjection);
    device->setUniform(p->viewProjMat, UniformType::Mat4, vp.data(), 1);
}

void Map2DShader::endInstanceBatch()
{
    if (IContext* context = IContext::current()) {
        context->getRenderer()->setState(RenderSwitch::Blend, false);
        context->getRenderer()->setColorMask(true, true, true, true);
    }
}

} // namespace OGL20
} // namespace Render
