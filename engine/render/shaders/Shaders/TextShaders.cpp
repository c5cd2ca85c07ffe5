#include "Shaders/TextShaders.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// ------------------------------------------------------------ curve text ---

const char* const kSlugPrefix = "#version 330\n#define GLES_COMPILE 0\n#define SPLIT_BAND_TEXTURE 1\n";
const char* const kSlugSelectionPrefix =
    "#version 330\n#define GLES_COMPILE 0\n#define SPLIT_BAND_TEXTURE 1\n#define SLUG_SELECTION\n";

// attrib2: band transform (scale, offset) and curve location; attrib3: the
// glyph's first band header texel and band count.
const char* const kSlugVertexBody = R"(in vec2 attrib0;
in vec2 attrib1;
in vec4 attrib2;
in vec2 attrib3;
in vec4 attrib4;
in vec2 attrib5;
in vec4 attrib6;
in vec2 attrib7;
in vec4 attrib8;
uniform mat4 vparam;
out vec2 vresult_original_position;
out vec4 vresult_color1;
out vec2 vresult_texcoord1;
out vec4 vresult_banding1;
out vec4 vresult_glyph1;
out vec4 vresult_color2;
out vec2 vresult_texcoord2;
out vec4 vresult_banding2;
out vec4 vresult_glyph2;
void main() {
  gl_Position = vparam * vec4(attrib0.x, attrib0.y, 0.0, 1.0);
  vresult_original_position = attrib0.xy;
  vresult_color1 = attrib4;
  vresult_texcoord1 = attrib1;
  vresult_banding1 = attrib2;
  vresult_glyph1 = vec4(attrib3.x, attrib3.y, attrib2.z, attrib2.w);
  vresult_color2 = attrib8;
  vresult_texcoord2 = attrib5;
  vresult_banding2 = attrib6;
  vresult_glyph2 = vec4(attrib7.x, attrib7.y, attrib6.z, attrib6.w);
}
)";

// Coverage of a glyph at an em point: for four sub-scanlines across the
// pixel, the band of the sub-scanline lists the curves that cross it; each
// root of a quadratic with the horizontal line adds its direction, weighted
// by how much of the pixel lies left of the crossing; the absolute winding
// (at most 1) is the sub-scanline's coverage.
const char* const kSlugFragmentBody = R"(uniform sampler2D curveTexture;
uniform sampler2D bandTexture0;
uniform sampler2D bandTexture1;
uniform vec4 materialColor;
uniform vec4 featureID;
uniform float flags;
uniform vec4 meshAABB;
uniform vec4 textBgColor;
uniform vec4 shadowColor;
uniform vec2 shadowOffset;
uniform vec2 shadowOversize;
uniform float strikethroughSize;
uniform float strikethroughPosition;
uniform float underlineSize;
uniform float underlinePosition;
uniform vec4 selectColor;
uniform vec4 highlightColor;
uniform float selectBlendFactor;
uniform float highlightBlendFactor;
in vec2 vresult_original_position;
in vec4 vresult_color1;
in vec2 vresult_texcoord1;
in vec4 vresult_banding1;
in vec4 vresult_glyph1;
in vec4 vresult_color2;
in vec2 vresult_texcoord2;
in vec4 vresult_banding2;
in vec4 vresult_glyph2;
out vec4 fragColor;

ivec4 bandTexel(int index) {
  int width = textureSize(bandTexture0, 0).x;
  ivec2 at = ivec2(index % width, index / width);
  ivec4 low = ivec4(texelFetch(bandTexture0, at, 0) * 255.0 + 0.5);
  ivec4 high = ivec4(texelFetch(bandTexture1, at, 0) * 255.0 + 0.5);
  return low + high * 256;
}

vec4 curveTexel(int index) {
  int width = textureSize(curveTexture, 0).x;
  return texelFetch(curveTexture, ivec2(index % width, index / width), 0);
}

