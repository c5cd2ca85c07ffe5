#include "Shaders/ParametricMeshShader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Shaders/GlslEs3Rewrite.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ParametricMesh.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kParametricVertex = R"(#ifdef FINALIZE_IMPOSTOR
// One triangle over the whole target; vTexCoord is the screen position.
attribute vec2 vertPos;
varying vec2 vTexCoord;
void main() {
  vTexCoord = vertPos;
#ifdef RC_FULLSCREEN_VERTICAL_FLIP
  vTexCoord.y = 1.0 - vTexCoord.y;
#endif
  gl_Position = vec4(vertPos * 2.0 - 1.0, 0.0, 1.0);
}
#else
attribute vec4 aColor;
attribute vec4 aNormal;
attribute vec2 aTexCoord;
attribute vec4 aVertPos;
uniform mat4 uLocalViewMat;
uniform mat4 uLocalViewProjMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
varying vec2 vTexCoord;
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec2 vMaterialCoords;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  vec3 n = aNormal.xyz * 2.0 - 1.0;
  vViewNormal = (uLocalViewMat * vec4(n, 0.0)).xyz;
  vViewPos = (uLocalViewMat * aVertPos).xyz;
  clipplanes0 = uClipMatrix0 * aVertPos;
  clipplanes1 = uClipMatrix1 * aVertPos;
  vTexCoord = aTexCoord / 256.0;
  vMaterialCoords = aColor.xy;
  gl_Position = uLocalViewProjMat * aVertPos;
}
#endif
)";

