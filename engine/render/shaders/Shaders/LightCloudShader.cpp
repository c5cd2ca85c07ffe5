#include "Shaders/LightCloudShader.h"

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/RenderableLightCloud.h"
#include "RenderCore/IDevice.h"
#include "Shaders/ShaderSupport.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// What every fragment program of the family begins with: depth and normal
// reading, the view-space position, the light of one pixel and the fog shapes.
const char* const kLightCloudLibrary = R"GLSL(
#define USE_DDAS 1
uniform sampler2D mainDepth;
uniform sampler2D mainNorm;
uniform mat4 invViewProjMat;
uniform mat4 objViewMat;
uniform vec2 uScreenSize;
uniform vec2 uPixelSize;
uniform float mLightFogRange;

float lcSmooth(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
float readDepthValue(sampler2D s, vec2 uv) {
#ifdef SUPPORT_DEPTH_TEXTURE
  return texture2D(s, uv).x;
#else
  return dot(texture2D(s, uv), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));
#endif
}
vec3 lcEyePos(vec2 uv, float depth) {
  vec4 p = invViewProjMat * (vec4(uv, depth, 1.0) * 2.0 - 1.0);
  return p.xyz / p.w;
}
float lcByte(float c) { return floor(c * 255.0 + 0.5); }
float lcBits(float value, float low, float count) { return mod(floor(value / low), count); }
// Sample 0: the odd column of the pixel pair (coarse normal, specular data);
// sample 1: the even column (fine normal).
void normalmap_readSamples(sampler2D s, vec2 uv, vec2 pixelSize, out vec4 coarse, out vec4 fine) {
  float pix = floor(fract(gl_FragCoord.x / 2.0) * 2.0);
  vec2 off = pix > 0.5 ? vec2(-pixelSize.x, 0.0) : vec2(0.0);
  coarse = texture2D(s, uv + off + vec2(pixelSize.x, 0.0));
  fine = texture2D(s, uv + off);
}
bool lcEmpty(vec4 s) { return dot(s.rgb, s.rgb) == 0.0; }
bool lcWaterTerrain(vec4 s) {
  if (lcEmpty(s)) return false;
  return floor(fract(s.a * 255.0 / 128.0) * 0.5 * 255.0 * 0.0625) / 7.0 == 0.0;
}
bool lcWater(vec4 s) { return lcWaterTerrain(s) && lcBits(lcByte(s.b), 2.0, 2.0) < 0.5; }
float lcSpecularPower(vec4 s) {
  if (lcWaterTerrain(s)) return lcWater(s) ? 20.0 : 0.01;
  return max(0.01, floor(s.b * 255.0 * 0.25) / 63.0);
}
float lcSpecularIntensity(vec4 s) {
  if (lcWaterTerrain(s)) return lcWater(s) ? 1.0 : 0.0;
  if (lcEmpty(s)) return 0.0;
  return fract(s.a * 255.0 * 0.0625) * 16.0 / 15.0;
}
vec3 lcDecode13(vec4 s) {
  float a = lcByte(s.a);
  float b = lcByte(s.b);
  float x = s.r + lcBits(a, 1.0, 16.0) / 15.0 / 255.0;
  float z = s.g + lcBits(b, 16.0, 16.0) / 15.0 / 255.0;
  float y = sqrt(1.0 - clamp(x * x + z * z, 0.0, 1.0));
  if (lcBits(b, 4.0, 2.0) > 0.5) x = -x;
  if (lcBits(b, 8.0, 2.0) > 0.5) y = -y;
  if (lcBits(b, 1.0, 2.0) > 0.5) z = -z;
  return vec3(x, y, z);
}
vec3 lcDecodeCoarse(vec4 s) {
  if (lcWaterTerrain(s)) return lcDecode13(s);
  float b = lcByte(s.b);
  vec2 rg = s.rg * 2.0 - 1.0;
  float zSign = lcBits(b, 1.0, 2.0) > 0.5 ? -1.0 : 1.0;
  if (lcBits(b, 2.0, 2.0) > 0.5)
    return vec3(rg, zSign * sqrt(1.0 - clamp(dot(rg, rg), 0.0, 1.0)));
  return vec3(rg.x, zSign * sqrt(1.0 - clamp(dot(rg, rg), 0.0, 1.0)), rg.y);
}
// xyz: the view-space normal; w: the smoothing factor.
vec4 normalmap_getNormalAndSmoothFactor8Bit(vec4 coarse, vec4 fine, float depth, vec3 eyePos, vec2 uv) {
#ifdef USE_DDAS
  vec3 ddas = normalize(cross(dFdx(eyePos), dFdy(eyePos)));
#endif
  if (depth >= 1.0) return vec4(0.0, 0.0, 1.0, 1.0);
  if (lcEmpty(coarse)) {
#ifdef USE_DDAS
    return vec4(ddas, 1.0);
#else
    vec3 r = lcEyePos(uv + vec2(uPixelSize.x, 0.0), readDepthValue(mainDepth, uv + vec2(uPixelSize.x, 0.0)));
    vec3 u = lcEyePos(uv + vec2(0.0, uPixelSize.y), readDepthValue(mainDepth, uv + vec2(0.0, uPixelSize.y)));
    vec3 n = cross(r - eyePos, u - eyePos);
    return vec4(length(n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0), 1.0);
#endif
  }
  vec3 c = normalize(lcDecodeCoarse(coarse));
  vec3 f = lcEmpty(fine) ? c : normalize(lcDecode13(fine));
  if (dot(c, f) > 0.99) return vec4(f, 0.0);
  float pix = floor(fract(gl_FragCoord.x / 2.0) * 2.0);
  return vec4(pix > 0.5 ? c : f, 0.0);
}
vec4 calculateLightOnPixel(float intensity, vec4 colour, vec4 specularColour, vec3 rayDir, vec3 N, vec3 L,
                           float specularPower, float specularIntensity, bool water) {
  float l = clamp(dot(L, N) + 0.1, 0.0, 1.0);
  vec3 diffuse = sqrt(clamp(colour.rgb * colour.a * intensity * lcSmooth(0.0, 1.0, l), 0.0, 1.0));
  vec3 R = normalize(reflect(rayDir, N));
  float e = clamp(dot(R, L), 0.0, 1.0);
  vec3 spec = clamp(specularColour.rgb * specularColour.a * pow(e, specularPower * 64.0) * intensity *
                    specularIntensity, 0.0, 1.0);
  if (water) {
    vec3 k = specularColour.rgb * specularColour.a * intensity * specularIntensity;
    spec += max(vec3(0.0), k * (pow(e, specularPower * 512.0) * 3.95 + pow(e, specularPower * 256.0) * 1.95 +
                                pow(e, specularPower * 16.0) * 0.45 + pow(e, specularPower * 4.0) * 0.35));
  }
  return clamp(vec4(sqrt(clamp(diffuse * diffuse + spec * spec, 0.0, 1.0)), max(spec.r, max(spec.g, spec.b))),
               0.0, 1.0);
}
vec4 pointLight(vec4 result, float distance, float radius, vec4 colour, vec4 specular, vec3 rayDir, vec3 N, vec3 L,
                float power, float specIntensity, bool water) {
  float intensity = 1.0 - clamp(distance / radius, 0.0, 1.0);
  return clamp(result + calculateLightOnPixel(intensity, colour, specular, rayDir, N, L, power, specIntensity, water),
               0.0, 1.0);
}
vec4 spotLight(vec4 result, float distance, float radius, vec3 direction, float cosAngle, vec4 colour, vec4 specular,
               vec3 rayDir, vec3 N, vec3 L, float power, float specIntensity, bool water) {
  float d = dot(normalize(direction), -L);
  if (d <= cosAngle) return result;
  float intensity = lcSmooth(0.0, 0.6, (1.0 - lcSmooth(0.0, 1.0, distance / radius)) * (d - cosAngle) /
                                        (1.0 - cosAngle));
  return clamp(result + calculateLightOnPixel(intensity, colour, specular, rayDir, N, L, power, specIntensity, water),
               0.0, 1.0);
}
// (entry, exit, distance of the ray from the centre) of a ray from the origin.
vec3 lcRaySphere(vec3 C, float radius, vec3 D) {
  float b = dot(C, D);
  if (b + radius < 0.0) return vec3(0.0);
  float q = b * b - dot(C, C);
  if (q < -radius * radius) return vec3(0.0);
  float t = sqrt(q + radius * radius);
  if (b < 0.0) return vec3(0.0, max(0.0, t + b), length(C));
  float p = max(0.0, b - t);
  float r = max(0.0, b + t);
  return vec3(min(p, r), max(p, r), sqrt(abs(q)));
}
vec3 lcRayCone(vec3 A, vec3 a, float h, float c, vec3 D) {
  float s = 0.05;
  vec3 P = A - a * s;
  float H = h + s;
  vec3 O = -P;
  float da = dot(D, a);
  float oa = dot(O, a);
  float a2 = da * da - c * c;
  float b2 = 2.0 * (da * oa - dot(D, O) * c * c);
  float c2 = oa * oa - dot(O, O) * c * c;
  float disc = b2 * b2 - 4.0 * a2 * c2;
  if (disc < 0.0) return vec3(0.0);
  float sq = sqrt(disc);
  float t0 = (-b2 - sq) / (2.0 * a2);
  float t1 = (-b2 + sq) / (2.0 * a2);
  float h0 = dot(D * t0 - P, a);
  float h1 = dot(D * t1 - P, a);
  bool v0 = t0 > 0.0 && h0 >= s && h0 <= H;
  bool v1 = t1 > 0.0 && h1 >= s && h1 <= H;
  float camH = clamp(dot(-P, a), s, H);
  float tn = dot(A, a) / da;
  float tf = dot(P + a * H, a) / da;
  bool nearHit = tn > 0.0 && dot(normalize(D * tn - P), a) >= c;
  bool farHit = tf > 0.0 && dot(normalize(D * tf - P), a) >= c;
  float w = v0 ? t0 : t1;
  float wh = v0 ? h0 : h1;
  if (!nearHit && !farHit) {
    if (v0 && v1) return vec3(min(t0, t1), max(t0, t1), min(h0, h1));
    if (v0 || v1) return vec3(0.0, w, min(camH, wh));
    return vec3(0.0);
  }
  if (farHit && !nearHit) {
    if (!v0 && !v1) return vec3(0.0, tf, min(camH, H));
    return vec3(min(tf, w), max(tf, w), min(wh, H));
  }
  if (nearHit && !farHit) {
    if (!v0 && !v1) return vec3(0.0, tn, min(camH, s));
    return vec3(min(tn, w), max(tn, w), min(wh, s));
  }
  return vec3(min(tn, tf), max(tn, tf), s);
}
vec4 renderFogPointLightShape(vec4 result, vec3 centre, float radius, vec4 colour, vec3 eyePos, vec3 D) {
  vec3 V = lcRaySphere(centre, radius, D);
  float d = length(eyePos);
  float seen = min(d, V.y) - min(d, V.x);
  if (seen > 0.0) {
    result.rgb += colour.rgb * lcSmooth(0.0, 1.0, seen / radius) * lcSmooth(1.0, 0.0, V.z / radius);
    if (V.z > 0.0 && mix(V.x, V.y, 0.5) < d) {
      float ld = clamp(length(centre) / 5000.0, 0.005, 1.0);
      result.rgb += colour.rgb * (1.0 - lcSmooth(V.z / radius, 0.0, ld)) * 100.0;
    }
  }
  return result;
}
vec4 renderFogSpotLightShape(vec4 result, vec3 centre, float radius, vec3 axis, float c, vec4 colour, vec3 eyePos,
                             vec3 D) {
  vec3 V = lcRayCone(centre, normalize(axis), radius, c, D);
  V.z -= 0.05;
  float d = length(eyePos);
  float seen = min(d, V.y) - min(d, V.x);
  if (seen > 0.0) {
    float centreSeen = lcSmooth(0.0, 0.5, d + 0.25 - length(centre));
    vec3 p0 = D * V.x - centre;
    vec3 p1 = D * V.y - centre;
    float k0 = length(p0 - normalize(axis) * dot(p0, normalize(axis)));
    float k1 = length(p1 - normalize(axis) * dot(p1, normalize(axis)));
    float k = mix(k0, k1, k0 / max(k0 + k1, 1e-6));
    float i = colour.a + colour.a * lcSmooth(0.5, 0.0, V.z / radius);
    i += centreSeen * (1.0 + 20.0 * lcSmooth(0.8, 1.0, dot(-normalize(axis), D))) * lcSmooth(0.02, 0.0, V.z / radius);
    i *= pow(lcSmooth(1.0, 0.0, k / radius), 4.0);
    i *= lcSmooth(0.5, 0.0, V.z / radius);
    i *= pow(clamp(seen / (0.25 * radius), 0.0, 1.0), 0.5);
    result.rgb += colour.rgb * i * lcSmooth(0.0, 0.5, seen);
  }
  return result;
}
)GLSL";

