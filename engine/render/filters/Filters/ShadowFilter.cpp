#include "Filters/ShadowFilter.h"

#include "FilterGraph/Log.h"
#include "FilterGraph/ShaderSnippets.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// What the three programs share: the frame's matrices, the eye position, the
// normal of a pixel and the earth factor. A pixel's normal is the one the
// scene stored in the normal target (decoded by the shared normal-map library,
// smoothing factor 0), else the one rebuilt from depth (the neighbour with the
// smaller step on each axis, so that silhouettes do not bend it; smoothing
// factor 1). normalsStored is 0 when the frame has no normal target.
const std::string kShadowCommon =
    std::string("#define USE_DDAS 1\n"
                "uniform sampler2D mainDepth;\n"
                "uniform sampler2D mainNorm;\n"
                "uniform float normalsStored;\n"
                "uniform mat4 invCameraProjection;\n"
                "uniform mat4 invCameraViewProjection;\n"
                "uniform vec4 screenPixelSize;\n"
                "uniform vec4 sunDirection;\n"
                "uniform vec4 lightDirection;\n"
                "uniform float earthShadowFactor;\n"
                "uniform float ambientFactor;\n"
                "varying vec2 vTexCoord;\n") +
    kReadDepth +
    "vec3 shEye(vec2 uv) {\n"
    "  vec4 e = invCameraProjection * vec4(vec3(uv, readDepth(mainDepth, uv)) * 2.0 - 1.0, 1.0);\n"
    "  return e.xyz / e.w;\n"
    "}\n"
    "vec3 shNormal(vec2 uv, vec3 eye) {\n"
    "  vec2 dx = vec2(screenPixelSize.x, 0.0);\n"
    "  vec2 dy = vec2(0.0, screenPixelSize.y);\n"
    "  vec3 ax = shEye(uv + dx) - eye;\n"
    "  vec3 bx = eye - shEye(uv - dx);\n"
    "  if (abs(bx.z) < abs(ax.z)) ax = bx;\n"
    "  vec3 ay = shEye(uv + dy) - eye;\n"
    "  vec3 by = eye - shEye(uv - dy);\n"
    "  if (abs(by.z) < abs(ay.z)) ay = by;\n"
    "  return normalize(cross(ax, ay));\n"
    "}\n" +
    Tarv::FilterGraph::normalMapLibrary() +
    "mat4 shSamples(vec2 uv) {\n"
    "  return normalsStored > 0.5 ? normalmap_readSamples(mainNorm, uv, screenPixelSize.xy) : mat4(0.0);\n"
    "}\n"
    // The coarse sample of the pair tells whether the scene stored a normal.
    "bool shStored(mat4 samples) { return !normalmap_isEmpty(samples[0]); }\n"
    "vec4 shNormalAndSmoothing(mat4 samples, vec2 uv, float d, vec3 eye) {\n"
    "  if (shStored(samples))\n"
    "    return normalmap_getNormalAndSmoothFactor8Bit(samples);\n"
    "  return vec4(shNormal(uv, eye), 1.0);\n"
    "}\n"
    "float shEarth(vec4 clip) {\n"
    "  vec4 w = invCameraViewProjection * clip;\n"
    "  float g = dot(sunDirection.xyz, normalize(w.xyz));\n"
    "  return clamp(clamp(g, 0.0, 1.0) + earthShadowFactor, 0.0, 1.0);\n"
    "}\n";