float crossingWeight(float t, float ax, float bx, float cx, float ay, float by, float qx, float pixel) {
  if (t < 0.0 || t >= 1.0)
    return 0.0;
  float direction = sign(ay * t - by);
  float x = (ax * t - 2.0 * bx) * t + cx;
  return direction * clamp((x - qx) / pixel + 0.5, 0.0, 1.0);
}

float curveWinding(vec2 p0, vec2 p1, vec2 p2, vec2 q, float pixel) {
  float ay = p0.y - 2.0 * p1.y + p2.y;
  float by = p0.y - p1.y;
  float cy = p0.y - q.y;
  float ax = p0.x - 2.0 * p1.x + p2.x;
  float bx = p0.x - p1.x;
  if (abs(ay) < 1.0e-6) {
    if (abs(by) < 1.0e-9)
      return 0.0;
    return crossingWeight(cy / (2.0 * by), ax, bx, p0.x, ay, by, q.x, pixel);
  }
  float d = by * by - ay * cy;
  if (d < 0.0)
    return 0.0;
  float root = sqrt(d);
  return crossingWeight((by - root) / ay, ax, bx, p0.x, ay, by, q.x, pixel) +
         crossingWeight((by + root) / ay, ax, bx, p0.x, ay, by, q.x, pixel);
}

float glyphCoverage(vec2 p, vec2 pixel, vec4 banding, vec4 glyphRecord) {
  // Constant over a glyph's quad: interpolation leaves the whole numbers.
  ivec4 glyph = ivec4(floor(glyphRecord + 0.5));
  int bandCount = glyph.y;
  if (bandCount <= 0)
    return 0.0;
  float total = 0.0;
  for (int s = 0; s < 4; ++s) {
    float y = p.y + (float(s) * 0.25 - 0.375) * pixel.y;
    int band = clamp(int(floor(y * banding.x + banding.y)), 0, bandCount - 1);
    ivec4 header = bandTexel(glyph.x + band);
    int list = header.y + header.z * 65536;
    float winding = 0.0;
    for (int k = 0; k < header.x && k < 1024; ++k) {
      ivec4 ref = bandTexel(list + k);
      int c = ref.x + ref.y * 65536;
      vec4 a = curveTexel(c);
      winding += curveWinding(a.xy, a.zw, curveTexel(c + 1).xy, vec2(p.x, y), pixel.x);
    }
    total += min(abs(winding), 1.0);
  }
  return total * 0.25;
}

float bar(float size, float position, float y, float aa) {
  if (size <= 0.0)
    return 0.0;
  float dist = abs(y - position);
  if (size <= aa)
    return 1.0 - smoothstep(0.0, aa, dist);
  return 1.0 - smoothstep(size - aa, size, dist);
}

void main() {
  // Derivatives first, while every pixel of the quad still runs.
  vec2 pixel1 = max(fwidth(vresult_texcoord1), vec2(1.0e-6));
  vec2 pixel2 = max(fwidth(vresult_texcoord2), vec2(1.0e-6));
  float aa = abs(dFdy(vresult_texcoord1.y));
  if (mod(floor(flags / 4.0), 2.0) > 0.5)
    discard;
  float text = glyphCoverage(vresult_texcoord1, pixel1, vresult_banding1, vresult_glyph1) +
               glyphCoverage(vresult_texcoord2, pixel2, vresult_banding2, vresult_glyph2);
  text += bar(strikethroughSize, strikethroughPosition, vresult_texcoord1.y, aa);
  text += bar(underlineSize, underlinePosition, vresult_texcoord1.y, aa);
  text = clamp(text, 0.0, 1.0);
#ifdef SLUG_SELECTION
  if (text < 0.001)
    discard;
  fragColor = featureID;
#else
  float shadow = 0.0;
  if (shadowColor.a > 0.0) {
    vec2 centre = (meshAABB.xy + meshAABB.zw) * 0.5;
    vec2 extent = max(meshAABB.zw - meshAABB.xy, vec2(1.0e-6));
    vec2 shift = shadowOffset + shadowOversize * ((centre - vresult_original_position) / extent);
    shadow = glyphCoverage(vresult_texcoord1 + shift, pixel1, vresult_banding1, vresult_glyph1) +
             glyphCoverage(vresult_texcoord2 + shift, pixel2, vresult_banding2, vresult_glyph2);
    shadow = clamp(shadow, 0.0, 1.0);
  }
  if (text + shadow + textBgColor.a < 0.001)
    discard;
  vec4 colour = textBgColor;
  if (colour.a > 0.001)
    colour *= colour.a;
  colour = shadow * shadowColor + (1.0 - shadow) * colour;
  colour = text * materialColor + (1.0 - text) * colour;
  bool selected = mod(flags, 2.0) > 0.5;
  bool highlighted = mod(floor(flags / 2.0), 2.0) > 0.5;
  vec4 target = highlighted ? highlightColor : selectColor;
  float f = highlighted ? highlightBlendFactor : (selected ? selectBlendFactor : 0.0);
  colour.rgb = target.rgb * f + colour.rgb * (1.0 - f);
  colour.rgb *= colour.a;
  fragColor = colour;
#endif
}
)";

