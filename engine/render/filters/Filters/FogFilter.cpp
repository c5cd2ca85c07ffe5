#include "Filters/FogFilter.h"

#include "Render/CameraFacts.h"
#include "Render/IComposite.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const std::string kFogFragment =
    std::string("uniform sampler2D mainDepth;\n"
                "uniform sampler2D mainColor;\n"
                "uniform mat4 invCamViewProj;\n"
                "uniform mat4 invCamViewProjRot;\n"
                "uniform mat4 invCamProj;\n"
                "uniform float geocentric;\n"
                "uniform float fogDensity;\n"
                "uniform float fogAltitude;\n"
                "uniform float fogHeightFalloff;\n"
                "uniform float maxFogDepth;\n"
                "uniform float camAltitude;\n"
                "uniform float geocent_e2;\n"
                "uniform float earth_radius_p;\n"
                "uniform vec4 camPos;\n"
                "uniform vec4 camDown;\n"
                "uniform vec4 fogColor;\n"
                "uniform vec3 sunDirection;\n"
                "varying vec2 vTexCoord;\n") +
    kReadDepth +
    // Radius of curvature in the prime vertical at a geocentric position.
    "float fogEarthRadius(vec3 q) {\n"
    "  float r = max(length(q), 1.0);\n"
    "  float st = length(q.xy) / r;\n"
    "  float ct = q.z / r;\n"
    "  float rx = 1.0 / sqrt(max(1.0 - geocent_e2 * (2.0 - geocent_e2) * st * st, 1e-6));\n"
    "  float sphi = ct * rx;\n"
    "  return 6378137.0 / sqrt(max(1.0 - geocent_e2 * sphi * sphi, 1e-6));\n"
    "}\n"
    // Nearer hit of a ray with the origin-centred sphere of radius rs.
    "vec3 fogSphereHit(vec3 o, vec3 v, float rs) {\n"
    "  float b = 2.0 * dot(v, o);\n"
    "  float c = dot(o, o) - rs * rs;\n"
    "  float t = (-b - sqrt(max(b * b - 4.0 * c, 0.0))) * 0.5;\n"
    "  return o + v * t;\n"
    "}\n"
    "void main() {\n"
    "  float d = min(readDepth(mainDepth, vTexCoord), maxFogDepth) * 2.0 - 1.0;\n"
    "  vec4 colour = texture2D(mainColor, vTexCoord);\n"
    "  vec4 p = invCamProj * vec4(vTexCoord * 2.0 - 1.0, d, 1.0);\n"
    "  float distance = length(p.xyz / p.w);\n"
    "  vec3 toPixel = normalize(p.xyz / p.w);\n"
    "  vec4 w = invCamViewProjRot * vec4(vTexCoord * 2.0 - 1.0, 1.0, 1.0);\n"
    "  vec3 world = normalize(w.xyz / w.w);\n"
    "  if (geocentric < 0.5) {\n"
    "    float amount = 1.0 - exp(-distance * fogDensity);\n"
    "    float sun = max(dot(world, sunDirection), 0.0) * clamp(1.2 - fogDensity, 0.0, 0.95);\n"
    "    float s2 = sun * sun;\n"
    "    float s4 = s2 * s2;\n"
    "    vec4 tint = mix(fogColor, vec4(1.0, 0.9, 0.7, fogColor.a), s4 * s4);\n"
    "    gl_FragColor = mix(colour, tint, amount * tint.a);\n"
    "    return;\n"
    "  }\n"
    // Height fog on the globe: the pixel's height above the ellipsoid from
    // the camera altitude and the distance along the ray.
    "  vec4 wp = invCamViewProj * vec4(vTexCoord * 2.0 - 1.0, d, 1.0);\n"
    "  float R = fogEarthRadius(wp.xyz / wp.w);\n"
    "  float A = camAltitude + fogHeightFalloff;\n"
    "  float cosg = dot(toPixel, camDown.xyz) * 1.01;\n"
    "  float h = camAltitude - distance * cosg + (distance * distance + A * A - 2.0 * A * distance * cosg) / R * 0.5;\n"
    "  float top = max(fogAltitude, 1e-3);\n"
    "  float amount = (1.0 - clamp(h, 0.0, top) / top) * (1.0 - d * 0.1);\n"
    "  float c = A > 0.0 ? 1.0 - clamp(camAltitude, 0.0, A) / A : 0.0;\n"
    "  amount = clamp(max(amount, c) + (amount + c) / 2.0, 0.0, 1.0);\n"
    "  amount *= 1.0 - clamp(camAltitude - 18000.0, 0.0, 50000.0) / 50000.0;\n"
    "  float k = distance * fogDensity / 100.0;\n"
    "  amount *= 1.0 - clamp(1.0 / exp(k * k), 0.0, 1.0);\n"
    "  vec3 ground = fogSphereHit(camPos.xyz, world, earth_radius_p);\n"
    "  vec3 ceiling = fogSphereHit(camPos.xyz, world, earth_radius_p + fogAltitude);\n"
    "  vec3 hit = normalize(ground + ceiling);\n"
    "  float s = (1.0 - max(dot(hit, -sunDirection), 0.0)) * 0.8;\n"
    "  vec4 tint = mix(vec4(0.6, 0.65, 0.67, 0.9), vec4(0.67, 0.67, 0.6, 0.9), s);\n"
    "  gl_FragColor = mix(colour, tint, amount);\n"
    "}\n";

} // namespace

