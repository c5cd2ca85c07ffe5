#include "FilterGraph/AtmosphereFilters.h"

#include "FilterGraph/DebugOverlayState.h"
#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>
#include <cmath>

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

namespace {

const char* const kCommonUniforms = "uniform mat4 invViewProjMatrix;\n"
                                    "uniform mat4 invViewProjMatrix2;\n"
                                    "uniform vec4 sunDirection;\n"
                                    "uniform vec3 rWaveLength;\n"
                                    "uniform vec3 cameraPos;\n"
                                    "uniform float cameraHeight;\n"
                                    "uniform float scatteringFactor;\n"
                                    "varying vec2 vTexCoord;\n";

std::string constants(const char* mieFactor)
{
    return std::string("const float PI = 3.14159265358979323846264;\n"
                       "const float bR = 0.0025;\n"
                       "const float bM = ") +
           mieFactor +
           ";\n"
           "const float eSun = 20.0;\n"
           "const float bReSun = eSun * bR;\n"
           "const float bMeSun = eSun * bM;\n"
           "const float bR4PI = bR * 4.0 * PI;\n"
           "const float bM4PI = bM * 4.0 * PI;\n"
           "float scaleFn(float c)\n"
           "{\n"
           "    float x = 1.0 - c;\n"
           "    return 0.25 * exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.8 + x * 5.25))));\n"
           "}\n";
}

void upload(IDevice* device, int location, const Mat44<double>& m)
{
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(m[i]);
    device->setUniform(location, UniformType::Mat4, values, 1);
}

// 1 / λ⁴ of the red, green and blue wavelengths in micrometres.
void setWaveLengths(IDevice* device, int location)
{
    const float wave[3] = {1.0f / std::pow(0.65f, 4.0f), 1.0f / std::pow(0.57f, 4.0f), 1.0f / std::pow(0.475f, 4.0f)};
    device->setUniform(location, UniformType::Vec3, wave, 1);
}

const std::set<std::string>& atmosphereInputValues()
{
    static const std::set<std::string> names = {"geocentric",
                                                "view-matrix",
                                                "projection-matrix",
                                                "shadow-mapping-direction",
                                                "orthogonal-projection",
                                                "camera-long-lat-altitude",
                                                "camera-ecef-sea-level"};
    return names;
}

} // namespace

AtmosphereFilterBase::~AtmosphereFilterBase()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

ValueInterface* AtmosphereFilterBase::findValue(const std::string& name)
{
    if (name == "geocentric")
        return &geocentric;
    if (name == "shadow-mapping-direction")
        return &shadowMappingDirection;
    if (name == "projection-matrix")
        return &projectionMatrix;
    if (name == "view-matrix")
        return &viewMatrix;
    if (name == "orthogonal-projection")
        return &orthogonalProjection;
    if (name == "camera-long-lat-altitude")
        return &cameraLongLatAltitude;
    if (name == "camera-ecef-sea-level")
        return &cameraEcefSeaLevel;
    return nullptr;
}

AtmosphereCamera AtmosphereFilterBase::computeCamera(bool scattering, float nightLight, int width, int height) const
{
    AtmosphereCamera camera;
    const Mat44<double> view = viewMatrix.get();
    const Mat44<double> projection = projectionMatrix.get();
    Mat44<double> inverseView = view;
    inverseView.inverse();
    Vec3<double> c(inverseView.at(0, 3), inverseView.at(1, 3), inverseView.at(2, 3));
    Mat44<double> scale;
    if (geocentric.get()) {
        const Vec3<double>& sea = cameraEcefSeaLevel.get();
        const double length = std::sqrt(sea.x * sea.x + sea.y * sea.y + sea.z * sea.z);
        camera.scale = 1.0 / (length * 0.1);
        scale[0] = scale[5] = scale[10] = camera.scale;
        c = Vec3<double>(c.x * camera.scale, c.y * camera.scale, c.z * camera.scale);
        camera.height = static_cast<float>(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z));
        const float t = std::min(1.0f, std::max(0.0f, 4.0f * (camera.height - 10.0f)));
        camera.scatteringFactor = scattering ? 1.0f - std::pow(t, std::max(nightLight, 0.1f)) : 1.0f - t;
    }
    camera.position = c;

    Mat44<double> viewProjection = projection * view;
    viewProjection.inverse();
    camera.invViewProj = scale * viewProjection;

    camera.nearPlane = projection.at(2, 3) / (projection.at(2, 2) - 1.0);
    camera.farPlane = projection.at(2, 3) / (projection.at(2, 2) + 1.0);
    if (orthogonalProjection.get()) {
        camera.invViewProj2 = camera.invViewProj;
    } else {
        const double halfFov = std::atan(1.0 / projection.at(1, 1));
        const double nearZ = std::max(camera.nearPlane, 1000.0);
        const double farZ = scattering ? std::max(nearZ + 1000.0, camera.farPlane) : std::max(camera.farPlane, 10000.0);
        const double top = nearZ * std::tan(halfFov);
        const double right = top * width / std::max(height, 1);
        Mat44<double> frustum;
        frustum.makeFrustum(-right, right, -top, top, nearZ, farZ);
        Mat44<double> frustumView = frustum * view;
        frustumView.inverse();
        camera.invViewProj2 = scale * frustumView;
    }
    return camera;
}

