#include "Shaders/CfdShader.h"

#include <cmath>
#include <cstring>

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/MeshShader.h"
#include "context/IContext.h"

namespace Render {

RenderableCFD::RenderableCFD()
{
    renderableType = kKind;
    drawItems.reserve(32);
    // Every pass but those the CFD scene never takes part in.
    renderReasonMask = ~((1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 12) | (1u << 14) | (1u << 15));
}

namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kCfdVertex = R"(attribute vec3 a_position;
#ifdef USE_NORMAL
attribute vec3 a_normal;
#endif
#ifdef VERTEX_ANIMATION
attribute vec3 a_animationDiff;
#endif
#ifdef USE_COLOR
attribute vec4 a_color;
#endif
#ifdef USE_TEXTURE_COLOR
attribute vec2 a_textureCoord;
#endif
#ifdef INSTANCED
attribute vec4 instanceMatrix0;
attribute vec4 instanceMatrix1;
attribute vec4 instanceMatrix2;
attribute vec4 instanceMatrix3;
#endif
#ifdef INSTANCED_COLOR
attribute vec4 instanceColor;
#endif
uniform mat4 u_modelViewMatrix;
uniform mat4 u_projectionMatrix;
uniform vec4 u_uniformColor;
uniform vec2 u_textureTranslate;
uniform float u_vertexAnimationRate;
uniform float u_zoffSet;
uniform int u_pointSize;
varying vec4 v_color;
varying vec3 v_normal;
varying vec3 v_positionInView;
varying vec2 v_textureCoord;
void main() {
  vec3 p = a_position;
#ifdef VERTEX_ANIMATION
  p += a_animationDiff * u_vertexAnimationRate;
#endif
  vec4 q = vec4(p, 1.0);
#ifdef INSTANCED
  mat4 instance = mat4(instanceMatrix0, instanceMatrix1, instanceMatrix2, instanceMatrix3);
  q = instance * q;
#endif
  vec4 inView = u_modelViewMatrix * q;
  v_positionInView = inView.xyz;
  vec4 c = u_projectionMatrix * inView;
#ifdef USE_NORMAL
#ifdef INSTANCED
  v_normal = normalize(mat3(u_modelViewMatrix) * mat3(instance) * a_normal);
#else
  v_normal = normalize(mat3(u_modelViewMatrix) * a_normal);
#endif
#else
  v_normal = vec3(0.0, 0.0, 0.0);
#endif
#ifdef USE_TEXTURE_COLOR
  v_textureCoord = a_textureCoord + u_textureTranslate;
#else
  v_textureCoord = vec2(0.0);
#endif
#ifdef USE_OFFSET
  c.z += u_zoffSet;
#endif
#ifdef USE_COLOR
  v_color = a_color;
#else
  v_color = u_uniformColor;
#endif
#ifdef INSTANCED_COLOR
  v_color = instanceColor;
#endif
#ifdef SKY_SCREENSPACE
  gl_Position = vec4(c.x, c.y, c.w, c.w);
#else
  gl_Position = c;
#endif
  gl_PointSize = 10.0;
}
)";

// The fragment text of every family. Its first colour output is the
// normal-buffer one, so the normal-map builder turns it on by defining
// NORMALMAPRENDER; the shadow-map variant defines SHADOWMAPPING.
const char* kCfdFragmentHead = R"(varying vec4 v_color;
varying vec3 v_normal;
varying vec3 v_positionInView;
varying vec2 v_textureCoord;
uniform vec3 u_flipNormal;
#ifdef USE_TEXTURE_COLOR
uniform sampler2D u_texture;
#endif
#ifdef USE_CULL_LINES
uniform int u_linesCullMode;
#endif
#ifdef USE_LIGHTING
uniform int u_lightCount;
uniform vec3 u_lightPosition[8];
uniform vec4 u_lightAmbient[8];
uniform vec4 u_lightDiffuse[8];
uniform vec4 u_lightSpecular[8];
uniform vec3 u_spotDirection[8];
uniform vec4 u_spotParameters[8];
uniform vec4 u_materialAmbient;
uniform vec4 u_materialDiffuse;
uniform vec4 u_materialSpecular;
uniform float u_shininess;
vec4 lighting(vec4 m, vec3 n) {
  if (!gl_FrontFacing)
    n = -n;
  vec3 viewDir = normalize(-v_positionInView);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < 8; ++i) {
    if (i >= u_lightCount)
      break;
    vec3 L = normalize(u_lightPosition[i] - v_positionInView);
    float spot = 1.0;
    if (u_spotParameters[i].x > 0.5 && u_spotParameters[i].z < 180.0) {
      spot = dot(L, -normalize(u_spotDirection[i]));
      spot = spot >= cos(radians(u_spotParameters[i].z)) ? pow(max(spot, 0.0), u_spotParameters[i].y) : 0.0;
    }
    if (spot > 0.0) {
      float nl = max(0.0, dot(n, L));
      vec3 h = normalize(L + viewDir);
      vec4 s = nl > 0.0 ? pow(max(dot(n, h), 0.0), u_shininess) * u_lightSpecular[i] * u_materialSpecular
                        : vec4(0.0);
      sum += spot * (u_lightAmbient[i] * m + nl * u_lightDiffuse[i] * m + s);
    }
  }
  return sum;
}
#endif
)";

const char* kCfdFragmentMain = R"(
void main() {
  vec4 frontColor = v_color;
#ifdef USE_CULL_LINES
  if (dot(normalize(v_positionInView), float(u_linesCullMode) * v_normal) < 0.0)
    discard;
#endif
#ifdef USE_VERTEX_COLOR
  vec3 s = normalize(v_normal);
  vec3 viewDir = normalize(-v_positionInView);
  if (dot(s, viewDir) < 0.0)
    s = -s;
#endif
#ifdef USE_LIGHTING
  vec4 m = v_color;
  frontColor = m * vec4(0.2, 0.2, 0.2, 1.0) + lighting(m, normalize(v_normal));
  frontColor.a = m.a;
#endif
#ifdef USE_TEXTURE_COLOR
  vec4 t = texture2D(u_texture, v_textureCoord);
  frontColor = vec4(t.rgb * frontColor.rgb, t.a);
#endif
#ifdef USE_VERTEX_COLOR
  float d = dot(s, viewDir);
  frontColor = vec4(pow(1.0 - d * d, 4.0) * v_color.rgb, v_color.a);
#endif
  float alpha = frontColor.a;
  if (alpha == 0.0)
    discard;
#ifdef NORMALMAPRENDER
#ifdef USE_LIGHTING
  vec3 specularColor = u_materialSpecular.rgb;
  float specularExponent = u_shininess;
#else
  vec3 specularColor = vec3(1.0);
  float specularExponent = 20.0;
#endif
#ifdef USE_VERTEX_COLOR
  vec3 nrm = s;
#else
  vec3 nrm = normalize(v_normal);
#endif
  if (dot(normalize(nrm * u_flipNormal), normalize(normalize(-v_positionInView) * u_flipNormal)) < 0.0)
    nrm = -nrm;
  gl_FragColor = normalmap_encode(normalize(nrm), specularExponent / 64.0, specularColor, alpha, true, false, false);
#elif defined(SHADOWMAPPING)
  if (alpha < 1.0) {
    vec2 cell = floor(fract(gl_FragCoord.xy / 2.0) * 2.0);
    float k = cell.x + 2.0 * cell.y;
    if (alpha < 0.3) {
      if (k != 0.0)
        discard;
    } else if (alpha < 0.6) {
      if (k == 1.0 || k == 2.0)
        discard;
    } else if (alpha < 0.9) {
      if (k == 1.0)
        discard;
    }
  }
  gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
#else
  gl_FragColor = frontColor;
#endif
}
)";