std::shared_ptr<IFullscreenFilter> FogFilter::create(IPrepFilter* prep)
{
    return std::make_shared<FogFilter>(prep);
}

FogFilter::~FogFilter()
{
    if (!compiled || !device)
        return;
    destroyProgram(program);
    if (blackTexture)
        device->destroyTexture(blackTexture);
}

double FogFilter::maximumFogDepth(double n, double f, double density, bool geocentric)
{
    if (density <= 0.0 || f <= n)
        return 1.0;
    const double distance = (geocentric ? 900000.0 : 1000.0) / density + n;
    const double d = 0.5 + 0.5 * ((f + n) / (f - n) - 2.0 * f * n / ((f - n) * distance));
    return std::min(1.0, std::max(0.0, d));
}

void FogFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                       const ClearInfo&)
{
    enabled = options.fog;
    if (!enabled || !device)
        return;
    geocentric = options.globeMode;
    density = std::min(1.0f, std::max(0.0f, options.fogDensity));
    altitude = options.fogAltitude;
    heightFalloff = options.fogHeightFalloff;
    for (int i = 0; i < 4; ++i)
        color[i] = options.fogColor[i];
    if (!compiled) {
        compiled = true;
        program = compile(kPostVertex, kFogFragment.c_str(), nullptr);
        sampler(program, "mainDepth", 0);
        sampler(program, "mainColor", 1);
        blackTexture = device->createTexture(TextureTarget::Texture2D, 16, 16, TextureFormat::RGBA8, 0, 0);
        const std::vector<uint8_t> zeros(16 * 16 * 4, 0);
        if (blackTexture)
            device->uploadTexture(blackTexture, 0, zeros.data());
    }
    const CameraFacts facts = readCamera(camera);
    if (!invert(facts.projection, invProjection))
        invProjection = Mat44<double>();
    if (!invert(multiply(facts.projection, facts.view), invViewProjection))
        invViewProjection = Mat44<double>();
    Mat44<double> rotation = facts.view, invRotation;
    rotation.at(0, 3) = rotation.at(1, 3) = rotation.at(2, 3) = 0.0;
    if (!invert(rotation, invRotation))
        invRotation = Mat44<double>();
    invRotationViewProjection = multiply(invRotation, invProjection);
    maxFogDepth = static_cast<float>(maximumFogDepth(camera.nearPlane, camera.farPlane, density, geocentric));
    if (geocentric)
        updateGlobeCamera(facts.view, options.compositeId);
    const Vec4<float>& s = options.shadowMappingDirection;
    const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    if (length > 0.0f) {
        sunDirection[0] = s.x / length;
        sunDirection[1] = s.y / length;
        sunDirection[2] = s.z / length;
    }
}