// ------------------------------------------------------------ atlas text ---

const char* const kAtlasVertex = R"(attribute vec2 position;
attribute vec2 texcoord1;
attribute vec2 orgtexcoord1;
attribute vec4 atlasrect1;
attribute vec2 texcoord2;
attribute vec2 orgtexcoord2;
attribute vec4 atlasrect2;
uniform mat4 vparam;
varying vec2 vresult_original_position;
varying vec2 vresult_texcoord1;
varying vec2 vresult_orgtexcoord1;
varying vec4 vresult_atlasrect1;
varying vec2 vresult_texcoord2;
varying vec2 vresult_orgtexcoord2;
varying vec4 vresult_atlasrect2;
void main() {
  gl_Position = vparam * vec4(position, 0.0, 1.0);
  vresult_original_position = position;
  vresult_texcoord1 = texcoord1;
  vresult_orgtexcoord1 = orgtexcoord1;
  vresult_atlasrect1 = atlasrect1;
  vresult_texcoord2 = texcoord2;
  vresult_orgtexcoord2 = orgtexcoord2;
  vresult_atlasrect2 = atlasrect2;
}
)";

const char* const kAtlasHead = R"(uniform sampler2D diffuseMap1;
uniform sampler2D diffuseMap2;
uniform float flags;
uniform vec4 meshAABB;
uniform vec2 shadowOffset;
uniform vec2 shadowOversize;
uniform float strikethroughSize;
uniform float strikethroughPosition;
uniform float underlineSize;
uniform float underlinePosition;
varying vec2 vresult_original_position;
varying vec2 vresult_texcoord1;
varying vec2 vresult_orgtexcoord1;
varying vec4 vresult_atlasrect1;
varying vec2 vresult_texcoord2;
varying vec2 vresult_orgtexcoord2;
varying vec4 vresult_atlasrect2;
float atlasSample1(vec2 t) {
  vec4 r = vresult_atlasrect1;
  if (t.x < r.x || t.x > r.z || t.y < r.y || t.y > r.w)
    return 0.0;
  return texture2D(diffuseMap1, t).a;
}
float atlasSample2(vec2 t) {
  vec4 r = vresult_atlasrect2;
  if (r.z <= 0.001 || t.x < r.x || t.x > r.z || t.y < r.y || t.y > r.w)
    return 0.0;
  return texture2D(diffuseMap2, t).a;
}
float bar(float size, float position, float y, float aa) {
  if (size <= 0.0)
    return 0.0;
  float dist = abs(y - position);
  if (0.5 * size <= aa)
    return 1.0 - smoothstep(0.0, aa, dist);
  return 1.0 - smoothstep(size - aa, size, dist);
}
float barAA() {
#ifdef GL_OES_standard_derivatives
  return abs(dFdy(vresult_orgtexcoord1.y));
#else
  return 0.01;
#endif
}
vec2 shadowShift() {
  vec2 centre = (meshAABB.xy + meshAABB.zw) * 0.5;
  vec2 extent = max(meshAABB.zw - meshAABB.xy, vec2(1.0e-6));
  return shadowOffset + shadowOversize * ((centre - vresult_original_position) / extent);
}
)";