const std::string kShadowMask =
    kShadowCommon +
    "uniform sampler2D shadowDepth0;\n"
    "uniform sampler2D shadowDepth1;\n"
    "uniform sampler2D shadowDepth2;\n"
    "uniform sampler2D shadowDepth3;\n"
    "uniform mat4 shadowProjection0;\n"
    "uniform mat4 shadowProjection1;\n"
    "uniform mat4 shadowProjection2;\n"
    "uniform mat4 shadowProjection3;\n"
    "uniform float lodSelectDistance0;\n"
    "uniform float lodSelectDistance1;\n"
    "uniform float lodSelectDistance2;\n"
    "uniform float lodSelectDistance3;\n"
    "uniform float shadowPixelSize;\n"
    "uniform float depthOffset;\n"
    // One comparison: 1 lit, 0 in shadow, soft over 1/b of the map's depth.
    "float shTap(sampler2D map, vec2 p, float pz, float b) {\n"
    "  float v = smoothstep(0.0, 1.0 - 1.0 / b, 1.0 - clamp((pz - depthOffset - readDepth(map, p)) * b, 0.0, 1.0));\n"
    "  v = v * v;\n"
    "  v = v * v;\n"
    "  return v * v;\n"
    "}\n"
    "float shFiltered(sampler2D map, vec3 p, float b, float reach) {\n"
    "  float s = 0.0;\n"
    "  float n = 0.0;\n"
    "  for (float y = -2.0; y <= 2.0; y += 1.0)\n"
    "    for (float x = -2.0; x <= 2.0; x += 1.0) {\n"
    "      if (abs(x) > reach || abs(y) > reach) continue;\n"
    "      float g = exp(-(x * x + y * y) / (reach * reach + 0.5));\n"
    "      s += g * shTap(map, p.xy + vec2(x, y) * shadowPixelSize, p.z, b);\n"
    "      n += g;\n"
    "    }\n"
    "  return s / n;\n"
    "}\n"
    // Cascade i when it covers the point: its value and its weight.
    "bool shCascade(sampler2D map, mat4 proj, float d, float before, float lo, float hi, float reach, vec4 clip,\n"
    "               float z, float q, out float value, out float weight) {\n"
    "  value = 1.0;\n"
    "  weight = 0.0;\n"
    "  if (d <= z) return false;\n"
    "  vec4 p = proj * clip;\n"
    "  p /= p.w;\n"
    "  if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0) return false;\n"
    "  float r = max(0.0, z - before) / (d - before);\n"
    "  float t = 1.0 - r * r * r * r;\n"
    "  weight = 1.0 - smoothstep(0.8 * d, d, z);\n"
    "  value = shFiltered(map, p.xyz, mix(lo, hi, pow(max(q * t, 0.0), 0.25)), reach);\n"
    "  return true;\n"
    "}\n"
    "float cascadeShadow(vec4 clip, float z, float q) {\n"
    "  float result = 1.0;\n"
    "  float previous = 0.0;\n"
    "  float v;\n"
    "  float w;\n"
    "  if (shCascade(shadowDepth0, shadowProjection0, lodSelectDistance0, 0.0, 500.0, 3500.0, 2.0, clip, z, q, v, w)) {\n"
    "    result = v;\n"
    "    if (w >= 1.0) return result;\n"
    "    previous = w;\n"
    "  }\n"
    "  if (shCascade(shadowDepth1, shadowProjection1, lodSelectDistance1, lodSelectDistance0, 200.0, 2500.0, 1.0,\n"
    "                clip, z, q, v, w)) {\n"
    "    result = mix(v, result, previous);\n"
    "    if (w >= 1.0) return result;\n"
    "    previous = w;\n"
    "  }\n"
    "  if (shCascade(shadowDepth2, shadowProjection2, lodSelectDistance2, lodSelectDistance1, 40.0, 400.0, 1.0,\n"
    "                clip, z, q, v, w)) {\n"
    "    result = mix(v, result, previous);\n"
    "    if (w >= 1.0) return result;\n"
    "    previous = w;\n"
    "  }\n"
    "  if (shCascade(shadowDepth3, shadowProjection3, lodSelectDistance3, lodSelectDistance2, 30.0, 40.0, 1.0,\n"
    "                clip, z, q, v, w)) {\n"
    "    result = mix(v, result, previous);\n"
    "    result = mix(1.0, result, w);\n"
    "  }\n"
    "  return result;\n"
    "}\n"
    "void main() {\n"
    "  float d = readDepth(mainDepth, vTexCoord);\n"
    "  if (d >= 1.0) { gl_FragColor = vec4(0.0); return; }\n"
    "  vec4 clip = vec4(vTexCoord * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);\n"
    "  vec3 eye = shEye(vTexCoord);\n"
    "  mat4 samples = shSamples(vTexCoord);\n"
    "  vec4 n = shNormalAndSmoothing(samples, vTexCoord, d, eye);\n"
    "  float f = n.w;\n"
    "  float alpha = normalmap_getAlpha(samples[0]);\n"
    "  float l = dot(normalize(lightDirection.xyz), n.xyz);\n"
    "  float light = mix(1.0, smoothstep(-f, 1.0 - f, l), alpha);\n"
    "  vec4 w = invCameraViewProjection * clip;\n"
    "  float g = dot(sunDirection.xyz, normalize(w.xyz));\n"
    "  float earth = clamp(clamp(g, 0.0, 1.0) + earthShadowFactor, 0.0, 1.0);\n"
    "  float glow = pow(smoothstep(-0.5, 0.5, g), 4.0) * 0.45 * (1.0 - earthShadowFactor);\n"
    "  float q = (1.0 - clamp(screenPixelSize.w / 10000.0 - 1.0, 0.0, 1.0)) * pow(abs(l), 4.0);\n"
    "  float shadow = mix(1.0, cascadeShadow(clip, -eye.z, q), alpha);\n"
    "  light = min(1.0, sqrt(light * earth) * shadow + glow);\n"
    "  gl_FragColor = vec4(1.0 - light);\n"
    "}\n";

const std::string kShadowLightOnly = kShadowCommon +
                                     "uniform sampler2D mainColor;\n"
                                     "void main() {\n"
                                     "  vec4 colour = texture2D(mainColor, vTexCoord);\n"
                                     "  float d = readDepth(mainDepth, vTexCoord);\n"
                                     "  if (d < 1.0) {\n"
                                     "    vec4 clip = vec4(vTexCoord * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);\n"
                                     "    vec3 n = shNormalAndSmoothing(shSamples(vTexCoord), vTexCoord, d,\n"
                                     "                                  shEye(vTexCoord)).xyz;\n"
                                     "    float l = (dot(lightDirection.xyz, n) + 1.0) * 0.5;\n"
                                     "    float light = l * l * shEarth(clip);\n"
                                     "    colour.rgb = sqrt(colour.rgb * colour.rgb * (sqrt(light) + ambientFactor));\n"
                                     "    colour.a = 1.0;\n"
                                     "  }\n"
                                     "  gl_FragColor = colour;\n"
                                     "}\n";

