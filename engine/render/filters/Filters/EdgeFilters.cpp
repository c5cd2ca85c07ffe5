#include "Filters/EdgeFilters.h"

#include "FilterGraph/BleedingEdgeFilter.h"
#include "FilterGraph/SilhouetteFilter.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const std::string kEdgeDetection = std::string("uniform sampler2D mainColor;\n"
                                               "uniform sampler2D mainDepth;\n"
                                               "uniform mat4 invCameraProjection;\n"
                                               "uniform vec4 edgeSize;\n"
                                               "uniform vec4 edgeColour;\n"
                                               "varying vec2 vTexCoord;\n") +
                                   kReadDepth +
                                   "vec3 eyePosition(vec2 uv) {\n"
                                   "  float d = readDepth(mainDepth, uv);\n"
                                   "  if (d > 0.99999) d = 1.0;\n"
                                   "  vec4 p = invCameraProjection * vec4(vec3(uv, d) * 2.0 - 1.0, 1.0);\n"
                                   "  return p.xyz / p.w;\n"
                                   "}\n"
                                   "void main() {\n"
                                   "  vec2 uv = vTexCoord;\n"
                                   "  vec4 e = edgeSize;\n"
                                   "  vec3 p = eyePosition(uv);\n"
                                   "  vec3 s0 = normalize(p - eyePosition(uv - e.xz));\n"
                                   "  vec3 s1 = normalize(eyePosition(uv + e.xz) - p);\n"
                                   "  vec3 s2 = normalize(p - eyePosition(uv - e.zy));\n"
                                   "  vec3 s3 = normalize(eyePosition(uv + e.zy) - p);\n"
                                   "  vec4 colour = vec4(texture2D(mainColor, uv).rgb, 1.0);\n"
                                   "  vec4 k = edgeColour;\n"
                                   "  if (dot(s0, s1) < e.w && cross(s0, s1).y >= 0.0) { colour *= k; k = vec4(1.0); }\n"
                                   "  if (dot(s2, s3) < e.w && cross(s2, s3).x <= 0.0) colour *= k;\n"
                                   "  gl_FragColor = colour;\n"
                                   "}\n";

const std::string kSilhouetteDetect = std::string("uniform sampler2D mainColor;\n"
                                                  "uniform sampler2D mainDepth;\n"
                                                  "varying vec2 vTexCoord;\n") +
                                      kReadDepth +
                                      "void main() {\n"
                                      "  float d = readDepth(mainDepth, vTexCoord);\n"
                                      "  gl_FragColor = vec4(texture2D(mainColor, vTexCoord).rgb, d <= 0.99999 ? 1.0 : "
                                      "0.0);\n"
                                      "}\n";

} // namespace

// --------------------------------------------------------- edge detection ---

std::shared_ptr<IFullscreenFilter> EdgeDetectionFilter::create(IPrepFilter* prep)
{
    return std::make_shared<EdgeDetectionFilter>(prep);
}

EdgeDetectionFilter::~EdgeDetectionFilter()
{
    if (compiled)
        destroyProgram(program);
}

void EdgeDetectionFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                                 const ClearInfo&)
{
    enabled = options.edgeEnhance;
    if (!enabled || !device || !context)
        return;
    if (!compiled) {
        program = compile(kPostVertex, kEdgeDetection.c_str(), "edgeDetectionFilter(0) : %s", false, true);
        sampler(program, "mainColor", 0);
        sampler(program, "mainDepth", 1);
        invProjectionLocation = uniform(program, "invCameraProjection");
        edgeSizeLocation = uniform(program, "edgeSize");
        edgeColourLocation = uniform(program, "edgeColour");
        compiled = true;
    }
    width = std::max(1, context->getWidth());
    height = std::max(1, context->getHeight());
    if (!program)
        return;
    useProgram(program);
    threshold = options.edgeEnhanceThreshold;
    const Vec4<float>& c = options.edgeEnhanceColor;
    vec4(edgeColourLocation, c.x, c.y, c.z, c.w);
    needsColor = c.x > 1.0f || c.y > 1.0f || c.z > 1.0f;
}