const char* const kPointVolumeVertex = R"GLSL(
attribute vec3 position;
attribute vec4 color0;
attribute vec3 center;
attribute float range;
attribute vec4 specular0;
uniform mat4 objViewProjMat;
uniform mat4 objViewMat;
uniform float mLightFogRange;
varying vec4 vColor;
varying vec4 vSpecular;
varying vec3 vLightCenter;
varying float vRadius;
void main() {
  vColor = color0;
  vSpecular = specular0;
  vRadius = range;
  vec4 c = objViewMat * vec4(center, 1.0);
  vLightCenter = c.xyz / c.w;
  float L = length(vLightCenter);
#ifdef FOGLIGHT
  if (L < mLightFogRange * 0.1 * 1.747 + 2.0) { gl_Position = vec4(-1.0, -1.0, -1.0, 1.0); return; }
  vRadius = min(range, mLightFogRange) * 0.1;
  gl_Position = objViewProjMat * vec4(vRadius * 1.414 * position + center, 1.0);
  if (L < vRadius * 1.404 + 2.0) {
#ifdef RC_NDC_2x2x1
    gl_Position = vec4(2.0 * position.x, 2.0 * position.z, 0.0, 1.0);
#else
    gl_Position = vec4(2.0 * position.x, 2.0 * position.z, -1.0, 1.0);
#endif
  }
#else
  if (L < range) { gl_Position = vec4(-1.0, -1.0, -1.0, 1.0); return; }
  // The 14 x 14 polygon lies inside the unit sphere (its faces down to 0.96
  // of the radius): grown by 1.05 it holds the whole reach of the light, so
  // that neither its outline nor the depth test of its far side cuts the
  // light short of its range.
  gl_Position = objViewProjMat * vec4(range * 1.05 * position + center, 1.0);
#endif
}
)GLSL";

