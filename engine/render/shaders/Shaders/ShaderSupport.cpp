#include "Shaders/ShaderSupport.h"

#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <cmath>
#include <cstdio>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {
ProgramSourceHook gHook = nullptr;
} // namespace

void setProgramSourceHook(ProgramSourceHook hook)
{
    gHook = hook;
}

int32_t compileProgram(const ProgramSource& given)
{
    IContext* context = IContext::current();
    IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return 0;
    ProgramSource source = given;
    if (gHook)
        gHook(source);
    const char* fragment = source.fragment.c_str();
    switch (source.variants) {
    case VariantRule::None:
        break;
    case VariantRule::NormalMap:
        context->buildNormalMapVariant(fragment, source.kind);
        break;
    case VariantRule::DepthAndNormal:
        context->buildDepthPackVariant(fragment, source.kind);
        context->buildNormalMapVariant(fragment, source.kind);
        break;
    case VariantRule::Explicit:
        if (!source.depthVariant.empty())
            device->overrideExtraFragmentShader(1, source.depthVariant.c_str(),
                                                static_cast<ShaderSourceKind>(source.variantKind));
        if (!source.normalVariant.empty())
            device->overrideExtraFragmentShader(2, source.normalVariant.c_str(),
                                                static_cast<ShaderSourceKind>(source.variantKind));
        break;
    }
    const int32_t id =
        source.plain ? device->createShaderGroupFromSource(source.vertex.c_str(), 0, fragment, 0,
                                                           static_cast<ShaderSourceKind>(source.kind), nullptr)
                     : device->createGroupShader(source.vertex.c_str(), 0, fragment, 0,
                                                 static_cast<ShaderSourceKind>(source.kind), nullptr);
    if (!id && !source.logFormat.empty()) {
        char text[4096];
        std::snprintf(text, sizeof text, source.logFormat.c_str(), device->getLastError().c_str());
        logWarning("%s", text);
    }
    return id;
}

void WarnOnce::warn(const std::string& text)
{
    if (seen_.insert(text).second)
        logWarning("%s", text.c_str());
}

int32_t requireUniform(IDevice* device, int32_t program, const char* name, const ProgramSource& source,
                       WarnOnce& warnings)
{
    if (!device || !program)
        return -1;
    const int32_t location = device->getUniformLocation(program, name);
    if (location < 0)
        warnings.warn(source.shader + ": program \"" + source.program + "\" has no uniform \"" + name + "\"");
    return location;
}

const char* const kStandardPreamble = "#version 120\n"
                                      "\n"
                                      "#define KTERRA_TARGET_WIN32 1\n"
                                      "#define GLES_COMPILE 0\n"
                                      "#line 2\n"
                                      "\n"
                                      "#pragma kterra_conditional_define_list\n"
                                      "#line 2\n";

const char* const kNormalMapEncode = R"(
float nmSignBit(float v) { return -clamp(sign(v), -1.0, 0.0); }
vec4 normalmap_encode(vec3 viewSpaceNormal, float specularPower, vec3 specularColor, float alpha,
                      bool deferLSResult, bool waterNormal, bool terrainNormal) {
  float defer = deferLSResult ? 1.0 : 0.0;
  bool fine = false;
  if (!waterNormal && !terrainNormal)
    fine = floor(fract(gl_FragCoord.x / 2.0) * 2.0) < 0.5;
  vec3 n = normalize(viewSpaceNormal);
  float opacity = alpha == 0.0 ? 1.0 : alpha;
  float alpha3 = max(floor(clamp(opacity, 0.0, 1.0) * 7.0), 1.0);
  if (waterNormal || terrainNormal || fine) {
    if (!fine)
      alpha3 = 0.0;
    float r = abs(n.x);
    float g = abs(n.z);
    float lowR = floor(fract(r * 255.0) * 15.0);
    float lowG = floor(fract(g * 255.0) * 15.0);
    float a = (128.0 * defer + 16.0 * alpha3 + lowR) / 255.0;
    float terrain = terrainNormal ? 1.0 : 0.0;
    float b = (16.0 * lowG + 8.0 * nmSignBit(n.y) + 4.0 * nmSignBit(n.x) + 2.0 * terrain + nmSignBit(n.z)) / 255.0;
    return vec4(r - fract(r * 255.0) / 255.0, g - fract(g * 255.0) / 255.0, b, a);
  }
  float spec4 = floor(clamp(max(specularColor.r, max(specularColor.g, specularColor.b)), 0.0, 1.0) * 15.0);
  float a = (128.0 * defer + 16.0 * alpha3 + spec4) / 255.0;
  float spec6 = floor(clamp(specularPower, 0.0, 1.0) * 63.0);
  if (abs(n.y) < 0.95)
    return vec4(n.xy * 0.5 + 0.5, (4.0 * spec6 + 2.0 + nmSignBit(n.z)) / 255.0, a);
  return vec4(n.xz * 0.5 + 0.5, (4.0 * spec6 + nmSignBit(n.y)) / 255.0, a);
}
)";

const char* const kPackDepth = R"(
vec4 packDepth(float z) {
  vec4 e = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * z);
  return e - e.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);
}
)";

bool insertAfterLineOf(std::string& text, const std::string& marker, const std::string& insertion)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return false;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
        text += "\n" + insertion;
    else
        text.insert(end + 1, insertion);
    return true;
}

const float kCubeCorners[24] = {-1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1, -1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1};
const uint16_t kCubeIndices[36] = {0, 1, 2, 0, 2, 3, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3,
                                   4, 0, 3, 4, 3, 7, 4, 1, 0, 4, 5, 1, 4, 6, 5, 4, 7, 6};

bool isDepthOnly(uint32_t reason)
{
    return reason == RenderReason::DEPTHPASS || reason == RenderReason::SHADOWPASS ||
           reason == RenderReason::DEPTHNORMALPASS;
}

void applyMaterialCullMode(const MeshMaterial& material)
{
    if (IContext* context = IContext::current())
        context->getRenderer()->setCullMode(static_cast<CullMode>(material.cullMode));
}

Mat44<double> translation(double x, double y, double z)
{
    Mat44<double> m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

Mat44<double> inverseOf(const Mat44<double>& m)
{
    Mat44<double> out;
    if (!invert(m, out))
        return Mat44<double>();
    return out;
}

void cameraPosition(const Mat44<double>& view, double out[4])
{
    const Mat44<double> inverse = inverseOf(view);
    for (int i = 0; i < 4; ++i)
        out[i] = inverse.m[12 + i];
}

Mat44<double> skyProjection(const Foundation::Camera& camera, const Mat44<double>& projection)
{
    if (!readCamera(camera).orthographic)
        return projection;
    // glFrustum(-a, a, -1, 1, 1, 2).
    const double a = camera.aspect > 0 ? camera.aspect : 1.0;
    const double n = 1, f = 2;
    Mat44<double> m;
    m.m[0] = 2 * n / (2 * a);
    m.m[5] = 2 * n / 2;
    m.m[10] = -(f + n) / (f - n);
    m.m[11] = -1;
    m.m[14] = -2 * f * n / (f - n);
    m.m[15] = 0;
    return m;
}

} // namespace OGL20
} // namespace Render