void EdgeDetectionFilter::drawEdges(MainDepthRecord* depth, int32_t w, int32_t h)
{
    vec4(edgeSizeLocation, 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), 0.0f, threshold);
    Mat44<double> inverse;
    if (!depth || !invert(depth->projection, inverse))
        inverse = Mat44<double>();
    mat4(invProjectionLocation, inverse);
}

void EdgeDetectionFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    if (!compiled || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    PrepFilterBase* p = prepBase();
    int32_t w, h;
    targetSize(target, w, h);
    useProgram(program);
    drawEdges(depth, w, h);
    bindTarget(target);
    fullscreenState();
    bindQuad();
    if (takeCopyFlag(flags)) {
        r->setBlendMode(BlendModes::Replace);
        device->setTexture(0, colorTexture, 0);
    } else {
        r->setBlendMode(BlendModes::Multiply);
        device->setTexture(0, p ? p->whiteTexture : 0, 2);
    }
    device->setTexture(1, depth ? depth->depthTexture : 0, 2);
    r->setColorWrite(true);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

void EdgeDetectionFilter::renderExtraPass(MainDepthRecord* depth, const Foundation::Camera&, const RenderList&)
{
    if (!compiled || !enabled || !program || !context)
        return;
    IRenderer* r = renderer();
    PrepFilterBase* p = prepBase();
    useProgram(program);
    drawEdges(depth, width, height);
    fullscreenState();
    bindQuad();
    r->setBlendMode(BlendModes::Multiply);
    device->setTexture(0, p ? p->whiteTexture : 0, 2);
    device->setTexture(1, depth ? depth->depthTexture : 0, 2);
    r->setColorWrite(true);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

// ---------------------------------------------------- silhouette detection ---

std::shared_ptr<IFullscreenFilter> SilhouetteDetectFilter::create(IPrepFilter* prep)
{
    return std::make_shared<SilhouetteDetectFilter>(prep);
}

SilhouetteDetectFilter::~SilhouetteDetectFilter()
{
    if (compiled)
        destroyProgram(program);
}

void SilhouetteDetectFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                                    const ClearInfo&)
{
    enabled = options.silhouetteDetect;
    if (!enabled || compiled || !device)
        return;
    program = compile(kPostVertex, kSilhouetteDetect.c_str(), "silhouetteDetectFilter(0) : %s", false, true);
    sampler(program, "mainColor", 0);
    sampler(program, "mainDepth", 1);
    compiled = true;
}

void SilhouetteDetectFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    if (!compiled || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    useProgram(program);
    takeCopyFlag(flags);
    bindTarget(target);
    fullscreenState();
    bindQuad();
    r->setBlendMode(BlendModes::Replace);
    device->setTexture(0, colorTexture, sameMark(colorTexture, target));
    device->setTexture(1, depth ? depth->depthTexture : 0, 2);
    r->setColorWrite(true);
    draw();
}

// ---------------------------------------------------------- bleeding edge ---

std::shared_ptr<IFullscreenFilter> BleedingEdgeFilter::create(IPrepFilter* prep)
{
    return std::make_shared<BleedingEdgeFilter>(prep);
}

BleedingEdgeFilter::~BleedingEdgeFilter()
{
    if (!compiled)
        return;
    destroyProgram(program);
    for (int i = 0; i < 2; ++i)
        destroyTarget(scratchTargets[i], scratch[i]);
}

void BleedingEdgeFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                                const ClearInfo&)
{
    size = options.bleedingEdgeSize;
    enabled = options.flag64 && size > 0;
    if (!enabled || compiled || !device)
        return;
    program = compile(kPostVertex, Tarv::FilterGraph::BleedingEdgeFilter::alphaFragmentSource(),
                      "bleedingEdgeFilter(0) : %s", false, true);
    sampler(program, "mainColor", 0);
    pixelSizeLocation = uniform(program, "pixelSize");
    edgeSizeLocation = uniform(program, "edgeSize");
    for (int i = 0; i < 2; ++i)
        createTarget(32, 32, scratchTargets[i], scratch[i]);
    compiled = true;
}

void BleedingEdgeFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!compiled || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    int32_t w, h;
    targetSize(target, w, h);
    useProgram(program);
    takeCopyFlag(flags);
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    bindQuad();
    r->setColorWrite(true);
    // Wide borders go in separable pairs of passes of at most 25 taps
    // through two targets of this pass's own.
    uint32_t source = colorTexture;
    for (int32_t k = size - 1; k > 1; k -= 25) {
        for (uint32_t fb : scratchTargets)
            device->resizeFrameBuffer(fb, w, h, true);
        integer(edgeSizeLocation, std::min(k, 25));
        vec4(pixelSizeLocation, 1.0f / static_cast<float>(w), 0, 0, 0);
        bindTarget(scratchTargets[0]);
        device->setTexture(0, source, 0);
        draw();
        vec4(pixelSizeLocation, 0, 1.0f / static_cast<float>(h), 0, 0);
        bindTarget(scratchTargets[1]);
        device->setTexture(0, scratch[0], 0);
        draw();
        source = scratch[1];
    }
    integer(edgeSizeLocation, 1);
    vec4(pixelSizeLocation, 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), 0, 0);
    bindTarget(target);
    device->setTexture(0, source, sameMark(source, target));
    draw();
}

// -------------------------------------------------------------- silhouette ---

std::shared_ptr<IFullscreenFilter> SilhouetteFilter::create(IPrepFilter* prep)
{
    return std::make_shared<SilhouetteFilter>(prep);
}

SilhouetteFilter::~SilhouetteFilter()
{
    if (compiled)
        destroyProgram(program);
}

void SilhouetteFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                              const ClearInfo&)
{
    enabled = options.silhouetteDetect;
    if (!enabled || !device)
        return;
    if (!compiled) {
        program = compile(kPostVertex, Tarv::FilterGraph::SilhouetteFilter::fragmentSource(),
                          "silhouetteFilter(0) : %s", false, true);
        // The mark and the colour come from the same image here.
        sampler(program, "mainColor", 0);
        sampler(program, "edgeColor", 1);
        edgeSizeLocation = uniform(program, "edgeSize");
        compiled = true;
    }
    if (!program)
        return;
    useProgram(program);
    const Vec4<float>& edge = options.selectionOutlineColor;
    const Vec4<float>& fill = options.selectionColor;
    vec4(uniform(program, "edgeColour"), edge.x, edge.y, edge.z, edge.w);
    vec4(uniform(program, "silhouetteColour"), fill.x, fill.y, fill.z, fill.w);
    vec4(uniform(program, "edgeParams"), options.factor61, options.factor62, 0, 0);
    vec4(uniform(program, "peekHole"), 0, 0, 0, 0);
    integer(uniform(program, "extendEdge"), options.flag63 ? 1 : 0);
    insideFactor = options.factor59;
    outsideFactor = options.factor60;
}

void SilhouetteFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!compiled || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    int32_t w, h;
    targetSize(target, w, h);
    useProgram(program);
    vec4(edgeSizeLocation, 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), insideFactor, outsideFactor);
    takeCopyFlag(flags);
    bindTarget(target);
    fullscreenState();
    r->setBlendMode(BlendModes::Replace);
    bindQuad();
    const int32_t mark = sameMark(colorTexture, target);
    device->setTexture(0, colorTexture, mark);
    device->setTexture(1, colorTexture, mark);
    r->setColorWrite(true);
    draw();
}

} // namespace OGL20
} // namespace Render