void AtmosphereFilterBase::setCameraUniforms(const AtmosphereCamera& camera)
{
    IDevice* device = renderServices->getDevice();
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    const float position[3] = {static_cast<float>(camera.position.x), static_cast<float>(camera.position.y),
                               static_cast<float>(camera.position.z)};
    device->setUniform(cameraPosLocation, UniformType::Vec3, position, 1);
    device->setUniform(cameraHeightLocation, UniformType::Float, &camera.height, 1);
    // Fewer than three entries leave the missing ones 0.
    const std::vector<float>& direction = shadowMappingDirection.get();
    float sun[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 3 && i < direction.size(); ++i)
        sun[i] = direction[i];
    device->setUniform(sunDirectionLocation, UniformType::Vec4, sun, 1);
    upload(device, invViewProjLocation, camera.invViewProj);
    upload(device, invViewProj2Location, camera.invViewProj2);
    device->setUniform(scatteringFactorLocation, UniformType::Float, &camera.scatteringFactor, 1);
}

void AtmosphereFilterBase::lookUpCommonLocations()
{
    invViewProjLocation = renderServices->getShaderConstantLocation(shaderGroup, "invViewProjMatrix");
    invViewProj2Location = renderServices->getShaderConstantLocation(shaderGroup, "invViewProjMatrix2");
    sunDirectionLocation = renderServices->getShaderConstantLocation(shaderGroup, "sunDirection");
    rWaveLengthLocation = renderServices->getShaderConstantLocation(shaderGroup, "rWaveLength");
    cameraPosLocation = renderServices->getShaderConstantLocation(shaderGroup, "cameraPos");
    cameraHeightLocation = renderServices->getShaderConstantLocation(shaderGroup, "cameraHeight");
    scatteringFactorLocation = renderServices->getShaderConstantLocation(shaderGroup, "scatteringFactor");
}

// --- glow ------------------------------------------------------------------------