// The box of a volume drawn as normalised box coordinates: the colour of a
// pixel is where its ray enters (near faces) or leaves (far faces) the box.
const char* kCfdBoundsVertex = R"(uniform mat4 u_modelViewMatrix;
uniform mat4 u_projectionMatrix;
uniform float bounds[6];
attribute vec3 a_position;
varying vec3 Color;
void main() {
  gl_Position = u_projectionMatrix * u_modelViewMatrix * vec4(a_position, 1.0);
  Color = vec3((a_position.x - bounds[0]) / (bounds[1] - bounds[0]),
               (a_position.y - bounds[2]) / (bounds[3] - bounds[2]),
               (a_position.z - bounds[4]) / (bounds[5] - bounds[4]));
}
)";

const char* kCfdBoundsFragment = R"(varying vec3 Color;
void main() { gl_FragColor = vec4(Color, 1.0); }
)";

const char* kCfdRayVertex = R"(#version 400
in vec3 a_position;
uniform mat4 u_modelViewMatrix;
uniform mat4 u_projectionMatrix;
void main() { gl_Position = u_projectionMatrix * u_modelViewMatrix * vec4(a_position, 1.0); }
)";

// Marches 100 samples from the entry to the exit point through the volume,
// maps each valid sample through the colour bar to colour and opacity,
// composites front to back over the scene colour and stops at full opacity
// or behind the scene's depth. Sample positions are box coordinates (the 3D
// texture coordinates); their depth is taken at the model position.
const char* kCfdRayFragment = R"(#version 400
uniform float bounds[6];
uniform sampler2D front_points;
uniform sampler2D back_points;
uniform sampler2D color_texture;
uniform sampler2D depth_texture;
uniform sampler3D volume_texture;
uniform sampler3D volume_mask_texture;
uniform sampler2D transfer_function_texture;
uniform vec3 volume_texture_size;
uniform mat4 u_modelViewMatrix;
uniform mat4 u_projectionMatrix;
uniform mat4 u_iprojViewMatrix;
uniform float step;
uniform float colorbar_range_min;
uniform float colorbar_range_max;
uniform float value_range_min;
uniform float value_range_max;
uniform int ov_mode;
uniform int view_width;
uniform int view_height;
out vec4 FragColor;
float sampleDepth(vec3 p) {
  vec3 lo = vec3(bounds[0], bounds[2], bounds[4]);
  vec3 hi = vec3(bounds[1], bounds[3], bounds[5]);
  vec4 c = u_projectionMatrix * u_modelViewMatrix * vec4(lo + p * (hi - lo), 1.0);
  return (c.z / c.w + 1.0) * 0.5;
}
void main() {
  vec2 uv = vec2(gl_FragCoord.x / float(view_width), gl_FragCoord.y / float(view_height));
  float depth0 = texture(depth_texture, uv).x;
  vec3 color0 = texture(color_texture, uv).rgb;
  vec3 start = texture(front_points, uv).xyz;
  vec3 end = texture(back_points, uv).xyz;
  if (start == end) {
    FragColor = vec4(color0, 1.0);
    gl_FragDepth = depth0;
    return;
  }
  float len = length(end - start);
  vec3 dir = normalize(end - start);
  float dT = len / 100.0;
  float valueRange = value_range_max - value_range_min;
  float cbRange = colorbar_range_max - colorbar_range_min;
  float cbScale = cbRange != 0.0 ? 1.0 / cbRange : 0.0;
  vec4 acc = vec4(0.0);
  float depth = sampleDepth(start);
  for (int i = 0; i < 100; ++i) {
    vec3 p = start + dir * (float(i) * dT);
    if (texture(volume_mask_texture, p).x > 0.0) {
      float scalar = texture(volume_texture, p).x * valueRange + value_range_min;
      float c = (scalar - colorbar_range_min) * cbScale;
      bool outside = c < 0.0 || c > 1.0;
      vec4 tf = texture(transfer_function_texture, vec2(c, 0.0));
      float opacity = (ov_mode == 2 && outside) ? 0.0 : tf.a;
      opacity = opacity * step;
      if (opacity > 0.0) {
        vec3 colour = (ov_mode == 0 && outside) ? vec3(0.7647058) : tf.rgb;
        float a = (1.0 - acc.a) * opacity;
        acc.rgb += a * colour;
        acc.a += a;
        if (acc.a > 0.99)
          break;
      }
    }
    depth = sampleDepth(p);
    if (depth > depth0)
      break;
  }
  acc.rgb += (1.0 - acc.a) * color0;
  acc.a = 1.0;
  FragColor = acc;
  gl_FragDepth = depth;
}
)";

using BMS = BramletMeshShader;

constexpr uint32_t kCfdViewPos = BMS::ViewPositionUniform;
constexpr uint32_t kCfdLights = BMS::LightUniforms;
constexpr uint32_t kCfdZoff = BMS::ZOffsetUniform;
constexpr uint32_t kCfdColour = BMS::UniformColorUniform;
constexpr uint32_t kCfdTexture = BMS::TextureTranslateUniform;
constexpr uint32_t kCfdAnimation = BMS::AnimationRateUniform;
constexpr uint32_t kCfdCull = BMS::LinesCullModeUniform;

