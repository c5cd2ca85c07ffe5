#include "Shaders/ModelShader.h"
#include "Shaders/ShaderSupport.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include "Foundation/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kVertexText = R"(attribute vec3 vertPos;
#ifdef HAS_NORMALS
attribute vec3 normal;
#endif
#ifdef HAS_TANGENTS
attribute vec4 tangent;
#endif
#ifdef HAS_UV
attribute vec2 UV0;
#endif
#ifdef HAS_UV1
attribute vec2 UV1;
#endif
#ifdef HAS_BATCHID
attribute float batchId;
varying float v_batchId;
#endif
#ifdef HAS_MORPH_WEIGHTS
uniform vec4 morphWeights;
#ifdef HAS_TARGET_POS0
attribute vec3 targetPosition0;
#endif
#ifdef HAS_TARGET_POS1
attribute vec3 targetPosition1;
#endif
#ifdef HAS_TARGET_POS2
attribute vec3 targetPosition2;
#endif
#ifdef HAS_TARGET_POS3
attribute vec3 targetPosition3;
#endif
#ifdef HAS_TARGET_NORM0
attribute vec3 targetNormal0;
#endif
#ifdef HAS_TARGET_NORM1
attribute vec3 targetNormal1;
#endif
#ifdef HAS_TARGET_NORM2
attribute vec3 targetNormal2;
#endif
#ifdef HAS_TARGET_NORM3
attribute vec3 targetNormal3;
#endif
#ifdef HAS_TARGET_TAN0
attribute vec3 targetTangent0;
#endif
#ifdef HAS_TARGET_TAN1
attribute vec3 targetTangent1;
#endif
#ifdef HAS_TARGET_TAN2
attribute vec3 targetTangent2;
#endif
#endif
#ifdef CHECK_CLIP_PLANES
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
#endif
uniform mat4 viewProjMat;
uniform mat4 local;
uniform mat4 normalTransform;
uniform float pFactor;
uniform float zoomScale;
varying vec3 v_Position;
varying vec2 v_UV0;
varying vec2 v_UV1;
#ifdef HAS_NORMALS
#ifdef HAS_TANGENTS
varying mat3 v_TBN;
#else
varying vec3 v_Normal;
#endif
#endif
void main() {
  vec3 pos = vertPos;
#ifdef HAS_NORMALS
  vec3 norm = normal;
#endif
#ifdef HAS_TANGENTS
  vec4 tan = tangent;
#endif
#ifdef HAS_MORPH_WEIGHTS
#ifdef HAS_TARGET_POS0
  pos += morphWeights.x * targetPosition0;
#endif
#ifdef HAS_TARGET_POS1
  pos += morphWeights.y * targetPosition1;
#endif
#ifdef HAS_TARGET_POS2
  pos += morphWeights.z * targetPosition2;
#endif
#ifdef HAS_TARGET_POS3
  pos += morphWeights.w * targetPosition3;
#endif
#ifdef HAS_NORMALS
#ifdef HAS_TARGET_NORM0
  norm += morphWeights.x * targetNormal0;
#endif
#ifdef HAS_TARGET_NORM1
  norm += morphWeights.y * targetNormal1;
#endif
#ifdef HAS_TARGET_NORM2
  norm += morphWeights.z * targetNormal2;
#endif
#ifdef HAS_TARGET_NORM3
  norm += morphWeights.w * targetNormal3;
#endif
#endif
#ifdef HAS_TANGENTS
#ifdef HAS_TARGET_TAN0
  tan.xyz += morphWeights.x * targetTangent0;
#endif
#ifdef HAS_TARGET_TAN1
  tan.xyz += morphWeights.y * targetTangent1;
#endif
#ifdef HAS_TARGET_TAN2
  tan.xyz += morphWeights.z * targetTangent2;
#endif
#endif
#endif
  if (zoomScale > 0.5) {
    float s = length(vec3(local[3][0], local[3][1], local[3][2])) * pFactor;
    pos = vertPos * s;
  }
  gl_Position = viewProjMat * vec4(pos, 1.0);
  v_Position = (local * vec4(pos, 1.0)).xyz;
#ifdef HAS_NORMALS
#ifdef HAS_TANGENTS
  vec3 normalW = normalize((normalTransform * vec4(norm, 0.0)).xyz);
  vec3 tangentW = normalize((normalTransform * vec4(tan.xyz, 0.0)).xyz);
  vec3 bitangentW = cross(normalW, tangentW) * tan.w;
  v_TBN = mat3(tangentW, bitangentW, normalW);
#else
  v_Normal = (normalTransform * vec4(norm, 0.0)).xyz;
#endif
#endif
#ifdef HAS_BATCHID
  v_batchId = batchId;
#endif
#ifdef HAS_UV
  v_UV0 = UV0;
#else
  v_UV0 = vec2(0.0, 0.0);
#endif
#ifdef HAS_UV1
  v_UV1 = UV1;
#else
  v_UV1 = v_UV0;
#endif
#ifdef CHECK_CLIP_PLANES
  clipplanes0 = uClipMatrix0 * vec4(vertPos, 1.0);
  clipplanes1 = uClipMatrix1 * vec4(vertPos, 1.0);
#endif
}
)";