const char* const kAtlasColourMain = R"(uniform vec4 materialColor;
uniform vec4 textBgColor;
uniform vec4 shadowColor;
uniform vec4 selectColor;
uniform vec4 highlightColor;
uniform float selectBlendFactor;
uniform float highlightBlendFactor;
void main() {
  float aa = barAA();
  if (mod(floor(flags / 4.0), 2.0) > 0.5)
    discard;
  float text = 0.0;
  if (materialColor.a > 0.0) {
    text = atlasSample1(vresult_texcoord1) + atlasSample2(vresult_texcoord2);
    text += bar(strikethroughSize, strikethroughPosition, vresult_orgtexcoord1.y, aa);
    text += bar(underlineSize, underlinePosition, vresult_orgtexcoord1.y, aa);
    text = clamp(text, 0.0, 1.0);
  }
  float shadow = 0.0;
  if (shadowColor.a > 0.0) {
    vec2 shift = shadowShift();
    shadow = clamp(atlasSample1(vresult_texcoord1 + shift) + atlasSample2(vresult_texcoord2 + shift), 0.0, 1.0);
  }
  if (text + shadow + textBgColor.a < 0.001)
    discard;
  vec4 colour = textBgColor;
  if (colour.a > 0.001)
    colour *= colour.a;
  colour = shadow * shadowColor + (1.0 - shadow) * colour;
  colour = text * materialColor + (1.0 - text) * colour;
  bool selected = mod(flags, 2.0) > 0.5;
  bool highlighted = mod(floor(flags / 2.0), 2.0) > 0.5;
  vec4 target = highlighted ? highlightColor : selectColor;
  float f = highlighted ? highlightBlendFactor : (selected ? selectBlendFactor : 0.0);
  colour.rgb = target.rgb * f + colour.rgb * (1.0 - f);
  colour.rgb *= colour.a;
  gl_FragColor = colour;
}
)";

const char* const kAtlasSelectionMain = R"(uniform vec4 featureID;
void main() {
  float aa = barAA();
  if (mod(floor(flags / 4.0), 2.0) > 0.5)
    discard;
  float text = atlasSample1(vresult_texcoord1) + atlasSample2(vresult_texcoord2);
  text += bar(strikethroughSize, strikethroughPosition, vresult_orgtexcoord1.y, aa);
  text += bar(underlineSize, underlinePosition, vresult_orgtexcoord1.y, aa);
  vec2 shift = shadowShift();
  float shadow = atlasSample1(vresult_texcoord1 + shift) + atlasSample2(vresult_texcoord2 + shift);
  if (text + shadow < 0.001)
    discard;
  gl_FragColor = featureID;
}
)";

const char* const kSlugSamplers[3] = {"curveTexture", "bandTexture0", "bandTexture1"};
const char* const kAtlasSamplers[2] = {"diffuseMap1", "diffuseMap2"};

bool isOverlayReason(uint32_t reason)
{
    return reason == RenderReason::NORMAL || reason == RenderReason::OVERLAY ||
           reason == RenderReason::SCREENSPACEOVERLAY;
}

void setTextDepth(const TextStyle& style)
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setDepthFuncAndWrite(style.depthTest ? CompareFunc::LessEqual : CompareFunc::Disabled,
                                                     style.depthWrite != 0);
}

} // namespace

// ---------------------------------------------------------------- common ---

Mat44<double> TextShaderCommon::textMatrix(const Mat44<double>& world, double scale, const Mat44<double>& view,
                                           const Mat44<double>& projection, bool screenAligned)
{
    Mat44<double> w = world;
    if (screenAligned) {
        // The transpose of the view's rotation turns the text to the camera.
        Mat44<double> r;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                r.m[c * 4 + k] = view.m[k * 4 + c];
        const Mat44<double> turned = multiply(r, world);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                w.m[c * 4 + k] = turned.m[c * 4 + k];
    }
    Mat44<double> s;
    s.m[0] = s.m[5] = s.m[10] = scale;
    return multiply(multiply(projection, view), multiply(w, s));
}