const BMS::FamilyRow kCfdFamilies[BMS::FamilyCount] = {
    {0, "sky_", "USE_COLOR SKY_SCREENSPACE", "", true, BMS::ColouredPositionLayout, 0},
    {1, "POLY", "USE_COLOR USE_NORMAL USE_OFFSET", "USE_LIGHTING USE_LIGHTING_TWOSIDE", false, BMS::SurfaceLayout,
     kCfdViewPos | kCfdLights | kCfdZoff},
    {2, "POLY_TEXTURED", "USE_COLOR USE_TEXTURE_COLOR USE_NORMAL USE_OFFSET",
     "USE_LIGHTING USE_LIGHTING_TWOSIDE USE_TEXTURE_COLOR", false, BMS::TexturedSurfaceLayout,
     kCfdTexture | kCfdViewPos | kCfdLights | kCfdZoff},
    {3, "POLY_OUTLINE", "USE_NORMAL", "USE_CULL_LINES", false, BMS::PositionNormalLayout,
     kCfdViewPos | kCfdColour | kCfdCull},
    {4, "POLY_WATER", "USE_NORMAL", "USE_VERTEX_COLOR", false, BMS::PositionNormalLayout, kCfdViewPos | kCfdColour},
    {5, "POLY_SCREENSPACE", "USE_COLOR USE_NORMAL USE_OFFSET", "", false, BMS::SurfaceLayout, kCfdViewPos | kCfdZoff},
    {6, "POLY_SCREENSPACE_TEXTURED", "USE_COLOR USE_NORMAL USE_TEXTURE_COLOR USE_OFFSET", "USE_TEXTURE_COLOR", false,
     BMS::TexturedSurfaceLayout, kCfdTexture | kCfdViewPos | kCfdZoff},
    {7, "POLY", "VERTEX_ANIMATION USE_COLOR USE_NORMAL USE_OFFSET", "USE_LIGHTING USE_LIGHTING_TWOSIDE", false,
     BMS::AnimatedSurfaceLayout, kCfdViewPos | kCfdLights | kCfdZoff | kCfdAnimation},
    {8, "POLY_TEXTURED", "VERTEX_ANIMATION USE_COLOR USE_TEXTURE_COLOR USE_NORMAL USE_OFFSET",
     "USE_LIGHTING USE_LIGHTING_TWOSIDE USE_TEXTURE_COLOR", false, BMS::AnimatedTexturedSurfaceLayout,
     kCfdTexture | kCfdViewPos | kCfdLights | kCfdZoff | kCfdAnimation},
    {9, "POL2_OUTLINE", "VERTEX_ANIMATION USE_NORMAL", "USE_CULL_LINES", false, BMS::AnimatedOutlineLayout,
     kCfdViewPos | kCfdColour | kCfdCull | kCfdAnimation},
    {10, "POLY_WATER", "VERTEX_ANIMATION USE_COLOR USE_NORMAL", "USE_VERTEX_COLOR", false, BMS::AnimatedSurfaceLayout,
     kCfdViewPos | kCfdAnimation},
    {11, "LINES", "", "", false, BMS::PositionLayout, kCfdColour},
    {12, "LINES_3", "USE_NORMAL INSTANCED", "USE_LIGHTING LIGHTINGMODE_TWOSIDE", false, BMS::InstancedLayout,
     kCfdViewPos | kCfdColour | kCfdLights},
    {13, "LINES_4", "USE_COLOR", "", true, BMS::ColouredPositionLayout, 0},
    {14, nullptr, nullptr, nullptr, false, BMS::SurfaceLayout, 0},
    {15, "PTC3_INSTANCED", "INSTANCED USE_NORMAL INSTANCED_COLOR USE_OFFSET", "USE_LIGHTING", false,
     BMS::InstancedColouredLayout, kCfdViewPos | kCfdLights | kCfdZoff},
    {16, "PTC3_INSTANCED_UNLIT", "INSTANCED USE_NORMAL INSTANCED_COLOR USE_OFFSET", "", false,
     BMS::InstancedColouredLayout, kCfdViewPos | kCfdZoff},
    {17, "PTC3_OUTLINE_INSTANCED", "INSTANCED USE_NORMAL", "", false, BMS::InstancedLayout,
     kCfdViewPos | kCfdColour | kCfdLights},
    {18, "PTC3_FLOWTYPE_DOT_INSTANCED", "INSTANCED INSTANCED_COLOR", "", false, BMS::DotInstancedLayout, 0},
    {19, "PNT_XMARK", "USE_COLOR", "", true, BMS::ColouredPositionLayout, 0},
};

// The order the families are set up in.
const int kCfdFamilyOrder[19] = {1, 2, 6, 5, 3, 4, 7, 9, 8, 10, 11, 12, 13, 19, 0, 15, 16, 17, 18};

constexpr uint32_t kCfdShadow = RenderReason::SHADOWPASS;
constexpr uint32_t kCfdDepth = RenderReason::DEPTHPASS;
constexpr uint32_t kCfdDepthNormal = RenderReason::DEPTHNORMALPASS;
using Prim = PrimitiveType;

// Per draw type: family, the family whose vertex layout it binds, primitive,
// the passes it stays out of and whether it keeps the camera's projection in
// the screen-space pass. Particles, points, markers and cubes cast no shadow;
// neither do the background and the sky, which also stay out of the depth pass.
const BMS::TypeRule kCfdTypeRules[] = {
    {1, 13, 13, Prim::Triangles, kCfdShadow | kCfdDepth, false},
    {2, 0, 0, Prim::Triangles, kCfdShadow | kCfdDepth, false},
    {4, 1, 1, Prim::Triangles, 0, false},
    {5, 2, 2, Prim::Triangles, 0, false},
    {6, 15, 15, Prim::Triangles, kCfdShadow, true},
    {7, 15, 15, Prim::Triangles, kCfdShadow, true},
    {8, 17, 17, Prim::LineLoop, kCfdShadow, true},
    {9, 15, 15, Prim::Triangles, kCfdShadow, true},
    {10, 16, 15, Prim::Triangles, kCfdShadow, true},
    {11, 18, 18, Prim::PointSprites, kCfdShadow, true},
    {12, 15, 15, Prim::Triangles, kCfdShadow, true},
    {13, 7, 7, Prim::Triangles, 0, false},
    {14, 8, 8, Prim::Triangles, 0, false},
    {15, 1, 1, Prim::Triangles, 0, false},
    {16, 5, 1, Prim::Triangles, 0, false},
    {17, 6, 2, Prim::Triangles, 0, false},
    {19, 13, 13, Prim::Lines, 0, false},
    {20, 11, 11, Prim::Lines, kCfdShadow, false},
    {22, 11, 11, Prim::Lines, kCfdShadow, false},
    {24, 11, 11, Prim::Lines, kCfdShadow, false},
    {25, 12, 12, Prim::Triangles, kCfdShadow, false},
    {27, 13, 13, Prim::Lines, 0, false},
    {28, 11, 11, Prim::Lines, kCfdShadow, false},
    {30, 11, 11, Prim::Lines, kCfdShadow, false},
    {32, 11, 11, Prim::Lines, kCfdShadow, false},
    {33, 12, 12, Prim::Triangles, kCfdShadow, false},
    {34, 13, 13, Prim::PointSprites, kCfdShadow, true},
    {35, 3, 3, Prim::Lines, kCfdShadow, false},
    {36, 9, 7, Prim::Lines, kCfdShadow, false},
    {37, 10, 10, Prim::Triangles, 0, false},
    {38, 4, 4, Prim::Triangles, 0, false},
    {39, 19, 19, Prim::Lines, kCfdShadow, true},
    {40, 11, 11, Prim::Triangles, kCfdShadow, true},
    {41, 11, 11, Prim::Lines, kCfdShadow, true},
    {42, -1, -1, Prim::Triangles, kCfdShadow | kCfdDepth | kCfdDepthNormal, false},
};