const char* const kSpotVolumeVertex = R"GLSL(
attribute vec3 position;
attribute vec4 color0;
attribute vec3 center;
attribute vec3 direction;
attribute float range;
attribute float angle;
attribute vec4 specular0;
uniform mat4 objViewProjMat;
uniform mat4 objViewMat;
uniform float mLightFogRange;
varying vec4 vColor;
varying vec4 vSpecular;
varying vec3 vLightCenter;
varying vec3 vDirection;
varying float vRadius;
varying float fAngle;
void main() {
  vColor = color0;
  vSpecular = specular0;
  vRadius = range;
  vec4 c = objViewMat * vec4(center, 1.0);
  vLightCenter = c.xyz / c.w;
  vDirection = normalize(mat3(objViewMat) * direction);
  fAngle = cos(angle);
  float L = length(vLightCenter);
#ifdef FOGLIGHT
  if (L < mLightFogRange * 1.747 + 2.0) { gl_Position = vec4(-1.0, -1.0, -1.0, 1.0); return; }
  vRadius = mLightFogRange;
  if (L < vRadius * 2.0 * 1.747 + 2.0) {
#ifdef RC_NDC_2x2x1
    gl_Position = vec4(2.0 * position.z, 2.0 * position.y, 0.0, 1.0);
#else
    gl_Position = vec4(2.0 * position.z, 2.0 * position.y, -1.0, 1.0);
#endif
    return;
  }
#else
  if (L < 30.0) { gl_Position = vec4(-1.0, -1.0, -1.0, 1.0); return; }
#endif
  vec3 pos = position;
  if (pos.x > 0.0) {
    pos = normalize(pos);
    pos.x = mix(fAngle / 0.707107 * pos.x, pos.x, 2.0 * pos.x - 1.0);
    pos = normalize(pos) / 0.707106;
  }
  // An orthonormal frame around the axis (the cone is round, so any will do);
  // a frame built by permuting the axis collapses for some directions.
  vec3 d1 = normalize(direction);
  vec3 d2 = normalize(cross(abs(d1.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0), d1));
  vec3 d3 = cross(d1, d2);
  pos = mat3(d1, d2, d3) * pos;
#ifdef FOGLIGHT
  gl_Position = objViewProjMat * vec4(0.5 * vRadius * pos + center, 1.0);
#else
  gl_Position = objViewProjMat * vec4(vRadius * pos + center, 1.0);
#endif
}
)GLSL";