// Standard shading: the material table's diffuse, specular, emissive and
// parameter rows, four directional lights lighting opaque surfaces from the
// front only, ambient light, the environment map mirrored with a Fresnel
// weight, gamma-correct blending. With USE_PBR: the base
// colour and metallic-roughness rows, a microfacet reflection of the four
// lights and image-based light from the irradiance and specular cubes.
const char* const kParametricFragment = R"(uniform sampler2D materialMatrix;
#if defined(BASE_COLOR_TEXTURE) && !defined(FINALIZE_IMPOSTOR)
uniform sampler2D baseColorTexture;
#endif
uniform vec4 materialOverride;
uniform vec3 uLightDir0;
uniform vec3 uLightDir1;
uniform vec3 uLightDir2;
uniform vec3 uLightDir3;
uniform vec4 lightColour0;
uniform vec4 lightColour1;
uniform vec4 lightColour2;
uniform vec4 lightColour3;
uniform vec4 ambientlightcolour;
uniform vec3 flipNormal;
uniform mat4 uViewMat;
uniform float uClipInside;
#ifdef FINALIZE_IMPOSTOR
// The impostor's picture holds material coordinates (red, green) where it
// covers the screen (alpha); the normals are those of the frame's normal
// buffer.
varying vec2 vTexCoord;
uniform sampler2D impostorData;
uniform sampler2D normals;
uniform mat4 invProjection;
#else
#ifdef STORE_TEXCOORD
varying vec2 vTexCoord;
#endif
varying vec3 vViewNormal;
varying vec3 vViewPos;
varying vec2 vMaterialCoords;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
#endif
#if defined(DEPTHPEELING) || defined(DEFERREDLIGHTSHADOW) || defined(FINALIZE_IMPOSTOR)
uniform vec2 uScreenSize;
#endif
#ifdef DEPTHPEELING
uniform float uFirstDepthPeelPass;
uniform float uDepthPeelBias;
uniform sampler2D peelDepth;
uniform sampler2D opaqueDepth;
#endif
#ifdef DEFERREDLIGHTSHADOW
uniform sampler2D lightAcc;
uniform sampler2D shadow;
#endif
#if defined(NORMALMAPRENDER) || defined(SHADOWMAPRENDER)
uniform int uOverrideAlphaOut;
#endif
#ifndef NORMALMAPRENDER
uniform samplerCube globalEnvMap;
#endif
uniform mat4 globalEnvTransform;
uniform float reflectionMappingFresnel;
uniform float reflectionMappingIntensity;
#ifdef USE_PBR
uniform samplerCube specularEnvMap;
uniform sampler2D brdfLookup;
uniform float IBLExposure;
uniform float iradianceCount;
// One directional light on a surface: Lambert diffuse and a GGX microfacet
// specular with Schlick's Fresnel.
vec3 pbrLight(vec3 normal, vec3 viewDir, vec3 lightDir, vec3 lightColour, float shadowed, vec3 diffuseColor,
              vec3 R0, vec3 R90, float roughnessSq, float NdotV) {
  const float kPi = 3.14159265;
  vec3 l = normalize(lightDir);
  vec3 h = normalize(l + viewDir);
  float NdotL = clamp(dot(normal, l), 0.001, 1.0);
  float NdotH = clamp(dot(normal, h), 0.0, 1.0);
  float VdotH = clamp(dot(viewDir, h), 0.0, 1.0);
  vec3 F = R0 + (R90 - R0) * pow(1.0 - VdotH, 5.0);
  float a = 1.0 - roughnessSq;
  float V = 0.5 / (NdotV * a + roughnessSq) * 0.5 / (NdotL * a + roughnessSq);
  float k = 1.0 - a * NdotH * NdotH;
  float D = roughnessSq / (kPi * k * k);
  return ((1.0 - F) * diffuseColor / kPi + F * V * D) * lightColour * NdotL * shadowed;
}
#endif
#ifdef FINALIZE_IMPOSTOR
// The normal buffer: pixel pairs of a fine normal (even column: 13-bit x
// and z with their signs) and a coarse one (odd column: 8-bit x and y, or x
// and z); samples with opacity 0 (water, terrain) hold 13-bit normals in
// both columns.
float nbByte(float c) { return floor(c * 255.0 + 0.5); }
float nbBits(float value, float low, float count) { return mod(floor(value / low), count); }
vec3 nbFineNormal(vec4 t) {
  float a = nbByte(t.a), b = nbByte(t.b);
  float x = nbByte(t.r) / 255.0 + nbBits(a, 1.0, 16.0) / (15.0 * 255.0);
  float z = nbByte(t.g) / 255.0 + nbBits(b, 16.0, 16.0) / (15.0 * 255.0);
  float y = sqrt(1.0 - clamp(x * x + z * z, 0.0, 1.0));
  if (nbBits(b, 4.0, 2.0) > 0.5) x = -x;
  if (nbBits(b, 8.0, 2.0) > 0.5) y = -y;
  if (nbBits(b, 1.0, 2.0) > 0.5) z = -z;
  return normalize(vec3(x, y, z));
}
vec3 nbCoarseNormal(vec4 t) {
  if (nbBits(nbByte(t.a), 16.0, 8.0) < 0.5) return nbFineNormal(t);
  float b = nbByte(t.b);
  vec2 rg = t.rg * 2.0 - 1.0;
  float rest = sqrt(1.0 - clamp(dot(rg, rg), 0.0, 1.0));
  if (nbBits(b, 1.0, 2.0) > 0.5) rest = -rest;
  return normalize(nbBits(b, 2.0, 2.0) > 0.5 ? vec3(rg, rest) : vec3(rg.x, rest, rg.y));
}
// The stored normal at the pixel; where the buffer holds none, the surface
// is taken to face the viewer.
vec3 impostorNormal(vec3 viewDir) {
  bool even = floor(fract(gl_FragCoord.x / 2.0) * 2.0) < 0.5;
  vec4 own = texture2D(normals, vTexCoord);
  vec4 other = texture2D(normals, vTexCoord + vec2((even ? 1.0 : -1.0) / uScreenSize.x, 0.0));
  vec4 coarseSample = even ? other : own, fineSample = even ? own : other;
  if (dot(coarseSample.rgb, coarseSample.rgb) == 0.0) return viewDir;
  vec3 coarse = nbCoarseNormal(coarseSample);
  vec3 fine = dot(fineSample.rgb, fineSample.rgb) == 0.0 ? coarse : nbFineNormal(fineSample);
  return dot(coarse, fine) > 0.99 || even ? fine : coarse;
}
#endif
vec4 materialRow(vec2 id, float k) {
  return texture2D(materialMatrix, vec2((id.x * 255.0 + 0.5) / 256.0, (id.y * 255.0 * 8.0 + k + 0.5) / 256.0));
}
vec3 unGamma(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }
float lightTerm(vec3 normal, vec3 dir, float opaque) {
  float dd = dot(normal, dir);
  return mix(abs(dd), max(0.0, dd), opaque);
}
float specTerm(vec3 reflDir, vec3 dir, float power) {
  return pow(clamp(dot(reflDir, -dir), 0.0, 1.0), power);
}
void main() {
#if defined(CHECK_CLIP_PLANES) && !defined(FINALIZE_IMPOSTOR)
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  bool keep = uClipInside == 0.0 ? inside : !inside;
  if (!keep) discard;
#endif
#ifdef DEPTHPEELING
  // Only the nearest surface in front of the opaque scene and behind the
  // previous layer.
  vec2 screen = gl_FragCoord.xy / uScreenSize;
  float odepth = texture2D(opaqueDepth, screen).r;
  float tdepth = uFirstDepthPeelPass > 0.0 ? 0.0 : texture2D(peelDepth, screen).r;
  if (gl_FragCoord.z >= odepth || gl_FragCoord.z <= tdepth + uDepthPeelBias) discard;
#endif
#ifdef FINALIZE_IMPOSTOR
  vec4 impostor = texture2D(impostorData, vTexCoord);
  if (impostor.a == 0.0) discard;
  vec2 materialCoords = impostor.rg;
  vec4 eye = invProjection * vec4(vTexCoord * 2.0 - 1.0, 0.0, 1.0);
  vec3 viewDir = -normalize(eye.xyz / eye.w);
  vec3 viewDirForFlip = viewDir;
  vec3 normal = normalize(impostorNormal(viewDir));
#else
  vec2 materialCoords = vMaterialCoords;
  vec3 viewDir = -normalize(vViewPos);
  vec3 viewDirForFlip = -normalize(vViewPos + (1.0 - flipNormal.x) * flipNormal);
  vec3 normal = normalize(vViewNormal);
#endif
  vec3 viewDirFlip = normalize(viewDirForFlip * vec3(flipNormal.xy, 1.0));
  vec3 normalFlip = normalize(normal * vec3(flipNormal.xy, 1.0));
  if (dot(normalFlip, viewDirFlip) < 0.0) normal = -normal;
  vec2 matID = materialCoords * (1.0 - materialOverride.z) + materialOverride.xy * materialOverride.z;
  vec3 emissive = unGamma(materialRow(matID, 2.0).rgb);
#ifdef USE_PBR
  vec4 albedo = materialRow(matID, 3.0);
#if defined(BASE_COLOR_TEXTURE) && !defined(FINALIZE_IMPOSTOR)
  albedo *= texture2D(baseColorTexture, vTexCoord);
#endif
  albedo.rgb = unGamma(albedo.rgb);
  vec4 mr = materialRow(matID, 4.0);
  float perceptualRoughness = clamp(mr.x, 0.089, 1.0);
  perceptualRoughness *= perceptualRoughness;
  float metallic = mr.y;
  float roughnessSq = perceptualRoughness * perceptualRoughness;
  const float f0 = 0.04;
  vec3 diffuseColor = albedo.rgb * (1.0 - f0) * (1.0 - metallic);
  vec3 specularColour = mix(vec3(f0), albedo.rgb, metallic);
  vec3 R0 = specularColour;
  vec3 R90 = vec3(clamp(max(R0.r, max(R0.g, R0.b)) * 25.0, 0.0, 1.0));
#else
  vec4 albedo = materialRow(matID, 0.0);
#if defined(BASE_COLOR_TEXTURE) && !defined(FINALIZE_IMPOSTOR)
  albedo *= texture2D(baseColorTexture, vTexCoord);
#endif
  vec3 specularColour = unGamma(materialRow(matID, 1.0).rgb);
#endif
  vec4 params = materialRow(matID, 5.0);
  float opaque = min(albedo.a, materialOverride.w < 0.0 ? 1.0 - params.a : materialOverride.w);
#ifdef NORMALMAPRENDER
  // The layer's normals for the deferred light and shadow passes.
  if (uOverrideAlphaOut == 1) opaque = 1.0;
#ifdef USE_PBR
  gl_FragColor = normalmap_encode(normal, params.z, specularColour, opaque, false, false, false);
#else
  gl_FragColor = normalmap_encode(normal, params.z, materialRow(matID, 1.0).rgb, opaque, false, false, false);
#endif
  return;
#endif
#ifdef SHADOWMAPRENDER
  // See-through surfaces cast a screen-door shadow: of each 2 x 2 block of
  // the map they keep fewer pixels the clearer they are.
  if (uOverrideAlphaOut == 1) opaque = 1.0;
  if (opaque < 1.0) {
    if (opaque <= 0.0) discard;
    vec2 cell = floor(fract(gl_FragCoord.xy / 2.0) * 2.0);
    float ind = cell.x + 2.0 * cell.y;
    if (opaque < 0.3) {
      if (ind > 0.5) discard;
    } else if (opaque < 0.6) {
      if (ind > 0.5 && ind < 2.5) discard;
    } else if (opaque < 0.9) {
      if (ind > 0.5 && ind < 1.5) discard;
    }
  }
  gl_FragColor = vec4(0.0);
  return;
#endif
#ifdef DEFERREDLIGHTSHADOW
  vec2 lightCoord = gl_FragCoord.xy / uScreenSize;
  vec4 shadowmap = vec4(1.0) - texture2D(shadow, lightCoord);
  vec4 lightmap = texture2D(lightAcc, lightCoord);
#else
  vec4 shadowmap = vec4(1.0);
#endif
#ifdef USE_PBR
  vec3 reflection = -normalize(reflect(viewDir, normal));
  float NdotV = clamp(dot(normal, viewDir), 0.001, 1.0);
  float alpha = 1.0 - params.a;
  diffuseColor *= alpha;
  vec3 colour = pbrLight(normal, viewDir, uLightDir0, lightColour0.rgb, shadowmap.r, diffuseColor, R0, R90, roughnessSq, NdotV)
              + pbrLight(normal, viewDir, uLightDir1, lightColour1.rgb, shadowmap.g, diffuseColor, R0, R90, roughnessSq, NdotV)
              + pbrLight(normal, viewDir, uLightDir2, lightColour2.rgb, shadowmap.b, diffuseColor, R0, R90, roughnessSq, NdotV)
              + pbrLight(normal, viewDir, uLightDir3, lightColour3.rgb, shadowmap.a, diffuseColor, R0, R90, roughnessSq, NdotV);
  // Image-based light: the irradiance cube for the diffuse part, the
  // specular cube at the roughness's level for the reflection.
  float lod = mr.x * iradianceCount;
  vec3 brdf = texture2D(brdfLookup, vec2(NdotV, perceptualRoughness)).rgb;
  float iblShadow = clamp(shadowmap.r, 0.5, 1.0);
  vec3 Fenv = R0 + (R90 - R0) * pow(1.0 - NdotV, 5.0);
#ifndef NORMALMAPRENDER
  colour += IBLExposure * (1.0 - Fenv) * textureCube(globalEnvMap, (globalEnvTransform * vec4(normal, 0.0)).xyz).rgb *
            diffuseColor * iblShadow;
#endif
  // A lookup table without a third channel would divide by zero.
  colour += IBLExposure * textureCubeLod(specularEnvMap, (globalEnvTransform * vec4(reflection, 0.0)).xyz, lod).rgb *
            (Fenv * brdf.x + brdf.y) * iblShadow * (1.0 + f0 * (1.0 / max(brdf.z, 0.001) - 1.0));
  alpha = materialOverride.w < 0.0 ? alpha : materialOverride.w;
#else
  albedo.rgb = unGamma(albedo.rgb);
  vec3 ambient = unGamma(ambientlightcolour.rgb);
  vec3 light = lightColour0.rgb * lightTerm(normal, uLightDir0, opaque) * shadowmap.r
             + lightColour1.rgb * lightTerm(normal, uLightDir1, opaque) * shadowmap.g
             + lightColour2.rgb * lightTerm(normal, uLightDir2, opaque) * shadowmap.b
             + lightColour3.rgb * lightTerm(normal, uLightDir3, opaque) * shadowmap.a;
  light += ambient * 0.25 * clamp(dot(normal, (uViewMat * vec4(0.0, 0.0, 1.0, 0.0)).xyz), 0.0, 1.0);
  vec3 reflDir = normalize(reflect(viewDir, -normal));
  float power = max(params.z * 64.0, 1.0);
  vec4 specShadow = smoothstep(0.0, 0.2, shadowmap);
  vec3 spec = lightColour0.rgb * specTerm(reflDir, uLightDir0, power) * specShadow.r
            + lightColour1.rgb * specTerm(reflDir, uLightDir1, power) * specShadow.g
            + lightColour2.rgb * specTerm(reflDir, uLightDir2, power) * specShadow.b
            + lightColour3.rgb * specTerm(reflDir, uLightDir3, power) * specShadow.a;
  spec *= specularColour;
  // The environment mirrored in the surface, weighted by Schlick's Fresnel
  // term: the base reflectance head-on, all of it at grazing angles.
  // (The normals programs, which stop before this, have no environment.)
#ifdef NORMALMAPRENDER
  vec3 env = vec3(0.0);
#else
  vec3 env = unGamma(textureCube(globalEnvMap, (globalEnvTransform * vec4(-reflDir, 0.0)).xyz).rgb) * specularColour;
#endif
  float fres = clamp(reflectionMappingFresnel + (1.0 - reflectionMappingFresnel) * pow(max(1.0 - dot(reflDir, -normal), 0.0), 5.0),
                     0.0, 1.0);
  vec3 colour = mix(albedo.rgb * (light + ambient * 0.75) + spec, env, fres * reflectionMappingIntensity);
  float alpha = materialOverride.w < 0.0 ? max(1.0 - params.a, clamp(max(spec.r, max(spec.g, spec.b)), 0.0, 1.0))
                                         : materialOverride.w;
#endif
#ifdef DEFERREDLIGHTSHADOW
  // The light accumulated on this surface by the deferred light pass.
  vec3 accumulated = unGamma(lightmap.rgb);
#ifdef USE_PBR
  colour += pow(perceptualRoughness * diffuseColor, vec3(1.0 / 2.2)) * accumulated;
#else
  colour += pow(albedo.rgb, vec3(1.0 / 2.2)) * accumulated;
#endif
  float specLength = length(specularColour);
  vec3 spec2 = specLength > 0.0 ? specularColour / specLength * accumulated * lightmap.a : vec3(0.0);
  colour += spec2;
  alpha = min(alpha + clamp(max(spec2.r, max(spec2.g, spec2.b)), 0.0, 1.0), max(alpha, 0.95));
#endif
  colour += emissive;
  gl_FragColor = vec4(pow(colour, vec3(1.0 / 2.2)), alpha);
}
)";