bool cfdDepthType(uint32_t reason)
{
    return reason == RenderReason::DEPTHPASS || reason == RenderReason::SHADOWPASS ||
           reason == RenderReason::DEPTHNORMALPASS;
}

// One "#define NAME 1" line per word; LIGHTINGMODE_TWOSIDE goes without a
// value.
std::string cfdDefineLines(const char* defines)
{
    std::string out, word;
    for (const char* c = defines;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty())
                out += "#define " + word + (word == "LIGHTINGMODE_TWOSIDE" ? "\n" : " 1\n");
            word.clear();
            if (*c == '\0')
                break;
        } else {
            word += *c;
        }
    }
    return out;
}

// The vertex elements of a layout: (name, components, stream, offset,
// divisor).
std::vector<VertexElement> cfdElements(BMS::Declaration layout)
{
    using T = VertexElementType;
    auto e = [](const char* name, int count, int stream, int offset, int divisor) {
        return VertexElement{name, T::Float, stream, count, offset, divisor};
    };
    auto instanced = [&](std::vector<VertexElement> v, bool colour) {
        for (int k = 0; k < 4; ++k)
            v.push_back(e(("instanceMatrix" + std::to_string(k)).c_str(), 4, 1, 16 * k, 1));
        if (colour)
            v.push_back(e("instanceColor", 4, 2, 0, 1));
        return v;
    };
    switch (layout) {
    case BMS::SurfaceLayout:
        return {e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0), e("a_color", 4, 0, 24, 0)};
    case BMS::TexturedSurfaceLayout:
        return {e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0), e("a_color", 4, 0, 24, 0),
                e("a_textureCoord", 2, 0, 40, 0)};
    case BMS::PositionNormalLayout: return {e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0)};
    case BMS::AnimatedSurfaceLayout:
        return {e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0), e("a_animationDiff", 3, 0, 24, 0),
                e("a_color", 4, 0, 36, 0)};
    case BMS::AnimatedTexturedSurfaceLayout:
        return {e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0), e("a_animationDiff", 3, 0, 24, 0),
                e("a_color", 4, 0, 36, 0), e("a_textureCoord", 2, 0, 52, 0)};
    case BMS::AnimatedOutlineLayout:
        return {e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0), e("a_animationDiff", 3, 0, 24, 0)};
    case BMS::PositionLayout: return {e("a_position", 3, 0, 0, 0)};
    case BMS::ColouredPositionLayout: return {e("a_position", 3, 0, 0, 0), e("a_color", 4, 0, 12, 0)};
    case BMS::InstancedLayout: return instanced({e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0)}, false);
    case BMS::InstancedColouredLayout:
        return instanced({e("a_position", 3, 0, 0, 0), e("a_normal", 3, 0, 12, 0)}, true);
    case BMS::DotInstancedLayout: return instanced({e("a_position", 3, 0, 0, 0)}, true);
    }
    return {};
}

// Uniform setters of the ray program that skip absent uniforms.
struct RayUniformSetter {
    IDevice* device;
    void real(int32_t location, float value) const
    {
        if (location >= 0)
            device->setUniform(location, UniformType::Float, &value, 1);
    }
    void integer(int32_t location, int32_t value) const
    {
        if (location >= 0)
            device->setUniform(location, UniformType::Int, &value, 1);
    }
    void mat4(int32_t location, const float* value) const
    {
        if (location >= 0)
            device->setUniform(location, UniformType::Mat4, value, 1);
    }
};