const std::string kShadowCompose = kShadowCommon +
                                   "uniform sampler2D mainColor;\n"
                                   "uniform sampler2D mainShadow;\n"
                                   "uniform sampler2D mainLight;\n"
                                   "uniform float lightsOn;\n"
                                   "vec3 shUngamma(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }\n"
                                   "vec3 shGamma(vec3 c) { return pow(max(c, vec3(0.0)), vec3(1.0 / 2.2)); }\n"
                                   // Water shows the scene colour of a water pixel a little
                                   // beside it, shifted by the surface's normal; less so
                                   // towards the screen's edges and far away.
                                   "vec4 shRefracted(vec2 uv, vec4 colour, vec3 view, vec3 n, float d) {\n"
                                   "  float xs = pow(1.0 - abs(uv.x * 2.0 - 1.0), 1.2);\n"
                                   "  float ys = pow(1.0 - abs(uv.y * 2.0 - 1.0), 1.2) * d;\n"
                                   "  vec2 offset = reflect(view, -n).xy * vec2(0.05 * xs, (1.0 - pow(d, 16.0)) * 0.1 * ys);\n"
                                   "  vec2 source = uv - offset;\n"
                                   "  if (normalmap_getWaterMode(texture2D(mainNorm, source))) return texture2D(mainColor, source);\n"
                                   "  return colour;\n"
                                   "}\n"
                                   // The sun's highlight by the stored specular power and
                                   // intensity; water adds a tight glint and a broad sheen.
                                   "float shHighlight(vec3 reflection, vec4 coarse, bool water, float sunlit) {\n"
                                   "  float e = clamp(dot(reflection, lightDirection.xyz), 0.0, 1.0);\n"
                                   "  float power = normalmap_getSpecularPower(coarse);\n"
                                   "  float intensity = normalmap_getSpecularIntensity(coarse);\n"
                                   "  float h = max(pow(e, power * 64.0) * intensity, 0.0) * sunlit;\n"
                                   "  if (water) {\n"
                                   "    h += (pow(e, power * 512.0) * 3.95 + pow(e, power * 256.0) * 1.95 +\n"
                                   "          pow(e, power * 16.0) * 0.45 + pow(e, power * 4.0) * 0.35) * intensity * sunlit;\n"
                                   "    h += pow(e, power * 0.1) * 0.15 * intensity;\n"
                                   "  }\n"
                                   "  return h;\n"
                                   "}\n"
                                   // The lit scene at one screen position.
                                   "vec4 shCompose(vec2 uv) {\n"
                                   "  vec4 albedo = texture2D(mainColor, uv);\n"
                                   "  float albedoAlpha = albedo.a == 0.0 ? 1.0 : albedo.a;\n"
                                   "  vec4 colour = albedo;\n"
                                   "  float d = readDepth(mainDepth, uv);\n"
                                   "  mat4 samples = shSamples(uv);\n"
                                   "  // Surfaces whose stored normal does not ask for deferred lighting\n"
                                   "  // took the light and the mask in their own pass; white is no surface.\n"
                                   "  bool deferred = !shStored(samples) || normalmap_getDeferLSResult(samples[0]) == 1;\n"
                                   "  if (d < 1.0 && samples[2] != vec4(1.0) && deferred) {\n"
                                   "    vec4 mask = 1.0 - texture2D(mainShadow, uv) * albedoAlpha;\n"
                                   "    float shadow = min(min(mask.r, mask.g), min(mask.b, mask.a));\n"
                                   "    vec4 clip = vec4(uv * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);\n"
                                   "    vec3 n = shNormalAndSmoothing(samples, uv, d,\n"
                                   "                                  shEye(uv)).xyz;\n"
                                   "    float l = (dot(lightDirection.xyz, n) + 1.0) * 0.5;\n"
                                   "    float light = l * l * shEarth(clip);\n"
                                   "    vec3 view = normalize(shEye(uv));\n"
                                   "    bool water = normalmap_getWaterMode(samples[0]);\n"
                                   "    if (water) colour = shRefracted(uv, colour, view, n, d);\n"
                                   "    colour.rgb = sqrt(colour.rgb * colour.rgb * (shadow * sqrt(light) + ambientFactor));\n"
                                   "    if (lightsOn > 0.5) {\n"
                                   "      vec4 lights = texture2D(mainLight, uv);\n"
                                   "      vec3 l = shUngamma(lights.rgb);\n"
                                   "      colour.rgb += shGamma(shUngamma(albedo.rgb) * l + l * smoothstep(0.9, 1.0, shadow) * lights.a);\n"
                                   "      colour.a = min(colour.a + lights.a, max(colour.a, 0.95));\n"
                                   "    }\n"
                                   "    float sunlit = smoothstep(0.9, 1.0, shadow);\n"
                                   "    float h = shHighlight(normalize(reflect(view, n)), samples[0], water, sunlit);\n"
                                   "    colour += vec4(h);\n"
                                   "  }\n"
                                   "  return colour;\n"
                                   "}\n";

