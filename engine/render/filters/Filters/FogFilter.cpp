#include "Filters/FogFilter.h"

#include "Render/CameraFacts.h"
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
                "uniform vec4 fogColor;\n"
                "uniform vec3 sunDirection;\n"
                "varying vec2 vTexCoord;\n") +
    kReadDepth +
    "void main() {\n"
    "  float d = min(readDepth(mainDepth, vTexCoord), maxFogDepth) * 2.0 - 1.0;\n"
    "  vec4 colour = texture2D(mainColor, vTexCoord);\n"
    "  vec4 p = invCamProj * vec4(vTexCoord * 2.0 - 1.0, d, 1.0);\n"
    "  float distance = length(p.xyz / p.w);\n"
    "  vec4 w = invCamViewProjRot * vec4(vTexCoord * 2.0 - 1.0, 1.0, 1.0);\n"
    "  vec3 world = normalize(w.xyz / w.w);\n"
    "  float amount = 1.0 - exp(-distance * fogDensity);\n"
    "  float sun = max(dot(world, sunDirection), 0.0) * clamp(1.2 - fogDensity, 0.0, 0.95);\n"
    "  float s2 = sun * sun;\n"
    "  float s4 = s2 * s2;\n"
    "  vec4 tint = mix(fogColor, vec4(1.0, 0.9, 0.7, fogColor.a), s4 * s4);\n"
    "  gl_FragColor = mix(colour, tint, amount * tint.a);\n"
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
    const Vec4<float>& s = options.shadowMappingDirection;
    const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    if (length > 0.0f) {
        sunDirection[0] = s.x / length;
        sunDirection[1] = s.y / length;
        sunDirection[2] = s.z / length;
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
