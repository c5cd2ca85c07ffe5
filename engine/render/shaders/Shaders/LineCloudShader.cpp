#include "Shaders/LineCloudShader.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "Foundation/Camera.h"
#include "Render/ContextTypes.h"
#include "Render/RenderableLineCloud.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// Vertex array types (the engine's array element codes): 0 coloured
// vertices {u32 colour, 3 floats}; 2, 3, 4 a luminance of u8, u16 or float
// before 3 floats; single-component arrays 7 u8, 8 u16, 10 float.
uint32_t lcElementSize(int32_t type)
{
    switch (type) {
    case 0: return 16;
    case 1: return 20;
    case 2: return 13;
    case 3: return 14;
    case 4: return 16;
    case 5:
    case 9: return 4;
    case 6:
    case 8: return 2;
    case 7: return 1;
    case 10: return 4;
    default: return 0;
    }
}

uint32_t lcFirstFieldSize(int32_t type)
{
    return type == 2 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
}

VertexElementType lcScalarType(int32_t type)
{
    if (type == 3 || type == 8)
        return VertexElementType::UnsignedShort;
    if (type == 4 || type == 10)
        return VertexElementType::Float;
    return VertexElementType::UnsignedByte;
}

bool lcIsEs(IDevice& device)
{
    return (device.getCaps() & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) != 0;
}

std::string lcReplaceWord(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    size_t i = 0;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        if (text.compare(i, from.size(), from) == 0 && (i == 0 || !word(text[i - 1])) &&
            (i + from.size() >= text.size() || !word(text[i + from.size()]))) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

void lcFloats(const Mat44<double>& m, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = float(m.m[i]);
}

void lcNormalise(float v[3])
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
}

const char* const kLcDepthPack = "vec4 EncodeFloatRGBA(highp float v) {\n"
                                 "  highp vec4 e = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * v);\n"
                                 "  e -= e.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);\n"
                                 "  return e;\n}\n";

} // namespace

std::shared_ptr<Tarv::IRender::IShader> LineCloudShader::create()
{
    return std::make_shared<LineCloudShader>();
}

LineCloudShader::LineCloudShader()
{
    supportedReasons = (supportedReasons & ~RenderReason::HDRPASS) | RenderReason::SELECTION;
    IContext* context = IContext::current();
    device_ = context ? context->getDevice() : nullptr;
}

LineCloudShader::~LineCloudShader()
{
    if (!device_)
        return;
    for (auto& entry : programs_)
        if (entry.second.program)
            device_->destroyShader(entry.second.program);
    for (uint32_t b : {sphereVertices_, sphereIndices_, quad_})
        if (b)
            device_->destroyBuffer(b);
}

bool LineCloudShader::initialize()
{
    if (!device_)
        return false;
    // Unit sphere of 7 segments and 7 rings.
    const int segments = 7, rings = 7;
    std::vector<float> vertices;
    for (int r = 0; r <= rings; ++r) {
        const double phi = M_PI * double(r) / rings;
        for (int s = 0; s <= segments; ++s) {
            const double theta = 2 * M_PI * double(s) / segments;
            vertices.push_back(float(std::sin(phi) * std::cos(theta)));
            vertices.push_back(float(std::sin(phi) * std::sin(theta)));
            vertices.push_back(float(std::cos(phi)));
        }
    }
    std::vector<uint16_t> indices;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint16_t a = uint16_t(r * (segments + 1) + s), b = uint16_t(a + segments + 1);
            indices.insert(indices.end(), {a, b, uint16_t(a + 1), uint16_t(a + 1), b, uint16_t(b + 1)});
        }
    sphereVertexCount_ = int32_t(vertices.size() / 3);
    sphereIndexCount_ = int32_t(indices.size());
    sphereVertices_ = device_->createVertexBuffer(uint32_t(vertices.size() * 4), vertices.data(), false);
    sphereIndices_ = device_->createIndexBuffer(uint32_t(indices.size() * 2), indices.data(), false);
    const float quad[12] = {-0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0};
    quad_ = device_->createVertexBuffer(sizeof quad, quad, false);
    return sphereVertices_ && sphereIndices_ && quad_;
}

void LineCloudShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    depthScaleFactor_ = float(int(camera.viewportHeight) * camera.projection.m[5]);
}

