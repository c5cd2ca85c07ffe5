#include "Filters/ColorFilters.h"

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* const kCompletePreamble = "#version 120\n"
                                      "#define KTERRA_TARGET_WIN32 1\n"
                                      "#define GLES_COMPILE 0\n"
                                      "#pragma kterra_conditional_define_list\n";

const std::string kDithering = std::string(kCompletePreamble) +
                               "uniform sampler2D baseColor;\n"
                               "uniform vec2 screenPixelSize;\n"
                               "uniform float threshold;\n"
                               "uniform float range;\n"
                               "varying vec2 vTexCoord;\n"
                               "float random(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453123); }\n"
                               "float noise(vec2 p) {\n"
                               "  vec2 i = floor(p);\n"
                               "  vec2 f = fract(p);\n"
                               "  float a = random(i);\n"
                               "  float b = random(i + vec2(1.0, 0.0));\n"
                               "  float c = random(i + vec2(0.0, 1.0));\n"
                               "  float d = random(i + vec2(1.0, 1.0));\n"
                               "  return fract((mix(a, b, f.x) + (c - a) * f.y * (1.0 - f.x) + (d - b) * f.x * f.y) * "
                               "9.3111765);\n"
                               "}\n"
                               "float maxDiff(vec3 a, vec3 b) { vec3 d = abs(a - b); return max(d.r, max(d.g, d.b)); }\n"
                               "void main() {\n"
                               "  vec4 color = texture2D(baseColor, vTexCoord);\n"
                               "  float m = noise(gl_FragCoord.xy) * range;\n"
                               "  float dirX = noise(gl_FragCoord.xy * 1.4115) * 2.0 - 1.0;\n"
                               "  float dirY = noise(gl_FragCoord.xy * 1.23) * 2.0 - 1.0;\n"
                               "  float x = floor(dirX * m);\n"
                               "  if (x == 0.0) x = floor(dirX * m * 100.0);\n"
                               "  float y = floor(dirY * m);\n"
                               "  if (y == 0.0) y = floor(dirY * m * 100.0);\n"
                               "  vec2 offset = vec2(screenPixelSize.x * x, screenPixelSize.y * y);\n"
                               "  vec4 color2 = texture2D(baseColor, vTexCoord + offset);\n"
                               "  float d = maxDiff(color.rgb, color2.rgb);\n"
                               "  if (d > 0.000001 && d < threshold) { gl_FragColor = vec4(color2.rgb, color.a); return; }\n"
                               "  color2 = texture2D(baseColor, vTexCoord + offset * 0.15);\n"
                               "  d = maxDiff(color.rgb, color2.rgb);\n"
                               "  if (d > 0.000001 && d < threshold) { gl_FragColor = vec4(color2.rgb, color.a); return; }\n"
                               "  gl_FragColor = color;\n"
                               "}\n";

const char* const kColorTransform = "uniform sampler2D colTex;\n"
                                    "uniform sampler2D tableTex;\n"
                                    "uniform vec4 scale;\n"
                                    "uniform vec4 offset;\n"
                                    "varying vec2 vTexCoord;\n"
                                    "void main() {\n"
                                    "  vec4 color = texture2D(colTex, vTexCoord) * scale + offset;\n"
                                    "  gl_FragColor = vec4(texture2D(tableTex, vec2(color.x, 0.0)).x,\n"
                                    "                      texture2D(tableTex, vec2(color.y, 0.0)).y,\n"
                                    "                      texture2D(tableTex, vec2(color.z, 0.0)).z,\n"
                                    "                      texture2D(tableTex, vec2(color.w, 0.0)).w);\n"
                                    "}\n";

const char* const kHeatMap = "uniform sampler2D colTex;\n"
                             "uniform sampler2D tableTex;\n"
                             "varying vec2 vTexCoord;\n"
                             "void main() {\n"
                             "  vec4 orgCol = texture2D(colTex, vTexCoord);\n"
                             "  vec4 tblCol = texture2D(tableTex, vec2(orgCol.a, 0.0));\n"
                             "  gl_FragColor = mix(orgCol, tblCol, orgCol.a);\n"
                             "}\n";

