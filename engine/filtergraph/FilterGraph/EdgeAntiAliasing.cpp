#include "FilterGraph/EdgeAntiAliasing.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

namespace {

// The device capability flag of the Direct3D 11 back end, which always
// anti-aliases at the highest quality.
constexpr uint32_t kDirect3D11Flag = 2;

} // namespace

EdgeAntiAliasing::~EdgeAntiAliasing() { releaseGroups(); }

void EdgeAntiAliasing::releaseGroups()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!prepared || !device)
        return;
    if (edgeShaderGroup != 0)
        device->destroyShader(static_cast<int32_t>(edgeShaderGroup));
    if (blendShaderGroup != 0)
        device->destroyShader(static_cast<int32_t>(blendShaderGroup));
    edgeShaderGroup = blendShaderGroup = 0;
}

ValueInterface* EdgeAntiAliasing::getValue(const std::string& name)
{
    if (name == "filter-stack-simulation")
        return &filterStackSimulation;
    if (name == "filter-stack-simulation-anti-aliasing")
        return &filterStackSimulationAntiAliasing;
    if (name == "anti-aliasing-quality")
        return &antiAliasingQuality;
    return nullptr;
}

bool EdgeAntiAliasing::evaluateActive(bool& active)
{
    if (!filterStackSimulation.get())
        return false;
    const int quality = antiAliasingQuality.get();
    const bool wanted = filterStackSimulationAntiAliasing.get() && quality >= 2 && quality <= 5;
    if (wanted == active)
        return false;
    active = wanted;
    return true;
}

int EdgeAntiAliasing::effectiveQuality()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (device && (device->getDeviceFlags() & kDirect3D11Flag) != 0)
        return 5;
    return antiAliasingQuality.get();
}

const char* EdgeAntiAliasing::edgeFragmentSource()
{
    return "#define highp\n"
           "uniform sampler2D colTex;\n"
           "uniform vec4 pixelSize;\n"
           "varying vec2 vTexCoord;\n"
           "float diffColour(vec3 u, vec3 v)\n"
           "{\n"
           "    vec3 k = vec3(2.263, 5.149, 1.0);\n"
           "    float f = dot(k, u) - dot(k, v);\n"
           "    float e = dot(k, u.grb) - dot(k, v.grb);\n"
           "    return clamp(max(max(0.2 * f, -0.1 * f), max(0.2 * e, -0.1 * e)) - 0.0, 0.0, 1.0);\n"
           "}\n"
           "vec3 at(vec2 offset)\n"
           "{\n"
           "    return texture2D(colTex, vTexCoord + offset).rgb;\n"
           "}\n"
           "void main()\n"
           "{\n"
           "    vec2 x = vec2(pixelSize.x, 0.0);\n"
           "    vec2 y = vec2(0.0, pixelSize.y);\n"
           "    vec3 c = at(vec2(0.0));\n"
           "    vec3 n = at(y), s = at(-y), e = at(x), w = at(-x);\n"
           "    vec3 nn = at(2.0 * y), ss = at(-2.0 * y), ee = at(2.0 * x), ww = at(-2.0 * x);\n"
           "    vec4 p = vec4(diffColour(c, s), diffColour(c, n), diffColour(c, w), diffColour(c, e));\n"
           "    vec4 r = vec4(p.x - p.y, p.y - p.x, p.z - p.w, p.w - p.z);\n"
           "    r.x -= clamp(diffColour(s, c) - diffColour(s, ss), 0.0, 1.0);\n"
           "    r.y -= clamp(diffColour(n, c) - diffColour(n, nn), 0.0, 1.0);\n"
           "    r.z -= clamp(diffColour(w, c) - diffColour(w, ww), 0.0, 1.0);\n"
           "    r.w -= clamp(diffColour(e, c) - diffColour(e, ee), 0.0, 1.0);\n"
           "    gl_FragColor = smoothstep(0.01, 1.0, r);\n"
           "}\n";
}

