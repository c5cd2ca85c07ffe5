#include "Filters/AmbientOcclusionFilter.h"

#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const std::string kAoOcclusion =
    std::string("#define HBAO 1\n"
                "#define SSAO 0\n"
                "#define AAO 0\n"
                "#define USE_DDAS 1\n"
                "uniform sampler2D mainDepth;\n"
                "uniform sampler2D randomTexture;\n"
                "uniform mat4 invCameraProjection;\n"
                "uniform vec4 clipParameters;\n"
                "uniform mat4 camProjection;\n"
                "uniform vec4 aoSize4;\n"
                "uniform float recAoFarPlane;\n"
                "uniform vec4 screenPixelSize;\n"
                "uniform vec4 randVectors[16];\n"
                "varying vec2 vTexCoord;\n") +
    kReadDepth +
    "vec3 aoEyeAt(vec2 uv) {\n"
    "  vec4 e = invCameraProjection * vec4(vec3(uv, readDepth(mainDepth, uv)) * 2.0 - 1.0, 1.0);\n"
    "  return e.xyz / e.w;\n"
    "}\n"
    "void main() {\n"
    "  if (readDepth(mainDepth, vTexCoord) >= 1.0) { gl_FragColor = vec4(1.0); return; }\n"
    "  vec3 eye = aoEyeAt(vTexCoord);\n"
    "  vec3 n = normalize(cross(aoEyeAt(vTexCoord + vec2(screenPixelSize.x, 0.0)) - eye,\n"
    "                           aoEyeAt(vTexCoord + vec2(0.0, screenPixelSize.y)) - eye));\n"
    "  vec3 rnd = texture2D(randomTexture, vTexCoord * clipParameters.zw).rgb;\n"
    "  float radius = aoSize4.x;\n"
    "  float rayRadiusPix = (radius * camProjection[0][0] + eye.z * camProjection[0][2]) /\n"
    "                       (eye.z * camProjection[3][2]);\n"
    "  float ao = 1.0;\n"
    "  if (rayRadiusPix > screenPixelSize.x) {\n"
    "    vec2 stepUV = (screenPixelSize.z * rayRadiusPix / 5.0) * screenPixelSize.xy;\n"
    "    float total = 0.0;\n"
    "    for (int d = 0; d < 6; ++d) {\n"
    "      float theta = float(d) * 6.28318530718 / 6.0;\n"
    "      vec2 dir = vec2(cos(theta), sin(theta));\n"
    "      dir = vec2(dir.x * rnd.x - dir.y * rnd.y, dir.x * rnd.y + dir.y * rnd.x);\n"
    "      vec2 deltaUV = dir * stepUV;\n"
    "      vec2 uv = vTexCoord + sign(deltaUV) * screenPixelSize.xy;\n"
    "      float previous = 0.2;\n"
    "      float aoDir = 0.0;\n"
    "      for (int s = 0; s < 4; ++s) {\n"
    "        vec3 v = aoEyeAt(uv) - eye;\n"
    "        float l2 = dot(v, v);\n"
    "        if (l2 > 0.0) {\n"
    "          float c = dot(n, v) * inversesqrt(l2);\n"
    "          if (c > previous) {\n"
    "            aoDir += clamp(l2 * aoSize4.z + 1.0, 0.0, 1.0) * (c - previous);\n"
    "            previous = c;\n"
    "          }\n"
    "        }\n"
    "        uv += deltaUV;\n"
    "      }\n"
    "      total += aoDir;\n"
    "    }\n"
    "    ao = clamp(1.0 - 1.5 * total / 6.0, 0.0, 1.0);\n"
    "    ao = ao * ao;\n"
    "  }\n"
    "  float zz = clamp(-eye.z * recAoFarPlane, 0.0, 1.0);\n"
    "  float high = floor(256.0 * zz);\n"
    "  gl_FragColor = vec4(clamp(ao, 0.0, 1.0), high / 256.0, 256.0 * zz - high, 1.0);\n"
    "}\n";