const char* const kFullScreenVertex = R"GLSL(
attribute vec3 vertPos;
varying vec2 vTexCoord;
void main() {
  vTexCoord = vertPos.xy;
#ifdef RC_FULLSCREEN_VERTICAL_FLIP
  vTexCoord.y = 1.0 - vTexCoord.y;
#endif
#ifdef FOGLIGHT
#ifdef RC_NDC_2x2x1
  gl_Position = vec4(2.0 * vertPos.xy - 1.0, 0.0, 1.0);
#else
  gl_Position = vec4(2.0 * vertPos.xy - 1.0, -1.0, 1.0);
#endif
#else
  gl_Position = vec4(2.0 * vertPos.xy - 1.0, 1.0, 1.0);
#endif
}
)GLSL";

// The pixel's view position and, outside fog, its normal and material.
const char* const kVolumePixel = R"GLSL(
  vec2 uv = gl_FragCoord.xy / uScreenSize;
  float depth = readDepthValue(mainDepth, uv);
#ifdef RC_FULLSCREEN_VERTICAL_FLIP
  vec3 eyePos = lcEyePos(vec2(uv.x, 1.0 - uv.y), depth);
#else
  vec3 eyePos = lcEyePos(uv, depth);
#endif
  vec4 result = vec4(0.0);
  vec3 D = normalize(eyePos);
)GLSL";

const char* const kSurface = R"GLSL(
  vec4 coarse;
  vec4 fine;
  normalmap_readSamples(mainNorm, uv, pixelSize, coarse, fine);
  float power = lcSpecularPower(coarse);
  float specIntensity = lcSpecularIntensity(coarse);
  vec3 N = normalmap_getNormalAndSmoothFactor8Bit(coarse, fine, depth, eyePos, uv).xyz;
  bool water = lcWater(coarse);
)GLSL";

std::string pointVolumeFragment()
{
    return std::string(kLightCloudLibrary) +
           "varying vec4 vColor;\nvarying vec4 vSpecular;\nvarying vec3 vLightCenter;\nvarying float vRadius;\n"
           "void main() {\n" +
           kVolumePixel +
           "#ifdef FOGLIGHT\n"
           "  result = renderFogPointLightShape(result, vLightCenter, vRadius, vColor, eyePos, D);\n"
           "#else\n"
           "  vec2 pixelSize = uPixelSize;\n" +
           kSurface +
           "  vec3 toLight = vLightCenter - eyePos;\n"
           "  result = pointLight(result, length(toLight), vRadius, vColor, vSpecular, D, N, normalize(toLight), power,\n"
           "                      specIntensity, water);\n"
           "#endif\n"
           "  gl_FragColor = clamp(result, 0.0, 1.0);\n"
           "}\n";
}