const char* const kFragmentText = R"(uniform vec4 u_BaseColorFactor;
uniform mat4 u_worldViewMat;
uniform vec2 u_ScreenSize;
uniform bool HAS_LIGHTMAP;
uniform bool HAS_SHADOWMAP;
uniform sampler2D u_LightmapSampler;
uniform sampler2D u_ShadowmapSampler;
varying vec3 v_Position;
varying vec2 v_UV0;
varying vec2 v_UV1;
#ifdef HAS_NORMALS
#ifdef HAS_TANGENTS
varying mat3 v_TBN;
#else
varying vec3 v_Normal;
#endif
#endif
#ifdef HAS_BATCHID
varying float v_batchId;
uniform sampler2D u_StyleColors;
#endif
#ifdef HAS_BASECOLORMAP
uniform sampler2D u_BaseColorSampler;
uniform bool u_BaseColorTexCord1;
#endif
#ifdef HAS_CELLIDTEXTURE
uniform sampler2D u_CellIdSampler;
uniform sampler2D u_CellLookup;
uniform sampler2D u_colormap;
uniform int u_selectedCell;
uniform bool u_CellIdTexCord1;
#endif
#ifdef SELECTION
uniform vec4 u_selectionColor;
#endif
#ifdef CHECK_CLIP_PLANES
varying vec4 clipplanes0;
varying vec4 clipplanes1;
uniform float uClipInside;
#endif
#ifdef ALPHA_CUTOFF
uniform float u_alphaCutoff;
#endif
#ifndef FLAT_SHADING
#ifdef HAS_NORMALMAP
uniform sampler2D u_NormalSampler;
uniform bool u_NormalTexCord1;
#endif
#ifdef HAS_METALROUGHNESSMAP
uniform sampler2D u_MetallicRoughnessSampler;
uniform bool u_MetallicRoughnessTexCord1;
#endif
#ifdef HAS_OCCLUSIONMAP
uniform sampler2D u_OcclusionSampler;
uniform bool u_OcclusionTexCord1;
#endif
#ifdef HAS_EMISSIVEMAP
uniform sampler2D u_EmissiveSampler;
uniform bool u_EmissiveTexCord1;
#endif
#ifdef HAS_BRDF_TEXUTRE
uniform sampler2D u_brdfLUT;
#endif
uniform vec3 u_EmissiveFactor;
uniform samplerCube u_DiffuseEnvSampler;
uniform samplerCube u_EnvMap0;
uniform float u_mipCount;
uniform mat4 environmentOrientationMat;
uniform vec3 u_LightDirection;
uniform vec3 u_LightColor;
uniform vec2 u_MetallicRoughnessValues;
uniform float u_exposure;
#endif
const float M_PI = 3.141592653589793;
vec2 uvFor(bool second) { return second ? v_UV1 : v_UV0; }
vec3 surfaceNormal() {
#ifdef HAS_NORMALS
#ifdef HAS_TANGENTS
#if defined(HAS_NORMALMAP) && !defined(FLAT_SHADING)
  return normalize(v_TBN * (2.0 * texture2D(u_NormalSampler, uvFor(u_NormalTexCord1)).rgb - 1.0));
#else
  return normalize(v_TBN[2]);
#endif
#else
  return normalize(v_Normal);
#endif
#else
  return normalize(cross(dFdx(v_Position), dFdy(v_Position)));
#endif
}
void main() {
#ifdef SELECTION
  vec4 selection = u_selectionColor;
#ifdef HAS_CELLIDTEXTURE
  if (u_selectionColor.w == 1.0)
    selection.rgb = texture2D(u_CellIdSampler, uvFor(u_CellIdTexCord1)).rgb;
#endif
  gl_FragColor = selection;
  return;
#endif
#ifdef CHECK_CLIP_PLANES
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  float c = inside ? 1.0 : 0.0;
  c = mix(c, 1.0 - c, uClipInside);
  if (c < 0.5) discard;
#endif
  vec4 baseColor = u_BaseColorFactor;
#ifdef HAS_BATCHID
  // The model turned batch ids into coordinates along the colour row. Style
  // colours are sRGB like the base colour texture: linear before shading.
  vec4 styleColor = texture2D(u_StyleColors, vec2(v_batchId, 0.5));
  baseColor *= vec4(pow(styleColor.rgb, vec3(2.2)), styleColor.a);
#endif
#ifdef HAS_BASECOLORMAP
  vec4 texel = texture2D(u_BaseColorSampler, uvFor(u_BaseColorTexCord1));
  baseColor *= vec4(pow(texel.rgb, vec3(2.2)), texel.a);
#endif
#ifdef HAS_CELLIDTEXTURE
  vec3 cell = texture2D(u_CellIdSampler, uvFor(u_CellIdTexCord1)).rgb;
  float id = floor((cell.r + 256.0 * cell.g + 65536.0 * cell.b) * 255.0);
  float cy = id / 4096.0;
  float cx = fract(cy) * 1024.0;
  int component = int(4.0 * fract(cx));
  vec4 lookup = texture2D(u_CellLookup, vec2(cx, cy) / 1024.0);
  float heat = component == 0 ? lookup.r : component == 1 ? lookup.g : component == 2 ? lookup.b : lookup.a;
  if (heat > 0.0) {
    vec4 t = texture2D(u_colormap, vec2(heat, 0.0));
    baseColor.rgb = mix(baseColor.rgb, t.rgb, t.a);
  }
  if (int(id) == u_selectedCell) baseColor.rgb = vec3(1.0, 0.0, 0.0);
#endif
  vec2 screen = gl_FragCoord.xy / max(u_ScreenSize, vec2(1.0));
#ifdef FLAT_SHADING
#ifdef NORMALMAPRENDER
  gl_FragColor = normalmap_encode(mat3(u_worldViewMat) * surfaceNormal(), 0.2, vec3(1.0), baseColor.a, false, false, false);
  return;
#endif
#ifdef ALPHA_CUTOFF
  if (baseColor.a < u_alphaCutoff) discard;
#endif
#ifdef SHADOWMAPRENDER
  gl_FragColor = vec4(0.0);
  return;
#endif
  if (HAS_LIGHTMAP) {
    vec4 l = texture2D(u_LightmapSampler, screen);
    baseColor.rgb += mix(baseColor.rgb * l.rgb, l.rgb, l.a);
    baseColor.a = min(baseColor.a + l.a, max(baseColor.a, 0.95));
  }
  if (HAS_SHADOWMAP) {
    vec4 s = clamp(1.0 - texture2D(u_ShadowmapSampler, screen), 0.1, 1.0);
    baseColor *= s.r;
  }
  gl_FragColor = vec4(pow(baseColor.rgb, vec3(1.0 / 2.2)), baseColor.a);
#else
  float perceptualRoughness = u_MetallicRoughnessValues.y;
  float metallic = u_MetallicRoughnessValues.x;
#ifdef HAS_METALROUGHNESSMAP
  vec4 mr = texture2D(u_MetallicRoughnessSampler, uvFor(u_MetallicRoughnessTexCord1));
  perceptualRoughness *= mr.g;
  metallic *= mr.b;
#endif
  perceptualRoughness = clamp(perceptualRoughness, 0.04, 1.0);
  metallic = clamp(metallic, 0.0, 1.0);
  float alphaRoughness = perceptualRoughness * perceptualRoughness;
  vec3 n = surfaceNormal();
#ifdef SHADOWMAPRENDER
  float a = baseColor.a;
  if (a < 1.0) {
    if (a == 0.0) discard;
    vec2 p = floor(fract(gl_FragCoord.xy / 2.0) * 2.0);
    float index = p.x + 2.0 * p.y;
    if (a < 0.3 && index > 0.5) discard;
    if (a < 0.6 && (index > 0.5 && index < 2.5)) discard;
    if (a < 0.9 && (index > 0.5 && index < 1.5)) discard;
  }
  gl_FragColor = vec4(0.0);
  return;
#endif
  vec3 f0 = vec3(0.04);
  vec3 diffuseColor = baseColor.rgb * (vec3(1.0) - f0) * (1.0 - metallic);
  vec3 specularColor = mix(f0, baseColor.rgb, metallic);
  float reflectance = max(max(specularColor.r, specularColor.g), specularColor.b);
#ifdef NORMALMAPRENDER
  gl_FragColor = normalmap_encode(mat3(u_worldViewMat) * n, 0.2, specularColor, baseColor.a, false, false, false);
  return;
#endif
  float reflectance90 = clamp(reflectance * 25.0, 0.0, 1.0);
  vec3 v = normalize(-v_Position);
  vec3 l = normalize(u_LightDirection);
  vec3 h = normalize(l + v);
  vec3 reflection = -normalize(reflect(v, n));
  float NdotL = clamp(dot(n, l), 0.001, 1.0);
  float NdotV = abs(dot(n, v)) + 0.001;
  float NdotH = clamp(dot(n, h), 0.0, 1.0);
  float VdotH = clamp(dot(v, h), 0.0, 1.0);
  vec3 F = specularColor + (vec3(reflectance90) - specularColor) * pow(clamp(1.0 - VdotH, 0.0, 1.0), 5.0);
  float r = alphaRoughness;
  float G = (0.5 / (NdotV * (1.0 - r) + r)) * (0.5 / (NdotL * (1.0 - r) + r));
  float f = (r * r - 1.0) * NdotH * NdotH + 1.0;
  float D = r * r / (M_PI * f * f);
  vec3 color = NdotL * u_LightColor * ((vec3(1.0) - F) * diffuseColor / M_PI + F * G * D);
  if (HAS_SHADOWMAP) {
    vec4 s = clamp(1.0 - texture2D(u_ShadowmapSampler, screen), 0.0, 1.0);
    color *= s.r * s.g * s.b;
  }
  vec3 nE = (environmentOrientationMat * vec4(n, 0.0)).xyz;
  vec3 rE = (environmentOrientationMat * vec4(reflection, 0.0)).xyz;
  vec3 diffuseLight = textureCube(u_DiffuseEnvSampler, nE).rgb;
#ifdef HAS_BRDF_TEXUTRE
  vec3 dfg = texture2D(u_brdfLUT, vec2(NdotV, perceptualRoughness)).rgb;
#else
  vec4 k0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  vec4 k1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 q = perceptualRoughness * k0 + k1;
  float a004 = min(q.x * q.x, exp2(-9.28 * NdotV)) * q.x + q.y;
  vec2 ab = vec2(-1.04, 1.04) * a004 + q.zw;
  vec3 dfg = vec3(ab, 1.0);
#endif
  vec3 specularLight = textureCubeLod(u_EnvMap0, rE, perceptualRoughness * u_mipCount).rgb;
  color += u_exposure * (diffuseLight * diffuseColor +
                         specularLight * (specularColor * dfg.x + dfg.y) *
                             (1.0 + reflectance * (dfg.z > 0.0 ? 1.0 / dfg.z - 1.0 : 0.0)));
#ifdef HAS_OCCLUSIONMAP
  color *= texture2D(u_OcclusionSampler, uvFor(u_OcclusionTexCord1)).r;
#endif
  vec3 emissive = u_EmissiveFactor;
#ifdef HAS_EMISSIVEMAP
  emissive *= pow(texture2D(u_EmissiveSampler, uvFor(u_EmissiveTexCord1)).rgb, vec3(2.2));
#endif
  color += emissive;
  color = pow(max(color, vec3(0.0)), vec3(1.0 / 2.2));
  if (HAS_LIGHTMAP) {
    vec4 lm = texture2D(u_LightmapSampler, screen);
    color += mix(baseColor.rgb * lm.rgb, lm.rgb, lm.a);
    baseColor.a = min(baseColor.a + lm.a, max(baseColor.a, 0.95));
  }
#ifdef ALPHA_CUTOFF
  if (baseColor.a < u_alphaCutoff) discard;
#endif
  gl_FragColor = vec4(color, baseColor.a);
#endif
}
)";