Mat44<double> cfdFromArray(const double m[16])
{
    Mat44<double> out;
    std::memcpy(out.m, m, sizeof out.m);
    return out;
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> BramletMeshShader::create()
{
    return std::make_shared<BramletMeshShader>();
}

const BramletMeshShader::FamilyRow* BramletMeshShader::familyTable()
{
    return kCfdFamilies;
}

const BramletMeshShader::TypeRule* BramletMeshShader::typeRule(int type)
{
    for (const TypeRule& rule : kCfdTypeRules)
        if (rule.type == type)
            return &rule;
    return nullptr;
}

bool BramletMeshShader::drawsIn(int type, uint32_t reason)
{
    const TypeRule* rule = typeRule(type);
    return rule && (rule->skippedReasons & reason) == 0;
}

BramletMeshShader::DepthState BramletMeshShader::backgroundDepth(uint32_t reason)
{
    return {CompareFunc::LessEqual, reason == RenderReason::DEPTHNORMALPASS};
}

int BramletMeshShader::familyOf(int type, bool lit)
{
    const TypeRule* rule = typeRule(type);
    if (!rule)
        return -1;
    if (type == 7 && !lit)
        return Ptc3InstancedUnlit;
    return rule->family;
}

int32_t BramletMeshShader::linesCullMode(uint32_t reason, uint32_t cullMode)
{
    if (cfdDepthType(reason))
        return 0;
    switch (cullMode) {
    case 1: return -1;
    case 2: return 0;
    default: return 1;
    }
}

std::vector<ProgramSource> BramletMeshShader::programSources()
{
    std::vector<ProgramSource> sources;
    for (const FamilyRow& row : kCfdFamilies) {
        if (!row.logName)
            continue;
        ProgramSource s;
        s.shader = "BramletMeshShader";
        s.program = row.logName;
        s.vertex = cfdDefineLines(row.vertexDefines) + kCfdVertex;
        std::string fragment = cfdDefineLines(row.fragmentDefines) + kCfdFragmentHead;
        fragment += "#ifdef NORMALMAPRENDER\n";
        fragment += kNormalMapEncode;
        fragment += "#endif\n";
        fragment += kCfdFragmentMain;
        s.fragment = fragment;
        // Unlit families mark their pixels in the normal buffer as not lit.
        s.variants = row.unlitNormalMap ? VariantRule::Explicit : VariantRule::DepthAndNormal;
        s.logFormat = std::string("Bramlet ") + row.logName + " Shader %s";
        ProgramSource shadow = s;
        shadow.program = std::string(row.logName) + " (shadow map)";
        shadow.fragment = "#define SHADOWMAPPING 1\n" + fragment;
        shadow.variants = VariantRule::DepthAndNormal;
        shadow.logFormat.clear();
        sources.push_back(std::move(s));
        sources.push_back(std::move(shadow));
    }
    return sources;
}

std::vector<ProgramSource> BramletMeshShader::volumeProgramSources()
{
    ProgramSource bounds;
    bounds.shader = "BramletMeshShader";
    bounds.program = "VOLR_BOUNDS";
    bounds.vertex = kCfdBoundsVertex;
    bounds.fragment = kCfdBoundsFragment;
    bounds.logFormat = "Bramlet VOLR_RAY Shader %s";
    ProgramSource ray = bounds;
    ray.program = "VOLR_RAY";
    ray.vertex = kCfdRayVertex;
    ray.fragment = kCfdRayFragment;
    ray.kind = static_cast<int>(ShaderSourceKind::GLSL_VERBATIM);
    return {bounds, ray};
}

BramletMeshShader::BramletMeshShader()
{
    supportedReasons &= ~(RenderReason::HDRPASS | RenderReason::SELECTION | RenderReason::SELECTIONPASS2 |
                          RenderReason::POINTCLOUDFILTER);
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

BramletMeshShader::~BramletMeshShader()
{
    if (!device_)
        return;
    for (auto& family : programs)
        for (ProgramRecord& p : family)
            if (p.id)
                device_->destroyShader(p.id);
    for (VolumeProgram* p : {&boundsProgram, &rayProgram})
        if (p->id)
            device_->destroyShader(p->id);
    releaseVolumeTargets();
}

void BramletMeshShader::releaseVolumeTargets()
{
    for (uint32_t* target : {&frontTarget_, &backTarget_, &copyTarget_})
        if (*target) {
            device_->destroyFrameBuffer(*target);
            *target = 0;
        }
    for (uint32_t* texture : {&frontColor_, &frontDepth_, &backColor_, &backDepth_, &copyColor_, &copyDepth_})
        if (*texture) {
            device_->destroyTexture(*texture);
            *texture = 0;
        }
}

bool BramletMeshShader::ensureVolumePrograms()
{
    if (!device_)
        return false;
    if (boundsProgram.id && rayProgram.id)
        return true;
    const std::vector<ProgramSource> sources = volumeProgramSources();
    const std::vector<VertexElement> elements = cfdElements(PositionLayout);
    VolumeProgram* records[2] = {&boundsProgram, &rayProgram};
    for (int k = 0; k < 2; ++k) {
        VolumeProgram& p = *records[k];
        if (p.id)
            continue;
        const ProgramSource& source = sources[static_cast<size_t>(k)];
        if (k == 0) {
            p.id = compileProgram(source);
        } else {
            // The ray caster is complete GLSL 4.00 on its own: a plain
            // program, without the legacy pass variants of a group.
            p.id = device_->createShaderProgram(source.vertex.c_str(), 0, ShaderSourceKind::GLSL_VERBATIM,
                                                source.fragment.c_str(), 0, ShaderSourceKind::GLSL_VERBATIM, nullptr);
            if (!p.id)
                logWarning("Bramlet VOLR_RAY Shader %s", device_->getLastError().c_str());
        }
        if (!p.id)
            continue;
        p.declaration = device_->createVertexDeclaration(static_cast<int32_t>(elements.size()), elements.data());
        device_->useShader(p.id, 255);
        auto at = [&](const char* name) { return device_->getUniformLocation(p.id, name); };
        p.modelView = at("u_modelViewMatrix");
        p.projection = at("u_projectionMatrix");
        for (int i = 0; i < 6; ++i)
            p.bounds[i] = at(("bounds[" + std::to_string(i) + "]").c_str());
        if (k == 0)
            continue;
        p.inverseProjView = at("u_iprojViewMatrix");
        p.textureSize = at("volume_texture_size");
        p.step = at("step");
        p.rangeMin = at("colorbar_range_min");
        p.rangeMax = at("colorbar_range_max");
        p.valueMin = at("value_range_min");
        p.valueMax = at("value_range_max");
        p.overlayMode = at("ov_mode");
        p.viewWidth = at("view_width");
        p.viewHeight = at("view_height");
        const char* samplers[7] = {"volume_texture", "volume_mask_texture", "transfer_function_texture",
                                   "color_texture", "depth_texture", "front_points", "back_points"};
        for (int32_t unit = 0; unit < 7; ++unit) {
            const int32_t location = at(samplers[unit]);
            if (location >= 0)
                device_->setUniform(location, UniformType::Sampler, &unit, 1);
        }
    }
    return boundsProgram.id && rayProgram.id;
}

bool BramletMeshShader::initialize()
{
    IContext* context = IContext::current();
    if (!device_ || !context)
        return true;
    const std::vector<ProgramSource> sources = programSources();
    // Sources come in family order, two per family with programs.
    auto sourceOf = [&](int family, int variant) -> const ProgramSource& {
        int index = 0;
        for (int f = 0; f < family; ++f)
            if (kCfdFamilies[f].logName)
                index += 2;
        return sources[static_cast<size_t>(index + variant)];
    };
    bool all = true;
    for (int family : kCfdFamilyOrder) {
        const FamilyRow& row = kCfdFamilies[family];
        const std::vector<VertexElement> elements = cfdElements(row.declaration);
        for (int variant = 0; variant < VariantCount; ++variant) {
            ProgramRecord& p = programs[family][variant];
            p.declaration = device_->createVertexDeclaration(static_cast<int32_t>(elements.size()), elements.data());
            ProgramSource source = sourceOf(family, variant);
            if (source.variants == VariantRule::Explicit) {
                // The unlit normal-buffer variant: every colour output white.
                context->buildDepthPackVariant(source.fragment.c_str(), source.kind);
                context->buildUnlitNormalMapVariant(source.fragment.c_str(), source.kind);
            }
            p.id = compileProgram(source);
            if (!p.id) {
                all = false;
                continue;
            }
            device_->useShader(p.id, 255);
            auto at = [&](const char* name) { return device_->getUniformLocation(p.id, name); };
            p.modelView = at("u_modelViewMatrix");
            p.projection = at("u_projectionMatrix");
            p.flipNormal = at("u_flipNormal");
            if (row.uniforms & TextureTranslateUniform)
                p.textureTranslate = at("u_textureTranslate");
            if (row.uniforms & AnimationRateUniform)
                p.animationRate = at("u_vertexAnimationRate");
            if (row.uniforms & UniformColorUniform)
                p.uniformColor = at("u_uniformColor");
            if (row.uniforms & ViewPositionUniform)
                p.viewPosition = at("u_viewPosition");
            if (row.uniforms & LinesCullModeUniform)
                p.linesCullMode = at("u_linesCullMode");
            if (row.uniforms & ZOffsetUniform)
                p.zOffset = at("u_zoffSet");
            if (row.uniforms & LightUniforms) {
                p.lightCount = at("u_lightCount");
                p.lightPosition = at("u_lightPosition");
                p.lightAmbient = at("u_lightAmbient");
                p.lightDiffuse = at("u_lightDiffuse");
                p.lightSpecular = at("u_lightSpecular");
                p.spotDirection = at("u_spotDirection");
                p.spotParameters = at("u_spotParameters");
                p.materialAmbient = at("u_materialAmbient");
                p.materialDiffuse = at("u_materialDiffuse");
                p.materialSpecular = at("u_materialSpecular");
                p.shininess = at("u_shininess");
            }
            p.texture = at("u_texture");
            if (p.texture >= 0) {
                const int32_t unit = 0;
                device_->setUniform(p.texture, UniformType::Sampler, &unit, 1);
            }
        }
    }
    return all;
}

void BramletMeshShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions&)
{
    view_ = cfdFromArray(camera.view.m);
    projection_ = cfdFromArray(camera.projection.m);
    viewportWidth_ = std::max(1, static_cast<int32_t>(camera.viewportWidth));
    viewportHeight_ = std::max(1, static_cast<int32_t>(camera.viewportHeight));
    perspective_ = !camera.isOrthographic();
}

bool BramletMeshShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    return renderable.renderableType == RenderableCFD::kKind;
}

