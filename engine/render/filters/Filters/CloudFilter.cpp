#include "Filters/CloudFilter.h"

#include "Foundation/Clock.h"
#include "Render/CameraFacts.h"
#include "Render/IComposite.h"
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

// Sampler setting of the cloud shape: linear, wrapping on both axes.
constexpr int32_t kCloudWrapSampler = (1 << 6) | (1 << 8);

// Worley distances in red and green, value noise in blue and alpha; all four
// tile over 16 cells.
const char* const kCloudShapeFragment = R"GLSL(
uniform vec2 targetResolution;
varying vec2 vTexCoord;
float clHash1(vec2 c) { return fract(sin(dot(c, vec2(12.9898, 78.233))) * 43758.5453); }
float clHash2(vec2 c) { return fract(sin(dot(c, vec2(98.1298, 23.783))) * 58437.1453); }
float clValue(vec2 p, float period) {
  vec2 c = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = clHash1(mod(c, period));
  float b = clHash1(mod(c + vec2(1.0, 0.0), period));
  float d = clHash1(mod(c + vec2(0.0, 1.0), period));
  float e = clHash1(mod(c + vec2(1.0, 1.0), period));
  return mix(mix(a, b, u.x), mix(d, e, u.x), u.y);
}
float clWorley(vec2 p, float period) {
  vec2 c = floor(p);
  vec2 f = fract(p);
  float best = 2.0;
  for (int k = 0; k < 4; ++k) {
    vec2 o = vec2(mod(float(k), 2.0), floor(float(k) / 2.0));
    vec2 cell = mod(c + o, period);
    vec2 point = o + vec2(clHash1(cell), clHash2(cell)) - 0.5;
    best = min(best, length(point - f));
  }
  return best;
}
float clWorleyOctaves(vec2 p) {
  float sum = 0.0;
  float w = 0.5;
  float period = 16.0;
  for (int i = 0; i < 8; ++i) {
    sum += clWorley(p, period) * w;
    p *= 2.0;
    period *= 2.0;
    w *= 0.5;
  }
  return sum;
}
float clValueOctaves(vec2 p) {
  float sum = 0.0;
  float w = 0.5;
  float period = 16.0;
  for (int i = 0; i < 8; ++i) {
    sum += clValue(p, period) * w;
    p *= 2.0;
    period *= 2.0;
    w *= 0.5;
  }
  return sum;
}
void main() {
  vec2 uv = gl_FragCoord.xy / targetResolution;
  vec2 p0 = uv * 16.0;
  vec2 p1 = (uv + vec2(0.337, 0.1337)) * 16.0;
  gl_FragColor = vec4(clWorleyOctaves(p0), clWorleyOctaves(p1), clValueOctaves(p0), clValueOctaves(p1));
}
)GLSL";