std::string spotVolumeFragment()
{
    return std::string(kLightCloudLibrary) +
           "varying vec4 vColor;\nvarying vec4 vSpecular;\nvarying vec3 vLightCenter;\nvarying vec3 vDirection;\n"
           "varying float vRadius;\nvarying float fAngle;\n"
           "void main() {\n" +
           kVolumePixel +
           "#ifdef FOGLIGHT\n"
           "  result = renderFogSpotLightShape(result, vLightCenter, vRadius, vDirection, fAngle, vColor, eyePos, D);\n"
           "#else\n"
           "  vec2 pixelSize = uPixelSize;\n" +
           kSurface +
           "  vec3 toLight = vLightCenter - eyePos;\n"
           "  result = spotLight(result, length(toLight), vRadius, vDirection, fAngle, vColor, vSpecular, D, N,\n"
           "                     normalize(toLight), power, specIntensity, water);\n"
           "#endif\n"
           "  gl_FragColor = clamp(result, 0.0, 1.0);\n"
           "}\n";
}

std::string fullScreenFragment(bool spot)
{
    std::string text = std::string(kLightCloudLibrary) + "uniform int numLights;\n" +
                       (spot ? "uniform vec4 lightShape[60];\n" : "uniform vec4 lightShape[45];\n") +
                       "varying vec2 vTexCoord;\n"
                       "void main() {\n"
                       "  vec4 result = vec4(0.0);\n"
                       "  vec2 uv = vTexCoord;\n"
                       "  float depth = readDepthValue(mainDepth, uv);\n"
                       "#ifndef FOGLIGHT\n"
                       "  if (depth > 0.999) { gl_FragColor = vec4(0.0); return; }\n"
                       "#endif\n"
                       "  vec3 eyePos = lcEyePos(uv, depth);\n"
                       "  vec3 D = normalize(eyePos);\n"
                       "#ifndef FOGLIGHT\n"
                       "  vec2 pixelSize = 1.0 / uScreenSize;\n" +
                       kSurface +
                       "#endif\n"
                       "  for (int i = 0; i < 15; ++i) {\n"
                       "    if (i == numLights) break;\n";
    if (spot)
        text += "    vec4 shape = lightShape[4 * i];\n"
                "    vec4 axis = lightShape[4 * i + 1];\n"
                "    vec4 colour = lightShape[4 * i + 2];\n"
                "    vec4 specular = lightShape[4 * i + 3];\n";
    else
        text += "    vec4 shape = lightShape[3 * i];\n"
                "    vec4 colour = lightShape[3 * i + 1];\n"
                "    vec4 specular = lightShape[3 * i + 2];\n";
    text += "    vec4 c = objViewMat * vec4(shape.xyz, 1.0);\n"
            "    vec3 lightCenter = c.xyz / c.w;\n"
            "#ifdef FOGLIGHT\n";
    if (spot)
        text += "    result = renderFogSpotLightShape(result, lightCenter, mLightFogRange, normalize(mat3(objViewMat) *\n"
                "                                     axis.xyz), cos(axis.w), colour, eyePos, D);\n";
    else
        text += "    result = renderFogPointLightShape(result, lightCenter, min(shape.w, mLightFogRange) * 0.1, colour,\n"
                "                                      eyePos, D);\n";
    text += "#else\n"
            "    vec3 toLight = lightCenter - eyePos;\n"
            "    float distance = length(toLight);\n"
            "    if (distance >= shape.w) continue;\n";
    if (spot)
        text += "    result = spotLight(result, distance, shape.w, normalize(mat3(objViewMat) * axis.xyz), cos(axis.w),\n"
                "                       colour, specular, D, N, normalize(toLight), power, specIntensity, water);\n";
    else
        text += "    result = pointLight(result, distance, shape.w, colour, specular, D, N, normalize(toLight), power,\n"
                "                        specIntensity, water);\n";
    text += "#endif\n"
            "  }\n"
            "  gl_FragColor = clamp(result, 0.0, 1.0);\n"
            "}\n";
    return text;
}

