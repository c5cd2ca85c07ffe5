#include "FilterGraph/ProjectionFilter.h"

#include "FilterGraph/RenderServices.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

namespace Tarv {
namespace FilterGraph {

using namespace Tarv::RenderCore;

namespace {

// The second scene's matrix: the frozen value, else the second bound source
// of an unset value, else the own value.
Mat44<double> secondScene(const Value<Mat44<double>>& value)
{
    if (value.isFrozen)
        return value.frozenValue;
    if (!value.isSet && value.sources.size() >= 2)
        if (auto* second = dynamic_cast<const Value<Mat44<double>>*>(value.sources[1]))
            return second->get();
    return value.value;
}

} // namespace

ProjectionFilter::~ProjectionFilter()
{
    if (prepared && shaderGroup != 0 && renderServices && renderServices->getDevice())
        renderServices->getDevice()->destroyShader(static_cast<int32_t>(shaderGroup));
}

ValueInterface* ProjectionFilter::getValue(const std::string& name)
{
    if (name == "behind-scene-intensity")
        return &behindSceneIntensity;
    if (name == "include-empty-pixels")
        return &includeEmptyPixels;
    if (name == "projection-depth-limit")
        return &projectionDepthLimit;
    if (name == "color-intensity-projection")
        return &colorIntensityProjection;
    if (name == "view-matrix")
        return &viewMatrix;
    if (name == "projection-matrix")
        return &projectionMatrix;
    return nullptr;
}

std::string ProjectionFilter::fragmentSource(bool depthTextures)
{
    std::string source = "#define highp\n";
    if (depthTextures)
        source += "float readDepth(sampler2D s, vec2 t)\n"
                  "{\n"
                  "    return texture2D(s, t).x;\n"
                  "}\n";
    else
        source += "float readDepth(sampler2D s, vec2 t)\n"
                  "{\n"
                  "    return dot(texture2D(s, t), vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0));\n"
                  "}\n";
    source += "uniform sampler2D colTex1;\n"
              "uniform sampler2D colTex2;\n"
              "uniform sampler2D depTex1;\n"
              "uniform sampler2D depTex2;\n"
              "uniform vec4 weights;\n"
              "uniform mat4 proj01;\n"
              "varying vec2 vTexCoord;\n"
              "void main()\n"
              "{\n"
              "    vec2 u = vTexCoord;\n"
              "    vec2 screen = u;\n"
              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
              "    screen.y = 1.0 - screen.y;\n"
              "#endif\n"
              "    float d = 2.0 * readDepth(depTex1, u) - 1.0;\n"
              "    vec4 l = proj01 * vec4(2.0 * screen - 1.0, d, 1.0);\n"
              "    l = l / l.w * 0.5 + 0.5;\n"
              "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
              "    l.y = 1.0 - l.y;\n"
              "#endif\n"
              "    vec4 p = texture2D(colTex1, u);\n"
              "    if (l.z > weights.y || l.x < 0.0 || l.x > 1.0 || l.y < 0.0 || l.y > 1.0) {\n"
              "        gl_FragColor = p;\n"
              "        return;\n"
              "    }\n"
              "    vec4 q = texture2D(colTex2, l.xy);\n"
              "    if (weights.z > 0.0) {\n"
              "        float a = smoothstep(0.0, 0.001, max(q.r, max(q.g, q.b)));\n"
              "        q = p + q * weights.z * a;\n"
              "    }\n"
              "    float d1 = readDepth(depTex2, l.xy);\n"
              "    if (l.z < d1) {\n"
              "        vec4 m = q + (p - q) * smoothstep(0.999999, 1.0, d1 * weights.w);\n"
              "        gl_FragColor = p + (m - p) * weights.x;\n"
              "    } else {\n"
              "        gl_FragColor = q;\n"
              "    }\n"
              "}\n";
    return source;
}

Mat44<double> ProjectionFilter::sceneToScene() const
{
    const Mat44<double> first = projectionMatrix.get() * viewMatrix.get();
    const Mat44<double> second = secondScene(projectionMatrix) * secondScene(viewMatrix);
    Mat44<double> inverse = first;
    inverse.inverse();
    return second * inverse;
}

void ProjectionFilter::prepare()
{
    if (prepared)
        return;
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    if (!device)
        return;
    prepared = true;
    const std::string source = fragmentSource(renderServices->supportsDepthTextures());
    const int32_t group = device->createShaderGroupFromSource(ColorPassThroughFilter::vertexSource(), 0,
                                                              source.c_str(), 0, ShaderSourceKind::Legacy,
                                                              "scene-projection");
    if (group <= 0)
        return;
    shaderGroup = static_cast<uint32_t>(group);
    device->useShader(group, 255);
    renderServices->setShaderSampler(shaderGroup, "colTex1", 0);
    renderServices->setShaderSampler(shaderGroup, "colTex2", 1);
    renderServices->setShaderSampler(shaderGroup, "depTex1", 2);
    renderServices->setShaderSampler(shaderGroup, "depTex2", 3);
    weightsLocation = renderServices->getShaderConstantLocation(shaderGroup, "weights");
    proj01Location = renderServices->getShaderConstantLocation(shaderGroup, "proj01");
}

void ProjectionFilter::render()
{
    IDevice* device = renderServices ? renderServices->getDevice() : nullptr;
    IRenderer* renderer = renderServices ? renderServices->getRenderer() : nullptr;
    if (!device || !renderer)
        return;
    beginFullscreenPass(writesToNewTarget(), false);
    device->setVertexStream(0, getQuadBuffer(), 0, 12);
    device->setVertexDeclaration(getQuadDeclaration());
    device->useShader(static_cast<int32_t>(shaderGroup), 255);
    const uint32_t colour1 = inputColorTextures.size() > 0 ? inputColorTextures[0] : 0;
    const uint32_t colour2 = inputColorTextures.size() > 1 ? inputColorTextures[1] : 0;
    const uint32_t depth1 = inputDepthTextures.size() > 0 ? inputDepthTextures[0] : 0;
    const uint32_t depth2 = inputDepthTextures.size() > 1 ? inputDepthTextures[1] : 0;
    device->setTexture(0, colour1, selectSamplingMode(colour1, outputFrameBuffer));
    device->setTexture(1, colour2, selectSamplingMode(colour2, outputFrameBuffer));
    device->setTexture(2, depth1, 2);
    device->setTexture(3, depth2, 2);
    const float weights[4] = {behindSceneIntensity.get(), projectionDepthLimit.get(), colorIntensityProjection.get(),
                              includeEmptyPixels.get() ? 0.0f : 1.0f};
    device->setUniform(weightsLocation, UniformType::Vec4, weights, 1);
    const Mat44<double> proj01 = sceneToScene();
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = static_cast<float>(proj01[i]);
    device->setUniform(proj01Location, UniformType::Mat4, matrix, 1);
    renderer->setColorMask(true, true, true, true);
    reportToDebugger({colour1, depth1, colour2, depth2}, "", -1);
    device->drawArrays(PrimitiveType::Triangles, 0, 3);
}

void ProjectionFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    TextureRequest colour;
    colour.kind = "COLOR";
    TextureRequest depth;
    depth.kind = "DEPTH";
    out.inputTextures = {colour, depth, colour, depth};
    out.floatParameters = {"behind-scene-intensity", "projection-depth-limit", "color-intensity-projection"};
    out.boolParameters = {"include-empty-pixels"};
    out.mustInputValues = {"view-matrix", "projection-matrix"};
    if (!withHelpText)
        return;
    out.roles = {"Combine"};
    out.helpText =
        "Projects pixels from one screen-space into another screen-space. Two scenes are combined with depth compare.";
    out.defaultNotZero = {{"behind-scene-intensity", "0.25"}, {"projection-depth-limit", "999999.0"}};
    out.maxNotOne = {{"projection-depth-limit", ""}, {"color-intensity-projection", ""}};
    out.parameterHelpTexts = {
        {"behind-scene-intensity", "Intensity of 2nd input if 2nd input depth is further away than 1st input depth."},
        {"include-empty-pixels", "Set true to include pixels from 2nd input where depth is 1.0 (empty pixel)."},
        {"projection-depth-limit",
         "Maximum distance 2nd input is allowed to paint onto 1st input (1.0 means 2nd input is clipped at 2nd "
         "inputs far-clip distance when seen from 1st input point of view)."},
        {"color-intensity-projection", "Color multiplier that is applied to 2nd input when it is to paint onto 1st "
                                       "input."},
    };
}

} // namespace FilterGraph
} // namespace Tarv