bool TextShaderCommon::compileBoth(IDevice* device, const std::vector<ProgramSource>& sources,
                                   const char* const samplers[], int samplerCount)
{
    int32_t* ids[2] = {&program, &selectionProgram};
    Locations* locations[2] = {&colour, &selection};
    for (int i = 0; i < 2; ++i) {
        const int32_t id = *ids[i] = compileProgram(sources[size_t(i)]);
        if (!id)
            continue;
        device->useShader(id, 255);
        for (int unit = 0; unit < samplerCount; ++unit)
            device->setSampler(device->getSamplerLocation(id, samplers[unit]), unit);
        Locations& l = *locations[i];
        auto look = [&](const char* name) { return device->getUniformLocation(id, name); };
        l.vparam = requireUniform(device, id, "vparam", sources[size_t(i)], warnings);
        l.flags = look("flags");
        l.meshAABB = look("meshAABB");
        l.shadowOffset = look("shadowOffset");
        l.shadowOversize = look("shadowOversize");
        l.strikethroughSize = look("strikethroughSize");
        l.strikethroughPosition = look("strikethroughPosition");
        l.underlineSize = look("underlineSize");
        l.underlinePosition = look("underlinePosition");
        if (i == 0) {
            l.materialColor = look("materialColor");
            l.textBgColor = look("textBgColor");
            l.shadowColor = look("shadowColor");
            l.selectColor = look("selectColor");
            l.highlightColor = look("highlightColor");
            l.selectBlendFactor = look("selectBlendFactor");
            l.highlightBlendFactor = look("highlightBlendFactor");
        } else {
            l.featureID = look("featureID");
        }
    }
    return program && selectionProgram;
}

void TextShaderCommon::destroy(IDevice* device)
{
    if (!device)
        return;
    for (int32_t p : {program, selectionProgram})
        if (p)
            device->destroyShader(p);
}

void TextShaderCommon::push(IDevice* device, const TintState& state, uint32_t reason)
{
    tint_ = state;
    IContext* context = IContext::current();
    if (!context || !device)
        return;
    context->getRenderer()->setBlendMode(isOverlayReason(reason) ? BlendModes::Premultiplied : BlendModes::Replace);
    device->setVertexDeclaration(declaration);
    bindPass(device, reason);
}

void TextShaderCommon::style(IDevice* device, const TextStyle& s, uint32_t reason, float shadowScale, bool setDepth)
{
    style_ = s;
    shadowScale_ = shadowScale;
    if (setDepth)
        setTextDepth(s);
    if (!device)
        return;
    device->setVertexDeclaration(declaration);
    bindPass(device, reason);
}

void TextShaderCommon::bindPass(IDevice* device, uint32_t reason)
{
    const bool selecting = reason == RenderReason::SELECTION;
    const int32_t id = selecting ? selectionProgram : program;
    if (!id)
        return;
    device->useShader(id, 255);
    const Locations& l = selecting ? selection : colour;
    const float offset[2] = {-style_.shadowOffset[0] * shadowScale_, -style_.shadowOffset[1] * shadowScale_};
    const float oversize[2] = {style_.shadowOversize[0] * shadowScale_, -style_.shadowOversize[1] * shadowScale_};
    device->setUniform(l.shadowOffset, UniformType::Vec2, offset, 1);
    device->setUniform(l.shadowOversize, UniformType::Vec2, oversize, 1);
    device->setUniform(l.strikethroughSize, UniformType::Float, &style_.strikethroughSize, 1);
    device->setUniform(l.strikethroughPosition, UniformType::Float, &style_.strikethroughPosition, 1);
    device->setUniform(l.underlineSize, UniformType::Float, &style_.underlineSize, 1);
    device->setUniform(l.underlinePosition, UniformType::Float, &style_.underlinePosition, 1);
    if (selecting)
        return;
    device->setUniform(l.textBgColor, UniformType::Vec4, style_.backgroundColor, 1);
    device->setUniform(l.shadowColor, UniformType::Vec4, style_.shadowColor, 1);
    device->setUniform(l.selectColor, UniformType::Vec4, tint_.selectColor, 1);
    device->setUniform(l.highlightColor, UniformType::Vec4, tint_.highlightColor, 1);
    device->setUniform(l.selectBlendFactor, UniformType::Float, &tint_.selectBlendFactor, 1);
    device->setUniform(l.highlightBlendFactor, UniformType::Float, &tint_.highlightBlendFactor, 1);
}