void lcToFloats(const Mat44<double>& m, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

float lcReadFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void lcColor(const uint8_t* p, float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = p[i] / 255.0f;
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> LightCloudShader::create()
{
    return std::make_shared<LightCloudShader>();
}

LightCloudShader::LightCloudShader()
{
    supportedReasons &= ~0x4u;
    IContext* context = IContext::current();
    device_ = context ? context->getDevice() : nullptr;
    if (!device_)
        return;
    const float triangle[9] = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    const float reversed[9] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
    screenTriangle_ = device_->createVertexBuffer(sizeof triangle, triangle, false);
    screenTriangleReversed_ = device_->createVertexBuffer(sizeof reversed, reversed, false);
    const VertexElement element[1] = {{"vertPos", VertexElementType::Float, 0, 3, 0, 0}};
    screenTriangleDeclaration_ = device_->createVertexDeclaration(1, element);
    screenTriangleReversedDeclaration_ = device_->createVertexDeclaration(1, element);
}

LightCloudShader::~LightCloudShader()
{
    if (!device_)
        return;
    for (auto& mode : programs_)
        for (auto& entry : mode)
            if (entry.second.program != 0)
                device_->destroyShader(entry.second.program);
    for (uint32_t buffer : {sphereVertices_, sphereIndices_, coneVertices_, coneIndices_, screenTriangle_,
                            screenTriangleReversed_})
        if (buffer)
            device_->destroyBuffer(buffer);
}

void LightCloudShader::sphereMesh(std::vector<float>& v, std::vector<uint16_t>& idx)
{
    const int s = 14, r = 14;
    const double pi = 3.14159265358979323846;
    v = {0.0f, 1.0f, 0.0f};
    for (int i = 1; i < r; ++i) {
        const double theta = i * pi / r;
        for (int j = 0; j < s; ++j) {
            const double phi = 2.0 * pi * j / s;
            v.push_back(static_cast<float>(std::cos(phi) * std::sin(theta)));
            v.push_back(static_cast<float>(std::cos(theta)));
            v.push_back(static_cast<float>(std::sin(phi) * std::sin(theta)));
        }
    }
    v.insert(v.end(), {0.0f, -1.0f, 0.0f});
    const uint16_t last = static_cast<uint16_t>(v.size() / 3 - 1);
    idx.clear();
    for (int j = 0; j < s; ++j)
        idx.insert(idx.end(), {0, uint16_t(j + 1), uint16_t((j + 1) % s + 1)});
    for (int i = 0; i < r - 2; ++i)
        for (int j = 0; j < s; ++j) {
            const uint16_t c = uint16_t(1 + i * s + j), n = uint16_t(1 + i * s + (j + 1) % s);
            idx.insert(idx.end(), {c, uint16_t(n + s), n, c, uint16_t(c + s), uint16_t(n + s)});
        }
    for (int j = 0; j < s; ++j)
        idx.insert(idx.end(), {last, uint16_t((j + 1) % s + 1 + (r - 2) * s), uint16_t(j + 1 + (r - 2) * s)});
}

void LightCloudShader::coneMesh(std::vector<float>& v, std::vector<uint16_t>& idx)
{
    const int s = 14, rings = 5;
    const double pi = 3.14159265358979323846;
    v = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < rings; ++k) {
        const double x = k == 0 ? 0.0 : 1.0;
        const double radius = k == 0 ? 0.404 : (6 - k) * 0.3636427124746191;
        for (int j = 0; j < s; ++j) {
            const double phi = 2.0 * pi * j / s;
            v.push_back(static_cast<float>(x));
            v.push_back(static_cast<float>(std::cos(phi) * radius));
            v.push_back(static_cast<float>(std::sin(phi) * radius));
        }
    }
    v.insert(v.end(), {1.0f, 0.0f, 0.0f});
    const uint16_t last = static_cast<uint16_t>(v.size() / 3 - 1);
    // Wound like the sphere (clockwise seen from outside), so that one cull
    // mode keeps the same side of both volumes.
    idx.clear();
    for (int j = 0; j < s; ++j)
        idx.insert(idx.end(), {0, uint16_t(j + 1), uint16_t((j + 1) % s + 1)});
    for (int k = 0; k < rings - 1; ++k)
        for (int j = 0; j < s; ++j) {
            const uint16_t c = uint16_t(1 + k * s + j), n = uint16_t(1 + k * s + (j + 1) % s);
            idx.insert(idx.end(), {c, uint16_t(n + s), n, c, uint16_t(c + s), uint16_t(n + s)});
        }
    for (int j = 0; j < s; ++j)
        idx.insert(idx.end(), {last, uint16_t(1 + (rings - 1) * s + (j + 1) % s), uint16_t(1 + (rings - 1) * s + j)});
}

bool LightCloudShader::initialize()
{
    if (!device_)
        return false;
    std::vector<float> v;
    std::vector<uint16_t> i;
    sphereMesh(v, i);
    sphereVertices_ = device_->createVertexBuffer(static_cast<uint32_t>(v.size() * 4), v.data(), false);
    sphereIndices_ = device_->createIndexBuffer(static_cast<uint32_t>(i.size() * 2), i.data(), false);
    sphereVertexCount_ = static_cast<int32_t>(v.size() / 3);
    sphereIndexCount_ = static_cast<int32_t>(i.size());
    coneMesh(v, i);
    coneVertices_ = device_->createVertexBuffer(static_cast<uint32_t>(v.size() * 4), v.data(), false);
    coneIndices_ = device_->createIndexBuffer(static_cast<uint32_t>(i.size() * 2), i.data(), false);
    coneVertexCount_ = static_cast<int32_t>(v.size() / 3);
    coneIndexCount_ = static_cast<int32_t>(i.size());
    return true;
}

void LightCloudShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    lightFogRange_ = options.lightFogRange;
    const CameraFacts facts = readCamera(camera);
    viewMatrix_ = facts.view;
    projection_ = facts.projection;
}

const char* LightCloudShader::fragmentLibrary()
{
    return kLightCloudLibrary;
}

std::string LightCloudShader::vertexText(int mode, int32_t type)
{
    if (type != RenderableLightCloud::PointLights && type != RenderableLightCloud::SpotLights)
        return std::string();
    std::string text = mode >= FullScreen ? kFullScreenVertex
                                          : (type == RenderableLightCloud::PointLights ? kPointVolumeVertex
                                                                                       : kSpotVolumeVertex);
    return (mode % 2 ? "#define FOGLIGHT 1\n" : "") + text;
}