const char* const kSelectionVertex = R"(attribute vec4 aVertPos;
attribute vec4 aGroupId;
uniform mat4 uLocalViewProjMat;
uniform mat4 uClipMatrix0;
uniform mat4 uClipMatrix1;
uniform float uLayerId;
varying vec4 vColor;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  vColor = aGroupId;
  if (uLayerId >= 0.0) vColor.w = uLayerId;
  clipplanes0 = uClipMatrix0 * aVertPos;
  clipplanes1 = uClipMatrix1 * aVertPos;
  gl_Position = uLocalViewProjMat * aVertPos;
}
)";

const char* const kSelectionFragment = R"(uniform float uClipInside;
varying vec4 vColor;
varying vec4 clipplanes0;
varying vec4 clipplanes1;
void main() {
  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));
  bool keep = uClipInside == 0.0 ? inside : !inside;
  if (!keep) discard;
  gl_FragColor = vColor;
}
)";

// The capability bit of the cube-map level-sampling extension.
constexpr uint64_t kCubeLodExtensionCap = 0x40000;

// A pair of GLSL ES 1.00 texts as GLSL ES 3.00: inputs and outputs renamed,
// version headers and stand-ins for the old built-ins put in front; the depth
// variant of a clip-testing program gets the fragment treatment too.
void parametricRewriteEs3(ProgramSource& p, bool withDepthVariant)
{
    const std::string fragmentHeader =
        "#version 300 es\n#define GLES_COMPILE 0\nprecision highp float;\nout vec4 fragColor;\n#define textureCube "
        "texture\n#define textureCubeLod textureLod\n#define gl_FragColor fragColor\n#define texture2D texture\n";
    replaceAll(p.vertex, "attribute", "in");
    replaceAll(p.vertex, "varying", "out");
    p.vertex = "#version 300 es\n#define GLES_COMPILE 1\nprecision highp float;\n" + p.vertex;
    replaceAll(p.fragment, "varying", "in");
    p.fragment = fragmentHeader + p.fragment;
    if (withDepthVariant && !p.depthVariant.empty()) {
        replaceAll(p.depthVariant, "varying", "in");
        p.depthVariant = fragmentHeader + p.depthVariant;
    }
    p.kind = 2;
    p.variantKind = withDepthVariant ? 2 : 0;
}

} // namespace

const char* ParametricMeshShader::selectionVertexText()
{
    return kSelectionVertex;
}

const char* ParametricMeshShader::selectionFragmentText()
{
    return kSelectionFragment;
}

const char* ParametricMeshShader::surfaceFragmentText()
{
    return kParametricFragment;
}

std::string ParametricMeshShader::depthPackFragmentText()
{
    return std::string("uniform float uClipInside;\nvarying vec4 clipplanes0;\nvarying vec4 clipplanes1;\n") + kPackDepth +
           "void main() {\n"
           "  bool inside = all(lessThan(clipplanes0, vec4(0.0))) && all(lessThan(clipplanes1, vec4(0.0)));\n"
           "  bool keep = uClipInside == 0.0 ? inside : !inside;\n"
           "  if (!keep) discard;\n"
           "  gl_FragColor = packDepth(gl_FragCoord.z);\n"
           "}\n";
}