const char* const kUniformNames[ModelShader::UniformCount] = {
    "viewProjMat", "local", "normalTransform", "pFactor", "zoomScale", "morphWeights", "u_worldViewMat",
    "u_BaseColorFactor", "u_BaseColorTexCord1", "u_selectedCell", "u_CellIdTexCord1", "u_NormalTexCord1",
    "u_MetallicRoughnessTexCord1", "u_OcclusionTexCord1", "u_EmissiveTexCord1", "u_EmissiveFactor", "u_mipCount",
    "environmentOrientationMat", "u_LightDirection", "u_LightColor", "u_MetallicRoughnessValues", "u_exposure",
    "u_alphaCutoff", "u_ScreenSize", "HAS_LIGHTMAP", "HAS_SHADOWMAP", "u_selectionColor", "uClipMatrix0",
    "uClipMatrix1", "uClipInside"};

const char* const kSamplerNames[ModelShader::SamplerCount] = {
    "u_BaseColorSampler", "u_NormalSampler", "u_MetallicRoughnessSampler", "u_EmissiveSampler", "u_OcclusionSampler",
    "u_CellIdSampler", "u_brdfLUT", "u_DiffuseEnvSampler", "u_EnvMap0", "u_ShadowmapSampler", "u_LightmapSampler",
    "u_StyleColors", "u_CellLookup", "u_colormap"};