std::string AtmosphericGlowFilter::fragmentSource() const
{
    std::string source = "#define highp\n";
    if (renderServices && renderServices->supportsDepthTextures())
        source += "#define SUPPORT_DEPTH_TEXTURE\n";
    if (managerState)
        source += managerState->depthReadSnippet + managerState->sphereIntersectSnippet;
    source += constants("0.00005");
    source += "uniform sampler2D mainColor;\n";
    source += kCommonUniforms;
    source += "float miePhase(float c)\n"
              "{\n"
              "    float g = -0.99;\n"
              "    float g2 = g * g;\n"
              "    return 1.5 * ((1.0 - g2) / (2.0 + g2)) * (1.0 + c * c) / pow(1.0 + g2 - 2.0 * g * c, 1.5);\n"
              "}\n"
              "void main()\n"
              "{\n"
              "    vec2 uv = vTexCoord;\n"
              "    vec2 s = uv;\n"
              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
              "    s.y = 1.0 - s.y;\n"
              "#endif\n"
              "    vec4 colour = vec4(texture2D(mainColor, uv).rgb, 1.0);\n"
              "    vec4 q = invViewProjMatrix2 * vec4(2.0 * s - 1.0, 2.0 * 0.0001 - 1.0, 1.0);\n"
              "    q /= q.w;\n"
              "    vec3 ray = normalize(q.xyz - cameraPos);\n"
              "    vec3 sunDir = normalize(sunDirection.xyz);\n"
              "    vec3 outer = rayFromCameraIntersectViewspaceSphere(-cameraPos, 10.25, vec3(0.0), ray);\n"
              "    vec3 inner = rayFromCameraIntersectViewspaceSphere(-cameraPos, 10.0, vec3(0.0), ray);\n"
              "    if (outer.x < outer.y) {\n"
              "        float pathLength = outer.y - outer.x;\n"
              "        vec3 p0 = cameraPos + ray * outer.x;\n"
              "        float h0 = length(p0);\n"
              "        float startOffset = exp(16.0 * (10.0 - h0)) * scaleFn(dot(ray, p0) / h0);\n"
              "        vec3 front = vec3(0.0);\n"
              "        for (int j = 0; j < 2; ++j) {\n"
              "            vec3 point = p0 + ray * (pathLength * 0.5) * (float(j) + 0.5);\n"
              "            float h = length(point);\n"
              "            float depth = exp(16.0 * (10.0 - h));\n"
              "            float lightAngle = dot(sunDir, point) / h;\n"
              "            float cameraAngle = clamp(dot(ray, point) / h, 0.0, 1.0);\n"
              "            float scatter = startOffset + depth * (scaleFn(lightAngle) - scaleFn(cameraAngle));\n"
              "            vec3 attenuation = exp(-scatter * (rWaveLength * bR4PI + bM4PI));\n"
              "            front += attenuation * depth * (pathLength * 0.5) * 4.0;\n"
              "        }\n"
              "        vec3 sky = max(1.0 - exp(-3.0 * front * rWaveLength * bReSun), 0.0);\n"
              "        float m = max(max(sky.r, max(sky.g, sky.b)), 0.0);\n"
              "        colour.rgb = mix(colour.rgb, sky, m);\n"
              "        colour.a = smoothstep(-0.22, -0.12, dot(normalize(p0), sunDir));\n"
              "        if (inner.y <= inner.x)\n"
              "            colour.a = max(colour.a, clamp(10.0 * max(front.r, max(front.g, front.b)), 0.0, 1.0));\n"
              "    }\n"
              "    float c = dot(sunDir, -ray);\n"
              "    colour.rgb += max(0.0, 1.0 - exp(-3.0 * miePhase(c) * bMeSun * 0.35));\n"
              "    gl_FragColor = clamp(colour, 0.0, 1.0);\n"
              "}\n";
    return source;
}

void AtmosphericGlowFilter::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    const std::string source = fragmentSource();
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              source.c_str(), 0, ShaderSourceKind::Legacy,
                                                              "atmospheric-glow");
    if (group <= 0)
        return;
    shaderGroup = static_cast<uint32_t>(group);
    device->useShader(group, 255);
    renderServices->setShaderSampler(shaderGroup, "mainColor", 0);
    lookUpCommonLocations();
    device->useShader(group, 255);
    setWaveLengths(device, rWaveLengthLocation);
}

void AtmosphericGlowFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    setCameraUniforms(computeCamera(false, 1.0f, renderServices->getWidth(), renderServices->getHeight()));
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    device->setTexture(0, input, selectSamplingMode(input, outputFrameBuffer));
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({input}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

// --- scattering --------------------------------------------------------------------

ValueInterface* AtmosphericScatteringFilter::getValue(const std::string& name)
{
    if (name == "filter-stack-simulation")
        return &filterStackSimulation;
    if (name == "filter-stack-simulation-atmospheric-scattering")
        return &filterStackSimulationAtmosphericScattering;
    if (name == "night-light-override")
        return &nightLightOverride;
    return findValue(name);
}

bool AtmosphericScatteringFilter::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const bool wanted = filterStackSimulationAtmosphericScattering.get();
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

uint32_t AtmosphericScatteringFilter::normalTexture() const
{
    auto found = inputTexturesByKind.find("MD_NORMAL24_ALPHA8");
    if (found == inputTexturesByKind.end() || found->second.empty())
        return 0;
    return found->second.front();
}

std::string AtmosphericScatteringFilter::fragmentSource(bool withNormals) const
{
    std::string source = "#define highp\n";
    if (renderServices && renderServices->supportsDepthTextures())
        source += "#define SUPPORT_DEPTH_TEXTURE\n";
    if (managerState)
        source += managerState->depthReadSnippet + managerState->sphereIntersectSnippet +
                  managerState->linearizeDepthSnippet;
    source += constants("0.001");
    source += "uniform sampler2D mainColor;\n"
              "uniform highp sampler2D mainDepth;\n";
    if (withNormals)
        source += "uniform sampler2D normAlpha;\n"
                  "uniform vec4 sunDirectionCameraSpace;\n";
    source += kCommonUniforms;
    source += "uniform float nightLightOverride;\n"
              "uniform vec2 nearFar;\n"
              "void main()\n"
              "{\n"
              "    vec2 uv = vTexCoord;\n"
              "    vec2 s = uv;\n"
              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
              "    s.y = 1.0 - s.y;\n"
              "#endif\n"
              "    float d = readDepthValue(mainDepth, uv);\n"
              "    vec4 colour = texture2D(mainColor, uv);\n"
              "    vec4 surface = invViewProjMatrix * vec4(2.0 * s - 1.0, 2.0 * d - 1.0, 1.0);\n"
              "    surface /= surface.w;\n"
              "    vec4 q = invViewProjMatrix2 * vec4(2.0 * s - 1.0, 2.0 * 0.0001 - 1.0, 1.0);\n"
              "    q /= q.w;\n"
              "    vec3 ray = q.xyz - cameraPos;\n"
              "    vec3 sunDir = normalize(sunDirection.xyz);\n"
              "    float sf = scatteringFactor;\n"
              "    vec3 w = sf * surface.xyz + (1.0 - sf) * 10.0 * normalize(surface.xyz);\n"
              "    vec3 iray = normalize(w - cameraPos);\n"
              "    float tf = length(w - cameraPos);\n"
              "    if (sf > 0.1)\n"
              "        tf = linearizeDepth(2.0 * d - 1.0, nearFar.x, nearFar.y);\n"
              "    float B = 2.0 * dot(cameraPos, iray);\n"
              "    float C = cameraHeight * cameraHeight - 10.25 * 10.25;\n"
              "    float tn = 0.5 * (-B - sqrt(max(0.0, B * B - 4.0 * C)));\n"
              "    if (d < 1.0) {\n"
              "        ray = normalize(ray);\n"
              "        if (rayFromCameraIntersectViewspaceSphere(-cameraPos, 10.25, vec3(0.0), ray).x == 0.0) {\n"
              "            tn = 0.0;\n"
              "            iray = ray;\n"
              "        }\n"
              "        vec3 p0 = cameraPos + iray * tn;\n"
              "        float pathLength = tf - tn;\n"
              "        float lightScale = scaleFn(dot(sunDirection.xyz, w) / length(w));\n"
              "        vec3 extinction = rWaveLength * bR4PI + bM4PI;\n"
              "        vec3 front = vec3(0.0);\n"
              "        for (int j = 0; j < 2; ++j) {\n"
              "            vec3 point = p0 + iray * (pathLength * 0.5) * (float(j) + 0.5);\n"
              "            float depth = exp(16.0 * (10.0 - length(point)));\n"
              "            vec3 attenuation = exp(-(depth * lightScale - 1.0) * extinction);\n"
              "            front += attenuation * depth * (pathLength * 0.5) * 4.0;\n"
              "        }\n"
              "        vec3 end = p0 + iray * pathLength;\n"
              "        float endDepth = exp(16.0 * (10.0 - length(end)));\n"
              "        vec3 endAttenuation = exp(-(endDepth * lightScale - 1.0) * extinction);\n"
              "        float brightest = max(colour.r, max(colour.g, colour.b));\n"
              "        vec3 ambient = mix(endAttenuation, 0.25 * endAttenuation, brightest);\n"
              "        vec3 scattered = front * extinction;\n";
    if (withNormals)
        source += "        vec4 t = texture2D(normAlpha, uv);\n"
                  "        vec3 n = normalize(2.0 * t.xyz - 1.0);\n"
                  "        vec3 sc = normalize(sunDirectionCameraSpace.xyz);\n"
                  "        vec3 direct = max(vec3(1.0) * nightLightOverride * sf,\n"
                  "                          endAttenuation * 2.0 * dot(normalize(n + 0.5 * sc), sc));\n";
    else
        source += "        float daylight = max(nightLightOverride * sf, dot(normalize(end), sunDir));\n"
                  "        vec3 direct = vec3(daylight) - daylight * scattered * 0.25;\n";
    source += "        vec3 light = 1.0 - exp(-1.25 * (ambient + direct));\n"
              "        colour.rgb = colour.rgb * light + (1.0 - exp(-1.25 * scattered));\n"
              "    }\n"
              "    gl_FragColor = colour;\n"
              "}\n";
    return source;
}

void AtmosphericScatteringFilter::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    const bool withNormals = inputTexturesByKind.count("MD_NORMAL24_ALPHA8") != 0;
    const std::string source = fragmentSource(withNormals);
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              source.c_str(), 0, ShaderSourceKind::Legacy,
                                                              "atmospheric-scattering");
    if (group <= 0)
        return;
    shaderGroup = static_cast<uint32_t>(group);
    device->useShader(group, 255);
    renderServices->setShaderSampler(shaderGroup, "mainColor", 0);
    renderServices->setShaderSampler(shaderGroup, "mainDepth", 1);
    if (withNormals)
        renderServices->setShaderSampler(shaderGroup, "normAlpha", 2);
    lookUpCommonLocations();
    sunDirectionCameraSpaceLocation = renderServices->getShaderConstantLocation(shaderGroup, "sunDirectionCameraSpace");
    nightLightOverrideLocation = renderServices->getShaderConstantLocation(shaderGroup, "nightLightOverride");
    nearFarLocation = renderServices->getShaderConstantLocation(shaderGroup, "nearFar");
    device->useShader(group, 255);
    setWaveLengths(device, rWaveLengthLocation);
}

void AtmosphericScatteringFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    const float nightLight = nightLightOverride.get();
    const AtmosphereCamera camera =
        computeCamera(true, nightLight, renderServices->getWidth(), renderServices->getHeight());
    setCameraUniforms(camera);
    const uint32_t normals = normalTexture();
    if (normals != 0) {
        const std::vector<float>& direction = shadowMappingDirection.get();
        double sun[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 3 && i < direction.size(); ++i)
            sun[i] = direction[i];
        double inCamera[4];
        viewMatrix.get().transform(sun, inCamera);
        const float value[4] = {static_cast<float>(inCamera[0]), static_cast<float>(inCamera[1]),
                                static_cast<float>(inCamera[2]), static_cast<float>(inCamera[3])};
        device->setUniform(sunDirectionCameraSpaceLocation, UniformType::Vec4, value, 1);
    }
    const float nearFar[2] = {static_cast<float>(camera.scale * camera.nearPlane),
                              static_cast<float>(camera.scale * camera.farPlane)};
    device->setUniform(nearFarLocation, UniformType::Vec2, nearFar, 1);
    device->setUniform(nightLightOverrideLocation, UniformType::Float, &nightLight, 1);

    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    const uint32_t colour = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    const uint32_t depth = inputDepthTextures.empty() ? 0 : inputDepthTextures.front();
    device->setTexture(0, colour, selectSamplingMode(colour, outputFrameBuffer));
    device->setTexture(1, depth, 2);
    if (normals != 0)
        device->setTexture(2, normals, 2);
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({colour, depth, normals}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

// --- capabilities -----------------------------------------------------------------

void AtmosphericGlowFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest colour;
    colour.kind = "COLOR";
    out.inputTextures = {colour};
    out.mustInputValues = atmosphereInputValues();
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "GPU Gems 2 Accurate Atmospheric Scattering algorithms combined: Sky from space + Sky from "
                   "atmosphere.";
}

void AtmosphericScatteringFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest colour;
    colour.kind = "COLOR";
    TextureRequest depth;
    depth.kind = "DEPTH";
    TextureRequest normals;
    normals.kind = "MD_NORMAL24_ALPHA8";
    normals.mandatory = false;
    out.inputTextures = {colour, depth, normals};
    out.mustInputValues = atmosphereInputValues();
    out.boolParameters = {"filter-stack-simulation", "filter-stack-simulation-atmospheric-scattering"};
    out.floatParameters = {"night-light-override"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "GPU Gems 2 Accurate Atmospheric Scattering algorithms combined: Surface from space + Surface "
                   "from atmosphere.";
    out.defaultNotZero["night-light-override"] = "1.0";
    out.parameterHelpTexts["night-light-override"] =
        "Light intensity override when camera is close to planet surface (0.0 = no override).";
}

} // namespace FilterGraph
} // namespace Tarv