const char* const kAoBlur = "uniform sampler2D ao_and_depth;\n"
                            "uniform vec4 pixelStep;\n"
                            "uniform float sharpness;\n"
                            "varying vec2 vTexCoord;\n"
                            "float aoDepthOf(vec4 s) { return dot(s.gb, vec2(256.0 / 257.0, 1.0 / 257.0)); }\n"
                            "void aoTap(vec2 offset, float weight, float centre, inout float sum, inout float total) {\n"
                            "  vec4 a = texture2D(ao_and_depth, vTexCoord + offset);\n"
                            "  vec4 b = texture2D(ao_and_depth, vTexCoord - offset);\n"
                            "  float wa = weight * max(0.0, 1.0 - sharpness * abs(aoDepthOf(a) - centre));\n"
                            "  float wb = weight * max(0.0, 1.0 - sharpness * abs(aoDepthOf(b) - centre));\n"
                            "  sum += a.r * wa + b.r * wb;\n"
                            "  total += wa + wb;\n"
                            "}\n"
                            "void main() {\n"
                            "  vec4 c = texture2D(ao_and_depth, vTexCoord);\n"
                            "  float centre = aoDepthOf(c);\n"
                            "  float sum = c.r * 0.153170;\n"
                            "  float total = 0.153170;\n"
                            "  if (centre < 1.0) {\n"
                            "    aoTap(pixelStep.xy * 2.0 + pixelStep.zw, 0.144893, centre, sum, total);\n"
                            "    aoTap(pixelStep.xy * 4.0 + pixelStep.zw, 0.122649, centre, sum, total);\n"
                            "    aoTap(pixelStep.xy * 6.0 + pixelStep.zw, 0.092902, centre, sum, total);\n"
                            "    aoTap(pixelStep.xy * 8.0 + pixelStep.zw, 0.062970, centre, sum, total);\n"
                            "  }\n"
                            "  gl_FragColor = vec4(sum / total, c.g, c.b, 1.0);\n"
                            "}\n";

const char* const kAoCombine = "uniform sampler2D tex0;\n"
                               "uniform sampler2D tex1;\n"
                               "varying vec2 vTexCoord;\n"
                               "void main() {\n"
                               "  gl_FragColor = vec4(texture2D(tex1, vTexCoord).rgb * texture2D(tex0, vTexCoord).r, 1.0);\n"
                               "}\n";

const uint32_t kAoRandomSeed = 306778697u;

} // namespace

std::shared_ptr<IFullscreenFilter> AmbientOcclusionFilter::create(IPrepFilter* prep)
{
    return std::make_shared<AmbientOcclusionFilter>(prep);
}

AmbientOcclusionFilter::~AmbientOcclusionFilter()
{
    if (!compiled || !device)
        return;
    for (int i = 0; i < 2; ++i)
        destroyTarget(frameBuffers[i], textures[i]);
    if (randomTexture)
        device->destroyTexture(randomTexture);
    destroyProgram(occlusionProgram);
    destroyProgram(blurProgram);
    destroyProgram(combineProgram);
}

AmbientOcclusionFilter::Probe AmbientOcclusionFilter::probeFor(const Mat44<double>& view, double farPlane, float size)
{
    double s = 0.0;
    for (int c = 0; c < 3; ++c)
        s = std::max(s, std::sqrt(view.at(0, c) * view.at(0, c) + view.at(1, c) * view.at(1, c) +
                                  view.at(2, c) * view.at(2, c)));
    if (s <= 0.0)
        s = 1.0;
    const double h = s * size;
    double far = farPlane;
    if (h > 0.0 && far / (0.04 * h) > 65536.0)
        far = 65536.0 * 0.04 * h;
    Probe p;
    p.radius = static_cast<float>(1.75 * h);
    p.farPlane = static_cast<float>(far);
    p.sharpness = h > 0.0 ? static_cast<float>(far / h) : 0.0f;
    return p;
}