std::string EdgeAntiAliasing::blendFragmentSource(int quality)
{
    const int hqChecks = quality == 2 ? 60 : 4;
    const int stride = quality == 3 ? 2 : quality == 4 ? 4 : quality == 5 ? 6 : 0;
    std::string source = "#define highp\n"
                         "uniform sampler2D edgeTex;\n"
                         "uniform sampler2D colTex;\n"
                         "uniform vec4 pixelSize;\n"
                         "varying vec2 vTexCoord;\n"
                         "const float numSteps = 60.0;\n"
                         "const float numHQChecks = " +
                         std::to_string(hqChecks) + ".0;\n" + "const int hqCheckCount = " + std::to_string(hqChecks) +
                         ";\n";
    source += "float across(vec2 o, float i, vec4 t, vec2 k)\n"
              "{\n"
              "    return dot(texture2D(edgeTex, vTexCoord + i * o + k), t);\n"
              "}\n";
    if (stride != 0) {
        const std::string s = std::to_string(stride) + ".0";
        source += "vec2 refine(vec2 o, float i, vec4 t, vec2 k)\n"
                  "{\n";
        if (stride == 2)
            source += "    float e = across(o, i, t, k) + across(o, i - 2.0, t, k);\n"
                      "    return vec2(i - sign(e), sign(e));\n";
        else {
            source += "    if (sign(across(o, i, t, k)) == 1.0)\n"
                      "        return vec2(i, 1.0);\n"
                      "    if (sign(across(o, i - 2.0, t, k)) == 1.0)\n"
                      "        return vec2(i - 1.0, 1.0);\n";
            if (stride == 4)
                source += "    float e = across(o, i - 4.0, t, k);\n"
                          "    return vec2(i - 2.0 * sign(e), sign(e));\n";
            else
                source += "    if (sign(across(o, i - 4.0, t, k)) == 1.0)\n"
                          "        return vec2(i - 2.0, 1.0);\n"
                          "    float e = across(o, i - 6.0, t, k);\n"
                          "    return vec2(i - 3.0 * sign(e), sign(e));\n";
        }
        source += "}\n";
    }
    // (distance1, sign1, distance2, sign2) of two opposite edge kinds.
    source += "vec4 count(vec2 o, vec4 t1, vec4 t2, vec2 k)\n"
              "{\n"
              "    vec4 result = vec4(numSteps, 0.0, numSteps, 0.0);\n"
              "    vec4 e = texture2D(edgeTex, vTexCoord + o);\n"
              "    float previous1 = dot(e, t1);\n"
              "    float previous2 = dot(e, t2);\n"
              "    bool done1 = false;\n"
              "    bool done2 = false;\n"
              "    if (previous1 == 0.0) {\n"
              "        done1 = true;\n"
              "        result.xy = vec2(0.0, sign(across(o, 1.0, t1, k)));\n"
              "    }\n"
              "    if (previous2 == 0.0) {\n"
              "        done2 = true;\n"
              "        result.zw = vec2(0.0, sign(across(o, 1.0, t2, -k)));\n"
              "    }\n"
              "    for (int n = 2; n < hqCheckCount; ++n) {\n"
              "        if (done1 && done2)\n"
              "            return result;\n"
              "        float i = float(n);\n"
              "        e = texture2D(edgeTex, vTexCoord + i * o);\n"
              "        float v1 = dot(e, t1);\n"
              "        float v2 = dot(e, t2);\n"
              "        if (!done1 && (v1 == 0.0 || abs(v1 - previous1) > 0.2)) {\n"
              "            done1 = true;\n"
              "            result.xy = vec2(i, sign(across(o, i, t1, k)));\n"
              "        }\n"
              "        if (!done2 && (v2 == 0.0 || abs(v2 - previous2) > 0.2)) {\n"
              "            done2 = true;\n"
              "            result.zw = vec2(i, sign(across(o, i, t2, -k)));\n"
              "        }\n"
              "        previous1 = v1;\n"
              "        previous2 = v2;\n"
              "    }\n";
    if (stride != 0)
        source += "    for (int n = 0; n < 60; ++n) {\n"
                  "        float i = numHQChecks + float(n) * " +
                  std::to_string(stride) +
                  ".0;\n"
                  "        if (i >= numSteps - 0.5 || (done1 && done2))\n"
                  "            break;\n"
                  "        e = texture2D(edgeTex, vTexCoord + (i + 0.5) * o);\n"
                  "        float v1 = dot(e, t1);\n"
                  "        float v2 = dot(e, t2);\n"
                  "        if (!done1 && (v1 == 0.0 || abs(v1 - previous1) > 0.2)) {\n"
                  "            done1 = true;\n"
                  "            result.xy = refine(o, i, t1, k);\n"
                  "        }\n"
                  "        if (!done2 && (v2 == 0.0 || abs(v2 - previous2) > 0.2)) {\n"
                  "            done2 = true;\n"
                  "            result.zw = refine(o, i, t2, -k);\n"
                  "        }\n"
                  "        previous1 = v1;\n"
                  "        previous2 = v2;\n"
                  "    }\n";
    source += "    return result;\n"
              "}\n"
              "vec4 blendKind(float edge, float total, float first, float signNear, float signFar, vec4 t, vec3 c,\n"
              "               vec2 colourOffset)\n"
              "{\n"
              "    if (edge == 0.0 || (total < 1.5 && t.x == 0.0 && t.z == 0.0))\n"
              "        return vec4(0.0);\n"
              "    float position = (first + 0.5) / total;\n"
              "    float a = mix(signNear, signFar, position);\n"
              "    if (total > numSteps + 0.5)\n"
              "        a = max(0.0, 2.0 * a - 1.0);\n"
              "    vec3 n = texture2D(colTex, vTexCoord + colourOffset).rgb;\n"
              "    a = clamp(pow(max(a, 0.0), 0.5 + (1.0 - max(n.r, max(n.g, n.b)))), 0.0, 1.0);\n"
              "    float weight = edge * total;\n"
              "    return vec4(mix(c, n, a) * weight, weight);\n"
              "}\n"
              "vec4 axis(vec4 edges, vec3 c, vec4 t1, vec4 t2, vec2 o, vec2 colourOffset, vec2 k)\n"
              "{\n"
              "    float e1 = dot(edges, t1);\n"
              "    float e2 = dot(edges, t2);\n"
              "    if (e1 == 0.0 && e2 == 0.0)\n"
              "        return vec4(0.0);\n"
              "    vec4 q1 = count(o, t1, t2, k);\n"
              "    vec4 q0 = count(-o, t1, t2, k);\n"
              "    float total1 = q0.x + q1.x + 1.0;\n"
              "    float total2 = q0.z + q1.z + 1.0;\n"
              "    return blendKind(e1, total1, q0.x, q0.y, q1.y, t1, c, colourOffset) +\n"
              "           blendKind(e2, total2, q0.z, q0.w, q1.w, t2, c, -colourOffset);\n"
              "}\n"
              "void main()\n"
              "{\n"
              "    vec4 edges = texture2D(edgeTex, vTexCoord);\n"
              "    vec4 c = texture2D(colTex, vTexCoord);\n"
              "    float px = pixelSize.x;\n"
              "    float py = pixelSize.y;\n"
              "    vec4 sum = axis(edges, c.rgb, vec4(1.0, 0.0, 0.0, 0.0), vec4(0.0, 1.0, 0.0, 0.0), vec2(px, 0.0),\n"
              "                    vec2(0.0, -py), vec2(0.0, py)) +\n"
              "               axis(edges, c.rgb, vec4(0.0, 0.0, 1.0, 0.0), vec4(0.0, 0.0, 0.0, 1.0), vec2(0.0, py),\n"
              "                    vec2(-px, 0.0), vec2(px, 0.0));\n"
              "    if (sum.w > 0.0) {\n"
              "        float alpha = (edges.x + edges.y > 0.0 ? 0.25 : 0.0) + (edges.z + edges.w > 0.0 ? 0.5 : 0.0);\n"
              "        gl_FragColor = vec4(sum.rgb / sum.w, alpha);\n"
              "    } else {\n"
              "        gl_FragColor = vec4(c.rgb, 0.0);\n"
              "    }\n"
              "}\n";
    return source;
}