uint64_t LineCloudShader::programKey(const RenderableLineCloud& cloud, uint32_t reason)
{
    const LineCloudOptions& o = cloud.options;
    uint32_t flags = 0x4 | 0x40 | 0x800;
    if (!o.colorTable.empty() && o.colorTransform)
        flags |= ColourTable;
    if ((o.flags & LineCloudOptions::Ndvi))
        flags |= Ndvi;
    else if (o.flags & LineCloudOptions::Nrg)
        flags |= Swizzle;
    const bool coloured = cloud.vertexArrayType == 0;
    if (coloured && o.pointType == LineCloudOptions::Sphere)
        flags |= Spheres;
    if (coloured && o.pointType == LineCloudOptions::Disc)
        flags |= Sprites;
    if (o.flags & LineCloudOptions::ContrastBrightness)
        flags |= BrightnessContrast;
    if (o.flags & LineCloudOptions::ScaleAlpha)
        flags |= AlphaPremultiplied;
    if (!coloured && cloud.alphaArrayType == 11)
        flags |= Luminance;
    if (coloured && o.pointType == LineCloudOptions::GLPoint)
        flags |= Coloured;
    if (!coloured && cloud.alphaArrayType != 11)
        flags |= LuminanceAlpha;
    if (reason & RenderReason::SELECTION)
        flags |= Selection;
    if (cloud.vertexArrayType >= 0 && cloud.vertexArrayType < 16)
        flags |= 1u << (16 + cloud.vertexArrayType);
    if (cloud.alphaArrayType != 11 && cloud.alphaArrayType >= 0 && cloud.alphaArrayType < 16)
        flags |= 1u << (16 + cloud.alphaArrayType);
    return uint64_t(uint32_t(cloud.primitive)) << 32 | flags;
}

std::string LineCloudShader::vertexText(uint32_t flags)
{
    const bool selection = (flags & Selection) != 0;
    std::string t = "uniform mat4 objViewProjMat;\nuniform float pointSize;\nuniform float depthScaleFactor;\n"
                    "uniform float usePixelSize;\nuniform vec4 scale;\nuniform vec4 offset;\n"
                    "uniform vec3 cameraRight;\nuniform vec3 cameraUp;\n";
    t += selection ? "attribute vec4 elementid;\nvarying vec4 id;\n" : "varying vec4 colour;\n";
    const std::string size = "  gl_PointSize = usePixelSize * pointSize + (1.0 - usePixelSize) * depthScaleFactor * "
                             "pointSize / gl_Position.w;\n";
    const std::string pass = selection ? "  id = elementid;\n" : "";
    if (flags & Coloured)
        return t + "attribute vec3 position;\nattribute vec4 color0;\nvoid main() {\n" +
               (selection ? pass : "  colour = color0;\n") + "  gl_Position = objViewProjMat * vec4(position, 1.0);\n" +
               size + "}\n";
    if (flags & Spheres)
        return t + "attribute vec3 position;\nattribute vec3 center;\nattribute vec4 color0;\nvarying vec3 vNormal;\n"
                   "void main() {\n" +
               (selection ? pass : "  colour = color0;\n") +
               "  vNormal = position;\n  gl_Position = objViewProjMat * vec4(pointSize * position + center, 1.0);\n}\n";
    if (flags & Sprites)
        return t + "attribute vec3 position;\nattribute vec3 center;\nattribute vec4 color0;\nvarying vec2 uv;\n"
                   "void main() {\n  vec3 v = center + (cameraRight * position.x + cameraUp * position.y) * pointSize;\n"
                   "  gl_Position = objViewProjMat * vec4(v, 1.0);\n" +
               (selection ? pass : "  colour = color0;\n") + "  uv = position.xy;\n}\n";
    if (flags & (Luminance | LuminanceAlpha)) {
        const bool alpha = (flags & LuminanceAlpha) != 0;
        return t + "attribute vec3 position;\nattribute float luminance;\n" +
               (alpha ? "attribute float alpha;\n" : "") + "void main() {\n" +
               (selection ? pass
                          : "  float c = luminance * scale.x + offset.x;\n" +
                                std::string(alpha ? "  float a = alpha * scale.w + offset.w;\n  colour = vec4(c, c, c, a);\n"
                                                  : "  colour = vec4(c, c, c, 1.0);\n")) +
               "  gl_Position = objViewProjMat * vec4(position, 1.0);\n" + size + "}\n";
    }
    return std::string();
}

