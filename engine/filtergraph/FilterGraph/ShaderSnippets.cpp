#include "FilterGraph/ShaderSnippets.h"

#include "FilterGraph/DebugOverlayState.h"

namespace Tarv {
namespace FilterGraph {

namespace {

// Decodes the normal-map target: pixel pairs of a fine normal (even column,
// 13-bit x and z with signs) and a coarse one (odd column: 8-bit normal with
// specular intensity and power); water and terrain store 13-bit normals in
// both columns and opacity 0. A coarse sample whose colour is black carries
// no normal: the pixel's normal is rebuilt from depth.
const char* const kNormalMapLibrary = R"GLSL(
float normalmap_byte(float c) { return floor(c * 255.0 + 0.5); }
float normalmap_bits(float value, float low, float count) { return mod(floor(value / low), count); }
vec4 normalmap_read(sampler2D nsampler, vec2 texCoord) { return texture2D(nsampler, texCoord); }
bool normalmap_isEvenColumn() { return floor(fract(gl_FragCoord.x / 2.0) * 2.0) < 0.5; }
// Column 0: the coarse sample of the pixel's pair (odd column), column 1: the
// fine one (even column), column 2: the pixel's own sample.
mat4 normalmap_readSamples(sampler2D nsampler, vec2 texCoord, vec2 pixelSize)
{
    vec4 own = texture2D(nsampler, texCoord);
    bool even = normalmap_isEvenColumn();
    vec4 other = texture2D(nsampler, texCoord + vec2(even ? pixelSize.x : -pixelSize.x, 0.0));
    return mat4(even ? other : own, even ? own : other, own, vec4(0.0));
}
bool normalmap_isEmpty(vec4 sample) { return dot(sample.rgb, sample.rgb) == 0.0; }
float normalmap_getWaterTerrainModeOrAlpha(vec4 sample)
{
    return normalmap_bits(normalmap_byte(sample.a), 16.0, 8.0);
}
bool normalmap_getWaterTerrainMode(vec4 sample)
{
    return !normalmap_isEmpty(sample) && normalmap_getWaterTerrainModeOrAlpha(sample) < 0.5;
}
bool normalmap_isTerrainBit(vec4 sample) { return normalmap_bits(normalmap_byte(sample.b), 2.0, 2.0) > 0.5; }
bool normalmap_getWaterMode(vec4 sample)
{
    return normalmap_getWaterTerrainMode(sample) && !normalmap_isTerrainBit(sample);
}
// A 13-bit normal (fine, water or terrain sample).
vec3 normalmap_getRawNormal(vec4 sample)
{
    float a = normalmap_byte(sample.a);
    float b = normalmap_byte(sample.b);
    float x = normalmap_byte(sample.r) / 255.0 + normalmap_bits(a, 1.0, 16.0) / (15.0 * 255.0);
    float z = normalmap_byte(sample.g) / 255.0 + normalmap_bits(b, 16.0, 16.0) / (15.0 * 255.0);
    float y = sqrt(1.0 - clamp(x * x + z * z, 0.0, 1.0));
    if (normalmap_bits(b, 4.0, 2.0) > 0.5) x = -x;
    if (normalmap_bits(b, 8.0, 2.0) > 0.5) y = -y;
    if (normalmap_bits(b, 1.0, 2.0) > 0.5) z = -z;
    return normalize(vec3(x, y, z));
}
vec3 normalmap_getFineNormal(mat4 samples) { return normalmap_getRawNormal(samples[1]); }
// An 8-bit normal; red and green hold x and y (path bit set) or x and z.
vec3 normalmap_getCoarseNormal(vec4 sample)
{
    if (normalmap_getWaterTerrainMode(sample))
        return normalmap_getRawNormal(sample);
    float b = normalmap_byte(sample.b);
    vec2 rg = sample.rg * 2.0 - 1.0;
    float rest = sqrt(1.0 - clamp(dot(rg, rg), 0.0, 1.0));
    if (normalmap_bits(b, 1.0, 2.0) > 0.5) rest = -rest;
    vec3 n = normalmap_isTerrainBit(sample) ? vec3(rg.x, rg.y, rest) : vec3(rg.x, rest, rg.y);
    return normalize(n);
}
// Opacity of a stored normal: bits 4 to 6 of alpha in sevenths; water is
// seen through (0.1), terrain and pixels without a normal are opaque.
float normalmap_getAlpha(vec4 sample)
{
    if (normalmap_isEmpty(sample))
        return 1.0;
    float opacity = normalmap_getWaterTerrainModeOrAlpha(sample);
    if (opacity > 0.5)
        return opacity / 7.0;
    return normalmap_isTerrainBit(sample) ? 1.0 : 0.1;
}
int normalmap_getDeferLSResult(vec4 sample) { return int(floor(normalmap_byte(sample.a) / 128.0)); }
// The stored normal of the pixel (smoothing factor 0): the fine normal where
// it agrees with the coarse one, else the fine on even columns and the coarse
// on odd ones; an empty fine sample agrees with the coarse normal.
vec4 normalmap_getNormalAndSmoothFactor8Bit(mat4 samples)
{
    vec3 coarse = normalmap_getCoarseNormal(samples[0]);
    vec3 fine = normalmap_isEmpty(samples[1]) ? coarse : normalmap_getFineNormal(samples);
    if (dot(coarse, fine) > 0.99 || normalmap_isEvenColumn())
        return vec4(fine, 0.0);
    return vec4(coarse, 0.0);
}
vec3 normalmap_getNormalFromImpostor(vec4 sample) { return normalmap_getCoarseNormal(sample); }
// The view-space normal of the pixel: from the target, or, where nothing was
// written, from the depth around it (smoothing factor 1).
vec4 normalmap_getNormalAndSmoothFactor(mat4 samples, float depth, vec3 eyePos, vec2 pixelSize,
                                        sampler2D depthSampler, mat4 invProjection, vec2 texCoord)
{
    if (depth >= 1.0)
        return vec4(0.0, 0.0, 1.0, 1.0);
    if (!normalmap_isEmpty(samples[0]))
        return normalmap_getNormalAndSmoothFactor8Bit(samples);
#ifdef USE_DDAS
    return vec4(normalize(cross(dFdx(eyePos), dFdy(eyePos))), 1.0);
#else
    vec2 right = texCoord + vec2(pixelSize.x, 0.0);
    vec2 up = texCoord + vec2(0.0, pixelSize.y);
    vec4 pr = invProjection * vec4(right * 2.0 - 1.0, texture2D(depthSampler, right).x * 2.0 - 1.0, 1.0);
    vec4 pu = invProjection * vec4(up * 2.0 - 1.0, texture2D(depthSampler, up).x * 2.0 - 1.0, 1.0);
    vec3 n = cross(pr.xyz / pr.w - eyePos, pu.xyz / pu.w - eyePos);
    return vec4(length(n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0), 1.0);
#endif
}
// Specular data of the coarse sample: water 1.0 and 20.0, terrain 0 and
// 0.01, no normal 0; else intensity in fifteenths and power in 63rds.
float normalmap_getSpecularIntensity(vec4 sample)
{
    if (normalmap_isEmpty(sample))
        return 0.0;
    if (normalmap_getWaterTerrainMode(sample))
        return normalmap_isTerrainBit(sample) ? 0.0 : 1.0;
    return normalmap_bits(normalmap_byte(sample.a), 1.0, 16.0) / 15.0;
}
float normalmap_getSpecularPower(vec4 sample)
{
    if (normalmap_getWaterTerrainMode(sample))
        return normalmap_isTerrainBit(sample) ? 0.01 : 20.0;
    return max(0.01, normalmap_bits(normalmap_byte(sample.b), 4.0, 64.0) / 63.0);
}
)GLSL";

} // namespace

const char* normalMapLibrary()
{
    return kNormalMapLibrary;
}

void fillShaderSnippets(DebugOverlayState& state)
{
    state.depthReadSnippet = "float readDepthValue(highp sampler2D dsampler, vec2 texCrd)\n"
                             "{\n"
                             "#ifdef SUPPORT_DEPTH_TEXTURE\n"
                             "    return texture2D(dsampler, texCrd).x;\n"
                             "#else\n"
                             "    return dot(texture2D(dsampler, texCrd), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, "
                             "1.0 / 16581375.0));\n"
                             "#endif\n"
                             "}\n";
    // Distances (enter, leave, closest) along a ray from the view-space origin;
    // the ray origin argument is kept for the callers' signature only.
    state.sphereIntersectSnippet =
        "vec3 rayFromCameraIntersectViewspaceSphere(vec3 spherePos, float radius, vec3 rayOrigin, vec3 rayDir)\n"
        "{\n"
        "    float b = dot(spherePos, rayDir);\n"
        "    float op2 = dot(spherePos, spherePos);\n"
        "    float cr2 = b * b - op2;\n"
        "    if (b + radius < 0.0 || cr2 < -radius * radius)\n"
        "        return vec3(0.0);\n"
        "    float det = sqrt(cr2 + radius * radius);\n"
        "    if (b < 0.0)\n"
        "        return vec3(0.0, max(0.0, det + b), sqrt(op2));\n"
        "    float p = max(0.0, b - det);\n"
        "    float q = max(0.0, b + det);\n"
        "    return vec3(min(p, q), max(p, q), sqrt(abs(cr2)));\n"
        "}\n";
    state.linearizeDepthSnippet = "float linearizeDepth(float depthValue, float n, float f)\n"
                                  "{\n"
                                  "    return (2.0 * n / (f + n - depthValue * (f - n))) * f;\n"
                                  "}\n";
    state.linearizeDepthUnitSnippet = "float linearizeDepthUnitLength(float depthValue, float n, float f)\n"
                                      "{\n"
                                      "    return 2.0 * n / (f + n - depthValue * (f - n));\n"
                                      "}\n";
    state.depthTextureReadSnippet = "float readDepthValue(highp sampler2D dsampler, vec2 texCrd)\n"
                                    "{\n"
                                    "    return texture2D(dsampler, texCrd).x;\n"
                                    "}\n";
    state.packedDepthReadSnippet = "float readDepthValue(highp sampler2D dsampler, vec2 texCrd)\n"
                                   "{\n"
                                   "    return dot(texture2D(dsampler, texCrd), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, "
                                   "1.0 / 16581375.0));\n"
                                   "}\n";
    state.normalMapSnippet = kNormalMapLibrary;
}

} // namespace FilterGraph
} // namespace Tarv