// The vertex attributes of a key, in declaration order.
struct AttributeRow {
    const char* name;
    uint32_t bit;
    int32_t components;
    int32_t stream;  // the batch's stream of that attribute
};
const AttributeRow kAttributes[] = {
    {"vertPos", 0x1, 3, 0},          {"normal", 0x2, 3, 1},           {"UV0", 0x8, 2, 2},
    {"UV1", 0x8000000, 2, 3},        {"tangent", 0x4, 4, 4},          {"batchId", 0x1000, 1, 5},
    {"targetPosition0", 0x8000, 3, 6}, {"targetPosition1", 0x10000, 3, 7}, {"targetPosition2", 0x20000, 3, 8},
    {"targetPosition3", 0x40000, 3, 9}, {"targetNormal0", 0x80000, 3, 10}, {"targetNormal1", 0x100000, 3, 11},
    {"targetNormal2", 0x200000, 3, 12}, {"targetNormal3", 0x400000, 3, 13}, {"targetTangent0", 0x800000, 3, 14},
    {"targetTangent1", 0x1000000, 3, 15}, {"targetTangent2", 0x2000000, 3, -1}};

bool isDepthLike(uint32_t reason)
{
    return reason == RenderReason::SHADOWPASS || reason == RenderReason::DEPTHPASS ||
           reason == RenderReason::DEPTHNORMALPASS;
}

void buildClipMatrices(const RenderOptions::ClipPlane* planes, double m0[16], double m1[16])
{
    bool any = false;
    double rows[8][4];
    for (int k = 0; k < 8; ++k) {
        const double nx = planes[k].direction.x, ny = planes[k].direction.y, nz = planes[k].direction.z;
        const double w = planes[k].direction.w;
        if (nx * nx + ny * ny + nz * nz + w * w > 0) {
            any = true;
            const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            const double n[3] = {len > 0 ? nx / len : 0, len > 0 ? ny / len : 0, len > 0 ? nz / len : 0};
            rows[k][0] = n[0];
            rows[k][1] = n[1];
            rows[k][2] = n[2];
            rows[k][3] = -(n[0] * planes[k].position.x + n[1] * planes[k].position.y + n[2] * planes[k].position.z);
        } else {
            rows[k][0] = rows[k][1] = rows[k][2] = 0;
            rows[k][3] = -1;
        }
    }
    for (int i = 0; i < 16; ++i)
        m0[i] = m1[i] = 0;
    if (!any)
        return;
    for (int k = 0; k < 8; ++k) {
        double* m = k < 4 ? m0 : m1;
        for (int c = 0; c < 4; ++c)
            m[c * 4 + (k % 4)] = rows[k][c];
    }
}

Mat44<double> fromArray(const double v[16])
{
    Mat44<double> m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = v[i];
    return m;
}

} // namespace

template <class V>
const V* ModelShader::FlatMap<V>::find(uint32_t key)
{
    if (lastIndex >= 0 && lastKey == key)
        return &values[static_cast<size_t>(lastIndex)];
    if (dirty) {
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        std::vector<uint32_t> k2;
        std::vector<V> v2;
        for (size_t i : order) {
            k2.push_back(keys[i]);
            v2.push_back(values[i]);
        }
        keys.swap(k2);
        values.swap(v2);
        dirty = false;
    }
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return nullptr;
    lastIndex = static_cast<int>(it - keys.begin());
    lastKey = key;
    return &values[static_cast<size_t>(lastIndex)];
}

template <class V>
void ModelShader::FlatMap<V>::insert(uint32_t key, V value)
{
    keys.push_back(key);
    values.push_back(value);
    dirty = true;
    lastIndex = -1;
}

std::shared_ptr<Tarv::IRender::IShader> ModelShader::create()
{
    return std::make_shared<ModelShader>();
}

ModelShader::ModelShader() = default;

ModelShader::~ModelShader()
{
    if (!device)
        return;
    for (ProgramSet& set : programSets_)
        for (Program& p : set.programs)
            if (p.id) {
                device->destroyShader(p.id);
                p.id = 0;
            }
    if (whiteTexture_)
        device->destroyTexture(whiteTexture_);
    if (blackTexture_)
        device->destroyTexture(blackTexture_);
}

bool ModelShader::acceptsBatch(const MeshMaterial& material)
{
    return material.shaderType == ShaderTypeName::model;
}

uint32_t ModelShader::selectSamplerBudget(uint32_t key, bool forceFlatShading, uint32_t maxUnits, bool* overBudget)
{
    if (overBudget)
        *overBudget = false;
    key |= ModelVariantKey::BrdfTexture;
    // Flat shading keeps what gives a surface its colour and shape: batch
    // colours and the alpha cut-off (which hides styled-away features) too.
    if (forceFlatShading)
        return (key & 0x0C00121Bu) | ModelVariantKey::FlatShading;
    if (maxUnits > 14)
        return key;
    uint32_t needed = 4;
    for (uint32_t bit : {0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x4000u, 0x1000u})
        if (key & bit)
            ++needed;
    if (key & ModelVariantKey::CellIdTexture)
        needed += 3;
    for (uint32_t bit : {0x80u, 0x4000u, 0x20u, 0x40u}) {
        if (needed <= maxUnits)
            break;
        if (key & bit) {
            key &= ~bit;
            --needed;
        }
    }
    if (needed > maxUnits) {
        if (overBudget)
            *overBudget = true;
        logWarning("ModelShader: The number of texture samplers required(%i) are higher than the device's "
                   "capabilities(%i).",
                   static_cast<int>(needed), static_cast<int>(maxUnits));
    }
    return key;
}

std::string ModelShader::definesFor(uint32_t key, int stage)
{
    struct Row {
        uint32_t bit;
        const char* name;
        bool vertex, fragment;
    };
    static const Row kRows[] = {
        {0x2, "HAS_NORMALS", true, true},          {0x4, "HAS_TANGENTS", true, true},
        {0x8, "HAS_UV", true, true},               {0x8000000, "HAS_UV1", true, true},
        {0x10, "HAS_BASECOLORMAP", false, true},   {0x20, "HAS_NORMALMAP", false, true},
        {0x40, "HAS_METALROUGHNESSMAP", false, true}, {0x80, "HAS_OCCLUSIONMAP", false, true},
        {0x100, "HAS_EMISSIVEMAP", false, true},   {0x200, "ALPHA_CUTOFF", false, true},
        {0x1000, "HAS_BATCHID", true, true},       {0x2000, "CHECK_CLIP_PLANES", true, true},
        {0x4000000, "HAS_CELLIDTEXTURE", true, true}};
    std::string out;
    if (stage == 1 && (key & 0x4000))
        out += "#define HAS_BRDF_TEXUTRE\n";
    if (key & 0x400)
        out += "#define FLAT_SHADING\n";
    for (const Row& r : kRows)
        if ((key & r.bit) && (stage == 0 ? r.vertex : r.fragment))
            out += std::string("#define ") + r.name + "\n";
    if (stage == 0 && (key & 0x3FF8000)) {
        out += "#define HAS_MORPH_WEIGHTS\n";
        for (int k = 0; k < 4; ++k)
            if (key & (0x8000u << k))
                out += "#define HAS_TARGET_POS" + std::to_string(k) + "\n";
        for (int k = 0; k < 4; ++k)
            if (key & (0x80000u << k))
                out += "#define HAS_TARGET_NORM" + std::to_string(k) + "\n";
        for (int k = 0; k < 3; ++k)
            if (key & (0x800000u << k))
                out += "#define HAS_TARGET_TAN" + std::to_string(k) + "\n";
    }
    return out;
}