void EdgeAntiAliasing::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    builtQuality = effectiveQuality();
    int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                        edgeFragmentSource(), 0, ShaderSourceKind::Legacy,
                                                        "edge-anti-aliasing edges");
    edgeShaderGroup = group > 0 ? static_cast<uint32_t>(group) : 0;
    if (edgeShaderGroup) {
        renderServices->setShaderSampler(edgeShaderGroup, "colTex", 0);
        edgePixelSizeLocation = renderServices->getShaderConstantLocation(edgeShaderGroup, "pixelSize");
    }
    const std::string blend = blendFragmentSource(builtQuality);
    group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0, blend.c_str(), 0,
                                                ShaderSourceKind::Legacy, "edge-anti-aliasing blend");
    blendShaderGroup = group > 0 ? static_cast<uint32_t>(group) : 0;
    if (blendShaderGroup) {
        renderServices->setShaderSampler(blendShaderGroup, "edgeTex", 0);
        renderServices->setShaderSampler(blendShaderGroup, "colTex", 1);
        blendPixelSizeLocation = renderServices->getShaderConstantLocation(blendShaderGroup, "pixelSize");
    }
}

void EdgeAntiAliasing::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    if (effectiveQuality() != builtQuality) {
        releaseGroups();
        prepared = false;
        prepare();
    }
    const int width = outputFrameBuffer ? device->getFrameBufferWidth(outputFrameBuffer) : renderServices->getWidth();
    const int height =
        outputFrameBuffer ? device->getFrameBufferHeight(outputFrameBuffer) : renderServices->getHeight();
    const float pixelSize[4] = {1.0f / static_cast<float>(std::max(width, 1)),
                                1.0f / static_cast<float>(std::max(height, 1)), 0, 0};
    const uint32_t input = inputColorTextures.empty() ? 0 : inputColorTextures.front();
    const uint32_t scratchTarget = temporaryFrameBuffers.empty() ? 0 : temporaryFrameBuffers.front();
    const uint32_t edges = temporaryColorTextures.empty() ? 0 : temporaryColorTextures.front();

    device->setFrameBuffer(scratchTarget);
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(edgeShaderGroup), 255);
    device->setUniform(edgePixelSizeLocation, UniformType::Vec4, pixelSize, 1);
    device->setTexture(0, input, 2);
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({input}, "EdgeDetectForAA", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);

    device->setFrameBuffer(outputFrameBuffer);
    device->useShader(static_cast<int32_t>(blendShaderGroup), 255);
    device->setUniform(blendPixelSizeLocation, UniformType::Vec4, pixelSize, 1);
    device->setTexture(0, edges, 0);
    device->setTexture(1, input, 0);
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({edges, input}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void EdgeAntiAliasingFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest colour;
    colour.kind = "COLOR";
    out.inputTextures = {colour};
    out.boolParameters = {"filter-stack-simulation"};
    if (!withHelpText)
        return;
    out.roles = {"FullscreenFX"};
    out.helpText = "Applies anti-aliasing along color edges.";
}

} // namespace FilterGraph
} // namespace Tarv