std::shared_ptr<Tarv::IRender::IShader> ParametricMeshShader::create()
{
    return std::make_shared<ParametricMeshShader>();
}

std::string ParametricMeshShader::setPrefix(int set, uint64_t caps)
{
    if (set != 1)
        return "";
    std::string prefix;
    // Without GLSL ES 3 texts or native cube-map level sampling, the
    // extension's function or, lacking that, plain cube sampling.
    if (!(caps & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) && !(caps & DeviceCaps::ShaderTextureLod))
        prefix = (caps & kCubeLodExtensionCap) ? "#define textureCubeLod textureCubeLodEXT\n"
                                               : "#define textureCubeLod textureCube\n";
    return prefix + "#define USE_PBR 1\n";
}

std::vector<ProgramSource> ParametricMeshShader::programSources()
{
    std::vector<ProgramSource> out = setSources(0, DeviceCaps::ShaderTextureLod);
    for (ProgramSource& p : setSources(1, DeviceCaps::ShaderTextureLod))
        out.push_back(std::move(p));
    return out;
}

std::vector<ProgramSource> ParametricMeshShader::setSources(int set, uint64_t caps, bool baseColorTexture)
{
    const std::string prefix = setPrefix(set, caps);
    // Devices that compile GLSL ES 3 texts get the physically based set
    // rewritten; the standard set and the id program never are.
    const bool rewrite = set == 1 && (caps & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) != 0;
    const std::string shaderName = set == 1 ? "ParametricMeshShader (physically based)" : "ParametricMeshShader";
    const std::string texture =
        baseColorTexture ? "#define STORE_TEXCOORD 1\n#define BASE_COLOR_TEXTURE 1\n" : "#define STORE_TEXCOORD 1\n";
    const std::string clip = "#define CHECK_CLIP_PLANES 1\n";
    const std::string deferred = "#define DEFERREDLIGHTSHADOW 1\n";
    const std::string peel = "#define DEPTHPEELING 1\n";
    const std::string vertex = texture + kParametricVertex;
    // One program and, after it, the same with the clip test, whose packed
    // depth runs the clip test too.
    std::vector<ProgramSource> out;
    auto pair = [&](const char* name, const char* logFormat, const std::string& defines, const std::string& library) {
        ProgramSource plain;
        plain.shader = shaderName;
        plain.program = name;
        plain.vertex = vertex;
        plain.fragment = prefix + defines + library + kParametricFragment;
        plain.logFormat = logFormat;
        ProgramSource clipped = plain;
        clipped.program = std::string(name) + " with clip planes";
        clipped.fragment = prefix + defines + clip + library + kParametricFragment;
        clipped.variants = VariantRule::Explicit;
        clipped.depthVariant = depthPackFragmentText();
        if (rewrite) {
            parametricRewriteEs3(plain, false);
            parametricRewriteEs3(clipped, true);
        }
        out.push_back(plain);
        out.push_back(clipped);
    };
    // The impostor pass of a colour program: the whole screen, shaded from
    // the impostor's material coordinates, never clip-tested; a plain
    // program without variants.
    auto impostor = [&](const char* name, const std::string& defines) {
        ProgramSource p;
        p.shader = shaderName;
        p.program = name;
        p.vertex = std::string("#define FINALIZE_IMPOSTOR 1\n") + kParametricVertex;
        p.fragment = prefix + defines + "#define FINALIZE_IMPOSTOR 1\n" + kParametricFragment;
        p.logFormat = "ParametricShader %s";
        p.plain = true;
        if (rewrite)
            parametricRewriteEs3(p, false);
        out.push_back(p);
    };
    pair("surface", "ParametricShader %s", texture, "");
    impostor("impostor", texture);
    // Lit by the deferred light accumulation and shadow mask of the frame.
    pair("lit surface", "ParametricShader %s", texture + deferred, "");
    impostor("lit impostor", texture + deferred);
    pair("transparency", "TransparencyParametricShader %s", texture + peel, "");
    // Peel layers lit by the deferred passes run over them.
    pair("lit transparency", "TransparencyParametricDeferredLightShadowShader %s", texture + peel + deferred, "");
    // The peel layer's normals in the shared normal-buffer encoding.
    pair("transparency normals", "TransparencyDepthNormalShader %s", texture + peel + "#define NORMALMAPRENDER 1\n",
         kNormalMapEncode);
    pair("shadow map", "RenderShadowsParametricShader %s", "#define SHADOWMAPRENDER 1\n", "");
    pair("depth and normals", "RenderDepthNormalsParametricShader %s",
         "#define STORE_TEXCOORD 1\n#define NORMALMAPRENDER 1\n", kNormalMapEncode);
    ProgramSource selection;
    selection.shader = shaderName;
    selection.program = "selection";
    selection.vertex = kSelectionVertex;
    selection.fragment = kSelectionFragment;
    selection.logFormat = "SelectionParametricShader %s";
    out.push_back(selection);
    return out;
}

ParametricMeshShader::ParametricMeshShader()
{
    supportedReasons &= ~RenderReason::HDRPASS;
    if (IContext* context = IContext::current())
        device_ = context->getDevice();
}

ParametricMeshShader::~ParametricMeshShader()
{
    if (!device_)
        return;
    for (int set = 0; set < 2; ++set) {
        for (const Program& p : records_[set])
            if (p.program)
                device_->destroyShader(p.program);
        if (selection_[set].program)
            device_->destroyShader(selection_[set].program);
    }
    if (checkerTexture_ != 0)
        device_->destroyTexture(checkerTexture_);
    if (fullscreenVertexBuffer_ != 0)
        device_->destroyBuffer(fullscreenVertexBuffer_);
    if (whiteTexture_ != 0)
        device_->destroyTexture(whiteTexture_);
    if (blackTexture_ != 0)
        device_->destroyTexture(blackTexture_);
}