const std::string kMendGap =
    std::string(kCompletePreamble) +
    "uniform sampler2D baseColor;\n"
    "uniform sampler2D baseDepth;\n"
    "uniform vec4 screenPixelSize;\n"
    "varying vec2 vTexCoord;\n" +
    kReadDepth +
    "vec4 centreColor;\n"
    "float sampleAt(vec2 uv, out vec4 c) {\n"
    "  float d = readDepth(baseDepth, uv);\n"
    "  if (d > 0.99999) { c = centreColor; return 1.0; }\n"
    "  c = texture2D(baseColor, uv);\n"
    "  return d;\n"
    "}\n"
    "float nearest(vec2 dir, out vec4 c) {\n"
    "  vec4 c1; vec4 c2; vec4 c4;\n"
    "  float d1 = sampleAt(vTexCoord + dir, c1);\n"
    "  float d2 = sampleAt(vTexCoord + dir * 2.0, c2);\n"
    "  float d4 = sampleAt(vTexCoord + dir * 4.0, c4);\n"
    "  c = c1; float d = d1;\n"
    "  if (d2 < d) { d = d2; c = c2; }\n"
    "  if (d4 < d) { d = d4; c = c4; }\n"
    "  return d;\n"
    "}\n"
    "void mendPair(vec2 dir, float d0, inout vec4 color, inout float depth) {\n"
    "  vec4 ca; vec4 cb;\n"
    "  float da = nearest(dir, ca);\n"
    "  float db = nearest(-dir, cb);\n"
    "  bool both = da < d0 && db < d0;\n"
    "  float wa = both ? 1.0 - max(0.0, d0 - da) : 1.0;\n"
    "  float wb = both ? 1.0 - max(0.0, d0 - db) : 1.0;\n"
    "  if (wa <= wb) wa = 0.0; else wb = 0.0;\n"
    "  float deeper = max(da, db);\n"
    "  if (depth > deeper) {\n"
    "    color = (ca * wa + cb * wb) / max(wa + wb, 0.000001);\n"
    "    depth = deeper;\n"
    "  }\n"
    "}\n"
    "void main() {\n"
    "  float d0 = readDepth(baseDepth, vTexCoord);\n"
    "  if (d0 > 0.99999) d0 = 1.0;\n"
    "  centreColor = texture2D(baseColor, vTexCoord);\n"
    "  vec4 color = centreColor;\n"
    "  float depth = d0;\n"
    "  vec2 o = screenPixelSize.xy;\n"
    "  mendPair(vec2(o.x, o.y), d0, color, depth);\n"
    "  mendPair(vec2(-o.x, o.y), d0, color, depth);\n"
    "  mendPair(vec2(o.x, 0.0), d0, color, depth);\n"
    "  mendPair(vec2(0.0, o.y), d0, color, depth);\n"
    "  gl_FragColor = vec4(color.rgb, 1.0);\n"
    "}\n";

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Replaces a lookup texture by one of n x 1 texels of the format.
void uploadTable(IDevice& device, uint32_t& texture, int32_t n, TextureFormat format, const void* data)
{
    if (texture && (device.getTextureFormat(texture) != format || device.getTextureWidth(texture) != n)) {
        device.destroyTexture(texture);
        texture = 0;
    }
    if (!texture)
        texture = device.createTexture(TextureTarget::Texture2D, n, 1, format, TextureFlags::Linear, 0);
    if (texture)
        device.uploadTexture(texture, 0, data);
}

// The render step the colour transform and the heat map share.
void drawTable(PostFilter&, IDevice& device, IRenderer* r, int32_t program, uint32_t table, uint32_t colorTexture,
               int32_t mark)
{
    r->setBlendMode(BlendModes::Replace);
    device.useShader(program, 255);
    device.setTexture(0, colorTexture, mark);
    device.setTexture(1, table);
    device.drawArrays(PrimitiveType::Triangles, 0, 3);
}

} // namespace