double FogFilter::primeVerticalRadius(const double position[3])
{
    const double e2 = 0.00669438;
    const double r = std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]);
    if (r <= 0.0)
        return 6378137.0;
    const double st = std::sqrt(position[0] * position[0] + position[1] * position[1]) / r;
    const double ct = position[2] / r;
    const double rx = 1.0 / std::sqrt(1.0 - e2 * (2.0 - e2) * st * st);
    const double sphi = ct * rx;
    return 6378137.0 / std::sqrt(std::max(1e-12, 1.0 - e2 * sphi * sphi));
}

void FogFilter::updateGlobeCamera(const Mat44<double>& view, int32_t compositeId)
{
    Mat44<double> viewInverse;
    if (!invert(view, viewInverse))
        return;
    const double eye[3] = {viewInverse.at(0, 3), viewInverse.at(1, 3), viewInverse.at(2, 3)};
    const double length = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
    if (length <= 0.0)
        return;
    const double down[3] = {-eye[0] / length, -eye[1] / length, -eye[2] / length};
    for (int i = 0; i < 3; ++i) {
        cameraPosition[i] = eye[i];
        cameraDown[i] = view.at(i, 0) * down[0] + view.at(i, 1) * down[1] + view.at(i, 2) * down[2];
    }
    cameraPosition[3] = 1.0;
    cameraDown[3] = 0.0;
    earthRadius = primeVerticalRadius(eye);
    // The altitude comes from the composite's projection; without one the
    // height above the ellipsoid's local radius stands in for it.
    cameraAltitude = static_cast<float>(length - earthRadius);
    if (compositeId != -1)
        if (Tarv::IComposite* composite = Render::findComposite(compositeId))
            if (composite->projection) {
                double global[3] = {0, 0, 0};
                composite->projectedToGlobal(eye, global);
                cameraAltitude = static_cast<float>(global[2]);
            }
}

void FogFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!enabled || !program || !context || !r) {
        passThrough(colorTexture, target, flags);
        return;
    }
    useProgram(program);
    mat4(uniform(program, "invCamViewProj"), invViewProjection);
    mat4(uniform(program, "invCamViewProjRot"), invRotationViewProjection);
    mat4(uniform(program, "invCamProj"), invProjection);
    scalar(uniform(program, "geocentric"), geocentric ? 1.0f : 0.0f);
    scalar(uniform(program, "fogAltitude"), altitude);
    scalar(uniform(program, "fogHeightFalloff"), heightFalloff);
    vec4(uniform(program, "fogColor"), color[0], color[1], color[2], color[3]);
    scalar(uniform(program, "camAltitude"), cameraAltitude);
    scalar(uniform(program, "geocent_e2"), 0.00669438f);
    vec4(uniform(program, "camPos"), float(cameraPosition[0]), float(cameraPosition[1]), float(cameraPosition[2]),
         float(cameraPosition[3]));
    vec4(uniform(program, "camDown"), float(cameraDown[0]), float(cameraDown[1]), float(cameraDown[2]), 0.0f);
    scalar(uniform(program, "earth_radius_p"), static_cast<float>(earthRadius));
    const float sun[3] = {sunDirection[0], sunDirection[1], sunDirection[2]};
    const int32_t sunLocation = uniform(program, "sunDirection");
    if (sunLocation >= 0)
        device->setUniform(sunLocation, UniformType::Vec3, sun, 1);
    device->setTexture(0, depth ? depth->depthTexture : 0, 2);
    bindTarget(target);
    fullscreenState();
    bindQuad();
    scalar(uniform(program, "fogDensity"), density * 1.1f);
    scalar(uniform(program, "maxFogDepth"), maxFogDepth);
    if (takeCopyFlag(flags)) {
        r->setColorMask(true, true, true, true);
        r->setBlendMode(BlendModes::Replace);
        device->setTexture(1, colorTexture, sameMark(colorTexture, target));
    } else {
        // Fog colour times amount laid over the image already in the target.
        r->setBlendMode(BlendModes::AlphaBlend);
        device->setTexture(1, blackTexture, 2);
    }
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