const std::string kCloudFragment = std::string(R"GLSL(
uniform sampler2D mainDepth;
uniform sampler2D cloudShape;
uniform mat4 invCameraViewProjection;
uniform mat4 invCamViewProjRot;
uniform float animationTime;
uniform float cloudLayerAltitudeOffset;
uniform float cloudLayerAltitude;
uniform float cloudHeightScale;
uniform float cloudDensity;
uniform float geocentric;
uniform vec3 sunDirection;
uniform vec3 eye;
uniform float earth_radius_p;
uniform float start_t;
uniform float max_t;
varying vec2 vTexCoord;
)GLSL") + kReadDepth + R"GLSL(
vec4 clShape(vec2 p) {
#ifdef RC_FULLSCREEN_VERTICAL_FLIP
  p.y = -p.y;
#endif
  return texture2D(cloudShape, p);
}
float clHeight(vec3 q) {
  return geocentric > 0.5 ? length(q) - cloudLayerAltitudeOffset - earth_radius_p : q.z;
}
float clDensity(vec3 q) {
  vec3 p = q * 0.00003;
  float layer = clamp(1.5 - cloudHeightScale * 0.0002 * abs(cloudLayerAltitude - clHeight(q)), 0.0, 1.5);
  vec3 wp = p + animationTime * 0.001;
  float worley = (clShape(wp.yx).r + clShape(wp.xz).g) * 0.7;
  vec3 qa = p * 0.02;
  float pa = (clShape(qa.xy).b + clShape(qa.yz).a) * 0.5;
  vec3 qb = p + pa * 2.5 + (worley + animationTime) * 0.02;
  float pb = (clShape(qb.xy).b + clShape(qb.yz).a) * 0.5;
  return layer + cloudDensity * 0.4 - (pa * pb + 1.45);
}
// The ray's parameter where it meets the layer boundary at a height.
float clBoundary(vec3 v, float height) {
  if (geocentric > 0.5) {
    float r = earth_radius_p + height;
    float b = dot(eye, v);
    float c = dot(eye, eye) - r * r;
    float d = b * b - c;
    if (d < 0.0) return 0.0;
    float s = sqrt(d);
    float t0 = max(-b - s, 0.0);
    float t1 = max(-b + s, 0.0);
    return t0 > 0.0 ? t0 : t1;
  }
  return (height - eye.z) / v.z;
}
void main() {
  float d = readDepth(mainDepth, vTexCoord) * 2.0 - 1.0;
  vec4 w = invCamViewProjRot * vec4(vTexCoord * 2.0 - 1.0, 1.0, 1.0);
  vec3 v = normalize(w.xyz / w.w);
  vec4 s = invCameraViewProjection * vec4(vTexCoord * 2.0 - 1.0, d, 1.0);
  float tMax = length(s.xyz / s.w - eye);
  float H = 1500.0 * cloudHeightScale;
  float altitude = cloudLayerAltitude + cloudLayerAltitudeOffset;
  float tLow = clBoundary(v, max(altitude - H, 0.0));
  float tHigh = clBoundary(v, max(altitude + H, 0.0));
  float start = max(min(tLow, tHigh), 0.0) + start_t;
  float end = min(tMax, start + max_t);
  float cosTheta = dot(-sunDirection, v);
  float g = -0.7;
  float phase = (1.0 - g * g) / pow(1.0 + g * g - 2.0 * g * cosTheta, 1.5);
  vec4 sum = vec4(0.0);
  float t = start;
  if (start < end) {
    for (int i = 0; i < 16; ++i) {
      float light = 0.0;
      bool done = false;
      for (int k = 0; k < 4; ++k) {
        float den = clDensity(eye + v * t);
        float c = clamp(den, 0.0, 1.0);
        float stride = max((1.0 - den) / 0.004, t * 0.00125);
        if (k == 0)
          light = 0.8 + max(clDensity(eye + sunDirection * 500.0) - den, 0.0) +
                  phase * ((1.0 - exp(-0.01 * den)) + (1.0 - exp(-2.0 * den)));
        t += stride;
        if (t >= end) {
          sum += vec4(light * c, light * c, light * c, c) * stride * (1.0 - (t - end) / stride);
          done = true;
          break;
        }
        sum += vec4(light * c, light * c, light * c, c) * stride;
      }
      if (done) break;
    }
  }
  vec4 result = sum / (2.0 + sum.a + t * 0.0004);
  float sunset = max(dot(normalize(eye + v * min(tLow, tHigh)), -sunDirection), 0.0);
  result.r -= (1.0 - (1.0 - sunset)) * 0.8;
  result.g -= (1.0 - pow(1.0 - sunset, 2.0)) * 0.8;
  result.b -= (1.0 - pow(1.0 - sunset, 6.0)) * 0.8;
  gl_FragColor = result;
}
)GLSL";

const char* const kUpscaleFragment = "uniform sampler2D ctexture;\n"
                                     "uniform sampler2D mainColor;\n"
                                     "varying vec2 vTexCoord;\n"
                                     "void main() {\n"
                                     "  vec4 c = texture2D(ctexture, vTexCoord);\n"
                                     "  gl_FragColor = mix(texture2D(mainColor, vTexCoord), c, c.a);\n"
                                     "}\n";

const char* const kBlendFragment = "uniform sampler2D ctexture;\n"
                                   "varying vec2 vTexCoord;\n"
                                   "void main() { gl_FragColor = texture2D(ctexture, vTexCoord); }\n";

} // namespace

std::shared_ptr<IFullscreenFilter> CloudFilter::create(IPrepFilter* prep)
{
    return std::make_shared<CloudFilter>(prep);
}

CloudFilter::~CloudFilter()
{
    if (!compiled)
        return;
    destroyProgram(cloudProgram);
    destroyProgram(upscaleProgram);
    destroyProgram(blendProgram);
    if (shapeTexture && device)
        device->destroyTexture(shapeTexture);
    destroyTarget(farFrameBuffer, farTexture);
    destroyTarget(nearFrameBuffer, nearTexture);
}