Mat44<double> BramletMeshShader::screenProjection(const CFDLightSet& set) const
{
    const double w = viewportWidth_, h = viewportHeight_;
    const double x = set.perspective ? set.viewScale : set.viewScale * 5;
    double hx = x, hy = x * h / w;
    if (set.fitMode == 1 || (set.fitMode == 2 && w >= h)) {
        hx = x * w / h;
        hy = x;
    }
    Mat44<double> p;
    p.setZero();
    const double n = 1, f = 100;
    if (set.perspective) {
        p.m[0] = n / hx;
        p.m[5] = n / hy;
        p.m[10] = -(f + n) / (f - n);
        p.m[11] = -1;
        p.m[14] = -2 * f * n / (f - n);
    } else {
        p.m[0] = 1 / hx;
        p.m[5] = 1 / hy;
        p.m[10] = -2 / (f - n);
        p.m[14] = -(f + n) / (f - n);
        p.m[15] = 1;
    }
    return p;
}

void BramletMeshShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                             const Mat44<double>&)
{
    auto* cfd = dynamic_cast<RenderableCFD*>(&renderable);
    IContext* context = IContext::current();
    if (!cfd || !device_ || !context)
        return;
    IRenderer* r = context->getRenderer();
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setCullMode(CullMode::None);
    for (const CFDDrawItem& item : cfd->drawItems) {
        if (!cfd->shows(item) || !drawsIn(item.type, reason))
            continue;
        if (item.type == 42)
            drawVolume(reason, item, world);
        else
            drawItem(reason, *cfd, item, world);
    }
    r->setCullMode(CullMode::None);
    r->setState(RenderSwitch::Blend, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

namespace {

void cfdSetBlend(IRenderer* r, uint32_t mode)
{
    if (mode == 0) {
        r->setState(RenderSwitch::Blend, false);
        return;
    }
    r->setState(RenderSwitch::Blend, true);
    r->setBlendMode(mode >= 6 ? BlendModes::AlphaBlend : static_cast<BlendModes>(mode));
}

CullMode cfdCull(uint32_t mode)
{
    return static_cast<CullMode>(mode <= 2 ? mode : 2);
}

} // namespace

// The render state of an item by its type and the pass. Depth-type passes
// draw without culling or blending and with depth writes; the other passes
// take the item's own state where its type has one. A type that leaves a
// state alone inherits it from the item before.
void BramletMeshShader::applyPassState(uint32_t reason, const CFDDrawItem& item)
{
    IRenderer* r = IContext::current()->getRenderer();
    const bool depthType = cfdDepthType(reason);
    auto depthDefault = [&] {
        r->setCullMode(CullMode::None);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        cfdSetBlend(r, 0);
    };
    switch (item.type) {
    case 1: {
        // The background lies in normalised device coordinates.
        const DepthState depth = backgroundDepth(reason);
        r->setCullMode(CullMode::None);
        r->setDepthFuncAndWrite(depth.func, depth.write);
        cfdSetBlend(r, 0);
        return;
    }
    case 2:
        if (reason == RenderReason::DEPTHNORMALPASS) {
            depthDefault();
        } else {
            r->setCullMode(CullMode::Back);
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
            cfdSetBlend(r, 0);
        }
        return;
    case 16:
        if (depthType)
            depthDefault();
        else
            cfdSetBlend(r, 0);
        return;
    case 11:
    case 34:
        if (depthType) {
            depthDefault();
        } else {
            r->setCullMode(cfdCull(item.cullMode));
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
            cfdSetBlend(r, 0);
        }
        return;
    case 19:
    case 27:
    case 20:
    case 22:
    case 24:
        if (depthType) {
            depthDefault();
        } else {
            r->setCullMode(CullMode::None);
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
            cfdSetBlend(r, item.type == 19 || item.type == 27 ? 3 : 0);
        }
        return;
    case 25:
    case 28:
    case 30:
    case 32:
    case 33: depthDefault(); return;
    case 35:
    case 36:
        if (depthType) {
            depthDefault();
        } else {
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
            cfdSetBlend(r, item.blendMode);
        }
        return;
    case 37:
    case 38:
        if (depthType) {
            depthDefault();
        } else {
            r->setCullMode(CullMode::None);
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
            cfdSetBlend(r, 2);
        }
        return;
    case 39:
        cfdSetBlend(r, 0);
        r->setCullMode(CullMode::None);
        r->setDepthFuncAndWrite(CompareFunc::Disabled, false);
        return;
    case 40:
    case 41:
        cfdSetBlend(r, item.blendMode);
        r->setCullMode(CullMode::None);
        r->setDepthFuncAndWrite(CompareFunc::Disabled, item.depthWrite != 0);
        return;
    default:
        // Surfaces and particles.
        if (depthType) {
            depthDefault();
        } else {
            r->setCullMode(cfdCull(item.cullMode));
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
            cfdSetBlend(r, item.blendMode);
        }
        return;
    }
}

void BramletMeshShader::uploadLights(const ProgramRecord& p, const CFDLightSet& set, const CFDDrawItem& item)
{
    if (p.lightCount < 0)
        return;
    const int32_t count = static_cast<int32_t>(std::min<size_t>(set.lights.size(), CFDLightSet::kMaxLights));
    device_->setUniform(p.lightCount, UniformType::Int, &count, 1);
    float pos[8][3] = {}, amb[8][4] = {}, dif[8][4] = {}, spec[8][4] = {}, dir[8][3] = {}, spot[8][4] = {};
    for (int32_t i = 0; i < count; ++i) {
        const CFD::CFDLight& l = set.lights[static_cast<size_t>(i)];
        std::memcpy(pos[i], l.position, 12);
        std::memcpy(amb[i], l.ambient, 16);
        std::memcpy(dif[i], l.diffuse, 16);
        std::memcpy(spec[i], l.specular, 16);
        std::memcpy(dir[i], l.spotDirection, 12);
        spot[i][0] = l.spotEnabled ? 1.0f : 0.0f;
        spot[i][1] = l.spotExponent;
        spot[i][2] = l.spotCutoff;
    }
    if (count > 0) {
        device_->setUniform(p.lightPosition, UniformType::Vec3, pos, count);
        device_->setUniform(p.lightAmbient, UniformType::Vec4, amb, count);
        device_->setUniform(p.lightDiffuse, UniformType::Vec4, dif, count);
        device_->setUniform(p.lightSpecular, UniformType::Vec4, spec, count);
        device_->setUniform(p.spotDirection, UniformType::Vec3, dir, count);
        device_->setUniform(p.spotParameters, UniformType::Vec4, spot, count);
    }
    device_->setUniform(p.materialAmbient, UniformType::Vec4, set.materialAmbient, 1);
    device_->setUniform(p.materialDiffuse, UniformType::Vec4, set.materialDiffuse, 1);
    device_->setUniform(p.materialSpecular, UniformType::Vec4, item.specularColor, 1);
    device_->setUniform(p.shininess, UniformType::Float, &set.shininess, 1);
}

void BramletMeshShader::drawItem(uint32_t reason, const RenderableCFD& renderable, const CFDDrawItem& item,
                                 const Mat44<double>& world)
{
    const TypeRule* rule = typeRule(item.type);
    if (!rule || rule->family < 0 || item.vertexBuffer == 0 || item.stride <= 0)
        return;
    const int family = familyOf(item.type, item.lit != 0);
    const int variant = reason == RenderReason::SHADOWPASS ? ShadowVariant : NormalVariant;
    const ProgramRecord& p = programs[family][variant];
    if (!p.id)
        return;
    IRenderer* r = IContext::current()->getRenderer();
    const int32_t vertexCount = item.vertexFloatCount / item.stride;
    const bool instanced = item.instanceCount > 0 && item.instanceMatrixBuffer != 0;
    const bool needsInstances = family == Lines3 || family >= Ptc3Instanced;
    if (vertexCount <= 0 || (needsInstances && !instanced))
        return;
    // The flat line types draw their triangles or their line list; any
    // other primitive draws nothing (the state is still set).
    PrimitiveType primitive = rule->primitive;
    bool drawNothing = false;
    if (family == Lines && item.type >= 20 && item.type <= 32) {
        if (item.primitive == CFDDrawItem::Triangles)
            primitive = PrimitiveType::Triangles;
        else if (item.primitive == CFDDrawItem::LineList)
            primitive = PrimitiveType::Lines;
        else
            drawNothing = true;
    }

    device_->useShader(p.id, 255);
    applyPassState(reason, item);
    r->setLineWidth(item.lineWidth > 0 ? item.lineWidth : 1.0f);

    Mat44<double> modelView, projection;
    const bool screenPass = item.screenSpace || renderable.screenSpace;
    if (item.type == 1) {
        modelView.setIdentity();
        projection.setIdentity();
    } else if (screenPass) {
        modelView = cfdFromArray(item.screenMatrix);
        projection = rule->cameraProjection ? projection_
                                            : screenProjection(item.lightSet ? *item.lightSet : renderable.lightSet);
    } else {
        modelView = multiply(view_, world);
        projection = projection_;
    }
    device_->setVertexDeclaration(programs[rule->declarationFamily][variant].declaration);
    const Matrix16f mv = toFloats(modelView), pr = toFloats(projection);
    device_->setUniform(p.modelView, UniformType::Mat4, mv.data(), 1);
    device_->setUniform(p.projection, UniformType::Mat4, pr.data(), 1);
    if (p.flipNormal >= 0) {
        const float flip[3] = {perspective_ ? 1.0f : 0.0f, perspective_ ? 1.0f : 0.0f, 1.0f};
        device_->setUniform(p.flipNormal, UniformType::Vec3, flip, 1);
    }
    if (p.uniformColor >= 0)
        device_->setUniform(p.uniformColor, UniformType::Vec4, item.color, 1);
    if (p.textureTranslate >= 0)
        device_->setUniform(p.textureTranslate, UniformType::Vec2, item.textureOffset, 1);
    if (p.animationRate >= 0) {
        const float rate = static_cast<float>(item.animationValue);
        device_->setUniform(p.animationRate, UniformType::Float, &rate, 1);
    }
    if (p.linesCullMode >= 0) {
        const int32_t mode = linesCullMode(reason, item.cullMode);
        device_->setUniform(p.linesCullMode, UniformType::Int, &mode, 1);
    }
    if (p.zOffset >= 0) {
        const bool scenePerspective = item.lightSet && item.lightSet->perspective;
        float z = item.offset;
        if (z == 0)
            z = scenePerspective ? (item.perspectiveOffset != 0 ? item.perspectiveOffset : 0.001f) : item.orthoOffset;
        device_->setUniform(p.zOffset, UniformType::Float, &z, 1);
    }
    uploadLights(p, item.lightSet ? *item.lightSet : renderable.lightSet, item);
    device_->setTexture(0, item.texture);
    device_->setVertexStream(0, item.vertexBuffer, 0, static_cast<uint32_t>(item.stride * 4));
    if (drawNothing) {
        // nothing to draw
    } else if (instanced && needsInstances) {
        device_->setVertexStream(1, item.instanceMatrixBuffer, 0, 64);
        if (item.instanceColorBuffer)
            device_->setVertexStream(2, item.instanceColorBuffer, 0, 16);
        device_->setIndexBuffer(0, false);
        device_->drawArraysInstanced(primitive, 0, vertexCount, item.instanceCount);
    } else if (item.indexBuffer && item.indexCount > 0) {
        device_->setIndexBuffer(item.indexBuffer, false);
        device_->drawIndexed(primitive, 0, item.indexCount);
    } else {
        device_->setIndexBuffer(0, false);
        device_->drawArrays(primitive, 0, vertexCount);
    }
    // Markers and cubes draw without the depth test; the items after them
    // test again.
    if (item.type == 39 || item.type == 40 || item.type == 41)
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

// A volume item in three passes: the box's near and far faces into two
// offscreen targets as box coordinates (ray entry and exit points), then the
// ray caster over the near faces into the current target. The scene's colour
// and depth at each pixel come from a copy taken before the ray pass, so the
// pass never samples the target it draws into; the ray pass writes its depth
// unconditionally inside the box's outline and leaves the rest untouched.
void BramletMeshShader::drawVolume(uint32_t reason, const CFDDrawItem& item, const Mat44<double>& world)
{
    if (reason == RenderReason::DEPTHPASS || reason == RenderReason::DEPTHNORMALPASS ||
        reason == RenderReason::SHADOWPASS)
        return;
    if (!item.vertexBuffer || !item.indexBuffer || item.indexCount <= 0 || !item.volumeTexture ||
        !item.maskTexture || !item.colorTableTexture)
        return;
    IContext* context = IContext::current();
    IRenderer* r = context->getRenderer();
    ensureVolumePrograms();
    if (!boundsProgram.id || !rayProgram.id)
        return;
    r->setState(RenderSwitch::Blend, false);

    const uint32_t prev = device_->getFrameBuffer();
    const int32_t w = context->getRenderWidth(), h = context->getRenderHeight();
    if (w <= 0 || h <= 0)
        return;
    const bool resized = w != lastWidth_ || h != lastHeight_;
    if (resized)
        releaseVolumeTargets();
    auto makeTarget = [&](uint32_t& color, uint32_t& depth, uint32_t& target) {
        if (!color)
            color = device_->createTexture(TextureTarget::Texture2D, w, h, TextureFormat::RGBA8, 0, 0);
        if (!depth)
            depth = device_->createTexture(TextureTarget::Texture2D, w, h, TextureFormat::DepthStencil, 0, 0);
        if (!target)
            target = device_->createFrameBuffer(color, depth, 0);
    };
    makeTarget(frontColor_, frontDepth_, frontTarget_);
    makeTarget(backColor_, backDepth_, backTarget_);
    makeTarget(copyColor_, copyDepth_, copyTarget_);
    lastWidth_ = w;
    lastHeight_ = h;
    if (!frontTarget_ || !backTarget_ || !copyTarget_)
        return;

    const Mat44<double> modelView = multiply(view_, world);
    const Matrix16f mv = toFloats(modelView), pr = toFloats(projection_);
    float bounds[6];
    for (int i = 0; i < 6; ++i)
        bounds[i] = static_cast<float>(item.volume.bounds[i]);
    auto boxUniforms = [&](const VolumeProgram& p) {
        device_->setUniform(p.modelView, UniformType::Mat4, mv.data(), 1);
        device_->setUniform(p.projection, UniformType::Mat4, pr.data(), 1);
        for (int i = 0; i < 6; ++i)
            if (p.bounds[i] >= 0)
                device_->setUniform(p.bounds[i], UniformType::Float, &bounds[i], 1);
    };
    auto boxStreams = [&](const VolumeProgram& p) {
        device_->setVertexDeclaration(p.declaration);
        device_->setVertexStream(0, item.vertexBuffer, 0, 12);
        device_->setIndexBuffer(item.indexBuffer, false);
    };

    // Entry and exit points. Pixels outside the box's outline read equal
    // (cleared) points in both targets.
    const float none[4] = {0, 0, 0, 0};
    device_->useShader(boundsProgram.id, 255);
    r->setDepthFuncAndWrite(CompareFunc::Disabled, true);
    for (int pass = 0; pass < 2; ++pass) {
        device_->setFrameBuffer(pass == 0 ? frontTarget_ : backTarget_);
        device_->clear(ClearFlags::Color, none, 1.0f, 0, 0, 0, w, h);
        r->setCullMode(pass == 0 ? CullMode::Front : CullMode::Back);
        boxStreams(boundsProgram);
        boxUniforms(boundsProgram);
        device_->drawIndexed(PrimitiveType::Triangles, 0, item.indexCount);
    }

    // The scene so far, colour and depth, then the ray pass over it.
    device_->blitFBOColor(prev, copyTarget_, 0, 0, w, h, 0, 0, w, h);
    device_->blitFBODepth(prev, copyTarget_);
    device_->setFrameBuffer(prev);
    device_->useShader(rayProgram.id, 255);
    r->setCullMode(CullMode::Front);
    r->setDepthFuncAndWrite(CompareFunc::Always, true);
    boxStreams(rayProgram);
    boxUniforms(rayProgram);
    const RayUniformSetter set{device_};
    const Mat44<double> inverse = inverseOf(multiply(modelView, projection_));
    const Matrix16f inv = toFloats(inverse);
    set.mat4(rayProgram.inverseProjView, inv.data());
    set.real(rayProgram.rangeMin, static_cast<float>(item.volume.rangeMin));
    set.real(rayProgram.rangeMax, static_cast<float>(item.volume.rangeMax));
    set.integer(rayProgram.overlayMode, item.volume.overlayMode);
    set.real(rayProgram.step, item.volume.rayStep);
    const float size[3] = {static_cast<float>(item.volume.dimensions[0]),
                           static_cast<float>(item.volume.dimensions[1]),
                           static_cast<float>(item.volume.dimensions[2])};
    if (rayProgram.textureSize >= 0)
        device_->setUniform(rayProgram.textureSize, UniformType::Vec3, size, 1);
    set.real(rayProgram.valueMin, item.volume.valueMin);
    set.real(rayProgram.valueMax, item.volume.valueMax);
    set.integer(rayProgram.viewWidth, w);
    set.integer(rayProgram.viewHeight, h);
    device_->setTexture(0, item.volumeTexture);
    device_->setTexture(1, item.maskTexture);
    device_->setTexture(2, item.colorTableTexture);
    device_->setTexture(3, copyColor_);
    device_->setTexture(4, copyDepth_);
    device_->setTexture(5, frontColor_);
    device_->setTexture(6, backColor_);
    device_->drawIndexed(PrimitiveType::Triangles, 0, item.indexCount);
    for (int unit = 0; unit < 7; ++unit)
        device_->setTexture(unit, 0);
    r->setCullMode(CullMode::None);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

} // namespace OGL20
} // namespace Render
