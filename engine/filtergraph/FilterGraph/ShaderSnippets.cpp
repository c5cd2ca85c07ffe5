#include "FilterGraph/ShaderSnippets.h"

#include "FilterGraph/DebugOverlayState.h"

namespace Tarv {
namespace FilterGraph {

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
}

} // namespace FilterGraph
} // namespace Tarv