int32_t CloudFilter::cloudResolution(int32_t side, int32_t q)
{
    const int32_t shift = 3 - std::max(0, std::min(3, q));
    const int32_t v = side >> shift;
    return v < 64 ? 64 : v / 64 * 64;
}

double CloudFilter::earthRadiusAt(double latitudeDegrees)
{
    const double a = 6378137.0, b = 6356752.314245;
    const double phi = latitudeDegrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    return std::sqrt((a * a * a * a * c * c + b * b * b * b * s * s) / (a * a * c * c + b * b * s * s));
}

void CloudFilter::makeShapeTexture()
{
    shapeTexture = device->createTexture(TextureTarget::Texture2D, kShapeSize, kShapeSize, TextureFormat::RGBA8,
                                         TextureFlags::Repeat | TextureFlags::Linear, 0);
    const uint32_t frameBuffer = shapeTexture ? device->createFrameBuffer(shapeTexture, 0, 0) : 0;
    int32_t generator = compile(kPostVertex, kCloudShapeFragment, nullptr);
    if (frameBuffer && generator) {
        bindTarget(frameBuffer);
        fullscreenState();
        bindQuad();
        renderer()->setColorMask(true, true, true, true);
        renderer()->setBlendMode(BlendModes::Replace);
        useProgram(generator);
        vec2(uniform(generator, "targetResolution"), float(kShapeSize), float(kShapeSize));
        draw();
    }
    destroyProgram(generator);
    if (frameBuffer)
        device->destroyFrameBuffer(frameBuffer);
}

void CloudFilter::compilePrograms()
{
    compiled = true;
    cloudProgram = compile(kPostVertex, kCloudFragment.c_str(), nullptr);
    sampler(cloudProgram, "mainDepth", 0);
    sampler(cloudProgram, "cloudShape", 1);
    upscaleProgram = compile(kPostVertex, kUpscaleFragment, nullptr);
    sampler(upscaleProgram, "ctexture", 0);
    sampler(upscaleProgram, "mainColor", 1);
    blendProgram = compile(kPostVertex, kBlendFragment, nullptr);
    sampler(blendProgram, "ctexture", 0);
    makeShapeTexture();
    createTarget(32, 32, farFrameBuffer, farTexture);
    createTarget(64, 64, nearFrameBuffer, nearTexture);
    clockAtCompile = Foundation::Clock::nowMilliseconds();
}

void CloudFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                         const ClearInfo&)
{
    enabled = options.volumetricClouds;
    if (!enabled || !device || !context)
        return;
    quality = std::max(0, std::min(3, options.cloudQuality));
    geocentric = options.globeMode;
    density = options.cloudDensity;
    heightScale = options.cloudHeightScale;
    animation = options.cloudAnimation;
    altitude = options.cloudAltitude;
    resolution[0] = cloudResolution(std::max(1, context->getWidth()), quality);
    resolution[1] = cloudResolution(std::max(1, context->getHeight()), quality);
    if (!compiled)
        compilePrograms();
    const CameraFacts facts = readCamera(camera);
    if (!invert(multiply(facts.projection, facts.view), invViewProjection))
        invViewProjection = Mat44<double>();
    Mat44<double> rotation = facts.view, invRotation, invProjection;
    rotation.at(0, 3) = rotation.at(1, 3) = rotation.at(2, 3) = 0.0;
    if (!invert(rotation, invRotation))
        invRotation = Mat44<double>();
    if (!invert(facts.projection, invProjection))
        invProjection = Mat44<double>();
    invRotationViewProjection = multiply(invRotation, invProjection);
    if (geocentric && options.compositeId != -1)
        if (Tarv::IComposite* composite = Render::findComposite(options.compositeId))
            if (composite->projection) {
                // The world point under the window's corner on the near plane.
                const Mat44<double>& m = invViewProjection;
                double p[4];
                for (int r = 0; r < 4; ++r)
                    p[r] = -m.at(r, 0) - m.at(r, 1) - m.at(r, 2) + m.at(r, 3);
                if (p[3] != 0.0) {
                    const double world[3] = {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
                    composite->projectedToGlobal(world, latitudePoint);
                }
            }
    animationTime = static_cast<double>(Foundation::Clock::nowMilliseconds() - clockAtCompile) * 0.0001;
    const Vec4<float>& s = options.shadowMappingDirection;
    const double length = std::sqrt(double(s.x) * s.x + double(s.y) * s.y + double(s.z) * s.z);
    if (length > 0.0) {
        sunDirection[0] = s.x / length;
        sunDirection[1] = s.y / length;
        sunDirection[2] = s.z / length;
    }
}

void CloudFilter::bindCloudTarget(uint32_t frameBuffer, bool clear)
{
    IRenderer* r = renderer();
    bindTarget(frameBuffer);
    fullscreenState();
    r->setColorMask(true, true, true, true);
    if (clear) {
        const float none[4] = {0, 0, 0, 0};
        device->clear(ClearFlags::Color, none, 1.0f, 0, 0, 0, 0, 0);
    }
}

void CloudFilter::drawSlice(double start, double maximum)
{
    scalar(uniform(cloudProgram, "start_t"), static_cast<float>(start));
    scalar(uniform(cloudProgram, "max_t"), static_cast<float>(maximum));
    draw();
}

void CloudFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!enabled || !context || !r) {
        passThrough(colorTexture, target, flags);
        return;
    }
    if (!cloudProgram || !blendProgram || !upscaleProgram || !farFrameBuffer || !nearFrameBuffer) {
        passThrough(colorTexture, target, flags);
        return;
    }
    useProgram(cloudProgram);
    device->setTexture(0, depth ? depth->depthTexture : 0, 2);
    device->setTexture(1, shapeTexture, kCloudWrapSampler);
    mat4(uniform(cloudProgram, "invCameraViewProjection"), invViewProjection);
    mat4(uniform(cloudProgram, "invCamViewProjRot"), invRotationViewProjection);
    scalar(uniform(cloudProgram, "animationTime"), animation ? static_cast<float>(animationTime) : 0.0f);
    const float offset = geocentric ? 100000.0f : 0.0f;
    scalar(uniform(cloudProgram, "cloudLayerAltitudeOffset"), offset);
    scalar(uniform(cloudProgram, "cloudLayerAltitude"), altitude - offset);
    scalar(uniform(cloudProgram, "cloudHeightScale"), heightScale);
    scalar(uniform(cloudProgram, "cloudDensity"), density);
    scalar(uniform(cloudProgram, "geocentric"), geocentric ? 1.0f : 0.0f);
    const float sun[3] = {float(sunDirection[0]), float(sunDirection[1]), float(sunDirection[2])};
    const int32_t sunLocation = uniform(cloudProgram, "sunDirection");
    if (sunLocation >= 0)
        device->setUniform(sunLocation, UniformType::Vec3, sun, 1);
    const Mat44<double>& m = invViewProjection;
    if (m.at(3, 3) != 0.0) {
        const float e[3] = {float(m.at(0, 3) / m.at(3, 3)), float(m.at(1, 3) / m.at(3, 3)),
                            float(m.at(2, 3) / m.at(3, 3))};
        device->setUniform(uniform(cloudProgram, "eye"), UniformType::Vec3, e, 1);
    }
    scalar(uniform(cloudProgram, "earth_radius_p"), static_cast<float>(earthRadiusAt(latitudePoint[1])));

    device->resizeFrameBuffer(farFrameBuffer, std::max(1, resolution[0] / 2), std::max(1, resolution[1] / 2), false);
    device->resizeFrameBuffer(nearFrameBuffer, resolution[0], resolution[1], false);
    bindQuad();
    // Far slices, far to near, at half the cloud resolution.
    bindCloudTarget(farFrameBuffer, true);
    r->setBlendMode(BlendModes::AlphaBlend);
    for (int i = quality + 2; i >= 1; --i)
        drawSlice(i * 20000.0, (i + 1) * 20000.0);
    bindCloudTarget(nearFrameBuffer, true);
    r->setBlendMode(BlendModes::AlphaBlend);
    drawSlice(0.0, 20000.0);

    bindCloudTarget(target, false);
    if (takeCopyFlag(flags)) {
        r->setBlendMode(BlendModes::Replace);
        useProgram(upscaleProgram);
        device->setTexture(0, farTexture, 0);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
        draw();
    } else {
        r->setBlendMode(BlendModes::AlphaBlend);
        useProgram(blendProgram);
        device->setTexture(0, farTexture, 0);
        draw();
    }
    r->setBlendMode(BlendModes::AlphaBlend);
    useProgram(blendProgram);
    device->setTexture(0, nearTexture, 0);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