bool ModelShader::initialize()
{
    if (!device)
        return false;
    static const uint8_t kWhite[4] = {255, 255, 255, 255};
    static const uint8_t kBlack[4] = {0, 0, 0, 0};
    whiteTexture_ = device->createTexture(TextureTarget::Texture2D, 1, 1, TextureFormat::RGBA8, 0, 0);
    if (whiteTexture_)
        device->uploadTexture(whiteTexture_, 0, kWhite);
    blackTexture_ = device->createTexture(TextureTarget::Texture2D, 1, 1, TextureFormat::RGBA8, 0, 0);
    if (blackTexture_)
        device->uploadTexture(blackTexture_, 0, kBlack);
    maxTextureUnits = std::min<uint32_t>(16, kMaxTextureUnits);
    supportedReasons |= RenderReason::SELECTION | RenderReason::SELECTIONPASS2;
    return true;
}

ModelShader::Program ModelShader::buildProgram(uint32_t key, int kind)
{
    Program p;
    p.key = key;
    p.flat = (key & ModelVariantKey::FlatShading) != 0;
    std::fill(std::begin(p.units), std::end(p.units), -1);
    std::fill(std::begin(p.uniforms), std::end(p.uniforms), -1);
    std::string vertex = definesFor(key, 0);
    std::string fragment = "#ifndef GL_ARB_shader_texture_lod\n#define textureCubeLod(s, v, l) textureCube(s, v)\n#endif\n";
    fragment += definesFor(key, 1);
    if (kind == 1)
        fragment += "#define NORMALMAPRENDER\n";
    else if (kind == 2)
        fragment += "#define SHADOWMAPRENDER\n";
    else if (kind == 3) {
        vertex += "#define SELECTION\n";
        fragment += "#define SELECTION\n";
    }
    vertex += kVertexText;
    // The normal-map program packs its normals like every other normal-map writer.
    fragment += kNormalMapEncode;
    fragment += kFragmentText;
    IContext* context = IContext::current();
    if (kind == 0 && context)
        context->buildDepthPackVariant(fragment.c_str(), 0);
    p.id = device->createGroupShader(vertex.c_str(), 0, fragment.c_str(), 0, ShaderSourceKind::Legacy, nullptr);
    if (!p.id) {
        logWarning("Model Shader %s", device->getLastError().c_str());
        return p;
    }
    device->useShader(p.id, 255);
    for (int u = 0; u < UniformCount; ++u) {
        if (u == SelectionColor && kind != 3)
            continue;
        if ((u == ClipMatrix0 || u == ClipMatrix1 || u == ClipInside) && !(key & ModelVariantKey::ClipPlanes))
            continue;
        p.uniforms[u] = device->getUniformLocation(p.id, kUniformNames[u]);
    }
    int unit = 0;
    auto assign = [&](Sampler s) {
        const int32_t location = device->getSamplerLocation(p.id, kSamplerNames[s]);
        if (location < 0)
            return;
        p.units[s] = unit;
        device->setSampler(location, unit++);
    };
    if (key & ModelVariantKey::BaseColorMap)
        assign(BaseColor);
    if (key & ModelVariantKey::CellIdTexture) {
        assign(CellId);
        assign(CellLookup);
        assign(ColorMap);
    }
    if (!p.flat) {
        if (key & ModelVariantKey::NormalMap)
            assign(Normal);
        if (key & ModelVariantKey::MetalRoughnessMap)
            assign(MetalRoughness);
        if (key & ModelVariantKey::OcclusionMap)
            assign(Occlusion);
        if (key & ModelVariantKey::EmissiveMap)
            assign(Emissive);
        assign(DiffuseEnv);
        assign(SpecularEnv);
        if (key & ModelVariantKey::BrdfTexture)
            assign(BrdfLut);
    }
    if (key & ModelVariantKey::BatchIds)
        assign(StyleColors);
    assign(LightMap);
    assign(ShadowMap);
    const float one = 1.0f;
    const float zero2[2] = {0, 0};
    const int32_t no = 0;
    if (key & ModelVariantKey::AlphaCutoff)
        device->setUniform(p.uniforms[AlphaCutoffValue], UniformType::Float, &one, 1);
    device->setUniform(p.uniforms[ScreenSize], UniformType::Vec2, zero2, 1);
    device->setUniform(p.uniforms[HasLightmap], UniformType::Int, &no, 1);
    device->setUniform(p.uniforms[HasShadowmap], UniformType::Int, &no, 1);
    return p;
}

int ModelShader::getProgramSet(uint32_t key, bool forceFlat)
{
    key = selectSamplerBudget(key, forceFlat, maxTextureUnits);
    if (const int* index = programCache_.find(key))
        return *index;
    ProgramSet set;
    for (int i = 0; i < 4; ++i)
        set.programs[i] = buildProgram(key, i);
    programSets_.push_back(set);
    const int index = static_cast<int>(programSets_.size() - 1);
    programCache_.insert(key, index);
    return index;
}

int ModelShader::getVertexDeclaration(uint32_t key)
{
    const uint32_t attributes = key & ModelVariantKey::AttributeBits;
    if (const int* index = declarationCache_.find(attributes))
        return *index;
    std::vector<VertexElement> elements;
    for (const AttributeRow& row : kAttributes) {
        if (!(attributes & row.bit) || elements.size() >= 16)
            continue;
        VertexElement e;
        e.name = row.name;
        e.type = VertexElementType::Float;
        e.stream = static_cast<int32_t>(elements.size());
        e.count = row.components;
        e.offset = 0;
        e.divisor = 0;
        elements.push_back(e);
    }
    const uint32_t id = device->createVertexDeclaration(static_cast<int32_t>(elements.size()), elements.data());
    declarations_.push_back(id);
    const int index = static_cast<int>(declarations_.size() - 1);
    declarationCache_.insert(attributes, index);
    return index;
}