std::string LineCloudShader::fragmentText(uint32_t flags)
{
    if (flags & Selection) {
        std::string t = "varying vec4 id;\n";
        if (flags & Sprites)
            t += "varying vec2 uv;\n";
        t += "void main() {\n";
        if (flags & Sprites)
            t += "  float r = sqrt(4.0 * dot(uv, uv));\n  if (r > 1.0) discard;\n";
        return t + "  gl_FragColor = id;\n}\n";
    }
    std::string t;
    if (flags & Spheres)
        t += "varying vec3 vNormal;\n";
    if (flags & Sprites)
        t += "varying vec2 uv;\n";
    t += "varying vec4 colour;\nuniform sampler2D tableMap;\nuniform mat4 colorMatrix;\nuniform vec4 CTScale;\n"
         "uniform vec4 CTOffset;\nuniform vec3 cameraDir;\nuniform vec2 brightnessContrast;\n"
         "void main() {\n  vec4 color = colour;\n  float alpha = colour.w;\n";
    t += "  color = colorMatrix * color;\n";
    if (flags & Ndvi)
        t += "  float v = (color.w - color.x) / (color.w + color.x);\n  v = (v + 1.0) * 0.5;\n"
             "  color = vec4(v, v, v, 1.0);\n";
    else if (flags & Swizzle)
        t += "  color.z = color.y;\n  color.y = color.x;\n  color.x = color.w;\n";
    if (flags & ColourTable)
        t += "  color = color * CTScale + CTOffset;\n"
             "  color = vec4(texture2D(tableMap, vec2(color.x, 0.0)).x, texture2D(tableMap, vec2(color.y, 0.0)).y,\n"
             "               texture2D(tableMap, vec2(color.z, 0.0)).z, texture2D(tableMap, vec2(color.w, 0.0)).w);\n";
    if (flags & Spheres)
        t += "  float d = dot(-cameraDir, vNormal);\n  color.rgb = d * d * color.rgb;\n";
    if (flags & Sprites)
        t += "  float r = sqrt(4.0 * dot(uv, uv));\n  if (r > 1.0) discard;\n"
             "  float a = abs(dFdx(r)) + abs(dFdy(r));\n"
             "  color = mix(color, vec4(color.rgb, 0.0), smoothstep(max(0.9, 1.0 - 3.0 * a), 1.0, r));\n";
    if (flags & AlphaPremultiplied)
        t += "  color.rgb *= alpha;\n  color.w = 1.0;\n";
    if (flags & BrightnessContrast)
        t += "  color.rgb = color.rgb * brightnessContrast.y + brightnessContrast.x;\n";
    return t + "  gl_FragColor = color;\n}\n";
}

LineCloudProgram& LineCloudShader::programFor(uint64_t key, const RenderableLineCloud& cloud)
{
    auto found = programs_.find(key);
    if (found != programs_.end())
        return found->second;
    LineCloudProgram& p = programs_[key];
    const uint32_t flags = uint32_t(key);
    const std::string vertex = vertexText(flags), fragment = fragmentText(flags);
    const bool es = lcIsEs(*device_);
    const std::string head = es ? "#version 300 es\nprecision highp float;\n" : "#version 330\n";
    const std::string fragHead = head + "out vec4 fragColor;\n#define gl_FragColor fragColor\n#define texture2D texture\n";
    const ShaderSourceKind kind = es ? ShaderSourceKind::Es300 : ShaderSourceKind::GLSL_VERBATIM;
    if (!vertex.empty()) {
        const std::string v = head + lcReplaceWord(lcReplaceWord(vertex, "attribute", "in"), "varying", "out");
        const std::string f = fragHead + lcReplaceWord(fragment, "varying", "in");
        std::string depth, normal;
        if (flags & Sprites) {
            const std::string discardText = "varying vec2 uv;\nvoid main() {\n  float r = sqrt(4.0 * dot(uv, uv));\n"
                                            "  if (r > 1.0) discard;\n";
            depth = fragHead + lcReplaceWord(std::string(kLcDepthPack) + discardText, "varying", "in") +
                    "  gl_FragColor = EncodeFloatRGBA(gl_FragCoord.z);\n}\n";
            normal = fragHead + lcReplaceWord(discardText, "varying", "in") + "  gl_FragColor = vec4(1.0);\n}\n";
        }
        device_->overrideExtraFragmentShader(1, depth.empty() ? nullptr : depth.c_str(), kind);
        device_->overrideExtraFragmentShader(2, normal.empty() ? nullptr : normal.c_str(), kind);
        p.program = device_->createGroupShader(v.c_str(), 0, f.c_str(), 0, kind, nullptr);
    }
    if (!p.program) {
        logWarning("\n%s", fragment.c_str());
        logWarning("LineCloud shader : %s", "could not create the program");
        return p;
    }
    device_->useShader(p.program, 255);
    const int32_t table = device_->getSamplerLocation(p.program, "tableMap");
    if (table >= 0) {
        device_->setSampler(table, 0);
        p.tableMapUnit = 0;
    }
    auto at = [&](const char* name) { return device_->getUniformLocation(p.program, name); };
    p.objViewProjMat = at("objViewProjMat");
    p.pointSize = at("pointSize");
    p.scale = at("scale");
    p.offset = at("offset");
    p.colorMatrix = at("colorMatrix");
    p.ctScale = at("CTScale");
    p.ctOffset = at("CTOffset");
    p.depthScaleFactor = at("depthScaleFactor");
    p.usePixelSize = at("usePixelSize");
    p.cameraDir = at("cameraDir");
    p.cameraRight = at("cameraRight");
    p.cameraUp = at("cameraUp");
    p.brightnessContrast = at("brightnessContrast");

    using T = VertexElementType;
    std::vector<VertexElement> elements;
    const bool selection = (flags & Selection) != 0;
    p.stride = lcElementSize(cloud.vertexArrayType);
    if (flags & Coloured) {
        elements = {{"position", T::Float, 0, 3, 4, 0}, {"color0", T::UnsignedByteNormalized, 0, 4, 0, 0}};
        if (selection)
            elements.push_back({"elementid", T::UnsignedByteNormalized, 1, 4, 0, 0});
    } else if (flags & (Spheres | Sprites)) {
        elements = {{"position", T::Float, 0, 3, 0, 0},
                    {"center", T::Float, 1, 3, 4, 1},
                    {"color0", T::UnsignedByteNormalized, 1, 4, 0, 1}};
        if (selection)
            elements.push_back({"elementid", T::UnsignedByteNormalized, 2, 4, 0, 1});
    } else {
        elements = {{"position", T::Float, 0, 3, int32_t(lcFirstFieldSize(cloud.vertexArrayType)), 0},
                    {"luminance", lcScalarType(cloud.vertexArrayType), 0, 1, 0, 0}};
        int32_t stream = 1;
        if (flags & LuminanceAlpha)
            elements.push_back({"alpha", lcScalarType(cloud.alphaArrayType), stream++, 1, 0, 0});
        if (selection)
            elements.push_back({"elementid", T::UnsignedByteNormalized, stream, 4, 0, 0});
    }
    p.declaration = device_->createVertexDeclaration(int32_t(elements.size()), elements.data());
    return p;
}

void LineCloudShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                           const Mat44<double>& viewProjection)
{
    auto& cloud = static_cast<RenderableLineCloud&>(renderable);
    IContext* context = IContext::current();
    IRenderer* renderer = context ? context->getRenderer() : nullptr;
    if (!device_ || !renderer || !cloud.vertexBuffer || cloud.vertexCount == 0)
        return;
    const bool selection = (reason & RenderReason::SELECTION) != 0;
    if (selection && !cloud.elementIdBuffer)
        return;
    const LineCloudOptions& o = cloud.options;
    // A colour table given to the cloud is put on the device once.
    LineCloudOptions& options = cloud.options;
    if (options.colorTableChanged && !options.colorTable.empty()) {
        if (options.colorTableTexture)
            device_->destroyTexture(options.colorTableTexture);
        options.colorTableTexture = device_->createTexture(TextureTarget::Texture2D, int32_t(o.colorTable.size()), 1,
                                                           TextureFormat::RGBA8, TextureFlags::Linear, 0);
        if (options.colorTableTexture)
            device_->uploadTexture(options.colorTableTexture, 0, o.colorTable.data());
        options.colorTableChanged = false;
    }
    LineCloudProgram& p = programFor(programKey(cloud, reason), cloud);
    if (!p.program || !p.stride)
        return;
    renderer->setBlendMode(cloud.blend && !selection ? BlendModes::AlphaBlend : BlendModes::Replace);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, cloud.depthWrite);
    device_->useShader(p.program, 255);
    device_->setTexture(0, 0);
    float m[16];
    lcFloats(viewProjection * cloud.modelMatrix, m);
    device_->setUniform(p.objViewProjMat, UniformType::Mat4, m, 1);
    const bool shadow = (reason & RenderReason::SHADOWPASS) != 0;
    const bool lines = cloud.primitive == RenderableLineCloud::Lines || cloud.primitive == RenderableLineCloud::LineStrip;
    if (!shadow) {
        if (lines)
            renderer->setLineWidth(o.lineWidth);
        device_->setUniform(p.pointSize, UniformType::Float, &o.pointSize, 1);
        device_->setUniform(p.depthScaleFactor, UniformType::Float, &depthScaleFactor_, 1);
        const float pixels = o.sizeInPixels ? 1.0f : 0.0f;
        device_->setUniform(p.usePixelSize, UniformType::Float, &pixels, 1);
        device_->setUniform(p.scale, UniformType::Vec4, o.valueScale, 1);
        device_->setUniform(p.offset, UniformType::Vec4, o.valueOffset, 1);
        device_->setUniform(p.colorMatrix, UniformType::Mat4, o.colorMatrix, 1);
        if (p.ctScale >= 0 && p.ctOffset >= 0 && p.tableMapUnit >= 0) {
            device_->setUniform(p.ctScale, UniformType::Vec4, o.colorTableScale, 1);
            device_->setUniform(p.ctOffset, UniformType::Vec4, o.colorTableOffset, 1);
            device_->setTexture(p.tableMapUnit, o.colorTableTexture);
        }
        const float bc[2] = {o.brightness, o.contrast};
        device_->setUniform(p.brightnessContrast, UniformType::Vec2, bc, 1);
    }
    const uint32_t flags = uint32_t(programKey(cloud, reason));
    if (flags & (Spheres | Sprites)) {
        Mat44<double> inverse;
        float right[3] = {1, 0, 0}, up[3] = {0, 1, 0}, dir[3] = {0, 0, 1};
        if (flags & Spheres) {
            const float d[3] = {float(viewProjection.m[2]), float(viewProjection.m[6]), float(viewProjection.m[10])};
            std::copy(d, d + 3, dir);
        } else if (viewProjection.getInverse(inverse)) {
            const float r[3] = {float(inverse.m[0]), float(inverse.m[1]), float(inverse.m[2])};
            const float u[3] = {float(inverse.m[4]), float(inverse.m[5]), float(inverse.m[6])};
            const float d[3] = {float(inverse.m[2]), float(inverse.m[6]), float(inverse.m[10])};
            std::copy(r, r + 3, right);
            std::copy(u, u + 3, up);
            std::copy(d, d + 3, dir);
        }
        lcNormalise(right);
        lcNormalise(up);
        lcNormalise(dir);
        device_->setUniform(p.cameraRight, UniformType::Vec3, right, 1);
        device_->setUniform(p.cameraUp, UniformType::Vec3, up, 1);
        device_->setUniform(p.cameraDir, UniformType::Vec3, dir, 1);
        if (selection)
            device_->setVertexStream(2, cloud.elementIdBuffer, 0, 4);
        device_->setVertexStream(1, cloud.vertexBuffer, 0, p.stride);
        device_->setVertexDeclaration(p.declaration);
        if (flags & Spheres) {
            device_->setVertexStream(0, sphereVertices_, 0, 12);
            device_->setIndexBuffer(sphereIndices_, true);
            renderer->setCullMode(CullMode::Back);
            device_->drawIndexedInstanced(PrimitiveType::Triangles, 0, sphereIndexCount_, 0, sphereVertexCount_,
                                          int32_t(cloud.vertexCount));
        } else {
            device_->setVertexStream(0, quad_, 0, 12);
            renderer->setCullMode(CullMode::None);
            device_->drawArraysInstanced(PrimitiveType::TriangleStrip, 0, 4, int32_t(cloud.vertexCount));
        }
    } else {
        renderer->setCullMode(CullMode::None);
        device_->setVertexStream(0, cloud.vertexBuffer, 0, p.stride);
        int32_t stream = 1;
        if (cloud.alphaBuffer && (flags & LuminanceAlpha))
            device_->setVertexStream(stream++, cloud.alphaBuffer, 0, lcElementSize(cloud.alphaArrayType));
        if (selection)
            device_->setVertexStream(stream, cloud.elementIdBuffer, 0, 4);
        device_->setVertexDeclaration(p.declaration);
        const PrimitiveType primitive = cloud.primitive == RenderableLineCloud::Points ? PrimitiveType::PointSprites
                                        : cloud.primitive == RenderableLineCloud::LineStrip ? PrimitiveType::LineStrip
                                                                                            : PrimitiveType::Lines;
        if (!cloud.indexBuffer) {
            device_->setIndexBuffer(0, false);
            device_->drawArrays(primitive, 0, int32_t(cloud.vertexCount));
        } else {
            device_->setIndexBuffer(cloud.indexBuffer, cloud.indexType == 1);
            device_->drawIndexed(primitive, int32_t(cloud.indexOffset), int32_t(cloud.indexCount));
        }
    }
    if (!shadow)
        renderer->setLineWidth(1.0f);
    renderer->setBlendMode(BlendModes::Replace);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

} // namespace OGL20
} // namespace Render