std::string LightCloudShader::fragmentText(int mode, int32_t type, bool noDerivatives)
{
    if (type != RenderableLightCloud::PointLights && type != RenderableLightCloud::SpotLights)
        return std::string();
    const bool spot = type == RenderableLightCloud::SpotLights;
    std::string text = mode >= FullScreen ? fullScreenFragment(spot) : (spot ? spotVolumeFragment() : pointVolumeFragment());
    if (mode % 2)
        text = "#define FOGLIGHT 1\n" + text;
    if (noDerivatives)
        for (size_t at = text.find("define USE_DDAS 1"); at != std::string::npos; at = text.find("define USE_DDAS 1"))
            text.replace(at, 17, "define xxUSE_DDAS");
    return text;
}

LightCloudProgram& LightCloudShader::programFor(int mode, int32_t type)
{
    auto found = programs_[mode].find(type);
    if (found != programs_[mode].end())
        return found->second;
    LightCloudProgram& p = programs_[mode][type];
    const std::string vertex = vertexText(mode, type);
    const std::string fragment = fragmentText(mode, type, device_->hasWorkaround(1));
    if (vertex.empty())
        return p;
    p.program = device_->createGroupShader(vertex.c_str(), 0, fragment.c_str(), 0, ShaderSourceKind::Legacy, nullptr);
    if (p.program == 0) {
        logWarning("\n%s", fragment.c_str());
        logWarning("%s", device_->getLastError().c_str());
    } else {
        device_->useShader(p.program, 255);
        device_->setSampler(device_->getSamplerLocation(p.program, "mainDepth"), 0);
        device_->setSampler(device_->getSamplerLocation(p.program, "mainNorm"), 1);
        if (mode >= FullScreen) {
            p.numLights = device_->getUniformLocation(p.program, "numLights");
            p.lightShape = device_->getUniformLocation(p.program, "lightShape");
        }
        p.objViewProjMat = device_->getUniformLocation(p.program, "objViewProjMat");
        p.invViewProjMat = device_->getUniformLocation(p.program, "invViewProjMat");
        p.objViewMat = device_->getUniformLocation(p.program, "objViewMat");
        p.uScreenSize = device_->getUniformLocation(p.program, "uScreenSize");
        p.uPixelSize = device_->getUniformLocation(p.program, "uPixelSize");
        p.mLightFogRange = device_->getUniformLocation(p.program, "mLightFogRange");
    }
    if (mode < FullScreen) {
        using T = VertexElementType;
        if (type == RenderableLightCloud::PointLights) {
            const VertexElement e[5] = {{"position", T::Float, 0, 3, 0, 0},
                                        {"color0", T::UnsignedByteNormalized, 1, 4, 0, 1},
                                        {"center", T::Float, 1, 3, 4, 1},
                                        {"range", T::Float, 1, 1, 16, 1},
                                        {"specular0", T::UnsignedByteNormalized, 1, 4, 20, 1}};
            p.declaration = device_->createVertexDeclaration(5, e);
            p.instanceStride = RenderableLightCloud::kPointRecord;
        } else {
            const VertexElement e[7] = {{"position", T::Float, 0, 3, 0, 0},
                                        {"color0", T::UnsignedByteNormalized, 1, 4, 0, 1},
                                        {"center", T::Float, 1, 3, 4, 1},
                                        {"direction", T::Float, 1, 3, 16, 1},
                                        {"range", T::Float, 1, 1, 28, 1},
                                        {"angle", T::Float, 1, 1, 32, 1},
                                        {"specular0", T::UnsignedByteNormalized, 1, 4, 36, 1}};
            p.declaration = device_->createVertexDeclaration(7, e);
            p.instanceStride = RenderableLightCloud::kSpotRecord;
        }
    }
    return p;
}

void LightCloudShader::bindTextures()
{
    IContext* context = IContext::current();
    device_->setTexture(0, context ? context->prepDepthTexture : 0, 2);
    device_->setTexture(1, context ? context->sceneNormalTexture : 0, 2);
}

void LightCloudShader::setCommonUniforms(const LightCloudProgram& p, const Mat44<double>& objViewProj,
                                         const Mat44<double>& objView)
{
    IContext* context = IContext::current();
    const float width = static_cast<float>(context ? std::max(1, context->getRenderWidth()) : 1);
    const float height = static_cast<float>(context ? std::max(1, context->getRenderHeight()) : 1);
    float m[16];
    lcToFloats(objViewProj, m);
    device_->setUniform(p.objViewProjMat, UniformType::Mat4, m, 1);
    lcToFloats(inverseOf(projection_), m);
    device_->setUniform(p.invViewProjMat, UniformType::Mat4, m, 1);
    lcToFloats(objView, m);
    device_->setUniform(p.objViewMat, UniformType::Mat4, m, 1);
    const float size[2] = {width, height}, pixel[2] = {1.0f / width, 1.0f / height};
    device_->setUniform(p.uScreenSize, UniformType::Vec2, size, 1);
    device_->setUniform(p.uPixelSize, UniformType::Vec2, pixel, 1);
    device_->setUniform(p.mLightFogRange, UniformType::Float, &lightFogRange_, 1);
}