void ModelShader::bindStreams(const MeshBatch& batch, uint32_t key, int declaration)
{
    device->setIndexBuffer(batch.indexBuffer, batch.indexType == 1);
    int stream = 0;
    for (const AttributeRow& row : kAttributes) {
        if (!(key & row.bit) || stream >= 16)
            continue;
        if (row.stream >= 0)
            device->setVertexStream(stream, batch.vertexBuffers[row.stream],
                                    static_cast<uint32_t>(batch.streamOffsets[row.stream]),
                                    static_cast<uint32_t>(batch.streamStrides[row.stream]));
        ++stream;
    }
    device->setVertexDeclaration(declaration >= 0 ? declarations_[static_cast<size_t>(declaration)] : 0);
}

void ModelShader::beginFrame(uint32_t reason, const Foundation::Camera& camera, const RenderOptions& options)
{
    if (!device)
        return;
    const int previous = device->getShaderVariant();
    if (reason == RenderReason::DEPTHNORMALPASS)
        device->setShaderVariant(0);
    viewMatrix_ = readCamera(camera).view;
    Mat44<double> inverse;
    invert(viewMatrix_, inverse);
    eyeTranslation_ = Mat44<double>();
    eyeTranslation_.m[12] = -inverse.m[12];
    eyeTranslation_.m[13] = -inverse.m[13];
    eyeTranslation_.m[14] = -inverse.m[14];
    IContext* context = IContext::current();
    if (context) {
        screenSize_[0] = static_cast<float>(context->getRenderWidth());
        screenSize_[1] = static_cast<float>(context->getRenderHeight());
    }
    pFactor_ = static_cast<float>(camera.pixelScale);
    for (ProgramSet& set : programSets_)
        for (Program& p : set.programs) {
            if (!p.id)
                continue;
            device->useShader(p.id, 255);
            device->setUniform(p.uniforms[ScreenSize], UniformType::Vec2, screenSize_, 1);
            device->setUniform(p.uniforms[PFactor], UniformType::Float, &pFactor_, 1);
        }
    for (int i = 0; i < 3; ++i)
        frameLightDirection_[i] = options.lights[0].direction[i];
    clipInside_ = options.clipKeepInside ? 0.0f : 1.0f;
    buildClipMatrices(options.clipPlanes, clipMatrix0_, clipMatrix1_);
    const RenderOptions::EnvironmentSlot& env = options.useEnvironmentA ? options.environmentA : options.environmentB;
    frameDiffuseEnvTexture_ = static_cast<uint32_t>(env.value.x);
    frameSpecularEnvTexture_ = static_cast<uint32_t>(env.value.y);
    frameMipCount_ = env.value.z;
    frameBrdfTexture_ = options.brdfLookupTexture;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += options.environmentOrientation.m[k * 4 + r] * viewMatrix_.m[c * 4 + k];
            frameEnvironmentOrientation_[c * 4 + r] = static_cast<float>(s);
        }
    if (reason == RenderReason::DEPTHNORMALPASS)
        device->setShaderVariant(previous);
}

// What the steps of a batch's draw share; a uniform or sampler the program
// does not use is skipped.
struct ModelShader::BatchDraw {
    IDevice* device;
    const Program& P;
    ModelBatchData& d;
    const ModelShaderParameters& s;
    const MeshBatch& batch;
    uint32_t reason;
    int programIndex;
    uint32_t key;

    void uniform(Uniform u, UniformType type, const void* data) const
    {
        if (P.uniforms[u] >= 0)
            device->setUniform(P.uniforms[u], type, data, 1);
    }
    void texture(Sampler sampler, uint32_t id) const
    {
        if (P.units[sampler] >= 0)
            device->setTexture(P.units[sampler], id);
    }
    void flag(Uniform u, int32_t on) const { uniform(u, UniformType::Int, &on); }
};

void ModelShader::drawBatch(uint32_t reason, RenderableMesh&, const Mat44<double>& world,
                            const Mat44<double>& viewProjection, const MeshBatch& batch)
{
    auto* d = static_cast<ModelBatchData*>(const_cast<void*>(batch.material.style));
    if (!device || !d)
        return;
    static const ModelShaderParameters kDefaultSettings;
    const ModelShaderParameters& s = d->settings ? *d->settings : kDefaultSettings;
    const int previousVariant = device->getShaderVariant();
    if (reason == RenderReason::DEPTHNORMALPASS)
        device->setShaderVariant(0);

    int programIndex = 0;
    const Program& P = *selectBatchProgram(reason, *d, s, programIndex);
    const uint32_t key = P.key;
    bindStreams(batch, key, d->declarationIndex);
    if (!P.id) {
        if (reason == RenderReason::DEPTHNORMALPASS)
            device->setShaderVariant(previousVariant);
        return;
    }
    device->useShader(P.id, 255);
    const BatchDraw b{device, P, *d, s, batch, reason, programIndex, key};
    setMaterialInputs(b);
    setTransformUniforms(b, world, viewProjection);
    setSelectionColor(b);
    setClipUniforms(b, world);
    if (key & ModelVariantKey::BatchIds)
        b.texture(StyleColors, d->styleColorTexture);
    setShadingInputs(b);
    IContext* context = IContext::current();
    IRenderer* renderer = context ? context->getRenderer() : nullptr;
    const MeshMaterial& m = batch.material;
    if (renderer)
        renderer->setCullMode(static_cast<CullMode>(s.mDoubleSided ? 2 : m.cullMode));
    const bool stateless = reason == RenderReason::DEPTHPASS || reason == RenderReason::SELECTION ||
                           reason == RenderReason::SELECTIONPASS2 || reason == RenderReason::DEPTHNORMALPASS;
    if (!stateless && context) {
        MeshMaterial copy = m;
        copy.cullMode = s.mDoubleSided ? 2 : m.cullMode;
        context->applyMaterialState(copy, 0);
    }
    setDeferredInputs(b, context);
    applyMaterialOverride(b, renderer);
    drawBatchRange(b, renderer);
    if (reason == RenderReason::DEPTHNORMALPASS)
        device->setShaderVariant(previousVariant);
}