// ------------------------------------------------------------- dithering ---

std::shared_ptr<IFullscreenFilter> DitheringFilter::create(IPrepFilter* prep)
{
    return std::make_shared<DitheringFilter>(prep);
}

DitheringFilter::~DitheringFilter()
{
    if (compiled)
        destroyProgram(program);
}

void DitheringFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                             const ClearInfo&)
{
    // Compiled on the first frame that asks for dithering; a frame without it
    // costs nothing.
    if (!compiled && device && options.dithering) {
        program = compile(kPostVertexComplete, kDithering.c_str(), nullptr, true);
        sampler(program, "baseColor", 0);
        pixelSizeLocation = uniform(program, "screenPixelSize");
        thresholdLocation = uniform(program, "threshold");
        rangeLocation = uniform(program, "range");
        compiled = true;
    }
    enabled = options.dithering && program != 0;
    if (!enabled || !context)
        return;
    width = std::max(1, context->getWidth());
    height = std::max(1, context->getHeight());
    threshold = options.ditheringThreshold;
    range = options.ditheringRange * static_cast<float>(width);
}

void DitheringFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!program || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    bindQuad();
    bindTarget(target);
    fullscreenState();
    r->setBlendMode(takeCopyFlag(flags) ? BlendModes::Replace : BlendModes::AlphaBlend);
    useProgram(program);
    device->setTexture(0, colorTexture, sameMark(colorTexture, target));
    vec2(pixelSizeLocation, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
    scalar(thresholdLocation, threshold);
    scalar(rangeLocation, range);
    r->setColorWrite(true);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

// ------------------------------------------------------- colour transform ---

std::shared_ptr<IFullscreenFilter> ColorTransformFilter::create(IPrepFilter* prep)
{
    return std::make_shared<ColorTransformFilter>(prep);
}

ColorTransformFilter::~ColorTransformFilter()
{
    if (!compiled)
        return;
    destroyProgram(program);
    if (table && device)
        device->destroyTexture(table);
}

std::vector<uint8_t> ColorTransformFilter::packTable8(const std::vector<Vec4<float>>& entries)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(entries.size() * 4);
    for (const Vec4<float>& e : entries)
        for (int c = 0; c < 4; ++c)
            bytes.push_back(static_cast<uint8_t>(clamp01(e[c]) * 255.99f));
    return bytes;
}

std::vector<uint16_t> ColorTransformFilter::packTable16(const std::vector<Vec4<float>>& entries)
{
    std::vector<uint16_t> words;
    words.reserve(entries.size() * 4);
    for (const Vec4<float>& e : entries)
        for (int c = 0; c < 4; ++c)
            words.push_back(static_cast<uint16_t>(clamp01(e[c]) * 65535.99f));
    return words;
}

void ColorTransformFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                                  const ClearInfo&)
{
    enabled = options.colorTransform && !options.colorTransformForward;
    if (!enabled || !device)
        return;
    if (!compiled) {
        program = compile(kPostVertex, kColorTransform, "ColorTransformFilter : %s");
        sampler(program, "colTex", 0);
        sampler(program, "tableTex", 1);
        scaleLocation = uniform(program, "scale");
        offsetLocation = uniform(program, "offset");
        compiled = true;
    }
    if (options.colorTableRevision != tableId) {
        const int32_t n = static_cast<int32_t>(options.colorTable.size());
        if (n == 0) {
            enabled = false;
            return;
        }
        if (options.colorTableBits < 9) {
            const std::vector<uint8_t> bytes = packTable8(options.colorTable);
            uploadTable(*device, table, n, TextureFormat::RGBA8, bytes.data());
        } else {
            const std::vector<uint16_t> words = packTable16(options.colorTable);
            uploadTable(*device, table, n, TextureFormat::RGBA16, words.data());
        }
        useProgram(program);
        const float s = static_cast<float>(n - 1) / static_cast<float>(n), o = 0.5f / static_cast<float>(n);
        vec4(scaleLocation, s, s, s, s);
        vec4(offsetLocation, o, o, o, o);
        tableId = options.colorTableRevision;
    }
    // Nothing to look up in: the pass would only blacken the image.
    enabled = table != 0;
}

void ColorTransformFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    // Without a table there is nothing to look up in.
    if (!enabled || !program || !table) {
        passThrough(colorTexture, target, flags);
        return;
    }
    takeCopyFlag(flags);
    bindTarget(target);
    fullscreenState();
    bindQuad();
    renderer()->setColorWrite(true);
    drawTable(*this, *device, renderer(), program, table, colorTexture, sameMark(colorTexture, target));
}

// --------------------------------------------------------------- heat map ---

std::shared_ptr<IFullscreenFilter> HeatMapFilter::create(IPrepFilter* prep)
{
    return std::make_shared<HeatMapFilter>(prep);
}

HeatMapFilter::~HeatMapFilter()
{
    if (!compiled)
        return;
    destroyProgram(program);
    if (table && device)
        device->destroyTexture(table);
}

void HeatMapFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                           const ClearInfo&)
{
    enabled = options.heatmapTransform;
    if (!enabled || !device)
        return;
    if (!compiled) {
        program = compile(kPostVertex, kHeatMap, "HeatMapFilter : %s");
        sampler(program, "colTex", 0);
        sampler(program, "tableTex", 1);
        compiled = true;
    }
    if (options.colorTableRevision != tableId) {
        const int32_t n = static_cast<int32_t>(options.colorTable.size());
        if (n == 0) {
            enabled = false;
            return;
        }
        const std::vector<uint8_t> bytes = ColorTransformFilter::packTable8(options.colorTable);
        uploadTable(*device, table, n, TextureFormat::RGBA8, bytes.data());
        tableId = options.colorTableRevision;
    }
    enabled = table != 0;
}

void HeatMapFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    if (!context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    // Without a table there is nothing to look up in.
    if (!enabled || !program || !table) {
        passThrough(colorTexture, target, flags);
        return;
    }
    takeCopyFlag(flags);
    bindTarget(target);
    fullscreenState();
    bindQuad();
    renderer()->setColorWrite(true);
    drawTable(*this, *device, renderer(), program, table, colorTexture, sameMark(colorTexture, target));
}

// -------------------------------------------------------------- mend gap ---

std::shared_ptr<IFullscreenFilter> MendGapFilter::create(IPrepFilter* prep)
{
    return std::make_shared<MendGapFilter>(prep);
}

MendGapFilter::~MendGapFilter()
{
    if (compiled)
        destroyProgram(program);
}

void MendGapFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                           const ClearInfo&)
{
    enabled = options.mendGapFilter;
    if (!enabled || compiled || !device)
        return;
    program = compile(kPostVertexComplete, kMendGap.c_str(), nullptr, true);
    sampler(program, "baseColor", 0);
    sampler(program, "baseDepth", 1);
    pixelSizeLocation = uniform(program, "screenPixelSize");
    compiled = true;
}

void MendGapFilter::render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags)
{
    if (!program || !context) {
        passThrough(colorTexture, target, flags);
        return;
    }
    IRenderer* r = renderer();
    bindQuad();
    bindTarget(target);
    fullscreenState();
    r->setColorWrite(true);
    if (takeCopyFlag(flags)) {
        const float transparent[4] = {0, 0, 0, 0};
        device->clear(ClearFlags::Color, transparent, 1.0f, 0, 0, 0, 0, 0);
        r->setBlendMode(BlendModes::Replace);
    } else {
        r->setBlendMode(BlendModes::AlphaBlend);
    }
    useProgram(program);
    device->setTexture(0, colorTexture, sameMark(colorTexture, target));
    device->setTexture(1, depth ? depth->depthTexture : 0, 2);
    vec4(pixelSizeLocation, 1.0f / static_cast<float>(std::max(1, context->getWidth())),
         1.0f / static_cast<float>(std::max(1, context->getHeight())), 0.0f, 1.0f);
    draw();
    r->setBlendMode(BlendModes::Replace);
}

} // namespace OGL20
} // namespace Render