void ParametricMeshShader::locate(Program& p, const ProgramSource& source, bool impostor)
{
    device_->useShader(p.program, 255);
    auto find = [&](const char* name) { return device_->getUniformLocation(p.program, name); };
    p.localViewMat = find("uLocalViewMat");
    // The impostor programs draw the screen, not the part: no matrices of
    // their own.
    p.localViewProjMat =
        impostor ? find("uLocalViewProjMat") : requireUniform(device_, p.program, "uLocalViewProjMat", source, warnings_);
    if (impostor) {
        p.invProjection = find("invProjection");
        const int32_t data = device_->getSamplerLocation(p.program, "impostorData");
        if (data >= 0)
            device_->setSampler(data, kImpostorDataUnit);
        const int32_t normals = device_->getSamplerLocation(p.program, "normals");
        if (normals >= 0)
            device_->setSampler(normals, kNormalsUnit);
    }
    p.viewMat = find("uViewMat");
    p.clip0 = find("uClipMatrix0");
    p.clip1 = find("uClipMatrix1");
    p.clipInside = find("uClipInside");
    p.flipNormal = find("flipNormal");
    p.materialOverride = find("materialOverride");
    p.ambient = find("ambientlightcolour");
    p.layerId = find("uLayerId");
    for (int k = 0; k < 4; ++k) {
        const std::string dir = "uLightDir" + std::to_string(k), colour = "lightColour" + std::to_string(k);
        p.lightDir[k] = find(dir.c_str());
        p.lightColour[k] = find(colour.c_str());
    }
    const int32_t table = device_->getSamplerLocation(p.program, "materialMatrix");
    if (table >= 0)
        device_->setSampler(table, 0);
    p.baseColorTexture = device_->getSamplerLocation(p.program, "baseColorTexture");
    if (p.baseColorTexture >= 0)
        device_->setSampler(p.baseColorTexture, kBaseColorUnit);
    p.firstPeelPass = find("uFirstDepthPeelPass");
    p.peelBias = find("uDepthPeelBias");
    p.screenSize = find("uScreenSize");
    // Programs that read the deferred light and shadow take units 2 and 3
    // for them and move the peeling depths up by two.
    const int32_t lights = device_->getSamplerLocation(p.program, "lightAcc");
    const int32_t shadow = device_->getSamplerLocation(p.program, "shadow");
    p.deferred = lights >= 0 || shadow >= 0;
    if (lights >= 0)
        device_->setSampler(lights, kLightAccUnit);
    if (shadow >= 0)
        device_->setSampler(shadow, kShadowUnit);
    p.peelUnit = p.deferred ? kPeelDepthUnit + 2 : kPeelDepthUnit;
    p.opaqueUnit = p.deferred ? kOpaqueDepthUnit + 2 : kOpaqueDepthUnit;
    const int32_t peel = device_->getSamplerLocation(p.program, "peelDepth");
    if (peel >= 0)
        device_->setSampler(peel, p.peelUnit);
    const int32_t opaque = device_->getSamplerLocation(p.program, "opaqueDepth");
    if (opaque >= 0)
        device_->setSampler(opaque, p.opaqueUnit);
    p.overrideAlphaOut = find("uOverrideAlphaOut");
    // The physically based set's image light (absent from the other set
    // and from the normals, shadow-map and depth records).
    p.iblExposure = find("IBLExposure");
    p.mipCount = find("iradianceCount");
    p.environmentTransform = find("globalEnvTransform");
    p.reflectionIntensity = find("reflectionMappingIntensity");
    p.reflectionFresnel = find("reflectionMappingFresnel");
    const int32_t irradiance = device_->getSamplerLocation(p.program, "globalEnvMap");
    if (irradiance >= 0)
        device_->setSampler(irradiance, kIrradianceUnit);
    const int32_t specular = device_->getSamplerLocation(p.program, "specularEnvMap");
    if (specular >= 0)
        device_->setSampler(specular, kSpecularEnvUnit);
    const int32_t brdf = device_->getSamplerLocation(p.program, "brdfLookup");
    if (brdf >= 0)
        device_->setSampler(brdf, kBrdfUnit);
}

bool ParametricMeshShader::initialize()
{
    if (!device_)
        return false;
    using T = VertexElementType;
    const VertexElement mesh[4] = {{"aColor", T::UnsignedByteNormalized, 0, 4, 0, 0},
                                   {"aNormal", T::UnsignedByteNormalized, 0, 4, 4, 0},
                                   {"aTexCoord", T::Short, 0, 2, 8, 0},
                                   {"aVertPos", T::Float, 0, 3, 12, 0}};
    declaration_ = device_->createVertexDeclaration(4, mesh);
    whiteTexture_ = device_->createTexture(TextureTarget::Texture2D, 1, 1, TextureFormat::RGBA8, 0, 0);
    const uint32_t white = 0xFFFFFFFFu;
    if (whiteTexture_ != 0)
        device_->uploadTexture(whiteTexture_, 0, &white);
    blackTexture_ = device_->createTexture(TextureTarget::Texture2D, 1, 1, TextureFormat::RGBA8, 0, 0);
    const uint32_t black = 0;
    if (blackTexture_ != 0)
        device_->uploadTexture(blackTexture_, 0, &black);
    const VertexElement ids[2] = {{"aVertPos", T::Float, 0, 3, 12, 0},
                                  {"aGroupId", T::UnsignedByteNormalized, 1, 4, 0, 0}};
    selectionDeclaration_ = device_->createVertexDeclaration(2, ids);
    const VertexElement screen[1] = {{"vertPos", T::Float, 0, 3, 0, 0}};
    fullscreenDeclaration_ = device_->createVertexDeclaration(1, screen);
    const float corners[9] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
    fullscreenVertexBuffer_ = device_->createVertexBuffer(sizeof corners, corners, false);
    std::vector<uint32_t> checker(64 * 64);
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            checker[size_t(i * 64 + j)] = ((i ^ j) & 8) ? 0xFF808080u : 0xFFFFFFFFu;
    checkerTexture_ = device_->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, 0, 0);
    if (checkerTexture_ != 0)
        device_->uploadTexture(checkerTexture_, 0, checker.data());
    // The sources come in record order, the selection program last.
    for (int set = 0; set < 2; ++set) {
        const std::vector<ProgramSource> sources =
            setSources(set, device_->getCaps(), device_->getTextureUnitCount() > kBaseColorUnit);
        for (size_t i = 0; i < sources.size(); ++i) {
            const bool impostor = i == size_t(kImpostor) || i == size_t(kLitImpostor);
            Program& target = i < 16 ? records_[set][i] : selection_[set];
            target.program = compileProgram(sources[i]);
            if (target.program)
                locate(target, sources[i], impostor);
        }
    }
    supportedReasons |= RenderReason::SELECTION | RenderReason::SELECTIONPASS2 | RenderReason::TRANSPARENCY |
                        RenderReason::TRANSPARENCYDEPTHNORMALPASS;
    for (int set = 0; set < 2; ++set) {
        for (int r : {kSurface, kLitSurface, kPeel, kLitPeel, kPeelNormals, kShadowMap, kDepthNormals})
            if (records_[set][r].program == 0)
                return false;
        if (selection_[set].program == 0)
            return false;
    }
    return true;
}

bool ParametricMeshShader::clipMatrices(const RenderOptions& options, Mat44<double> out[2])
{
    bool any = false;
    for (const auto& plane : options.clipPlanes) {
        const auto& d = plane.direction;
        if (d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w > 0)
            any = true;
    }
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 16; ++i)
            out[g].m[i] = 0;
    if (!any)
        return false;
    for (int i = 0; i < 8; ++i) {
        const auto& p = options.clipPlanes[i];
        const auto& d = p.direction;
        double row[4] = {0, 0, 0, -1};
        if (d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w > 0) {
            const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            const double n[3] = {l > 0 ? d.x / l : 0, l > 0 ? d.y / l : 0, l > 0 ? d.z / l : 0};
            row[0] = n[0], row[1] = n[1], row[2] = n[2];
            row[3] = -(n[0] * p.position.x + n[1] * p.position.y + n[2] * p.position.z);
        }
        for (int c = 0; c < 4; ++c)
            out[i / 4].at(i % 4, c) = row[c];
    }
    return true;
}

int ParametricMeshShader::classifyBox(const float planes[2][16], const float boxMin[3], const float boxMax[3],
                                      float clipInside)
{
    bool crossing = false;
    for (int plane = 0; plane < 8; ++plane) {
        const float* m = planes[plane / 4];
        const int r = plane % 4;
        int outside = 0;
        for (int corner = 0; corner < 8; ++corner) {
            const float x = (corner & 1) ? boxMax[0] : boxMin[0];
            const float y = (corner & 2) ? boxMax[1] : boxMin[1];
            const float z = (corner & 4) ? boxMax[2] : boxMin[2];
            if (m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r] >= 0)
                ++outside;
        }
        if (outside == 8)
            return clipInside == 0 ? 1 : 0;
        if (outside > 0)
            crossing = true;
    }
    if (crossing)
        return 2;
    return clipInside != 0 ? 1 : 0;
}