// The debug view: quarter-screen tiles around the lit scene, which is shown
// at half size in the centre half of the screen. Tiles by their left and top
// edge (screen fractions, top down): the mask inverted (0, 0: lights 0 to 2;
// 0.25, 0: light 3), the decoded normal (0.5, 0), the raw normal sample
// (0.75, 0), the material (0.75, 0.25), the scene tinted by cascade
// (0.75, 0.5), the accumulated light (0, 0.25) and its specular alpha
// (0, 0.5), and the four cascade maps' depth bands along the bottom row.
const std::string kShadowDebugTiles =
    "#ifdef HAS_DEBUG_CASCADES\n"
    "uniform sampler2D shadowDepth0;\n"
    "uniform sampler2D shadowDepth1;\n"
    "uniform sampler2D shadowDepth2;\n"
    "uniform sampler2D shadowDepth3;\n"
    "uniform mat4 shadowProjection0;\n"
    "uniform mat4 shadowProjection1;\n"
    "uniform mat4 shadowProjection2;\n"
    "uniform mat4 shadowProjection3;\n"
    "uniform float lodSelectDistance0;\n"
    "uniform float lodSelectDistance1;\n"
    "uniform float lodSelectDistance2;\n"
    "uniform float lodSelectDistance3;\n"
    "uniform float shadowDebug;\n"
    // The screen position that a tile's fragment shows: the tile magnified
    // to the whole screen, kept on a column of the fragment's own parity so
    // that the normal target's column pairs decode as in the full image.
    "vec2 shDebugSource(vec2 origin, float scale) {\n"
    "  vec2 texels = 1.0 / screenPixelSize.xy;\n"
    "  vec2 texel = floor((vTexCoord - origin) * scale * texels);\n"
    "  texel.x -= mod(texel.x - floor(gl_FragCoord.x), 2.0);\n"
    "  return clamp((texel + 0.5) * screenPixelSize.xy, vec2(0.0), vec2(1.0));\n"
    "}\n"
    // The first cascade that holds the point (0 to 3), 4 beyond them all.
    "bool shDebugInCascade(mat4 proj, float reach, vec4 clip, float z) {\n"
    "  vec4 p = proj * clip;\n"
    "  p /= p.w;\n"
    "  return reach > z && p.x > 0.0 && p.x < 1.0 && p.y > 0.0 && p.y < 1.0;\n"
    "}\n"
    "float shDebugCascade(vec4 clip, float z) {\n"
    "  if (shDebugInCascade(shadowProjection0, lodSelectDistance0, clip, z)) return 0.0;\n"
    "  if (shDebugInCascade(shadowProjection1, lodSelectDistance1, clip, z)) return 1.0;\n"
    "  if (shDebugInCascade(shadowProjection2, lodSelectDistance2, clip, z)) return 2.0;\n"
    "  if (shDebugInCascade(shadowProjection3, lodSelectDistance3, clip, z)) return 3.0;\n"
    "  return 4.0;\n"
    "}\n"
    "vec3 shDebugBands(sampler2D map, vec2 p, vec3 colour, float scale) {\n"
    "  return colour * fract(readDepth(map, p) * scale);\n"
    "}\n"
    "vec4 shDebugView() {\n"
    // Column and row of the fragment's tile, rows counted from the top.
    "  vec2 cell = floor(vec2(vTexCoord.x, 1.0 - vTexCoord.y) * 4.0);\n"
    "  cell = clamp(cell, vec2(0.0), vec2(3.0));\n"
    "  bool centre = cell.x > 0.5 && cell.x < 2.5 && cell.y > 0.5 && cell.y < 2.5;\n"
    "  vec2 origin = centre ? vec2(0.25) : vec2(cell.x, 3.0 - cell.y) * 0.25;\n"
    "  vec2 p = shDebugSource(origin, centre ? 2.0 : 4.0);\n"
    "  vec4 scene = shCompose(p);\n"
    "  if (centre) return scene;\n"
    "  float d = readDepth(mainDepth, p);\n"
    "  mat4 samples = shSamples(p);\n"
    "  vec4 mask = texture2D(mainShadow, p);\n"
    "  vec4 lights = lightsOn > 0.5 ? texture2D(mainLight, p) : vec4(0.0);\n"
    "  int tile = int(cell.y * 4.0 + cell.x);\n"
    "  if (tile == 0) return vec4(1.0 - mask.rgb, 1.0);\n"
    "  if (tile == 1) return vec4(vec3(1.0 - mask.a), 1.0);\n"
    "  if (tile == 2) {\n"
    "    vec3 n = shNormalAndSmoothing(samples, p, d, shEye(p)).xyz;\n"
    "    return vec4(n * 0.5 + 0.5, 1.0);\n"
    "  }\n"
    "  if (tile == 3) return samples[2];\n"
    "  if (tile == 4) return vec4(lights.rgb, 1.0);\n"
    "  if (tile == 7) {\n"
    "    bool deferred = !shStored(samples) || normalmap_getDeferLSResult(samples[0]) == 1;\n"
    "    if (d >= 1.0 || samples[2] == vec4(1.0) || !deferred) return vec4(1.0);\n"
    "    if (!shStored(samples)) return vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    if (normalmap_getWaterMode(samples[0])) return vec4(0.0, 0.0, 1.0, 1.0);\n"
    "    return vec4(sqrt(max(normalmap_getSpecularPower(samples[0]), 0.0)),\n"
    "                sqrt(max(normalmap_getSpecularIntensity(samples[0]), 0.0)), 0.0, 1.0);\n"
    "  }\n"
    "  if (tile == 8) return vec4(vec3(lights.a), 1.0);\n"
    "  if (tile == 11) {\n"
    "    if (d >= 1.0) return vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    vec4 clip = vec4(p * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);\n"
    "    float c = shDebugCascade(clip, -shEye(p).z);\n"
    "    vec3 tint = c < 0.5 ? vec3(0.5, 1.0, 0.5)\n"
    "              : c < 1.5 ? vec3(1.0, 1.0, 0.5)\n"
    "              : c < 2.5 ? vec3(1.0, 0.5, 0.5)\n"
    "              : c < 3.5 ? vec3(0.5, 0.5, 1.0) : vec3(0.0);\n"
    "    float albedoAlpha = texture2D(mainColor, p).a == 0.0 ? 1.0 : texture2D(mainColor, p).a;\n"
    "    vec4 m = 1.0 - mask * albedoAlpha;\n"
    "    float shadow = min(min(m.r, m.g), min(m.b, m.a));\n"
    "    return vec4(scene.rgb * tint * ((shadow + ambientFactor) * 0.65 + 0.35), 1.0);\n"
    "  }\n"
    "  if (tile == 12) return vec4(shDebugBands(shadowDepth0, p, vec3(0.0, 1.0, 0.0), 100.0), 1.0);\n"
    "  if (tile == 13) return vec4(shDebugBands(shadowDepth1, p, vec3(1.0, 1.0, 0.0), 50.0), 1.0);\n"
    "  if (tile == 14) return vec4(shDebugBands(shadowDepth2, p, vec3(1.0, 0.0, 0.0), 50.0), 1.0);\n"
    "  return vec4(shDebugBands(shadowDepth3, p, vec3(0.0, 0.0, 1.0), 50.0), 1.0);\n"
    "}\n"
    "#endif\n"
    "void main() {\n"
    "#ifdef HAS_DEBUG_CASCADES\n"
    "  if (shadowDebug < 1.0) {\n"
    "    gl_FragColor = shDebugView();\n"
    "    return;\n"
    "  }\n"
    "#endif\n"
    "  gl_FragColor = shCompose(vTexCoord);\n"
    "}\n";