void TextShaderCommon::upload(IDevice* device, uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                              const MeshBatch& batch, const TextParameters& p)
{
    const auto& selectable = dynamic_cast<Selectable&>(mesh);
    // The size follows the camera distance within the parameters' limits.
    const CameraFacts facts = readCamera(camera_);
    double eye[4];
    cameraPosition(facts.view, eye);
    const double d = std::sqrt((eye[0] - world.m[12]) * (eye[0] - world.m[12]) +
                               (eye[1] - world.m[13]) * (eye[1] - world.m[13]) +
                               (eye[2] - world.m[14]) * (eye[2] - world.m[14]));
    const double scale = std::min<double>(p.maxZoomScale, std::max<double>(d, p.minZoomScale)) * p.size;
    const bool overlay = reason == RenderReason::SCREENSPACEOVERLAY;
    const Mat44<double> identity;
    const Matrix16f vparam = toFloats(textMatrix(world, scale, overlay ? identity : facts.view,
                                                 overlay ? identity : facts.projection, p.screenAligned != 0));
    const float flagValue = static_cast<float>(selectable.selectableFlags);
    const float box[4] = {static_cast<float>(mesh.bounds[0]), static_cast<float>(mesh.bounds[1]),
                          static_cast<float>(mesh.bounds[3]), static_cast<float>(mesh.bounds[4])};
    const bool selecting = reason == RenderReason::SELECTION;
    bindPass(device, reason);
    const Locations& l = selecting ? selection : colour;
    if (selecting) {
        const uint32_t id = selectable.selectableId;
        const float featureId[4] = {float(id & 0xFF) / 255.0f, float((id >> 8) & 0xFF) / 255.0f,
                                    float((id >> 16) & 0xFF) / 255.0f, float(id >> 24) / 255.0f};
        device->setUniform(l.featureID, UniformType::Vec4, featureId, 1);
    } else {
        device->setUniform(l.materialColor, UniformType::Vec4, batch.material.color, 1);
    }
    device->setUniform(l.vparam, UniformType::Mat4, vparam.data(), 1);
    device->setUniform(l.flags, UniformType::Float, &flagValue, 1);
    device->setUniform(l.meshAABB, UniformType::Vec4, box, 1);
}

// ------------------------------------------------------------ curve text ---

std::shared_ptr<Tarv::IRender::IShader> SlugShader::create()
{
    return std::make_shared<SlugShader>();
}

std::vector<ProgramSource> SlugShader::programSources()
{
    ProgramSource colour;
    colour.shader = "SlugShader";
    colour.program = "colour";
    colour.vertex = std::string(kSlugPrefix) + kSlugVertexBody;
    colour.fragment = std::string(kSlugPrefix) + kSlugFragmentBody;
    colour.kind = 1;
    colour.logFormat = "SlugShader %s";
    ProgramSource selection = colour;
    selection.program = "selection";
    selection.vertex = std::string(kSlugSelectionPrefix) + kSlugVertexBody;
    selection.fragment = std::string(kSlugSelectionPrefix) + kSlugFragmentBody;
    selection.logFormat = "SelectionSlugShader %s";
    return {colour, selection};
}

SlugShader::SlugShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

SlugShader::~SlugShader()
{
    destroy(device);
}