void ParametricMeshShader::applyCullMode(IRenderer& r, int32_t cullMode)
{
    if (cullMode == 2) {
        r.setState(RenderSwitch::CullFace, false);
    } else {
        r.setState(RenderSwitch::CullFace, true);
        r.setCullMode(static_cast<CullMode>(cullMode));
    }
}

void ParametricMeshShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    view_ = camera.view;
    // The impostor pass turns screen positions back into view directions;
    // a projection without an inverse keeps the last one.
    Mat44<double> inverse;
    if (invert(camera.projection, inverse))
        inverseProjection_ = inverse;
    if (camera.isOrthographic()) {
        flipNormal_[0] = 0;
        flipNormal_[1] = 0;
        flipNormal_[2] = camera.nearPlane != 0 ? float(camera.nearPlane) : -1.0f;
    } else {
        flipNormal_[0] = flipNormal_[1] = flipNormal_[2] = 1;
    }
    for (int k = 0; k < 4; ++k) {
        const auto& light = options.lights[k];
        const float d[4] = {light.direction.x, light.direction.y, light.direction.z, light.direction.w};
        const float c[4] = {light.color.x, light.color.y, light.color.z, light.color.w};
        std::memcpy(lightDirections_[k], d, sizeof d);
        std::memcpy(lightColours_[k], c, sizeof c);
    }
    const float a[4] = {options.ambientLightColour.x, options.ambientLightColour.y, options.ambientLightColour.z,
                        options.ambientLightColour.w};
    std::memcpy(ambient_, a, sizeof a);
    anyClip_ = clipMatrices(options, clip_);
    clipInside_ = options.clipKeepInside ? 0.0f : 1.0f;
    xraySelection_ = options.xraySelection;
    // The image light of the physically based set: environment A while the
    // options choose it, else B; the BRDF lookup texture in either case.
    const RenderOptions::EnvironmentSlot& env = options.useEnvironmentA ? options.environmentA : options.environmentB;
    environment_[0] = static_cast<uint32_t>(env.value.x);
    environment_[1] = static_cast<uint32_t>(env.value.y);
    environmentMips_ = env.value.z;
    environment_[2] = options.brdfLookupTexture;
    iblExposure_ = options.iblExposure;
    for (int i = 0; i < 16; ++i)
        environmentOrientation_[i] = options.environmentOrientation.m[i];
    // The standard set mirrors the composite's environment map; the ratio
    // of refraction indices gives the reflectance head-on.
    environmentMap_ = options.environmentMap;
    reflectionIntensity_ = options.reflectionMappingIntensity;
    const float ratio = options.refractionIndexRatio;
    reflectionFresnel_ = ((1 - ratio) / (1 + ratio)) * ((1 - ratio) / (1 + ratio));
    // A new pass: every program uploads the matrices of the first part it
    // draws.
    for (auto& set : records_)
        for (Program& p : set)
            p.cachedTransformKey = -1;
}

void ParametricMeshShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                                const Mat44<double>& viewProjection)
{
    auto* mesh = dynamic_cast<RenderableParametricMesh*>(&renderable);
    if (!mesh || !device_)
        return;
    currentSet_ = mesh->shadingModel == 1 ? 1 : 0;
    if (mesh->impostorTarget == 0) {
        for (const ParametricMeshPart& part : mesh->parts)
            drawPart(reason, *mesh, world, viewProjection, part);
        return;
    }
    // A renderable with an impostor target is the impostor's picture, shaded
    // over the screen in the colour pass; it has nothing to give the others.
    IContext* context = IContext::current();
    if (reason != RenderReason::NORMAL || !context)
        return;
    constexpr int32_t kLinearClamped = 0, kNearestClamped = 2;
    device_->setTexture(kImpostorDataUnit, device_->getFrameBufferColorTexture(mesh->impostorTarget), kLinearClamped);
    device_->setTexture(kNormalsUnit, context->sceneNormalTexture, kNearestClamped);
    int record = kImpostor;
    if (context->hasDeferredTargets()) {
        const uint32_t lights = context->lightAccumulationTexture, shadow = context->shadowTexture;
        device_->setTexture(kLightAccUnit, lights ? lights : blackTexture_, kNearestClamped);
        device_->setTexture(kShadowUnit, shadow ? shadow : blackTexture_, kNearestClamped);
        record = kLitImpostor;
    }
    finalizeImpostor(mesh->materialTable, records_[currentSet_][record], world, viewProjection);
}

// The four light directions in the view space of the model drawn.
void ParametricMeshShader::uploadLightDirections(const Program& p, const Mat44<double>& localView)
{
    for (int k = 0; k < 4; ++k) {
        if (p.lightDir[k] < 0)
            continue;
        float dir[3];
        for (int row = 0; row < 3; ++row)
            dir[row] = float(localView.m[row] * lightDirections_[k][0] + localView.m[4 + row] * lightDirections_[k][1] +
                             localView.m[8 + row] * lightDirections_[k][2]);
        const float l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (l > 0)
            for (float& c : dir)
                c /= l;
        device_->setUniform(p.lightDir[k], UniformType::Vec3, dir, 1);
    }
}