std::string withoutDerivatives(std::string text, bool replace)
{
    if (!replace)
        return text;
    const size_t at = text.find("define USE_DDAS 1");
    if (at != std::string::npos)
        text.replace(at, 17, "define xxUSE_DDAS");
    return text;
}

void normalise3(float v[4])
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
    v[3] = 0.0f;
}

} // namespace

std::shared_ptr<IFullscreenFilter> ShadowFilter::create(IPrepFilter* prep)
{
    return std::make_shared<ShadowFilter>(prep);
}

ShadowFilter::ShadowFilter(IPrepFilter* prep) : PostFilter(prep) {}

ShadowFilter::~ShadowFilter()
{
    if (!compiled || !device)
        return;
    destroyProgram(maskProgram);
    destroyProgram(lightProgram);
    destroyProgram(composeProgram);
    for (Cascade& c : cascades) {
        if (c.frameBuffer)
            device->destroyFrameBuffer(c.frameBuffer);
        if (c.depthTexture)
            device->destroyTexture(c.depthTexture);
        if (c.colorTexture)
            device->destroyTexture(c.colorTexture);
    }
    if (context && context->shadowTexture == maskTexture)
        context->shadowTexture = 0;
    destroyTarget(maskFrameBuffer, maskTexture);
}

void ShadowFilter::compile()
{
    compiled = true;
    const bool noDerivatives = device->hasWorkaround(1);
    const std::string mask = withoutDerivatives(kShadowMask, noDerivatives);
    const std::string light = withoutDerivatives(kShadowLightOnly, noDerivatives);
    std::string compose = withoutDerivatives(kShadowCompose + kShadowDebugTiles, noDerivatives);
    compose.insert(compose.find("#define"), "#define HAS_DEBUG_CASCADES 1\n");
    maskProgram = PostFilter::compile(kPostVertex, mask.c_str(), "ShadowFilter(0) : %s\n", false, true);
    sampler(maskProgram, "mainDepth", 0);
    sampler(maskProgram, "mainNorm", 1);
    for (int i = 0; i < kCascades; ++i)
        sampler(maskProgram, ("shadowDepth" + std::to_string(i)).c_str(), 2 + i);
    lightProgram = PostFilter::compile(kPostVertex, light.c_str(), "ShadowFilter(1) : %s", false, true);
    sampler(lightProgram, "mainColor", 0);
    sampler(lightProgram, "mainDepth", 1);
    sampler(lightProgram, "mainNorm", 2);
    composeProgram = PostFilter::compile(kPostVertex, compose.c_str(), "ShadowFilter(2) : %s", false, true);
    sampler(composeProgram, "mainColor", 0);
    sampler(composeProgram, "mainDepth", 1);
    sampler(composeProgram, "mainNorm", 2);
    sampler(composeProgram, "mainLight", 3);
    sampler(composeProgram, "mainShadow", 4);
    for (int i = 0; i < kCascades; ++i)
        sampler(composeProgram, ("shadowDepth" + std::to_string(i)).c_str(), 5 + i);
    const bool depthTextures = (device->getCaps() & DeviceCaps::DepthTextures) != 0;
    for (Cascade& c : cascades) {
        if (depthTextures) {
            c.depthTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::DepthStencil, 0, 0);
            if (device->hasWorkaround(2))
                c.colorTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, 0, 0);
            c.frameBuffer = device->createFrameBuffer(c.colorTexture, c.depthTexture, 0);
            c.sampled = c.depthTexture;
        } else {
            c.colorTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8, 0, 0);
            c.frameBuffer = device->createFrameBuffer(
                c.colorTexture, 0, static_cast<uint32_t>(FrameBufferFlags::DepthStencilRenderbuffer));
            c.sampled = c.colorTexture;
        }
    }
    createTarget(64, 64, maskFrameBuffer, maskTexture);
}