bool SlugShader::initialize()
{
    supportedReasons |= RenderReason::SELECTION;
    if (!device)
        return false;
    using T = VertexElementType;
    const VertexElement e[9] = {
        {"attrib0", T::Float, 0, 2, 0, 0},  {"attrib1", T::Float, 0, 2, 8, 0},
        {"attrib2", T::Float, 0, 4, 16, 0}, {"attrib3", T::Float, 0, 2, 32, 0},
        {"attrib4", T::UnsignedByteNormalized, 0, 4, 40, 0},
        {"attrib5", T::Float, 0, 2, 44, 0}, {"attrib6", T::Float, 0, 4, 52, 0},
        {"attrib7", T::Float, 0, 2, 68, 0}, {"attrib8", T::UnsignedByteNormalized, 0, 4, 76, 0},
    };
    declaration = device->createVertexDeclaration(9, e);
    stride = 80;
    return compileBoth(device, programSources(), kSlugSamplers, 3);
}

void SlugShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    camera_ = camera;
}

bool SlugShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::textSlug;
}

void SlugShader::pushState(const TintState& state, uint32_t reason)
{
    push(device, state, reason);
}

void SlugShader::setStyle(const TextStyle& s, uint32_t reason)
{
    style(device, s, reason, 1.0f, true);
}

void SlugShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world, const Mat44<double>&,
                           const MeshBatch& batch)
{
    if (!device)
        return;
    if (!dynamic_cast<Selectable*>(&mesh)) {
        warnings.warn("The Slug shader must implement the Selectable interface.");
        return;
    }
    const auto* p = shaderParameters<TextParameters>(batch.material);
    if (!p || (reason == RenderReason::SHADOWPASS && !p->castsShadow))
        return;
    if (!(reason == RenderReason::SELECTION ? selectionProgram : program)) {
        warnings.warn("SlugShader: text is not drawn without its program");
        return;
    }
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, 80);
    device->setVertexDeclaration(declaration);
    if (IContext* context = IContext::current())
        context->getRenderer()->setDepthFuncAndWrite(p->depthTest ? CompareFunc::LessEqual : CompareFunc::Disabled,
                                                     p->depthWrite != 0);
    applyMaterialCullMode(batch.material);
    upload(device, reason, mesh, world, batch, *p);
    for (int unit = 0; unit < 3; ++unit)
        device->setTexture(unit, batch.layerTextures[unit]);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                        static_cast<int32_t>(batch.count));
}

// ------------------------------------------------------------ atlas text ---

std::shared_ptr<Tarv::IRender::IShader> TextAtlasShader::create()
{
    return std::make_shared<TextAtlasShader>();
}

std::vector<ProgramSource> TextAtlasShader::programSources()
{
    ProgramSource colour;
    colour.shader = "TextAtlasShader";
    colour.program = "colour";
    colour.vertex = kAtlasVertex;
    colour.fragment = std::string(kAtlasHead) + kAtlasColourMain;
    colour.logFormat = "(1)%s";
    ProgramSource selection = colour;
    selection.program = "selection";
    selection.fragment = std::string(kAtlasHead) + kAtlasSelectionMain;
    return {colour, selection};
}

TextAtlasShader::TextAtlasShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
}

TextAtlasShader::~TextAtlasShader()
{
    destroy(device);
}

bool TextAtlasShader::initialize()
{
    supportedReasons |= RenderReason::SELECTION;
    if (!device)
        return false;
    using T = VertexElementType;
    // Offsets in declaration order; 18 floats per vertex.
    const VertexElement e[7] = {
        {"position", T::Float, 0, 2, 0, 0},      {"texcoord1", T::Float, 0, 2, 8, 0},
        {"orgtexcoord1", T::Float, 0, 2, 16, 0}, {"atlasrect1", T::Float, 0, 4, 24, 0},
        {"texcoord2", T::Float, 0, 2, 40, 0},    {"orgtexcoord2", T::Float, 0, 2, 48, 0},
        {"atlasrect2", T::Float, 0, 4, 56, 0},
    };
    declaration = device->createVertexDeclaration(7, e);
    stride = 72;
    return compileBoth(device, programSources(), kAtlasSamplers, 2);
}

void TextAtlasShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    camera_ = camera;
}

bool TextAtlasShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::textAtlas;
}

