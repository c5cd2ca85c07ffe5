#include "Filters/ProfileFilter.h"

#include "FilterGraph/DebugFont.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

#include <algorithm>
#include <mutex>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

struct BannerBuildInfo {
    std::mutex lock;
    std::string buildNumber = "0", branch = "unknown", date = "unknown";
};

BannerBuildInfo& bannerBuildInfo()
{
    static BannerBuildInfo info;
    return info;
}

const char* const kBannerVertex = "attribute vec2 vertPos;\n"
                                  "attribute vec2 texCoords;\n"
                                  "uniform vec4 textOffset;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() {\n"
                                  "  vTexCoord = texCoords;\n"
                                  "  gl_Position = vec4(vertPos, 0.0, 1.0) + textOffset;\n"
                                  "}\n";
const char* const kBannerFragment = "uniform sampler2D font;\n"
                                    "uniform vec4 textColour;\n"
                                    "varying vec2 vTexCoord;\n"
                                    "void main() {\n"
                                    "  gl_FragColor = texture2D(font, vTexCoord) * textColour;\n"
                                    "}\n";

} // namespace

std::shared_ptr<IFullscreenFilter> ProfileFilter::create(IPrepFilter* prep)
{
    return std::make_shared<ProfileFilter>(prep);
}

ProfileFilter::~ProfileFilter()
{
    if (!initialised || !device)
        return;
    if (fontTexture)
        device->destroyTexture(fontTexture);
    destroyProgram(program);
    if (vertexBuffer)
        device->destroyBuffer(vertexBuffer);
    if (indexBuffer)
        device->destroyBuffer(indexBuffer);
}

void ProfileFilter::setBuildInfo(const std::string& buildNumber, const std::string& branch, const std::string& date)
{
    BannerBuildInfo& info = bannerBuildInfo();
    std::lock_guard<std::mutex> guard(info.lock);
    info.buildNumber = buildNumber;
    info.branch = branch;
    info.date = date;
}

std::string ProfileFilter::bannerText()
{
    BannerBuildInfo& info = bannerBuildInfo();
    std::lock_guard<std::mutex> guard(info.lock);
    return "Version : " + info.buildNumber + "\nBranch  : " + info.branch + "\nDate    : " + info.date;
}

void ProfileFilter::layOut(const std::string& text, float x0, float y, float w, float h,
                           std::vector<GlyphVertex>& out)
{
    float x = x0;
    for (char ch : text) {
        if (out.size() / 4 >= static_cast<size_t>(kMaxGlyphs))
            break;
        if (ch == '\n') {
            x = x0;
            y -= h;
            continue;
        }
        if (ch != ' ') {
            const float v = static_cast<float>(static_cast<unsigned char>(ch)) / 256.0f;
            const float below = v + 1.0f / 256.0f;
            out.push_back({x, y, 0.0f, below});
            out.push_back({x + w, y, 1.0f, below});
            out.push_back({x + w, y + h, 1.0f, v});
            out.push_back({x, y + h, 0.0f, v});
        }
        x += w;
    }
}

void ProfileFilter::update(const Foundation::Camera&, const RenderOptions& options, const RenderList&,
                           const ClearInfo&)
{
    enabled = options.showSdkVersion;
    if (!enabled || !context)
        return;
    const float width = static_cast<float>(std::max(1, context->getRenderWidth()));
    const float height = static_cast<float>(std::max(1, context->getRenderHeight()));
    cellWidth = 8.0f / (width * kCellScale);
    cellHeight = 8.0f / (height * kCellScale);
}

void ProfileFilter::initialise()
{
    initialised = true;
    // The graph debugger's code page font: the banner writes with the same
    // 256 glyphs.
    const unsigned char* bitmap = Tarv::FilterGraph::debugFontTable();
    std::vector<uint32_t> texels(Tarv::FilterGraph::kDebugFontTableSize);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = bitmap[i] ? 0xFFFFFFFFu : 0u;
    fontTexture = device->createTexture(TextureTarget::Texture2D, 8, 2048, TextureFormat::RGBA8, 0, 0);
    if (fontTexture)
        device->uploadTexture(fontTexture, 0, texels.data());
    VertexElement elements[2];
    elements[0].name = "vertPos";
    elements[0].type = VertexElementType::Float;
    elements[0].count = 2;
    elements[0].offset = 0;
    elements[1].name = "texCoords";
    elements[1].type = VertexElementType::Float;
    elements[1].count = 2;
    elements[1].offset = 8;
    layout = device->createVertexDeclaration(2, elements);
    program = compile(kBannerVertex, kBannerFragment, nullptr);
    sampler(program, "font", 0);
    vertexBuffer = device->createVertexBuffer(kMaxGlyphs * 4 * sizeof(GlyphVertex), nullptr, true);
    std::vector<uint16_t> indices(static_cast<size_t>(kMaxGlyphs) * 6);
    for (size_t n = 0; n < static_cast<size_t>(kMaxGlyphs); ++n) {
        const uint16_t base = static_cast<uint16_t>(4 * n);
        const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                  base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
        std::copy(quad, quad + 6, indices.begin() + static_cast<std::ptrdiff_t>(6 * n));
    }
    indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * sizeof(uint16_t)),
                                            indices.data(), false);
}

void ProfileFilter::render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*)
{
    IRenderer* r = renderer();
    // Switched off, the pass leaves the frame and the render state alone.
    if (!enabled || !device || !r)
        return;
    if (!initialised)
        initialise();
    r->setState(RenderSwitch::DepthTest, false);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::StencilTest, false);
    r->setColorMask(true, true, true, false);
    r->setBlendMode(BlendModes::Premultiplied);
    useProgram(program);
    device->setVertexDeclaration(layout);
    device->setIndexBuffer(indexBuffer, true);
    device->setTexture(0, fontTexture, 2);
    glyphs.clear();
    layOut(bannerText(), -1.0f + cellWidth, 1.0f - 5.0f * cellHeight, cellWidth, cellHeight, glyphs);
    const int32_t count = static_cast<int32_t>(glyphs.size() / 4);
    if (count > 0 && program && vertexBuffer && indexBuffer) {
        device->updateBuffer(vertexBuffer, 0, static_cast<uint32_t>(glyphs.size() * sizeof(GlyphVertex)),
                             glyphs.data());
        device->setVertexStream(0, vertexBuffer, 0, sizeof(GlyphVertex));
        // The shadow one eighth of a cell right and down, then the text.
        vec4(uniform(program, "textColour"), 0.0f, 0.0f, 0.0f, 1.0f);
        vec4(uniform(program, "textOffset"), cellWidth / 8.0f, -cellHeight / 8.0f, 0.0f, 0.0f);
        device->drawIndexed(PrimitiveType::Triangles, 0, count * 6);
        vec4(uniform(program, "textColour"), 1.0f, 1.0f, 1.0f, 1.0f);
        vec4(uniform(program, "textOffset"), 0.0f, 0.0f, 0.0f, 0.0f);
        device->drawIndexed(PrimitiveType::Triangles, 0, count * 6);
    }
    glyphs.clear();
    r->setBlendMode(BlendModes::Premultiplied);
    r->setBlendMode(BlendModes::Replace);
    r->setColorMask(true, true, true, true);
}

} // namespace OGL20
} // namespace Render