Foundation::Camera ShadowFilter::cascadeCamera(const Foundation::Camera& main, const double sun[3], double size,
                                               double cascadeScale, int32_t mapSize)
{
    Foundation::Camera c = main;
    const double e = 2.0 * (size * cascadeScale * 1.414 + size * 0.1);
    double d[3] = {sun[0], sun[1], sun[2]};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (dl <= 0.0) {
        d[0] = d[1] = 0.0;
        d[2] = 1.0;
    } else {
        for (double& v : d)
            v /= dl;
    }
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    double a[3] = {0, 0, 0};
    if (ax <= ay && ax <= az)
        a[0] = 1;
    else if (ax < ay || ay > az)
        a[2] = 1;
    else
        a[1] = 1;
    auto cross = [](const double p[3], const double q[3], double out[3]) {
        out[0] = p[1] * q[2] - p[2] * q[1];
        out[1] = p[2] * q[0] - p[0] * q[2];
        out[2] = p[0] * q[1] - p[1] * q[0];
        const double l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        if (l > 0.0)
            for (int i = 0; i < 3; ++i)
                out[i] /= l;
    };
    double up[3], right[3];
    cross(a, d, up);
    cross(up, d, right);
    Mat44<double> world;
    for (int r = 0; r < 3; ++r) {
        world.at(r, 0) = right[r];
        world.at(r, 1) = up[r];
        world.at(r, 2) = d[r];
    }
    world.at(0, 3) = main.eye.x;
    world.at(1, 3) = main.eye.y;
    world.at(2, 3) = main.eye.z;
    Mat44<double> view;
    if (!invert(world, view))
        view = Mat44<double>();
    // Whole texel steps, so that shadows do not crawl as the camera moves.
    const double kxy = std::min(1000.0, mapSize / e * 0.5), kz = std::min(1000.0, mapSize / e);
    view.at(0, 3) = std::floor(view.at(0, 3) * kxy) / kxy;
    view.at(1, 3) = std::floor(view.at(1, 3) * kxy) / kxy;
    view.at(2, 3) = std::floor(view.at(2, 3) * kz) / kz;
    c.setViewMatrix(view);
    c.setViewport(0, 0, mapSize, mapSize);
    c.setOrthographic(-e / 2, e / 2, -e / 2, e / 2, -(2 * e + 500), 2 * e + 500);
    c.update();
    return c;
}

int32_t ShadowFilter::viewportWidth() const
{
    return std::max(1, context ? context->getWidth() : 1);
}

int32_t ShadowFilter::viewportHeight() const
{
    return std::max(1, context ? context->getHeight() : 1);
}