void ParametricMeshShader::finalizeImpostor(uint32_t materialTable, const Program& p, const Mat44<double>& world,
                                            const Mat44<double>& viewProjection)
{
    IContext* context = IContext::current();
    if (!p.program || !context)
        return;
    IRenderer* r = context->getRenderer();
    device_->setVertexDeclaration(fullscreenDeclaration_);
    device_->useShader(p.program, 255);
    device_->setVertexStream(0, fullscreenVertexBuffer_, 0, 12);
    setMatrixUniform(device_, p.invProjection, inverseProjection_);
    // Every upload of a part's program, whatever the last part drawn was.
    const Mat44<double> localView = multiply(view_, world);
    setMatrixUniform(device_, p.localViewProjMat, multiply(viewProjection, world));
    setMatrixUniform(device_, p.localViewMat, localView);
    setMatrixUniform(device_, p.viewMat, view_);
    setMatrixUniform(device_, p.clip0, multiply(clip_[0], world));
    setMatrixUniform(device_, p.clip1, multiply(clip_[1], world));
    if (p.clipInside >= 0)
        device_->setUniform(p.clipInside, UniformType::Float, &clipInside_, 1);
    if (p.flipNormal >= 0)
        device_->setUniform(p.flipNormal, UniformType::Vec3, flipNormal_, 1);
    if (p.ambient >= 0)
        device_->setUniform(p.ambient, UniformType::Vec4, ambient_, 1);
    uploadLightDirections(p, localView);
    for (int k = 0; k < 4; ++k)
        if (p.lightColour[k] >= 0)
            device_->setUniform(p.lightColour[k], UniformType::Vec4, lightColours_[k], 1);
    const float size[2] = {float(context->width), float(context->height)};
    if (p.screenSize >= 0)
        device_->setUniform(p.screenSize, UniformType::Vec2, size, 1);
    if (p.iblExposure >= 0)
        device_->setUniform(p.iblExposure, UniformType::Float, &iblExposure_, 1);
    if (p.mipCount >= 0)
        device_->setUniform(p.mipCount, UniformType::Float, &environmentMips_, 1);
    if (p.environmentTransform >= 0)
        device_->setUniform(p.environmentTransform, UniformType::Mat4, environmentOrientation_, 1);
    if (p.reflectionIntensity >= 0)
        device_->setUniform(p.reflectionIntensity, UniformType::Float, &reflectionIntensity_, 1);
    if (p.reflectionFresnel >= 0)
        device_->setUniform(p.reflectionFresnel, UniformType::Float, &reflectionFresnel_, 1);
    constexpr int32_t kNearestClamped = 2, kNearestRepeating = 2 | 0x40 | 0x100;
    device_->setTexture(0, materialTable, kNearestClamped);
    if (currentSet_ == 1) {
        device_->setTexture(kIrradianceUnit, environment_[0]);
        device_->setTexture(kSpecularEnvUnit, environment_[1]);
        device_->setTexture(kBrdfUnit, environment_[2]);
    } else {
        device_->setTexture(kIrradianceUnit, environmentMap_);
    }
    device_->setTexture(kBaseColorUnit, checkerTexture_, kNearestRepeating);
    // The override of material id -1: the picture's own material coordinates.
    const float over[4] = {-1.0f / 255.0f, 0, 0, -1};
    if (p.materialOverride >= 0)
        device_->setUniform(p.materialOverride, UniformType::Vec4, over, 1);
    r->setState(RenderSwitch::DepthTest, false);
    r->setDepthFuncAndWrite(CompareFunc::Disabled, false);
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setColorWrite(true);
    r->setBlendMode(BlendModes::AlphaBlend);
    device_->drawArrays(PrimitiveType::Triangles, 0, 3);
    r->setState(RenderSwitch::DepthTest, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setBlendMode(BlendModes::Replace);
}

void ParametricMeshShader::drawPart(uint32_t reason, const RenderableParametricMesh& mesh,
                                    const Mat44<double>& world, const Mat44<double>& viewProjection,
                                    const ParametricMeshPart& part)
{
    IContext* context = IContext::current();
    if (!context || part.vertexBuffer == 0 || part.indexBuffer == 0 || part.ranges.empty())
        return;
    const Mat44<double> localViewProj = multiply(viewProjection, world);
    if (context->isBoxCulled(localViewProj, part.boundsMin, part.boundsMax, false))
        return;
    // With x-ray selection the colour pass draws only parts with a material:
    // the others show through the selection alone.
    if (xraySelection_ && reason == RenderReason::NORMAL &&
        std::all_of(part.ranges.begin(), part.ranges.end(),
                    [](const ParametricDrawRange& range) { return range.materialId == -1; }))
        return;
    const Mat44<double> localClip[2] = {multiply(clip_[0], world), multiply(clip_[1], world)};
    const int variant = partClipVariant(part, localClip);
    if (variant < 0)
        return;
    // A part whose set has no surface program is drawn in no pass.
    if (!records_[currentSet_][kSurface + variant].program)
        return;
    if ((reason & (RenderReason::SELECTION | RenderReason::SELECTIONPASS2)) != 0) {
        drawPartIds(reason, part, localViewProj, localClip);
        return;
    }
    const PartPass pass = partPassOf(reason, context->hasDeferredTargets());
    Program& p = records_[currentSet_][pass.record + variant];
    if (!p.program)
        return;
    // The normal passes draw with the program itself, whatever variant the
    // pass selected.
    const bool normalPass = (reason & (RenderReason::DEPTHNORMALPASS | RenderReason::TRANSPARENCYDEPTHNORMALPASS)) != 0;
    const int passVariant = normalPass ? device_->getShaderVariant() : 0;
    if (normalPass)
        device_->setShaderVariant(0);
    applyPartRenderState(pass, part);
    bindPartProgram(pass, p, part);
    uploadPartTransforms(p, part, world, localViewProj, localClip);
    setPartFrameInputs(p, part);
    drawPartRanges(p, mesh, part);
    if (normalPass)
        device_->setShaderVariant(passVariant);
}

int ParametricMeshShader::partClipVariant(const ParametricMeshPart& part, const Mat44<double> (&localClip)[2]) const
{
    int variant = 0;
    if (anyClip_) {
        const Matrix16f a = toFloats(localClip[0]), b = toFloats(localClip[1]);
        float planes[2][16];
        std::memcpy(planes[0], a.data(), sizeof planes[0]);
        std::memcpy(planes[1], b.data(), sizeof planes[1]);
        const int c = classifyBox(planes, part.boundsMin, part.boundsMax, clipInside_);
        if (c == 1)
            return -1;
        if (c == 2)
            variant = 1;
    }
    return variant;
}

// The id passes: the part's element ids, with the id program of the set.
void ParametricMeshShader::drawPartIds(uint32_t reason, const ParametricMeshPart& part,
                                       const Mat44<double>& localViewProj, const Mat44<double> (&localClip)[2])
{
    IRenderer* r = IContext::current()->getRenderer();
    const uint32_t ids = part.selectionIds[(reason & RenderReason::SELECTIONPASS2) ? 1 : 0];
    const Program& idProgram = selection_[currentSet_];
    if (!idProgram.program || ids == 0)
        return;
    r->setState(RenderSwitch::Blend, false);
    r->setState(RenderSwitch::DepthTest, true);
    r->setState(RenderSwitch::CullFace, false);
    device_->setVertexDeclaration(selectionDeclaration_);
    device_->useShader(idProgram.program, 255);
    device_->setVertexStream(0, part.vertexBuffer, 0, 24);
    device_->setVertexStream(1, ids, 0, 4);
    const float layer = -1.0f;
    if (idProgram.layerId >= 0)
        device_->setUniform(idProgram.layerId, UniformType::Float, &layer, 1);
    setMatrixUniform(device_, idProgram.localViewProjMat, localViewProj);
    setMatrixUniform(device_, idProgram.clip0, localClip[0]);
    setMatrixUniform(device_, idProgram.clip1, localClip[1]);
    if (idProgram.clipInside >= 0)
        device_->setUniform(idProgram.clipInside, UniformType::Float, &clipInside_, 1);
    device_->setIndexBuffer(part.indexBuffer, true);
    for (const ParametricDrawRange& range : part.ranges)
        if (range.end > range.first)
            device_->drawIndexed(PrimitiveType::Triangles, int32_t(range.first), int32_t(range.end - range.first));
}

// The program of the pass: depth and normals, the shadow map, a
// depth-peeling layer (its normals, or its colour lit by the deferred
// passes run over it), or the colour pass, lit by the frame's deferred
// light accumulation and shadow mask while the context holds them.
ParametricMeshShader::PartPass ParametricMeshShader::partPassOf(uint32_t reason, bool deferred) const
{
    PartPass pass;
    pass.record = deferred ? kLitSurface : kSurface;
    if (reason & RenderReason::DEPTHPASS) {
        pass.record = kDepthNormals, pass.depthOnly = true;
    } else if (reason & RenderReason::DEPTHNORMALPASS) {
        pass.record = kDepthNormals, pass.depthOnly = pass.overrideAlpha = true;
    } else if (reason & RenderReason::SHADOWPASS) {
        pass.record = kShadowMap, pass.depthOnly = pass.overrideAlpha = true;
    } else if (reason & RenderReason::TRANSPARENCY) {
        pass.record = deferred ? kLitPeel : kPeel, pass.peeling = true;
    } else if (reason & RenderReason::TRANSPARENCYDEPTHNORMALPASS) {
        pass.record = kPeelNormals, pass.peeling = pass.overrideAlpha = true;
    }
    return pass;
}

// The part's own render state, except in the passes that set their own.
void ParametricMeshShader::applyPartRenderState(const PartPass& pass, const ParametricMeshPart& part)
{
    IRenderer* r = IContext::current()->getRenderer();
    const MeshMaterial& m = part.material;
    applyCullMode(*r, m.cullMode);
    if (pass.peeling) {
        r->setState(RenderSwitch::Blend, false);
        r->setState(RenderSwitch::DepthTest, true);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    } else if (!pass.depthOnly) {
        r->setState(RenderSwitch::Blend, m.blendMode != 0);
        if (m.blendMode != 0)
            r->setBlendMode(static_cast<BlendModes>(m.blendMode));
        r->setState(RenderSwitch::DepthTest, m.depthTest);
        r->setDepthFuncAndWrite(m.depthTest ? static_cast<CompareFunc>(m.depthFunc) : CompareFunc::Disabled,
                                m.depthWrite);
    }
}

// The program with the pass's inputs: screen size, depth peeling, the
// deferred light and shadow, and whether alpha is forced opaque.
void ParametricMeshShader::bindPartProgram(const PartPass& pass, Program& p, const ParametricMeshPart& part)
{
    IContext* context = IContext::current();
    const MeshMaterial& m = part.material;
    device_->setVertexDeclaration(declaration_);
    device_->useShader(p.program, 255);
    const float size[2] = {float(context->width), float(context->height)};
    if (p.screenSize >= 0)
        device_->setUniform(p.screenSize, UniformType::Vec2, size, 1);
    if (pass.peeling) {
        const float first = context->peelDepthTexture == 0 ? 1.0f : 0.0f;
        if (p.firstPeelPass >= 0)
            device_->setUniform(p.firstPeelPass, UniformType::Float, &first, 1);
        if (p.peelBias >= 0)
            device_->setUniform(p.peelBias, UniformType::Float, &context->depthPeelBias, 1);
        device_->setTexture(p.peelUnit, context->peelDepthTexture);
        device_->setTexture(p.opaqueUnit, context->opaqueDepthTexture);
    }
    if (p.deferred) {
        // Black: no accumulated light, no shadow.
        const uint32_t lights = context->lightAccumulationTexture, shadow = context->shadowTexture;
        device_->setTexture(kLightAccUnit, lights ? lights : blackTexture_);
        device_->setTexture(kShadowUnit, shadow ? shadow : blackTexture_);
    }
    if (p.overrideAlphaOut >= 0) {
        // Surfaces that do not blend are wholly opaque in the normals and
        // the shadow map.
        const int32_t opaque = pass.overrideAlpha && m.blendMode == 0 ? 1 : 0;
        device_->setUniform(p.overrideAlphaOut, UniformType::Int, &opaque, 1);
    }
}

// The part's matrices, clip planes and light directions go up only when
// the program holds another transform than this part's: parts of one
// transform key share them within a pass, a negative key always uploads.
void ParametricMeshShader::uploadPartTransforms(Program& p, const ParametricMeshPart& part,
                                                const Mat44<double>& world, const Mat44<double>& localViewProj,
                                                const Mat44<double> (&localClip)[2])
{
    if (part.transformKey < 0 || part.transformKey != p.cachedTransformKey) {
        p.cachedTransformKey = part.transformKey;
        const Mat44<double> localView = multiply(view_, world);
        setMatrixUniform(device_, p.localViewProjMat, localViewProj);
        setMatrixUniform(device_, p.localViewMat, localView);
        setMatrixUniform(device_, p.clip0, localClip[0]);
        setMatrixUniform(device_, p.clip1, localClip[1]);
        if (p.clipInside >= 0)
            device_->setUniform(p.clipInside, UniformType::Float, &clipInside_, 1);
        if (p.flipNormal >= 0)
            device_->setUniform(p.flipNormal, UniformType::Vec3, flipNormal_, 1);
        uploadLightDirections(p, localView);
    }
}

// The frame's view, lights and environment, and the part's buffers.
void ParametricMeshShader::setPartFrameInputs(const Program& p, const ParametricMeshPart& part)
{
    setMatrixUniform(device_, p.viewMat, view_);
    if (p.ambient >= 0)
        device_->setUniform(p.ambient, UniformType::Vec4, ambient_, 1);
    for (int k = 0; k < 4; ++k)
        if (p.lightColour[k] >= 0)
            device_->setUniform(p.lightColour[k], UniformType::Vec4, lightColours_[k], 1);
    if (p.reflectionIntensity >= 0)
        device_->setUniform(p.reflectionIntensity, UniformType::Float, &reflectionIntensity_, 1);
    if (p.reflectionFresnel >= 0)
        device_->setUniform(p.reflectionFresnel, UniformType::Float, &reflectionFresnel_, 1);
    device_->setVertexStream(0, part.vertexBuffer, 0, 24);
    device_->setIndexBuffer(part.indexBuffer, true);
    if (p.iblExposure >= 0 || p.mipCount >= 0 || p.environmentTransform >= 0) {
        if (p.iblExposure >= 0)
            device_->setUniform(p.iblExposure, UniformType::Float, &iblExposure_, 1);
        if (p.mipCount >= 0)
            device_->setUniform(p.mipCount, UniformType::Float, &environmentMips_, 1);
        if (p.environmentTransform >= 0)
            device_->setUniform(p.environmentTransform, UniformType::Mat4, environmentOrientation_, 1);
    }
    if (currentSet_ == 1) {
        device_->setTexture(kIrradianceUnit, environment_[0]);
        device_->setTexture(kSpecularEnvUnit, environment_[1]);
        device_->setTexture(kBrdfUnit, environment_[2]);
    } else {
        device_->setTexture(kIrradianceUnit, environmentMap_);
    }
}

// Each range with its base colour texture and material override.
void ParametricMeshShader::drawPartRanges(const Program& p, const RenderableParametricMesh& mesh,
                                          const ParametricMeshPart& part)
{
    const uint32_t ownTable = part.materialTable ? part.materialTable : mesh.materialTable;
    device_->setTexture(0, ownTable);
    const std::vector<uint32_t>* textures = part.layerInfo ? &part.layerInfo->baseColorTextures : nullptr;
    for (const ParametricDrawRange& range : part.ranges) {
        if (range.end <= range.first)
            continue;
        if (p.baseColorTexture >= 0) {
            // Slot 0 and missing slots draw with white: no texture.
            uint32_t texture = whiteTexture_;
            if (textures && range.textureIndex > 0 && size_t(range.textureIndex) < textures->size() &&
                (*textures)[size_t(range.textureIndex)] != 0)
                texture = (*textures)[size_t(range.textureIndex)];
            device_->setTexture(kBaseColorUnit, texture);
        }
        const float over[4] = {range.materialId >= 0 ? float(range.materialId % 256) / 255.0f : 0.0f,
                               range.materialId >= 0 ? float(range.materialId / 256) / 255.0f : 0.0f,
                               range.materialId >= 0 ? 1.0f : 0.0f, range.opacity};
        if (p.materialOverride >= 0)
            device_->setUniform(p.materialOverride, UniformType::Vec4, over, 1);
        if (part.overrideMaterialTable != 0)
            device_->setTexture(0, range.materialId >= 0 ? part.overrideMaterialTable : ownTable);
        device_->drawIndexed(PrimitiveType::Triangles, int32_t(range.first), int32_t(range.end - range.first));
    }
}

} // namespace OGL20
} // namespace Render