void TextAtlasShader::pushState(const TintState& state, uint32_t reason)
{
    push(device, state, reason);
}

void TextAtlasShader::popState(uint32_t)
{
    if (IContext* context = IContext::current()) {
        context->getRenderer()->setBlendMode(BlendModes::AlphaBlend);
        context->getRenderer()->setState(RenderSwitch::Blend, false);
    }
}

void TextAtlasShader::setStyle(const TextStyle& s, uint32_t reason)
{
    // Shadow offsets count in atlas texels of the em.
    float k = 1.0f;
    if (IContext* context = IContext::current())
        if (context->textOptions.atlasSize > 0)
            k = static_cast<float>(context->textOptions.atlasPixelsPerEm) /
                static_cast<float>(context->textOptions.atlasSize);
    style(device, s, reason, k, true);
}

void TextAtlasShader::drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                                const Mat44<double>&, const MeshBatch& batch)
{
    if (!device || !dynamic_cast<Selectable*>(&mesh))
        return;
    const auto* p = shaderParameters<TextParameters>(batch.material);
    if (!p || (reason == RenderReason::SHADOWPASS && !p->castsShadow))
        return;
    if (!(reason == RenderReason::SELECTION ? selectionProgram : program)) {
        warnings.warn("TextAtlasShader: text is not drawn without its program");
        return;
    }
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    device->setVertexStream(0, batch.vertexBuffer(), 0, static_cast<uint32_t>(stride));
    device->setVertexDeclaration(declaration);
    applyMaterialCullMode(batch.material);
    upload(device, reason, mesh, world, batch, *p);
    device->setTexture(0, batch.layerTextures[0]);
    device->setTexture(1, batch.layerTextures[1]);
    device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                        static_cast<int32_t>(batch.count));
}

} // namespace OGL20

// --------------------------------------------------------------- records ---

TextRenderState::TextRenderState(const char* type, int32_t kind) : shaderType(type)
{
    renderableType = kind;
    stateFlags = kReady;
    renderReasonMask = 0xFFFFFFFFu;
}

ITextShader* TextRenderState::shader() const
{
    IContext* context = IContext::current();
    if (!context)
        return nullptr;
    ITextShader* found = nullptr;
    for (auto& s : context->shaderList())
        if (auto* t = dynamic_cast<ITextShader*>(s.get()))
            if (t->textShaderType() == shaderType)
                found = t;
    return found;
}

TextPushState::TextPushState(const char* type) : TextRenderState(type, RecordKind::PushState) {}

void TextPushState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    ITextShader* s = shader();
    if (!s)
        return;
    TintState tint;
    std::copy(selectColor, selectColor + 4, tint.selectColor);
    std::copy(highlightColor, highlightColor + 4, tint.highlightColor);
    tint.selectBlendFactor = selectBlendFactor;
    tint.highlightBlendFactor = highlightBlendFactor;
    s->pushState(tint, reason);
}

TextStyleState::TextStyleState(const char* type) : TextRenderState(type, RecordKind::Style) {}

void TextStyleState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    ITextShader* s = shader();
    if (!s)
        return;
    TextStyle style;
    style.depthTest = depthTest;
    style.depthWrite = depthWrite;
    std::copy(shadowColor, shadowColor + 4, style.shadowColor);
    std::copy(shadowOffset, shadowOffset + 2, style.shadowOffset);
    std::copy(shadowOversize, shadowOversize + 2, style.shadowOversize);
    std::copy(textBgColor, textBgColor + 4, style.backgroundColor);
    style.strikethroughSize = strikethroughSize;
    style.strikethroughPosition = strikethroughPosition;
    style.underlineSize = underlineSize;
    style.underlinePosition = underlinePosition;
    s->setStyle(style, reason);
}

TextPopState::TextPopState(const char* type) : TextRenderState(type, RecordKind::PopState) {}

void TextPopState::render(uint32_t reason, const Mat44<double>&, const Foundation::Camera&, uint32_t)
{
    if (ITextShader* s = shader())
        s->popState(reason);
}

} // namespace Render