void ShadowFilter::update(const Foundation::Camera& c, const RenderOptions& options, const RenderList& list,
                          const ClearInfo&)
{
    const bool wasActive = mapsActive, hadShadows = shadows;
    mapsActive = options.shadowMapping && !(compiled && maskProgram == 0);
    shadows = options.shadowMappingShadows;
    for (int i = 0; i < 4; ++i)
        channels[i] = options.shadowFrom[i];
    shadowDebug = options.shadowDebug ? 0.0f : 1.0f;
    if (!device || !context)
        return;
    // Raised again below once this frame's mask is drawn.
    context->deferredLighting = false;
    context->deferredShadows = false;
    if (wasActive && hadShadows && (!mapsActive || !shadows) && maskFrameBuffer) {
        // Other passes reading the mask see no shadow.
        device->resizeFrameBuffer(maskFrameBuffer, 64, 64, false);
        bindTarget(maskFrameBuffer);
        renderer()->setColorMask(true, true, true, true);
        const float none[4] = {0, 0, 0, 0};
        device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, none, 1.0f, 0, 0, 0, 0, 0);
        if (context->shadowTexture == maskTexture)
            context->shadowTexture = 0;
    }
    if (!mapsActive)
        return;
    if (!compiled) {
        compile();
        if (!maskProgram) {
            mapsActive = false;
            return;
        }
    }
    camera = c;
    const CameraFacts facts = readCamera(c);
    const Mat44<double> viewProjection = multiply(facts.projection, facts.view);
    if (!invert(facts.projection, invProjection))
        invProjection = Mat44<double>();
    if (!invert(viewProjection, invViewProjection))
        invViewProjection = Mat44<double>();
    for (int i = 0; i < 3; ++i)
        sunDirection[i] = options.shadowMappingDirection[i];
    normalise3(sunDirection);
    for (int r = 0; r < 3; ++r) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k)
            v += facts.view.at(r, k) * sunDirection[k];
        lightDirection[r] = static_cast<float>(v);
    }
    normalise3(lightDirection);
    screenPixelSize[0] = 1.0f / static_cast<float>(viewportWidth());
    screenPixelSize[1] = 1.0f / static_cast<float>(viewportHeight());
    screenPixelSize[2] = static_cast<float>(c.nearPlane);
    screenPixelSize[3] = static_cast<float>(c.farPlane);
    // The earth's night side only darkens geocentric composites.
    earthShadowFactor = options.globeMode ? 1.0f - options.earthShadowFactor : 1.0f;
    ambientFactor = options.earthAmbientFactor;
    depthOffset = options.shadowMappingDepthOffset;
    if (prep)
        prep->renderDepth(c, list);
    context->deferredLighting = true;
    if (!shadows)
        return;
    for (Cascade& cascade : cascades)
        if (cascade.frameBuffer)
            device->resizeFrameBuffer(cascade.frameBuffer, size, size, false);
    if (options.firstRenderInFrame) {
        const double sun[3] = {sunDirection[0], sunDirection[1], sunDirection[2]};
        for (int i = 0; i < kCascades; ++i) {
            cascades[i].camera =
                cascadeCamera(c, sun, options.shadowMappingSize, options.shadowMappingCascadeScale[i], size);
            lodSelect[i] = options.shadowMappingSize * options.shadowMappingCascadeScale[i];
        }
        renderCascades(list);
    }
    // Main clip space -> cascade texture space, moved by half a texel.
    Mat44<double> bias;
    for (int i = 0; i < 3; ++i) {
        bias.at(i, i) = 0.5;
        bias.at(i, 3) = 0.5;
    }
    Mat44<double> halfTexel;
    halfTexel.at(0, 3) = 0.5 / size;
    halfTexel.at(1, 3) = 0.5 / size;
    for (int i = 0; i < kCascades; ++i) {
        const CameraFacts light = readCamera(cascades[i].camera);
        const Mat44<double> m = multiply(multiply(light.projection, light.view), invViewProjection);
        shadowProjection[i] = multiply(halfTexel, multiply(bias, m));
    }
    MainDepthRecord record = prep ? prep->getDepthInfo() : MainDepthRecord();
    renderExtraPass(&record, c, list);
    renderer()->setColorMask(true, true, true, true);
    context->deferredShadows = context->shadowTexture == maskTexture && maskTexture != 0;
}

void ShadowFilter::renderCascades(const RenderList& list)
{
    IRenderer* r = renderer();
    const bool packed = cascades[0].sampled == cascades[0].colorTexture;
    if (packed)
        device->setShaderVariant(1);
    for (Cascade& cascade : cascades) {
        if (!cascade.frameBuffer)
            continue;
        bindTarget(cascade.frameBuffer);
        r->setState(RenderSwitch::DepthTest, true);
        r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
        r->setState(RenderSwitch::StencilTest, false);
        r->setState(RenderSwitch::CullFace, false);
        const float white[4] = {1, 1, 1, 1};
        if (!packed) {
            r->setColorMask(false, false, false, false);
            device->clear(ClearFlags::Depth | ClearFlags::Stencil, white, 1.0f, 0, 0, 0, 0, 0);
        } else {
            r->setColorMask(true, true, true, true);
            device->clear(ClearFlags::Color | ClearFlags::Depth, white, 1.0f, 0, 0, 0, 0, 0);
        }
        context->renderRenderList(cascade.camera, list, RenderReason::SHADOWPASS);
    }
    r->setColorMask(true, true, true, true);
    if (packed)
        device->setShaderVariant(0);
}