// The batch's declaration and program set (found once per batch data), and
// of the set the program of the pass.
const ModelShader::Program* ModelShader::selectBatchProgram(uint32_t reason, ModelBatchData& d,
                                                            const ModelShaderParameters& s, int& programIndex)
{
    if (d.declarationIndex < 0)
        d.declarationIndex = static_cast<int16_t>(
            getVertexDeclaration(selectSamplerBudget(d.variantKey, s.mFlatShading, maxTextureUnits)));
    if (d.programSetIndex < 0)
        d.programSetIndex = static_cast<int16_t>(getProgramSet(d.variantKey, s.mFlatShading));
    programIndex = reason == RenderReason::DEPTHNORMALPASS ? 1
                   : reason == RenderReason::SHADOWPASS    ? 2
                   : (reason == RenderReason::SELECTION || reason == RenderReason::SELECTIONPASS2) ? 3
                                                                                                  : 0;
    return &programSets_[static_cast<size_t>(d.programSetIndex)].programs[programIndex];
}

// Base colour, alpha cutoff and the cell-id inputs.
void ModelShader::setMaterialInputs(const BatchDraw& b)
{
    const ModelBatchData* d = &b.d;
    const ModelShaderParameters& s = b.s;
    const MeshMaterial& m = b.batch.material;
    const uint32_t key = b.key;
    if (!s.mOverrideMaterial) {
        b.uniform(BaseColorFactor, UniformType::Vec4, m.color);
        if (key & ModelVariantKey::BaseColorMap) {
            b.texture(BaseColor, d->textures[0]);
            if (key & ModelVariantKey::TexCoord1)
                b.flag(BaseColorTexCord1, d->texCoordSets[0]);
        }
        if (m.alphaTest)
            b.uniform(AlphaCutoffValue, UniformType::Float, &m.alphaCutoff);
    }
    if (key & ModelVariantKey::CellIdTexture) {
        b.texture(CellId, d->textures[5]);
        b.texture(CellLookup, d->cellLookupTexture ? d->cellLookupTexture : blackTexture_);
        if (d->cellLookupTexture && (key & ModelVariantKey::TexCoord1))
            b.flag(CellIdTexCord1, d->texCoordSets[5]);
        b.flag(SelectedCell, d->selectedCell);
        b.texture(ColorMap, s.mColorMap ? s.mColorMap : blackTexture_);
    }
}

void ModelShader::setTransformUniforms(const BatchDraw& b, const Mat44<double>& world,
                                       const Mat44<double>& viewProjection)
{
    const ModelBatchData* d = &b.d;
    const ModelShaderParameters& s = b.s;
    const Matrix16f mvp = toFloats(multiply(viewProjection, world));
    const Mat44<double> localM = multiply(eyeTranslation_, world);
    Mat44<double> inverseLocal;
    invert(localM, inverseLocal);
    Mat44<double> normalM;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            normalM.m[c * 4 + r] = inverseLocal.m[r * 4 + c];
    b.uniform(ViewProjMat, UniformType::Mat4, mvp.data());
    b.uniform(Local, UniformType::Mat4, toFloats(localM).data());
    b.uniform(NormalTransform, UniformType::Mat4, toFloats(normalM).data());
    const float zoom = s.mZoomScale ? 1.0f : 0.0f;
    b.uniform(ZoomScale, UniformType::Float, &zoom);
    b.uniform(WorldViewMat, UniformType::Mat4, toFloats(viewMatrix_).data());
    if (!d->morphWeights.empty()) {
        float w[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 4 && i < d->morphWeights.size(); ++i)
            w[i] = d->morphWeights[i];
        b.uniform(MorphWeights, UniformType::Vec4, w);
    }
}

// The pick passes' colour: the batch's id, or the cell's where cells are picked.
void ModelShader::setSelectionColor(const BatchDraw& b)
{
    const ModelBatchData* d = &b.d;
    const ModelShaderParameters& s = b.s;
    const uint32_t reason = b.reason;
    const float k255 = 0.003921569f;
    if (reason == RenderReason::SELECTION || reason == RenderReason::SELECTIONPASS2) {
        float color[4];
        uint32_t id = 0;
        std::memcpy(&id, d->selectionColor, 4);
        const bool cell = (b.key & ModelVariantKey::CellIdTexture) != 0;
        if (reason == RenderReason::SELECTION) {
            const float alpha = static_cast<float>(s.mPickAlpha) * k255;
            if (cell) {
                color[0] = static_cast<float>(id) * k255;
                color[1] = color[2] = 0;
            } else {
                for (int i = 0; i < 3; ++i)
                    color[i] = d->selectionColor[i] * k255;
            }
            color[3] = alpha;
        } else if (cell) {
            color[0] = static_cast<float>(id) * k255;
            color[1] = color[2] = 0;
            color[3] = 1;
        } else {
            for (int i = 0; i < 4; ++i)
                color[i] = d->secondPassColor[i] * k255;
        }
        b.uniform(SelectionColor, UniformType::Vec4, color);
    }
}

// The frame's clip planes, or the batch's own eight.
void ModelShader::setClipUniforms(const BatchDraw& b, const Mat44<double>& world)
{
    const ModelBatchData* d = &b.d;
    if (b.key & ModelVariantKey::ClipPlanes) {
        double m0[16], m1[16];
        float inside = clipInside_;
        std::copy(clipMatrix0_, clipMatrix0_ + 16, m0);
        std::copy(clipMatrix1_, clipMatrix1_ + 16, m1);
        if (d->clipPlanes.size() == 8) {
            RenderOptions::ClipPlane planes[8];
            for (int k = 0; k < 8; ++k) {
                const ModelClipPlane& c = d->clipPlanes[static_cast<size_t>(k)];
                planes[k].position = {c.point[0], c.point[1], c.point[2], 0};
                planes[k].direction = {c.normal[0], c.normal[1], c.normal[2], c.normal[3]};
            }
            buildClipMatrices(planes, m0, m1);
            inside = d->clipKeepInside ? 0.0f : 1.0f;
        }
        b.uniform(ClipMatrix0, UniformType::Mat4, toFloats(multiply(fromArray(m0), world)).data());
        b.uniform(ClipMatrix1, UniformType::Mat4, toFloats(multiply(fromArray(m1), world)).data());
        b.uniform(ClipInside, UniformType::Float, &inside);
    }
}