std::vector<uint32_t> LightCloudShader::cameraInsideLights(const RenderableLightCloud& cloud,
                                                           const Mat44<double>& objView, bool fog, float fogRange)
{
    std::vector<uint32_t> inside;
    const bool spot = cloud.type == RenderableLightCloud::SpotLights;
    const uint32_t size = cloud.recordSize();
    for (uint32_t i = 0; i < cloud.recordCount(); ++i) {
        const uint8_t* r = &cloud.packedData[size_t(i) * size];
        const double c[3] = {lcReadFloat(r + 4), lcReadFloat(r + 8), lcReadFloat(r + 12)};
        const float range = lcReadFloat(r + (spot ? 28 : 16));
        double v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = objView.m[k] * c[0] + objView.m[4 + k] * c[1] + objView.m[8 + k] * c[2] + objView.m[12 + k];
        if (v[3] == 0.0)
            continue;
        const double distance = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / std::fabs(v[3]);
        double threshold;
        if (spot)
            threshold = fog ? fogRange * 1.747 + 2.0 : 30.0;
        else
            threshold = fog ? fogRange * 0.1747 + 2.0 : range;
        if (distance < threshold)
            inside.push_back(i);
    }
    return inside;
}

void LightCloudShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>&,
                            const Mat44<double>& viewProjection)
{
    fullScreenDraws_ = 0;
    auto& cloud = static_cast<RenderableLightCloud&>(renderable);
    if (!device_ || cloud.vertexBuffer < 0 || cloud.recordCount() == 0)
        return;
    const bool fog = reason == RenderReason::LIGHTFOG;
    const int mode = fog ? VolumeFog : Volume;
    const int32_t type = cloud.type;
    if (type != RenderableLightCloud::PointLights && type != RenderableLightCloud::SpotLights)
        return;
    const Mat44<double> objViewProj = multiply(viewProjection, cloud.modelMatrix);
    const Mat44<double> objView = multiply(viewMatrix_, cloud.modelMatrix);

    const LightCloudProgram& volume = programFor(mode, type);
    device_->useShader(volume.program, 255);
    bindTextures();
    setCommonUniforms(volume, objViewProj, objView);
    const bool point = type == RenderableLightCloud::PointLights;
    device_->setVertexDeclaration(volume.declaration);
    device_->setVertexStream(0, point ? sphereVertices_ : coneVertices_, 0, 12);
    device_->setVertexStream(1, static_cast<uint32_t>(cloud.vertexBuffer), 0, volume.instanceStride);
    device_->setIndexBuffer(point ? sphereIndices_ : coneIndices_, true);
    device_->drawIndexedInstanced(PrimitiveType::Triangles, 0, point ? sphereIndexCount_ : coneIndexCount_, 0,
                                  point ? sphereVertexCount_ : coneVertexCount_,
                                  static_cast<int32_t>(cloud.recordCount()));

    const std::vector<uint32_t> inside = cameraInsideLights(cloud, objView, fog, lightFogRange_);
    if (inside.empty())
        return;
    const LightCloudProgram& screen = programFor(mode + 2, type);
    device_->setVertexDeclaration(fog ? screenTriangleReversedDeclaration_ : screenTriangleDeclaration_);
    device_->setVertexStream(0, fog ? screenTriangleReversed_ : screenTriangle_, 0, 12);
    device_->useShader(screen.program, 255);
    bindTextures();
    setCommonUniforms(screen, objViewProj, objView);
    const uint32_t size = cloud.recordSize();
    for (size_t first = 0; first < inside.size(); first += kLightsPerPass) {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(kLightsPerPass, inside.size() - first));
        std::vector<float> shapes;
        for (int32_t k = 0; k < count; ++k) {
            const uint8_t* r = &cloud.packedData[size_t(inside[first + k]) * size];
            float colour[4], specular[4];
            lcColor(r, colour);
            if (point) {
                lcColor(r + 20, specular);
                shapes.insert(shapes.end(), {lcReadFloat(r + 4), lcReadFloat(r + 8), lcReadFloat(r + 12),
                                             lcReadFloat(r + 16)});
            } else {
                lcColor(r + 36, specular);
                shapes.insert(shapes.end(), {lcReadFloat(r + 4), lcReadFloat(r + 8), lcReadFloat(r + 12),
                                             lcReadFloat(r + 28), lcReadFloat(r + 16), lcReadFloat(r + 20),
                                             lcReadFloat(r + 24), lcReadFloat(r + 32)});
            }
            shapes.insert(shapes.end(), colour, colour + 4);
            shapes.insert(shapes.end(), specular, specular + 4);
        }
        device_->setUniform(screen.numLights, UniformType::Int, &count, 1);
        device_->setUniform(screen.lightShape, UniformType::Vec4, shapes.data(),
                            static_cast<int32_t>(shapes.size() / 4));
        device_->drawArrays(PrimitiveType::Triangles, 0, 3);
        ++fullScreenDraws_;
    }
}

} // namespace OGL20
} // namespace Render