void ShadowFilter::setCommonUniforms(int32_t program)
{
    mat4(uniform(program, "invCameraProjection"), invProjection);
    mat4(uniform(program, "invCameraViewProjection"), invViewProjection);
    vec4(uniform(program, "screenPixelSize"), screenPixelSize[0], screenPixelSize[1], screenPixelSize[2],
         screenPixelSize[3]);
    vec4(uniform(program, "sunDirection"), sunDirection[0], sunDirection[1], sunDirection[2], 0.0f);
    vec4(uniform(program, "lightDirection"), lightDirection[0], lightDirection[1], lightDirection[2], 0.0f);
    scalar(uniform(program, "earthShadowFactor"), earthShadowFactor);
    scalar(uniform(program, "ambientFactor"), ambientFactor);
    scalar(uniform(program, "normalsStored"), context && context->sceneNormalTexture ? 1.0f : 0.0f);
}

void ShadowFilter::renderExtraPass(MainDepthRecord* depth, const Foundation::Camera&, const RenderList&)
{
    if (!mapsActive || !shadows || !maskProgram || !maskFrameBuffer || !context)
        return;
    IRenderer* r = renderer();
    device->resizeFrameBuffer(maskFrameBuffer, viewportWidth(), viewportHeight(), false);
    bindTarget(maskFrameBuffer);
    fullscreenState();
    bindQuad();
    r->setColorMask(true, true, true, true);
    const float none[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color, none, 1.0f, 0, 0, 0, 0, 0);
    r->setBlendMode(BlendModes::Replace);
    useProgram(maskProgram);
    setCommonUniforms(maskProgram);
    Mat44<double> inverse;
    if (depth && invert(depth->projection, inverse))
        mat4(uniform(maskProgram, "invCameraProjection"), inverse);
    for (int i = 0; i < kCascades; ++i) {
        const std::string n = std::to_string(i);
        mat4(uniform(maskProgram, ("shadowProjection" + n).c_str()), shadowProjection[i]);
        scalar(uniform(maskProgram, ("lodSelectDistance" + n).c_str()), lodSelect[i]);
        device->setTexture(2 + i, cascades[i].sampled, 2);
    }
    scalar(uniform(maskProgram, "shadowPixelSize"), 1.0f / static_cast<float>(size));
    scalar(uniform(maskProgram, "depthOffset"), depthOffset);
    device->setTexture(0, depth ? depth->depthTexture : 0, 2);
    device->setTexture(1, context->sceneNormalTexture, 2);
    r->setColorMask(channels[0], channels[1], channels[2], channels[3]);
    draw();
    r->setColorMask(true, true, true, true);
    // Shaders that take deferred shadows (depth-peeled layers among them)
    // read the mask of the surfaces this pass was given.
    context->shadowTexture = maskTexture;
}

void ShadowFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    const int32_t program = shadows ? composeProgram : lightProgram;
    if (!compiled || !context || !r || !program) {
        passThrough(colorTexture, target, flags);
        return;
    }
    bindTarget(target);
    fullscreenState();
    bindQuad();
    r->setColorMask(true, true, true, true);
    PrepFilterBase* p = prepBase();
    uint32_t colour = colorTexture;
    int32_t colourMark = sameMark(colorTexture, target);
    if (takeCopyFlag(flags)) {
        r->setBlendMode(BlendModes::Replace);
    } else {
        r->setBlendMode(BlendModes::Multiply);
        colour = p ? p->whiteTexture : 0;
        colourMark = 2;
    }
    useProgram(program);
    setCommonUniforms(program);
    // The depth of the prepass that drew the normals and the mask: surfaces
    // that write no depth in the colour pass (water with shadows) have it
    // there. The given depth serves when there was no prepass.
    MainDepthRecord prepass = prep ? prep->getDepthInfo() : MainDepthRecord();
    if (prepass.depthTexture)
        depth = &prepass;
    uint32_t depthTexture = depth ? depth->depthTexture : 0;
    Mat44<double> inverse;
    if (depthTexture && invert(depth->projection, inverse)) {
        mat4(uniform(program, "invCameraProjection"), inverse);
    } else if (prep) {
        depthTexture = prep->getDepthInfo().depthTexture;
    }
    device->setTexture(0, colour, colourMark);
    device->setTexture(1, depthTexture, 2);
    device->setTexture(2, context->sceneNormalTexture, 2);
    if (shadows) {
        // The light filter's accumulated lights, while it draws them.
        const uint32_t lights = context->lightAccumulationTexture;
        scalar(uniform(program, "lightsOn"), lights ? 1.0f : 0.0f);
        device->setTexture(3, lights, 2);
        device->setTexture(4, maskTexture, 2);
        // What the debug view shows besides the lit scene.
        scalar(uniform(program, "shadowDebug"), shadowDebug);
        if (shadowDebug < 1.0f) {
            for (int i = 0; i < kCascades; ++i) {
                const std::string n = std::to_string(i);
                mat4(uniform(program, ("shadowProjection" + n).c_str()), shadowProjection[i]);
                scalar(uniform(program, ("lodSelectDistance" + n).c_str()), lodSelect[i]);
                device->setTexture(5 + i, cascades[i].sampled, 2);
            }
        }
    }
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