// The lit programs' maps, environment, light and material factors.
void ModelShader::setShadingInputs(const BatchDraw& b)
{
    const ModelBatchData* d = &b.d;
    const ModelShaderParameters& s = b.s;
    const uint32_t key = b.key;
    const uint32_t reason = b.reason;
    if (!b.P.flat) {
        if (key & ModelVariantKey::NormalMap) {
            b.texture(Normal, d->textures[1]);
            if (key & ModelVariantKey::TexCoord1)
                b.flag(NormalTexCord1, d->texCoordSets[1]);
        }
        if (key & ModelVariantKey::MetalRoughnessMap) {
            b.texture(MetalRoughness, d->textures[2]);
            if (key & ModelVariantKey::TexCoord1)
                b.flag(MetallicRoughnessTexCord1, d->texCoordSets[2]);
        }
        if (key & ModelVariantKey::EmissiveMap) {
            b.texture(Emissive, d->textures[3]);
            if (key & ModelVariantKey::TexCoord1)
                b.flag(EmissiveTexCord1, d->texCoordSets[3]);
        }
        if (key & ModelVariantKey::OcclusionMap) {
            b.texture(Occlusion, d->textures[4]);
            if (key & ModelVariantKey::TexCoord1)
                b.flag(OcclusionTexCord1, d->texCoordSets[4]);
        }
        if (!isDepthLike(reason)) {
            b.texture(DiffuseEnv, s.mDiffuseEnvironmentMap ? s.mDiffuseEnvironmentMap : frameDiffuseEnvTexture_);
            if (key & ModelVariantKey::BrdfTexture)
                b.texture(BrdfLut, frameBrdfTexture_ ? frameBrdfTexture_ : blackTexture_);
            if (s.mSpecularEnvironmentMap) {
                b.texture(SpecularEnv, s.mSpecularEnvironmentMap);
                b.uniform(MipCount, UniformType::Float, &s.mSpecularMipCount);
            } else {
                b.texture(SpecularEnv, frameSpecularEnvTexture_);
                b.uniform(MipCount, UniformType::Float, &frameMipCount_);
            }
        }
        b.uniform(Exposure, UniformType::Float, &s.mExposure);
        b.uniform(LightDirection, UniformType::Vec3,
                  s.mUseSceneLightDirection ? frameLightDirection_ : s.mLightDirection);
        b.uniform(LightColor, UniformType::Vec3, s.mLightColor);
        b.uniform(EnvironmentOrientationMat, UniformType::Mat4,
                  s.mUseOwnEnvironmentOrientation ? s.mEnvironmentOrientation : frameEnvironmentOrientation_);
        if (reason != RenderReason::DEPTHPASS && reason != RenderReason::DEPTHNORMALPASS) {
            const float mr[2] = {d->metallic, d->roughness};
            b.uniform(MetallicRoughnessValues, UniformType::Vec2, mr);
            b.uniform(EmissiveFactor, UniformType::Vec3, d->emissive);
        }
    }
}

// The light accumulation and shadow mask of the deferred passes, or none.
void ModelShader::setDeferredInputs(const BatchDraw& b, IContext* context)
{
    const uint32_t reason = b.reason;
    const bool noDeferred = reason == RenderReason::DEPTHPASS || reason == RenderReason::SHADOWPASS ||
                            reason == RenderReason::SELECTION || reason == RenderReason::SELECTIONPASS2;
    if (noDeferred || !context || !context->hasDeferredTargets()) {
        b.flag(HasLightmap, 0);
        b.flag(HasShadowmap, 0);
        b.texture(LightMap, blackTexture_);
        b.texture(ShadowMap, blackTexture_);
    } else {
        const bool light = context->lightAccumulationTexture != 0;
        b.texture(LightMap, light ? context->lightAccumulationTexture : blackTexture_);
        b.flag(HasLightmap, light ? 1 : 0);
        const bool shadow = context->shadowTexture != 0;
        b.texture(ShadowMap, shadow ? context->shadowTexture : blackTexture_);
        b.flag(HasShadowmap, shadow ? 1 : 0);
    }
}

// The settings' colour in place of the material's, in the main program only.
void ModelShader::applyMaterialOverride(const BatchDraw& b, IRenderer* renderer)
{
    const ModelShaderParameters& s = b.s;
    const MeshMaterial& m = b.batch.material;
    const uint32_t key = b.key;
    if (s.mOverrideMaterial && b.programIndex == 0) {
        b.uniform(BaseColorFactor, UniformType::Vec4, s.mOverrideColor);
        if (key & ModelVariantKey::BaseColorMap)
            b.texture(BaseColor, whiteTexture_);
        if (!b.P.flat) {
            if (key & ModelVariantKey::MetalRoughnessMap)
                b.texture(MetalRoughness, whiteTexture_);
            if (key & ModelVariantKey::EmissiveMap)
                b.texture(Emissive, whiteTexture_);
            const float zero3[3] = {0, 0, 0};
            const float mr[2] = {0, 1};
            b.uniform(EmissiveFactor, UniformType::Vec3, zero3);
            b.uniform(MetallicRoughnessValues, UniformType::Vec2, mr);
            if (renderer)
                renderer->setBlendMode(s.mOverrideColor[3] < 1.0f ? BlendModes::AlphaBlend : BlendModes::Replace);
        }
        if (m.alphaTest) {
            const float zero = 0;
            b.uniform(AlphaCutoffValue, UniformType::Float, &zero);
        }
    }
}

// The draw, with colour writes off for a batch that writes none.
void ModelShader::drawBatchRange(const BatchDraw& b, IRenderer* renderer)
{
    const MeshBatch& batch = b.batch;
    const MeshMaterial& m = batch.material;
    const bool maskColor = b.programIndex == 0 && (m.flags & kNoColorWrite) && renderer;
    if (maskColor)
        renderer->setColorMask(false, false, false, false);
    if (batch.indexBuffer)
        device->drawIndexed(PrimitiveType::Triangles, static_cast<int32_t>(batch.firstIndex),
                            static_cast<int32_t>(batch.count));
    else
        device->drawArrays(PrimitiveType::Triangles, 0, static_cast<int32_t>(batch.count));
    if (maskColor)
        renderer->setColorMask(true, true, true, true);
}

} // namespace OGL20
} // namespace Render