std::vector<uint8_t> AmbientOcclusionFilter::randomTexels()
{
    // A fixed sequence, so that the noise pattern repeats from run to run.
    std::minstd_rand generator(kAoRandomSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<uint8_t> texels(64 * 64 * 4);
    for (size_t i = 0; i < 64 * 64; ++i) {
        const double a = unit(generator), b = unit(generator);
        const double z = 2.0 * b - 1.0;
        const double angle = a * 2.0 * 3.14159265358979323846;
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double v[3] = {std::cos(angle) * r, std::sin(angle) * r, z};
        for (int c = 0; c < 3; ++c)
            texels[i * 4 + c] = static_cast<uint8_t>(std::min(255.0, v[c] * 127.999 + 128.0));
        texels[i * 4 + 3] = 255;
    }
    return texels;
}

void AmbientOcclusionFilter::update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList&,
                                    const ClearInfo&)
{
    enabled = options.ambientOcclusion && options.ambientOcclusionSize > 0.0f;
    if (!enabled || !device || !context)
        return;
    if (!compiled) {
        compiled = true;
        std::string occlusion = kAoOcclusion;
        if (device->hasWorkaround(1)) {
            const size_t at = occlusion.find("define USE_DDAS 1");
            if (at != std::string::npos)
                occlusion.replace(at, 17, "define xxUSE_DDAS");
        }
        occlusionProgram = compile(kPostVertex, occlusion.c_str(), "AmbientOcclusionFilter(0) : %s");
        sampler(occlusionProgram, "mainDepth", 0);
        sampler(occlusionProgram, "randomTexture", 1);
        invProjectionLocation = uniform(occlusionProgram, "invCameraProjection");
        clipLocation = uniform(occlusionProgram, "clipParameters");
        camProjectionLocation = uniform(occlusionProgram, "camProjection");
        sizeLocation = uniform(occlusionProgram, "aoSize4");
        farLocation = uniform(occlusionProgram, "recAoFarPlane");
        pixelSizeLocation = uniform(occlusionProgram, "screenPixelSize");
        randVectorsLocation = uniform(occlusionProgram, "randVectors");
        if (occlusionProgram && randVectorsLocation >= 0) {
            // Kept for the program variants that sample a sphere; the horizon variant does not read them.
            std::minstd_rand generator(kAoRandomSeed);
            std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
            float vectors[64];
            for (int i = 0; i < 16; ++i) {
                for (int c = 0; c < 3; ++c)
                    vectors[i * 4 + c] = unit(generator);
                vectors[i * 4 + 3] = 0.0f;
            }
            device->setUniform(randVectorsLocation, UniformType::Vec4, vectors, 16);
        }
        blurProgram = compile(kPostVertex, kAoBlur, "AmbientOcclusionFilter(0:5) : %s");
        sampler(blurProgram, "ao_and_depth", 0);
        pixelStepLocation = uniform(blurProgram, "pixelStep");
        sharpnessLocation = uniform(blurProgram, "sharpness");
        combineProgram = compile(kPostVertex, kAoCombine, "AmbientOcclusionFilter(0:6) : %s");
        sampler(combineProgram, "tex0", 0);
        sampler(combineProgram, "tex1", 1);
        for (int i = 0; i < 2; ++i)
            createTarget(32, 32, frameBuffers[i], textures[i]);
        const std::vector<uint8_t> texels = randomTexels();
        randomTexture = device->createTexture(TextureTarget::Texture2D, 64, 64, TextureFormat::RGBA8,
                                              TextureFlags::Linear | TextureFlags::Repeat, 0);
        if (randomTexture)
            device->uploadTexture(randomTexture, 0, texels.data());
    }
    width = std::max(1, context->getWidth());
    height = std::max(1, context->getHeight());
    const CameraFacts facts = readCamera(camera);
    const float nearPlane = static_cast<float>(camera.nearPlane), farPlane = static_cast<float>(camera.farPlane);
    probe = probeFor(facts.view, camera.farPlane, options.ambientOcclusionSize);
    if (!occlusionProgram)
        return;
    useProgram(occlusionProgram);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    vec4(pixelSizeLocation, 1.0f / w, 1.0f / h, w, h);
    vec4(clipLocation, -(farPlane - nearPlane) / (farPlane + nearPlane),
         -2.0f * farPlane * nearPlane / (farPlane + nearPlane), w / 64.0f, h / 64.0f);
    mat4(camProjectionLocation, facts.projection);
    scalar(farLocation, probe.farPlane > 0.0f ? 1.0f / probe.farPlane : 0.0f);
    vec4(sizeLocation, probe.radius, probe.radius * probe.radius,
         probe.radius > 0.0f ? -1.0f / (probe.radius * probe.radius) : 0.0f, 50.0f);
    if (blurProgram) {
        useProgram(blurProgram);
        scalar(sharpnessLocation, probe.sharpness);
    }
}

void AmbientOcclusionFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (!compiled || !context || !r || !frameBuffers[0] || !frameBuffers[1]) {
        passThrough(colorTexture, target, flags);
        return;
    }
    width = std::max(1, context->getWidth());
    height = std::max(1, context->getHeight());
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    for (uint32_t fb : frameBuffers)
        device->resizeFrameBuffer(fb, width, height, false);

    // Occlusion with the packed eye depth.
    bindTarget(frameBuffers[0]);
    fullscreenState();
    bindQuad();
    useProgram(occlusionProgram);
    r->setBlendMode(BlendModes::Replace);
    Mat44<double> inverse;
    if (!depth || !invert(depth->projection, inverse))
        inverse = Mat44<double>();
    mat4(invProjectionLocation, inverse);
    device->setTexture(0, depth ? depth->depthTexture : 0, 2);
    device->setTexture(1, randomTexture, SamplerFlags::RepeatAll);
    r->setColorWrite(true);
    draw();
    r->setColorMask(true, true, true, true);

    // The depth-aware blur, horizontally then vertically.
    useProgram(blurProgram);
    vec4(pixelStepLocation, 1.0f / w, 0.0f, 0.5f / w, 0.5f / h);
    device->setTexture(0, textures[0]);
    bindTarget(frameBuffers[1]);
    draw();
    vec4(pixelStepLocation, 0.0f, 1.0f / h, 0.5f / w, 0.5f / h);
    device->setTexture(0, textures[1]);
    bindTarget(frameBuffers[0]);
    draw();

    // Combine into the pass's target.
    useProgram(combineProgram);
    bindTarget(target);
    r->setColorMask(true, true, true, true);
    device->setTexture(0, textures[0]);
    PrepFilterBase* p = prepBase();
    if (takeCopyFlag(flags)) {
        r->setBlendMode(BlendModes::Replace);
        device->setTexture(1, colorTexture);
    } else {
        r->setBlendMode(BlendModes::Multiply);
        device->setTexture(1, p ? p->whiteTexture : 0, 2);
    }
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
